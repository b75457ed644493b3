#pragma once
// Compact JSON writer: no white space, members in the order written, integers exact, strings escaped
// as serde_json does (`"`, `\` and control characters; \b \f \n \r \t short, others \u00XX; everything
// else, non-ASCII included, written as it is).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_platform/json_value.hpp"

namespace qor_zelvar_platform::json {

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the member's key; the next value written is its value.
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void unsigned_integer_128(uint128 value);
  void signed_integer(std::int64_t value);
  // `value` must be UTF-8; bytes are copied as they are apart from the escapes.
  void string(std::string_view value);
  // An array of numbers 0 to 255: [1,2,3].
  void bytes(std::span<const std::uint8_t> value);

  [[nodiscard]] const std::string& text() const& noexcept { return out_; }
  [[nodiscard]] std::string take() && noexcept { return std::move(out_); }

 private:
  void begin_value();
  void write_quoted(std::string_view value);
  std::string out_;
  // One entry per open array or object: whether it already holds an element.
  std::string open_containers_;
  bool after_key_ = false;
};

}  // namespace qor_zelvar_platform::json
