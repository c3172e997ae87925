#pragma once
// The pre-indexer's status object: files queued, found unknown (new or
// changed) and known, and folders finished in this cycle.
#include "service/lettermill/cyclemanager.h"

namespace qv {

class TFontPreIndexerStatus final : public TCycleStatusObject {
  QV_OBJECT(TFontPreIndexerStatus, ECycleManagerException)

public:
  explicit TFontPreIndexerStatus(TCycleManager& aCycleManager);
  ~TFontPreIndexerStatus() override;

  void UpdateQueued(int32_t aQueue, int32_t aUnKnown);
  void UpdateKnown();
  void UpdateUnknown();
  void UpdateFoldersKnown();

  int32_t Queued();
  int32_t UnKnown();
  int32_t Known();
  int32_t FoldersKnown();

  void WriteStatus(std::string& aBuilder) override;
  void ResetCounters() override;

private:
  int32_t fQueued = 0;
  int32_t fUnKnown = 0;
  int32_t fKnown = 0;
  int32_t fFoldersKnown = 0;
};

} // namespace qv
