// The application-wide progress and its misuse, the action control
// registry, and the fatal-error window's texts, Help button and Close.
#include "desktop/gui/applicationprogress.h"
#include "desktop/shell/forms/errorreport.h"
#include "desktop/shell/glyphwarden/actioncontrols.h"
#include "desktop/vcl/forms/qvbase.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {
namespace guisupport_test {

using desktop::TQVLMXErrorCode;

// Writes each callback as a string into one vector, so that a test can compare the order, the
// values and the absence of calls in a single check. States are recorded by their enum number.
class RecordingListener final : public gui::IApplicationProcessListener {
public:
  void ProgressBegin(gui::TApplicationProgress*) override { events.push_back("begin"); }
  void ProgressEnd(gui::TApplicationProgress*) override { events.push_back("end"); }
  void ProgressChanged(gui::TApplicationProgress*, const std::string& aAction, int aPercentage) override {
    events.push_back(aAction + ":" + std::to_string(aPercentage));
  }
  void ProgressState(gui::TApplicationProgress*, gui::TApplicationProgressState aState) override {
    events.push_back("state" + std::to_string(aState));
  }
  std::vector<std::string> events;
};

// Returns the message of the exception that aCall throws, or an empty string when it throws none.
// Catching here also matters on the worker thread below, where an exception leaving the thread
// function would end the whole program.
std::string Raised(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(ApplicationProgress, NotifiesChangesOnlyAndRefusesMisuse) {
  gui::TApplicationProgress progress;
  RecordingListener listener;
  progress.AddListener(&listener);

  // The listener is already attached, so these three refused calls would show up in the event list
  // if they notified anyone.
  EXPECT_EQ(Raised([&] { progress.SetProgress("Copying", 5); }), "Not in Begin/EndProgress!");
  EXPECT_EQ(Raised([&] { progress.EndProgress(); }), "Not in Begin/EndProgress!");
  EXPECT_EQ(Raised([&] { progress.SetProgressState(gui::apsPause); }), "Not in Begin/EndProgress!");

  progress.BeginProgress();
  progress.SetProgress("Copying", 10);
  progress.SetProgress("Copying", 10);  // the same values: no second call
  progress.SetProgress(20);             // keeps the text
  EXPECT_EQ(Raised([&] { progress.BeginProgress(); }), "Cannot nest Begin/EndProgress calls!");
  // The refused nesting left the running progress as it was.
  EXPECT_EQ(progress.Progress(), 20);
  EXPECT_EQ(progress.LastAction(), "Copying");

  // From a worker thread: the same values pass the no-change test, a
  // changed value raises.
  std::string sameFromWorker = "-", changedFromWorker;
  std::thread worker([&] {
    sameFromWorker = Raised([&] { progress.SetProgress("Copying", 20); });
    changedFromWorker = Raised([&] { progress.SetProgress("Copying", 30); });
  });
  // The worker writes the two result strings without a lock; they may be read only after the join.
  worker.join();
  // The string started as "-", so an empty one proves that the call ran and raised nothing.
  EXPECT_EQ(sameFromWorker, "");
  EXPECT_EQ(changedFromWorker, "ApplicationProgress not updated from main thread context! Make sure you synchronize!!");

  progress.SetProgressState(gui::apsError);
  progress.EndProgress();
  // Nine calls since the first Begin leave five events: the repeated 10, the nested Begin and both
  // worker calls add none.
  EXPECT_EQ(listener.events, (std::vector<std::string>{"begin", "Copying:10", "Copying:20", "state2", "end"}));

  // Begin starts afresh.
  progress.BeginProgress();
  EXPECT_EQ(progress.Progress(), 0);
  EXPECT_EQ(progress.LastAction(), "");
  progress.EndProgress();
  // The progress was given a plain pointer, and the listener, declared later, is destroyed first;
  // it is taken off while both still exist.
  progress.RemoveListener(&listener);
}

TEST(ActionControls, FirstEntryAnswersAndUnknownControlsAreNotHandled) {
  glyphwarden::TActionControls registry;
  QObject list, other, bare;
  std::vector<glyphwarden::TCtrlAction> done;
  registry.RegisterControl(
      &list, [&](QObject*, glyphwarden::TCtrlAction aAction) { done.push_back(aAction); },
      [](QObject*, glyphwarden::TCtrlActions& aActions) {
        aActions = glyphwarden::ActionBit(glyphwarden::caCopy) | glyphwarden::ActionBit(glyphwarden::caSelectAll);
      });
  // A second registration of the same control is never reached.
  registry.RegisterControl(&list, nullptr, [](QObject*, glyphwarden::TCtrlActions& aActions) { aActions = 0xFF; });
  registry.RegisterControl(&bare, nullptr, nullptr);

  // Every bit is set beforehand, so a probe that left the old value in place would be noticed.
  glyphwarden::TCtrlActions actions = 0xFF;
  EXPECT_TRUE(registry.ProbeSupportedActions(&list, actions));
  EXPECT_EQ(actions, glyphwarden::ActionBit(glyphwarden::caCopy) | glyphwarden::ActionBit(glyphwarden::caSelectAll));
  actions = 0xFF;
  EXPECT_TRUE(registry.ProbeSupportedActions(&bare, actions));
  EXPECT_EQ(actions, 0);  // cleared, no probe
  EXPECT_FALSE(registry.ProbeSupportedActions(&other, actions));

  // Starts as true, so the false expected next must have been written by the call for the unknown
  // control.
  bool handled = true;
  registry.DoSupportedAction(&other, glyphwarden::caCut, handled);
  EXPECT_FALSE(handled);
  // This control is registered but has no action callback, which counts as not handled.
  registry.DoSupportedAction(&bare, glyphwarden::caCut, handled);
  EXPECT_FALSE(handled);
  registry.DoSupportedAction(&list, glyphwarden::caCopy, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(done, (std::vector<glyphwarden::TCtrlAction>{glyphwarden::caCopy}));
  // Unregistering leaves the control listed.
  registry.UnRegisterControl(&list);
  EXPECT_TRUE(registry.ProbeSupportedActions(&list, actions));
}

TEST(ErrorReport, HelpAndItsSentenceOnlyForDiskFull) {
  struct Case {
    TQVLMXErrorCode code;
    bool help;
  };
  for (const Case c : {Case{TQVLMXErrorCode::ecUnknown, false}, Case{TQVLMXErrorCode::ecDiskFull, true}}) {
    forms::TErrorReport window;
    window.Prepare(c.code, "The disk is full.");
    const std::string text = window.mmoErrorMsg->toPlainText().toStdString();
    // The window is never shown, so isVisible would be false in both cases; isVisibleTo tells
    // whether the button would appear along with its window.
    EXPECT_EQ(window.btnHelp->isVisibleTo(&window), c.help);
    EXPECT_EQ(text.find("Click the help button for more information about this error.") != std::string::npos, c.help);
    // Searching backwards from position 0 can match only at the start, so the message has to come
    // first, ahead of any help sentence.
    EXPECT_EQ(text.rfind("The disk is full.", 0), 0u);
    EXPECT_EQ(window.windowTitle().toStdString(),
              "Error - Glyphwarden version 12.0.0.0 (" + std::to_string(sizeof(void*) * 8) + "-bit)");
    // The restart box is ticked from the start, whatever the error code.
    EXPECT_TRUE(window.cbRestartGlyphwarden->isChecked());
  }
}

TEST(ErrorReport, CloseTakesTheRestartBoxAndEndsTheModalLoops) {
  for (const bool ticked : {true, false}) {
    // The terminated flag outlives a pass of the loop; without the reset, the second pass could
    // find it still set from the first.
    vcl::forms::ResetTerminatedForTesting();
    // Starts as the opposite of the expected value, so a match afterwards shows that closing the
    // window wrote it.
    forms::RestartRequested = !ticked;
    // The window is modal; a timer plays the user once it shows.
    QTimer::singleShot(0, [ticked] {
      // Report makes the window itself and hands out no pointer, so the timer looks for it among
      // the top-level widgets.
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<forms::TErrorReport*>(widget); window && window->isVisible()) {
          // Alt+F4 and Esc are refused.
          window->close();
          EXPECT_TRUE(window->isVisible());
          window->cbRestartGlyphwarden->setChecked(ticked);
          // The box is set before the click, because the click takes over its state and lets
          // Report return.
          window->btnClose->click();
        }
    });
    // Blocks until the window is closed, which is why the timer had to be queued first; it fires
    // inside the window's own event loop.
    forms::TErrorReport::Report(TQVLMXErrorCode::ecUnknown, "lost");
    EXPECT_EQ(forms::RestartRequested.load(), ticked);
    EXPECT_TRUE(vcl::forms::ApplicationTerminated());
  }
  // Both flags are global to the process, so they are put back for the tests that run afterwards.
  vcl::forms::ResetTerminatedForTesting();
  forms::RestartRequested = false;
}

} // namespace guisupport_test
} // namespace
} // namespace qv
