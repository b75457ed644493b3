#pragma once
// The settings file: the settings record as compact JSON in the application's configuration folder,
// readable by its owner only.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

inline constexpr std::string_view kSettingsFileName = "team-key-slot.json";

// The stored record, or no record when the file's metadata cannot be read (a first run creates
// nothing). Errors: the shell's text for the folder, the operating system's text for a failed read,
// the JSON reader's message for a malformed file (which is left as it is).
[[nodiscard]] std::expected<std::optional<TeamCredentialDto>, std::string> load_team_credential(const AppHandle& app);

// Creates the folder when missing (then mode 0700) and replaces the file whole (mode 0600) through a
// new file that takes the old one's name, so a failed save leaves the previous file intact.
[[nodiscard]] std::expected<bool, std::string> save_team_credential(const AppHandle& app,
                                                                    const TeamCredentialDto& credential);

}  // namespace qor_zelvar_native::commands
