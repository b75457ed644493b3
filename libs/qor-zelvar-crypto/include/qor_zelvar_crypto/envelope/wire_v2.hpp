#pragma once
// The binary form of a version 2 sealed envelope: a fixed header (which is also the input of the digest
// that every chunk binds) followed by one record per chunk.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qor_zelvar_crypto/chunk_stream.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::envelope {

inline constexpr std::array<std::uint8_t, 4> kWireV2Magic = {'Q', 'O', 'R', 'Z'};
inline constexpr std::uint8_t kWireV2Version = 2;
inline constexpr std::size_t kWireV2HeaderBytes = 1636;
inline constexpr std::size_t kWireV2HeaderWithSaltBytes = 1652;
inline constexpr std::size_t kWireV2PinSaltBytes = 16;
inline constexpr std::size_t kWireV2ChunkRecordOverheadBytes = 9;  // index u32, final u8, length u32
inline constexpr std::uint32_t kWireV2MaxChunks = 100000;
// The reader never sizes its chunk list beyond this from a declared count; it grows as records arrive.
inline constexpr std::size_t kWireV2ChunksReservedUpFront = 1024;

struct ZelvarEnvelopeV2 {
  hybrid_kem::HybridCiphertext hybrid_ct;  // ml_kem_ct must be 1568 bytes to be written
  std::vector<chunk_stream::EncryptedChunk> chunks;
  std::uint64_t expires_at_unix = 0;  // 0: no expiry
  bool burn_on_receive = false;
  bool view_only_no_save = false;
  bool requires_server_shard = false;
  std::array<std::uint8_t, chunk_stream::kEnvelopeIdBytes> envelope_id{};
  std::optional<std::array<std::uint8_t, kWireV2PinSaltBytes>> pin_salt;
  std::uint8_t mode_id = 0;  // carried, never interpreted here

  // 1636 bytes, or 1652 with a salt; the count field is the number of entries in `chunks`.
  // Errors: InvalidCiphertext for an ML-KEM ciphertext other than 1568 bytes; ChunkSequence for 2^32
  // chunks or more.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> canonical_header_bytes() const;
  // SHA-256 of canonical_header_bytes, with its errors.
  [[nodiscard]] std::expected<qor_zelvar_platform::sha2::Sha256Digest, CryptoError> policy_aad_digest() const;
  // The header's errors, and ChunkSizeConfig for a chunk ciphertext of 2^32 bytes or more.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> to_wire_bytes() const;
  // UnsupportedProtocolVersion for a well-formed start with another version byte; MalformedWireV2 for
  // everything else that does not read. Byte 5 is not read; keys are not validated here.
  [[nodiscard]] static std::expected<ZelvarEnvelopeV2, CryptoError> from_wire_bytes(std::span<const std::uint8_t> wire);

  friend bool operator==(const ZelvarEnvelopeV2&, const ZelvarEnvelopeV2&) = default;
};

}  // namespace qor_zelvar_crypto::envelope
