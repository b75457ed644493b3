// The steps of reading typed fields and the messages of serde's derived readers, positioned where
// serde_json notices each fault.
#include <algorithm>

#include "json/storage.hpp"
#include "qor_zelvar_platform/json_record.hpp"

namespace qor_zelvar_platform::json::detail {
namespace {

// Resolves a fault to its final form: for ParsedValue the index is dropped and the bare message
// returned, otherwise it becomes a line and column. `anchor` only supplies the storage; `index` is
// a byte offset into the whole text, not relative to the anchor.
[[nodiscard]] Error located(Source source, const Value& anchor, std::string message, std::size_t index) {
  if (source == Source::ParsedValue) return Error{std::move(message)};
  return error_at(Access::storage(anchor), std::move(message), index);
}

[[nodiscard]] bool is_negative_number(const Value& value) {
  // Elements of a packed array are integers 0 to 255 without a node of their own, so they are
  // ruled out before any node is read.
  if (Access::is_packed_element(value)) return false;
  const Node& node = Access::node(value);
  const bool number =
      node.kind == NodeKind::Negative || node.kind == NodeKind::Float || node.kind == NodeKind::NumberOutOfRange;
  // The sign comes from the text because the payload of a NumberOutOfRange node does not carry it:
  // -1e999 counts as negative here.
  return number && Access::storage(value).text[node.begin] == '-';
}

[[nodiscard]] Error invalid_value(Source source, const Value& found, std::string_view expected) {
  return located(source, found, "invalid value: " + describe_found(found) + ", expected " + std::string(expected),
                 span_of(found).end);
}

}  // namespace

Error invalid_type(Source source, Value found, std::string_view expected) {
  const Span span = span_of(found);
  // An out-of-range number is reported as such whatever type was expected. For this kind `size`
  // holds the offset where the fault is noticed, not a length.
  if (!Access::is_packed_element(found) && Access::node(found).kind == NodeKind::NumberOutOfRange) {
    return located(source, found, "number out of range", Access::node(found).size);
  }
  // A scalar is noticed once read; an array or object at its opening bracket.
  const Kind kind = found.kind();
  // In `{"a":[1,2]}` the array spans 5 to 10 and is reported at 5; in `{"a":true}` the scalar
  // spans 5 to 9 and is reported at 9.
  const std::size_t index = kind == Kind::Array || kind == Kind::Object ? span.begin : span.end;
  return located(source, found, "invalid type: " + describe_found(found) + ", expected " + std::string(expected),
                 index);
}

Error invalid_length(Source source, Value array, std::size_t length, std::string_view expected) {
  return located(source, array, "invalid length " + std::to_string(length) + ", expected " + std::string(expected),
                 span_of(array).end);
}

Error too_many_elements(Source source, Value array, std::size_t accepted) {
  if (source == Source::ParsedValue) {
    return Error{"invalid length " + std::to_string(array.size()) + ", expected fewer elements in array"};
  }
  // Requires more than `accepted` elements, since element(accepted) is the first surplus one. With
  // `[1,2,3]` and 2 accepted, the 3 begins at offset 5 and the index is 6.
  return located(source, array, "trailing characters", span_of(array.element(accepted)).begin + 1);
}

Error missing_field(Source source, Value object, std::string_view key) {
  // Absence is certain only once the whole object has been read, hence its end.
  return located(source, object, "missing field `" + std::string(key) + "`", span_of(object).end);
}

Error duplicate_field(Source source, Value object, std::size_t member_index) {
  // Noticed after the key, at the colon that follows it.
  const Storage& storage = Access::storage(object);
  // Keys and values alternate from the payload on, so with payload 10 the key of member 1 is node
  // 12.
  const Node& key = storage.nodes[Access::node(object).payload + 2 * member_index];
  const std::size_t colon = storage.text.find_first_not_of(" \n\t\r", key.end);
  return located(source, object, "duplicate field `" + std::string(object.key(member_index)) + "`", colon);
}

std::string struct_expectation(std::string_view name) {
  return "struct " + std::string(name);
}

std::string struct_length_expectation(std::string_view name, std::size_t field_count) {
  return "struct " + std::string(name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

Status read_bool(Source source, Value value, bool& out) {
  const auto flag = value.as_bool();
  if (!flag) return std::unexpected(invalid_type(source, value, "a boolean"));
  out = *flag;
  return {};
}

// `max` is inclusive, and `out` is written only on success.
Status read_unsigned(Source source, Value value, std::uint64_t max, std::string_view type_name, std::uint64_t& out) {
  if (const auto number = value.as_u64()) {
    if (*number > max) return std::unexpected(invalid_value(source, value, type_name));
    out = *number;
    return {};
  }
  // as_u64 has already failed, so an i64 here is negative: the right type with a wrong value.
  // Whatever is left is a type mismatch.
  if (value.as_i64()) return std::unexpected(invalid_value(source, value, type_name));
  return std::unexpected(invalid_type(source, value, type_name));
}

Status read_u128(Source source, Value value, uint128& out) {
  if (const auto number = value.as_u128()) {
    out = *number;
    return {};
  }
  const Span span = span_of(value);
  // Tested before the kinds below, so that a negative number is reported just past its minus sign,
  // even one that is also out of range.
  if (is_negative_number(value)) return std::unexpected(located(source, value, "number out of range", span.begin + 1));
  if (!Access::is_packed_element(value)) {
    const Node& node = Access::node(value);
    if (node.kind == NodeKind::NumberOutOfRange)
      return std::unexpected(located(source, value, "number out of range", node.size));
    // An integer token that did not fit u128 is a range fault, while a number written with a
    // fraction or exponent falls through to the type mismatch.
    if (node.integer_token) return std::unexpected(located(source, value, "number out of range", span.end));
  }
  return std::unexpected(invalid_type(source, value, "u128"));
}

Status read_string(Source source, Value value, std::string& out) {
  const auto text = value.as_string();
  if (!text) return std::unexpected(invalid_type(source, value, "a string"));
  out.assign(*text);
  return {};
}

Status read_byte_vector(Source source, Value value, std::vector<std::uint8_t>& out) {
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(source, value, "a sequence"));
  const Node& node = Access::node(value);
  if (node.kind == NodeKind::PackedBytes) {
    const auto& bytes = Access::storage(value).bytes;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(node.payload);
    // Packing already guarantees 0 to 255, so the bytes are copied in bulk without a check for
    // each element.
    out.assign(first, first + static_cast<std::ptrdiff_t>(node.size));
    return {};
  }
  out.clear();
  out.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    std::uint64_t byte = 0;
    // A failure leaves the elements before it in `out`: `[1,300]` fails at 300 with 1 already
    // stored.
    if (auto status = read_unsigned(source, value.element(index), 0xFF, "u8", byte); !status) return status;
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return {};
}

Status read_byte_array(Source source, Value value, std::span<std::uint8_t> out) {
  const std::string expectation = "an array of length " + std::to_string(out.size());
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(source, value, expectation));
  // Elements are read before the length is judged, so `[1,300]` for four bytes reports 300, not
  // the length. Surplus elements are never read, and a length error leaves `out` partly or fully
  // overwritten.
  const std::size_t present = std::min(value.size(), out.size());
  for (std::size_t index = 0; index < present; ++index) {
    std::uint64_t byte = 0;
    if (auto status = read_unsigned(source, value.element(index), 0xFF, "u8", byte); !status) return status;
    out[index] = static_cast<std::uint8_t>(byte);
  }
  if (value.size() < out.size()) return std::unexpected(invalid_length(source, value, value.size(), expectation));
  if (value.size() > out.size()) return std::unexpected(too_many_elements(source, value, out.size()));
  return {};
}

}  // namespace qor_zelvar_platform::json::detail
