#include "protocol.hpp"

#include <algorithm>
#include <exception>

#include "qor_zelvar_platform/hex.hpp"

namespace qz_interop {
namespace {

namespace hex = qor_zelvar_platform::hex;
using qor_zelvar_platform::secret::SecretBytes;

// Enough for every command; a request with more fields is refused before any is looked at.
constexpr std::size_t kMaxFields = 8;

[[nodiscard]] std::string error_answer(std::string_view text) {
  return "error " + std::string(text);
}

// Splits on single spaces; an empty field (leading, trailing or doubled space) makes the line malformed.
[[nodiscard]] std::expected<std::vector<std::string_view>, std::string> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    if (field.empty()) return std::unexpected("malformed request: empty field");
    if (fields.size() == kMaxFields) return std::unexpected("malformed request: too many fields");
    fields.push_back(field);
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
}

[[nodiscard]] std::string hex_error(std::string_view what) {
  return std::string(what) + " is not valid hex";
}

}  // namespace

LineRead read_request_line(std::istream& input, std::string& line) {
  line.clear();
  bool too_long = false;
  char c = '\0';
  while (input.get(c)) {
    if (c == '\n') return too_long ? LineRead::TooLong : LineRead::Line;
    if (line.size() < kMaxLineBytes) {
      line.push_back(c);
    } else {
      too_long = true;
    }
  }
  // A last request without its newline still counts.
  if (too_long) return LineRead::TooLong;
  return line.empty() ? LineRead::EndOfInput : LineRead::Line;
}

std::string answer_request(std::string_view line, std::span<const Command> commands) {
  // The library under test promises not to throw; a failure to allocate still must not end the session,
  // so the driver sees it as the error answer to this one request.
  try {
    if (line.empty()) return error_answer("empty request");
    auto fields = split_fields(line);
    if (!fields) return error_answer(fields.error());
    const std::string_view name = fields->front();
    const auto command = std::ranges::find(commands, name, &Command::name);
    if (command == commands.end()) return error_answer("unknown command");
    const Arguments arguments = std::span(*fields).subspan(1);
    if (arguments.size() != command->argument_count) {
      return error_answer("expected " + std::to_string(command->argument_count) + " arguments, got " +
                          std::to_string(arguments.size()));
    }
    Answer answer = command->run(arguments);
    return answer ? std::move(*answer) : error_answer(answer.error());
  } catch (const std::exception&) {
    return error_answer("internal failure");
  }
}

std::expected<void, std::string> decode_fixed_hex(std::string_view text, std::string_view what,
                                                  std::span<std::uint8_t> out) {
  if (!hex::decode_into(text, out)) {
    return std::unexpected(std::string(what) + " must be " + std::to_string(out.size()) + " bytes of hex");
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text, std::string_view what) {
  auto bytes = hex::decode(text);
  if (!bytes) return std::unexpected(hex_error(what));
  return std::move(*bytes);
}

std::expected<SecretBytes, std::string> decode_secret_hex(std::string_view text, std::string_view what) {
  if (text.size() % 2 != 0) return std::unexpected(hex_error(what));
  SecretBytes bytes(text.size() / 2);
  if (!hex::decode_into(text, bytes.span())) return std::unexpected(hex_error(what));
  return bytes;
}

}  // namespace qz_interop
