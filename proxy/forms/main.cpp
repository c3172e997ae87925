/*
 * Sets up the proxy's window and makes it the owner of the message hook and the connection thread.
 * The constructor enables the hook and then starts the thread; from there, suite messages arrive
 * in OnQVAppMessage, which stores a report, forces a crash or queues a shutdown. Closing the
 * window and the shutdown command both end in Shutdown, which stops the thread before it quits the
 * event loop.
 */
#include "proxy/forms/main.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/watchdog.h"
#include "proxy/qvapi/messages.h"
#include "proxy/qvapi/messages/hook.h"
#include "proxy/relaydesk/main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include <cstring>

namespace qv::forms {

bool ShowMainForm(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "/qvdebug") == 0;
}

TMainForm::TMainForm(std::string aLibraryPath) : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(kMainFormCaption);
  setFixedSize(kMainFormWidth, kMainFormHeight);
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  TExceptionHandler::SetSilentExceptions(1);
  fQVAppMsgHook = std::make_unique<qvapi::TQVAppMessageHook>(
      [this](std::uint32_t aWParam, std::uint32_t aLParam) { OnQVAppMessage(aWParam, aLParam); });
  fQVAppMsgHook->Enable();
  fProxy = std::make_unique<relaydesk::TRelaydesk>(std::move(aLibraryPath));
  fProxy->Start();
}

TMainForm::~TMainForm() {
  TExceptionHandler::SetTerminateOnUnhandledException(1);
  TWatchDog::WatchIt(true, 30);
  // The hook's handler captures this, so it goes first and no command can arrive while the thread
  // is being stopped.
  fQVAppMsgHook.reset();
  FreeProxy();
}

void TMainForm::FreeProxy() {
  // Already empty when Shutdown ran before the destructor.
  if (!fProxy)
    return;
  fProxy->Terminate();
  // Terminate only asks. The unlimited wait keeps the object alive until its thread has ended.
  fProxy->WaitFor(INFINITE);
  fProxy.reset();
}

void TMainForm::Shutdown() {
  FreeProxy();
  QCoreApplication::quit();
}

void TMainForm::closeEvent(QCloseEvent* aEvent) {
  Shutdown();
  aEvent->accept();
}

void TMainForm::OnQVAppMessage(std::uint32_t aWParam, std::uint32_t aLParam) {
  // Runs on the window's thread; the shutdown is handed to the GUI thread.
  if (aWParam == qvapi::kAppIdEveryProgram || aWParam == qvapi::kAppIdProxy) {
    if (aLParam == qvapi::kAppCmdErrorReport) {
      TExceptionHandler::StoreException("Forced Error Report - QUORVANE_LERRORREPORT");
      return;
    }
    if (aLParam == qvapi::kAppCmdCrash) {
      relaydesk::TRelaydesk::ForceCrash();
      return;
    }
  }
  // A shutdown must name the proxy itself; one sent to kAppIdEveryProgram does nothing here.
  if (aWParam == qvapi::kAppIdProxy && aLParam == qvapi::kAppCmdShutdown)
    QMetaObject::invokeMethod(this, [this] { Shutdown(); }, Qt::QueuedConnection);
}

} // namespace qv::forms
