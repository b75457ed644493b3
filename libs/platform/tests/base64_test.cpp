/*
 * Checks the public base64 encoder and both decoders on short texts. The EveryVariant tests run
 * once for each variant; two of them compare encoded text with fixed vectors or with
 * reference_encoding and then decode it back to the original bytes. A table of malformed texts
 * pins which error wins when several could apply, together with its message, and a last test
 * accepts the valid neighbours of texts refused for stray bits. decode_secret is compared with the
 * random input and, for failures, with what decode reports, so decode is the one held to the full
 * error table.
 */
#include "qor_zelvar_platform/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qor_zelvar_platform/random.hpp"
#include "base64_reference.hpp"

namespace {

using qz_test::alphabet_of;
using qz_test::is_padded;
using qz_test::is_url_safe;
using qz_test::reference_encoding;

using qor_zelvar_platform::base64::decode;
using qor_zelvar_platform::base64::decode_secret;
using qor_zelvar_platform::base64::DecodeError;
using qor_zelvar_platform::base64::encode;
using qor_zelvar_platform::base64::Variant;

constexpr std::array kAllVariants = {Variant::Standard, Variant::StandardNoPad, Variant::UrlSafe,
                                     Variant::UrlSafeNoPad};

// The result becomes the suffix of a test name, so it may hold only letters, digits and
// underscores and must differ between variants.
std::string variant_name(Variant variant) {
  switch (variant) {
    case Variant::Standard: return "Standard";
    case Variant::StandardNoPad: return "StandardNoPad";
    case Variant::UrlSafe: return "UrlSafe";
    case Variant::UrlSafeNoPad: return "UrlSafeNoPad";
  }
  return "Unknown";
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

class EveryVariant : public testing::TestWithParam<Variant> {};

INSTANTIATE_TEST_SUITE_P(Variants, EveryVariant, testing::ValuesIn(kAllVariants),
                         [](const auto& info) { return variant_name(info.param); });

// RFC 4648 section 10.
TEST_P(EveryVariant, MatchesTheRfc4648TestVectors) {
  struct Vector {
    std::string_view data;
    std::string_view padded;
  };
  const std::vector<Vector> vectors = {{"", ""},
                                       {"f", "Zg=="},
                                       {"fo", "Zm8="},
                                       {"foo", "Zm9v"},
                                       {"foob", "Zm9vYg=="},
                                       {"fooba", "Zm9vYmE="},
                                       {"foobar", "Zm9vYmFy"}};
  for (const Vector& v : vectors) {
    // For unpadded variants the text is cut at the first "=", so "Zg==" becomes "Zg". Without an
    // "=", as in "Zm9v", find gives npos and substr keeps the whole text. None of these texts uses
    // symbol 62 or 63, so both alphabets can share them.
    const std::string expected(is_padded(GetParam()) ? v.padded : v.padded.substr(0, v.padded.find('=')));
    EXPECT_EQ(encode(bytes_of(v.data), GetParam()), expected);
    const auto decoded = decode(expected, GetParam());
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(decoded.has_value()) << expected << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes_of(v.data));
  }
}

TEST_P(EveryVariant, RoundTripsRandomDataOfEveryLengthUpTo300) {
  // Covers last groups of zero, one and two bytes many times over, and the empty input at length
  // 0.
  for (std::size_t length = 0; length <= 300; ++length) {
    std::vector<std::uint8_t> bytes(length);
    ASSERT_TRUE(qor_zelvar_platform::random::fill_random(bytes).has_value());
    const std::string text = encode(bytes, GetParam());
    // A round trip alone would miss an encoder and a decoder that are wrong in the same way, so
    // the text is compared with reference_encoding before it is decoded.
    ASSERT_EQ(text, reference_encoding(bytes, GetParam())) << "length " << length;
    const auto decoded = decode(text, GetParam());
    ASSERT_TRUE(decoded.has_value()) << "length " << length << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
    const auto secret = decode_secret(text, GetParam());
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->copy_to_vector(), bytes);
  }
}

