#pragma once
// Arithmetic modulo q and the number-theoretic transform (FIPS 203, section 4.3).
#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// Division by the constant q compiles to a multiply and shift: no data-dependent timing.
[[nodiscard]] constexpr std::uint16_t mod_q(std::uint32_t x) noexcept { return static_cast<std::uint16_t>(x % kQ); }
// For inputs in [0, q): one subtraction and a mask, no branch.
[[nodiscard]] constexpr std::uint16_t add_q(std::uint16_t a, std::uint16_t b) noexcept {
  const std::int32_t r = std::int32_t{a} + b - static_cast<std::int32_t>(kQ);
  return static_cast<std::uint16_t>(r + ((r >> 31) & static_cast<std::int32_t>(kQ)));
}
[[nodiscard]] constexpr std::uint16_t sub_q(std::uint16_t a, std::uint16_t b) noexcept {
  const std::int32_t r = std::int32_t{a} - b;
  return static_cast<std::uint16_t>(r + ((r >> 31) & static_cast<std::int32_t>(kQ)));
}
[[nodiscard]] constexpr std::uint16_t mul_q(std::uint16_t a, std::uint16_t b) noexcept { return mod_q(std::uint32_t{a} * b); }

void ntt(Poly& f) noexcept;          // Algorithm 9
void ntt_inverse(Poly& f) noexcept;  // Algorithm 10
// Unreduced sums of products f x g in the NTT domain (Algorithms 11 and 12): each product adds less than
// 2 q^2 per coefficient, so up to kK products fit in 32 bits before the one final reduction.
using WidePoly = std::array<std::uint32_t, kN>;
void multiply_ntts_accumulate(WidePoly& h, const Poly& f, const Poly& g) noexcept;
void reduce_wide(const WidePoly& wide, Poly& out) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
