#pragma once
// Calling a command through dispatch_command from a test, the way the shell does.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_platform/json_value.hpp"

namespace qz_native_test {

// A chooser that answers from a script: each choice takes the next answer (a path, or nothing for a
// cancel) and records what it was asked. With no answers left it cancels.
class ScriptedChooser final : public qor_zelvar_native::Chooser {
 public:
  ScriptedChooser() = default;
  explicit ScriptedChooser(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}

  [[nodiscard]] qor_zelvar_native::ChooserOutcome choose_folder(
      std::optional<std::string_view> initial_folder) const override {
    folder_requests_.push_back(initial_folder ? std::optional<std::string>(*initial_folder) : std::nullopt);
    return next();
  }
  [[nodiscard]] qor_zelvar_native::ChooserOutcome choose_file() const override {
    ++file_requests_;
    return next();
  }

  // The initial folder of each folder choice, in order.
  [[nodiscard]] const std::vector<std::optional<std::string>>& folder_requests() const { return folder_requests_; }
  [[nodiscard]] int file_requests() const { return file_requests_; }

 private:
  [[nodiscard]] qor_zelvar_native::ChooserOutcome next() const {
    if (next_answer_ >= answers_.size()) return std::optional<std::string>{};
    return answers_[next_answer_++];
  }
  std::vector<std::optional<std::string>> answers_;
  mutable std::size_t next_answer_ = 0;
  mutable std::vector<std::optional<std::string>> folder_requests_;
  mutable int file_requests_ = 0;
};

// What the front end would see: the resolved value's JSON text, or the rejection. A rejected string
// comes back as its text; a name no command has comes back as the shell's unknown-command text.
using BridgeResult = std::expected<std::string, std::string>;

// `args_json` is the arguments value as JSON text ("{}" for none).
[[nodiscard]] inline BridgeResult call(std::string_view name, std::string_view args_json,
                                       const qor_zelvar_native::AppHandle& app,
                                       const qor_zelvar_native::Chooser& chooser) {
  namespace json = qor_zelvar_platform::json;
  const auto args = json::parse(args_json);
  if (!args) return std::unexpected("test arguments are not JSON: " + args.error().text());

  std::optional<std::pair<qor_zelvar_native::Settlement, std::string>> settled;
  int settlements = 0;
  qor_zelvar_native::Responder responder([&](qor_zelvar_native::Settlement settlement, std::string json_text) {
    ++settlements;
    settled.emplace(settlement, std::move(json_text));
  });
  const bool handled = qor_zelvar_native::dispatch_command(
      {.name = name, .args = args->root(), .responder = responder, .app = app, .chooser = chooser});
  if (!handled) {
    if (settled) return std::unexpected(std::string("a call that was not handled was answered"));
    return std::unexpected(qor_zelvar_native::unknown_command_text(name));
  }
  if (settlements != 1) return std::unexpected("the call was settled " + std::to_string(settlements) + " times");
  if (settled->first == qor_zelvar_native::Settlement::Resolved) return std::move(settled->second);

  const auto rejection = json::parse(settled->second);
  if (!rejection) return std::unexpected("the rejection is not JSON: " + settled->second);
  if (const auto text = rejection->root().as_string()) return std::unexpected(std::string(*text));
  return std::unexpected(std::move(settled->second));
}

[[nodiscard]] inline BridgeResult call(std::string_view name, std::string_view args_json,
                                       const qor_zelvar_native::AppHandle& app) {
  const ScriptedChooser cancelling;
  return call(name, args_json, app, cancelling);
}

// The settings folder follows the process environment (XDG_CONFIG_HOME, HOME) at the time of the call.
[[nodiscard]] inline BridgeResult call(std::string_view name, std::string_view args_json) {
  const qor_zelvar_native::AppHandle from_environment;
  return call(name, args_json, from_environment);
}

}  // namespace qz_native_test
