#pragma once
// Encoding, compression and sampling of polynomials (FIPS 203, sections 4.2.1 and 4.2.2).
#include <span>

#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// ByteEncode_d / ByteDecode_d (Algorithms 5 and 6), for the widths ML-KEM-1024 uses: 1, dv, du and 12.
template <int D>
void byte_encode(const Poly& f, std::span<std::uint8_t, 32 * D> out) noexcept;
template <int D>
void byte_decode(std::span<const std::uint8_t, 32 * D> in, Poly& f) noexcept;

// True when every 12-bit value of the encoding is below q (the modulus check of section 7.2).
[[nodiscard]] bool is_reduced_encoding12(std::span<const std::uint8_t> in) noexcept;

// Compress_d and Decompress_d in place, for d in 1, dv and du.
template <int D>
void compress(Poly& f) noexcept;
template <int D>
void decompress(Poly& f) noexcept;

// SampleNTT (Algorithm 7) on two seeds rho || j || i at once, sharing the Keccak permutations.
void sample_ntt_x2(std::span<const std::uint8_t, 34> first_seed, std::span<const std::uint8_t, 34> second_seed,
                   Poly& first, Poly& second) noexcept;

// SamplePolyCBD_2 (Algorithm 8) of PRF_2(s, n) = SHAKE256(s || n, 128 bytes).
void sample_poly_cbd_prf(std::span<const std::uint8_t, 32> s, std::uint8_t n, Poly& out) noexcept;

// a = a + b and a = a - b, for distinct a and b.
void poly_add(Poly& __restrict a, const Poly& __restrict b) noexcept;
void poly_sub(Poly& __restrict a, const Poly& __restrict b) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
