#pragma once
// TStatisticsModule: keeps two numbers for the status report, the fonts of
// the catalogue that are available and those that are active, recounted by
// its worker at start and after every library or active-font change.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TChangeNotifier;
class TCycleManager;
class TFontStatisticsStatus;
class TStatisticsWorkerThread;

QV_DECLARE_EXCEPTION(EStatisticsModuleException, ELettermillModuleException);

class TStatisticsModule : public TLettermillModule {
  QV_OBJECT(TStatisticsModule, EStatisticsModuleException)

public:
  explicit TStatisticsModule(TLettermillInstance& aService);
  ~TStatisticsModule() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Wakes the worker; also the handler of the change events.
  void Refresh();

  TStatisticsWorkerThread& Worker() { return *fWorker; }
  TFontStatisticsStatus* Status() const { return fStatus.get(); }

private:
  TCycleManager* fCycleManager = nullptr;
  TChangeNotifier* fChangeNotifier = nullptr;
  std::unique_ptr<TStatisticsWorkerThread> fWorker;
  std::unique_ptr<TFontStatisticsStatus> fStatus;
};

// Registers TStatisticsModule as a module at priority 50.
void LettermillStatisticsUnit(TInitializerEvent aEvent);

} // namespace qv
