#include "service/lettermill/resourcegrabber/pool.h"

#include "foundation/utils/garbagecollector.h"
#include "platform/event.h"
#include "service/lettermill/fontindexer.h"
#include "service/lettermill/resourcegrabber.h"

namespace qv {

TResourceGrabberJob::TResourceGrabberJob(TResourceGrabberPool& aPool, std::unique_ptr<TFontIndexData> aIndexData)
    : fPool(&aPool), fIndexData(std::move(aIndexData)) {}

TResourceGrabberJob::~TResourceGrabberJob() = default;

void TResourceGrabberJob::BeforeExecute(int aWorkerId) {
  TPoolJob::BeforeExecute(aWorkerId);
  fJobData = &fPool->JobData(aWorkerId);
}

void TResourceGrabberJob::Execute(int) { fGrabResult = fIndexData->fGrabProc(*fIndexData); }

TResourceGrabberPool::TResourceGrabberPool() : TThreadPool(4, 0, "TResourceGrabberPool") {
  for (int i = 0; i < 4; ++i)
    fJobDataList.push_back(std::make_unique<TResourceGrabberJobData>(i));
  fAbortEvent = NewObjectEvent(this, "fAbortEvent");
}

TResourceGrabberPool::~TResourceGrabberPool() {
  Terminate();
  fAbortEvent->Set();
  Shutdown();
}

void TResourceGrabberPool::SetServiceModules(TResourceGrabberStatus* aStatus, TFontIndexer* aIndexer) {
  fStatus = aStatus;
  fIndexer = aIndexer;
}

void TResourceGrabberPool::SetActive(bool aActive) {
  if (fStatus)
    fStatus->SetActive(aActive);
}

bool TResourceGrabberPool::JobCanStart(TPoolJob&) { return !fAborting; }

void TResourceGrabberPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  auto& job = static_cast<TResourceGrabberJob&>(*aJob);
  // The grab's answer is not consulted: a file that could not be read
  // reaches the indexer without bytes and ends as an error row.
  if (fIndexer && job.fIndexData) {
    if (dynamic_cast<TVaultGrabberJob*>(&job)) {
      fAborting = !fIndexer->AddFontReIndexData(std::move(job.fIndexData), fAbortEvent.get());
      if (JobCount() > 400)
        SleepFor(100);
    } else {
      fAborting = !fIndexer->AddFontIndexData(std::move(job.fIndexData), fAbortEvent.get());
    }
  }
  TThreadPool::JobFinished(std::move(aJob));
}

void TResourceGrabberPool::DoPoolActivated() {
  TThreadPool::DoPoolActivated();
  // Active from the hand-over on, so that no cycle ends between the stage
  // that handed the files over and this pool's first job.
  if (JobCount() > 0)
    SetActive(true);
}

void TResourceGrabberPool::PoolStarted() {
  TThreadPool::PoolStarted();
  SetActive(true);
}

void TResourceGrabberPool::PoolFinished() {
  TThreadPool::PoolFinished();
  IfNoJobQueued([this] { SetActive(false); });
}

} // namespace qv
