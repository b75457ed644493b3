// The JSON grammar of RFC 8259, read the way serde_json reads it into a value, so that every syntax
// error carries serde_json's message and position: "error here" is the index just past the last byte
// consumed, "error at next" the index past the byte looked at next.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "json/storage.hpp"
#include "json/string_scan.hpp"
#include "memory/huge_pages.hpp"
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

// Lies outside the 0 to 255 range that `peek` gives for real bytes, so a NUL byte in the text is
// not mistaken for the end.
constexpr int kEnd = -1;

[[nodiscard]] constexpr bool is_digit(int byte) noexcept {
  return byte >= '0' && byte <= '9';
}

// Returns -1 for anything but a hex digit; `parse_four_hex_digits` relies on the sign to notice a
// bad one.
[[nodiscard]] constexpr int hex_value(std::uint8_t byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point: U+20AC needs three and becomes E2 82 AC.
// Surrogates are not checked here, so the caller must have excluded or combined them.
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

// Powers of ten as double literals (each correctly rounded), as serde_json multiplies by them.
constexpr std::array<double, 309> kPowersOfTen = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,
    1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,
    1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,
    1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,
    1e64,  1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,  1e78,  1e79,
    1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,  1e91,  1e92,  1e93,  1e94,  1e95,
    1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111,
    1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127,
    1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143,
    1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175,
    1e176, 1e177, 1e178, 1e179, 1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191,
    1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223,
    1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255,
    1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271,
    1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287,
    1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299, 1e300, 1e301, 1e302, 1e303,
    1e304, 1e305, 1e306, 1e307, 1e308};

// A number token as serde_json computes its double (without its float_roundtrip feature): the
// leading digits that fit in a u64, a power-of-ten exponent, then one multiplication or division by
// a rounded power of ten. The result may differ from the correctly rounded double in the last place,
// and the messages that print it then differ too; nullopt where serde_json finds it out of range.
[[nodiscard]] std::optional<double> serde_double(std::string_view token) noexcept {
  // Tells whether value * 10 + digit still fits in a u64, without computing the product. The
  // maximum is 18446744073709551615, so after 1844674407370955161 the digits 0 to 5 fit and 6 does
  // not.
  const auto fits_after_digit = [](std::uint64_t value, unsigned digit) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return !(value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10));
  };
  const auto digit_at = [&](std::size_t at) { return static_cast<unsigned>(token[at] - '0'); };
  const auto is_digit_at = [&](std::size_t at) { return at < token.size() && is_digit(token[at]); };

  std::size_t at = 0;
  // Indexing without bounds checks is possible because `parse_number` has already matched the
  // token against the grammar: it is not empty, and a digit follows the sign, the point and the
  // exponent mark.
  const bool positive = token[0] != '-';
  if (!positive) ++at;
  std::uint64_t significand = 0;
  std::int64_t exponent = 0;
  // From the first digit that does not fit, integer digits are dropped but counted as factors of
  // ten: 18446744073709551616 becomes 1844674407370955161 with exponent 1.
  for (bool overflowed = false; is_digit_at(at); ++at) {
    overflowed = overflowed || !fits_after_digit(significand, digit_at(at));
    if (overflowed) {
      ++exponent;
    } else {
      significand = significand * 10 + digit_at(at);
    }
  }
  if (at < token.size() && token[at] == '.') {
    ++at;
    // Each fraction digit taken in lowers the exponent, so 1.25 becomes 125 with exponent -2.
    // Digits that no longer fit are skipped without touching the exponent, as they only add lower
    // decimal places.
    for (bool ignoring = false; is_digit_at(at); ++at) {
      ignoring = ignoring || !fits_after_digit(significand, digit_at(at));
      if (!ignoring) {
        significand = significand * 10 + digit_at(at);
        --exponent;
      }
    }
  }
  if (at < token.size()) {  // the exponent part
    ++at;
    const bool positive_exponent = token[at] != '-';
    if (token[at] == '+' || token[at] == '-') ++at;
    constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
    std::int64_t written = 0;
    for (; is_digit_at(at); ++at) {
      // An exponent beyond i32 settles the result at once: out of range for a nonzero significand
      // with a positive exponent, otherwise a zero that keeps the token's sign.
      if (written >= kMaxI32 / 10 && (written > kMaxI32 / 10 || digit_at(at) > kMaxI32 % 10)) {
        if (significand != 0 && positive_exponent) return std::nullopt;
        return positive ? 0.0 : -0.0;
      }
      written = written * 10 + digit_at(at);
    }
    exponent = std::clamp<std::int64_t>(positive_exponent ? exponent + written : exponent - written,
                                        std::numeric_limits<std::int32_t>::min(), kMaxI32);
  }
  double value = static_cast<double>(significand);
  // One table lookup covers magnitudes up to 308. Smaller numbers take several divisions: 123e-310
  // is first divided by 1e308, which leaves exponent -2, and then by 100.
  for (;;) {
    const std::uint64_t magnitude =
        exponent < 0 ? static_cast<std::uint64_t>(-exponent) : static_cast<std::uint64_t>(exponent);
    if (magnitude < kPowersOfTen.size()) {
      if (exponent >= 0) {
        value *= kPowersOfTen[magnitude];
        // The table entry alone does not rule out overflow: 10e308 has the valid exponent 308, yet
        // the product is infinite.
        if (std::isinf(value)) return std::nullopt;
      } else {
        value /= kPowersOfTen[magnitude];
      }
      break;
    }
    // Must come before the range check below, so that 0e999 is zero and not out of range. It also
    // ends the loop once repeated division has underflowed to zero.
    if (value == 0) break;
    if (exponent >= 0) return std::nullopt;
    value /= 1e308;
    exponent += 308;
  }
  // The sign goes on last, which turns the token -0 into negative zero.
  return positive ? value : -value;
}

