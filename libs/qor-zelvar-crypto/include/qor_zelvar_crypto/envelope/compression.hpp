#pragma once
// Payload compression around the platform's gzip, and the cleaning of file names that came from outside.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::envelope {

// Below this size a payload is never handed to the compressor.
inline constexpr std::uint64_t kSmartGzipMinimumBytes = 65'536;
// The inflater's first output buffer is never larger than this, whatever size the sender declared.
inline constexpr std::uint64_t kInflateFirstBufferBytes = 4'194'304;
// Cleaned names keep at most this many Unicode characters (before any quarantine suffix).
inline constexpr std::size_t kMaxCleanedNameCharacters = 180;

inline constexpr std::string_view kFallbackFileName = "zelvar-document.bin";
inline constexpr std::string_view kMaskedNamePrefix = "zelvar-document.";
inline constexpr std::string_view kQuarantineSuffix = ".quarantined";
inline constexpr std::string_view kMaskedFallbackExtension = "bin";

// Whether gzip is worth trying: only for payloads of 64 KiB or more whose extension (looked at first)
// and MIME type are not of an already compressed kind.
[[nodiscard]] bool should_attempt_smart_gzip(std::optional<std::string_view> file_name, std::string_view mime_type,
                                             std::uint64_t payload_length) noexcept;

// One gzip member at the fastest level; StreamIo when the compressor fails.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> compress_gzip_in_memory(
    std::span<const std::uint8_t> bytes);

// Inflates the first gzip member to exactly `expected_length` bytes. DecompressionCeiling when the
// ceiling is below the expected length (checked before inflating) or the stream inflates to more;
// CompressedStreamMalformed for a stream that does not read or inflates to fewer bytes.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> decompress_gzip_bounded(
    std::span<const std::uint8_t> gzip_bytes, std::uint64_t expected_length, std::uint64_t ceiling);

// None for an absent or blank name. Otherwise the name without control and text-direction characters,
// with "/", ":" and "\" as "_", without leading dots: cut to 180 characters and marked ".quarantined" when
// its extension is dangerous, or, with `mask`, replaced by "zelvar-document." and a safe extension or "bin".
// Bytes that are not UTF-8 are read as U+FFFD.
[[nodiscard]] std::optional<std::string> sanitize_and_mask_filename(std::optional<std::string_view> name, bool mask);

}  // namespace qor_zelvar_crypto::envelope
