/*
 * Checks a hybrid key encapsulation that joins ML-KEM-1024 with X25519, from key handling down to
 * the 40 bytes of traffic key material. Round-trip tests seal to a fresh key pair, then open with
 * matching or changed inputs; malformed or degenerate input must give an error, while a wrong key
 * must give different key material without one. Both generations are covered: encapsulate_v2 with
 * decapsulate_v2, and encapsulate_with_pin with decapsulate_with_pin. The combiner tests compare
 * derived keys with an HKDF built here, which catches a changed label or byte order that round
 * trips miss because both sides would change together.
 */
#include "qor_zelvar_crypto/hybrid_kem.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "vectors.hpp"

namespace qor_zelvar_crypto::hybrid_kem {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace random = qor_zelvar_platform::random;
using qor_zelvar_platform::secret::ct_equal;

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

// The check is EXPECT and not ASSERT because ASSERT macros need a function returning void. If the
// draw fails, the test is marked as failed but still runs on with the returned buffer.
Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  EXPECT_TRUE(random::fill_random(out).has_value());
  return out;
}

Key32 random_key() {
  Key32 out{};
  EXPECT_TRUE(random::fill_random(out).has_value());
  return out;
}

HybridKeyPair make_pair() {
  auto pair = HybridKeyPair::generate();
  EXPECT_TRUE(pair.has_value());
  return std::move(*pair);
}

// Compares the whole key material, that is the 32-byte AES key and the 8-byte nonce prefix
// together, so a difference in either part makes the result false.
bool same_keys(const TrafficKeyMaterial& a, const TrafficKeyMaterial& b) { return ct_equal(a.bytes(), b.bytes()); }

// Joins the parts with no separators or length prefixes, so whatever marks a boundary in an
// expected layout has to be passed as a part of its own. The parts are views: a temporary such as
// sha256_of(...) may be passed directly, since it lives until the full expression with the call
// ends.
Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The length leaves out the terminating NUL, so labels enter the hashes without it. The result
// views the caller's text and owns nothing, which suits string literals because they live as long
// as the program.
std::span<const std::uint8_t> ascii(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text)};
}

// HKDF-SHA256 written out on OpenSSL's one-shot HMAC, independent of the platform layer under test.
Bytes reference_hkdf_40(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                        std::span<const std::uint8_t> info) {
  std::array<std::uint8_t, 32> prk{};
  unsigned len = 0;
  // Extract step: the salt is the HMAC key and the input key material is the message. Swapping the
  // two would still give 32 bytes, but not those of HKDF.
  HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(), prk.data(), &len);
  Bytes okm;
  Bytes previous;
  // The 40 bytes take two rounds: okm holds 32 bytes after the first and 64 after the second, and
  // the resize below then drops the last 24. The counter starts at 1, as HKDF requires.
  for (std::uint8_t counter = 1; okm.size() < 40; ++counter) {
    // Each block chains the previous output, the info and the counter byte. In the first round
    // previous is empty, so the block is just info followed by 0x01.
    Bytes block = cat({previous, info, std::span(&counter, 1)});
    std::array<std::uint8_t, 32> t{};
    HMAC(EVP_sha256(), prk.data(), 32, block.data(), block.size(), t.data(), &len);
    previous.assign(t.begin(), t.end());
    okm.insert(okm.end(), t.begin(), t.end());
  }
  okm.resize(40);
  return okm;
}

