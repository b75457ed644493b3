// The version 1 JSON envelope: its JSON form in both directions, the seal and unseal of a byte string,
// the hold-token digest, and the order in which the seal and the unseal test their inputs.
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_platform/random_testing.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

using hybrid_kem::HybridKeyPair;
using hybrid_kem::HybridPublicKey;
using qor_zelvar_platform::random::testing::ScopedRandomFailure;
using Bytes = std::vector<std::uint8_t>;

// Written over kLinkMode in the "mode id changed" case; any value other than the sealed one would
// do there.
constexpr std::uint8_t kRendezvousMode = 1;
// The JSON text tests spell this value out as "mode_id":3, so the constant and those literals have
// to change together.
constexpr std::uint8_t kLinkMode = 3;
constexpr std::uint8_t kInboxMode = 4;
// The unseal table repeats these digits with white space around them and, as 4822, with the last
// one changed. A new PIN here means new literals there.
constexpr std::string_view kPin = "4821";

// value() throws when no pair was generated, so a failure ends the calling test here and no test
// goes on without keys.
HybridKeyPair make_pair() {
  return std::move(HybridKeyPair::generate().value());
}

// Gives the same bytes for the same size and seed, without a short period. i * 31 alone repeats
// modulo 256 every 256 bytes, which would make all full chunks of a payload equal; i / 251 shifts
// that. With seed 1, byte 0 is 1, while byte 65536, the first of the second chunk, is 1 + 0 + 261
// = 262, stored as 6. Chunks joined in the wrong order therefore show up in a comparison.
Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 251);
  return out;
}

Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Dereferences without a test of its own, so a caller asserts has_value() first; reading an
// expected that holds an error is undefined.
Bytes opened_bytes(const std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError>& opened) {
  return opened->copy_to_vector();
}

// AES-256-GCM opening with OpenSSL directly: nonce = prefix || index (BE32), associated data = 0x01 ||
// mode || envelope id || index (BE32) || final flag, as the version 1 chunk binding is defined.
std::optional<Bytes> open_chunk_independently(const hybrid_kem::TrafficKeyMaterial& keys, std::uint8_t mode_id,
                                              std::span<const std::uint8_t, 16> envelope_id,
                                              const chunk_stream::EncryptedChunk& chunk) {
  // Most significant byte first: index 1 becomes 00 00 00 01. The nonce and the associated data
  // both use this form.
  const auto be32 = [](std::uint32_t v) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  // No IV length is set on the context below, so OpenSSL reads its GCM default of 12 bytes: the 4
  // index bytes leave 8 for the prefix.
  Bytes nonce(keys.nonce_prefix().begin(), keys.nonce_prefix().end());
  const auto index = be32(chunk.index);
  nonce.insert(nonce.end(), index.begin(), index.end());
  // Comes to 1 + 1 + 16 + 4 + 1 = 23 bytes. The fields have fixed widths and no separators, so
  // their order alone gives them meaning, and a swap of two appends makes the tag check fail.
  Bytes aad = {0x01, mode_id};
  aad.insert(aad.end(), envelope_id.begin(), envelope_id.end());
  aad.insert(aad.end(), index.begin(), index.end());
  aad.push_back(chunk.is_final ? 0x01 : 0x00);
  // The tag takes the last 16 bytes. Without this test a shorter input would wrap the unsigned
  // subtraction below to a huge body length.
  if (chunk.ciphertext.size() < 16) return std::nullopt;

  const std::size_t body = chunk.ciphertext.size() - 16;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The 16 spare bytes keep data() non-null when the body is empty. EVP_DecryptUpdate takes a null
  // output pointer to mean associated data, not ciphertext.
  Bytes plain(body + 16);
  int length = 0;
  int final_length = 0;
  // Copied because EVP_CIPHER_CTX_ctrl wants a non-const pointer and the chunk is const.
  Bytes tag(chunk.ciphertext.end() - 16, chunk.ciphertext.end());
  // The order is fixed by GCM: key and nonce, associated data, ciphertext, then the expected tag
  // before the final call, which compares it. The && chain stops at the first failure. The second
  // update overwrites length, so the final call is given the end of the plaintext and not an
  // offset from the associated data.
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keys.aes_key().data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, chunk.ciphertext.data(), static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &final_length) == 1;
  if (!ok) return std::nullopt;
  // Cuts off the spare bytes, and is reached only once the tag has matched.
  plain.resize(body);
  return plain;
}

Bytes openssl_sha256(const Bytes& input) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), digest.data());
  return digest;
}

// ---- Seal and unseal ----

struct SizeCase {
  std::size_t payload_bytes;
  // One entry for each expected chunk, in order, without the tag; the entries add up to
  // payload_bytes.
  std::vector<std::size_t> chunk_plaintext_bytes;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe the
// parameter; without it a failure would show raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.payload_bytes << " bytes";
}

class EnvelopeV1Sizes : public testing::TestWithParam<SizeCase> {};

