#pragma once
// Scanning of string contents for the reader and the writer, eight bytes at a time: long strings (base64
// arguments of many MB) are nearly all plain characters, which both copy in bulk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qor_zelvar_platform::json::detail {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;

// A string carries every byte as it is but '"', '\' and the control characters U+0000 to U+001F.
[[nodiscard]] constexpr bool is_plain_string_byte(std::uint8_t byte) noexcept {
  return byte >= 0x20 && byte != '"' && byte != '\\';
}

// (x - n) & ~x sets a byte's top bit where the byte is below n (n at most 0x80) or a lower byte borrowed,
// so for the word as a whole it answers exactly whether any byte is below n.
[[nodiscard]] constexpr bool has_byte_needing_escape(std::uint64_t word) noexcept {
  const std::uint64_t quote = word ^ (kEveryByte * '"');
  const std::uint64_t backslash = word ^ (kEveryByte * '\\');
  const std::uint64_t below_space = (word - kEveryByte * 0x20) & ~word;
  return ((below_space | ((quote - kEveryByte) & ~quote) | ((backslash - kEveryByte) & ~backslash)) & kTopBits) != 0;
}

[[nodiscard]] inline std::uint64_t word_at(std::string_view text, std::size_t at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// The offset of the first byte at or after `from` that is not plain, or text.size().
[[nodiscard]] inline std::size_t end_of_plain_run(std::string_view text, std::size_t from) noexcept {
  std::size_t at = from;
  while (text.size() - at >= sizeof(std::uint64_t) && !has_byte_needing_escape(word_at(text, at))) {
    at += sizeof(std::uint64_t);
  }
  while (at < text.size() && is_plain_string_byte(static_cast<std::uint8_t>(text[at]))) ++at;
  return at;
}

// The offset of the first byte above 0x7F, or text.size(). Everything before it is ASCII, so it starts
// a UTF-8 sequence and the text is valid UTF-8 exactly when the rest from there is.
[[nodiscard]] inline std::size_t first_non_ascii(std::string_view text) noexcept {
  std::size_t at = 0;
  while (text.size() - at >= sizeof(std::uint64_t) && (word_at(text, at) & kTopBits) == 0) at += sizeof(std::uint64_t);
  while (at < text.size() && static_cast<std::uint8_t>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace qor_zelvar_platform::json::detail
