#pragma once
// Records in JSON, declared once and read and written by the same description, with the rules and
// messages of serde's derived structs:
// - keyed form (an object): keys in any order, matched exactly; unknown keys skipped with their
//   values; a known key twice is "duplicate field `k`"; a required field that never came is
//   "missing field `k`" (the first in declaration order); optional fields may be absent or null;
// - positional form (an array): the fields in declaration order; too few elements is "invalid length
//   N, expected struct Name with M elements"; more than M is refused;
// - any other value: "invalid type: <found>, expected struct Name".
// Field types: bool, std::uint8_t/16/32/64, uint128, std::string, std::vector<std::uint8_t> (an array
// of numbers 0 to 255), std::array<std::uint8_t, N> (exactly N of them), std::optional<T> (null when
// absent), std::vector<T> and records.
//
// A record declares itself with a function that argument-dependent lookup finds beside the type:
//
//   struct EncryptedChunk { std::uint32_t index = 0; bool is_final = false; std::vector<std::uint8_t> ciphertext; };
//   constexpr auto json_record(std::type_identity<EncryptedChunk>) {
//     namespace json = qor_zelvar_platform::json;
//     return json::record<EncryptedChunk>("EncryptedChunk", json::field("index", &EncryptedChunk::index),
//                                         json::field("is_final", &EncryptedChunk::is_final),
//                                         json::field("ciphertext", &EncryptedChunk::ciphertext));
//   }
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

namespace qor_zelvar_platform::json {

struct FieldOptions {
  // The field may be left off: absent from the keyed form or missing at the end of the positional
  // form; it then keeps its default value.
  bool may_be_left_off = false;
  // The writer leaves the key out when the optional field holds no value, instead of writing null.
  bool omitted_when_absent = false;
};

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  FieldOptions options;
};

template <class Owner, class Member>
[[nodiscard]] constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                                   FieldOptions options = {}) noexcept {
  return {key, member, options};
}

template <class Owner, class... Fields>
struct RecordSchema {
  std::string_view name;  // as messages name the type: "struct ZelvarEnvelope"
  std::tuple<Fields...> fields;
};

template <class Owner, class... Members>
[[nodiscard]] constexpr RecordSchema<Owner, Field<Owner, Members>...> record(std::string_view name,
                                                                             Field<Owner, Members>... fields) noexcept {
  return {name, {fields...}};
}

template <class T>
concept Record = requires {
  json_record(std::type_identity<T>{});
};

// Reads one document (white space around it only) with the reader's positions in the messages. A
// positional form with more elements than fields stops at the first extra one: "trailing characters".
template <class T>
[[nodiscard]] std::expected<T, Error> read(std::span<const std::uint8_t> bytes);
template <class T>
[[nodiscard]] std::expected<T, Error> read(std::string_view text);

// Reads an already parsed value, as a command argument is read: messages carry no position, a key
// given twice counts with its last value, the fields of an object are read in the order of their
// keys (as serde_json's map holds them), and a positional form that is too long is "invalid length
// N, expected fewer elements in array".
template <class T>
[[nodiscard]] std::expected<T, Error> read_value(Value value);

// Compact JSON, keys in declaration order; an absent optional is null unless omitted_when_absent.
template <class T>
[[nodiscard]] std::string write(const T& value);
template <class T>
void write_to(Writer& writer, const T& value);

