#pragma once
// The update window of Glyphwarden (product code "gw") and the one the
// program keeps: made at the main window's first show for the automatic
// check, made anew by Help > Check for Updates.
#include "desktop/shell/dialogs/update.h"

#include <string>

namespace qv {
class TAbstractSettings;
}

namespace qv::forms {

class TUpdateForm : public dialogs::TAbstractUpdateDialog {
  Q_OBJECT

public:
  explicit TUpdateForm(QWidget* aOwner = nullptr);
  std::string GetProductCode() const override { return "gw"; }

protected:
  void SetHeaderPicture() override;
};

// Frees the program's update window and starts a new one (owned by the
// main window aMainWindow, whose close its restart asks for); in the
// foreground this returns when the window has closed. While the current
// window is shown it is only brought to the front. aSettings borrowed.
void StartUpdateForm(QWidget* aMainWindow, TAbstractSettings* aSettings, bool aInBackground);
// The program's update window, or none.
TUpdateForm* UpdateForm();
void FreeUpdateForm();

} // namespace qv::forms
