/*
 * Seals a payload into a one-time link and opens such a link again, in two envelope versions. Both
 * sealing calls generate a fresh key pair, encrypt the decoded payload and return a record with
 * the envelope, the key fragment and a share URL built from that fragment. Unsealing runs the
 * other way: the key pair is rebuilt from the fragment, and the decrypted bytes go back as base64.
 * The version 2 unseal passes non-binary input on to the version 1 unseal, so one entry point
 * serves both formats. Nothing is kept between calls, and failures come back as text.
 */
#include "qor_zelvar_native/commands/link.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "peers_support.hpp"
#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/envelope/bundle.hpp"
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/envelope/proofs.hpp"
#include "qor_zelvar_crypto/envelope/seal_v2.hpp"
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "qor_zelvar_protocol/drosk.hpp"
#include "qor_zelvar_protocol/error.hpp"
#include "qor_zelvar_protocol/modes.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace base64 = qor_zelvar_platform::base64;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;
using qor_zelvar_crypto::CryptoError;
using qor_zelvar_protocol::ProtocolError;
using peers_support::bytes_of;
using peers_support::saturating_add;
using peers_support::WipeOnExit;

// The text spells out the range in words, so it has to change together with kLinkMinTtlSecs and
// kLinkMaxTtlSecs, which decide what is refused.
constexpr std::string_view kLinkTtlOutOfRange =
    "時限消滅（有効期限）は必須であり、1分（60秒）〜7日間の範囲で設定してください";
constexpr std::string_view kInvalidBase64Payload = "invalid base64 payload";
constexpr std::string_view kInvalidBinaryWireBase64 = "invalid binary wire base64";
constexpr std::string_view kInvalidServerShardHex = "invalid server shard hex";
constexpr std::string_view kInvalidPinSalt = "invalid pin salt";

constexpr std::size_t kServerShardBytes = 32;
constexpr std::size_t kPinSaltBytes = 16;
// A bundle needs its 8-byte magic and its 4-byte entry count before anything else can be read.
constexpr std::size_t kBundleMinimumBytes = 12;
constexpr std::string_view kPinSaltSuffixKey = "&ps=";
constexpr std::string_view kGzipCompression = "gzip";
constexpr std::uint32_t kLinkHoldMs = 1500;

// The fail overloads turn a fixed text or a library error code into the same
// std::unexpected<std::string>, so the command bodies can return either kind in one form.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}
std::unexpected<std::string> fail(CryptoError error) {
  return std::unexpected(qor_zelvar_crypto::to_string(error));
}
std::unexpected<std::string> fail(ProtocolError error) {
  return std::unexpected(qor_zelvar_protocol::to_string(error));
}

