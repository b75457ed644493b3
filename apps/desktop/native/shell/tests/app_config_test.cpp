// The compiled-in configuration and its content security policy.
#include "qor_zelvar_native/shell/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "test_page_files.hpp"

namespace qor_zelvar_native::shell {
namespace {

constexpr PolicySettings kSettings{.relay_domain = "relay.test", .object_store_host = "objects.example.net"};

// The directive table of the policy, written out by hand.
constexpr std::string_view kExpectedPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self'; "
    "connect-src 'self' https://*.relay.test https://objects.example.net; img-src 'self' data: blob:; "
    "media-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// Finds the file by its exact path among the test page's plain files and hashes those bytes, so
// the expected value doesn't lean on the hashes stored in the embedded table. The single quotes
// belong to the result, because a policy's hash source is written with them.
[[nodiscard]] std::string source_hash_of(std::string_view path) {
  for (const auto& file : qz_shell_test::test_page_files()) {
    if (file.path == path) {
      return "'sha256-" +
             qor_zelvar_platform::base64::encode(qor_zelvar_platform::sha2::sha256(file.content),
                                                 qor_zelvar_platform::base64::Variant::Standard) +
             "'";
    }
  }
  // A path that isn't there gives a text no policy contains, so the comparison fails and its
  // message names the path.
  return "(missing " + std::string(path) + ")";
}

TEST(ContentSecurityPolicy, ListsTheDirectivesInOrderWithTheHostsFilledIn) {
  EXPECT_EQ(content_security_policy(kSettings), kExpectedPolicy);
}

// The hashes follow 'self' in path order: index-shelltest.js, then pdf-shelltest.js, then
// pdf.worker.min-shelltest.mjs, since '-' sorts before '.'. The plain policy in the same
// configuration stays free of hashes, so the two fields must not be swapped.
TEST(ContentSecurityPolicy, ServedPolicyAddsTheModuleLibraryAndWorkerHashesToScriptSrc) {
  const auto config = build_application_config(test_page_site(), kSettings);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->content_security_policy, kExpectedPolicy);
  const std::string expected = "default-src 'self'; script-src 'self' " + source_hash_of("/assets/index-shelltest.js") +
                               " " + source_hash_of("/assets/pdf-shelltest.js") + " " +
                               source_hash_of("/assets/pdf.worker.min-shelltest.mjs") +
                               "; worker-src 'self' blob:; style-src 'self'; "
                               "connect-src 'self' https://*.relay.test https://objects.example.net; "
                               "img-src 'self' data: blob:; media-src 'self' blob:; object-src 'none'; "
                               "base-uri 'none'; frame-ancestors 'none'";
  EXPECT_EQ(config->served_content_security_policy, expected);
}

TEST(ContentSecurityPolicy, NeverAllowsEvalOrInlineScript) {
  const auto config = build_application_config(test_page_site(), kSettings);
  ASSERT_TRUE(config.has_value()) << config.error();
  for (const std::string_view forbidden : {"unsafe-eval", "unsafe-inline", "*;", " * ", "http:"}) {
    EXPECT_EQ(config->served_content_security_policy.find(forbidden), std::string::npos) << forbidden;
  }
}

TEST(ApplicationConfig, HoldsTheApplicationAndWindowRecords) {
  const auto config = build_application_config(test_page_site(), kSettings);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->product_name, "Qor-Zelvar");
  EXPECT_EQ(config->version, "0.1.3");
  EXPECT_EQ(config->identifier, "morva.pyrent.qorzelvar");
  const std::vector<std::string_view> icons(config->bundle_icons.begin(), config->bundle_icons.end());
  // The outer parentheses keep the commas of the braced list within one macro argument. Comparing
  // whole vectors checks the order of the icons as well as their names.
  EXPECT_EQ(icons, (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                  "icons/icon.icns", "icons/icon.ico"}));
  const WindowConfig& window = config->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Qor-Zelvar");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(960, 660));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(820, 560));
  EXPECT_TRUE(window.overlay_title_bar);
  EXPECT_FALSE(window.title_visible);
  EXPECT_EQ(window.background, (Rgba{0x0B, 0x0C, 0x0F, 0xFF}));
}

