/*
 * Joins metadata JSON and payload into one cleartext buffer and splits such a buffer again. The
 * legacy layout is a 32-bit JSON length, the JSON, then the payload up to the end. The padded
 * layout starts with a magic, states both lengths and fills up with zeros to a multiple of a fixed
 * step, which hides the exact payload size. Both packers share the JSON size limit, and both
 * readers end in the same helper, which parses the JSON and copies the payload.
 */
#include "qor_zelvar_crypto/envelope/frames.hpp"

#include <algorithm>
#include <limits>

#include "envelope/metadata.hpp"
#include "qor_zelvar_platform/bytes.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace bytes = qor_zelvar_platform::bytes;
namespace secret = qor_zelvar_platform::secret;

// Holds just the JSON length; the payload needs none, since it is whatever follows the JSON.
constexpr std::size_t kLegacyFrameHeaderBytes = 4;

// The metadata as JSON within the frame's limit; the buffer wipes itself when the caller is done.
[[nodiscard]] std::expected<secret::SecretBytes, CryptoError> frame_metadata_json(const PayloadMetadata& metadata) {
  auto json = metadata_json::write(metadata);
  if (!json) return std::unexpected(json.error());
  // The unpackers apply the same limit, so a frame packed here is not refused later for its JSON
  // length.
  if (json->size() > kMaxMetadataJsonBytes) return std::unexpected(CryptoError::ChunkSizeConfig);
  return json;
}

// The returned payload is a copy, so callers may clear the frame they passed slices of as soon as
// this returns.
[[nodiscard]] std::expected<UnsealedFramedPayload, CryptoError> framed_payload(std::span<const std::uint8_t> json,
                                                                               std::span<const std::uint8_t> payload) {
  auto metadata = metadata_json::read(json);
  if (!metadata) return std::unexpected(CryptoError::AeadAuthentication);
  return UnsealedFramedPayload{std::move(*metadata), secret::SecretBytes(payload)};
}

// The size test has to come first, or the comparison could read past the end of a short frame.
[[nodiscard]] bool starts_with_padded_magic(std::span<const std::uint8_t> frame) noexcept {
  return frame.size() >= kPaddedFrameMagic.size() &&
         std::equal(kPaddedFrameMagic.begin(), kPaddedFrameMagic.end(), frame.begin());
}

}  // namespace

std::expected<secret::SecretBytes, CryptoError> pack_cleartext_frame(const PayloadMetadata& metadata,
                                                                     std::span<const std::uint8_t> payload) {
  const auto json = frame_metadata_json(metadata);
  if (!json) return std::unexpected(json.error());
  // Subtracting from the maximum, instead of adding the three sizes, keeps the test itself from
  // wrapping.
  if (payload.size() > std::numeric_limits<std::size_t>::max() - kLegacyFrameHeaderBytes - json->size()) {
    return std::unexpected(CryptoError::ChunkSizeConfig);
  }
  bytes::SecretByteWriter frame(kLegacyFrameHeaderBytes + json->size() + payload.size());
  // With 100 bytes of JSON and 50 of payload the frame is 4 + 100 + 50 = 154 bytes.
  frame.write_u32(static_cast<std::uint32_t>(json->size())).write_bytes(json->span()).write_bytes(payload);
  return std::move(frame).finish();
}

std::expected<UnsealedFramedPayload, CryptoError> unpack_cleartext_frame(std::span<const std::uint8_t> frame) {
  constexpr auto kUnreadable = CryptoError::AeadAuthentication;
  bytes::ByteReader reader(frame);
  const auto json_length = reader.read_u32();
  if (!json_length || *json_length > kMaxMetadataJsonBytes) return std::unexpected(kUnreadable);
  const auto json = reader.take(*json_length);
  if (!json) return std::unexpected(kUnreadable);
  // Asking for exactly what remains cannot run short, so the result is used unchecked below; an
  // empty payload is valid.
  const auto payload = reader.take(reader.remaining());
  return framed_payload(*json, *payload);
}

std::expected<secret::SecretBytes, CryptoError> pack_cleartext_frame_padded(const PayloadMetadata& metadata,
                                                                            std::span<const std::uint8_t> payload) {
  const auto json = frame_metadata_json(metadata);
  if (!json) return std::unexpected(json.error());
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  const std::size_t fixed_bytes = kPaddedFrameHeaderBytes + json->size();
  // Also leaves room for the step minus one that the rounding below adds, so neither sum can wrap.
  if (payload.size() > kLargest - fixed_bytes - (kPaddedFrameStepBytes - 1)) {
    return std::unexpected(CryptoError::ChunkSizeConfig);
  }
  const std::size_t content_bytes = fixed_bytes + payload.size();
  // Rounds up to a whole number of steps. For a step S, content of S + 1 bytes becomes 2S, and
  // content of exactly S stays S with no padding.
  const std::size_t padded_bytes =
      (content_bytes + kPaddedFrameStepBytes - 1) / kPaddedFrameStepBytes * kPaddedFrameStepBytes;

  bytes::SecretByteWriter writer(padded_bytes);
  // The reader takes the fields in this same order. The payload length must be written out, since
  // the padding hides where the payload ends.
  writer.write_bytes(kPaddedFrameMagic)
      .write_u32(static_cast<std::uint32_t>(json->size()))
      .write_u64(payload.size())
      .write_bytes(json->span())
      .write_bytes(payload);
  secret::SecretBytes frame = std::move(writer).finish();
  // Within the reserved capacity: the padding is zero-filled in place, nothing is reallocated.
  frame.resize(padded_bytes);
  return frame;
}

std::expected<UnsealedFramedPayload, CryptoError> unpack_cleartext_frame_any(std::span<const std::uint8_t> frame) {
  // A frame too short for the padded header is read as legacy, even if it begins with the magic.
  if (frame.size() < kPaddedFrameHeaderBytes || !starts_with_padded_magic(frame)) {
    return unpack_cleartext_frame(frame);
  }
  // From here on the frame is padded or unreadable; it never falls back to the legacy form.
  constexpr auto kUnreadable = CryptoError::AeadAuthentication;
  bytes::ByteReader reader(frame.subspan(kPaddedFrameMagic.size()));
  const auto json_length = reader.read_u32();
  const auto payload_length = reader.read_u64();
  if (!json_length || !payload_length || *json_length > kMaxMetadataJsonBytes) return std::unexpected(kUnreadable);
  // The cursor measures each length against what remains, so 16 + n + L is never computed and cannot wrap.
  const auto json = reader.take(*json_length);
  if (!json) return std::unexpected(kUnreadable);
  const auto payload = reader.take(*payload_length);
  if (!payload) return std::unexpected(kUnreadable);
  const auto padding = reader.take(reader.remaining());
  // Whatever follows the payload has to be zero, so extra data placed behind it makes the frame
  // unreadable.
  if (!secret::ct_is_zero(*padding)) return std::unexpected(kUnreadable);
  return framed_payload(*json, *payload);
}

}  // namespace qor_zelvar_crypto::envelope
