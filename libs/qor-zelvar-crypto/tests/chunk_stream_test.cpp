/*
 * Tests chunked AES-256-GCM sealing and opening against a second implementation built here from
 * the format's tables and OpenSSL's EVP calls. Deterministic helpers produce keys, ids, digests
 * and payloads from seeds, so the sealing side and the independent check can each rebuild the same
 * inputs. The tests cover where payloads are split, the chunk size limits, streams altered in one
 * way each, the finished state of encryptor and decryptor, and the end of the 32-bit index range,
 * which is reached by starting the counter close to it.
 */
#include "qor_zelvar_crypto/chunk_stream.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qor_zelvar_crypto::chunk_stream {

// Opens the counter near the end of its range; the only way to reach index exhaustion in a test.
struct ChunkCounterTestAccess {
  // The first chunk sealed takes next_index as its index, and later ones count up from there.
  static std::expected<ChunkEncryptor, CryptoError> encryptor_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                 std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                 PolicyDigestView digest, std::uint32_t next_index) {
    return ChunkEncryptor::create_at(keys, mode_id, envelope_id, digest, next_index);
  }
  // The first chunk opened is expected to carry next_index.
  static std::expected<ChunkDecryptor, CryptoError> decryptor_at(const hybrid_kem::TrafficKeyMaterial& keys,
                                                                 std::uint8_t mode_id, EnvelopeIdView envelope_id,
                                                                 PolicyDigestView digest, std::uint32_t next_index) {
    return ChunkDecryptor::create_at(keys, mode_id, envelope_id, digest, next_index);
  }
};

