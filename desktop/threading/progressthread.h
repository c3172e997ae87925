#pragma once
// TProgressThreadEx: the base of the workers behind a progress dialog. The
// descendant's DoWork runs on the worker thread and reports with
// ReportProgress, which throttles: a report passes when forced, when the
// percentage moved by more than 4 points, or when more than 100 ms passed
// since the last one that passed; others are dropped. A passing report keeps
// the machine awake until the work ended. Progress and the end
// reach OnProgress and OnFinished on the main thread (Synchronize). An
// exception in the work never escapes: it is handed to the exception handler
// (an error report) and ends the worker as tfError with its message.
#include "desktop/threading/keepawake.h"
#include "desktop/threading/progresstypes.h"
#include "foundation/threading/threadex.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace qv {
struct TSnippetRec;
}

namespace qv::threading {

QV_DECLARE_EXCEPTION(EProgressThreadException, Exception);

class TProgressThreadEx : public TThreadEx {
  QV_OBJECT(TProgressThreadEx, EProgressThreadException)

public:
  using TClock = std::chrono::steady_clock;

  // Created suspended; the progress dialog starts it.
  explicit TProgressThreadEx(std::string_view aName = "TProgressThreadEx");
  // Terminates and waits for the body.
  ~TProgressThreadEx() override;

  // Marks the worker aborted; the work sees it at its next check.
  virtual void Abort();
  // Called on the main thread right before the worker is started.
  virtual void Init() {}

  // A worker terminated before its body began never runs its work and never
  // reports its end. Called after Terminate: true when the body had not
  // begun (and now never will), the worker then counts as aborted by the user
  // and the caller finishes in its place; false when the body runs and
  // reports its end itself.
  bool ClaimUnbegun();

  bool Aborted() const { return fAborted.load(); }
  TProgressThreadState FinishedState() const { return fFinishedState.load(); }
  const std::string& FinishedText() const { return fFinishedText; }

  // Set on the main thread while the worker is not reporting.
  TNotifyFinishedEvent OnFinished;
  TNotifyProgressEvent OnProgress;
  // Held for descendants; the base never calls it.
  TOnCheckAbortEx OnCheckAbortEx;

  // Whether the worker keeps the machine awake now: from its first passing
  // report until its work ended.
  bool KeepingAwake() const { return fKeepAwake.Held(); }

  // Test seam: the clock the throttle of ReportProgress reads.
  void SetClockForTesting(TClock::time_point (*aNow)()) { fNow = aNow; }

protected:
  void Execute() final;
  virtual void DoWork() = 0;
  // On the worker thread; see the class comment.
  void ReportProgress(const std::string& aTitle, int aPercentage, bool aForce = false);
  // Marks the worker aborted and raises EProgressThreadAborted.
  [[noreturn]] void RaiseAborted();

private:
  void DoProgress();
  void DoFinished();

  std::string fProgressTitle;
  int fProgressPercentage = 0;
  std::atomic<TProgressThreadState> fFinishedState{tfBusy};
  std::string fFinishedText;
  std::atomic<bool> fAborted{false};
  // Taken once: by the body as it begins, or by ClaimUnbegun.
  std::atomic<bool> fBegun{false};
  TClock::time_point fStopwatch;
  TClock::time_point (*fNow)() = &TClock::now;
  TKeepAwake fKeepAwake;
};

// The translatable texts of the progress workers and their dialogs.
extern const TSnippetRec kGlobalTextCancelling;
extern const TSnippetRec kGlobalTextDone;
extern const TSnippetRec kGlobalTextOperationFailed;
extern const TSnippetRec kGlobalTextError;
extern const TSnippetRec kGlobalTextExport;
extern const TSnippetRec kGlobalTextNext;
extern const TSnippetRec kGlobalTextFinish;
extern const TSnippetRec kGlobalPreviewBasedOn;
extern const TSnippetRec kOpticalMetricsProgress;

} // namespace qv::threading
