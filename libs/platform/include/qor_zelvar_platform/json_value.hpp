#pragma once
// JSON reader: UTF-8 text into a tree of positioned values. Messages and positions follow the
// conventions of Rust's serde_json, whose texts the system's users see: "expected value at line 1
// column 5". Integers stay exact across u64, i64 and u128; no number passes through a double unless
// it is written as a fraction or an exponent.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor_zelvar_platform::json {

__extension__ typedef unsigned __int128 uint128;

struct Error {
  std::string message;     // "missing field `version`", "trailing characters", ...
  std::size_t line = 0;    // 1-based; 0 when the error carries no position (read from a parsed value)
  std::size_t column = 0;  // bytes between the last line feed before the position and the position

  // The message followed by " at line L column C", or the message alone when there is no position.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

struct Position {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based byte column
  friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

namespace detail {
struct Storage;
struct Access;
}  // namespace detail

// A view of one value inside a Document; valid while the Document lives.
class Value {
 public:
  [[nodiscard]] Kind kind() const noexcept;
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }

  [[nodiscard]] std::optional<bool> as_bool() const noexcept;
  // Integers written without fraction or exponent, when they fit; never a rounded value.
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const noexcept;
  [[nodiscard]] std::optional<std::int64_t> as_i64() const noexcept;
  [[nodiscard]] std::optional<uint128> as_u128() const noexcept;
  // The unescaped UTF-8 text of a string.
  [[nodiscard]] std::optional<std::string_view> as_string() const noexcept;

  // Elements of an array or members of an object (repeated keys included, in document order); else 0.
  [[nodiscard]] std::size_t size() const noexcept;
  // Preconditions: an array, index < size().
  [[nodiscard]] Value element(std::size_t index) const noexcept;
  // Preconditions: an object, index < size().
  [[nodiscard]] std::string_view key(std::size_t index) const noexcept;
  [[nodiscard]] Value member(std::size_t index) const noexcept;
  // The value of the last member named `key`, as an already parsed JSON object holds it.
  [[nodiscard]] std::optional<Value> find(std::string_view key) const noexcept;

  // Where the value's first byte stands in the text.
  [[nodiscard]] Position position() const noexcept;

 private:
  friend struct detail::Access;
  static constexpr std::size_t kNotAnElement = static_cast<std::size_t>(-1);
  Value(const detail::Storage* storage, std::size_t node, std::size_t packed_element) noexcept
      : storage_(storage), node_(node), packed_element_(packed_element) {}
  const detail::Storage* storage_;
  std::size_t node_;
  // Arrays made only of integers 0 to 255 (the byte fields) are stored packed, one byte per element;
  // an element of such an array is this index into it.
  std::size_t packed_element_;
};

// A parsed JSON text: owns the values, a copy of the text (for error positions) and the strings.
class Document {
 public:
  [[nodiscard]] Value root() const noexcept;

 private:
  friend struct detail::Access;
  explicit Document(std::shared_ptr<const detail::Storage> storage) noexcept : storage_(std::move(storage)) {}
  std::shared_ptr<const detail::Storage> storage_;
};

// Exactly one JSON value, optionally surrounded by white space (space, tab, line feed, carriage
// return). Nesting deeper than 127 arrays and objects is refused ("recursion limit exceeded").
[[nodiscard]] std::expected<Document, Error> parse(std::string_view text);
[[nodiscard]] std::expected<Document, Error> parse(std::span<const std::uint8_t> bytes);

}  // namespace qor_zelvar_platform::json