namespace {

namespace secret = qor_zelvar_platform::secret;
using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, kPolicyDigestBytes>;
using EnvelopeId = std::array<std::uint8_t, kEnvelopeIdBytes>;

// Must differ from 1, the mode that the OtherMode case opens with.
constexpr std::uint8_t kModeId = 3;

// Steps by 7 modulo 256, so seed 0x11 gives 11, 18, 1F and so on. Another seed changes all bytes,
// both the 32-byte AES key at the front and the nonce prefix behind it.
std::array<std::uint8_t, hybrid_kem::kTrafficKeyBytes> traffic_bytes(std::uint8_t seed) {
  std::array<std::uint8_t, hybrid_kem::kTrafficKeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

// The default seed has to stay equal to the 0x11 that tests pass to evp_gcm and chunk_nonce, or
// the independent check would use a different key.
hybrid_kem::TrafficKeyMaterial traffic_keys(std::uint8_t seed = 0x11) {
  const auto bytes = traffic_bytes(seed);
  return hybrid_kem::TrafficKeyMaterial(secret::SecretArray<hybrid_kem::kTrafficKeyBytes>(bytes));
}

// Sixteen consecutive values, A0 to AF by default, so a shifted or reordered id would change the
// associated data.
EnvelopeId envelope_id(std::uint8_t seed = 0xA0) {
  EnvelopeId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

// Starts 5C, 5F, 5A for the default seed; the bytes vary by position, so a misplaced digest would
// be noticed.
Digest policy_digest(std::uint8_t seed = 0x5C) {
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(seed ^ (3 * i));
  return digest;
}

// The first term repeats after 256 bytes, so on its own it would make all full chunks identical.
// The i >> 9 term prevents that: byte 0 is 17, while byte 4096 is 17 ^ 8 = 25. A chunk opened at
// the wrong offset therefore compares unequal.
Bytes payload_of(std::size_t length) {
  Bytes payload(length);
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>((i * 131 + 17) ^ (i >> 9));
  return payload;
}

// The chunk layout written out from the format's tables, independent of the code under test:
// nonce = prefix (8) || index (u32 BE); associated data = 0x01|0x02, mode, id (16), index (u32 BE),
// final (1), and the digest (32) in version 2.
std::array<std::uint8_t, 12> chunk_nonce(std::uint8_t key_seed, std::uint32_t index) {
  const auto bytes = traffic_bytes(key_seed);
  std::array<std::uint8_t, 12> nonce{};
  // Copies what follows the 32-byte AES key, the eight-byte prefix, and leaves the last four nonce
  // bytes for the index.
  std::copy(bytes.begin() + 32, bytes.end(), nonce.begin());
  // Big-endian: index 0x0A0B0C0D fills bytes 8 to 11 with 0A 0B 0C 0D.
  for (int i = 0; i < 4; ++i) nonce[8 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  return nonce;
}

// Yields 1 + 1 + 16 + 4 + 1 = 23 bytes without a digest and 55 with one. Since the index and final
// flag are part of it, changing either on a sealed chunk breaks its tag.
Bytes chunk_aad(std::uint8_t mode_id, const EnvelopeId& id, std::uint32_t index, bool is_final,
                const std::optional<Digest>& digest) {
  Bytes aad;
  // The version byte follows from the digest's presence, so the two versions differ from the first
  // byte on.
  aad.push_back(digest ? 0x02 : 0x01);
  aad.push_back(mode_id);
  aad.insert(aad.end(), id.begin(), id.end());
  for (int shift = 24; shift >= 0; shift -= 8) aad.push_back(static_cast<std::uint8_t>(index >> shift));
  aad.push_back(is_final ? 0x01 : 0x00);
  if (digest) aad.insert(aad.end(), digest->begin(), digest->end());
  return aad;
}

// AES-256-GCM straight through OpenSSL's EVP interface, bypassing the platform wrapper.
struct EvpFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Encrypting returns the ciphertext with its 16-byte tag appended; decrypting takes that same
// layout and returns the plaintext. Any OpenSSL failure, a tag mismatch included, gives nullopt.
std::optional<Bytes> evp_gcm(bool encrypt, std::uint8_t key_seed, const std::array<std::uint8_t, 12>& nonce,
                             const Bytes& aad, const Bytes& input) {
  const auto key = traffic_bytes(key_seed);
  std::unique_ptr<EVP_CIPHER_CTX, EvpFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // Decrypting needs at least 16 bytes of input, since the subtraction is unsigned and would wrap
  // below that.
  const std::size_t text_length = encrypt ? input.size() : input.size() - 16;
  int length = 0;
  // A null output pointer tells OpenSSL that these bytes are associated data. They have to be
  // supplied before any text.
  if (EVP_CipherUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  if (!encrypt) {
    Bytes tag(input.end() - 16, input.end());
    // The expected tag must be set before the final call, which is where GCM compares it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) return std::nullopt;
  }
  // The extra 16 bytes hold the tag when encrypting; when decrypting they are cut off again at the
  // end.
  Bytes out(text_length + 16);
  // An empty text skips this step, and the tag then covers the associated data alone.
  if (text_length != 0 &&
      EVP_CipherUpdate(context.get(), out.data(), &length, input.data(), static_cast<int>(text_length)) != 1) {
    return std::nullopt;
  }
  // GCM writes no output here. When decrypting, this is the call that fails if the tag doesn't
  // match, so the plaintext isn't returned before it succeeds.
  if (EVP_CipherFinal_ex(context.get(), out.data() + text_length, &length) != 1) return std::nullopt;
  if (encrypt) {
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + text_length) != 1) {
      return std::nullopt;
    }
  } else {
    out.resize(text_length);
  }
  return out;
}

// A missing digest stays missing, which selects the version 1 associated data.
PolicyDigestView view_of(const std::optional<Digest>& digest) {
  if (!digest) return std::nullopt;
  return PolicyDigestView(*digest);
}

// Seals with the default key, id and mode. It returns a value, so it can't use ASSERT macros; on
// failure it records the error and returns an empty list, which is why callers assert the chunk
// count before indexing.
std::vector<EncryptedChunk> seal(const Bytes& payload, std::size_t chunk_size, const std::optional<Digest>& digest) {
  auto chunks = seal_reader_with_policy_aad(std::span<const std::uint8_t>(payload), traffic_keys(), kModeId,
                                            envelope_id(), chunk_size, view_of(digest));
  EXPECT_TRUE(chunks.has_value());
  return chunks ? std::move(*chunks) : std::vector<EncryptedChunk>{};
}

// ---------------------------------------------------------------------------------------------------
// Chunk boundaries, checked against an independent AES-GCM over the format's nonce and associated data

struct BoundaryCase {
  std::size_t payload_length;
  std::size_t chunk_size;
  // One length per expected chunk, tag not counted. An empty payload is listed as {0}: one empty
  // final chunk rather than none.
  std::vector<std::size_t> chunk_plaintext_lengths;
  bool with_digest;
};

class ChunkBoundaries : public testing::TestWithParam<BoundaryCase> {};

// Checks every chunk twice: alone, through OpenSSL with a nonce and associated data built here,
// and then as a whole stream through the code's own opener. An error made alike in sealing and
// opening would pass the second check but not the first.
TEST_P(ChunkBoundaries, SplitsAtTheChunkSizeAndEachChunkOpensWithPlainAesGcm) {
  const BoundaryCase& c = GetParam();
  const Bytes payload = payload_of(c.payload_length);
  const std::optional<Digest> digest = c.with_digest ? std::optional(policy_digest()) : std::nullopt;
  const auto chunks = seal(payload, c.chunk_size, digest);
  ASSERT_EQ(chunks.size(), c.chunk_plaintext_lengths.size());

  std::size_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(chunks[i].index, i);
    EXPECT_EQ(chunks[i].is_final, i + 1 == chunks.size());
    // Fatal on mismatch, because evp_gcm below relies on the 16-byte tag being there.
    ASSERT_EQ(chunks[i].ciphertext.size(), c.chunk_plaintext_lengths[i] + 16);
    const Bytes aad = chunk_aad(kModeId, envelope_id(), static_cast<std::uint32_t>(i), chunks[i].is_final, digest);
    ASSERT_EQ(aad.size(), c.with_digest ? 55U : 23U);
    const auto opened =
        evp_gcm(false, 0x11, chunk_nonce(0x11, static_cast<std::uint32_t>(i)), aad, chunks[i].ciphertext);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), payload.begin() + static_cast<std::ptrdiff_t>(offset)));
    offset += opened->size();
  }
  // Together with the comparisons above, this shows that the chunks cover the payload without gap
  // or overlap.
  EXPECT_EQ(offset, payload.size());

  secret::SecretBytes destination;
  const auto total =
      unseal_to_writer_with_policy_aad(chunks, traffic_keys(), kModeId, envelope_id(), view_of(digest), destination);
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, payload.size());
  EXPECT_EQ(destination.copy_to_vector(), payload);
}

