#pragma once
// Helpers of the native core that touch the local machine: the clock, local files and folders.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qor_zelvar_native {

// ---- Vault files, trash folders and shredding (src/local_files.cpp) ----------------------------------

// The refusal of a save into a trash folder, by the save command and by the vault writer alike.
inline constexpr std::string_view kVaultTrashFolderText =
    "ゴミ箱（Trash）配下への保存は禁止されています。PC内の安全なフォルダまたは内蔵・外部ストレージを選択してください。";

// True when one path segment names a trash folder: "trash", ".trash", "recycler" or "$recycle.bin" in any
// ASCII letter case.
[[nodiscard]] bool is_trash_segment(std::string_view segment) noexcept;

// True when the path lies in, or names, a trash folder, judged by its components and also by its text
// split at "/" and "\" (a path copied from Windows).
[[nodiscard]] bool path_touches_trash(const std::filesystem::path& path);

// Writes `bytes` into a new owner-only (0600) file in `folder`, named after the cleaned `file_name` with
// "-1" to "-999" before the extension when the name is taken; never opens an existing file. Fully synced
// before it returns the new file's path. A failed write or sync leaves the partial file in place.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_secure_vault_file_0600(
    const std::filesystem::path& folder, std::string_view file_name, std::span<const std::uint8_t> bytes);

// Overwrites a regular file (links are never followed) once with random bytes, syncs it and unlinks it;
// empty files and files above 3 GiB are unlinked without the overwrite. A failure before the unlink
// leaves the file in place, at its full length.
[[nodiscard]] std::expected<void, std::string> overwrite_and_unlink_zero_trash(const std::filesystem::path& path);

// ---- Window-restoration state (src/local_bridge.cpp) -------------------------------------------------

// Removes "$HOME/Library/Saved Application State/morva.pyrent.qorzelvar.savedState" with everything in
// it (a link there is removed as a link). Nothing happens when HOME is unset or the path does not exist,
// and every failure is ignored.
void purge_saved_application_state() noexcept;

// ---- Clock, share links and the hold token (src/local_seal.cpp) -------------------------------------

// The instant taken for "now" when the system clock reads before 1970: 2024-12-02 00:40:00 UTC.
inline constexpr std::uint64_t kClockBefore1970FallbackUnixSecs = 1'733'100'000;

// "Now" for every command: whole seconds since 1970-01-01 00:00:00 UTC by the system clock.
[[nodiscard]] std::uint64_t current_unix_secs() noexcept;
// The same rule applied to one reading of the system clock.
[[nodiscard]] std::uint64_t unix_secs_at(std::chrono::system_clock::time_point reading) noexcept;

// The one-time link text: the origin trimmed and without trailing "/" ("qorzelvar://unseal" when nothing is
// left); a "qorzelvar://" origin is followed by "#id=", any other by "/#id="; then the envelope id hex,
// "&dk=", the key fragment and the suffix. The key fragment thus always travels after the "#".
[[nodiscard]] std::string build_share_url(std::string_view receiver_origin, std::string_view envelope_id_hex,
                                          std::string_view dk_fragment, std::string_view suffix);

// The fixed hold token that the older link seal and the self-test seal bind into their envelopes.
inline constexpr std::string_view kHoldToUnsealToken = "qorzelvar-hold-v1";
static_assert(kHoldToUnsealToken.size() == 17);

}  // namespace qor_zelvar_native
