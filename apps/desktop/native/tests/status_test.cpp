// The status command: a fixed record, and the window-restoration state removed on every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bridge_call.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using qz_native_test::call;

// The record as the status command is described, keys in table order, the dot U+00B7.
constexpr std::string_view kStatusJson =
    "{\"localDbBytes\":0,\"historyEntries\":0,\"zeroizeEnforced\":true,\"burnOnReceiveLocked\":true,"
    "\"pqcSuite\":\"Wire v2 \xC2\xB7 ML-KEM-1024 + X25519 + Split-Key AES-256-GCM\"}";

// HOME points into a temporary folder before any command runs, because the command deletes a path
// below it and must not reach the real home folder. home_ is declared first since the other
// members are built from it.
class StatusCommand : public testing::Test {
 protected:
  qz_native_test::TempFolder home_;
  qz_native_test::ScopedEnv home_variable_{"HOME", home_.path().string()};
  fs::path saved_state_ = home_.path() / "Library" / "Saved Application State" / "morva.pyrent.qorzelvar.savedState";

  // Includes a subfolder with its own file, so only a recursive removal clears it.
  void make_saved_state() {
    fs::create_directories(saved_state_ / "windows");
    std::ofstream(saved_state_ / "data.data") << "window frames";
    std::ofstream(saved_state_ / "windows" / "1.plist") << "plist";
  }
};

TEST_F(StatusCommand, AnswersTheFixedRecordWhateverTheArguments) {
  // The arguments are ignored, not validated: null and an array are accepted, and the localDbBytes
  // of 5 does not show up in the answer.
  for (const std::string_view args : {"{}", "null", R"({"junk":[1,{"a":null}],"localDbBytes":5})", "[1,2]"}) {
    const auto answer = call("zero_footprint_status", args);
    ASSERT_TRUE(answer.has_value()) << args << ": " << answer.error();
    EXPECT_EQ(*answer, kStatusJson) << args;
  }
}

TEST_F(StatusCommand, RemovesTheWindowRestorationFolderOnEveryCall) {
  make_saved_state();
  ASSERT_TRUE(call("zero_footprint_status", "{}").has_value());
  EXPECT_FALSE(fs::exists(saved_state_));
  EXPECT_TRUE(fs::exists(saved_state_.parent_path())) << "only the application's own folder goes";

  // A second round catches a cleanup that runs only once per process.
  make_saved_state();
  ASSERT_TRUE(call("zero_footprint_status", "{}").has_value());
  EXPECT_FALSE(fs::exists(saved_state_));
}

TEST_F(StatusCommand, RemovesALinkInPlaceOfTheFolderButNotWhatItPointsTo) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "keep";
  fs::create_directories(saved_state_.parent_path());
  fs::create_directory_symlink(elsewhere, saved_state_);

  ASSERT_TRUE(call("zero_footprint_status", "{}").has_value());
  // symlink_status looks at the link itself, whereas a plain exists follows it and would also
  // report absence for a link whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(saved_state_)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

TEST_F(StatusCommand, LeavesADanglingLinkAloneAndStillAnswers) {
  fs::create_directories(saved_state_.parent_path());
  fs::create_symlink(home_.path() / "missing", saved_state_);
  const auto answer = call("zero_footprint_status", "{}");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, kStatusJson);
  // exists would be false here whether or not the link was removed, so the check asks for the link
  // itself.
  EXPECT_TRUE(fs::is_symlink(saved_state_)) << "a path whose metadata cannot be read counts as absent";
}

TEST_F(StatusCommand, AnswersWithoutAHomeVariable) {
  make_saved_state();
  // Shadows the fixture's HOME for this test; on the way out the temporary value returns first,
  // then the original. Without HOME the command has no path to clean, so the folder stays and the
  // answer is unchanged.
  const qz_native_test::ScopedEnv no_home("HOME", std::nullopt);
  const auto answer = call("zero_footprint_status", "{}");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, kStatusJson);
  EXPECT_TRUE(fs::exists(saved_state_));
}

}  // namespace
