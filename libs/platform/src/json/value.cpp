/*
 * Reads a parsed JSON document in place. A Value pairs a storage pointer with a node index and,
 * for one number of a packed byte array, an element index; accessors fetch the node and interpret
 * its payload by kind, as the number itself, an offset or index into a side table, or the index of
 * the first child node. Typed reads of the wrong kind give nullopt, whereas element, key and
 * member check nothing, so callers test kind and size first. Source positions are worked out from
 * the text only on request.
 */
#include <bit>
#include <limits>

#include "json/storage.hpp"

namespace qor_zelvar_platform::json {

using detail::Access;
using detail::Node;
using detail::NodeKind;

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Value Document::root() const noexcept {
  return Access::value(*storage_, storage_->root);
}

Kind Value::kind() const noexcept {
  // A packed element shares its array's node, so without this test it would report Array.
  if (Access::is_packed_element(*this)) return Kind::Number;
  switch (Access::node(*this).kind) {
    case NodeKind::Null: return Kind::Null;
    case NodeKind::False:
    case NodeKind::True: return Kind::Bool;
    case NodeKind::String: return Kind::String;
    case NodeKind::Array:
    case NodeKind::PackedBytes: return Kind::Array;
    case NodeKind::Object: return Kind::Object;
    default: return Kind::Number;
  }
}

std::optional<bool> Value::as_bool() const noexcept {
  if (Access::is_packed_element(*this)) return std::nullopt;
  switch (Access::node(*this).kind) {
    case NodeKind::True: return true;
    case NodeKind::False: return false;
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (Access::is_packed_element(*this)) {
    // The payload is where the array starts in the shared byte table: payload 100 and element 3
    // read bytes[103].
    return storage_->bytes[Access::node(*this).payload + packed_element_];
  }
  const Node& node = Access::node(*this);
  if (node.kind == NodeKind::Unsigned) return node.payload;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto value = as_u64()) {
    // 2^63 - 1 still fits; 2^63 and above give nullopt rather than wrapping to a negative number.
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }
  const Node& node = Access::node(*this);
  // The payload holds the two's complement bits, so all ones reads back as -1.
  if (node.kind == NodeKind::Negative) return static_cast<std::int64_t>(node.payload);
  return std::nullopt;
}

std::optional<uint128> Value::as_u128() const noexcept {
  if (const auto value = as_u64()) return *value;
  const Node& node = Access::node(*this);
  if (node.kind == NodeKind::WideUnsigned) return storage_->wide[node.payload].value;
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const noexcept {
  if (Access::is_packed_element(*this)) return std::nullopt;
  const Node& node = Access::node(*this);
  if (node.kind != NodeKind::String) return std::nullopt;
  return std::string_view(storage_->strings).substr(node.payload, node.size);
}

std::size_t Value::size() const noexcept {
  if (Access::is_packed_element(*this)) return 0;
  const Node& node = Access::node(*this);
  switch (node.kind) {
    case NodeKind::Array:
    case NodeKind::PackedBytes:
    // For an object this counts members, although each one takes two nodes.
    case NodeKind::Object: return node.size;
    default: return 0;
  }
}

Value Value::element(std::size_t index) const noexcept {
  const Node& node = Access::node(*this);
  // Packed elements have no nodes of their own, so the array's node is kept and the index tells
  // them apart.
  if (node.kind == NodeKind::PackedBytes) return Value(storage_, node_, index);
  return Value(storage_, node.payload + index, kNotAnElement);
}

std::string_view Value::key(std::size_t index) const noexcept {
  // Keys and values alternate: with payload 10, member 2 has its key at node 14 and its value at
  // node 15.
  const Node& key = storage_->nodes[Access::node(*this).payload + 2 * index];
  return std::string_view(storage_->strings).substr(key.payload, key.size);
}

Value Value::member(std::size_t index) const noexcept {
  return Value(storage_, Access::node(*this).payload + 2 * index + 1, kNotAnElement);
}

std::optional<Value> Value::find(std::string_view wanted) const noexcept {
  if (kind() != Kind::Object) return std::nullopt;
  // Searching from the back makes the last duplicate win: "a" in {"a":1,"a":2} gives 2. An empty
  // object ends the loop at once, without wrapping the index.
  for (std::size_t index = size(); index-- > 0;) {
    if (key(index) == wanted) return member(index);
  }
  return std::nullopt;
}

Position Value::position() const noexcept {
  const std::size_t begin = detail::span_of(*this).begin;
  const std::string_view before = std::string_view(storage_->text).substr(0, begin);
  const std::size_t last_line_feed = before.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  std::size_t line = 1;
  for (const char c : before) line += c == '\n' ? 1 : 0;
  // The column counts bytes from 1. A value at offset 9 whose last preceding line feed is at
  // offset 1 has line_start 2 and column 8.
  return Position{line, begin - line_start + 1};
}

namespace detail {

Span span_of(const Value& value) noexcept {
  const Node& node = Access::node(value);
  if (!Access::is_packed_element(value)) return Span{node.begin, node.end};
  // Packed elements keep no offsets: walk the array's text, which holds only digits, commas and
  // white space; this runs only for error messages.
  const std::string_view text = Access::storage(value).text;
  const auto skip = [&](std::size_t at, std::string_view what) { return text.find_first_not_of(what, at); };
  std::size_t at = skip(node.begin + 1, " \n\t\r");
  // The only exit is reaching the wanted element, so its index must be below the array's size.
  for (std::size_t index = 0;; ++index) {
    const std::size_t end = skip(at, "0123456789");
    if (index == Access::packed_element(value)) return Span{at, end};
    // The inner skip stops at the comma and the outer one at the next digit: in "[7, 42]" the
    // first number ends at 2 and the second spans 4 to 6.
    at = skip(skip(end, " \n\t\r") + 1, " \n\t\r");
  }
}

}  // namespace detail
}  // namespace qor_zelvar_platform::json
