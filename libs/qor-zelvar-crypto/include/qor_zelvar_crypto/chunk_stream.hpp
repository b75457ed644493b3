#pragma once
// A payload as a sequence of numbered AES-256-GCM chunks, each bound to the envelope's mode, identifier,
// its own position and finality and, in version 2, the digest of the envelope's header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/aes_gcm.hpp"
#include "qor_zelvar_platform/bytes.hpp"
#include "qor_zelvar_platform/json_record.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::chunk_stream {

inline constexpr std::size_t kMinChunkSize = 4096;
inline constexpr std::size_t kMaxChunkSize = 4194304;
inline constexpr std::size_t kTagBytes = qor_zelvar_platform::aes_gcm::kTagBytes;
inline constexpr std::size_t kEnvelopeIdBytes = 16;
inline constexpr std::size_t kPolicyDigestBytes = 32;
inline constexpr std::size_t kNoncePrefixBytes = 8;
// Without a policy digest (version 1 envelopes) and with one (version 2).
inline constexpr std::size_t kAssociatedDataV1Bytes = 23;
inline constexpr std::size_t kAssociatedDataV2Bytes = 55;
// No chunk carries this index: it marks the counter as spent.
inline constexpr std::uint32_t kExhaustedIndex = std::numeric_limits<std::uint32_t>::max();

using EnvelopeIdView = std::span<const std::uint8_t, kEnvelopeIdBytes>;
// Present for version 2 envelopes, absent for version 1.
using PolicyDigestView = std::optional<std::span<const std::uint8_t, kPolicyDigestBytes>>;

struct EncryptedChunk {
  std::uint32_t index = 0;
  bool is_final = false;
  std::vector<std::uint8_t> ciphertext;  // ciphertext || 16-byte tag

  friend bool operator==(const EncryptedChunk&, const EncryptedChunk&) = default;
};

// JSON form inside the JSON envelope: an object with these keys (written in this order), or an array of
// the three fields.
constexpr auto json_record(std::type_identity<EncryptedChunk>) {
  namespace json = qor_zelvar_platform::json;
  return json::record<EncryptedChunk>("EncryptedChunk", json::field("index", &EncryptedChunk::index),
                                      json::field("is_final", &EncryptedChunk::is_final),
                                      json::field("ciphertext", &EncryptedChunk::ciphertext));
}

namespace detail {

// The per-chunk nonce (prefix || index) and associated data of one stream, kept in place so that each
// chunk only rewrites its index and final flag. The nonce prefix is key material and is wiped with it.
class ChunkBinding {
 public:
  ChunkBinding(std::span<const std::uint8_t, kNoncePrefixBytes> nonce_prefix, std::uint8_t mode_id,
               EnvelopeIdView envelope_id, PolicyDigestView policy_digest) noexcept;

  [[nodiscard]] qor_zelvar_platform::aes_gcm::NonceView nonce_for(std::uint32_t index) noexcept;
  [[nodiscard]] std::span<const std::uint8_t> associated_data_for(std::uint32_t index, bool is_final) noexcept;

 private:
  qor_zelvar_platform::secret::SecretArray<qor_zelvar_platform::aes_gcm::kNonceBytes> nonce_;
  std::array<std::uint8_t, kAssociatedDataV2Bytes> associated_data_{};
  std::size_t associated_data_size_ = 0;
};

}  // namespace detail

// Seals the chunks of one stream in order; refuses anything after the final chunk and after index
// 4294967294. Not copyable; its key schedule and nonce prefix are wiped when it is released.
class ChunkEncryptor {
 public:
  // Fails with AeadEncryption when the cipher cannot be keyed.
  [[nodiscard]] static std::expected<ChunkEncryptor, CryptoError> create(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                         std::uint8_t mode_id,
                                                                         EnvelopeIdView envelope_id,
                                                                         PolicyDigestView policy_digest);

  // ChunkSequence after the final chunk or with the index space spent; AeadEncryption when sealing fails.
  [[nodiscard]] std::expected<EncryptedChunk, CryptoError> seal_chunk(std::span<const std::uint8_t> plaintext,
                                                                      bool is_final);