namespace detail {

enum class Source : std::uint8_t {
  Text,         // read from the document's text: positions, repeated keys refused
  ParsedValue,  // read from a value parsed earlier: no positions, the last repeated key counts
};
using Status = std::expected<void, Error>;

[[nodiscard]] Status read_bool(Source source, Value value, bool& out);
[[nodiscard]] Status read_unsigned(Source source, Value value, std::uint64_t max, std::string_view type_name,
                                   std::uint64_t& out);
[[nodiscard]] Status read_u128(Source source, Value value, uint128& out);
[[nodiscard]] Status read_string(Source source, Value value, std::string& out);
[[nodiscard]] Status read_byte_vector(Source source, Value value, std::vector<std::uint8_t>& out);
[[nodiscard]] Status read_byte_array(Source source, Value value, std::span<std::uint8_t> out);

[[nodiscard]] Error invalid_type(Source source, Value found, std::string_view expected);
[[nodiscard]] Error invalid_length(Source source, Value array, std::size_t length, std::string_view expected);
[[nodiscard]] Error too_many_elements(Source source, Value array, std::size_t accepted);
[[nodiscard]] Error missing_field(Source source, Value object, std::string_view key);
[[nodiscard]] Error duplicate_field(Source source, Value object, std::size_t member_index);
[[nodiscard]] std::string struct_expectation(std::string_view name);
[[nodiscard]] std::string struct_length_expectation(std::string_view name, std::size_t field_count);

// Parses the document's value only: what follows it is checked after the value has been read, and a
// number beyond the range of a double is refused only where a field reads it (as serde_json does).
[[nodiscard]] std::expected<Document, Error> parse_for_reading(std::span<const std::uint8_t> bytes);
[[nodiscard]] Status check_nothing_after_value(const Document& document);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_byte_array = false;
template <std::size_t N>
inline constexpr bool is_byte_array<std::array<std::uint8_t, N>> = true;
template <class T>
inline constexpr bool is_unsigned_field = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                                          std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>;
template <class>
inline constexpr bool always_false = false;

template <class T>
[[nodiscard]] constexpr std::string_view unsigned_type_name() noexcept {
  if constexpr (std::same_as<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::same_as<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::same_as<T, std::uint32_t>)
    return "u32";
  else
    return "u64";
}

template <class Schema>
inline constexpr std::size_t field_count_of = std::tuple_size_v<std::remove_cvref_t<decltype(Schema::fields)>>;

// Calls visit(index, field) for each field in declaration order while it returns true.
template <class Schema, class Visit>
constexpr bool for_each_field(const Schema& schema, Visit&& visit) {
  return std::apply(
      [&](const auto&... fields) {
        std::size_t index = 0;
        return (visit(index++, fields) && ...);
      },
      schema.fields);
}

template <class T>
[[nodiscard]] Status read_into(Source source, Value value, T& out);

template <class Element>
[[nodiscard]] Status read_sequence(Source source, Value value, std::vector<Element>& out) {
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(source, value, "a sequence"));
  out.clear();
  out.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    Element element{};
    if (auto status = read_into(source, value.element(index), element); !status) return status;
    out.push_back(std::move(element));
  }
  return {};
}

template <class T, class Schema>
[[nodiscard]] Status read_keyed(Source source, Value object, const Schema& schema, T& out) {
  constexpr std::size_t field_count = field_count_of<Schema>;
  std::array<std::string_view, field_count> keys{};
  for_each_field(schema, [&](std::size_t index, const auto& field) {
    keys[index] = field.key;
    return true;
  });
  const auto field_index_of = [&](std::string_view key) {
    std::size_t index = 0;
    while (index < field_count && keys[index] != key) ++index;
    return index;
  };

  const auto read_member = [&](std::size_t index, std::size_t member) {
    Status status;
    for_each_field(schema, [&](std::size_t field_index, const auto& field) {
      if (field_index != index) return true;
      status = read_into(source, object.member(member), out.*field.member);
      return false;
    });
    return status;
  };

  std::array<bool, field_count> seen{};
  if (source == Source::ParsedValue) {
    // An already parsed object (serde_json's default map) holds one value per key, the last one
    // given, in the order of the keys: the fields are read in that order.
    constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    std::array<std::size_t, field_count> last_member{};
    last_member.fill(kAbsent);
    for (std::size_t member = 0; member < object.size(); ++member) {
      const std::size_t index = field_index_of(object.key(member));
      if (index < field_count) last_member[index] = member;
    }
    std::array<std::size_t, field_count> key_order{};
    for (std::size_t index = 0; index < field_count; ++index) key_order[index] = index;
    std::sort(key_order.begin(), key_order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (const std::size_t index : key_order) {
      if (last_member[index] == kAbsent) continue;
      seen[index] = true;
      if (auto status = read_member(index, last_member[index]); !status) return status;
    }
  } else {
    for (std::size_t member = 0; member < object.size(); ++member) {
      const std::size_t index = field_index_of(object.key(member));
      if (index == field_count) continue;
      if (seen[index]) return std::unexpected(duplicate_field(source, object, member));
      seen[index] = true;
      if (auto status = read_member(index, member); !status) return status;
    }
  }

  Status status;
  for_each_field(schema, [&](std::size_t index, const auto& field) {
    using Member = std::remove_cvref_t<decltype(out.*field.member)>;
    if (seen[index] || is_optional<Member> || field.options.may_be_left_off) return true;
    status = std::unexpected(missing_field(source, object, field.key));
    return false;
  });
  return status;
}

template <class T, class Schema>
[[nodiscard]] Status read_positional(Source source, Value array, const Schema& schema, T& out) {
  constexpr std::size_t field_count = field_count_of<Schema>;
  const std::size_t length = array.size();
  Status status;
  for_each_field(schema, [&](std::size_t index, const auto& field) {
    if (index >= length) {
      if (field.options.may_be_left_off) return true;
      status =
          std::unexpected(invalid_length(source, array, index, struct_length_expectation(schema.name, field_count)));
      return false;
    }
    status = read_into(source, array.element(index), out.*field.member);
    return status.has_value();
  });
  if (!status) return status;
  if (length > field_count) return std::unexpected(too_many_elements(source, array, field_count));
  return {};
}

template <class T>
[[nodiscard]] Status read_record(Source source, Value value, T& out) {
  const auto schema = json_record(std::type_identity<T>{});
  switch (value.kind()) {
    case Kind::Object: return read_keyed(source, value, schema, out);
    case Kind::Array: return read_positional(source, value, schema, out);
    default: return std::unexpected(invalid_type(source, value, struct_expectation(schema.name)));
  }
}

template <class T>
Status read_into(Source source, Value value, T& out) {
  if constexpr (std::same_as<T, bool>) {
    return read_bool(source, value, out);
  } else if constexpr (is_unsigned_field<T>) {
    std::uint64_t wide = 0;
    auto status = read_unsigned(source, value, std::numeric_limits<T>::max(), unsigned_type_name<T>(), wide);
    if (status) out = static_cast<T>(wide);
    return status;
  } else if constexpr (std::same_as<T, uint128>) {
    return read_u128(source, value, out);
  } else if constexpr (std::same_as<T, std::string>) {
    return read_string(source, value, out);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    return read_byte_vector(source, value, out);
  } else if constexpr (is_byte_array<T>) {
    return read_byte_array(source, value, out);
  } else if constexpr (is_optional<T>) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto status = read_into(source, value, inner);
    if (status) out = std::move(inner);
    return status;
  } else if constexpr (is_vector<T>) {
    return read_sequence(source, value, out);
  } else if constexpr (Record<T>) {
    return read_record(source, value, out);
  } else {
    static_assert(always_false<T>, "this type has no JSON form");
  }
}

