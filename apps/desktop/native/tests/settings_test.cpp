// The settings file through the bridge: where it lives, what a save writes and with which modes, what
// a load answers for a first run, a stored record and a damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge_call.hpp"
#include "qor_zelvar_native/app_handle.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using qz_native_test::call;

// A failed stat gives 0xFFFF, which no real result can equal because the mask keeps only the low
// twelve bits (at most 0xFFF). A missing path therefore fails a mode check instead of passing it
// by chance.
[[nodiscard]] unsigned mode_of(const fs::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return 0xFFFF;
  return metadata.st_mode & 07777;
}

// Reads raw bytes, so comparisons are exact. A file that cannot be opened gives an empty string,
// the same as an empty file.
[[nodiscard]] std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Member order matters: temp_ has to exist before the variables and paths built from it, and since
// destruction runs backwards, the environment is restored before the folder is deleted. Neither
// "config" nor "home" is created here, so each test starts as a first run unless it makes them
// itself.
class SettingsFile : public testing::Test {
 protected:
  qz_native_test::TempFolder temp_;
  qz_native_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  qz_native_test::ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
  fs::path folder_ = temp_.path() / "config" / "morva.pyrent.qorzelvar";
  fs::path file_ = folder_ / "team-key-slot.json";
};

TEST_F(SettingsFile, FirstRunLoadsNullAndCreatesNothing) {
  const auto loaded = call("load_team_credential", "{}");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, "null");
  EXPECT_FALSE(fs::exists(temp_.path() / "config"));
  EXPECT_FALSE(fs::exists(temp_.path() / "home"));
}

TEST_F(SettingsFile, SaveWritesCompactRecordThatLoadsBack) {
  const auto saved = call(
      "save_team_credential",
      R"({"credential":{"defaultVaultDir":"/srv/vault \u00e9","tenantHash":"th_0123456789abcdef0123456789abcdef"}})");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, "true");
  EXPECT_EQ(content_of(file_),
            "{\"tenantHash\":\"th_0123456789abcdef0123456789abcdef\",\"defaultVaultDir\":\"/srv/vault \xC3\xA9\"}");

  const auto loaded = call("load_team_credential", "{}");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, content_of(file_));
}

TEST_F(SettingsFile, RecordWithoutFolderIsStoredWithNullAndLoadsBackWithoutFolder) {
  ASSERT_TRUE(call("save_team_credential", R"({"credential":{"tenantHash":"th_a"}})").has_value());
  EXPECT_EQ(content_of(file_), R"({"tenantHash":"th_a","defaultVaultDir":null})");
  EXPECT_EQ(call("load_team_credential", "{}").value_or(""), R"({"tenantHash":"th_a","defaultVaultDir":null})");
}

TEST_F(SettingsFile, SaveSetsOwnerOnlyModesEvenOnWiderExistingOnes) {
  // With the mask cleared, the narrow modes checked below cannot be owed to the umask. It is
  // process-wide, so it is put back before the first assertion, which could otherwise leave the
  // test early and pass the change on to later tests.
  const mode_t previous_mask = ::umask(0);
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0777);
  std::ofstream(file_) << "{}";
  ::chmod(file_.c_str(), 0666);

  // A credential may also be an array, read by position: tenantHash first, then defaultVaultDir.
  const auto saved = call("save_team_credential", R"({"credential":["th_b","/v"]})");
  ::umask(previous_mask);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(mode_of(folder_), 0700U);
  EXPECT_EQ(mode_of(file_), 0600U);
  EXPECT_EQ(content_of(file_), R"({"tenantHash":"th_b","defaultVaultDir":"/v"})");
}

TEST_F(SettingsFile, SaveCreatesMissingParentsUnderAStrictMask) {
  // This mask removes the owner's write bit too: a folder requested as 0700 would come out as 0500
  // and a file requested as 0600 as 0400. Seeing the full modes afterwards shows that the save
  // does not depend on the mask, even for parents it has to create.
  const mode_t previous_mask = ::umask(0277);
  const auto saved = call("save_team_credential", R"({"credential":{"tenantHash":"th_c"}})");
  ::umask(previous_mask);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(mode_of(folder_), 0700U);
  EXPECT_EQ(mode_of(file_), 0600U);
}