// Sizes sit just below, on and just above the boundary. 4097 bytes split into 4096 and 1, while
// 8192 give two full chunks with no empty one behind them. The last row does the same at the
// largest allowed chunk size, 4 MiB.
INSTANTIATE_TEST_SUITE_P(Table, ChunkBoundaries,
                         testing::Values(BoundaryCase{0, 4096, {0}, true}, BoundaryCase{0, 4096, {0}, false},
                                         BoundaryCase{1, 4096, {1}, true}, BoundaryCase{4095, 4096, {4095}, false},
                                         BoundaryCase{4096, 4096, {4096}, true},
                                         BoundaryCase{4097, 4096, {4096, 1}, true},
                                         BoundaryCase{4097, 4096, {4096, 1}, false},
                                         BoundaryCase{8192, 4096, {4096, 4096}, true},
                                         BoundaryCase{3 * 65536 + 5, 65536, {65536, 65536, 65536, 5}, true},
                                         BoundaryCase{4194305, 4194304, {4194304, 1}, true}));

// After the 904-byte prefix, 5000 - 904 = 4096 bytes remain, exactly one chunk. The sealer must
// start at the reader's position, not at the beginning, and mark this full chunk final instead of
// adding an empty one.
TEST(ChunkSourceCursor, IsLeftAfterTheLastByteConsumed) {
  const Bytes payload = payload_of(5000);
  qor_zelvar_platform::bytes::ByteReader reader(payload);
  ASSERT_TRUE(reader.take(904).has_value());  // a caller that has read a prefix of its own
  const auto chunks = seal_reader_with_policy_aad(reader, traffic_keys(), kModeId, envelope_id(), 4096, std::nullopt);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_TRUE(reader.at_end());
  ASSERT_EQ(chunks->size(), 1U);
  EXPECT_EQ(chunks->front().ciphertext.size(), 4096U + 16U);
}