template <class T>
void write_into(Writer& writer, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    writer.boolean(value);
  } else if constexpr (is_unsigned_field<T>) {
    writer.unsigned_integer(value);
  } else if constexpr (std::same_as<T, uint128>) {
    writer.unsigned_integer_128(value);
  } else if constexpr (std::same_as<T, std::string>) {
    writer.string(value);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>> || is_byte_array<T>) {
    writer.bytes(value);
  } else if constexpr (is_optional<T>) {
    if (value) {
      write_into(writer, *value);
    } else {
      writer.null();
    }
  } else if constexpr (is_vector<T>) {
    writer.begin_array();
    for (const auto& element : value) write_into(writer, element);
    writer.end_array();
  } else if constexpr (Record<T>) {
    const auto schema = json_record(std::type_identity<T>{});
    writer.begin_object();
    for_each_field(schema, [&](std::size_t, const auto& field) {
      const auto& member = value.*field.member;
      if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>) {
        if (!member && field.options.omitted_when_absent) return true;
      }
      writer.key(field.key);
      write_into(writer, member);
      return true;
    });
    writer.end_object();
  } else {
    static_assert(always_false<T>, "this type has no JSON form");
  }
}

}  // namespace detail

template <class T>
std::expected<T, Error> read(std::span<const std::uint8_t> bytes) {
  auto document = detail::parse_for_reading(bytes);
  if (!document) return std::unexpected(std::move(document.error()));
  T out{};
  if (auto status = detail::read_into(detail::Source::Text, document->root(), out); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (auto status = detail::check_nothing_after_value(*document); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

template <class T>
std::expected<T, Error> read(std::string_view text) {
  return read<T>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <class T>
std::expected<T, Error> read_value(Value value) {
  T out{};
  if (auto status = detail::read_into(detail::Source::ParsedValue, value, out); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

template <class T>
void write_to(Writer& writer, const T& value) {
  detail::write_into(writer, value);
}

template <class T>
std::string write(const T& value) {
  Writer writer;
  detail::write_into(writer, value);
  return std::move(writer).take();
}

}  // namespace qor_zelvar_platform::json
