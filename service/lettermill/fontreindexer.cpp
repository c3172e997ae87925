/*
 * Keeps the list of fonts to re-index in the catalogue itself: LoadModule may rewrite their
 * available column, and StartModule reads the marks back from there, whichever run has set them.
 * Each marked pair of vault and collection id becomes an index data with this module as its
 * source, which GetResources later fills from the vault. LoadModule has to come first, as it
 * fetches the modules the other methods use. Catalogue access goes through fDBConn, inside a
 * section of fDBSync.
 */
#include "service/lettermill/fontreindexer.h"

#include "foundation/debug/logging.h"
#include "platform/locale.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/resourcegrabber.h"
#include "service/lettermill/resourcevault.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/threading/mrewsync.h"

namespace qv {

void LettermillFontReIndexerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(LettermillFontReIndexerUnit, 50); break;
    case ieInitialize: TAbstractLettermillModule::Register<TFontReIndexer>(); break;
    case ieFinalize: break;
  }
}

namespace {
// Hands over the unit procedure during static initialisation, so no other code here has to call
// it.
const TUnitRegistration gRegistration(LettermillFontReIndexerUnit);
} // namespace

int TFontReIndexer::LogTagId() {
  // A static local: the tag is registered at the first call, and later calls return the same
  // number.
  static const int tag = TLogCollector::RegLogTag("Modules.FontReIndexer");
  return tag;
}

TFontReIndexer::TFontReIndexer(TLettermillInstance& aService) : TLettermillModule(aService) {
  // Tested first, because the client below is created from the synchroniser.
  if (!aService.MainDBSync())
    RaiseError("The database synchroniser does not exist");
  fDBConn = TMainDBMgr::NewConnection("TFontReIndexer");
  fDBSync = aService.MainDBSync()->NewClient("TFontReIndexer");
}

TFontReIndexer::~TFontReIndexer() {
  fDBSync.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

void TFontReIndexer::LoadModule() {
  fVault = &Service().GetModule<TResourceVault>();
  fGrabber = &Service().GetModule<TResourceGrabber>();
  fSettings = &Service().GetModule<TServiceSettings>();
  bool mark = false;
  // Both checks run, even if the first already asks for marking. Joined with a short-circuit "or",
  // a locale change would leave the forced request standing, and the next load would mark
  // everything again.
  if (CheckLocale()) {
    LogText("System LCID change detected, marking database for re-indexing");
    mark = true;
  }
  if (CheckForcedReIndex()) {
    LogText("ForcedReIndex detected, marking database for re-indexing");
    mark = true;
  }
  if (mark)
    MarkCatalogue();
}

void TFontReIndexer::StartModule() { fQueued = ResumeReIndexing(); }

void TFontReIndexer::UnloadModule() {
  fVault = nullptr;
  fGrabber = nullptr;
  fSettings = nullptr;
}

bool TFontReIndexer::CheckLocale() {
  TLettermillDBSettings& settings = fSettings->Settings();
  const std::string current = std::to_string(platform::GetSystemDefaultLCID());
  std::string stored;
  // With nothing stored there is no earlier locale to differ from, so the current one becomes the
  // baseline and no re-index is asked for.
  if (!settings.ReadStringEx("system", "lcid", stored)) {
    settings.BeginUpdate();
    settings.WriteString("system", "lcid", current);
    settings.EndUpdate();
    return false;
  }
  if (stored == current)
    return false;
  LogText("[ StartServiceObjects ] Change of LCID found, marking database for reindexing");
  // Storing the new value makes the change count once: with "1033" stored and 1031 current this
  // call returns true, and the next one finds them equal.
  settings.BeginUpdate();
  settings.WriteString("system", "lcid", current);
  settings.EndUpdate();
  return true;
}

bool TFontReIndexer::CheckForcedReIndex() {
  // A write section although it starts with a read, since the request is reset in the same
  // section.
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 1, 10);
  auto rows = fDBConn->NewResultSet();
  if (!fDBConn->Query(std::string_view("SELECT value FROM system WHERE name = 'reindex'"), rows.get()))
    RaiseError("Failed to read the re-index request: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  // A missing row and any value other than 1 both mean that no re-index was asked for.
  if (!rows->FetchRow(row) || RowInt(*row, 0) != 1)
    return false;
  if (!fDBConn->Query(std::string_view("UPDATE system SET value = 0 WHERE name = 'reindex'")))
    RaiseError("Failed to reset the re-index request: %s", {fDBConn->GetLastError()});
  return true;
}

void TFontReIndexer::MarkCatalogue() {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 10, 128);
  try {
    // The three statements take effect together or not at all. Rows already at R or S match
    // neither update, so marks left from an earlier run keep their meaning.
    TDBTransaction transaction(*fDBConn);
    for (const char* sql : {"UPDATE fonts SET available = 'R' WHERE available = 'Y'",
                            "UPDATE fonts SET available = 'S' WHERE available = 'N'", "DELETE FROM features_fonts"})
      if (!fDBConn->Query(std::string_view(sql)))
        RaiseError("Failed to invalidate database: %s", {fDBConn->GetLastError()});
    transaction.Commit();
  } catch (const Exception& e) {
    // The catalogue stays as it was; the fonts keep their information.
    LogError("%s", {e.Message()});
  }
}

