#pragma once
// ML-KEM-1024 parameters (FIPS 203, Table 2) and the polynomial types.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qor_zelvar_platform::mlkem::detail {

inline constexpr int kN = 256;
inline constexpr std::uint32_t kQ = 3329;
inline constexpr int kK = 4;
inline constexpr int kEta1 = 2;
inline constexpr int kEta2 = 2;
inline constexpr int kDu = 11;
inline constexpr int kDv = 5;

inline constexpr std::size_t kPolyBytes = 384;                       // ByteEncode12 of one polynomial
inline constexpr std::size_t kPolyVecBytes = kPolyBytes * kK;        // 1536
inline constexpr std::size_t kCiphertextUBytes = 32 * kDu * kK;      // 1408
inline constexpr std::size_t kCiphertextVBytes = 32 * kDv;           // 160
inline constexpr std::size_t kCbdBytes = 64 * kEta1;                 // PRF output for one polynomial

// Coefficients are kept fully reduced in [0, q).
using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using PolyMatrix = std::array<PolyVec, kK>;  // [row][column]

}  // namespace qor_zelvar_platform::mlkem::detail
