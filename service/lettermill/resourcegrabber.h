#pragma once
// TResourceGrabber: reads the bytes of every new or changed font file on one
// of its four workers and hands the data on to the indexer. Files run newest
// hand-over first; re-index data (bytes from the vault) runs after every
// file. Once the indexer refuses a data (its pool is stopping), every job
// still queued is dropped unread.
#include "foundation/utils/initializer.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontindexer/indexdata.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TFontIndexer;
class TResourceGrabberPool;

QV_DECLARE_EXCEPTION(EResourceGrabberException, ELettermillModuleException);

// Its report section is empty; its activity takes part in the cycle.
class TResourceGrabberStatus final : public TCycleStatusObject {
  QV_OBJECT(TResourceGrabberStatus, ECycleManagerException)

public:
  explicit TResourceGrabberStatus(TCycleManager& aCycleManager);
  ~TResourceGrabberStatus() override;
};

class TResourceGrabber : public TLettermillModule {
  QV_OBJECT(TResourceGrabber, EResourceGrabberException)

public:
  explicit TResourceGrabber(TLettermillInstance& aService);
  ~TResourceGrabber() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // An unreachable file goes to the indexer at once; any other is read first.
  void AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData);
  // Every data of the list is read (the items pass, the list is left empty).
  void AddFontIndexData(TFontIndexDataList& aIndexData);
  // Re-index data, read after every file.
  void AddFontReIndexData(std::unique_ptr<TFontIndexData> aIndexData);

  TResourceGrabberPool& Pool() { return *fPool; }

private:
  TFontIndexer* fIndexer = nullptr;
  std::unique_ptr<TResourceGrabberPool> fPool;
  TCycleManager* fCycleManager = nullptr;
  std::unique_ptr<TResourceGrabberStatus> fStatus;
};

// Registers TResourceGrabber as a module at priority 50.
void LettermillResourceGrabberUnit(TInitializerEvent aEvent);

} // namespace qv
