/*
 * Works out which fonts are loaded in the session. SetLoadedFonts parses a list of fonts (a dump)
 * sent for the session, stores it in a temporary table and wakes the thread; a registry change
 * reported by the installed fonts monitor wakes it too. Each crossmatch then matches the stored
 * dump with catalogue fonts, writes the differences to active_loaded and active_unknown in one
 * transaction and broadcasts them. Update ids order dumps against the service's own font
 * operations, so an older dump does not undo a newer load. The temporary tables and the connection
 * are shared by both sides under fTempTableLock, and code that also needs the database section
 * enters that first.
 */
#include "service/fontstatusmonitor/loaded.h"

#include "foundation/hashing/crc32.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/main.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace qv {

namespace {

// Process-wide and never set back to false. It turns true once a crossmatch that found loaded-font
// differences has committed; one that found none leaves it as it was.
std::atomic<bool> gCrossmatchDone{false};

// Matches on the checksum and on the full name, so two names that share a checksum are still told
// apart. Catalogue fonts that are neither installed nor loaded are not candidates. One dumped font
// may match several catalogue fonts here, which DropDuplicateMatches sorts out afterwards. A
// missing resource_id is held as -1 and turned back into NULL by fInsertLoaded.
constexpr const char* cResolveLoaded =
    "INSERT INTO __temp__active_loaded (fontchange_id, font_id, resource_id) SELECT T1.id, T2.id, "
    "COALESCE(T2.resource_id, -1) FROM __temp__wm_fontchange AS T1, fonts AS T2, fonts_data AS T3 WHERE "
    "T3.font_id = T2.id AND (T2.installed = 'Y' OR T2.loaded = 'Y') AND T3.signature3 = T1.signature AND "
    "T3.fullfontname = T1.fullfontname AND T3.fonttype_id IN (SELECT id FROM types)";

// Action 1 is a matched font without a row in active_loaded, 0 a row of origin 1 that awaits
// confirmation, -1 a row of another origin that the dump did not match. The id belongs to
// __temp__active_loaded for action 1 but to active_loaded for 0 and -1, so each action must use
// the statement for its own table. Rows of origin 1 are listed whether or not the dump has them,
// so each one counts as a change in every pass until it is confirmed.
constexpr const char* cSelectChanges =
    "  SELECT     1 AS action,     T1.id,     T1.font_id,     origin,     uid   FROM     __temp__active_loaded AS T1   "
    "LEFT JOIN     active_loaded AS L1 ON (       T1.font_id = L1.font_id     )   WHERE     L1.font_id IS NULL   "
    "UNION ALL   SELECT     0 AS action,     T1.id,     T1.font_id,     origin,     uid   FROM     active_loaded AS "
    "T1   WHERE     origin=1   UNION ALL   SELECT     -1 AS action,     T1.id,     T1.font_id,     origin,     uid   "
    "FROM     active_loaded AS T1   LEFT JOIN     __temp__active_loaded AS L1 ON (       T1.font_id = L1.font_id     "
    ")   WHERE     L1.font_id IS NULL     AND T1.origin != 1 ";

// The dumped fonts no catalogue font matched, against the unknown fonts known.
constexpr const char* cSelectUnknown =
    "SELECT 1 AS action, T1.id, T1.family FROM __temp__wm_fontchange AS T1 INNER JOIN __temp__active_unknown AS T2 ON "
    "T2.fontchange_id = T1.id LEFT JOIN active_unknown AS L1 ON L1.signature = T1.signature AND L1.fullfontname = "
    "T1.fullfontname WHERE L1.id IS NULL UNION ALL SELECT -1 AS action, L1.id, NULL FROM active_unknown AS L1 WHERE "
    "NOT EXISTS (SELECT 1 FROM __temp__wm_fontchange AS T1 INNER JOIN __temp__active_unknown AS T2 ON "
    "T2.fontchange_id = T1.id WHERE T1.signature = L1.signature AND T1.fullfontname = L1.fullfontname)";

// The tables hold booleans as the text Y or N, which is also what the queries on installed and
// loaded compare with.
const char* Flag(bool aValue) { return aValue ? "Y" : "N"; }

} // namespace

bool CrossmatchDone() { return gCrossmatchDone.load(); }

// A dump row in memory, in the dump's column order. SetLoadedFonts fills a whole vector of these
// before it touches the table.
struct TLoadedFontsMonitor::TDumpRow {
  std::string fullName, family, style;
  bool italic = false, symbol = false, mono = false;
  int64_t weight = 0, fontType = 0, winType = 0;
};

