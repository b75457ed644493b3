/*
 * Seals a payload into a binary envelope whose policy header is bound to its chunks, and opens it
 * again. Sealing builds a padded frame, mixes an optional PIN key and an optional server shard
 * into the key encapsulation, hashes the header and encrypts the frame in chunks under that
 * digest; it then derives the verifiers for the report. Unsealing rebuilds the same keys and
 * digest from the parsed envelope, opens the chunks, unpacks the frame, inflates the body if
 * needed and checks the payload hash. Both directions must agree on the extra keys and on each
 * header field in the digest.
 */
#include "qor_zelvar_crypto/envelope/seal_v2.hpp"

#include <limits>

#include "qor_zelvar_crypto/chunk_stream.hpp"
#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_crypto/envelope/proofs.hpp"
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;

constexpr std::size_t kSmallChunkBytes = 65'536;
constexpr std::size_t kLargeChunkBytes = 1'048'576;
constexpr std::size_t kLargeFrameThreshold = 8'388'608;

// A PIN text that counts as set: present and not blank after trimming.
std::optional<std::string_view> set_pin(std::optional<std::string_view> pin) {
  if (!pin) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_whitespace(*pin);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Keeps the percentage test from wrapping on huge sizes: for 2^60 times 100 the quotient is 15,
// below 100, so the maximum is returned.
std::uint64_t saturating_times(std::uint64_t value, std::uint64_t factor) {
  if (value != 0 && factor > std::numeric_limits<std::uint64_t>::max() / value) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value * factor;
}

// For values that are stored in the envelope in the open, namely its identifier and the PIN salt;
// hence a plain array and not a secret one.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, CryptoError> draw_public() {
  std::array<std::uint8_t, N> out{};
  if (!qor_zelvar_platform::random::fill_random(out)) return std::unexpected(CryptoError::EntropySource);
  return out;
}

// 32 bytes give 64 hex digits, the length compute_panic_verifier_hex insists on.
std::expected<std::string, CryptoError> random_hex32() {
  secret::SecretArray<32> bytes;
  if (!qor_zelvar_platform::random::fill_random(bytes.span())) return std::unexpected(CryptoError::EntropySource);
  return hex_encode_bytes(bytes.span());
}

std::expected<std::string, CryptoError> verifier_of_proof(std::span<const std::uint8_t, 96> seed_bundle,
                                                          std::optional<std::span<const std::uint8_t, 16>> salt,
                                                          std::optional<std::string_view> pin) {
  auto proof = derive_client_auth_proof_hex(seed_bundle, salt, pin);
  if (!proof) return std::unexpected(proof.error());
  auto verifier = compute_verifier_from_proof_hex(*proof);
  // The proof is the secret and the verifier is what gets handed out, so the proof text is wiped
  // before returning, also when the verifier could not be computed.
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(proof->data()), proof->size()));
  return verifier;
}

// The threshold itself still gets small chunks: a frame of 8,388,608 bytes makes 128 chunks of
// 65,536, and one byte more makes 9 chunks of 1,048,576.
std::size_t chunk_size_for(std::size_t frame_length) {
  return frame_length <= kLargeFrameThreshold ? kSmallChunkBytes : kLargeChunkBytes;
}

// Has to match the number of chunks the sealing stream really produces, because the header digest
// is computed from this count beforehand. An empty frame still counts as one chunk.
std::size_t chunk_count_for(std::size_t frame_length, std::size_t chunk_size) {
  if (frame_length == 0) return 1;
  // Adding one for a remainder rounds up without the overflow that adding chunk_size - 1 first
  // could cause.
  return frame_length / chunk_size + (frame_length % chunk_size != 0 ? 1 : 0);
}

}  // namespace

