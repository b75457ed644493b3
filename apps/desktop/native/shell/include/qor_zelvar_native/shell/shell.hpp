#pragma once
// What the start-up needs from a desktop web-view shell: a builder on which the start-up hook and the
// command dispatcher are set, a run operation that owns the main thread's event loop, and, inside the
// hook, a lookup of the web-view window by its label.
#include <expected>
#include <string>
#include <string_view>

#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/shell/app_config.hpp"

namespace qor_zelvar_native::shell {

// The shell's answer where the platform has no way to keep a window out of screen captures.
inline constexpr std::string_view kContentProtectionUnsupported = "unsupported";

// One window filled by one web view.
class WebviewWindow {
 public:
  WebviewWindow() = default;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;
  virtual ~WebviewWindow() = default;

  [[nodiscard]] virtual std::string_view label() const noexcept = 0;
  // Keeps the window's contents out of screenshots, screen recordings and screen sharing, or fails
  // with the shell's reason (kContentProtectionUnsupported on X11 and Wayland, which have no such control).
  [[nodiscard]] virtual std::expected<void, std::string> set_content_protection(bool enabled) = 0;
};

// The running application, as the start-up hook sees it.
class ShellApp {
 public:
  ShellApp() = default;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;
  virtual ~ShellApp() = default;

  // The web-view window of that label; nullptr when there is none or the window holds no web view.
  [[nodiscard]] virtual WebviewWindow* get_webview_window(std::string_view label) noexcept = 0;
};

// Called once on the main thread when the event loop has started and the window exists; an error stops
// the start-up.
using SetupHook = std::expected<void, std::string> (*)(ShellApp& app);
// Called on the main thread for every command call of the page (qor_zelvar_native::dispatch_command).
using CommandDispatcher = bool (*)(const Call& call);

class ShellBuilder {
 public:
  ShellBuilder() = default;
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;
  virtual ~ShellBuilder() = default;

  virtual ShellBuilder& setup(SetupHook hook) = 0;
  virtual ShellBuilder& invoke_handler(CommandDispatcher dispatcher) = 0;
  // Runs the event loop on the calling thread until the user quits: once the loop has started it
  // creates the configured window and calls the start-up hook. Fails with the shell's error text.
  [[nodiscard]] virtual std::expected<void, std::string> run(ApplicationConfig context) = 0;
};

}  // namespace qor_zelvar_native::shell