// Opens the same envelope along two paths. Chunk by chunk, the OpenSSL helper proves that the
// format is the defined one, which a seal and an unseal sharing one mistake could not show. Then
// the library's own unseal runs on a copy that went through JSON.
TEST_P(EnvelopeV1Sizes, SealsIn65536ByteChunksThatOpenIndependentlyAndRoundTrip) {
  const HybridKeyPair pair = make_pair();
  const Bytes payload = pattern(GetParam().payload_bytes);
  auto envelope = seal_in_memory(pair.public_key(), kInboxMode, payload, std::nullopt);
  ASSERT_TRUE(envelope.has_value()) << envelope.error();
  EXPECT_EQ(envelope->version, 1);
  EXPECT_EQ(envelope->mode_id, kInboxMode);
  EXPECT_FALSE(envelope->pin_salt.has_value());
  EXPECT_FALSE(envelope->hold_to_unseal_token_hash.has_value());

  const auto& expected_sizes = GetParam().chunk_plaintext_bytes;
  // Has to stop the test on a mismatch, because the loop below indexes the chunks by the expected
  // count.
  ASSERT_EQ(envelope->chunks.size(), expected_sizes.size());
  // The recipient's pair recovers the traffic keys the seal used. No PIN goes in, since the
  // envelope carries no salt.
  const auto keys = hybrid_kem::decapsulate_with_pin(pair, envelope->hybrid_ct, std::nullopt);
  ASSERT_TRUE(keys.has_value());
  Bytes joined;
  for (std::size_t i = 0; i < expected_sizes.size(); ++i) {
    const auto& chunk = envelope->chunks[i];
    EXPECT_EQ(chunk.index, i);
    // True for the last position only. With two chunks, i = 0 gives 1 == 2, false, and i = 1 gives
    // 2 == 2, true.
    EXPECT_EQ(chunk.is_final, i + 1 == expected_sizes.size());
    // The 16 extra bytes are the GCM tag, so a full chunk of 65536 bytes is stored as 65552.
    EXPECT_EQ(chunk.ciphertext.size(), expected_sizes[i] + 16);
    const auto plain = open_chunk_independently(*keys, kInboxMode, envelope->envelope_id, chunk);
    ASSERT_TRUE(plain.has_value()) << "chunk " << i;
    joined.insert(joined.end(), plain->begin(), plain->end());
  }
  EXPECT_EQ(joined, payload);

  const auto read = ZelvarEnvelope::from_json(envelope->to_json());
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // Compared as a whole before unsealing, so a field lost in JSON is reported here even if
  // unsealing does not look at it.
  EXPECT_EQ(*read, *envelope);
  const auto opened = unseal_in_memory(pair, *read);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened_bytes(opened), payload);
}

// Sizes on both sides of the chunk limit. An empty payload still gives one final chunk of 0 bytes,
// and exactly 65536 bytes give one final chunk with no empty one after it. 200000 is 3 * 65536 +
// 3392, hence three full chunks and a short one.
INSTANTIATE_TEST_SUITE_P(PayloadLengths, EnvelopeV1Sizes,
                         testing::Values(SizeCase{0, {0}}, SizeCase{1, {1}}, SizeCase{65535, {65535}},
                                         SizeCase{65536, {65536}}, SizeCase{65537, {65536, 1}},
                                         SizeCase{200000, {65536, 65536, 65536, 3392}}));

TEST(EnvelopeV1, AnotherKeyPairCannotOpen) {
  const HybridKeyPair pair = make_pair();
  const auto envelope = seal_in_memory(pair.public_key(), kLinkMode, pattern(100), std::nullopt);
  ASSERT_TRUE(envelope.has_value());
  // The error comes from the chunk tag and not from decapsulation: ML-KEM answers a ciphertext
  // made for another key with a different secret instead of a failure, so the wrong keys are
  // noticed only when a chunk is opened.
  EXPECT_EQ(unseal_in_memory(make_pair(), *envelope).error(), CryptoError::AeadAuthentication);
}

