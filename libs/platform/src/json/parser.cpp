// The JSON grammar of RFC 8259, read the way serde_json reads it into a value, so that every syntax
// error carries serde_json's message and position: "error here" is the index just past the last byte
// consumed, "error at next" the index past the byte looked at next.
#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <system_error>

#include "json/storage.hpp"
#include "qor_zelvar_platform/json_record.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_platform::json::detail {
namespace {

constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// The 128th nested array or object is refused, as in serde_json; this also bounds the recursion.
constexpr std::size_t kNestingLimit = 128;

constexpr int kEnd = -1;

[[nodiscard]] constexpr bool is_digit(int byte) noexcept { return byte >= '0' && byte <= '9'; }

[[nodiscard]] constexpr int hex_value(std::uint8_t byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Whether a number token that from_chars found out of range lies above a double's range rather than
// below its smallest magnitude: the decimal exponent of its first significant digit decides.
[[nodiscard]] bool overflows_double(std::string_view token) noexcept {
  if (token.starts_with('-')) token.remove_prefix(1);
  const std::size_t exponent_at = token.find_first_of("eE");
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = token.substr(exponent_at + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (const char digit : digits) exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
    token = token.substr(0, exponent_at);
  }
  const std::size_t point = std::min(token.find('.'), token.size());
  const std::string_view whole = token.substr(0, point);
  const std::string_view fraction = token.substr(std::min(point + 1, token.size()));
  const std::size_t first_significant = whole.find_first_not_of('0');
  if (first_significant != std::string_view::npos) {
    return static_cast<long long>(whole.size() - first_significant - 1) + exponent > 0;
  }
  const std::size_t leading_zeros = fraction.find_first_not_of('0');
  if (leading_zeros == std::string_view::npos) return false;
  return -static_cast<long long>(leading_zeros + 1) + exponent > 0;
}

class Parser {
 public:
  Parser(Storage& out, bool whole_document) noexcept
      : out_(out), text_(out.text), whole_document_(whole_document) {}

  [[nodiscard]] bool parse_document() {
    Node root;
    if (!parse_value(root)) return false;
    out_.value_end = index_;
    out_.root = out_.nodes.size();
    out_.nodes.push_back(root);
    if (whole_document_ && peek_after_whitespace() != kEnd) return fail_at_next(kTrailingCharacters);
    return true;
  }

  [[nodiscard]] Error take_error() && { return error_at(out_, std::string(error_message_), error_index_); }

 private:
  [[nodiscard]] bool fail_here(std::string_view message) noexcept {
    error_message_ = message;
    error_index_ = index_;
    return false;
  }
  [[nodiscard]] bool fail_at_next(std::string_view message) noexcept {
    error_message_ = message;
    error_index_ = std::min(text_.size(), index_ + 1);
    return false;
  }

  [[nodiscard]] bool at_end() const noexcept { return index_ == text_.size(); }
  [[nodiscard]] std::uint8_t byte_at(std::size_t index) const noexcept {
    return static_cast<std::uint8_t>(text_[index]);
  }
  [[nodiscard]] int peek() const noexcept { return at_end() ? kEnd : byte_at(index_); }
  [[nodiscard]] int peek_after_whitespace() noexcept {
    while (!at_end()) {
      const std::uint8_t byte = byte_at(index_);
      if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return byte;
      ++index_;
    }
    return kEnd;
  }

  [[nodiscard]] bool parse_value(Node& node) {
    const int next = peek_after_whitespace();
    if (next == kEnd) return fail_at_next(kEofWhileParsingValue);
    node = Node{};
    node.begin = index_;
    switch (next) {
      case 'n':
        ++index_;
        if (!parse_rest_of_literal("ull")) return false;
        node.kind = NodeKind::Null;
        break;
      case 't':
        ++index_;
        if (!parse_rest_of_literal("rue")) return false;
        node.kind = NodeKind::True;
        break;
      case 'f':
        ++index_;
        if (!parse_rest_of_literal("alse")) return false;
        node.kind = NodeKind::False;
        break;
      case '"':
        ++index_;
        if (!parse_string(node)) return false;
        break;
      case '[':
      case '{':
        if (--remaining_nesting_ == 0) return fail_at_next(kRecursionLimitExceeded);
        ++index_;
        if (!(next == '[' ? parse_array(node) : parse_object(node))) return false;
        ++remaining_nesting_;
        break;
      default:
        if (next != '-' && !is_digit(next)) return fail_at_next(kExpectedValue);
        if (!parse_number(node)) return false;
        break;
    }
    node.end = index_;
    return true;
  }

  [[nodiscard]] bool parse_rest_of_literal(std::string_view rest) noexcept {
    for (const char expected : rest) {
      if (at_end()) return fail_here(kEofWhileParsingValue);
      if (text_[index_++] != expected) return fail_here(kExpectedIdent);
    }
    return true;
  }

  [[nodiscard]] bool parse_number(Node& node) {
    const std::size_t start = index_;
    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    if (at_end()) return fail_here(kEofWhileParsingValue);
    const std::uint8_t first = byte_at(index_++);
    if (first == '0') {
      if (is_digit(peek())) return fail_at_next(kInvalidNumber);
    } else if (is_digit(first)) {
      while (is_digit(peek())) ++index_;
    } else {
      return fail_here(kInvalidNumber);
    }
    bool integer = true;
    if (peek() == '.') {
      integer = false;
      ++index_;
      if (!is_digit(peek())) return fail_at_next(at_end() ? kEofWhileParsingValue : kInvalidNumber);
      while (is_digit(peek())) ++index_;
    }
    // serde_json gives up on a positive exponent beyond i32 as soon as it sees the digit that
    // overflows (unless the mantissa is zero), and reports the error there.
    std::size_t out_of_range_at = std::string_view::npos;
    if (peek() == 'e' || peek() == 'E') {
      const bool mantissa_is_zero = text_.substr(start, index_ - start).find_first_of("123456789") == std::string_view::npos;
      integer = false;
      ++index_;
      const bool negative_exponent = peek() == '-';
      if (peek() == '+' || peek() == '-') ++index_;
      if (at_end()) return fail_here(kEofWhileParsingValue);
      const std::uint8_t first_digit = byte_at(index_++);
      if (!is_digit(first_digit)) return fail_here(kInvalidNumber);
      std::int64_t exponent = first_digit - '0';
      while (is_digit(peek())) {
        exponent = std::min<std::int64_t>(exponent * 10 + (byte_at(index_++) - '0'), std::int64_t{1} << 40);
        if (exponent > std::numeric_limits<std::int32_t>::max() && !negative_exponent && !mantissa_is_zero &&
            out_of_range_at == std::string_view::npos) {
          out_of_range_at = index_;
          if (whole_document_) return fail_here(kNumberOutOfRange);
        }
      }
    }
    classify_number(node, text_.substr(start, index_ - start), negative, integer);
    if (out_of_range_at != std::string_view::npos) node.kind = NodeKind::NumberOutOfRange;
    if (node.kind == NodeKind::NumberOutOfRange) {
      if (whole_document_) return fail_here(kNumberOutOfRange);
      node.size = out_of_range_at == std::string_view::npos ? index_ : out_of_range_at;
    }
    return true;
  }

  // serde_json's kinds of numbers: non-negative integers within u64, negative ones within i64, and
  // everything else (-0 included) as a double. Integers up to u128 are kept exactly besides.
  void classify_number(Node& node, std::string_view token, bool negative, bool integer) {
    node.integer_token = integer;
    if (integer) {
      constexpr uint128 kMax = ~uint128{0};
      uint128 magnitude = 0;
      bool fits = true;
      for (const char digit : token.substr(negative ? 1 : 0)) {
        const auto value = static_cast<unsigned>(digit - '0');
        if (magnitude > (kMax - value) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + value;
      }
      if (fits && !negative) {
        if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
          node.kind = NodeKind::Unsigned;
          node.payload = static_cast<std::uint64_t>(magnitude);
        } else {
          node.kind = NodeKind::WideUnsigned;
          node.payload = out_.wide.size();
          out_.wide.push_back(magnitude);
        }
        return;
      }
      constexpr uint128 kMinI64Magnitude = uint128{1} << 63;
      if (fits && magnitude != 0 && magnitude <= kMinI64Magnitude) {
        node.kind = NodeKind::Negative;
        node.payload = std::uint64_t{0} - static_cast<std::uint64_t>(magnitude);
        return;
      }
    }
    double value = 0;
    const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
    static_cast<void>(end);
    if (status == std::errc::result_out_of_range) {
      if (overflows_double(token)) {
        node.kind = NodeKind::NumberOutOfRange;
        return;
      }
      value = negative ? -0.0 : 0.0;
    }
    node.kind = NodeKind::Float;
    node.payload = std::bit_cast<std::uint64_t>(value);
  }

  // After the opening quote.
  [[nodiscard]] bool parse_string(Node& node) {
    std::string& pool = out_.strings;
    const std::size_t pool_start = pool.size();
    std::size_t run_start = index_;
    for (;;) {
      while (!at_end()) {
        const std::uint8_t byte = byte_at(index_);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++index_;
      }
      if (at_end()) return fail_here(kEofWhileParsingString);
      const std::uint8_t byte = byte_at(index_);
      pool.append(text_, run_start, index_ - run_start);
      ++index_;
      if (byte == '"') break;
      if (byte != '\\') return fail_here(kControlCharacter);
      if (!parse_escape()) return false;
      run_start = index_;
    }
    const std::string_view content(pool.data() + pool_start, pool.size() - pool_start);
    if (!text::is_valid_utf8(content)) return fail_here(kInvalidUnicodeCodePoint);
    node.kind = NodeKind::String;
    node.payload = pool_start;
    node.size = content.size();
    return true;
  }

  // After the backslash.
  [[nodiscard]] bool parse_escape() {
    if (at_end()) return fail_here(kEofWhileParsingString);
    const char escaped = text_[index_++];
    char replacement = 0;
    switch (escaped) {
      case '"': replacement = '"'; break;
      case '\\': replacement = '\\'; break;
      case '/': replacement = '/'; break;
      case 'b': replacement = '\b'; break;
      case 'f': replacement = '\f'; break;
      case 'n': replacement = '\n'; break;
      case 'r': replacement = '\r'; break;
      case 't': replacement = '\t'; break;
      case 'u': return parse_unicode_escape();
      default: return fail_here(kInvalidEscape);
    }
    out_.strings.push_back(replacement);
    return true;
  }

  // After "\u". A code point above U+FFFF comes as a surrogate pair; lone surrogates are refused.
  [[nodiscard]] bool parse_unicode_escape() {
    std::uint16_t first = 0;
    if (!parse_four_hex_digits(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(kLoneLeadingSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out_.strings, first);
      return true;
    }
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail_here(kEofWhileParsingString);
      if (text_[index_++] != expected) return fail_here(kUnexpectedEndOfHexEscape);
    }
    std::uint16_t second = 0;
    if (!parse_four_hex_digits(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_here(kLoneLeadingSurrogate);
    append_utf8(out_.strings, 0x10000 + ((std::uint32_t{first} - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // All four are consumed before a bad digit is reported.
  [[nodiscard]] bool parse_four_hex_digits(std::uint16_t& out) noexcept {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return fail_here(kEofWhileParsingString);
    }
    bool all_hex = true;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = hex_value(byte_at(index_++));
      all_hex = all_hex && value >= 0;
      out = static_cast<std::uint16_t>((out << 4) | (value & 0xF));
    }
    return all_hex || fail_here(kInvalidEscape);
  }

  // After '['. Elements wait in `pending_` until the array closes, so that the children of every
  // array and object lie side by side in the node table.
  [[nodiscard]] bool parse_array(Node& node) {
    const std::size_t mark = pending_.size();
    bool only_small_integers = true;
    for (bool first = true;; first = false) {
      int next = peek_after_whitespace();
      if (next == ']') break;
      if (next == kEnd) return fail_at_next(kEofWhileParsingList);
      if (!first) {
        if (next != ',') return fail_at_next(kExpectedListCommaOrEnd);
        ++index_;
        if (peek_after_whitespace() == ']') return fail_at_next(kTrailingComma);
      }
      Node element;
      if (!parse_value(element)) return false;
      only_small_integers = only_small_integers && element.kind == NodeKind::Unsigned && element.payload <= 0xFF;
      pending_.push_back(element);
    }
    ++index_;
    const std::size_t count = pending_.size() - mark;
    node.size = count;
    if (only_small_integers && count > 0) {
      // Byte fields are long arrays of small numbers; one byte per element keeps them compact.
      node.kind = NodeKind::PackedBytes;
      node.payload = out_.bytes.size();
      for (std::size_t i = mark; i < pending_.size(); ++i) out_.bytes.push_back(static_cast<std::uint8_t>(pending_[i].payload));
    } else {
      node.kind = NodeKind::Array;
      node.payload = out_.nodes.size();
      out_.nodes.insert(out_.nodes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(mark), pending_.end());
    }
    pending_.resize(mark);
    return true;
  }

  // After '{'.
  [[nodiscard]] bool parse_object(Node& node) {
    const std::size_t mark = pending_.size();
    for (bool first = true;; first = false) {
      int next = peek_after_whitespace();
      if (next == '}') break;
      if (next == kEnd) return fail_at_next(kEofWhileParsingObject);
      if (!first) {
        if (next != ',') return fail_at_next(kExpectedObjectCommaOrEnd);
        ++index_;
        next = peek_after_whitespace();
        if (next == '}') return fail_at_next(kTrailingComma);
        if (next == kEnd) return fail_at_next(kEofWhileParsingValue);
      }
      if (next != '"') return fail_at_next(kKeyMustBeAString);
      Node key;
      key.begin = index_;
      ++index_;
      if (!parse_string(key)) return false;
      key.end = index_;
      next = peek_after_whitespace();
      if (next != ':') return fail_at_next(next == kEnd ? kEofWhileParsingObject : kExpectedColon);
      ++index_;
      Node value;
      if (!parse_value(value)) return false;
      pending_.push_back(key);
      pending_.push_back(value);
    }
    ++index_;
    node.kind = NodeKind::Object;
    node.size = (pending_.size() - mark) / 2;
    node.payload = out_.nodes.size();
    out_.nodes.insert(out_.nodes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(mark), pending_.end());
    pending_.resize(mark);
    return true;
  }

  Storage& out_;
  std::string_view text_;
  bool whole_document_;
  std::size_t index_ = 0;
  std::size_t remaining_nesting_ = kNestingLimit;
  std::vector<Node> pending_;
  std::string_view error_message_;
  std::size_t error_index_ = 0;
};

}  // namespace

std::expected<void, Error> parse_into(Storage& storage, std::span<const std::uint8_t> bytes, bool whole_document) {
  storage.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Parser parser(storage, whole_document);
  if (!parser.parse_document()) return std::unexpected(std::move(parser).take_error());
  return {};
}

Error error_at(const Storage& storage, std::string message, std::size_t index) {
  const std::string_view before = std::string_view(storage.text).substr(0, index);
  const std::size_t last_line_feed = before.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line_feeds = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return Error{std::move(message), line_feeds + 1, before.size() - line_start};
}

namespace {

[[nodiscard]] std::expected<Document, Error> parse_document(std::span<const std::uint8_t> bytes, bool whole_document) {
  auto storage = std::make_shared<Storage>();
  if (auto parsed = parse_into(*storage, bytes, whole_document); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return Access::document(std::move(storage));
}

}  // namespace

std::expected<Document, Error> parse_for_reading(std::span<const std::uint8_t> bytes) {
  return parse_document(bytes, false);
}

std::expected<void, Error> check_nothing_after_value(const Document& document) {
  const Storage& storage = Access::storage(document);
  const std::size_t next = storage.text.find_first_not_of(" \n\t\r", storage.value_end);
  if (next == std::string::npos) return {};
  return std::unexpected(error_at(storage, std::string(kTrailingCharacters), next + 1));
}

}  // namespace qor_zelvar_platform::json::detail

namespace qor_zelvar_platform::json {

std::expected<Document, Error> parse(std::span<const std::uint8_t> bytes) { return detail::parse_document(bytes, true); }

std::expected<Document, Error> parse(std::string_view text) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qor_zelvar_platform::json
