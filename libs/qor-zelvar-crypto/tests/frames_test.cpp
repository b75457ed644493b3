/*
 * Checks the writing and reading of cleartext frames in two forms: a legacy one of JSON length,
 * JSON and payload, and a padded one that starts with "FRV2" and is filled with zeros to a
 * multiple of 4096. FrameBuilder and two helpers lay frames out byte by byte, so the packers are
 * compared with bytes they did not make and the unpackers also get frames that no packer writes.
 * Metadata helpers and JSON constants come in pairs describing the same values and must be changed
 * together. Refused reads give one error whatever the cause, while refused writes tell size from
 * encoding.
 */
#include "qor_zelvar_crypto/envelope/frames.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor_zelvar_crypto::envelope {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Frame bytes built field by field from the format's tables.
class FrameBuilder {
 public:
  // The appending methods return the builder itself, so a frame reads as one chain in the order of
  // its fields.
  FrameBuilder& text(std::string_view value) {
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
  }
  FrameBuilder& raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  FrameBuilder& zeros(std::size_t count) {
    out_.insert(out_.end(), count, 0);
    return *this;
  }
  FrameBuilder& u32(std::uint32_t value) { return big_endian(value, 4); }
  FrameBuilder& u64(std::uint64_t value) { return big_endian(value, 8); }
  // Returns a copy, which lets a chain start from a temporary builder: the bytes outlive it.
  [[nodiscard]] Bytes bytes() const { return out_; }

 private:
  // Writes the highest byte first. Width 4 uses the shifts 24, 16, 8 and 0, so 300 becomes 0, 0,
  // 1, 44. shift is signed because the loop ends when it drops below 0.
  FrameBuilder& big_endian(std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Bytes out_;
};

// The JSON is taken as it is, valid or not, and its length field is right. Cases that need a false
// length use FrameBuilder directly.
Bytes legacy_frame(std::string_view json, std::string_view payload) {
  return FrameBuilder().u32(static_cast<std::uint32_t>(json.size())).text(json).text(payload).bytes();
}

// The header takes 16 bytes: 4 for the mark, 4 for the JSON length, 8 for the payload length. The
// caller picks the padding, so frames that do not end on a multiple of 4096 can be built too.
Bytes padded_frame(std::string_view json, std::string_view payload, std::size_t padding) {
  return FrameBuilder()
      .text("FRV2")
      .u32(static_cast<std::uint32_t>(json.size()))
      .u64(payload.size())
      .text(json)
      .text(payload)
      .zeros(padding)
      .bytes();
}

// Every element differs, so a digest read in the wrong order or shifted by one shows up. The last
// is 31 * 8 = 248, which still fits a byte.
std::array<std::uint8_t, 32> counting_digest() {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
  return digest;
}

// The same 32 values as counting_digest, in the compact form the writer uses, without spaces.
constexpr std::string_view kCountingDigestJson =
    "[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,192,200,208,216,224,232,240,"
    "248]";

// The fields not set here keep their defaults, which the JSON below shows: no name, time 0, no
// digest.
PayloadMetadata minimal_metadata() {
  PayloadMetadata metadata;
  metadata.mime_type = "text/plain";
  return metadata;
}
// A missing name or digest is written as null, while compression and uncompressed_bytes are left
// out when unset. The text is 82 bytes long, a number the length calculations below build on.
constexpr std::string_view kMinimalMetadataJson =
    R"({"mime_type":"text/plain","file_name":null,"sent_at_unix":0,"payload_sha256":null})";

PayloadMetadata full_metadata() {
  PayloadMetadata metadata;
  metadata.mime_type = "application/pdf";
  metadata.file_name = "Q3 \"final\"\n\u00E9\x01.pdf";
  // The largest 64-bit value. A reader or writer that passed it through a double would round it to
  // 2^64 and fail the comparison.
  metadata.sent_at_unix = 18'446'744'073'709'551'615ULL;
  metadata.payload_sha256 = counting_digest();
  metadata.compression = "gzip";
  metadata.uncompressed_bytes = 100'000;
  return metadata;
}
const std::string kFullMetadataJson =
    std::string(R"({"mime_type":"application/pdf","file_name":"Q3 \"final\"\n)") + "\u00E9" +
    R"(\u0001.pdf","sent_at_unix":18446744073709551615,"payload_sha256":)" + std::string(kCountingDigestJson) +
    R"(,"compression":"gzip","uncompressed_bytes":100000})";

