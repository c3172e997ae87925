#pragma once
// TSummaryGeneratorPool: the summary generator's four workers, each with
// its own database access. A finished job counts towards its request (on
// the pool's own thread) and is freed; refused and cancelled jobs are freed
// at once, each releasing its request. After Stop, jobs are freed on arrival.
#include "service/lettermill/summarygenerator/jobdata.h"
#include "service/lettermill/workerpool.h"

namespace qv {

class TSummaryGeneratorPool : public TLettermillWorkerPool<TSummaryGeneratorJobDataList> {
  QV_OBJECT(TSummaryGeneratorPool, EThreadPoolException)

public:
  explicit TSummaryGeneratorPool(TMREWSynchronizer& aSync);
  ~TSummaryGeneratorPool() override;

  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
};

} // namespace qv
