/*
 * Counts what the pre-indexer has queued and found, for the status report. Each counter is read
 * and written under the cycle manager's lock, and WriteStatus keeps that lock for its whole
 * section, so the figures it prints belong to the same moment. The object registers itself on
 * construction and unregisters on destruction.
 */
#include "service/lettermill/fontpreindexer/status.h"

#include <mutex>

namespace qv {

TFontPreIndexerStatus::TFontPreIndexerStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

TFontPreIndexerStatus::~TFontPreIndexerStatus() { Unregister(); }

void TFontPreIndexerStatus::UpdateQueued(int32_t aQueue, int32_t aUnKnown) {
  std::lock_guard guard(Manager());
  fQueued += aQueue;
  fUnKnown += aUnKnown;
}

void TFontPreIndexerStatus::UpdateKnown() {
  std::lock_guard guard(Manager());
  // An update while inactive is logged but still counted.
  if (!fActive)
    LogError("TFontPreIndexerStatus.UpdateKnown while not active?!");
  ++fKnown;
}

void TFontPreIndexerStatus::UpdateUnknown() {
  std::lock_guard guard(Manager());
  if (!fActive)
    LogError("TFontPreIndexerStatus.UpdateUnknown while not active?!");
  ++fUnKnown;
}

void TFontPreIndexerStatus::UpdateFoldersKnown() {
  std::lock_guard guard(Manager());
  ++fFoldersKnown;
}

int32_t TFontPreIndexerStatus::Queued() {
  std::lock_guard guard(Manager());
  return fQueued;
}

int32_t TFontPreIndexerStatus::UnKnown() {
  std::lock_guard guard(Manager());
  return fUnKnown;
}

int32_t TFontPreIndexerStatus::Known() {
  std::lock_guard guard(Manager());
  return fKnown;
}

int32_t TFontPreIndexerStatus::FoldersKnown() {
  std::lock_guard guard(Manager());
  return fFoldersKnown;
}

void TFontPreIndexerStatus::WriteStatus(std::string& aBuilder) {
  std::lock_guard guard(Manager());
  WriteReportSection(aBuilder, "preindexer");
  WriteReportFlag(aBuilder, "active", fActive);
  WriteReportLine(aBuilder, "queued", fQueued);
  WriteReportLine(aBuilder, "unknown", fUnKnown);
  WriteReportLine(aBuilder, "known", fKnown);
}

// Clears the four counters under a single lock, so no reader sees some old and some new; the
// active flag is left alone.
void TFontPreIndexerStatus::ResetCounters() {
  std::lock_guard guard(Manager());
  fQueued = 0;
  fKnown = 0;
  fUnKnown = 0;
  fFoldersKnown = 0;
}

} // namespace qv
