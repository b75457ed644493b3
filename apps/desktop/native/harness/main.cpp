// qor-zelvar-bridge: the command bridge without a window. Reads one request per line on standard
// input, {"cmd": NAME, "args": OBJECT}, and writes one answer per line on standard output,
// {"ok": VALUE} or {"err": VALUE}, in the order of the requests. Blank lines are skipped. The settings
// folder follows XDG_CONFIG_HOME; the choosers always cancel.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace {

namespace json = qor_zelvar_platform::json;
using qor_zelvar_native::AppHandle;
using qor_zelvar_native::Chooser;
using qor_zelvar_native::Settlement;

[[nodiscard]] std::string json_string(std::string_view text) {
  json::Writer writer;
  writer.string(text);
  return std::move(writer).take();
}

[[nodiscard]] std::string answer_line(Settlement settlement, std::string_view json_text) {
  const std::string_view tag = settlement == Settlement::Resolved ? "{\"ok\":" : "{\"err\":";
  std::string line;
  line.reserve(tag.size() + json_text.size() + 1);
  line.append(tag).append(json_text).append("}");
  return line;
}

[[nodiscard]] std::string refusal_line(std::string_view text) {
  return answer_line(Settlement::Rejected, json_string(text));
}

// `no_arguments` stands in for a request without "args": an empty object.
[[nodiscard]] std::string answer(std::string_view request_line, json::Value no_arguments, const AppHandle& app,
                                 const Chooser& chooser) {
  const auto request = json::parse(request_line);
  if (!request) return refusal_line("invalid request: " + request.error().text());
  const json::Value root = request->root();
  const std::optional<json::Value> command = root.kind() == json::Kind::Object ? root.find("cmd") : std::nullopt;
  const std::optional<std::string_view> name = command ? command->as_string() : std::nullopt;
  if (!name) return refusal_line("invalid request: expected an object with a string \"cmd\"");
  const json::Value args = root.find("args").value_or(no_arguments);

  std::optional<std::string> settled;
  qor_zelvar_native::Responder responder(
      [&](Settlement settlement, std::string json_text) { settled = answer_line(settlement, json_text); });
  const bool handled = qor_zelvar_native::dispatch_command(
      qor_zelvar_native::Call{.name = *name, .args = args, .responder = responder, .app = app, .chooser = chooser});
  if (!handled) return refusal_line(qor_zelvar_native::unknown_command_text(*name));
  return settled ? std::move(*settled) : refusal_line("the command gave no answer");
}

}  // namespace

int main() {
  try {
    std::ios::sync_with_stdio(false);
    const auto empty_object = json::parse(std::string_view("{}"));
    if (!empty_object) return 1;
    const AppHandle app;
    const qor_zelvar_native::NullChooser chooser;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (qor_zelvar_platform::text::trim_unicode_whitespace(line).empty()) continue;
      std::cout << answer(line, empty_object->root(), app, chooser) << '\n' << std::flush;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "qor-zelvar-bridge: " << failure.what() << '\n';
    return 1;
  }
}
