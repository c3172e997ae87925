#pragma once
// The font operator's status object: the operation in progress with its
// queued, succeeded and failed items and the last font. Its counters belong
// to the operation, not to the cycle, so a cycle start leaves them alone;
// its activity does not take part in the cycle state.
#include "service/lettermill/cyclemanager.h"

namespace qv {

class TFontOperatorStatus final : public TCycleStatusObject {
  QV_OBJECT(TFontOperatorStatus, ECycleManagerException)

public:
  explicit TFontOperatorStatus(TCycleManager& aCycleManager);
  ~TFontOperatorStatus() override;

  // Starts an operation: its counts and ids, and Active.
  void Reset(int32_t aQueueCount, int32_t aFailCount, int32_t aOperation, uint32_t aOperationId);

  void AddSucceeded(int32_t aAmount);
  void AddFailed(int32_t aAmount);
  void SetLastFont(const std::string& aName, uint32_t aIcon);
  int32_t Succeeded() const;
  void SetInactive() { SetActive(false); }

  void WriteStatus(std::string& aBuilder) override;

private:
  int32_t fOperation = 0;
  int32_t fNumQueued = 0;
  int32_t fNumSucceeded = 0;
  int32_t fNumFailed = 0;
  std::string fLastFont;
  uint32_t fLastIcon = 0;
  uint32_t fOperationId = 0;
};

} // namespace qv