// Builds everything the thread and SetLoadedFonts share: the wake event, the database client, one
// connection, two reusable result sets and the statements. A failure at any step raises, so a
// constructed monitor has all its statements.
TLoadedFontsMonitor::TLoadedFontsMonitor(TLettermillInstance& aService, TInstalledFontsMonitor& aInstalled)
    : TFontStatusMonitorThread(aService, "TLoadedFontsMonitor"), fInstalled(&aInstalled) {
  fWakeEvent = NewObjectEvent(this, "fWakeEvent");
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("Create: the \"DBMain\" synchroniser does not exist");
  fDBClient = sync->NewClient("TLoadedFontsMonitor");
  fDBConn = TMainDBMgr::NewConnection("TLoadedFontsMonitor");
  fSharedRes1 = fDBConn->NewResultSet();
  fSharedRes2 = fDBConn->NewResultSet();

  // The statements below name these tables, and SQLite cannot compile a statement against a table
  // that does not exist, so the tables must come first.
  for (const char* table : {"wm_fontchange", "active_unknown", "active_loaded"})
    if (!TMainDBMgr::CreateTemporaryTable(table, *fDBConn))
      RaiseError("Create: Failed to create temporary table \"%s\": %s", {table, fDBConn->GetLastError()});
  const auto prepare = [this](const char* aField, const char* aSQL) {
    return PrepareMonitorQuery<TLoadedFontsMonitor>(*fDBConn, aField, aSQL);
  };
  fDeleteLoaded = prepare("fDeleteLoaded", "DELETE FROM active_loaded WHERE id = :id");
  fDeleteUnknown = prepare("fDeleteUnknown", "DELETE FROM active_unknown WHERE id = :id");
  // Drops an @ family when the dump also holds its plain counterpart: @Sample goes if Sample is
  // there, while an @ family without a counterpart stays. The plain name is cut to 30 characters
  // before the comparison, so with the @ at most 31 characters are compared and a longer plain
  // name still finds its shortened @ form.
  fDelVertical = prepare("fDelVertical",
                         "DELETE FROM __temp__wm_fontchange WHERE substr(family, 1, 1) = '@' AND EXISTS (SELECT 1 FROM "
                         "__temp__wm_fontchange AS T2 WHERE '@' || substr(T2.family, 1, 30) = "
                         "__temp__wm_fontchange.family)");
  fInsertFamily = prepare("fInsertFamily",
                          "INSERT INTO families (name, upname, signature) VALUES (:name, :upname, :signature)");
  // Rows written by this monitor get origin 0 and uid 0. With origin 0 they need no confirmation
  // and are deleted as soon as a dump no longer matches them.
  fInsertLoaded = prepare("fInsertLoaded",
                          "INSERT INTO active_loaded (font_id, resource_id, origin, uid) SELECT font_id, "
                          "NULLIF(resource_id, -1), 0, 0 FROM __temp__active_loaded WHERE id = :id");
  fInsertTemp = prepare("fInsertTemp",
                        "INSERT INTO __temp__wm_fontchange (fullfontname, signature, family, style, italic, symbol, "
                        "monospaced, weight, fonttype, wintype) VALUES (:fullfontname, :signature, :family, :style, "
                        ":italic, :symbol, :monospaced, :weight, :fonttype, :wintype)");
  fInsertUnknown = prepare("fInsertUnknown",
                           "INSERT INTO active_unknown (fullfontname, signature, family_id, family, style, italic, "
                           "symbol, monospaced, weight, fonttype, wintype) SELECT fullfontname, signature, :family_id, "
                           "family, style, italic, symbol, monospaced, weight, fonttype, wintype FROM "
                           "__temp__wm_fontchange WHERE id = :id");
  fResolveLoaded = prepare("fResolveLoaded", cResolveLoaded);
  fSelectChanges = prepare("fSelectChanges", cSelectChanges);
  fSelectFamily = prepare("fSelectFamily", "SELECT id FROM families WHERE signature = :signature AND upname = :upname");
  fSelectUnknown = prepare("fSelectUnknown", cSelectUnknown);
  fSelectDupes = prepare("fSelectDupes",
                         "SELECT fontchange_id FROM __temp__active_loaded GROUP BY fontchange_id HAVING COUNT(*) > 1");
  // Y sorts after N, so the descending order puts an installed font first if there is one.
  // DropDuplicateMatches relies on this when it looks at the first candidate alone. The origin is
  // NULL for a font that has no row in active_loaded yet.
  fSelectDupe = prepare("fSelectDupe",
                        "SELECT T1.id, (SELECT L1.origin FROM active_loaded AS L1 WHERE L1.font_id = T1.font_id LIMIT "
                        "1) AS origin, T2.loaded, T2.installed FROM __temp__active_loaded AS T1 INNER JOIN fonts AS T2 "
                        "ON T2.id = T1.font_id WHERE T1.fontchange_id = :fontchange_id ORDER BY T2.installed DESC, "
                        "T1.id");
  fUpdateLoaded = prepare("fUpdateLoaded", "UPDATE active_loaded SET origin = 2 WHERE id = :id");
  // Picks the dumped fonts left without a match, so it gives the right answer only after
  // __temp__active_loaded has been filled for the same dump.
  fUpdateUnknown = prepare("fUpdateUnknown",
                           "INSERT INTO __temp__active_unknown (fontchange_id) SELECT T1.id FROM __temp__wm_fontchange "
                           "AS T1 LEFT JOIN __temp__active_loaded AS L1 ON L1.fontchange_id = T1.id WHERE L1.id IS NULL");
  // With uid 0 no row kept from before can be newer than a dump whose update id is 0 or more, so
  // the first such dump may confirm or remove it.
  if (!fDBConn->Query(std::string_view("UPDATE active_loaded SET uid = 0")))
    RaiseError("Create: Failed to execute query %s", {fDBConn->GetLastError()});
}

