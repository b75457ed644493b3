/*
 * Reads the process's own command line and derives the shell's options from it.
 */
#include "qor_zelvar_native/shell/shell_options.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qor_zelvar_native::shell {

ShellOptions parse_shell_options(std::span<const std::string> arguments) {
  // The flag must match a whole argument exactly; a longer argument that merely begins with it
  // does not count.
  return ShellOptions{.automation = std::ranges::find(arguments, kAutomationFlag) != arguments.end()};
}

std::vector<std::string> process_arguments() {
  // `main` hands nothing to the start-up, so the arguments are read where the kernel keeps them.
  std::ifstream command_line("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(command_line), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "app\0--x\0" gives "app" and "--x" with no empty piece at the
  // end, while an empty argument between two NULs is kept. Text without a final NUL is taken up to
  // its end.
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    start = end + 1;
  }
  // Drops the program's name; if nothing could be read, the list is empty and there is nothing to
  // erase.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace qor_zelvar_native::shell
