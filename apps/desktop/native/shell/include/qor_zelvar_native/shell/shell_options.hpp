#pragma once
// The shell's command-line options.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor_zelvar_native::shell {

// Lets WebKitWebDriver drive the window (the tests start the program with it).
inline constexpr std::string_view kAutomationFlag = "--automation";

struct ShellOptions {
  bool automation = false;
};

// The options among `arguments` (without the program's name); other arguments are ignored.
[[nodiscard]] ShellOptions parse_shell_options(std::span<const std::string> arguments);

// This process's arguments after the program's name, as the kernel recorded them.
[[nodiscard]] std::vector<std::string> process_arguments();

}  // namespace qor_zelvar_native::shell
