/*
 * Implements the commands for reverse inboxes, blind ids and prekey bundles.
 * create_reverse_inbox_token gives out two texts that belong together: the fragment token, from
 * which seal_for_reverse_inbox takes the recipient key, and the dk fragment, from which
 * sign_inbox_consume_request rebuilds the key pair to sign with. The commands share constants and
 * helpers but keep no state between calls. They return a result or an error text, and crypto_text
 * turns crypto errors into such a text.
 */
#include "qor_zelvar_native/commands/inbox.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "peers_support.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/envelope/inbox_token.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "qor_zelvar_protocol/drosk.hpp"
#include "qor_zelvar_protocol/modes.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hex = qor_zelvar_platform::hex;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace prekey_verify = qor_zelvar_crypto::prekey_verify;
namespace rv = qor_zelvar_crypto::rendezvous;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;
using peers_support::WipeOnExit;

constexpr std::string_view kInboxIdPrefix = "ed25519_";
constexpr std::string_view kInboxKeyMarker = "inbox=";
// Starts each signed consume message and ties the signature to this purpose; a verifier must build
// the same bytes.
constexpr std::string_view kConsumeLabel = "Qor-Zelvar-InboxConsume:";
constexpr std::uint64_t kSecondsPerHour = 3600;

[[nodiscard]] std::string crypto_text(qor_zelvar_crypto::CryptoError error) {
  return std::string(qor_zelvar_crypto::message(error));
}

// The blind-id key is kept as two shares so that it never stands in the program as one constant; it is
// put together for each call and wiped right after. Every installation must use the same key so that
// blind identifiers compare across devices.
constexpr std::array<std::uint8_t, rv::kBlindIdKeyBytes> kBlindIdKeyShareA = {
    0xb8, 0x60, 0x8b, 0x46, 0x21, 0x04, 0x38, 0xd8, 0xba, 0x81, 0x70, 0xf9, 0x78, 0xbd, 0x43, 0x82,
    0xe8, 0x5a, 0x60, 0x29, 0xab, 0x6a, 0x10, 0xdf, 0x5c, 0x22, 0x45, 0xdc, 0x2b, 0x24, 0x6e, 0xbd};
// Has the same length as share A. Changing a byte in either share changes the key, after which new
// blind identifiers no longer match those made with the old one.
constexpr std::array<std::uint8_t, rv::kBlindIdKeyBytes> kBlindIdKeyShareB = {
    0x35, 0x83, 0x76, 0xd0, 0x03, 0xda, 0xd7, 0x17, 0xd0, 0x51, 0x7a, 0x75, 0x5c, 0xb3, 0x56, 0xfb,
    0x52, 0x06, 0x28, 0xb6, 0xde, 0x3c, 0xea, 0xac, 0xc8, 0x53, 0x63, 0x1e, 0x65, 0xf9, 0x26, 0x38};

// Byte i of the key is byte i of share A XOR byte i of share B. The caller should let the returned
// array go out of scope as soon as the hash is made.
[[nodiscard]] secret::SecretArray<rv::kBlindIdKeyBytes> assemble_blind_id_key() noexcept {
  secret::SecretArray<rv::kBlindIdKeyBytes> key;
  for (std::size_t i = 0; i < rv::kBlindIdKeyBytes; ++i) {
    key[i] = static_cast<std::uint8_t>(kBlindIdKeyShareA[i] ^ kBlindIdKeyShareB[i]);
  }
  return key;
}

// The inbox key text as pasted: the whole "qorzelvar://inbox#inbox=…" text, what follows its "#", or
// the bare token all give the token text.
[[nodiscard]] std::string_view token_text_of_inbox_key(std::string_view inbox_key) noexcept {
  if (const auto hash = inbox_key.find('#'); hash != std::string_view::npos) inbox_key.remove_prefix(hash + 1);
  inbox_key = text::trim_unicode_whitespace(inbox_key);
  if (inbox_key.starts_with(kInboxKeyMarker)) inbox_key.remove_prefix(kInboxKeyMarker.size());
  return text::trim_unicode_whitespace(inbox_key);
}

// For an expiry of 1000 and a now of 400, 600 seconds remain before clamping. A past expiry counts
// as 0, because the unsigned difference would wrap, and the clamp then raises it to at least
// kMinTtlSecs.
[[nodiscard]] std::uint64_t clamp_drop_ttl(std::uint64_t expires_at_unix, std::uint64_t now) noexcept {
  namespace drosk = qor_zelvar_protocol::drosk;
  const std::uint64_t remaining = expires_at_unix > now ? expires_at_unix - now : 0;
  return std::clamp(remaining, drosk::kMinTtlSecs, drosk::kMaxTtlSecs);
}

[[nodiscard]] std::string encode_url_safe(std::span<const std::uint8_t> bytes) {
  return base64::encode(bytes, base64::Variant::UrlSafeNoPad);
}

}  // namespace

