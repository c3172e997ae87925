/*
 * Runs the pruning worker as a service module, with one pruning pass at start and the rest on the
 * worker's thread.
 */
#include "service/lettermill/pruner.h"

#include "service/lettermill/pruner/worker.h"

namespace qv {

void LettermillPrunerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(LettermillPrunerUnit, 50); break;
    case ieInitialize: TAbstractLettermillModule::Register<TPruner>(); break;
    case ieFinalize: break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillPrunerUnit);
} // namespace

TPruner::TPruner(TLettermillInstance& aService) : TLettermillModule(aService) {
  if (!aService.MainDBSync())
    RaiseError("The database synchroniser does not exist");
  fWorker = std::make_unique<TPrunerWorker>(*aService.MainDBSync());
}

TPruner::~TPruner() { fWorker.reset(); }

void TPruner::StartModule() {
  // Runs on the caller's thread before the worker starts, so the two never use the worker's
  // connection at the same time.
  fWorker->PerformInitialPruning(Service().FirstSessionRun());
  fWorker->Start();
}

void TPruner::StopModule() {
  fWorker->Terminate();
  // Waits for a pruning already under way to finish.
  fWorker->WaitFor();
}

} // namespace qv
