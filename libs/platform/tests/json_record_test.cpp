// Typed records: the structural messages and positions the system's users see, both forms of every
// record kind, unknown keys, optional fields, widths, nesting, and reading values parsed earlier the
// way command arguments are read. Expected outcomes are serde_json's for the same input and Rust
// structs with the same fields (`#[serde(default)]` where a field may be left off); an "OK" line is
// serde_json's compact serialisation of what it read.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/json.hpp"

namespace qor_zelvar_platform::json {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The length is part of the type, so the reader can name it when it refuses input. From text, 15
// numbers for Fixed<16> give "invalid length 15, expected an array of length 16" at the closing
// bracket, while a 17th number gives "trailing characters" at that number. From a parsed value the
// 17 are counted first, giving "invalid length 17, expected fewer elements in array".
template <std::size_t N>
using Fixed = std::array<std::uint8_t, N>;

// Records shaped like the system's own, declared here so that this library's tests stand alone.
struct HybridCiphertext {
  // A byte vector takes a JSON array of numbers of whatever length and sets no length rule of its
  // own. Its elements are still checked one by one as u8.
  Bytes ml_kem_ct;
  // The braces zero the array, which would otherwise hold indeterminate bytes in a
  // default-constructed record.
  Fixed<32> ephemeral_x25519_pk{};
  // The defaulted comparison of ZelvarEnvelope needs this one for its hybrid_ct member. Without it
  // the outer operator would be deleted and the round-trip test would not compile.
  friend bool operator==(const HybridCiphertext&, const HybridCiphertext&) = default;
};
// The type_identity argument is only a tag: it selects the overload for one record type without
// needing an object of that type. Because the record type is its template argument,
// argument-dependent lookup reaches this namespace, so the description can be found from templates
// defined before it.
constexpr auto json_record(std::type_identity<HybridCiphertext>) {
  // The order of the field() calls matters in three ways. It is the order in which keys are
  // written, the position of each value in the array form, and the order in which missing fields
  // are looked for. The leading name is the one messages show, as in "expected struct
  // HybridCiphertext".
  return record<HybridCiphertext>("HybridCiphertext", field("ml_kem_ct", &HybridCiphertext::ml_kem_ct),
                                  field("ephemeral_x25519_pk", &HybridCiphertext::ephemeral_x25519_pk));
}

// Nested as recipient_pk in ReverseInboxToken. When its ml_kem_ek is missing, the error is placed
// at the closing brace of this inner object (column 142 in the table's case), not at the end of
// the whole document.
struct HybridPublicKey {
  Bytes ml_kem_ek;
  Fixed<32> x25519_pk{};
  friend bool operator==(const HybridPublicKey&, const HybridPublicKey&) = default;
};
// A nested record is described just like an outermost one. Nothing here says whether it will be
// read as a document, a member or an array element.
constexpr auto json_record(std::type_identity<HybridPublicKey>) {
  return record<HybridPublicKey>("HybridPublicKey", field("ml_kem_ek", &HybridPublicKey::ml_kem_ek),
                                 field("x25519_pk", &HybridPublicKey::x25519_pk));
}

// Read as an element of ZelvarEnvelope::chunks, in object form or as an array of three values.
// None of the three may be left off, so [0,true] is refused with "invalid length 2, expected
// struct EncryptedChunk with 3 elements".
struct EncryptedChunk {
  // The largest accepted index is 4294967295. One more is still an integer to the reader but does
  // not fit, so it is an invalid value and not an invalid type.
  std::uint32_t index = 0;
  // Only the JSON words true and false are taken. The number 1 is refused with "expected a
  // boolean", so there is no conversion from numbers.
  bool is_final = false;
  Bytes ciphertext;
  // Comparing two vectors of chunks uses this operator, so the envelope comparison depends on it
  // too.
  friend bool operator==(const EncryptedChunk&, const EncryptedChunk&) = default;
};
constexpr auto json_record(std::type_identity<EncryptedChunk>) {
  return record<EncryptedChunk>("EncryptedChunk", field("index", &EncryptedChunk::index),
                                field("is_final", &EncryptedChunk::is_final),
                                field("ciphertext", &EncryptedChunk::ciphertext));
}

// The widest record in the table: it has small integers, a fixed array, a nested record, a list of
// records and two optional arrays. The two optionals carry different options on purpose, so that
// the array form can be tested at the boundary between them.
struct ZelvarEnvelope {
  // Three refusals are told apart here. 256 and -1 are integers outside u8 and give "invalid
  // value"; 1.0 is a floating point number even though it is whole and gives "invalid type"; "1"
  // in quotes is a string and also gives "invalid type".
  std::uint8_t version = 0;
  std::uint8_t mode_id = 0;
  Fixed<16> envelope_id{};
  HybridCiphertext hybrid_ct;
  std::vector<EncryptedChunk> chunks;
  // Optional, but not marked as one that may be left off. In the object form a missing key still
  // reads as unset, the same as null. In the array form its position has to be filled, with null
  // if there is no value.
  std::optional<Fixed<32>> hold_to_unseal_token_hash;
  // Being the last field and marked may_be_left_off, this one can be dropped from the end of the
  // array form. It is still written as null when unset, because that is governed by a separate
  // option.
  std::optional<Fixed<16>> pin_salt;
  // Optionals compare by whether they hold a value before their contents are compared, so an unset
  // salt never equals a salt of sixteen zeros.
  friend bool operator==(const ZelvarEnvelope&, const ZelvarEnvelope&) = default;
};
constexpr auto json_record(std::type_identity<ZelvarEnvelope>) {
  using E = ZelvarEnvelope;
  // The options decide which array lengths are accepted. Seven values fill every field, six leave
  // pin_salt unset, and five fail because hold_to_unseal_token_hash has no value. The message for
  // five still says "with 7 elements", since it counts the fields and not the least number
  // allowed. An eighth value is reported as trailing characters when reading text.
  return record<E>("ZelvarEnvelope", field("version", &E::version), field("mode_id", &E::mode_id),
                   field("envelope_id", &E::envelope_id), field("hybrid_ct", &E::hybrid_ct),
                   field("chunks", &E::chunks), field("hold_to_unseal_token_hash", &E::hold_to_unseal_token_hash),
                   field("pin_salt", &E::pin_salt, {.may_be_left_off = true}));
}

// Covers an optional field that vanishes from the output when unset, in contrast to the envelope,
// whose unset fields are written as null.
struct ReverseInboxToken {
  std::uint8_t version = 0;
  std::string inbox_id;
  // The whole u64 range is accepted, up to 18446744073709551615. A number one larger no longer
  // fits an integer and is read as floating point, so the message speaks of
  // `1.8446744073709552e19` as an invalid type and not of a value out of range.
  std::uint64_t expires_at_unix = 0;
  HybridPublicKey recipient_pk;
  // Missing key, null and a four-element array all leave this unset, and all three are written
  // back without the key. The output therefore does not show which of the forms was read.
  std::optional<Fixed<32>> owner_ed25519_pk;
  friend bool operator==(const ReverseInboxToken&, const ReverseInboxToken&) = default;
};
constexpr auto json_record(std::type_identity<ReverseInboxToken>) {
  using T = ReverseInboxToken;
  // The two options are independent. may_be_left_off acts on reading and lets the array form stop
  // after four values; omitted_when_absent acts on writing and drops the key instead of writing
  // null. With three values recipient_pk is missing too, and the error is "invalid length 3".
  return record<T>(
      "ReverseInboxToken", field("version", &T::version), field("inbox_id", &T::inbox_id),
      field("expires_at_unix", &T::expires_at_unix), field("recipient_pk", &T::recipient_pk),
      field("owner_ed25519_pk", &T::owner_ed25519_pk, {.may_be_left_off = true, .omitted_when_absent = true}));
}

// Appears twice in QorZelvarPreKeyBundleResponse, so one description serves two fields. The key
// and signature are plain strings to the reader: "BQ==" is kept and written back as those four
// characters, without being decoded.
struct SignedSubKeyBundle {
  std::uint64_t key_id = 0;
  std::string public_key;
  std::string signature;
  friend bool operator==(const SignedSubKeyBundle&, const SignedSubKeyBundle&) = default;
};
constexpr auto json_record(std::type_identity<SignedSubKeyBundle>) {
  using S = SignedSubKeyBundle;
  // None of the three fields is optional, so both forms need all of them. [7,"BQ=="] fails on its
  // length, and an object without key_id fails with "missing field `key_id`" at its own closing
  // brace.
  return record<S>("SignedSubKeyBundle", field("key_id", &S::key_id), field("public_key", &S::public_key),
                   field("signature", &S::signature));
}

// There is no comparison operator here because the table judges this record only by its written
// text. A test that compares two such objects directly would have to add one.
struct QorZelvarPreKeyBundleResponse {
  std::string identity_public_key;
  std::string signing_public_key;
  // An integer field refuses a number written with a fraction or an exponent, even when its value
  // is whole. 1.0 is reported as floating point `1.0`, and 1e2 as floating point `100.0`.
  std::uint64_t key_revision = 0;
  SignedSubKeyBundle signed_pre_key;
  SignedSubKeyBundle pq_pre_key;
};
constexpr auto json_record(std::type_identity<QorZelvarPreKeyBundleResponse>) {
  using B = QorZelvarPreKeyBundleResponse;
  // Nested records can switch form independently of the outer one. The table reads this record as
  // an object of objects, as an array holding two arrays, and as an object in which one pre-key is
  // a two-element array, which is refused under the name of the inner struct.
  return record<B>("QorZelvarPreKeyBundleResponse", field("identity_public_key", &B::identity_public_key),
                   field("signing_public_key", &B::signing_public_key), field("key_revision", &B::key_revision),
                   field("signed_pre_key", &B::signed_pre_key), field("pq_pre_key", &B::pq_pre_key));
}

// Has four required fields and seven optional ones with no options set. An object with only the
// required keys is accepted, and the seven others are then written out as null.
struct SealV2OneTimeRequest {
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  std::uint64_t ttl_secs = 0;
  std::string receiver_origin;
  std::optional<std::string> pin;
  std::optional<std::string> duress_pin;
  // An optional bool keeps three states apart: unset, false and true. Null and a missing key both
  // give unset, while false is stored as a value and written back as false.
  std::optional<bool> burn_on_receive;
  std::optional<bool> view_only_no_save;
  std::optional<bool> compress_offline;
  std::optional<bool> anonymize_filename;
};
constexpr auto json_record(std::type_identity<SealV2OneTimeRequest>) {
  using R = SealV2OneTimeRequest;
  // The JSON name is given separately from the member, so the camelCase keys are the ones matched,
  // written and quoted in errors, as in "missing field `mimeType`". When mimeType and ttlSecs are
  // both missing, mimeType is the one named because it comes first here. Type errors arise while
  // values are being read, so they are reported before missing fields are looked for.
  return record<R>("SealV2OneTimeRequest", field("payloadBytesB64", &R::payload_bytes_b64),
                   field("mimeType", &R::mime_type), field("fileName", &R::file_name), field("ttlSecs", &R::ttl_secs),
                   field("receiverOrigin", &R::receiver_origin), field("pin", &R::pin),
                   field("duressPin", &R::duress_pin), field("burnOnReceive", &R::burn_on_receive),
                   field("viewOnlyNoSave", &R::view_only_no_save), field("compressOffline", &R::compress_offline),
                   field("anonymizeFilename", &R::anonymize_filename));
}

// Also read as a list element, both in Texts and in the command argument test. The comparison
// operator is needed there to check a whole vector at once.
struct MultiFileInputDto {
  std::string file_name;
  std::string mime_type;
  std::string bytes_b64;
  friend bool operator==(const MultiFileInputDto&, const MultiFileInputDto&) = default;
};
constexpr auto json_record(std::type_identity<MultiFileInputDto>) {
  using F = MultiFileInputDto;
  // The array form depends on this order: ["a.txt","text/plain","AA=="] gives file name, type and
  // bytes. In the object form the keys may come in another order. fileName is not optional, so
  // null is refused with "expected a string".
  return record<F>("MultiFileInputDto", field("fileName", &F::file_name), field("mimeType", &F::mime_type),
                   field("bytesB64", &F::bytes_b64));
}

// One of the smallest records here, used where the document around the record is what is being
// tested: a second object after it, deep nesting in an unknown key, and input given as bytes.
struct TeamCredentialDto {
  std::string tenant_hash;
  std::optional<std::string> default_vault_dir;
};
constexpr auto json_record(std::type_identity<TeamCredentialDto>) {
  using C = TeamCredentialDto;
  // defaultVaultDir has no options, so an input without it is still written back with
  // "defaultVaultDir":null. The output can therefore hold more keys than the input did.
  return record<C>("TeamCredentialDto", field("tenantHash", &C::tenant_hash),
                   field("defaultVaultDir", &C::default_vault_dir));
}

// Mixes three kinds of optional field: file_name with no options, payload_sha256 that may be left
// off, and two that may be left off and are also omitted when unset.
struct PayloadMetadata {
  std::string mime_type;
  // Optional but not allowed to be left off, and it sits before a required field. In
  // ["text/plain",1700000000] the number therefore lands on file_name, and the error is "expected
  // a string". Positions are never shifted to skip an optional field.
  std::optional<std::string> file_name;
  std::uint64_t sent_at_unix = 0;
  std::optional<Fixed<32>> payload_sha256;
  std::optional<std::string> compression;
  std::optional<std::uint64_t> uncompressed_bytes;
};
constexpr auto json_record(std::type_identity<PayloadMetadata>) {
  using M = PayloadMetadata;
  // Shared by the last two fields so that they cannot drift apart. Fields that may be left off
  // form the tail of the record, since an array can only be shortened from its end.
  constexpr FieldOptions kLeftOffAndOmitted{.may_be_left_off = true, .omitted_when_absent = true};
  // Three values are enough for the array form. ["text/plain",null,1700000000] is written back
  // with "payload_sha256":null but without compression and uncompressed_bytes, which shows the two
  // options acting separately.
  return record<M>("PayloadMetadata", field("mime_type", &M::mime_type), field("file_name", &M::file_name),
                   field("sent_at_unix", &M::sent_at_unix),
                   field("payload_sha256", &M::payload_sha256, {.may_be_left_off = true}),
                   field("compression", &M::compression, kLeftOffAndOmitted),
                   field("uncompressed_bytes", &M::uncompressed_bytes, kLeftOffAndOmitted));
}

// One field for each of the unsigned widths from 8 to 64 bits, so the message for a value out of
// range can be checked against the type name it must contain: u8, u16, u32 or u64.
struct Widths4 {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  // The widest of the four meets the limits of number parsing itself. 18446744073709551616 becomes
  // floating point and is an invalid type; -9223372036854775808 is still an integer and is an
  // invalid value; 1e400 fits no double and fails with "number out of range". The same 1e400 under
  // an unknown key is accepted, because a skipped number is not converted.
  std::uint64_t d = 0;
};
constexpr auto json_record(std::type_identity<Widths4>) {
  return record<Widths4>("Widths4", field("a", &Widths4::a), field("b", &Widths4::b), field("c", &Widths4::c),
                         field("d", &Widths4::d));
}

// Wider than the integers the reader handles elsewhere, and its failures are worded differently.
// Both -1 and 340282366920938463463374607431768211456, which is 2 to the power 128, give "number
// out of range" and not the "invalid value" that the narrower types give for -1.
struct Elapsed {
  uint128 elapsed_micros = 0;
};
constexpr auto json_record(std::type_identity<Elapsed>) {
  return record<Elapsed>("Elapsed", field("elapsedMicros", &Elapsed::elapsed_micros));
}

// Holds a list of plain strings and a list of records, so errors inside elements can be told from
// errors about the list. {"list":"x"} fails with "expected a sequence", while {"list":[1]} fails
// with "expected a string".
struct Texts {
  std::vector<std::string> list;
  std::vector<MultiFileInputDto> files;
};
constexpr auto json_record(std::type_identity<Texts>) {
  // Elements of one list may differ in form: the table reads a file given as an array next to one
  // given as an object, and writes both back as objects.
  return record<Texts>("Texts", field("list", &Texts::list), field("files", &Texts::files));
}

// "OK " and the record written back, or "ERR " and the message.
template <class T>
std::string outcome(const std::expected<T, Error>& result) {
  // Writing goes through the same field list as reading, so an "OK" line also checks key order,
  // nulls and omitted fields. The value is touched only in the success branch, since an expected
  // that holds an error has no value to write.
  return result ? "OK " + write(*result) : "ERR " + result.error().text();
}

// The record type appears only as the template argument, so read_text<ZelvarEnvelope> and its
// siblings share one signature and fit the function pointer in RecordCase. This route reads
// straight from the text, so its errors carry a line and column.
template <class T>
std::string read_text(std::string_view text) {
  return outcome(read<T>(text));
}

// The second route first builds a document and then reads the record out of it, which changes some
// outcomes. There is no position left to report. A repeated key has already been reduced to its
// last value, so version 300 followed by version 1 succeeds. Keys arrive sorted, so
// {"ttlSecs":"60","mimeType":5} complains about mimeType, although ttlSecs stands first and is
// wrong too.
template <class T>
std::string read_parsed(std::string_view text) {
  // Kept in a local because root() refers into it, so it has to live until the record has been
  // read and turned into text.
  const auto document = parse(text);
  // A syntax error is returned in the same "ERR " form, so a case need not care which of the two
  // steps failed.
  if (!document) return "ERR " + document.error().text();
  return outcome(read_value<T>(document->root()));
}

// One row of the table. The reader is stored in the row, so rows for different record types and
// for both reading routes can share a single test body.
struct RecordCase {
  // A view, so it has to refer to a string literal, which lives as long as the program. The input
  // and expected texts are owned copies.
  std::string_view behaviour;
  std::string (*reader)(std::string_view);
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordCase. Without it a failing row would be printed as the raw bytes of the struct. Only the
// description is printed, since the comparison already shows the two outcomes.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.behaviour;
}

// Needs no state of its own. The plain TEST cases further down reuse the suite name but not this
// fixture; the rows run as SystemRecords/RecordReading, which matters when filtering tests.
class RecordReading : public testing::TestWithParam<RecordCase> {};

// The whole outcome is compared as one string, so a changed word, a shifted column or a different
// key order fails just as a wrong value does.
TEST_P(RecordReading, GivesSerdeJsonsOutcome) {
  EXPECT_EQ(GetParam().reader(GetParam().input), GetParam().expected);
}

// Rows named "parsed:" use read_parsed; the rest read text. Columns start at 1, and most errors
// point at the last character consumed: in {"version":256} that is the final 6, column 14. A
// wrongly placed array or object is refused before its bracket is consumed, so {"version":[1]}
// gives column 11, the colon. A repeated key is reported just before its colon, after any white
// space. Trailing characters are reported at the first unwanted character itself. Editing an input
// therefore means recounting its column.
INSTANTIATE_TEST_SUITE_P(
    SystemRecords, RecordReading,
    testing::
        Values(
            RecordCase{
                "object form with every field", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"},
            RecordCase{
                "unknown keys skipped whatever their value", read_text<ZelvarEnvelope>,
                R"({"extra":{"deep":[1,{"x":null}]},"version":1,"Version":"skipped","mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})", R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"},
            RecordCase{
                "optional fields absent", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}]})",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":null,"pin_salt":null})"},
            RecordCase{
                "optional fields null", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":null,"pin_salt":null})",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":null,"pin_salt":null})"},
            RecordCase{"array form of seven elements", read_text<ZelvarEnvelope>,
                       R"([1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],null,[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]])", R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":null,"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"},
            RecordCase{
                "array form of six elements", read_text<ZelvarEnvelope>,
                R"([1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],null])",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":null,"pin_salt":null})"},
            RecordCase{
                "array form of five elements", read_text<ZelvarEnvelope>,
                R"([1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{"index":0,"is_final":true,"ciphertext":[16,17,18]}]])",
                R"(ERR invalid length 5, expected struct ZelvarEnvelope with 7 elements at line 1 column 203)"},
            RecordCase{"array form of eight elements", read_text<ZelvarEnvelope>,
                       "[1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{\"ml_kem_ct\":[1,2,3],\"ephemeral_x25519_pk\":[9,9,9,9,"
                       "9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{\"index\":0,\"is_final\":true,"
                       "\"ciphertext\":[16,17,18]}],null,null,\n 0]",
                       R"(ERR trailing characters at line 2 column 2)"},
            RecordCase{"version twice", read_text<ZelvarEnvelope>, R"({"version":1,"mode_id":3,"version":1})",
                       R"(ERR duplicate field `version` at line 1 column 34)"},
            RecordCase{"version twice with white space before the colon", read_text<ZelvarEnvelope>,
                       "{\"mode_id\":3,\n \"version\" : 2,\n \"version\" :1}",
                       R"(ERR duplicate field `version` at line 3 column 11)"},
            RecordCase{"empty object", read_text<ZelvarEnvelope>, R"({})",
                       R"(ERR missing field `version` at line 1 column 2)"},
            RecordCase{"hybrid_ct missing", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"chunks":[]})",
                       R"(ERR missing field `hybrid_ct` at line 1 column 85)"},
            RecordCase{"keys are case-sensitive", read_text<ZelvarEnvelope>, R"({"Version":1})",
                       R"(ERR missing field `version` at line 1 column 13)"},
            RecordCase{"a string document", read_text<ZelvarEnvelope>, R"("x")",
                       R"(ERR invalid type: string "x", expected struct ZelvarEnvelope at line 1 column 3)"},
            RecordCase{"a number document", read_text<ZelvarEnvelope>, R"(5)",
                       R"(ERR invalid type: integer `5`, expected struct ZelvarEnvelope at line 1 column 1)"},
            RecordCase{"a null document", read_text<ZelvarEnvelope>, R"(null)",
                       R"(ERR invalid type: null, expected struct ZelvarEnvelope at line 1 column 4)"},
            RecordCase{"a boolean document", read_text<ZelvarEnvelope>, R"( true)",
                       R"(ERR invalid type: boolean `true`, expected struct ZelvarEnvelope at line 1 column 5)"},
            RecordCase{"version above u8", read_text<ZelvarEnvelope>, R"({"version":256})",
                       R"(ERR invalid value: integer `256`, expected u8 at line 1 column 14)"},
            RecordCase{"negative version", read_text<ZelvarEnvelope>, R"({"version":-1})",
                       R"(ERR invalid value: integer `-1`, expected u8 at line 1 column 13)"},
            RecordCase{"fractional version", read_text<ZelvarEnvelope>, R"({"version":1.0})",
                       R"(ERR invalid type: floating point `1.0`, expected u8 at line 1 column 14)"},
            RecordCase{"version as a string", read_text<ZelvarEnvelope>, R"({"version":"1"})",
                       R"(ERR invalid type: string "1", expected u8 at line 1 column 14)"},
            RecordCase{"version as an array", read_text<ZelvarEnvelope>, R"({"version":[1]})",
                       R"(ERR invalid type: sequence, expected u8 at line 1 column 11)"},
            RecordCase{"envelope id of 15 bytes", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7]})",
                       R"(ERR invalid length 15, expected an array of length 16 at line 1 column 70)"},
            RecordCase{"envelope id of 17 bytes", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7]})",
                       R"(ERR trailing characters at line 1 column 73)"},
            RecordCase{"byte element above 255", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[0,1,256]})",
                       R"(ERR invalid value: integer `256`, expected u8 at line 1 column 47)"},
            RecordCase{"envelope id as an object", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":{}})",
                       R"(ERR invalid type: map, expected an array of length 16 at line 1 column 39)"},
            RecordCase{
                "hybrid_ct as a string", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":"x","chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid type: string "x", expected struct HybridCiphertext at line 1 column 88)"},
            RecordCase{
                "ephemeral key of 31 bytes", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid length 31, expected an array of length 32 at line 1 column 191)"},
            RecordCase{
                "chunk array of two elements", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[[0,true]],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid length 2, expected struct EncryptedChunk with 3 elements at line 1 column 213)"},
            RecordCase{"chunk index above u32", read_text<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]},{"index":4294967296,"is_final":true,"ciphertext":[]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                       R"(ERR invalid value: integer `4294967296`, expected u32 at line 1 column 276)"},
            RecordCase{
                "negative ciphertext byte", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,-1,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid value: integer `-1`, expected u8 at line 1 column 251)"},
            RecordCase{
                "is_final as a number", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":1,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid type: integer `1`, expected a boolean at line 1 column 228)"},
            RecordCase{
                "chunks as an object", read_text<ZelvarEnvelope>,
                R"({"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":{},"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(ERR invalid type: map, expected a sequence at line 1 column 204)"},
            RecordCase{
                "a second value after the document", read_text<ZelvarEnvelope>,
                "{\"version\":1,\"mode_id\":3,\"envelope_id\":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],\"hybrid_ct\":{\"ml_"
                "kem_ct\":[1,2,3],\"ephemeral_x25519_pk\":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,"
                "9,9]},\"chunks\":[{\"index\":0,\"is_final\":true,\"ciphertext\":[16,17,18]}],\"hold_to_unseal_token_"
                "hash\":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,"
                "255,255,255,255,255,255,255,255,255],\"pin_salt\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}\n {}",
                R"(ERR trailing characters at line 2 column 2)"},
            RecordCase{
                "white space after the document", read_text<ZelvarEnvelope>,
                "{\"version\":1,\"mode_id\":3,\"envelope_id\":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],\"hybrid_ct\":{\"ml_"
                "kem_ct\":[1,2,3],\"ephemeral_x25519_pk\":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,"
                "9,9]},\"chunks\":[{\"index\":0,\"is_final\":true,\"ciphertext\":[16,17,18]}],\"hold_to_unseal_token_"
                "hash\":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,"
                "255,255,255,255,255,255,255,255,255],\"pin_salt\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]} \r\n\t",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"},
            RecordCase{"missing fields come before trailing characters", read_text<ZelvarEnvelope>,
                       R"({"version":1} x)", R"(ERR missing field `mode_id` at line 1 column 13)"},
            RecordCase{
                "array form without the owner key", read_text<ReverseInboxToken>,
                R"([2,"inbox",1700000000,{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}])",
                R"(OK {"version":2,"inbox_id":"inbox","expires_at_unix":1700000000,"recipient_pk":{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}})"},
            RecordCase{
                "array form with the owner key", read_text<ReverseInboxToken>,
                R"([2,"inbox",1700000000,{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]},[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3]])", R"(OK {"version":2,"inbox_id":"inbox","expires_at_unix":1700000000,"recipient_pk":{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]},"owner_ed25519_pk":[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3]})"},
            RecordCase{
                "array form of three elements", read_text<ReverseInboxToken>, R"([2,"inbox",1700000000])",
                R"(ERR invalid length 3, expected struct ReverseInboxToken with 5 elements at line 1 column 22)"},
            RecordCase{
                "owner key null and the largest expiry", read_text<ReverseInboxToken>,
                R"({"version":2,"inbox_id":"i","expires_at_unix":18446744073709551615,"recipient_pk":{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]},"owner_ed25519_pk":null})",
                R"(OK {"version":2,"inbox_id":"i","expires_at_unix":18446744073709551615,"recipient_pk":{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}})"},
            RecordCase{
                "expiry above u64", read_text<ReverseInboxToken>,
                R"({"version":2,"inbox_id":"i","expires_at_unix":18446744073709551616,"recipient_pk":{"ml_kem_ek":[4,5],"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}})",
                R"(ERR invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 66)"},
            RecordCase{"inbox_id twice", read_text<ReverseInboxToken>, R"({"version":2,"inbox_id":"i","inbox_id":"j"})",
                       R"(ERR duplicate field `inbox_id` at line 1 column 38)"},
            RecordCase{
                "public key without its ML-KEM key", read_text<ReverseInboxToken>,
                R"({"version":2,"inbox_id":"i","expires_at_unix":1,"recipient_pk":{"x25519_pk":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}})",
                R"(ERR missing field `ml_kem_ek` at line 1 column 142)"},
            RecordCase{
                "object form", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(OK {"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})"},
            RecordCase{
                "arrays all the way down", read_text<QorZelvarPreKeyBundleResponse>,
                R"(["aWQ=","aWQ=",3,[7,"BQ==","c2ln"],[8,"CA==","c2ln"]])",
                R"(OK {"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":8,"public_key":"CA==","signature":"c2ln"}})"},
            RecordCase{"a sixth element", read_text<QorZelvarPreKeyBundleResponse>,
                       R"(["aWQ=","aWQ=",3,[7,"BQ==","c2ln"],[8,"CA==","c2ln"],6])",
                       R"(ERR trailing characters at line 1 column 54)"},
            RecordCase{
                "revision written as 1.0", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":1.0,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR invalid type: floating point `1.0`, expected u64 at line 1 column 76)"},
            RecordCase{
                "revision written with an exponent", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":1e2,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR invalid type: floating point `100.0`, expected u64 at line 1 column 76)"},
            RecordCase{
                "a pre-key without key_id", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":{"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR missing field `key_id` at line 1 column 132)"},
            RecordCase{
                "a pre-key array of two elements", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":[7,"BQ=="],"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR invalid length 2, expected struct SignedSubKeyBundle with 3 elements at line 1 column 102)"},
            RecordCase{
                "revision twice", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=","key_revision":3,"key_revision":4,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR duplicate field `key_revision` at line 1 column 89)"},
            RecordCase{
                "identity key as a number", read_text<QorZelvarPreKeyBundleResponse>,
                R"({"identity_public_key":5,"signing_public_key":"aWQ=","key_revision":3,"signed_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"},"pq_pre_key":{"key_id":7,"public_key":"BQ==","signature":"c2ln"}})",
                R"(ERR invalid type: integer `5`, expected a string at line 1 column 24)"},
            RecordCase{
                "only the required fields", read_text<SealV2OneTimeRequest>,
                R"({"payloadBytesB64":"AA==","mimeType":"text/plain","ttlSecs":60,"receiverOrigin":"https://r"})",
                R"(OK {"payloadBytesB64":"AA==","mimeType":"text/plain","fileName":null,"ttlSecs":60,"receiverOrigin":"https://r","pin":null,"duressPin":null,"burnOnReceive":null,"viewOnlyNoSave":null,"compressOffline":null,"anonymizeFilename":null})"},
            RecordCase{
                "flags null and false, extra key", read_text<SealV2OneTimeRequest>, R"({"payloadBytesB64":"AA==","mimeType":"t","ttlSecs":60,"receiverOrigin":"o","burnOnReceive":null,"viewOnlyNoSave":false,"pin":null,"fileName":"f.txt","extra":{"a":[1,2,{"b":[]}]}})", R"(OK {"payloadBytesB64":"AA==","mimeType":"t","fileName":"f.txt","ttlSecs":60,"receiverOrigin":"o","pin":null,"duressPin":null,"burnOnReceive":null,"viewOnlyNoSave":false,"compressOffline":null,"anonymizeFilename":null})"},
            RecordCase{"receiverOrigin missing", read_text<SealV2OneTimeRequest>,
                       R"({"payloadBytesB64":"AA==","mimeType":"t","ttlSecs":60})",
                       R"(ERR missing field `receiverOrigin` at line 1 column 54)"},
            RecordCase{"mimeType and ttlSecs missing", read_text<SealV2OneTimeRequest>,
                       R"({"payloadBytesB64":"AA==","receiverOrigin":"o"})",
                       R"(ERR missing field `mimeType` at line 1 column 47)"},
            RecordCase{"ttlSecs as a fraction", read_text<SealV2OneTimeRequest>, R"({"ttlSecs":1.5})",
                       R"(ERR invalid type: floating point `1.5`, expected u64 at line 1 column 14)"},
            RecordCase{"ttlSecs as a string of digits", read_text<SealV2OneTimeRequest>, R"({"ttlSecs":"60"})",
                       R"(ERR invalid type: string "60", expected u64 at line 1 column 15)"},
            RecordCase{"negative ttlSecs", read_text<SealV2OneTimeRequest>, R"({"ttlSecs":-60})",
                       R"(ERR invalid value: integer `-60`, expected u64 at line 1 column 14)"},
            RecordCase{"pin as a number", read_text<SealV2OneTimeRequest>, R"({"pin":1234})",
                       R"(ERR invalid type: integer `1234`, expected a string at line 1 column 11)"},
            RecordCase{"a flag as a string", read_text<SealV2OneTimeRequest>, R"({"burnOnReceive":"yes"})",
                       R"(ERR invalid type: string "yes", expected a boolean at line 1 column 22)"},
            RecordCase{"array of three strings", read_text<MultiFileInputDto>, R"(["a.txt","text/plain","AA=="])",
                       R"(OK {"fileName":"a.txt","mimeType":"text/plain","bytesB64":"AA=="})"},
            RecordCase{
                "array of two strings", read_text<MultiFileInputDto>, R"(["a.txt","text/plain"])",
                R"(ERR invalid length 2, expected struct MultiFileInputDto with 3 elements at line 1 column 22)"},
            RecordCase{"fileName null", read_text<MultiFileInputDto>,
                       R"({"fileName":null,"mimeType":"t","bytesB64":""})",
                       R"(ERR invalid type: null, expected a string at line 1 column 16)"},
            RecordCase{"without defaultVaultDir", read_text<TeamCredentialDto>,
                       R"({"tenantHash":"th_00112233445566778899aabbccddeeff"})",
                       R"(OK {"tenantHash":"th_00112233445566778899aabbccddeeff","defaultVaultDir":null})"},
            RecordCase{"followed by a second object", read_text<TeamCredentialDto>,
                       "{\"tenantHash\":\"th_0\",\"defaultVaultDir\":\"/home/u/Vault\"}\n{\"tenantHash\":\"th_1\"}",
                       R"(ERR trailing characters at line 2 column 1)"},
            RecordCase{"a repeated key in the settings file", read_text<TeamCredentialDto>,
                       R"({"tenantHash":"th_0","tenantHash":"th_1"})",
                       R"(ERR duplicate field `tenantHash` at line 1 column 33)"},
            RecordCase{
                "array of the three required values", read_text<PayloadMetadata>, R"(["text/plain",null,1700000000])",
                R"(OK {"mime_type":"text/plain","file_name":null,"sent_at_unix":1700000000,"payload_sha256":null})"},
            RecordCase{
                "array of six values", read_text<PayloadMetadata>,
                R"(["text/plain","a.txt",1700000000,[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"gzip",12])",
                R"(OK {"mime_type":"text/plain","file_name":"a.txt","sent_at_unix":1700000000,"payload_sha256":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"compression":"gzip","uncompressed_bytes":12})"},
            RecordCase{"array of seven values", read_text<PayloadMetadata>,
                       R"(["text/plain","a.txt",1700000000,null,null,null,7])",
                       R"(ERR trailing characters at line 1 column 49)"},
            RecordCase{"array of two values", read_text<PayloadMetadata>, R"(["text/plain",1700000000])",
                       R"(ERR invalid type: integer `1700000000`, expected a string at line 1 column 24)"},
            RecordCase{"compression fields null", read_text<PayloadMetadata>,
                       R"({"mime_type":"text/plain","sent_at_unix":1,"compression":null,"uncompressed_bytes":null})",
                       R"(OK {"mime_type":"text/plain","file_name":null,"sent_at_unix":1,"payload_sha256":null})"},
            RecordCase{"largest value of every width", read_text<Widths4>,
                       R"({"a":255,"b":65535,"c":4294967295,"d":18446744073709551615})",
                       R"(OK {"a":255,"b":65535,"c":4294967295,"d":18446744073709551615})"},
            RecordCase{"array form of every width", read_text<Widths4>, R"([1,2,3,4])",
                       R"(OK {"a":1,"b":2,"c":3,"d":4})"},
            RecordCase{"u8 out of range", read_text<Widths4>, R"({"a":256})",
                       R"(ERR invalid value: integer `256`, expected u8 at line 1 column 8)"},
            RecordCase{"u16 out of range", read_text<Widths4>, R"({"a":0,"b":65536})",
                       R"(ERR invalid value: integer `65536`, expected u16 at line 1 column 16)"},
            RecordCase{"u32 out of range", read_text<Widths4>, R"({"a":0,"b":0,"c":4294967296})",
                       R"(ERR invalid value: integer `4294967296`, expected u32 at line 1 column 27)"},
            RecordCase{"u64 out of range", read_text<Widths4>, R"({"a":0,"b":0,"c":0,"d":18446744073709551616})",
                       R"(ERR invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 43)"},
            RecordCase{"u64 given the smallest i64", read_text<Widths4>,
                       R"({"a":0,"b":0,"c":0,"d":-9223372036854775808})",
                       R"(ERR invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 43)"},
            RecordCase{"u64 given a number beyond a double", read_text<Widths4>, R"({"a":0,"b":0,"c":0,"d":1e400})",
                       R"(ERR number out of range at line 1 column 28)"},
            RecordCase{"a number beyond a double in a skipped value", read_text<Widths4>,
                       R"({"a":0,"b":0,"c":0,"d":1,"x":1e400})", R"(OK {"a":0,"b":0,"c":0,"d":1})"},
            RecordCase{"a long integer shown as serde_json rounds it", read_text<Widths4>,
                       R"({"a":0,"b":0,"c":0,"d":30391381676833457610})",
                       R"(ERR invalid type: floating point `3.039138167683346e19`, expected u64 at line 1 column 43)"},
            RecordCase{"the largest double is beyond serde_json arithmetic", read_text<Widths4>,
                       R"({"a":0,"b":0,"c":0,"d":1.7976931348623158e308})",
                       R"(ERR number out of range at line 1 column 45)"},
            RecordCase{"the found string printed as Rust prints it", read_text<Widths4>, R"({"a":"\u00e9\n\"\u0007"})",
                       R"(ERR invalid type: string "é\n\"\u{7}", expected u8 at line 1 column 23)"},
            RecordCase{"the largest u128", read_text<Elapsed>,
                       R"({"elapsedMicros":340282366920938463463374607431768211455})",
                       R"(OK {"elapsedMicros":340282366920938463463374607431768211455})"},
            RecordCase{"above u128", read_text<Elapsed>, R"({"elapsedMicros":340282366920938463463374607431768211456})",
                       R"(ERR number out of range at line 1 column 56)"},
            RecordCase{"negative u128", read_text<Elapsed>, R"({"elapsedMicros":-1})",
                       R"(ERR number out of range at line 1 column 18)"},
            RecordCase{
                "lists of texts and records", read_text<Texts>,
                R"({"list":["a","\u00e9"],"files":[["n","t","b"],{"fileName":"m","mimeType":"t","bytesB64":"c"}]})",
                R"(OK {"list":["a","é"],"files":[{"fileName":"n","mimeType":"t","bytesB64":"b"},{"fileName":"m","mimeType":"t","bytesB64":"c"}]})"},
            RecordCase{"a text list given a string", read_text<Texts>, R"({"list":"x","files":[]})",
                       R"(ERR invalid type: string "x", expected a sequence at line 1 column 11)"},
            RecordCase{"a text list holding a number", read_text<Texts>, R"({"list":[1],"files":[]})",
                       R"(ERR invalid type: integer `1`, expected a string at line 1 column 10)"},
            RecordCase{"a file list given an object", read_text<Texts>, R"({"list":[],"files":{}})",
                       R"(ERR invalid type: map, expected a sequence at line 1 column 19)"},
            RecordCase{
                "a file given as two strings", read_text<Texts>, R"({"list":[],"files":[["a","b"]]})",
                R"(ERR invalid length 2, expected struct MultiFileInputDto with 3 elements at line 1 column 29)"},
            RecordCase{"parsed: array form of eight elements", read_parsed<ZelvarEnvelope>,
                       "[1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{\"ml_kem_ct\":[1,2,3],\"ephemeral_x25519_pk\":[9,9,9,9,"
                       "9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{\"index\":0,\"is_final\":true,"
                       "\"ciphertext\":[16,17,18]}],null,null,\n 0]",
                       R"(ERR invalid length 8, expected fewer elements in array)"},
            RecordCase{
                "parsed: array form of five elements", read_parsed<ZelvarEnvelope>,
                R"([1,3,[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},[{"index":0,"is_final":true,"ciphertext":[16,17,18]}]])",
                R"(ERR invalid length 5, expected struct ZelvarEnvelope with 7 elements)"},
            RecordCase{
                "parsed: the last of a repeated key counts", read_parsed<ZelvarEnvelope>,
                R"({"version":300,"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
                R"(OK {"version":1,"mode_id":3,"envelope_id":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],"hybrid_ct":{"ml_kem_ct":[1,2,3],"ephemeral_x25519_pk":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]},"chunks":[{"index":0,"is_final":true,"ciphertext":[16,17,18]}],"hold_to_unseal_token_hash":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],"pin_salt":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"},
            RecordCase{"parsed: envelope id of 17 bytes", read_parsed<ZelvarEnvelope>,
                       R"({"version":1,"mode_id":3,"envelope_id":[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7]})",
                       R"(ERR invalid length 17, expected fewer elements in array)"},
            RecordCase{"parsed: a string", read_parsed<ZelvarEnvelope>, R"("x")",
                       R"(ERR invalid type: string "x", expected struct ZelvarEnvelope)"},
            RecordCase{"parsed: keys are read in sorted order", read_parsed<SealV2OneTimeRequest>,
                       R"({"ttlSecs":"60","mimeType":5})", R"(ERR invalid type: integer `5`, expected a string)"},
            RecordCase{"parsed: receiverOrigin missing", read_parsed<SealV2OneTimeRequest>,
                       R"({"payloadBytesB64":"AA==","mimeType":"t","ttlSecs":60})",
                       R"(ERR missing field `receiverOrigin`)"},
            RecordCase{"parsed: a file of four strings", read_parsed<MultiFileInputDto>, R"(["a","b","c","d"])",
                       R"(ERR invalid length 4, expected fewer elements in array)"}));

