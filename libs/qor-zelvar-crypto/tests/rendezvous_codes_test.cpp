/*
 * Checks how rendezvous codes are drawn, generated and parsed. Chosen values go first through the
 * two small steps that turn random bytes into digits and slot characters, where exact results can
 * be stated. The generators are then sampled many times for form and spread, and run again with a
 * chosen random draw made to fail. The parser gets a table of good and bad codes, and also every
 * slotted code sampled from the generator, so the two must agree on the format.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "rendezvous/code_draw.hpp"

namespace qor_zelvar_crypto {
namespace {

using qor_zelvar_platform::random::testing::ScopedRandomFailure;

constexpr std::string_view kSlotAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

std::array<std::uint8_t, 4> little_endian(std::uint32_t value) {
  // Shifts fix the byte order whatever the host uses: 42 becomes 2A 00 00 00.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bool all_ascii_digits(std::string_view text) {
  // The search finds nothing in an empty text either, so that case has to be refused on its own.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- The draw-to-digits step, fed chosen values ----

struct DrawCase {
  std::uint32_t value;
  std::optional<std::string> digits;  // nullopt: the value is rejected and redrawn
};

class DigitsFromDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DigitsFromDraw, MapsAcceptedValuesModuloOneMillionAndRejectsTheTail) {
  const auto& c = GetParam();
  const auto draw = little_endian(c.value);
  // Filled with a character that is no digit, so that even a partial write by a rejected draw
  // shows.
  std::array<char, 6> digits = {'x', 'x', 'x', 'x', 'x', 'x'};
  const bool accepted = rendezvous::detail::digits_from_draw(draw, digits);
  if (c.digits) {
    ASSERT_TRUE(accepted) << c.value;
    EXPECT_EQ(std::string(digits.begin(), digits.end()), *c.digits) << c.value;
  } else {
    EXPECT_FALSE(accepted) << c.value;
    EXPECT_EQ(std::string(digits.begin(), digits.end()), "xxxxxx") << "a rejected draw writes nothing";
  }
}

// 32 bits give 4,294,967,296 values, and 4,294,000,000 is the largest multiple of one million
// within them. Keeping the values above it would make the codes 000000 to 967295 slightly more
// likely, so the tail is refused. The value 0x2A000000 is 704,643,072, which leaves 643072.
INSTANTIATE_TEST_SUITE_P(Table, DigitsFromDraw,
                         ::testing::Values(DrawCase{42, "000042"}, DrawCase{0, "000000"}, DrawCase{1'000'000, "000000"},
                                           DrawCase{123'456'789, "456789"},
                                           // 00 00 00 2a read little-endian, not big-endian (which would be 42)
                                           DrawCase{0x2A000000U, "643072"}, DrawCase{4'293'999'999U, "999999"},
                                           DrawCase{4'294'000'000U, std::nullopt},
                                           DrawCase{4'294'967'295U, std::nullopt}));

TEST(SlotCharacter, LowFiveBitsIndexTheThirtyTwoCharacterAlphabet) {
  EXPECT_EQ(rendezvous::kRendezvousSlotAlphabet, kSlotAlphabet);
  // The counter is wider than a byte because a std::uint8_t would wrap from 255 to 0 and the loop
  // would not end. Over the 256 bytes each character comes up eight times, so there is no bias to
  // reject.
  for (unsigned byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(rendezvous::detail::slot_character_from_byte(static_cast<std::uint8_t>(byte)), kSlotAlphabet[byte % 32])
        << byte;
  }
}

// ---- The generators ----

TEST(GenerateRendezvousCode, GivesSixDigitsWithEveryDigitAtEveryPosition) {
  std::array<std::set<char>, 6> seen;
  std::set<std::string> codes;
  for (int i = 0; i < 1000; ++i) {
    const auto code = rendezvous::generate_rendezvous_code();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), 6U);
    ASSERT_TRUE(all_ascii_digits(*code)) << *code;
    for (std::size_t p = 0; p < 6; ++p) seen[p].insert((*code)[p]);
    codes.insert(*code);
  }
  // With 1000 even draws, the chance that a given digit is missing at a given position is 0.9 to
  // the power 1000, so a failure here points to the generator and not to bad luck.
  for (const auto& digits : seen) EXPECT_EQ(digits.size(), 10U);
  // About half a repeated pair is expected among 1000 codes out of a million, so the limit leaves
  // ample room for chance.
  EXPECT_GT(codes.size(), 980U);
}

TEST(GenerateSlottedRendezvousCode, HasTheSlotHyphenDigitsFormAndParsesBack) {
  std::set<char> slot_characters;
  for (int i = 0; i < 2000; ++i) {
    const auto code = rendezvous::generate_slotted_rendezvous_code();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), 11U) << *code;
    ASSERT_EQ((*code)[4], '-') << *code;
    const std::string slot = code->substr(0, 4);
    ASSERT_EQ(slot.find_first_not_of(kSlotAlphabet), std::string::npos) << *code;
    ASSERT_EQ(slot.find_first_of("01IO"), std::string::npos) << *code;
    ASSERT_TRUE(all_ascii_digits(code->substr(5))) << *code;
    slot_characters.insert(slot.begin(), slot.end());

    const auto parsed = rendezvous::parse_rendezvous_token(*code);
    ASSERT_TRUE(parsed.has_value()) << *code;
    // The parsed slot is optional, and an empty optional never equals a string, so this also
    // proves that a slot was found.
    EXPECT_EQ(parsed->slot, slot);
    EXPECT_EQ(parsed->digits, code->substr(5));
  }
  EXPECT_EQ(slot_characters.size(), 32U) << "every alphabet character is reachable";
}

// One generator run with a forced failure. The failing draw is counted from zero while the
// expected total includes it, so failing draw 1 means two draws seen: one for the whole slot, then
// one for the digits. A retry after the failure would raise that total.
struct EntropyCase {
  const char* name;
  std::function<std::expected<std::string, CryptoError>()> generate;
  std::size_t first_failing;
  bool fail_all_after;
  std::size_t draws_expected;
};

class GeneratorEntropyFailure : public ::testing::TestWithParam<EntropyCase> {};

TEST_P(GeneratorEntropyFailure, ReturnsEntropySourceWithoutRetryingTheFailedDraw) {
  const auto& c = GetParam();
  // Has to exist before the generator runs and stay alive until its draw count is read below.
  const ScopedRandomFailure failure(c.first_failing, c.fail_all_after);
  const auto code = c.generate();
  // The streamed operand is evaluated only if the assertion fails, so the empty result is not
  // dereferenced in the passing case.
  ASSERT_FALSE(code.has_value()) << *code;
  EXPECT_EQ(code.error(), CryptoError::EntropySource);
  EXPECT_EQ(to_string(code.error()), "csprng entropy source failed");
  EXPECT_EQ(failure.draws_seen(), c.draws_expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeneratorEntropyFailure,
    ::testing::Values(EntropyCase{"DigitsFirstDrawOnly", rendezvous::generate_rendezvous_code, 0, false, 1},
                      EntropyCase{"SlotDrawOnly", rendezvous::generate_slotted_rendezvous_code, 0, false, 1},
                      EntropyCase{"DigitsDrawOfASlottedCode", rendezvous::generate_slotted_rendezvous_code, 1, false,
                                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Parsing ----

struct ParseCase {
  // Becomes part of the test name, so it must be unique in the table and hold only letters and
  // digits.
  const char* name;
  std::string code;
  bool valid;
  std::optional<std::string> slot;
  std::string digits;
};

class ParseRendezvousToken : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRendezvousToken, AcceptsBothFormsAndRefusesEverythingElse) {
  const auto& c = GetParam();
  const auto parsed = rendezvous::parse_rendezvous_token(c.code);
  if (!c.valid) {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), CryptoError::InvalidRendezvousCode);
    EXPECT_EQ(to_string(parsed.error()), "invalid rendezvous code format");
    return;
  }
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->slot, c.slot);
  EXPECT_EQ(parsed->digits, c.digits);
}

ParseCase valid(const char* name, std::string code, std::optional<std::string> slot, std::string digits) {
  return {name, std::move(code), true, std::move(slot), std::move(digits)};
}
// Slot and digits are fillers here, because the test returns before reading them.
ParseCase invalid(const char* name, std::string code) {
  return {name, std::move(code), false, std::nullopt, ""};
}

// Blanks are dropped around the whole code and around each part, Unicode ones included, but not
// inside a part. Slots are folded to upper case, and the parser takes any ASCII letter or digit
// there: "I0O1" is valid although the generator does not produce it. Full-width digits are refused
// rather than converted.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRendezvousToken,
    ::testing::Values(valid("LowerSlotWithBlanksAroundHyphenAndWhole", "  ab12 - 123456  ", "AB12", "123456"),
                      valid("UpperSlot", "AB12-123456", "AB12", "123456"),
                      valid("UnicodeBlanksAroundTheParts", "\u3000zz99\u00a0-\t000001\u2029", "ZZ99", "000001"),
                      valid("SlotOutsideTheGeneratedAlphabet", "I0O1-000000", "I0O1", "000000"),
                      valid("DigitsOnly", "123456", std::nullopt, "123456"),
                      valid("DigitsOnlyWithBlanks", " 123456\n", std::nullopt, "123456"),
                      invalid("FiveDigits", "AB12-12345"), invalid("ThreeSlotCharacters", "AB1-123456"),
                      invalid("SevenDigits", "AB12-1234567"), invalid("LetterAmongDigits", "AB12-12a456"),
                      invalid("EmptySlot", "-123456"), invalid("SecondHyphen", "AB12-123456-7"),
                      invalid("DoubleHyphen", "AB12--123456"), invalid("InnerBlankWithoutHyphen", "12 3456"),
                      invalid("InnerBlankInDigits", "AB12-123 456"), invalid("InnerBlankInSlot", "A B12-123456"),
                      invalid("FullWidthDigits", "\uff11\uff12\uff13\uff14\uff15\uff16"),
                      invalid("FullWidthDigitsAfterSlot", "AB12-\uff11\uff12\uff13\uff14\uff15\uff16"),
                      invalid("NonAsciiSlotLetter", "\u00c4B12-123456"), invalid("PunctuationInSlot", "AB!2-123456"),
                      invalid("FiveDigitsOnly", "12345"), invalid("SevenDigitsOnly", "1234567"),
                      invalid("SlotWithoutDigits", "AB12-"), invalid("SlotAlone", "AB12"), invalid("Empty", ""),
                      invalid("OnlyBlanks", " \t ")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor_zelvar_crypto
