/*
 * Wraps the indexer pool as a service module: data handed in becomes a job for the pool. The pool
 * exists from construction on, but gets its status object and the other modules only in
 * LoadModule. The order is load, start, stop, unload, since the pool is given pointers that
 * UnloadModule takes away again.
 */
#include "service/lettermill/fontindexer.h"

#include "foundation/utils/garbagecollector.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontindexer/job.h"
#include "service/lettermill/fontindexer/pool.h"
#include "service/lettermill/fontindexer/status.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/resourcemanager.h"

namespace qv {

TFontIndexer::TFontIndexer(TLettermillInstance& aService)
    : TLettermillModule(aService), fPool(std::make_unique<TFontIndexerPool>(*aService.MainDBSync(), &aService)) {}

// The pool goes first; by declaration order fStatus would be destroyed before it, while the pool
// could still hold a pointer to it.
TFontIndexer::~TFontIndexer() { fPool.reset(); }

void TFontIndexer::LoadModule() {
  fCycleManager = &fService->GetModule<TCycleManager>();
  fResourceManager = &fService->GetModule<TResourceManager>();
  fChangeNotifier = &fService->GetModule<TChangeNotifier>();
  fLocator = &fService->GetModule<TFontLocator>();
  fStatus = std::make_unique<TFontIndexerStatus>(*fCycleManager);
  fPool->SetServiceModules(fStatus.get(), fResourceManager, fLocator, fChangeNotifier);
}

void TFontIndexer::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TFontIndexer::StopModule() {
  fPool->Terminate();
  // The wait has no time limit, so that the pool has ended before UnloadModule withdraws the
  // modules.
  fPool->WaitFor(INFINITE);
}

void TFontIndexer::UnloadModule() {
  // Cleared in the pool before fStatus is destroyed, so that no dangling pointer is left there.
  // The locator alone stays set, here and in the pool.
  fPool->SetServiceModules(nullptr, nullptr, fLocator, nullptr);
  fStatus.reset();
  fCycleManager = nullptr;
  fResourceManager = nullptr;
  fChangeNotifier = nullptr;
}

bool TFontIndexer::AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData, platform::Event* aAbortEvent) {
  if (fStatus)
    fStatus->UpdateQueueCount(1, 0);
  if (aIndexData->fResInfo.empty()) {
    TGarbageCollector::Collect(std::move(aIndexData));
    return false;
  }
  // Read before the call below, whose arguments move aIndexData away. Only the first file's size
  // is counted.
  const int32_t size = static_cast<int32_t>(aIndexData->fResInfo.front()->fSize);
  return fPool->AddJob(std::make_unique<TFontIndexerJob>(std::move(aIndexData)), size, aAbortEvent);
}

bool TFontIndexer::AddFontReIndexData(std::unique_ptr<TFontIndexData> aReIndexData, platform::Event* aAbortEvent) {
  if (fStatus)
    fStatus->UpdateQueueCount(1, 1);
  if (aReIndexData->fResInfo.empty()) {
    TGarbageCollector::Collect(std::move(aReIndexData));
    return false;
  }
  const int32_t size = static_cast<int32_t>(aReIndexData->fResInfo.front()->fSize);
  return fPool->AddJob(std::make_unique<TFontReIndexerJob>(std::move(aReIndexData)), size, aAbortEvent);
}

// ------------------------------------------------------------------ unit

void LettermillFontIndexerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillFontIndexerUnit, 50);
      break;
    case ieInitialize:
      // The module class is registered in this step, not at ieRegister, which records only the
      // unit function and its priority.
      TAbstractLettermillModule::Register<TFontIndexer>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillFontIndexerUnit);
} // namespace

} // namespace qv
