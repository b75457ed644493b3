#pragma once
// Ed25519 (RFC 8032, pure) for the reverse inbox: the owner signs each collection request with a key that
// is never stored but derived again from the inbox key pair's seed bundle.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::rendezvous {

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using Ed25519Seed = qor_zelvar_platform::secret::SecretArray<kEd25519SeedBytes>;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeyBytes>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureBytes>;

// The inbox's signing seed and its public key; the seed is wiped when the pair is released.
struct InboxSigningPair {
  Ed25519Seed seed;
  Ed25519PublicKey public_key{};
};

// The RFC 8032 public key A of a 32-byte seed.
[[nodiscard]] Ed25519PublicKey ed25519_public_key_from_seed(std::span<const std::uint8_t, kEd25519SeedBytes> seed);

// The deterministic RFC 8032 signature R || S of any message, the empty one included.
[[nodiscard]] Ed25519Signature ed25519_sign(std::span<const std::uint8_t, kEd25519SeedBytes> seed,
                                            std::span<const std::uint8_t> message);

// Seed = SHA-256("Qor-Zelvar-v2-InboxEd25519Seed:" || bundle) and its public key.
[[nodiscard]] InboxSigningPair derive_inbox_ed25519_from_seed96(
    std::span<const std::uint8_t, hybrid_kem::kSeedBundleBytes> seed_bundle);

}  // namespace qor_zelvar_crypto::rendezvous
