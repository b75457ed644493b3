/*
 * Exercises the commands that pack files into one base64 bundle, save them into a vault folder and
 * shred a local file, along with the trash test for paths. Inputs carry a name, a MIME type and
 * base64 content; results are compared with bytes built here independently or with what is left on
 * disk, including after a failure. Some guards change the whole process (creation mask, file size
 * limit, signal handler) and must live only as long as the call under test needs them. The last
 * group repeats the commands through the JSON bridge, where argument and answer texts matter too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_call.hpp"
#include "qor_zelvar_native/commands/files.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "temp_env.hpp"

namespace qor_zelvar_native {
namespace {

namespace fs = std::filesystem;
namespace base64 = qor_zelvar_platform::base64;
using qor_zelvar_platform::random::testing::ScopedRandomFailure;
using Bytes = std::vector<std::uint8_t>;

// These texts are compared whole. The save command and the file writer below it each check the
// folder: an unusable one gives kUnusableFolderText from the command but kWriterFolderText from
// the writer called directly.
constexpr std::string_view kNoFilesText = "保存対象のファイルが指定されていません。";
constexpr std::string_view kUnusableFolderText =
    "選択された保存先フォルダが存在しないかアクセスできません（外部ストレージ未接続の可能性があります）。";
constexpr std::string_view kTrashFolderText =
    "ゴミ箱（Trash）配下への保存は禁止されています。PC内の安全なフォルダまたは内蔵・外部ストレージを選択してください。";
constexpr std::string_view kWriterFolderText = "指定された保存先ディレクトリが存在しないかフォルダではありません。";
constexpr std::string_view kNamesExhaustedText = "同名ファイルが上限を超過したため保存先を確定できません。";
constexpr std::string_view kNotRegularPathText = "指定パスは通常ファイルではありません";
constexpr std::string_view kTrashFileText = "ゴミ箱（Trash / $Recycle.Bin）内のファイルは対象外です。";
// 3 × 1024³ bytes, the largest size that is still overwritten; a file one byte longer is only
// removed.
constexpr std::uint64_t kThreeGiB = 3'221'225'472;

using qz_native_test::TempFolder;

// Makes writes at or past `limit` bytes fail with EFBIG (instead of raising SIGXFSZ) while alive. Keep
// its scope to the call under test: it applies to every file the process writes.
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because its default action would end the test
  // process at the first write past the limit.
  explicit ScopedFileSizeLimit(rlim_t limit) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_limit_);
    // Only the soft limit is lowered. The hard limit stays as it was, since a process without
    // privileges could not raise it again afterwards.
    const rlimit lowered{limit, previous_limit_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  // Undoes the steps in reverse, so the signal stays ignored for as long as the low limit applies.
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_limit_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_limit_{};
  void (*previous_handler_)(int) = nullptr;
};

// Sets the process's file creation mask for a scope. It affects whatever the process creates
// meanwhile, so fixtures that need normal permissions have to be made before it.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, and there is no call that only reads it, so setting and
  // saving happen in one step.
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Throws on a missing file, so that it cannot be mistaken for an empty one in a comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at the entry itself without following a link. The mask 07777 keeps the set-user, set-group
// and sticky bits as well, so a stray one would make a comparison with 0600 fail.
mode_t permission_bits(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  return info.st_mode & 07777;
}

// Uses lstat so that a dangling link counts as present; a test that follows links would report it
// as missing.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Directory iteration has no defined order, so the names are sorted to allow comparison with a
// fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string encode(std::string_view content) {
  return base64::encode(Bytes(content.begin(), content.end()), base64::Variant::Standard);
}

// Takes plain content and encodes it. Tests that need malformed or padded base64 fill the DTO
// themselves instead.
MultiFileInputDto file_of(std::string name, std::string_view content, std::string mime = "application/octet-stream") {
  return {std::move(name), std::move(mime), encode(content)};
}

// Bundle bytes built field by field from the format's table: magic, u32 count, then per entry u16 name
// length, name, u16 MIME length, MIME type, u64 content length, content (all big-endian).
class BundleBytes {
 public:
  // The count is written as given and not checked against the entries that follow, so the caller
  // has to add exactly that many.
  explicit BundleBytes(std::uint32_t count) {
    text("QORBNDL1");
    big_endian(count, 4);
  }
  // The lengths are cut to their field width without a check: "a.txt" gives 00 05, but a name of
  // 65,536 bytes would give 00 00. Returning the object itself allows entries to be chained.
  BundleBytes& entry(std::string_view name, std::string_view mime, std::string_view content) {
    big_endian(name.size(), 2);
    text(name);
    big_endian(mime.size(), 2);
    text(mime);
    big_endian(content.size(), 8);
    text(content);
    return *this;
  }
  // Returns a reference into the object. The tests call it on a temporary, so they must copy or
  // compare the bytes within the same expression.
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

 private:
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
  // Emits the highest byte first: the value 3 with width 4 uses shifts 24, 16, 8 and 0 and gives
  // 00 00 00 03.
  void big_endian(std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  Bytes bytes_;
};

// ---------------------------------------------------------------------------------------------------
// Packing

TEST(PackMultiFilesRam, PacksTheDecodedFilesInOrderAsStandardBase64) {
  // White space around the base64 is allowed, including the ideographic space. An empty text
  // stands for an empty file, and an empty MIME type is kept as it is.
  const std::vector<MultiFileInputDto> files{
      {"notes.txt", "text/plain", " aGVsbG8=\n"},
      {"empty.bin", "application/octet-stream", ""},
      {"data.bin", "", "\u3000AAEC/w==\t"},
  };
  const auto packed = commands::pack_multi_files_ram(files);
  ASSERT_TRUE(packed.has_value()) << packed.error();

  const auto decoded = base64::decode(*packed, base64::Variant::Standard);
  ASSERT_TRUE(decoded.has_value()) << "not canonical padded standard base64: " << *packed;
  // The third content starts with a zero byte, so its length is given explicitly; as a plain C
  // string it would come out empty.
  const Bytes expected = BundleBytes(3)
                             .entry("notes.txt", "text/plain", "hello")
                             .entry("empty.bin", "application/octet-stream", "")
                             .entry("data.bin", "", std::string_view("\x00\x01\x02\xff", 4))
                             .bytes();
  EXPECT_EQ(*decoded, expected);
}

TEST(PackMultiFilesRam, RefusesFileBytesThatAreNotCanonicalStandardBase64) {
  // In order: missing padding, leftover bits that are not zero ("9" where "8" is canonical), a
  // URL-alphabet character, white space inside, one "=" too many, and a lone character. A good
  // file comes first, so one bad file is enough to refuse the whole bundle.
  for (const std::string_view bad : {"aGVsbG8", "aGVsbG9=", "aGVs-G8=", "aGVs bG8=", "aGVsbG8==", "a"}) {
    const std::vector<MultiFileInputDto> files{file_of("first.txt", "fine"),
                                               {"second.txt", "text/plain", std::string(bad)}};
    const auto packed = commands::pack_multi_files_ram(files);
    ASSERT_FALSE(packed.has_value()) << bad;
    EXPECT_EQ(packed.error(), "invalid file base64") << bad;
  }
}

TEST(PackMultiFilesRam, PassesTheBundleWritersRefusalThrough) {
  // No files, one more than 5,000, and a MIME type of 65,536 bytes, one more than a u16 length can
  // express. All three come back with the same text from the bundle writer.
  const std::vector<MultiFileInputDto> none;
  const std::vector<MultiFileInputDto> too_many(5001, file_of("a.txt", "x"));
  const std::vector<MultiFileInputDto> long_mime{{"a.txt", std::string(65536, 'm'), encode("x")}};
  for (const auto* files : {&none, &too_many, &long_mime}) {
    const auto packed = commands::pack_multi_files_ram(*files);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error(), "invalid chunk size configuration");
  }
  // The accepted side of the limit: 5,000 files still pack.
  const std::vector<MultiFileInputDto> most(5000, file_of("a.txt", "x"));
  EXPECT_TRUE(commands::pack_multi_files_ram(most).has_value());
}

// ---------------------------------------------------------------------------------------------------
// The trash test

struct TrashCase {
  std::string_view path;
  bool touches_trash;
};

// Carries no state of its own; it only ties the rows to the test.
class PathTouchesTrash : public ::testing::TestWithParam<TrashCase> {};

// On POSIX a backslash is an ordinary character, so "C:\$RECYCLE.BIN\S-1-5\a.txt" is a single path
// component. It is recognised only because components are split again at backslashes.
TEST_P(PathTouchesTrash, JudgesComponentsAndBackslashPieces) {
  EXPECT_EQ(path_touches_trash(fs::path(GetParam().path)), GetParam().touches_trash) << GetParam().path;
}

// A piece must match as a whole: "trashcan", "my.trash" and "trash.txt" do not count, nor does
// "recycle.bin" without its dollar sign. Doubled or closing slashes and an empty path must not
// produce a match either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTouchesTrash,
    ::testing::Values(TrashCase{"/Users/ann/.Trash/report.pdf", true},
                      TrashCase{"/home/ann/.local/share/Trash/files", true}, TrashCase{"/Volumes/usb/.TRASH", true},
                      TrashCase{"/x/tRaSh/", true}, TrashCase{"trash", true}, TrashCase{"/x/RECYCLER/y", true},
                      TrashCase{"/x/$Recycle.Bin/y", true}, TrashCase{"C:\\$RECYCLE.BIN\\S-1-5\\a.txt", true},
                      TrashCase{"D:\\Recycler\\a", true}, TrashCase{"/mnt/c/x\\.trash\\y", true},
                      TrashCase{"/home/ann/trashcan/a", false}, TrashCase{"/home/ann/my.trash/a", false},
                      TrashCase{"/home/ann/trash.txt", false}, TrashCase{"/home/ann/..trash/a", false},
                      TrashCase{"/home/ann/recycle.bin/a", false}, TrashCase{"/home//ann/", false},
                      TrashCase{"", false}, TrashCase{"\\\\server\\share", false}));

TEST(IsTrashSegment, MatchesTheFourNamesInAnyAsciiCaseOnly) {
  for (const std::string_view name :
       {"trash", "TRASH", ".Trash", ".tRASH", "recycler", "ReCyClEr", "$recycle.bin", "$RECYCLE.BIN"}) {
    EXPECT_TRUE(is_trash_segment(name)) << name;
  }
  // The function takes one piece exactly as given: it trims no spaces and removes no slash. Only
  // ASCII letters are folded, so the full-width spelling is no match.
  for (const std::string_view name :
       {"", "trash ", " trash", "trash/", "trashes", "..trash", "recycle.bin", "$recycle", "ｔｒａｓｈ"}) {
    EXPECT_FALSE(is_trash_segment(name)) << name;
  }
}

// ---------------------------------------------------------------------------------------------------
// Vault saving

struct NumberingCase {
  // `saved_names` needs three entries, because the test reads indexes 0 to 2 without checking the
  // size.
  std::string_view received_name;
  std::vector<std::string_view> saved_names;
};

class VaultNumbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(VaultNumbering, NumbersTakenNamesBeforeTheExtension) {
  const TempFolder vault;
  const std::string name(GetParam().received_name);
  // The same name goes in three times within one call, so the second and third files must see the
  // ones just written. Different contents show which file ended up under which name.
  const std::vector<MultiFileInputDto> files{file_of(name, "first"), file_of(name, "second"), file_of(name, "third")};
  const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_TRUE(report.has_value()) << report.error();

  const std::vector<std::string> expected_paths{(vault / GetParam().saved_names[0]).string(),
                                                (vault / GetParam().saved_names[1]).string(),
                                                (vault / GetParam().saved_names[2]).string()};
  EXPECT_EQ(report->saved_paths, expected_paths);
  EXPECT_EQ(read_file(expected_paths[0]), "first");
  EXPECT_EQ(read_file(expected_paths[1]), "second");
  EXPECT_EQ(read_file(expected_paths[2]), "third");
  // Exactly three entries: no helper file stays behind in the vault.
  EXPECT_EQ(names_in(vault.path()).size(), 3U);
}

// The number goes in before the last dot's extension, so "archive.tar.gz" becomes
// "archive.tar-1.gz". With no dot, or nothing after it, the number goes at the end, as in
// "notes.-1". Blank names get a fixed name first, and "Setup.EXE" gets its ".quarantined" ending
// first, so numbering works on the final name. In the last row the last dot splits "_.." from
// "_etc_passwd", which puts the number between the dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultNumbering,
    ::testing::Values(
        NumberingCase{"report.pdf", {"report.pdf", "report-1.pdf", "report-2.pdf"}},
        NumberingCase{"README", {"README", "README-1", "README-2"}},
        NumberingCase{"notes.", {"notes.", "notes.-1", "notes.-2"}},
        NumberingCase{"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz", "archive.tar-2.gz"}},
        NumberingCase{"  ", {"qor-zelvar-payload.bin", "qor-zelvar-payload-1.bin", "qor-zelvar-payload-2.bin"}},
        NumberingCase{"", {"qor-zelvar-payload.bin", "qor-zelvar-payload-1.bin", "qor-zelvar-payload-2.bin"}},
        NumberingCase{"Setup.EXE", {"Setup.EXE.quarantined", "Setup.EXE-1.quarantined", "Setup.EXE-2.quarantined"}},
        // Separators never leave the vault: the cleaner turns them into "_" and drops the leading dots.
        NumberingCase{"../../etc/passwd", {"_.._etc_passwd", "_.-1._etc_passwd", "_.-2._etc_passwd"}}));

TEST(VaultSave, ReportsPathsInOrderTheByteTotalAndOwnerOnlyFiles) {
  const TempFolder vault;
  // "b.txt" comes before "a.txt", so a sorted report would fail. The total counts decoded bytes:
  // 10 + 0 + 70,000 = 70,010.
  const std::vector<MultiFileInputDto> files{file_of("b.txt", "0123456789"), file_of("a.txt", ""),
                                             file_of("c.bin", std::string(70000, '\x7f'), "image/png")};
  const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_TRUE(report.has_value()) << report.error();

  const std::vector<std::string> expected_paths{(vault / "b.txt").string(), (vault / "a.txt").string(),
                                                (vault / "c.bin").string()};
  EXPECT_EQ(report->saved_paths, expected_paths);
  EXPECT_EQ(report->total_bytes, 70010U);
  EXPECT_EQ(report->permissions_octal, "0600");
  EXPECT_EQ(read_file(vault / "a.txt"), "");
  EXPECT_EQ(read_file(vault / "c.bin"), std::string(70000, '\x7f'));
}

TEST(VaultSave, SavedFilesAreOwnerOnlyWhateverTheCreationMask) {
  // Mask 0777 strips every permission a create call asks for, so 0600 under it requires setting
  // the mode explicitly. Mask 0000 shows that nothing beyond 0600 is granted when the mask removes
  // nothing.
  for (const mode_t mask : {0000, 0022, 0077, 0777}) {
    const TempFolder vault;
    // Set after the vault folder is made, as mask 0777 would leave that folder without
    // permissions, and lifted again before the folder object is destroyed.
    const ScopedUmask scoped(mask);
    const std::vector<MultiFileInputDto> files{file_of("secret.txt", "payload")};
    const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(permission_bits(vault / "secret.txt"), 0600U) << "umask " << mask;
  }
}

TEST(VaultSave, NeverOpensAnEntryThatExists) {
  const TempFolder vault;
  write_file(vault / "kept.txt", "old content");
  // The name is taken although nothing is behind it. Opening it for creation through the link
  // would make "elsewhere.txt", which the last check rules out.
  fs::create_symlink(vault / "elsewhere.txt", vault / "link.txt");  // dangling
  const std::vector<MultiFileInputDto> files{file_of("kept.txt", "new"), file_of("link.txt", "new")};
  const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_TRUE(report.has_value()) << report.error();

  EXPECT_EQ(report->saved_paths,
            (std::vector<std::string>{(vault / "kept-1.txt").string(), (vault / "link-1.txt").string()}));
  EXPECT_EQ(read_file(vault / "kept.txt"), "old content");
  EXPECT_FALSE(entry_exists(vault / "elsewhere.txt"));
}

TEST(VaultSave, TakesTheLastFreeNumberAndGivesUpAfterNineHundredNinetyNine) {
  const TempFolder vault;
  write_file(vault / "x.txt", "");
  // Takes "x.txt" and the numbers 1 to 998, which leaves 999 as the only free one.
  for (int number = 1; number <= 998; ++number) write_file(vault / ("x-" + std::to_string(number) + ".txt"), "");

  const std::vector<MultiFileInputDto> files{file_of("x.txt", "last")};
  const auto last = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->saved_paths, std::vector<std::string>{(vault / "x-999.txt").string()});

  // The first call used up 999, so the same request now finds all 1,000 names taken and must not
  // go on to 1000.
  const auto exhausted = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error(), kNamesExhaustedText);
  EXPECT_FALSE(entry_exists(vault / "x-1000.txt"));
}

TEST(VaultSave, ReportsAFailedCreateWithTheSystemText) {
  const TempFolder vault;
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "あ";  // 300 bytes: beyond a file name's 255
  // A failed create that has nothing to do with a taken name is reported at once, with the
  // system's text after the fixed prefix, and not as running out of names.
  const std::vector<MultiFileInputDto> files{file_of(long_name + ".txt", "x")};
  const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "保存先ファイルの作成に失敗しました: File name too long (os error 36)");
}

TEST(VaultSave, AFailedWriteGivesTheSystemTextAndLeavesThePartialFile) {
  const TempFolder vault;
  const std::vector<MultiFileInputDto> files{file_of("big.bin", std::string(100, 'b'))};
  // Declared outside the block so that the limit is lifted before the checks run, which themselves
  // may need to write files.
  std::expected<VaultSaveReportDto, std::string> report;
  {
    // With a limit of 10 bytes the 100-byte content is written up to byte 10, and writing further
    // fails with EFBIG. Those 10 bytes stay on disk under the final name.
    const ScopedFileSizeLimit limit(10);
    report = commands::save_ram_files_to_vault(vault.path().string(), files);
  }
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(vault / "big.bin"), std::string(10, 'b'));
}

TEST(VaultSave, AnEmptyListIsRefusedBeforeTheFolderIsLookedAt) {
  // The folder does not exist either, so the text about missing files shows which check comes
  // first.
  const auto report = commands::save_ram_files_to_vault("/no/such/folder/anywhere", {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), kNoFilesText);
}

TEST(VaultSave, RefusesATargetThatIsNoExistingFolder) {
  const TempFolder scratch;
  write_file(scratch / "plain.txt", "x");
  fs::create_symlink(scratch / "missing", scratch / "dangling");
  // As a C string this would end at the NUL and name the scratch folder, which exists. It has to
  // be refused on the full text, before any system call sees the shortened path.
  const std::string with_nul = scratch.path().string() + std::string(1, '\0') + "/sub";
  const std::vector<MultiFileInputDto> files{file_of("a.txt", "x")};
  for (const std::string& target : {(scratch / "missing").string(), (scratch / "plain.txt").string(),
                                    (scratch / "dangling").string(), std::string(), std::string(" \t "), with_nul}) {
    const auto report = commands::save_ram_files_to_vault(target, files);
    ASSERT_FALSE(report.has_value()) << target;
    EXPECT_EQ(report.error(), kUnusableFolderText) << target;
  }
  // A missing target folder is not created, and the refused calls left nothing else behind.
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"dangling", "plain.txt"}));
}

TEST(VaultSave, TrimsTheTargetAndFollowsALinkToAFolder) {
  const TempFolder scratch;
  fs::create_directory(scratch / "real");
  fs::create_directory_symlink(scratch / "real", scratch / "alias");
  const std::vector<MultiFileInputDto> files{file_of("a.txt", "x")};
  // White space around the target is removed, but the link is not resolved in the report: the
  // saved path goes through "alias" while the content lies in "real".
  const auto report = commands::save_ram_files_to_vault("\u3000 " + (scratch / "alias").string() + "\n", files);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->saved_paths, std::vector<std::string>{(scratch / "alias" / "a.txt").string()});
  EXPECT_EQ(read_file(scratch / "real" / "a.txt"), "x");
}

TEST(VaultSave, RefusesTrashFoldersInTheCommandAndInTheWriter) {
  const std::vector<MultiFileInputDto> files{file_of("a.txt", "x")};
  // Covers the trash folder itself, folders below it, and one folder whose single name contains
  // backslashes.
  for (const std::string_view trash_path :
       {".Trash", "TRASH", "tRaSh/inner", "RECYCLER", "$Recycle.Bin", "box\\$RECYCLE.BIN\\inner"}) {
    const TempFolder scratch;
    const fs::path folder = scratch / trash_path;
    fs::create_directories(folder);

    const auto report = commands::save_ram_files_to_vault(folder.string(), files);
    ASSERT_FALSE(report.has_value()) << trash_path;
    EXPECT_EQ(report.error(), kTrashFolderText) << trash_path;

    const Bytes content{'x'};
    // Called directly, past the command's own check, to show that the writer refuses trash folders
    // itself and with the same text.
    const auto written = write_secure_vault_file_0600(folder, "a.txt", content);
    ASSERT_FALSE(written.has_value()) << trash_path;
    EXPECT_EQ(written.error(), kTrashFolderText) << trash_path;
    EXPECT_TRUE(names_in(folder).empty()) << trash_path;
  }
}

TEST(VaultSave, StopsAtTheFirstFileThatDoesNotDecodeKeepingTheEarlierOnes) {
  const TempFolder vault;
  // Files are decoded and written one at a time. "one.txt" is therefore on disk when "two.txt"
  // fails; it is not rolled back, and "three.txt" is never reached.
  const std::vector<MultiFileInputDto> files{
      file_of("one.txt", "1"), {"two.txt", "text/plain", "not base64!"}, file_of("three.txt", "3")};
  const auto report = commands::save_ram_files_to_vault(vault.path().string(), files);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "invalid file base64");
  EXPECT_EQ(names_in(vault.path()), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(read_file(vault / "one.txt"), "1");
}

struct DownloadsCase {
  std::string_view folder;  // created inside a temporary folder
  std::string_view suffix;  // appended to the target text as given
  // False when the target is in or below a folder named Downloads, true otherwise.
  bool bypassed;
};

class VaultDownloadsFlag : public ::testing::TestWithParam<DownloadsCase> {};

TEST_P(VaultDownloadsFlag, IsFalseOnlyInOrBelowAFolderNamedDownloads) {
  const TempFolder scratch;
  fs::create_directories(scratch / GetParam().folder);
  const std::vector<MultiFileInputDto> files{file_of("a.txt", "x")};
  const auto report =
      commands::save_ram_files_to_vault((scratch / GetParam().folder).string() + std::string(GetParam().suffix), files);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->bypassed_downloads_folder, GetParam().bypassed) << GetParam().folder;
}

// Names are compared as whole pieces in any ASCII case, also between backslashes, so
// "box\DownLoads" counts while "Downloads2" and "my-downloads" do not. The rows expecting true
// also need the temporary folder itself to lie outside any Downloads folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultDownloadsFlag,
    ::testing::Values(DownloadsCase{"Downloads", "", false}, DownloadsCase{"downloads/sub", "", false},
                      DownloadsCase{"DOWNLOADS", "/", false}, DownloadsCase{"box\\DownLoads", "", false},
                      DownloadsCase{"Downloads2", "", true}, DownloadsCase{"my-downloads", "", true},
                      DownloadsCase{"Documents", "", true}));

TEST(WriteSecureVaultFile, RefusesAFolderThatIsMissingOrNoFolder) {
  const TempFolder scratch;
  write_file(scratch / "plain.txt", "x");
  const Bytes content{'y'};
  // The writer repeats the folder check for direct callers and answers with its own text, not the
  // command's.
  for (const fs::path& folder : {scratch / "missing", scratch / "plain.txt"}) {
    const auto written = write_secure_vault_file_0600(folder, "a.txt", content);
    ASSERT_FALSE(written.has_value()) << folder;
    EXPECT_EQ(written.error(), kWriterFolderText) << folder;
  }
}

TEST(WriteSecureVaultFile, ReturnsTheFullPathOfTheNewFile) {
  const TempFolder vault;
  const Bytes content{'a', 0, 'b'};
  // The name is cleaned on the way: the direction override U+202E is dropped and the colon becomes
  // "_", giving "badname_.txt".
  const auto written = write_secure_vault_file_0600(vault.path(), "bad\u202Ename:.txt", content);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, vault / "badname_.txt");
  // The content has a zero byte in the middle, so the expected text is built with its length of 3;
  // otherwise it would stop after "a".
  EXPECT_EQ(read_file(*written), std::string("a\0b", 3));
  EXPECT_EQ(permission_bits(*written), 0600U);
}

// ---------------------------------------------------------------------------------------------------
// Shredding

// A second hard link lets the test look at the file's content after its name is gone.
struct ShredTarget {
  // Both names refer to the same inode, so content and mode changed through one show up in the
  // other. The mode is set last, because a read-only mode set earlier could stop write_file from
  // opening the file.
  explicit ShredTarget(const TempFolder& scratch, std::string_view content, mode_t mode = 0644)
      : path(scratch / "target.bin"), witness(scratch / "witness.bin") {
    write_file(path, content);
    fs::create_hard_link(path, witness);
    if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed");
  }
  fs::path path;
  // Still readable after a successful shred, because removing `path` takes away only one of the
  // two names.
  fs::path witness;
};

// Counts the 64 KiB pieces of `content` that still hold only `original`.
std::size_t untouched_pieces(std::string_view content, char original) {
  std::size_t untouched = 0;
  // The last piece may be shorter, as substr stops at the end. 200,000 bytes make four pieces, the
  // last of 3,392 bytes; random data filling even that one with the original letter is out of the
  // question in practice.
  for (std::size_t offset = 0; offset < content.size(); offset += 65536) {
    const auto piece = content.substr(offset, 65536);
    if (piece.find_first_not_of(original) == std::string_view::npos) ++untouched;
  }
  return untouched;
}

TEST(ShredLocalFile, OverwritesOnceInPiecesOf64KiBThenRemovesTheName) {
  const TempFolder scratch;
  const ShredTarget target(scratch, std::string(200000, 'A'));
  // The argument is the number of draws that succeed before one fails. 1,000 is far more than
  // needed, so here the guard only counts.
  const ScopedRandomFailure counter(1000);

  const auto shredded = commands::shred_local_file_zero_trash(target.path.string());
  ASSERT_TRUE(shredded.has_value()) << shredded.error();
  EXPECT_TRUE(*shredded);
  EXPECT_FALSE(entry_exists(target.path));
  // Read through the second link. The size must be unchanged, which shows that the content was
  // overwritten in place and not cut off before the name was removed.
  const std::string left = read_file(target.witness);
  EXPECT_EQ(left.size(), 200000U);
  EXPECT_EQ(untouched_pieces(left, 'A'), 0U);
  EXPECT_EQ(counter.draws_seen(), 4U);  // 3 × 65,536 + 3,392
}

TEST(ShredLocalFile, MakesAReadOnlyFileWritableFirst) {
  const TempFolder scratch;
  // Mode 0444 lacks the owner's write bit. The shred sets 0600 to be able to write, which stays
  // visible on the second link.
  const ShredTarget target(scratch, std::string(1000, 'R'), 0444);
  const auto shredded = commands::shred_local_file_zero_trash(target.path.string());
  ASSERT_TRUE(shredded.has_value()) << shredded.error();
  EXPECT_FALSE(entry_exists(target.path));
  EXPECT_EQ(permission_bits(target.witness), 0600U);
  EXPECT_EQ(untouched_pieces(read_file(target.witness), 'R'), 0U);
}

TEST(ShredLocalFile, LeavesTheModeOfAWritableFileAlone) {
  const TempFolder scratch;
  // 0244 lets the owner write but not read, so it counts as writable and the mode must not be
  // touched.
  const ShredTarget target(scratch, "w", 0244);
  ASSERT_TRUE(commands::shred_local_file_zero_trash(target.path.string()).has_value());
  EXPECT_EQ(permission_bits(target.witness), 0244U);
}

TEST(ShredLocalFile, RemovesEmptyAndOversizedFilesWithoutDrawingRandomBytes) {
  // The two sizes on either side of the overwritten range: nothing to overwrite, and one byte
  // above the limit.
  for (const std::uint64_t size : {std::uint64_t{0}, kThreeGiB + 1}) {
    const TempFolder scratch;
    const fs::path path = scratch / "target.bin";
    write_file(path, "");
    fs::resize_file(path, size);  // sparse: nothing is stored
    // Any draw would fail and turn the result into an error, so success shows that the overwrite
    // was skipped and only the name removed.
    const ScopedRandomFailure every_draw_fails(0);

    const auto shredded = commands::shred_local_file_zero_trash(path.string());
    ASSERT_TRUE(shredded.has_value()) << size << ": " << shredded.error();
    EXPECT_FALSE(entry_exists(path)) << size;
    EXPECT_EQ(every_draw_fails.draws_seen(), 0U) << size;
  }
}

TEST(ShredLocalFile, OverwritesAFileOfExactlyThreeGiB) {
  const TempFolder scratch;
  const fs::path path = scratch / "target.bin";
  write_file(path, "");
  fs::resize_file(path, kThreeGiB);
  // The first draw fails, so the test proves the overwrite was attempted without writing 3 GiB.
  const ScopedRandomFailure every_draw_fails(0);

  const auto shredded = commands::shred_local_file_zero_trash(path.string());
  // Being refused here, while one byte more succeeds without a draw, places exactly 3 GiB inside
  // the overwritten range.
  ASSERT_FALSE(shredded.has_value());
  EXPECT_EQ(shredded.error(), "CSPRNG failed");
  EXPECT_EQ(fs::file_size(path), kThreeGiB);
}

TEST(ShredLocalFile, ARandomFailureHalfWayLeavesTheFileInPlaceAtFullLength) {
  const TempFolder scratch;
  const ShredTarget target(scratch, std::string(200000, 'A'));
  // One draw fills one 64 KiB piece, so the first piece is written and the second draw fails
  // before its piece is touched.
  const ScopedRandomFailure second_draw_fails(1);

  const auto shredded = commands::shred_local_file_zero_trash(target.path.string());
  ASSERT_FALSE(shredded.has_value());
  EXPECT_EQ(shredded.error(), "CSPRNG failed");
  ASSERT_TRUE(entry_exists(target.path));
  const std::string left = read_file(target.path);
  ASSERT_EQ(left.size(), 200000U);
  // The first 65,536 bytes are already random and the other 134,464 still hold the old content.
  // The name stays, so the failure cannot pass for a finished shred.
  EXPECT_EQ(untouched_pieces(std::string_view(left).substr(0, 65536), 'A'), 0U);
  EXPECT_EQ(std::string_view(left).substr(65536), std::string(200000 - 65536, 'A'));
}

TEST(ShredLocalFile, AFailedWriteGivesTheSystemTextAndLeavesTheFileAtFullLength) {
  const TempFolder scratch;
  const ShredTarget target(scratch, std::string(200, 'A'));
  std::expected<bool, std::string> shredded;
  {
    // The limit lies in the middle of the 200-byte file, so writing stops at byte 100 even though
    // the file is already longer. What follows keeps its old content, and the length does not
    // change.
    const ScopedFileSizeLimit limit(100);
    shredded = commands::shred_local_file_zero_trash(target.path.string());
  }
  ASSERT_FALSE(shredded.has_value());
  EXPECT_EQ(shredded.error(), "File too large (os error 27)");
  const std::string left = read_file(target.path);
  ASSERT_EQ(left.size(), 200U);
  EXPECT_EQ(left.substr(100), std::string(100, 'A'));
}

TEST(ShredLocalFile, RefusesWhatIsNoRegularFileWithoutFollowingLinks) {
  const TempFolder scratch;
  write_file(scratch / "real.txt", "keep me");
  fs::create_symlink(scratch / "real.txt", scratch / "link.txt");
  fs::create_directory(scratch / "folder");
  // A plain open of a pipe for writing waits for a reader, so this row would hang if the kind of
  // file were found out that way.
  ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);
  // Cut at the NUL, this would name "real.txt", a regular file that must survive.
  const std::string with_nul = (scratch / "real.txt").string() + std::string(1, '\0') + "x";

  for (const std::string& target : {(scratch / "link.txt").string(), (scratch / "folder").string(),
                                    (scratch / "pipe").string(), (scratch / "missing").string(), with_nul}) {
    const auto shredded = commands::shred_local_file_zero_trash(target);
    ASSERT_FALSE(shredded.has_value()) << target;
    EXPECT_EQ(shredded.error(), kNotRegularPathText) << target;
  }
  // Refusing the link has to leave both the link and the file behind it as they were.
  EXPECT_TRUE(fs::is_symlink(scratch / "link.txt"));
  EXPECT_EQ(read_file(scratch / "real.txt"), "keep me");
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"folder", "link.txt", "pipe", "real.txt"}));
}

TEST(ShredLocalFile, RefusesTrashPathsBeforeLookingAtTheFile) {
  const TempFolder scratch;
  fs::create_directories(scratch / ".Trash");
  write_file(scratch / ".Trash" / "old.txt", "keep");
  // On POSIX this makes one folder whose name contains backslashes, so the trash name appears only
  // after splitting at them.
  fs::create_directories(scratch / "c\\$Recycle.Bin\\x");
  write_file(scratch / "c\\$Recycle.Bin\\x" / "old.txt", "keep");

  for (const std::string& target :
       {(scratch / ".Trash" / "old.txt").string(), (scratch / "c\\$Recycle.Bin\\x" / "old.txt").string(),
        std::string("/no/such/place/.TRASH/file")}) {
    const auto shredded = commands::shred_local_file_zero_trash(target);
    ASSERT_FALSE(shredded.has_value()) << target;
    EXPECT_EQ(shredded.error(), kTrashFileText) << target;
  }
  EXPECT_EQ(read_file(scratch / ".Trash" / "old.txt"), "keep");
  EXPECT_EQ(read_file(scratch / "c\\$Recycle.Bin\\x" / "old.txt"), "keep");
}

TEST(ShredLocalFile, TrimsThePathFirst) {
  const TempFolder scratch;
  write_file(scratch / "target.txt", "x");
  // The no-break space counts as white space too. Without trimming, the path would name no file
  // and be refused.
  const auto shredded = commands::shred_local_file_zero_trash(" \u00A0" + (scratch / "target.txt").string() + "\r\n");
  ASSERT_TRUE(shredded.has_value()) << shredded.error();
  EXPECT_FALSE(entry_exists(scratch / "target.txt"));
}

// ---------------------------------------------------------------------------------------------------
// Through the command bridge

TEST(FilesThroughTheBridge, SaveAnswersTheReportWithItsKeysInOrder) {
  const TempFolder vault;
  // Takes the name in advance, so the answer below has to show the numbered "b-1.txt".
  write_file(vault / "b.txt", "taken");
  // A file may come as an array of name, MIME type and base64, or as an object with its keys in
  // any order. "aGk=" holds 2 bytes and "eA==" holds 1, which makes the total of 3.
  const std::string args = R"({"targetDir":")" + vault.path().string() +
                           R"(","files":[["a.txt","text/plain","aGk="],)"
                           R"({"bytesB64":"eA==","mimeType":"text/plain","fileName":"b.txt"}]})";
  const auto answer = qz_native_test::call("save_ram_files_to_vault", args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compared as text and not as parsed JSON, since parsing would hide a change in the order of the
  // keys.
  EXPECT_EQ(*answer, R"({"savedPaths":[")" + (vault / "a.txt").string() + R"(",")" + (vault / "b-1.txt").string() +
                         R"("],"totalBytes":3,"permissionsOctal":"0600","bypassedDownloadsFolder":true})");
  EXPECT_EQ(read_file(vault / "b-1.txt"), "x");
}

TEST(FilesThroughTheBridge, PackAnswersTheBundleAsAJsonString) {
  const auto answer = qz_native_test::call("pack_multi_files_ram", R"({"files":[["a.txt","text/plain","aGVsbG8="]]})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The JSON string is unwrapped before decoding, because a serializer may escape characters such
  // as "/" in the base64 text.
  const auto text = nlohmann::json::parse(*answer);
  ASSERT_TRUE(text.is_string()) << *answer;
  const auto bundle = base64::decode(text.get<std::string>(), base64::Variant::Standard);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(*bundle, BundleBytes(1).entry("a.txt", "text/plain", "hello").bytes());
}

TEST(FilesThroughTheBridge, ShredAnswersTrue) {
  const TempFolder scratch;
  write_file(scratch / "target.txt", "x");
  const std::string args = R"({"filePath":")" + (scratch / "target.txt").string() + R"("})";
  const auto answer = qz_native_test::call("shred_local_file_zero_trash", args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The answer is the bare JSON value, with no object around it.
  EXPECT_EQ(*answer, "true");
  EXPECT_FALSE(entry_exists(scratch / "target.txt"));
}

TEST(FilesThroughTheBridge, BodyErrorsArriveAsTheBareText) {
  const TempFolder scratch;
  // Each call is matched by index with its text in `texts`, so the two lists must keep the same
  // order and length.
  const std::vector<std::pair<std::string, std::string>> calls{
      {"save_ram_files_to_vault", R"({"targetDir":"/no/such/folder","files":[]})"},
      {"pack_multi_files_ram", R"({"files":[["a.txt","text/plain","not base64"]]})"},
      {"pack_multi_files_ram", R"({"files":[]})"},
      {"shred_local_file_zero_trash", R"({"filePath":")" + (scratch / "missing").string() + R"("})"},
      {"shred_local_file_zero_trash", R"({"filePath":"/Users/ann/.Trash/a.txt"})"},
  };
  const std::vector<std::string_view> texts{kNoFilesText, "invalid file base64", "invalid chunk size configuration",
                                            kNotRegularPathText, kTrashFileText};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto answer = qz_native_test::call(calls[i].first, calls[i].second);
    ASSERT_FALSE(answer.has_value()) << calls[i].second;
    // The error is the command's text itself, without JSON quotes or a prefix.
    EXPECT_EQ(answer.error(), texts[i]) << calls[i].second;
  }
}

}  // namespace
}  // namespace qor_zelvar_native
