/*
 * Stretches a short PIN into a key with Argon2id, after trimming it and checking its length. The
 * same PIN and salt give the same key, so the salt has to travel with the envelope.
 */
#include "qor_zelvar_crypto/rendezvous.hpp"

#include "qor_zelvar_platform/argon2.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::rendezvous {
namespace {

// The OWASP-recommended Argon2id profile for interactive logins.
constexpr std::uint32_t kPinPasses = 2;
// Counted in KiB: 19456 / 1024 = 19 MiB for each derivation.
constexpr std::uint32_t kPinMemoryKib = 19456;
// Limits count bytes after trimming, not characters, so two 2-byte UTF-8 characters already reach
// the minimum.
constexpr std::size_t kMinPinBytes = 4;
constexpr std::size_t kMaxPinBytes = 64;

}  // namespace

std::expected<PinKey, CryptoError> derive_pin_key_owasp(std::string_view pin,
                                                        std::span<const std::uint8_t, kPinSaltBytes> salt) {
  const std::string_view trimmed = qor_zelvar_platform::text::trim_unicode_whitespace(pin);
  if (trimmed.size() < kMinPinBytes || trimmed.size() > kMaxPinBytes) {
    return std::unexpected(CryptoError::InvalidRendezvousCode);
  }
  PinKey key;
  const auto password = std::span(reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size());
  if (!qor_zelvar_platform::argon2::derive_argon2id_into(password, salt, kPinPasses, kPinMemoryKib, key.span())) {
    return std::unexpected(CryptoError::Argon2Derivation);
  }
  return key;
}

}  // namespace qor_zelvar_crypto::rendezvous
