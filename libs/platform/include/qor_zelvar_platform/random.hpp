#pragma once
// The only random source of the native code: the kernel's getrandom(2).
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"

namespace qor_zelvar_platform::random {

// Fills `out` completely or fails with Error::EntropySource; never aborts, never falls back.
[[nodiscard]] std::expected<void, Error> fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace qor_zelvar_platform::random
