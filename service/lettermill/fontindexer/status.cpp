/*
 * Holds the running counts of an indexing cycle and derives throughput, a time estimate and a
 * report section from them. The update methods add to the counts, the getters and WriteStatus read
 * them, and ResetCounters sets them back to their start values. Counts and getters are guarded by
 * the lock of Manager(), not by one of this object, so an update that touches two counts is seen
 * whole.
 */
#include "service/lettermill/fontindexer/status.h"

#include <mutex>

namespace qv {

TFontIndexerStatus::TFontIndexerStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

// The destructor body runs before the members are destroyed, so the counters and the font name
// still exist while Unregister works.
TFontIndexerStatus::~TFontIndexerStatus() { Unregister(); }

// Only logs: the caller carries on and its update still takes effect. Reads fActive without
// locking, so the caller must already hold the manager's lock.
void TFontIndexerStatus::CheckActive(const char* aOperation) {
  if (!fActive)
    LogError("TFontIndexerStatus.%s while not active?!", {aOperation});
}

void TFontIndexerStatus::UpdateQueueCount(int32_t aQueued, int32_t aReQueued) {
  std::lock_guard guard(Manager());
  fQueueCount += aQueued;
  fReQueueCount += aReQueued;
}

void TFontIndexerStatus::UpdateFontCounts(int32_t aNewFonts, int32_t aNewResources) {
  std::lock_guard guard(Manager());
  CheckActive("UpdateFontCounts");
  fNewFonts += aNewFonts;
  fNewResources += aNewResources;
}

void TFontIndexerStatus::UpdateDupeCount(int32_t aDupes) {
  std::lock_guard guard(Manager());
  fDupeCount += aDupes;
}

void TFontIndexerStatus::UpdateErrorCount(int32_t aErrors) {
  std::lock_guard guard(Manager());
  CheckActive("UpdateErrorCount");
  fErrorCount += aErrors;
}

void TFontIndexerStatus::UpdateLastFont(const std::string& aFontName, int32_t aIcon) {
  std::lock_guard guard(Manager());
  CheckActive("UpdateLastFont");
  fLastFontName = aFontName;
  fLastFontIcon = aIcon;
}

void TFontIndexerStatus::UpdateTimePeriod(uint32_t aPeriodTime, int64_t aPeriodSize) {
  std::lock_guard guard(Manager());
  CheckActive("UpdateTimePeriod");
  // A zero period would divide by zero below, so the rates are cleared instead.
  if (aPeriodTime == 0) {
    fFontsPerSecond = 0;
    fBytesPerSecond = 0;
    fPeriodTime = 0;
    fEstimateRemain = 0;
    return;
  }
  fPeriodTime = static_cast<int32_t>(aPeriodTime);
  // Whole-number division: 300 files in 60 s give 5 per second, but 50 files in 60 s give 0.
  fFontsPerSecond = static_cast<int32_t>((fDupeCount + fErrorCount + fNewResources) / static_cast<int64_t>(aPeriodTime));
  fBytesPerSecond = static_cast<int32_t>(aPeriodSize / static_cast<int64_t>(aPeriodTime));
  const int32_t left = fQueueCount + fReQueueCount - (fDupeCount + fErrorCount + fNewResources);
  // With 1000 queued, 200 re-queued and 300 handled, 900 are left; at 5 per second that is 180
  // seconds. A rate of 0 or nothing left yields 0.
  fEstimateRemain = fFontsPerSecond > 0 && left > 0 ? left / fFontsPerSecond : 0;
}

int32_t TFontIndexerStatus::GetTotalIndexed() {
  std::lock_guard guard(Manager());
  return fDupeCount + fErrorCount + fNewResources;
}

int32_t TFontIndexerStatus::QueueCount() {
  std::lock_guard guard(Manager());
  return fQueueCount;
}

int32_t TFontIndexerStatus::ReQueueCount() {
  std::lock_guard guard(Manager());
  return fReQueueCount;
}

int32_t TFontIndexerStatus::NewFonts() {
  std::lock_guard guard(Manager());
  return fNewFonts;
}

int32_t TFontIndexerStatus::NewResources() {
  std::lock_guard guard(Manager());
  return fNewResources;
}

int32_t TFontIndexerStatus::DupeCount() {
  std::lock_guard guard(Manager());
  return fDupeCount;
}

int32_t TFontIndexerStatus::ErrorCount() {
  std::lock_guard guard(Manager());
  return fErrorCount;
}

void TFontIndexerStatus::WriteStatus(std::string& aBuilder) {
  std::lock_guard guard(Manager());
  WriteReportSection(aBuilder, "indexer");
  WriteReportFlag(aBuilder, "active", fActive);
  // Re-queued files are not part of this total.
  WriteReportLine(aBuilder, "total", fQueueCount);
  WriteReportLine(aBuilder, "newfonts", fNewFonts);
  WriteReportLine(aBuilder, "newres", fNewResources);
  WriteReportLine(aBuilder, "dupes", fDupeCount);
  WriteReportLine(aBuilder, "errors", fErrorCount);
  WriteReportLine(aBuilder, "lastfont", std::string_view(fLastFontName));
  WriteReportLine(aBuilder, "lasticon", fLastFontIcon);
}

// Leaves fActive as it is.
void TFontIndexerStatus::ResetCounters() {
  std::lock_guard guard(Manager());
  fLastFontName.clear();
  fLastFontIcon = -1;
  fDupeCount = 0;
  fErrorCount = 0;
  fNewResources = 0;
  fNewFonts = 0;
  fQueueCount = 0;
  fReQueueCount = 0;
  fFontsPerSecond = 0;
  fBytesPerSecond = 0;
  fPeriodTime = 0;
  fEstimateRemain = 0;
}

} // namespace qv
