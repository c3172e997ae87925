/*
 * Reads the list of ignored fonts and deletes rows from it, over a database connection that
 * belongs to this module alone. Both statements are prepared in the constructor and reused for
 * every call, so each operation holds the module lock while it uses them. After that lock it
 * enters a section of the shared "DBMain" synchroniser, for reading when listing and for writing
 * when deleting. The change notifier is held only between LoadModule and UnloadModule.
 */
#include "service/lettermill/ignoredfonts.h"

#include "foundation/lists/cardinallist.h"
#include "service/db.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

namespace qv {

TIgnoredFontsModule::TIgnoredFontsModule(TLettermillInstance& aService)
    : TLettermillModule(aService), fDBConn(TMainDBMgr::NewConnection("IgnoredFontsModule")) {
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("TIgnoredFontsModule: the \"DBMain\" synchroniser does not exist");
  fDBSync = sync->NewClient("IgnoredFontsModule");
  fSelIgnored = fDBConn->NewQuery();
  if (!fSelIgnored->Prepare(std::string_view("  SELECT     id,     description,     fonttype_id,     inserted   FROM "
                                             "    fonts_ignored ")))
    RaiseError("Failed to prepare query fSelIgnored: %s", {fDBConn->GetLastError()});
  fDelIgnored = fDBConn->NewQuery();
  if (!fDelIgnored->Prepare(std::string_view("  DELETE FROM     fonts_ignored   WHERE     id = :id ")))
    RaiseError("Failed to prepare query fDelIgnored: %s", {fDBConn->GetLastError()});
}

TIgnoredFontsModule::~TIgnoredFontsModule() {
  // The statements go before the connection they were prepared on is closed.
  fSelIgnored.reset();
  fDelIgnored.reset();
  try {
    // An exception leaving a destructor would end the process, so a failing disconnect is
    // swallowed.
    fDBConn->Disconnect();
  } catch (...) {
  }
}

void TIgnoredFontsModule::LoadModule() { fChangeNotifier = &fService->GetModule<TChangeNotifier>(); }

void TIgnoredFontsModule::UnloadModule() { fChangeNotifier = nullptr; }

std::unique_ptr<TDBResultSet> TIgnoredFontsModule::GetIgnoredList() {
  std::lock_guard guard(fModuleLock);
  TMREWSSection section(*fDBSync, TMREWSAction::acRead, 40, 20);
  std::unique_ptr<TDBResultSet> rows = fDBConn->NewResultSet();
  fSelIgnored->Reset();
  if (!fSelIgnored->Execute(rows.get())) {
    rows.reset();
    RaiseError("Query execute failed: %s", {fDBConn->GetLastError()});
  }
  return rows;
}

void TIgnoredFontsModule::UnIngoreItems(const TCardinalList& aItemIds) {
  if (aItemIds.empty())
    return;
  {
    std::lock_guard guard(fModuleLock);
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 40, 20);
    // Declared last, the transaction ends first when the block is left, so a commit or rollback
    // happens while the write section and the lock are still held.
    TDBTransaction transaction(*fDBConn);  // rolled back unless committed
    for (uint32_t id : aItemIds) {
      fDelIgnored->Reset();
      if (!fDelIgnored->BindInt64(id) || !fDelIgnored->Execute())
        RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
    }
    transaction.Commit();
  }
  // The block above has closed by now, so the broadcast runs with neither lock held; without a
  // loaded notifier the rows are still removed, silently.
  if (fChangeNotifier)
    fChangeNotifier->BroadcastLibraryChange();
}

void LettermillIgnoredFontsUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillIgnoredFontsUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TIgnoredFontsModule>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillIgnoredFontsUnit);
} // namespace

} // namespace qv
