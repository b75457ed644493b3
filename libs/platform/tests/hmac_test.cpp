/*
 * Checks HMAC-SHA256 against the RFC 4231 and Wycheproof vectors, in one call and in streaming
 * form. The vector tests compute the full tag, cut it with tag_prefix to the length given in the
 * file and compare the bytes. The streaming tests feed a message in parts through update and take
 * the tag with finish, which also readies the object for another message under the same key.
 */
#include "qor_zelvar_platform/hmac.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vectors.hpp"

namespace {

namespace hmac = qor_zelvar_platform::hmac;
using qor_zelvar_platform::secret::ct_equal;

// The iterator pair copies the characters without a terminating NUL, which would change the key.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The first `length` bytes of the tag, for the truncated tags of the vector files.
std::span<const std::uint8_t> tag_prefix(const hmac::HmacSha256Tag& tag, std::size_t length) {
  return tag.span().first(std::min(length, tag.size()));
}

TEST(HmacSha256, MatchesEveryRfc4231TestCase) {
  const auto file = qz_test::load_vector_json("rfc4231_hmac_sha256.json");
  std::size_t checked = 0;
  for (const auto& test : file["tests"]) {
    const auto key = qz_test::unhex(test["key"].get<std::string>());
    const auto message = qz_test::unhex(test["msg"].get<std::string>());
    const auto expected = qz_test::unhex(test["tag"].get<std::string>());
    // The file gives sizes in bits: 256 means 32 bytes and 128 means a tag cut to 16.
    const std::size_t tag_length = test["tagSize"].get<std::size_t>() / 8;
    ASSERT_EQ(expected.size(), tag_length);
    EXPECT_TRUE(ct_equal(tag_prefix(hmac::hmac_sha256(key, message), tag_length), expected)) << "tcId " << test["tcId"];
    ++checked;
  }
  EXPECT_EQ(checked, 7U);
}

TEST(HmacSha256, MatchesValidAndRejectsModifiedWycheproofTags) {
  const auto file = qz_test::load_vector_json("wycheproof_hmac_sha256_test.json");
  std::size_t valid = 0;
  std::size_t invalid = 0;
  for (const auto& group : file["testGroups"]) {
    // The tag size belongs to the group and applies to each test inside it.
    const std::size_t tag_length = group["tagSize"].get<std::size_t>() / 8;
    for (const auto& test : group["tests"]) {
      const auto key = qz_test::unhex(test["key"].get<std::string>());
      const auto message = qz_test::unhex(test["msg"].get<std::string>());
      const auto tag = qz_test::unhex(test["tag"].get<std::string>());
      // The comparison is made once for both outcomes, so a tag marked as not valid must differ
      // from the computed one within the same truncated length.
      const bool matches = ct_equal(tag_prefix(hmac::hmac_sha256(key, message), tag_length), tag);
      if (test["result"] == "valid") {
        EXPECT_TRUE(matches) << "tcId " << test["tcId"];
        ++valid;
      } else {
        EXPECT_FALSE(matches) << "tcId " << test["tcId"];
        ++invalid;
      }
    }
  }
  EXPECT_EQ(valid + invalid, file["numberOfTests"].get<std::size_t>());
  EXPECT_EQ(invalid, 108U);
}

TEST(HmacSha256, AcceptsAnEmptyKey) {
  // The widely published HMAC_SHA256("", "").
  const auto expected = qz_test::unhex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_TRUE(ct_equal(hmac::hmac_sha256({}, {}).span(), expected));
  // Calling finish with no update gives the tag of the empty message.
  EXPECT_TRUE(ct_equal(hmac::HmacSha256({}).finish().span(), expected));
}

TEST(HmacSha256Streaming, GivesTheOneShotTagAtEverySplitPoint) {
  const auto file = qz_test::load_vector_json("rfc4231_hmac_sha256.json");
  const auto& longest = file["tests"][6];  // key and data longer than a block
  const auto key = qz_test::unhex(longest["key"].get<std::string>());
  const auto message = qz_test::unhex(longest["msg"].get<std::string>());
  const auto expected = qz_test::unhex(longest["tag"].get<std::string>());
  const std::span<const std::uint8_t> all(message);
  // Both ends are included, so the first and last rounds pass an empty part to update, which must
  // not affect the tag.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    // A fresh object per split keeps the rounds independent of the reset done by finish.
    hmac::HmacSha256 mac(key);
    mac.update(all.first(split)).update(all.subspan(split));
    ASSERT_TRUE(ct_equal(mac.finish().span(), expected)) << "split at " << split;
  }
}

TEST(HmacSha256Streaming, TakesTextPartsAndStartsOverWithTheSameKeyAfterFinish) {
  // RFC 4231 Test Case 2: key "Jefe", data "what do ya want for nothing?".
  const auto expected = qz_test::unhex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  hmac::HmacSha256 mac(bytes_of("Jefe"));
  EXPECT_TRUE(ct_equal(mac.update("what do ya").update(" want for nothing?").finish().span(), expected));
  // Any state left from the first message would change this tag.
  EXPECT_TRUE(ct_equal(mac.update("what do ya want for nothing?").finish().span(), expected));
  // The move comes after a finish, so the new object must receive the key state as well as a clean
  // start. The old object is not used again.
  hmac::HmacSha256 moved(std::move(mac));
  EXPECT_TRUE(ct_equal(moved.update("what do ya want ").update("for nothing?").finish().span(), expected));
}

}  // namespace
