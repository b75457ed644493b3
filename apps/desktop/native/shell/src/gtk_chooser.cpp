/*
 * Shows GTK's native file and folder choosers and turns the user's choice into a local path. Both
 * public methods go through run_chooser and differ only in action, prompt and starting folder.
 */
#include "gtk_chooser.hpp"

#include <memory>
#include <string>

namespace qor_zelvar_native::shell {
namespace {

// The same prompts as the system choosers of macOS.
constexpr const char* kFolderPrompt = "Qor-Zelvar: 保存先フォルダ（PC内の安全なフォルダ / 内蔵・外部ストレージ）を選択";
constexpr const char* kFilePrompt = "Qor-Zelvar: ゴミ箱に残さず完全消滅させる元ファイルを選択";

// Drops the reference that the chooser's constructor hands to its caller, on every way out of
// run_chooser.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const noexcept { g_free(text); }
};

// Runs the chooser modally (the command holds the main loop until it closes): the chosen local path, or
// nothing when the user cancelled.
[[nodiscard]] ChooserOutcome run_chooser(GtkWindow* parent, GtkFileChooserAction action, const char* title,
                                         std::optional<std::string_view> initial_folder) {
  const std::unique_ptr<GtkFileChooserNative, GObjectUnref> chooser(
      gtk_file_chooser_native_new(title, parent, action, "選択", "キャンセル"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  // Limits the choice to files with a local path, since the result is read as a file name and not
  // as a URI.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser.get()), TRUE);
  if (initial_folder) {
    // A string_view need not end in a NUL, which GTK's C interface relies on, so the folder is
    // copied first.
    const std::string folder(*initial_folder);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), folder.c_str());
  }
  // Closing the dialog gives a different response from pressing its cancel button; comparing with
  // ACCEPT treats both as no choice.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  const std::unique_ptr<gchar, GFree> chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
  if (!chosen) return std::nullopt;
  return std::optional<std::string>(std::string(chosen.get()));
}

}  // namespace

ChooserOutcome GtkChooser::choose_folder(std::optional<std::string_view> initial_folder) const {
  return run_chooser(parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kFolderPrompt, initial_folder);
}

// Passes no starting folder, which leaves the place where the dialog opens to GTK.
ChooserOutcome GtkChooser::choose_file() const {
  return run_chooser(parent_, GTK_FILE_CHOOSER_ACTION_OPEN, kFilePrompt, std::nullopt);
}

}  // namespace qor_zelvar_native::shell
