#include "qor_zelvar_platform/aes_gcm.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vectors.hpp"

namespace qor_zelvar_platform::aes_gcm {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct WycheproofCase {
  int tc_id;
  std::string result;
  Bytes key, iv, aad, msg, ct, tag;
};

std::vector<WycheproofCase> load_wycheproof_cases() {
  const auto file = qz_test::load_vector_json("wycheproof_aes_gcm_256_test.json");
  std::vector<WycheproofCase> cases;
  for (const auto& group : file.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      cases.push_back(
          {test.at("tcId").get<int>(), test.at("result").get<std::string>(),
           qz_test::unhex(test.at("key").get<std::string>()), qz_test::unhex(test.at("iv").get<std::string>()),
           qz_test::unhex(test.at("aad").get<std::string>()), qz_test::unhex(test.at("msg").get<std::string>()),
           qz_test::unhex(test.at("ct").get<std::string>()), qz_test::unhex(test.at("tag").get<std::string>())});
    }
  }
  return cases;
}

KeyView key_of(const Bytes& key) {
  return KeyView(key.data(), kKeyBytes);
}
NonceView nonce_of(const Bytes& nonce) {
  return NonceView(nonce.data(), kNonceBytes);
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(generator());
  return out;
}

TEST(AesGcmWycheproof, ValidCasesSealToCiphertextAndTagAndOpenToMessage) {
  const auto cases = load_wycheproof_cases();
  ASSERT_EQ(cases.size(), 66U);
  int valid = 0;
  for (const auto& test : cases) {
    if (test.result != "valid") continue;
    ++valid;
    SCOPED_TRACE("tcId " + std::to_string(test.tc_id));
    ASSERT_EQ(test.key.size(), kKeyBytes);
    ASSERT_EQ(test.iv.size(), kNonceBytes);
    const Bytes expected = concat(test.ct, test.tag);

    const auto sealed = seal(key_of(test.key), nonce_of(test.iv), test.aad, test.msg);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(*sealed, expected);

    const auto opened = open(key_of(test.key), nonce_of(test.iv), test.aad, expected);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->copy_to_vector(), test.msg);
  }
  EXPECT_EQ(valid, 39);
}

TEST(AesGcmWycheproof, InvalidCasesFailAuthentication) {
  int invalid = 0;
  for (const auto& test : load_wycheproof_cases()) {
    if (test.result != "invalid") continue;
    ++invalid;
    SCOPED_TRACE("tcId " + std::to_string(test.tc_id));
    const auto opened = open(key_of(test.key), nonce_of(test.iv), test.aad, concat(test.ct, test.tag));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), Error::AuthenticationFailed);
  }
  EXPECT_EQ(invalid, 27);
}

// One known-good message to tamper with: the longest valid vector, so the flips reach deep into the text.
struct KnownMessage {
  Bytes key, nonce, aad, msg, sealed;
};

KnownMessage longest_valid_vector() {
  KnownMessage known;
  for (const auto& test : load_wycheproof_cases()) {
    if (test.result == "valid" && test.msg.size() > known.msg.size() && !test.aad.empty()) {
      known = {test.key, test.iv, test.aad, test.msg, concat(test.ct, test.tag)};
    }
  }
  return known;
}

TEST(AesGcmOpen, RejectsEveryFlippedBitOfCiphertextAndTag) {
  const auto known = longest_valid_vector();
  ASSERT_GT(known.msg.size(), 16U);
  auto cipher = Cipher::create(key_of(known.key));
  ASSERT_TRUE(cipher.has_value());
  for (std::size_t position = 0; position < known.sealed.size(); ++position) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes tampered = known.sealed;
      tampered[position] ^= static_cast<std::uint8_t>(1U << bit);
      const auto opened = cipher->open(nonce_of(known.nonce), known.aad, tampered);
      ASSERT_FALSE(opened.has_value()) << "byte " << position << " bit " << bit;
      EXPECT_EQ(opened.error(), Error::AuthenticationFailed);
    }
  }
  // The same cipher still opens the untouched message after all those failures.
  const auto opened = cipher->open(nonce_of(known.nonce), known.aad, known.sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->copy_to_vector(), known.msg);
}

TEST(AesGcmOpen, RejectsAlteredAssociatedDataNonceOrKey) {
  const auto known = longest_valid_vector();
  const auto expect_rejected = [&](const Bytes& key, const Bytes& nonce, const Bytes& aad, const char* what) {
    const auto opened = open(key_of(key), nonce_of(nonce), aad, known.sealed);
    ASSERT_FALSE(opened.has_value()) << what;
    EXPECT_EQ(opened.error(), Error::AuthenticationFailed) << what;
  };
  for (std::size_t i = 0; i < known.aad.size(); ++i) {
    Bytes aad = known.aad;
    aad[i] ^= 0x01;
    expect_rejected(known.key, known.nonce, aad, "aad byte flipped");
  }
  expect_rejected(known.key, known.nonce, Bytes(known.aad.begin(), known.aad.end() - 1), "aad cut short");
  expect_rejected(known.key, known.nonce, concat(known.aad, {0x00}), "aad extended");
  expect_rejected(known.key, known.nonce, {}, "aad dropped");
  for (std::size_t i = 0; i < kNonceBytes; ++i) {
    Bytes nonce = known.nonce;
    nonce[i] ^= 0x80;
    expect_rejected(known.key, nonce, known.aad, "nonce byte flipped");
  }
  for (std::size_t i = 0; i < kKeyBytes; i += 7) {
    Bytes key = known.key;
    key[i] ^= 0x01;
    expect_rejected(key, known.nonce, known.aad, "key byte flipped");
  }
}

