// The JSON forms of the bridge records: every result record writes all its keys in the order of its
// table (checked with an independent parser), absent optionals as null; the settings file reader.
#include "qor_zelvar_native/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace qor_zelvar_native;

// One record type per case: its writer's output is captured while the case list is built, so the
// test body needs no knowledge of the C++ type.
struct KeyOrderCase {
  std::string record;
  // Holds the text itself rather than a parsed form, because the byte for byte comparison needs
  // the writer's original spacing and escapes.
  std::string written;
  // Written out by hand in the expected order. The comparison is of whole lists, so a missing,
  // extra or moved key fails the case alike.
  std::vector<std::string> keys;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would dump the raw bytes of the case instead of the record's name.
void PrintTo(const KeyOrderCase& c, std::ostream* out) {
  *out << c.record;
}

// Builds the cases from default-constructed records, so only keys and layout are under test here;
// the tests further down cover particular values. A field added to one of these records has to be
// added to its list as well, at the position where the writer puts it.
[[nodiscard]] std::vector<KeyOrderCase> key_order_cases() {
  return {
      {"SealedV2LinkDto",
       to_json(SealedV2LinkDto{}),
       {"envelopeIdHex",    "wireBytesB64",        "ciphertextSha256Hex", "dkFragment",        "shareUrl",
        "chunkCount",       "ciphertextBytes",     "originalBytes",       "compressed",        "compressedBodyBytes",
        "pinProtected",     "duressPinConfigured", "burnOnReceive",       "viewOnlyNoSave",    "expiresAtUnix",
        "serverShardKsHex", "unsealVerifierHex",   "duressVerifierHex",   "panicBurnTokenHex", "panicVerifierHex",
        "zeroizeEnforced",  "elapsedMicros"}},
      {"SealedOneTimeLinkDto",
       to_json(SealedOneTimeLinkDto{}),
       {"envelopeIdHex", "envelopeJson", "dkFragment", "shareUrl", "chunkCount", "ciphertextBytes", "originalBytes",
        "compressed", "compressedBodyBytes", "pinProtected", "zeroizeEnforced", "elapsedMicros"}},
      {"UnsealedPayloadDto",
       to_json(UnsealedPayloadDto{}),
       {"payloadBytesB64", "mimeType", "fileName", "sentAtUnix", "sha256Verified", "wasCompressed", "zeroizeEnforced"}},
      {"UnsealedV2PayloadDto",
       to_json(UnsealedV2PayloadDto{}),
       {"payloadBytesB64", "mimeType", "fileName", "sentAtUnix", "sha256Verified", "wasCompressed", "burnOnReceive",
        "viewOnlyNoSave", "expiresAtUnix", "bundledFiles", "zeroizeEnforced"}},
      {"SealVerificationDto",
       to_json(SealVerificationDto{}),
       {"envelopeIdHex", "modeId", "chunkCount", "ciphertextBytes", "ledgerActiveBytesAfterBurn", "roundtripVerified",
        "zeroizeEnforced", "elapsedMicros"}},
      {"SealedReverseInboxDropDto",
       to_json(SealedReverseInboxDropDto{}),
       {"inboxId", "envelopeJson", "ttlSecs", "ciphertextBytes"}},
      {"ReverseInboxDto",
       to_json(ReverseInboxDto{}),
       {"inboxId", "fingerprintHex", "fragmentToken", "dkFragment", "expiresAtUnix"}},
      {"InboxSignedConsumeHeadersDto",
       to_json(InboxSignedConsumeHeadersDto{}),
       {"inboxId", "timestampUnix", "signatureHex"}},
      {"RendezvousJoinBundleDto",
       to_json(RendezvousJoinBundleDto{}),
       {"roomId", "dkFragment", "mlKemEkB64", "x25519PkB64", "authMacB64"}},
      {"RendezvousSessionDto",
       to_json(RendezvousSessionDto{}),
       {"code", "roomId", "maskedHint", "transportChannel", "estimatedEgressYen"}},
      {"BlindQorIdDto", to_json(BlindQorIdDto{}), {"normalizedId", "blindedHash", "epochBucket"}},
      {"VerifiedQorPreKeyDto",
       to_json(VerifiedQorPreKeyDto{}),
       {"identityX25519PkB64url", "keyRevision", "signedPreKeyId", "pqPreKeyId", "mlKemEkB64url", "spkX25519PkB64url",
        "safetyFingerprintHex"}},
      {"VaultSaveReportDto",
       to_json(VaultSaveReportDto{}),
       {"savedPaths", "totalBytes", "permissionsOctal", "bypassedDownloadsFolder"}},
      {"ZeroFootprintStatusDto",
       to_json(ZeroFootprintStatusDto{}),
       {"localDbBytes", "historyEntries", "zeroizeEnforced", "burnOnReceiveLocked", "pqcSuite"}},
      {"MultiFileInputDto", to_json(MultiFileInputDto{}), {"fileName", "mimeType", "bytesB64"}},
      {"TeamCredentialDto", to_json(TeamCredentialDto{}), {"tenantHash", "defaultVaultDir"}},
  };
}

class ResultRecordKeys : public testing::TestWithParam<KeyOrderCase> {};

TEST_P(ResultRecordKeys, AreAllWrittenInTableOrderWithoutBlanks) {
  const KeyOrderCase& c = GetParam();
  // ordered_json keeps keys in the order of the text. Plain nlohmann::json sorts them by name,
  // which would hide a writer that emits them in the wrong order.
  const auto parsed = nlohmann::ordered_json::parse(c.written);
  // Stops the case before the loop, since items() on an array or a scalar would produce index or
  // empty keys and a misleading list difference.
  ASSERT_TRUE(parsed.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, c.keys);
  // Compact: the independent writer's compact form of the same document is byte for byte ours.
  EXPECT_EQ(parsed.dump(), c.written);
}

// The record name becomes part of the test name, so it must be unique in the list and consist of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(EveryRecord, ResultRecordKeys, testing::ValuesIn(key_order_cases()),
                         [](const testing::TestParamInfo<KeyOrderCase>& info) { return info.param.record; });