std::expected<ReverseInboxDto, std::string> create_reverse_inbox_token(std::string_view inbox_id,
                                                                       std::uint64_t ttl_secs) {
  // The policy object serves as a check alone: a refused lifetime ends the call before a key pair
  // is generated.
  if (auto policy = qor_zelvar_protocol::drosk::DroskPolicy::create(ttl_secs); !policy) {
    return std::unexpected(std::string(qor_zelvar_protocol::message(policy.error())));
  }

  auto key_pair = hybrid_kem::HybridKeyPair::generate();
  if (!key_pair) return std::unexpected(crypto_text(key_pair.error()));
  // The signing pair is derived from the seed of the encryption pair, so the dk fragment alone is
  // enough to get both back later. The lambda ends the life of the seed copy as soon as the
  // signing pair exists.
  const rv::InboxSigningPair signing_pair = [&] {
    const hybrid_kem::SeedBundle seed_bundle = key_pair->to_seed_bundle();
    return rv::derive_inbox_ed25519_from_seed96(seed_bundle.span());
  }();

  const std::string_view label = text::trim_unicode_whitespace(inbox_id);
  // An id that already starts with "ed25519_" is kept. Other text, blank included, is replaced by
  // the prefix and the signing public key in hex, 8 + 64 characters for a 32-byte key.
  std::string settled_inbox_id = label.starts_with(kInboxIdPrefix)
                                     ? std::string(label)
                                     : std::string(kInboxIdPrefix) + hex::encode(signing_pair.public_key);

  envelope::ReverseInboxToken token;
  token.version = envelope::kReverseInboxTokenVersion;
  token.inbox_id = settled_inbox_id;
  // Saturates, so the sum cannot wrap round to a time in the past.
  token.expires_at_unix = peers_support::saturating_add(current_unix_secs(), ttl_secs);
  token.recipient_pk = key_pair->public_key();
  token.owner_ed25519_pk = signing_pair.public_key;
  auto fragment_token = token.to_fragment_token();
  if (!fragment_token) return std::unexpected(crypto_text(fragment_token.error()));

  std::string fragment = key_pair->to_fragment_dk();
  const WipeOnExit wipe_fragment(fragment);

  ReverseInboxDto inbox;
  inbox.inbox_id = std::move(settled_inbox_id);
  inbox.fingerprint_hex = token.recipient_pk.fingerprint_hex();
  inbox.fragment_token = std::move(*fragment_token);
  // A copy, because the wipe guard above stays bound to the local fragment until the function
  // returns.
  inbox.dk_fragment = fragment;
  inbox.expires_at_unix = token.expires_at_unix;
  return inbox;
}

std::expected<SealedReverseInboxDropDto, std::string> seal_for_reverse_inbox(const SealReverseInboxRequest& req) {
  const std::string_view token_text = token_text_of_inbox_key(req.inbox_token);
  if (token_text.empty()) return std::unexpected(std::string("空の受取ポストキーは使用できません"));

  // Read once, so that the token check, the remaining lifetime and the send time in the metadata
  // agree on the same second.
  const std::uint64_t now = current_unix_secs();
  auto token = envelope::ReverseInboxToken::from_fragment_token(token_text, now);
  // A token that cannot be read gives one fixed text; the detailed reason in token.error() is not
  // passed on.
  if (!token) return std::unexpected(crypto_text(qor_zelvar_crypto::CryptoError::InvalidReverseInboxToken));
  const std::uint64_t ttl_secs = clamp_drop_ttl(token->expires_at_unix, now);

  auto payload = base64::decode_secret(text::trim_unicode_whitespace(req.payload_bytes_b64), base64::Variant::Standard);
  if (!payload) return std::unexpected(std::string("invalid base64 payload"));

  envelope::PayloadMetadata metadata;
  metadata.mime_type = req.mime_type;
  metadata.file_name = req.file_name;
  metadata.sent_at_unix = now;

  auto sealed = envelope::seal_framed_in_memory_with_report(
      token->recipient_pk, qor_zelvar_protocol::modes::kReverseInboxDropModeId, metadata, payload->span(), std::nullopt,
      std::nullopt, req.compress_offline.value_or(true));
  // Cleared before the result is looked at, so the plain bytes are dropped on failure as well as
  // on success.
  payload->clear();
  if (!sealed) return std::unexpected(crypto_text(sealed.error()));

  SealedReverseInboxDropDto drop;
  drop.inbox_id = std::move(token->inbox_id);
  drop.envelope_json = sealed->sealed_envelope.to_json();
  drop.ttl_secs = ttl_secs;
  // Counts the bytes of the whole envelope JSON, not of the bare ciphertext.
  drop.ciphertext_bytes = drop.envelope_json.size();
  return drop;
}

