#include "desktop/dialogs/progress.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/threading/progressthread.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/exceptionhandler.h"
#include "testing/eventually.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace {
namespace progressdialog_test {

using namespace qv;
using namespace std::chrono_literals;

// The throttle's clock, moved by the work itself.
std::atomic<std::chrono::steady_clock::rep> gFakeNow{0};
std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(gFakeNow.load()));
}
void SetFakeMs(int aMs) {
  gFakeNow = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(aMs)).count();
}

class TWorker : public threading::TProgressThreadEx {
public:
  explicit TWorker(std::function<void(TWorker&)> aWork) : TProgressThreadEx("TWorker"), fWork(std::move(aWork)) {}
  ~TWorker() override { Shutdown(); }

  void Report(const std::string& aTitle, int aPercentage, bool aForce = false) {
    ReportProgress(aTitle, aPercentage, aForce);
  }
  bool CheckAndAbort() {
    if (CheckTerminated())
      RaiseAborted();
    return false;
  }
  // Blocks the work until the test lets it go on (bounded).
  void Hold() {
    fHeld = true;
    ASSERT_EQ(fGate.get_future().wait_for(60s), std::future_status::ready);
  }
  void Release() { fGate.set_value(); }
  std::atomic<bool> fHeld{false};

protected:
  void DoWork() override { fWork(*this); }

private:
  std::function<void(TWorker&)> fWork;
  std::promise<void> fGate;
};

// The tests of the throttle and the dialog keep the machine awake with no
// lock at all: the login manager of the machine running them is not theirs.
struct NoLoginManager {
  NoLoginManager() { threading::TKeepAwake::SetAcquireForTesting([] { return -1; }); }
  ~NoLoginManager() { threading::TKeepAwake::SetAcquireForTesting(nullptr); }
};

// Serves the worker's synchronised calls as the program's event loop does.
bool SpinUntil(const std::function<bool()>& aCondition) {
  return qv::testing::Eventually([&] {
    CheckSynchronize();
    QCoreApplication::processEvents();
    return aCondition();
  });
}

std::string Text(const QLabel* aLabel) { return TextFromQString(aLabel->text()); }

struct TStep {
  int atMs;
  int percentage;
  bool force;
  bool passes;
};

struct TThrottleCase {
  const char* name;
  std::vector<TStep> steps;
};

// The main thread serves the worker's synchronised calls while it waits.
TEST(ProgressThread, ReportsPassAndDropByMovementAndTime) {
  NoLoginManager noLogin;
  const TThrottleCase cases[] = {
      {"same percentage: dropped at 50 ms, passes at 150 ms",
       {{0, 50, true, true}, {50, 50, false, false}, {150, 50, false, true}}},
      {"exactly 100 ms is not more than 100 ms", {{0, 50, true, true}, {100, 50, false, false}, {101, 50, false, true}}},
      {"10 to 15 passes at once", {{0, 10, true, true}, {1, 15, false, true}}},
      {"10 to 14 does not", {{0, 10, true, true}, {1, 14, false, false}, {2, 6, false, false}, {3, 5, false, true}}},
      {"a forced report always passes", {{0, 10, true, true}, {1, 10, true, true}, {2, 11, true, true}}},
      {"the first report is timed from the start of the work", {{50, 3, false, false}, {101, 3, false, true}}},
  };
  for (const TThrottleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetFakeMs(0);
    std::vector<int> expected;
    std::vector<int> passed;
    TWorker worker([&](TWorker& w) {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        SetFakeMs(c.steps[i].atMs);
        w.Report("step " + std::to_string(i), c.steps[i].percentage, c.steps[i].force);
      }
    });
    worker.SetClockForTesting(&FakeNow);
    for (size_t i = 0; i < c.steps.size(); ++i)
      if (c.steps[i].passes)
        expected.push_back(static_cast<int>(i));
    worker.OnProgress = [&](TObjectEx* aSender, const std::string& aTitle, int aPercentage) {
      EXPECT_EQ(aSender, &worker);
      const int step = std::stoi(aTitle.substr(5));
      EXPECT_EQ(aPercentage, c.steps[static_cast<size_t>(step)].percentage);
      passed.push_back(step);
    };
    int finished = 0;
    worker.OnFinished = [&](TObjectEx*, threading::TProgressThreadState aState, const std::string& aText) {
      ++finished;
      EXPECT_EQ(aState, threading::tfCompleted);
      EXPECT_EQ(aText, "");
    };
    worker.Start();
    ASSERT_TRUE(worker.WaitFor(60000));
    EXPECT_EQ(passed, expected);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(worker.FinishedState(), threading::tfCompleted);
  }
}