TEST_F(SettingsFile, SecondSaveReplacesTheFirstWhole) {
  ASSERT_TRUE(
      call("save_team_credential", R"({"credential":{"tenantHash":"th_long_first","defaultVaultDir":"/a/b/c"}})")
          .has_value());
  ASSERT_TRUE(call("save_team_credential", R"({"credential":{"tenantHash":"th_2"}})").has_value());
  // The shorter record replaces the longer one with no tail left behind, and the first save's
  // folder is not carried over: the missing field becomes null.
  EXPECT_EQ(content_of(file_), R"({"tenantHash":"th_2","defaultVaultDir":null})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << "no leftovers";
}

TEST_F(SettingsFile, FailedSaveLeavesThePreviousFileWhole) {
  ASSERT_TRUE(call("save_team_credential", R"({"credential":{"tenantHash":"th_kept"}})").has_value());
  const std::string before = content_of(file_);
  // A folder where the new content would be written makes the write fail before the file is touched.
  fs::create_directory(folder_ / "team-key-slot.json.new");

  const auto saved = call("save_team_credential", R"({"credential":{"tenantHash":"th_lost"}})");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(content_of(file_), before);
}

TEST_F(SettingsFile, SaveIntoAFolderPathThatIsAFileReportsTheSystemText) {
  // The parent is a real folder and only its last component is a regular file, so the error comes
  // from creating the settings folder, before any record could be written.
  fs::create_directories(temp_.path() / "config");
  std::ofstream(folder_) << "not a folder";
  const auto saved = call("save_team_credential", R"({"credential":{"tenantHash":"th_x"}})");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "File exists (os error 17)");
}

struct DamagedFileCase {
  // Serves as the test name suffix, so it must be unique and made of characters GoogleTest accepts
  // in names.
  std::string name;
  std::string content;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of a dump
// of the struct.
void PrintTo(const DamagedFileCase& c, std::ostream* out) {
  *out << c.name;
}

// SettingsFile already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DamagedSettingsFile : public SettingsFile, public testing::WithParamInterface<DamagedFileCase> {};

TEST_P(DamagedSettingsFile, LoadReportsTheReaderMessageAndLeavesTheFile) {
  fs::create_directories(folder_);
  std::ofstream(file_, std::ios::binary) << GetParam().content;
  const auto loaded = call("load_team_credential", "{}");
  ASSERT_FALSE(loaded.has_value());
  // The position is where reading stopped. In TenantNotText the brace, the quoted key and the
  // colon take 14 characters, so the 7 stands at column 15; an empty file stops at column 0.
  EXPECT_EQ(loaded.error(), GetParam().error);
  // A load never repairs or removes a damaged record; the bytes stay as they were.
  EXPECT_EQ(content_of(file_), GetParam().content);
}

// serde_json's wording for these texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSettingsFile,
    testing::Values(DamagedFileCase{"NotJson", "#tenantHash=th_a", "expected value at line 1 column 1"},
                    DamagedFileCase{"BrokenLiteral", "tru", "EOF while parsing a value at line 1 column 3"},
                    DamagedFileCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
                    DamagedFileCase{"TwoObjects", "{\"tenantHash\":\"a\"}\n{\"tenantHash\":\"b\"}",
                                    "trailing characters at line 2 column 1"},
                    DamagedFileCase{"TenantNotText", R"({"tenantHash":7})",
                                    "invalid type: integer `7`, expected a string at line 1 column 15"}),
    [](const testing::TestParamInfo<DamagedFileCase>& info) { return info.param.name; });