// The key "x" belongs to no field, so its value would only be skipped, yet the depth limit still
// applies. The brackets are balanced, which keeps the input well formed. Without the limit,
// reading would go on to the end and complain about the missing tenantHash instead.
TEST(RecordReading, RefusesDeepNestingEvenInSkippedValues) {
  // serde_json would skip this value; bounding the nesting everywhere keeps the reader's stack small.
  const std::string text = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const auto result = read<TeamCredentialDto>(text);
  // Fatal on purpose: error() may be called only when there is no value.
  ASSERT_FALSE(result.has_value());
  // The prefix {"x": takes five columns, so bracket number n stands at column 5 + n, and column
  // 132 is the 127th bracket. Counting the enclosing object as the first level, that is level 128.
  // The remaining 73 opening brackets are not reached.
  EXPECT_EQ(result.error().text(), "recursion limit exceeded at line 1 column 132");
}

// Checks the overload that takes bytes, and the decoding of an escape on the way.
TEST(RecordReading, ReadsBytesAsText) {
  // In a raw string the escape stays as six ASCII characters, so it is the JSON reader and not the
  // C++ compiler that turns it into a letter.
  const std::string text = R"({"tenantHash":"th_\u00e9","defaultVaultDir":null})";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The explicit span selects the byte overload and gives it the exact element type it takes.
  const auto credential = read<TeamCredentialDto>(std::span<const std::uint8_t>(bytes));
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(credential.has_value()) << credential.error().text();
  // U+00E9 takes two bytes in UTF-8, C3 and A9, so strings in records hold UTF-8 whatever way the
  // input spelled the character.
  EXPECT_EQ(credential->tenant_hash, "th_\xC3\xA9");
  EXPECT_FALSE(credential->default_vault_dir.has_value());
}

