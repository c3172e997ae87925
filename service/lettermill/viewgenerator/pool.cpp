#include "service/lettermill/viewgenerator/pool.h"

#include "service/lettermill/viewgenerator/job.h"

namespace qv {

TViewGeneratorPool::TViewGeneratorPool(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync)
    : TThreadPool(kWorkers, 0, "TViewGeneratorPool") {
  for (int i = 0; i < kWorkers; ++i)
    fJobData.push_back(std::make_unique<TViewGeneratorJobData>(aMainSync, aViewSync, i));
}

TViewGeneratorPool::~TViewGeneratorPool() {
  Stop();
  fJobData.clear();
}

bool TViewGeneratorPool::JobCanStart(TPoolJob& aJob) {
  // JobCount no longer counts the job just taken.
  if (JobCount() > 1)
    if (auto* job = dynamic_cast<TViewGeneratorJob*>(&aJob))
      job->Request().SetAborted(true);
  return true;
}

void TViewGeneratorPool::InsertJob(std::unique_ptr<TPoolJob> aJob) {
  std::unique_lock guard(fStopLock);
  if (fStopped) {
    guard.unlock();
    aJob.reset();
    return;
  }
  TThreadPool::InsertJob(std::move(aJob));
}

void TViewGeneratorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }
void TViewGeneratorPool::JobRefused(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }
void TViewGeneratorPool::JobCancelled(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }

void TViewGeneratorPool::Stop() {
  {
    std::lock_guard guard(fStopLock);
    if (fStopped)
      return;
    fStopped = true;
  }
  Shutdown();
}

} // namespace qv
