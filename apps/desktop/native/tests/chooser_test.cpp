/*
 * Runs both picker commands against real child processes and checks what the chooser sends out and
 * what it makes of the answer. A generated shell script takes the place of the AppleScript runner:
 * a test prepares its output and exit status, calls the picker, then reads back the arguments and
 * the variable the script recorded. Those records appear only once the script runs, so the picker
 * call has to come first. Three outcomes are kept apart: an error text, an empty optional for a
 * cancelled choice, and a path. The closing tests use a windowless chooser and, through the JSON
 * bridge, a scripted one.
 */
#include "qor_zelvar_native/chooser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_call.hpp"
#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/commands/files.hpp"
#include "temp_env.hpp"

namespace qor_zelvar_native {
namespace {

namespace fs = std::filesystem;

// The script texts are compared character for character with what the child receives, so a change
// of wording, spacing or quoting in the chooser has to be repeated here.
constexpr std::string_view kFolderLine =
    "POSIX path of (choose folder with prompt \"Qor-Zelvar: 保存先フォルダ（PC内の安全なフォルダ / "
    "内蔵・外部ストレージ）を選択\")";
// With an initial folder the script has two lines. This one reads the folder from the environment,
// so the path is never part of the AppleScript source, where a quote in it would end a string
// literal.
constexpr std::string_view kReadInitialDirLine = "set initDir to system attribute \"QOR_INITIAL_VAULT_DIR\"";
constexpr std::string_view kFolderWithInitialDirLine =
    "POSIX path of (choose folder with prompt \"Qor-Zelvar: 保存先フォルダ（PC内の安全なフォルダ / "
    "内蔵・外部ストレージ）を選択\" default location (POSIX file initDir))";
constexpr std::string_view kFileLine =
    "POSIX path of (choose file with prompt \"Qor-Zelvar: ゴミ箱に残さず完全消滅させる元ファイルを選択\")";
constexpr std::string_view kNotRegularFileText = "選択された対象は通常ファイルではありません。";
constexpr std::string_view kTrashFileText = "ゴミ箱（Trash / $Recycle.Bin）内のファイルは対象外です。";

using qz_native_test::TempFolder;

// Throws when the write fails, so a broken fixture ends the test instead of letting it go on with
// a missing file.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives nullopt and an empty file gives an empty string. The recorded
// variable relies on that difference to tell "unset" from "set to nothing".
std::optional<std::string> read_file_if_any(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a variable in the test process for the test's duration, to show that the chooser's child gets
// only what the call decides.
class ScopedEnvironmentVariable {
 public:
  // Keeps the name as a bare pointer, so the text must outlive the object; a string literal does.
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value, 1);
  }
  // A copy would restore the variable a second time, at a moment that no longer fits.
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  // A variable that was absent before is removed again rather than set to an empty text, because a
  // child can tell the two apart.
  ~ScopedEnvironmentVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A stand-in for osascript: records its arguments (NUL-separated) and the initial-folder variable when
// it is set, prints the prepared output and ends with the given status.
class StandInChooser {
 public:
  // The script's steps have a fixed order: record arguments, record variable, run the extra
  // command, print, exit. An extra command that ends the shell therefore leaves the records behind
  // but prints nothing.
  StandInChooser(std::string_view output, int exit_status, std::string_view extra_command = "") {
    // The output goes through a file and cat, so quotes and invalid UTF-8 bytes in it need no
    // shell escaping.
    write_file(folder_ / "output", output);
    const std::string dir = folder_.path().string();
    std::string script = "#!/bin/sh\n";
    // The shell's printf repeats its format for each argument, so "-e" and "abc" are stored as -e,
    // NUL, abc, NUL. An argument cannot itself contain a NUL, which makes the split unambiguous.
    // The folder path stands between single quotes and must not contain one.
    script += "printf '%s\\0' \"$@\" > '" + dir + "/argv'\n";
    // The "+set" form yields "set" even for an empty variable, so only a variable that is really
    // unset leaves no record file.
    script += "if [ \"${QOR_INITIAL_VAULT_DIR+set}\" = set ]; then printf '%s' \"$QOR_INITIAL_VAULT_DIR\" > '" + dir +
              "/initial'; fi\n";
    script += std::string(extra_command) + "\n";
    script += "cat '" + dir + "/output'\n";
    script += "exit " + std::to_string(exit_status) + "\n";
    write_file(program(), script);
    // The chooser starts this file as a program, which needs the execute bit that write_file does
    // not give.
    fs::permissions(program(), fs::perms::owner_all);
  }

  [[nodiscard]] fs::path program() const { return folder_ / "osascript"; }

