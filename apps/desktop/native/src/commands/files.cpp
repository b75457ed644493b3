/*
 * Implements the commands that pack files held in memory, write them to a folder, and pick or
 * shred a local file. Contents arrive as base64 text and are decoded into SecretBytes. Paths are
 * trimmed first, and one that touches the Trash is refused before a file is written, offered for
 * shredding or shredded. The writing itself is left to write_secure_vault_file_0600 and the
 * shredding to overwrite_and_unlink_zero_trash. A command returns its result or an error text and
 * stops at the first failure.
 */
#include "qor_zelvar_native/commands/files.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "peers_support.hpp"
#include "qor_zelvar_crypto/envelope/bundle.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;
using peers_support::saturating_add;

constexpr std::string_view kInvalidFileBase64Text = "invalid file base64";
constexpr std::string_view kNoFilesText = "保存対象のファイルが指定されていません。";
constexpr std::string_view kUnusableFolderText =
    "選択された保存先フォルダが存在しないかアクセスできません（外部ストレージ未接続の可能性があります）。";
constexpr std::string_view kNotRegularFileText = "選択された対象は通常ファイルではありません。";
constexpr std::string_view kTrashFileText = "ゴミ箱（Trash / $Recycle.Bin）内のファイルは対象外です。";
constexpr std::string_view kPermissionsOctal = "0600";

// White space around the text is tolerated, and a decoding failure gives the same fixed text
// whatever its cause.
[[nodiscard]] std::expected<secret::SecretBytes, std::string> decode_file_bytes(const MultiFileInputDto& file) {
  auto bytes = base64::decode_secret(text::trim_unicode_whitespace(file.bytes_b64), base64::Variant::Standard);
  if (!bytes) return std::unexpected(std::string(kInvalidFileBase64Text));
  return std::move(*bytes);
}

// Follows symbolic links. A path that cannot be examined, one with a NUL byte among them (the system
// would see a shorter path), names nothing.
[[nodiscard]] bool stat_following_links(std::string_view path, struct stat& info) {
  return path.find('\0') == std::string_view::npos && ::stat(std::string(path).c_str(), &info) == 0;
}

[[nodiscard]] bool is_existing_folder(std::string_view path) {
  struct stat info {};
  return stat_following_links(path, info) && S_ISDIR(info.st_mode);
}

[[nodiscard]] bool is_existing_regular_file(std::string_view path) {
  struct stat info {};
  return stat_following_links(path, info) && S_ISREG(info.st_mode);
}

// Changes just A to Z, so the bytes of multi-byte UTF-8 characters stay as they are and the locale
// has no influence.
[[nodiscard]] std::string ascii_lowercase(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Judges the text alone. "/home/u/Downloads" matches by its ending and "/home/u/Downloads/work" by
// its middle, while "/home/u/MyDownloads" does not match, because a separator must stand right
// before the name.
[[nodiscard]] bool lies_in_downloads_folder(std::string_view folder) {
  const std::string lowered = ascii_lowercase(folder);
  return lowered.ends_with("/downloads") || lowered.ends_with("\\downloads") ||
         lowered.find("/downloads/") != std::string::npos || lowered.find("\\downloads\\") != std::string::npos;
}

// A native path is raw bytes and need not be valid UTF-8, so it is converted before it goes into a
// report.
[[nodiscard]] std::string path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return text::lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

}  // namespace

