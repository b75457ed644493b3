#pragma once
// The library depends on nothing, so it carries its own test for Unicode white space.
#include <string_view>

namespace qor_zelvar_protocol::detail {

// True when the UTF-8 text is empty after trimming the characters with the Unicode White_Space property
// at both ends, that is, when it consists of nothing but such characters. A byte that does not start one
// of them (an invalid sequence included) makes the text non-blank.
[[nodiscard]] bool is_unicode_blank(std::string_view text) noexcept;

}  // namespace qor_zelvar_protocol::detail