TEST(ApplicationConfig, MainWindowMayStartDraggingBesidesTheCoreDefaults) {
  const auto config = build_application_config(test_page_site(), kSettings);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->capability.window, "main");
  EXPECT_TRUE(config->capability.grants("core:default"));
  EXPECT_TRUE(config->capability.grants("core:window:allow-start-dragging"));
  // The grants are checked from both sides: a capability that simply granted everything would pass
  // the two lines above and fail here.
  EXPECT_FALSE(config->capability.grants("core:window:allow-set-content-protected"));
}

TEST(ApplicationConfig, DefaultWindowIconIsAnOpaque32By32RgbaImage) {
  const auto config = build_application_config(test_page_site(), kSettings);
  ASSERT_TRUE(config.has_value()) << config.error();
  // 32 by 32 pixels at 4 bytes each make 4096 bytes. The check must stop the test when it fails,
  // because the loop below relies on whole pixels.
  ASSERT_EQ(config->default_window_icon.size(), 4096u);
  // Alpha is the fourth byte of each RGBA pixel, so the walk starts at 3 and goes on by 4; index
  // 7, for instance, is reported as pixel 7 / 4 = 1.
  for (std::size_t alpha = 3; alpha < config->default_window_icon.size(); alpha += 4) {
    ASSERT_EQ(config->default_window_icon[alpha], 0xFF) << "pixel " << alpha / 4;
  }
}

// Runs the host settings compiled into this build through the same checks as the test hosts, so a
// build configured with an unusable host name fails here.
TEST(ApplicationConfig, ThisBuildsHostSettingsMakeAValidPolicy) {
  const auto config = build_application_config(test_page_site(), compiled_policy_settings());
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_NE(config->content_security_policy.find("https://*." + std::string(compiled_policy_settings().relay_domain)),
            std::string::npos);
}

class UnusableHostSetting : public testing::TestWithParam<std::string_view> {};

// Each bad value is tried once as the relay domain and once as the object store host. The other
// host is valid each time, so the refusal must come from the value under test.
TEST_P(UnusableHostSetting, StopsTheConfigurationFromBeingBuilt) {
  EXPECT_FALSE(build_application_config(test_page_site(), {.relay_domain = GetParam(), .object_store_host = "o.test"}));
  EXPECT_FALSE(build_application_config(test_page_site(), {.relay_domain = "r.test", .object_store_host = GetParam()}));
}

// A semicolon would end the directive and start a new one, and a space would add a further source
// to it. The other values are an empty name, upper case, empty labels from a leading, trailing or
// doubled dot, and a path, port or wildcard where a bare host is wanted.
INSTANTIATE_TEST_SUITE_P(NotPlainHostNames, UnusableHostSetting,
                         testing::Values("", "relay.test; script-src *", "relay.test 'unsafe-eval'", "Relay.Test",
                                         ".relay.test", "relay.test.", "relay..test", "relay.test/path",
                                         "relay.test:443", "*.relay.test"));

TEST(ApplicationConfig, RefusesATableWithoutTheEntryPage) {
  const EmbeddedSite page = test_page_site();
  // A named local, so that the entries outlive the call that builds a configuration from them.
  std::vector<AssetEntry> without_index;
  std::ranges::copy_if(page.entries, std::back_inserter(without_index),
                       [](const AssetEntry& entry) { return entry.path != "/index.html"; });
  const auto config =
      build_application_config({.entries = without_index, .script_hashes = page.script_hashes}, kSettings);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), "the embedded assets have no entry page /index.html");
}

TEST(ApplicationConfig, RefusesATableWithoutExactlyThreeScripts) {
  const EmbeddedSite page = test_page_site();
  // The array below reads hashes 0 to 2 and first(2) needs at least two, so any other count must
  // end the test before them.
  ASSERT_EQ(page.script_hashes.size(), 3u);
  // Keeps the three real hashes and adds a fourth, so that with the two-hash call below both sides
  // of the required count are tried.
  const std::array<ScriptHash, 4> four = {page.script_hashes[0], page.script_hashes[1], page.script_hashes[2],
                                          ScriptHash{"/assets/extra.js", "AAAA"}};
  EXPECT_FALSE(
      build_application_config({.entries = page.entries, .script_hashes = page.script_hashes.first(2)}, kSettings));
  EXPECT_FALSE(build_application_config({.entries = page.entries, .script_hashes = four}, kSettings));
}

}  // namespace
}  // namespace qor_zelvar_native::shell
