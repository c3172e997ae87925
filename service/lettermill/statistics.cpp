/*
 * Runs a counting worker as a service module. The worker is made with the module, LoadModule gives
 * it its status object and hooks Refresh to the change events, and StartModule lets it run. From
 * then on an event only sets the worker's wake-up and returns; the counting happens on the
 * worker's own thread. StopModule has to come before UnloadModule, which takes the status object
 * away from the worker.
 */
#include "service/lettermill/statistics.h"

#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/statistics/status.h"
#include "service/lettermill/statistics/worker.h"

namespace qv {

TStatisticsModule::TStatisticsModule(TLettermillInstance& aService)
    : TLettermillModule(aService), fWorker(std::make_unique<TStatisticsWorkerThread>(*aService.MainDBSync())) {}

TStatisticsModule::~TStatisticsModule() { fWorker.reset(); }

void TStatisticsModule::LoadModule() {
  fCycleManager = &fService->GetModule<TCycleManager>();
  fStatus = std::make_unique<TFontStatisticsStatus>(*fCycleManager);
  // The worker keeps a plain pointer and reads it without a lock, so it is set before StartModule
  // runs the thread.
  fWorker->SetStatus(fStatus.get());
  fWorker->SetUpdateInterval(30000);
  fChangeNotifier = &fService->GetModule<TChangeNotifier>();
  fChangeNotifier->AddActiveChangeNotifier(TActiveChangedEvent::Of<&TStatisticsModule::Refresh>(this));
  fChangeNotifier->AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&TStatisticsModule::Refresh>(this));
}

void TStatisticsModule::StartModule() { fWorker->Start(); }

void TStatisticsModule::StopModule() {
  fWorker->Terminate();
  // Terminate only asks; the wait makes sure no count is still running when UnloadModule frees the
  // status object.
  fWorker->WaitFor(INFINITE);
}

void TStatisticsModule::UnloadModule() {
  // Null when LoadModule did not get as far as the notifier.
  if (fChangeNotifier) {
    fChangeNotifier->RemoveActiveChangeNotifier(TActiveChangedEvent::Of<&TStatisticsModule::Refresh>(this));
    fChangeNotifier->RemoveLibraryChangeNotifier(TLibraryChangedEvent::Of<&TStatisticsModule::Refresh>(this));
  }
  // The worker's pointer is cleared before the object behind it is freed.
  fWorker->SetStatus(nullptr);
  fStatus.reset();
  fChangeNotifier = nullptr;
  fCycleManager = nullptr;
}

void TStatisticsModule::Refresh() { fWorker->Refresh(); }

// ------------------------------------------------------------------ unit

void LettermillStatisticsUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillStatisticsUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TStatisticsModule>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillStatisticsUnit);
} // namespace

} // namespace qv
