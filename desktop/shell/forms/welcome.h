#pragma once
// The welcome window of Glyphwarden: thanks, and where help is found (the
// help system, the printable manual, the maker's FAQ, forum and support
// mail). Shown at the main window's first show while "startup"/
// "showwelcome" is set; its box is stored there when it goes.
#include "desktop/shell/dialogs/welcome.h"

#include <functional>
#include <string>

namespace qv::desktop {
class TGlyphwardenSettings;
}

namespace qv::forms {

class TWelcomeForm : public dialogs::TAbstractWelcomeDialog {
  Q_OBJECT

public:
  // aSettings borrowed: it must outlive the window.
  explicit TWelcomeForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner = nullptr,
                        const datamodule::TRichViewStyle* aGlobalStyle = nullptr);
  ~TWelcomeForm() override;

  // "pdf" opens the user manual, "help" the help's contents.
  void RunCommand(const std::string& aCommand) override;
  void GetContent(std::string& aContent) override;

  // Where "help" goes; the shared module's help contents unless set.
  std::function<void()> OnHelpContents;

private:
  desktop::TGlyphwardenSettings* fSettings;
};

} // namespace qv::forms
