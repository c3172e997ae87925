#pragma once
// The main window of the desktop program, as far as the start-up needs it:
// its caption, its window on the session's bus (class "TMainFormGlyphwarden",
// where other instances find it) and the arguments other instances hand
// over, which bring it to the front.
#include "desktop/client/windows/hooking/windowproc.h"
#include "desktop/shell/module/commandlineargs.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

namespace qv::forms {

class TMainFormGlyphwarden : public QMainWindow {
  Q_OBJECT

public:
  // aArgs: the program's own arguments without its name.
  explicit TMainFormGlyphwarden(const std::vector<std::string>& aArgs = {});
  ~TMainFormGlyphwarden() override;

  void UpdateCaption();
  void ProcessArgs(module::TCommandLineArgsSource aSource, const std::vector<std::string>& aArgs);
  windows::THookableWindow* WindowHandle() const { return fWindow.get(); }

  // "-AC" as the first argument closes the window this long after it was made.
  static constexpr int kAutoCloseMs = 10000;

private:
  std::unique_ptr<windows::THookableWindow> fWindow;
};

} // namespace qv::forms
