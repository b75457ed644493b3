// Strings read and written around every alignment of the eight-byte scan: an escape, a non-ASCII
// character, a control character or broken UTF-8 at each offset of a run of plain characters. nlohmann::json
// is the independent reader; the messages and positions follow serde_json's rules for strings (a control
// character is reported just after it, broken UTF-8 just after the closing quote).
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor_zelvar_platform/json.hpp"

namespace qor_zelvar_platform::json {
namespace {

constexpr std::size_t kRunLength = 48;

// Plain characters of the kind the long arguments carry (base64).
std::string plain_run(std::size_t length) {
  static constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string run;
  for (std::size_t index = 0; index < length; ++index) run += kSymbols[(index * 7) % kSymbols.size()];
  return run;
}

// The JSON text of a string whose source has `inserted` (raw or an escape) at `offset` of a plain run.
std::string quoted_with(std::string_view inserted, std::size_t offset) {
  const std::string run = plain_run(kRunLength);
  return "\"" + run.substr(0, offset) + std::string(inserted) + run.substr(offset) + "\"";
}

TEST(JsonStrings, ReadsEscapesAndNonAsciiAtEveryOffsetLikeAnIndependentReader) {
  const std::vector<std::string> inserted = {
      R"(\")",
      R"(\\)",
      R"(\/)",
      R"(\b\f\n\r\t)",
      R"(\u0000)",
      R"(\u00e9)",
      R"(\uD83D\uDE00)",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\x7F",
      "\xC3\xA9\\n\xE2\x80\xA8",  // raw, an escape, raw again
  };
  for (const std::string& fragment : inserted) {
    for (std::size_t offset = 0; offset <= kRunLength; ++offset) {
      const std::string text = quoted_with(fragment, offset);
      const auto document = parse(text);
      ASSERT_TRUE(document.has_value()) << text << ": " << document.error().text();
      EXPECT_EQ(document->root().as_string(), nlohmann::json::parse(text).get<std::string>()) << text;
    }
  }
}

TEST(JsonStrings, RefusesAControlCharacterAtEveryOffsetJustAfterIt) {
  for (const char control : {'\x00', '\x01', '\x09', '\x1F'}) {
    for (std::size_t offset = 0; offset <= kRunLength; ++offset) {
      const std::string text = quoted_with(std::string(1, control), offset);
      EXPECT_FALSE(nlohmann::json::accept(text)) << testing::PrintToString(text);
      const auto document = parse(text);
      ASSERT_FALSE(document.has_value()) << testing::PrintToString(text);
      EXPECT_EQ(document.error().text(),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(offset + 2));
    }
  }
}

TEST(JsonStrings, RefusesBrokenUtf8AtEveryOffsetAfterTheClosingQuote) {
  const std::vector<std::string> broken = {
      "\x80",              // a continuation byte alone
      "\xFF",              // never in UTF-8
      "\xC3",              // a sequence cut short
      "\xC0\x80",          // an overlong form
      "\xED\xA0\x80",      // a surrogate
      "\xC3\xA9\xE2\x82",  // a valid character, then a cut one
  };
  for (const std::string& fragment : broken) {
    for (std::size_t offset = 0; offset <= kRunLength; ++offset) {
      // Something valid and non-ASCII before the break as well, at the first offsets.
      const std::string prefix = offset < 8 ? std::string("\xC3\xA9") : std::string();
      const std::string text = "\"" + prefix + quoted_with(fragment, offset).substr(1);
      EXPECT_FALSE(nlohmann::json::accept(text)) << testing::PrintToString(text);
      const auto document = parse(text);
      ASSERT_FALSE(document.has_value()) << testing::PrintToString(text);
      EXPECT_EQ(document.error().text(), "invalid unicode code point at line 1 column " + std::to_string(text.size()));
    }
  }
}

TEST(JsonStrings, ReportsAnUnterminatedStringOfEveryLengthAtItsEnd) {
  for (std::size_t length = 0; length <= kRunLength; ++length) {
    const std::string text = "\"" + plain_run(length);
    const auto document = parse(text);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().text(), "EOF while parsing a string at line 1 column " + std::to_string(length + 1));
  }
}

std::string written(std::string_view text) {
  Writer writer;
  writer.string(text);
  return std::move(writer).take();
}

TEST(JsonStrings, WritesEveryEscapeAtEveryOffset) {
  // serde_json's forms: short escapes where JSON has them, \u00XX for the other control characters.
  struct Escape {
    std::string raw;
    std::string json;
  };
  std::vector<Escape> escapes = {{"\"", R"(\")"},
                                 {"\\", R"(\\)"},
                                 {"\b", R"(\b)"},
                                 {"\f", R"(\f)"},
                                 {"\n", R"(\n)"},
                                 {"\r", R"(\r)"},
                                 {"\t", R"(\t)"},
                                 {"\x7F", "\x7F"},
                                 {"/", "/"},
                                 {"\xC3\xA9", "\xC3\xA9"},
                                 {std::string(1, '\0'), R"(\u0000)"},
                                 {"\x1F", R"(\u001f)"}};
  const std::string run = plain_run(kRunLength);
  for (const Escape& escape : escapes) {
    for (std::size_t offset = 0; offset <= kRunLength; ++offset) {
      const std::string raw = run.substr(0, offset) + escape.raw + run.substr(offset);
      const std::string json = written(raw);
      EXPECT_EQ(json, "\"" + run.substr(0, offset) + escape.json + run.substr(offset) + "\"")
          << testing::PrintToString(raw);
      EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), raw);
    }
  }
}

TEST(JsonStrings, LongStringsWithScatteredEscapesRoundTripInsideAnObject) {
  std::string long_text = plain_run(1 << 20);
  for (std::size_t at = 1000; at < long_text.size(); at += 99'991) long_text[at] = at % 2 == 0 ? '"' : '\n';
  Writer writer;
  writer.begin_object();
  writer.key("payloadBytesB64");
  writer.string(long_text);
  writer.key("after");
  writer.unsigned_integer(7);
  writer.end_object();
  const nlohmann::json independent = nlohmann::json::parse(writer.text());
  EXPECT_TRUE(independent["payloadBytesB64"].get<std::string>() == long_text);
  EXPECT_EQ(independent["after"], 7);
  const auto document = parse(writer.text());
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_TRUE(document->root().find("payloadBytesB64")->as_string() == long_text);
  EXPECT_EQ(document->root().find("after")->as_u64(), 7U);
}

}  // namespace
}  // namespace qor_zelvar_platform::json