// Absence has two forms: an optional text keeps its key with the value null, while an empty list
// is written as [] and never as null. A reader can therefore rely on both keys being there.
TEST(RecordWriter, WritesAbsentOptionalTextsAsNullAndEmptyFileListsAsArrays) {
  UnsealedV2PayloadDto payload;
  // States the absent case explicitly, so that the test does not depend on what the record's
  // default happens to be.
  payload.file_name.reset();
  const auto parsed = nlohmann::ordered_json::parse(to_json(payload));
  EXPECT_TRUE(parsed.at("fileName").is_null());
  EXPECT_TRUE(parsed.at("bundledFiles").is_array());
  EXPECT_TRUE(parsed.at("bundledFiles").empty());

  const auto credential = nlohmann::ordered_json::parse(
      to_json(TeamCredentialDto{.tenant_hash = "th_1", .default_vault_dir = std::nullopt}));
  // Compares the whole document, because looking up the value alone would not show the key order
  // or that nothing else was written.
  EXPECT_EQ(credential.dump(), R"({"tenantHash":"th_1","defaultVaultDir":null})");
}

// Counts have to reach the text as plain integers, with no rounding, exponent or wrap-around. The
// first value is 2^64 - 1, the largest a u64 holds; the second no longer fits in one.
TEST(RecordWriter, WritesNumbersExactlyAcrossTheirWholeRange) {
  SealedV2LinkDto link;
  link.chunk_count = 18446744073709551615ULL;
  // 2^64 is 18446744073709551616, and adding 7 gives the text below. A writer that narrowed the
  // value to 64 bits would print 7.
  link.elapsed_micros = (uint128{1} << 64) + 7;  // beyond u64: "18446744073709551623"
  // Searched as text and not parsed, since nlohmann::json reads an integer beyond 64 bits as a
  // double and would lose the last digits.
  const std::string written = to_json(link);
  // The comma is part of the pattern so that the number must end there; a match on the digits
  // alone would also accept a longer number.
  EXPECT_NE(written.find(R"("chunkCount":18446744073709551615,)"), std::string::npos);
  // The closing brace does the same for this number and also pins elapsedMicros as the last key.
  EXPECT_NE(written.find(R"("elapsedMicros":18446744073709551623})"), std::string::npos);
}

