/*
 * Appends JSON text to one string as calls arrive, with no tree in between. Every value and key
 * first passes through begin_value, which decides on a comma from two pieces of state: a flag
 * saying that a key was just written, and a stack with one character per open container, '0' while
 * it is empty and '1' afterwards. Nesting is not checked: callers must pair each begin with its
 * end and write one value after each key.
 */
#include <algorithm>
#include <array>
#include <charconv>

#include "json/string_scan.hpp"
#include "memory/huge_pages.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

namespace qor_zelvar_platform::json {
namespace {

// Grows geometrically, with some room beyond a long string for what follows it: appending the closing
// quote after a string of many MB that filled the text exactly would copy it all once more.
void make_room(std::string& out, std::size_t more) {
  const std::size_t needed = out.size() + more;
  if (needed <= out.capacity()) return;
  // Doubling serves many small appends and the extra eighth serves one huge one: at capacity 1000,
  // needing 1010 reserves 2000, while needing 8000 reserves 9000.
  out.reserve(std::max(needed + needed / 8, 2 * out.capacity()));
  memory::prefer_huge_pages(out.data(), out.capacity());
}

}  // namespace

void Writer::begin_value() {
  // The key already wrote the comma and marked the container, so its value only clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_containers_.empty()) return;
  if (open_containers_.back() == '1') out_ += ',';
  open_containers_.back() = '1';
}

void Writer::begin_object() {
  begin_value();
  out_ += '{';
  // Pushed after begin_value, so that the comma and the mark go to the parent and not to the new
  // object.
  open_containers_ += '0';
}

void Writer::end_object() {
  out_ += '}';
  // The parent was marked '1' when this object began, so its next entry gets a comma. Requires an
  // open container.
  open_containers_.pop_back();
}

void Writer::begin_array() {
  begin_value();
  out_ += '[';
  open_containers_ += '0';
}

void Writer::end_array() {
  out_ += ']';
  open_containers_.pop_back();
}

void Writer::key(std::string_view key) {
  begin_value();
  write_quoted(key);
  out_ += ':';
  after_key_ = true;
}

void Writer::null() {
  begin_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  begin_value();
  // The longest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no test.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), result.ptr);
}

void Writer::unsigned_integer_128(uint128 value) {
  begin_value();
  // The largest 128-bit value has 39 digits. They are filled in from the end, and the do-while
  // lets zero produce "0".
  std::array<char, 40> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out_.append(digits.data() + start, digits.size() - start);
}

void Writer::signed_integer(std::int64_t value) {
  begin_value();
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), result.ptr);
}

void Writer::string(std::string_view value) {
  begin_value();
  write_quoted(value);
}

void Writer::write_quoted(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Counts the two quotes but not the escapes, whose extra bytes rely on the string's own growth.
  make_room(out_, value.size() + 2);
  out_ += '"';
  for (std::size_t run_start = 0;;) {
    // Plain stretches are copied whole; the run ends at a byte to escape or at the end of the
    // value, which may be an empty run.
    const std::size_t at = detail::end_of_plain_run(value, run_start);
    out_.append(value, run_start, at - run_start);
    if (at == value.size()) break;
    run_start = at + 1;
    const auto byte = static_cast<std::uint8_t>(value[at]);
    switch (byte) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0xF];
    }
  }
  out_ += '"';
}

void Writer::bytes(std::span<const std::uint8_t> value) {
  begin_value();
  out_ += '[';
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (at != 0) out_ += ',';
    const std::uint8_t byte = value[at];
    // Leading zeros are dropped but inner ones kept: 7 gives "7", and 205 gives 2, then 20 % 10 =
    // 0, then 5.
    if (byte >= 100) out_ += static_cast<char>('0' + byte / 100);
    if (byte >= 10) out_ += static_cast<char>('0' + byte / 10 % 10);
    out_ += static_cast<char>('0' + byte % 10);
  }
  out_ += ']';
}

}  // namespace qor_zelvar_platform::json
