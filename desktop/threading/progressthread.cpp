/*
 * Runs a worker's DoWork, turns the way it ended into a state and a text, and passes progress and
 * the end to the main thread through Synchronize. Execute and ClaimUnbegun compete for fBegun, so
 * one of them alone decides how the worker ends. ReportProgress throttles the reports, and a
 * report that passes also requests the keep-awake lock, which Execute releases before it announces
 * the end.
 */
#include "desktop/threading/progressthread.h"

#include "foundation/ncl/languagemanager.h"
#include "foundation/utils/exceptionhandler.h"

#include <cstdlib>

namespace qv::threading {

const TSnippetRec kGlobalTextCancelling{"GlobalTextCancelling", "Cancelling..."};
const TSnippetRec kGlobalTextDone{"GlobalTextDone", "Done"};
const TSnippetRec kGlobalTextOperationFailed{"GlobalTextOperationFailed", "Operation failed."};
const TSnippetRec kGlobalTextError{"GlobalTextError", "An error occured"};
const TSnippetRec kGlobalTextExport{"GlobalTextExport", "Export"};
const TSnippetRec kGlobalTextNext{"GlobalTextNext", "&Next"};
const TSnippetRec kGlobalTextFinish{"GlobalTextFinish", "&Finish"};
const TSnippetRec kGlobalPreviewBasedOn{"GlobalPreviewBasedOn", "Preview based on glyph spacing factor: %d"};
const TSnippetRec kOpticalMetricsProgress{"OpticalMetricsProgress", "Analyzing character: %s"};

namespace {

struct TRegisterProgressSnippets {
  TRegisterProgressSnippets() {
    for (const TSnippetRec* snippet :
         {&kGlobalTextCancelling, &kGlobalTextDone, &kGlobalTextOperationFailed, &kGlobalTextError, &kGlobalTextExport,
          &kGlobalTextNext, &kGlobalTextFinish, &kGlobalPreviewBasedOn, &kOpticalMetricsProgress})
      CollectSnippet(*snippet);
  }
};
// Must stay below the texts: objects of one file are initialised in the order of their
// definitions, so the texts exist before they are collected.
const TRegisterProgressSnippets kRegisterProgressSnippets;

// Progress moved enough to be shown at once.
constexpr int kPassingPercentageStep = 4;
constexpr auto kPassingInterval = std::chrono::milliseconds(100);

} // namespace

TProgressThreadEx::TProgressThreadEx(std::string_view aName) : TThreadEx(aName) {}

TProgressThreadEx::~TProgressThreadEx() {
  // The body has to be over before the lock is dropped, as a late report could request it again.
  Shutdown();
  fKeepAwake.Release();
}

void TProgressThreadEx::Abort() { fAborted = true; }

void TProgressThreadEx::RaiseAborted() {
  fAborted = true;
  throw EProgressThreadAborted("Aborted by user", QV_CALLER_ADDRESS());
}

bool TProgressThreadEx::ClaimUnbegun() {
  // exchange returns the old value, so of this call and Execute exactly one sees false, even when
  // both run at once.
  if (fBegun.exchange(true))
    return false;
  fAborted = true;
  fFinishedState = tfAbortedByUser;
  return true;
}

void TProgressThreadEx::Execute() {
  if (fBegun.exchange(true))
    return;
  fFinishedState = tfBusy;
  fFinishedText.clear();
  fStopwatch = fNow();
  try {
    DoWork();
    // DoWork may also return normally after it noticed the abort, so the flag decides here and not
    // the way the work ended.
    fFinishedState = fAborted ? tfAbortedByUser : tfCompleted;
  } catch (const EProgressThreadAborted&) {
    // Caught ahead of std::exception, so that an abort makes no error report.
    fFinishedState = tfAbortedByUser;
  } catch (const std::exception& e) {
    // The error report comes first, so that it exists before anybody learns
    // of the failure.
    TExceptionHandler::HandleException(e);
    const auto* own = dynamic_cast<const Exception*>(&e);
    // The text is stored before the atomic state: a thread that reads tfError finds the message
    // already there.
    fFinishedText = own != nullptr ? own->Message() : std::string(e.what());
    fFinishedState = tfError;
  }
  // The work is over: the machine may sleep again.
  fKeepAwake.Release();
  Synchronize("DoFinished", [this] { DoFinished(); });
}

void TProgressThreadEx::ReportProgress(const std::string& aTitle, int aPercentage, bool aForce) {
  const TClock::time_point now = fNow();
  // Both limits must hold for a report to be dropped. With 10 shown last and less than 100 ms
  // gone, 14 is dropped and 15 passes; a step back counts like a step forward. A new title alone
  // does not let a report through.
  if (!aForce && std::abs(aPercentage - fProgressPercentage) <= kPassingPercentageStep &&
      now - fStopwatch <= kPassingInterval)
    return;
  fProgressTitle = aTitle;
  fProgressPercentage = aPercentage;
  // The login manager is asked from the main thread, where the program's
  // bus connections live.
  Synchronize("DoProgress", [this] {
    DoProgress();
    fKeepAwake.Request();
  });
  // The clock is read again, so the time spent in Synchronize does not count towards the next
  // interval.
  fStopwatch = fNow();
}

void TProgressThreadEx::DoProgress() {
  // Progress of a terminated worker is dropped here, whereas DoFinished still tells its end.
  if (OnProgress && !Terminated())
    OnProgress(this, fProgressTitle, fProgressPercentage);
}

void TProgressThreadEx::DoFinished() {
  if (OnFinished)
    OnFinished(this, fFinishedState, fFinishedText);
}

} // namespace qv::threading
