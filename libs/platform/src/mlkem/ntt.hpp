#pragma once
// Arithmetic modulo q and the number-theoretic transform (FIPS 203, section 4.3).
#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// Division by the constant q compiles to a multiply and shift: no data-dependent timing.
[[nodiscard]] constexpr std::uint16_t mod_q(std::uint32_t x) noexcept { return static_cast<std::uint16_t>(x % kQ); }
// For inputs in [0, q): one subtraction and a mask, no branch. Every intermediate fits in 16 bits, which
// lets loops of these run eight coefficients per vector instruction.
[[nodiscard]] constexpr std::uint16_t add_q(std::uint16_t a, std::uint16_t b) noexcept {
  constexpr auto kSignedQ = static_cast<std::int16_t>(kQ);
  const auto r = static_cast<std::int16_t>(a + b - kSignedQ);
  return static_cast<std::uint16_t>(r + ((r >> 15) & kSignedQ));
}
[[nodiscard]] constexpr std::uint16_t sub_q(std::uint16_t a, std::uint16_t b) noexcept {
  constexpr auto kSignedQ = static_cast<std::int16_t>(kQ);
  const auto r = static_cast<std::int16_t>(a - b);
  return static_cast<std::uint16_t>(r + ((r >> 15) & kSignedQ));
}

// Algorithms 9 and 10, in place; inputs and outputs in [0, q).
void ntt(Poly& f) noexcept;
void ntt_inverse(Poly& f) noexcept;
// Unreduced sums of products f x g in the NTT domain (Algorithms 11 and 12), inputs in [0, q): each
// product adds less than 2 q^2 + 2q per coefficient, so kK products fit in 32 bits before the one reduction.
using WidePoly = std::array<std::uint32_t, kN>;
void multiply_ntts_accumulate(WidePoly& h, const Poly& f, const Poly& g) noexcept;
void reduce_wide(const WidePoly& wide, Poly& out) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
