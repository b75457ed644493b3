/*
 * Connects the rendezvous commands to the bridge: sealing for a peer takes one request structure,
 * the other two take plain values whose Arg order must match the lambda's parameters.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/rendezvous.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;

bool rendezvous_seal_for_peer_adapter(const Call& call) {
  return adapt(
      call, [](const RendezvousSealRequest& req) { return commands::rendezvous_seal_for_peer(req); },
      Arg<RendezvousSealRequest>{"req"});
}

bool rendezvous_init_keypair_adapter(const Call& call) {
  return adapt(
      call, [](std::string_view code) { return commands::rendezvous_init_keypair(code); },
      Arg<std::string_view>{"code"});
}

// ttlSecs is passed on without a range check of its own, which leaves its limits to the command.
bool generate_rendezvous_session_adapter(const Call& call) {
  return adapt(
      call,
      [](std::uint64_t ttl_secs, bool peer_online) {
        return commands::generate_rendezvous_session(ttl_secs, peer_online);
      },
      Arg<std::uint64_t>{"ttlSecs"}, Arg<bool>{"peerOnline"});
}

}  // namespace qor_zelvar_native::adapters