Bytes sha256_of(std::span<const std::uint8_t> data) {
  Bytes out(32);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

TEST(KeyFragment, RoundTripsThroughTextWithSurroundingWhiteSpace) {
  const HybridKeyPair pair = make_pair();
  const std::string fragment = pair.to_fragment_dk();
  // The fragment carries the 96-byte seed bundle: 96 / 3 * 4 = 128 characters. As 96 divides by 3,
  // no padding would arise in either base64 form.
  ASSERT_EQ(fragment.size(), kFragmentChars);
  EXPECT_EQ(fragment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The last variant uses an ideographic space and a no-break space, which take several bytes each
  // in UTF-8. Trimming that knows just the ASCII white space would leave them in place and the
  // decoding would fail.
  for (const std::string& wrapped :
       {fragment, "  " + fragment + "\n", "\t" + fragment + "\r\n", "\u3000" + fragment + "\u00a0"}) {
    auto rebuilt = HybridKeyPair::from_fragment_dk(wrapped);
    ASSERT_TRUE(rebuilt.has_value()) << '"' << wrapped << '"';
    EXPECT_EQ(rebuilt->public_key(), pair.public_key());
    // Comparing the seeds as well as the public key shows that the private half survives the trip
    // through text.
    EXPECT_TRUE(ct_equal(rebuilt->to_seed_bundle().span(), pair.to_seed_bundle().span()));
  }
}

TEST(KeyFragment, RefusesEveryMalformedText) {
  const std::string good = make_pair().to_fragment_dk();
  // 126 characters plus two padding signs make 128 again, so this text has the right length and
  // must be refused for its '=' signs.
  std::string with_plus = good, with_slash = good, padded = good.substr(0, 126) + "==";
  // '+' and '/' belong to the standard base64 alphabet, not the URL-safe one. Replacing a
  // character keeps the length at 128, so a length check alone would let these two through.
  with_plus[10] = '+';
  with_slash[20] = '/';
  // The encoded cases miss the length from both sides: 95 bytes give 127 characters, 97 give 130,
  // and 96 with an added '=' give 129. The text of three spaces is empty once trimmed, so it must
  // fail like the empty one.
  const std::string cases[] = {
      good.substr(0, 127),
      good + "A",
      good.substr(0, 127) + "=",
      padded,
      with_plus,
      with_slash,
      base64::encode(random_bytes(95), base64::Variant::UrlSafeNoPad),
      base64::encode(random_bytes(97), base64::Variant::UrlSafeNoPad),
      base64::encode(random_bytes(96), base64::Variant::UrlSafe) + "=",
      "",
      "   ",
  };
  for (const std::string& text : cases) {
    auto pair = HybridKeyPair::from_fragment_dk(text);
    ASSERT_FALSE(pair.has_value()) << '"' << text << '"';
    // Length, alphabet and padding faults share one message, so a caller can't tell from the text
    // which rule was broken.
    EXPECT_EQ(to_string(pair.error()), "invalid encapsulation key length or encoding");
  }
}

TEST(SeedBundle, EveryBundleIncludingAllZeroGivesAWorkingPair) {
  const std::array<std::uint8_t, 96> zero{};
  // from_seed_bundle returns a pair directly, with no error to check, because the 96 bytes are
  // seeds from which the keys are derived. The seal and open below show that the pair works and
  // was not merely built.
  const HybridKeyPair pair = HybridKeyPair::from_seed_bundle(zero);
  EXPECT_EQ(pair.public_key().ml_kem_ek.size(), kMlKemKeyBytes);
  EXPECT_TRUE(ct_equal(pair.to_seed_bundle().span(), zero));
  auto sealed = encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value());
  auto opened = decapsulate_v2(pair, sealed->ciphertext, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(same_keys(sealed->keys, *opened));
}

TEST(SeedBundle, RebuildsTheSamePairDeterministically) {
  const Bytes bundle = random_bytes(96);
  // The span has its length in its type, which a vector can't supply by itself, so the view is
  // built with an explicit 96. That is correct here because the bundle was drawn with exactly that
  // size.
  const auto view = std::span<const std::uint8_t, 96>(bundle.data(), 96);
  const HybridKeyPair a = HybridKeyPair::from_seed_bundle(view);
  const HybridKeyPair b = HybridKeyPair::from_seed_bundle(view);
  EXPECT_EQ(a.public_key(), b.public_key());
  // Fixes the bundle layout: bytes 0 to 63 are the ML-KEM seed and bytes 64 to 95 the X25519
  // secret. The secret must come back as it was given, so X25519 clamping must not alter the
  // stored bytes.
  EXPECT_TRUE(ct_equal(a.ml_kem_seed(), std::span(bundle).first(64)));
  EXPECT_TRUE(ct_equal(a.x25519_secret(), std::span(bundle).last(32)));
}

// One row of the public key checks. The sizes say how far a valid key is cut or zero-extended, the
// flags add a fault in the content, and a null message means that the key must be accepted.
struct WireCase {
  const char* name;
  std::size_t ek_size;
  std::size_t x_size;
  bool zero_x;
  bool unreduced_coefficient;
  const char* message;
};

class FromWireBytes : public ::testing::TestWithParam<WireCase> {};

TEST_P(FromWireBytes, ChecksLengthsThenZeroKeyThenModulus) {
  const WireCase& c = GetParam();
  const HybridKeyPair pair = make_pair();
  Bytes ek = pair.public_key().ml_kem_ek;
  // Starting from a real key keeps the rest of the content valid, so a row fails for the fault it
  // names and not for random content.
  ek.resize(c.ek_size, 0);
  // Coefficients are packed as 12 bits, low byte first: ek[0] plus the low nibble of ek[1] make
  // 0xfff = 4095, above the largest allowed value 3328. The OR keeps the high nibble of ek[1],
  // which belongs to coefficient 1.
  if (c.unreduced_coefficient) {
    ek[0] = 0xff;  // coefficient 0: low 12 bits 0x?ff with the high nibble below
    ek[1] = static_cast<std::uint8_t>(ek[1] | 0x0f);
  }
  Bytes x(pair.public_key().x25519_pk.begin(), pair.public_key().x25519_pk.end());
  x.resize(c.x_size, 0);
  if (c.zero_x) std::fill(x.begin(), x.end(), 0);
  auto key = HybridPublicKey::from_wire_bytes(ek, x);
  if (c.message == nullptr) {
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->ml_kem_ek, ek);
    EXPECT_TRUE(std::equal(x.begin(), x.end(), key->x25519_pk.begin()));
  } else {
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(to_string(key.error()), c.message);
  }
}

// Wrong lengths and unreduced coefficients share this text, so in the table below only the zero
// X25519 key can be told apart by its message.
constexpr const char* kBadKey = "invalid encapsulation key length or encoding";
constexpr const char* kDegenerate = "low-order or degenerate shared secret rejected";

// The two rows with a double fault pin the order of the checks. A short ML-KEM key with a zero
// X25519 key reports the length, and a zero X25519 key with an unreduced coefficient reports the
// degenerate secret; reordering the checks would change these messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromWireBytes,
    ::testing::Values(WireCase{"valid", 1568, 32, false, false, nullptr},
                      WireCase{"ek1567", 1567, 32, false, false, kBadKey},
                      WireCase{"ek1569", 1569, 32, false, false, kBadKey},
                      WireCase{"x31", 1568, 31, false, false, kBadKey},
                      WireCase{"x33", 1568, 33, false, false, kBadKey},
                      WireCase{"short_ek_and_zero_x", 1567, 32, true, false, kBadKey},
                      WireCase{"zero_x", 1568, 32, true, false, kDegenerate},
                      WireCase{"zero_x_and_unreduced", 1568, 32, true, true, kDegenerate},
                      WireCase{"unreduced", 1568, 32, false, true, kBadKey}),
    [](const auto& info) { return std::string(info.param.name); });