std::expected<InboxSignedConsumeHeadersDto, std::string> sign_inbox_consume_request(std::string_view inbox_id,
                                                                                    std::string_view dk_fragment) {
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(dk_fragment);
  if (!key_pair) return std::unexpected(crypto_text(key_pair.error()));
  const rv::InboxSigningPair signing_pair = [&] {
    const hybrid_kem::SeedBundle seed_bundle = key_pair->to_seed_bundle();
    return rv::derive_inbox_ed25519_from_seed96(seed_bundle.span());
  }();

  const std::uint64_t now = current_unix_secs();
  const std::string_view trimmed_inbox_id = text::trim_unicode_whitespace(inbox_id);
  // For inbox id "ed25519_ab" at time 5000 the signed text is
  // "Qor-Zelvar-InboxConsume:ed25519_ab:5000". The headers carry the same trimmed id and the same
  // time, since a verifier needs both to rebuild the text exactly.
  std::string message(kConsumeLabel);
  message += trimmed_inbox_id;
  message += ':';
  message += std::to_string(now);
  const rv::Ed25519Signature signature = rv::ed25519_sign(signing_pair.seed.span(), peers_support::bytes_of(message));

  InboxSignedConsumeHeadersDto headers;
  headers.inbox_id = std::string(trimmed_inbox_id);
  headers.timestamp_unix = now;
  headers.signature_hex = hex::encode(signature);
  return headers;
}

std::expected<BlindQorIdDto, std::string> compute_blind_qor_id(std::string_view raw_qor_id) {
  return compute_blind_qor_id_at(raw_qor_id, current_unix_secs());
}

std::expected<BlindQorIdDto, std::string> compute_blind_qor_id_at(std::string_view raw_qor_id, std::uint64_t now_unix) {
  auto normalized = rv::normalize_qor_id(raw_qor_id);
  if (!normalized) return std::unexpected(crypto_text(normalized.error()));
  // Counts whole hours since the Unix epoch: 7199 gives 1 and 7200 gives 2. The hour goes into the
  // blinding, so two results are comparable just within the same hour, and epoch_bucket tells
  // which one was used.
  const std::uint64_t epoch_hour = now_unix / kSecondsPerHour;

  auto blinded = [&] {
    const secret::SecretArray<rv::kBlindIdKeyBytes> key = assemble_blind_id_key();
    return rv::blind_qor_id(*normalized, epoch_hour, key.span());
  }();
  if (!blinded) return std::unexpected(crypto_text(blinded.error()));

  BlindQorIdDto blind_id;
  blind_id.normalized_id = std::move(*normalized);
  blind_id.blinded_hash = std::move(*blinded);
  blind_id.epoch_bucket = epoch_hour;
  return blind_id;
}

std::expected<VerifiedQorPreKeyDto, std::string> verify_qor_prekey_bundle(
    const prekey_verify::QorZelvarPreKeyBundleResponse& bundle, std::optional<std::string_view> pinned_identity_b64url,
    std::optional<std::uint64_t> pinned_key_revision) {
  // Half a pin is refused instead of ignored; otherwise a caller who sent one part could believe
  // the bundle had been checked against it.
  if (pinned_identity_b64url.has_value() != pinned_key_revision.has_value()) {
    return std::unexpected(std::string("pinned_identity_b64url and pinned_key_revision must both be set or omitted"));
  }

  std::optional<prekey_verify::PreKeyPin> pin;
  if (pinned_identity_b64url) {
    const auto identity =
        base64::decode(text::trim_unicode_whitespace(*pinned_identity_b64url), base64::Variant::UrlSafeNoPad);
    if (!identity) return std::unexpected("invalid pinned identity: " + identity.error().message());
    // The size must be settled before the copy below, which writes into the fixed-size
    // identity_key without a bound of its own.
    if (identity->size() != prekey_verify::kX25519KeyBytes) {
      return std::unexpected(std::string("pinned identity must be 32 bytes"));
    }
    pin.emplace();
    std::ranges::copy(*identity, pin->identity_key.begin());
    pin->key_revision = *pinned_key_revision;
  }

  // pin stays empty when the caller gave none. The result is filled from verified and not from
  // bundle, so what goes out is what the verification returned.
  const auto verified = prekey_verify::verify_qor_zelvar_prekey_bundle(bundle, pin);
  if (!verified) return std::unexpected(crypto_text(verified.error()));

  VerifiedQorPreKeyDto dto;
  dto.identity_x25519_pk_b64url = encode_url_safe(verified->identity_key);
  dto.key_revision = verified->key_revision;
  dto.signed_pre_key_id = verified->signed_pre_key_id;
  dto.pq_pre_key_id = verified->pq_pre_key_id;
  dto.ml_kem_ek_b64url = encode_url_safe(verified->hybrid_public_key.ml_kem_ek);
  dto.spk_x25519_pk_b64url = encode_url_safe(verified->hybrid_public_key.x25519_pk);
  dto.safety_fingerprint_hex = verified->safety_number;
  return dto;
}

}  // namespace qor_zelvar_native::commands
