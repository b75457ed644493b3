/*
 * Tests how a reverse inbox token is written as unpadded base64url JSON and read back against a
 * clock value passed in by the caller. Writer tests compare the fragment with JSON from nlohmann's
 * ordered writer, encoded by OpenSSL. Most reader cases start from sample_members, a list of key
 * and value texts: with, without and plus alter a copy, object_json or array_json joins it, and
 * fragment_of_json encodes it for from_fragment_token. One parameterised suite damages the base64
 * text, the other varies the JSON beneath it. Their refusals expect the same error code, so the
 * case name is what tells the faults apart.
 */
#include "qor_zelvar_crypto/envelope/inbox_token.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor_zelvar_crypto/hybrid_kem.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

using Bytes = std::vector<std::uint8_t>;
using OwnerKey = std::array<std::uint8_t, kOwnerEd25519KeyBytes>;

constexpr std::uint64_t kExpiry = 1'900'000'000;
// Expiry is exclusive, so this is the last second at which the sample token still reads.
constexpr std::uint64_t kBeforeExpiry = kExpiry - 1;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Byte i is seed + 7 * i modulo 256, so pattern(4, 1) is 1, 8, 15, 22. Since 7 is odd, no value
// repeats within 256 bytes, and a shifted or swapped byte shows in a comparison.
Bytes pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

