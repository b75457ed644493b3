/*
 * Seals a payload held in memory for one recipient and opens it again. Sealing picks a random
 * envelope ID, derives a key from the PIN if there is one, encapsulates to the recipient's public
 * key and encrypts the payload in chunks under the resulting traffic keys. Unsealing repeats the
 * derivation from the salt in the envelope, decapsulates and opens the chunks. Mode and envelope
 * ID are bound into every chunk, so changing either in the envelope makes opening fail. The
 * versions without a PIN forward to the ones with it.
 */
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"

#include <utility>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/json.hpp"
#include "qor_zelvar_platform/random.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace json = qor_zelvar_platform::json;
namespace secret = qor_zelvar_platform::secret;

// The result borrows the PIN key's bytes, so the key must stay alive until the call that uses it
// has returned.
hybrid_kem::ExtraKey extra_key_of(const std::optional<rendezvous::PinKey>& pin_key) {
  if (!pin_key) return std::nullopt;
  return pin_key->span();
}

// Takes the traffic keys by value so that they are wiped as soon as the chunks exist, on either outcome.
std::expected<std::vector<chunk_stream::EncryptedChunk>, CryptoError> seal_payload_chunks(
    hybrid_kem::TrafficKeyMaterial keys, std::span<const std::uint8_t> payload, std::uint8_t mode_id,
    chunk_stream::EnvelopeIdView envelope_id) {
  // No policy digest is passed, and unsealing passes none either; the two must agree, because the
  // digest changes the associated data.
  return chunk_stream::seal_reader_with_policy_aad(payload, keys, mode_id, envelope_id, kEnvelopeV1ChunkBytes,
                                                   std::nullopt);
}

}  // namespace

std::string ZelvarEnvelope::to_json() const {
  return json::write(*this);
}

// Only parses. The version is checked later, when the envelope is unsealed.
std::expected<ZelvarEnvelope, json::Error> ZelvarEnvelope::from_json(std::string_view text) {
  return json::read<ZelvarEnvelope>(text);
}

std::expected<ZelvarEnvelope, json::Error> ZelvarEnvelope::from_json(std::span<const std::uint8_t> bytes) {
  return json::read<ZelvarEnvelope>(bytes);
}

// Hashes label, envelope ID and token in that order. The ID ties the hash to one envelope, so the
// same token gives a different value in another. Label and ID have fixed lengths, which leaves no
// doubt where the token begins.
qor_zelvar_platform::sha2::Sha256Digest compute_hold_token_hash(
    std::span<const std::uint8_t, chunk_stream::kEnvelopeIdBytes> envelope_id,
    std::span<const std::uint8_t> hold_token) {
  qor_zelvar_platform::sha2::Sha256 hash;
  hash.update(kHoldTokenLabel).update(envelope_id).update(hold_token);
  return hash.finish();
}

std::expected<ZelvarEnvelope, CryptoError> seal_in_memory(const hybrid_kem::HybridPublicKey& recipient,
                                                          std::uint8_t mode_id, std::span<const std::uint8_t> payload,
                                                          HoldToken hold_token) {
  return seal_in_memory_with_pin(recipient, mode_id, payload, hold_token, std::nullopt);
}

std::expected<ZelvarEnvelope, CryptoError> seal_in_memory_with_pin(const hybrid_kem::HybridPublicKey& recipient,
                                                                   std::uint8_t mode_id,
                                                                   std::span<const std::uint8_t> payload,
                                                                   HoldToken hold_token,
                                                                   std::optional<std::string_view> pin) {
  ZelvarEnvelope envelope;
  envelope.version = kEnvelopeV1Version;
  envelope.mode_id = mode_id;
  // The ID must be set before the chunks are sealed and before the token is hashed, as both take
  // it in.
  if (!qor_zelvar_platform::random::fill_random(envelope.envelope_id)) {
    return std::unexpected(CryptoError::EntropySource);
  }

  std::optional<rendezvous::PinKey> pin_key;
  if (pin) {
    // A fresh salt for each envelope makes equal PINs give different keys. It travels in the
    // envelope, since the recipient needs it to derive the same key, and its presence tells that a
    // PIN is required.
    std::array<std::uint8_t, kEnvelopeV1PinSaltBytes> salt{};
    if (!qor_zelvar_platform::random::fill_random(salt)) return std::unexpected(CryptoError::EntropySource);
    auto derived = rendezvous::derive_pin_key_owasp(*pin, salt);
    if (!derived) return std::unexpected(derived.error());
    pin_key = std::move(*derived);
    envelope.pin_salt = salt;
  }

  auto encapsulation = hybrid_kem::encapsulate_with_pin(recipient, extra_key_of(pin_key));
  // Released right after its only use and before the error check, so it is gone on both outcomes.
  pin_key.reset();
  if (!encapsulation) return std::unexpected(encapsulation.error());
  envelope.hybrid_ct = std::move(encapsulation->ciphertext);

  // Moves the traffic keys into the helper, so encapsulation->keys must not be used after this
  // line.
  auto chunks = seal_payload_chunks(std::move(encapsulation->keys), payload, mode_id, envelope.envelope_id);
  if (!chunks) return std::unexpected(chunks.error());
  envelope.chunks = std::move(*chunks);

  // The envelope carries only the hash, not the token.
  if (hold_token) envelope.hold_to_unseal_token_hash = compute_hold_token_hash(envelope.envelope_id, *hold_token);
  return envelope;
}

std::expected<secret::SecretBytes, CryptoError> unseal_in_memory(const hybrid_kem::HybridKeyPair& recipient,
                                                                 const ZelvarEnvelope& envelope) {
  return unseal_in_memory_with_pin(recipient, envelope, std::nullopt);
}

std::expected<secret::SecretBytes, CryptoError> unseal_in_memory_with_pin(const hybrid_kem::HybridKeyPair& recipient,
                                                                          const ZelvarEnvelope& envelope,
                                                                          std::optional<std::string_view> pin) {
  // Another version is refused before its fields are interpreted.
  if (envelope.version != kEnvelopeV1Version) return std::unexpected(CryptoError::UnsupportedProtocolVersion);

  // The salt, not the argument, decides whether a PIN takes part: for an envelope without a salt,
  // a PIN passed by the caller is ignored.
  std::optional<rendezvous::PinKey> pin_key;
  if (envelope.pin_salt) {
    // Refused before any key work, with the same message as a wrong PIN.
    if (!pin) return std::unexpected(CryptoError::AeadAuthentication);
    auto derived = rendezvous::derive_pin_key_owasp(*pin, *envelope.pin_salt);
    if (!derived) return std::unexpected(derived.error());
    pin_key = std::move(*derived);
  }

  // The extra key must match the one used in sealing, including its absence, for both sides to
  // reach the same traffic keys.
  auto keys = hybrid_kem::decapsulate_with_pin(recipient, envelope.hybrid_ct, extra_key_of(pin_key));
  pin_key.reset();
  if (!keys) return std::unexpected(keys.error());

  secret::SecretBytes plaintext;
  const auto opened = chunk_stream::unseal_to_writer_with_policy_aad(envelope.chunks, *keys, envelope.mode_id,
                                                                     envelope.envelope_id, std::nullopt, plaintext);
  // Chunks opened before the failing one are already in the buffer. They are dropped, so the
  // caller gets the whole payload or only an error.
  if (!opened) {
    plaintext.clear();
    return std::unexpected(opened.error());
  }
  return plaintext;
}

}  // namespace qor_zelvar_crypto::envelope