// The thread is shut down before the statements it uses are released, and the connection goes last
// because the statements and result sets belong to it.
TLoadedFontsMonitor::~TLoadedFontsMonitor() {
  Shutdown();
  for (auto* query : {&fDeleteLoaded, &fDeleteUnknown, &fDelVertical, &fInsertFamily, &fInsertLoaded, &fInsertTemp,
                      &fInsertUnknown, &fResolveLoaded, &fSelectChanges, &fSelectFamily, &fSelectUnknown,
                      &fSelectDupes, &fSelectDupe, &fUpdateLoaded, &fUpdateUnknown})
    query->reset();
  fSharedRes1.reset();
  fSharedRes2.reset();
  fDBConn.reset();
}

// For statements whose result rows are not needed. aFailure must contain one %s, which takes the
// connection's last error.
void TLoadedFontsMonitor::Run(TDBQuery& aQuery, const char* aFailure) {
  if (!aQuery.Execute())
    RaiseError(aFailure, {fDBConn->GetLastError()});
}

// The callback only sets the event, so the crossmatch runs on this monitor's thread and not on the
// one that reports the registry change.
void TLoadedFontsMonitor::Load() {
  TFontStatusMonitorThread::Load();
  fInstalled->SetOnChange([this](TFontStatusMonitorThread&) {
    LogText("Received notification that the registry has changed");
    fWakeEvent->Set();
  });
}

// The callback holds a pointer to this object, so it is taken back before the base class unloads.
void TLoadedFontsMonitor::Unload() {
  fInstalled->SetOnChange(nullptr);
  TFontStatusMonitorThread::Unload();
}

// The thread sleeps without a timeout and would not notice the request to end unless it is woken.
void TLoadedFontsMonitor::TerminateRequested() { fWakeEvent->Set(); }

// The counter changes under fCountLock, which the waiting methods hold while they test their
// condition, so no waiter can miss the step. The notification follows after the lock is released.
void TLoadedFontsMonitor::Counted(uint64_t& aCounter) {
  {
    std::lock_guard guard(fCountLock);
    ++aCounter;
  }
  fCounted.notify_all();
}

uint64_t TLoadedFontsMonitor::DumpCount() {
  std::lock_guard guard(fCountLock);
  return fDumps;
}

uint64_t TLoadedFontsMonitor::CrossmatchCount() {
  std::lock_guard guard(fCountLock);
  return fCrossmatches;
}

// Waits for a total since the monitor was created, not for a number of further dumps: to wait for
// the next one, take DumpCount() and pass it plus one. Returns false if the time runs out first,
// and at once with true if the total is already reached.
bool TLoadedFontsMonitor::WaitForDumps(uint64_t aCount, uint32_t aTimeoutMs) {
  std::unique_lock guard(fCountLock);
  return fCounted.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fDumps >= aCount; });
}

