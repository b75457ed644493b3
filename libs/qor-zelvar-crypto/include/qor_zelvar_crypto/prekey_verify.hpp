#pragma once
// A peer's signed pre-key bundle: an X25519 identity key, an X25519 signed pre-key and an ML-KEM-1024
// pre-key, each pre-key signed with the identity key by XEdDSA. Checked in a fixed order, optionally
// against a pinned identity and revision, and turned into a hybrid public key and a safety number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/json_record.hpp"

namespace qor_zelvar_crypto::prekey_verify {

inline constexpr std::size_t kX25519KeyBytes = 32;
inline constexpr std::size_t kXeddsaSignatureBytes = 64;
inline constexpr std::size_t kSafetyNumberBytes = 16;
inline constexpr std::uint8_t kDjbKeyType = 0x05;
inline constexpr std::uint8_t kKyber1024KeyType = 0x08;

using X25519Key = std::array<std::uint8_t, kX25519KeyBytes>;

// One pre-key with its XEdDSA signature; the texts are base64 as the peer sent them.
struct SignedSubKeyBundle {
  std::uint64_t key_id = 0;
  std::string public_key;
  std::string signature;
};

struct QorZelvarPreKeyBundleResponse {
  std::string identity_public_key;
  std::string signing_public_key;
  std::uint64_t key_revision = 0;
  SignedSubKeyBundle signed_pre_key;
  SignedSubKeyBundle pq_pre_key;
};

// The JSON forms: an object with these keys, or an array of the fields in this order.
constexpr auto json_record(std::type_identity<SignedSubKeyBundle>) {
  namespace json = qor_zelvar_platform::json;
  using S = SignedSubKeyBundle;
  return json::record<S>("SignedSubKeyBundle", json::field("key_id", &S::key_id),
                         json::field("public_key", &S::public_key), json::field("signature", &S::signature));
}
constexpr auto json_record(std::type_identity<QorZelvarPreKeyBundleResponse>) {
  namespace json = qor_zelvar_platform::json;
  using B = QorZelvarPreKeyBundleResponse;
  return json::record<B>("QorZelvarPreKeyBundleResponse", json::field("identity_public_key", &B::identity_public_key),
                         json::field("signing_public_key", &B::signing_public_key),
                         json::field("key_revision", &B::key_revision),
                         json::field("signed_pre_key", &B::signed_pre_key), json::field("pq_pre_key", &B::pq_pre_key));
}

// The identity and revision the caller saw before; always given together.
struct PreKeyPin {
  X25519Key identity_key{};
  std::uint64_t key_revision = 0;
};

struct VerifiedQorPreKeyBundle {
  hybrid_kem::HybridPublicKey hybrid_public_key;
  std::string safety_number;  // 32 lower-case hex digits
  X25519Key identity_key{};
  std::uint64_t key_revision = 0;
  std::uint64_t signed_pre_key_id = 0;
  std::uint64_t pq_pre_key_id = 0;
};

// The checks in order, stopping at the first failure: revision 0 (PrekeyRollback); decoding and stripping
// the identity and signing keys (InvalidEncapsulationKey, DegenerateSharedSecret); the two keys equal
// (SigningKeyMismatch); the pin (PeerIdentityChanged, then PrekeyRollback for a lower revision); each
// pre-key decoded, its 64-byte signature verified over the decoded bytes (PrekeySignature), then
// stripped; the hybrid key built. Every signature is checked with the identity key.
[[nodiscard]] std::expected<VerifiedQorPreKeyBundle, CryptoError> verify_qor_zelvar_prekey_bundle(
    const QorZelvarPreKeyBundleResponse& bundle, const std::optional<PreKeyPin>& pin);

// Trimmed of Unicode white space, then the first of padded standard, unpadded standard, padded URL-safe
// and unpadded URL-safe base64 that decodes. Empty or undecodable: InvalidEncapsulationKey.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> decode_flexible_b64(std::string_view text);

// 32 bytes, or 33 led by 0x05 (InvalidEncapsulationKey otherwise); all zero: DegenerateSharedSecret.
[[nodiscard]] std::expected<X25519Key, CryptoError> strip_djb_prefix(std::span<const std::uint8_t> bytes);

// 1568 bytes, or 1569 led by 0x08; anything else InvalidEncapsulationKey. The content is not examined.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> strip_kyber1024_prefix(
    std::span<const std::uint8_t> bytes);

// XEdDSA verification with the identity key as a Montgomery u-coordinate; bit 7 of signature byte 63
// carries the sign of the Edwards form of the key.
[[nodiscard]] bool verify_xeddsa_signature(std::span<const std::uint8_t, kX25519KeyBytes> identity_key,
                                           std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t, kXeddsaSignatureBytes> signature);

}  // namespace qor_zelvar_crypto::prekey_verify
