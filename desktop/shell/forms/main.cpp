#include "desktop/shell/forms/main.h"

#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/glyphwarden/version.h"
#include "foundation/utils/exceptionhandler.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace qv::forms {

TMainFormGlyphwarden::TMainFormGlyphwarden(const std::vector<std::string>& aArgs)
    : fWindow(std::make_unique<windows::THookableWindow>(glyphwarden::kUniqueId)) {
  setObjectName("MainFormGlyphwarden");
  resize(1024, 700);
  UpdateCaption();
  module::SetOnProcessArgs([this](module::TCommandLineArgsSource aSource, const std::vector<std::string>& aArgs) {
    ProcessArgs(aSource, aArgs);
  });
  if (!aArgs.empty() && aArgs.front() == "-AC")
    QTimer::singleShot(kAutoCloseMs, this, [this] { close(); });
}

TMainFormGlyphwarden::~TMainFormGlyphwarden() {
  module::SetOnProcessArgs(nullptr);
  try {
    if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient())
      client->Disconnect();
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(std::string("Disconnecting the client object failed: ") + e.what());
  }
}

void TMainFormGlyphwarden::UpdateCaption() {
  setWindowTitle(QString::fromStdString(std::string(glyphwarden::kAppName) + " " + glyphwarden::kVersionText));
}

void TMainFormGlyphwarden::ProcessArgs(module::TCommandLineArgsSource aSource, const std::vector<std::string>&) {
  if (aSource != module::casOtherInstance)
    return;
  // Handed over on the bus window's thread; the window is the GUI thread's.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isMinimized())
          showNormal();
        if (isHidden())
          show();
        raise();
        activateWindow();
      },
      Qt::QueuedConnection);
}

} // namespace qv::forms
