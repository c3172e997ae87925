#pragma once
// TFontReIndexer: re-reads every catalogued font when what the catalogue
// learnt of them is stale: after a change of the system locale (names are
// read in the user's language; the locale seen last is the setting
// system/lcid) or when a schema upgrade asks for it (system row reindex =
// 1). At load it marks the fonts ("R": re-index, then available; "S":
// re-index, then missing) and empties features_fonts; at start it hands
// every marked font to the resource grabber's re-index queue, whose jobs
// read the font's stored copy from the vault through this module. Marks
// left by an interrupted run are resumed at the next start.
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontindexer/indexdata.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TMREWSClient;
class TResourceGrabber;
class TResourceVault;
class TServiceSettings;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontReIndexerException, ELettermillModuleException);

class TFontReIndexer : public TLettermillModule, public TResourceSource {
  QV_OBJECT(TFontReIndexer, EFontReIndexerException)

public:
  // Opens its connection and "DBMain" client, both "TFontReIndexer".
  explicit TFontReIndexer(TLettermillInstance& aService);
  ~TFontReIndexer() override;

  void LoadModule() override;
  void StartModule() override;
  void UnloadModule() override;

  // The fonts handed to the re-index queue at the last start.
  int QueuedCount() const { return fQueued; }

  // The data loader of a re-index job: the vault's bytes of the data's
  // vault id as its resource informations (a second file when stored).
  bool GetResources(TFontIndexData& aIndexData) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  // True when the locale changed since the last start (stores the new one).
  bool CheckLocale();
  // True when the catalogue asks for a re-index (the request is reset).
  bool CheckForcedReIndex();
  void MarkCatalogue();
  int ResumeReIndexing();

  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  TResourceVault* fVault = nullptr;
  TResourceGrabber* fGrabber = nullptr;
  TServiceSettings* fSettings = nullptr;
  int fQueued = 0;
};

// The unit's initialisation procedure (priority 50): registers the module class.
void LettermillFontReIndexerUnit(TInitializerEvent aEvent);

} // namespace qv