TEST_P(EveryVariant, AcceptsExactlyItsAlphabetWithTheRightValues) {
  const std::string alphabet = alphabet_of(GetParam());
  for (int byte = 0; byte < 256; ++byte) {
    // The tested byte plus "AAA" makes one complete group, so the same text needs no padding in
    // any variant. The byte stands first, so an error must name offset 0.
    const std::string text = std::string(1, static_cast<char>(byte)) + "AAA";
    const auto decoded = decode(text, GetParam());
    const std::size_t index = alphabet.find(static_cast<char>(byte));
    // An "=" ends up here as well: symbols follow it, so it is refused as byte 61 at offset 0 even
    // in padded variants.
    if (index == std::string::npos) {
      ASSERT_FALSE(decoded.has_value()) << "byte " << byte;
      EXPECT_EQ(
          decoded.error(),
          (DecodeError{.kind = DecodeError::Kind::InvalidByte, .offset = 0, .byte = static_cast<std::uint8_t>(byte)}));
    } else {
      ASSERT_TRUE(decoded.has_value()) << "byte " << byte;
      // The first output byte is the six bits of the first symbol followed by the top two bits of
      // the second, and "A" has value 0. The last symbol of the alphabet, index 63, therefore
      // gives 63 << 2 = 252.
      EXPECT_EQ(static_cast<std::size_t>((*decoded)[0]), index << 2) << "byte " << byte;
    }
  }
}

TEST(Base64, EncodesTheTwoAlphabetsDifferently) {
  // Chosen to reach the two symbols in which the alphabets differ: 0xFBEFFF splits into the
  // six-bit values 62, 62, 63, 63, and the last byte 0xFB into 62 and 48 (its two low bits and
  // four zeros), hence "+w" or "-w".
  const std::vector<std::uint8_t> bytes = {0xFB, 0xEF, 0xFF, 0xFB};
  EXPECT_EQ(encode(bytes, Variant::Standard), "++//+w==");
  EXPECT_EQ(encode(bytes, Variant::StandardNoPad), "++//+w");
  EXPECT_EQ(encode(bytes, Variant::UrlSafe), "--__-w==");
  EXPECT_EQ(encode(bytes, Variant::UrlSafeNoPad), "--__-w");
}

TEST(Base64, SecretDecodingFailsExactlyLikeTheOrdinaryDecoder) {
  // One text for each error kind, in the order the decoder checks them: an invalid symbol, a lone
  // fifth symbol, missing padding, and unused bits that are not zero ("h" is 33, binary 100001).
  for (const std::string_view text : {"Zm9v!", "Zm9vY", "Zm9vYg", "Zh=="}) {
    const auto ordinary = decode(text, Variant::Standard);
    const auto secret = decode_secret(text, Variant::Standard);
    ASSERT_FALSE(ordinary.has_value());
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error(), ordinary.error());
  }
}

// The input is a std::string and not a C string because one case holds a zero byte in the middle.
// The message spells out the byte, offset, length or decoded value where the kind has one, so
// those details are checked through it.
struct MalformedCase {
  const char* name;
  Variant variant;
  std::string input;
  DecodeError::Kind kind;
  std::string message;
};

using Kind = DecodeError::Kind;

