/*
 * Splits a byte stream into numbered AES-GCM chunks and opens them again in the same order. Both
 * directions build a ChunkBinding from the traffic keys' nonce prefix, the mode, the envelope ID
 * and an optional policy digest; it supplies the nonce and associated data for each index. The
 * encryptor and the decryptor each keep a counter and a finished flag, so chunks must be opened in
 * sealing order and nothing follows the final one. The reader and writer functions at the end
 * drive these two classes over a whole payload. Create both sides with the same mode, ID and
 * digest, or authentication fails.
 */
#include "qor_zelvar_crypto/chunk_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qor_zelvar_crypto::chunk_stream {
namespace {

namespace aes_gcm = qor_zelvar_platform::aes_gcm;
namespace bytes = qor_zelvar_platform::bytes;
namespace secret = qor_zelvar_platform::secret;

// The first byte of the associated data tells whether a policy digest follows, so a chunk sealed
// with a digest cannot authenticate as one sealed without it, or the reverse.
constexpr std::uint8_t kAssociatedDataV1Tag = 0x01;
constexpr std::uint8_t kAssociatedDataV2Tag = 0x02;
// Associated data layout: tag at byte 0, mode at 1, envelope ID from 2, big-endian index at 18 to
// 21, final flag at 22, then the policy digest from 23 when there is one. Sealed chunks depend on
// these offsets, so moving one makes existing ciphertext unreadable.
constexpr std::size_t kIndexOffset = 18;
constexpr std::size_t kFinalOffset = 22;
constexpr std::size_t kDigestOffset = 23;

// Writes the most significant byte first whatever the host's byte order, so 258 becomes 00 00 01
// 02. The caller provides four writable bytes.
void write_u32_big_endian(std::uint32_t value, std::uint8_t* out) noexcept {
  out[0] = static_cast<std::uint8_t>(value >> 24U);
  out[1] = static_cast<std::uint8_t>(value >> 16U);
  out[2] = static_cast<std::uint8_t>(value >> 8U);
  out[3] = static_cast<std::uint8_t>(value);
}

// Compares against the room left before adding, because the unsigned sum itself would wrap to a
// small number. A sum that does not fit stays at the maximum.
[[nodiscard]] std::uint64_t saturating_add(std::uint64_t total, std::uint64_t more) noexcept {
  return more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + more;
}

}  // namespace

namespace detail {

// Fills in the parts that stay the same for the whole stream. The index and the final flag are
// written later, per chunk, by nonce_for and associated_data_for.
ChunkBinding::ChunkBinding(std::span<const std::uint8_t, kNoncePrefixBytes> nonce_prefix, std::uint8_t mode_id,
                           EnvelopeIdView envelope_id, PolicyDigestView policy_digest) noexcept {
  std::ranges::copy(nonce_prefix, nonce_.data());
  associated_data_[0] = policy_digest ? kAssociatedDataV2Tag : kAssociatedDataV1Tag;
  associated_data_[1] = mode_id;
  std::ranges::copy(envelope_id, associated_data_.begin() + 2);
  if (policy_digest) {
    std::ranges::copy(*policy_digest, associated_data_.begin() + kDigestOffset);
    associated_data_size_ = kAssociatedDataV2Bytes;
  } else {
    associated_data_size_ = kAssociatedDataV1Bytes;
  }
}

// Puts the index behind the fixed prefix, which gives each index of a stream its own nonce. The
// result points into this object's buffer, so the next call overwrites it.
aes_gcm::NonceView ChunkBinding::nonce_for(std::uint32_t index) noexcept {
  write_u32_big_endian(index, nonce_.data() + kNoncePrefixBytes);
  return nonce_.span();
}

// Authenticates position and finality along with the ciphertext: changing the index or the final
// flag of a sealed chunk makes opening fail. The view covers only the bytes of the chosen layout
// and, like the nonce, is overwritten by the next call.
std::span<const std::uint8_t> ChunkBinding::associated_data_for(std::uint32_t index, bool is_final) noexcept {
  write_u32_big_endian(index, associated_data_.data() + kIndexOffset);
  associated_data_[kFinalOffset] = is_final ? 0x01 : 0x00;
  return std::span(associated_data_).first(associated_data_size_);
}

}  // namespace detail

ChunkEncryptor::ChunkEncryptor(aes_gcm::Cipher cipher, detail::ChunkBinding binding, std::uint32_t next_index) noexcept
    : cipher_(std::move(cipher)), binding_(std::move(binding)), next_index_(next_index) {}

std::expected<ChunkEncryptor, CryptoError> ChunkEncryptor::create(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                  std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                  PolicyDigestView policy_digest) {
  return create_at(keys, mode_id, envelope_id, policy_digest, 0);
}

