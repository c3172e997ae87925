#pragma once
// TFontIndexer: reads each new or changed font file (its bytes already in
// memory) on one of four workers and writes what it learns into the
// catalogue through its pool, the catalogue writer.
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontindexer/indexdata.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TChangeNotifier;
class TCycleManager;
class TFontIndexerPool;
class TFontIndexerStatus;
class TFontLocator;
class TResourceManager;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EFontIndexerException, ELettermillModuleException);

class TFontIndexer : public TLettermillModule {
  QV_OBJECT(TFontIndexer, EFontIndexerException)

public:
  explicit TFontIndexer(TLettermillInstance& aService);
  ~TFontIndexer() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Takes the data; false when it has no file (no job is made) or the pool
  // is stopping. May hold the caller back while too many bytes wait.
  bool AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData, platform::Event* aAbortEvent);
  bool AddFontReIndexData(std::unique_ptr<TFontIndexData> aReIndexData, platform::Event* aAbortEvent);

  TFontIndexerPool& Pool() { return *fPool; }
  TFontIndexerStatus* Status() const { return fStatus.get(); }

private:
  std::unique_ptr<TFontIndexerPool> fPool;
  std::unique_ptr<TFontIndexerStatus> fStatus;
  TResourceManager* fResourceManager = nullptr;
  TFontLocator* fLocator = nullptr;
  TCycleManager* fCycleManager = nullptr;
  TChangeNotifier* fChangeNotifier = nullptr;
};

// Registers TFontIndexer as a module at priority 50.
void LettermillFontIndexerUnit(TInitializerEvent aEvent);

} // namespace qv
