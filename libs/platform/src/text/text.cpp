#include "qor_zelvar_platform/text.hpp"

#include <array>
#include <cstring>

namespace qor_zelvar_platform::text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

[[nodiscard]] constexpr std::uint8_t byte_at(std::string_view text, std::size_t index) noexcept {
  return static_cast<std::uint8_t>(text[index]);
}

[[nodiscard]] constexpr bool is_ascii_whitespace(std::uint8_t byte) noexcept {
  return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20;
}

// The UTF-8 forms of the White_Space characters beyond ASCII. Lead bytes never occur as continuation
// bytes, so matching these byte strings at either end never splits another character.
constexpr std::array<std::string_view, 19> kMultiByteWhitespace = {
    // U+0085, U+00A0, U+1680
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    // U+2000..U+200A
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    // U+2028, U+2029, U+202F, U+205F, U+3000
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Byte length of the white-space character that starts (or ends) `text`, or 0.
[[nodiscard]] std::size_t leading_whitespace_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  if (is_ascii_whitespace(byte_at(text, 0))) return 1;
  for (const std::string_view encoded : kMultiByteWhitespace) {
    if (text.starts_with(encoded)) return encoded.size();
  }
  return 0;
}

[[nodiscard]] std::size_t trailing_whitespace_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  if (is_ascii_whitespace(byte_at(text, text.size() - 1))) return 1;
  for (const std::string_view encoded : kMultiByteWhitespace) {
    if (text.ends_with(encoded)) return encoded.size();
  }
  return 0;
}

[[nodiscard]] constexpr bool is_continuation(std::uint8_t byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

// One step of UTF-8 decoding following the well-formed sequences of the Unicode Standard (Table 3-7):
// either a whole character, or the maximal subpart of an ill-formed one (at least one byte).
struct DecodeStep {
  std::size_t length;
  bool well_formed;
};

[[nodiscard]] DecodeStep decode_step(std::string_view text, std::size_t start) noexcept {
  const std::uint8_t lead = byte_at(text, start);
  if (lead < 0x80) return {1, true};

  std::size_t continuation_count = 0;
  // The second byte's range is narrower for some leads: it excludes overlongs, surrogates and
  // code points above U+10FFFF.
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {1, false};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < continuation_count; ++i) {
    const std::size_t index = start + length;
    if (index >= text.size()) return {length, false};
    const std::uint8_t byte = byte_at(text, index);
    const bool in_range = i == 0 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
    if (!in_range) return {length, false};
    ++length;
  }
  return {length, true};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  while (const std::size_t length = leading_whitespace_length(text)) text.remove_prefix(length);
  while (const std::size_t length = trailing_whitespace_length(text)) text.remove_suffix(length);
  return text;
}

bool is_blank(std::string_view text) noexcept {
  return trim_unicode_whitespace(text).empty();
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const DecodeStep step = decode_step(text, position);
    if (step.well_formed) {
      decoded.append(text.substr(position, step.length));
    } else {
      decoded.append(kReplacementCharacter);
    }
    position += step.length;
  }
  return decoded;
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t position = 0;
  while (position < text.size()) {
    const DecodeStep step = decode_step(text, position);
    if (!step.well_formed) return false;
    position += step.length;
  }
  return true;
}

std::size_t utf8_char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation(static_cast<std::uint8_t>(c))) ++count;
  }
  return count;
}

std::string os_error_text(int errno_value) {
  // 256 bytes hold every glibc description; the GNU strerror_r may return a static string instead of
  // filling the buffer, so only its return value is used.
  std::array<char, 256> buffer{};
  const char* description = strerror_r(errno_value, buffer.data(), buffer.size());
  std::string result = description != nullptr ? description : "Unknown error";
  result += " (os error ";
  result += std::to_string(errno_value);
  result += ')';
  return result;
}

}  // namespace qor_zelvar_platform::text