// Recursive descent over the text in `out_`, with `index_` as the only cursor. A parse method that
// returns false has already recorded message and position through one of the fail methods, and its
// callers just pass the false upwards. Results are appended to the tables of `out_` as containers
// and strings close, so after a failure those tables are partly filled.
class Parser {
 public:
  // `text_` is a view into `out.text`, so the text must be in place before construction and stay
  // unchanged while the parser runs; `parse_into` keeps that order.
  Parser(Storage& out, bool whole_document) noexcept : out_(out), text_(out.text), whole_document_(whole_document) {}

  [[nodiscard]] bool parse_document() {
    Node root;
    if (!parse_value(root)) return false;
    // Set before trailing whitespace is skipped: this is the end of the value itself, from which
    // `check_nothing_after_value` later searches.
    out_.value_end = index_;
    out_.root = out_.nodes.size();
    // The root goes in last, after its descendants, which is why its index has to be stored
    // separately.
    out_.nodes.push_back(root);
    if (whole_document_ && peek_after_whitespace() != kEnd) return fail_at_next(kTrailingCharacters);
    return true;
  }

  // Line and column are worked out only here, from the saved byte index, so the parser itself
  // needs no line count.
  [[nodiscard]] Error take_error() && { return error_at(out_, std::string(error_message_), error_index_); }

 private:
  [[nodiscard]] bool fail_here(std::string_view message) noexcept {
    error_message_ = message;
    error_index_ = index_;
    return false;
  }
  [[nodiscard]] bool fail_at_next(std::string_view message) noexcept {
    error_message_ = message;
    // At the end of input there is no next byte to count, so the index is held at the text's
    // length.
    error_index_ = std::min(text_.size(), index_ + 1);
    return false;
  }

  [[nodiscard]] bool at_end() const noexcept { return index_ == text_.size(); }
  [[nodiscard]] std::uint8_t byte_at(std::size_t index) const noexcept {
    return static_cast<std::uint8_t>(text_[index]);
  }
  [[nodiscard]] int peek() const noexcept { return at_end() ? kEnd : byte_at(index_); }
  // Skips the four JSON whitespace bytes and leaves the byte it returns unconsumed, so a following
  // `fail_at_next` points just past that byte.
  [[nodiscard]] int peek_after_whitespace() noexcept {
    while (!at_end()) {
      const std::uint8_t byte = byte_at(index_);
      if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return byte;
      ++index_;
    }
    return kEnd;
  }

