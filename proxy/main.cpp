// Relaydesk: the hidden session proxy that keeps one connection to the
// font service open for its login session.
#include "desktop/client/utils/guisync.h"
#include "foundation/utils/initializer.h"
#include "proxy/forms/main.h"
#include "proxy/relaydesk/mutex.h"
#include "desktop/client/windows/hooking/windowproc.h"

#include <QApplication>

int main(int argc, char** argv) {
  using namespace qv;
  relaydesk::RegisterAppMutexUnit();
  TUnitInitializer::Initialize();
  int result = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvane Lmx Proxy");
    // The window is mostly hidden: the program ends when it is closed or
    // told to shut down, not when no window is visible.
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::TGuiSynchronizeHook synchronize;
    windows::THookableWindow appWindow("TApplication");
    windows::THookableWindow::SetApplication(&appWindow);
    {
      forms::TMainForm form;
      if (forms::ShowMainForm(argc, argv))
        form.show();
      result = QApplication::exec();
    }
    windows::THookableWindow::SetApplication(nullptr);
  }
  TUnitInitializer::Finalize();
  return result;
}
