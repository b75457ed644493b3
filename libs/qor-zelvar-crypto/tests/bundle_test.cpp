/*
 * Tests packing and unpacking of multi-file bundles against bytes assembled by hand. BundleBuilder
 * writes fields without checking them, so the same helper produces the expected output of the
 * packer and the damaged input for the unpacker. The packing tests cover the layout, name cleaning
 * and size limits; the unpacking tests cover the smallest bundle, cleaning on the way in, and a
 * table of malformed inputs that must all fail with one error.
 */
#include "qor_zelvar_crypto/envelope/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor_zelvar_crypto::envelope {
namespace {

namespace secret = qor_zelvar_platform::secret;
using Bytes = std::vector<std::uint8_t>;

BundledFileEntry entry(std::string name, std::string mime, std::string_view content) {
  const Bytes bytes(content.begin(), content.end());
  return {std::move(name), std::move(mime), secret::SecretBytes(bytes)};
}

// Builds bundle bytes field by field, straight from the format's tables.
class BundleBuilder {
 public:
  // Appends the characters with no length in front; a test that wants a length writes it
  // separately and may make it wrong.
  BundleBuilder& text(std::string_view value) {
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
  }
  BundleBuilder& u16(std::uint16_t value) { return big_endian(value, 2); }
  BundleBuilder& u32(std::uint32_t value) { return big_endian(value, 4); }
  BundleBuilder& u64(std::uint64_t value) { return big_endian(value, 8); }
  BundleBuilder& raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Writes one well-formed entry: u16 name length, name, u16 MIME length, MIME type, u64 content
  // length, content. The casts keep the low 16 bits, so the name and MIME type must not exceed
  // 65,535 bytes or the lengths won't match the text.
  BundleBuilder& entry(std::string_view name, std::string_view mime, std::string_view content) {
    u16(static_cast<std::uint16_t>(name.size())).text(name);
    u16(static_cast<std::uint16_t>(mime.size())).text(mime);
    return u64(content.size()).text(content);
  }
  [[nodiscard]] Bytes bytes() const { return out_; }