TEST(RecordWriter, WritesNestedFileRecordsAndTextListsInOrder) {
  UnsealedV2PayloadDto payload;
  // The second name holds a quote and a line feed, both of which JSON requires to be escaped, and
  // its content is empty. If the nested writer left either one raw, the parse below would throw.
  payload.bundled_files = {{"a.txt", "text/plain", "YQ=="}, {"b\"\n.bin", "application/octet-stream", ""}};
  VaultSaveReportDto report{.saved_paths = {"/v/a.txt", "/v/b.bin"}, .permissions_octal = "0600"};

  // The array is copied out of the temporary document, so it stays valid after this statement.
  const auto files = nlohmann::ordered_json::parse(to_json(payload)).at("bundledFiles");
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0].dump(), R"({"fileName":"a.txt","mimeType":"text/plain","bytesB64":"YQ=="})");
  EXPECT_EQ(files[1].at("fileName"), "b\"\n.bin");
  EXPECT_EQ(nlohmann::ordered_json::parse(to_json(report)).at("savedPaths"),
            nlohmann::json::array({"/v/a.txt", "/v/b.bin"}));
}

// One settings text with its outcome. Either `expected` is set and `error` is ignored, or
// `expected` is empty and `error` is the complete message.
struct SettingsTextCase {
  std::string name;
  std::string text;
  std::optional<TeamCredentialDto> expected;
  std::string error;
};

void PrintTo(const SettingsTextCase& c, std::ostream* out) {
  *out << c.name;
}

class SettingsFileText : public testing::TestWithParam<SettingsTextCase> {};

// Messages are compared in full, position included. For two objects in a row the first is 18
// characters long, so the stray brace is at column 19; for the repeated key the second name's
// closing quote is character 30, which is the column reported. Empty input reports column 0.
TEST_P(SettingsFileText, ReadsOneRecordOrReportsTheReaderMessage) {
  const SettingsTextCase& c = GetParam();
  // Views the case's own text without copying and takes the length from the string, so an empty
  // text becomes a span of size zero.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
  const auto read = read_team_credential_text(bytes);
  if (c.expected) {
    // The error is streamed only when the assertion fails, so it is not touched on a result that
    // holds a value.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->tenant_hash, c.expected->tenant_hash);
    EXPECT_EQ(read->default_vault_dir, c.expected->default_vault_dir);
  } else {
    // Has to be fatal, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

// Messages as serde_json words them for these texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileText,
    testing::Values(
        SettingsTextCase{"KeyedForm", R"({"tenantHash":"th_a","defaultVaultDir":"/v"})",
                         TeamCredentialDto{"th_a", "/v"}, ""},
        SettingsTextCase{"PositionalForm", R"(["th_a",null])", TeamCredentialDto{"th_a", std::nullopt}, ""},
        SettingsTextCase{"AbsentFolder", "{\"tenantHash\":\"th_a\"}\r\n\t ", TeamCredentialDto{"th_a", std::nullopt},
                         ""},
        SettingsTextCase{"UnknownKeysSkipped", R"({"x":{"y":[1,{}]},"tenantHash":"th_a"})",
                         TeamCredentialDto{"th_a", std::nullopt}, ""},
        SettingsTextCase{"SecondObjectAfterTheFirst", R"({"tenantHash":"a"}{"tenantHash":"b"})", std::nullopt,
                         "trailing characters at line 1 column 19"},
        SettingsTextCase{"RepeatedKey", R"({"tenantHash":"a","tenantHash":"b"})", std::nullopt,
                         "duplicate field `tenantHash` at line 1 column 30"},
        SettingsTextCase{"MissingTenant", R"({"defaultVaultDir":"/v"})", std::nullopt,
                         "missing field `tenantHash` at line 1 column 24"},
        SettingsTextCase{"ShortArray", R"(["th_a"])", std::nullopt,
                         "invalid length 1, expected struct TeamCredentialDto with 2 elements at line 1 column 8"},
        SettingsTextCase{"NotARecord", "42", std::nullopt,
                         "invalid type: integer `42`, expected struct TeamCredentialDto at line 1 column 2"},
        SettingsTextCase{"Truncated", R"({"tenantHash":)", std::nullopt,
                         "EOF while parsing a value at line 1 column 14"},
        SettingsTextCase{"Empty", "", std::nullopt, "EOF while parsing a value at line 1 column 0"}),
    [](const testing::TestParamInfo<SettingsTextCase>& info) { return info.param.name; });

}  // namespace
