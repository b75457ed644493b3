#include "unicode_whitespace.hpp"

#include <cstddef>

namespace qor_zelvar_protocol::detail {
namespace {

// Length in bytes of the White_Space character that starts `text`, or 0 when it starts with anything else.
// The property's code points, encoded: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t leading_whitespace_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if ((lead >= 0x09 && lead <= 0x0D) || lead == 0x20) return 1;
  if (lead == 0xC2 && text.size() >= 2) {
    return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  const unsigned char second = byte(1);
  const unsigned char third = byte(2);
  if (lead == 0xE1) return (second == 0x9A && third == 0x80) ? 3 : 0;
  if (lead == 0xE2 && second == 0x80) {
    const bool space_range = third >= 0x80 && third <= 0x8A;
    return (space_range || third == 0xA8 || third == 0xA9 || third == 0xAF) ? 3 : 0;
  }
  if (lead == 0xE2 && second == 0x81) return third == 0x9F ? 3 : 0;
  if (lead == 0xE3) return (second == 0x80 && third == 0x80) ? 3 : 0;
  return 0;
}

}  // namespace

bool is_unicode_blank(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t length = leading_whitespace_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace qor_zelvar_protocol::detail
