#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qor_zelvar_native/local.hpp"

namespace qor_zelvar_native {

void purge_saved_application_state() noexcept {
  // HOME is taken as raw bytes; the path type keeps them as they are.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  try {
    const std::filesystem::path saved_state =
        std::filesystem::path(home) / "Library" / "Saved Application State" / "morva.pyrent.qorzelvar.savedState";
    std::error_code error;
    // Following links: a link to nothing counts as absent and stays.
    if (!std::filesystem::exists(saved_state, error)) return;
    // remove_all removes a link itself, never what it points to.
    std::filesystem::remove_all(saved_state, error);
  } catch (...) {
    // Removing this folder is a courtesy; no failure of it may stop the caller.
  }
}

}  // namespace qor_zelvar_native
