#pragma once
// Unseal proofs, their verifiers and the panic verifier, exchanged with the relay service as 64 hex digits.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/error.hpp"

namespace qor_zelvar_crypto::envelope {

// HMAC-SHA256 under a key derived from the seed bundle, over "unseal:no-pin" (no salt) or "pin:" || PIN key.
// A salt with no or a blank PIN fails with AeadAuthentication; the PIN key's own errors pass through.
[[nodiscard]] std::expected<std::string, CryptoError> derive_client_auth_proof_hex(
    std::span<const std::uint8_t, 96> seed_bundle, std::optional<std::span<const std::uint8_t, 16>> pin_salt,
    std::optional<std::string_view> pin);

// SHA-256("Qor-Zelvar-v2-Verifier:" || decoded proof); the proof must be 64 hex digits after trimming.
[[nodiscard]] std::expected<std::string, CryptoError> compute_verifier_from_proof_hex(std::string_view proof_hex);

// SHA-256("Qor-Zelvar-v2-PanicVerifier:" || the token's 64 digits lower-cased, as text).
[[nodiscard]] std::expected<std::string, CryptoError> compute_panic_verifier_hex(std::string_view token_hex);

}  // namespace qor_zelvar_crypto::envelope
