#pragma once
// The process's start-up: remove the window-restoration state, hand the shell its hook and dispatcher,
// build the compiled-in configuration on a thread of its own with a large stack, and run the window.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "qor_zelvar_native/shell/app_config.hpp"
#include "qor_zelvar_native/shell/shell.hpp"

namespace qor_zelvar_native::shell {

// The configuration is built on a thread with this much stack (8 MiB).
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
// The exit status of every start-up failure.
inline constexpr int kFatalExitStatus = 101;

inline constexpr std::string_view kContextFailedText = "the generated application context failed during creation";
inline constexpr std::string_view kShellName = "WebKitGTK";

// Runs `work` on a newly created thread whose stack is `stack_bytes` and waits for it to finish. Fails
// with "failed to spawn thread: <operating-system error>" when the thread cannot be created.
[[nodiscard]] std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                                        std::move_only_function<void()> work);

// The steps of the start-up, so that each can be exchanged in a test.
struct StartUpSteps {
  std::function<void()> purge_saved_state;
  std::function<std::unique_ptr<ShellBuilder>()> default_builder;
  std::function<std::expected<ApplicationConfig, std::string>()> build_context;
  SetupHook setup_hook = nullptr;
  CommandDispatcher dispatcher = nullptr;
};

// The start-up sequence, in this order: purge the saved state, take the default builder, set the hook,
// set the dispatcher, build the context on an 8 MiB-stack thread and wait for it, run the shell.
// Returns 0 when the shell's run returned normally; otherwise writes one line to `errors` and returns
// kFatalExitStatus.
[[nodiscard]] int start_up(const StartUpSteps& steps, std::ostream& errors);

// The start-up hook: switches content protection on for the window "main". A missing window and a
// refused protection are ignored: the hook always succeeds, so it never stops the start-up.
[[nodiscard]] std::expected<void, std::string> setup_main_window(ShellApp& app);

// The start-up of this build (WebKitGTK shell, compiled-in configuration, dispatch_command). Returns
// only when the window event loop ended normally; otherwise the process ends with status 101.
void run();

}  // namespace qor_zelvar_native::shell