// Low-order points of Curve25519 (u-coordinates), each giving an all-zero X25519 output.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(Encapsulation, LowOrderRecipientKeyGivesDegenerateErrorInBothGenerations) {
  const HybridKeyPair pair = make_pair();
  for (const char* point : kLowOrderPoints) {
    // Writing the point straight into the field bypasses from_wire_bytes, so the refusal has to
    // come from the encapsulation itself.
    HybridPublicKey key = pair.public_key();
    const Bytes u = qz_test::unhex(point);
    std::copy(u.begin(), u.end(), key.x25519_pk.begin());
    auto v2 = encapsulate_v2(key, std::nullopt, std::nullopt);
    ASSERT_FALSE(v2.has_value()) << point;
    EXPECT_EQ(v2.error(), CryptoError::DegenerateSharedSecret);
    auto v1 = encapsulate_with_pin(key, std::nullopt);
    ASSERT_FALSE(v1.has_value()) << point;
    EXPECT_EQ(v1.error(), CryptoError::DegenerateSharedSecret);
  }
}

TEST(Encapsulation, LowOrderEphemeralKeyGivesDegenerateErrorWhenOpening) {
  const HybridKeyPair pair = make_pair();
  auto sealed = encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value());
  for (const char* point : kLowOrderPoints) {
    // Each point goes into a new copy of the sealed ciphertext. The same copy serves for the
    // version 1 call too, because the degenerate secret must be reported whichever generation
    // sealed it.
    HybridCiphertext ct = sealed->ciphertext;
    const Bytes u = qz_test::unhex(point);
    std::copy(u.begin(), u.end(), ct.ephemeral_x25519_pk.begin());
    auto v2 = decapsulate_v2(pair, ct, std::nullopt, std::nullopt);
    ASSERT_FALSE(v2.has_value());
    EXPECT_EQ(v2.error(), CryptoError::DegenerateSharedSecret);
    auto v1 = decapsulate_with_pin(pair, ct, std::nullopt);
    ASSERT_FALSE(v1.has_value());
    EXPECT_EQ(v1.error(), CryptoError::DegenerateSharedSecret);
  }
}

