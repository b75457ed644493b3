/*
 * Connects the commands that seal and unseal link payloads, or derive an unseal proof, to the
 * bridge. The lambdas fix the parameter types and hand the values on, so decoding and PIN handling
 * stay with the commands. Many neighbouring parameters share a type, which makes the order of the
 * Arg list the one thing that ties a key to its parameter.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/link.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;
using OptionalText = std::optional<std::string_view>;

// pin and serverShardKsHex are both optional texts, so exchanging them would still compile.
bool unseal_v2_payload_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view wire_or_json_b64, bool is_binary_v2, std::string_view dk_fragment, OptionalText pin,
         OptionalText server_shard_ks_hex) {
        return commands::unseal_v2_payload(wire_or_json_b64, is_binary_v2, dk_fragment, pin, server_shard_ks_hex);
      },
      Arg<std::string_view>{"wireOrJsonB64"}, Arg<bool>{"isBinaryV2"}, Arg<std::string_view>{"dkFragment"},
      Arg<OptionalText>{"pin"}, Arg<OptionalText>{"serverShardKsHex"});
}

// The salt stands before the pin here, and both are optional texts, so a swap would compile as
// well.
bool derive_unseal_proof_v2_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view dk_fragment, OptionalText pin_salt_b64url, OptionalText pin) {
        return commands::derive_unseal_proof_v2(dk_fragment, pin_salt_b64url, pin);
      },
      Arg<std::string_view>{"dkFragment"}, Arg<OptionalText>{"pinSaltB64url"}, Arg<OptionalText>{"pin"});
}

bool seal_v2_one_time_link_adapter(const Call& call) {
  return adapt(
      call, [](const SealV2OneTimeRequest& req) { return commands::seal_v2_one_time_link(req); },
      Arg<SealV2OneTimeRequest>{"req"});
}

bool unseal_one_time_link_payload_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view envelope_json, std::string_view dk_fragment, OptionalText pin) {
        return commands::unseal_one_time_link_payload(envelope_json, dk_fragment, pin);
      },
      Arg<std::string_view>{"envelopeJson"}, Arg<std::string_view>{"dkFragment"}, Arg<OptionalText>{"pin"});
}

// compressOffline is an optional bool with three states: true, false and not given. The adapter
// passes the third one on instead of picking a default, which leaves that choice to the command.
bool seal_one_time_link_payload_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view payload_bytes_b64, std::string_view mime_type, OptionalText file_name, std::uint64_t ttl_secs,
         std::string_view receiver_origin, OptionalText pin, std::optional<bool> compress_offline) {
        return commands::seal_one_time_link_payload(payload_bytes_b64, mime_type, file_name, ttl_secs, receiver_origin,
                                                    pin, compress_offline);
      },
      Arg<std::string_view>{"payloadBytesB64"}, Arg<std::string_view>{"mimeType"}, Arg<OptionalText>{"fileName"},
      Arg<std::uint64_t>{"ttlSecs"}, Arg<std::string_view>{"receiverOrigin"}, Arg<OptionalText>{"pin"},
      Arg<std::optional<bool>>{"compressOffline"});
}

}  // namespace qor_zelvar_native::adapters
