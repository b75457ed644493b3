/*
 * Checks hex encoding against libsodium's encoder and decoding against known bytes, random round
 * trips and refused inputs. The two decoders differ in how length is treated: decode sizes its
 * result from the text, while decode_into demands exactly two digits for each byte of the caller's
 * buffer and clears that buffer when it refuses.
 */
#include "qor_zelvar_platform/hex.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "qor_zelvar_platform/random.hpp"

namespace {

namespace hex = qor_zelvar_platform::hex;

std::vector<std::uint8_t> random_bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(bytes).has_value());
  return bytes;
}

// libsodium's encoder is the independent reference for the expected text.
std::string sodium_hex(const std::vector<std::uint8_t>& bytes) {
  // sodium_bin2hex needs room for two digits per byte and a terminating NUL, so three bytes take
  // seven characters. The NUL is dropped afterwards to leave six.
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

TEST(Hex, EncodesLowerCaseAndRoundTripsRandomData) {
  for (std::size_t length = 0; length <= 80; ++length) {
    const std::vector<std::uint8_t> bytes = random_bytes(length);
    const std::string text = hex::encode(bytes);
    EXPECT_EQ(text, sodium_hex(bytes));
    EXPECT_EQ(hex::decode(text), bytes);
  }
}

TEST(Hex, EncodesEveryByteValue) {
  std::vector<std::uint8_t> every_byte(256);
  for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex::encode(every_byte), sodium_hex(every_byte));
}

TEST(Hex, AcceptsUpperAndMixedCase) {
  const std::vector<std::uint8_t> expected = {0x00, 0xAB, 0xCD, 0xEF, 0x9F};
  EXPECT_EQ(hex::decode("00ABCDEF9F"), expected);
  EXPECT_EQ(hex::decode("00aBcDeF9f"), expected);
  EXPECT_EQ(hex::decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, AcceptsExactlyTheHexDigitsOfEitherCase) {
  // The counter is an int because an 8-bit one would wrap before reaching 256.
  for (int byte = 0; byte < 256; ++byte) {
    const char digit = static_cast<char>(byte);
    // The second digit is always valid, so acceptance depends on the tested character alone.
    const auto decoded = hex::decode(std::string{digit, '0'});
    // isxdigit receives the int, since a plain char above 127 may be negative, which the function
    // does not allow.
    const bool is_digit = std::isxdigit(byte) != 0;
    ASSERT_EQ(decoded.has_value(), is_digit) << "byte " << byte;
    if (is_digit) {
      // The tested digit is the high half of the byte: 'a' gives 10 << 4, or 160.
      EXPECT_EQ((*decoded)[0], std::stoi(std::string{digit}, nullptr, 16) << 4) << "byte " << byte;
    }
  }
}

TEST(Hex, RefusesOddLengthsAndBadDigits) {
  // Prefixes, signs and spaces are forms that number parsers such as strtol accept. The byte 0xC1
  // is 'A' with the high bit set, so masking to seven bits would let it through.
  for (const char* text : {"a", "abc", "0", "00000", "0g", "g0", "0x00", " 00", "00 ", "-1", "0\xC1", "+0"}) {
    EXPECT_FALSE(hex::decode(text).has_value()) << text;
  }
}

TEST(Hex, DecodeIntoFillsExactlyTheBuffer) {
  std::array<std::uint8_t, 3> out{};
  ASSERT_TRUE(hex::decode_into("0aFf10", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x0A, 0xFF, 0x10}));
}

TEST(Hex, DecodeIntoRefusesAnyOtherInputAndZeroesTheBuffer) {
  for (const char* text : {"0aff", "0aff1010", "0aff1", "0aff1g", "", "zzzzzz"}) {
    // The nonzero fill makes the clearing visible. In "0aff1g" the fault comes only at the last
    // digit, after two good bytes.
    std::array<std::uint8_t, 3> out = {0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(hex::decode_into(text, out)) << text;
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{})) << text;
  }
}

}  // namespace