 private:
  // Emits the top byte of the field first. With width 2 the shifts are 8 and 0, so 10 is written
  // as 00 0A; value bits above the width are dropped.
  BundleBuilder& big_endian(std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Bytes out_;
};

// Twelve bytes: the eight-character magic and a four-byte count. The count is not tied to the
// entries added later, which lets the malformed cases state a false one.
BundleBuilder bundle_header(std::uint32_t count) {
  BundleBuilder builder;
  builder.text("QORBNDL1").u32(count);
  return builder;
}

std::string content_of(const BundledFileEntry& e) {
  return {reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size()};
}

// ---------------------------------------------------------------------------------------------------
// Packing

TEST(BundlePacking, WritesTheFormatFieldByField) {
  const std::vector<BundledFileEntry> entries = [] {
    std::vector<BundledFileEntry> list;
    list.push_back(entry("notes.txt", "text/plain", "hello"));
    list.push_back(entry("empty.bin", "", ""));
    return list;
  }();
  const auto packed = pack_multi_file_bundle(entries);
  ASSERT_TRUE(packed.has_value());
  // The second entry has an empty MIME type and no content, so its zero lengths must still be
  // written.
  const Bytes expected = bundle_header(2).entry("notes.txt", "text/plain", "hello").entry("empty.bin", "", "").bytes();
  EXPECT_EQ(packed->copy_to_vector(), expected);
}

TEST(BundlePacking, CleansNamesWithoutMaskingAndTrimsMimeTypes) {
  std::vector<BundledFileEntry> entries;
  entries.push_back(entry("", " text/plain\t", "a"));
  entries.push_back(entry(" \u3000 ", "\u00A0image/png\u2003", "b"));
  entries.push_back(entry("run.EXE", "application/octet-stream", "c"));
  entries.push_back(entry("../secret\u202E.pdf", "application/pdf", "d"));
  entries.push_back(entry("...", "", "e"));
  const auto packed = pack_multi_file_bundle(entries);
  ASSERT_TRUE(packed.has_value());
  // Empty and all-whitespace names fall back to "file.bin", while "..." becomes
  // "zelvar-document.bin". In "../secret" the slash turns into an underscore, the leading dots go,
  // and the direction override U+202E is dropped. The .EXE name keeps its visible extension and
  // gains ".quarantined". MIME types lose whitespace at both ends, including U+00A0 and U+2003.
  const Bytes expected = bundle_header(5)
                             .entry("file.bin", "text/plain", "a")
                             .entry("file.bin", "image/png", "b")
                             .entry("run.EXE.quarantined", "application/octet-stream", "c")
                             .entry("_secret.pdf", "application/pdf", "d")
                             .entry("zelvar-document.bin", "", "e")
                             .bytes();
  EXPECT_EQ(packed->copy_to_vector(), expected);

  const auto unpacked = unpack_multi_file_bundle(packed->span());
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 5U);
  // Cleaning runs on unpacking too, so it must leave an already quarantined name alone and not add
  // the suffix twice.
  EXPECT_EQ((*unpacked)[2].file_name, "run.EXE.quarantined") << "a quarantined name unpacks unchanged";
}

struct EntryCountCase {
  std::size_t count;
  bool packs;
};

class BundleEntryCount : public ::testing::TestWithParam<EntryCountCase> {};

// Tries both sides of each limit: 0 and 5,001 entries are refused, 1 and 5,000 make the round
// trip.
TEST_P(BundleEntryCount, PacksOneToFiveThousandEntries) {
  std::vector<BundledFileEntry> entries;
  for (std::size_t i = 0; i < GetParam().count; ++i) entries.push_back(entry("f" + std::to_string(i), "x/y", "z"));
  const auto packed = pack_multi_file_bundle(entries);
  if (!GetParam().packs) {
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error(), CryptoError::ChunkSizeConfig);
    return;
  }
  ASSERT_TRUE(packed.has_value());
  const auto unpacked = unpack_multi_file_bundle(packed->span());
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), GetParam().count);
  // The last name shows that order was kept up to the end: with 5,000 entries it is "f4999".
  EXPECT_EQ(unpacked->back().file_name, "f" + std::to_string(GetParam().count - 1));
}

INSTANTIATE_TEST_SUITE_P(Limits, BundleEntryCount,
                         ::testing::Values(EntryCountCase{0, false}, EntryCountCase{1, true},
                                           EntryCountCase{5'000, true}, EntryCountCase{5'001, false}));

