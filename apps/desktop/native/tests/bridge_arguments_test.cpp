// The command bridge as the front end meets it: which names are commands, how each argument is read
// by its key, which argument error wins, and how results and body errors come back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_call.hpp"
#include "qor_zelvar_native/bridge.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using qz_native_test::call;

// The command set in the order of registration, as the command table lists it.
const std::vector<std::string_view> kCommandTable = {
    "zero_footprint_status",       "verify_qor_prekey_bundle",
    "sign_inbox_consume_request",  "seal_for_reverse_inbox",
    "create_reverse_inbox_token",  "load_team_credential",
    "save_team_credential",        "save_ram_files_to_vault",
    "pick_vault_save_directory",   "pick_local_file_to_shred",
    "shred_local_file_zero_trash", "pack_multi_files_ram",
    "unseal_v2_payload",           "derive_unseal_proof_v2",
    "seal_v2_one_time_link",       "unseal_one_time_link_payload",
    "seal_one_time_link_payload",  "seal_and_verify_demo_payload",
    "compute_blind_qor_id",        "rendezvous_seal_for_peer",
    "rendezvous_init_keypair",     "generate_rendezvous_session",
};

// Every test runs with its own settings folder and home, never the real ones.
class Bridge : public testing::Test {
 protected:
  // Must stay the first member: the two variables below take their values from its path. Members
  // are destroyed in reverse order, so the environment guards go before the folder object does.
  qz_native_test::TempFolder temp_;
  // Only the path is set; the folder itself is not created here, and a test below relies on its
  // absence to show that no save ran.
  qz_native_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  // The status command deletes a folder below HOME, so running the whole command table must not
  // see the real one.
  qz_native_test::ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
};

// Dispatches without the test helper, to see the dispatcher's own flag and whether it answered.
struct RawDispatch {
  // What the dispatcher returned: whether it knew the name.
  bool handled = false;
  // Whether the responder's callback had run by the time the dispatcher returned.
  bool settled = false;
};

// Unparsable arguments leave both flags false, the same outcome as an unknown name, so callers
// must pass valid JSON for the result to mean anything.
[[nodiscard]] RawDispatch dispatch_raw(std::string_view name, std::string_view args_json) {
  const auto args = qor_zelvar_platform::json::parse(args_json);
  if (!args) return {};
  bool delivered = false;
  // The callback holds a reference to a local, so it must not run after this function has
  // returned. It records that an answer came and drops its kind and text.
  qor_zelvar_native::Responder responder([&](qor_zelvar_native::Settlement, std::string) { delivered = true; });
  const qor_zelvar_native::AppHandle app;
  // Has no scripted choices, so a command that opens a chooser gets no path from it.
  const qz_native_test::ScriptedChooser chooser;
  // The call is finished before delivered is read for the result below. args stays alive
  // throughout, because the call works on its root.
  const bool handled = qor_zelvar_native::dispatch_command(
      {.name = name, .args = args->root(), .responder = responder, .app = app, .chooser = chooser});
  return {handled, delivered};
}

// Compares ordered lists, so a command that moved fails the test just as one that is missing,
// added or renamed does.
TEST_F(Bridge, RegistersTheTwentyTwoCommandsInTableOrder) {
  const auto names = qor_zelvar_native::command_names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), kCommandTable);
}

// Covers the link between the table and the dispatcher: a name that is listed but not dispatched
// would come back unhandled.
TEST_F(Bridge, EveryCommandNameIsHandledAndAnsweredOnce) {
  for (const std::string_view name : kCommandTable) {
    // With no arguments every command either answers (those that read none) or refuses its first key.
    const RawDispatch outcome = dispatch_raw(name, "{}");
    EXPECT_TRUE(outcome.handled) << name;
    EXPECT_TRUE(outcome.settled) << name;
  }
}

