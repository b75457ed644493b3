// The reader's syntax messages and positions, and the values it keeps. Every expected message below
// is the one serde_json (1.0, with its current string-escape rules) gives for the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/json.hpp"

namespace qor_zelvar_platform::json {
namespace {

// The input is a std::string because some cases are built by joining repeated brackets.
struct SyntaxCase {
  std::string input;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << "input: " << testing::PrintToString(c.input);
}

class SyntaxError : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxError, IsReportedWithSerdeJsonsMessageAndPosition) {
  const auto document = parse(GetParam().input);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().text(), GetParam().expected);
}

// This is the deepest nesting the reader accepts; the last case of the table below goes one level
// further.
const std::string kNested127 = std::string(127, '[') + std::string(127, ']');

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, SyntaxError,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  ", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"fals", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"truex", "trailing characters at line 1 column 5"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"}, SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-01", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1ex", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"1e99999999999999999999", "number out of range at line 1 column 12"},
        SyntaxCase{".5", "expected value at line 1 column 1"}, SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"\xEF\xBB\xBF"
                   "1",
                   "expected value at line 1 column 1"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[,1]", "expected value at line 1 column 2"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{R"("a\)", "EOF while parsing a string at line 1 column 3"},
        SyntaxCase{R"("a\x")", "invalid escape at line 1 column 4"},
        SyntaxCase{R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{R"("\u12"})", "invalid escape at line 1 column 7"},
        SyntaxCase{R"("\u12G4")", "invalid escape at line 1 column 7"},
        SyntaxCase{R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"a\xED\xA0\x80\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"\xFF", "expected value at line 1 column 1"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"[1]\n\n  x", "trailing characters at line 3 column 3"},
        SyntaxCase{"{\"a\":\n  [1,\n   2,}", "expected value at line 3 column 6"},
        SyntaxCase{std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"}));

TEST(Nesting, OneLevelBelowTheLimitIsAccepted) {
  const auto document = parse(kNested127);
  ASSERT_TRUE(document.has_value()) << document.error().text();
  Value value = document->root();
  // The root is already level 1, so 126 steps lead to the innermost array, which is empty.
  for (int depth = 1; depth < 127; ++depth) {
    ASSERT_EQ(value.size(), 1u);
    value = value.element(0);
  }
  EXPECT_EQ(value.size(), 0u);
}

TEST(Nesting, DeepObjectsAreRefusedCleanly) {
  std::string text;
  // The text is 500000 bytes long and never closed. A reader that recursed without a limit could
  // exhaust the stack before noticing that the input ends.
  for (int i = 0; i < 100'000; ++i) text += R"({"a":)";
  const auto document = parse(text);
  ASSERT_FALSE(document.has_value());
  // Each level takes five bytes, so 127 levels fill 635 columns and the brace of level 128 stands
  // at 636.
  EXPECT_EQ(document.error().text(), "recursion limit exceeded at line 1 column 636");
}

// The list places values on both sides of each boundary: 2^64 - 1 and 2^64, 2^128 - 1 and 2^128,
// -2^63 and one below it.
TEST(Integers, StayExactAtEveryWidthBoundary) {
  const auto document = parse(
      "[0,18446744073709551615,18446744073709551616,340282366920938463463374607431768211455,"
      "340282366920938463463374607431768211456,-1,-9223372036854775808,-9223372036854775809,-0,1.0,1e2]");
  ASSERT_TRUE(document.has_value()) << document.error().text();
  const Value numbers = document->root();
  ASSERT_EQ(numbers.size(), 11u);
  EXPECT_EQ(numbers.element(0).as_u64(), 0u);
  EXPECT_EQ(numbers.element(1).as_u64(), std::numeric_limits<std::uint64_t>::max());
  // A value that does not fit the requested type gives nullopt; it is neither wrapped nor clamped.
  EXPECT_EQ(numbers.element(1).as_i64(), std::nullopt);
  EXPECT_EQ(numbers.element(2).as_u64(), std::nullopt);
  // The value 2^64 is one too large for as_u64, yet it stays exact through the 128-bit accessor.
  EXPECT_TRUE(numbers.element(2).as_u128() == (uint128{1} << 64));
  EXPECT_TRUE(numbers.element(3).as_u128() == ~uint128{0});
  EXPECT_EQ(numbers.element(4).as_u128(), std::nullopt);
  // 2^128 fits none of the integer accessors, but the document still parses and the element keeps
  // its number kind.
  EXPECT_EQ(numbers.element(4).kind(), Kind::Number);
  EXPECT_EQ(numbers.element(5).as_i64(), -1);
  // A negative number must not turn into a large unsigned one.
  EXPECT_EQ(numbers.element(5).as_u64(), std::nullopt);
  EXPECT_EQ(numbers.element(6).as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(numbers.element(7).as_i64(), std::nullopt);
  // -0, 1.0 and 1e2 are floating point to serde_json, never integers.
  for (std::size_t index = 8; index < 11; ++index) {
    EXPECT_EQ(numbers.element(index).kind(), Kind::Number);
    EXPECT_EQ(numbers.element(index).as_u64(), std::nullopt) << index;
    EXPECT_EQ(numbers.element(index).as_i64(), std::nullopt) << index;
  }
}

TEST(ByteArrays, ReadAsNumbersWithTheirPositions) {
  const auto document = parse("[0, 1,\n 255 ,7]");
  ASSERT_TRUE(document.has_value());
  const Value bytes = document->root();
  ASSERT_EQ(bytes.kind(), Kind::Array);
  ASSERT_EQ(bytes.size(), 4u);
  const std::uint64_t expected[] = {0, 1, 255, 7};
  // A position names the first byte of the value, with lines and columns counted from 1. In the
  // second line a space comes first, so 255 starts at column 2, and 7 follows a space and a comma
  // at column 7.
  const Position positions[] = {{1, 2}, {1, 5}, {2, 2}, {2, 7}};
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(bytes.element(index).as_u64(), expected[index]);
    EXPECT_EQ(bytes.element(index).position(), positions[index]) << index;
  }
}

// The json field holds the quoted source text and text holds the expected UTF-8 bytes.
struct StringCase {
  std::string json;
  std::string text;
};

TEST(Strings, AreUnescapedIncludingSurrogatePairs) {
  const StringCase cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000\u001f\u007F")", std::string("\0\x1f\x7f", 3)},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"raw \xC3\xA9 \xF0\x9F\x98\x80\"", "raw \xC3\xA9 \xF0\x9F\x98\x80"},
      {R"("a\u0041b")", "aAb"},
  };
  for (const auto& c : cases) {
    const auto document = parse(c.json);
    ASSERT_TRUE(document.has_value()) << c.json << ": " << document.error().text();
    EXPECT_EQ(document->root().as_string(), c.text) << c.json;
  }
}

// Repeated keys are kept as separate members, so size counts four here. Access by index reaches
// both values of "a", while find returns the later one.
TEST(Objects, KeepRepeatedKeysInOrderAndFindTheLast) {
  const auto document = parse(R"({"a":1,"b":[true,null],"a":"x","":{}})");
  ASSERT_TRUE(document.has_value());
  const Value object = document->root();
  ASSERT_EQ(object.kind(), Kind::Object);
  ASSERT_EQ(object.size(), 4u);
  EXPECT_EQ(object.key(0), "a");
  EXPECT_EQ(object.member(0).as_u64(), 1u);
  EXPECT_EQ(object.key(2), "a");
  EXPECT_EQ(object.member(2).as_string(), "x");
  EXPECT_EQ(object.find("a")->as_string(), "x");
  EXPECT_EQ(object.find("b")->element(0).as_bool(), true);
  EXPECT_TRUE(object.find("b")->element(1).is_null());
  // An empty string is a legal key and is found like the others.
  EXPECT_EQ(object.find("")->kind(), Kind::Object);
  EXPECT_FALSE(object.find("c").has_value());
  // Calling find on a value that is not an object, here the number 1, gives an empty result.
  EXPECT_FALSE(object.member(0).find("a").has_value());
}

TEST(Positions, CountLinesAndBytes) {
  const auto document = parse("{\n  \"k\": [1,\n    \"\xC3\xA9\", {}]\n}");
  ASSERT_TRUE(document.has_value());
  const Value array = *document->root().find("k");
  EXPECT_EQ(document->root().position(), (Position{1, 1}));
  // Two spaces, the quoted key, the colon and one more space take seven bytes, so the bracket is
  // at column 8.
  EXPECT_EQ(array.position(), (Position{2, 8}));
  EXPECT_EQ(array.element(0).position(), (Position{2, 9}));
  EXPECT_EQ(array.element(1).position(), (Position{3, 5}));
  // The accented letter takes two bytes; counting characters would give column 10.
  EXPECT_EQ(array.element(2).position(), (Position{3, 11}));  // columns count bytes
}

TEST(Documents, AllowOnlyWhiteSpaceAroundTheValue) {
  // JSON white space is the space, tab, line feed and carriage return, all of which appear here on
  // both sides of the value.
  EXPECT_TRUE(parse(" \t\r\n{} \t\r\n").has_value());
  // A form feed counts as white space for C's isspace but not for JSON, so it is reported as
  // trailing data.
  EXPECT_EQ(parse("{}\f").error().text(), "trailing characters at line 1 column 3");
  EXPECT_EQ(parse("{} {}").error().text(), "trailing characters at line 1 column 4");
  // The byte overload gets its length from the span, as the vector has no terminating NUL.
  const std::vector<std::uint8_t> bytes{'[', '1', ']', ' '};
  EXPECT_TRUE(parse(std::span<const std::uint8_t>(bytes)).has_value());
}

TEST(Documents, OutliveMovesOfTheirOwner) {
  auto document = parse(R"({"key":"value"})");
  ASSERT_TRUE(document.has_value());
  const Document moved = std::move(*document);
  // The root is requested from the new owner after the move, and the strings it leads to must
  // still be readable there.
  EXPECT_EQ(moved.root().find("key")->as_string(), "value");
}

}  // namespace
}  // namespace qor_zelvar_platform::json
