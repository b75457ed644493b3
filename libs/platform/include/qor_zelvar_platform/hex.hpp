#pragma once
// Lower-case hex out, either case in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor_zelvar_platform::hex {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// Even length, digits of either case only; anything else gives nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// Decodes exactly out.size() bytes into `out`; false (and `out` zeroed) on any other input.
[[nodiscard]] bool decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace qor_zelvar_platform::hex
