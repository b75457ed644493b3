#pragma once
// The version 1 sealed envelope: a JSON document carrying one payload sealed for one hybrid public key,
// and the seal and unseal of an opaque byte string into and out of it.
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

#include "qor_zelvar_crypto/chunk_stream.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/hybrid_kem_json.hpp"
#include "qor_zelvar_platform/json_record.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::envelope {

inline constexpr std::uint8_t kEnvelopeV1Version = 1;
// Every version 1 seal uses this chunk size, whatever the payload's size.
inline constexpr std::size_t kEnvelopeV1ChunkBytes = 65'536;
inline constexpr std::size_t kEnvelopeV1PinSaltBytes = 16;
inline constexpr std::size_t kHoldTokenHashBytes = 32;
inline constexpr std::string_view kHoldTokenLabel = "Qor-Zelvar-v1-HoldToken";

using HoldToken = std::optional<std::span<const std::uint8_t>>;

// The field order is the key order of the JSON form and the element order of its array form.
struct ZelvarEnvelope {
  std::uint8_t version = kEnvelopeV1Version;  // unsealing refuses every other value
  std::uint8_t mode_id = 0;                   // bound into every chunk, not tested otherwise
  std::array<std::uint8_t, chunk_stream::kEnvelopeIdBytes> envelope_id{};
  hybrid_kem::HybridCiphertext hybrid_ct;
  std::vector<chunk_stream::EncryptedChunk> chunks;
  // Nothing reads it back: it only binds the sender's hold token to this envelope.
  std::optional<std::array<std::uint8_t, kHoldTokenHashBytes>> hold_to_unseal_token_hash;
  std::optional<std::array<std::uint8_t, kEnvelopeV1PinSaltBytes>> pin_salt;  // present exactly with a PIN

  // Compact JSON, keys in field order, both optional keys always written (null when absent).
  [[nodiscard]] std::string to_json() const;
  // One JSON value with only white space around it, in either form. Only the shape is tested here; the
  // error is the JSON reader's message with its position, which callers pass on as it is.
  [[nodiscard]] static std::expected<ZelvarEnvelope, qor_zelvar_platform::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<ZelvarEnvelope, qor_zelvar_platform::json::Error> from_json(
      std::span<const std::uint8_t> bytes);

  friend bool operator==(const ZelvarEnvelope&, const ZelvarEnvelope&) = default;
};

// The array form may stop after six elements (`pin_salt` absent); the hold-token digest may be null there
// but not left off. In the object form both optional keys may be missing.
constexpr auto json_record(std::type_identity<ZelvarEnvelope>) {
  namespace json = qor_zelvar_platform::json;
  using E = ZelvarEnvelope;
  return json::record<E>("ZelvarEnvelope", json::field("version", &E::version), json::field("mode_id", &E::mode_id),
                         json::field("envelope_id", &E::envelope_id), json::field("hybrid_ct", &E::hybrid_ct),
                         json::field("chunks", &E::chunks),
                         json::field("hold_to_unseal_token_hash", &E::hold_to_unseal_token_hash),
                         json::field("pin_salt", &E::pin_salt, {.may_be_left_off = true}));
}

// SHA-256("Qor-Zelvar-v1-HoldToken" || envelope_id || hold_token): a token of any length, the empty one too.
[[nodiscard]] qor_zelvar_platform::sha2::Sha256Digest compute_hold_token_hash(
    std::span<const std::uint8_t, chunk_stream::kEnvelopeIdBytes> envelope_id,
    std::span<const std::uint8_t> hold_token);

// seal_in_memory_with_pin without a PIN.
[[nodiscard]] std::expected<ZelvarEnvelope, CryptoError> seal_in_memory(const hybrid_kem::HybridPublicKey& recipient,
                                                                        std::uint8_t mode_id,
                                                                        std::span<const std::uint8_t> payload,
                                                                        HoldToken hold_token);

// In order: the envelope id is drawn; with a PIN the salt is drawn and the PIN key derived from the PIN as
// given (the PIN key's rules and errors apply); the version 1 encapsulation; the payload sealed in
// 65536-byte chunks without a policy digest; the hold-token digest when a token is given. Errors pass
// through unchanged (EntropySource for a failed draw); nothing is returned on failure.
[[nodiscard]] std::expected<ZelvarEnvelope, CryptoError> seal_in_memory_with_pin(
    const hybrid_kem::HybridPublicKey& recipient, std::uint8_t mode_id, std::span<const std::uint8_t> payload,
    HoldToken hold_token, std::optional<std::string_view> pin);

// unseal_in_memory_with_pin without a PIN.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> unseal_in_memory(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope);

// In order: version other than 1 (UnsupportedProtocolVersion); a salt without a PIN (AeadAuthentication,
// before any key work), else the PIN key from the PIN as given; the version 1 decapsulation; the chunks
// opened with the envelope's own mode id and id. A PIN given for an envelope without salt is ignored.
// Errors of the steps pass through unchanged; the partly opened plaintext is wiped on failure.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> unseal_in_memory_with_pin(
    const hybrid_kem::HybridKeyPair& recipient, const ZelvarEnvelope& envelope, std::optional<std::string_view> pin);

}  // namespace qor_zelvar_crypto::envelope
