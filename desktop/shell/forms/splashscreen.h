#pragma once
// The splash window: shown modally while the start-up state machine runs,
// one coloured line per reported step. It ends with modal result 1 when the
// start-up succeeded; Esc aborts it, and no other close request is taken.
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/vcl/forms/qvbase.h"

#include <memory>
#include <string>

class QFrame;
class QLabel;
class QTextEdit;

namespace qv::forms {

class TSplashScreen : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TSplashScreen(QWidget* aOwner = nullptr, std::string aLibraryPath = {});
  ~TSplashScreen() override;

  void ShowStatus(const std::string& aText, glyphwarden::TStarterStatus aStatus);
  glyphwarden::TGlyphwardenStarter& Starter() { return *fStarter; }

  QLabel* lblAppName;
  QLabel* lblSpecialBuild;
  QLabel* lblCopyright;
  QFrame* pnlStatus;
  QTextEdit* RichEdit1;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  void reject() override;

private:
  std::unique_ptr<glyphwarden::TGlyphwardenStarter> fStarter;
  bool fStarted = false;
};

} // namespace qv::forms
