// How serde_json names a value it did not expect: serde's `Unexpected` descriptions, with null for
// the unit value and doubles in the shortest round-trip form of the ryu formatter.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/storage.hpp"

namespace qor_zelvar_platform::json::detail {
namespace {

// Characters Rust's Debug writes as \u{...}: controls, and the format, combining and private-use
// characters that Rust counts as non-printable or grapheme-extending. Rust consults full Unicode
// tables; these ranges cover the characters that plausibly occur in this system's texts.
[[nodiscard]] bool debug_escapes(std::uint32_t c) noexcept {
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };
  static constexpr std::array kEscaped = {
      Range{0x00, 0x1F},       Range{0x7F, 0x9F},        Range{0xAD, 0xAD},       Range{0x300, 0x36F},
      Range{0x483, 0x489},     Range{0x591, 0x5BD},      Range{0x600, 0x605},     Range{0x61C, 0x61C},
      Range{0x6DD, 0x6DD},     Range{0x70F, 0x70F},      Range{0x180E, 0x180E},   Range{0x1AB0, 0x1AFF},
      Range{0x1DC0, 0x1DFF},   Range{0x200B, 0x200F},    Range{0x2028, 0x202E},   Range{0x2060, 0x206F},
      Range{0x20D0, 0x20F0},   Range{0x3099, 0x309A},    Range{0xD800, 0xDFFF},   Range{0xE000, 0xF8FF},
      Range{0xFE00, 0xFE0F},   Range{0xFE20, 0xFE2F},    Range{0xFEFF, 0xFEFF},   Range{0xFFF0, 0xFFFB},
      Range{0xFFFE, 0xFFFF},   Range{0x1D165, 0x1D169},  Range{0x1D16D, 0x1D172}, Range{0x1D173, 0x1D182},
      Range{0xE0000, 0xE0FFF}, Range{0xF0000, 0x10FFFF},
  };
  for (const Range& range : kEscaped) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Decodes one code point of well-formed UTF-8 at `at`, advancing it.
[[nodiscard]] std::uint32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i])); };
  const std::uint32_t lead = byte(at);
  std::size_t length = 1;
  std::uint32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  }
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  at += length;
  return value;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::uint32_t c = next_code_point(text, at);
    switch (c) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (debug_escapes(c)) {
      std::array<char, 16> hex{};
      const int length = std::snprintf(hex.data(), hex.size(), "\\u{%x}", static_cast<unsigned>(c));
      out.append(hex.data(), static_cast<std::size_t>(length));
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  out += '"';
  return out;
}

std::string format_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  // Shortest round-trip digits, as d.ddde±x.
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);

  // ryu's layout: with kk the position of the decimal point relative to the first digit.
  const auto length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  std::string out = std::signbit(value) ? "-" : "";
  if (kk >= length && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string describe_found(const Value& value) {
  if (Access::is_packed_element(value)) return "integer `" + std::to_string(*value.as_u64()) + "`";
  const Node& node = Access::node(value);
  const Storage& storage = Access::storage(value);
  switch (node.kind) {
    case NodeKind::Null: return "null";
    case NodeKind::False: return "boolean `false`";
    case NodeKind::True: return "boolean `true`";
    case NodeKind::Unsigned: return "integer `" + std::to_string(node.payload) + "`";
    case NodeKind::Negative: return "integer `" + std::to_string(static_cast<std::int64_t>(node.payload)) + "`";
    case NodeKind::Float: return "floating point `" + format_float(std::bit_cast<double>(node.payload)) + "`";
    // serde_json reads integers beyond u64 as doubles.
    case NodeKind::WideUnsigned: return "floating point `" + format_float(storage.wide[node.payload].as_double) + "`";
    case NodeKind::NumberOutOfRange: return "floating point `inf`";
    case NodeKind::String: return "string " + debug_quoted(*value.as_string());
    case NodeKind::Array:
    case NodeKind::PackedBytes: return "sequence";
    case NodeKind::Object: return "map";
  }
  return {};
}

}  // namespace qor_zelvar_platform::json::detail
