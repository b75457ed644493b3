/*
 * Connects the seal-and-verify demo command to the bridge, taking the mode, the payload text and a
 * lifetime in seconds and passing all three on in that order.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/self_test.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;

bool seal_and_verify_demo_payload_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view mode_kind, std::string_view payload_text, std::uint64_t ttl_secs) {
        return commands::seal_and_verify_demo_payload(mode_kind, payload_text, ttl_secs);
      },
      Arg<std::string_view>{"modeKind"}, Arg<std::string_view>{"payloadText"}, Arg<std::uint64_t>{"ttlSecs"});
}

}  // namespace qor_zelvar_native::adapters
