/*
 * Sends found files one of two ways: straight to the resource grabber, or through a pool of jobs
 * that look them up in the catalogue first. LoadModule creates the status and hands it and the
 * grabber to the pool, StartModule starts the pool, StopModule ends it, and UnloadModule takes the
 * pointers back. The calls must come in that order, since the pool is given both objects as bare
 * pointers.
 */
#include "service/lettermill/fontpreindexer.h"

#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontpreindexer/job.h"
#include "service/lettermill/fontpreindexer/pool.h"
#include "service/lettermill/fontpreindexer/status.h"
#include "service/lettermill/resourcegrabber.h"

namespace qv {

TFontPreIndexer::TFontPreIndexer(TLettermillInstance& aService)
    : TLettermillModule(aService), fPool(std::make_unique<TFontPreIndexerPool>(*aService.MainDBSync())) {}

TFontPreIndexer::~TFontPreIndexer() { fPool.reset(); }

void TFontPreIndexer::LoadModule() {
  fResGrabber = &fService->GetModule<TResourceGrabber>();
  fCycleManager = &fService->GetModule<TCycleManager>();
  fStatus = std::make_unique<TFontPreIndexerStatus>(*fCycleManager);
  fPool->SetServiceObjects(fStatus.get(), fResGrabber);
}

void TFontPreIndexer::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TFontPreIndexer::StopModule() {
  fPool->Terminate();
  // Waits for the pool to end, so that no job is running when UnloadModule frees the status.
  fPool->WaitFor(INFINITE);
}

void TFontPreIndexer::UnloadModule() {
  // The pool lets go of the status before it is destroyed, or it would keep a dangling pointer.
  fPool->SetServiceObjects(nullptr, nullptr);
  fStatus.reset();
  fResGrabber = nullptr;
  fCycleManager = nullptr;
}

void TFontPreIndexer::AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData) {
  if (aIndexData->fNotAccessible) {
    fResGrabber->AddFontIndexData(std::move(aIndexData));
    return;
  }
  fPool->AddJob(std::make_unique<TFontPreIndexerJob>(*fPool, std::move(aIndexData)));
}

void TFontPreIndexer::AddFontIndexData(TFontIndexDataList& aIndexData) {
  if (aIndexData.empty())
    return;
  const int32_t count = static_cast<int32_t>(aIndexData.size());
  TFontIndexDataList direct;
  std::vector<std::unique_ptr<TPoolJob>> jobs;
  for (auto& data : aIndexData) {
    // A notification goes to the pool whatever it holds, and its job ends as jrFolderFinished. For
    // files, the first entry decides for the whole set.
    const bool notification = dynamic_cast<TPreIndexerNotification*>(data.get()) != nullptr;
    // A file in a folder whose row was made in this run cannot be catalogued yet.
    if (!notification && !data->fResInfo.empty() && data->fResInfo.front()->fNewPath)
      direct.push_back(std::move(data));
    else
      jobs.push_back(std::make_unique<TFontPreIndexerJob>(*fPool, std::move(data)));
  }
  aIndexData.clear();
  // Told before either hand-over, so items are counted before they can be finished. Five items of
  // which two skip the lookup give UpdateQueued(5, 2).
  if (fStatus)
    fStatus->UpdateQueued(count, static_cast<int32_t>(direct.size()));
  if (!direct.empty())
    fResGrabber->AddFontIndexData(direct);
  fPool->AddJobs(jobs);
}

// ------------------------------------------------------------------ unit

void LettermillFontPreIndexerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillFontPreIndexerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TFontPreIndexer>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillFontPreIndexerUnit);
} // namespace

} // namespace qv
