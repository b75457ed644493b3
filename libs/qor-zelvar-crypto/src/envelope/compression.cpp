/*
 * Decides whether a payload is worth compressing, runs gzip in both directions with a bounded
 * output, and turns file names into ones fit for display and storage. The compression choice looks
 * at size, then extension, then MIME type. Name cleaning works on whole UTF-8 characters and in a
 * fixed order: repair, trim, drop or replace characters, strip leading dots, then judge the
 * extension. The small helpers are shared by these paths and compare letters by ASCII rules only.
 */
#include "qor_zelvar_crypto/envelope/compression.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "qor_zelvar_platform/gzip.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace gzip = qor_zelvar_platform::gzip;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;

// Formats that are compressed already: gzip would only spend time.
constexpr std::array<std::string_view, 29> kNeverCompressedExtensions = {
    "gz",  "7z",  "xz",  "zip",  "tgz",  "zst",  "rar",  "bz2",  "jpg",  "png",  "gif",  "mp4",  "mov",  "mkv",   "mp3",
    "aac", "m4a", "ogg", "jpeg", "webp", "heic", "avif", "webm", "flac", "docx", "xlsx", "pptx", "epub", "woff2",
};

// Matched against the start of the MIME type, so "video/" covers every video type and "image/png"
// also matches when parameters follow it.
constexpr std::array<std::string_view, 14> kNeverCompressedMimePrefixes = {
    "image/jpeg",
    "image/png",
    "image/webp",
    "image/gif",
    "image/heic",
    "image/avif",
    "video/",
    "audio/mpeg",
    "audio/mp4",
    "audio/ogg",
    "application/zip",
    "application/gzip",
    "application/x-7z-compressed",
    "application/zstd",
};

// Extensions that a desktop would run or open as a program.
constexpr std::array<std::string_view, 23> kDangerousExtensions = {
    "js",  "app", "pkg", "exe", "msi", "bat", "cmd", "com", "scr",     "pif",     "vbs",      "vbe",
    "jse", "wsf", "wsh", "ps1", "hta", "lnk", "dll", "cpl", "command", "inetloc", "terminal",
};

constexpr std::size_t kMaxExtensionCharacters = 16;

