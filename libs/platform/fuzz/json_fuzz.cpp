// libFuzzer target: arbitrary bytes through the reader, the typed layer and the writer. Whatever
// parses must survive being written out and parsed again to the same values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor_zelvar_platform/json.hpp"

namespace {

namespace json = qor_zelvar_platform::json;

struct Inner {
  std::uint32_t index = 0;
  bool flag = false;
  std::vector<std::uint8_t> bytes;
};
// The argument carries no data: it picks the overload for Inner, and its template argument lets
// argument-dependent lookup reach this namespace.
constexpr auto json_record(std::type_identity<Inner>) {
  return json::record<Inner>("Inner", json::field("index", &Inner::index), json::field("flag", &Inner::flag),
                             json::field("bytes", &Inner::bytes));
}

struct Outer {
  std::uint8_t version = 0;
  std::string name;
  std::array<std::uint8_t, 4> id{};
  std::vector<Inner> items;
  std::optional<std::uint64_t> count;
  json::uint128 wide = 0;
  std::vector<std::string> tags;
};
// Only count, the one std::optional member, sets omitted_when_absent; wide and tags set
// may_be_left_off alone and have defaults of 0 and empty.
constexpr auto json_record(std::type_identity<Outer>) {
  return json::record<Outer>(
      "Outer", json::field("version", &Outer::version), json::field("name", &Outer::name),
      json::field("id", &Outer::id), json::field("items", &Outer::items),
      json::field("count", &Outer::count, {.may_be_left_off = true, .omitted_when_absent = true}),
      json::field("wide", &Outer::wide, {.may_be_left_off = true}),
      json::field("tags", &Outer::tags, {.may_be_left_off = true}));
}

// Writes the value back; numbers that are no integers are written as 0, which keeps the shape.
void rewrite(json::Writer& writer, json::Value value) {
  switch (value.kind()) {
    case json::Kind::Null: writer.null(); break;
    case json::Kind::Bool: writer.boolean(*value.as_bool()); break;
    case json::Kind::Number:
      // The order picks the narrowest fit: 7 goes out as unsigned, -5 fails as_u64 and goes out as
      // signed, and 18446744073709551616 (2^64) fits neither and reaches the 128-bit branch.
      if (const auto u = value.as_u64()) {
        writer.unsigned_integer(*u);
      } else if (const auto i = value.as_i64()) {
        writer.signed_integer(*i);
      } else if (const auto w = value.as_u128()) {
        writer.unsigned_integer_128(*w);
      } else {
        // The 0 reads back as an integer, so a second rewrite gives the same text again.
        writer.unsigned_integer(0);
      }
      break;
    case json::Kind::String: writer.string(*value.as_string()); break;
    case json::Kind::Array:
      writer.begin_array();
      for (std::size_t i = 0; i < value.size(); ++i) rewrite(writer, value.element(i));
      writer.end_array();
      break;
    case json::Kind::Object:
      writer.begin_object();
      // Members are walked by index, not looked up by name, so their order is kept.
      for (std::size_t i = 0; i < value.size(); ++i) {
        writer.key(value.key(i));
        rewrite(writer, value.member(i));
        // The position is discarded; the call is there to run it on every member.
        static_cast<void>(value.member(i).position());
      }
      writer.end_object();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (const auto record = json::read<Outer>(bytes)) {
    const auto again = json::read<Outer>(json::write(*record));
    // The written texts are compared, not the input, whose spacing may differ from the writer's.
    // The abort is what libFuzzer reports as a crash.
    if (!again || json::write(*again) != json::write(*record)) std::abort();
  } else {
    static_cast<void>(record.error().text());
  }

  const auto document = json::parse(bytes);
  if (!document) {
    static_cast<void>(document.error().text());
    // Refused input is an ordinary outcome, so the run ends normally once the error text has been
    // built.
    return 0;
  }
  json::Writer first;
  rewrite(first, document->root());
  const auto reparsed = json::parse(first.text());
  if (!reparsed) std::abort();
  json::Writer second;
  rewrite(second, reparsed->root());
  // The first rewrite may change the document, turning 1.5 into 0, so the second is held against
  // the first and not against the input.
  if (second.text() != first.text()) std::abort();
  // Runs the typed layer on an already parsed tree, where the call above started from bytes;
  // either outcome is accepted.
  static_cast<void>(json::read_value<Outer>(document->root()));
  return 0;
}
