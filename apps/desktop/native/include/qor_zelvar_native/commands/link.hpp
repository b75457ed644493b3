#pragma once
// The one-time link commands: sealing a payload into a link (binary version 2, and the older JSON
// version 1), the receiver's unseal proof, and unsealing what was downloaded. Each error is the exact
// text that reaches the front end.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// The expiry range of a one-time link, both ends allowed: one minute to seven days.
inline constexpr std::uint64_t kLinkMinTtlSecs = 60;
inline constexpr std::uint64_t kLinkMaxTtlSecs = 604'800;
// The largest decompressed payload that an unseal accepts (3 GiB).
inline constexpr std::uint64_t kUnsealDecompressionCeilingBytes = 3'221'225'472;
// Written into every one-time link envelope.
inline constexpr std::uint8_t kOneTimeLinkModeId = 3;

// Seals the payload into a binary version 2 wire envelope for a fresh key pair whose key fragment goes
// into the share URL; the relay service gets the server key shard and the three verifiers.
[[nodiscard]] std::expected<SealedV2LinkDto, std::string> seal_v2_one_time_link(const SealV2OneTimeRequest& req);

// Opens a binary version 2 wire envelope (base64) or, when `is_binary_v2` is false, the JSON text of a
// version 1 envelope; a multi-file bundle is also unpacked into `bundled_files`.
[[nodiscard]] std::expected<UnsealedV2PayloadDto, std::string> unseal_v2_payload(
    std::string_view wire_or_json_b64, bool is_binary_v2, std::string_view dk_fragment,
    std::optional<std::string_view> pin, std::optional<std::string_view> server_shard_ks_hex);

// The unseal proof that the receiver shows the relay service, as 64 lower-case hex digits.
[[nodiscard]] std::expected<std::string, std::string> derive_unseal_proof_v2(
    std::string_view dk_fragment, std::optional<std::string_view> pin_salt_b64url, std::optional<std::string_view> pin);

// Opens the JSON text of a version 1 envelope.
[[nodiscard]] std::expected<UnsealedPayloadDto, std::string> unseal_one_time_link_payload(
    std::string_view envelope_json, std::string_view dk_fragment, std::optional<std::string_view> pin);

// The older link seal: a JSON version 1 envelope with the fixed hold token and no expiry of its own.
[[nodiscard]] std::expected<SealedOneTimeLinkDto, std::string> seal_one_time_link_payload(
    std::string_view payload_bytes_b64, std::string_view mime_type, std::optional<std::string_view> file_name,
    std::uint64_t ttl_secs, std::string_view receiver_origin, std::optional<std::string_view> pin,
    std::optional<bool> compress_offline);

}  // namespace qor_zelvar_native::commands
