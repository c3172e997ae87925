#pragma once
// TFontPreIndexer: between the font locator and the resource grabber. For
// every found file it decides from the catalogue alone whether the file is
// indexed already and unchanged (then its rows are only marked as seen) or
// new or changed (then it goes on to be read and indexed). Files in a folder
// whose row the locator has just made skip the lookup.
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontindexer/indexdata.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TCycleManager;
class TFontPreIndexerPool;
class TFontPreIndexerStatus;
class TResourceGrabber;

QV_DECLARE_EXCEPTION(EFontPreIndexerException, ELettermillModuleException);

class TFontPreIndexer : public TLettermillModule {
  QV_OBJECT(TFontPreIndexer, EFontPreIndexerException)

public:
  explicit TFontPreIndexer(TLettermillInstance& aService);
  ~TFontPreIndexer() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // One file: an unreachable one goes straight to the grabber, any other
  // gets a lookup.
  void AddFontIndexData(std::unique_ptr<TFontIndexData> aIndexData);
  // The locator's hand-over of a commit pass: the items pass here, the list
  // stays the caller's (and is left empty).
  void AddFontIndexData(TFontIndexDataList& aIndexData);

  TFontPreIndexerPool& Pool() { return *fPool; }
  TFontPreIndexerStatus* Status() const { return fStatus.get(); }

private:
  TResourceGrabber* fResGrabber = nullptr;
  TCycleManager* fCycleManager = nullptr;
  std::unique_ptr<TFontPreIndexerStatus> fStatus;
  std::unique_ptr<TFontPreIndexerPool> fPool;
};

// Registers TFontPreIndexer as a module at priority 50.
void LettermillFontPreIndexerUnit(TInitializerEvent aEvent);

} // namespace qv
