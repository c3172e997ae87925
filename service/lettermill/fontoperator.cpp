/*
 * Runs font operations as a service module: the unit hook registers it, loading wires the worker
 * pool to the other modules, and requests then enter the pool as jobs. The pool exists from
 * construction on, gets its collaborators in LoadModule and is started by StartModule.
 */
#include "service/lettermill/fontoperator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontoperator/job.h"
#include "service/lettermill/fontoperator/pool.h"
#include "service/lettermill/fontoperator/status.h"
#include "service/lettermill/fontstatusmonitor.h"
#include "service/lettermill/resourcemanager.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"

namespace qv {

void LettermillFontOperatorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(LettermillFontOperatorUnit, 50); break;
    case ieInitialize: TAbstractLettermillModule::Register<TFontOperator>(); break;
    case ieFinalize: break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillFontOperatorUnit);
} // namespace

int TFontOperator::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.FontOperator");
  return tag;
}

TFontOperator::TFontOperator(TLettermillInstance& aService) : TLettermillModule(aService) {
  // The pool takes the synchroniser by reference, so a service without one fails here.
  if (!aService.MainDBSync())
    RaiseError("The database synchronisers do not exist");
  fPool = std::make_unique<TFontOperatorPool>(1, *aService.MainDBSync());
}

// The pool goes first by hand; member order alone would destroy fStatus before it, while the pool
// was given a raw pointer to that status.
TFontOperator::~TFontOperator() { fPool.reset(); }

void TFontOperator::LoadModule() {
  fCycleManager = &Service().GetModule<TCycleManager>();
  TFontOperatorInitObject init;
  init.ResourceManager = &Service().GetModule<TResourceManager>();
  init.FontStatusMonitor = &Service().GetModule<TFontStatusMonitor>();
  init.ChangeNotifier = &Service().GetModule<TChangeNotifier>();
  // Created before Init, which receives it as a raw pointer; fStatus stays the owner.
  fStatus = std::make_unique<TFontOperatorStatus>(*fCycleManager);
  init.OperatorStatus = fStatus.get();
  init.ActiveCache = &fPool->ActiveCache();
  fPool->Init(init);
}

void TFontOperator::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TFontOperator::StopModule() { fPool->Stop(); }

void TFontOperator::UnloadModule() {
  fStatus.reset();
  fCycleManager = nullptr;
}

void TFontOperator::PerformOperation(TFontOperatorRequest& aRequest) {
  fPool->InsertJob(std::make_unique<TFontOperatorJob>(*this, aRequest));
}

void TFontOperator::SetLoaderInterface(IFontLoaderInterface* aIntf) { fPool->JobDataList().SetLoaderInterface(aIntf); }

uint32_t TFontOperator::SessionTimeout() {
  try {
    const int32_t value = Service().GetModule<TServiceSettings>().Settings().ReadInteger(
        kSettingsSection, kSessionTimeoutKey, kDefaultSessionTimeout);
    // Zero and negative settings fall back to the default of 120000 ms, as does a setting that
    // cannot be read; the cast alone would turn -1 into 4294967295.
    return value > 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(kDefaultSessionTimeout);
  } catch (const Exception&) {
    return kDefaultSessionTimeout;
  }
}

} // namespace qv
