#include "service/lettermill/previewgenerator/pool.h"

#include "service/lettermill/previewgenerator/job.h"

namespace qv {

TPreviewGeneratorPool::TPreviewGeneratorPool(TMREWSynchronizer& aSync)
    : TThreadPool(kWorkers, 0, "TPreviewGeneratorPool") {
  for (int i = 0; i < kWorkers; ++i)
    fJobData.push_back(std::make_unique<TPreviewGeneratorJobData>(aSync, i));
}

TPreviewGeneratorPool::~TPreviewGeneratorPool() {
  Stop();
  fJobData.clear();
}

void TPreviewGeneratorPool::InsertJob(std::unique_ptr<TPoolJob> aJob) {
  std::unique_lock guard(fStopLock);
  if (fStopped) {
    guard.unlock();
    aJob.reset();
    return;
  }
  TThreadPool::InsertJob(std::move(aJob));
}

void TPreviewGeneratorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  if (auto* job = dynamic_cast<TPreviewGeneratorJob*>(aJob.get()))
    job->Request().JobDone();
  aJob.reset();
}

void TPreviewGeneratorPool::JobRefused(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }
void TPreviewGeneratorPool::JobCancelled(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }

void TPreviewGeneratorPool::Stop() {
  {
    std::lock_guard guard(fStopLock);
    if (fStopped)
      return;
    fStopped = true;
  }
  Shutdown();
}

} // namespace qv
