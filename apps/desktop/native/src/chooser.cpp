/*
 * Runs an AppleScript program as a child process to ask the user for a folder or a file, and
 * returns what it prints. choose_folder and choose_file pick the script lines; run_script builds
 * arguments and environment, starts the child with its output on a pipe, reads to the end and then
 * waits for it. The outcome is an error text when a system call fails, an empty optional when the
 * child does not exit with 0, or else the printed text, untrimmed. NullChooser starts nothing and
 * answers with the empty optional.
 */
#include "qor_zelvar_native/chooser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "qor_zelvar_platform/text.hpp"
#include "unique_fd.hpp"

extern char** environ;

namespace qor_zelvar_native {
namespace {

namespace text = qor_zelvar_platform::text;
using detail::UniqueFd;

constexpr std::string_view kFolderScript =
    "POSIX path of (choose folder with prompt \"Qor-Zelvar: "
    "保存先フォルダ（PC内の安全なフォルダ / 内蔵・外部ストレージ）を選択\")";
// The folder reaches the script through an environment variable and not as script text, so quotes
// in its name cannot change the script.
constexpr std::string_view kFolderScriptReadInitialDir = "set initDir to system attribute \"QOR_INITIAL_VAULT_DIR\"";
constexpr std::string_view kFolderScriptWithInitialDir =
    "POSIX path of (choose folder with prompt \"Qor-Zelvar: "
    "保存先フォルダ（PC内の安全なフォルダ / 内蔵・外部ストレージ）を選択\" default location (POSIX file initDir))";
constexpr std::string_view kFileScript =
    "POSIX path of (choose file with prompt \"Qor-Zelvar: ゴミ箱に残さず完全消滅させる元ファイルを選択\")";

// The parent's environment without any inherited initial folder, plus the one given: the child sees
// exactly the folder of this call or none, and the parent's own environment is never changed.
std::vector<std::string> child_environment(std::optional<std::string_view> initial_folder) {
  // With the '=' included, a variable whose longer name merely begins the same way is kept.
  std::string prefix(kInitialVaultDirVariable);
  prefix += '=';
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view assignment(*entry);
    if (!assignment.starts_with(prefix)) entries.emplace_back(assignment);
  }
  if (initial_folder) entries.push_back(prefix + std::string(*initial_folder));
  return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged until posix_spawn
// has returned.
std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the file actions and remembers whether init worked, since destroy may be called just for an
// initialised object. Check status() before using get().
class SpawnFileActions {
 public:
  SpawnFileActions() noexcept { status_ = posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (status_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int status_ = 0;
};

// Returns 0 or an errno value, and starts the wait again when a signal interrupts it.
[[nodiscard]] int wait_for_exit(pid_t child, int& wait_status) noexcept {
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Runs the program with "-e" before each script line and collects its standard output. Standard input
// is /dev/null so that the chooser never reads what the host process is fed.
ChooserOutcome run_script(const std::filesystem::path& program, std::span<const std::string_view> script_lines,
                          std::optional<std::string_view> initial_folder) {
  std::vector<std::string> arguments{program.native()};
  for (const auto line : script_lines) {
    arguments.emplace_back("-e");
    arguments.emplace_back(line);
  }
  auto argv = null_terminated(arguments);
  auto environment = child_environment(initial_folder);
  auto envp = null_terminated(environment);

  std::array<int, 2> pipe_ends{};
  // Both ends are close-on-exec, so the child is left with the copy that dup2 puts on its standard
  // output.
  if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::unexpected(text::os_error_text(errno));
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);

  SpawnFileActions actions;
  if (actions.status() != 0) return std::unexpected(text::os_error_text(actions.status()));
  // The posix_spawn family returns the error number instead of setting errno, so status itself
  // goes into the message.
  int status = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (status == 0) status = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  if (status != 0) return std::unexpected(text::os_error_text(status));

  pid_t child = -1;
  status = posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (status != 0) return std::unexpected(text::os_error_text(status));
  // Only the child may hold the write end now, so that its exit ends our read.
  write_end.reset();

  // Reading to the end before waiting matters: a child with more output than the pipe holds would
  // block in its write and never exit.
  std::vector<std::uint8_t> output;
  int read_error = 0;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(read_end.get(), buffer.data(), buffer.size());
    if (got > 0) {
      output.insert(output.end(), buffer.begin(), buffer.begin() + got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = errno;
      break;
    }
  }
  read_end.reset();

  // The child is waited for even after a read error, so that it does not stay behind as a zombie;
  // the read error is reported afterwards.
  int wait_status = 0;
  if (const int wait_error = wait_for_exit(child, wait_status); wait_error != 0) {
    return std::unexpected(text::os_error_text(wait_error));
  }
  if (read_error != 0) return std::unexpected(text::os_error_text(read_error));
  // osascript exits with a non-zero status when the user cancels, so this counts as no choice and
  // not as an error. Other script failures and death by a signal end up the same way.
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return std::optional<std::string>{};
  // Converted in one go at the end, because a multi-byte character may be split between two reads.
  return std::optional<std::string>{text::lossy_utf8(output)};
}

}  // namespace

ChooserOutcome NullChooser::choose_folder(std::optional<std::string_view> /*initial_folder*/) const {
  return std::optional<std::string>{};
}

ChooserOutcome NullChooser::choose_file() const {
  return std::optional<std::string>{};
}

AppleScriptChooser::AppleScriptChooser(std::filesystem::path program) : program_(std::move(program)) {}

ChooserOutcome AppleScriptChooser::choose_folder(std::optional<std::string_view> initial_folder) const {
  if (initial_folder) {
    const std::array lines{kFolderScriptReadInitialDir, kFolderScriptWithInitialDir};
    return run_script(program_, lines, initial_folder);
  }
  const std::array lines{kFolderScript};
  return run_script(program_, lines, std::nullopt);
}

ChooserOutcome AppleScriptChooser::choose_file() const {
  const std::array lines{kFileScript};
  return run_script(program_, lines, std::nullopt);
}

}  // namespace qor_zelvar_native
