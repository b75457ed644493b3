/*
 * Runs the application's start in a fixed order: purge the saved state, make and fill the builder,
 * build the configuration on a thread with its own stack size, then run the builder on the calling
 * thread. Each stage reports failure as text in an expected value, and start_up turns the first
 * one into a line on the error stream and a fatal status. The configuration thread is joined
 * before its result is read, so the two threads share that result without a lock.
 */
#include "qor_zelvar_native/shell/start_up.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <utility>

#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_native::shell {
namespace {

// Ties the attributes to a scope, so each early return releases them. Copying is off because two
// owners would destroy the same attributes twice.
class ThreadAttributes {
 public:
  ThreadAttributes() noexcept : status_(pthread_attr_init(&attributes_)) {}
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    // Attributes whose initialisation failed must not be destroyed.
    if (status_ == 0) pthread_attr_destroy(&attributes_);
  }
  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] pthread_attr_t* get() noexcept { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  int status_;
};

// Has the signature pthread_create asks for; the argument points to the caller's callable, which
// is borrowed and not freed here.
void* run_work(void* work) noexcept {
  auto& task = *static_cast<std::move_only_function<void()>*>(work);
  try {
    task();
  } catch (...) {
    // The work reports its own failures; nothing may unwind out of a thread's start routine.
  }
  return nullptr;
}

// The pthread functions return their error number instead of setting errno, so it is passed in.
[[nodiscard]] std::string spawn_failure(int error) {
  return "failed to spawn thread: " + qor_zelvar_platform::text::os_error_text(error);
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::move_only_function<void()> work) {
  ThreadAttributes attributes;
  if (attributes.status() != 0) return std::unexpected(spawn_failure(attributes.status()));
  // The system refuses a size below its minimum, and that comes back as a spawn failure before any
  // thread exists.
  if (const int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
    return std::unexpected(spawn_failure(error));
  }
  pthread_t thread{};
  if (const int error = pthread_create(&thread, attributes.get(), &run_work, &work); error != 0) {
    return std::unexpected(spawn_failure(error));
  }
  // `work` lives on this frame, so the thread is always joined before it is released.
  if (const int error = pthread_join(thread, nullptr); error != 0) return std::unexpected(spawn_failure(error));
  return {};
}

int start_up(const StartUpSteps& steps, std::ostream& errors) {
  steps.purge_saved_state();
  std::unique_ptr<ShellBuilder> builder = steps.default_builder();
  builder->setup(steps.setup_hook).invoke_handler(steps.dispatcher);

  // Stays empty until the thread stores a result, which keeps "nothing was produced" apart from a
  // configuration error.
  std::optional<std::expected<ApplicationConfig, std::string>> built;
  const auto spawned = run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    // Exceptions are turned into text here because run_work swallows whatever reaches it, and the
    // reason would be lost.
    try {
      built = steps.build_context();
    } catch (const std::exception& failure) {
      built = std::unexpected(std::string(failure.what()));
    } catch (...) {
      built = std::unexpected(std::string("unknown failure"));
    }
  });
  if (!spawned) {
    errors << spawned.error() << '\n';
    return kFatalExitStatus;
  }
  // The first test is for a result at all, the second for a successful one; only after both may
  // the configuration be moved out below.
  if (!built || !*built) {
    errors << kContextFailedText << ": " << (built ? built->error() : std::string("no result")) << '\n';
    return kFatalExitStatus;
  }

  std::expected<void, std::string> ran;
  try {
    ran = builder->run(std::move(**built));
  } catch (const std::exception& failure) {
    ran = std::unexpected(std::string(failure.what()));
  }
  if (!ran) {
    errors << "error while running " << kProductName << ' ' << kShellName << " application: " << ran.error() << '\n';
    return kFatalExitStatus;
  }
  return 0;
}

// Succeeds whether or not the window exists and whether or not protection could be set, so this
// hook does not stop the start.
std::expected<void, std::string> setup_main_window(ShellApp& app) {
  if (WebviewWindow* window = app.get_webview_window(kMainWindowLabel); window != nullptr) {
    // Where the platform cannot protect the window it shows unprotected; that is no reason to stop.
    static_cast<void>(window->set_content_protection(true));
  }
  return {};
}

}  // namespace qor_zelvar_native::shell
