#pragma once
// Arithmetic modulo q and the number-theoretic transform (FIPS 203, section 4.3).
#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// Division by the constant q compiles to a multiply and shift: no data-dependent timing.
[[nodiscard]] constexpr std::uint16_t mod_q(std::uint32_t x) noexcept { return static_cast<std::uint16_t>(x % kQ); }
[[nodiscard]] constexpr std::uint16_t add_q(std::uint16_t a, std::uint16_t b) noexcept { return mod_q(std::uint32_t{a} + b); }
[[nodiscard]] constexpr std::uint16_t sub_q(std::uint16_t a, std::uint16_t b) noexcept {
  return mod_q(std::uint32_t{a} + kQ - b);
}
[[nodiscard]] constexpr std::uint16_t mul_q(std::uint16_t a, std::uint16_t b) noexcept { return mod_q(std::uint32_t{a} * b); }

void ntt(Poly& f) noexcept;          // Algorithm 9
void ntt_inverse(Poly& f) noexcept;  // Algorithm 10
// h += f x g in the NTT domain (Algorithms 11 and 12), so sums of products need no extra buffer.
void multiply_ntts_accumulate(Poly& h, const Poly& f, const Poly& g) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