TEST(EnvelopeV1, TwoSealsOfOnePayloadShareNothingButTheirShape) {
  const HybridKeyPair pair = make_pair();
  // Long enough for two chunks, 65536 and 4464 bytes, so the loop below compares a full chunk and
  // a partial one.
  const Bytes payload = pattern(70000);
  const auto first = seal_in_memory(pair.public_key(), kLinkMode, payload, bytes_of("token"));
  const auto second = seal_in_memory(pair.public_key(), kLinkMode, payload, bytes_of("token"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->envelope_id, second->envelope_id);
  EXPECT_NE(first->hybrid_ct.ml_kem_ct, second->hybrid_ct.ml_kem_ct);
  EXPECT_NE(first->hybrid_ct.ephemeral_x25519_pk, second->hybrid_ct.ephemeral_x25519_pk);
  // Both seals got the same token. The digests differ because the envelope id is hashed in with
  // it.
  EXPECT_NE(first->hold_to_unseal_token_hash, second->hold_to_unseal_token_hash);
  ASSERT_EQ(first->chunks.size(), second->chunks.size());
  for (std::size_t i = 0; i < first->chunks.size(); ++i) {
    EXPECT_NE(first->chunks[i].ciphertext, second->chunks[i].ciphertext) << "chunk " << i;
  }
}

// ---- Hold-token digest ----

class HoldTokenDigest : public testing::TestWithParam<std::size_t> {};

// Rebuilds the digest input by hand and compares it with both the field in the envelope and
// compute_hold_token_hash, so the two cannot drift apart together unnoticed.
TEST_P(HoldTokenDigest, IsSha256OfLabelEnvelopeIdAndToken) {
  const HybridKeyPair pair = make_pair();
  const Bytes token = pattern(GetParam(), 0x40);
  const auto envelope = seal_in_memory(pair.public_key(), kLinkMode, pattern(10), token);
  ASSERT_TRUE(envelope.has_value());
  ASSERT_TRUE(envelope->hold_to_unseal_token_hash.has_value());

  // 23 label bytes without a terminating zero, then the 16 id bytes, then the token, with no
  // length fields between them. A 17-byte token makes 56 bytes in all.
  Bytes input = bytes_of("Qor-Zelvar-v1-HoldToken");
  input.insert(input.end(), envelope->envelope_id.begin(), envelope->envelope_id.end());
  input.insert(input.end(), token.begin(), token.end());
  const Bytes expected = openssl_sha256(input);
  EXPECT_EQ(Bytes(envelope->hold_to_unseal_token_hash->begin(), envelope->hold_to_unseal_token_hash->end()), expected);
  const auto direct = compute_hold_token_hash(envelope->envelope_id, token);
  EXPECT_EQ(Bytes(direct.begin(), direct.end()), expected);
}

// Length 0 matters: an empty token still produces a digest, unlike std::nullopt, which leaves the
// field unset.
INSTANTIATE_TEST_SUITE_P(TokenLengths, HoldTokenDigest, testing::Values(0, 17, 1000));

// The digest is not part of the associated data and unsealing takes no token, so neither a changed
// digest nor an absent one affects the result. A caller that relies on the token has to compare
// the digest itself.
TEST(HoldTokenDigestUse, UnsealingIgnoresTheDigest) {
  const HybridKeyPair pair = make_pair();
  auto envelope = seal_in_memory(pair.public_key(), kLinkMode, pattern(10), bytes_of("hold-to-unseal-17"));
  ASSERT_TRUE(envelope.has_value());
  envelope->hold_to_unseal_token_hash->fill(0xEE);
  EXPECT_TRUE(unseal_in_memory(pair, *envelope).has_value());
  envelope->hold_to_unseal_token_hash.reset();
  EXPECT_TRUE(unseal_in_memory(pair, *envelope).has_value());
}

// ---- Unsealing: every fault and the order of the checks ----

struct Sealed {
  // The recipient of both envelopes below, so one pair serves the plain and the pinned cases.
  HybridKeyPair pair;
  ZelvarEnvelope plain;   // no PIN, two chunks
  ZelvarEnvelope pinned;  // sealed with kPin
  // What both envelopes open to when nothing was changed.
  Bytes payload;
};

// The two envelopes differ in their optional fields as well: plain has a token digest and no salt,
// pinned has a salt and no digest. The JSON tests rely on this to see each field both present and
// null.
Sealed make_sealed() {
  HybridKeyPair pair = make_pair();
  // One byte over a chunk, giving chunks of 65536 and 1 bytes. The cases that swap, drop or mark
  // chunks need indices 0 and 1 to exist.
  Bytes payload = pattern(65537);
  auto plain = seal_in_memory(pair.public_key(), kLinkMode, payload, bytes_of("token"));
  auto pinned = seal_in_memory_with_pin(pair.public_key(), kLinkMode, payload, std::nullopt, kPin);
  return Sealed{std::move(pair), std::move(plain.value()), std::move(pinned.value()), std::move(payload)};
}

// Sealed once for the whole program: the PIN key derivation is deliberately slow.
const Sealed& sealed() {
  // Built on the first call, not at program start, and shared as const from then on. A test that
  // wants to change an envelope works on a copy.
  static const Sealed instance = make_sealed();
  return instance;
}

// Names the envelope to start from instead of holding one, so building the parameter table needs
// no seal and no PIN derivation.
enum class Base { Plain, Pinned };

struct UnsealCase {
  std::string behaviour;
  Base base;
  // Applied to a copy of the base envelope; nullptr leaves it as sealed.
  std::function<void(ZelvarEnvelope&)> change;
  // std::nullopt means that no PIN was given, which is a different case from a PIN that breaks the
  // rules. The views point at literals and kPin, which outlive the table.
  std::optional<std::string_view> pin;
  std::optional<CryptoError> expected;  // none: opens to the payload
};

void PrintTo(const UnsealCase& c, std::ostream* os) {
  *os << c.behaviour;
}

// Leaves 1567 bytes, one fewer than an ML-KEM-1024 ciphertext has.
void short_ciphertext(ZelvarEnvelope& e) {
  e.hybrid_ct.ml_kem_ct.pop_back();
}
// The presence of a salt is what turns the envelope into one that needs a PIN; the cases using
// this never get as far as deriving a key from it.
void add_salt(ZelvarEnvelope& e) {
  e.pin_salt = std::array<std::uint8_t, 16>{};
}

class EnvelopeV1Unseal : public testing::TestWithParam<UnsealCase> {};

// The order the table fixes: version, salt without a PIN, PIN rules, ML-KEM ciphertext length,
// degenerate X25519 result, then the chunks. Cases carrying two faults prove it, since the error
// returned has to be that of the earlier check.
TEST_P(EnvelopeV1Unseal, GivesTheFirstFaultInCheckOrder) {
  const Sealed& s = sealed();
  // A copy, because the shared envelopes must stay as sealed for the tests that follow.
  ZelvarEnvelope envelope = GetParam().base == Base::Plain ? s.plain : s.pinned;
  // Calling an empty std::function would throw, so the nullptr cases are skipped here.
  if (GetParam().change) GetParam().change(envelope);
  const auto opened = unseal_in_memory_with_pin(s.pair, envelope, GetParam().pin);
  if (GetParam().expected) {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), *GetParam().expected) << opened.error();
  } else {
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened_bytes(opened), s.payload);
  }
}

