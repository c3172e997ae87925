/*
 * Holds the numbers that the status report prints, guarded by the cycle manager used as a lock.
 * Writers on other threads store their values in pairs, and the getters and WriteStatus take the
 * same lock, so a reader never sees half of an update.
 */
#include "service/lettermill/statistics/status.h"

#include <mutex>

namespace qv {

TFontStatisticsStatus::TFontStatisticsStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

// Done here, while the object is still whole, and not left to the base class.
TFontStatisticsStatus::~TFontStatisticsStatus() { Unregister(); }

void TFontStatisticsStatus::SetLibraryStats(int32_t aActiveCount, int32_t aFontCount) {
  std::lock_guard guard(Manager());
  fActiveCount = aActiveCount;
  fFontCount = aFontCount;
}

void TFontStatisticsStatus::SetRegIssueStats(int32_t aLastIssueId, int32_t aIssueCount) {
  std::lock_guard guard(Manager());
  fLastRegIssueId = aLastIssueId;
  fRegIssueCount = aIssueCount;
}

int32_t TFontStatisticsStatus::ActiveCount() {
  std::lock_guard guard(Manager());
  return fActiveCount;
}

int32_t TFontStatisticsStatus::FontCount() {
  std::lock_guard guard(Manager());
  return fFontCount;
}

void TFontStatisticsStatus::WriteStatus(std::string& aBuilder) {
  // Held for the whole report, so that all four values belong to the same moment.
  std::lock_guard guard(Manager());
  WriteReportSection(aBuilder, "statistics");
  WriteReportLine(aBuilder, "fontcount", fFontCount);
  WriteReportLine(aBuilder, "activecount", fActiveCount);
  WriteReportSection(aBuilder, "registryfixer");
  WriteReportLine(aBuilder, "issuecount", fRegIssueCount);
  WriteReportLine(aBuilder, "lastissueid", fLastRegIssueId);
}

} // namespace qv
