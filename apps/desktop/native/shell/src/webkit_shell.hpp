#pragma once
// The web-view shell on WebKitGTK 4.1 and GTK 3.
#include <memory>

#include "qor_zelvar_native/shell/shell.hpp"
#include "qor_zelvar_native/shell/shell_options.hpp"

namespace qor_zelvar_native::shell {

[[nodiscard]] std::unique_ptr<ShellBuilder> make_webkit_shell_builder(ShellOptions options);

}  // namespace qor_zelvar_native::shell