  // Cuts the record at each NUL: for -e, NUL, abc, NUL the ends are found at 2 and 6, giving "-e"
  // and "abc", and the search from 7 finds nothing more.
  [[nodiscard]] std::vector<std::string> arguments() const {
    const auto recorded = read_file_if_any(folder_ / "argv");
    // The shell creates the record through its redirection, so a missing one means the script was
    // never started, which must not pass for an empty argument list.
    if (!recorded) throw std::runtime_error("the stand-in did not run");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end = recorded->find('\0'); end != std::string::npos; end = recorded->find('\0', start)) {
      arguments.push_back(recorded->substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  // Gives nullopt both when the child had no such variable and when the script never ran, so it
  // proves something only together with a check that it did run.
  [[nodiscard]] std::optional<std::string> initial_folder_variable() const {
    return read_file_if_any(folder_ / "initial");
  }

 private:
  // Holds the script, its output and both records. Each object has its own folder, so a loop never
  // reads the records of an earlier round.
  TempFolder folder_;
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------------
// The folder picker through the AppleScript chooser

TEST(PickVaultSaveDirectory, WithoutAUsableInitialFolderRunsTheOneLineScriptAndSetsNoVariable) {
  const TempFolder scratch;
  write_file(scratch / "plain.txt", "x");
  // Planted in the parent so that the last check in the loop proves the variable is withheld from
  // the child, not merely that nobody had set it.
  const ScopedEnvironmentVariable inherited("QOR_INITIAL_VAULT_DIR", "/inherited/by/the/parent");
  // Five ways to have no usable folder: none given, only white space (including the ideographic
  // space U+3000), empty, a regular file, and a path that does not exist. All fall back to the
  // plain script without an error.
  const std::vector<std::optional<std::string>> initial_dirs{std::nullopt, std::string(" \t\u3000"), std::string(),
                                                             (scratch / "plain.txt").string(),
                                                             (scratch / "missing").string()};
  for (const auto& initial_dir : initial_dirs) {
    const StandInChooser stand_in("/Users/ann/Vault/\n", 0);
    const AppleScriptChooser chooser(stand_in.program());
    const auto picked = commands::pick_vault_save_directory(chooser, initial_dir);
    ASSERT_TRUE(picked.has_value()) << picked.error();
    // The newline and the closing slash of the printed "/Users/ann/Vault/" are both dropped.
    EXPECT_EQ(*picked, std::optional<std::string>("/Users/ann/Vault"));
    EXPECT_EQ(stand_in.arguments(), (Lines{"-e", std::string(kFolderLine)}));
    EXPECT_EQ(stand_in.initial_folder_variable(), std::nullopt) << initial_dir.value_or("(none)");
  }
}

TEST(PickVaultSaveDirectory, HandsTheTrimmedInitialFolderOverOnlyThroughTheEnvironment) {
  // Returns an optional so that an unset variable and an empty one compare as different.
  const auto parent_value = [] {
    const char* value = std::getenv("QOR_INITIAL_VAULT_DIR");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto parent_value_before = parent_value();
  const TempFolder scratch;
  // Both kinds of quote would break a shell command or an AppleScript literal if the path were
  // pasted into one.
  fs::create_directory(scratch / "vault 'quoted' \"dir\"");
  // A link to a folder counts as a usable folder, and the variable must carry the link's own path,
  // not the path it leads to.
  fs::create_directory_symlink(scratch / "vault 'quoted' \"dir\"", scratch / "alias");
  for (const fs::path& folder : {scratch / "vault 'quoted' \"dir\"", scratch / "alias"}) {
    const StandInChooser stand_in("/chosen\n", 0);
    const AppleScriptChooser chooser(stand_in.program());
    // The no-break space, the space and the newline around the path must be gone from the value
    // the child sees.
    const std::string initial_dir = "\u00A0 " + folder.string() + "\n";
    const auto picked = commands::pick_vault_save_directory(chooser, initial_dir);
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(*picked, std::optional<std::string>("/chosen"));

    const Lines arguments = stand_in.arguments();
    EXPECT_EQ(arguments, (Lines{"-e", std::string(kReadInitialDirLine), "-e", std::string(kFolderWithInitialDirLine)}));
    for (const auto& argument : arguments) EXPECT_EQ(argument.find(folder.string()), std::string::npos);
    EXPECT_EQ(stand_in.initial_folder_variable(), std::optional<std::string>(folder.string()));
  }
  // The value is compared with the one from before, not with "unset", because the test process may
  // have been started with the variable.
  EXPECT_EQ(parent_value(), parent_value_before) << "the parent's own environment was changed";
}

// One prepared answer of the child; an empty `picked` means the result must count as cancelled.
struct FolderOutputCase {
  std::string_view output;
  int exit_status;
  std::optional<std::string_view> picked;
};

class PickVaultSaveDirectoryOutput : public ::testing::TestWithParam<FolderOutputCase> {};

TEST_P(PickVaultSaveDirectoryOutput, ReadsTheChoosersOutputAndStatus) {
  const StandInChooser stand_in(GetParam().output, GetParam().exit_status);
  const AppleScriptChooser chooser(stand_in.program());
  const auto picked = commands::pick_vault_save_directory(chooser, std::nullopt);
  // Failing exit statuses are also expected to give a value here: once the child has started, a
  // non-zero status is a cancelled choice, not an error.
  ASSERT_TRUE(picked.has_value()) << picked.error();
  const std::optional<std::string> expected =
      GetParam().picked ? std::optional<std::string>(*GetParam().picked) : std::nullopt;
  EXPECT_EQ(*picked, expected) << GetParam().output;
}

// Closing slashes go, so "/Volumes/USB Drive///" becomes "/Volumes/USB Drive", but the root "/"
// keeps its only one. Two invalid bytes become two U+FFFD characters. A non-zero status outweighs
// a printed path: "/x" with status 255 gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickVaultSaveDirectoryOutput,
    ::testing::Values(FolderOutputCase{"/Users/ann/Vault/\n", 0, "/Users/ann/Vault"},
                      FolderOutputCase{"/Volumes/USB Drive///\n", 0, "/Volumes/USB Drive"},
                      FolderOutputCase{"/\n", 0, "/"}, FolderOutputCase{" \t/srv/vault\u3000\n", 0, "/srv/vault"},
                      FolderOutputCase{"/Users/\xff\xfe/x/\n", 0, "/Users/\uFFFD\uFFFD/x"},
                      FolderOutputCase{"", 0, std::nullopt}, FolderOutputCase{" \n\t\r\n", 0, std::nullopt},
                      FolderOutputCase{"/Users/ann/Vault/\n", 1, std::nullopt},
                      FolderOutputCase{"execution error: User canceled. (-128)\n", 1, std::nullopt},
                      FolderOutputCase{"/x\n", 255, std::nullopt}));

TEST(PickVaultSaveDirectory, AChooserEndedByASignalCountsAsCancelled) {
  // In the script `$$` is the shell's own process number, so it kills itself before reaching cat
  // and the exit with status 0.
  const StandInChooser stand_in("/x\n", 0, "kill -9 $$");
  const AppleScriptChooser chooser(stand_in.program());
  const auto picked = commands::pick_vault_save_directory(chooser, std::nullopt);
  ASSERT_TRUE(picked.has_value()) << picked.error();
  EXPECT_EQ(*picked, std::nullopt);
}

TEST(PickVaultSaveDirectory, AChooserThatCannotStartGivesTheSystemText) {
  const TempFolder scratch;
  // Written without an execute bit, so starting it fails with EACCES although the file exists and
  // holds a valid script.
  write_file(scratch / "not-executable", "#!/bin/sh\necho /x\n");
  const AppleScriptChooser missing(scratch / "no-such-program");
  const AppleScriptChooser not_executable(scratch / "not-executable");

  // Unlike a cancelled dialog, a program that cannot start is an error. Each picker gets one of
  // the two failures, which shows that both pass the system's text on unchanged.
  const auto from_missing = commands::pick_vault_save_directory(missing, std::nullopt);
  ASSERT_FALSE(from_missing.has_value());
  EXPECT_EQ(from_missing.error(), "No such file or directory (os error 2)");

  const auto from_not_executable = commands::pick_local_file_to_shred(not_executable);
  ASSERT_FALSE(from_not_executable.has_value());
  EXPECT_EQ(from_not_executable.error(), "Permission denied (os error 13)");
}

// ---------------------------------------------------------------------------------------------------
// The file picker through the AppleScript chooser

TEST(PickLocalFileToShred, RunsTheFileScriptAndReturnsTheTrimmedRegularFile) {
  const TempFolder scratch;
  write_file(scratch / "diary.txt", "x");
  // The link leads to a regular file, so it is accepted, and the answer is the link's path as
  // printed.
  fs::create_symlink(scratch / "diary.txt", scratch / "link.txt");
  for (const fs::path& file : {scratch / "diary.txt", scratch / "link.txt"}) {
    const StandInChooser stand_in(" " + file.string() + "\n", 0);
    const AppleScriptChooser chooser(stand_in.program());
    const auto picked = commands::pick_local_file_to_shred(chooser);
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(*picked, std::optional<std::string>(file.string()));
    EXPECT_EQ(stand_in.arguments(), (Lines{"-e", std::string(kFileLine)}));
    EXPECT_EQ(stand_in.initial_folder_variable(), std::nullopt);
  }
}

TEST(PickLocalFileToShred, CancelAndBlankOutputGiveNothing) {
  // The first row prints a path but ends with status 1, so the path must be ignored; the other two
  // succeed but print nothing usable.
  for (const auto& [output, status] : {std::pair{std::string_view("/etc/hostname\n"), 1},
                                       std::pair{std::string_view("  \n"), 0}, std::pair{std::string_view(""), 0}}) {
    const StandInChooser stand_in(output, status);
    const AppleScriptChooser chooser(stand_in.program());
    const auto picked = commands::pick_local_file_to_shred(chooser);
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(*picked, std::nullopt) << output;
  }
}

TEST(PickLocalFileToShred, RefusesWhatIsNoRegularFileBeforeTheTrashTest) {
  // The folder inside ".Trash" fails both tests, and its text shows that the check for a regular
  // file comes first. Only "old.txt", a regular file, gets as far as the trash text.
  const TempFolder scratch;
  fs::create_directories(scratch / ".Trash" / "folder");
  write_file(scratch / ".Trash" / "old.txt", "x");
  // A link whose target is missing has no regular file behind it and is refused like a missing
  // path.
  fs::create_symlink(scratch / "missing", scratch / "dangling");
  const std::vector<std::pair<fs::path, std::string_view>> cases{
      {scratch / ".Trash" / "folder", kNotRegularFileText}, {scratch / "missing", kNotRegularFileText},
      {scratch / "dangling", kNotRegularFileText},          {scratch.path(), kNotRegularFileText},
      {scratch / ".Trash" / "old.txt", kTrashFileText},
  };
  for (const auto& [path, text] : cases) {
    const StandInChooser stand_in(path.string() + "\n", 0);
    const AppleScriptChooser chooser(stand_in.program());
    const auto picked = commands::pick_local_file_to_shred(chooser);
    ASSERT_FALSE(picked.has_value()) << path;
    EXPECT_EQ(picked.error(), text) << path;
  }
}

// ---------------------------------------------------------------------------------------------------
// The chooser of a process without a window

TEST(NullChooser, CancelsBothPickers) {
  const TempFolder scratch;
  const NullChooser chooser;
  // The initial folder exists, so the empty answer comes from the chooser and not from an unusable
  // argument.
  const auto folder = commands::pick_vault_save_directory(chooser, scratch.path().string());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, std::nullopt);
  const auto file = commands::pick_local_file_to_shred(chooser);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Through the command bridge

TEST(PickersThroughTheBridge, AnswerTheCheckedPathAsAJsonStringOrNull) {
  const TempFolder scratch;
  fs::create_directory(scratch / "vault");
  write_file(scratch / "diary.txt", "x");
  const AppHandle app;
  // Prepared answers, used up in call order: a folder with a closing slash, a cancel, a file with
  // white space around it, a cancel. Reordering the calls below means reordering these.
  const qz_native_test::ScriptedChooser chooser({(scratch / "vault").string() + "/\n", std::nullopt,
                                                 " " + (scratch / "diary.txt").string() + "\n", std::nullopt});

  // Pasted into the JSON text unescaped and with a space on either side; the scratch path must
  // therefore hold no quote or backslash.
  const std::string initial_dir = (scratch / "vault").string();
  EXPECT_EQ(
      qz_native_test::call("pick_vault_save_directory", R"({"initialDir":" )" + initial_dir + R"( "})", app, chooser),
      std::string("\"") + initial_dir + "\"");
  EXPECT_EQ(qz_native_test::call("pick_vault_save_directory", R"({"initialDir":null})", app, chooser),
            std::string("null"));
  // The chooser saw the folder already trimmed, and a JSON null reached it as an absent folder.
  EXPECT_EQ(chooser.folder_requests(), (std::vector<std::optional<std::string>>{initial_dir, std::nullopt}));

  EXPECT_EQ(qz_native_test::call("pick_local_file_to_shred", "{}", app, chooser),
            std::string("\"") + (scratch / "diary.txt").string() + "\"");
  EXPECT_EQ(qz_native_test::call("pick_local_file_to_shred", "{}", app, chooser), std::string("null"));
  EXPECT_EQ(chooser.file_requests(), 2);
}

}  // namespace
}  // namespace qor_zelvar_native
