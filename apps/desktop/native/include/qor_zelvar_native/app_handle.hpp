#pragma once
// What the shell hands the settings commands: the running application's per-user configuration folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor_zelvar_native {

inline constexpr std::string_view kApplicationIdentifier = "morva.pyrent.qorzelvar";

class AppHandle {
 public:
  // Resolves the folder from the process environment at each request: `$XDG_CONFIG_HOME` when it is
  // an absolute path, else `.config` in the home folder (`$HOME`, else the user database), then the
  // folder named after the application identifier.
  AppHandle() = default;

  // A handle whose configuration folder is `config_dir` itself (for a shell that chooses it, and tests).
  [[nodiscard]] static AppHandle with_config_dir(std::filesystem::path config_dir);

  // The configuration folder, or the shell's text when no home folder can be found ("unknown path").
  // The folder is not created here.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> config_dir() const;

 private:
  std::filesystem::path fixed_config_dir_;
};

}  // namespace qor_zelvar_native