  // Chooses the production from the first byte after whitespace. On success `begin` and `end`
  // enclose the value's text, with `end` exclusive and surrounding whitespace left out.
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
        // The counter drops before the test, so 127 containers may be open at once and the next
        // one brings it to 0. It is restored only on success, since a failure ends the whole
        // parse.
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
      // The byte is consumed before it is compared, so the position of the error includes the
      // wrong byte: for "nxll" it is index 2.
      if (text_[index_++] != expected) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // Walks the token by the grammar first and leaves its value to `classify_number`. What follows
  // the token is not examined here; the caller finds the wrong byte when it looks for a comma, a
  // bracket or the end.
  [[nodiscard]] bool parse_number(Node& node) {
    const std::size_t start = index_;
    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    if (at_end()) return fail_here(kEofWhileParsingValue);
    const std::uint8_t first = byte_at(index_++);
    if (first == '0') {
      // A zero must stand alone before the point or exponent, so 01 is refused at its second
      // digit.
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
      // At least one digit must follow the point: "1." at the end of input is an EOF error, while
      // "1.x" is an invalid number.
      if (!is_digit(peek())) return fail_at_next(at_end() ? kEofWhileParsingValue : kInvalidNumber);
      while (is_digit(peek())) ++index_;
    }
    // serde_json gives up on a positive exponent beyond i32 as soon as it sees the digit that
    // overflows (unless the mantissa is zero), and reports the error there.
    std::size_t out_of_range_at = std::string_view::npos;
    if (peek() == 'e' || peek() == 'E') {
      // Any digit from 1 to 9 before the exponent makes the mantissa nonzero. A mantissa such as
      // 0.00 stays zero under any exponent, so a huge exponent after it is accepted.
      const bool mantissa_is_zero =
          text_.substr(start, index_ - start).find_first_of("123456789") == std::string_view::npos;
      integer = false;
      ++index_;
      const bool negative_exponent = peek() == '-';
      if (peek() == '+' || peek() == '-') ++index_;
      if (at_end()) return fail_here(kEofWhileParsingValue);
      const std::uint8_t first_digit = byte_at(index_++);
      if (!is_digit(first_digit)) return fail_here(kInvalidNumber);
      std::int64_t exponent = first_digit - '0';
      while (is_digit(peek())) {
        // The cap of 2^40 keeps an arbitrarily long exponent from overflowing the 64-bit
        // arithmetic and is still well above the i32 limit tested next.
        exponent = std::min<std::int64_t>(exponent * 10 + (byte_at(index_++) - '0'), std::int64_t{1} << 40);
        if (exponent > std::numeric_limits<std::int32_t>::max() && !negative_exponent && !mantissa_is_zero &&
            out_of_range_at == std::string_view::npos) {
          // Only the first digit that crosses the limit is remembered. When the document is parsed
          // for reading, the loop goes on, so that the node still spans the whole token.
          out_of_range_at = index_;
          if (whole_document_) return fail_here(kNumberOutOfRange);
        }
      }
    }
    classify_number(node, text_.substr(start, index_ - start), negative, integer);
    if (out_of_range_at != std::string_view::npos) node.kind = NodeKind::NumberOutOfRange;
    if (node.kind == NodeKind::NumberOutOfRange) {
      if (whole_document_) return fail_here(kNumberOutOfRange);
      // For an out-of-range number `size` carries the error position instead of a length: the
      // index past the digit that overflowed the exponent, or the token's end for a case such as
      // 1e400, whose exponent fits in an i32.
      node.size = out_of_range_at == std::string_view::npos ? index_ : out_of_range_at;
    }
    return true;
  }