TEST_F(SettingsFile, LoadOfAFolderInPlaceOfTheFileReportsTheSystemText) {
  fs::create_directories(file_);
  const auto loaded = call("load_team_credential", "{}");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

// tenantHash is required and must be a string, defaultVaultDir may be missing or null, and unknown
// keys are skipped. The array form is stricter: it needs exactly two elements, so ["th_a"] fails
// although an object without the folder is accepted. Unlike the messages for a damaged file, these
// carry no line or column, since the arguments are already parsed when the command receives them.
TEST_F(SettingsFile, CredentialArgumentIsReadByTheRecordRules) {
  struct Case {
    std::string_view args;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"credential":{"tenantHash":"th_a","defaultVaultDir":null}})", ""},
      {R"({"credential":{"tenantHash":"th_a","extra":{"deep":[{}]}}})", ""},
      {R"({"credential":["th_a",null]})", ""},
      {R"({})",
       "invalid args `credential` for command `save_team_credential`: command save_team_credential missing required "
       "key credential"},
      {R"({"credential":null})",
       "invalid args `credential` for command `save_team_credential`: invalid type: null, expected struct "
       "TeamCredentialDto"},
      {R"({"credential":{"defaultVaultDir":"/v"}})",
       "invalid args `credential` for command `save_team_credential`: missing field `tenantHash`"},
      {R"({"credential":{"tenantHash":null}})",
       "invalid args `credential` for command `save_team_credential`: invalid type: null, expected a string"},
      {R"({"credential":{"tenantHash":"th_a","defaultVaultDir":5}})",
       "invalid args `credential` for command `save_team_credential`: invalid type: integer `5`, expected a string"},
      {R"({"credential":["th_a"]})",
       "invalid args `credential` for command `save_team_credential`: invalid length 1, expected struct "
       "TeamCredentialDto with 2 elements"},
      {R"({"credential":["th_a",null,3]})",
       "invalid args `credential` for command `save_team_credential`: invalid length 3, expected fewer elements in "
       "array"},
  };
  // The accepted cases really save, each over the one before, in the same temporary folder.
  for (const Case& c : cases) {
    const auto saved = call("save_team_credential", c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(saved.has_value()) << c.args << ": " << (saved ? std::string() : saved.error());
    } else {
      ASSERT_FALSE(saved.has_value()) << c.args;
      EXPECT_EQ(saved.error(), c.error) << c.args;
    }
  }
}

TEST(ConfigFolder, FollowsXdgConfigHomeThenHome) {
  const qz_native_test::TempFolder temp;
  // One handle, built before any variable is set, serves all the checks, so config_dir() has to
  // read the environment at each call and not at construction.
  const qor_zelvar_native::AppHandle app;
  {
    const qz_native_test::ScopedEnv xdg("XDG_CONFIG_HOME", (temp.path() / "xdg").string());
    EXPECT_EQ(app.config_dir().value_or(""), temp.path() / "xdg" / "morva.pyrent.qorzelvar");
  }
  const qz_native_test::ScopedEnv home("HOME", (temp.path() / "h").string());
  // An unset XDG_CONFIG_HOME and a relative one are treated alike: both fall back to .config under
  // HOME. The relative path is not resolved against the working directory.
  for (const std::optional<std::string>& ignored :
       {std::optional<std::string>(), std::optional<std::string>("rel/x")}) {
    const qz_native_test::ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(app.config_dir().value_or(""), temp.path() / "h" / ".config" / "morva.pyrent.qorzelvar");
  }
}

TEST(ConfigFolder, AShellChosenFolderServesBothCommands) {
  const qz_native_test::TempFolder temp;
  // The chosen folder is used as it stands: the file lies directly in it, without the application
  // subfolder that the environment lookup adds. No variables are replaced here because the handle
  // carries the folder to both calls.
  const auto app = qor_zelvar_native::AppHandle::with_config_dir(temp.path() / "chosen");
  ASSERT_EQ(qz_native_test::call("save_team_credential", R"({"credential":{"tenantHash":"th_s"}})", app),
            std::string("true"));
  EXPECT_TRUE(fs::exists(temp.path() / "chosen" / "team-key-slot.json"));
  EXPECT_EQ(qz_native_test::call("load_team_credential", "{}", app),
            std::string(R"({"tenantHash":"th_s","defaultVaultDir":null})"));
}

}  // namespace
