/*
 * Checks three things: the choice whether gzip is worth trying, gzip compression with
 * length-bounded inflation, and the cleaning and masking of file names. The decision, the
 * inflation lengths and the name rules are tables of labelled cases that run through parameterised
 * tests, while stream damage and header details have tests of their own. Small helpers call zlib
 * directly, so the compressor's output is read, and most of the inflater's input written, by
 * something other than the code under test. Both sides share one generator of repetitive content.
 * Inflation failures fall into two kinds that the tests keep apart: output that would exceed a
 * limit, and a stream that is broken or too short.
 */
#include "qor_zelvar_crypto/envelope/compression.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor_zelvar_crypto::envelope {
namespace {

// ---------------------------------------------------------------------------------------------------
// The decision whether to try gzip

struct GzipDecisionCase {
  // Shown by PrintTo when a case fails; the suite has no name generator, so the test names
  // themselves only carry an index.
  const char* label;
  // nullopt means that no name is known, which leaves the decision to size and MIME type.
  std::optional<std::string_view> file_name;
  std::string_view mime_type;
  std::uint64_t payload_length;
  bool expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const GzipDecisionCase& c, std::ostream* out) {
  *out << c.label;
}

class SmartGzipDecision : public ::testing::TestWithParam<GzipDecisionCase> {};

// The order shows in rows where the inputs disagree: "PHOTO.JPG" with text/plain gives false
// because the extension settles it, while "clip.txt" with video/mp4 gives false because an
// unlisted extension passes the question on to the MIME type.
TEST_P(SmartGzipDecision, FollowsSizeThenExtensionThenMimeType) {
  const auto& c = GetParam();
  EXPECT_EQ(should_attempt_smart_gzip(c.file_name, c.mime_type, c.payload_length), c.expected);
}

// The threshold is inclusive: a payload of 65,536 bytes is tried, one of 65,535 is not.
constexpr std::uint64_t k64KiB = 65'536;

// Rows mostly sit at k64KiB, so that size lets the later rules decide. For "backup.tar.gz" the
// part after the last dot is "gz", which is listed, hence false; "backup.gz.tar" ends in "tar",
// which is not, and its empty MIME type then allows compression. A name such as "report. " has
// nothing left after its dot once blanks are dropped, so it is treated like a name without an
// extension. The 3 GiB row passes a length only, no payload, and its value is beyond a signed
// 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Table, SmartGzipDecision,
    ::testing::Values(
        GzipDecisionCase{"64 KiB, no name, empty MIME: compressed", std::nullopt, "", k64KiB, true},
        GzipDecisionCase{"one byte under 64 KiB: never", std::nullopt, "", k64KiB - 1, false},
        GzipDecisionCase{"empty payload: never", std::nullopt, "", 0, false},
        GzipDecisionCase{"blank MIME counts as empty", std::nullopt, " \t\u3000", k64KiB, true},
        GzipDecisionCase{"JPG in capitals with text/plain", "PHOTO.JPG", "text/plain", k64KiB, false},
        GzipDecisionCase{"extension with blanks after the dot", "photo. Jpeg \t", "text/plain", k64KiB, false},
        GzipDecisionCase{"only the last dot counts", "backup.tar.gz", "", k64KiB, false},
        GzipDecisionCase{"tar.gz name without listed last part", "backup.gz.tar", "", k64KiB, true},
        GzipDecisionCase{"woff2 listed", "font.woff2", "font/woff2", k64KiB, false},
        GzipDecisionCase{"extension compared whole, not as prefix", "notes.gzip", "", k64KiB, true},
        GzipDecisionCase{"extension compared whole, not as suffix", "notes.agz", "", k64KiB, true},
        GzipDecisionCase{"txt with video/ MIME", "clip.txt", "video/mp4", k64KiB, false},
        GzipDecisionCase{"txt with application/pdf", "doc.txt", "application/pdf", k64KiB, true},
        GzipDecisionCase{"unlisted name does not rescue a listed MIME", "data.bin", "application/zip", k64KiB, false},
        GzipDecisionCase{"MIME prefix with parameters", std::nullopt, "image/png; charset=binary", k64KiB, false},
        GzipDecisionCase{"MIME trimmed and lower-cased", std::nullopt, "  Audio/MPEG ", k64KiB, false},
        GzipDecisionCase{"MIME audio/mpeg4 starts with a prefix", std::nullopt, "audio/mpeg4-generic", k64KiB, false},
        GzipDecisionCase{"other image types are compressed", std::nullopt, "image/svg+xml", k64KiB, true},
        GzipDecisionCase{"video without slash is not the prefix", std::nullopt, "videos", k64KiB, true},
        GzipDecisionCase{"x-7z and zstd prefixes", "a.txt", "application/x-7z-compressed", k64KiB, false},
        GzipDecisionCase{"zstd", "a.txt", "application/zstd", k64KiB, false},
        GzipDecisionCase{"name ending in dot and blank goes to MIME: yes", "report. ", "text/plain", k64KiB, true},
        GzipDecisionCase{"name ending in dot and blank goes to MIME: no", "report. ", "image/gif", k64KiB, false},
        GzipDecisionCase{"name without dot goes to MIME", "jpg", "", k64KiB, true},
        GzipDecisionCase{"large payload", "log.txt", "text/plain", 3'221'225'472ULL, true}));

// ---------------------------------------------------------------------------------------------------
// gzip round trips, checked with zlib itself

std::vector<std::uint8_t> text_bytes(std::string_view text) {
  // The iterator pair copies the characters alone; no terminating NUL ends up in the bytes.
  return {text.begin(), text.end()};
}

// An independent gzip member made directly with zlib (level 9, so not the code path under test).
std::vector<std::uint8_t> zlib_gzip(std::span<const std::uint8_t> content) {
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream stream{};
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper instead of its own. The checks here are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound depends on the stream's settings, so it is taken after initialisation. With this
  // much room a single deflate call with Z_FINISH can reach Z_STREAM_END.
  std::vector<std::uint8_t> out(deflateBound(&stream, content.size()));
  // zlib declares next_in without const by default, but does not write through it.
  stream.next_in = const_cast<Bytef*>(content.data());
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Gives nullopt unless the member inflates to its end within the buffer, which includes zlib's
// check of the trailer.
std::optional<std::vector<std::uint8_t>> zlib_gunzip(std::span<const std::uint8_t> member, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  // The spare byte exposes output that is too long: one extra byte yields a vector of size + 1
  // that fails the caller's comparison, and more than that never reaches Z_STREAM_END. It also
  // keeps the output pointer valid when size is 0.
  std::vector<std::uint8_t> out(size + 1);
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  // The status is examined only after inflateEnd, so the stream is released on failure as well.
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// The phrase has 17 characters, so the index runs from 0 to 16 and never picks up the literal's
// NUL. The repetition makes the content shrink strongly; a size of 0 gives an empty vector.
std::vector<std::uint8_t> compressible_content(std::size_t size) {
  std::vector<std::uint8_t> content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>("quarterly report "[i % 17]);
  return content;
}

TEST(GzipCompression, WritesOneFastestLevelMemberWithPlainHeaderThatZlibInflates) {
  const auto content = compressible_content(200'000);
  const auto compressed = compress_gzip_in_memory(content);
  ASSERT_TRUE(compressed.has_value());
  const auto bytes = compressed->span();
  // A gzip member has at least a 10-byte header and an 8-byte trailer. Stopping here on a shorter
  // result keeps the indexing below in range.
  ASSERT_GE(bytes.size(), 18U);
  EXPECT_EQ(bytes[0], 0x1F);
  EXPECT_EQ(bytes[1], 0x8B);
  EXPECT_EQ(bytes[2], 8) << "deflate";
  EXPECT_EQ(bytes[3], 0) << "no name, comment or extra field";
  EXPECT_EQ(bytes[8], 4) << "RFC 1952 XFL 4: fastest algorithm";
  // For 200,000 bytes of input the result has to stay under 20,000, which a member holding merely
  // stored data would not.
  EXPECT_LT(bytes.size(), content.size() / 10);
  EXPECT_EQ(zlib_gunzip(bytes, content.size()), content);
}

TEST(GzipCompression, EmptyInputGivesAMemberOfEmptyContent) {
  const auto compressed = compress_gzip_in_memory({});
  ASSERT_TRUE(compressed.has_value());
  // The comparison wants an optional that holds an empty vector. A failed inflation gives nullopt,
  // which does not equal it.
  EXPECT_EQ(zlib_gunzip(compressed->span(), 0), std::vector<std::uint8_t>{});
}

// ---------------------------------------------------------------------------------------------------
// Bounded inflation

TEST(GzipInflation, CeilingBelowTheExpectedLengthFailsBeforeReadingTheStream) {
  // Not gzip at all: only the up-front check can give DecompressionCeiling here.
  const auto not_gzip = text_bytes("definitely not a gzip stream");
  EXPECT_EQ(decompress_gzip_bounded(not_gzip, 100, 99).error(), CryptoError::DecompressionCeiling);
  // A ceiling equal to the expected length is allowed, so this call gets as far as the stream and
  // fails on its contents instead.
  EXPECT_EQ(decompress_gzip_bounded(not_gzip, 100, 100).error(), CryptoError::CompressedStreamMalformed);
}

struct InflateCase {
  const char* label;
  std::size_t content_size;
  // Signed, so that a row can claim less than the content holds: 10,000 with -9,000 declares 1,000
  // bytes.
  std::int64_t expected_offset;  // expected length = content size + offset
  // nullopt means that inflation must succeed and return the content.
  std::optional<CryptoError> error;
};

void PrintTo(const InflateCase& c, std::ostream* out) {
  *out << c.label;
}

class GzipInflationLength : public ::testing::TestWithParam<InflateCase> {};

// The declared length is passed as the ceiling too, so the up-front check passes and the outcome
// depends on what the stream yields. More output than declared is DecompressionCeiling, less is
// CompressedStreamMalformed.
TEST_P(GzipInflationLength, GivesExactlyTheExpectedLengthOrTellsOverFromUnder) {
  const auto& c = GetParam();
  const auto content = compressible_content(c.content_size);
  const auto member = zlib_gzip(content);
  // The sum is made in signed arithmetic and then converted, for example 10,000 + (-1) = 9,999. A
  // row must not let it fall below zero, or the conversion would wrap to a huge length.
  const auto expected_length =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(c.content_size) + c.expected_offset);
  const auto inflated = decompress_gzip_bounded(member, expected_length, expected_length);
  if (c.error) {
    ASSERT_FALSE(inflated.has_value());
    EXPECT_EQ(inflated.error(), *c.error);
  } else {
    ASSERT_TRUE(inflated.has_value()) << message(inflated.error());
    EXPECT_EQ(inflated->copy_to_vector(), content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GzipInflationLength,
    ::testing::Values(InflateCase{"exact length", 10'000, 0, std::nullopt},
                      InflateCase{"one byte more than expected", 10'000, -1, CryptoError::DecompressionCeiling},
                      InflateCase{"far more than expected", 10'000, -9'000, CryptoError::DecompressionCeiling},
                      InflateCase{"one byte fewer than expected", 10'000, 1, CryptoError::CompressedStreamMalformed},
                      InflateCase{"empty content, expected 0", 0, 0, std::nullopt},
                      InflateCase{"empty content, expected 1", 0, 1, CryptoError::CompressedStreamMalformed},
                      InflateCase{"one byte, expected 0", 1, -1, CryptoError::DecompressionCeiling},
                      InflateCase{"beyond the first 4 MiB buffer", 5'000'000, 0, std::nullopt}));

// With 4,096 bytes of content, a declared 4,095 fails although the ceiling is 2^40. The same error
// code therefore also reports output beyond the declared length, not just beyond the ceiling.
TEST(GzipInflation, ExpectedLengthBelowALargeCeilingStillBoundsTheOutput) {
  const auto content = compressible_content(4096);
  const auto member = zlib_gzip(content);
  EXPECT_EQ(decompress_gzip_bounded(member, 4095, 1ULL << 40).error(), CryptoError::DecompressionCeiling);
  EXPECT_EQ(decompress_gzip_bounded(member, 4096, 1ULL << 40)->copy_to_vector(), content);
}

// Both limits are 2^64 - 1, so the up-front check passes. The stream ends after 100 bytes and is
// reported as too short; reserving the declared length in advance would fail before that point.
TEST(GzipInflation, HugeDeclaredLengthOfASmallStreamIsMalformedNotAnAllocation) {
  const auto member = zlib_gzip(compressible_content(100));
  const std::uint64_t huge = UINT64_MAX;
  EXPECT_EQ(decompress_gzip_bounded(member, huge, huge).error(), CryptoError::CompressedStreamMalformed);
}

TEST(GzipInflation, BrokenStreamsAreMalformed) {
  const auto content = compressible_content(10'000);
  const auto member = zlib_gzip(content);

  std::vector<std::uint8_t> corrupt_crc = member;
  // The trailer is four CRC bytes followed by four length bytes, so the eighth byte from the end
  // is the first of the CRC. The compressed data stays intact.
  corrupt_crc[corrupt_crc.size() - 8] ^= 0x01;
  // Removes the 8-byte trailer and the last byte of the compressed data.
  std::vector<std::uint8_t> truncated(member.begin(), member.end() - 9);
  std::vector<std::uint8_t> bad_magic = member;
  bad_magic[0] = 0x1E;
  // Starts with a zlib header, not with the gzip magic bytes.
  std::vector<std::uint8_t> zlib_wrapper = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

  for (const auto* input : {&corrupt_crc, &truncated, &bad_magic, &zlib_wrapper}) {
    EXPECT_EQ(decompress_gzip_bounded(*input, content.size(), content.size()).error(),
              CryptoError::CompressedStreamMalformed);
  }
  // Even with 0 bytes expected, empty input is an error: empty content still needs a complete
  // member around it.
  EXPECT_EQ(decompress_gzip_bounded({}, 0, 0).error(), CryptoError::CompressedStreamMalformed);
}

// The declared length is the 12 bytes of the first text. Going on into the second member would
// exceed it, and rejecting the bytes that follow would fail as well, so they have to be ignored.
TEST(GzipInflation, ReadsOnlyTheFirstMember) {
  const auto first = text_bytes("first member");
  auto input = zlib_gzip(first);
  const auto second = zlib_gzip(text_bytes("second member"));
  input.insert(input.end(), second.begin(), second.end());
  EXPECT_EQ(decompress_gzip_bounded(input, first.size(), first.size())->copy_to_vector(), first);
}

TEST(GzipInflation, RoundTripsItsOwnCompressor) {
  const auto content = compressible_content(300'000);
  const auto compressed = compress_gzip_in_memory(content);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(decompress_gzip_bounded(compressed->span(), content.size(), 3'221'225'472ULL)->copy_to_vector(), content);
}

// ---------------------------------------------------------------------------------------------------
// File-name cleaning and masking

struct NameCase {
  const char* label;
  std::optional<std::string> name;
  // Expected result with masking off; nullopt means that there is no usable name at all, which
  // differs from the fallback name.
  std::optional<std::string> unmasked;
  // Expected result with masking on: a fixed stem that keeps at most the lower-cased extension.
  std::optional<std::string> masked;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label;
}

class FileNameCleaning : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameCleaning, CleansAndMasksAsTheRulesSay) {
  const auto& c = GetParam();
  // The view points into the test parameter, which outlives both calls below.
  const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
  EXPECT_EQ(sanitize_and_mask_filename(name, false), c.unmasked) << "masking off";
  EXPECT_EQ(sanitize_and_mask_filename(name, true), c.masked) << "masking on";
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Serves two purposes in the table: the cleaned name when nothing remains after cleaning, and the
// masked name when the extension is absent, unsuitable or dangerous.
const std::string kFallback = "zelvar-document.bin";

// Leading dots go once, before the trim: ". \x7F ." loses the control character and first dot,
// then its blanks, and the last dot stays. The extension is judged before the cut to 180
// characters: 196 times "c" plus ".exe" loses ".exe" in the cut yet still gains ".quarantined",
// which makes 192 characters. Likewise a cut ".txt" name keeps its extension when masked. In the
// row for C0, DEL and C1 controls the literal is split because "b" and "c" are hex digits and
// would otherwise be read as part of the preceding escape.
INSTANTIATE_TEST_SUITE_P(
    Table, FileNameCleaning,
    ::testing::Values(
        NameCase{"no name", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"empty name", "", std::nullopt, std::nullopt},
        NameCase{"blank name", " \t\n\u00A0\u3000\u2028", std::nullopt, std::nullopt},
        NameCase{"only dots", "...", kFallback, kFallback},
        NameCase{"only control characters", "\x01\x02\x1F", kFallback, kFallback},
        NameCase{"dots, controls and blanks", ". \x7F\x01", kFallback, kFallback},
        NameCase{"a dot after blanks is kept", ". \x7F .", ".", kFallback},
        NameCase{"only direction marks", "\u202E\u2066\uFEFF", kFallback, kFallback},
        NameCase{"plain name", "Quarterly Report.pdf", "Quarterly Report.pdf", "zelvar-document.pdf"},
        NameCase{"trimmed at both ends", "  notes.txt \u3000", "notes.txt", "zelvar-document.txt"},
        NameCase{"slashes, colons, backslashes", "a/b:c\\d.txt", "a_b_c_d.txt", "zelvar-document.txt"},
        NameCase{"path traversal", "../../etc/passwd", "_.._etc_passwd", "zelvar-document.bin"},
        NameCase{"windows path to a script", "C:\\Users\\x.js", "C__Users_x.js.quarantined", kFallback},
        NameCase{"right-to-left override disguising exe", "invoice\u202Efdp.exe", "invoicefdp.exe.quarantined",
                 kFallback},
        NameCase{"zero-width no-break space and marks vanish", "\uFEFFre\u200Epo\u200Frt.pdf", "report.pdf",
                 "zelvar-document.pdf"},
        NameCase{"isolates and embeddings vanish", "\u2066a\u2067b\u2068c\u2069\u202Ad\u202B\u202C\u202D.md", "abcd.md",
                 "zelvar-document.md"},
        NameCase{"C0, DEL and C1 controls vanish",
                 "a\x09"
                 "b\x7F"
                 "c\u0080d\u009F.txt",
                 "abcd.txt", "zelvar-document.txt"},
        NameCase{"characters next to the removed ranges stay", "\u00A0x\u200D\u2065\u206A\u2029y.txt",
                 "x\u200D\u2065\u206A\u2029y.txt", "zelvar-document.txt"},
        NameCase{"leading dots vanish", "..hidden.txt", "hidden.txt", "zelvar-document.txt"},
        NameCase{"blank after the leading dots is trimmed", ".. secret.txt", "secret.txt", "zelvar-document.txt"},
        NameCase{"exe in capitals keeps its case", "Setup.EXE", "Setup.EXE.quarantined", kFallback},
        NameCase{"exe in mixed case", "tool.ExE", "tool.ExE.quarantined", kFallback},
        NameCase{"every dangerous extension", "a.command", "a.command.quarantined", kFallback},
        NameCase{"inetloc", "link.inetloc", "link.inetloc.quarantined", kFallback},
        NameCase{"terminal", "shell.TERMINAL", "shell.TERMINAL.quarantined", kFallback},
        NameCase{"ps1 (digit in extension)", "run.ps1", "run.ps1.quarantined", kFallback},
        NameCase{"dangerous word as a whole name is no extension", "exe", "exe", kFallback},
        NameCase{"only the last extension counts", "payload.exe.txt", "payload.exe.txt", "zelvar-document.txt"},
        NameCase{"quarantined is not dangerous", "tool.exe.quarantined", "tool.exe.quarantined",
                 "zelvar-document.quarantined"},
        NameCase{"extension in capitals is lower-cased when masked", "SCAN.PDF", "SCAN.PDF", "zelvar-document.pdf"},
        NameCase{"16-letter extension counts", "a.abcdefghijklmnop", "a.abcdefghijklmnop",
                 "zelvar-document.abcdefghijklmnop"},
        NameCase{"17-letter extension does not", "a.abcdefghijklmnopq", "a.abcdefghijklmnopq", kFallback},
        NameCase{"hyphen in the extension", "archive.tar-gz", "archive.tar-gz", kFallback},
        NameCase{"non-ASCII letter in the extension", "notes.t\u00E9xt", "notes.t\u00E9xt", kFallback},
        NameCase{"no dot", "README", "README", kFallback}, NameCase{"trailing dot", "draft.", "draft.", kFallback},
        NameCase{"blank between dot and exe still counts", "name. exe", "name. exe.quarantined", kFallback},
        NameCase{"blank between dot and pdf", "scan.  Pdf", "scan.  Pdf", "zelvar-document.pdf"},
        NameCase{"180 characters are kept whole", repeated("a", 176) + ".txt", repeated("a", 176) + ".txt",
                 "zelvar-document.txt"},
        NameCase{"200 characters are cut to 180", repeated("b", 196) + ".txt", repeated("b", 180),
                 "zelvar-document.txt"},
        NameCase{"the cut counts characters, not bytes", repeated("\u00E9", 196) + ".txt", repeated("\u00E9", 180),
                 "zelvar-document.txt"},
        NameCase{"four-byte characters are never split", repeated("\U0001F600", 181), repeated("\U0001F600", 180),
                 kFallback},
        NameCase{"a cut name still gets quarantined", repeated("c", 196) + ".exe", repeated("c", 180) + ".quarantined",
                 kFallback},
        NameCase{"bytes that are not UTF-8 read as U+FFFD", "\xFFname\xC3.txt", "\uFFFDname\uFFFD.txt",
                 "zelvar-document.txt"}));

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