bool TLoadedFontsMonitor::WaitForStartup(uint32_t aTimeoutMs) {
  std::unique_lock guard(fCountLock);
  return fCounted.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fStarted; });
}

// Waits until a crossmatch has read the table at or after dump number aDump. With three dumps
// stored and the last crossmatch begun after the second, a wait for 3 goes on until the next pass.
// A pass that failed after reading the count satisfies it too.
bool TLoadedFontsMonitor::WaitForCrossmatchOfDump(uint64_t aDump, uint32_t aTimeoutMs) {
  std::unique_lock guard(fCountLock);
  return fCounted.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fMatchedDumps >= aDump; });
}

bool TLoadedFontsMonitor::WaitForCrossmatches(uint64_t aCount, uint32_t aTimeoutMs) {
  std::unique_lock guard(fCountLock);
  return fCounted.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fCrossmatches >= aCount; });
}

// ---------------------------------------------------------------- the dump

void TLoadedFontsMonitor::SetLoadedFonts(uint32_t aUpdateId, TDBResultSet& aData, const std::string& aUserSID) {
  const int32_t updateId = static_cast<int32_t>(aUpdateId);
  LogText("Receiving loaded fonts with UID: %d, current UID: %d", {updateId, fUpdateId.load()});
  // With 7 as the current id, a dump with id 6 is ignored while 7 and 8 are taken. Id 0 is taken
  // at any time and becomes the current id, so a 6 would be accepted after it. A dump without rows
  // is ignored as well and does not count as an empty list of fonts.
  if ((updateId < fUpdateId.load() && updateId != 0) || aData.NumRows() < 1) {
    LogText("Dump ignored");
    return;
  }
  // Every value is read before anything is stored: a dump that does not
  // have the dump's shape changes nothing.
  std::vector<TDumpRow> rows;
  std::string firstRow;
  try {
    if (aData.ColumnCount() < 9)
      RaiseError("HandleList: a dump has nine columns, this one %d", {aData.ColumnCount()});
    rows.reserve(static_cast<std::size_t>(aData.NumRows()));
    for (int i = 0; i < aData.NumRows(); ++i) {
      TDBRow& row = *aData.Row(i);
      TDumpRow dumped;
      dumped.fullName = row.FieldByIndex(0)->AsWideString();
      dumped.family = row.FieldByIndex(1)->AsWideString();
      dumped.style = row.FieldByIndex(2)->AsWideString();
      dumped.italic = row.FieldByIndex(3)->AsBool();
      dumped.symbol = row.FieldByIndex(4)->AsBool();
      dumped.mono = row.FieldByIndex(5)->AsBool();
      dumped.weight = row.FieldByIndex(6)->AsInt64();
      dumped.fontType = row.FieldByIndex(7)->AsInt64();
      dumped.winType = row.FieldByIndex(8)->AsInt64();
      if (i == 0) {
        firstRow = dumped.fullName + " - " + dumped.family;
        // The user's row: the user is the sender's, whatever the row says.
        if (dumped.fullName == "UserSID")
          continue;
      }
      rows.push_back(std::move(dumped));
    }
  } catch (const Exception& e) {
    LogError("Malformed dump ignored: %s", {e.Message()});
    return;
  }
  // Set only after the whole dump has been read, so a malformed dump does not move the current id
  // and cause later ones to be ignored.
  fUpdateId = updateId;
  LogText("First row: %s", {firstRow});

  // Locked by hand because the event and the call to the installed fonts monitor have to come
  // after the release. Both the normal path and the handler therefore release it themselves.
  fTempTableLock.Acquire();
  try {
    TDBTransaction transaction(*fDBConn);
    if (!fDBConn->Query(std::string_view("DELETE FROM __temp__wm_fontchange")))
      RaiseError("HandleList: Failed to clear temp active loaded: %s", {fDBConn->GetLastError()});
    for (const TDumpRow& row : rows) {
      // Values are bound in the order of the statement's parameters, so this chain and the column
      // list of fInsertTemp must change together. The signature is computed from the full name
      // exactly as it is stored, without a change of case.
      fInsertTemp->Reset();
      if (!fInsertTemp->BindText(std::string_view(row.fullName)) ||
          !fInsertTemp->BindInteger(TCRC32Hash::Signature(row.fullName)) ||
          !fInsertTemp->BindText(std::string_view(row.family)) || !fInsertTemp->BindText(std::string_view(row.style)) ||
          !fInsertTemp->BindText(std::string_view(Flag(row.italic))) ||
          !fInsertTemp->BindText(std::string_view(Flag(row.symbol))) ||
          !fInsertTemp->BindText(std::string_view(Flag(row.mono))) || !fInsertTemp->BindInt64(row.weight) ||
          !fInsertTemp->BindInt64(row.fontType) || !fInsertTemp->BindInt64(row.winType) || !fInsertTemp->Execute())
        RaiseError("HandleList: Failed to insert into temp.active_loaded; %s", {fDBConn->GetLastError()});
    }
    // Runs after the last insert, since the plain family may come later in the dump than its @
    // form.
    Run(*fDelVertical, "HandleList: Failed to remove vertical fonts: %s");
    transaction.Commit();
    LogText("TLoadedFontsMonitor.ProcessList - HandleList: End");
  } catch (const Exception& e) {
    // The transaction has not been committed, so the table keeps the previous dump and the dump
    // counter stays as it was.
    TExceptionHandler::StoreException(std::string("TLoadedFontsMonitor.SetLoadedFonts exception : ") + e.Message());
    fTempTableLock.Release();
    fWakeEvent->Set();
    throw;
  }
  Counted(fDumps);  // under the table's lock: a crossmatch sees the count of the dump it reads
  fTempTableLock.Release();
  fWakeEvent->Set();
  // Outside every lock: the installed fonts monitor may reopen its watch.
  fInstalled->UserSIDChanged(aUserSID);
}

