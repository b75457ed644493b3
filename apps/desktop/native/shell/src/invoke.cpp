/*
 * Carries commands from the page to the native dispatcher and back as JSON text. host_script
 * builds the script that gives the page its invoke function, which posts an object with "cmd" and
 * "args"; answer_invoke_message parses that text, calls the dispatcher and wraps the outcome. The
 * two halves share one answer format: an object with "ok" resolves the page's promise and one with
 * "err" rejects it, so a change to either key must be made on both sides.
 */
#include "qor_zelvar_native/shell/invoke.hpp"

#include <optional>
#include <utility>

#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

namespace qor_zelvar_native::shell {
namespace {

namespace json = qor_zelvar_platform::json;

// The host object and the drag regions. The channels are taken before any script of the page runs; the
// promise settles with the command's value or rejects with its error value, as the bridge answered.
constexpr std::string_view kHostScriptTemplate = R"js((() => {
  'use strict';
  const channels = window.webkit && window.webkit.messageHandlers;
  if (!channels || !channels.@INVOKE@ || !channels.@DRAG@) return;
  const invokeChannel = channels.@INVOKE@;
  const dragChannel = channels.@DRAG@;
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const reason = (error) => String(error && error.message !== undefined ? error.message : error);
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = JSON.stringify({ cmd: command, args: args === undefined ? {} : args });
    } catch (error) {
      reject(reason(error));
      return;
    }
    invokeChannel.postMessage(message).then((answer) => {
      if (answer !== null && typeof answer === 'object' && has(answer, 'ok')) resolve(answer.ok);
      else if (answer !== null && typeof answer === 'object' && has(answer, 'err')) reject(answer.err);
      else reject('the native host gave no answer');
    }, (error) => reject(reason(error)));
  });
  Object.defineProperty(window, '@HOST@', {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });

  const interactive = 'button, a[href], input, select, textarea, label, summary, [contenteditable], ' +
    '[role="button"], [role="link"], [role="tab"], [role="switch"], [role="checkbox"], [role="menuitem"]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    let node = event.target instanceof Element ? event.target : (event.target && event.target.parentElement);
    for (; node; node = node.parentElement) {
      if (node.hasAttribute('@DRAG_ATTRIBUTE@')) {
        event.preventDefault();
        dragChannel.postMessage('start').catch(() => {});
        return;
      }
      if (node.matches(interactive)) return;
    }
  }, true);
})();
)js";

// The placeholder must not be empty, since an empty one is found at every position and the loop
// would not end. The search goes on after the inserted value, so a value that contains the
// placeholder is not expanded again.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Quotes and escapes through the JSON writer, so quotation marks in a message or command name
// cannot break the answer's syntax.
[[nodiscard]] std::string json_string(std::string_view text) {
  json::Writer writer;
  writer.string(text);
  return std::move(writer).take();
}

// Wraps the value where it lies: a result can be a base64 text of many MB, and a fresh copy of it costs
// more in page faults than moving it along by a few bytes.
[[nodiscard]] std::string answer_text(Settlement settlement, std::string json_value_text) {
  // The text must already be one complete JSON value, as it is not checked or escaped here: 42
  // becomes {"ok":42}, and a rejected "x" becomes {"err":"x"}.
  json_value_text.insert(0, settlement == Settlement::Resolved ? "{\"ok\":" : "{\"err\":");
  json_value_text += '}';
  return json_value_text;
}

[[nodiscard]] std::string refusal(std::string_view text) {
  return answer_text(Settlement::Rejected, json_string(text));
}

}  // namespace

std::string host_script() {
  std::string script(kHostScriptTemplate);
  replace_all(script, "@INVOKE@", kInvokeChannel);
  // The closing @ is part of the placeholder, so this pass leaves @DRAG_ATTRIBUTE@ alone for its
  // own replacement below.
  replace_all(script, "@DRAG@", kDragChannel);
  replace_all(script, "@HOST@", kHostObjectName);
  replace_all(script, "@DRAG_ATTRIBUTE@", kDragRegionAttribute);
  return script;
}

// Every path that returns gives a wrapped answer: bad input, an unknown command and a silent
// command all become rejections the page can read.
std::string answer_invoke_message(std::string_view message, CommandDispatcher dispatcher, const AppHandle& app,
                                  const Chooser& chooser) {
  const auto request = json::parse(message);
  if (!request) return refusal("invalid invoke message: " + request.error().text());
  const json::Value root = request->root();
  // find is called only on an object; any other root leaves the command empty and ends in the same
  // refusal as a missing or non-string "cmd".
  const std::optional<json::Value> command = root.kind() == json::Kind::Object ? root.find("cmd") : std::nullopt;
  const std::optional<std::string_view> name = command ? command->as_string() : std::nullopt;
  if (!name) return refusal("invalid invoke message: expected an object with a string \"cmd\"");

  // Stands in for absent "args", so a command is always handed a value. It is a named local
  // because the value taken from its root has to stay usable until the dispatcher returns.
  const auto no_arguments = json::parse(std::string_view("{}"));
  if (!no_arguments) return refusal("invalid invoke message: no empty arguments object");
  const json::Value args = root.find("args").value_or(no_arguments->root());

  std::optional<std::string> answer;
  // The callback writes to a local of this call, so a command must settle before the dispatcher
  // returns; the responder must not be kept for later use.
  Responder responder(
      [&answer](Settlement settlement, std::string json_text) {
        answer = answer_text(settlement, std::move(json_text));
      });
  const bool handled =
      dispatcher(Call{.name = *name, .args = args, .responder = responder, .app = app, .chooser = chooser});
  // Tested before the answer, so an unhandled name is reported as unknown whatever the responder
  // received.
  if (!handled) return refusal(unknown_command_text(*name));
  return answer ? std::move(*answer) : refusal("the command " + std::string(*name) + " gave no answer");
}

}  // namespace qor_zelvar_native::shell
