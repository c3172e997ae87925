#pragma once
// What the program block sets up around the splash, for tests in one
// process: the application's window, the hand-over of Synchronize calls to
// the GUI thread, the program's units (run for one test and finalised at
// its end) and short starter intervals.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/windows/hooking/windowproc.h"
#include "desktop/shell/forms/errorreport.h"
#include "desktop/shell/forms/splashscreen.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/program.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/vcl/forms/qvbase.h"

#include <QColor>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::glyphwarden::testing {

using desktop::testing::ServiceProgram;

class ShellFixture : public ::testing::Test {
protected:
  ShellFixture() {
    windows::THookableWindow::SetApplication(&fApplicationWindow);
    TUnitInitializer::ResetForTesting(true);
    RegisterProgramUnits();
    TUnitInitializer::Initialize();
    TStarterTimings& timings = StarterTimings();
    timings.StepMs = 20;
    timings.ResetMs = 20;
    timings.FailMs = 100;
  }
  ~ShellFixture() override {
    EndUnits();
    windows::THookableWindow::SetApplication(nullptr);
    ResetStarterTimingsForTesting();
    vcl::forms::ResetTerminatedForTesting();
    TAppErrorHook::ShowReport = nullptr;
  }

  // The program's units end (the client object with them) and start again,
  // as in a new process.
  static void RestartUnits() {
    EndUnits();
    RegisterProgramUnits();
    TUnitInitializer::Initialize();
  }
  static void EndUnits() {
    if (TUnitInitializer::State() == 3)
      TUnitInitializer::Finalize();
    TUnitInitializer::ResetForTesting(true);
    ResetFreedSingletonsForTesting();
  }

  // Waits until the service takes connections (it answers "still
  // starting" for a while after it runs), then lets the library go.
  static void WaitUntilReady() {
    desktop::TGlyphwardenClientModuleList modules;
    desktop::testing::ClientHost host(modules);
    EXPECT_TRUE(host.Connect());
  }

  struct Line {
    std::string text;
    QColor color;
  };
  struct SplashRun {
    int result = -1;
    std::vector<Line> lines;
    std::vector<std::string> Texts() const {
      std::vector<std::string> texts;
      for (const Line& line : lines)
        texts.push_back(line.text);
      return texts;
    }
  };

  // Shows the splash modally until it ends; aDuring runs once it shows.
  static SplashRun RunSplash(const std::string& aLibrary, std::function<void(forms::TSplashScreen&)> aDuring = {}) {
    SplashRun run;
    forms::TSplashScreen splash(nullptr, aLibrary);
    if (aDuring)
      QTimer::singleShot(0, &splash, [&] { aDuring(splash); });
    run.result = splash.exec();
    for (QTextBlock block = splash.RichEdit1->document()->begin(); block.isValid(); block = block.next()) {
      Line line{block.text().toStdString(), {}};
      if (block.begin() != block.end())
        line.color = block.begin().fragment().charFormat().foreground().color();
      run.lines.push_back(line);
    }
    return run;
  }

  windows::THookableWindow fApplicationWindow{"TApplication"};
  desktop::TGuiSynchronizeHook fSynchronize;
};

} // namespace qv::glyphwarden::testing
