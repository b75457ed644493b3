/*
 * Tests the text helpers: trimming Unicode white space, detecting blank text, repairing and
 * validating UTF-8, counting characters and describing system errors. The white-space tests turn
 * code points into UTF-8 with a small local encoder, so the tables can list plain numbers. The
 * repair tests run from a table of byte strings with expected outputs and check repair and
 * validation against each other. Test names are derived from the tables, so entries must stay
 * distinct.
 */
#include "qor_zelvar_platform/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using qor_zelvar_platform::text::is_blank;
using qor_zelvar_platform::text::is_valid_utf8;
using qor_zelvar_platform::text::lossy_utf8;
using qor_zelvar_platform::text::os_error_text;
using qor_zelvar_platform::text::trim_unicode_whitespace;
using qor_zelvar_platform::text::utf8_char_count;

// Builds test input; code points here are always valid scalar values.
std::string utf8_of(char32_t code_point) {
  std::string out;
  // The branches follow the UTF-8 length limits: one byte below 0x80, two below 0x800, three below
  // 0x10000, else four. The lead byte holds the top bits and each continuation byte six more.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC gives 0xE0 | 2 = E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

std::string hex_name(char32_t code_point) {
  char name[16];
  // Yields U0009 or U1F600: padded to four digits, longer when needed. The usual plus sign is left
  // out because gtest does not accept it in a test name.
  std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(code_point));
  return name;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Every character with the Unicode White_Space property.
const std::vector<char32_t> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Look-alikes and former members of the property that must survive trimming.
const std::vector<char32_t> kNotWhiteSpace = {
    0x0000, 0x0008, 0x000E, 0x001C, 0x001F, 0x00AD, 0x180E, 0x200B,
    0x200C, 0x200D, 0x2060, 0xFEFF, 0x3001, 0x0041, 0x00E9, 0x1F600,
};

class WhiteSpaceCharacter : public testing::TestWithParam<char32_t> {};

TEST_P(WhiteSpaceCharacter, IsTrimmedAtEitherEndButKeptInside) {
  const std::string space = utf8_of(GetParam());
  EXPECT_EQ(trim_unicode_whitespace(space + "ab"), "ab");
  EXPECT_EQ(trim_unicode_whitespace("ab" + space), "ab");
  // Doubled characters at both ends show that trimming repeats until it meets other text, while
  // the one between the letters stays.
  EXPECT_EQ(trim_unicode_whitespace(space + space + "a" + space + "b" + space + space), "a" + space + "b");
  EXPECT_EQ(trim_unicode_whitespace(space), "");
  EXPECT_TRUE(is_blank(space + space));
}

INSTANTIATE_TEST_SUITE_P(AllOfThem, WhiteSpaceCharacter, testing::ValuesIn(kWhiteSpace),
                         [](const auto& info) { return hex_name(info.param); });

class NonWhiteSpaceCharacter : public testing::TestWithParam<char32_t> {};

TEST_P(NonWhiteSpaceCharacter, IsKeptAtBothEnds) {
  const std::string kept = utf8_of(GetParam());
  // The character stands outermost on both sides, so trimming has to stop at it and also keep the
  // ordinary spaces behind it.
  const std::string text = kept + " x " + kept;
  // Real white space is put around the text so that trimming has work to do on both sides. For
  // U+0000 this also shows that a NUL byte does not end the string.
  EXPECT_EQ(trim_unicode_whitespace(" " + text + "\u3000"), text);
  EXPECT_FALSE(is_blank(kept));
}

INSTANTIATE_TEST_SUITE_P(LookAlikes, NonWhiteSpaceCharacter, testing::ValuesIn(kNotWhiteSpace),
                         [](const auto& info) { return hex_name(info.param); });

TEST(TrimUnicodeWhitespace, RemovesMixedRunsOfAllKinds) {
  // One-, two- and three-byte characters are mixed here, so the trimmer must step by whole
  // characters of varying length from either end.
  EXPECT_EQ(trim_unicode_whitespace("\t \u3000\u2029x y\u00A0\r\n\u0085"), "x y");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\u3000\u2028"));
}

TEST(TrimUnicodeWhitespace, LeavesStrayBytesThatOnlyResembleWhiteSpace) {
  // 0x85 and 0xA0 alone are Latin-1 white space but not UTF-8; truncated forms of U+2000 and U+3000
  // are not characters at all.
  const std::vector<std::string> stray = {"\x85", "\xA0", "\xC2", "\xE2\x80", "\x80\x80", "\xE3\x80"};
  // C2 is the lead byte of both U+0085 and U+00A0, E2 80 begins U+2000 and 80 80 ends it. A
  // trimmer matching single bytes or parts of a sequence would eat some of these.
  for (const std::string& bytes : stray) {
    // PrintToString escapes the raw bytes, which keeps a failure message readable.
    EXPECT_EQ(trim_unicode_whitespace(bytes + "a" + bytes), bytes + "a" + bytes) << testing::PrintToString(bytes);
    EXPECT_FALSE(is_blank(bytes));
  }
}

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// U+FFFD in UTF-8, three bytes long, so replacements(2) is a string of six bytes.
constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

// Expected outputs follow the "U+FFFD substitution of maximal subparts" practice of the Unicode
// Standard, chapter 3, which the W3C encoding standard also requires.
const std::vector<LossyCase> kLossyCases = {
    {"Empty", "", ""},
    {"WellFormedMix", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"Nul", std::string(1, '\0'), std::string(1, '\0')},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"JustBelowSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"JustAboveSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"UnicodeStandardTable3_8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + replacements(3) + "b" + kFffd + "c" + replacements(2) + "d"},
    {"OverlongTwoByteC0", "\xC0\xAF", replacements(2)},
    {"OverlongTwoByteC1", "\xC1\xBF", replacements(2)},
    {"OverlongThreeByte", "\xE0\x80\xAF", replacements(3)},
    {"OverlongThreeByteLargest", "\xE0\x9F\xBF", replacements(3)},
    {"OverlongFourByte", "\xF0\x80\x80\xAF", replacements(4)},
    {"OverlongFourByteLargest", "\xF0\x8F\xBF\xBF", replacements(4)},
    {"HighSurrogate", "\xED\xA0\x80", replacements(3)},
    {"LowSurrogate", "\xED\xBF\xBF", replacements(3)},
    {"SurrogatePairEncodedSeparately", "\xED\xA0\xBD\xED\xB2\xA9", replacements(6)},
    {"AboveLargestCodePoint", "\xF4\x90\x80\x80", replacements(4)},
    {"LeadF5", "\xF5\x80\x80\x80", replacements(4)},
    {"LeadFE", "\xFE", replacements(1)},
    {"LeadFF", "x\xFFy", "x" + replacements(1) + "y"},
    {"TruncatedTwoByte", "\xC3", replacements(1)},
    {"TruncatedThreeByte", "\xE2\x82", replacements(1)},
    {"TruncatedFourByte", "\xF0\x9F\x98", replacements(1)},
    {"TruncatedThreeByteBeforeAscii", "\xE2\x82\x41", replacements(1) + "A"},
    {"TruncatedFourByteBeforeAscii", "\xF0\x9F\x41", replacements(1) + "A"},
    {"TruncatedBeforeWellFormed", "\xE2\x82\xC3\xA9", replacements(1) + "\xC3\xA9"},
    {"LoneContinuation", "\x80", replacements(1)},
    {"ContinuationRun", "\x80\x80\xBF", replacements(3)},
};

class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

// One replacement stands for the longest run that could still begin a valid character. E2 82 41
// gives one replacement and then A, because E2 82 is a proper start. ED A0 80 gives three: after
// ED only 80 to 9F may follow, so ED fails alone, and A0 and 80 are stray continuation bytes.
TEST_P(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(lossy_utf8(bytes_of(c.input)), c.expected);
  // Repaired output must itself be valid, otherwise a second pass could change it again.
  EXPECT_TRUE(is_valid_utf8(lossy_utf8(bytes_of(c.input))));
  // Valid input must come back untouched and invalid input must differ, so the expected column
  // also states the validity of the input. No separate flag is needed in the table.
  EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyUtf8, testing::ValuesIn(kLossyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8CharCount, CountsCodePointsNotBytes) {
  EXPECT_EQ(utf8_char_count(""), 0U);
  EXPECT_EQ(utf8_char_count("abc"), 3U);
  EXPECT_EQ(utf8_char_count("\xC3\xA9"), 1U);
  // The four characters take 1, 2, 3 and 4 bytes: ten bytes, but a count of 4.
  EXPECT_EQ(utf8_char_count("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4U);
}

TEST(OsErrorText, AppendsTheErrorNumberToTheSystemDescription) {
  // The wording and numbers are those of glibc on Linux with untranslated messages; another C
  // library or locale may word them differently.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  // A number with no known error still has to produce text, and it then shows up both in the
  // description and in the suffix.
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