// The length is passed along so that zero bytes stay part of the text instead of ending it.
std::string payload_text(const UnsealedFramedPayload& unpacked) {
  return {reinterpret_cast<const char*>(unpacked.payload.data()), unpacked.payload.size()};
}

// ---------------------------------------------------------------------------------------------------
// Writing

TEST(CleartextFrameWriting, LegacyFrameIsLengthJsonPayloadWithNullsWrittenAndKeysLeftOut) {
  // Both frames are compared whole, so the key order, the lack of spaces and the escapes are all
  // fixed: a change that still gives valid JSON fails here too.
  const Bytes payload = text_bytes("payload bytes");
  const auto minimal = pack_cleartext_frame(minimal_metadata(), payload);
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->copy_to_vector(), legacy_frame(kMinimalMetadataJson, "payload bytes"));

  const auto full = pack_cleartext_frame(full_metadata(), payload);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->copy_to_vector(), legacy_frame(kFullMetadataJson, "payload bytes"));
}

TEST(CleartextFrameWriting, OnlyOneOfTheTwoTrailingFieldsIsWrittenWhenOnlyOneIsPresent) {
  // The two trailing keys are independent of each other: a size without a method is written as
  // such, with no null in place of compression.
  PayloadMetadata metadata = minimal_metadata();
  metadata.uncompressed_bytes = 7;
  const auto frame = pack_cleartext_frame(metadata, {});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->copy_to_vector(),
            legacy_frame(R"({"mime_type":"text/plain","file_name":null,"sent_at_unix":0,"payload_sha256":null,)"
                         R"("uncompressed_bytes":7})",
                         ""));
}

TEST(CleartextFrameWriting, PaddedFrameHasMagicLengthsJsonPayloadAndZeroPadding) {
  const auto frame = pack_cleartext_frame_padded(full_metadata(), text_bytes("abc"));
  ASSERT_TRUE(frame.has_value());
  // The content is the 16-byte header, the JSON and the 3 payload bytes. It stays below 4096, so
  // the padding is whatever is missing up to one step.
  const std::size_t content = 16 + kFullMetadataJson.size() + 3;
  EXPECT_EQ(frame->copy_to_vector(), padded_frame(kFullMetadataJson, "abc", 4096 - content));
}

struct PaddingCase {
  // n is the length of the metadata JSON and L that of the payload; 16 is the header.
  std::size_t content_bytes;  // 16 + n + L
  std::size_t frame_bytes;
};

class PaddedFrameLength : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PaddedFrameLength, IsTheSmallestMultipleOf4096ThatHoldsTheContent) {
  // Works back from the wanted content to the payload: content 4096 needs 4096 - 16 - 82 = 3998
  // bytes. The subtraction is unsigned, so a case must not ask for less than header and JSON take,
  // which is 98.
  const std::size_t payload_size = GetParam().content_bytes - 16 - kMinimalMetadataJson.size();
  const std::string payload(payload_size, 'p');
  const auto frame = pack_cleartext_frame_padded(minimal_metadata(), text_bytes(payload));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), GetParam().frame_bytes);
  EXPECT_EQ(frame->copy_to_vector(),
            padded_frame(kMinimalMetadataJson, payload, GetParam().frame_bytes - GetParam().content_bytes));
}

// Content that already fills a step gets no padding: 4096 stays 4096 and 4097 goes to 8192. The
// first case has an empty payload. A million bytes lie above 244 steps (999424) and so take 245,
// which is 1003520.
INSTANTIATE_TEST_SUITE_P(Steps, PaddedFrameLength,
                         ::testing::Values(PaddingCase{16 + kMinimalMetadataJson.size(), 4096}, PaddingCase{4095, 4096},
                                           PaddingCase{4096, 4096}, PaddingCase{4097, 8192}, PaddingCase{8192, 8192},
                                           PaddingCase{8193, 12288}, PaddingCase{1'000'000, 1'003'520}));

// Metadata whose compact JSON is exactly `json_bytes` long, padded out through the MIME type.
PayloadMetadata metadata_with_json_length(std::size_t json_bytes) {
  // Starts from the 82-byte minimal JSON and makes up the difference in the MIME type. The letter
  // m needs no escape, so each one adds exactly one byte to the JSON.
  PayloadMetadata metadata = minimal_metadata();
  // The 10 characters of text/plain are replaced, so they are added back: for 65536 the MIME type
  // has 65536 - 82 + 10 = 65464 letters.
  metadata.mime_type =
      std::string(json_bytes - kMinimalMetadataJson.size() + std::string_view("text/plain").size(), 'm');
  return metadata;
}