  // serde_json's kinds of numbers: non-negative integers within u64, negative ones within i64, and
  // everything else (-0 included) as a double. Integers up to u128 are kept exactly besides.
  void classify_number(Node& node, std::string_view token, bool negative, bool integer) {
    // Kept apart from the kind, because an integer token may still end up as a double: -0 does,
    // and so does one too long for 128 bits.
    node.integer_token = integer;
    if (integer) {
      constexpr uint128 kMax = ~uint128{0};
      uint128 magnitude = 0;
      bool fits = true;
      for (const char digit : token.substr(negative ? 1 : 0)) {
        const auto value = static_cast<unsigned>(digit - '0');
        // Equivalent to asking whether magnitude * 10 + value exceeds the maximum, but the check
        // itself cannot overflow.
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
          // The payload is an index into `wide`, which holds the exact integer next to its double.
          // The fallback of 0 is never used, as a 128-bit integer has at most 39 digits and so
          // lies far within a double's range.
          node.payload = out_.wide.size();
          out_.wide.push_back(WideNumber{magnitude, serde_double(token).value_or(0)});
        }
        return;
      }
      constexpr uint128 kMinI64Magnitude = uint128{1} << 63;
      // -9223372036854775808 has magnitude 2^63 and is the last to fit; one below it becomes a
      // double. A zero magnitude is excluded, so -0 falls through and keeps its sign as a double.
      if (fits && magnitude != 0 && magnitude <= kMinI64Magnitude) {
        node.kind = NodeKind::Negative;
        // Stores the two's complement bits, so -5 is held as 2^64 - 5. Negating as unsigned is
        // defined for the magnitude 2^63 too, where negating a signed value would overflow.
        node.payload = std::uint64_t{0} - static_cast<std::uint64_t>(magnitude);
        return;
      }
    }
    const auto value = serde_double(token);
    if (!value) {
      node.kind = NodeKind::NumberOutOfRange;
      return;
    }
    node.kind = NodeKind::Float;
    // The payload keeps the bit pattern, not a converted number, so a reader must cast the bits
    // back as `describe_found` does.
    node.payload = std::bit_cast<std::uint64_t>(*value);
  }

  // After the opening quote.
  [[nodiscard]] bool parse_string(Node& node) {
    // Decoded strings lie back to back in one pool without separators; a node finds its own by
    // offset and length. Text between escapes is copied a whole run at a time.
    std::string& pool = out_.strings;
    const std::size_t pool_start = pool.size();
    std::size_t run_start = index_;
    for (;;) {
      // The run stops at a quote, a backslash, a control character or the end of the text, which
      // are the cases told apart below.
      index_ = end_of_plain_run(text_, index_);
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
    // UTF-8 is checked only once the string has closed, so the error position is past the closing
    // quote and not at the bad byte. The ASCII prefix is valid by itself and is skipped.
    if (!text::is_valid_utf8(content.substr(first_non_ascii(content)))) return fail_here(kInvalidUnicodeCodePoint);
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
    // A low surrogate cannot come first, and a high one must be followed directly by another
    // escape that holds a low one. Code points outside both ranges need no partner.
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
    // Each half supplies ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200, which is
    // U+1F600.
    append_utf8(out_.strings, 0x10000 + ((std::uint32_t{first} - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // All four are consumed before a bad digit is reported.
  [[nodiscard]] bool parse_four_hex_digits(std::uint16_t& out) noexcept {
    // `index_` never exceeds the text size, so the subtraction cannot wrap. With fewer than four
    // bytes left, the cursor moves to the end and the error is reported there.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return fail_here(kEofWhileParsingString);
    }
    bool all_hex = true;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = hex_value(byte_at(index_++));
      all_hex = all_hex && value >= 0;
      // The mask turns the -1 of a bad digit into harmless bits; the number built from it is not
      // used, because the method then returns false.
      out = static_cast<std::uint16_t>((out << 4) | (value & 0xF));
    }
    return all_hex || fail_here(kInvalidEscape);
  }

  // After '['. Elements wait in `pending_` until the array closes, so that the children of every
  // array and object lie side by side in the node table.
  [[nodiscard]] bool parse_array(Node& node) {
    // All nesting levels share `pending_`, and a container owns just the entries from its mark
    // upwards. An inner container cuts the list back to its own mark before it returns, so the
    // outer one's entries stay contiguous.
    const std::size_t mark = pending_.size();
    bool only_small_integers = true;
    for (bool first = true;; first = false) {
      int next = peek_after_whitespace();
      if (next == ']') break;
      if (next == kEnd) return fail_at_next(kEofWhileParsingList);
      if (!first) {
        if (next != ',') return fail_at_next(kExpectedListCommaOrEnd);
        ++index_;
        // End of input after the comma is left to `parse_value`, which reports a missing value and
        // not an unfinished list.
        if (peek_after_whitespace() == ']') return fail_at_next(kTrailingComma);
      }
      Node element;
      if (!parse_value(element)) return false;
      // One element such as 256, -1, 1.0 or a nested array turns packing off for the whole array.
      only_small_integers = only_small_integers && element.kind == NodeKind::Unsigned && element.payload <= 0xFF;
      pending_.push_back(element);
    }
    ++index_;
    const std::size_t count = pending_.size() - mark;
    node.size = count;
    // An empty array passes the flag untouched, so the count test keeps it an ordinary array of
    // size 0. Packing keeps only the values; the elements' positions in the text are dropped.
    if (only_small_integers && count > 0) {
      // Byte fields are long arrays of small numbers; one byte per element keeps them compact.
      node.kind = NodeKind::PackedBytes;
      node.payload = out_.bytes.size();
      for (std::size_t i = mark; i < pending_.size(); ++i)
        out_.bytes.push_back(static_cast<std::uint8_t>(pending_[i].payload));
    } else {
      node.kind = NodeKind::Array;
      // Inner containers have stored their children by now, so these follow them. For [[300],2]
      // the table gets 300 at index 0, then the inner array and 2 at indexes 1 and 2, and the root
      // at 3.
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
        // After a comma the end of input is reported as a missing value, whereas without a comma
        // it is an unfinished object.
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
      // Key and value are added together, so pairs alternate in the table. Repeated keys are
      // neither refused nor merged here; they stay in the order of the text.
      pending_.push_back(key);
      pending_.push_back(value);
    }
    ++index_;
    node.kind = NodeKind::Object;
    // Counts members, not nodes: member i has its key at payload + 2i and its value right after
    // it.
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
  // A byte index as `error_at` expects it; it has meaning only after a parse method has returned
  // false.
  std::size_t error_index_ = 0;
};

}  // namespace

// Copies the input into the storage first, so the parsed document does not depend on the caller's
// buffer. The huge-page request comes between reserving and filling, when the address is known but
// the copy has not yet written to the memory.
std::expected<void, Error> parse_into(Storage& storage, std::span<const std::uint8_t> bytes, bool whole_document) {
  storage.text.reserve(bytes.size());
  memory::prefer_huge_pages(storage.text.data(), bytes.size());
  storage.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Unescaped strings are never longer than their text, so this pool never has to move.
  storage.strings.reserve(bytes.size());
  memory::prefer_huge_pages(storage.strings.data(), bytes.size());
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

// The storage is created here and handed to the document only on success; after an error it is
// released along with whatever was parsed.
[[nodiscard]] std::expected<Document, Error> parse_document(std::span<const std::uint8_t> bytes, bool whole_document) {
  auto storage = std::make_shared<Storage>();
  if (auto parsed = parse_into(*storage, bytes, whole_document); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return Access::document(std::move(storage));
}

}  // namespace

// The lenient mode: an out-of-range number becomes a node that carries its error position, and
// bytes after the value are accepted until `check_nothing_after_value` is called.
std::expected<Document, Error> parse_for_reading(std::span<const std::uint8_t> bytes) {
  return parse_document(bytes, false);
}

std::expected<void, Error> check_nothing_after_value(const Document& document) {
  const Storage& storage = Access::storage(document);
  const std::size_t next = storage.text.find_first_not_of(" \n\t\r", storage.value_end);
  if (next == std::string::npos) return {};
  // The added 1 gives the same position as `fail_at_next` in a whole-document parse: for "{} x"
  // the value ends at 2, x is at 3, and the error is at column 4.
  return std::unexpected(error_at(storage, std::string(kTrailingCharacters), next + 1));
}

}  // namespace qor_zelvar_platform::json::detail

namespace qor_zelvar_platform::json {

// The strict mode: an out-of-range number or anything but whitespace after the value fails the
// parse.
std::expected<Document, Error> parse(std::span<const std::uint8_t> bytes) {
  return detail::parse_document(bytes, true);
}

std::expected<Document, Error> parse(std::string_view text) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qor_zelvar_platform::json