// Shows which faults are noticed by which means. Mode, envelope id and final flag are in the
// associated data, so changing them fails the tag. Swapped, missing or surplus chunks are a
// ChunkSequence error instead. Marking the first chunk final gives AeadAuthentication although
// another chunk follows it, so that chunk is opened before the surplus one is noticed. A wrong
// PIN, or a PIN ignored because its salt is gone, merely yields other keys and ends at the tag as
// well.
INSTANTIATE_TEST_SUITE_P(
    Faults, EnvelopeV1Unseal,
    testing::Values(
        UnsealCase{"untouched envelope opens", Base::Plain, nullptr, std::nullopt, std::nullopt},
        UnsealCase{"a PIN for an envelope without salt is ignored", Base::Plain, nullptr, "1", std::nullopt},
        UnsealCase{"version 2", Base::Plain, [](ZelvarEnvelope& e) { e.version = 2; }, std::nullopt,
                   CryptoError::UnsupportedProtocolVersion},
        UnsealCase{"version 0", Base::Plain, [](ZelvarEnvelope& e) { e.version = 0; }, std::nullopt,
                   CryptoError::UnsupportedProtocolVersion},
        UnsealCase{"version checked before the salt", Base::Plain,
                   [](ZelvarEnvelope& e) {
                     // The salt without a PIN would by itself give AeadAuthentication, so the
                     // version error shows which check ran first.
                     e.version = 2;
                     add_salt(e);
                   },
                   std::nullopt, CryptoError::UnsupportedProtocolVersion},
        UnsealCase{"version checked before ciphertext and chunks", Base::Plain,
                   [](ZelvarEnvelope& e) {
                     // Three faults at once: InvalidCiphertext and ChunkSequence would be the
                     // answers to the other two.
                     e.version = 255;
                     short_ciphertext(e);
                     e.chunks.clear();
                   },
                   std::nullopt, CryptoError::UnsupportedProtocolVersion},
        UnsealCase{"salt without PIN", Base::Plain, add_salt, std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"salt without PIN refused before key work", Base::Plain,
                   [](ZelvarEnvelope& e) {
                     // The short ciphertext alone gives InvalidCiphertext. Getting
                     // AeadAuthentication means the missing PIN was refused before the ciphertext
                     // length was looked at.
                     add_salt(e);
                     short_ciphertext(e);
                   },
                   std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"mode id changed", Base::Plain, [](ZelvarEnvelope& e) { e.mode_id = kRendezvousMode; }, std::nullopt,
                   CryptoError::AeadAuthentication},
        UnsealCase{"envelope id changed", Base::Plain, [](ZelvarEnvelope& e) { e.envelope_id[15] ^= 0x01; },
                   std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"ML-KEM ciphertext bit flipped", Base::Plain,
                   [](ZelvarEnvelope& e) { e.hybrid_ct.ml_kem_ct[700] ^= 0x10; }, std::nullopt,
                   CryptoError::AeadAuthentication},
        UnsealCase{"ML-KEM ciphertext of 1567 bytes", Base::Plain, short_ciphertext, std::nullopt,
                   CryptoError::InvalidCiphertext},
        UnsealCase{"ciphertext checked before the chunks", Base::Plain,
                   [](ZelvarEnvelope& e) {
                     // An empty chunk list alone gives ChunkSequence, so InvalidCiphertext puts
                     // the length check ahead of it.
                     short_ciphertext(e);
                     e.chunks.clear();
                   },
                   std::nullopt, CryptoError::InvalidCiphertext},
        UnsealCase{"all-zero ephemeral key", Base::Plain,
                   [](ZelvarEnvelope& e) {
                     // With the chunks cleared as well, DegenerateSharedSecret can only come from
                     // a check made before the chunk sequence is judged.
                     e.hybrid_ct.ephemeral_x25519_pk.fill(0);
                     e.chunks.clear();
                   },
                   std::nullopt, CryptoError::DegenerateSharedSecret},
        UnsealCase{"chunk byte changed", Base::Plain, [](ZelvarEnvelope& e) { e.chunks[1].ciphertext[0] ^= 0x80; },
                   std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"first chunk marked final", Base::Plain, [](ZelvarEnvelope& e) { e.chunks[0].is_final = true; },
                   std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"chunks swapped", Base::Plain, [](ZelvarEnvelope& e) { std::swap(e.chunks[0], e.chunks[1]); },
                   std::nullopt, CryptoError::ChunkSequence},
        UnsealCase{"final chunk dropped", Base::Plain, [](ZelvarEnvelope& e) { e.chunks.pop_back(); }, std::nullopt,
                   CryptoError::ChunkSequence},
        UnsealCase{"no chunks", Base::Plain, [](ZelvarEnvelope& e) { e.chunks.clear(); }, std::nullopt,
                   CryptoError::ChunkSequence},
        UnsealCase{"a chunk after the final one", Base::Plain,
                   [](ZelvarEnvelope& e) { e.chunks.push_back(e.chunks[1]); }, std::nullopt,
                   CryptoError::ChunkSequence},
        UnsealCase{"right PIN", Base::Pinned, nullptr, kPin, std::nullopt},
        UnsealCase{"right PIN with surrounding white space", Base::Pinned, nullptr, " 4821\n", std::nullopt},
        UnsealCase{"wrong PIN", Base::Pinned, nullptr, "4822", CryptoError::AeadAuthentication},
        UnsealCase{"no PIN", Base::Pinned, nullptr, std::nullopt, CryptoError::AeadAuthentication},
        UnsealCase{"a PIN outside the PIN rules, before key work", Base::Pinned, short_ciphertext, "12",
                   CryptoError::InvalidRendezvousCode},
        UnsealCase{"salt removed: the PIN is ignored and the keys differ", Base::Pinned,
                   [](ZelvarEnvelope& e) { e.pin_salt.reset(); }, kPin, CryptoError::AeadAuthentication}));

