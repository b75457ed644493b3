/*
 * Checks a peer's pre-key bundle and turns it into a hybrid public key that can be encapsulated
 * to. The identity key is decoded first and compared with the signing key and any pinned state; it
 * then verifies the signatures on both pre-keys. Their type bytes are stripped after that, and the
 * two keys are joined into one. The first failing step decides the error, so the order of the
 * steps is visible to callers.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/prekey_verify.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::prekey_verify {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace secret = qor_zelvar_platform::secret;

constexpr std::string_view kSafetyNumberLabel = "Qor-Zelvar-v1-SafetyNumber:";

// Peers serialise keys with whichever base64 flavour their platform prefers; the order is fixed so that
// a text valid in several flavours always decodes the same way.
constexpr std::array kAcceptedVariants{base64::Variant::Standard, base64::Variant::StandardNoPad,
                                       base64::Variant::UrlSafe, base64::Variant::UrlSafeNoPad};

// Decodes the pre-key and its signature and verifies the signature over the pre-key bytes as decoded,
// type byte included; stripping comes afterwards, so a bad signature is reported before a bad length.
std::expected<std::vector<std::uint8_t>, CryptoError> decode_and_verify_sub_key(
    const SignedSubKeyBundle& sub_key, std::span<const std::uint8_t, kX25519KeyBytes> identity_key) {
  auto public_key = decode_flexible_b64(sub_key.public_key);
  if (!public_key) return std::unexpected(public_key.error());
  const auto signature = decode_flexible_b64(sub_key.signature);
  if (!signature) return std::unexpected(signature.error());
  // The fixed-size span below needs exactly this many bytes, so the length test must come first.
  if (signature->size() != kXeddsaSignatureBytes) return std::unexpected(CryptoError::PrekeySignature);
  if (!verify_xeddsa_signature(
          identity_key, *public_key,
          std::span<const std::uint8_t, kXeddsaSignatureBytes>(signature->data(), kXeddsaSignatureBytes))) {
    return std::unexpected(CryptoError::PrekeySignature);
  }
  return public_key;
}

// Depends on the identity key alone, so it stays the same when the peer rotates pre-keys and
// changes when the identity does.
std::string safety_number(std::span<const std::uint8_t, kX25519KeyBytes> identity_key) {
  qor_zelvar_platform::sha2::Sha256 hash;
  hash.update(kSafetyNumberLabel).update(identity_key);
  const auto digest = hash.finish();
  return envelope::hex_encode_bytes(std::span(digest).first<kSafetyNumberBytes>());
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CryptoError> decode_flexible_b64(std::string_view text) {
  const std::string_view trimmed = qor_zelvar_platform::text::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::unexpected(CryptoError::InvalidEncapsulationKey);
  for (const base64::Variant variant : kAcceptedVariants) {
    // The first flavour that accepts the text wins. Text with '-' or '_' fails both standard
    // alphabets and is left to the URL-safe ones.
    if (auto decoded = base64::decode(trimmed, variant)) return std::move(*decoded);
  }
  return std::unexpected(CryptoError::InvalidEncapsulationKey);
}

// Accepts a bare key, or one byte more when the first byte is the expected type. Any other length
// or type is an error, and so is an all-zero key.
std::expected<X25519Key, CryptoError> strip_djb_prefix(std::span<const std::uint8_t> bytes) {
  std::span<const std::uint8_t> key;
  if (bytes.size() == kX25519KeyBytes) {
    key = bytes;
  } else if (bytes.size() == kX25519KeyBytes + 1 && bytes.front() == kDjbKeyType) {
    key = bytes.subspan(1);
  } else {
    return std::unexpected(CryptoError::InvalidEncapsulationKey);
  }
  if (secret::ct_is_zero(key)) return std::unexpected(CryptoError::DegenerateSharedSecret);
  X25519Key stripped{};
  std::ranges::copy(key, stripped.begin());
  return stripped;
}

// Same rule for the ML-KEM key: 1568 bytes as they are, or 1569 with the type byte in front. Only
// length and type are tested here; the modulus check follows in HybridPublicKey::from_wire_bytes.
std::expected<std::vector<std::uint8_t>, CryptoError> strip_kyber1024_prefix(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == hybrid_kem::kMlKemKeyBytes) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  if (bytes.size() == hybrid_kem::kMlKemKeyBytes + 1 && bytes.front() == kKyber1024KeyType) {
    return std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end());
  }
  return std::unexpected(CryptoError::InvalidEncapsulationKey);
}

std::expected<VerifiedQorPreKeyBundle, CryptoError> verify_qor_zelvar_prekey_bundle(
    const QorZelvarPreKeyBundleResponse& bundle, const std::optional<PreKeyPin>& pin) {
  // Revision 0 is never valid, with or without a pin.
  if (bundle.key_revision == 0) return std::unexpected(CryptoError::PrekeyRollback);

  // Both texts are decoded before either is stripped.
  const auto identity_bytes = decode_flexible_b64(bundle.identity_public_key);
  if (!identity_bytes) return std::unexpected(identity_bytes.error());
  const auto signing_bytes = decode_flexible_b64(bundle.signing_public_key);
  if (!signing_bytes) return std::unexpected(signing_bytes.error());
  const auto identity_key = strip_djb_prefix(*identity_bytes);
  if (!identity_key) return std::unexpected(identity_key.error());
  const auto signing_key = strip_djb_prefix(*signing_bytes);
  if (!signing_key) return std::unexpected(signing_key.error());
  // XEdDSA signs with the X25519 identity key itself, so a separate signing key would have no
  // meaning here.
  if (!secret::ct_equal(*identity_key, *signing_key)) return std::unexpected(CryptoError::SigningKeyMismatch);

  // Without a pin, as on first contact, there is nothing to compare with, and the caller has only
  // the safety number to confirm the identity.
  if (pin) {
    if (!secret::ct_equal(*identity_key, pin->identity_key)) return std::unexpected(CryptoError::PeerIdentityChanged);
    // An equal revision passes: with 7 pinned, 7 and 8 are accepted and 6 is a rollback.
    if (bundle.key_revision < pin->key_revision) return std::unexpected(CryptoError::PrekeyRollback);
  }

  const auto signed_pre_key_bytes = decode_and_verify_sub_key(bundle.signed_pre_key, *identity_key);
  if (!signed_pre_key_bytes) return std::unexpected(signed_pre_key_bytes.error());
  const auto signed_pre_key = strip_djb_prefix(*signed_pre_key_bytes);
  if (!signed_pre_key) return std::unexpected(signed_pre_key.error());

  // Verified with the same identity key as the signed pre-key, so both halves of the hybrid key
  // come from one peer.
  const auto pq_pre_key_bytes = decode_and_verify_sub_key(bundle.pq_pre_key, *identity_key);
  if (!pq_pre_key_bytes) return std::unexpected(pq_pre_key_bytes.error());
  const auto encapsulation_key = strip_kyber1024_prefix(*pq_pre_key_bytes);
  if (!encapsulation_key) return std::unexpected(encapsulation_key.error());

  // The signed pre-key becomes the X25519 half. The long-term identity key does not enter the
  // hybrid key; it only vouches for it.
  auto hybrid_public_key = hybrid_kem::HybridPublicKey::from_wire_bytes(*encapsulation_key, *signed_pre_key);
  if (!hybrid_public_key) return std::unexpected(hybrid_public_key.error());

  // Carries the identity key and revision, the two values a PreKeyPin is compared on, so a caller
  // can pin them for the next check.
  return VerifiedQorPreKeyBundle{
      .hybrid_public_key = std::move(*hybrid_public_key),
      .safety_number = safety_number(*identity_key),
      .identity_key = *identity_key,
      .key_revision = bundle.key_revision,
      .signed_pre_key_id = bundle.signed_pre_key.key_id,
      .pq_pre_key_id = bundle.pq_pre_key.key_id,
  };
}

}  // namespace qor_zelvar_crypto::prekey_verify
