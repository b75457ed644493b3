#pragma once
// ML-KEM-1024 (FIPS 203), written here because no Debian 12 library has it. No branch or memory index
// depends on secret data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::mlkem {

inline constexpr std::size_t kEncapsulationKeyBytes = 1568;  // 384k + 32
inline constexpr std::size_t kDecapsulationKeyBytes = 3168;  // 768k + 96
inline constexpr std::size_t kCiphertextBytes = 1568;
inline constexpr std::size_t kSharedSecretBytes = 32;
inline constexpr std::size_t kSeedBytes = 32;

using EncapsulationKey = std::array<std::uint8_t, kEncapsulationKeyBytes>;
using DecapsulationKey = secret::SecretArray<kDecapsulationKeyBytes>;
using Ciphertext = std::array<std::uint8_t, kCiphertextBytes>;
using SharedSecret = secret::SecretArray<kSharedSecretBytes>;

struct KeyPair {
  EncapsulationKey ek;
  DecapsulationKey dk;
};

struct Encapsulation {
  Ciphertext ciphertext;
  SharedSecret shared_secret;
};

// ML-KEM.KeyGen_internal(d, z), FIPS 203 Algorithm 16.
[[nodiscard]] KeyPair keygen_internal(std::span<const std::uint8_t, kSeedBytes> d,
                                      std::span<const std::uint8_t, kSeedBytes> z);

// The encapsulation-key check of FIPS 203 section 7.2: length 1568 and every coefficient below q.
[[nodiscard]] bool check_encapsulation_key(std::span<const std::uint8_t> ek) noexcept;

// The decapsulation-key check of FIPS 203 section 7.3: length 3168 and H(ek) stored correctly.
[[nodiscard]] bool check_decapsulation_key(std::span<const std::uint8_t> dk);

// ML-KEM.Encaps_internal(ek, m), Algorithm 17; a key failing check_encapsulation_key gives Error::InvalidKey.
[[nodiscard]] std::expected<Encapsulation, Error> encaps_internal(std::span<const std::uint8_t> ek,
                                                                  std::span<const std::uint8_t, kSeedBytes> m);

// ML-KEM.Encaps, Algorithm 20: m from the system random source (failure: Error::EntropySource).
[[nodiscard]] std::expected<Encapsulation, Error> encaps(std::span<const std::uint8_t> ek);

// ML-KEM.Decaps, Algorithm 21, with implicit rejection: an altered ciphertext yields J(z || c), not an error.
// A ciphertext that is not 1568 bytes gives Error::InvalidLength; a decapsulation key failing
// check_decapsulation_key gives Error::InvalidKey.
[[nodiscard]] std::expected<SharedSecret, Error> decaps(std::span<const std::uint8_t> dk,
                                                        std::span<const std::uint8_t> c);

}  // namespace qor_zelvar_platform::mlkem