// ---- Sealing: random failures and the order of the checks ----

struct SealCase {
  std::string behaviour;
  // Works on a copy of the public key; nullptr leaves the recipient valid.
  std::function<void(HybridPublicKey&)> change_recipient;
  std::optional<std::string_view> pin;
  std::optional<std::size_t> failing_draw;  // this draw and every later one fail
  CryptoError expected;
  // Counts the failing draw too: when draw 0 fails, one draw was attempted. The number shows how
  // far the seal got before it stopped.
  std::size_t draws_attempted;
};

void PrintTo(const SealCase& c, std::ostream* os) {
  *os << c.behaviour;
}

class EnvelopeV1SealFaults : public testing::TestWithParam<SealCase> {};

// Checks the error and the number of draws together. The error alone could not tell whether a
// check came before or after a draw.
TEST_P(EnvelopeV1SealFaults, GivesTheFirstFaultAndNoEnvelope) {
  const HybridKeyPair pair = make_pair();
  HybridPublicKey recipient = pair.public_key();
  if (GetParam().change_recipient) GetParam().change_recipient(recipient);
  // Created after make_pair(), so key generation neither fails nor counts. The default of 1000
  // lies far beyond the four draws a seal makes at most, so it only counts.
  ScopedRandomFailure failure(GetParam().failing_draw.value_or(1000));
  const auto envelope = seal_in_memory_with_pin(recipient, kLinkMode, pattern(100), bytes_of("t"), GetParam().pin);
  ASSERT_FALSE(envelope.has_value());
  EXPECT_EQ(envelope.error(), GetParam().expected) << envelope.error();
  EXPECT_EQ(failure.draws_seen(), GetParam().draws_attempted);
}

// Leaves 1567 bytes, one fewer than an ML-KEM-1024 encapsulation key has.
void short_key(HybridPublicKey& k) {
  k.ml_kem_ek.pop_back();
}

