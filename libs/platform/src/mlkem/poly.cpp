#include "mlkem/poly.hpp"

#include <bit>
#include <cstring>

#include "mlkem/keccak.hpp"
#include "mlkem/ntt.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// Eight coefficients fill exactly D bytes, so each group of eight is straight-line code: the compiler
// resolves every shift and byte position.
template <int D>
void byte_encode(const Poly& f, std::span<std::uint8_t, 32 * D> out) noexcept {
  for (int group = 0; group < kN / 8; ++group) {
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t position = static_cast<std::size_t>(group) * D;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      buffer |= std::uint32_t{f[8 * group + i]} << bits;
      bits += D;
      while (bits >= 8) {
        out[position++] = static_cast<std::uint8_t>(buffer);
        buffer >>= 8;
        bits -= 8;
      }
    }
  }
}

template <int D>
void byte_decode(std::span<const std::uint8_t, 32 * D> in, Poly& f) noexcept {
  constexpr std::uint32_t kMask = (1U << D) - 1U;
  for (int group = 0; group < kN / 8; ++group) {
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t position = static_cast<std::size_t>(group) * D;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      while (bits < D) {
        buffer |= std::uint32_t{in[position++]} << bits;
        bits += 8;
      }
      std::uint32_t value = buffer & kMask;
      buffer >>= D;
      bits -= D;
      if constexpr (D == 12) {
        // ByteDecode_12 reduces modulo q; the value is below 2q, so one masked subtraction does it.
        const std::uint32_t below_q = (value - kQ) >> 31;
        value -= kQ & (below_q - 1U);
      }
      f[8 * group + i] = static_cast<std::uint16_t>(value);
    }
  }
}

template void byte_encode<1>(const Poly&, std::span<std::uint8_t, 32>) noexcept;
template void byte_encode<kDv>(const Poly&, std::span<std::uint8_t, 32 * kDv>) noexcept;
template void byte_encode<kDu>(const Poly&, std::span<std::uint8_t, 32 * kDu>) noexcept;
template void byte_encode<12>(const Poly&, std::span<std::uint8_t, 32 * 12>) noexcept;
template void byte_decode<1>(std::span<const std::uint8_t, 32>, Poly&) noexcept;
template void byte_decode<kDv>(std::span<const std::uint8_t, 32 * kDv>, Poly&) noexcept;
template void byte_decode<kDu>(std::span<const std::uint8_t, 32 * kDu>, Poly&) noexcept;
template void byte_decode<12>(std::span<const std::uint8_t, 32 * 12>, Poly&) noexcept;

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

template <int D>
void compress(Poly& f) noexcept {
  constexpr std::uint32_t kMask = (1U << D) - 1U;
  for (auto& c : f) {
    // round(2^D x / q) = floor((2^D x + q/2) / q); division by the constant q is constant time.
    c = static_cast<std::uint16_t>((((std::uint32_t{c} << D) + kQ / 2) / kQ) & kMask);
  }
}

template <int D>
void decompress(Poly& f) noexcept {
  for (auto& c : f) c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1U << (D - 1))) >> D);
}

template void compress<1>(Poly&) noexcept;
template void compress<kDv>(Poly&) noexcept;
template void compress<kDu>(Poly&) noexcept;
template void decompress<1>(Poly&) noexcept;
template void decompress<kDv>(Poly&) noexcept;
template void decompress<kDu>(Poly&) noexcept;

namespace {

// The rejection loop of SampleNTT over whole blocks of XOF output: returns how many of out's
// coefficients are filled. Each candidate is stored at out[count] and kept by advancing count, so
// acceptance costs no branch; rejection depends only on the public seed anyway.
int sample_from_block(std::span<const std::uint8_t> block, Poly& out, int count) noexcept {
  std::size_t position = 0;
  // Four candidates from each six bytes, read as one little-endian word while eight bytes remain.
  for (; position + 8 <= block.size() && count <= kN - 4; position += 6) {
    std::uint64_t word = 0;
    std::memcpy(&word, block.subspan(position, 8).data(), 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const auto candidate = static_cast<std::uint32_t>(word >> (12 * k)) & 0xfff;
      out[count] = static_cast<std::uint16_t>(candidate);
      count += candidate < kQ ? 1 : 0;
    }
  }
  // The last bytes of the block, and the last coefficients, three bytes at a time.
  for (; position + 3 <= block.size() && count < kN; position += 3) {
    const std::uint32_t d1 = block[position] | (std::uint32_t{block[position + 1]} & 0x0f) << 8;
    const std::uint32_t d2 = (block[position + 1] >> 4) | std::uint32_t{block[position + 2]} << 4;
    if (d1 < kQ) out[count++] = static_cast<std::uint16_t>(d1);
    if (d2 < kQ && count < kN) out[count++] = static_cast<std::uint16_t>(d2);
  }
  return count;
}

}  // namespace

void sample_ntt_x2(std::span<const std::uint8_t, 34> first_seed, std::span<const std::uint8_t, 34> second_seed,
                   Poly& first, Poly& second) noexcept {
  Shake128x2 xof(first_seed, second_seed);
  // Three blocks are enough almost always; then one more at a time.
  std::array<std::uint8_t, 3 * kShake128Rate> first_bytes{}, second_bytes{};
  xof.squeeze_blocks(first_bytes, second_bytes);
  int first_count = sample_from_block(first_bytes, first, 0);
  int second_count = sample_from_block(second_bytes, second, 0);
  while (first_count < kN || second_count < kN) {
    const auto first_block = std::span(first_bytes).first<kShake128Rate>();
    const auto second_block = std::span(second_bytes).first<kShake128Rate>();
    xof.squeeze_blocks(first_block, second_block);
    first_count = sample_from_block(first_block, first, first_count);
    second_count = sample_from_block(second_block, second, second_count);
  }
}

void sample_poly_cbd_prf(std::span<const std::uint8_t, 32> s, std::uint8_t n, Poly& out) noexcept {
  std::array<std::uint8_t, kCbdBytes> bytes{};
  shake256(s, std::span(&n, 1), bytes);
  // eta = 2: coefficient i is (b0 + b1) - (b2 + b3) for the four bits 4i..4i+3 of the stream. Adding each
  // bit pair in place for a whole 32-bit word at once gives the two sums as 2-bit fields.
  for (int word = 0; word < kN / 8; ++word) {
    const std::uint32_t bits = bytes[4 * word] | std::uint32_t{bytes[4 * word + 1]} << 8 |
                               std::uint32_t{bytes[4 * word + 2]} << 16 | std::uint32_t{bytes[4 * word + 3]} << 24;
    const std::uint32_t pair_sums = (bits & 0x55555555U) + ((bits >> 1) & 0x55555555U);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<std::int32_t>((pair_sums >> (4 * k)) & 3U);
      const auto y = static_cast<std::int32_t>((pair_sums >> (4 * k + 2)) & 3U);
      const std::int32_t difference = x - y;
      out[8 * word + k] = static_cast<std::uint16_t>(difference + ((difference >> 31) & static_cast<std::int32_t>(kQ)));
    }
  }
  secret::wipe(bytes);
}

// __restrict: the two polynomials are always distinct objects, and saying so lets these loops vectorize.
void poly_add(Poly& __restrict a, const Poly& __restrict b) noexcept {
  for (int i = 0; i < kN; ++i) a[i] = add_q(a[i], b[i]);
}

void poly_sub(Poly& __restrict a, const Poly& __restrict b) noexcept {
  for (int i = 0; i < kN; ++i) a[i] = sub_q(a[i], b[i]);
}

}  // namespace qor_zelvar_platform::mlkem::detail
