/*
 * Derives the hex proof that shows knowledge of the seed bundle and, where a salt is set, of the
 * PIN, and computes the verifiers such secrets are checked against. A proof comes from HKDF
 * followed by HMAC, and its verifier is a labelled SHA-256 of the decoded proof. The panic
 * verifier is a labelled hash too, but taken over the token's hex text.
 */
#include "qor_zelvar_crypto/envelope/proofs.hpp"

#include <array>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/hkdf.hpp"
#include "qor_zelvar_platform/hmac.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;

// These texts are fed into the derivations byte for byte; changing one changes the results, and
// values computed earlier no longer match.
constexpr std::string_view kAuthBaseInfo = "Qor-Zelvar-v2-AuthBase";
constexpr std::string_view kNoPinMessage = "unseal:no-pin";
constexpr std::string_view kPinMessagePrefix = "pin:";
constexpr std::string_view kVerifierLabel = "Qor-Zelvar-v2-Verifier:";
constexpr std::string_view kPanicVerifierLabel = "Qor-Zelvar-v2-PanicVerifier:";
constexpr std::size_t kProofHexDigits = 64;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Exactly 64 hex digits of either case after trimming, or nothing.
std::optional<std::string_view> trimmed_hex64(std::string_view input) {
  // The result is a view into the caller's text and is valid only as long as that text.
  const std::string_view trimmed = text::trim_unicode_whitespace(input);
  if (trimmed.size() != kProofHexDigits) return std::nullopt;
  for (const char c : trimmed) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return std::nullopt;
  }
  return trimmed;
}

}  // namespace

std::expected<std::string, CryptoError> derive_client_auth_proof_hex(
    std::span<const std::uint8_t, 96> seed_bundle, std::optional<std::span<const std::uint8_t, 16>> pin_salt,
    std::optional<std::string_view> pin) {
  const auto prk = qor_zelvar_platform::hkdf::extract({}, seed_bundle);
  secret::SecretArray<32> proof_key;
  if (!qor_zelvar_platform::hkdf::expand(prk, as_bytes(kAuthBaseInfo), proof_key.span())) {
    return std::unexpected(CryptoError::HkdfExpansion);
  }

  qor_zelvar_platform::hmac::HmacSha256 mac(proof_key.span());
  if (!pin_salt) {
    mac.update(kNoPinMessage);  // a PIN given without a salt is ignored
  } else {
    // Once there is a salt the PIN is mandatory; a missing or blank one ends here, before any key
    // derivation.
    if (!pin || text::is_blank(*pin)) return std::unexpected(CryptoError::AeadAuthentication);
    auto pin_key = rendezvous::derive_pin_key_owasp(*pin, *pin_salt);
    if (!pin_key) return std::unexpected(pin_key.error());
    // The HMAC covers the derived key, not the PIN text, and the prefix keeps this message
    // distinct from the no-PIN one.
    mac.update(kPinMessagePrefix).update(pin_key->span());
  }
  const auto proof = mac.finish();
  return hex_encode_bytes(proof.span());
}

std::expected<std::string, CryptoError> compute_verifier_from_proof_hex(std::string_view proof_hex) {
  const auto digits = trimmed_hex64(proof_hex);
  secret::SecretArray<32> proof;
  // The test for digits comes first, so an empty optional is never dereferenced.
  if (!digits || !qor_zelvar_platform::hex::decode_into(*digits, proof.span())) {
    return std::unexpected(CryptoError::AeadAuthentication);
  }
  qor_zelvar_platform::sha2::Sha256 hash;
  const auto verifier = hash.update(kVerifierLabel).update(proof.span()).finish();
  return hex_encode_bytes(verifier);
}

// Hashes the 64 characters in lower case, not the 32 bytes they stand for, unlike the proof
// verifier above. Decoding first would give a different verifier for the same token.
std::expected<std::string, CryptoError> compute_panic_verifier_hex(std::string_view token_hex) {
  const auto digits = trimmed_hex64(token_hex);
  if (!digits) return std::unexpected(CryptoError::AeadAuthentication);
  std::array<char, kProofHexDigits> lowered{};
  for (std::size_t i = 0; i < kProofHexDigits; ++i) {
    const char c = (*digits)[i];
    // Shifts A to F by the distance between the cases, so 'C' becomes 'c'; a token typed in
    // capitals thus gives the same verifier.
    lowered[i] = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  qor_zelvar_platform::sha2::Sha256 hash;
  const auto verifier = hash.update(kPanicVerifierLabel).update(std::string_view(lowered.data(), lowered.size())).finish();
  return hex_encode_bytes(verifier);
}

}  // namespace qor_zelvar_crypto::envelope
