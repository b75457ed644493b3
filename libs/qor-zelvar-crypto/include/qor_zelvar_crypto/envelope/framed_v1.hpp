#pragma once
// Framed seals of version 1: a payload and its metadata in one legacy cleartext frame, optionally gzip
// compressed, sealed into a version 1 JSON envelope, and opened again. The name and the send time travel
// exactly as the caller gave them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"
#include "qor_zelvar_crypto/envelope/frames.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"

namespace qor_zelvar_crypto::envelope {

// The decompressed size that unseal_framed_in_memory_with_pin accepts at most (3 GiB).
inline constexpr std::uint64_t kFramedUnsealCeilingBytes = 3'221'225'472;

struct FramedSealReport {
  ZelvarEnvelope sealed_envelope;
  std::uint64_t original_bytes = 0;         // the payload the caller passed
  std::uint64_t compressed_body_bytes = 0;  // the body in the frame: the gzip form when retained, else the payload
  bool was_compressed = false;
};

// The caller's metadata is copied; its digest and compression fields are replaced by the seal's own. With
// `compress`, gzip is tried where it promises a gain and kept only when it saves at least 5 %. Errors: the
// compressor's, the frame writer's (StreamIo, ChunkSizeConfig), then those of seal_in_memory_with_pin.
[[nodiscard]] std::expected<FramedSealReport, CryptoError> seal_framed_in_memory_with_report(
    const hybrid_kem::HybridPublicKey& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, HoldToken hold_token, std::optional<std::string_view> pin, bool compress);

// The same seal, returning the envelope alone.
[[nodiscard]] std::expected<ZelvarEnvelope, CryptoError> seal_framed_in_memory_with_options(
    const hybrid_kem::HybridPublicKey& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, HoldToken hold_token, std::optional<std::string_view> pin, bool compress);

// In order: unseal_in_memory_with_pin; the legacy frame (a padded frame does not read: AeadAuthentication);
// the compression named, case-sensitively: none or "none" as is, "gzip" inflated to exactly
// `uncompressed_bytes` under `ceiling` (CompressedStreamMalformed without it), anything else
// UnsupportedCompression; the payload digest when present (AeadAuthentication on a mismatch). The
// metadata comes back as read.
[[nodiscard]] std::expected<UnsealedFramedPayload, CryptoError> unseal_framed_in_memory_with_options(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope, std::optional<std::string_view> pin,
    std::uint64_t ceiling);

// unseal_framed_in_memory_with_options under the 3 GiB ceiling.
[[nodiscard]] std::expected<UnsealedFramedPayload, CryptoError> unseal_framed_in_memory_with_pin(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope, std::optional<std::string_view> pin);

}  // namespace qor_zelvar_crypto::envelope
