#pragma once
// Argon2id, version 0x13 (RFC 9106), on libsodium's crypto_pwhash_argon2id: one lane, a 16-byte salt,
// no secret value and no associated data.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::argon2 {

inline constexpr std::size_t kSaltBytes = 16;
// libsodium's limits; RFC 9106 itself would allow shorter outputs.
inline constexpr std::size_t kMinOutputBytes = 16;
inline constexpr std::size_t kMaxOutputBytes = 0xFFFFFFFF;
inline constexpr std::size_t kMaxPasswordBytes = 0xFFFFFFFF;
inline constexpr std::uint32_t kMinPasses = 1;
inline constexpr std::uint32_t kMinMemoryKib = 8;

// `out_len` bytes of Argon2id output. Error::InvalidLength for an output or password length outside
// libsodium's limits; Error::PrimitiveFailure for passes or memory below the minimums above, or when
// libsodium fails (for example when it cannot allocate the memory).
[[nodiscard]] std::expected<secret::SecretBytes, Error> derive_argon2id(std::span<const std::uint8_t> password,
                                                                        std::span<const std::uint8_t, kSaltBytes> salt,
                                                                        std::uint32_t t_cost, std::uint32_t m_cost_kib,
                                                                        std::size_t out_len);

// The same into a caller's buffer (a SecretArray's span, say); `out` is wiped on every failure.
[[nodiscard]] std::expected<void, Error> derive_argon2id_into(std::span<const std::uint8_t> password,
                                                              std::span<const std::uint8_t, kSaltBytes> salt,
                                                              std::uint32_t t_cost, std::uint32_t m_cost_kib,
                                                              std::span<std::uint8_t> out);

}  // namespace qor_zelvar_platform::argon2
