#pragma once
// K-PKE, the public-key encryption scheme under ML-KEM (FIPS 203, section 5).
#include <span>

#include "mlkem/params.hpp"

namespace qor_zelvar_platform::mlkem::detail {

inline constexpr std::size_t kPkeEncryptionKeyBytes = kPolyVecBytes + 32;
inline constexpr std::size_t kPkeDecryptionKeyBytes = kPolyVecBytes;
inline constexpr std::size_t kPkeCiphertextBytes = kCiphertextUBytes + kCiphertextVBytes;

// K-PKE.KeyGen (Algorithm 13).
void k_pke_keygen(std::span<const std::uint8_t, 32> d, std::span<std::uint8_t, kPkeEncryptionKeyBytes> ek,
                  std::span<std::uint8_t, kPkeDecryptionKeyBytes> dk) noexcept;

// K-PKE.Encrypt (Algorithm 14); ek must already have passed the modulus check.
void k_pke_encrypt(std::span<const std::uint8_t, kPkeEncryptionKeyBytes> ek, std::span<const std::uint8_t, 32> m,
                   std::span<const std::uint8_t, 32> r, std::span<std::uint8_t, kPkeCiphertextBytes> c) noexcept;

// K-PKE.Decrypt (Algorithm 15).
void k_pke_decrypt(std::span<const std::uint8_t, kPkeDecryptionKeyBytes> dk,
                   std::span<const std::uint8_t, kPkeCiphertextBytes> c, std::span<std::uint8_t, 32> m) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
