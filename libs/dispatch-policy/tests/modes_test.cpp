/*
 * Tests which dispatch modes validate and which id each one carries. Hold lengths and texts come
 * from tables, and a sweep over all code points that UTF-8 can encode compares the library's white
 * space test with a list kept here. The texts reach that test only through DispatchMode::validate,
 * so the public path is what gets checked. Expected sets and encodings are built in this file, so
 * a mistake in the library is not copied into the expectation.
 */
#include "qor_zelvar_protocol/modes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace qor_zelvar_protocol::modes {
namespace {

// UTF-8 encoding of one code point, written from RFC 3629 so that the texts below are built from code points
// and not from the byte patterns the library matches.
std::string utf8(char32_t code_point) {
  std::string out;
  const auto append = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  const auto cp = static_cast<std::uint32_t>(code_point);
  // The size of the code point picks one to four bytes. U+00A0 takes two, C2 A0, and U+3000 takes
  // three, E3 80 80: the lead byte holds the top bits and each following byte six more.
  if (cp < 0x80) {
    append(cp);
  } else if (cp < 0x800) {
    append(0xC0 | (cp >> 6));
    append(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    append(0xE0 | (cp >> 12));
    append(0x80 | ((cp >> 6) & 0x3F));
    append(0x80 | (cp & 0x3F));
  } else {
    append(0xF0 | (cp >> 18));
    append(0x80 | ((cp >> 12) & 0x3F));
    append(0x80 | ((cp >> 6) & 0x3F));
    append(0x80 | (cp & 0x3F));
  }
  return out;
}

// The code points with the Unicode White_Space property.
std::set<char32_t> white_space_code_points() {
  // Nine single code points here, five from the first range and eleven from the second give the 25
  // that the sweep below counts.
  std::set<char32_t> set = {0x0020, 0x0085, 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp = 0x0009; cp <= 0x000D; ++cp) set.insert(cp);
  for (char32_t cp = 0x2000; cp <= 0x200A; ++cp) set.insert(cp);
  return set;
}

// Shared by the table tests: it reduces the result to a bool and on the way checks that a refusal
// carries InvalidDispatchMode. The parameter is a DispatchMode, so callers can pass a variant's
// value and rely on the implicit conversion.
bool is_valid(const DispatchMode& mode) {
  const auto result = mode.validate();
  if (!result) {
    EXPECT_EQ(result.error(), ProtocolError::InvalidDispatchMode);
  }
  return result.has_value();
}

// ---- HumanHold ----

struct HoldRow {
  std::uint32_t hold_ms;
  bool require_hold;
  // Expected outcome of validate for the two values above.
  bool valid;
};

class HumanHoldValidation : public ::testing::TestWithParam<HoldRow> {};

TEST_P(HumanHoldValidation, RequiresAtLeastOneSecondOnlyWhenTheHoldIsEnforced) {
  const HoldRow& row = GetParam();
  EXPECT_EQ(is_valid(DispatchMode::HumanHold{row.hold_ms, row.require_hold}), row.valid);
}

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The same lengths appear with and without the requirement: 999 fails when required and passes
// when not, which shows that the flag decides whether the length matters.
INSTANTIATE_TEST_SUITE_P(AtAndAroundOneSecond, HumanHoldValidation,
                         ::testing::Values(HoldRow{0, true, false}, HoldRow{999, true, false},
                                           HoldRow{1000, true, true}, HoldRow{1001, true, true},
                                           HoldRow{1500, true, true}, HoldRow{kU32Max, true, true},
                                           HoldRow{0, false, true}, HoldRow{999, false, true},
                                           HoldRow{1000, false, true}, HoldRow{kU32Max, false, true}));

// ---- Rendezvous and BlindQorId: the text must not be blank ----

struct TextRow {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string text;
  bool valid;
};

// Rows marked false are empty or consist of white space alone. The rest hold at least one byte
// that does not belong to a white space character: visible text, look-alikes without the property,
// or broken UTF-8. In the row with a space and a lone C2, the space is trimmed first and the
// cut-off byte then makes the text non-blank.
std::vector<TextRow> text_rows() {
  return {
      {"Empty", "", false},
      {"AsciiSpace", " ", false},
      {"AsciiBlanks", "\t\n\v\f\r ", false},
      {"MixedUnicodeBlanks", utf8(0x3000) + " " + utf8(0x00A0) + "\t" + utf8(0x2029) + utf8(0x1680), false},
      {"SingleCharacter", "x", true},
      {"MaskedHint", "48****", true},
      {"CharacterBetweenBlanks", utf8(0x3000) + " x\t" + utf8(0x00A0), true},
      {"ZeroWidthSpaceIsNotWhiteSpace", utf8(0x200B), true},
      {"ByteOrderMarkIsNotWhiteSpace", utf8(0xFEFF), true},
      {"MongolianVowelSeparatorIsNotWhiteSpace", utf8(0x180E), true},
      {"InformationSeparatorIsNotWhiteSpace", utf8(0x001F), true},
      {"NulIsNotWhiteSpace", std::string(1, '\0'), true},
      {"NonBreakingSpaceCutShort", " \xC2", true},
      {"IdeographicSpaceCutShort", "\xE3\x80", true},
      {"StrayContinuationByte", "\x80", true},
  };
}

// One table serves both text-carrying modes, so they are held to the same idea of blank.
class TextModeValidation : public ::testing::TestWithParam<TextRow> {};

TEST_P(TextModeValidation, RendezvousNeedsAMaskedHintThatIsNotBlank) {
  EXPECT_EQ(is_valid(DispatchMode::Rendezvous{GetParam().text}), GetParam().valid);
}

TEST_P(TextModeValidation, BlindQorIdNeedsABlindIdThatIsNotBlankWhateverTheEpochHour) {
  // Zero, an ordinary hour and the largest value: the outcome must follow the text alone.
  for (const std::uint64_t epoch_hour : {std::uint64_t{0}, std::uint64_t{481416}, ~std::uint64_t{0}}) {
    EXPECT_EQ(is_valid(DispatchMode::BlindQorId{GetParam().text, epoch_hour}), GetParam().valid) << epoch_hour;
  }
}

// The naming function replaces the default numbering, so a failure shows the row's name.
INSTANTIATE_TEST_SUITE_P(Texts, TextModeValidation, ::testing::ValuesIn(text_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks both directions: no listed code point may be missed and no other may count as blank. The
// assertion ends the sweep at the first mismatch, so one error does not print a failure for every
// later code point.
TEST(TextModeValidation, ExactlyTheWhiteSpaceCodePointsAloneAreBlank) {
  const std::set<char32_t> white_space = white_space_code_points();
  std::size_t blank_count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates have no UTF-8 form
    const bool blank = !DispatchMode(DispatchMode::Rendezvous{utf8(cp)}).validate().has_value();
    if (blank) ++blank_count;
    ASSERT_EQ(blank, white_space.contains(cp)) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
  // Guards the list itself: if an entry were missing both there and in the library, the comparison
  // above would still agree.
  EXPECT_EQ(blank_count, 25U);
}

TEST(TextModeValidation, EveryWhiteSpaceCodePointIsTrimmedAtEitherEnd) {
  for (const char32_t cp : white_space_code_points()) {
    const std::string blank = utf8(cp);
    // Repeats the character and mixes it with a plain space, so trimming must go on past the first
    // one and step by the right byte length each time.
    EXPECT_FALSE(DispatchMode(DispatchMode::BlindQorId{blank + blank + " " + blank, 0}).validate().has_value())
        << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    // A single letter between two blanks must survive the trimming.
    EXPECT_TRUE(DispatchMode(DispatchMode::BlindQorId{blank + "q" + blank, 0}).validate().has_value())
        << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// ---- Mode ids ----

TEST(DispatchModeId, IsThePositionOfTheVariantPlusOne) {
  // The expected ids are written as literals, so reordering the variant's alternatives fails here.
  EXPECT_EQ(DispatchMode(DispatchMode::Rendezvous{"48****"}).mode_id(), 1);
  EXPECT_EQ(DispatchMode(DispatchMode::BlindQorId{"ephemeral_demo", 481416}).mode_id(), 2);
  EXPECT_EQ(DispatchMode(DispatchMode::HumanHold{1500, true}).mode_id(), 3);
  // An invalid mode keeps its id; the id does not depend on the fields.
  EXPECT_EQ(DispatchMode(DispatchMode::Rendezvous{""}).mode_id(), 1);
  // One past the last variant's id, so it cannot be confused with a DispatchMode.
  EXPECT_EQ(kReverseInboxDropModeId, 4);
}

}  // namespace
}  // namespace qor_zelvar_protocol::modes
