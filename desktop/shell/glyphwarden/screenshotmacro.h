#pragma once
// The desktop program's three screenshot macros and the hidden "Developer
// Tools" menu that runs them. Macro 1 walks the main window, every dock
// panel and the tool windows and dialogs through their fixed states (the
// help's pictures), macro 2 shoots the information panel's comparison,
// macro 3 the web site's pictures of the main window. Each needs the font
// named "Arial" selected.
#include "desktop/shell/help/screenshotmacro.h"

#include <string>

class QDockWidget;
class QMenuBar;
class QWidget;

namespace qv::forms {
class TMainFormGlyphwarden;
}

namespace qv::glyphwarden {

class TGlyphwardenScreenShotMacro : public help::TScreenshotMacro {
  QV_OBJECT(TGlyphwardenScreenShotMacro, help::EScreenshotMacroException)

public:
  // Macros 1 and 2 write here, beside the program's folder.
  static constexpr const char* kHelpScreenshots = "help/screenshots/";

  TGlyphwardenScreenShotMacro(forms::TMainFormGlyphwarden& aMain, const std::string& aOutputPath);

protected:
  void RunMacro(int aIndex) override;
  QWidget* MainForm() const override;

private:
  void Macro1();
  void Macro2();
  void Macro3();
  // The panel floated at 300,300 in the given size, shown, focused, shot
  // and hidden again.
  void FloatAndShoot(QDockWidget& aPanel, int aWidth, int aHeight, const std::string& aPictureName);
  // A window shown, given time to draw, shot.
  void ShowAndShoot(QWidget& aWindow, const std::string& aPictureName);
  void RunAction(const char* aName);
  void NormalSize(int aWidth, int aHeight);

  forms::TMainFormGlyphwarden& fMain;
};

// The macro's entries ("Screenshot Macro", "Screenshot Macro2", "Website
// screenshots"), hidden as the submenu is; the submenu hides while one runs.
// Macros 1 and 2 write PNG pictures.
void CreateDeveloperToolsMenu(forms::TMainFormGlyphwarden& aMain, QMenuBar& aBar);
// What an entry runs: the macro, its failure shown as an error.
void RunScreenshotMacro(forms::TMainFormGlyphwarden& aMain, int aIndex);

} // namespace qv::glyphwarden
