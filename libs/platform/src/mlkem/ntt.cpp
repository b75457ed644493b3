#include "mlkem/ntt.hpp"

namespace qor_zelvar_platform::mlkem::detail {
namespace {

// The transforms work on signed 16-bit values with Montgomery multiplication (R = 2^16) and let sums grow
// between reductions: in this form the butterflies compile to 16-bit vector multiplies, and there is no
// division and no branch on the data. Both transforms return fully reduced coefficients.

constexpr std::int32_t kSignedQ = static_cast<std::int32_t>(kQ);
constexpr std::int16_t kQInverse = -3327;  // q^-1 mod 2^16
constexpr std::uint32_t kZeta = 17;        // a primitive 256th root of unity modulo q

// The high half of the 32-bit product of two 16-bit values.
constexpr std::int16_t multiply_high(std::int16_t a, std::int16_t b) noexcept {
  return static_cast<std::int16_t>((std::int32_t{a} * b) >> 16);
}

// a b R^-1 mod q, in (-q, q), for |a b| < q 2^15; with b = zeta R mod q this is zeta a mod q.
// t q has the same low 16 bits as a b, so (a b - t q) / 2^16 is the difference of the high halves.
constexpr std::int16_t multiply_montgomery(std::int16_t a, std::int16_t b) noexcept {
  const auto low = static_cast<std::int16_t>(a * b);
  const auto t = static_cast<std::int16_t>(low * kQInverse);
  return static_cast<std::int16_t>(multiply_high(a, b) - multiply_high(t, static_cast<std::int16_t>(kQ)));
}

// A representative of a mod q in [0, q], for any 16-bit a. The quotient is floor(a v / 2^26) with
// v = ceil(2^26 / q); v / 2^26 is so close to 1/q that this is floor(a / q) except when a is a negative
// multiple of q, where it is one less and the result is q.
constexpr std::int16_t barrett_reduce(std::int16_t a) noexcept {
  constexpr std::int16_t kMultiplier = ((1 << 26) + kSignedQ - 1) / kSignedQ;
  const auto quotient = static_cast<std::int16_t>(multiply_high(a, kMultiplier) >> 10);
  return static_cast<std::int16_t>(a - quotient * kSignedQ);
}

// Any 16-bit value to its representative in [0, q).
constexpr std::uint16_t to_canonical(std::int16_t a) noexcept {
  const auto minus_q = static_cast<std::int16_t>(barrett_reduce(a) - kSignedQ);
  return static_cast<std::uint16_t>(minus_q + ((minus_q >> 15) & kSignedQ));
}

constexpr unsigned bit_rev7(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1U) << (6 - b);
  return r;
}

constexpr std::uint32_t power_of_zeta(unsigned exponent) {
  std::uint32_t result = 1;
  for (unsigned e = 0; e < exponent; ++e) result = result * kZeta % kQ;
  return result;
}

// zeta^BitRev7(i) R mod q, centred, for the transforms' butterflies.
constexpr std::array<std::int16_t, 128> kZetasMontgomery = [] {
  std::array<std::int16_t, 128> t{};
  for (unsigned i = 0; i < 128; ++i) {
    const auto value = static_cast<std::int32_t>((power_of_zeta(bit_rev7(i)) << 16) % kQ);
    t[i] = static_cast<std::int16_t>(value > kSignedQ / 2 ? value - kSignedQ : value);
  }
  return t;
}();

// zeta^(2 BitRev7(i) + 1) R^2 mod q, centred: the moduli of the degree-two factors for base-case
// multiplication, scaled so that two Montgomery multiplications give a1 b1 zeta^(2 BitRev7(i) + 1).
constexpr std::array<std::int16_t, 128> kGammasMontgomerySquared = [] {
  std::array<std::int16_t, 128> t{};
  constexpr std::uint64_t kRSquaredModQ = (std::uint64_t{1} << 32) % kQ;
  for (unsigned i = 0; i < 128; ++i) {
    const auto value = static_cast<std::int32_t>(power_of_zeta(2 * bit_rev7(i) + 1) * kRSquaredModQ % kQ);
    t[i] = static_cast<std::int16_t>(value > kSignedQ / 2 ? value - kSignedQ : value);
  }
  return t;
}();

// 128^-1 R mod q: Montgomery multiplication by it divides by 128.
constexpr std::int16_t kInverse128Montgomery = 512;

// The stored bits of a coefficient during a transform, read as the signed value they hold.
constexpr std::int16_t as_signed(std::uint16_t c) noexcept { return static_cast<std::int16_t>(c); }
constexpr std::uint16_t as_stored(std::int32_t c) noexcept { return static_cast<std::uint16_t>(c); }

// One layer of Algorithm 9. Without reductions each layer adds less than q to the bound, so after all
// seven |f_j| < 8q, inside 16 bits.
template <int Len>
void ntt_layer(Poly& f, unsigned& k) noexcept {
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kZetasMontgomery[k++];
    for (int j = start; j < start + Len; ++j) {
      const std::int16_t t = multiply_montgomery(zeta, as_signed(f[j + Len]));
      const std::int16_t a = as_signed(f[j]);
      f[j + Len] = as_stored(a - t);
      f[j] = as_stored(a + t);
    }
  }
}

