/*
 * Works out the configuration folder. A fixed folder set through `with_config_dir` is returned
 * unchanged; otherwise the application identifier is appended to an absolute XDG_CONFIG_HOME or,
 * failing that, to `.config` in the home folder. The home folder comes from HOME first and from
 * the user database second.
 */
#include "qor_zelvar_native/app_handle.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace qor_zelvar_native {
namespace {

[[nodiscard]] std::optional<std::filesystem::path> home_from_user_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion, and 16384 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null `found` means the user has no entry.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // The path copies the text, which lives in `buffer`.
  return std::filesystem::path(found->pw_dir);
}

[[nodiscard]] std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_user_database();
}

[[nodiscard]] std::optional<std::filesystem::path> user_config_root() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) {
    std::filesystem::path root(xdg);
    // A relative value is ignored, as the XDG base directory rules ask.
    if (root.is_absolute()) return root;
  }
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

AppHandle AppHandle::with_config_dir(std::filesystem::path config_dir) {
  AppHandle handle;
  handle.fixed_config_dir_ = std::move(config_dir);
  return handle;
}

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
  // An empty fixed path counts as none given.
  if (!fixed_config_dir_.empty()) return fixed_config_dir_;
  auto root = user_config_root();
  if (!root) return std::unexpected(std::string("unknown path"));
  return *root / kApplicationIdentifier;
}

}  // namespace qor_zelvar_native
