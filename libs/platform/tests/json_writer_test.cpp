// The compact writer. Expected escapes are serde_json's output for the same strings; the round trips
// check our output with an independent parser (nlohmann::json) as well as with our own reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor_zelvar_platform/json.hpp"

namespace qor_zelvar_platform::json {
namespace {

// Each call uses a fresh Writer, so the returned text is one complete JSON document holding just
// this string. take() is called on the writer as an rvalue, and the writer is not used again.
std::string written(std::string_view text) {
  Writer writer;
  writer.string(text);
  return std::move(writer).take();
}

TEST(WriterStrings, EscapeAsSerdeJsonDoes) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The NUL case is built with std::string(1, '\0') because the literal "\0" would convert to an
  // empty string and repeat the first case. Slash, 0x7F and non-ASCII text, U+2028 included, are
  // expected unescaped.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text), c.json) << testing::PrintToString(c.text);
}

TEST(WriterStrings, RoundTripThroughAnIndependentParserAndOurs) {
  // Built one character at a time so that NUL is kept: the string holds 128 characters, codes 0 to
  // 127.
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  for (const std::string& text : {every_ascii, std::string("mixed \xC3\xA9 \"quoted\" \\ \xF0\x9F\x98\x80 end")}) {
    const std::string json = written(text);
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
    const auto document = parse(json);
    ASSERT_TRUE(document.has_value()) << document.error().text();
    EXPECT_EQ(document->root().as_string(), text);
  }
}

TEST(Writer, PlacesCommasAndColonsWithoutWhiteSpace) {
  Writer writer;
  writer.begin_object();
  writer.key("a");
  writer.begin_array();
  writer.null();
  writer.boolean(true);
  writer.boolean(false);
  // Empty containers sit between other values, so a separator wrongly carried into or out of a
  // nested level changes the expected text.
  writer.begin_object();
  writer.end_object();
  writer.begin_array();
  writer.end_array();
  writer.end_array();
  writer.key("b");
  // These values sit on both sides of each change in digit count: 9 and 10, 99 and 100, plus the
  // two ends of the byte range.
  writer.bytes(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255});
  writer.key("c");
  writer.bytes({});
  writer.key("d");
  writer.string("x");
  writer.end_object();
  EXPECT_EQ(writer.text(), R"({"a":[null,true,false,{},[]],"b":[0,9,10,99,100,255],"c":[],"d":"x"})");
  EXPECT_EQ(nlohmann::json::parse(writer.text())["b"], nlohmann::json({0, 9, 10, 99, 100, 255}));
}

TEST(Writer, WritesIntegersExactlyAcrossEveryWidth) {
  Writer writer;
  writer.begin_array();
  writer.unsigned_integer(0);
  writer.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  writer.signed_integer(std::numeric_limits<std::int64_t>::min());
  writer.signed_integer(-1);
  writer.unsigned_integer_128(0);
  // 2^64 is the first value that needs more than 64 bits, and ~uint128{0} is 2^128 - 1, the
  // longest at 39 digits.
  writer.unsigned_integer_128(uint128{1} << 64);
  writer.unsigned_integer_128(~uint128{0});
  writer.end_array();
  EXPECT_EQ(writer.text(),
            "[0,18446744073709551615,-9223372036854775808,-1,0,18446744073709551616,"
            "340282366920938463463374607431768211455]");
  const auto document = parse(writer.text());
  ASSERT_TRUE(document.has_value());
  // Indexes follow the order of writing: 1 and 2 are the 64-bit extremes, 6 the 128-bit maximum.
  // Our own reader checks them because nlohmann::json holds integers beyond 64 bits as floating
  // point.
  EXPECT_EQ(document->root().element(1).as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(document->root().element(2).as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(document->root().element(6).as_u128() == ~uint128{0});
}

TEST(Writer, ByteArraysRoundTripForEveryValue) {
  std::vector<std::uint8_t> bytes(256);
  // Descending values cover every byte once and keep value and index apart: element 0 is 255,
  // element 255 is 0.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - i);
  Writer writer;
  writer.bytes(bytes);
  EXPECT_EQ(nlohmann::json::parse(writer.text()).get<std::vector<std::uint8_t>>(), bytes);
  const auto document = parse(writer.text());
  ASSERT_TRUE(document.has_value());
  ASSERT_EQ(document->root().size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(document->root().element(i).as_u64(), bytes[i]);
}

}  // namespace
}  // namespace qor_zelvar_platform::json