// Keeps the highest id seen, even if calls overlap. A failed exchange reloads last: if this call
// brings 7 and another stores 8 first, the loop sees 8 and ends without lowering it.
// CrossmatchUnknown compares the dump's id with this value.
void TLoadedFontsMonitor::OperationEnded(uint32_t aUpdateId) {
  const int32_t updateId = static_cast<int32_t>(aUpdateId);
  int32_t last = fOperationId.load();
  while (updateId > last && !fOperationId.compare_exchange_weak(last, updateId)) {
  }
}

// ------------------------------------------------------------ crossmatches

void TLoadedFontsMonitor::Execute() {
  bool firstCrossMatch = false;
  try {
    // The connection is shared with SetLoadedFonts, which stores a dump
    // under the table's lock: a dump may arrive while this start runs.
    if (fService->FirstSessionRun()) {
      // This section and lock end with the block, before the same pair is taken again below.
      TMREWSSection section(*fDBClient, TMREWSAction::acWrite, 10, 10);
      std::lock_guard lock(fTempTableLock);
      if (!fDBConn->Query(std::string_view("DELETE FROM active_loaded WHERE origin != 0")))
        RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
    }
    TMREWSSection section(*fDBClient, TMREWSAction::acWrite, 10, 10);
    std::lock_guard lock(fTempTableLock);
    fSharedRes1->Clear();
    if (!fDBConn->Query(std::string_view("SELECT value FROM system WHERE name = 'crossmatched'"), fSharedRes1.get()))
      RaiseError("FirstCrossMatch: Failed to query for crossmatched: %s", {fDBConn->GetLastError()});
    // The row is written by ResetUsed, so its absence means that no crossmatch has yet reset the
    // used counts in this database.
    firstCrossMatch = fSharedRes1->NumRows() == 0;
    fSharedRes1->Clear();
  } catch (const Exception& e) {
    LogError(e.Message());
  }
  {
    std::lock_guard guard(fCountLock);
    // Set even if the start failed, so that WaitForStartup does not sit out its whole timeout.
    fStarted = true;
  }
  fCounted.notify_all();
  while (!CheckTerminated()) {
    LogText("Going to sleep");
    fWakeEvent->Wait(platform::kInfinite);
    if (CheckTerminated())
      break;
    LogText("Waking up");
    // Until a dump has been accepted there is nothing to compare with, and a pass over the empty
    // table would treat the rows in active_loaded as unloaded. Such a wake-up does not count as a
    // crossmatch.
    if (fUpdateId.load() == -1) {
      LogText("UpdateId is still -1 skipping crossmatch");
      continue;
    }
    bool done = false;
    uint64_t dumps = 0;
    try {
      Crossmatch(firstCrossMatch, dumps);
      done = true;
    } catch (const Exception& e) {
      // Rolled back; the next dump or registry change tries again.
      LogError("Crossmatch failed: %s", {e.Message()});
    }
    // A pass that raised may have left rows in the shared result sets.
    fSharedRes1->Clear();
    fSharedRes2->Clear();
    {
      std::lock_guard guard(fCountLock);
      // dumps is still 0 if the pass failed before it read the count; the maximum keeps
      // fMatchedDumps from going back.
      fMatchedDumps = std::max(fMatchedDumps, dumps);
    }
    Counted(fCrossmatches);
    // Listeners hear of a change only after a committed pass, while the counters above move on
    // after a failed one too, so waiters are released either way.
    if (done)
      Changed();
  }
}