// Names must match byte for byte. Near misses in length, letter case and last letter guard against
// a lookup that compares only part of the name.
TEST_F(Bridge, NamesThatAreNotCommandsAreLeftToTheShell) {
  // The last entry gives its length explicitly: 21 characters of a real command plus one NUL.
  // Built from the bare literal, the view would end before the NUL and equal the real name.
  const std::string_view not_commands[] = {
      "",
      "zero_footprint_statu",    // one byte short
      "zero_footprint_status ",  // a trailing blank
      "Zero_footprint_status",   // letter case
      "ZERO_FOOTPRINT_STATUS",
      "load_team_credentiaL",          // same length as four commands, none of them
      "unseal_v2_payloaf",             // the shortest length
      "unseal_one_time_link_payloaf",  // the longest length
      "seal_and_verify_demo_payload_x",
      std::string_view("zero_footprint_status\0", 22),
  };
  for (const std::string_view name : not_commands) {
    const RawDispatch outcome = dispatch_raw(name, "{}");
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.settled) << name << ": an unhandled call is left unanswered";
  }
  // Through the helper, a name that nobody handled turns into a "not found" error, where the raw
  // dispatch above shows only silence.
  EXPECT_EQ(call("zero_footprint_statuz", "{}"),
            std::unexpected(std::string("command zero_footprint_statuz not found")));
}

// One refused call and the exact text it must produce. The expected message is put together from
// command, key and reason, so a row states only what differs.
struct ArgumentCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  std::string name;
  std::string_view command;
  // Passed on as raw JSON text, which lets a row hold values that a typed structure could not
  // express, such as an integer beyond 64 bits.
  std::string args;
  // For a record this is the argument's own key, even when an inner field is at fault: the
  // fractional ttlSecs inside a request is reported under "req".
  std::string key;     // the argument the error names
  std::string reason;  // the rest of the error text
};

// GoogleTest finds this overload by argument type and prints the name in failures; without it the
// struct would appear as a dump of bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.name;
}

// Deriving from Bridge gives every row a new temporary folder and environment, so one row cannot
// affect the next.
class ArgumentErrors : public Bridge, public testing::WithParamInterface<ArgumentCase> {};

// Checks the whole message, not a fragment. For the row BoolAsNumber, the key peerOnline and the
// command generate_rendezvous_session are followed by the reason, which says that integer 1 came
// where a boolean was expected.
TEST_P(ArgumentErrors, RejectTheCallNamingCommandAndKey) {
  const ArgumentCase& c = GetParam();
  const auto answer = call(c.command, c.args);
  // Stops here if the call succeeded, because reading the error of a successful result is
  // undefined; the unexpected answer is printed instead.
  ASSERT_FALSE(answer.has_value()) << *answer;
  EXPECT_EQ(answer.error(), "invalid args `" + c.key + "` for command `" + std::string(c.command) + "`: " + c.reason);
}