// Sets the ways of not giving a flag side by side: burnOnReceive is null, compressOffline is
// missing, and viewOnlyNoSave is given as false. The first two must be indistinguishable, and the
// third must differ from them.
TEST(RecordReading, LeavesFlagsThatAreNotGivenUnset) {
  const auto request = read<SealV2OneTimeRequest>(
      R"({"payloadBytesB64":"AA==","mimeType":"t","ttlSecs":60,"receiverOrigin":"o","burnOnReceive":null,"viewOnlyNoSave":false})");
  ASSERT_TRUE(request.has_value()) << request.error().text();
  EXPECT_FALSE(request->burn_on_receive.has_value());
  // Comparing the optional itself with false also checks that it is set, because an unset optional
  // is not equal to false.
  EXPECT_EQ(request->view_only_no_save, false);
  EXPECT_FALSE(request->compress_offline.has_value());
  EXPECT_FALSE(request->pin.has_value());
  EXPECT_EQ(request->ttl_secs, 60u);
}

// Follows the path of command arguments: parse once, pick one argument out of the object by name,
// then read that value as its own type. The other arguments are not looked at, so a list and a
// number can sit in the same object.
TEST(RecordReading, ReadsCommandArgumentsOutOfAParsedObject) {
  // The first file is in array form. The second is an object whose keys are not in field order, so
  // its values must be matched by name and not by position.
  const auto arguments = parse(R"({"files":[["a","t","AA=="],{"bytesB64":"","mimeType":"m","fileName":"b"}],"x":1})");
  ASSERT_TRUE(arguments.has_value());
  // find() gives a pointer, which is dereferenced without a check because the key is in the
  // literal above. The list type needs no description of its own; it follows from the one for its
  // element type.
  const auto files = read_value<std::vector<MultiFileInputDto>>(*arguments->root().find("files"));
  ASSERT_TRUE(files.has_value()) << files.error().text();
  // The extra parentheses keep the macro from taking the commas inside the braces as argument
  // separators.
  EXPECT_EQ(*files, (std::vector<MultiFileInputDto>{{"a", "t", "AA=="}, {"b", "m", ""}}));
  // The value of "x" is the number 1, so reading it as a list must fail with an ordinary error.
  // There is no position in the message because the value was parsed earlier.
  const auto not_a_list = read_value<std::vector<MultiFileInputDto>>(*arguments->root().find("x"));
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error().text(), "invalid type: integer `1`, expected a sequence");
}

