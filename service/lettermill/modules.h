#pragma once
// TLettermillModule: the base of every service module. Its lock guards the
// module's own state (Acquire/Release); the lifecycle operations are empty
// here, so a module overrides only those it needs.
#include "foundation/threading/synchronisation.h"
#include "service/lettermill/main.h"

namespace qv {

class TLettermillModule : public TAbstractLettermillModule {
  QV_OBJECT(TLettermillModule, ELettermillModuleException)

public:
  explicit TLettermillModule(TLettermillInstance& aService);
  ~TLettermillModule() override;

  void Acquire() { fLock.Acquire(); }
  void Release() { fLock.Release(); }

  void LoadModule() override {}
  void StartModule() override {}
  void StopModule() override {}
  void UnloadModule() override {}
  void ModulesStarted() override {}
  void ModulesStopped() override {}

protected:
  TCriticalSection fLock;
};

} // namespace qv