// Draws count from 0: envelope id, then the salt if there is a PIN, then the ephemeral key and the
// encapsulation randomness. A PIN thus moves the last one from draw 2 to draw 3. The counts place
// the checks between the draws: a short encapsulation key stops after 1 draw, before the ephemeral
// key is made, while the X25519 fault needs that key and stops after 2. The PIN rules also stop at
// 2, after the salt.
INSTANTIATE_TEST_SUITE_P(
    Faults, EnvelopeV1SealFaults,
    testing::Values(
        SealCase{"envelope id draw fails", nullptr, std::nullopt, 0, CryptoError::EntropySource, 1},
        SealCase{"envelope id drawn before the recipient is checked", short_key, std::nullopt, 0,
                 CryptoError::EntropySource, 1},
        SealCase{"salt draw fails", nullptr, kPin, 1, CryptoError::EntropySource, 2},
        SealCase{"salt drawn before the PIN rules apply", nullptr, "12", 1, CryptoError::EntropySource, 2},
        SealCase{"a PIN outside the PIN rules", nullptr, "12", std::nullopt, CryptoError::InvalidRendezvousCode, 2},
        SealCase{"a blank PIN is a PIN outside the rules", nullptr, "  ", std::nullopt,
                 CryptoError::InvalidRendezvousCode, 2},
        SealCase{"PIN rules before the recipient is checked", short_key, "12", std::nullopt,
                 CryptoError::InvalidRendezvousCode, 2},
        SealCase{"encapsulation key of 1567 bytes", short_key, std::nullopt, std::nullopt,
                 CryptoError::InvalidEncapsulationKey, 1},
        SealCase{"all-zero X25519 key", [](HybridPublicKey& k) { k.x25519_pk.fill(0); }, std::nullopt, std::nullopt,
                 CryptoError::DegenerateSharedSecret, 2},
        SealCase{"ephemeral key draw fails", nullptr, std::nullopt, 1, CryptoError::EntropySource, 2},
        SealCase{"encapsulation randomness fails", nullptr, std::nullopt, 2, CryptoError::EntropySource, 3},
        SealCase{"encapsulation randomness fails with a PIN", nullptr, kPin, 3, CryptoError::EntropySource, 4}));

TEST(EnvelopeV1SealDraws, EveryDrawOfASealFailingGivesTheEntropyError) {
  const HybridKeyPair pair = make_pair();
  // Covers a seal without a PIN and one with it, as only the second draws a salt.
  for (const std::optional<std::string_view> pin : {std::optional<std::string_view>(), std::optional(kPin)}) {
    std::size_t draws = 0;
    {
      // The inner block ends this counter before the loop below installs its own failures, so the
      // two never overlap.
      ScopedRandomFailure count_only(1000);
      ASSERT_TRUE(seal_in_memory_with_pin(pair.public_key(), kLinkMode, pattern(10), std::nullopt, pin).has_value());
      draws = count_only.draws_seen();
    }
    EXPECT_EQ(draws, pin ? 4U : 3U);  // id, (salt,) ephemeral secret, encapsulation message
    // Runs over the count just measured, so a draw added to the seal is tried here without a
    // change to the loop; only the expected count above would need one.
    for (std::size_t failing = 0; failing < draws; ++failing) {
      ScopedRandomFailure failure(failing, false);
      const auto envelope = seal_in_memory_with_pin(pair.public_key(), kLinkMode, pattern(10), std::nullopt, pin);
      ASSERT_FALSE(envelope.has_value()) << "draw " << failing;
      // Compares the text where the table above compares the enumerator, so a wrong message is
      // noticed as well.
      EXPECT_EQ(to_string(envelope.error()), "csprng entropy source failed");
    }
  }
}

// ---- JSON form ----