// ---------------------------------------------------------------------------------------------------
// Chunk size bounds

struct ChunkSizeCase {
  std::size_t chunk_size;
  bool accepted;
};

class ChunkSizeBounds : public testing::TestWithParam<ChunkSizeCase> {};

// The limits are inclusive: 4096 and 4194304 are accepted, one less and one more are refused. Ten
// bytes of payload fit in a single chunk at any accepted size.
TEST_P(ChunkSizeBounds, AcceptsFourKibibytesToFourMebibytes) {
  const Bytes payload = payload_of(10);
  qor_zelvar_platform::bytes::ByteReader reader(payload);
  const auto chunks =
      seal_reader_with_policy_aad(reader, traffic_keys(), kModeId, envelope_id(), GetParam().chunk_size, std::nullopt);
  if (GetParam().accepted) {
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->size(), 1U);
  } else {
    ASSERT_FALSE(chunks.has_value());
    EXPECT_EQ(chunks.error(), CryptoError::ChunkSizeConfig);
    EXPECT_EQ(to_string(chunks.error()), "invalid chunk size configuration");
    EXPECT_EQ(reader.position(), 0U);  // refused before anything was read
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkSizeBounds,
                         testing::Values(ChunkSizeCase{0, false}, ChunkSizeCase{4095, false}, ChunkSizeCase{4096, true},
                                         ChunkSizeCase{4194304, true}, ChunkSizeCase{4194305, false}));

// ---------------------------------------------------------------------------------------------------
// Tampering: a three-chunk version 2 stream opened after one change each

struct OpenContext {
  // The defaults match what seal used, so a case that leaves the context alone opens with the
  // right parameters and fails because of its chunks.
  std::uint8_t key_seed = 0x11;
  std::uint8_t mode_id = kModeId;
  EnvelopeId id = envelope_id();
  std::optional<Digest> digest = policy_digest();
};

struct TamperCase {
  std::string name;
  // Runs after sealing and before opening, and may alter the chunks, the opening parameters or
  // both.
  std::function<void(std::vector<EncryptedChunk>&, OpenContext&)> change;
  CryptoError error;
  // Counts whole chunks that were authenticated before the bad one; their plaintext stays in the
  // destination.
  std::size_t chunks_appended_before_failure;
};

class ChunkTampering : public testing::TestWithParam<TamperCase> {};

TEST_P(ChunkTampering, FailsWithTheExpectedErrorKeepingOnlyWhatOpenedBefore) {
  constexpr std::size_t kChunkSize = 4096;
  // 8292 bytes, which makes chunks of 4096, 4096 and 100.
  const Bytes payload = payload_of(2 * kChunkSize + 100);
  auto chunks = seal(payload, kChunkSize, policy_digest());
  ASSERT_EQ(chunks.size(), 3U);
  OpenContext context;
  GetParam().change(chunks, context);

  // Bytes placed in the destination beforehand show that opening appends and that a failure
  // doesn't clear what was there.
  const Bytes already_there = {0xEE, 0xDD};
  secret::SecretBytes destination(already_there);
  const auto total = unseal_to_writer_with_policy_aad(chunks, traffic_keys(context.key_seed), context.mode_id,
                                                      context.id, view_of(context.digest), destination);
  ASSERT_FALSE(total.has_value());
  EXPECT_EQ(total.error(), GetParam().error);

  Bytes expected = already_there;
  // Three chunks would count as 12288 bytes, more than the payload has, so the last short chunk is
  // handled by capping at 8292.
  const std::size_t kept = std::min(GetParam().chunks_appended_before_failure * kChunkSize, payload.size());
  expected.insert(expected.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(kept));
  EXPECT_EQ(destination.copy_to_vector(), expected);
}