// The machine stays awake from the first passing report until the work
// ended: one lock taken while the work runs, none before a report passed,
// closed once the work is over; without a login manager nothing fails.
TEST(ProgressThread, APassingReportKeepsTheMachineAwakeUntilTheWorkEnded) {
  std::atomic<int> acquired{0};
  int lock[2] = {-1, -1};
  ASSERT_EQ(::pipe(lock), 0);
  ::close(lock[1]);
  threading::TKeepAwake::SetAcquireForTesting([&] {
    ++acquired;
    return lock[0];
  });
  bool awakeBefore = true, awakeAfterDrop = false, awakeAfterPass = false;
  {
    TWorker* self = nullptr;
    TWorker worker([&](TWorker& w) {
      awakeBefore = w.KeepingAwake();
      w.Report("first", 10, true);
      awakeAfterPass = w.KeepingAwake();
      w.Report("dropped", 10, false);
      w.Report("forced", 50, true);
      awakeAfterDrop = w.KeepingAwake();
    });
    self = &worker;
    worker.Start();
    ASSERT_TRUE(SpinUntil([&] { return self->FinishedState() != threading::tfBusy; }));
    ASSERT_TRUE(worker.WaitFor(60000));
    EXPECT_FALSE(awakeBefore);
    EXPECT_TRUE(awakeAfterPass);
    EXPECT_TRUE(awakeAfterDrop);
    EXPECT_EQ(acquired.load(), 1);
    EXPECT_FALSE(worker.KeepingAwake());
    // The lock's descriptor is closed.
    EXPECT_EQ(::fcntl(lock[0], F_GETFD), -1);
  }
  // No login manager: the work runs and reports as ever.
  threading::TKeepAwake::SetAcquireForTesting([] { return -1; });
  std::vector<int> passed;
  TWorker worker([](TWorker& w) { w.Report("only", 10, true); });
  worker.OnProgress = [&](TObjectEx*, const std::string&, int aPercentage) { passed.push_back(aPercentage); };
  worker.Start();
  ASSERT_TRUE(SpinUntil([&] { return worker.FinishedState() == threading::tfCompleted; }));
  ASSERT_TRUE(worker.WaitFor(60000));
  EXPECT_EQ(passed, std::vector<int>{10});
  EXPECT_FALSE(worker.KeepingAwake());
  threading::TKeepAwake::SetAcquireForTesting(nullptr);
}

// A worker cancelled before its body began ends as aborted exactly once:
// either its caller claims it, or its body runs and reports.
TEST(ProgressThread, AWorkerTerminatedBeforeItsBodyBeganIsClaimedOnce) {
  NoLoginManager noLogin;
  int finished = 0;
  bool worked = false;
  {
    TWorker worker([&](TWorker&) { worked = true; });
    worker.OnFinished = [&](TObjectEx*, threading::TProgressThreadState, const std::string&) { ++finished; };
    worker.Abort();
    worker.Terminate();
    ASSERT_TRUE(worker.ClaimUnbegun());
    EXPECT_FALSE(worker.ClaimUnbegun());
    EXPECT_EQ(worker.FinishedState(), threading::tfAbortedByUser);
    worker.Start();
    ASSERT_TRUE(worker.WaitFor(60000));
  }
  EXPECT_FALSE(worked);
  EXPECT_EQ(finished, 0);

  // Claimed before its start, a worker that was not terminated still does
  // nothing and reports nothing.
  {
    TWorker worker([&](TWorker&) { worked = true; });
    worker.OnFinished = [&](TObjectEx*, threading::TProgressThreadState, const std::string&) { ++finished; };
    ASSERT_TRUE(worker.ClaimUnbegun());
    worker.Start();
    ASSERT_TRUE(worker.WaitFor(60000));
  }
  EXPECT_FALSE(worked);
  EXPECT_EQ(finished, 0);

  // Once the body began, it reports its own end and cannot be claimed.
  TWorker worker([](TWorker& w) { w.Hold(); });
  worker.OnFinished = [&](TObjectEx*, threading::TProgressThreadState aState, const std::string&) {
    ++finished;
    EXPECT_EQ(aState, threading::tfAbortedByUser);
  };
  worker.Start();
  ASSERT_TRUE(qv::testing::Eventually([&] { return worker.fHeld.load(); }));
  worker.Abort();
  worker.Terminate();
  EXPECT_FALSE(worker.ClaimUnbegun());
  worker.Release();
  ASSERT_TRUE(worker.WaitFor(60000));
  EXPECT_EQ(finished, 1);
}

class ProgressDialog : public ::testing::Test {
protected:
  NoLoginManager fNoLogin;
  gui::TApplicationProgress fProgress;
};

