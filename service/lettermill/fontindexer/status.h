#pragma once
// The indexer's status object: files queued and re-queued, new fonts and
// new resources, duplicates and errors of this cycle, and the last font.
#include "service/lettermill/cyclemanager.h"

namespace qv {

class TFontIndexerStatus final : public TCycleStatusObject {
  QV_OBJECT(TFontIndexerStatus, ECycleManagerException)

public:
  explicit TFontIndexerStatus(TCycleManager& aCycleManager);
  ~TFontIndexerStatus() override;

  void UpdateQueueCount(int32_t aQueued, int32_t aReQueued);
  void UpdateFontCounts(int32_t aNewFonts, int32_t aNewResources);
  void UpdateDupeCount(int32_t aDupes);
  void UpdateErrorCount(int32_t aErrors);
  void UpdateLastFont(const std::string& aFontName, int32_t aIcon);
  // Rate values of a period (its length in seconds and the bytes handled);
  // no report reads them.
  void UpdateTimePeriod(uint32_t aPeriodTime, int64_t aPeriodSize);

  // Duplicates + errors + new resources.
  int32_t GetTotalIndexed();
  int32_t QueueCount();
  int32_t ReQueueCount();
  int32_t NewFonts();
  int32_t NewResources();
  int32_t DupeCount();
  int32_t ErrorCount();

  void WriteStatus(std::string& aBuilder) override;
  void ResetCounters() override;

private:
  void CheckActive(const char* aOperation);

  std::string fLastFontName;
  int32_t fLastFontIcon = -1;
  int32_t fDupeCount = 0;
  int32_t fErrorCount = 0;
  int32_t fNewResources = 0;
  int32_t fNewFonts = 0;
  int32_t fQueueCount = 0;
  int32_t fReQueueCount = 0;
  int32_t fFontsPerSecond = 0;
  int32_t fBytesPerSecond = 0;
  int32_t fPeriodTime = 0;
  int32_t fEstimateRemain = 0;
};

} // namespace qv
