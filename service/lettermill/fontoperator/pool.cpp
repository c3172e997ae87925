#include "service/lettermill/fontoperator/pool.h"

#include "service/fontstatusmonitor/installed.h"
#include "service/lettermill/fontoperator/job.h"
#include "service/lettermill/fontoperator/status.h"
#include "service/lettermill/fontstatusmonitor.h"

namespace qv {

TFontOperatorPool::TFontOperatorPool(int aPoolSize, TMREWSynchronizer& aSynchroniser)
    : TThreadPool(aPoolSize == 1 ? 1 : 0, 0, "TFontOperatorPool") {
  // One worker: the registry, the catalogue and the session are changed by
  // one operation at a time, and the active cache is read without a lock.
  if (aPoolSize != 1)
    RaiseError("Only 1 worker thread is supported read comment on top of this unit !!");
  fActiveCache = std::make_unique<TFontOperatorActiveCache>(aSynchroniser);
  fJobData = std::make_unique<TFontOperatorJobDataList>(aPoolSize, aSynchroniser);
}

TFontOperatorPool::~TFontOperatorPool() {
  Stop();
  fJobData.reset();
  fActiveCache.reset();
}

void TFontOperatorPool::Init(const TFontOperatorInitObject& aInit) {
  fFontStatusMonitor = aInit.FontStatusMonitor;
  fStatus = aInit.OperatorStatus;
  fJobData->Init(aInit);
}

void TFontOperatorPool::InsertJob(std::unique_ptr<TPoolJob> aJob) {
  std::unique_lock guard(fStopLock);
  if (fStopped) {
    guard.unlock();
    aJob.reset();
    return;
  }
  // The operator's registry changes are not to be read back while it works.
  if (fFontStatusMonitor)
    fFontStatusMonitor->Installed().SetEnabled(false);
  TThreadPool::InsertJob(std::move(aJob));
}

bool TFontOperatorPool::JobCanStart(TPoolJob& aJob) {
  fActiveCache->Update();
  const uint32_t id = ++fOperationId;
  if (auto* job = dynamic_cast<TFontOperatorJob*>(&aJob)) {
    job->SetOperationId(id);
    std::lock_guard guard(fStopLock);
    fRunning = job;
    // A stop that came first ends the job's waits at once.
    if (fStopped)
      job->Terminate();
  }
  return true;
}

void TFontOperatorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  {
    std::lock_guard guard(fStopLock);
    fRunning = nullptr;
  }
  if (fStatus && fFontStatusMonitor && fStatus->Succeeded() > 0)
    fFontStatusMonitor->FontChangeNeeded(fOperationId.load());
  aJob.reset();
}

void TFontOperatorPool::JobRefused(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }
void TFontOperatorPool::JobCancelled(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }

void TFontOperatorPool::PoolFinished() {
  if (fStatus)
    fStatus->SetInactive();
  if (fFontStatusMonitor)
    fFontStatusMonitor->Installed().SetEnabled(true);
}

void TFontOperatorPool::Stop() {
  {
    std::lock_guard guard(fStopLock);
    if (fStopped)
      return;
    fStopped = true;
    // The running job's wait for a session client ends now.
    if (fRunning)
      fRunning->Terminate();
  }
  Shutdown();
}

} // namespace qv
