#pragma once
// The statistics status object: available and active fonts of the catalogue
// and the registry fixer's issues; its values survive cycles.
#include "service/lettermill/cyclemanager.h"

namespace qv {

class TFontStatisticsStatus final : public TCycleStatusObject {
  QV_OBJECT(TFontStatisticsStatus, ECycleManagerException)

public:
  explicit TFontStatisticsStatus(TCycleManager& aCycleManager);
  ~TFontStatisticsStatus() override;

  void SetLibraryStats(int32_t aActiveCount, int32_t aFontCount);
  void SetRegIssueStats(int32_t aLastIssueId, int32_t aIssueCount);

  int32_t ActiveCount();
  int32_t FontCount();

  // Also writes the registry fixer's section.
  void WriteStatus(std::string& aBuilder) override;

private:
  int32_t fActiveCount = 0;
  int32_t fFontCount = 0;
  int32_t fRegIssueCount = 0;
  int32_t fLastRegIssueId = 0;
};

} // namespace qv