// Starts the counter at next_index instead of 0, to continue a stream. The caller must pass an
// index not yet sealed under these keys, because the nonce depends only on prefix and index, and
// AES-GCM loses its protection when a nonce repeats under one key.
std::expected<ChunkEncryptor, CryptoError> ChunkEncryptor::create_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                     std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                     PolicyDigestView policy_digest,
                                                                     std::uint32_t next_index) {
  auto cipher = aes_gcm::Cipher::create(keys.aes_key());
  if (!cipher) return std::unexpected(CryptoError::AeadEncryption);
  return ChunkEncryptor(std::move(*cipher),
                        detail::ChunkBinding(keys.nonce_prefix(), mode_id, envelope_id, policy_digest), next_index);
}

std::expected<EncryptedChunk, CryptoError> ChunkEncryptor::seal_chunk(std::span<const std::uint8_t> plaintext,
                                                                      bool is_final) {
  // After the final chunk, or once the counter has reached kExhaustedIndex, sealing is refused
  // with a sequence error before the cipher is touched.
  if (next_index_ == kExhaustedIndex || finished_) return std::unexpected(CryptoError::ChunkSequence);

  EncryptedChunk chunk{next_index_, is_final, {}};
  // Room for plaintext and tag together, so appending needs no reallocation.
  chunk.ciphertext.reserve(plaintext.size() + kTagBytes);
  const auto nonce = binding_.nonce_for(next_index_);
  const auto associated_data = binding_.associated_data_for(next_index_, is_final);
  if (!cipher_.seal_append(nonce, associated_data, plaintext, chunk.ciphertext)) {
    return std::unexpected(CryptoError::AeadEncryption);
  }
  // The state moves only after a successful seal, so a failure leaves the counter and the finished
  // flag as they were.
  ++next_index_;
  if (is_final) finished_ = true;
  return chunk;
}

ChunkDecryptor::ChunkDecryptor(aes_gcm::Cipher cipher, detail::ChunkBinding binding, std::uint32_t next_index) noexcept
    : cipher_(std::move(cipher)), binding_(std::move(binding)), next_index_(next_index) {}

std::expected<ChunkDecryptor, CryptoError> ChunkDecryptor::create(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                  std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                  PolicyDigestView policy_digest) {
  return create_at(keys, mode_id, envelope_id, policy_digest, 0);
}

// Mirrors the encryptor's create_at. The start index must equal the index of the first chunk
// handed in, or that chunk is refused as out of sequence. A cipher that cannot be set up is
// reported as an authentication error on this side.
std::expected<ChunkDecryptor, CryptoError> ChunkDecryptor::create_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                     std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                     PolicyDigestView policy_digest,
                                                                     std::uint32_t next_index) {
  auto cipher = aes_gcm::Cipher::create(keys.aes_key());
  if (!cipher) return std::unexpected(CryptoError::AeadAuthentication);
  return ChunkDecryptor(std::move(*cipher),
                        detail::ChunkBinding(keys.nonce_prefix(), mode_id, envelope_id, policy_digest), next_index);
}

// Appends the plaintext of the next expected chunk to the destination and returns how many bytes
// were added, which is 0 for an empty chunk. Bytes already in the destination are kept.
std::expected<std::size_t, CryptoError> ChunkDecryptor::open_chunk_append(const EncryptedChunk& chunk,
                                                                          secret::SecretBytes& destination) {
  // Order and finality are settled before any decryption is attempted.
  if (finished_ || chunk.index != next_index_) return std::unexpected(CryptoError::ChunkSequence);

  const std::size_t previous_size = destination.size();
  const auto nonce = binding_.nonce_for(next_index_);
  // The final flag comes from the chunk itself, but it is part of the authenticated data, so a
  // flipped flag fails here instead of ending the stream early.
  const auto associated_data = binding_.associated_data_for(next_index_, chunk.is_final);
  if (!cipher_.open_append(nonce, associated_data, chunk.ciphertext, destination)) {
    return std::unexpected(CryptoError::AeadAuthentication);
  }
  // The exhausted index is checked after decryption, so a forged chunk there reports an
  // authentication error and a genuine one a sequence error. Either way the counter does not move
  // past it.
  if (next_index_ == kExhaustedIndex) {
    destination.resize(previous_size);  // wipes the plaintext just appended
    return std::unexpected(CryptoError::ChunkSequence);
  }
  ++next_index_;
  if (chunk.is_final) finished_ = true;
  return destination.size() - previous_size;
}

std::expected<secret::SecretBytes, CryptoError> ChunkDecryptor::open_chunk(const EncryptedChunk& chunk) {
  secret::SecretBytes plaintext;
  if (auto opened = open_chunk_append(chunk, plaintext); !opened) return std::unexpected(opened.error());
  return plaintext;
}

