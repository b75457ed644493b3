/*
 * Seals a payload together with its metadata and opens the result again, all in memory. Sealing
 * hashes the payload, may gzip it, packs metadata and body into one cleartext frame and seals that
 * frame under the recipient's key and an optional PIN. Unsealing walks the same path backwards and
 * checks the hash last, because the hash covers the payload before compression. The shorter entry
 * points hand over to the fuller ones, so the steps and their order live in one place for each
 * direction.
 */
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"

#include <limits>
#include <string>
#include <utility>

#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace secret = qor_zelvar_platform::secret;

constexpr std::string_view kGzipCompression = "gzip";
constexpr std::string_view kNoCompression = "none";

// Clamps to the largest 64-bit value instead of wrapping: with value 2^63 and factor 100 the
// quotient is 1, which is below 100, so the maximum comes back.
std::uint64_t saturating_times(std::uint64_t value, std::uint64_t factor) {
  if (value != 0 && factor > std::numeric_limits<std::uint64_t>::max() / value) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value * factor;
}

// Kept only when it saves at least 5 % (exactly 95 % of the payload still counts).
bool gzip_form_worth_keeping(std::uint64_t gzip_length, std::uint64_t payload_length) {
  // Multiplying both sides avoids the rounding of a division. For a payload of 1000 bytes, 950
  // gives 95000 <= 95000 and is kept, while 951 gives 95100 and is dropped.
  return saturating_times(gzip_length, 100) <= saturating_times(payload_length, 95);
}

// The body as the frame's metadata declares it: as it is, or inflated to the declared size.
std::expected<secret::SecretBytes, CryptoError> decompress_body(const PayloadMetadata& metadata,
                                                                secret::SecretBytes body, std::uint64_t ceiling) {
  // An absent field and "none" mean the same; the ceiling is not consulted on this path, as
  // nothing grows.
  if (!metadata.compression || *metadata.compression == kNoCompression) return body;
  if (*metadata.compression != kGzipCompression) return std::unexpected(CryptoError::UnsupportedCompression);
  if (!metadata.uncompressed_bytes) return std::unexpected(CryptoError::CompressedStreamMalformed);
  return decompress_gzip_bounded(body.span(), *metadata.uncompressed_bytes, ceiling);
}

}  // namespace

std::expected<FramedSealReport, CryptoError> seal_framed_in_memory_with_report(
    const hybrid_kem::HybridPublicKey& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, HoldToken hold_token, std::optional<std::string_view> pin, bool compress) {
  PayloadMetadata sealed_metadata = metadata;
  // Replaces whatever hash the caller put in the metadata. It is taken over the uncompressed
  // payload, so the reader has to inflate before comparing.
  sealed_metadata.payload_sha256 = qor_zelvar_platform::sha2::sha256(payload);
  // A compression value left over from the caller would make the reader inflate a body that was
  // never compressed.
  sealed_metadata.compression.reset();
  sealed_metadata.uncompressed_bytes.reset();

  secret::SecretBytes gzip_form;
  bool was_compressed = false;
  if (compress && should_attempt_smart_gzip(sealed_metadata.file_name, sealed_metadata.mime_type, payload.size())) {
    auto compressed = compress_gzip_in_memory(payload);
    if (!compressed) return std::unexpected(compressed.error());
    if (gzip_form_worth_keeping(compressed->size(), payload.size())) {
      gzip_form = std::move(*compressed);
      was_compressed = true;
      sealed_metadata.compression = std::string(kGzipCompression);
      sealed_metadata.uncompressed_bytes = payload.size();
    }
  }
  // This is a view, so gzip_form has to stay alive until the frame has been packed from it.
  const std::span<const std::uint8_t> body = was_compressed ? gzip_form.span() : payload;
  const std::uint64_t body_length = body.size();

  auto frame = pack_cleartext_frame(sealed_metadata, body);
  // Cleared before the error check, so the compressed copy goes on both paths; body must not be
  // read after this, which is why its length was saved above.
  gzip_form.clear();
  if (!frame) return std::unexpected(frame.error());

  auto envelope = seal_in_memory_with_pin(recipient, mode_id, frame->span(), hold_token, pin);
  frame->clear();
  if (!envelope) return std::unexpected(envelope.error());

  return FramedSealReport{std::move(*envelope), payload.size(), body_length, was_compressed};
}

std::expected<ZelvarEnvelope, CryptoError> seal_framed_in_memory_with_options(
    const hybrid_kem::HybridPublicKey& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, HoldToken hold_token, std::optional<std::string_view> pin, bool compress) {
  auto report = seal_framed_in_memory_with_report(recipient, mode_id, metadata, payload, hold_token, pin, compress);
  if (!report) return std::unexpected(report.error());
  return std::move(report->sealed_envelope);
}

std::expected<UnsealedFramedPayload, CryptoError> unseal_framed_in_memory_with_options(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope, std::optional<std::string_view> pin,
    std::uint64_t ceiling) {
  auto plaintext = unseal_in_memory_with_pin(recipient, envelope, pin);
  if (!plaintext) return std::unexpected(plaintext.error());

  auto framed = unpack_cleartext_frame(plaintext->span());
  // The unpacked metadata and payload are copies of their own, so the decrypted frame can go
  // before the result is even checked.
  plaintext->clear();
  if (!framed) return std::unexpected(framed.error());

  // Only the payload is moved out here; the metadata stays in framed for the hash check and the
  // result.
  auto payload = decompress_body(framed->metadata, std::move(framed->payload), ceiling);
  if (!payload) return std::unexpected(payload.error());

  // The hash is optional in the metadata: a frame that carries none is returned without this
  // comparison.
  if (framed->metadata.payload_sha256) {
    const auto actual = qor_zelvar_platform::sha2::sha256(payload->span());
    if (!secret::ct_equal(actual, *framed->metadata.payload_sha256)) {
      payload->clear();
      return std::unexpected(CryptoError::AeadAuthentication);
    }
  }
  return UnsealedFramedPayload{std::move(framed->metadata), std::move(*payload)};
}

std::expected<UnsealedFramedPayload, CryptoError> unseal_framed_in_memory_with_pin(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope, std::optional<std::string_view> pin) {
  return unseal_framed_in_memory_with_options(recipient, envelope, pin, kFramedUnsealCeilingBytes);
}

}  // namespace qor_zelvar_crypto::envelope