TEST(EnvelopeV1Json, WritesCompactJsonWithEveryKeyInFieldOrder) {
  const Sealed& s = sealed();
  // Between them the two envelopes show both optional fields once with a value and once as null.
  for (const ZelvarEnvelope* envelope : {&s.plain, &s.pinned}) {
    const std::string text = envelope->to_json();
    // Can cover the whole text because neither the keys nor the values contain white space.
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    // ordered_json keeps the keys as they stood in the text. The plain nlohmann::json sorts them,
    // and the order check below would then say nothing about the writer.
    const auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "mode_id", "envelope_id", "hybrid_ct", "chunks",
                                              "hold_to_unseal_token_hash", "pin_salt"}));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["mode_id"], kLinkMode);
    // Byte strings are written as arrays of numbers, which is why they can be read back as a
    // vector of bytes.
    EXPECT_EQ(doc["envelope_id"].get<Bytes>(), Bytes(envelope->envelope_id.begin(), envelope->envelope_id.end()));
    const auto& ct = doc["hybrid_ct"];
    EXPECT_EQ(ct.begin().key(), "ml_kem_ct");
    EXPECT_EQ(ct["ml_kem_ct"].get<Bytes>(), envelope->hybrid_ct.ml_kem_ct);
    EXPECT_EQ(ct["ephemeral_x25519_pk"].get<Bytes>().size(), 32U);
    ASSERT_EQ(doc["chunks"].size(), envelope->chunks.size());
    for (std::size_t i = 0; i < envelope->chunks.size(); ++i) {
      const auto& chunk = doc["chunks"][i];
      std::vector<std::string> chunk_keys;
      for (const auto& [key, value] : chunk.items()) chunk_keys.push_back(key);
      EXPECT_EQ(chunk_keys, (std::vector<std::string>{"index", "is_final", "ciphertext"}));
      EXPECT_EQ(chunk["index"], i);
      EXPECT_EQ(chunk["is_final"], envelope->chunks[i].is_final);
      EXPECT_EQ(chunk["ciphertext"].get<Bytes>(), envelope->chunks[i].ciphertext);
    }
  }
  // operator[] on a mutable document adds a null for an absent key, so this line cannot tell null
  // from missing; the key list checked above does that.
  EXPECT_EQ(nlohmann::json::parse(s.plain.to_json())["pin_salt"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(s.plain.to_json())["hold_to_unseal_token_hash"].size(), 32U);
  EXPECT_EQ(nlohmann::json::parse(s.pinned.to_json())["hold_to_unseal_token_hash"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(s.pinned.to_json())["pin_salt"].size(), 16U);
}

// Goes through both overloads of from_json, text and bytes, which must accept the same document
// and give equal envelopes.
TEST(EnvelopeV1Json, ReadsBackEqualFromTextAndFromBytes) {
  const Sealed& s = sealed();
  for (const ZelvarEnvelope* envelope : {&s.plain, &s.pinned}) {
    const std::string text = envelope->to_json();
    const auto from_text = ZelvarEnvelope::from_json(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    EXPECT_EQ(*from_text, *envelope);
    const Bytes bytes = bytes_of(text);
    const auto from_bytes = ZelvarEnvelope::from_json(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(from_bytes.has_value());
    EXPECT_EQ(*from_bytes, *envelope);
  }
}

// Changes the first occurrence only. If the text is not there, the expectation records it and
// replace() then throws for the position npos, so a stale pattern cannot pass as an unchanged
// document.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Every changed text still has a valid shape and is read without error; the fault appears only
// when the envelope is unsealed.
TEST(EnvelopeV1Json, ChangesMadeInTheTextAreCaughtWhenUnsealing) {
  const Sealed& s = sealed();
  const std::string text = s.plain.to_json();
  const auto unseal_text = [&](const std::string& changed) {
    const auto envelope = ZelvarEnvelope::from_json(changed);
    EXPECT_TRUE(envelope.has_value());
    const auto opened = unseal_in_memory(s.pair, *envelope);
    return opened ? std::string("opened") : to_string(opened.error());
  };
  EXPECT_EQ(unseal_text(text), "opened");
  EXPECT_EQ(unseal_text(replaced(text, R"({"version":1,)", R"({"version":2,)")), "unsupported protocol version");
  EXPECT_EQ(unseal_text(replaced(text, R"("mode_id":3,)", R"("mode_id":4,)")), "aead authentication failed");
  const std::string first_id_byte = R"("envelope_id":[)" + std::to_string(s.plain.envelope_id[0]) + ",";
  // Flipping the lowest bit gives a different number that still fits a byte: 7 becomes 6, 0
  // becomes 1 and 255 becomes 254. Reading therefore succeeds and the associated data differs.
  const std::string other_id_byte =
      R"("envelope_id":[)" + std::to_string(static_cast<std::uint8_t>(s.plain.envelope_id[0] ^ 1)) + ",";
  EXPECT_EQ(unseal_text(replaced(text, first_id_byte, other_id_byte)), "aead authentication failed");
  // The first match is chunk 0, the only one of the two chunks that is not final.
  EXPECT_EQ(unseal_text(replaced(text, R"("is_final":false)", R"("is_final":true)")), "aead authentication failed");
  // Unknown keys are skipped: the envelope opens as if they were absent.
  EXPECT_EQ(unseal_text(replaced(text, R"({"version":1,)", R"({"relay":{"ttl":[60]},"version":1,)")), "opened");

  // Emptied through the struct and written again, because replacing the long chunk array in the
  // text would need its full contents as the pattern.
  ZelvarEnvelope without_chunks = s.plain;
  without_chunks.chunks.clear();
  EXPECT_EQ(unseal_text(without_chunks.to_json()), "invalid chunk stream sequence or truncation detected");
}

// Small envelopes whose fields have the right shape but not the right lengths: reading tests only the shape.
const std::string kId = "[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5]";
// Three bytes are read without complaint since the ML-KEM field may have any length in JSON. The
// X25519 key has its full 32.
const std::string kCt =
    R"({"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]})";
// The ciphertext is shorter than a 16-byte tag, which would matter only when opening.
const std::string kChunks = R"([{"index":0,"is_final":true,"ciphertext":[16,17,18]}])";
const std::string kSalt = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
// Joined from the constants above and has to stay below them: within one source file such objects
// are initialised in the order of their definitions.
const std::string kRequired =
    R"("version":1,"mode_id":3,"envelope_id":)" + kId + R"(,"hybrid_ct":)" + kCt + R"(,"chunks":)" + kChunks;
// The writer's exact output for an envelope without optional values, and so the expected result of
// most of the accepted inputs.
const std::string kWrittenWithoutOptionals = "{" + kRequired + R"(,"hold_to_unseal_token_hash":null,"pin_salt":null})";
// Left without its closing bracket so that cases can end it or add elements. The null in sixth
// place is the token digest; a seventh element would be the salt.
const std::string kArraySix = "[1,3," + kId + "," + kCt + "," + kChunks + ",null";

struct ReadCase {
  std::string behaviour;
  std::string input;
  std::string expected;  // "OK " and the JSON written back, or "ERR " and the reader's message
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.behaviour;
}