std::string json_with_length(std::size_t json_bytes) {
  const PayloadMetadata metadata = metadata_with_json_length(json_bytes);
  std::string json =
      R"({"mime_type":")" + metadata.mime_type + R"(","file_name":null,"sent_at_unix":0,"payload_sha256":null})";
  // Checks the helper itself: if the minimal JSON and this text drifted apart, the limit tests
  // would no longer sit on the limit.
  EXPECT_EQ(json.size(), json_bytes);
  return json;
}

TEST(CleartextFrameWriting, MetadataJsonOfExactly65536BytesPacksInBothForms) {
  const PayloadMetadata metadata = metadata_with_json_length(65'536);
  const std::string json = json_with_length(65'536);
  const auto legacy = pack_cleartext_frame(metadata, text_bytes("x"));
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->copy_to_vector(), legacy_frame(json, "x"));
  const auto padded = pack_cleartext_frame_padded(metadata, text_bytes("x"));
  ASSERT_TRUE(padded.has_value());
  // The content is 16 + 65536 + 1 = 65553 bytes. The next multiple of 4096 is 17 * 4096 = 69632,
  // which leaves 4079 zeros.
  EXPECT_EQ(padded->copy_to_vector(), padded_frame(json, "x", 69'632 - (16 + 65'536 + 1)));
}

TEST(CleartextFrameWriting, MetadataJsonOneByteOverTheLimitFailsWithChunkSizeConfig) {
  // The limit concerns the JSON and not the whole frame; the round trips below pack payloads of
  // 200000 bytes.
  const PayloadMetadata metadata = metadata_with_json_length(65'537);
  EXPECT_EQ(pack_cleartext_frame(metadata, {}).error(), CryptoError::ChunkSizeConfig);
  EXPECT_EQ(pack_cleartext_frame_padded(metadata, {}).error(), CryptoError::ChunkSizeConfig);
}

TEST(CleartextFrameWriting, TextThatIsNotUtf8CannotBeWrittenAsJson) {
  PayloadMetadata bad_mime = minimal_metadata();
  // The byte 0xFF cannot occur anywhere in UTF-8.
  bad_mime.mime_type = "text/\xFF";
  PayloadMetadata bad_name = minimal_metadata();
  // 0xC3 opens a two-byte sequence, but the bracket after it is not a continuation byte. Length
  // and position look plausible, so this needs a real check of the sequence.
  bad_name.file_name = "\xC3(";
  for (const auto& metadata : {bad_mime, bad_name}) {
    EXPECT_EQ(pack_cleartext_frame(metadata, {}).error(), CryptoError::StreamIo);
    EXPECT_EQ(pack_cleartext_frame_padded(metadata, {}).error(), CryptoError::StreamIo);
  }
}

// ---------------------------------------------------------------------------------------------------
// Reading metadata

struct MetadataReadCase {
  const char* label;
  std::string json;
  std::optional<PayloadMetadata> expected;  // none: the frame does not read
};

// Without this GoogleTest would dump the parameter's raw bytes; the label names the failing row
// instead.
void PrintTo(const MetadataReadCase& c, std::ostream* out) {
  *out << c.label;
}

// Takes the metadata by value, so kSentAt5 can serve as the base of several cases without being
// changed.
PayloadMetadata with(PayloadMetadata metadata, auto change) {
  change(metadata);
  return metadata;
}

class MetadataReading : public ::testing::TestWithParam<MetadataReadCase> {};

TEST_P(MetadataReading, ReadsInBothFrameFormsOrFailsAsADecryption) {
  const auto& c = GetParam();
  const Bytes legacy = legacy_frame(c.json, "body");
  const std::size_t content = 16 + c.json.size() + 4;
  // The outer remainder turns a full step into 0 when the content already ends on a multiple of
  // 4096. With 82 bytes of JSON the content is 102 and the padding 3994.
  const Bytes padded = padded_frame(c.json, "body", (4096 - content % 4096) % 4096);
  // The same JSON goes through both forms, so the rules for metadata cannot differ between them
  // unnoticed.
  for (const auto* frame : {&legacy, &padded}) {
    const auto read = unpack_cleartext_frame_any(*frame);
    if (!c.expected) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), CryptoError::AeadAuthentication);
      // A refused frame has no metadata to compare, so the loop goes on to the other form.
      continue;
    }
    ASSERT_TRUE(read.has_value()) << message(read.error());
    EXPECT_EQ(read->metadata, *c.expected);
    EXPECT_EQ(payload_text(*read), "body");
  }
  // The reader that knows just the legacy form must agree with the general one on whether this
  // frame can be read.
  const auto legacy_read = unpack_cleartext_frame(legacy);
  EXPECT_EQ(legacy_read.has_value(), c.expected.has_value());
}

