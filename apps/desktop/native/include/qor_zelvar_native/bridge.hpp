#pragma once
// The command bridge: the one way the front end reaches the native side. A call names a command and
// carries one JSON value of arguments; the dispatcher picks the command's adapter, which reads each
// argument by its key, runs the body synchronously and settles the call once.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_platform/json_value.hpp"

namespace qor_zelvar_native {

enum class Settlement : bool { Rejected = false, Resolved = true };

// Settles one pending call of the front end, with the JSON text of the resolving or rejecting value.
// Only the first settlement reaches the shell; later ones are dropped.
class Responder {
 public:
  using Deliver = std::move_only_function<void(Settlement, std::string json_text)>;

  explicit Responder(Deliver deliver) noexcept : deliver_(std::move(deliver)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(std::string json_text) { settle(Settlement::Resolved, std::move(json_text)); }
  void reject(std::string json_value_text) { settle(Settlement::Rejected, std::move(json_value_text)); }
  [[nodiscard]] bool settled() const noexcept { return settled_; }

 private:
  void settle(Settlement settlement, std::string json_text);
  Deliver deliver_;
  bool settled_ = false;
};

// One call as the shell delivers it. `args` is normally an object whose keys are the argument names;
// it stays valid (its Document alive) until the dispatcher returns.
struct Call {
  std::string_view name;
  qor_zelvar_platform::json::Value args;
  Responder& responder;
  const AppHandle& app;    // for the settings commands
  const Chooser& chooser;  // for the pickers
};

// True when an adapter took the call and settled it; false, with the call left unsettled, when no
// command has that name (the shell then answers with unknown_command_text).
[[nodiscard]] bool dispatch_command(const Call& call);

// The shell's answer to a call of a name that no command has.
[[nodiscard]] std::string unknown_command_text(std::string_view name);

// The shell's argument errors: they name the command, the key and the reason.
[[nodiscard]] std::string missing_argument_text(std::string_view command, std::string_view key);
[[nodiscard]] std::string invalid_argument_text(std::string_view command, std::string_view key,
                                                std::string_view reason);

// The command names in the order they are registered with the shell.
[[nodiscard]] std::span<const std::string_view> command_names() noexcept;

}  // namespace qor_zelvar_native
