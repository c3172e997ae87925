/*
 * Feeds font data to a worker pool that reads their bytes, except that data marked not accessible
 * and handed in singly skips the pool and goes straight to the indexer. LoadModule must come
 * first, as it gives the pool its status object and the indexer; StopModule ends the workers
 * before UnloadModule takes both away again.
 */
#include "service/lettermill/resourcegrabber.h"

#include "service/lettermill/fontindexer.h"
#include "service/lettermill/resourcegrabber/pool.h"

namespace qv {

TResourceGrabberStatus::TResourceGrabberStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

TResourceGrabberStatus::~TResourceGrabberStatus() { Unregister(); }

TResourceGrabber::TResourceGrabber(TLettermillInstance& aService)
    : TLettermillModule(aService), fPool(std::make_unique<TResourceGrabberPool>()) {}

// fStatus is declared after fPool and would be destroyed before it, so the pool, which holds a raw
// pointer to it, is ended here first.
TResourceGrabber::~TResourceGrabber() { fPool.reset(); }

void TResourceGrabber::LoadModule() {
  fIndexer = &fService->GetModule<TFontIndexer>();
  fCycleManager = &fService->GetModule<TCycleManager>();
  fStatus = std::make_unique<TResourceGrabberStatus>(*fCycleManager);
  fPool->SetServiceModules(fStatus.get(), fIndexer);
}

void TResourceGrabber::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TResourceGrabber::StopModule() {
  fPool->Terminate();
  fPool->WaitFor(INFINITE);
}

void TResourceGrabber::UnloadModule() {
  // Cut the pool's raw pointers before the status object dies, or a late SetActive would use a
  // freed object.
  fPool->SetServiceModules(nullptr, nullptr);
  fStatus.reset();
  fIndexer = nullptr;
}

void TResourceGrabber::AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData) {
  if (const TResourceInformation* main = aIndexData->MainFile())
    LogText("Grabber: AddFontIndexData \"%s\"", {main->fPathInfo.Path + main->fPathInfo.FullName});
  // Such data needs no worker; without an indexer it is dropped when this call returns.
  if (aIndexData->fNotAccessible) {
    if (fIndexer)
      fIndexer->AddFontIndexData(std::move(aIndexData), nullptr);
    return;
  }
  fPool->AddJob(std::make_unique<TResourceGrabberJob>(*fPool, std::move(aIndexData)));
}

void TResourceGrabber::AddFontIndexData(TFontIndexDataList& aIndexData) {
  LogText("Grabber: AddFontIndexDataList \"%d\"", {static_cast<int64_t>(aIndexData.size())});
  if (aIndexData.empty())
    return;
  std::vector<std::unique_ptr<TPoolJob>> jobs;
  jobs.reserve(aIndexData.size());
  for (auto& data : aIndexData)
    jobs.push_back(std::make_unique<TResourceGrabberJob>(*fPool, std::move(data)));
  // The items are null after the moves, so none may stay in the list.
  aIndexData.clear();
  fPool->AddJobs(jobs);
}

void TResourceGrabber::AddFontReIndexData(std::unique_ptr<TFontIndexData> aIndexData) {
  fPool->InsertJob(std::make_unique<TVaultGrabberJob>(*fPool, std::move(aIndexData)));
}

// ------------------------------------------------------------------ unit

void LettermillResourceGrabberUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillResourceGrabberUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TResourceGrabber>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillResourceGrabberUnit);
} // namespace

} // namespace qv
