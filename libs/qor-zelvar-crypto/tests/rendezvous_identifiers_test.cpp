/*
 * Checks that identifiers are brought to one canonical spelling and that the hourly blind id is
 * computed from that spelling. The expected blind id is rebuilt from its parts with OpenSSL: the
 * message bytes are laid out by hand, put through HMAC-SHA256 and encoded as base64url.
 * Normalising is tested on its own first, since each blind id depends on it. The later tests cover
 * byte order, equal results for equal identifiers, and refusal.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random.hpp"

namespace qor_zelvar_crypto {
namespace {

using BlindIdKey = std::array<std::uint8_t, 32>;

BlindIdKey random_key() {
  BlindIdKey key{};
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(key).has_value());
  return key;
}

// RFC 4648 section 5 without padding, from OpenSSL's standard base64.
std::string base64url_unpadded(std::span<const std::uint8_t> bytes) {
  // Four characters for every started group of three bytes, plus one for the null that
  // EVP_EncodeBlock appends. A 32-byte tag needs 4 * 11 + 1 = 45.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned length leaves out the null. For a 32-byte tag it is 44, and removing the one
  // padding character leaves 43.
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// The blind id written out from its byte layout: label, 8-byte big-endian hour, normalised id.
std::string reference_blind_id(const BlindIdKey& key, std::span<const std::uint8_t, 8> hour_be,
                               std::string_view normalized) {
  std::vector<std::uint8_t> message;
  for (const char c : std::string_view("Qor-Zelvar-v1-BlindId:")) message.push_back(static_cast<std::uint8_t>(c));
  message.insert(message.end(), hour_be.begin(), hour_be.end());
  message.insert(message.end(), normalized.begin(), normalized.end());
  // 22 is the length of the label with its colon. The fixed-size label and hour put the identifier
  // at offset 30, so it needs no length field.
  EXPECT_EQ(message.size(), 22 + 8 + normalized.size());
  std::array<std::uint8_t, 32> tag{};
  unsigned tag_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), tag.data(), &tag_len);
  EXPECT_EQ(tag_len, 32U);
  return base64url_unpadded(tag);
}

std::array<std::uint8_t, 8> hour_bytes(std::uint64_t hour) {
  std::array<std::uint8_t, 8> out{};
  // The index is signed because an unsigned one would always be at least zero and the loop would
  // not stop. Filling from the end puts the low byte last: 481416 is 0x075888 and ends in 07 58
  // 88.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hour & 0xFF);
    hour >>= 8;
  }
  return out;
}

struct NormalizeCase {
  const char* name;
  std::string raw;
  std::string normalized;  // empty: InvalidQorId
};

class NormalizeQorId : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeQorId, GivesTheCanonicalFormOrInvalidQorId) {
  const auto& c = GetParam();
  const auto result = rendezvous::normalize_qor_id(c.raw);
  // An empty string can mark refusal because no valid identifier is shorter than three bytes.
  if (c.normalized.empty()) {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), CryptoError::InvalidQorId);
    EXPECT_EQ(to_string(result.error()), "invalid qor id format");
  } else {
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(*result, c.normalized);
  }
}

// 60 letters and 4 others make exactly the 64 bytes allowed, and the ending covers all three
// permitted punctuation marks.
const std::string k64 = std::string(60, 'a') + "-._9";

// The rows fix the order of the steps: trim, remove one leading at sign, then check. "@ alice"
// fails because nothing is trimmed after the sign is gone, and "@@alice" fails because the second
// sign stays. Length is counted after removal, so "@ab" is too short while 64 bytes behind a sign
// still fit. Only ASCII capitals are folded; a full-width letter is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeQorId,
    ::testing::Values(NormalizeCase{"AtSignCapitalsAndBlanks", "  @Alice.Smith_01  ", "alice.smith_01"},
                      NormalizeCase{"UnicodeWhiteSpaceAround", "\u3000\u00a0@Bob\u2028\t", "bob"},
                      NormalizeCase{"ThreeBytes", "abc", "abc"}, NormalizeCase{"OnlyPunctuation", "---", "---"},
                      NormalizeCase{"SixtyFourBytes", k64, k64},
                      NormalizeCase{"SixtyFourBytesAfterTheAtSign", "@" + k64, k64},
                      NormalizeCase{"DigitsStay", "007", "007"}, NormalizeCase{"SecondAtSignStays", "@@alice", ""},
                      NormalizeCase{"AtSignAlone", "@", ""}, NormalizeCase{"AtSignAloneWithBlanks", " \t@ ", ""},
                      NormalizeCase{"Empty", "", ""}, NormalizeCase{"OnlyBlanks", "   \n ", ""},
                      NormalizeCase{"TwoBytes", "ab", ""}, NormalizeCase{"TwoBytesAfterTheAtSign", "@ab", ""},
                      NormalizeCase{"SixtyFiveBytes", k64 + "z", ""}, NormalizeCase{"InnerBlank", "al ice", ""},
                      NormalizeCase{"BlankAfterTheAtSignIsInner", "@ alice", ""},
                      NormalizeCase{"AtSignInside", "ali@ce", ""}, NormalizeCase{"NonAsciiLetter", "alic\u00e9", ""},
                      NormalizeCase{"FullWidthLetter", "\uff21bc", ""}, NormalizeCase{"Plus", "a+b", ""},
                      NormalizeCase{"Slash", "a/bc", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlindQorId, MatchesHmacOverLabelBigEndianHourAndNormalisedId) {
  struct Case {
    std::string raw;
    std::string normalized;
    std::uint64_t hour;
  };
  // Hour 0 and the maximum look the same in either byte order and test the ends of the range.
  // 0x0102030405060708 has eight different bytes, so any misplaced byte changes the result.
  const std::vector<Case> cases = {
      {"alice", "alice", 0},
      {"@Alice.Smith_01", "alice.smith_01", 481416},
      {" bob ", "bob", 0x0102030405060708ULL},
      {"---", "---", std::numeric_limits<std::uint64_t>::max()},
      {k64, k64, 493000},
  };
  const BlindIdKey key = random_key();
  for (const auto& c : cases) {
    const auto blind = rendezvous::blind_qor_id(c.raw, c.hour, key);
    ASSERT_TRUE(blind.has_value()) << c.raw;
    EXPECT_EQ(*blind, reference_blind_id(key, hour_bytes(c.hour), c.normalized)) << c.raw << " hour " << c.hour;
  }
}

TEST(BlindQorId, HourOneEntersAsEightBigEndianBytes) {
  const BlindIdKey key = random_key();
  // Written out by hand instead of with hour_bytes, so a byte-order mistake in that helper can't
  // hide the same mistake in the library. In little-endian order the 1 would come first.
  const std::array<std::uint8_t, 8> hour_one = {0, 0, 0, 0, 0, 0, 0, 1};
  const auto blind = rendezvous::blind_qor_id("carol", 1, key);
  ASSERT_TRUE(blind.has_value());
  EXPECT_EQ(*blind, reference_blind_id(key, hour_one, "carol"));
}

TEST(BlindQorId, SpellingsOfOneIdentifierShareTheBlindId) {
  const BlindIdKey key = random_key();
  const auto canonical = rendezvous::blind_qor_id("alice.smith_01", 481416, key);
  ASSERT_TRUE(canonical.has_value());
  // Declaring the loop variable as std::string turns each literal into a string before it is
  // passed on and streamed.
  for (const std::string raw : {"@Alice.Smith_01", "  ALICE.SMITH_01\n", "\u3000@alice.smith_01"}) {
    const auto blind = rendezvous::blind_qor_id(raw, 481416, key);
    ASSERT_TRUE(blind.has_value()) << raw;
    EXPECT_EQ(*blind, *canonical) << raw;
  }
}

TEST(BlindQorId, ChangesWithTheHourAndTheKey) {
  const BlindIdKey key = random_key();
  const auto now = rendezvous::blind_qor_id("alice", 481416, key);
  const auto next = rendezvous::blind_qor_id("alice", 481417, key);
  BlindIdKey other_key = key;
  // A single bit in the last byte is enough to show that the key is used to its end.
  other_key[31] ^= 0x01;
  const auto other = rendezvous::blind_qor_id("alice", 481416, other_key);
  ASSERT_TRUE(now && next && other);
  EXPECT_NE(*now, *next);
  EXPECT_NE(*now, *other);
}

TEST(BlindQorId, IsAlwaysFortyThreeUrlSafeCharactersWithoutPadding) {
  constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A new key on each pass gives 200 unrelated tags. In standard base64 about one character in 32
  // is a plus or a slash, so over some 8600 characters a missed replacement would show. The length
  // is fixed because 256 bits at six per character round up to 43.
  for (std::uint64_t hour = 0; hour < 200; ++hour) {
    const auto blind = rendezvous::blind_qor_id("dave", hour * 7919, random_key());
    ASSERT_TRUE(blind.has_value());
    ASSERT_EQ(blind->size(), rendezvous::kBlindQorIdChars);
    EXPECT_EQ(blind->find_first_not_of(kUrlAlphabet), std::string::npos) << *blind;
  }
}

// The refusal must come through as the normaliser's own error, so that no blind id is ever made
// from text that was not normalised.
TEST(BlindQorId, RefusesAnIdentifierThatDoesNotNormalise) {
  const BlindIdKey key = random_key();
  for (const std::string raw : {"@@alice", "ab", "al ice", "", "@"}) {
    const auto blind = rendezvous::blind_qor_id(raw, 1, key);
    ASSERT_FALSE(blind.has_value()) << raw;
    EXPECT_EQ(blind.error(), CryptoError::InvalidQorId);
  }
}

}  // namespace
}  // namespace qor_zelvar_crypto
