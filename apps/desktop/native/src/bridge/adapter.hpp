#pragma once
// The machinery every command adapter shares: reading arguments by key with the bridge's rules, and
// settling the call with the body's result or error text.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/records.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

namespace qor_zelvar_native::bridge_detail {

namespace json = qor_zelvar_platform::json;

// One argument of a command: its key and the C++ type it is read as. Text is read as a view into the
// call's arguments (never trimmed); u64, bool, records and file lists as values; std::optional<...>
// of these for the optional kinds, where an absent key and null both mean "not given".
template <class T>
struct Arg {
  std::string_view key;
};

template <class T>
inline constexpr bool is_optional_argument = false;
template <class T>
inline constexpr bool is_optional_argument<std::optional<T>> = true;

[[nodiscard]] std::string json_string(std::string_view text);

// The reader's reason for refusing a value that is no string ("invalid type: integer `5`, expected a string").
[[nodiscard]] std::string text_refusal(json::Value not_a_string);

// A present value of a required or optional argument; the error is the reader's reason.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_present(json::Value value) {
  if constexpr (std::same_as<T, std::string_view>) {
    // A view into the call's arguments: a large payload text is not copied.
    if (const auto text = value.as_string()) return *text;
    return std::unexpected(text_refusal(value));
  } else {
    return read_record_value<T>(value);
  }
}

// The value under `key` of an arguments object; an arguments value that is no object has no keys.
[[nodiscard]] std::optional<json::Value> argument_value(const Call& call, std::string_view key);

template <class T>
[[nodiscard]] std::expected<T, std::string> read_argument(const Call& call, std::string_view key) {
  const std::optional<json::Value> value = argument_value(call, key);
  if constexpr (is_optional_argument<T>) {
    if (!value || value->is_null()) return T{};
    auto inner = read_present<typename T::value_type>(*value);
    if (!inner) return std::unexpected(invalid_argument_text(call.name, key, inner.error()));
    return T(std::move(*inner));
  } else {
    if (!value) return std::unexpected(missing_argument_text(call.name, key));
    auto present = read_present<T>(*value);
    if (!present) return std::unexpected(invalid_argument_text(call.name, key, present.error()));
    return present;
  }
}

// The JSON text of a body's successful result.
template <class T>
[[nodiscard]] std::string result_json(const T& result) {
  if constexpr (std::same_as<T, std::string>) {
    return json_string(result);
  } else if constexpr (std::same_as<T, bool>) {
    return result ? "true" : "false";
  } else if constexpr (is_optional_argument<T>) {
    return result ? result_json(*result) : std::string("null");
  } else {
    return to_json(result);
  }
}

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

template <class Outcome>
void settle_with(Responder& responder, const Outcome& outcome) {
  if constexpr (is_expected<Outcome>) {
    if (outcome) {
      responder.resolve(result_json(*outcome));
    } else {
      // The body's text exactly as it produced it: no prefix, no code, no wrapping object.
      responder.reject(json_string(outcome.error()));
    }
  } else {
    responder.resolve(result_json(outcome));
  }
}

template <class T>
[[nodiscard]] bool read_one_argument(const Call& call, const Arg<T>& argument, T& out, std::string& refusal) {
  auto read = read_argument<T>(call, argument.key);
  if (!read) {
    refusal = std::move(read.error());
    return false;
  }
  out = std::move(*read);
  return true;
}

template <class... Ts, std::size_t... I>
[[nodiscard]] bool read_arguments_in_order([[maybe_unused]] const Call& call,
                                           [[maybe_unused]] const std::tuple<Arg<Ts>...>& arguments,
                                           [[maybe_unused]] std::tuple<Ts...>& values,
                                           [[maybe_unused]] std::string& refusal, std::index_sequence<I...>) {
  // && stops at the first argument that fails: later ones are not read.
  return (read_one_argument(call, std::get<I>(arguments), std::get<I>(values), refusal) && ...);
}

// Reads the arguments in order (the first that fails rejects the call and the body does not run), runs
// the body with them, and settles the call. Always settles it and returns true.
template <class Body, class... Ts>
bool adapt(const Call& call, Body&& body, Arg<Ts>... args) {
  std::tuple<Ts...> values{};
  std::string refusal;
  if (!read_arguments_in_order(call, std::tuple<Arg<Ts>...>{args...}, values, refusal,
                               std::index_sequence_for<Ts...>{})) {
    call.responder.reject(json_string(refusal));
    return true;
  }
  try {
    settle_with(call.responder, std::apply(std::forward<Body>(body), values));
  } catch (const std::exception& failure) {
    // Bodies report errors as values; this only catches what the standard library throws (memory).
    call.responder.reject(json_string(failure.what()));
  }
  return true;
}

}  // namespace qor_zelvar_native::bridge_detail
