#pragma once
// The GTK file and folder choosers, modal over the application's window.
#include <gtk/gtk.h>

#include "qor_zelvar_native/chooser.hpp"

namespace qor_zelvar_native::shell {

class GtkChooser final : public Chooser {
 public:
  // `parent` must outlive every choice; the choosers are shown over it.
  explicit GtkChooser(GtkWindow* parent) noexcept : parent_(parent) {}

  [[nodiscard]] ChooserOutcome choose_folder(std::optional<std::string_view> initial_folder) const override;
  [[nodiscard]] ChooserOutcome choose_file() const override;

 private:
  GtkWindow* parent_;
};

}  // namespace qor_zelvar_native::shell
