/*
 * Checks HKDF-SHA256 against the Wycheproof vectors and tests how expand handles output lengths.
 * Each test first derives a key with extract, then passes it to expand, which takes the wanted
 * length from the size of the output buffer. Failure is reported through the returned result, so
 * that is checked before any output is compared.
 */
#include "qor_zelvar_platform/hkdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vectors.hpp"

namespace {

namespace hkdf = qor_zelvar_platform::hkdf;
using qor_zelvar_platform::Error;
using qor_zelvar_platform::secret::ct_equal;

TEST(Hkdf, MatchesEveryWycheproofCaseAndRefusesOversizedOutput) {
  const auto file = qz_test::load_vector_json("wycheproof_hkdf_sha256_test.json");
  std::size_t valid = 0;
  std::size_t invalid = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& test : group["tests"]) {
      const auto ikm = qz_test::unhex(test["ikm"].get<std::string>());
      const auto salt = qz_test::unhex(test["salt"].get<std::string>());
      const auto info = qz_test::unhex(test["info"].get<std::string>());
      const auto size = test["size"].get<std::size_t>();
      // The size of this buffer is the requested output length; there is no separate length
      // argument.
      std::vector<std::uint8_t> okm(size);
      const auto expanded = hkdf::expand(hkdf::extract(salt, ikm), info, okm);
      if (test["result"] == "valid") {
        ASSERT_TRUE(expanded.has_value()) << "tcId " << test["tcId"];
        EXPECT_TRUE(ct_equal(okm, qz_test::unhex(test["okm"].get<std::string>()))) << "tcId " << test["tcId"];
        ++valid;
      } else {
        ASSERT_FALSE(expanded.has_value()) << "tcId " << test["tcId"];
        // HKDF-SHA256 can produce at most 255 blocks of 32 bytes, which is 8160 bytes. A longer
        // request must be refused as a length error.
        EXPECT_EQ(expanded.error(), Error::InvalidLength) << "tcId " << test["tcId"];
        ++invalid;
      }
    }
  }
  // Together with the fixed count below, this catches a vector file that was only partly walked or
  // has changed.
  EXPECT_EQ(valid + invalid, file["numberOfTests"].get<std::size_t>());
  EXPECT_EQ(invalid, 3U);
}

// Asking for no bytes is a success, not a length error, even with empty salt, key material and
// info.
TEST(Hkdf, ExpandsIntoAnEmptyBuffer) {
  const auto prk = hkdf::extract({}, {});
  EXPECT_TRUE(hkdf::expand(prk, {}, {}).has_value());
}

TEST(Hkdf, PrefixOfALongerOutputIsTheShorterOutput) {
  // RFC 5869 Test Case 1 (tcId 1 of the Wycheproof file), cut at every length up to its 42 bytes.
  const auto ikm = qz_test::unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = qz_test::unhex("000102030405060708090a0b0c");
  const auto info = qz_test::unhex("f0f1f2f3f4f5f6f7f8f9");
  const auto expected =
      qz_test::unhex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // One extracted key serves all 43 expansions, so expand must leave it unchanged.
  const auto prk = hkdf::extract(salt, ikm);
  // Lengths up to 32 need one hash block and 33 to 42 need a second. The requested length is not
  // part of the hashed data, so a shorter output must equal the start of the longer one.
  for (std::size_t length = 0; length <= expected.size(); ++length) {
    std::vector<std::uint8_t> okm(length);
    ASSERT_TRUE(hkdf::expand(prk, info, okm).has_value());
    EXPECT_TRUE(ct_equal(okm, std::span(expected).first(length))) << "length " << length;
  }
}

}  // namespace