TEST(Encapsulation, RefusesEncapsulationKeysOfWrongLengthOrContent) {
  HybridPublicKey key = make_pair().public_key();
  // Tries an empty key and one byte either side of 1568. The copy named bad takes the damage, so
  // key stays whole for the modulus check after the loop.
  for (std::size_t size : {0UL, 1567UL, 1569UL}) {
    HybridPublicKey bad = key;
    bad.ml_kem_ek.resize(size);
    EXPECT_EQ(encapsulate_v2(bad, std::nullopt, std::nullopt).error(), CryptoError::InvalidEncapsulationKey);
    EXPECT_EQ(encapsulate_with_pin(bad, std::nullopt).error(), CryptoError::InvalidEncapsulationKey);
  }
  // These are the last two of the 1536 bytes of packed coefficients, just before the 32-byte
  // matrix seed. Set to 0xff, they make the last coefficient 0xfff = 4095, over the limit of 3328,
  // so a modulus check that stopped early would miss it.
  key.ml_kem_ek[1534] = 0xff;  // last coefficient: its high 8 bits
  key.ml_kem_ek[1535] = 0xff;
  EXPECT_EQ(encapsulate_v2(key, std::nullopt, std::nullopt).error(), CryptoError::InvalidEncapsulationKey);
}

TEST(Decapsulation, RefusesCiphertextOfWrongLength) {
  const HybridKeyPair pair = make_pair();
  auto sealed = encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value());
  // The size 1569 keeps the whole valid ciphertext and adds a zero byte, so reading just the first
  // 1568 bytes and ignoring the rest would fail this test.
  for (std::size_t size : {0UL, 1567UL, 1569UL}) {
    HybridCiphertext ct = sealed->ciphertext;
    ct.ml_kem_ct.resize(size);
    EXPECT_EQ(to_string(decapsulate_v2(pair, ct, std::nullopt, std::nullopt).error()),
              "invalid ciphertext length or encoding");
    EXPECT_EQ(decapsulate_with_pin(pair, ct, std::nullopt).error(), CryptoError::InvalidCiphertext);
  }
}