// Which error a malformed text gets: the symbols are scanned left to right first (an "=" that more
// symbols follow is an invalid symbol, not padding); then a last group of a single symbol is an
// invalid length (the whole input's length); then the trailing "=" run must be the canonical padding
// of padded variants, or absent in unpadded ones; last, the final symbol's unused bits must be zero.
const std::vector<MalformedCase> kMalformed = {
    // Invalid symbols.
    {"ExclamationMark", Variant::Standard, "Zm9v!", Kind::InvalidByte, "Invalid symbol 33, offset 4."},
    {"InnerSpace", Variant::Standard, "Zm 9v", Kind::InvalidByte, "Invalid symbol 32, offset 2."},
    {"TrailingNewline", Variant::Standard, "Zm9v\n", Kind::InvalidByte, "Invalid symbol 10, offset 4."},
    {"LeadingSpace", Variant::StandardNoPad, " Zm9v", Kind::InvalidByte, "Invalid symbol 32, offset 0."},
    {"HighByte", Variant::Standard, "Zm9v\xFF", Kind::InvalidByte, "Invalid symbol 255, offset 4."},
    {"NulByte", Variant::UrlSafeNoPad, std::string("Zm\0v", 4), Kind::InvalidByte, "Invalid symbol 0, offset 2."},
    {"FirstOfSeveralInvalid", Variant::Standard, "Zm!v?", Kind::InvalidByte, "Invalid symbol 33, offset 2."},
    {"InvalidSymbolBeforeBadLength", Variant::Standard, "Z!", Kind::InvalidByte, "Invalid symbol 33, offset 1."},
    {"EqualsFollowedBySymbol", Variant::Standard, "Zg=a", Kind::InvalidByte, "Invalid symbol 61, offset 2."},
    {"LeadingEquals", Variant::Standard, "=Zg=", Kind::InvalidByte, "Invalid symbol 61, offset 0."},
    {"PaddingInTheMiddle", Variant::Standard, "Zg==Zg==", Kind::InvalidByte, "Invalid symbol 61, offset 2."},
    {"EqualsInsideLaterGroup", Variant::Standard, "Zm9v=Zg=", Kind::InvalidByte, "Invalid symbol 61, offset 4."},
    {"EqualsInsideUnpadded", Variant::UrlSafeNoPad, "Zg=a", Kind::InvalidByte, "Invalid symbol 61, offset 2."},
    {"StandardRefusesDash", Variant::Standard, "Zm-v", Kind::InvalidByte, "Invalid symbol 45, offset 2."},
    {"StandardRefusesUnderscore", Variant::StandardNoPad, "Zm_v", Kind::InvalidByte, "Invalid symbol 95, offset 2."},
    {"UrlSafeRefusesPlus", Variant::UrlSafeNoPad, "Zm9v+w", Kind::InvalidByte, "Invalid symbol 43, offset 4."},
    {"UrlSafeRefusesSlash", Variant::UrlSafeNoPad, "Zm/v", Kind::InvalidByte, "Invalid symbol 47, offset 2."},
    {"PaddedUrlSafeRefusesPlus", Variant::UrlSafe, "+/8=", Kind::InvalidByte, "Invalid symbol 43, offset 0."},
    // A last group of one symbol.
    {"SingleSymbol", Variant::Standard, "Z", Kind::InvalidLength, "Invalid input length: 1"},
    {"FiveSymbols", Variant::Standard, "Zm9vY", Kind::InvalidLength, "Invalid input length: 5"},
    {"FiveSymbolsUnpadded", Variant::UrlSafeNoPad, "Zm9vY", Kind::InvalidLength, "Invalid input length: 5"},
    {"OneSymbolPadded", Variant::Standard, "Z===", Kind::InvalidLength, "Invalid input length: 4"},
    {"LengthBeforePadding", Variant::Standard, "Zm9vY===", Kind::InvalidLength, "Invalid input length: 8"},
    {"LengthBeforeForbiddenPadding", Variant::StandardNoPad, "Z=", Kind::InvalidLength, "Invalid input length: 2"},
    // Missing, wrong or forbidden padding.
    {"MissingTwoPads", Variant::Standard, "Zm9vYg", Kind::InvalidPadding, "Invalid padding"},
    {"MissingOnePad", Variant::Standard, "Zm9vYmE", Kind::InvalidPadding, "Invalid padding"},
    {"OnePadOfTwo", Variant::Standard, "Zg=", Kind::InvalidPadding, "Invalid padding"},
    {"ThreePads", Variant::Standard, "Zg===", Kind::InvalidPadding, "Invalid padding"},
    {"TwoPadsWhereOneBelongs", Variant::UrlSafe, "Zm8==", Kind::InvalidPadding, "Invalid padding"},
    {"FullGroupOfPads", Variant::Standard, "Zm9v====", Kind::InvalidPadding, "Invalid padding"},
    {"PaddingAfterCompleteGroup", Variant::Standard, "Zm9v=", Kind::InvalidPadding, "Invalid padding"},
    {"OnlyOnePad", Variant::Standard, "=", Kind::InvalidPadding, "Invalid padding"},
    {"OnlyTwoPads", Variant::Standard, "==", Kind::InvalidPadding, "Invalid padding"},
    {"OnlyFourPads", Variant::UrlSafe, "====", Kind::InvalidPadding, "Invalid padding"},
    {"PaddingBeforeLastSymbolBits", Variant::Standard, "Zh=", Kind::InvalidPadding, "Invalid padding"},
    {"UnpaddedRefusesCanonicalPadding", Variant::StandardNoPad, "Zg==", Kind::InvalidPadding, "Invalid padding"},
    {"UrlSafeRefusesPadding", Variant::UrlSafeNoPad, "Zg==", Kind::InvalidPadding, "Invalid padding"},
    {"UrlSafeRefusesOnePad", Variant::UrlSafeNoPad, "Zm8=", Kind::InvalidPadding, "Invalid padding"},
    {"UrlSafeRefusesPadAfterFullGroup", Variant::UrlSafeNoPad, "Zm9v=", Kind::InvalidPadding, "Invalid padding"},
    // Non-zero discarded bits ("Zg==" and "Zm8=" are the canonical forms).
    {"FourStrayBitsPadded", Variant::Standard, "Zh==", Kind::InvalidLastSymbol,
     "Invalid last symbol 104, offset 1, decoded value 33."},
    {"OnlyTheHighestOfFourStrayBits", Variant::Standard, "ZI==", Kind::InvalidLastSymbol,
     "Invalid last symbol 73, offset 1, decoded value 8."},
    {"OnlyTheSecondOfFourStrayBits", Variant::StandardNoPad, "ZE", Kind::InvalidLastSymbol,
     "Invalid last symbol 69, offset 1, decoded value 4."},
    {"FourStrayBitsUnpadded", Variant::UrlSafeNoPad, "Zh", Kind::InvalidLastSymbol,
     "Invalid last symbol 104, offset 1, decoded value 33."},
    {"TwoStrayBitsPadded", Variant::Standard, "Zm9=", Kind::InvalidLastSymbol,
     "Invalid last symbol 57, offset 2, decoded value 61."},
    {"TwoStrayBitsAfterFullGroup", Variant::StandardNoPad, "Zm9vYm9", Kind::InvalidLastSymbol,
     "Invalid last symbol 57, offset 6, decoded value 61."},
    {"StrayBitsInUrlSafeSymbol", Variant::UrlSafeNoPad, "-_9", Kind::InvalidLastSymbol,
     "Invalid last symbol 57, offset 2, decoded value 61."},
    {"StrayBitsInSymbol63", Variant::UrlSafe, "A_==", Kind::InvalidLastSymbol,
     "Invalid last symbol 95, offset 1, decoded value 63."},
    {"StrayBitsInSymbol62", Variant::Standard, "AA+=", Kind::InvalidLastSymbol,
     "Invalid last symbol 43, offset 2, decoded value 62."},
};

