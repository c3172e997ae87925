#pragma once
// TSummaryGeneratorPool: the summary generator's four workers, each with
// its own database access. A finished job counts towards its request (on
// the pool's own thread) and is freed; refused and cancelled jobs are freed
// at once, each releasing its request. After Stop, jobs are freed on arrival.
#include "foundation/threading/threadpool.h"
#include "service/lettermill/summarygenerator/jobdata.h"

#include <mutex>

namespace qv {

class TSummaryGeneratorPool : public TThreadPool {
  QV_OBJECT(TSummaryGeneratorPool, EThreadPoolException)

public:
  static constexpr int kWorkers = 4;

  explicit TSummaryGeneratorPool(TMREWSynchronizer& aSync);
  ~TSummaryGeneratorPool() override;

  void InsertJob(std::unique_ptr<TPoolJob> aJob) override;
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override;
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override;

  // Ends the workers after the jobs they run and frees the queued ones.
  void Stop();

  TSummaryGeneratorJobDataList& JobData() { return fJobData; }

private:
  TSummaryGeneratorJobDataList fJobData;
  std::mutex fStopLock;
  bool fStopped = false;
};

} // namespace qv
