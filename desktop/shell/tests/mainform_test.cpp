// The plain main window: its caption, its class on the session's bus, and
// arguments from another instance bringing it back to the front.
#include "desktop/shell/forms/main.h"
#include "desktop/shell/glyphwarden/version.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace qv::forms {
namespace {

TEST(MainFormGlyphwarden, ArgumentsOfAnotherInstanceBringItBackAndOthersDoNot) {
  TMainFormGlyphwarden form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Glyphwarden 12.0.0.0");
  EXPECT_EQ(platform::FindWindow(glyphwarden::kUniqueId), form.WindowHandle()->Handle());

  // From the shell or inside the program: nothing happens.
  module::TCommandLineArgsProcessor::ProcessManually(module::casShell, " a");
  QApplication::processEvents();
  EXPECT_FALSE(form.isVisible());

  // From another instance, on the bus window's thread: shown again.
  std::thread([] { module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, " a b"); }).join();
  QElapsedTimer timer;
  timer.start();
  while (!form.isVisible() && timer.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_TRUE(form.isVisible());
  form.showMinimized();
  module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, "");
  QApplication::processEvents();
  EXPECT_FALSE(form.isMinimized());
}

TEST(MainFormGlyphwarden, GoneItTakesNoMoreArguments) {
  { TMainFormGlyphwarden form; }
  // Nothing is called once the window is gone.
  module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, " a");
  QApplication::processEvents();
  EXPECT_EQ(platform::FindWindow(glyphwarden::kUniqueId), 0u);
}

} // namespace
} // namespace qv::forms