// Builds the reason for an absent key. The reason repeats the command, so the full message names
// it twice: once in the common opening and once here.
[[nodiscard]] std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Reasons as serde words them for each JSON value.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    testing::Values(
        // u64
        ArgumentCase{"U64AsDigitString", "create_reverse_inbox_token", R"({"inboxId":"ib","ttlSecs":"600"})", "ttlSecs",
                     "invalid type: string \"600\", expected u64"},
        ArgumentCase{"U64Negative", "generate_rendezvous_session", R"({"ttlSecs":-1,"peerOnline":true})", "ttlSecs",
                     "invalid value: integer `-1`, expected u64"},
        ArgumentCase{"U64Fraction", "generate_rendezvous_session", R"({"ttlSecs":1.5,"peerOnline":true})", "ttlSecs",
                     "invalid type: floating point `1.5`, expected u64"},
        ArgumentCase{"U64BeyondRange", "generate_rendezvous_session",
                     R"({"ttlSecs":18446744073709551616,"peerOnline":true})", "ttlSecs",
                     "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        ArgumentCase{"U64Null", "generate_rendezvous_session", R"({"ttlSecs":null,"peerOnline":true})", "ttlSecs",
                     "invalid type: null, expected u64"},
        ArgumentCase{"U64AsFlag", "seal_and_verify_demo_payload",
                     R"({"modeKind":"one_time_link","payloadText":"x","ttlSecs":true})", "ttlSecs",
                     "invalid type: boolean `true`, expected u64"},
        ArgumentCase{"U64Missing", "create_reverse_inbox_token", R"({"inboxId":"ib"})", "ttlSecs",
                     missing("create_reverse_inbox_token", "ttlSecs")},
        ArgumentCase{"OptionalU64AsString", "verify_qor_prekey_bundle",
                     R"({"bundle":["a","b",1,[1,"c","d"],[2,"e","f"]],"pinnedKeyRevision":"3"})", "pinnedKeyRevision",
                     "invalid type: string \"3\", expected u64"},
        // bool
        ArgumentCase{"BoolMissing", "unseal_v2_payload", R"({"wireOrJsonB64":"AAAA","dkFragment":"x"})", "isBinaryV2",
                     missing("unseal_v2_payload", "isBinaryV2")},
        ArgumentCase{"BoolAsString", "generate_rendezvous_session", R"({"ttlSecs":300,"peerOnline":"true"})",
                     "peerOnline", "invalid type: string \"true\", expected a boolean"},
        ArgumentCase{"BoolAsNumber", "generate_rendezvous_session", R"({"ttlSecs":300,"peerOnline":1})", "peerOnline",
                     "invalid type: integer `1`, expected a boolean"},
        ArgumentCase{"BoolNull", "generate_rendezvous_session", R"({"ttlSecs":300,"peerOnline":null})", "peerOnline",
                     "invalid type: null, expected a boolean"},
        ArgumentCase{
            "OptionalBoolAsString", "seal_one_time_link_payload",
            R"({"payloadBytesB64":"","mimeType":"t","ttlSecs":60,"receiverOrigin":"o","compressOffline":"no"})",
            "compressOffline", "invalid type: string \"no\", expected a boolean"},
        // text
        ArgumentCase{"TextAsNumber", "compute_blind_qor_id", R"({"rawQorId":5})", "rawQorId",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"TextNull", "compute_blind_qor_id", R"({"rawQorId":null})", "rawQorId",
                     "invalid type: null, expected a string"},
        ArgumentCase{"TextAsArray", "rendezvous_init_keypair", R"({"code":["ABCD-123456"]})", "code",
                     "invalid type: sequence, expected a string"},
        ArgumentCase{"TextMissing", "shred_local_file_zero_trash", R"({"file_path":"/tmp/x"})", "filePath",
                     missing("shred_local_file_zero_trash", "filePath")},
        ArgumentCase{"OptionalTextAsNumber", "pick_vault_save_directory", R"({"initialDir":5})", "initialDir",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"OptionalTextAsFlag", "derive_unseal_proof_v2", R"({"dkFragment":"x","pin":false})", "pin",
                     "invalid type: boolean `false`, expected a string"},
        // first failing argument wins
        ArgumentCase{"FirstOfTwoMissing", "sign_inbox_consume_request", R"({})", "inboxId",
                     missing("sign_inbox_consume_request", "inboxId")},
        ArgumentCase{"FirstOfTwoMistyped", "sign_inbox_consume_request", R"({"dkFragment":1,"inboxId":2})", "inboxId",
                     "invalid type: integer `2`, expected a string"},
        ArgumentCase{"EarlierMissingBeforeLaterMistyped", "unseal_v2_payload",
                     R"({"isBinaryV2":"yes","dkFragment":"x"})", "wireOrJsonB64",
                     missing("unseal_v2_payload", "wireOrJsonB64")},
        ArgumentCase{"OptionalMistypedAfterRequiredMissing", "seal_one_time_link_payload",
                     R"({"payloadBytesB64":"","fileName":7})", "mimeType",
                     missing("seal_one_time_link_payload", "mimeType")},
        ArgumentCase{"MistypedOptionalBeforeMissingRequired", "seal_one_time_link_payload",
                     R"({"payloadBytesB64":"","mimeType":"t","fileName":7})", "fileName",
                     "invalid type: integer `7`, expected a string"},
        ArgumentCase{"KeysAreCaseSensitive", "compute_blind_qor_id", R"({"rawqorid":"alice"})", "rawQorId",
                     missing("compute_blind_qor_id", "rawQorId")},
        ArgumentCase{"ArgumentsThatAreNoObject", "compute_blind_qor_id", R"(["alice"])", "rawQorId",
                     missing("compute_blind_qor_id", "rawQorId")},
        // records
        ArgumentCase{"RecordNull", "seal_v2_one_time_link", R"({"req":null})", "req",
                     "invalid type: null, expected struct SealV2OneTimeRequest"},
        ArgumentCase{"RecordNumber", "seal_v2_one_time_link", R"({"req":5})", "req",
                     "invalid type: integer `5`, expected struct SealV2OneTimeRequest"},
        ArgumentCase{"RecordString", "seal_v2_one_time_link", R"({"req":"{}"})", "req",
                     "invalid type: string \"{}\", expected struct SealV2OneTimeRequest"},
        ArgumentCase{"RecordMissing", "seal_for_reverse_inbox", R"({"request":{}})", "req",
                     missing("seal_for_reverse_inbox", "req")},
        ArgumentCase{"RecordWithoutReceiverOrigin", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","mimeType":"t","ttlSecs":60}})", "req",
                     "missing field `receiverOrigin`"},
        ArgumentCase{"RecordMissingTwoNamesTheFirstInTableOrder", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","receiverOrigin":"o"}})", "req", "missing field `mimeType`"},
        ArgumentCase{"RecordTtlFraction", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","mimeType":"t","ttlSecs":60.5,"receiverOrigin":"o"}})", "req",
                     "invalid type: floating point `60.5`, expected u64"},
        ArgumentCase{"RecordTtlDigitString", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","mimeType":"t","ttlSecs":"60","receiverOrigin":"o"}})", "req",
                     "invalid type: string \"60\", expected u64"},
        ArgumentCase{"RecordTtlNegative", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","mimeType":"t","ttlSecs":-60,"receiverOrigin":"o"}})", "req",
                     "invalid value: integer `-60`, expected u64"},
        ArgumentCase{"RecordPinAsNumber", "seal_v2_one_time_link",
                     R"({"req":{"payloadBytesB64":"","mimeType":"t","ttlSecs":60,"receiverOrigin":"o","pin":1234}})",
                     "req", "invalid type: integer `1234`, expected a string"},
        ArgumentCase{"RecordFlagAsString", "rendezvous_seal_for_peer",
                     R"({"req":{"code":"c","roomId":"r","mlKemEkB64":"m","x25519PkB64":"x","authMacB64":"a",)"
                     R"("payloadBytesB64":"","mimeType":"t","compressOffline":"true"}})",
                     "req", "invalid type: string \"true\", expected a boolean"},
        ArgumentCase{"PositionalRecordTooShort", "seal_for_reverse_inbox", R"({"req":["tok","","t"]})", "req",
                     "invalid length 3, expected struct SealReverseInboxRequest with 5 elements"},
        ArgumentCase{"PositionalRecordTooLong", "seal_for_reverse_inbox", R"({"req":["tok","","t",null,null,null]})",
                     "req", "invalid length 6, expected fewer elements in array"},
        ArgumentCase{"PositionalBundleTooShort", "verify_qor_prekey_bundle", R"({"bundle":[]})", "bundle",
                     "invalid length 0, expected struct QorZelvarPreKeyBundleResponse with 5 elements"},
        // file lists
        ArgumentCase{"FileListAsObject", "save_ram_files_to_vault",
                     R"({"targetDir":"/tmp","files":{"fileName":"a","mimeType":"t","bytesB64":""}})", "files",
                     "invalid type: map, expected a sequence"},
        ArgumentCase{"FileListNull", "pack_multi_files_ram", R"({"files":null})", "files",
                     "invalid type: null, expected a sequence"},
        ArgumentCase{"FileAsTwoStrings", "pack_multi_files_ram", R"({"files":[["a.txt","text/plain"]]})", "files",
                     "invalid length 2, expected struct MultiFileInputDto with 3 elements"},
        ArgumentCase{"FileWithNullName", "pack_multi_files_ram",
                     R"({"files":[{"fileName":null,"mimeType":"t","bytesB64":""}]})", "files",
                     "invalid type: null, expected a string"},
        ArgumentCase{"SecondFileFails", "pack_multi_files_ram",
                     R"({"files":[["a","t",""],{"fileName":"b","bytesB64":""}]})", "files", "missing field `mimeType`"},
        ArgumentCase{"FileAsString", "pack_multi_files_ram", R"({"files":["a.txt"]})", "files",
                     "invalid type: string \"a.txt\", expected struct MultiFileInputDto"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// The list fails at its second file while the first is well formed. Were files saved as they are
// read, a.txt would already be in the vault, so an empty folder shows that the whole list is read
// before any writing.
TEST_F(Bridge, ARefusedFileListWritesNothing) {
  const fs::path vault = temp_.path() / "vault";
  // The folder has to exist, since is_empty throws on a missing path and the save must not fail
  // merely for want of a target.
  fs::create_directories(vault);
  // The path is pasted into the JSON unescaped, which holds as long as the temporary path contains
  // no quote or backslash. The second file has one element where three are needed.
  const std::string args = R"({"targetDir":")" + vault.string() + R"(","files":[["a.txt","text/plain","YQ=="],["b"]]})";
  ASSERT_FALSE(call("save_ram_files_to_vault", args).has_value());
  EXPECT_TRUE(fs::is_empty(vault));
}

// Argument errors must come before side effects. The second call is the one that can be observed,
// since a save creates its settings folder before it writes.
TEST_F(Bridge, RefusedArgumentsRunNoBody) {
  // A new inbox key would be made if the body ran; the refusal comes first.
  EXPECT_FALSE(call("create_reverse_inbox_token", R"({"inboxId":"ib","ttlSecs":"600"})").has_value());
  // Nothing saved: a body run would have created the settings folder.
  EXPECT_FALSE(call("save_team_credential", R"({"credential":{"tenantHash":1}})").has_value());
  EXPECT_FALSE(fs::exists(temp_.path() / "config"));
}

// A fragment of 96 zero bytes and a 16-byte salt: inputs the proof command accepts.
const std::string kFragment(128, 'A');
// Unpadded base64url: 22 characters carry 132 bits, which is 16 bytes and four spare bits.
const std::string kSalt = "AAAAAAAAAAAAAAAAAAAAAA";

// Checks the pin first and then the salt, each once left out and once given as null.
TEST_F(Bridge, AbsentAndNullOptionalArgumentsBothMeanNotGiven) {
  // The closing brace is missing on purpose, so each call can add its own last field or just close
  // the object.
  const std::string base = R"({"dkFragment":")" + kFragment + R"(","pinSaltB64url":")" + kSalt + R"(")";
  const auto absent = call("derive_unseal_proof_v2", base + "}");
  const auto null = call("derive_unseal_proof_v2", base + R"(,"pin":null})");
  const auto given = call("derive_unseal_proof_v2", base + R"(,"pin":"2468"})");
  // Compares the complete results, so value and error alike have to agree.
  EXPECT_EQ(absent, null);
  ASSERT_TRUE(given.has_value()) << given.error();
  // Shows that the pin does affect the proof; otherwise the equality above would also hold for a
  // command that ignored it.
  EXPECT_NE(absent, given);

  const auto no_salt = call("derive_unseal_proof_v2", R"({"dkFragment":")" + kFragment + R"("})");
  const auto null_salt =
      call("derive_unseal_proof_v2", R"({"dkFragment":")" + kFragment + R"(","pinSaltB64url":null})");
  // Makes sure a real proof is compared below, since two equal errors would pass as well.
  ASSERT_TRUE(no_salt.has_value()) << no_salt.error();
  EXPECT_EQ(no_salt, null_salt);
}

TEST_F(Bridge, ExtraArgumentKeysAreIgnored) {
  const std::string plain = R"({"dkFragment":")" + kFragment + R"("})";
  // The unknown key comes first and is nested, so the reader has to skip a whole subtree to reach
  // the real one. The last key differs only in letter case and holds a number; taken for the real
  // key, it would be refused as no string.
  const std::string extra =
      R"({"unexpected":{"nested":[1,{"deep":null}]},"dkFragment":")" + kFragment + R"(","DkFragment":5})";
  const auto expected = call("derive_unseal_proof_v2", plain);
  // Without this check, both calls could fail alike and the comparison would still succeed.
  ASSERT_TRUE(expected.has_value()) << expected.error();
  EXPECT_EQ(call("derive_unseal_proof_v2", extra), expected);
}

// The first value is a number, which this argument refuses. Matching the plain call therefore
// shows that the earlier value is replaced before its type is checked.
TEST_F(Bridge, ARepeatedKeyCountsWithItsLastValue) {
  const std::string args = R"({"dkFragment":5,"dkFragment":")" + kFragment + R"("})";
  EXPECT_EQ(call("derive_unseal_proof_v2", args),
            call("derive_unseal_proof_v2", R"({"dkFragment":")" + kFragment + R"("})"));
}

TEST_F(Bridge, TextArgumentsArriveUnescaped) {
  const auto plain = call("derive_unseal_proof_v2", R"({"dkFragment":")" + kFragment + R"("})");
  // The raw string keeps the backslash, so the JSON parser sees an escape for the letter A. It
  // stands for the first character that substr(1) drops, and the decoded text again has 128
  // characters.
  const auto escaped = call("derive_unseal_proof_v2", R"({"dkFragment":"\u0041)" + kFragment.substr(1) + R"("})");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(escaped, plain);
}

// The bad base64 is still a valid JSON string, so it passes the argument stage and fails inside
// the command. The expected text therefore lacks the opening that argument errors carry, with its
// key and command name.
TEST_F(Bridge, BodyErrorsArriveAsTheBareText) {
  const auto answer = call("unseal_v2_payload",
                           R"({"wireOrJsonB64":"not base64!","isBinaryV2":true,"dkFragment":")" + kFragment + R"("})");
  EXPECT_EQ(answer, std::unexpected(std::string("invalid binary wire base64")));
}

// Results cross the bridge as JSON text, so a plain string arrives in quotes, no choice arrives as
// null and a successful save as true.
TEST_F(Bridge, PlainResultsAreJsonStringsNullAndTrue) {
  const auto proof = call("derive_unseal_proof_v2", R"({"dkFragment":")" + kFragment + R"("})");
  ASSERT_TRUE(proof.has_value()) << proof.error();
  // Parsed before measuring, because the raw text also contains the two quotation marks; the 64
  // characters are those of the proof alone.
  const auto parsed = nlohmann::json::parse(*proof);
  ASSERT_TRUE(parsed.is_string());
  EXPECT_EQ(parsed.get<std::string>().size(), 64U);

  // The helper's own chooser supplies no path here, and the missing choice becomes null, not an
  // error. The unknown key changes nothing.
  EXPECT_EQ(call("pick_local_file_to_shred", R"({"anything":1})"), std::string("null"));
  const qor_zelvar_native::AppHandle app;
  // Scripted with a single choice, and kept as a local so that the request it received can be
  // inspected afterwards.
  const qz_native_test::ScriptedChooser chooser({std::string("/tmp")});
  EXPECT_EQ(call("pick_vault_save_directory", R"({"initialDir":null})", app, chooser), std::string(R"("/tmp")"));
  // Exactly one request was made, and a null initialDir reached the chooser as no folder at all,
  // not as a text.
  EXPECT_EQ(chooser.folder_requests(), std::vector<std::optional<std::string>>{std::nullopt});
  // Really writes a settings file; the fixture's XDG_CONFIG_HOME keeps it within the temporary
  // folder.
  EXPECT_EQ(call("save_team_credential", R"({"credential":{"tenantHash":"th_a"}})"), std::string("true"));
}

// One variation of a seal request together with the flags that its result must report.
struct SealRequestCase {
  std::string name;
  // Pasted directly after the last required field, so any text here has to begin with a comma.
  std::string extra_fields;  // appended to a request of the four required fields
  // This and the three flags below are the values expected in the answer, not values sent with the
  // request.
  bool burn_on_receive;
  bool view_only_no_save;
  bool pin_protected;
  bool compressed;
};

void PrintTo(const SealRequestCase& c, std::ostream* out) {
  *out << c.name;
}

// Each row seals with its own folder and environment, as in the argument table.
class SealRequestFlags : public Bridge, public testing::WithParamInterface<SealRequestCase> {};

// 66,000 bytes of one repeated three-byte pattern: above the 64 KiB below which nothing is compressed.
[[nodiscard]] std::string compressible_payload_b64() {
  // Every four characters decode to three bytes: 88,000 / 4 * 3 = 66,000, which is 464 more than
  // 65,536. The length is a multiple of four, so no padding is needed. A much shorter text would
  // stay uncompressed and break the rows that expect compression.
  return std::string(88000, 'Q');
}

TEST_P(SealRequestFlags, FlagsNotGivenBehaveAsTheirDefaults) {
  const SealRequestCase& c = GetParam();
  // The final braces close the request and then the arguments, which is why the extra fields land
  // inside the request.
  const std::string args = R"({"req":{"payloadBytesB64":")" + compressible_payload_b64() +
                           R"(","mimeType":"text/plain","ttlSecs":600,"receiverOrigin":"https://r.example")" +
                           c.extra_fields + "}}";
  const auto sealed = call("seal_v2_one_time_link", args);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto link = nlohmann::json::parse(*sealed);
  // at() throws when a key is absent, so a flag missing from the answer fails the test too, and is
  // not read as false.
  EXPECT_EQ(link.at("burnOnReceive"), c.burn_on_receive);
  EXPECT_EQ(link.at("viewOnlyNoSave"), c.view_only_no_save);
  EXPECT_EQ(link.at("pinProtected"), c.pin_protected);
  EXPECT_EQ(link.at("compressed"), c.compressed);
  // The same for every row, since none of them sets a duress pin; one gives it as null, which must
  // count as not given.
  EXPECT_EQ(link.at("duressPinConfigured"), false);
}

