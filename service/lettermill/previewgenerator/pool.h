#pragma once
// TPreviewGeneratorPool: the preview generator's four workers, each with
// its own database access. A finished job counts towards its request (on
// the pool's own thread) and is freed; refused and cancelled jobs are freed
// at once, each releasing its request. After Stop, jobs are freed on arrival.
#include "service/lettermill/previewgenerator/jobdata.h"
#include "service/lettermill/workerpool.h"

namespace qv {

class TPreviewGeneratorPool : public TLettermillWorkerPool<TPreviewGeneratorJobDataList> {
  QV_OBJECT(TPreviewGeneratorPool, EThreadPoolException)

public:
  explicit TPreviewGeneratorPool(TMREWSynchronizer& aSync);
  ~TPreviewGeneratorPool() override;

  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
};

} // namespace qv