// Cancelling shows "Cancelling..." until the work's next check; the dialog
// then closes with "Cancel", also when the work returned normally after the
// click.
TEST_F(ProgressDialog, CancelEndsWithCancelAfterCancelling) {
  for (const bool raises : {true, false}) {
    SCOPED_TRACE(raises ? "work raises aborted" : "work returns");
    TWorker worker([raises](TWorker& w) {
      w.Report("Copying fonts", 10, true);
      w.Hold();
      if (raises)
        w.CheckAndAbort();
    });
    {
      dialogs::TProgressDialog dialog(nullptr, &worker, &fProgress);
      EXPECT_EQ(Text(dialog.lblAction), "Message");
      EXPECT_EQ(dialog.btnCancel->text(), "Cancel");
      dialog.open();
      ASSERT_TRUE(SpinUntil([&] { return worker.fHeld.load() && Text(dialog.lblAction) == "Copying fonts"; }));
      EXPECT_TRUE(fProgress.InProgress());
      EXPECT_EQ(dialog.ProgressBar1->value(), 10);

      // The user cannot close a running dialog; Escape presses Cancel.
      dialog.close();
      EXPECT_TRUE(dialog.isVisible());
      dialog.reject();
      EXPECT_EQ(Text(dialog.lblAction), "Cancelling...");
      EXPECT_FALSE(dialog.btnCancel->isEnabled());
      EXPECT_TRUE(worker.Aborted());
      EXPECT_TRUE(dialog.isVisible());

      worker.Release();
      ASSERT_TRUE(SpinUntil([&] { return !dialog.isVisible(); }));
      EXPECT_EQ(dialog.result(), mrCancel);
      EXPECT_EQ(worker.FinishedState(), threading::tfAbortedByUser);
      EXPECT_FALSE(fProgress.InProgress());
    }
    EXPECT_FALSE(worker.OnFinished);
    EXPECT_FALSE(worker.OnProgress);
  }
}

// Listens as the taskbar would, and notes whether the error report existed
// when the failure was shown.
struct TStateListener : gui::IApplicationProcessListener {
  void ProgressBegin(gui::TApplicationProgress*) override {}
  void ProgressEnd(gui::TApplicationProgress*) override {}
  void ProgressChanged(gui::TApplicationProgress*, const std::string&, int) override {}
  void ProgressState(gui::TApplicationProgress*, gui::TApplicationProgressState aState) override {
    if (aState == gui::apsError)
      reportsAtError = TExceptionHandler::ReportCount();
  }
  std::uint32_t reportsAtError = 0;
};

TEST_F(ProgressDialog, AFailingWorkerKeepsTheDialogOpenUntilClose) {
  struct TFailCase {
    const char* name;
    std::function<void()> raise;
    const char* message;
  };
  const TFailCase cases[] = {
      {"own exception", [] { throw threading::EProgressThreadException("Disk went away"); }, "Disk went away"},
      {"standard exception", [] { throw std::runtime_error("No space left"); }, "No space left"},
  };
  for (const TFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWorker worker([&](TWorker& w) {
      w.Report("Exporting", 30, true);
      c.raise();
    });
    TStateListener listener;
    fProgress.AddListener(&listener);
    const std::uint32_t reports = TExceptionHandler::ReportCount();
    dialogs::TProgressDialog dialog(nullptr, &worker, &fProgress);
    dialog.open();
    ASSERT_TRUE(SpinUntil([&] { return dialog.btnCancel->text() == "&Close"; }));
    EXPECT_EQ(worker.FinishedState(), threading::tfError);
    EXPECT_EQ(Text(dialog.lblAction), c.message);
    EXPECT_EQ(dialog.ProgressBar1->value(), 100);
    EXPECT_EQ(dialog.BarState(), gui::apsError);
    EXPECT_TRUE(dialog.btnCancel->isEnabled());
    // The error report was written before the failure was shown.
    EXPECT_EQ(TExceptionHandler::ReportCount(), reports + 1);
    EXPECT_EQ(listener.reportsAtError, reports + 1);

    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    dialog.btnCancel->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrClose);
    EXPECT_FALSE(fProgress.InProgress());
    fProgress.RemoveListener(&listener);
  }
}

TEST_F(ProgressDialog, CaptionProgressAndCompletionWithOk) {
  TWorker worker([](TWorker& w) {
    w.Report("Saving", 40, true);
    w.Hold();
  });
  dialogs::TProgressDialog dialog(nullptr, &worker, &fProgress);
  EXPECT_EQ(dialog.windowTitle(), "Progress");
  dialog.setWindowTitle("Creating backup");
  dialog.SetCaptionProgress(true);
  dialog.open();
  ASSERT_TRUE(SpinUntil([&] { return worker.fHeld.load() && dialog.ProgressBar1->value() == 40; }));
  EXPECT_EQ(dialog.windowTitle(), "Creating backup (40%)");
  EXPECT_EQ(Text(dialog.lblAction), "Saving");
  EXPECT_EQ(dialog.BarState(), gui::apsNormal);
  worker.Release();
  ASSERT_TRUE(SpinUntil([&] { return !dialog.isVisible(); }));
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_EQ(worker.FinishedState(), threading::tfCompleted);
  EXPECT_FALSE(fProgress.InProgress());
}

// A caller that began the application progress itself keeps it running.
TEST_F(ProgressDialog, AlreadyInProgressLeavesTheApplicationProgressToTheCaller) {
  TWorker worker([](TWorker& w) { w.Report("One", 100, true); });
  fProgress.BeginProgress();
  {
    dialogs::TProgressDialog dialog(nullptr, &worker, &fProgress);
    dialog.AlreadyInProgress = true;
    dialog.open();
    ASSERT_TRUE(SpinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), mrOk);
    EXPECT_TRUE(fProgress.InProgress());
    EXPECT_EQ(fProgress.LastAction(), "One");
  }
  fProgress.EndProgress();
}

} // namespace progressdialog_test
} // namespace
