#pragma once
// TFontOperator: the service module that carries out font operations for
// clients: installing and uninstalling fonts machine-wide, activating them
// in a user session, repairing registry issues (and the other operations of
// TFontOperation as they come). A request becomes a job on a pool of one
// worker, so operations run one at a time in arrival order; the result
// arrives through the request's handlers.
//
// Jobs reach a user session through the loader interface that the OPER pipe
// node hands over.
#include "service/lettermill/fontoperator/request.h"
#include "service/lettermill/modules.h"

#include <cstdint>
#include <memory>

namespace qv {

class IFontLoaderInterface;
class TCycleManager;
class TFontOperatorPool;
class TFontOperatorStatus;

class TFontOperator : public TLettermillModule {
  QV_OBJECT(TFontOperator, EFontOperatorException)

public:
  // Settings section and key: how long (ms) a job waits for a session
  // client's answer before it takes the client as gone.
  static constexpr const char* kSettingsSection = "fontoperator";
  static constexpr const char* kSessionTimeoutKey = "sessiontimeout";
  static constexpr int32_t kDefaultSessionTimeout = 120000;

  explicit TFontOperator(TLettermillInstance& aService);
  ~TFontOperator() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Queues the operation and returns; the job holds its own reference.
  void PerformOperation(TFontOperatorRequest& aRequest);
  // nullptr clears it; only while no job waits on the old one.
  void SetLoaderInterface(IFontLoaderInterface* aIntf);
  // The session wait's bound, from the settings (read per job).
  uint32_t SessionTimeout();

  TFontOperatorPool& Pool() { return *fPool; }
  TFontOperatorStatus* Status() { return fStatus.get(); }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  TCycleManager* fCycleManager = nullptr;
  std::unique_ptr<TFontOperatorPool> fPool;
  std::unique_ptr<TFontOperatorStatus> fStatus;
};

// Registers TFontOperator as a module at priority 50.
void LettermillFontOperatorUnit(TInitializerEvent aEvent);

} // namespace qv