const PayloadMetadata kMinimal = minimal_metadata();
// A time of 5 and not the default 0, so a reader that skipped the field would be noticed.
const PayloadMetadata kSentAt5 = with(minimal_metadata(), [](auto& m) { m.sent_at_unix = 5; });

// The rules behind the rows: mime_type and sent_at_unix are required and may not be null; the
// other four may be missing or null, with the same result. A known key may appear once, even if
// both values are null, while unknown keys may repeat. An array holds the fields by position, name
// third from last of the first three, and needs 3 to 6 elements. A digest has exactly 32 numbers
// from 0 to 255, and 18446744073709551616 is 2^64, one too many for the time.
INSTANTIATE_TEST_SUITE_P(
    Table, MetadataReading,
    ::testing::Values(
        MetadataReadCase{"the writer's own form", kFullMetadataJson, full_metadata()},
        MetadataReadCase{"keys in another order",
                         R"({"uncompressed_bytes":100000,"compression":"gzip","payload_sha256":)" +
                             std::string(kCountingDigestJson) +
                             R"(,"sent_at_unix":18446744073709551615,"file_name":"Q3 \"final\"\n\u00e9\u0001.pdf",)"
                             R"("mime_type":"application/pdf"})",
                         full_metadata()},
        MetadataReadCase{"only the two required keys", R"({"mime_type":"text/plain","sent_at_unix":5})", kSentAt5},
        MetadataReadCase{"all four optional keys null",
                         R"({"mime_type":"text/plain","file_name":null,"sent_at_unix":5,"payload_sha256":null,)"
                         R"("compression":null,"uncompressed_bytes":null})",
                         kSentAt5},
        MetadataReadCase{"unknown keys are skipped with their values",
                         R"({"mime_type":"text/plain","extra":{"a":[1,{"b":null}]},"sent_at_unix":5,"x":"y"})",
                         kSentAt5},
        MetadataReadCase{"compression none is kept as read",
                         R"({"mime_type":"text/plain","sent_at_unix":5,"compression":"none"})",
                         with(kSentAt5, [](auto& m) { m.compression = "none"; })},
        MetadataReadCase{"white space around and inside",
                         " \n\t{ \"mime_type\" : \"text/plain\" ,\r\n \"sent_at_unix\" : 5 } \n ", kSentAt5},
        MetadataReadCase{"missing mime_type", R"({"sent_at_unix":5})", std::nullopt},
        MetadataReadCase{"missing sent_at_unix", R"({"mime_type":"text/plain"})", std::nullopt},
        MetadataReadCase{"null mime_type", R"({"mime_type":null,"sent_at_unix":5})", std::nullopt},
        MetadataReadCase{"null sent_at_unix", R"({"mime_type":"text/plain","sent_at_unix":null})", std::nullopt},
        MetadataReadCase{"file_name twice",
                         R"({"mime_type":"text/plain","file_name":"a","sent_at_unix":5,"file_name":"b"})",
                         std::nullopt},
        MetadataReadCase{"file_name twice, first null",
                         R"({"mime_type":"text/plain","file_name":null,"sent_at_unix":5,"file_name":null})",
                         std::nullopt},
        MetadataReadCase{"mime_type twice", R"({"mime_type":"a","mime_type":"b","sent_at_unix":5})", std::nullopt},
        MetadataReadCase{"unknown key twice is skipped", R"({"mime_type":"text/plain","z":1,"z":2,"sent_at_unix":5})",
                         kSentAt5},
        MetadataReadCase{"digest of 31 bytes",
                         R"({"mime_type":"text/plain","sent_at_unix":5,"payload_sha256":[)"
                         "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]}",
                         std::nullopt},
        MetadataReadCase{"digest of 33 bytes",
                         R"({"mime_type":"text/plain","sent_at_unix":5,"payload_sha256":)"
                         "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]}",
                         std::nullopt},
        MetadataReadCase{"digest element 256",
                         R"({"mime_type":"text/plain","sent_at_unix":5,"payload_sha256":)"
                         "[256,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]}",
                         std::nullopt},
        MetadataReadCase{"sent_at_unix beyond u64", R"({"mime_type":"text/plain","sent_at_unix":18446744073709551616})",
                         std::nullopt},
        MetadataReadCase{"negative sent_at_unix", R"({"mime_type":"text/plain","sent_at_unix":-1})", std::nullopt},
        MetadataReadCase{"sent_at_unix as a string", R"({"mime_type":"text/plain","sent_at_unix":"5"})", std::nullopt},
        MetadataReadCase{"mime_type as a number", R"({"mime_type":7,"sent_at_unix":5})", std::nullopt},
        MetadataReadCase{"array with the first three", R"(["text/plain",null,5])", kSentAt5},
        MetadataReadCase{"array with a name", R"(["text/plain","a.txt",5])",
                         with(kSentAt5, [](auto& m) { m.file_name = "a.txt"; })},
        MetadataReadCase{"array with all six",
                         R"(["application/pdf","Q3 \"final\"\n)"
                         "\u00E9"
                         R"(\u0001.pdf",18446744073709551615,)" +
                             std::string(kCountingDigestJson) + R"(,"gzip",100000])",
                         full_metadata()},
        MetadataReadCase{"array with nulls at the end", R"(["text/plain",null,5,null,null,null])", kSentAt5},
        MetadataReadCase{"array with four", R"(["text/plain",null,5,null])", kSentAt5},
        MetadataReadCase{"array with seven", R"(["text/plain",null,5,null,null,null,null])", std::nullopt},
        MetadataReadCase{"array without the file name slot", R"(["text/plain",5])", std::nullopt},
        MetadataReadCase{"array with one", R"(["text/plain"])", std::nullopt},
        MetadataReadCase{"empty array", "[]", std::nullopt},
        MetadataReadCase{"a string", R"("text/plain")", std::nullopt}, MetadataReadCase{"null", "null", std::nullopt},
        MetadataReadCase{"characters after the object", R"({"mime_type":"text/plain","sent_at_unix":5} x)",
                         std::nullopt},
        MetadataReadCase{"two objects",
                         R"({"mime_type":"text/plain","sent_at_unix":5}{"mime_type":"text/plain","sent_at_unix":5})",
                         std::nullopt},
        MetadataReadCase{"unterminated object", R"({"mime_type":"text/plain","sent_at_unix":5)", std::nullopt},
        MetadataReadCase{"not JSON", "mime_type=text/plain", std::nullopt},
        MetadataReadCase{"only white space", "   ", std::nullopt}));

