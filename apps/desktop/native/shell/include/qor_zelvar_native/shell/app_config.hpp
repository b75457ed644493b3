#pragma once
// The compiled-in application configuration: names, the one window, its content security policy and
// permissions, and the embedded front end. Built once at start-up and never changed afterwards.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_native/shell/assets.hpp"

namespace qor_zelvar_native::shell {

inline constexpr std::string_view kProductName = "Qor-Zelvar";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kMainWindowLabel = "main";

// The permission on which the window frame's drag regions rely.
inline constexpr std::string_view kStartDraggingPermission = "core:window:allow-start-dragging";

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr std::size_t kWindowIconSide = 32;
using WindowIconPixels = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;  // RGBA rows

struct WindowConfig {
  std::string_view label = kMainWindowLabel;
  std::string_view page = "index.html";  // an entry of the embedded assets, without its leading "/"
  std::string_view title = "Qor-Zelvar";
  int width = 960;  // logical pixels
  int height = 660;
  int min_width = 820;
  int min_height = 560;
  // No maximum size; the position is the window manager's choice.
  // The page fills the whole window and the window buttons float over its top left corner.
  bool overlay_title_bar = true;
  bool title_visible = false;
  Rgba background{0x0B, 0x0C, 0x0F, 0xFF};  // the page's own background colour
};

// The window's one capability: the shell's default core permissions plus window dragging.
struct Capability {
  std::string_view identifier;
  std::string_view window;
  std::span<const std::string_view> permissions;
  [[nodiscard]] bool grants(std::string_view permission) const noexcept;
};

// The two hosts of connect-src, fixed when the application is built.
struct PolicySettings {
  std::string_view relay_domain;       // every https subdomain of it may be reached
  std::string_view object_store_host;  // reached over https through pre-signed URLs
};

struct ApplicationConfig {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view identifier;
  std::span<const std::string_view> bundle_icons;
  std::span<const std::uint8_t> default_window_icon;  // kWindowIconSide² RGBA pixels, opaque
  WindowConfig window;
  Capability capability;
  // The policy as configured, and as the shell serves it: with the script hashes added to script-src.
  std::string content_security_policy;
  std::string served_content_security_policy;
  EmbeddedSite assets;
};

// "default-src 'self'; script-src 'self'; … frame-ancestors 'none'" with the two hosts filled in.
[[nodiscard]] std::string content_security_policy(const PolicySettings& settings);

// The policy with "'sha256-<digest>'" for each script, in table order, after script-src's 'self'.
[[nodiscard]] std::string with_script_hashes(std::string_view policy, std::span<const ScriptHash> scripts);

// The configuration over one embedded table. Fails when the table has no entry page or not exactly the
// three scripts (application module, PDF library, its worker), or when a host setting is not a plain
// lower-case host name.
[[nodiscard]] std::expected<ApplicationConfig, std::string> build_application_config(EmbeddedSite site,
                                                                                     const PolicySettings& settings);

// The hosts this build was configured with.
[[nodiscard]] PolicySettings compiled_policy_settings() noexcept;

// The configuration of this build: its embedded front end and its hosts (src/run.cpp).
[[nodiscard]] std::expected<ApplicationConfig, std::string> build_compiled_application_config();

// The default window icon: a blue ring with a light core on the window's background colour.
[[nodiscard]] const WindowIconPixels& default_window_icon() noexcept;

}  // namespace qor_zelvar_native::shell
