#pragma once
// TPruner: the module that keeps the catalogue's resource rows and the
// cache folder from piling up: at the first service start since the machine
// started (during its own start, before other modules work) it removes the
// temporary copies and their rows, and every hour after that the rows of
// resources long gone (see pruner/worker.h).
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TPrunerWorker;

QV_DECLARE_EXCEPTION(EPrunerException, ELettermillModuleException);

class TPruner : public TLettermillModule {
  QV_OBJECT(TPruner, EPrunerException)

public:
  explicit TPruner(TLettermillInstance& aService);
  ~TPruner() override;

  void StartModule() override;
  void StopModule() override;

  TPrunerWorker& Worker() { return *fWorker; }

private:
  std::unique_ptr<TPrunerWorker> fWorker;
};

// The unit's initialisation procedure (priority 50): registers the module class.
void LettermillPrunerUnit(TInitializerEvent aEvent);

} // namespace qv
