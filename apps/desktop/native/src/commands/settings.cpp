#include "qor_zelvar_native/commands/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qor_zelvar_platform/text.hpp"
#include "unique_fd.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace fs = std::filesystem;
using detail::UniqueFd;

// The new content is written beside the settings file under this name, then renamed over it.
constexpr std::string_view kPendingSuffix = ".new";

[[nodiscard]] std::string os_error(int errno_value) {
  return qor_zelvar_platform::text::os_error_text(errno_value);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(os_error(errno));
  std::vector<std::uint8_t> content;
  std::uint8_t piece[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), piece, sizeof piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    content.insert(content.end(), piece, piece + got);
  }
  return content;
}

[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes and syncs the pending file, then gives it the settings file's name.
[[nodiscard]] std::expected<void, std::string> replace_file(const fs::path& pending, const fs::path& target,
                                                            std::string_view content) {
  UniqueFd file(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(os_error(errno));
  if (auto written = write_all(file.get(), content); !written) return written;
  if (::fsync(file.get()) != 0) return std::unexpected(os_error(errno));
  // The creation mode was reduced by the umask, and a stale pending file may have had any mode.
  (void)::fchmod(file.get(), 0600);
  if (::rename(pending.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

[[nodiscard]] bool is_folder(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

// Creates the folder and its missing parents with mode 0777 (less the umask); an existing folder is
// fine. Returns 0 or the errno of the mkdir that failed, so a file in the way reads "File exists".
[[nodiscard]] int create_folder_and_parents(const fs::path& folder) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  if (const int failed = errno; failed != ENOENT) return is_folder(folder) ? 0 : failed;
  const fs::path parent = folder.parent_path();
  if (parent == folder) return ENOENT;
  if (const int failed = create_folder_and_parents(parent); failed != 0) return failed;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  const int failed = errno;
  return is_folder(folder) ? 0 : failed;
}

void sync_folder(const fs::path& folder) {
  // Makes the rename durable; a folder that cannot be synced still holds a whole file.
  UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.valid()) (void)::fsync(handle.get());
}

}  // namespace

std::expected<std::optional<TeamCredentialDto>, std::string> load_team_credential(const AppHandle& app) {
  auto folder = app.config_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const fs::path path = *folder / kSettingsFileName;

  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::optional<TeamCredentialDto>{};

  auto content = read_whole_file(path);
  if (!content) return std::unexpected(std::move(content.error()));
  auto credential = read_team_credential_text(*content);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return std::optional<TeamCredentialDto>(std::move(*credential));
}

std::expected<bool, std::string> save_team_credential(const AppHandle& app, const TeamCredentialDto& credential) {
  auto folder = app.config_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));

  if (const int failed = create_folder_and_parents(*folder); failed != 0) return std::unexpected(os_error(failed));
  (void)::chmod(folder->c_str(), 0700);

  const std::string content = to_json(credential);
  const fs::path target = *folder / kSettingsFileName;
  fs::path pending = target;
  pending += kPendingSuffix;
  if (auto replaced = replace_file(pending, target, content); !replaced) {
    (void)::unlink(pending.c_str());
    return std::unexpected(std::move(replaced.error()));
  }
  sync_folder(*folder);
  return true;
}

}  // namespace qor_zelvar_native::commands