int TFontReIndexer::ResumeReIndexing() {
  std::vector<std::pair<int32_t, int32_t>> marked;  // vault id, collection id
  {
    // The block ends the read section before the jobs are queued, so the catalogue is not held
    // while the grabber takes them.
    TMREWSSection section(*fDBSync, TMREWSAction::acRead, 13, 127);
    auto rows = fDBConn->NewResultSet();
    // DISTINCT queues a pair once: three marked fonts with vault id 7 and collection id 2 give one
    // job.
    if (!fDBConn->Query(
            std::string_view("SELECT DISTINCT vault_id, collection_id FROM fonts WHERE available IN ('R', 'S')"),
            rows.get()))
      RaiseError("Failed to resume indexing: %s", {fDBConn->GetLastError()});
    TDBRow* row = nullptr;
    while (rows->FetchRow(row))
      marked.emplace_back(static_cast<int32_t>(RowInt(*row, 0)), static_cast<int32_t>(RowInt(*row, 1)));
  }
  if (marked.empty())
    return 0;
  LogText("Resuming Re-Indexing, %d items waiting", {static_cast<int64_t>(marked.size())});
  for (const auto& [vaultId, collectionId] : marked) {
    // The data carries only the two ids at this point; its bytes are loaded through this module
    // when they are needed.
    auto data = std::make_unique<TFontIndexData>(TGrabResourceProc{this});
    data->fVaultId = vaultId;
    data->fCollectionId = collectionId;
    fGrabber->AddFontReIndexData(std::move(data));
  }
  return static_cast<int>(marked.size());
}

bool TFontReIndexer::GetResources(TFontIndexData& aIndexData) {
  TResourceVault* vault = fVault;
  // UnloadModule sets fVault to null, and from then on a request gets no data.
  if (!vault)
    return false;
  std::unique_ptr<uint8_t[]> first, second;
  uint32_t size1 = 0, size2 = 0;
  const bool result = vault->GetResourceInMem(aIndexData.fVaultId, first, size2, size1, second);
  if (first) {
    TResourceInformation& info = aIndexData.AddResource();
    info.fData = std::move(first);
    info.fDataSize = size1;
    info.fSize = size1;
  }
  // The second file is optional and is left out when it is null or empty.
  if (second && size2 > 0) {
    TResourceInformation& info = aIndexData.AddResource();
    info.fData = std::move(second);
    info.fDataSize = size2;
    info.fSize = size2;
  }
  // This is the vault's own answer; it does not depend on how many resources were added above.
  return result;
}

} // namespace qv
