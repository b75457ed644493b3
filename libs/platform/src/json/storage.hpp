#pragma once
// The inside of a parsed Document: one flat table of nodes, children of each array and object side by
// side, strings in one pool, byte arrays packed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/json_value.hpp"

namespace qor_zelvar_platform::json::detail {

enum class NodeKind : std::uint8_t {
  Null,
  False,
  True,
  Unsigned,          // payload: the value
  Negative,          // payload: the i64 value's bits
  Float,             // payload: the double's bits
  WideUnsigned,      // payload: index into Storage::wide (above u64, within u128)
  NumberOutOfRange,  // beyond a double's range; refused where a field reads it; size: where that is noticed
  String,            // payload: offset into Storage::strings; size: its length in bytes
  Array,             // payload: index of the first element node; size: elements
  PackedBytes,       // an array of integers 0..255 only; payload: offset into Storage::bytes; size: elements
  Object,            // payload: index of the first key node (key, value, key, value, ...); size: members
};

struct Node {
  std::uint64_t payload = 0;
  std::size_t begin = 0;  // offset of the value's first byte in the text
  std::size_t end = 0;    // offset one past its last byte
  std::size_t size = 0;
  NodeKind kind = NodeKind::Null;
  bool integer_token = false;  // numbers: written without fraction or exponent
};

struct WideNumber {
  uint128 value;
  double as_double;  // as serde_json reads it, which is how messages show it
};

struct Storage {
  std::string text;  // the input, kept for the positions of later errors
  std::vector<Node> nodes;
  std::string strings;
  std::vector<std::uint8_t> bytes;
  std::vector<WideNumber> wide;
  std::size_t root = 0;
  std::size_t value_end = 0;  // offset just after the document's value
};

struct Span {
  std::size_t begin;
  std::size_t end;
};

struct Access {
  [[nodiscard]] static Value value(const Storage& storage, std::size_t node,
                                   std::size_t packed_element = Value::kNotAnElement) noexcept {
    return Value(&storage, node, packed_element);
  }
  [[nodiscard]] static Document document(std::shared_ptr<const Storage> storage) noexcept {
    return Document(std::move(storage));
  }
  [[nodiscard]] static const Storage& storage(const Value& value) noexcept { return *value.storage_; }
  [[nodiscard]] static const Storage& storage(const Document& document) noexcept { return *document.storage_; }
  [[nodiscard]] static const Node& node(const Value& value) noexcept { return value.storage_->nodes[value.node_]; }
  [[nodiscard]] static bool is_packed_element(const Value& value) noexcept {
    return value.packed_element_ != Value::kNotAnElement;
  }
  [[nodiscard]] static std::size_t packed_element(const Value& value) noexcept { return value.packed_element_; }
};

// Offsets of the value's first byte and one past its last byte.
[[nodiscard]] Span span_of(const Value& value) noexcept;

// An error at a byte index of the text, positioned as serde_json positions it: line = 1 + line feeds
// before the index, column = bytes between the last of them and the index.
[[nodiscard]] Error error_at(const Storage& storage, std::string message, std::size_t index);

// Parses `bytes` into `storage` (which receives a copy of them). `whole_document` also refuses
// anything but white space after the value and refuses numbers beyond a double's range at once.
[[nodiscard]] std::expected<void, Error> parse_into(Storage& storage, std::span<const std::uint8_t> bytes,
                                                    bool whole_document);

// The descriptions of values in messages: "integer `5`", "string \"abc\"", "sequence", ...
[[nodiscard]] std::string describe_found(const Value& value);
// A double as serde_json writes it in messages (the shortest round-trip digits): "1.0", "1e16".
[[nodiscard]] std::string format_float(double value);
// Text in double quotes as Rust's Debug prints it.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace qor_zelvar_platform::json::detail
