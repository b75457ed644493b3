#pragma once
// X25519 (RFC 7748) on libsodium's crypto_scalarmult.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::x25519 {

inline constexpr std::size_t kKeyBytes = 32;
using PublicKey = std::array<std::uint8_t, kKeyBytes>;
using SecretKey = secret::SecretArray<kKeyBytes>;
using SharedSecret = secret::SecretArray<kKeyBytes>;

// X25519(secret, 9). The secret is clamped by the function, not in storage.
[[nodiscard]] PublicKey public_key(std::span<const std::uint8_t, kKeyBytes> secret_key) noexcept;

// X25519(secret, peer). An all-zero result (a low-order peer) gives Error::DegenerateResult, tested in
// constant time over all 32 bytes.
[[nodiscard]] std::expected<SharedSecret, Error> shared_secret(std::span<const std::uint8_t, kKeyBytes> secret_key,
                                                               std::span<const std::uint8_t, kKeyBytes> peer) noexcept;

// A fresh secret key from the system random source.
[[nodiscard]] std::expected<SecretKey, Error> generate_secret_key() noexcept;

}  // namespace qor_zelvar_platform::x25519
