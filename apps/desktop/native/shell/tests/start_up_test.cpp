// The start-up sequence, its failures, the start-up hook and the window-restoration state.
#include "qor_zelvar_native/shell/start_up.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_native/shell/invoke.hpp"
#include "qor_zelvar_native/shell/shell_options.hpp"
#include "test_page_files.hpp"

extern char** environ;

namespace qor_zelvar_native::shell {
namespace {

namespace fs = std::filesystem;

// The fixed status record as the front end receives it, keys in their order.
constexpr std::string_view kStatusAnswer =
    R"({"ok":{"localDbBytes":0,"historyEntries":0,"zeroizeEnforced":true,"burnOnReceiveLocked":true,)"
    R"("pqcSuite":"Wire v2 · ML-KEM-1024 + X25519 + Split-Key AES-256-GCM"}})";

// Owns a new, empty folder that stands in for a user's home and deletes it with all its contents
// at the end of the scope. Guards that depend on the folder are declared after it, so they are
// undone before it goes.
class TempHome {
 public:
  TempHome() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // final name can be read from `pattern` only after the call.
    std::string pattern = (fs::temp_directory_path() / "qz-shell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path saved_state() const {
    return path_ / "Library" / "Saved Application State" / "morva.pyrent.qorzelvar.savedState";
  }

 private:
  fs::path path_;
};

// Sets or unsets HOME for one scope and puts the earlier state back. The environment belongs to
// the whole process, so without this one test's home would leak into the next.
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<fs::path>& home) {
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer getenv returned. An unset HOME leaves `previous_` empty, which the
    // destructor tells apart from a HOME set to empty text.
    if (const char* old = ::getenv("HOME")) previous_ = old;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  ~ScopedHome() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> previous_;
};

// A shell that records what the start-up does with it and runs no window.
struct ShellRecord {
  // Step names in call order, added by the builder and by the closures of `recording_steps`; a
  // test that replaces a closure also loses its entry here.
  std::vector<std::string> steps;
  SetupHook hook = nullptr;
  CommandDispatcher dispatcher = nullptr;
  std::optional<std::string> context_page;
  // Set by a test before start-up to make `run` fail with this text; left empty, `run` succeeds.
  std::optional<std::string> run_failure;
};

// Notes each call in the shared record and keeps the hook and dispatcher without calling them. It
// holds only a reference, so the record must outlive the builder.
class RecordingBuilder final : public ShellBuilder {
 public:
  explicit RecordingBuilder(ShellRecord& record) : record_(record) {}
  ShellBuilder& setup(SetupHook hook) override {
    record_.steps.emplace_back("setup");
    record_.hook = hook;
    return *this;
  }
  ShellBuilder& invoke_handler(CommandDispatcher dispatcher) override {
    record_.steps.emplace_back("invoke_handler");
    record_.dispatcher = dispatcher;
    return *this;
  }
  [[nodiscard]] std::expected<void, std::string> run(ApplicationConfig context) override {
    record_.steps.emplace_back("run");
    // The context is a by-value parameter that ends with this call, so the page name is copied
    // into a string the test can still read afterwards.
    record_.context_page = std::string(context.window.page);
    if (record_.run_failure) return std::unexpected(*record_.run_failure);
    return {};
  }