// The third row turns every default it touches around: burning off, view-only on, compression off.
// A default that overrode a given value would show there, while the other rows must all end with
// the same defaults.
INSTANTIATE_TEST_SUITE_P(
    Table, SealRequestFlags,
    testing::Values(
        SealRequestCase{"OnlyRequiredFields", "", true, false, false, true},
        SealRequestCase{"NullFlagsAndTexts",
                        R"(,"fileName":null,"pin":null,"duressPin":null,"burnOnReceive":null,)"
                        R"("viewOnlyNoSave":null,"compressOffline":null,"anonymizeFilename":null)",
                        true, false, false, true},
        SealRequestCase{"FlagsWrittenOut", R"(,"burnOnReceive":false,"viewOnlyNoSave":true,"compressOffline":false)",
                        false, true, false, false},
        SealRequestCase{"ExtraKeyOfAnyShape", R"(,"future":{"list":[[1],{"x":null}]})", true, false, false, true}),
    [](const testing::TestParamInfo<SealRequestCase>& info) { return info.param.name; });

// Follows a link from sealing to opening using only what the bridge returned, so the field names
// and encodings of the two commands have to fit together.
TEST_F(Bridge, SealedLinkOpensThroughTheBridgeWithItsFileName) {
  const std::string payload = "SGVsbG8sIFFvci1aZWx2YXIh";  // "Hello, Qor-Zelvar!"
  // The request is given by position: eleven elements, with the file name third and six nulls at
  // the end for options not given. This also covers the accepted array form of a record with a
  // successful call.
  const auto sealed =
      call("seal_v2_one_time_link",
           R"({"req":[")" + payload +
               R"(","text/plain","greeting.txt",600,"https://r.example",null,null,null,null,null,null]})");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto link = nlohmann::json::parse(*sealed);

  // Three values from the sealing are needed to open it: the wire bytes, the key fragment and the
  // server's shard. isBinaryV2 must be true because the binary wire form is passed. No pin is
  // added, as none was set.
  nlohmann::json unseal = {{"wireOrJsonB64", link.at("wireBytesB64")},
                           {"isBinaryV2", true},
                           {"dkFragment", link.at("dkFragment")},
                           {"serverShardKsHex", link.at("serverShardKsHex")}};
  const auto opened = call("unseal_v2_payload", unseal.dump());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto payload_record = nlohmann::json::parse(*opened);
  // The base64 text must come back unchanged, which holds only if the decoded bytes are the same
  // and the encoding is the same standard form.
  EXPECT_EQ(payload_record.at("payloadBytesB64"), payload);
  EXPECT_EQ(payload_record.at("fileName"), "greeting.txt");
  // A single payload still has the list, present but without entries, so a reader needs no test
  // for a missing key or null.
  EXPECT_EQ(payload_record.at("bundledFiles"), nlohmann::json::array());
}

}  // namespace