TEST(BundlePacking, MimeTypeLongerThanSixtyFiveThousandFiveHundredThirtyFiveBytesFails) {
  std::vector<BundledFileEntry> fits;
  // 65,535 is the largest length that the u16 field can hold.
  fits.push_back(entry("a.txt", std::string(65'535, 'm'), "x"));
  EXPECT_TRUE(pack_multi_file_bundle(fits).has_value());

  std::vector<BundledFileEntry> too_long;
  // The first entry is valid, so the error shows that one bad entry later in the list fails the
  // whole bundle.
  too_long.push_back(entry("a.txt", "text/plain", "first"));
  too_long.push_back(entry("b.txt", std::string(65'536, 'm'), "x"));
  EXPECT_EQ(pack_multi_file_bundle(too_long).error(), CryptoError::ChunkSizeConfig);

  std::vector<BundledFileEntry> trimmed_fits;
  // 65,537 bytes before trimming and 65,535 after it.
  trimmed_fits.push_back(entry("a.txt", " " + std::string(65'535, 'm') + " ", "x"));
  EXPECT_TRUE(pack_multi_file_bundle(trimmed_fits).has_value()) << "the length limit applies to the trimmed text";
}

// Names are not keys: neither entry replaces the other or is renamed, and the contents stay in
// order.
TEST(BundlePacking, DuplicateNamesBothSurvive) {
  std::vector<BundledFileEntry> entries;
  entries.push_back(entry("same.txt", "text/plain", "one"));
  entries.push_back(entry("same.txt", "text/plain", "two"));
  const auto packed = pack_multi_file_bundle(entries);
  ASSERT_TRUE(packed.has_value());
  const auto unpacked = unpack_multi_file_bundle(packed->span());
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 2U);
  EXPECT_EQ((*unpacked)[0].file_name, "same.txt");
  EXPECT_EQ((*unpacked)[1].file_name, "same.txt");
  EXPECT_EQ(content_of((*unpacked)[0]), "one");
  EXPECT_EQ(content_of((*unpacked)[1]), "two");
}

// ---------------------------------------------------------------------------------------------------
// Unpacking

TEST(BundleUnpacking, SmallestBundleGivesOneEntryNamedFileBin) {
  const Bytes smallest = bundle_header(1).entry("", "", "").bytes();
  // The 12-byte header plus an entry of three zero lengths, 2 + 2 + 8 bytes.
  ASSERT_EQ(smallest.size(), 24U);
  const auto unpacked = unpack_multi_file_bundle(smallest);
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 1U);
  EXPECT_EQ((*unpacked)[0].file_name, "file.bin");
  EXPECT_EQ((*unpacked)[0].mime_type, "");
  EXPECT_TRUE((*unpacked)[0].bytes.empty());
}

// Unlike the packer, the unpacker doesn't trim MIME types, so the space and tab must survive.
// Names are cleaned again because the bundle may not come from this packer.
TEST(BundleUnpacking, CleansNamesButKeepsMimeTypesByteForByte) {
  const Bytes bundle = bundle_header(3)
                           .entry("  ", " text/plain ", "1")
                           .entry("../../bin/sh\u202E.exe", "\tapplication/x-sh", "22")
                           .entry(".profile", "text/plain", "333")
                           .bytes();
  const auto unpacked = unpack_multi_file_bundle(bundle);
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 3U);
  EXPECT_EQ((*unpacked)[0].file_name, "file.bin");
  EXPECT_EQ((*unpacked)[0].mime_type, " text/plain ");
  // Slashes become underscores, giving ".._.._bin_sh.exe" once U+202E is gone; then the leading
  // dots are removed and the .exe suffix brings quarantine.
  EXPECT_EQ((*unpacked)[1].file_name, "_.._bin_sh.exe.quarantined");
  EXPECT_EQ((*unpacked)[1].mime_type, "\tapplication/x-sh");
  EXPECT_EQ(content_of((*unpacked)[1]), "22");
  EXPECT_EQ((*unpacked)[2].file_name, "profile");
  EXPECT_EQ(content_of((*unpacked)[2]), "333");
}

struct MalformedBundleCase {
  const char* label;
  Bytes bytes;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of a
// dump of the bytes.
void PrintTo(const MalformedBundleCase& c, std::ostream* out) {
  *out << c.label;
}

class MalformedBundle : public ::testing::TestWithParam<MalformedBundleCase> {};

// One error for all damage, so the label in the parameter output is what tells the failing cases
// apart.
TEST_P(MalformedBundle, FailsWithMalformedWireV2) {
  const auto unpacked = unpack_multi_file_bundle(GetParam().bytes);
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_EQ(unpacked.error(), CryptoError::MalformedWireV2);
}

// Needs count to be no greater than bytes.size(), since the end iterator is computed without a
// check.
Bytes first_bytes(const Bytes& bytes, std::size_t count) {
  return {bytes.begin(), bytes.begin() + count};
}

const Bytes kValidBundle = bundle_header(1).entry("a.txt", "text/plain", "hello").bytes();

// The wrapping case has its content at offset 12 + 2 + 2 + 8 = 24. Adding 2^64 - 21 gives 3 modulo
// 2^64, which lies inside the 25-byte input, so a plain "end <= size" test would accept it. ED A0
// 80 would encode the surrogate U+D800, which UTF-8 forbids, and C3 28 is a two-byte lead without
// its continuation byte. The last two cases require the entries to end exactly where the input
// does.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedBundle,
    ::testing::Values(
        MalformedBundleCase{"empty input", {}}, MalformedBundleCase{"11 bytes", first_bytes(kValidBundle, 11)},
        MalformedBundleCase{"header only", first_bytes(kValidBundle, 12)},
        MalformedBundleCase{"wrong magic", BundleBuilder().text("QORBNDL2").u32(1).entry("", "", "").bytes()},
        MalformedBundleCase{"magic in lower case", BundleBuilder().text("qorbndl1").u32(1).entry("", "", "").bytes()},
        MalformedBundleCase{"count 0", bundle_header(0).bytes()},
        MalformedBundleCase{"count 0 with an entry", bundle_header(0).entry("", "", "").bytes()},
        MalformedBundleCase{"count 5001", bundle_header(5'001).entry("", "", "").bytes()},
        MalformedBundleCase{"count larger than the entries", bundle_header(2).entry("a", "b", "c").bytes()},
        MalformedBundleCase{"count 5000 with one entry", bundle_header(5'000).entry("a", "b", "c").bytes()},
        MalformedBundleCase{"name length cut off", bundle_header(1).raw({0x00}).bytes()},
        MalformedBundleCase{"name longer than the input", bundle_header(1).u16(10).text("short").bytes()},
        MalformedBundleCase{"MIME length missing", bundle_header(1).u16(1).text("a").bytes()},
        MalformedBundleCase{"MIME longer than the input", bundle_header(1).u16(1).text("a").u16(4).text("x/y").bytes()},
        MalformedBundleCase{"content length cut off",
                            bundle_header(1).u16(0).u16(0).raw({0, 0, 0, 0, 0, 0, 0}).bytes()},
        MalformedBundleCase{"name not UTF-8", bundle_header(1).u16(3).raw({'a', 0xFF, 'b'}).u16(0).u64(0).bytes()},
        MalformedBundleCase{"name with a surrogate",
                            bundle_header(1).u16(3).raw({0xED, 0xA0, 0x80}).u16(0).u64(0).bytes()},
        MalformedBundleCase{"MIME not UTF-8", bundle_header(1).u16(0).u16(2).raw({0xC3, 0x28}).u64(0).bytes()},
        MalformedBundleCase{"content one byte longer than what remains",
                            bundle_header(1).u16(0).u16(0).u64(6).text("hello").bytes()},
        MalformedBundleCase{"content length 2^64 - 1",
                            bundle_header(1).u16(0).u16(0).u64(UINT64_MAX).text("x").bytes()},
        MalformedBundleCase{"content length that wraps the end offset",
                            bundle_header(1).u16(0).u16(0).u64(UINT64_MAX - 20).text("x").bytes()},
        MalformedBundleCase{"one byte after the last entry", bundle_header(1).entry("a", "b", "c").raw({0}).bytes()},
        MalformedBundleCase{"a whole extra entry",
                            bundle_header(1).entry("a", "b", "c").entry("d", "e", "f").bytes()}));

// Guards the table: an unpacker that refused all input would pass every malformed case but fail
// here.
TEST(BundleUnpacking, ValidBundleOfTheTableReads) {
  // The malformed cases above are variations of this one.
  const auto unpacked = unpack_multi_file_bundle(kValidBundle);
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 1U);
  EXPECT_EQ((*unpacked)[0].file_name, "a.txt");
  EXPECT_EQ((*unpacked)[0].mime_type, "text/plain");
  EXPECT_EQ(content_of((*unpacked)[0]), "hello");
}

TEST(BundleUnpacking, LargeContentIsCopiedWhole) {
  // Larger than a 16-bit length can express. If the content length were cut to 16 bits it would
  // read as 37,856, and the entry after it would start in the wrong place.
  const std::string content(300'000, 'q');
  const Bytes bundle = bundle_header(2).entry("big.dat", "", content).entry("tail", "", "!").bytes();
  const auto unpacked = unpack_multi_file_bundle(bundle);
  ASSERT_TRUE(unpacked.has_value());
  ASSERT_EQ(unpacked->size(), 2U);
  EXPECT_EQ(content_of((*unpacked)[0]), content);
  // The one-byte entry behind the large one shows that the read position moved past the whole
  // content.
  EXPECT_EQ(content_of((*unpacked)[1]), "!");
}

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
