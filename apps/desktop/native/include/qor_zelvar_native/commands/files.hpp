#pragma once
// Commands that move files in memory across the bridge, save them into the vault folder, pick folders
// and files with the system's choosers, and shred a local file without the Trash.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// Packs the files into one multi-file bundle; the bundle in standard padded base64.
[[nodiscard]] std::expected<std::string, std::string> pack_multi_files_ram(std::span<const MultiFileInputDto> files);

// Writes each file into a new owner-only file in `target_dir`, in order; stops at the first failure,
// leaving the files written before it in place.
[[nodiscard]] std::expected<VaultSaveReportDto, std::string> save_ram_files_to_vault(
    std::string_view target_dir, std::span<const MultiFileInputDto> files);

// The folder the user chose, without trailing "/" (the root stays "/"), or nothing when cancelled.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_vault_save_directory(
    const Chooser& chooser, std::optional<std::string_view> initial_dir);

// The regular file outside any trash folder that the user chose, or nothing when cancelled.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_local_file_to_shred(const Chooser& chooser);

// Overwrites the file once with random bytes and removes it, never through the Trash.
[[nodiscard]] std::expected<bool, std::string> shred_local_file_zero_trash(std::string_view file_path);

}  // namespace qor_zelvar_native::commands