// One complete pass in a single transaction: an exception from any step leaves the catalogue as it
// was. The loaded fonts must come before the unknown ones, because the unknown fonts are those the
// first step could not match.
void TLoadedFontsMonitor::Crossmatch(bool& aFirstCrossMatch, uint64_t& aDumps) {
  TMREWSSection section(*fDBClient, TMREWSAction::acWrite, 127, 40);
  std::lock_guard lock(fTempTableLock);
  // Read only once the table's lock is held. Taken earlier, the count could miss a dump whose rows
  // this pass does read.
  aDumps = DumpCount();
  TDBTransaction transaction(*fDBConn);
  fUpdateNeeded = false;
  const bool changes = CrossmatchLoaded();
  const bool resetUsed = changes && aFirstCrossMatch;
  if (resetUsed)
    ResetUsed();
  CrossmatchUnknown();
  if (fUpdateNeeded)
    ChangeNotifier().BroadcastActiveChange();
  transaction.Commit();
  // Cleared only after the commit. If the pass is rolled back, the reset of the used counts is
  // undone with it and the next pass has to do it again.
  if (resetUsed)
    aFirstCrossMatch = false;
  if (changes)
    gCrossmatchDone = true;
}

// Rebuilds the matches for the stored dump, removes surplus ones and applies the differences to
// active_loaded. Returns false if there was nothing to apply, in which case nothing is broadcast
// from here.
bool TLoadedFontsMonitor::CrossmatchLoaded() {
  if (!fDBConn->Query(std::string_view("DELETE FROM __temp__active_loaded")))
    RaiseError("ResolveLoadedFonts: Failed to clear active_loaded: %s", {fDBConn->GetLastError()});
  Run(*fResolveLoaded, "ResolveLoadedFonts: Failed resolve fonts : %s");
  DropDuplicateMatches();
  fSharedRes1->Clear();
  if (!fSelectChanges->Execute(fSharedRes1.get()))
    RaiseError("ResolveLoadedFonts: Failed to select changed fonts : %s", {fDBConn->GetLastError()});
  LogText("\u2514 %d changes found", {fSharedRes1->NumRows()});
  if (fSharedRes1->NumRows() == 0)
    return false;
  const int32_t updateId = fUpdateId.load();
  LogText("Begin Crossmatch, %d items to check, UID: %d", {fSharedRes1->NumRows(), updateId});
  TChangeNotificationList notifications;
  std::set<int64_t> inserted;  // a font two dumped styles matched gets one row
  TDBRow* row = nullptr;
  while (fSharedRes1->FetchRow(row)) {
    const int64_t action = RowInt(*row, 0);
    const int64_t id = RowInt(*row, 1);
    const int64_t fontId = RowInt(*row, 2);
    const int64_t origin = RowInt(*row, 3);
    const int64_t uid = RowInt(*row, 4);
    // Actions 0 and 1 report the font as loaded and -1 as not loaded. This includes rows that are
    // left alone below because their uid is still ahead of the dump.
    notifications.Add(static_cast<int32_t>(fontId)).SetLoaded(action == 0 || action == 1);
    switch (action) {
      case 1:
        if (inserted.insert(fontId).second) {
          fInsertLoaded->Reset();
          fInsertLoaded->BindInt64(id);
          Run(*fInsertLoaded, "ResolveLoadedFonts: Failed to insert loaded font : %s");
        }
        fUpdateNeeded = true;
        break;
      case 0:
        // The row is newer than the dump, so the dump cannot confirm it. A row with uid 7 waits
        // while the dump's id is 5 and moves to origin 2 at id 7 or above. From then on it is
        // compared with the dump like other rows, and a later pass removes it if it is not
        // matched.
        if (uid > updateId) {
          LogText("Font load not confirmed yet. FontID = %d, DBUID: %d, fUID: %d", {fontId, uid, updateId});
        } else {
          fUpdateLoaded->Reset();
          fUpdateLoaded->BindInt64(id);
          Run(*fUpdateLoaded, "ResolveLoadedFonts: Failed to update loaded font : %s");
        }
        fUpdateNeeded = true;
        break;
      case -1:
        // A confirmed row survives a dump that is older than its uid. After a dump with id 0, for
        // example, a row with origin 2 and uid 9 stays although the dump lacks the font. Rows of
        // origin 0 go at once.
        if (origin == 2 && uid > updateId) {
          LogText("Font unload detected, but incorrect UID for now..  FontID = %d, DBUID: %d, fUID: %d",
                  {fontId, uid, updateId});
        } else {
          fDeleteLoaded->Reset();
          fDeleteLoaded->BindInt64(id);
          Run(*fDeleteLoaded, "ResolveLoadedFonts: Failed to select delete unloaded font : %s");
        }
        break;
      default:
        RaiseError("ParseLoadedFonts: Database inconsistency, unexpected action");
    }
  }
  fSharedRes1->Clear();
  ChangeNotifier().BroadcastUserDataChange(notifications);
  return true;
}