 private:
  ShellRecord& record_;
};

// Stands in for the real hook. Tests compare its address with the recorded one; the recording
// shell never calls it.
[[nodiscard]] std::expected<void, std::string> accept_hook(ShellApp&) {
  return {};
}
[[nodiscard]] bool no_command(const Call&) {
  return false;
}

// What the context step saw of the thread it ran on, kept so the test can compare it after that
// thread has ended.
struct ContextThread {
  std::thread::id id;
  std::size_t stack_bytes = 0;
};

// Asks the C library for the calling thread's real stack size, so it must run on the thread being
// measured. A failed query gives 0, which fails the lower bound in the test instead of passing
// unnoticed.
[[nodiscard]] std::size_t current_stack_bytes() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Builds a full set of steps that write to `record`. The closures hold `record` by reference and
// `thread` as a plain pointer, so both must outlive the start-up; a null `thread` means the
// context thread is not observed.
[[nodiscard]] StartUpSteps recording_steps(ShellRecord& record, std::optional<ContextThread>* thread = nullptr) {
  return StartUpSteps{
      .purge_saved_state = [&record] { record.steps.emplace_back("purge"); },
      .default_builder =
          [&record] {
            record.steps.emplace_back("builder");
            return std::make_unique<RecordingBuilder>(record);
          },
      .build_context = [&record, thread]() -> std::expected<ApplicationConfig, std::string> {
        record.steps.emplace_back("build_context");
        // Taken inside the step itself, since only here is the current thread the one that
        // start-up chose for building the context.
        if (thread != nullptr) *thread = ContextThread{std::this_thread::get_id(), current_stack_bytes()};
        // A real context built from the small test page, so the page name that reaches `run` comes
        // from the actual configuration code.
        return build_application_config(test_page_site(), {.relay_domain = "r.test", .object_store_host = "o.test"});
      },
      .setup_hook = &accept_hook,
      .dispatcher = &no_command,
  };
}

// The exact list fixes the order: the purge comes before any shell object exists, and the context
// is built after both registrations but before the run. Comparing whole vectors also rules out
// repeated or extra steps.
TEST(StartUp, RunsItsStepsInOrderAndHandsTheBuiltContextToTheShell) {
  ShellRecord record;
  std::ostringstream errors;
  EXPECT_EQ(start_up(recording_steps(record), errors), 0);
  EXPECT_EQ(record.steps,
            (std::vector<std::string>{"purge", "builder", "setup", "invoke_handler", "build_context", "run"}));
  EXPECT_EQ(record.hook, &accept_hook);
  EXPECT_EQ(record.dispatcher, &no_command);
  EXPECT_EQ(record.context_page, "index.html");
  EXPECT_EQ(errors.str(), "");
}

TEST(StartUp, BuildsTheContextOnItsOwnThreadWithAnEightMebibyteStack) {
  ShellRecord record;
  std::optional<ContextThread> thread;
  std::ostringstream errors;
  ASSERT_EQ(start_up(recording_steps(record, &thread), errors), 0);
  // Stops here if the context step never ran, because the checks below dereference the optional.
  ASSERT_TRUE(thread.has_value());
  EXPECT_NE(thread->id, std::this_thread::get_id());
  // The size must lie from 8,388,608 up to but not including 9,437,184 bytes, which leaves room
  // for rounding by the thread library.
  EXPECT_GE(thread->stack_bytes, 8u * 1024 * 1024);
  EXPECT_LT(thread->stack_bytes, 9u * 1024 * 1024);
}

TEST(StartUp, AContextThatFailsEndsWithStatus101AndOneLine) {
  ShellRecord record;
  StartUpSteps steps = recording_steps(record);
  // This replaces the recording closure, so "build_context" does not appear in the steps; the
  // closing check needs only the absence of "run".
  steps.build_context = []() -> std::expected<ApplicationConfig, std::string> {
    return std::unexpected(std::string("the embedded assets have no entry page /index.html"));
  };
  std::ostringstream errors;
  EXPECT_EQ(start_up(steps, errors), 101);
  EXPECT_EQ(errors.str(),
            "the generated application context failed during creation: the embedded assets have no entry page "
            "/index.html\n");
  EXPECT_EQ(std::ranges::count(record.steps, "run"), 0);
}

// An exception that left a thread's function would terminate the process. Start-up must therefore
// catch it there and carry its text back, giving the same prefix and status as a returned error.
TEST(StartUp, AContextThatThrowsEndsWithStatus101) {
  ShellRecord record;
  StartUpSteps steps = recording_steps(record);
  steps.build_context = []() -> std::expected<ApplicationConfig, std::string> { throw std::runtime_error("boom"); };
  std::ostringstream errors;
  EXPECT_EQ(start_up(steps, errors), 101);
  EXPECT_EQ(errors.str(), "the generated application context failed during creation: boom\n");
}

// Here the context is built and the shell itself refuses, so the message has a different prefix
// from the context failures while the status stays 101.
TEST(StartUp, AShellThatCannotRunEndsWithStatus101NamingTheShell) {
  ShellRecord record;
  record.run_failure = "failed to initialise GTK: cannot open display :7";
  std::ostringstream errors;
  EXPECT_EQ(start_up(recording_steps(record), errors), 101);
  EXPECT_EQ(errors.str(),
            "error while running Qor-Zelvar WebKitGTK application: failed to initialise GTK: cannot open display :7\n");
}

TEST(ThreadWithStack, ReportsAThreadThatCannotBeCreatedWithTheOperatingSystemsError) {
  bool ran = false;
  // No machine maps a 64 TiB stack.
  const auto spawned = run_on_thread_with_stack(std::size_t{1} << 46, [&ran] { ran = true; });
  ASSERT_FALSE(spawned.has_value());
  EXPECT_FALSE(ran);
  // The text comes from strerror, but the number is written out: EAGAIN is 11 on Linux.
  EXPECT_EQ(spawned.error(), "failed to spawn thread: " + std::string(std::strerror(EAGAIN)) + " (os error 11)");
}

TEST(ThreadWithStack, RunsTheWorkAndWaitsForIt) {
  int value = 0;
  ASSERT_TRUE(run_on_thread_with_stack(kContextThreadStackBytes, [&value] {
    // The delay exposes a call that returns without joining: the check below would then most
    // likely still read 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    value = 7;
  }));
  EXPECT_EQ(value, 7);
}

// ---- The window-restoration state at start-up --------------------------------------------------------

// The real purge with a shell that notes whether the folder was still there when the builder was taken.
struct PurgeObservation {
  ShellRecord record;
  // Stays empty when no folder was named or the builder was never requested, so comparing it with
  // false also proves that the builder step ran.
  std::optional<bool> folder_present_at_builder;
};

// Runs start-up with the real purge, which acts on the HOME of this process, so callers set HOME
// first. The two replaced closures no longer record "purge" or "builder". Error text is dropped
// and only the status is returned.
[[nodiscard]] int start_with_real_purge(PurgeObservation& observed, const std::optional<fs::path>& saved_state) {
  StartUpSteps steps = recording_steps(observed.record);
  steps.purge_saved_state = &purge_saved_application_state;
  steps.default_builder = [&observed, saved_state] {
    if (saved_state) {
      std::error_code ignored;
      // This runs at the moment the builder is requested, which shows whether the purge had
      // finished by then; checking after start-up could not tell the order.
      observed.folder_present_at_builder = fs::exists(*saved_state, ignored);
    }
    return std::make_unique<RecordingBuilder>(observed.record);
  };
  std::ostringstream errors;
  return start_up(steps, errors);
}

TEST(StartUpSavedState, WithoutHomeNothingIsRemovedAndStartUpGoesOn) {
  const TempHome home;
  fs::create_directories(home.saved_state());
  // Declared after the temporary home, so HOME is restored before that folder is deleted.
  const ScopedHome no_home(std::nullopt);
  PurgeObservation observed;
  EXPECT_EQ(start_with_real_purge(observed, home.saved_state()), 0);
  EXPECT_EQ(observed.record.steps.back(), "run");
  EXPECT_TRUE(fs::exists(home.saved_state()));
}

TEST(StartUpSavedState, AnAbsentFolderChangesNothing) {
  const TempHome home;
  // Only the outer folder exists. The checks below show that the purge neither creates the levels
  // under it nor removes it.
  fs::create_directories(home.path() / "Library");
  const ScopedHome scoped(home.path());
  PurgeObservation observed;
  EXPECT_EQ(start_with_real_purge(observed, home.saved_state()), 0);
  // False here means the builder was taken and found no folder; an empty optional would not
  // compare equal.
  EXPECT_EQ(observed.folder_present_at_builder, false);
  EXPECT_FALSE(fs::exists(home.path() / "Library" / "Saved Application State"));
  EXPECT_TRUE(fs::exists(home.path() / "Library"));
}

TEST(StartUpSavedState, AFolderWithFilesIsGoneBeforeTheShellExists) {
  const TempHome home;
  fs::create_directories(home.saved_state() / "windows");
  // Each temporary stream is closed at the end of its statement, so the files are on disk before
  // start-up. The nested folder makes a removal that is not recursive fail.
  std::ofstream(home.saved_state() / "windows" / "window_1.data") << "restorable";
  std::ofstream(home.saved_state() / "data.data") << "state";
  const ScopedHome scoped(home.path());
  PurgeObservation observed;
  EXPECT_EQ(start_with_real_purge(observed, home.saved_state()), 0);
  EXPECT_EQ(observed.folder_present_at_builder, false);
  // Only the application's own folder may go; its parent is shared with other applications' saved
  // states.
  EXPECT_TRUE(fs::exists(home.saved_state().parent_path()));
}

// Makes the folder's entries unremovable: the immutable flag where the file system and the process
// allow it (root ignores permission bits), else a read-only folder.
class UnremovableFolder {
 public:
  explicit UnremovableFolder(fs::path folder) : folder_(std::move(folder)) {
    const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
      // The existing flags are kept and one bit is added, because the set call replaces the whole
      // flag word.
      const int immutable = flags | FS_IMMUTABLE_FL;
      // Remembers which of the two locks took hold, as the destructor must undo that one. The set
      // call fails without the needed privilege, and then the permission fallback applies.
      immutable_ = ::ioctl(descriptor, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    if (descriptor >= 0) ::close(descriptor);
    // Removing an entry needs write permission on its folder, so leaving the owner only read and
    // execute blocks deletion while the contents stay visible.
    if (!immutable_) fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  UnremovableFolder(const UnremovableFolder&) = delete;
  UnremovableFolder& operator=(const UnremovableFolder&) = delete;
  // Must run before the temporary home is deleted, or that deletion would fail and leave the
  // folder behind.
  ~UnremovableFolder() {
    if (immutable_) {
      const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        static_cast<void>(::ioctl(descriptor, FS_IOC_SETFLAGS, &flags));
      }
      if (descriptor >= 0) ::close(descriptor);
    } else {
      std::error_code ignored;
      fs::permissions(folder_, fs::perms::owner_all, ignored);
    }
  }

 private:
  fs::path folder_;
  bool immutable_ = false;
};

TEST(StartUpSavedState, AFolderThatCannotBeRemovedLetsStartUpAndTheStatusCommandGoOn) {
  const TempHome home;
  fs::create_directories(home.saved_state());
  std::ofstream(home.saved_state() / "data.data") << "state";
  const ScopedHome scoped(home.path());
  // Declared last so that it is unlocked first, ahead of the restored HOME and the removal of the
  // temporary home.
  const UnremovableFolder locked(home.saved_state());

  PurgeObservation observed;
  EXPECT_EQ(start_with_real_purge(observed, home.saved_state()), 0);
  EXPECT_EQ(observed.record.steps.back(), "run");
  // Guards the premise: had the lock not held, the test would pass without exercising a failed
  // removal.
  ASSERT_TRUE(fs::exists(home.saved_state() / "data.data")) << "the folder could be removed after all";

  const AppHandle app = AppHandle::with_config_dir(home.path() / "config");
  const NullChooser chooser;
  // The status command also removes the saved state, so this sends it against the locked folder
  // and expects the normal answer, not an error.
  EXPECT_EQ(answer_invoke_message(R"({"cmd":"zero_footprint_status","args":{}})", &dispatch_command, app, chooser),
            kStatusAnswer);
}

TEST(StatusCommand, AnswersTheFixedRecordThroughTheShellWhateverTheArguments) {
  const TempHome home;
  const ScopedHome scoped(home.path());
  const AppHandle app = AppHandle::with_config_dir(home.path() / "config");
  const NullChooser chooser;
  for (const std::string_view message :
       {R"({"cmd":"zero_footprint_status"})", R"({"cmd":"zero_footprint_status","args":{}})",
        R"({"cmd":"zero_footprint_status","args":{"localDbBytes":5,"pqcSuite":"x","extra":[1,{"a":null}]}})"}) {
    // Created anew for each message, since the previous status call has just removed it.
    fs::create_directories(home.saved_state() / "windows");
    // The third message passes 5 for `localDbBytes`, yet the expected answer still says 0:
    // arguments do not reach the record.
    EXPECT_EQ(answer_invoke_message(message, &dispatch_command, app, chooser), kStatusAnswer) << message;
    EXPECT_FALSE(fs::exists(home.saved_state())) << message;
  }
}

// ---- The start-up hook ----------------------------------------------------------------------------------

class RecordingWindow final : public WebviewWindow {
 public:
  explicit RecordingWindow(std::string_view label) : label_(label) {}
  [[nodiscard]] std::string_view label() const noexcept override { return label_; }
  [[nodiscard]] std::expected<void, std::string> set_content_protection(bool enabled) override {
    requests.push_back(enabled);
    // Every request is refused after it is noted, so a test can see both that the hook asked and
    // that it carried on.
    return std::unexpected(std::string(kContentProtectionUnsupported));
  }
  std::vector<bool> requests;