// Columns count from 1, so an error at the last character of a one-line input has the input's
// length as its column.
std::string column(std::size_t c) {
  return " at line 1 column " + std::to_string(c);
}

class EnvelopeV1JsonReading : public testing::TestWithParam<ReadCase> {};

TEST_P(EnvelopeV1JsonReading, ReadsTheShapeOrGivesTheReadersMessage) {
  const auto read = ZelvarEnvelope::from_json(GetParam().input);
  // Folds success and failure into one string, so a single comparison covers the outcome, the
  // rewritten JSON and the message with its position.
  EXPECT_EQ(read ? "OK " + read->to_json() : "ERR " + read.error().text(), GetParam().expected);
}

std::vector<ReadCase> reading_cases() {
  const std::string ok = "OK " + kWrittenWithoutOptionals;
  const std::string with_salt = "OK {" + kRequired + R"(,"hold_to_unseal_token_hash":null,"pin_salt":)" + kSalt + "}";
  const std::string five = "[1,3," + kId + "," + kCt + "," + kChunks + "]";
  // The error is reported at the closing quote of the second "version", before its value: 13
  // characters up to the first comma, 12 for mode_id and 9 for the repeated key make column 34.
  const std::string twice = R"({"version":1,"mode_id":3,"version":1})";
  const std::string no_chunks = R"({"version":1,"mode_id":3,"envelope_id":)" + kId + R"(,"hybrid_ct":)" + kCt + "}";
  // The inner array has two of the three elements. find() gives the offset of the nine characters
  // [[0,true], and adding 9 yields the column of their last one, the inner bracket.
  const std::string short_chunk = "{" + replaced(kRequired, kChunks, "[[0,true]]") + "}";
  // 30 zeros from the loop and one more at the end make 31. The error falls on the closing
  // bracket, one character before the end, hence size() - 1.
  std::string short_hash = R"({"hold_to_unseal_token_hash":[)";
  for (int i = 0; i < 30; ++i) short_hash += "0,";
  short_hash += "0]}";
  // An array may leave out the salt but not the token digest, so six elements pass and five do
  // not; in an object both may be absent. Keys are case-sensitive, which makes "Version" an
  // unknown key that is skipped. A bad value is reported where it stands, while missing fields are
  // reported at the closing brace, which is why {"version":256} complains about the number and not
  // about the absent mode_id.
  return {
      {"object without the optional keys", "{" + kRequired + "}", ok},
      {"object with both optional keys null", kWrittenWithoutOptionals, ok},
      {"keys in another order with unknown keys",
       R"({"chunks":)" + kChunks + R"(,"x":[{"y":null}],"hybrid_ct":)" + kCt + R"(,"envelope_id":)" + kId +
           R"(,"mode_id":3,"Version":"no","version":1})",
       ok},
      {"array of six elements", kArraySix + "]", ok},
      {"array of seven elements", kArraySix + "," + kSalt + "]", with_salt},
      {"surrounded by white space", " \n\t" + kWrittenWithoutOptionals + "\r\n ", ok},
      {"array of five elements", five,
       "ERR invalid length 5, expected struct ZelvarEnvelope with 7 elements" + column(five.size())},
      {"empty array", "[]", "ERR invalid length 0, expected struct ZelvarEnvelope with 7 elements" + column(2)},
      {"array of eight elements", kArraySix + ",null,0]", "ERR trailing characters" + column(kArraySix.size() + 7)},
      {"a string", R"("envelope")",
       R"(ERR invalid type: string "envelope", expected struct ZelvarEnvelope)" + column(10)},
      {"a number", "17", "ERR invalid type: integer `17`, expected struct ZelvarEnvelope" + column(2)},
      {"version given twice", twice, "ERR duplicate field `version`" + column(34)},
      {"chunks missing", no_chunks, "ERR missing field `chunks`" + column(no_chunks.size())},
      {"empty object", "{}", "ERR missing field `version`" + column(2)},
      {"version above 255", R"({"version":256})", "ERR invalid value: integer `256`, expected u8" + column(14)},
      {"hybrid_ct as a number", R"({"hybrid_ct":5})",
       "ERR invalid type: integer `5`, expected struct HybridCiphertext" + column(14)},
      {"chunk as an array of two", short_chunk,
       "ERR invalid length 2, expected struct EncryptedChunk with 3 elements" +
           column(short_chunk.find("[[0,true]") + 9)},
      {"salt of 15 bytes", R"({"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
       "ERR invalid length 15, expected an array of length 16" + column(43)},
      {"hold-token digest of 31 bytes", short_hash,
       "ERR invalid length 31, expected an array of length 32" + column(short_hash.size() - 1)},
      {"something after the document", kWrittenWithoutOptionals + "\n{}", "ERR trailing characters at line 2 column 1"},
  };
}

INSTANTIATE_TEST_SUITE_P(Shapes, EnvelopeV1JsonReading, testing::ValuesIn(reading_cases()));

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