std::expected<std::vector<EncryptedChunk>, CryptoError> seal_reader_with_policy_aad(
    bytes::ByteReader& source, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, std::size_t chunk_size, PolicyDigestView policy_digest) {
  if (chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize) return std::unexpected(CryptoError::ChunkSizeConfig);

  auto encryptor = ChunkEncryptor::create(keys, mode_id, envelope_id, policy_digest);
  if (!encryptor) return std::unexpected(encryptor.error());
  // The in-memory source tells its length, so the list is sized once.
  std::vector<EncryptedChunk> chunks;
  // Rounds the division up: two full chunks plus one byte give 3. An empty source still counts 1,
  // since it is sealed as a single empty final chunk.
  chunks.reserve(std::max<std::size_t>(1, source.remaining() / chunk_size + (source.remaining() % chunk_size != 0)));
  // One plaintext buffer for the whole stream; it wipes its full length when released, on every path.
  // A source shorter than a chunk never fills more than its own length, so the buffer needs no more.
  secret::SecretBytes working_buffer(std::min(chunk_size, std::max<std::size_t>(source.remaining(), 1)));

  // With a source of exactly two chunk sizes, the first pass fills the buffer, reads one byte
  // ahead and seals a non-final chunk. The second starts with that byte, takes the rest, finds
  // nothing further and seals the final chunk.
  std::size_t filled = 0;
  while (true) {
    const std::size_t room = chunk_size - filled;
    const auto piece = source.take(std::min(room, source.remaining()));
    if (piece && !piece->empty()) {
      std::memcpy(working_buffer.data() + filled, piece->data(), piece->size());
      filled += piece->size();
    }

    // A full buffer is final only when the source has nothing after it: a one-byte look-ahead decides,
    // so a payload of an exact multiple of the chunk size never ends with an empty chunk.
    std::optional<std::uint8_t> next_byte;
    if (filled == chunk_size) next_byte = source.read_u8();
    const bool is_final = !next_byte.has_value();

    auto chunk = encryptor->seal_chunk(working_buffer.span().first(filled), is_final);
    if (!chunk) return std::unexpected(chunk.error());
    chunks.push_back(std::move(*chunk));
    if (is_final) return chunks;

    // The look-ahead byte has already left the reader, so it must open the next chunk or it would
    // be lost. Overwriting the buffer is fine now because the previous chunk has been sealed into
    // its own vector.
    working_buffer[0] = *next_byte;
    filled = 1;
  }
}

std::expected<std::vector<EncryptedChunk>, CryptoError> seal_reader_with_policy_aad(
    std::span<const std::uint8_t> source, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, std::size_t chunk_size, PolicyDigestView policy_digest) {
  bytes::ByteReader reader(source);
  return seal_reader_with_policy_aad(reader, keys, mode_id, envelope_id, chunk_size, policy_digest);
}

// Returns the number of plaintext bytes appended. On an error, chunks opened before the failing
// one remain in the destination, so the caller must discard them.
std::expected<std::uint64_t, CryptoError> unseal_to_writer_with_policy_aad(
    std::span<const EncryptedChunk> chunks, const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
    EnvelopeIdView envelope_id, PolicyDigestView policy_digest, secret::SecretBytes& destination) {
  auto decryptor = ChunkDecryptor::create(keys, mode_id, envelope_id, policy_digest);
  if (!decryptor) return std::unexpected(decryptor.error());
  if (chunks.empty()) return std::unexpected(CryptoError::ChunkSequence);

  // Every chunk is already in memory, so their plaintext total is known and bounded: grow the
  // destination once instead of once per chunk.
  std::uint64_t expected_plaintext = 0;
  for (const EncryptedChunk& chunk : chunks) {
    // A ciphertext shorter than the tag counts as 0 here; a plain subtraction would wrap to a huge
    // size. Such a chunk is left for the decryptor to refuse.
    expected_plaintext =
        saturating_add(expected_plaintext, chunk.ciphertext.size() - std::min(chunk.ciphertext.size(), kTagBytes));
  }
  destination.reserve(destination.size() + static_cast<std::size_t>(expected_plaintext));

  std::uint64_t total = 0;
  for (const EncryptedChunk& chunk : chunks) {
    auto opened = decryptor->open_chunk_append(chunk, destination);
    if (!opened) return std::unexpected(opened.error());
    total = saturating_add(total, *opened);
  }
  // Each chunk may be valid while the tail of the stream has been cut off. Only an authenticated
  // final chunk sets the finished flag, so a shortened list ends here.
  if (!decryptor->finished()) return std::unexpected(CryptoError::ChunkSequence);
  return total;
}

}  // namespace qor_zelvar_crypto::chunk_stream