// Reduces the matches of a dumped font that fits several catalogue fonts. At least one match
// remains in either branch below, so a font handled here does not turn up among the unknown fonts
// afterwards.
void TLoadedFontsMonitor::DropDuplicateMatches() {
  fSharedRes2->Clear();
  if (!fSelectDupes->Execute(fSharedRes2.get()))
    RaiseError("ResolveLoadedFonts: Failed resolve fonts : %s", {fDBConn->GetLastError()});
  // The ids are copied out first because the loop below reuses fSharedRes2 for the candidates of
  // each font.
  std::vector<int64_t> dumped;
  TDBRow* row = nullptr;
  while (fSharedRes2->FetchRow(row))
    dumped.push_back(RowInt(*row, 0));
  struct TCandidate {
    int64_t id;
    bool hasOrigin;
    int64_t origin;
    bool installed;
  };
  for (int64_t fontChangeId : dumped) {
    fSharedRes2->Clear();
    fSelectDupe->Reset();
    fSelectDupe->BindInt64(fontChangeId);
    if (!fSelectDupe->Execute(fSharedRes2.get()))
      RaiseError("ResolveLoadedFonts: Failed resolve fonts : %s", {fDBConn->GetLastError()});
    std::vector<TCandidate> candidates;
    while (fSharedRes2->FetchRow(row))
      candidates.push_back({RowInt(*row, 0), !row->FieldByIndex(1)->IsNull(), RowInt(*row, 1),
                            RowText(*row, 3) == "Y"});
    if (candidates.size() < 2) {
      LogWarning("Duplicate match of dumped font %d has %d candidates", {fontChangeId, static_cast<int64_t>(candidates.size())});
      continue;
    }
    std::vector<int64_t> drop;
    // The query sorts installed fonts first, so the first candidate tells whether any of them is
    // installed.
    if (candidates.front().installed) {
      // The installed fonts win over fonts this monitor saw loaded.
      for (const TCandidate& c : candidates)
        if (!c.installed && c.hasOrigin && c.origin == 0)
          drop.push_back(c.id);
    } else {
      // Fonts the service loaded stay; without any, only the last one.
      bool stayed = false;
      // A candidate without a row counts as origin 0. Origins 0, 1, 0 keep only the middle one:
      // the first is dropped as it is not the last, the third because one has stayed. Origins 0, 0
      // keep the second. If several have an origin other than 0, they all stay.
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const TCandidate& c = candidates[i];
        const int64_t origin = c.hasOrigin ? c.origin : 0;
        const bool last = i + 1 == candidates.size();
        if (origin != 0)
          stayed = true;
        else if (stayed || !last)
          drop.push_back(c.id);
      }
    }
    for (int64_t id : drop)
      if (!fDBConn->Query("DELETE FROM __temp__active_loaded WHERE id=%d", {id}))
        RaiseError("ResolveLoadedFonts: Failed resolve fonts : %s", {fDBConn->GetLastError()});
  }
  fSharedRes2->Clear();
}

