#include "mlkem/ntt.hpp"

namespace qor_zelvar_platform::mlkem::detail {
namespace {

constexpr std::uint32_t kZeta = 17;  // a primitive 256th root of unity modulo q

constexpr unsigned bit_rev7(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1U) << (6 - b);
  return r;
}

constexpr std::uint16_t power_of_zeta(unsigned exponent) {
  std::uint32_t result = 1;
  for (unsigned e = 0; e < exponent; ++e) result = result * kZeta % kQ;
  return static_cast<std::uint16_t>(result);
}

// zeta^BitRev7(i), for the transform's butterflies.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
  std::array<std::uint16_t, 128> t{};
  for (unsigned i = 0; i < 128; ++i) t[i] = power_of_zeta(bit_rev7(i));
  return t;
}();

// zeta^(2 BitRev7(i) + 1), the moduli of the degree-two factors for base-case multiplication.
constexpr std::array<std::uint16_t, 128> kGammas = [] {
  std::array<std::uint16_t, 128> t{};
  for (unsigned i = 0; i < 128; ++i) t[i] = power_of_zeta(2 * bit_rev7(i) + 1);
  return t;
}();

constexpr std::uint16_t kInverse128 = 3303;  // 128^-1 mod q

}  // namespace

void ntt(Poly& f) noexcept {
  unsigned i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = mul_q(zeta, f[j + len]);
        f[j + len] = sub_q(f[j], t);
        f[j] = add_q(f[j], t);
      }
    }
  }
}

void ntt_inverse(Poly& f) noexcept {
  unsigned i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = f[j];
        f[j] = add_q(t, f[j + len]);
        f[j + len] = mul_q(zeta, sub_q(f[j + len], t));
      }
    }
  }
  for (auto& c : f) c = mul_q(c, kInverse128);
}

void multiply_ntts_accumulate(WidePoly& h, const Poly& f, const Poly& g) noexcept {
  for (int i = 0; i < 128; ++i) {
    const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    h[2 * i] += a0 * b0 + mod_q(a1 * b1) * std::uint32_t{kGammas[i]};
    h[2 * i + 1] += a0 * b1 + a1 * b0;
  }
}

void reduce_wide(const WidePoly& wide, Poly& out) noexcept {
  for (int i = 0; i < kN; ++i) out[i] = mod_q(wide[i]);
}

}  // namespace qor_zelvar_platform::mlkem::detail