TEST(CleartextFrameReading, MetadataJsonOfExactly65536BytesReadsAndOneMoreDoesNot) {
  const std::string at_limit = json_with_length(65'536);
  const std::string over_limit = json_with_length(65'537);
  const PayloadMetadata expected = metadata_with_json_length(65'536);

  const auto legacy = unpack_cleartext_frame(legacy_frame(at_limit, "x"));
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->metadata, expected);
  const auto padded = unpack_cleartext_frame_any(padded_frame(at_limit, "x", 69'632 - (16 + 65'536 + 1)));
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->metadata, expected);

  // These frames are complete and their JSON is well formed, so its length is the sole reason to
  // refuse them.
  EXPECT_EQ(unpack_cleartext_frame(legacy_frame(over_limit, "x")).error(), CryptoError::AeadAuthentication);
  EXPECT_EQ(unpack_cleartext_frame_any(legacy_frame(over_limit, "x")).error(), CryptoError::AeadAuthentication);
  // Padding 0 is not the cause of this refusal: a later test reads a padded frame without any
  // padding.
  EXPECT_EQ(unpack_cleartext_frame_any(padded_frame(over_limit, "x", 0)).error(), CryptoError::AeadAuthentication);
}

// ---------------------------------------------------------------------------------------------------
// Reading frames