// The opener then meets index 1 where it expects 0 and stops before appending anything.
void swap_first_two(std::vector<EncryptedChunk>& chunks, OpenContext&) {
  std::swap(chunks[0], chunks[1]);
}

// A wrong order, gap, repeat, missing end or chunk after the final one is a sequence error.
// Changes to the final flag, the ciphertext, the key or the associated data leave the order intact
// and show up as authentication errors. A ciphertext of 15 bytes, too short to hold a tag, is
// reported the same way. Where the final chunk is dropped, both earlier chunks have been appended
// already, so the caller must not treat output as complete until the call succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkTampering,
    testing::Values(
        TamperCase{"EmptyList", [](auto& chunks, auto&) { chunks.clear(); }, CryptoError::ChunkSequence, 0},
        TamperCase{"FirstTwoSwapped", swap_first_two, CryptoError::ChunkSequence, 0},
        TamperCase{"MiddleChunkMissing", [](auto& chunks, auto&) { chunks.erase(chunks.begin() + 1); },
                   CryptoError::ChunkSequence, 1},
        TamperCase{"FirstChunkRepeated", [](auto& chunks, auto&) { chunks.insert(chunks.begin() + 1, chunks[0]); },
                   CryptoError::ChunkSequence, 1},
        TamperCase{"FinalChunkDropped", [](auto& chunks, auto&) { chunks.pop_back(); }, CryptoError::ChunkSequence, 2},
        TamperCase{"CopyAppendedAfterFinal", [](auto& chunks, auto&) { chunks.push_back(chunks[1]); },
                   CryptoError::ChunkSequence, 3},
        TamperCase{"FinalCopyRenumberedAfterFinal",
                   [](auto& chunks, auto&) {
                     // Index 3 is the next in sequence, so the index can't be the reason for
                     // refusal. The tag wouldn't match either, and the sequence error shows that
                     // the finished state is checked before it.
                     chunks.push_back(chunks[2]);
                     chunks[3].index = 3;
                   },
                   CryptoError::ChunkSequence, 3},
        TamperCase{"FirstChunkMarkedFinal", [](auto& chunks, auto&) { chunks[0].is_final = true; },
                   CryptoError::AeadAuthentication, 0},
        TamperCase{"FinalChunkMarkedNotFinal", [](auto& chunks, auto&) { chunks[2].is_final = false; },
                   CryptoError::AeadAuthentication, 2},
        TamperCase{"CiphertextByteFlipped", [](auto& chunks, auto&) { chunks[1].ciphertext[7] ^= 0x01; },
                   CryptoError::AeadAuthentication, 1},
        TamperCase{"TagByteFlipped", [](auto& chunks, auto&) { chunks[0].ciphertext.back() ^= 0x80; },
                   CryptoError::AeadAuthentication, 0},
        TamperCase{"ShorterThanATag", [](auto& chunks, auto&) { chunks[0].ciphertext.resize(15); },
                   CryptoError::AeadAuthentication, 0},
        TamperCase{"OtherKey", [](auto&, auto& context) { context.key_seed = 0x12; }, CryptoError::AeadAuthentication,
                   0},
        TamperCase{"OtherMode", [](auto&, auto& context) { context.mode_id = 1; }, CryptoError::AeadAuthentication, 0},
        TamperCase{"OtherEnvelopeId", [](auto&, auto& context) { context.id[15] ^= 0x01; },
                   CryptoError::AeadAuthentication, 0},
        TamperCase{"OtherDigest", [](auto&, auto& context) { context.digest->at(31) ^= 0x01; },
                   CryptoError::AeadAuthentication, 0},
        TamperCase{"DigestMissingWhenOpening", [](auto&, auto& context) { context.digest.reset(); },
                   CryptoError::AeadAuthentication, 0}),
    [](const testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

// The opposite direction of DigestMissingWhenOpening. The associated data differs in its version
// byte and in length, so the tag can't match and nothing is written.
TEST(ChunkAssociatedDataVersions, AChunkSealedWithoutDigestNeverOpensWithOne) {
  const Bytes payload = payload_of(100);
  const auto chunks = seal(payload, 4096, std::nullopt);
  ASSERT_EQ(chunks.size(), 1U);
  const Digest digest = policy_digest();
  secret::SecretBytes destination;
  const auto total =
      unseal_to_writer_with_policy_aad(chunks, traffic_keys(), kModeId, envelope_id(), digest, destination);
  ASSERT_FALSE(total.has_value());
  EXPECT_EQ(total.error(), CryptoError::AeadAuthentication);
  EXPECT_TRUE(destination.empty());
}

// ---------------------------------------------------------------------------------------------------
// Encryptor and decryptor states

TEST(ChunkEncryptorState, RefusesAnyChunkAfterTheFinalOne) {
  const EnvelopeId id = envelope_id();
  auto encryptor = ChunkEncryptor::create(traffic_keys(), kModeId, id, std::nullopt);
  ASSERT_TRUE(encryptor.has_value());
  // The true argument marks the chunk as final, which ends the stream even though the index could
  // still go up.
  ASSERT_TRUE(encryptor->seal_chunk(payload_of(3), true).has_value());
  EXPECT_TRUE(encryptor->finished());
  const auto after = encryptor->seal_chunk(payload_of(3), false);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), CryptoError::ChunkSequence);
}