// ML-KEM answers an altered ciphertext with a pseudorandom secret instead of an error. A
// successful result is therefore no proof that the ciphertext is genuine; the difference shows
// only in the keys.
TEST(Decapsulation, AlteredCiphertextOpensWithoutErrorToOtherKeys) {
  const HybridKeyPair pair = make_pair();
  auto sealed = encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value());
  // Flips one bit at the start, inside and at the very end: bit 5000 is bit 0 of byte 625, and
  // 1568 * 8 - 1 = 12543 is bit 7 of byte 1567.
  for (std::size_t bit : {0UL, 5000UL, 1568UL * 8 - 1}) {
    HybridCiphertext ct = sealed->ciphertext;
    ct.ml_kem_ct[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    auto opened = decapsulate_v2(pair, ct, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(same_keys(*opened, sealed->keys));
  }
  HybridCiphertext ct = sealed->ciphertext;
  // Here the X25519 half is changed while the ML-KEM part stays intact. The ephemeral key enters
  // both the X25519 secret and the salt, so the keys must differ although ML-KEM yields the right
  // secret.
  ct.ephemeral_x25519_pk[3] ^= 0x10;
  auto opened = decapsulate_v2(pair, ct, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(same_keys(*opened, sealed->keys));
}

TEST(Decapsulation, AnotherKeyPairOpensToOtherKeys) {
  const HybridKeyPair pair = make_pair();
  const HybridKeyPair other = make_pair();
  auto sealed = encapsulate_with_pin(pair.public_key(), std::nullopt);
  ASSERT_TRUE(sealed.has_value());
  // Opening with the wrong pair is no error either, so a caller can't use has_value() to find out
  // which key a ciphertext was sealed to.
  auto opened = decapsulate_with_pin(other, sealed->ciphertext, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(same_keys(*opened, sealed->keys));
}

struct ExtraKeys {
  bool pin;
  bool shard;
};

class VersionTwoRoundTrip : public ::testing::TestWithParam<ExtraKeys> {};

// The pin key and the server shard have the same type, so the compiler won't notice if they change
// places. This test makes sure that the derived keys do.
TEST_P(VersionTwoRoundTrip, OpensOnlyWithTheSameExtraKeysInTheirPlaces) {
  const HybridKeyPair pair = make_pair();
  const Key32 pin = random_key(), shard = random_key();
  const ExtraKey pin_key = GetParam().pin ? ExtraKey(pin) : std::nullopt;
  const ExtraKey server_shard = GetParam().shard ? ExtraKey(shard) : std::nullopt;
  auto sealed = encapsulate_v2(pair.public_key(), pin_key, server_shard);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->ciphertext.ml_kem_ct.size(), kMlKemCiphertextBytes);

  auto opened = decapsulate_v2(pair, sealed->ciphertext, pin_key, server_shard);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(same_keys(*opened, sealed->keys));

  // Dropping either key, adding the missing one, or swapping their places gives other keys.
  const ExtraKey variants[][2] = {{std::nullopt, std::nullopt}, {pin, std::nullopt}, {std::nullopt, shard},
                                  {pin, shard},                 {shard, pin},       {shard, std::nullopt},
                                  {std::nullopt, pin}};
  for (const auto& variant : variants) {
    // Finds the one variant that equals the sealing keys and skips it, leaving six wrong ones per
    // run. Presence alone is not enough: after sealing with the pin key only, {shard, nullopt} has
    // the same shape and differs just in the address. The comparison relies on ExtraKey viewing
    // pin and shard rather than holding its own bytes.
    const bool same_as_sealed = variant[0].has_value() == GetParam().pin && variant[1].has_value() == GetParam().shard &&
                                (!variant[0] || variant[0]->data() == pin.data()) &&
                                (!variant[1] || variant[1]->data() == shard.data());
    if (same_as_sealed) continue;
    auto other = decapsulate_v2(pair, sealed->ciphertext, variant[0], variant[1]);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(same_keys(*other, sealed->keys));
  }
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, VersionTwoRoundTrip,
                         ::testing::Values(ExtraKeys{false, false}, ExtraKeys{true, false}, ExtraKeys{false, true},
                                           ExtraKeys{true, true}));

TEST(VersionOneRoundTrip, OpensWithTheSamePinKeyOnly) {
  const HybridKeyPair pair = make_pair();
  const Key32 pin = random_key(), other_pin = random_key();
  for (const ExtraKey pin_key : {ExtraKey(std::nullopt), ExtraKey(pin)}) {
    auto sealed = encapsulate_with_pin(pair.public_key(), pin_key);
    ASSERT_TRUE(sealed.has_value());
    auto opened = decapsulate_with_pin(pair, sealed->ciphertext, pin_key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(same_keys(*opened, sealed->keys));
    // Reverses the presence of the pin key: a ciphertext sealed without one is opened with
    // other_pin, and one sealed with a pin key is opened without.
    auto wrong = decapsulate_with_pin(pair, sealed->ciphertext, pin_key ? ExtraKey(std::nullopt) : ExtraKey(other_pin));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_FALSE(same_keys(*wrong, sealed->keys));
    // A version 1 ciphertext never opens under the version 2 combiner.
    auto crossed = decapsulate_v2(pair, sealed->ciphertext, pin_key, std::nullopt);
    ASSERT_TRUE(crossed.has_value());
    EXPECT_FALSE(same_keys(*crossed, sealed->keys));
  }
}

// Every object draws its own values through the member initialisers. The ek and ct are plain
// random bytes and not real ML-KEM values, which works because the combiner takes them as bytes to
// hash and does not validate them.
struct CombinerInputs {
  Key32 ss_k = random_key(), ss_x = random_key(), shard = random_key(), pin = random_key();
  Key32 ephemeral = random_key(), recipient = random_key();
  Bytes ek = random_bytes(1568), ct = random_bytes(1568);
};

TEST(Combiner, VersionTwoMatchesItsByteLayoutComputedIndependently) {
  const CombinerInputs in;
  // The version 2 salt binds the label, the hash of the encapsulation key, the ciphertext and both
  // X25519 public keys. Of these, the encapsulation key alone is hashed first.
  const Bytes salt = sha256_of(
      cat({ascii("Qor-Zelvar-v2-CFRG-HybridSalt"), sha256_of(in.ek), in.ct, in.ephemeral, in.recipient}));
  // An absent key is written as 0x00, a present one as 0x01 followed by its 32 bytes. Without
  // these markers, a shard alone and a pin key alone would fill the same place and could not be
  // told apart.
  const std::uint8_t no = 0x00, yes = 0x01;
  const std::span<const std::uint8_t> none(&no, 1), present(&yes, 1);
  const Bytes info = cat({ascii("Qor-Zelvar-v2-Hybrid-MLKEM1024-X25519-SplitKey-AES256GCM")});
  struct Row {
    ExtraKey shard, pin;
    Bytes ikm;
  };
  // The lengths are 64 + 2 = 66 bytes without extra keys, 98 with one and 130 with both. The two
  // rows of 98 bytes differ in where the markers stand: 01 shard 00 against 00 01 pin.
  const Row rows[] = {
      {std::nullopt, std::nullopt, cat({in.ss_k, in.ss_x, none, none})},
      {in.shard, std::nullopt, cat({in.ss_k, in.ss_x, present, in.shard, none})},
      {std::nullopt, in.pin, cat({in.ss_k, in.ss_x, none, present, in.pin})},
      {in.shard, in.pin, cat({in.ss_k, in.ss_x, present, in.shard, present, in.pin})},
  };
  for (const Row& row : rows) {
    // The shard comes before the pin key here, while encapsulate_v2 and decapsulate_v2 take the
    // pin key first. Both have the same type, so a mix-up compiles and changes the keys.
    auto keys = derive_traffic_keys_v2(in.ss_k, in.ss_x, row.shard, row.pin, in.ek, in.ct, in.ephemeral, in.recipient);
    ASSERT_TRUE(keys.has_value());
    const Bytes expected = reference_hkdf_40(salt, row.ikm, info);
    EXPECT_TRUE(ct_equal(keys->bytes(), expected)) << "ikm length " << row.ikm.size();
    // The 40 bytes split into 32 for the AES key and 8 for the nonce prefix, with no gap or
    // overlap.
    EXPECT_TRUE(ct_equal(keys->aes_key(), std::span(expected).first(32)));
    EXPECT_TRUE(ct_equal(keys->nonce_prefix(), std::span(expected).last(8)));
  }
}

TEST(Combiner, VersionOneMatchesItsByteLayoutComputedIndependently) {
  const CombinerInputs in;
  // Unlike in version 2, the encapsulation key is not part of the salt, and derive_traffic_keys
  // doesn't take it.
  const Bytes salt = sha256_of(cat({ascii("Qor-Zelvar-v1-HybridSalt"), in.ct, in.ephemeral, in.recipient}));
  auto without = derive_traffic_keys(in.ss_k, in.ss_x, std::nullopt, in.ct, in.ephemeral, in.recipient);
  auto with = derive_traffic_keys(in.ss_k, in.ss_x, in.pin, in.ct, in.ephemeral, in.recipient);
  ASSERT_TRUE(without.has_value());
  ASSERT_TRUE(with.has_value());
  // Version 1 has no marker bytes: the input is 64 bytes without a pin key and 96 with one, and a
  // separate info label tells the two cases apart.
  EXPECT_TRUE(ct_equal(without->bytes(), reference_hkdf_40(salt, cat({in.ss_k, in.ss_x}),
                                                           ascii("Qor-Zelvar-v1-Hybrid-MLKEM1024-X25519-AES256GCM"))));
  EXPECT_TRUE(ct_equal(with->bytes(), reference_hkdf_40(salt, cat({in.ss_k, in.ss_x, in.pin}),
                                                        ascii("Qor-Zelvar-v1-Hybrid-MLKEM1024-X25519-PIN-AES256GCM"))));
}

TEST(Combiner, VersionsOneAndTwoNeverAgreeOnTheSameSecrets) {
  const CombinerInputs in;
  // Feeds the same secrets and pin key to both combiners. The labels, the hashed encapsulation key
  // and the marker bytes set version 2 apart, so keys of one generation can't stand in for the
  // other.
  for (const ExtraKey pin : {ExtraKey(std::nullopt), ExtraKey(in.pin)}) {
    auto v1 = derive_traffic_keys(in.ss_k, in.ss_x, pin, in.ct, in.ephemeral, in.recipient);
    auto v2 = derive_traffic_keys_v2(in.ss_k, in.ss_x, std::nullopt, pin, in.ek, in.ct, in.ephemeral, in.recipient);
    ASSERT_TRUE(v1.has_value() && v2.has_value());
    EXPECT_FALSE(same_keys(*v1, *v2));
  }
}

TEST(Fingerprint, IsSixteenLowerCaseHexDigitsOfTheLabelledDigest) {
  const HybridKeyPair pair = make_pair();
  const std::string fingerprint = pair.public_key().fingerprint_hex();
  ASSERT_EQ(fingerprint.size(), 16U);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digest covers the label, the ML-KEM key and the X25519 key in this order. The fingerprint
  // shows its first 8 of 32 bytes, which give the 16 digits.
  const Bytes digest = sha256_of(
      cat({ascii("Qor-Zelvar-v1-Fingerprint"), pair.public_key().ml_kem_ek, pair.public_key().x25519_pk}));
  // Sixteen digits plus the terminating NUL. Each snprintf writes two digits and a NUL, which the
  // next round overwrites; the last round starts at offset 14 and ends at index 16.
  char expected[17];
  for (int i = 0; i < 8; ++i) std::snprintf(expected + 2 * i, 3, "%02x", digest[static_cast<std::size_t>(i)]);
  EXPECT_EQ(fingerprint, std::string(expected));
}

TEST(RandomFailure, GenerateGivesEntropyErrorAndNoKey) {
  random::testing::ScopedRandomFailure seam(0);
  auto pair = HybridKeyPair::generate();
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(to_string(pair.error()), "csprng entropy source failed");
}

TEST(RandomFailure, EitherDrawOfAnEncapsulationGivesEntropyError) {
  // The pair is made before a failure is set up, so its own random draws don't count towards the
  // numbers below.
  const HybridKeyPair pair = make_pair();
  {
    // The limit of 1000 lies far beyond what one encapsulation draws, so the call succeeds and the
    // seam serves as a counter. The count of 2 justifies the draws 0 and 1 tried below; a third
    // draw would stop the test here instead of going untested.
    random::testing::ScopedRandomFailure counting(1000);
    ASSERT_TRUE(encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt).has_value());
    ASSERT_EQ(counting.draws_seen(), 2U) << "an encapsulation draws the ephemeral secret and the ML-KEM message";
  }
  for (std::size_t failing_draw : {0UL, 1UL}) {
    random::testing::ScopedRandomFailure seam(failing_draw, false);
    auto v2 = encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt);
    ASSERT_FALSE(v2.has_value()) << "draw " << failing_draw;
    EXPECT_EQ(v2.error(), CryptoError::EntropySource);
  }
  // Repeats both failures for version 1, whose draws are not counted separately. If it drew just
  // once, the round with draw 1 would succeed and the assertion would catch it.
  for (std::size_t failing_draw : {0UL, 1UL}) {
    random::testing::ScopedRandomFailure seam(failing_draw, false);
    auto v1 = encapsulate_with_pin(pair.public_key(), std::nullopt);
    ASSERT_FALSE(v1.has_value()) << "draw " << failing_draw;
    EXPECT_EQ(v1.error(), CryptoError::EntropySource);
  }
}

}  // namespace
}  // namespace qor_zelvar_crypto::hybrid_kem