// Deterministic pseudo-random bytes, so that a failure can be replayed.
Bytes pattern(std::size_t length, std::uint32_t seed) {
  // The seed is taken by value and there is no shared state, so a call with the same length and
  // seed gives the same bytes whatever ran before it. A length of zero gives an empty vector.
  Bytes bytes(length);
  for (auto& byte : bytes) {
    // A linear congruential step. Unsigned arithmetic wraps modulo 2 to the power 32, which the
    // generator relies on; a signed type would make the overflow undefined.
    seed = seed * 1664525u + 1013904223u;
    // Takes the top eight bits because the low bits of such a generator repeat quickly: with an
    // odd factor and an odd addend the lowest bit just alternates. For seed 1 the first state is
    // 1015568748, and its top byte is 60.
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Writes an envelope, reads the text back and compares the records. Only the ciphertext of the
// first chunk changes in size, from empty to 65552 bytes, so a failure that appears at one length
// points at the handling of long or empty arrays.
TEST(RecordWriting, RoundTripsEnvelopesOfEverySize) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{1568}, std::size_t{65552}}) {
    // Built afresh in each round, so a salt set in one round cannot leak into the next. The token
    // hash is not set in any round, so the null form of that field is covered throughout.
    ZelvarEnvelope envelope;
    envelope.version = 1;
    envelope.mode_id = 4;
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // during the copy. The length passed to pattern() must be at least the count copied.
    std::copy_n(pattern(16, 1).begin(), 16, envelope.envelope_id.begin());
    envelope.hybrid_ct.ml_kem_ct = pattern(1568, 2);
    std::copy_n(pattern(32, 3).begin(), 32, envelope.hybrid_ct.ephemeral_x25519_pk.begin());
    // Values follow the member order: index, is_final, ciphertext. Two chunks of different
    // contents make sure that the order of the list and the flag of each element survive the round
    // trip.
    envelope.chunks = {{0, false, pattern(length, 4)}, {1, true, pattern(16, 5)}};
    // Of the lengths used, only 1 is odd, so that round alone covers an unset salt. The others
    // fill it with 255, the largest value a byte can take and the longest to write.
    if (length % 2 == 0) envelope.pin_salt.emplace().fill(0xFF);
    const std::string text = write(envelope);
    // This record holds no text values, so white space in the output could only come from
    // formatting, and the output has to be compact.
    EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos);
    const auto read_back = read<ZelvarEnvelope>(text);
    // Stops the test before the dereference below, which would be undefined on an error.
    ASSERT_TRUE(read_back.has_value()) << read_back.error().text();
    // The length is added to the message because the rounds share this line and could not be told
    // apart otherwise.
    EXPECT_EQ(*read_back, envelope) << length;
  }
}

