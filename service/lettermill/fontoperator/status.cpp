/*
 * Counts how a font operation is going and writes the counts as one section of the status report.
 * Reset starts an operation, AddSucceeded, AddFailed and SetLastFont update it, and WriteStatus
 * reads it all. These methods touch the counters under the cycle manager's lock, so updates and a
 * report may come from different threads.
 */
#include "service/lettermill/fontoperator/status.h"

#include <mutex>

namespace qv {

TFontOperatorStatus::TFontOperatorStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

TFontOperatorStatus::~TFontOperatorStatus() { Unregister(); }

void TFontOperatorStatus::Reset(int32_t aQueueCount, int32_t aFailCount, int32_t aOperation, uint32_t aOperationId) {
  std::lock_guard guard(Manager());
  fNumQueued = aQueueCount;
  // The failed count starts at the given number, not at zero: a Reset with 10 queued and 2 failed,
  // then AddFailed(1), reports 10 queued and 3 failed.
  fNumFailed = aFailCount;
  fNumSucceeded = 0;
  fOperation = aOperation;
  fOperationId = aOperationId;
  fLastFont.clear();
  fLastIcon = 0;
  SetActive(true);
}

void TFontOperatorStatus::AddSucceeded(int32_t aAmount) {
  std::lock_guard guard(Manager());
  fNumSucceeded += aAmount;
}

void TFontOperatorStatus::AddFailed(int32_t aAmount) {
  std::lock_guard guard(Manager());
  fNumFailed += aAmount;
}

void TFontOperatorStatus::SetLastFont(const std::string& aName, uint32_t aIcon) {
  std::lock_guard guard(Manager());
  fLastFont = aName;
  fLastIcon = aIcon;
}

int32_t TFontOperatorStatus::Succeeded() const {
  std::lock_guard guard(Manager());
  return fNumSucceeded;
}

void TFontOperatorStatus::WriteStatus(std::string& aBuilder) {
  // One lock over all the lines keeps the counts of a section from the same moment.
  std::lock_guard guard(Manager());
  WriteReportSection(aBuilder, "fontoperator");
  WriteReportFlag(aBuilder, "active", fActive);
  WriteReportLine(aBuilder, "operation", fOperation);
  WriteReportLine(aBuilder, "numqueued", fNumQueued);
  WriteReportLine(aBuilder, "numsucceeded", fNumSucceeded);
  WriteReportLine(aBuilder, "numfailed", fNumFailed);
  WriteReportLine(aBuilder, "lastfont", std::string_view(fLastFont));
  WriteReportLine(aBuilder, "lasticon", static_cast<int64_t>(fLastIcon));
  WriteReportLine(aBuilder, "operationid", static_cast<int64_t>(fOperationId));
}

} // namespace qv
