#include "mlkem/poly.hpp"

#include "mlkem/keccak.hpp"
#include "mlkem/ntt.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::mlkem::detail {

void byte_encode(int d, const Poly& f, std::span<std::uint8_t> out) noexcept {
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t position = 0;
  for (const std::uint16_t coefficient : f) {
    buffer |= std::uint32_t{coefficient} << bits;
    bits += d;
    while (bits >= 8) {
      out[position++] = static_cast<std::uint8_t>(buffer);
      buffer >>= 8;
      bits -= 8;
    }
  }
}

void byte_decode(int d, std::span<const std::uint8_t> in, Poly& f) noexcept {
  const std::uint32_t mask = (1U << d) - 1U;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t position = 0;
  for (auto& coefficient : f) {
    while (bits < d) {
      buffer |= std::uint32_t{in[position++]} << bits;
      bits += 8;
    }
    const std::uint32_t value = buffer & mask;
    buffer >>= d;
    bits -= d;
    // For d = 12 the value is taken modulo q, as ByteDecode_12 defines; below 12 it is already < 2^d.
    coefficient = d == 12 ? mod_q(value) : static_cast<std::uint16_t>(value);
  }
}

bool is_reduced_encoding12(std::span<const std::uint8_t> in) noexcept {
  std::uint32_t out_of_range = 0;
  for (std::size_t i = 0; i + 3 <= in.size(); i += 3) {
    const std::uint32_t a = in[i] | (std::uint32_t{in[i + 1]} & 0x0f) << 8;
    const std::uint32_t b = (in[i + 1] >> 4) | std::uint32_t{in[i + 2]} << 4;
    // (q - 1 - x) wraps to a value with bit 31 set exactly when x >= q.
    out_of_range |= ((kQ - 1 - a) | (kQ - 1 - b)) >> 31;
  }
  return out_of_range == 0;
}

void compress(int d, Poly& f) noexcept {
  const std::uint32_t mask = (1U << d) - 1U;
  for (auto& c : f) {
    // round(2^d * x / q) = floor((2^d * x + q/2) / q); division by the constant q is constant time.
    c = static_cast<std::uint16_t>((((std::uint32_t{c} << d) + kQ / 2) / kQ) & mask);
  }
}

void decompress(int d, Poly& f) noexcept {
  for (auto& c : f) c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1U << (d - 1))) >> d);
}

void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i, Poly& out) noexcept {
  KeccakSponge xof(kShake128Rate, kShakeSuffix);
  xof.absorb(rho);
  const std::uint8_t indices[2] = {j, i};
  xof.absorb(indices);
  // Three blocks are enough almost always; later blocks are squeezed one at a time as needed.
  std::array<std::uint8_t, 3 * kShake128Rate> buffer{};
  std::size_t available = buffer.size();
  xof.squeeze(buffer);
  std::size_t position = 0;
  int count = 0;
  while (count < kN) {
    if (position + 3 > available) {
      xof.squeeze(std::span(buffer).first(kShake128Rate));
      available = kShake128Rate;
      position = 0;
    }
    const std::uint32_t d1 = buffer[position] | (std::uint32_t{buffer[position + 1]} & 0x0f) << 8;
    const std::uint32_t d2 = (buffer[position + 1] >> 4) | std::uint32_t{buffer[position + 2]} << 4;
    position += 3;
    // Rejection depends only on the public seed rho.
    if (d1 < kQ) out[count++] = static_cast<std::uint16_t>(d1);
    if (d2 < kQ && count < kN) out[count++] = static_cast<std::uint16_t>(d2);
  }
}

void sample_poly_cbd_prf(std::span<const std::uint8_t, 32> s, std::uint8_t n, Poly& out) noexcept {
  std::array<std::uint8_t, kCbdBytes> bytes{};
  shake256(s, std::span(&n, 1), bytes);
  // eta = 2: each coefficient uses 4 bits, x = b0 + b1, y = b2 + b3.
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint32_t byte = bytes[i];
    for (int half = 0; half < 2; ++half) {
      const std::uint32_t bits = byte >> (4 * half);
      const std::uint32_t x = (bits & 1) + ((bits >> 1) & 1);
      const std::uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
      out[2 * i + half] = mod_q(x + kQ - y);
    }
  }
  secret::wipe(bytes);
}

void poly_add(Poly& a, const Poly& b) noexcept {
  for (int i = 0; i < kN; ++i) a[i] = add_q(a[i], b[i]);
}

void poly_sub(Poly& a, const Poly& b) noexcept {
  for (int i = 0; i < kN; ++i) a[i] = sub_q(a[i], b[i]);
}

}  // namespace qor_zelvar_platform::mlkem::detail
