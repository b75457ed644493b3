#pragma once
// Small text helpers every module shares: Unicode white-space trimming, lossy UTF-8, OS error texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor_zelvar_platform::text {

// Removes, at both ends of UTF-8 text, exactly the characters with the Unicode White_Space property.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// True when the text is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::span<const std::uint8_t> bytes);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// Number of code points of well-formed UTF-8 text.
[[nodiscard]] std::size_t utf8_char_count(std::string_view text) noexcept;

// The system's description of `errno_value` followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int errno_value);

}  // namespace qor_zelvar_platform::text