// One layer of Algorithm 10; the sum is reduced every layer, the difference by the multiplication.
template <int Len>
void ntt_inverse_layer(Poly& f, unsigned& k) noexcept {
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kZetasMontgomery[k--];
    for (int j = start; j < start + Len; ++j) {
      const std::int16_t t = as_signed(f[j]);
      const std::int16_t u = as_signed(f[j + Len]);
      f[j] = as_stored(barrett_reduce(static_cast<std::int16_t>(t + u)));
      f[j + Len] = as_stored(multiply_montgomery(zeta, static_cast<std::int16_t>(u - t)));
    }
  }
}

}  // namespace

void ntt(Poly& f) noexcept {
  unsigned k = 1;
  ntt_layer<128>(f, k);
  ntt_layer<64>(f, k);
  ntt_layer<32>(f, k);
  ntt_layer<16>(f, k);
  ntt_layer<8>(f, k);
  ntt_layer<4>(f, k);
  ntt_layer<2>(f, k);
  for (auto& c : f) c = to_canonical(as_signed(c));
}

void ntt_inverse(Poly& f) noexcept {
  unsigned k = 127;
  ntt_inverse_layer<2>(f, k);
  ntt_inverse_layer<4>(f, k);
  ntt_inverse_layer<8>(f, k);
  ntt_inverse_layer<16>(f, k);
  ntt_inverse_layer<32>(f, k);
  ntt_inverse_layer<64>(f, k);
  ntt_inverse_layer<128>(f, k);
  for (auto& c : f) c = to_canonical(multiply_montgomery(as_signed(c), kInverse128Montgomery));
}

static_assert(std::uint64_t{kK} * (2 * kQ * kQ + 2 * kQ) < (std::uint64_t{1} << 32));

void multiply_ntts_accumulate(WidePoly& h, const Poly& f, const Poly& g) noexcept {
  for (int i = 0; i < 128; ++i) {
    const std::int16_t a0 = as_signed(f[2 * i]), a1 = as_signed(f[2 * i + 1]);
    const std::int16_t b0 = as_signed(g[2 * i]), b1 = as_signed(g[2 * i + 1]);
    // In (-q, q); adding q keeps the unsigned sums exact.
    const std::int16_t a1_b1_gamma =
        multiply_montgomery(multiply_montgomery(a1, b1), kGammasMontgomerySquared[i]);
    h[2 * i] += static_cast<std::uint32_t>(a0 * b0 + a1_b1_gamma + kSignedQ);
    h[2 * i + 1] += static_cast<std::uint32_t>(a0 * b1 + a1 * b0);
  }
}

void reduce_wide(const WidePoly& wide, Poly& out) noexcept {
  for (int i = 0; i < kN; ++i) out[i] = mod_q(wide[i]);
}

}  // namespace qor_zelvar_platform::mlkem::detail
