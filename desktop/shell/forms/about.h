#pragma once
// Glyphwarden's about window: the frame of the about windows with the
// program's header picture.
#include "desktop/shell/dialogs/about.h"

namespace qv::forms {

class TAboutDialog : public dialogs::TAbstractAboutDialog {
  Q_OBJECT

public:
  explicit TAboutDialog(QWidget* aOwner = nullptr);
  ~TAboutDialog() override;

  // A new about window with the credits, modal; freed when it closes.
  static int ShowModalEx(const std::string& aCredits, QWidget* aOwner = nullptr);
};

} // namespace qv::forms