// Exact comparison; the lists are in lower case, so the value must be lowered before the call.
template <std::size_t N>
[[nodiscard]] bool is_listed(const std::array<std::string_view, N>& list, std::string_view value) noexcept {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// characters stay intact.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares in place without building lowered copies, which keeps it free of allocation for its
// noexcept callers.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

[[nodiscard]] std::string ascii_lower_copy(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

[[nodiscard]] bool is_ascii_alphanumeric(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Text after the last ".", or nothing when there is no ".".
[[nodiscard]] std::optional<std::string_view> text_after_last_dot(std::string_view value) noexcept {
  // "a.tar.gz" gives "gz". A name ending in a dot gives an empty text, which differs from the
  // missing result for a name without a dot.
  const std::size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return value.substr(dot + 1);
}

// Byte length of the UTF-8 character whose lead byte this is; the text is well-formed.
[[nodiscard]] std::size_t utf8_sequence_length(std::uint8_t lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Expects one whole character of 1 to 4 bytes. The mask strips the length bits of the lead byte,
// then each following byte adds six bits: E2 80 AE starts as 2, becomes 0x80, then 0x202E, one of
// the marks removed below.
[[nodiscard]] char32_t decode_code_point(std::string_view encoded) noexcept {
  const auto lead = static_cast<std::uint8_t>(encoded[0]);
  if (encoded.size() == 1) return lead;
  constexpr std::array<std::uint8_t, 5> kLeadPayloadMask = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = lead & kLeadPayloadMask[encoded.size()];
  for (std::size_t i = 1; i < encoded.size(); ++i) {
    value = (value << 6U) | (static_cast<std::uint8_t>(encoded[i]) & 0x3FU);
  }
  return value;
}

// Control characters, and the marks that would let a name display in another order than it is stored.
[[nodiscard]] bool is_removed_from_names(char32_t c) noexcept {
  // 0x200E and 0x200F are direction marks, 0x202A to 0x202E embeddings and overrides, 0x2066 to
  // 0x2069 isolates, and 0xFEFF is the byte order mark.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Path separators and the colon each become one underscore, so "a/b:c" turns into "a_b_c" and the
// result cannot name another directory. Other characters that are kept are copied byte for byte.
[[nodiscard]] std::string drop_and_replace_characters(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  std::size_t position = 0;
  while (position < name.size()) {
    const std::size_t length =
        std::min(utf8_sequence_length(static_cast<std::uint8_t>(name[position])), name.size() - position);
    const std::string_view character = name.substr(position, length);
    position += length;
    const char32_t code_point = decode_code_point(character);
    if (is_removed_from_names(code_point)) continue;
    if (code_point == U'/' || code_point == U':' || code_point == U'\\') {
      cleaned.push_back('_');
    } else {
      cleaned.append(character);
    }
  }
  return cleaned;
}

// The lower-cased extension when it is 1 to 16 ASCII letters or digits, else none.
[[nodiscard]] std::optional<std::string> name_extension(std::string_view name) {
  const auto after_dot = text_after_last_dot(name);
  if (!after_dot) return std::nullopt;
  const std::string_view candidate = text::trim_unicode_whitespace(*after_dot);
  // An extension that is too long or holds other characters counts as none; it is not shortened.
  if (candidate.empty() || candidate.size() > kMaxExtensionCharacters) return std::nullopt;
  if (!std::all_of(candidate.begin(), candidate.end(), is_ascii_alphanumeric)) return std::nullopt;
  return ascii_lower_copy(candidate);
}

// Counts characters, not bytes, so the cut falls between characters: one character of "éa" is two
// bytes. A shorter text is returned whole.
[[nodiscard]] std::string_view first_characters(std::string_view value, std::size_t count) noexcept {
  std::size_t position = 0;
  for (std::size_t taken = 0; taken < count && position < value.size(); ++taken) {
    position += utf8_sequence_length(static_cast<std::uint8_t>(value[position]));
  }
  return value.substr(0, std::min(position, value.size()));
}

}  // namespace

// Returns false for payloads below the minimum size and for listed extensions or MIME types. A
// missing or unlisted extension leaves the decision to the MIME type.
bool should_attempt_smart_gzip(std::optional<std::string_view> file_name, std::string_view mime_type,
                               std::uint64_t payload_length) noexcept {
  if (payload_length < kSmartGzipMinimumBytes) return false;
  // The name is asked first: a listed extension refuses whatever the MIME type says.
  if (file_name) {
    if (const auto after_dot = text_after_last_dot(*file_name)) {
      const std::string_view extension = text::trim_unicode_whitespace(*after_dot);
      const auto listed = [&](std::string_view entry) { return ascii_equal_ignoring_case(extension, entry); };
      if (std::any_of(kNeverCompressedExtensions.begin(), kNeverCompressedExtensions.end(), listed)) return false;
    }
  }
  const std::string_view mime = text::trim_unicode_whitespace(mime_type);
  // With no MIME type nothing speaks against compression, so it is tried.
  if (mime.empty()) return true;
  // Case is ignored: "IMAGE/PNG" is refused, while "image/svg+xml" matches no prefix and is
  // compressed. The size test keeps a type shorter than the prefix from matching.
  const auto refused = [&](std::string_view prefix) {
    return mime.size() >= prefix.size() && ascii_equal_ignoring_case(mime.substr(0, prefix.size()), prefix);
  };
  return std::none_of(kNeverCompressedMimePrefixes.begin(), kNeverCompressedMimePrefixes.end(), refused);
}

std::expected<secret::SecretBytes, CryptoError> compress_gzip_in_memory(std::span<const std::uint8_t> bytes) {
  auto compressed = gzip::compress(bytes);
  if (!compressed) return std::unexpected(CryptoError::StreamIo);
  return std::move(*compressed);
}

// Succeeds only when the stream inflates to exactly the declared length, and that length may not
// exceed the ceiling.
std::expected<secret::SecretBytes, CryptoError> decompress_gzip_bounded(std::span<const std::uint8_t> gzip_bytes,
                                                                        std::uint64_t expected_length,
                                                                        std::uint64_t ceiling) {
  // Checked before inflating, so an oversized declaration costs no work.
  if (ceiling < expected_length) return std::unexpected(CryptoError::DecompressionCeiling);
  // The platform inflater stops at one byte past its limit (which tells an over-long stream) and starts
  // with a buffer of at most 4 MiB; it wipes its partial output on every failure.
  auto inflated = gzip::inflate_bounded(gzip_bytes, expected_length);
  if (!inflated) {
    // With a ceiling of 100 and a declared length of 10, a stream of 12 bytes reports the ceiling
    // error although it is below 100, because the inflater's limit is the declared length. One of
    // 8 bytes passes here and is refused as malformed by the size check.
    return std::unexpected(inflated.error() == gzip::InflateError::CeilingExceeded
                               ? CryptoError::DecompressionCeiling
                               : CryptoError::CompressedStreamMalformed);
  }
  if (inflated->bytes.size() != expected_length) return std::unexpected(CryptoError::CompressedStreamMalformed);
  return std::move(inflated->bytes);
}

// Gives no name for a missing or blank input, and otherwise a non-empty one. With mask set, only
// the extension survives from the original.
std::optional<std::string> sanitize_and_mask_filename(std::optional<std::string_view> name, bool mask) {
  if (!name) return std::nullopt;
  // Declared outside the branch because source may point into it for the rest of the function.
  std::string readable;
  std::string_view source = *name;
  if (!text::is_valid_utf8(source)) {
    readable = text::lossy_utf8({reinterpret_cast<const std::uint8_t*>(source.data()), source.size()});
    source = readable;
  }
  const std::string_view trimmed = text::trim_unicode_whitespace(source);
  if (trimmed.empty()) return std::nullopt;

  // Characters are dropped before dots are stripped, since removing a leading control character
  // can expose a dot. The later trim does the same for spaces that stood behind the dots.
  const std::string cleaned = drop_and_replace_characters(trimmed);
  std::string_view rest = cleaned;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  rest = text::trim_unicode_whitespace(rest);
  // Something was given but nothing usable is left, for example "...", so a fixed name is returned
  // instead of none.
  if (rest.empty()) return std::string(kFallbackFileName);

  const std::optional<std::string> extension = name_extension(rest);
  const bool dangerous = extension && is_listed(kDangerousExtensions, *extension);

  if (mask) {
    std::string masked(kMaskedNamePrefix);
    // The real extension is shown only when it is well-formed and not on the dangerous list.
    masked.append(extension && !dangerous ? std::string_view(*extension) : kMaskedFallbackExtension);
    return masked;
  }
  // The extension of the whole name decides, even when the cut below removes it.
  std::string kept(first_characters(rest, kMaxCleanedNameCharacters));
  // Added after the cut so that the suffix cannot be cut off; the result may therefore be longer
  // than the character limit. "run.EXE" is caught too, as the extension was lowered before the
  // lookup.
  if (dangerous) kept.append(kQuarantineSuffix);
  return kept;
}

}  // namespace qor_zelvar_crypto::envelope