// Drives the decryptor directly, without the wrapper that opens a whole list.
TEST(ChunkDecryptorState, OpensChunksOneByOneAndRefusesAnyAfterTheFinal) {
  const Bytes payload = payload_of(4097);
  const auto chunks = seal(payload, 4096, policy_digest());
  ASSERT_EQ(chunks.size(), 2U);
  const EnvelopeId id = envelope_id();
  const Digest digest = policy_digest();
  auto decryptor = ChunkDecryptor::create(traffic_keys(), kModeId, id, digest);
  ASSERT_TRUE(decryptor.has_value());
  const auto first = decryptor->open_chunk(chunks[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->copy_to_vector(), Bytes(payload.begin(), payload.begin() + 4096));
  const auto second = decryptor->open_chunk(chunks[1]);
  ASSERT_TRUE(second.has_value());
  // 4097 bytes leave a single byte for the second chunk.
  EXPECT_EQ(second->copy_to_vector(), Bytes{payload.back()});
  EXPECT_TRUE(decryptor->finished());
  // Presents the final chunk again; it was valid a moment ago, so the refusal comes from the
  // decryptor's state.
  const auto again = decryptor->open_chunk(chunks[1]);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), CryptoError::ChunkSequence);
}

// ---------------------------------------------------------------------------------------------------
// The end of the 32-bit index space

TEST(ChunkIndexSpace, EncryptorMakesChunk4294967294AndNothingAfterIt) {
  // Index 2^32 - 2 is the last one usable; 2^32 - 1 is where the counter stops, so it can't wrap
  // to 0 and reuse a nonce.
  const EnvelopeId id = envelope_id();
  const Digest digest = policy_digest();
  auto encryptor = ChunkCounterTestAccess::encryptor_at(traffic_keys(), kModeId, id, digest, 4294967294U);
  ASSERT_TRUE(encryptor.has_value());
  const Bytes plaintext = payload_of(40);
  // Sealed as not final, so that the refusals below come from the exhausted index and not from a
  // finished stream.
  const auto chunk = encryptor->seal_chunk(plaintext, false);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->index, 4294967294U);
  const auto opened = evp_gcm(false, 0x11, chunk_nonce(0x11, 4294967294U),
                              chunk_aad(kModeId, id, 4294967294U, false, digest), chunk->ciphertext);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext);

  // Tries both flags, since a final chunk gets no exception at the end of the range.
  for (const bool is_final : {false, true}) {
    const auto refused = encryptor->seal_chunk(plaintext, is_final);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CryptoError::ChunkSequence);
  }
}