OwnerKey owner_key() {
  OwnerKey key{};
  const Bytes bytes = pattern(key.size(), 0xA0);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Must use the same start value 9 as recipient_json, because the accepted JSON cases compare the
// key they read with this one.
std::array<std::uint8_t, 32> sample_x25519() {
  std::array<std::uint8_t, 32> x{};
  const Bytes bytes = pattern(x.size(), 9);
  std::copy(bytes.begin(), bytes.end(), x.begin());
  return x;
}

// Each call generates a new key pair and returns the public key by value, so it outlives the local
// pair. Tokens from two calls therefore differ, and a test has to compare with the very token it
// wrote.
hybrid_kem::HybridPublicKey fresh_recipient() {
  auto pair = hybrid_kem::HybridKeyPair::generate();
  EXPECT_TRUE(pair.has_value());
  return pair->public_key();
}

// The default argument is evaluated on each call; passing std::nullopt gives a token without an
// owner key.
ReverseInboxToken sample_token(std::optional<OwnerKey> owner = owner_key()) {
  return {.version = 2,
          .inbox_id = "ed25519_0123456789abcdef",
          .expires_at_unix = kExpiry,
          .recipient_pk = fresh_recipient(),
          .owner_ed25519_pk = owner};
}

// The JSON the token must be written as, by an independent writer that keeps the insertion order.
nlohmann::ordered_json expected_json(const ReverseInboxToken& token) {
  nlohmann::ordered_json recipient;
  recipient["ml_kem_ek"] = token.recipient_pk.ml_kem_ek;
  recipient["x25519_pk"] = token.recipient_pk.x25519_pk;
  nlohmann::ordered_json out;
  out["version"] = token.version;
  out["inbox_id"] = token.inbox_id;
  out["expires_at_unix"] = token.expires_at_unix;
  out["recipient_pk"] = recipient;
  // An absent owner key is left out altogether, not written as null.
  if (token.owner_ed25519_pk) out["owner_ed25519_pk"] = *token.owner_ed25519_pk;
  return out;
}

// Unpadded base64url through OpenSSL's standard encoder, so the writer is checked against another codec.
std::string fragment_of_json(std::string_view bytes) {
  // EVP_EncodeBlock writes four symbols for each started group of three bytes and then a NUL,
  // which needs the extra byte. Four input bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this trims it. For four input bytes eight symbols
  // remain, and the loop below strips two '=' to leave six.
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The two base64 alphabets differ in just these two symbols, which stand for the values 62 and
  // 63.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// std::to_string promotes the uint8_t to int, so each byte is printed as a decimal number and not
// as a character.
std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// The members of a token's JSON object as texts, so that a case can drop, repeat, reorder or replace one.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are pasted in as raw JSON and nothing is escaped. A text value must therefore bring its
// own quotes, and a case can insert a malformed value on purpose.
std::string object_json(const Members& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ',';
    out += '"' + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

// Derived on first use and kept for later calls; the fixed seed bundle makes the key the same in
// every run. The temporary pattern lives until the end of the full expression, so the span over it
// stays valid during the call.
const Bytes& sample_ek() {
  static const Bytes ek = [] {
    auto pair = hybrid_kem::HybridKeyPair::from_seed_bundle(std::span<const std::uint8_t, 96>(pattern(96, 3)));
    return pair.public_key().ml_kem_ek;
  }();
  return ek;
}

// The defaults give a valid recipient. The parameters let a case pass a short encapsulation key or
// an X25519 array of the wrong length.
std::string recipient_json(std::span<const std::uint8_t> ek = sample_ek(), std::size_t x25519_length = 32) {
  return object_json({{"ml_kem_ek", byte_array_json(ek)}, {"x25519_pk", byte_array_json(pattern(x25519_length, 9))}});
}

// The order is that of the token's fields. It matters to array_json, which drops the keys and
// leaves position as the only sign of what a value is.
Members sample_members() {
  return {{"version", "2"},
          {"inbox_id", "\"ed25519_abc\""},
          {"expires_at_unix", std::to_string(kExpiry)},
          {"recipient_pk", recipient_json()},
          {"owner_ed25519_pk", byte_array_json(owner_key())}};
}

// Works on its own copy, so calls can be nested. A key that is not in the list changes nothing and
// raises no error, so a misspelt key would leave the token unaltered.
Members with(Members members, std::string_view key, std::string value) {
  for (auto& member : members) {
    if (member.first == key) member.second = std::move(value);
  }
  return members;
}

Members without(Members members, std::string_view key) {
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

// Appends without looking for the key, which is how a case repeats one. In array form the value
// added to the five samples becomes a sixth element.
Members plus(Members members, std::string key, std::string value) {
  members.emplace_back(std::move(key), std::move(value));
  return members;
}

std::string array_json(const Members& members) {
  std::string out = "[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ',';
    out += members[i].second;
  }
  return out + "]";
}

// Compares whole fragments, so a change in field order, spacing, number format or escaping fails.
// The loop covers a token with an owner key and one without.
TEST(ReverseInboxTokenWriting, WritesCompactJsonInFieldOrderWithoutAnAbsentOwnerKey) {
  for (const auto& owner : {std::optional<OwnerKey>(owner_key()), std::optional<OwnerKey>()}) {
    ReverseInboxToken token = sample_token(owner);
    // Quotes, a backslash, a control character and non-ASCII text exercise the string escapes.
    token.inbox_id = "desk \"\xCE\xB1\" \\ \x1F end";
    // The largest 64-bit value would come out wrong if the writer passed it through a signed
    // integer or a double.
    token.expires_at_unix = kMaxU64;
    const auto fragment = token.to_fragment_token();
    ASSERT_TRUE(fragment.has_value());
    EXPECT_EQ(*fragment, fragment_of_json(expected_json(token).dump()));
  }
}

TEST(ReverseInboxTokenWriting, RefusesAnInboxIdThatIsNotUtf8) {
  ReverseInboxToken token = sample_token();
  // 0xC3 starts a two-byte UTF-8 sequence, and the text ends before the second byte.
  token.inbox_id = "ed25519_\xC3";
  const auto fragment = token.to_fragment_token();
  ASSERT_FALSE(fragment.has_value());
  EXPECT_EQ(fragment.error(), CryptoError::InvalidReverseInboxToken);
}

TEST(ReverseInboxTokenRoundTrip, ReadsBackAnEqualTokenBeforeItsExpiry) {
  // Version 1 travels without an owner key and version 2 with one, so both versions that the
  // reader accepts make the round trip.
  ReverseInboxToken version_one = sample_token(std::nullopt);
  version_one.version = 1;
  for (const ReverseInboxToken& token : {sample_token(), version_one}) {
    const auto fragment = token.to_fragment_token();
    ASSERT_TRUE(fragment.has_value());
    const auto read = ReverseInboxToken::from_fragment_token(*fragment, kBeforeExpiry);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, token);
  }
}

// The reader accepts while the clock is below the expiry: 1899999999 passes and 1900000000 is
// refused. The largest clock value is tried as well, where adding even one second would wrap to
// zero.
TEST(ReverseInboxTokenExpiry, IsRefusedFromTheExpirySecondOn) {
  const auto fragment = sample_token().to_fragment_token();
  ASSERT_TRUE(fragment.has_value());
  EXPECT_TRUE(ReverseInboxToken::from_fragment_token(*fragment, 0).has_value());
  EXPECT_TRUE(ReverseInboxToken::from_fragment_token(*fragment, kExpiry - 1).has_value());
  for (const std::uint64_t now : {kExpiry, kExpiry + 1, kMaxU64}) {
    const auto read = ReverseInboxToken::from_fragment_token(*fragment, now);
    ASSERT_FALSE(read.has_value()) << now;
    EXPECT_EQ(read.error(), CryptoError::InvalidReverseInboxToken);
    EXPECT_EQ(message(read.error()), "invalid reverse inbox token");
  }
}

// A clock of 0 is not below an expiry of 0, so zero cannot be used to mean a token that does not
// expire.
TEST(ReverseInboxTokenExpiry, AnExpiryOfZeroIsAlwaysPast) {
  const auto read = ReverseInboxToken::from_fragment_token(
      fragment_of_json(object_json(with(sample_members(), "expires_at_unix", "0"))), 0);
  EXPECT_FALSE(read.has_value());
}

// A token whose JSON is a given length, so that the base64 text ends in a chosen partial group.
std::string fragment_with_json_length_mod_3(std::size_t remainder) {
  std::string inbox_id = "ed25519_abc";
  std::string json = object_json(with(sample_members(), "inbox_id", '"' + inbox_id + '"'));
  // Each added x lengthens the JSON by one byte, so at most two rounds reach the wanted remainder.
  while (json.size() % 3 != remainder) {
    inbox_id += 'x';
    json = object_json(with(sample_members(), "inbox_id", '"' + inbox_id + '"'));
  }
  return fragment_of_json(json);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct TextCase {
  std::string name;
  std::function<std::string(const std::string&)> alter;  // from a valid fragment token
};

class ReverseInboxTokenText : public testing::TestWithParam<TextCase> {};

TEST_P(ReverseInboxTokenText, RefusesTextThatIsNotStrictUnpaddedBase64url) {
  // Two pad bits in the last symbol, so every kind of base64 fault can be made from this text.
  const std::string valid = fragment_with_json_length_mod_3(2);
  // The unaltered text must read, or the refusal below would prove nothing about the alteration.
  ASSERT_TRUE(ReverseInboxToken::from_fragment_token(valid, kBeforeExpiry).has_value());
  const std::string altered = GetParam().alter(valid);
  // Catches a case whose change leaves the text as it was.
  ASSERT_NE(altered, valid);
  const auto read = ReverseInboxToken::from_fragment_token(altered, kBeforeExpiry);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), CryptoError::InvalidReverseInboxToken);
}

// A symbol's index in this string is its six-bit value.
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The valid text ends in a group of three symbols. One '=' completes that group, as padded base64
// would have it, and is still refused; two go past it. Cutting two symbols leaves a group of one,
// whose six bits cannot hold a byte.
INSTANTIATE_TEST_SUITE_P(Faults, ReverseInboxTokenText,
                         testing::Values(TextCase{"PaddingAppended", [](const std::string& t) { return t + "="; }},
                                         TextCase{"PaddedToAWholeGroup", [](const std::string& t) { return t + "=="; }},
                                         TextCase{"LineBreakInside",
                                                  [](const std::string& t) {
                                                    // The break sits inside the text, where trimming the
                                                    // ends would not remove it.
                                                    return t.substr(0, 40) + "\n" + t.substr(40);
                                                  }},
                                         TextCase{"LeadingBlank", [](const std::string& t) { return " " + t; }},
                                         TextCase{"TrailingBlank", [](const std::string& t) { return t + " "; }},
                                         TextCase{"TrailingLineBreak", [](const std::string& t) { return t + "\n"; }},
                                         TextCase{"StandardAlphabetPlus",
                                                  [](const std::string& t) {
                                                    std::string out = t;
                                                    // '+' has the same value in standard base64 that '-'
                                                    // has in this alphabet, so a reader that took both
                                                    // alphabets would decode the text.
                                                    out[10] = '+';
                                                    return out;
                                                  }},
                                         TextCase{"StandardAlphabetSlash",
                                                  [](const std::string& t) {
                                                    std::string out = t;
                                                    out[10] = '/';
                                                    return out;
                                                  }},
                                         TextCase{"SingleSymbolInTheLastGroup",
                                                  [](const std::string& t) { return t.substr(0, t.size() - 2); }},
                                         TextCase{"NonZeroPadBitsInTheLastSymbol",
                                                  [](const std::string& t) {
                                                    std::string out = t;
                                                    // The last symbol holds four data bits and two zero
                                                    // pad bits. The JSON ends in '}', 0x7D, whose low
                                                    // bits 1101 give 110100, or 52, the symbol '0'.
                                                    // Setting the lowest bit gives 53, the symbol '1',
                                                    // which a lenient decoder would turn into the same
                                                    // bytes.
                                                    const std::size_t value = kUrlAlphabet.find(out.back());
                                                    out.back() = kUrlAlphabet[value | 1];
                                                    return out;
                                                  }},
                                         TextCase{"Empty", [](const std::string&) { return std::string(); }}),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Accepted tokens are split by whether an owner key comes out, so a reader that silently dropped
// the key would fail.
enum class Outcome : std::uint8_t { Refused, ReadWithOwnerKey, ReadWithoutOwnerKey };

struct JsonCase {
  std::string name;
  // A function and not a finished string, so the JSON and the key inside it are built when the
  // case runs, not when the suite is registered.
  std::function<std::string()> json;
  Outcome outcome;
};

class ReverseInboxTokenJson : public testing::TestWithParam<JsonCase> {};

// An accepted case must keep the sample inbox id, expiry and X25519 key, since these are compared
// for each one. The version and the encapsulation key are not compared, which leaves cases free to
// vary them.
TEST_P(ReverseInboxTokenJson, ReadsOrRefusesTheTokenJson) {
  const auto read = ReverseInboxToken::from_fragment_token(fragment_of_json(GetParam().json()), kBeforeExpiry);
  if (GetParam().outcome == Outcome::Refused) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), CryptoError::InvalidReverseInboxToken);
    return;
  }
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->inbox_id, "ed25519_abc");
  EXPECT_EQ(read->expires_at_unix, kExpiry);
  EXPECT_EQ(read->recipient_pk.x25519_pk, sample_x25519());
  if (GetParam().outcome == Outcome::ReadWithOwnerKey) {
    EXPECT_EQ(read->owner_ed25519_pk, owner_key());
  } else {
    EXPECT_FALSE(read->owner_ed25519_pk.has_value());
  }
}

