/*
 * Builds the application configuration from an embedded asset table and two host settings. The
 * hosts are checked first, then the table's entry page and script count, and the first failure
 * returns an error text instead of a configuration. Only then is the policy text assembled and a
 * second copy made with the script hashes added. The icon is computed at compile time, and the
 * configuration refers to it, the name lists and the asset table through views, so that storage
 * must outlive it.
 */
#include "qor_zelvar_native/shell/app_config.hpp"

#include <algorithm>
#include <cstddef>

#include "qor_zelvar_native/app_handle.hpp"

#ifndef QZ_RELAY_DOMAIN
#error "QZ_RELAY_DOMAIN must name the relay service's domain"
#endif
#ifndef QZ_OBJECT_STORE_HOST
#error "QZ_OBJECT_STORE_HOST must name the object store's host"
#endif

namespace qor_zelvar_native::shell {
namespace {

// At namespace scope because the configuration keeps only a span over it; a local array would
// leave that span dangling.
constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

constexpr std::array<std::string_view, 2> kMainWindowPermissions = {"core:default", kStartDraggingPermission};

// Shared by the code that writes the policy and the code that searches it: if the two spellings
// differed, the hashes would silently not be inserted.
constexpr std::string_view kScriptSourceSelf = "script-src 'self'";
// The error text in build_application_config spells this number out, so change both together.
constexpr std::size_t kExpectedScripts = 3;

// Letters, digits, "-" and "." only, not starting or ending with ".": nothing that could end a source
// expression or a directive.
[[nodiscard]] bool is_plain_host_name(std::string_view host) noexcept {
  // The empty test comes first because front() and back() are undefined on an empty view.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(
      host, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// Same value as the default WindowConfig::background, but held separately.
constexpr Rgba kIconBackground{0x0B, 0x0C, 0x0F, 0xFF};
constexpr Rgba kIconRing{0x52, 0x71, 0xFF, 0xFF};
constexpr Rgba kIconCore{0xF4, 0xF4, 0xF6, 0xFF};

constexpr WindowIconPixels make_window_icon() {
  WindowIconPixels pixels{};
  // Squared distances from the centre (15.5, 15.5), doubled to stay in integers: (2x-31)² + (2y-31)².
  constexpr int kRingOuter = 26 * 26;
  // Doubling the coordinates doubles the radii: the ring spans 10 to 13 pixels from the centre and
  // the core reaches 4.5. Pixel (4, 15) gives 23² + 1² = 530, between 400 and 676, so it is ring;
  // pixel (0, 0) gives 1922 and is background.
  constexpr int kRingInner = 20 * 20;
  constexpr int kCore = 9 * 9;
  for (std::size_t y = 0; y < kWindowIconSide; ++y) {
    for (std::size_t x = 0; x < kWindowIconSide; ++x) {
      const int dx = 2 * static_cast<int>(x) - 31;
      const int dy = 2 * static_cast<int>(y) - 31;
      const int distance = dx * dx + dy * dy;
      const Rgba colour = distance <= kCore                                    ? kIconCore
                          : (distance <= kRingOuter && distance >= kRingInner) ? kIconRing
                                                                               : kIconBackground;
      // Row by row, four bytes a pixel: x = 1, y = 2 starts at 4 * (2 * 32 + 1) = 260.
      const std::size_t offset = 4 * (y * kWindowIconSide + x);
      pixels[offset] = colour.red;
      pixels[offset + 1] = colour.green;
      pixels[offset + 2] = colour.blue;
      pixels[offset + 3] = colour.alpha;
    }
  }
  return pixels;
}

constexpr WindowIconPixels kWindowIcon = make_window_icon();
static_assert(kWindowIcon.size() == 4096);

}  // namespace

// Exact text match; a set name such as "core:default" is not expanded.
bool Capability::grants(std::string_view permission) const noexcept {
  return std::ranges::find(permissions, permission) != permissions.end();
}

std::string content_security_policy(const PolicySettings& settings) {
  std::string policy;
  policy += "default-src 'self'; ";
  policy += kScriptSourceSelf;
  // The wildcard matches subdomains of the relay domain, not the domain itself.
  policy += "; worker-src 'self' blob:; style-src 'self'; connect-src 'self' https://*.";
  policy += settings.relay_domain;
  policy += " https://";
  policy += settings.object_store_host;
  policy +=
      "; img-src 'self' data: blob:; media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
      "frame-ancestors 'none'";
  return policy;
}

std::string with_script_hashes(std::string_view policy, std::span<const ScriptHash> scripts) {
  std::string sources;
  for (const ScriptHash& script : scripts) {
    sources += " 'sha256-";
    sources += script.sha256_base64;
    sources += '\'';
  }
  std::string served(policy);
  const std::size_t directive = served.find(kScriptSourceSelf);
  // Inserting right after 'self' keeps the hashes ahead of the directive's closing semicolon. A
  // policy without that text comes back unchanged.
  if (directive != std::string::npos) served.insert(directive + kScriptSourceSelf.size(), sources);
  return served;
}

std::expected<ApplicationConfig, std::string> build_application_config(EmbeddedSite site,
                                                                       const PolicySettings& settings) {
  if (!is_plain_host_name(settings.relay_domain)) {
    return std::unexpected("the relay service's domain is not a host name: " + std::string(settings.relay_domain));
  }
  if (!is_plain_host_name(settings.object_store_host)) {
    return std::unexpected("the object store's host is not a host name: " + std::string(settings.object_store_host));
  }
  ApplicationConfig config;
  const std::string page_path = "/" + std::string(config.window.page);
  if (std::ranges::find(site.entries, std::string_view(page_path), &AssetEntry::path) == site.entries.end()) {
    return std::unexpected("the embedded assets have no entry page " + page_path);
  }
  // Only the number of hashes is checked here, not their paths.
  if (site.script_hashes.size() != kExpectedScripts) {
    return std::unexpected("the embedded assets hold " + std::to_string(site.script_hashes.size()) +
                           " script files instead of 3 (application module, PDF library, its worker)");
  }
  config.identifier = kApplicationIdentifier;
  config.bundle_icons = kBundleIcons;
  config.default_window_icon = kWindowIcon;
  config.capability =
      Capability{.identifier = "main-capability", .window = kMainWindowLabel, .permissions = kMainWindowPermissions};
  config.content_security_policy = content_security_policy(settings);
  config.served_content_security_policy = with_script_hashes(config.content_security_policy, site.script_hashes);
  config.assets = site;
  return config;
}

// Hands the build's values over unchecked; build_application_config rejects malformed ones.
PolicySettings compiled_policy_settings() noexcept {
  return PolicySettings{.relay_domain = QZ_RELAY_DOMAIN, .object_store_host = QZ_OBJECT_STORE_HOST};
}

const WindowIconPixels& default_window_icon() noexcept {
  return kWindowIcon;
}

}  // namespace qor_zelvar_native::shell
