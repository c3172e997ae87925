#include "desktop/shell/glyphwarden/program.h"

#include "desktop/client/glyphwarden/sysinfomemory.h"
#include "desktop/client/sysinfo/os.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/windows/hooking/windowproc.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/panels/glyphcanvas.h"
#include "desktop/shell/dialogs/update.h"
#include "desktop/shell/forms/errorreport.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/forms/splashscreen.h"
#include "desktop/shell/glyphwarden/clipboard.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/glyphwarden/termination.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/ipc/multiinstance.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/glyphwarden/mutex.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/threadmanager.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/spawn.h"

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::glyphwarden {

namespace {

// The system information units register "os" and "memory" when they start;
// naming their classes keeps both units in the program.
[[gnu::used]] const desktop::TSystemInfoModuleClassRef kSystemInfoUnits[] = {&desktop::TSysInfoOS::Class,
                                                                             &desktop::TSysInfoMemory::Class};

void FreeAppMutex() {
  try {
    if (TAppMutex::HasInstance())
      TAppMutex::FreeInstance();
  } catch (const std::exception&) {
  }
}

// Starts the program's own file again: no shell, no arguments.
void RestartProgram() {
  const std::string exe = TSystemUtils::AppFileName();
  TObjectEx::LogText("RestartGlyphwarden %s", {exe});
  platform::SpawnOptions options;
  options.argv = {exe};
  std::error_code ec;
  options.workingDir = std::filesystem::current_path(ec);
  if (ec)
    options.workingDir = "/";
  if (platform::SpawnDetached(options, ec) < 0)
    TExceptionHandler::StoreException("Restarting Glyphwarden failed: " + ec.message());
}

} // namespace

void RegisterProgramUnits() {
  gui::RegisterApplicationProgressUnit();
  RegisterGroupClipboardUnit();
  RegisterStarterUnit();
}

int RunGlyphwarden(int& argc, char** argv) {
  TExceptionHandler::StoreInfo(kAppName, "Initialize");
  TUnitInitializer::Initialize();
  TThreadManager::RegisterThread("VCLThread");

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<QApplication> application;
  std::unique_ptr<desktop::TPainterCanvasRegistration> canvas;
  std::unique_ptr<desktop::TGuiSynchronizeHook> synchronize;
  std::unique_ptr<windows::THookableWindow> applicationWindow;
  std::unique_ptr<forms::TMainFormGlyphwarden> mainForm;
  std::unique_ptr<ipc::TMultiInstanceHandler> handler;
  std::unique_ptr<TTerminationRequests> termination;
  bool terminate = false;
  bool restart = false;
  bool normalEnd = false;
  try {
    handler = std::make_unique<ipc::TMultiInstanceHandler>(kUniqueId);
    [&] {
      if (!handler->PrimaryInstance()) {
        handler->SendArgsToPrimaryInstance(args);
        return;
      }
      // A previous instance that still shuts down holds it.
      if (!TAppMutex::CallerAcquired())
        return;
      if (dialogs::InstallPendingUpdate(true)) {
        FreeAppMutex();
        return;
      }
      // Before the first window: a signal from then on waits for the loop.
      termination = std::make_unique<TTerminationRequests>();
      application = std::make_unique<QApplication>(argc, argv);
      QApplication::setApplicationName(kAppTitle);
      // The engine's glyphs are painted with Qt from the splash's warm-up on.
      canvas = std::make_unique<desktop::TPainterCanvasRegistration>();
      synchronize = std::make_unique<desktop::TGuiSynchronizeHook>();
      applicationWindow = std::make_unique<windows::THookableWindow>("TApplication");
      windows::THookableWindow::SetApplication(applicationWindow.get());
      // SIGTERM, SIGHUP, the session's end: the main window closes as the
      // user closes it; before it is up the start-up just ends.
      termination->Listen([&] {
        TObjectEx::LogText("Glyphwarden: asked to end");
        terminate = true;
        if (mainForm)
          mainForm->close();
        else
          vcl::forms::TerminateApplication();  // also ends the splash's loop
      });
      int result;
      {
        forms::TSplashScreen splash;
        result = splash.exec();
      }
      if (result != 1 || terminate || vcl::forms::ApplicationTerminated()) {
        FreeAppMutex();
        return;
      }
      mainForm = std::make_unique<forms::TMainFormGlyphwarden>(args);
      handler->SetMainWindow(mainForm->WindowHandle());
      mainForm->show();
      QApplication::exec();
      FreeAppMutex();
      handler.reset();
      TExceptionHandler::StoreInfo(kAppName, "Done");
      restart = forms::RestartRequested.load();
      normalEnd = true;
    }();
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(std::string("Glyphwarden: ") + e.what());
  }
  FreeAppMutex();
  if (!normalEnd) {
    handler.reset();
    TExceptionHandler::StoreInfo(kAppName, "Done");
  }
  // Both mutexes are free: a new process may start now.
  if (restart)
    RestartProgram();
  // The end of the process: the windows, then the units (the client object
  // first), then the application's window and the GUI itself.
  termination.reset();
  mainForm.reset();
  TUnitInitializer::Finalize();
  // The update window's restart: its installer replaces the program now
  // that every unit has ended and both mutexes are free.
  if (dialogs::UpdateRestartRequested)
    dialogs::InstallPendingUpdate(true);
  windows::THookableWindow::SetApplication(nullptr);
  applicationWindow.reset();
  synchronize.reset();
  application.reset();
  return 0;
}

} // namespace qv::glyphwarden