 private:
  std::string_view label_;
};

// Offers at most one window, and a null pointer means none. Each label asked for is noted, even
// when nothing matches.
class OneWindowApp final : public ShellApp {
 public:
  explicit OneWindowApp(RecordingWindow* window) : window_(window) {}
  [[nodiscard]] WebviewWindow* get_webview_window(std::string_view label) noexcept override {
    lookups.emplace_back(label);
    return window_ != nullptr && window_->label() == label ? window_ : nullptr;
  }
  std::vector<std::string> lookups;

 private:
  RecordingWindow* window_;
};

TEST(SetupMainWindow, AsksOnceForProtectionOfMainAndIgnoresTheRefusal) {
  RecordingWindow main_window("main");
  OneWindowApp app(&main_window);
  EXPECT_TRUE(setup_main_window(app).has_value());
  // Comparing with a one-element list checks the count as well as the label: a second lookup would
  // fail it.
  EXPECT_EQ(app.lookups, std::vector<std::string>{"main"});
  EXPECT_EQ(main_window.requests, std::vector<bool>{true});
}

TEST(SetupMainWindow, SucceedsWithoutAWindowLabelledMain) {
  RecordingWindow other("settings");
  OneWindowApp app_with_other(&other);
  EXPECT_TRUE(setup_main_window(app_with_other).has_value());
  // A window with another label must not be asked for protection in place of the main one.
  EXPECT_TRUE(other.requests.empty());
  OneWindowApp app_without_windows(nullptr);
  EXPECT_TRUE(setup_main_window(app_without_windows).has_value());
}

// ---- Options and the executable ---------------------------------------------------------------------------

TEST(ShellOptions, OnlyTheAutomationFlagTurnsAutomationOn) {
  EXPECT_TRUE(parse_shell_options(std::vector<std::string>{"--automation"}).automation);
  // The flag counts at any position, and the unknown argument before it is passed over.
  EXPECT_TRUE(parse_shell_options(std::vector<std::string>{"x", "--automation"}).automation);
  EXPECT_FALSE(parse_shell_options(std::vector<std::string>{}).automation);
  // Only the exact text matches: an added value, a single dash or no dash leaves automation off.
  EXPECT_FALSE(parse_shell_options(std::vector<std::string>{"--automation=1", "-automation", "automation"}).automation);
}

struct Finished {
  // Stays -1 when the program could not be started or was ended by a signal, so it cannot be
  // confused with a real exit status.
  int status = -1;
  std::string standard_error;
};

// Runs the application with `environment` only and collects its standard error.
[[nodiscard]] Finished run_application(std::vector<std::string> environment) {
  int pipe_ends[2];
  // Close-on-exec keeps both original pipe ends out of the new program. The copy made for standard
  // error does not inherit that flag, so it is the child's only writing end.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program(QZ_APP_EXECUTABLE);
  std::vector<char*> arguments = {program.data(), nullptr};
  std::vector<char*> variables;
  // These pointers refer to the strings in `environment`, which must stay unchanged until the
  // spawn call returns.
  for (auto& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number itself, so `spawned` is checked and not errno.
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  Finished finished;
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return finished;
  }
  char buffer[4096];
  // Reads to end of file before waiting, since a child blocked on a full pipe would never exit.
  // The end arrives only because the parent has already closed its own writing end.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    finished.standard_error.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int wait_status = 0;
  // A signal can interrupt the wait; trying again avoids leaving an unreaped child and an unset
  // status.
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return finished;
}

// The child gets only the listed variables, so it finds no display even when the tests run on a
// desktop. The folder's absence afterwards shows that the purge comes before GTK is initialised.
TEST(Application, WithoutADisplayRemovesTheSavedStateThenEndsWithStatus101) {
  const TempHome home;
  fs::create_directories(home.saved_state() / "windows");
  // GTK keeps memory until the process ends; a leak report would replace the exit status.
  const Finished finished = run_application({"HOME=" + home.path().string(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(finished.status, 101);
  EXPECT_EQ(finished.standard_error,
            "error while running Qor-Zelvar WebKitGTK application: failed to initialise GTK: no DISPLAY or "
            "WAYLAND_DISPLAY is set\n");
  EXPECT_FALSE(fs::exists(home.saved_state()));
}

}  // namespace
}  // namespace qor_zelvar_native::shell