class MalformedText : public testing::TestWithParam<MalformedCase> {};

// Take the row "ZI==": "Z" is 25 and "I" is 8, binary 011001 and 001000. The one decoded byte uses
// the first six bits and the next two, 00, which leaves 1000 unused and not zero; so the error
// names symbol 73 at offset 1 with value 8.
TEST_P(MalformedText, IsRefusedWithItsMessage) {
  const MalformedCase& c = GetParam();
  const auto decoded = decode(c.input, c.variant);
  // Must be fatal: the lines below read error(), which is only valid on a failed result.
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, c.kind);
  EXPECT_EQ(decoded.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedText, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// "g" is 32, binary 100000, and "8" is 60, binary 111100, so the bits left over after one or two
// decoded bytes are zero. Their neighbours "h" (33) and "9" (61) set the lowest bit and are
// refused in the table above.
TEST(Base64, AcceptsTheCanonicalFormsOfTheRefusedLastSymbols) {
  EXPECT_EQ(decode("Zg==", Variant::Standard), std::vector<std::uint8_t>{'f'});
  EXPECT_EQ(decode("Zg", Variant::UrlSafeNoPad), std::vector<std::uint8_t>{'f'});
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(decode("Zm8=", Variant::Standard), (std::vector<std::uint8_t>{'f', 'o'}));
  EXPECT_EQ(decode("-_8", Variant::UrlSafeNoPad), (std::vector<std::uint8_t>{0xFB, 0xFF}));
  EXPECT_EQ(decode("+/8=", Variant::Standard), (std::vector<std::uint8_t>{0xFB, 0xFF}));
}

}  // namespace
