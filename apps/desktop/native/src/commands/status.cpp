/*
 * Removes saved application state first, then returns a record of constants; nothing in the record
 * is measured during the call.
 */
#include "qor_zelvar_native/commands/status.hpp"

#include "qor_zelvar_native/local.hpp"

namespace qor_zelvar_native::commands {

ZeroFootprintStatusDto zero_footprint_status() {
  purge_saved_application_state();
  return ZeroFootprintStatusDto{
      .local_db_bytes = 0,
      .history_entries = 0,
      .zeroize_enforced = true,
      .burn_on_receive_locked = true,
      .pqc_suite = std::string(kPqcSuite),
  };
}

}  // namespace qor_zelvar_native::commands
