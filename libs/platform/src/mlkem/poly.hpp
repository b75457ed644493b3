#pragma once
// Encoding, compression and sampling of polynomials (FIPS 203, sections 4.2.1 and 4.2.2).
#include <span>

#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

// ByteEncode_d / ByteDecode_d (Algorithms 5 and 6) for d in 1..12; out/in hold 32*d bytes.
void byte_encode(int d, const Poly& f, std::span<std::uint8_t> out) noexcept;
void byte_decode(int d, std::span<const std::uint8_t> in, Poly& f) noexcept;

// True when every 12-bit value of the encoding is below q (the modulus check of section 7.2).
[[nodiscard]] bool is_reduced_encoding12(std::span<const std::uint8_t> in) noexcept;

void compress(int d, Poly& f) noexcept;    // Compress_d, in place
void decompress(int d, Poly& f) noexcept;  // Decompress_d, in place

// SampleNTT (Algorithm 7) on the 34 bytes rho || j || i.
void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i, Poly& out) noexcept;

// SamplePolyCBD_2 (Algorithm 8) of PRF_2(s, n) = SHAKE256(s || n, 128 bytes).
void sample_poly_cbd_prf(std::span<const std::uint8_t, 32> s, std::uint8_t n, Poly& out) noexcept;

void poly_add(Poly& a, const Poly& b) noexcept;
void poly_sub(Poly& a, const Poly& b) noexcept;  // a = a - b

}  // namespace qor_zelvar_platform::mlkem::detail