std::expected<SealReportV2, CryptoError> seal_v2_binary_with_report(
    const hybrid_kem::HybridKeyPair& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, const SealPolicyV2& policy, std::optional<std::string_view> pin,
    std::optional<std::string_view> duress_pin, bool compress, bool anonymize_file_name) {
  const std::optional<std::string_view> pin_text = set_pin(pin);
  const std::optional<std::string_view> duress_text = set_pin(duress_pin);
  // Both verifiers use the same seed bundle and salt, so equal PINs would give equal verifiers and
  // the duress PIN could not be told from the real one. The comparison is made after trimming.
  if (pin_text && duress_text && *pin_text == *duress_text) return std::unexpected(CryptoError::InvalidRendezvousCode);

  PayloadMetadata sealed_metadata = metadata;
  // Integer division drops the seconds, so 125 becomes 120 and the envelope reveals the sending
  // time only to the minute.
  sealed_metadata.sent_at_unix = metadata.sent_at_unix / 60 * 60;
  sealed_metadata.file_name = sanitize_and_mask_filename(metadata.file_name, anonymize_file_name);
  // Taken before any compression, to match the check unsealing makes after inflating.
  sealed_metadata.payload_sha256 = qor_zelvar_platform::sha2::sha256(payload);
  // The caller's values are discarded; these two fields are set again below only if the gzip form
  // is really used.
  sealed_metadata.compression.reset();
  sealed_metadata.uncompressed_bytes.reset();

  secret::SecretBytes gzip_copy;
  bool was_compressed = false;
  if (compress && should_attempt_smart_gzip(sealed_metadata.file_name, sealed_metadata.mime_type, payload.size())) {
    auto compressed = compress_gzip_in_memory(payload);
    if (!compressed) return std::unexpected(compressed.error());
    // Kept only when it saves at least 5 %.
    if (saturating_times(compressed->size(), 100) <= saturating_times(payload.size(), 95)) {
      gzip_copy = std::move(*compressed);
      was_compressed = true;
      sealed_metadata.compression = "gzip";
      sealed_metadata.uncompressed_bytes = payload.size();
    }
  }
  const std::span<const std::uint8_t> body = was_compressed ? gzip_copy.span() : payload;
  // Saved as a number because body may point into gzip_copy, which is cleared once the frame is
  // packed.
  const std::uint64_t body_length = body.size();
  auto frame = pack_cleartext_frame_padded(sealed_metadata, body);
  gzip_copy.clear();
  if (!frame) return std::unexpected(frame.error());

  auto envelope_id = draw_public<16>();
  if (!envelope_id) return std::unexpected(envelope_id.error());

  std::optional<std::array<std::uint8_t, 16>> pin_salt;
  std::optional<rendezvous::PinKey> pin_key;
  if (pin_text || duress_text) {
    auto salt = draw_public<16>();
    if (!salt) return std::unexpected(salt.error());
    // The same salt serves the PIN key and the verifiers. It travels in the header, since
    // unsealing needs it to derive the same key.
    pin_salt = *salt;
    if (pin_text) {
      auto key = rendezvous::derive_pin_key_owasp(*pin_text, *pin_salt);
      if (!key) return std::unexpected(key.error());
      pin_key = std::move(*key);
    }
  }

  std::optional<secret::SecretArray<32>> server_shard;
  // The envelope records only that a shard is required. The shard itself leaves through the
  // report, and whoever unseals has to supply it again.
  if (policy.requires_server_shard) {
    server_shard.emplace();
    if (!qor_zelvar_platform::random::fill_random(server_shard->span())) {
      return std::unexpected(CryptoError::EntropySource);
    }
  }

  auto encapsulation = hybrid_kem::encapsulate_v2(
      recipient.public_key(), pin_key ? hybrid_kem::ExtraKey(pin_key->span()) : std::nullopt,
      server_shard ? hybrid_kem::ExtraKey(server_shard->span()) : std::nullopt);
  // Dropped as soon as it has been mixed in, before the error check, so it goes on failure too.
  pin_key.reset();
  if (!encapsulation) return std::unexpected(encapsulation.error());

  const std::size_t chunk_size = chunk_size_for(frame->size());
  const std::size_t chunk_count = chunk_count_for(frame->size(), chunk_size);

  // The header, and so the digest every chunk binds, includes the chunk count: hash it over placeholders.
  ZelvarEnvelopeV2 envelope;
  envelope.hybrid_ct = encapsulation->ciphertext;
  envelope.expires_at_unix = policy.expires_at_unix;
  envelope.burn_on_receive = policy.burn_on_receive;
  envelope.view_only_no_save = policy.view_only_no_save;
  envelope.requires_server_shard = policy.requires_server_shard;
  envelope.envelope_id = *envelope_id;
  envelope.pin_salt = pin_salt;
  envelope.mode_id = mode_id;
  // Empty chunks stand in for the real ones, just so that the count is right when the digest is
  // taken.
  envelope.chunks.resize(chunk_count);
  // The header has to be final by now: unsealing recomputes this digest from the parsed envelope,
  // and a header field changed afterwards would stop the chunks from opening.
  auto digest = envelope.policy_aad_digest();
  if (!digest) return std::unexpected(digest.error());

  auto chunks = chunk_stream::seal_reader_with_policy_aad(frame->span(), encapsulation->keys, mode_id, *envelope_id,
                                                          chunk_size, *digest);
  frame->clear();
  if (!chunks) return std::unexpected(chunks.error());
  envelope.chunks = std::move(*chunks);
  auto wire = envelope.to_wire_bytes();
  if (!wire) return std::unexpected(wire.error());

  // Encapsulation needs just the public key; the verifiers are why sealing takes the recipient's
  // whole key pair.
  const auto seed_bundle = recipient.to_seed_bundle();
  const auto salt_view =
      pin_salt ? std::optional<std::span<const std::uint8_t, 16>>(*pin_salt) : std::optional<std::span<const std::uint8_t, 16>>();
  auto unseal_verifier = verifier_of_proof(seed_bundle.span(), salt_view, pin_text);
  if (!unseal_verifier) return std::unexpected(unseal_verifier.error());
  // Without a duress PIN a random value of the same form fills the slot, so the field does not
  // show whether one was set; duress_configured tells the caller.
  auto duress_verifier = duress_text ? verifier_of_proof(seed_bundle.span(), salt_view, duress_text) : random_hex32();
  if (!duress_verifier) return std::unexpected(duress_verifier.error());
  auto panic_token = random_hex32();
  if (!panic_token) return std::unexpected(panic_token.error());
  auto panic_verifier = compute_panic_verifier_hex(*panic_token);
  if (!panic_verifier) return std::unexpected(panic_verifier.error());

  SealReportV2 report;
  report.wire_bytes = std::move(*wire);
  report.envelope_id_hex = hex_encode_bytes(*envelope_id);
  report.unseal_verifier_hex = std::move(*unseal_verifier);
  report.duress_verifier_hex = std::move(*duress_verifier);
  report.panic_burn_token_hex = std::move(*panic_token);
  report.panic_verifier_hex = std::move(*panic_verifier);
  report.policy = policy;
  // Counts the chunks actually sealed, whereas compressed_body_bytes is the body before framing
  // and padding, and equals original_bytes when gzip was not used.
  report.chunk_count = envelope.chunks.size();
  report.original_bytes = payload.size();
  report.compressed_body_bytes = body_length;
  report.was_compressed = was_compressed;
  report.pin_configured = pin_text.has_value();
  report.duress_configured = duress_text.has_value();
  report.server_shard = std::move(server_shard);
  return report;
}