  [[nodiscard]] std::uint32_t next_index() const noexcept { return next_index_; }
  [[nodiscard]] bool finished() const noexcept { return finished_; }

 private:
  friend struct ChunkCounterTestAccess;  // starts the counter near its end, for the exhaustion tests

  ChunkEncryptor(qor_zelvar_platform::aes_gcm::Cipher cipher, detail::ChunkBinding binding,
                 std::uint32_t next_index) noexcept;
  [[nodiscard]] static std::expected<ChunkEncryptor, CryptoError> create_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                            std::uint8_t mode_id,
                                                                            EnvelopeIdView envelope_id,
                                                                            PolicyDigestView policy_digest,
                                                                            std::uint32_t next_index);

  qor_zelvar_platform::aes_gcm::Cipher cipher_;
  detail::ChunkBinding binding_;
  std::uint32_t next_index_ = 0;
  bool finished_ = false;
};

// Opens the chunks of one stream, accepting only the next index and nothing after the final chunk.
class ChunkDecryptor {
 public:
  // Fails with AeadAuthentication when the cipher cannot be keyed.
  [[nodiscard]] static std::expected<ChunkDecryptor, CryptoError> create(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                         std::uint8_t mode_id,
                                                                         EnvelopeIdView envelope_id,
                                                                         PolicyDigestView policy_digest);

  // The chunk's plaintext (secret). ChunkSequence for a chunk out of order, after the final one or
  // numbered 4294967295; AeadAuthentication when its tag does not verify.
  [[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> open_chunk(
      const EncryptedChunk& chunk);
  // The same, decrypting straight onto the end of `destination` and returning the plaintext length; on
  // failure `destination` keeps its previous contents and whatever it briefly held beyond them is wiped.
  [[nodiscard]] std::expected<std::size_t, CryptoError> open_chunk_append(
      const EncryptedChunk& chunk, qor_zelvar_platform::secret::SecretBytes& destination);

  [[nodiscard]] std::uint32_t next_index() const noexcept { return next_index_; }
  [[nodiscard]] bool finished() const noexcept { return finished_; }

 private:
  friend struct ChunkCounterTestAccess;

  ChunkDecryptor(qor_zelvar_platform::aes_gcm::Cipher cipher, detail::ChunkBinding binding,
                 std::uint32_t next_index) noexcept;
  [[nodiscard]] static std::expected<ChunkDecryptor, CryptoError> create_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                            std::uint8_t mode_id,
                                                                            EnvelopeIdView envelope_id,
                                                                            PolicyDigestView policy_digest,
                                                                            std::uint32_t next_index);

  qor_zelvar_platform::aes_gcm::Cipher cipher_;
  detail::ChunkBinding binding_;
  std::uint32_t next_index_ = 0;
  bool finished_ = false;
};

// Seals everything the cursor has left as chunks of `chunk_size` plaintext bytes (4096 to 4194304),
// the last one final; an empty source gives one empty final chunk. The cursor ends after the last byte
// consumed. Errors: ChunkSizeConfig (checked first), ChunkSequence, AeadEncryption; no chunk on error.
[[nodiscard]] std::expected<std::vector<EncryptedChunk>, CryptoError> seal_reader_with_policy_aad(
    qor_zelvar_platform::bytes::ByteReader& source, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, std::size_t chunk_size, PolicyDigestView policy_digest);
// The same over a whole in-memory payload.
[[nodiscard]] std::expected<std::vector<EncryptedChunk>, CryptoError> seal_reader_with_policy_aad(
    std::span<const std::uint8_t> source, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, std::size_t chunk_size, PolicyDigestView policy_digest);

// Opens the chunks in list order, appending each plaintext to `destination`, and returns the number of
// bytes appended (saturating at the largest u64). Errors: ChunkSequence (empty list, order, a stream
// cut off before its final chunk), AeadAuthentication. On error `destination` keeps the plaintext of the
// chunks opened before the failing one; the caller discards it.
[[nodiscard]] std::expected<std::uint64_t, CryptoError> unseal_to_writer_with_policy_aad(
    std::span<const EncryptedChunk> chunks, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, PolicyDigestView policy_digest, qor_zelvar_platform::secret::SecretBytes& destination);

}  // namespace qor_zelvar_crypto::chunk_stream