TEST(AesGcmOpen, RejectsInputShorterThanTheTagAsAuthenticationFailure) {
  const Bytes key(kKeyBytes, 0x42);
  const Bytes nonce(kNonceBytes, 0x24);
  const Bytes sixteen_zeros(kTagBytes, 0);
  for (std::size_t length = 0; length < kTagBytes; ++length) {
    const auto opened = open(key_of(key), nonce_of(nonce), {}, std::span(sixteen_zeros).first(length));
    ASSERT_FALSE(opened.has_value()) << length;
    EXPECT_EQ(opened.error(), Error::AuthenticationFailed) << length;
  }
}

TEST(AesGcmOpenAppend, AppendsAfterExistingContentAndLeavesItUntouchedOnFailure) {
  const auto known = longest_valid_vector();
  const Bytes prefix{0xde, 0xad, 0xbe, 0xef};
  secret::SecretBytes out(prefix);

  ASSERT_TRUE(open_append(key_of(known.key), nonce_of(known.nonce), known.aad, known.sealed, out).has_value());
  EXPECT_EQ(out.copy_to_vector(), concat(prefix, known.msg));

  Bytes tampered = known.sealed;
  tampered.back() ^= 0x01;
  const auto failed = open_append(key_of(known.key), nonce_of(known.nonce), known.aad, tampered, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::AuthenticationFailed);
  EXPECT_EQ(out.copy_to_vector(), concat(prefix, known.msg));
}

TEST(AesGcmSealAppend, AppendsCiphertextAndTagAfterExistingBytes) {
  const auto known = longest_valid_vector();
  const Bytes prefix{1, 2, 3};
  Bytes out = prefix;
  ASSERT_TRUE(seal_append(key_of(known.key), nonce_of(known.nonce), known.aad, known.msg, out).has_value());
  EXPECT_EQ(out, concat(prefix, known.sealed));
}

TEST(AesGcmSealInto, RefusesAnOutputOfTheWrongSize) {
  const Bytes key(kKeyBytes, 7);
  const Bytes nonce(kNonceBytes, 9);
  const Bytes plaintext(100, 0x55);
  auto cipher = Cipher::create(key_of(key));
  ASSERT_TRUE(cipher.has_value());
  for (const std::size_t size : {std::size_t{0}, kTagBytes, plaintext.size(), plaintext.size() + kTagBytes - 1,
                                 plaintext.size() + kTagBytes + 1}) {
    Bytes out(size);
    const auto sealed = cipher->seal_into(nonce_of(nonce), {}, plaintext, out);
    ASSERT_FALSE(sealed.has_value()) << size;
    EXPECT_EQ(sealed.error(), Error::InvalidLength) << size;
  }
  Bytes out(plaintext.size() + kTagBytes);
  ASSERT_TRUE(cipher->seal_into(nonce_of(nonce), {}, plaintext, out).has_value());
  EXPECT_EQ(out, *seal(key_of(key), nonce_of(nonce), {}, plaintext));
}

// A Cipher keeps one key schedule across messages and switches between sealing and opening; each
// result must match a fresh one-shot operation (itself checked against the vectors above).
TEST(AesGcmCipher, ReusedAcrossChunksMatchesOneShotOperations) {
  const Bytes key = pseudo_random_bytes(kKeyBytes, 1);
  auto cipher = Cipher::create(key_of(key));
  ASSERT_TRUE(cipher.has_value());
  const std::array<std::size_t, 6> chunk_sizes{0, 1, 15, 16, 4096, std::size_t{4} << 20};
  std::uint32_t index = 0;
  for (const std::size_t size : chunk_sizes) {
    SCOPED_TRACE("chunk of " + std::to_string(size) + " bytes");
    Bytes nonce(kNonceBytes, 0xa5);
    nonce[11] = static_cast<std::uint8_t>(index);
    const Bytes aad = pseudo_random_bytes(23, 100 + index);
    const Bytes plaintext = pseudo_random_bytes(size, 200 + index);
    ++index;

    const auto sealed = cipher->seal(nonce_of(nonce), aad, plaintext);
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(sealed->size(), size + kTagBytes);
    EXPECT_EQ(*sealed, *seal(key_of(key), nonce_of(nonce), aad, plaintext));

    const auto opened = cipher->open(nonce_of(nonce), aad, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(secret::ct_equal(opened->span(), plaintext));
  }
}

TEST(AesGcmCipher, MovedFromCipherRefusesToWork) {
  const Bytes key(kKeyBytes, 3);
  const Bytes nonce(kNonceBytes, 4);
  auto cipher = Cipher::create(key_of(key));
  ASSERT_TRUE(cipher.has_value());
  Cipher moved = std::move(*cipher);
  const auto refused = cipher->seal(nonce_of(nonce), {}, {});  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::PrimitiveFailure);
  EXPECT_TRUE(moved.seal(nonce_of(nonce), {}, {}).has_value());
}

}  // namespace
}  // namespace qor_zelvar_platform::aes_gcm