// Holds all decoded files at once, since the packer takes the complete list. One bad file fails
// the whole bundle. An empty list is not refused here but handed to the packer.
std::expected<std::string, std::string> pack_multi_files_ram(std::span<const MultiFileInputDto> files) {
  std::vector<qor_zelvar_crypto::envelope::BundledFileEntry> entries;
  entries.reserve(files.size());
  for (const auto& file : files) {
    auto bytes = decode_file_bytes(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    entries.push_back({file.file_name, file.mime_type, std::move(*bytes)});
  }
  const auto bundle = qor_zelvar_crypto::envelope::pack_multi_file_bundle(entries);
  if (!bundle) return std::unexpected(std::string(qor_zelvar_crypto::message(bundle.error())));
  return base64::encode(bundle->span(), base64::Variant::Standard);
}

// The list, the folder and the Trash are checked before the first file is decoded. When a later
// file fails, its error text is all that comes back; files written before it are not removed here.
std::expected<VaultSaveReportDto, std::string> save_ram_files_to_vault(std::string_view target_dir,
                                                                       std::span<const MultiFileInputDto> files) {
  if (files.empty()) return std::unexpected(std::string(kNoFilesText));
  const std::string_view folder_text = text::trim_unicode_whitespace(target_dir);
  if (!is_existing_folder(folder_text)) return std::unexpected(std::string(kUnusableFolderText));
  const std::filesystem::path folder(folder_text);
  if (path_touches_trash(folder)) return std::unexpected(std::string(kVaultTrashFolderText));

  VaultSaveReportDto report;
  report.saved_paths.reserve(files.size());
  // One decoded file at a time: each buffer is wiped before the next file is decoded.
  for (const auto& file : files) {
    const auto bytes = decode_file_bytes(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto saved = write_secure_vault_file_0600(folder, file.file_name, bytes->span());
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Reports the path that the writer returned, not one put together again from the folder and
    // the requested name.
    report.saved_paths.push_back(path_text(*saved));
    // Saturates, so a sum too large for the counter stays at the maximum instead of wrapping round
    // to a small number.
    report.total_bytes = saturating_add(report.total_bytes, bytes->size());
  }
  report.permissions_octal = std::string(kPermissionsOctal);
  report.bypassed_downloads_folder = !lies_in_downloads_folder(folder_text);
  return report;
}

std::expected<std::optional<std::string>, std::string> pick_vault_save_directory(
    const Chooser& chooser, std::optional<std::string_view> initial_dir) {
  std::optional<std::string_view> initial_folder;
  if (initial_dir) {
    const std::string_view trimmed = text::trim_unicode_whitespace(*initial_dir);
    // A starting folder that is blank or does not exist is dropped without an error, and the
    // dialog opens without one.
    if (!trimmed.empty() && is_existing_folder(trimmed)) initial_folder = trimmed;
  }
  auto chosen = chooser.choose_folder(initial_folder);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // No choice, or one of nothing but white space, is a success with an empty optional; an error is
  // returned just when the chooser itself fails.
  if (!*chosen) return std::optional<std::string>{};

  std::string_view folder = text::trim_unicode_whitespace(**chosen);
  if (folder.empty()) return std::optional<std::string>{};
  // AppleScript gives a folder with a trailing slash: "/Volumes/Disk/" becomes "/Volumes/Disk".
  // The size test keeps the root folder "/" as it is.
  if (folder.size() > 1) {
    while (folder.ends_with('/')) folder.remove_suffix(1);
  }
  return std::optional<std::string>{std::string(folder)};
}

std::expected<std::optional<std::string>, std::string> pick_local_file_to_shred(const Chooser& chooser) {
  auto chosen = chooser.choose_file();
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return std::optional<std::string>{};

  const std::string_view file = text::trim_unicode_whitespace(**chosen);
  if (file.empty()) return std::optional<std::string>{};
  // A folder, or a file that is gone by now, is refused here. A symbolic link to a regular file
  // passes, since the test looks at the target.
  if (!is_existing_regular_file(file)) return std::unexpected(std::string(kNotRegularFileText));
  if (path_touches_trash(std::filesystem::path(file))) return std::unexpected(std::string(kTrashFileText));
  return std::optional<std::string>{std::string(file)};
}

// The result is true or an error text, never false. The path is trimmed the same way as in
// pick_local_file_to_shred, so the text returned there can be passed in unchanged.
std::expected<bool, std::string> shred_local_file_zero_trash(std::string_view file_path) {
  const std::filesystem::path path(text::trim_unicode_whitespace(file_path));
  // The Trash test comes before anything looks at the file itself.
  if (path_touches_trash(path)) return std::unexpected(std::string(kTrashFileText));
  if (auto shredded = overwrite_and_unlink_zero_trash(path); !shredded) {
    return std::unexpected(std::move(shredded.error()));
  }
  return true;
}

}  // namespace qor_zelvar_native::commands
