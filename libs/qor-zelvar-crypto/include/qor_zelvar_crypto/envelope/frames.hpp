#pragma once
// Cleartext frames: a payload and its metadata packed into one buffer before encryption, in the legacy
// length-prefixed form or the padded "FRV2" form, and read back after decryption.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::envelope {

// Travels only inside the encryption, as compact JSON with the keys in the order of the fields.
struct PayloadMetadata {
  std::string mime_type;
  std::optional<std::string> file_name;  // written as null when absent
  std::uint64_t sent_at_unix = 0;
  std::optional<std::array<std::uint8_t, 32>> payload_sha256;  // SHA-256 before compression; null when absent
  std::optional<std::string> compression;                      // "gzip" or "none"; key left out when absent
  std::optional<std::uint64_t> uncompressed_bytes;             // key left out when absent

  friend bool operator==(const PayloadMetadata&, const PayloadMetadata&) = default;
};

// What a frame reader hands out: the metadata and a copy of the payload that wipes itself.
struct UnsealedFramedPayload {
  PayloadMetadata metadata;
  qor_zelvar_platform::secret::SecretBytes payload;
};

inline constexpr std::size_t kMaxMetadataJsonBytes = 65'536;
inline constexpr std::array<std::uint8_t, 4> kPaddedFrameMagic = {'F', 'R', 'V', '2'};
// Padded frames grow in these steps, so the ciphertext tells little about the payload's exact size.
inline constexpr std::size_t kPaddedFrameStepBytes = 4'096;
inline constexpr std::size_t kPaddedFrameHeaderBytes = 16;

// u32 JSON length, the metadata JSON, the payload. StreamIo when the metadata cannot be written as JSON
// (a text that is not UTF-8); ChunkSizeConfig when its JSON is longer than 65,536 bytes.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> pack_cleartext_frame(
    const PayloadMetadata& metadata, std::span<const std::uint8_t> payload);

// Reads the legacy form; AeadAuthentication for anything that does not read.
[[nodiscard]] std::expected<UnsealedFramedPayload, CryptoError> unpack_cleartext_frame(
    std::span<const std::uint8_t> frame);

// "FRV2", u32 JSON length, u64 payload length, the JSON, the payload, zero bytes up to the next multiple
// of 4096. Errors as pack_cleartext_frame.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> pack_cleartext_frame_padded(
    const PayloadMetadata& metadata, std::span<const std::uint8_t> payload);

// Reads either form: the padded one when the input has a whole header starting with "FRV2", else the
// legacy one. AeadAuthentication for anything that does not read, including non-zero padding.
[[nodiscard]] std::expected<UnsealedFramedPayload, CryptoError> unpack_cleartext_frame_any(
    std::span<const std::uint8_t> frame);

}  // namespace qor_zelvar_crypto::envelope