// The view borrows from the argument, so the string must outlive it; a temporary would leave it
// dangling. An empty string stays present as an empty view and does not become nullopt.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) noexcept {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A PIN for the version 1 envelope: trimmed, and a blank one counts as none.
std::optional<std::string_view> trimmed_pin(std::optional<std::string_view> pin) noexcept {
  if (!pin) return std::nullopt;
  // The version 1 seal and unseal both pass their PIN through here, so " 1234 " on one side and
  // "1234" on the other are the same PIN. The version 2 calls hand the PIN on as it came.
  const std::string_view trimmed = text::trim_unicode_whitespace(*pin);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Gives nullopt on bad base64 and leaves the meaning to the caller: the seals report an invalid
// payload, while the version 1 branch of unseal_v2_payload just lists no bundled files.
std::optional<secret::SecretBytes> decode_standard_base64_secret(std::string_view encoded) {
  auto decoded = base64::decode_secret(text::trim_unicode_whitespace(encoded), base64::Variant::Standard);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// A steady clock keeps wall-clock changes out of the measurement. The clamp to 0 comes before the
// cast because a negative count would turn into a huge unsigned number.
uint128 elapsed_micros_since(std::chrono::steady_clock::time_point start) noexcept {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<uint128>(std::max<std::chrono::microseconds::rep>(elapsed.count(), 0));
}

bool starts_with_bundle_magic(std::span<const std::uint8_t> payload) noexcept {
  // The size test must come first: std::equal takes no end for the payload and would read past a
  // shorter one. With 12 bytes required, the 8 of the magic are covered.
  return payload.size() >= kBundleMinimumBytes &&
         std::equal(envelope::kBundleMagic.begin(), envelope::kBundleMagic.end(), payload.begin());
}

// The members of a multi-file bundle as single files; anything that is no readable bundle gives none.
std::vector<MultiFileInputDto> bundled_files_of(std::span<const std::uint8_t> payload) {
  if (!starts_with_bundle_magic(payload)) return {};
  const auto entries = envelope::unpack_multi_file_bundle(payload);
  // Ordinary data may happen to start with the magic, so a failed unpack is no error. The caller
  // still returns the whole payload and only the list of files stays empty.
  if (!entries) return {};
  std::vector<MultiFileInputDto> files;
  files.reserve(entries->size());
  for (const envelope::BundledFileEntry& entry : *entries) {
    files.push_back(MultiFileInputDto{.file_name = entry.file_name,
                                      .mime_type = entry.mime_type,
                                      .bytes_b64 = base64::encode(entry.bytes.span(), base64::Variant::Standard)});
  }
  return files;
}

bool was_gzip_compressed(const envelope::PayloadMetadata& metadata) noexcept {
  // The name is compared exactly, so missing metadata and any other spelling both count as not
  // compressed.
  return metadata.compression && *metadata.compression == kGzipCompression;
}

// The share URL suffix that carries the envelope's PIN salt to the receiver, read back from the wire bytes.
std::expected<std::string, CryptoError> pin_salt_suffix(std::span<const std::uint8_t> wire_bytes) {
  const auto parsed = envelope::ZelvarEnvelopeV2::from_wire_bytes(wire_bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // An envelope without a PIN salt is a success with an empty suffix, so the URL simply lacks the
  // parameter. With a 16-byte salt the suffix is "&ps=" followed by 22 characters.
  if (!parsed->pin_salt) return std::string();
  return std::string(kPinSaltSuffixKey) + base64::encode(*parsed->pin_salt, base64::Variant::UrlSafeNoPad);
}

// Has three outcomes: an error for malformed hex, an empty optional when no shard was given, or
// the shard. Callers must test the expected first and the optional inside it second.
std::expected<std::optional<secret::SecretArray<kServerShardBytes>>, std::string> read_server_shard(
    std::optional<std::string_view> shard_hex) {
  if (!shard_hex || text::is_blank(*shard_hex)) return std::nullopt;
  secret::SecretArray<kServerShardBytes> shard;
  // Decodes straight into the secret array, so this function holds no plain intermediate copy of
  // the shard.
  if (!qor_zelvar_platform::hex::decode_into(text::trim_unicode_whitespace(*shard_hex), shard.span())) {
    return fail(kInvalidServerShardHex);
  }
  return shard;
}

// Has the same three outcomes as read_server_shard, with a blank text again counting as none. Bad
// base64 is reported in the decoder's own words, a wrong length with the fixed text.
std::expected<std::optional<std::array<std::uint8_t, kPinSaltBytes>>, std::string> read_pin_salt(
    std::optional<std::string_view> salt_b64url) {
  if (!salt_b64url || text::is_blank(*salt_b64url)) return std::nullopt;
  const auto decoded = base64::decode(text::trim_unicode_whitespace(*salt_b64url), base64::Variant::UrlSafeNoPad);
  if (!decoded) return fail(decoded.error().message());
  // Must precede the copy, which would otherwise write past the 16-byte array. For example, 22
  // characters decode to 16 bytes and pass, while 24 decode to 18 and are refused.
  if (decoded->size() != kPinSaltBytes) return fail(kInvalidPinSalt);
  std::array<std::uint8_t, kPinSaltBytes> salt{};
  std::copy(decoded->begin(), decoded->end(), salt.begin());
  return salt;
}

}  // namespace

// Builds a version 2 link. Options missing from the request default to burning on receipt,
// allowing a save, compressing, and not anonymizing the file name. The PIN salt is read back from
// the finished wire bytes, so the share URL can only be built after the seal.
std::expected<SealedV2LinkDto, std::string> seal_v2_one_time_link(const SealV2OneTimeRequest& req) {
  const auto start = std::chrono::steady_clock::now();
  // Checked before any decoding or key generation, so a bad request costs nothing. Both limits are
  // themselves allowed.
  if (req.ttl_secs < kLinkMinTtlSecs || req.ttl_secs > kLinkMaxTtlSecs) return fail(kLinkTtlOutOfRange);

  auto payload = decode_standard_base64_secret(req.payload_bytes_b64);
  if (!payload) return fail(kInvalidBase64Payload);

  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  if (!key_pair) return fail(key_pair.error());
  std::string dk_fragment = key_pair->to_fragment_dk();
  // Declared after the string it guards, so it is destroyed first and wipes memory that still
  // exists. The fragment must not grow or be moved from after this point, since only its final
  // buffer gets overwritten.
  const WipeOnExit wipe_fragment(dk_fragment);

  const bool burn_on_receive = req.burn_on_receive.value_or(true);
  const bool view_only_no_save = req.view_only_no_save.value_or(false);
  // Read once for both the sending time and the expiry, so the two differ by exactly the TTL: sent
  // at 1000 with a TTL of 60 expires at 1060.
  const std::uint64_t now = current_unix_secs();
  envelope::PayloadMetadata metadata;
  metadata.mime_type = req.mime_type;
  metadata.file_name = req.file_name;
  metadata.sent_at_unix = now;
  // The saturating sum keeps an extreme clock value from wrapping round to an expiry in the past.
  // The server shard requirement is fixed here and is not an option of the request.
  const envelope::SealPolicyV2 policy{.expires_at_unix = saturating_add(now, req.ttl_secs),
                                      .burn_on_receive = burn_on_receive,
                                      .view_only_no_save = view_only_no_save,
                                      .requires_server_shard = true};

  auto report = envelope::seal_v2_binary_with_report(
      *key_pair, kOneTimeLinkModeId, metadata, payload->span(), policy, view_of(req.pin), view_of(req.duress_pin),
      req.compress_offline.value_or(true), req.anonymize_filename.value_or(false));
  // Comes before the error check so that the plaintext is cleared after a failed seal too.
  payload->clear();
  if (!report) return fail(report.error());

  const auto suffix = pin_salt_suffix(report->wire_bytes);
  if (!suffix) return fail(suffix.error());

  SealedV2LinkDto link;
  link.envelope_id_hex = report->envelope_id_hex;
  link.wire_bytes_b64 = base64::encode(report->wire_bytes, base64::Variant::Standard);
  // The hash covers the raw wire bytes, not their base64 text, so whoever compares it has to
  // decode first.
  link.ciphertext_sha256_hex = qor_zelvar_platform::hex::encode(qor_zelvar_platform::sha2::sha256(report->wire_bytes));
  link.dk_fragment = dk_fragment;
  link.share_url = build_share_url(req.receiver_origin, report->envelope_id_hex, dk_fragment, *suffix);
  link.chunk_count = report->chunk_count;
  // Counts raw bytes, while the base64 field is about a third longer: 3000 bytes become 4000
  // characters.
  link.ciphertext_bytes = report->wire_bytes.size();
  link.original_bytes = report->original_bytes;
  link.compressed = report->was_compressed;
  link.compressed_body_bytes = report->compressed_body_bytes;
  link.pin_protected = report->pin_configured;
  link.duress_pin_configured = report->duress_configured;
  link.burn_on_receive = burn_on_receive;
  link.view_only_no_save = view_only_no_save;
  link.expires_at_unix = policy.expires_at_unix;
  // The shard leaves in its own field and is not passed to the URL builder. The receiver has to
  // obtain it separately and hand it to unseal_v2_payload.
  if (report->server_shard) link.server_shard_ks_hex = qor_zelvar_platform::hex::encode(report->server_shard->span());
  link.unseal_verifier_hex = report->unseal_verifier_hex;
  link.duress_verifier_hex = report->duress_verifier_hex;
  link.panic_burn_token_hex = report->panic_burn_token_hex;
  link.panic_verifier_hex = report->panic_verifier_hex;
  link.zeroize_enforced = true;
  link.elapsed_micros = elapsed_micros_since(start);
  return link;
}

// Opens either format, chosen by is_binary_v2 and not by inspecting the input. The fragment is
// parsed before the branch, so a bad key is reported ahead of any fault in the envelope, whichever
// format was named.
std::expected<UnsealedV2PayloadDto, std::string> unseal_v2_payload(
    std::string_view wire_or_json_b64, bool is_binary_v2, std::string_view dk_fragment,
    std::optional<std::string_view> pin, std::optional<std::string_view> server_shard_ks_hex) {
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(dk_fragment);
  if (!key_pair) return fail(key_pair.error());

  if (!is_binary_v2) {
    // The text is the version 1 envelope's JSON itself; the shard plays no part on this path.
    auto opened = unseal_one_time_link_payload(wire_or_json_b64, dk_fragment, pin);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::vector<MultiFileInputDto> bundled_files;
    // Looking for a bundle needs raw bytes, but the version 1 call returns base64, so the text is
    // decoded once more. This has to happen before the return below moves that text away.
    if (const auto payload = decode_standard_base64_secret(opened->payload_bytes_b64)) {
      bundled_files = bundled_files_of(payload->span());
    }
    // Burn, view-only and expiry are fixed on this path and not read from the envelope. The expiry
    // of 0 means that there is none, so it must not be compared with the clock.
    return UnsealedV2PayloadDto{.payload_bytes_b64 = std::move(opened->payload_bytes_b64),
                                .mime_type = std::move(opened->mime_type),
                                .file_name = std::move(opened->file_name),
                                .sent_at_unix = opened->sent_at_unix,
                                .sha256_verified = opened->sha256_verified,
                                .was_compressed = opened->was_compressed,
                                .burn_on_receive = true,
                                .view_only_no_save = false,
                                .expires_at_unix = 0,
                                .bundled_files = std::move(bundled_files),
                                .zeroize_enforced = true};
  }

  const auto wire_bytes = base64::decode(text::trim_unicode_whitespace(wire_or_json_b64), base64::Variant::Standard);
  if (!wire_bytes) return fail(kInvalidBinaryWireBase64);

  const auto server_shard = read_server_shard(server_shard_ks_hex);
  if (!server_shard) return std::unexpected(server_shard.error());
  // Borrows from server_shard, which therefore has to stay alive until the unseal has returned.
  // When no shard was given the view stays empty, and the unseal decides whether that is
  // acceptable.
  std::optional<std::span<const std::uint8_t, kServerShardBytes>> shard_view;
  if (*server_shard) shard_view = (*server_shard)->span();

  const std::uint64_t now = current_unix_secs();
  auto opened =
      envelope::unseal_v2_binary(*key_pair, *wire_bytes, pin, shard_view, now, kUnsealDecompressionCeilingBytes);
  if (!opened) return fail(opened.error());

  UnsealedV2PayloadDto result{.payload_bytes_b64 = base64::encode(opened->payload.span(), base64::Variant::Standard),
                              .mime_type = std::move(opened->metadata.mime_type),
                              .file_name = std::move(opened->metadata.file_name),
                              .sent_at_unix = opened->metadata.sent_at_unix,
                              .sha256_verified = opened->metadata.payload_sha256.has_value(),
                              .was_compressed = was_gzip_compressed(opened->metadata),
                              .burn_on_receive = opened->policy.burn_on_receive,
                              .view_only_no_save = opened->policy.view_only_no_save,
                              .expires_at_unix = opened->policy.expires_at_unix,
                              .bundled_files = bundled_files_of(opened->payload.span()),
                              .zeroize_enforced = true};
  // Has to come last: both the base64 text and the bundled files above are read from this buffer,
  // and the members of a bundle are encoded a second time as single files.
  opened->payload.clear();
  return result;
}

// Recomputes the receiver's proof from the key fragment, the PIN salt and the PIN without touching
// the envelope. The salt is expected in the unpadded base64url form that pin_salt_suffix writes
// into the link.
std::expected<std::string, std::string> derive_unseal_proof_v2(std::string_view dk_fragment,
                                                               std::optional<std::string_view> pin_salt_b64url,
                                                               std::optional<std::string_view> pin) {
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(dk_fragment);
  if (!key_pair) return fail(key_pair.error());
  const hybrid_kem::SeedBundle seed_bundle = key_pair->to_seed_bundle();

  const auto pin_salt = read_pin_salt(pin_salt_b64url);
  if (!pin_salt) return std::unexpected(pin_salt.error());
  std::optional<std::span<const std::uint8_t, kPinSaltBytes>> salt_view;
  // The first star opens the expected, the second the optional inside it. The view points into
  // pin_salt, which lives until the function returns.
  if (*pin_salt) salt_view = std::span<const std::uint8_t, kPinSaltBytes>(**pin_salt);

  auto proof = envelope::derive_client_auth_proof_hex(seed_bundle.span(), salt_view, pin);
  if (!proof) return fail(proof.error());
  const WipeOnExit wipe_proof(*proof);
  // The returned copy is built before the guard's destructor runs, so the caller receives the
  // proof intact while the local text is wiped.
  return std::string(*proof);
}

// Opens a version 1 envelope given as JSON text, called directly or through unseal_v2_payload. It
// takes neither a clock nor a shard, so time plays no part in whether it succeeds.
std::expected<UnsealedPayloadDto, std::string> unseal_one_time_link_payload(std::string_view envelope_json,
                                                                            std::string_view dk_fragment,
                                                                            std::optional<std::string_view> pin) {
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(dk_fragment);
  if (!key_pair) return fail(key_pair.error());

  const auto sealed = envelope::ZelvarEnvelope::from_json(envelope_json);
  if (!sealed) return fail(sealed.error().text());

  auto opened = envelope::unseal_framed_in_memory_with_pin(*key_pair, *sealed, trimmed_pin(pin));
  if (!opened) return fail(opened.error());

  UnsealedPayloadDto result{.payload_bytes_b64 = base64::encode(opened->payload.span(), base64::Variant::Standard),
                            .mime_type = std::move(opened->metadata.mime_type),
                            .file_name = std::move(opened->metadata.file_name),
                            .sent_at_unix = opened->metadata.sent_at_unix,
                            .sha256_verified = opened->metadata.payload_sha256.has_value(),
                            .was_compressed = was_gzip_compressed(opened->metadata),
                            .zeroize_enforced = true};
  opened->payload.clear();
  return result;
}

// Builds a version 1 link in the same order as the version 2 seal: check, decode, generate the
// key, seal, then fill the record. There is no shard and no burn or view-only choice here.
std::expected<SealedOneTimeLinkDto, std::string> seal_one_time_link_payload(
    std::string_view payload_bytes_b64, std::string_view mime_type, std::optional<std::string_view> file_name,
    std::uint64_t ttl_secs, std::string_view receiver_origin, std::optional<std::string_view> pin,
    std::optional<bool> compress_offline) {
  const auto start = std::chrono::steady_clock::now();
  // Only checked: the version 1 envelope carries no expiry.
  if (const auto ttl = qor_zelvar_protocol::drosk::DroskPolicy::create(ttl_secs); !ttl) return fail(ttl.error());

  auto payload = decode_standard_base64_secret(payload_bytes_b64);
  if (!payload) return fail(kInvalidBase64Payload);

  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  if (!key_pair) return fail(key_pair.error());
  std::string dk_fragment = key_pair->to_fragment_dk();
  const WipeOnExit wipe_fragment(dk_fragment);

  envelope::PayloadMetadata metadata;
  metadata.mime_type = std::string(mime_type);
  if (file_name) metadata.file_name = std::string(*file_name);
  metadata.sent_at_unix = current_unix_secs();

  const qor_zelvar_protocol::modes::DispatchMode mode =
      qor_zelvar_protocol::modes::DispatchMode::HumanHold{.hold_ms = kLinkHoldMs, .require_hold = true};
  // The mode is built only to be validated, and a refusal stops the call before sealing. What
  // reaches the seal is the mode id and the hold token.
  if (const auto valid = mode.validate(); !valid) return fail(valid.error());

  // Only the public half of the key pair goes in; the receiver gets the private half through the
  // fragment.
  auto report = envelope::seal_framed_in_memory_with_report(key_pair->public_key(), kOneTimeLinkModeId, metadata,
                                                            payload->span(), bytes_of(kHoldToUnsealToken),
                                                            trimmed_pin(pin), compress_offline.value_or(true));
  payload->clear();
  if (!report) return fail(report.error());

  const envelope::ZelvarEnvelope& sealed = report->sealed_envelope;
  SealedOneTimeLinkDto link;
  link.envelope_json = sealed.to_json();
  // Filled in before the share URL, which reads the id back from the record.
  link.envelope_id_hex = envelope::hex_encode_bytes(sealed.envelope_id);
  link.dk_fragment = dk_fragment;
  // Version 1 links never carry the PIN salt: it travels inside the envelope JSON.
  link.share_url = build_share_url(receiver_origin, link.envelope_id_hex, dk_fragment, "");
  link.chunk_count = sealed.chunks.size();
  // Counts the characters of the JSON text, unlike the version 2 record, which counts raw wire
  // bytes.
  link.ciphertext_bytes = link.envelope_json.size();
  link.original_bytes = report->original_bytes;
  link.compressed = report->was_compressed;
  link.compressed_body_bytes = report->compressed_body_bytes;
  // Taken from the sealed envelope and not from the pin argument, because trimmed_pin may have
  // reduced a blank PIN to none.
  link.pin_protected = sealed.pin_salt.has_value();
  link.zeroize_enforced = true;
  link.elapsed_micros = elapsed_micros_since(start);
  return link;
}

}  // namespace qor_zelvar_native::commands
