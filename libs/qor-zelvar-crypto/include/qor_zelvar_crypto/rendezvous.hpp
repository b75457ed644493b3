#pragma once
// PIN keys and the rendezvous derivations.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::rendezvous {

inline constexpr std::size_t kPinSaltBytes = 16;
inline constexpr std::size_t kPinKeyBytes = 32;

using PinKey = qor_zelvar_platform::secret::SecretArray<kPinKeyBytes>;

// Argon2id (v0x13, 19456 KiB, 2 passes, 1 lane) over the PIN trimmed of Unicode white space, which must be
// 4 to 64 UTF-8 bytes (else InvalidRendezvousCode); a failing derivation is Argon2Derivation.
[[nodiscard]] std::expected<PinKey, CryptoError> derive_pin_key_owasp(std::string_view pin,
                                                                      std::span<const std::uint8_t, kPinSaltBytes> salt);

}  // namespace qor_zelvar_crypto::rendezvous
