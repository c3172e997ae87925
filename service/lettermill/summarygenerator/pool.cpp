#include "service/lettermill/summarygenerator/pool.h"

#include "service/lettermill/summarygenerator/job.h"

namespace qv {

TSummaryGeneratorPool::TSummaryGeneratorPool(TMREWSynchronizer& aSync)
    : TThreadPool(kWorkers, 0, "TSummaryGeneratorPool") {
  for (int i = 0; i < kWorkers; ++i)
    fJobData.push_back(std::make_unique<TSummaryGeneratorJobData>(aSync, i));
}

TSummaryGeneratorPool::~TSummaryGeneratorPool() {
  Stop();
  fJobData.clear();
}

void TSummaryGeneratorPool::InsertJob(std::unique_ptr<TPoolJob> aJob) {
  std::unique_lock guard(fStopLock);
  if (fStopped) {
    guard.unlock();
    aJob.reset();
    return;
  }
  TThreadPool::InsertJob(std::move(aJob));
}

void TSummaryGeneratorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  if (auto* job = dynamic_cast<TSummaryGeneratorJob*>(aJob.get()))
    job->Request().JobDone();
  aJob.reset();
}

void TSummaryGeneratorPool::JobRefused(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }
void TSummaryGeneratorPool::JobCancelled(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }

void TSummaryGeneratorPool::Stop() {
  {
    std::lock_guard guard(fStopLock);
    if (fStopped)
      return;
    fStopped = true;
  }
  Shutdown();
}

} // namespace qv