std::expected<UnsealedPayloadV2, CryptoError> unseal_v2_binary(
    const hybrid_kem::HybridKeyPair& recipient, std::span<const std::uint8_t> wire_bytes,
    std::optional<std::string_view> pin, std::optional<std::span<const std::uint8_t, 32>> server_shard,
    std::optional<std::uint64_t> now_unix, std::uint64_t decompressed_ceiling) {
  auto envelope = ZelvarEnvelopeV2::from_wire_bytes(wire_bytes);
  if (!envelope) return std::unexpected(envelope.error());

  // No clock means no check, and an expiry of 0 means the envelope does not expire. Otherwise the
  // expiry second itself is already too late.
  if (now_unix && envelope->expires_at_unix != 0 && *now_unix >= envelope->expires_at_unix) {
    return std::unexpected(CryptoError::TimedDestructionExpired);
  }
  // The decapsulation below dereferences server_shard whenever the header requires it, and relies
  // on this check.
  if (envelope->requires_server_shard && !server_shard) return std::unexpected(CryptoError::ServerShardRequired);

  std::optional<rendezvous::PinKey> pin_key;
  const std::optional<std::string_view> pin_text = set_pin(pin);
  // A PIN given for an envelope without a salt is ignored. A salted envelope opened without a PIN
  // carries on without the key, so a missing PIN is not reported as such here.
  if (envelope->pin_salt && pin_text) {
    auto key = rendezvous::derive_pin_key_owasp(*pin_text, *envelope->pin_salt);
    if (!key) return std::unexpected(key.error());
    pin_key = std::move(*key);
  }

  auto digest = envelope->policy_aad_digest();
  if (!digest) return std::unexpected(digest.error());

  // The extra keys have to be the same set as at sealing. A shard the header does not ask for is
  // left out, even if the caller passed one.
  auto keys = hybrid_kem::decapsulate_v2(
      recipient, envelope->hybrid_ct, pin_key ? hybrid_kem::ExtraKey(pin_key->span()) : std::nullopt,
      envelope->requires_server_shard ? hybrid_kem::ExtraKey(*server_shard) : std::nullopt);
  pin_key.reset();
  if (!keys) return std::unexpected(keys.error());

  secret::SecretBytes decrypted;
  // Every failure to open looks alike: wrong PIN, wrong shard, changed header or chunks.
  if (!chunk_stream::unseal_to_writer_with_policy_aad(envelope->chunks, *keys, envelope->mode_id,
                                                      envelope->envelope_id, *digest, decrypted)) {
    return std::unexpected(CryptoError::AeadAuthentication);
  }
  // Takes the padded frame that sealing writes here, and the legacy frame as well.
  auto framed = unpack_cleartext_frame_any(decrypted.span());
  decrypted.clear();
  if (!framed) return std::unexpected(CryptoError::AeadAuthentication);

  UnsealedPayloadV2 result;
  result.metadata = std::move(framed->metadata);
  // The name comes from inside the frame, and whoever sealed it may not have treated it, so it
  // goes through the same function again, this time without anonymizing.
  result.metadata.file_name = sanitize_and_mask_filename(result.metadata.file_name, false);
  result.policy = SealPolicyV2{envelope->expires_at_unix, envelope->burn_on_receive, envelope->view_only_no_save,
                               envelope->requires_server_shard};

  // Refers to result.metadata, as framed->metadata has already been moved from.
  const auto& compression = result.metadata.compression;
  if (!compression || *compression == "none") {
    result.payload = std::move(framed->payload);
  } else if (*compression == "gzip") {
    if (!result.metadata.uncompressed_bytes) return std::unexpected(CryptoError::CompressedStreamMalformed);
    auto inflated =
        decompress_gzip_bounded(framed->payload.span(), *result.metadata.uncompressed_bytes, decompressed_ceiling);
    // The compressed body is no longer needed once inflating has ended, whether or not it
    // succeeded.
    framed->payload.clear();
    if (!inflated) return std::unexpected(inflated.error());
    result.payload = std::move(*inflated);
  } else {
    return std::unexpected(CryptoError::UnsupportedCompression);
  }

  if (result.metadata.payload_sha256) {
    // Runs on the inflated payload, the same bytes sealing hashed; metadata without a hash skips
    // the comparison.
    const auto actual = qor_zelvar_platform::sha2::sha256(result.payload.span());
    if (!secret::ct_equal(actual, *result.metadata.payload_sha256)) {
      return std::unexpected(CryptoError::AeadAuthentication);
    }
  }
  return result;
}

}  // namespace qor_zelvar_crypto::envelope