TEST(CleartextFrameReading, LegacyPayloadIsEverythingAfterTheJsonPossiblyNothing) {
  const std::string json(kMinimalMetadataJson);
  // The last payload holds the mark of the padded form. The general reader must look for it at the
  // very start of the frame, where this one has the length bytes 0, 0, 0, 82.
  for (const std::string_view payload : {"", "x", "FRV2 inside the payload"}) {
    for (const bool any_form : {false, true}) {
      const Bytes frame = legacy_frame(json, payload);
      const auto read = any_form ? unpack_cleartext_frame_any(frame) : unpack_cleartext_frame(frame);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->metadata, kMinimal);
      EXPECT_EQ(payload_text(*read), payload);
    }
  }
}

TEST(CleartextFrameReading, PaddingNeedsOnlyZerosNotAWholeStep) {
  const std::string json(kMinimalMetadataJson);
  // The reader is looser than the writer: the total need not be a multiple of 4096, and several
  // steps of zeros are accepted. A frame's size is therefore no proof that the packer made it.
  for (const std::size_t padding : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{4096 * 3 + 7}}) {
    const auto read = unpack_cleartext_frame_any(padded_frame(json, "payload", padding));
    ASSERT_TRUE(read.has_value()) << padding;
    EXPECT_EQ(read->metadata, kMinimal);
    EXPECT_EQ(payload_text(*read), "payload");
  }
}

TEST(CleartextFrameReading, ANonZeroByteAnywhereInThePaddingFails) {
  const std::string json(kMinimalMetadataJson);
  // 7 is the length of the word payload, so the padding starts at 16 + 82 + 7 = 105 and runs to
  // the end at 8192.
  const std::size_t content = 16 + json.size() + 7;
  const Bytes clean = padded_frame(json, "payload", 8192 - content);
  // The first and second padding bytes, the first byte of the second step and the very last byte:
  // a scan that started late, stopped early or covered one step would miss one of them.
  for (const std::size_t position : {content, content + 1, std::size_t{4096}, std::size_t{8191}}) {
    for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes dirty = clean;
      // The clean frame is copied for each round, so exactly one byte is wrong at a time.
      dirty[position] = value;
      EXPECT_EQ(unpack_cleartext_frame_any(dirty).error(), CryptoError::AeadAuthentication) << position;
    }
  }
}

struct BrokenFrameCase {
  const char* label;
  Bytes frame;
};

void PrintTo(const BrokenFrameCase& c, std::ostream* out) {
  *out << c.label;
}

class BrokenFrame : public ::testing::TestWithParam<BrokenFrameCase> {};

// A frame that cannot be read reports the same error as a decryption that failed, so a caller
// cannot tell the two apart or learn which part of the frame was bad.
TEST_P(BrokenFrame, FailsWithTheMessageOfAFailedDecryption) {
  const auto read = unpack_cleartext_frame_any(GetParam().frame);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), CryptoError::AeadAuthentication);
}

const std::string kJson(kMinimalMetadataJson);
// 82 as the 32-bit type of the length field, for the rows that write a length one too high or
// compute one that wraps.
const std::uint32_t kJsonSize = static_cast<std::uint32_t>(kMinimalMetadataJson.size());