// Brings active_unknown in line with the dumped fonts that have no match in __temp__active_loaded,
// adding new ones and deleting those no longer dumped or matched by now.
void TLoadedFontsMonitor::CrossmatchUnknown() {
  if (!fDBConn->Query(std::string_view("DELETE FROM __TEMP__active_unknown")))
    RaiseError("ResolveLoadedFonts: Failed resolve unknown fonts : %s", {fDBConn->GetLastError()});
  Run(*fUpdateUnknown, "ResolveLoadedFonts: Failed resolve unknown fonts : %s");
  fSharedRes1->Clear();
  if (!fSelectUnknown->Execute(fSharedRes1.get()))
    RaiseError("ResolveLoadedFonts: Failed resolve unknown fonts : %s", {fDBConn->GetLastError()});
  struct TChange {
    int64_t action, id;
    std::string family;
  };
  std::vector<TChange> changes;
  TDBRow* row = nullptr;
  while (fSharedRes1->FetchRow(row))
    changes.push_back({RowInt(*row, 0), RowInt(*row, 1), RowText(*row, 2)});
  fSharedRes1->Clear();
  // A dump from before the operator's last operation may still list fonts
  // that operation unloaded: they are not unknown loaded fonts, and taken
  // for such the next install of them would find them loaded already.
  const int32_t updateId = fUpdateId.load();
  // With the dump at id 4 and the last operation at 5, additions are skipped and only removals are
  // applied; a later dump brings the additions. A dump with id 0 carries no order and is not held
  // back.
  const bool beforeOperation = updateId > 0 && updateId < fOperationId.load();
  if (beforeOperation)
    std::erase_if(changes, [](const TChange& aChange) { return aChange.action != -1; });
  for (const TChange& change : changes) {
    // Checked for every change so that a long list does not delay the stop. Raising, instead of
    // leaving the loop, keeps a half-applied list from being committed.
    if (CheckTerminated())
      RaiseError("Crossmatch ended by the service's stop");
    if (change.action == -1) {
      fDeleteUnknown->Reset();
      fDeleteUnknown->BindInt64(change.id);
      Run(*fDeleteUnknown, "Query failed: %s");
    } else {
      const int64_t familyId = GetFamilyId(change.family);
      fInsertUnknown->Reset();
      // family_id stands before id in the statement's text, so it is bound first.
      fInsertUnknown->BindInt64(familyId);
      fInsertUnknown->BindInt64(change.id);
      Run(*fInsertUnknown, "Query failed: %s");
    }
  }
  if (!changes.empty())
    fUpdateNeeded = true;
}

// Returns the id of the family's row and creates the row if needed. The lookup uses the
// upper-cased name and its checksum, so Sample and SAMPLE share one row, which keeps the spelling
// that came first. An empty name gets 0 and no row. It uses fSharedRes2, so a caller must not be
// reading from that set.
int64_t TLoadedFontsMonitor::GetFamilyId(const std::string& aFamily) {
  if (aFamily.empty())
    return 0;
  const std::string upName = TDBResPathSQL::AsciiUpper(aFamily);
  const int32_t signature = TCRC32Hash::Signature(upName);
  fSharedRes2->Clear();
  fSelectFamily->Reset();
  if (!fSelectFamily->BindInteger(signature) || !fSelectFamily->BindText(std::string_view(upName)) ||
      !fSelectFamily->Execute(fSharedRes2.get()))
    RaiseError("GetFamilyId: Failed to select family");
  if (fSharedRes2->NumRows() == 1) {
    const int64_t id = RowInt(*fSharedRes2->Row(0), 0);
    fSharedRes2->Clear();
    return id;
  }
  fSharedRes2->Clear();
  fInsertFamily->Reset();
  if (!fInsertFamily->BindText(std::string_view(aFamily)) || !fInsertFamily->BindText(std::string_view(upName)) ||
      !fInsertFamily->BindInteger(signature) || !fInsertFamily->Execute())
    RaiseError("GetFamilyId: Failed to insert new family");
  return fDBConn->LastInsertID();
}

// Runs inside the caller's transaction, so the cleared counts and the marker row are stored
// together or not at all. The marker keeps later service runs from clearing the counts again.
void TLoadedFontsMonitor::ResetUsed() {
  LogText("+ ResetUsed and set crossmatched = 1");
  if (!fDBConn->Query(std::string_view("UPDATE fonts SET used = 0")) ||
      !fDBConn->Query(std::string_view("INSERT OR IGNORE INTO system (name, value) VALUES (\"crossmatched\", 1)")))
    RaiseError("ResetUsed: Failed to reset used: %s", {fDBConn->GetLastError()});
}

} // namespace qv