// The reader takes an object or an array, both for the token and for the recipient key inside it.
// A missing and a null owner key read alike, version 2 does not require one, and an unknown key is
// skipped along with its nested value. A ten-byte encapsulation key is accepted because its length
// is not checked at this stage.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReverseInboxTokenJson,
    testing::Values(
        JsonCase{"KeysInReverseOrder",
                 [] {
                   Members members = sample_members();
                   // Reverses whole pairs, so owner_ed25519_pk comes first and version last.
                   std::reverse(members.begin(), members.end());
                   return object_json(members);
                 },
                 Outcome::ReadWithOwnerKey},
        JsonCase{"UnknownKeySkippedWithItsValue",
                 [] { return object_json(plus(sample_members(), "relay_hint", R"({"a":[1,{"b":null}],"c":"d"})")); },
                 Outcome::ReadWithOwnerKey},
        JsonCase{"OwnerKeyNull", [] { return object_json(with(sample_members(), "owner_ed25519_pk", "null")); },
                 Outcome::ReadWithoutOwnerKey},
        JsonCase{"OwnerKeyMissing", [] { return object_json(without(sample_members(), "owner_ed25519_pk")); },
                 Outcome::ReadWithoutOwnerKey},
        JsonCase{"VersionOneWithoutOwnerKey",
                 [] { return object_json(with(without(sample_members(), "owner_ed25519_pk"), "version", "1")); },
                 Outcome::ReadWithoutOwnerKey},
        JsonCase{"ArrayOfFive", [] { return array_json(sample_members()); }, Outcome::ReadWithOwnerKey},
        JsonCase{"ArrayOfFourWithoutOwnerKey", [] { return array_json(without(sample_members(), "owner_ed25519_pk")); },
                 Outcome::ReadWithoutOwnerKey},
        JsonCase{"RecipientKeyAsArray",
                 [] {
                   // Position replaces the names here: encapsulation key first, X25519 key second.
                   // pattern(32, 9) repeats the bytes of sample_x25519.
                   return object_json(
                       with(sample_members(), "recipient_pk",
                            "[" + byte_array_json(sample_ek()) + "," + byte_array_json(pattern(32, 9)) + "]"));
                 },
                 Outcome::ReadWithOwnerKey},
        JsonCase{"ShortEncapsulationKey",
                 [] { return object_json(with(sample_members(), "recipient_pk", recipient_json(pattern(10, 1)))); },
                 Outcome::ReadWithOwnerKey},
        JsonCase{"WhiteSpaceAroundTheValue", [] { return " \n\t" + object_json(sample_members()) + "\r\n "; },
                 Outcome::ReadWithOwnerKey}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// 258 is 256 + 2 and would pass as version 2 if cut to a byte; 18446744073709551616 is one above
// the largest 64-bit value. The Unicode blanks are U+3000 in raw UTF-8 and U+00A0 as an escape, so
// blankness is judged on the decoded text and beyond ASCII. A repeated key is refused even when
// both values are equal. Arrays of three and six elements fail, where four and five are accepted
// above.
INSTANTIATE_TEST_SUITE_P(
    Refused, ReverseInboxTokenJson,
    testing::Values(
        JsonCase{"VersionThree", [] { return object_json(with(sample_members(), "version", "3")); }, Outcome::Refused},
        JsonCase{"VersionZero", [] { return object_json(with(sample_members(), "version", "0")); }, Outcome::Refused},
        JsonCase{"VersionBeyondAByte", [] { return object_json(with(sample_members(), "version", "258")); },
                 Outcome::Refused},
        JsonCase{"VersionNegative", [] { return object_json(with(sample_members(), "version", "-2")); },
                 Outcome::Refused},
        JsonCase{"VersionAsText", [] { return object_json(with(sample_members(), "version", "\"2\"")); },
                 Outcome::Refused},
        JsonCase{"InboxIdBlank", [] { return object_json(with(sample_members(), "inbox_id", "\" \\t \"")); },
                 Outcome::Refused},
        JsonCase{"InboxIdEmpty", [] { return object_json(with(sample_members(), "inbox_id", "\"\"")); },
                 Outcome::Refused},
        JsonCase{"InboxIdUnicodeBlanksOnly",
                 [] { return object_json(with(sample_members(), "inbox_id", "\"\xE3\x80\x80\\u00a0\"")); },
                 Outcome::Refused},
        JsonCase{"InboxIdTwice", [] { return object_json(plus(sample_members(), "inbox_id", "\"ed25519_abc\"")); },
                 Outcome::Refused},
        JsonCase{"VersionMissing", [] { return object_json(without(sample_members(), "version")); }, Outcome::Refused},
        JsonCase{"InboxIdMissing", [] { return object_json(without(sample_members(), "inbox_id")); }, Outcome::Refused},
        JsonCase{"ExpiryMissing", [] { return object_json(without(sample_members(), "expires_at_unix")); },
                 Outcome::Refused},
        JsonCase{"RecipientMissing", [] { return object_json(without(sample_members(), "recipient_pk")); },
                 Outcome::Refused},
        JsonCase{"ExpiryBeyondU64",
                 [] { return object_json(with(sample_members(), "expires_at_unix", "18446744073709551616")); },
                 Outcome::Refused},
        JsonCase{"ExpiryAsFraction",
                 [] { return object_json(with(sample_members(), "expires_at_unix", "1900000000.5")); },
                 Outcome::Refused},
        JsonCase{
            "OwnerKeyOf31",
            [] { return object_json(with(sample_members(), "owner_ed25519_pk", byte_array_json(pattern(31, 1)))); },
            Outcome::Refused},
        JsonCase{
            "OwnerKeyOf33",
            [] { return object_json(with(sample_members(), "owner_ed25519_pk", byte_array_json(pattern(33, 1)))); },
            Outcome::Refused},
        JsonCase{"OwnerKeyElementAbove255",
                 [] {
                   // Thirty-one valid elements and the inserted 256 make 32, so the length is
                   // right and the value alone causes the refusal.
                   std::string owner = byte_array_json(pattern(31, 1));
                   owner.insert(1, "256,");
                   return object_json(with(sample_members(), "owner_ed25519_pk", owner));
                 },
                 Outcome::Refused},
        JsonCase{"X25519KeyOf33",
                 [] { return object_json(with(sample_members(), "recipient_pk", recipient_json(sample_ek(), 33))); },
                 Outcome::Refused},
        JsonCase{"EncapsulationKeyElementAbove255",
                 [] {
                   // The key is written as [1,8,15,22] and the first '[' in the JSON opens it, so
                   // replacing one character turns the 1 into 999 and leaves the X25519 key as it
                   // was.
                   Bytes ek = pattern(4, 1);
                   std::string json = recipient_json(ek);
                   json.replace(json.find('[') + 1, 1, "999");
                   return object_json(with(sample_members(), "recipient_pk", json));
                 },
                 Outcome::Refused},
        JsonCase{"RecipientKeyAsText", [] { return object_json(with(sample_members(), "recipient_pk", "\"key\"")); },
                 Outcome::Refused},
        JsonCase{"ArrayOfThree",
                 [] { return array_json(without(without(sample_members(), "owner_ed25519_pk"), "recipient_pk")); },
                 Outcome::Refused},
        JsonCase{"ArrayOfSix", [] { return array_json(plus(sample_members(), "extra", "0")); }, Outcome::Refused},
        JsonCase{"SomethingAfterTheValue", [] { return object_json(sample_members()) + " 0"; }, Outcome::Refused},
        JsonCase{"TwoObjects", [] { return object_json(sample_members()) + object_json(sample_members()); },
                 Outcome::Refused},
        JsonCase{"NotAnObject", [] { return std::string("\"ed25519_abc\""); }, Outcome::Refused},
        JsonCase{"Truncated",
                 [] {
                   // Drops only the closing brace of the object; all five members before it are
                   // complete.
                   const std::string json = object_json(sample_members());
                   return json.substr(0, json.size() - 1);
                 },
                 Outcome::Refused},
        JsonCase{"InboxIdNotUtf8", [] { return object_json(with(sample_members(), "inbox_id", "\"ed25519_\xC3\"")); },
                 Outcome::Refused}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// An id made only of blanks is refused, but one with other characters keeps its blanks: the
// leading space and the newline decoded from its escape both come back.
TEST(ReverseInboxTokenReading, KeepsTheInboxIdUntrimmed) {
  const auto read = ReverseInboxToken::from_fragment_token(
      fragment_of_json(object_json(with(sample_members(), "inbox_id", "\" ed25519_abc\\n\""))), kBeforeExpiry);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->inbox_id, " ed25519_abc\n");
}

// Writing and reading both let an encapsulation key of the wrong length through;
// encapsulate_with_pin is where it is refused. A token that reads is therefore no proof that a
// drop can be sealed to it, and callers must handle that later error.
TEST(ReverseInboxTokenReading, ATokenWithAShortEncapsulationKeyFailsOnlyWhenADropIsSealedToIt) {
  ReverseInboxToken token = sample_token();
  token.recipient_pk.ml_kem_ek.pop_back();
  const auto fragment = token.to_fragment_token();
  ASSERT_TRUE(fragment.has_value());
  const auto read = ReverseInboxToken::from_fragment_token(*fragment, kBeforeExpiry);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->recipient_pk.ml_kem_ek.size(), hybrid_kem::kMlKemKeyBytes - 1);

  const auto sealed = hybrid_kem::encapsulate_with_pin(read->recipient_pk, std::nullopt);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(message(sealed.error()), "invalid encapsulation key length or encoding");
}

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
