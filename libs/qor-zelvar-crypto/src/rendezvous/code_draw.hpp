#pragma once
// The pure steps of rendezvous code generation, apart from the random draws so that tests can feed them
// chosen bytes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qor_zelvar_crypto::rendezvous::detail {

inline constexpr std::size_t kDrawBytes = 4;
// The largest multiple of 1,000,000 that a u32 holds: draws below it map to the codes uniformly.
inline constexpr std::uint32_t kDigitDrawLimit = 4'294'000'000U;

inline constexpr std::size_t kDigitChars = 6;

// Writes the six zero-padded decimal digits of one draw, read as a little-endian u32, into `digits`; false
// (and `digits` untouched) when the draw is at or above kDigitDrawLimit and must be redrawn.
[[nodiscard]] bool digits_from_draw(std::span<const std::uint8_t, kDrawBytes> draw,
                                    std::span<char, kDigitChars> digits) noexcept;

// The slot character of one random byte: its low five bits index the 32-character slot alphabet.
[[nodiscard]] char slot_character_from_byte(std::uint8_t byte) noexcept;

}  // namespace qor_zelvar_crypto::rendezvous::detail