// Checks the exact text for an unset field marked omitted_when_absent, together with escaping and
// the largest u64, and then that the shortened text still reads back as the same record.
TEST(RecordWriting, LeavesOutOnlyTheFieldsMarkedSo) {
  // The inner braces build the recipient key: two bytes for the vector, and an empty initialiser
  // that zeroes the fixed array. The u suffix is needed because the number is beyond the signed
  // 64-bit range.
  const ReverseInboxToken token{2, "inbox \"one\"", 18446744073709551615u, {{1, 2}, {}}, std::nullopt};
  // The owner key has disappeared together with its name, leaving no null behind. The quotation
  // marks are escaped, and the zeroed array is written out in full with its 32 numbers, since a
  // fixed array has no shorter form.
  EXPECT_EQ(write(token),
            R"({"version":2,"inbox_id":"inbox \"one\"","expires_at_unix":18446744073709551615,"recipient_pk":)"
            R"({"ml_kem_ek":[1,2],"x25519_pk":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})");
  const auto read_back = read<ReverseInboxToken>(write(token));
  ASSERT_TRUE(read_back.has_value());
  // Closes the circle: the key left out on writing is read back as unset, which equals the
  // original.
  EXPECT_EQ(*read_back, token);
}

// Records can be written as part of a document that is being put together by hand. The calls must
// follow the shape of the JSON: a key before its value, and the object closed before the text is
// taken.
TEST(RecordWriting, WritesIntoALargerDocument) {
  Writer writer;
  writer.begin_object();
  writer.key("ok");
  // Inverting zero sets all 128 bits, which gives the largest u128. It is written as a plain JSON
  // number with all its digits, not as a string or a rounded double.
  write_to(writer, Elapsed{~uint128{0}});
  writer.key("files");
  // A list of records can be written directly, without a record around it. The comma before this
  // key and those inside the values come from the writing code, since nothing in this test adds
  // them.
  write_to(writer, std::vector<MultiFileInputDto>{{"a", "b", "c"}});
  writer.end_object();
  EXPECT_EQ(writer.text(), R"({"ok":{"elapsedMicros":340282366920938463463374607431768211455},)"
                           R"("files":[{"fileName":"a","mimeType":"b","bytesB64":"c"}]})");
}

}  // namespace
}  // namespace qor_zelvar_platform::json
