#pragma once
// The reverse inbox commands (create an inbox key, drop a payload into a partner's inbox, sign the
// owner's collection request) and the identity commands (hourly blind identifier, pre-key bundle check).
// The inbox's private key never stays here: it travels as the key fragment and comes back with each call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/prekey_verify.hpp"
#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// A new inbox key pair and its token. An `inbox_id` that, trimmed, begins with "ed25519_" is kept as
// the inbox id; any other label gives "ed25519_" + the hex of the new signing key.
[[nodiscard]] std::expected<ReverseInboxDto, std::string> create_reverse_inbox_token(std::string_view inbox_id,
                                                                                     std::uint64_t ttl_secs);

// Seals the payload for the inbox named by the inbox key text (the whole "qorzelvar://inbox#inbox=…"
// text, the part after its "#", or the bare token).
[[nodiscard]] std::expected<SealedReverseInboxDropDto, std::string> seal_for_reverse_inbox(
    const SealReverseInboxRequest& req);

// The Ed25519 signature of "Qor-Zelvar-InboxConsume:<inbox id>:<now>" under the key derived from the
// fragment; the inbox id is not compared with the key.
[[nodiscard]] std::expected<InboxSignedConsumeHeadersDto, std::string> sign_inbox_consume_request(
    std::string_view inbox_id, std::string_view dk_fragment);

// The blind identifier of the current hour.
[[nodiscard]] std::expected<BlindQorIdDto, std::string> compute_blind_qor_id(std::string_view raw_qor_id);

// compute_blind_qor_id with the clock read as `now_unix`, so the hourly rotation can be shown.
[[nodiscard]] std::expected<BlindQorIdDto, std::string> compute_blind_qor_id_at(std::string_view raw_qor_id,
                                                                                std::uint64_t now_unix);

// Verifies a peer's pre-key bundle, pinned to an identity and revision when both are given.
[[nodiscard]] std::expected<VerifiedQorPreKeyDto, std::string> verify_qor_prekey_bundle(
    const qor_zelvar_crypto::prekey_verify::QorZelvarPreKeyBundleResponse& bundle,
    std::optional<std::string_view> pinned_identity_b64url, std::optional<std::uint64_t> pinned_key_revision);

}  // namespace qor_zelvar_native::commands