// Lengths must be checked against the remaining input without adding them up first. In the
// wrapping row the payload length is 2^64 - 98, so 16 + 82 + L is 0 in 64 bits and a plain sum
// would seem to fit. The next row adds 10, which makes the sum 10, an offset inside the input. A
// JSON length of 0 is refused in both forms, as empty text is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenFrame,
    ::testing::Values(
        BrokenFrameCase{"empty input", {}}, BrokenFrameCase{"three bytes", {0, 0, 0}},
        BrokenFrameCase{"legacy length 0", legacy_frame("", "payload")},
        BrokenFrameCase{"legacy length 0 and nothing else", FrameBuilder().u32(0).bytes()},
        BrokenFrameCase{"legacy JSON cut off", FrameBuilder().u32(kJsonSize + 1).text(kJson).bytes()},
        BrokenFrameCase{"legacy length 65537", FrameBuilder().u32(65'537).text(kJson).zeros(70'000).bytes()},
        BrokenFrameCase{"legacy length u32 max", FrameBuilder().u32(UINT32_MAX).text(kJson).bytes()},
        BrokenFrameCase{"15 bytes starting with FRV2", FrameBuilder().text("FRV2").u32(0).zeros(7).bytes()},
        BrokenFrameCase{"15 bytes of a padded frame",
                        [] {
                          Bytes b = padded_frame(kJson, "", 0);
                          // One byte less than the header of the padded form, so the payload
                          // length cannot be read in full.
                          b.resize(15);
                          return b;
                        }()},
        BrokenFrameCase{"padded header only", FrameBuilder().text("FRV2").u32(0).u64(0).bytes()},
        BrokenFrameCase{"padded JSON length 65537",
                        FrameBuilder().text("FRV2").u32(65'537).u64(0).text(kJson).zeros(70'000).bytes()},
        BrokenFrameCase{"padded JSON longer than the input",
                        FrameBuilder().text("FRV2").u32(kJsonSize + 1).u64(0).text(kJson).bytes()},
        BrokenFrameCase{"padded payload one byte longer than what remains",
                        FrameBuilder().text("FRV2").u32(kJsonSize).u64(8).text(kJson).text("payload").bytes()},
        BrokenFrameCase{"padded payload length u64 max",
                        FrameBuilder().text("FRV2").u32(kJsonSize).u64(UINT64_MAX).text(kJson).zeros(64).bytes()},
        BrokenFrameCase{"padded 16 + n + L wrapping to zero", FrameBuilder()
                                                                  .text("FRV2")
                                                                  .u32(kJsonSize)
                                                                  .u64(UINT64_MAX - 16 - kJsonSize + 1)
                                                                  .text(kJson)
                                                                  .zeros(64)
                                                                  .bytes()},
        BrokenFrameCase{"padded 16 + n + L wrapping to an offset inside the input",
                        FrameBuilder()
                            .text("FRV2")
                            .u32(kJsonSize)
                            .u64(UINT64_MAX - 16 - kJsonSize + 1 + 10)
                            .text(kJson)
                            .zeros(64)
                            .bytes()},
        BrokenFrameCase{"padded frame with bad JSON", padded_frame(R"({"mime_type":"x"})", "p", 100)},
        BrokenFrameCase{"padded frame with empty JSON", padded_frame("", "p", 100)}));

TEST(CleartextFrameReading, FifteenBytesStartingWithTheMagicGoToTheLegacyReader) {
  // Read as a legacy length, "FRV2" is 0x46525632, far above the JSON limit: both readers refuse it alike.
  const Bytes fifteen = FrameBuilder().text("FRV2").u32(kJsonSize).zeros(7).bytes();
  EXPECT_EQ(unpack_cleartext_frame(fifteen).error(), CryptoError::AeadAuthentication);
  EXPECT_EQ(unpack_cleartext_frame_any(fifteen).error(), CryptoError::AeadAuthentication);
}

TEST(CleartextFrameReading, TheLegacyReaderDoesNotKnowThePaddedForm) {
  // The JSON and padding here are valid for the general reader, so the refusal comes from the form
  // alone. Code that has to accept both forms must call unpack_cleartext_frame_any.
  EXPECT_EQ(unpack_cleartext_frame(padded_frame(kJson, "payload", 100)).error(), CryptoError::AeadAuthentication);
}

// ---------------------------------------------------------------------------------------------------
// Round trips

TEST(CleartextFrameRoundTrip, BothFormsGiveBackTheMetadataAndPayload) {
  std::string large(200'000, '\0');
  // The cast keeps the low byte. As 31 is odd, every 256 steps run through all byte values, zero
  // included, so no value is treated as an end or dropped.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
  for (const auto& metadata : {minimal_metadata(), full_metadata()}) {
    // An empty payload, a short one, and one well above the 65536 bytes allowed for the metadata,
    // which shows that the payload has no such limit at this size.
    for (const std::string& payload : {std::string(), std::string("short"), large}) {
      const Bytes payload_bytes = text_bytes(payload);
      const auto legacy = pack_cleartext_frame(metadata, payload_bytes);
      const auto padded = pack_cleartext_frame_padded(metadata, payload_bytes);
      ASSERT_TRUE(legacy.has_value());
      ASSERT_TRUE(padded.has_value());
      EXPECT_EQ(padded->size() % 4096, 0U);
      // Three of the four pairings of reader and form; the fourth, the legacy reader on a padded
      // frame, must fail and is tested above.
      for (const auto& read : {unpack_cleartext_frame(legacy->span()), unpack_cleartext_frame_any(legacy->span()),
                               unpack_cleartext_frame_any(padded->span())}) {
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->metadata, metadata);
        EXPECT_EQ(payload_text(*read), payload);
      }
    }
  }
}

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
