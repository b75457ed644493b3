// The headless harness: one JSON request per line in, one JSON answer per line out, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;

// A non-zero exit status comes back as one made-up line, so the caller's size check stops the test
// before it indexes into missing answers.
[[nodiscard]] std::vector<std::string> run_harness(const fs::path& folder, const std::string& input) {
  const fs::path in = folder / "requests.jsonl";
  const fs::path out = folder / "answers.jsonl";
  // The temporary stream closes at the end of this statement, so the input is fully on disk before
  // the shell redirects it. Binary mode keeps the \r\n of one request as written.
  std::ofstream(in, std::ios::binary) << input;
  const std::string command =
      "'" + std::string(QZ_BRIDGE_HARNESS) + "' < '" + in.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {"harness failed"};
  std::ifstream answers(out, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  return lines;
}

TEST(Harness, AnswersEachRequestLineInOrder) {
  const qz_native_test::TempFolder temp;
  // Both variables must be set before the harness starts, because the child process inherits them;
  // its key slot file then lands in the temporary folder.
  const qz_native_test::ScopedEnv config_home("XDG_CONFIG_HOME", (temp.path() / "config").string());
  const qz_native_test::ScopedEnv home("HOME", (temp.path() / "home").string());

  const std::vector<std::string> answers =
      run_harness(temp.path(),
                  "{\"cmd\":\"load_team_credential\",\"args\":{}}\n"
                  "\n"
                  "{\"cmd\":\"save_team_credential\",\"args\":{\"credential\":{\"tenantHash\":\"th_h\"}}}\r\n"
                  "{\"cmd\":\"load_team_credential\"}\n"
                  "{\"cmd\":\"no_such_command_here\",\"args\":{}}\n"
                  "{\"cmd\":\"compute_blind_qor_id\",\"args\":{}}\n"
                  "{\"cmd\":\"pick_local_file_to_shred\",\"args\":{}}\n"
                  "not json\n"
                  "{\"args\":{}}\n"
                  "{\"cmd\":\"zero_footprint_status\",\"args\":null}");

  // Ten input lines give nine answers: the blank second line gets none, while the last request is
  // answered although no newline ends it.
  ASSERT_EQ(answers.size(), 9U);
  EXPECT_EQ(answers[0], R"({"ok":null})");
  EXPECT_EQ(answers[1], R"({"ok":true})");
  // The saved credential had no defaultVaultDir, so it reads back as null. This request also
  // leaves out "args" altogether.
  EXPECT_EQ(answers[2], R"({"ok":{"tenantHash":"th_h","defaultVaultDir":null}})");
  EXPECT_EQ(answers[3], R"({"err":"command no_such_command_here not found"})");
  EXPECT_EQ(answers[4],
            R"({"err":"invalid args `rawQorId` for command `compute_blind_qor_id`: command compute_blind_qor_id )"
            R"(missing required key rawQorId"})");
  EXPECT_EQ(answers[5], R"({"ok":null})") << "the harness's choosers always cancel";
  EXPECT_EQ(answers[6], R"({"err":"invalid request: expected ident at line 1 column 2"})");
  EXPECT_EQ(answers[7], R"({"err":"invalid request: expected an object with a string \"cmd\""})");
  const auto status = nlohmann::ordered_json::parse(answers[8]);
  // The bytes C2 B7 are the UTF-8 form of the middle dot.
  EXPECT_EQ(status.at("ok").at("pqcSuite"), "Wire v2 \xC2\xB7 ML-KEM-1024 + X25519 + Split-Key AES-256-GCM");
  EXPECT_TRUE(fs::exists(temp.path() / "config" / "morva.pyrent.qorzelvar" / "team-key-slot.json"));
}

}  // namespace
