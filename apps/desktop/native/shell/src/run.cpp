/*
 * Wires the real start-up steps together and hands them to start_up, which decides their order and
 * reports failures. The steps are plain callables, so the sequence itself does not depend on
 * WebKit or on the embedded files.
 */
#include <cstdlib>
#include <iostream>

#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_native/shell/app_config.hpp"
#include "qor_zelvar_native/shell/shell_options.hpp"
#include "qor_zelvar_native/shell/start_up.hpp"
#include "webkit_shell.hpp"

namespace qor_zelvar_native::shell {

std::expected<ApplicationConfig, std::string> build_compiled_application_config() {
  return build_application_config(embedded_front_end(), compiled_policy_settings());
}

void run() {
  const StartUpSteps steps{
      .purge_saved_state = &purge_saved_application_state,
      .default_builder = [] { return make_webkit_shell_builder(parse_shell_options(process_arguments())); },
      .build_context = &build_compiled_application_config,
      .setup_hook = &setup_main_window,
      .dispatcher = &dispatch_command,
  };
  // Exits only on failure; after a normal end run returns to its caller. start_up has returned by
  // then, so its builder and other locals are already destroyed.
  if (const int status = start_up(steps, std::cerr); status != 0) std::exit(status);
}

}  // namespace qor_zelvar_native::shell
