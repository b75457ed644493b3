/*
 * Connects the status command and the two team credential commands to the bridge; the credential
 * pair also needs call.app, which the lambdas capture by reference instead of reading it as an
 * argument.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/settings.hpp"
#include "qor_zelvar_native/commands/status.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;

bool zero_footprint_status_adapter(const Call& call) {
  // Reads no argument at all: whatever the call carries is ignored.
  return adapt(call, [] { return commands::zero_footprint_status(); });
}

bool load_team_credential_adapter(const Call& call) {
  return adapt(call, [&] { return commands::load_team_credential(call.app); });
}

// The credential arrives as one structure under a single key.
bool save_team_credential_adapter(const Call& call) {
  return adapt(
      call, [&](const TeamCredentialDto& credential) { return commands::save_team_credential(call.app, credential); },
      Arg<TeamCredentialDto>{"credential"});
}

}  // namespace qor_zelvar_native::adapters