TEST(ChunkIndexSpace, NonceAndAssociatedDataCarryEveryByteOfTheIndex) {
  const EnvelopeId id = envelope_id();
  // Four different non-zero bytes, so that a dropped or swapped byte of the index gives another
  // nonce and the independent decryption fails.
  constexpr std::uint32_t kIndex = 0x0A0B0C0DU;
  auto encryptor = ChunkCounterTestAccess::encryptor_at(traffic_keys(), kModeId, id, std::nullopt, kIndex);
  ASSERT_TRUE(encryptor.has_value());
  const Bytes plaintext = payload_of(64);
  const auto chunk = encryptor->seal_chunk(plaintext, true);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->index, kIndex);
  const auto opened = evp_gcm(false, 0x11, chunk_nonce(0x11, kIndex),
                              chunk_aad(kModeId, id, kIndex, true, std::nullopt), chunk->ciphertext);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext);
}

// Creation at the last index succeeds; the refusal comes with the first chunk, so callers must
// check seal_chunk's result as well.
TEST(ChunkIndexSpace, EncryptorStartingAtTheLastIndexRefusesAtOnce) {
  const EnvelopeId id = envelope_id();
  auto encryptor = ChunkCounterTestAccess::encryptor_at(traffic_keys(), kModeId, id, std::nullopt, 4294967295U);
  ASSERT_TRUE(encryptor.has_value());
  const auto refused = encryptor->seal_chunk(payload_of(1), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CryptoError::ChunkSequence);
}

TEST(ChunkIndexSpace, DecryptorOpensChunk4294967294) {
  const EnvelopeId id = envelope_id();
  const Digest digest = policy_digest();
  const Bytes plaintext = payload_of(33);
  // Sealed through OpenSSL rather than the encryptor, so the decryptor is tested against the
  // format itself.
  const auto sealed =
      evp_gcm(true, 0x11, chunk_nonce(0x11, 4294967294U), chunk_aad(kModeId, id, 4294967294U, true, digest), plaintext);
  ASSERT_TRUE(sealed.has_value());
  auto decryptor = ChunkCounterTestAccess::decryptor_at(traffic_keys(), kModeId, id, digest, 4294967294U);
  ASSERT_TRUE(decryptor.has_value());
  const auto opened = decryptor->open_chunk(EncryptedChunk{4294967294U, true, *sealed});
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->copy_to_vector(), plaintext);
}

TEST(ChunkIndexSpace, DecryptorRefusesAnAuthenticChunk4294967295AfterCheckingItsTag) {
  const EnvelopeId id = envelope_id();
  const Digest digest = policy_digest();
  const Bytes plaintext = payload_of(33);
  // The encryptor refuses this index, so an authentic chunk that carries it has to be made with
  // evp_gcm.
  auto sealed =
      evp_gcm(true, 0x11, chunk_nonce(0x11, 4294967295U), chunk_aad(kModeId, id, 4294967295U, true, digest), plaintext);
  ASSERT_TRUE(sealed.has_value());

  auto decryptor = ChunkCounterTestAccess::decryptor_at(traffic_keys(), kModeId, id, digest, 4294967295U);
  ASSERT_TRUE(decryptor.has_value());
  secret::SecretBytes destination(Bytes{0x42});
  const auto refused = decryptor->open_chunk_append(EncryptedChunk{4294967295U, true, *sealed}, destination);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CryptoError::ChunkSequence);
  // The tag was valid, yet the destination still holds just its original byte: a refused chunk
  // must not leave plaintext behind.
  EXPECT_EQ(destination.copy_to_vector(), Bytes{0x42});

  // The tag is checked first, so an altered chunk at that index is an authentication failure.
  (*sealed)[0] ^= 0x01;
  // A new decryptor keeps the earlier refusal from influencing this result.
  auto fresh = ChunkCounterTestAccess::decryptor_at(traffic_keys(), kModeId, id, digest, 4294967295U);
  ASSERT_TRUE(fresh.has_value());
  const auto altered = fresh->open_chunk(EncryptedChunk{4294967295U, true, *sealed});
  ASSERT_FALSE(altered.has_value());
  EXPECT_EQ(altered.error(), CryptoError::AeadAuthentication);
}

}  // namespace
}  // namespace qor_zelvar_crypto::chunk_stream
