#pragma once
// The system's folder and file choosers, behind one interface so the pickers can run with any of them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor_zelvar_native {

// What a chooser reports: the chosen path as the chooser printed it (the pickers trim and check it),
// nothing when the user cancelled, or the operating system's error text when the chooser could not run.
using ChooserOutcome = std::expected<std::optional<std::string>, std::string>;

class Chooser {
 public:
  Chooser() = default;
  Chooser(const Chooser&) = delete;
  Chooser& operator=(const Chooser&) = delete;
  virtual ~Chooser() = default;

  // A folder chooser; `initial_folder`, when given, is an existing folder to open at.
  [[nodiscard]] virtual ChooserOutcome choose_folder(std::optional<std::string_view> initial_folder) const = 0;
  // A file chooser.
  [[nodiscard]] virtual ChooserOutcome choose_file() const = 0;
};

// Cancels every choice: the chooser of a process without a window.
class NullChooser final : public Chooser {
 public:
  [[nodiscard]] ChooserOutcome choose_folder(std::optional<std::string_view> initial_folder) const override;
  [[nodiscard]] ChooserOutcome choose_file() const override;
};

inline constexpr std::string_view kOsascriptProgram = "/usr/bin/osascript";
// The child's environment variable that carries the initial folder, so that no script text holds it.
inline constexpr std::string_view kInitialVaultDirVariable = "QOR_INITIAL_VAULT_DIR";

// The choosers of AppleScript: `program` run with one "-e" argument per script line. A non-zero exit
// status counts as a cancel; the output is read as lossy UTF-8.
class AppleScriptChooser final : public Chooser {
 public:
  explicit AppleScriptChooser(std::filesystem::path program = std::filesystem::path(kOsascriptProgram));

  [[nodiscard]] ChooserOutcome choose_folder(std::optional<std::string_view> initial_folder) const override;
  [[nodiscard]] ChooserOutcome choose_file() const override;

 private:
  std::filesystem::path program_;
};

}  // namespace qor_zelvar_native
