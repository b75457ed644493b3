/*
 * Saves bytes into new owner-only files without replacing existing ones, and destroys files by
 * overwriting them before removal. Saving checks the folder, cleans the name, claims a free one by
 * exclusive creation, then writes and syncs. Shredding accepts regular files, overwrites those
 * within a size limit, syncs and unlinks. Both share the write and sync helpers, which return 0 or
 * an errno that their callers turn into text. No state is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "unique_fd.hpp"

namespace qor_zelvar_native {
namespace {

namespace text = qor_zelvar_platform::text;
namespace secret = qor_zelvar_platform::secret;
using detail::UniqueFd;

constexpr std::string_view kFolderMissingText = "指定された保存先ディレクトリが存在しないかフォルダではありません。";
constexpr std::string_view kNamesExhaustedText = "同名ファイルが上限を超過したため保存先を確定できません。";
constexpr std::string_view kCreateFailedPrefix = "保存先ファイルの作成に失敗しました: ";
constexpr std::string_view kNotRegularFileText = "指定パスは通常ファイルではありません";
constexpr std::string_view kRandomFailedText = "CSPRNG failed";

constexpr std::string_view kBlankNameFallback = "qor-zelvar-payload.bin";
// Inclusive, so with the unnumbered name up to 1,000 names are tried.
constexpr int kMaxNameNumber = 999;
constexpr mode_t kOwnerReadWrite = 0600;

constexpr std::size_t kShredPieceBytes = 65'536;
constexpr off_t kLargestShreddedFile = 3'221'225'472;  // 3 GiB

// Independent of the locale; bytes outside A to Z, UTF-8 sequences included, pass unchanged.
[[nodiscard]] char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A path with a NUL byte cannot be handed to the system without cutting it short, so it names nothing:
// the file acted on is always the one that was checked.
[[nodiscard]] bool holds_nul(const std::filesystem::path& path) noexcept {
  return path.native().find('\0') != std::string::npos;
}

// stat follows links, so a link to a folder counts as one. The NUL test must come first, since
// c_str() would end at the NUL. A failed stat reads as "no folder".
[[nodiscard]] bool is_existing_folder(const std::filesystem::path& path) noexcept {
  struct stat info {};
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// fsync reaches the drive's cache only; where the platform offers a full flush to the medium, use it.
[[nodiscard]] int full_sync(int fd) noexcept {
#ifdef F_FULLFSYNC
  // A refusal here is not an error: some file systems lack the full flush, and the plain fsync
  // below then decides the result.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Writes every byte, resuming after short writes and interruptions; returns 0 or the errno.
[[nodiscard]] int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write of 4,096 out of 65,536 bytes, the next turn offers the remaining 61,440.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Both fields are views into the name that was split, which must outlive this struct.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// The last "." splits stem and extension unless it is the first or the last character.
[[nodiscard]] NameParts split_for_numbering(std::string_view name) noexcept {
  // "a.tar.gz" splits into "a.tar" and "gz"; ".env" and "a." stay whole without an extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// "report.pdf" with number 2 becomes "report-2.pdf", and ".env" becomes ".env-2".
[[nodiscard]] std::string numbered_name(const NameParts& parts, int number) {
  std::string name(parts.stem);
  name += '-';
  name += std::to_string(number);
  if (parts.extension) {
    name += '.';
    name += *parts.extension;
  }
  return name;
}

// O_EXCL refuses any existing entry, a symbolic link included, so nothing that exists is ever opened.
[[nodiscard]] std::expected<UniqueFd, int> create_exclusively(const std::filesystem::path& path) noexcept {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerReadWrite));
  if (!fd.valid()) return std::unexpected(errno);
  return fd;
}

// The first free name of the numbering: the cleaned name itself, then "-1" to "-999".
[[nodiscard]] std::expected<std::pair<UniqueFd, std::filesystem::path>, std::string> create_vault_file(
    const std::filesystem::path& folder, const std::string& name) {
  const NameParts parts = split_for_numbering(name);
  // The exclusive open is itself the test for a free name, so no other process can take the name
  // between a check and the creation.
  for (int number = 0; number <= kMaxNameNumber; ++number) {
    std::filesystem::path target = folder / (number == 0 ? name : numbered_name(parts, number));
    auto fd = create_exclusively(target);
    if (fd) return std::pair{std::move(*fd), std::move(target)};
    // Only a taken name is worth another try; an error such as a missing permission would repeat
    // for every number.
    if (fd.error() != EEXIST) {
      return std::unexpected(std::string(kCreateFailedPrefix) + text::os_error_text(fd.error()));
    }
  }
  return std::unexpected(std::string(kNamesExhaustedText));
}

// Splits at both kinds of slash. Empty pieces from doubled or leading slashes match no trash name.
[[nodiscard]] bool any_piece_is_trash(std::string_view whole) noexcept {
  std::size_t start = 0;
  for (;;) {
    const auto separator = whole.find_first_of("/\\", start);
    const auto piece =
        whole.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start);
    // Compared before the end test, so the last piece is checked too.
    if (is_trash_segment(piece)) return true;
    if (separator == std::string_view::npos) return false;
    start = separator + 1;
  }
}

// Invalid UTF-8 is replaced, so this text serves comparison only; files are opened through the
// original path.
[[nodiscard]] std::string path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return text::lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

// One random pass from offset 0, reusing one buffer; the buffer wipes itself on every path.
[[nodiscard]] std::expected<void, std::string> overwrite_with_random(int fd, off_t size) {
  secret::SecretBytes piece(kShredPieceBytes);
  off_t offset = 0;
  while (offset < size) {
    // The last piece is cut to fit: 70,000 bytes go out as 65,536 and then 4,464, so the file does
    // not grow.
    const auto length = static_cast<std::size_t>(std::min<off_t>(size - offset, kShredPieceBytes));
    const auto bytes = piece.span().first(length);
    if (!qor_zelvar_platform::random::fill_random(bytes)) return std::unexpected(std::string(kRandomFailedText));
    if (const int error = write_all(fd, bytes); error != 0) return std::unexpected(text::os_error_text(error));
    offset += static_cast<off_t>(length);
  }
  return {};
}

}  // namespace

// The whole segment must match, so "trash2" does not. Only the segment is lowered, which is why
// the names in the table must be lower case.
bool is_trash_segment(std::string_view segment) noexcept {
  constexpr std::array<std::string_view, 4> kTrashNames{"trash", ".trash", "recycler", "$recycle.bin"};
  return std::ranges::any_of(kTrashNames, [segment](std::string_view trash_name) {
    return std::ranges::equal(segment, trash_name, [](char a, char b) { return ascii_lower(a) == b; });
  });
}

// The path type splits by the platform's rules, where a backslash may be an ordinary character;
// the second pass over the whole text catches trash names between backslashes as well.
bool path_touches_trash(const std::filesystem::path& path) {
  for (const auto& component : path) {
    if (is_trash_segment(path_text(component))) return true;
  }
  return any_piece_is_trash(path_text(path));
}

std::expected<std::filesystem::path, std::string> write_secure_vault_file_0600(const std::filesystem::path& folder,
                                                                               std::string_view file_name,
                                                                               std::span<const std::uint8_t> bytes) {
  if (!is_existing_folder(folder)) return std::unexpected(std::string(kFolderMissingText));
  if (path_touches_trash(folder)) return std::unexpected(std::string(kVaultTrashFolderText));

  // When cleaning yields no usable name, the fallback name takes its place and goes through the
  // same numbering.
  const std::string name = qor_zelvar_crypto::envelope::sanitize_and_mask_filename(file_name, false)
                               .value_or(std::string(kBlankNameFallback));
  auto created = create_vault_file(folder, name);
  if (!created) return std::unexpected(std::move(created.error()));
  // These names refer into created, which keeps the descriptor open until the function returns.
  auto& [fd, path] = *created;

  if (const int error = write_all(fd.get(), bytes); error != 0) return std::unexpected(text::os_error_text(error));
  if (const int error = full_sync(fd.get()); error != 0) return std::unexpected(text::os_error_text(error));
  // The umask may have cut bits from the create mode (0777 leaves none); nothing depends on this succeeding.
  (void)::fchmod(fd.get(), kOwnerReadWrite);
  // The binding is not a plain local variable, so without the explicit move the path would be
  // copied.
  return std::move(path);
}

std::expected<void, std::string> overwrite_and_unlink_zero_trash(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the link itself, so a symbolic link is refused and its target stays untouched.
  // info is read only after lstat has filled it.
  if (holds_nul(path) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(std::string(kNotRegularFileText));
  }
  // Mode 0444 has no write bit and is changed, or the open below could be denied; 0644 keeps its
  // mode.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // AT_SYMLINK_NOFOLLOW: a link swapped in since the check above is refused, not followed.
    (void)::fchmodat(AT_FDCWD, path.c_str(), kOwnerReadWrite, AT_SYMLINK_NOFOLLOW);
  }
  // Reads the size afresh, and the overwrite below relies on this reading.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(text::os_error_text(errno));

  // An empty file has nothing to overwrite, and one above the limit goes straight to the unlink; a
  // file of exactly the limit is still overwritten.
  if (info.st_size > 0 && info.st_size <= kLargestShreddedFile) {
    // O_TRUNC is left out on purpose: truncating could release the old blocks, and the random
    // bytes would then land elsewhere.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(text::os_error_text(errno));
    if (auto overwritten = overwrite_with_random(fd.get(), info.st_size); !overwritten) return overwritten;
    // Must precede the unlink, since the system may discard unwritten pages of a deleted file and
    // the old bytes would stay on the medium.
    if (const int error = full_sync(fd.get()); error != 0) return std::unexpected(text::os_error_text(error));
  }
  if (::unlink(path.c_str()) != 0) return std::unexpected(text::os_error_text(errno));
  return {};
}

}  // namespace qor_zelvar_native
