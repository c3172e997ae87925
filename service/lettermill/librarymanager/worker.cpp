/*
 * Keeps a table of font library folders up to date: callers change rows and request work, and one
 * thread has the font locator scan the entries that are due. Callers and thread never talk
 * directly; they meet in the library table, through the flags and forcerefresh columns, and in two
 * events that cut a wait short. Callers share one connection under fCallerLock, while the thread
 * has its own connection and holds a write section and transaction between LockWorker and
 * UnlockWorker. StartWorking repairs what an earlier stop left behind, then starts the thread.
 * Initialize must come first, or scans are refused.
 */
#include "service/lettermill/librarymanager/worker.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/librarymanager/foldergroups.h"
#include "service/lettermill/main.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <ctime>

namespace qv {

namespace {

// After an entry failed with an error, the worker looks again this much later
// rather than at once (the same failure would repeat) or never.
constexpr uint32_t kRetryWaitMs = 3000;

// A waiting request of either kind ('Y' or 'C') is shown to the reader as bit 512 of flags, worked
// out on reading and not stored by this query: flags 5 with forcerefresh 'Y' is listed as 517. Two
// statements are prepared from this text, one for each connection.
constexpr const char* kListSQL =
    "SELECT id, path, CAST(flags AS INTEGER) | (CASE WHEN forcerefresh <> 'N' THEN 512 ELSE 0 END) AS flags, cycleid, "
    "refreshed, inserted, modified, provider, interval, resource_paths_id FROM library ORDER BY id";

// Gives folder paths the one form in which they are stored and compared: "/a/b" becomes "/a/b/",
// "/a/b/" stays as it is, and an empty path becomes "/". Without it ModEntry would take a missing
// slash for a new folder, and lookups by path_upname would miss.
std::string WithSlash(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

// aName is a format with one %d; putting the index into the name keeps the notes of different
// entries apart.
void Info(std::string_view aName, int64_t aIndex, std::string_view aValue) {
  TExceptionHandler::StoreInfo(SafeFormat(aName, {aIndex}), aValue);
}

} // namespace

// Sets up two separate pairs of synchroniser client and connection, so that a caller's transaction
// and the thread's never share a connection. A statement that fails to prepare raises here, so a
// constructed worker has all of its queries ready.
TLibraryWorker::TLibraryWorker(TMREWSynchronizer& aSync) : TThreadEx("TLibraryWorker") {
  fCallerDBSync = aSync.NewClient("TLibraryWorker.Caller");
  fCallerDBConn = TMainDBMgr::NewConnection("TLibraryWorker.Caller");
  fWorkerDBSync = aSync.NewClient("TLibraryWorker.Thread");
  fWorkerDBConn = TMainDBMgr::NewConnection("TLibraryWorker.Thread");
  fWakeEvent = NewObjectEvent(this, "fWakeEvent");
  fThreadSleep = NewObjectEvent(this, "fThreadSleep");
  const struct {
    std::unique_ptr<TDBQuery>* query;
    TSQLite3Connection* conn;
    const char* name;
    const char* sql;
  } statements[] = {
      {&fSelRefresh, fWorkerDBConn.get(), "fSelRefresh",
       "SELECT id FROM library WHERE ((CAST(flags AS INTEGER) & 1) <> 0 AND (CAST(flags AS INTEGER) & 512) = 0 AND "
       "interval > 0 AND refreshed + interval * 60 < :timestamp) OR forcerefresh <> 'N' ORDER BY refreshed, "
       "forcerefresh LIMIT 1"},
      {&fSelNextDue, fWorkerDBConn.get(), "fSelNextDue",
       "SELECT MIN(refreshed + interval * 60) FROM library WHERE (CAST(flags AS INTEGER) & 1) <> 0 AND "
       "(CAST(flags AS INTEGER) & 512) = 0 AND interval > 0"},
      {&fSelRefreshData, fWorkerDBConn.get(), "fSelRefreshData",
       "SELECT id, path, CAST(flags AS INTEGER) AS flags, recursive, forcerefresh, resource_paths_id, provider FROM "
       "library WHERE id = :id"},
      {&fListQuery, fWorkerDBConn.get(), "List", kListSQL},
      {&fCallerListQuery, fCallerDBConn.get(), "List", kListSQL},
      {&fSelResPathId, fWorkerDBConn.get(), "fSelResPathId",
       "SELECT R.id, R.folder, CAST(L.flags AS INTEGER), L.group_id FROM library AS L LEFT JOIN resource_paths AS R "
       "ON R.path_upname = :path_upname WHERE L.id = :id"},
  };
  // A statement belongs to the connection that made it, so the table names for each query the
  // connection of the side that will run it.
  for (const auto& statement : statements) {
    *statement.query = statement.conn->NewQuery();
    if (!(*statement.query)->Prepare(std::string_view(statement.sql)))
      RaiseError(SafeFormat("Create: Failed to prepare %s query: %s", {statement.name, statement.conn->GetLastError()}));
  }
}

TLibraryWorker::~TLibraryWorker() {
  // Comes ahead of the releases below, because the thread's code uses the groups, queries and
  // connection they take away.
  Shutdown();
  fWorkerGroups.reset();
  fCallerGroups.reset();
  for (auto* query : {&fSelRefresh, &fSelRefreshData, &fListQuery, &fSelResPathId, &fCallerListQuery})
    query->reset();
  if (fWorkerDBConn)
    fWorkerDBConn->Disconnect();
  if (fCallerDBConn)
    fCallerDBConn->Disconnect();
}

// Each groups object is tied to one connection and works inside the transaction open there, so the
// worker's and the callers' must not be exchanged. The cycle event is registered last, when the
// members are in place.
void TLibraryWorker::Initialize(TLettermillInstance& aService) {
  fCycleManager = &aService.GetModule<TCycleManager>();
  fFontLocator = &aService.GetModule<TFontLocator>();
  TChangeNotifier* notifier = &aService.GetModule<TChangeNotifier>();
  fChangeNotifier = notifier;
  fWorkerGroups = std::make_unique<TLibraryFolderGroups>(*fWorkerDBConn, notifier);
  fCallerGroups = std::make_unique<TLibraryFolderGroups>(*fCallerDBConn, notifier);
  fCycleManager->RegisterCycleComplete(TOnCycleCompleteEvent::Of<&TLibraryWorker::OnCycleComplete>(this));
}

// Unregisters first, so that no new cycle event is asked for while the members go. Calls that
// arrive later find null pointers and do less: Broadcast sends nothing and RemoveEntryRow leaves
// the groups alone.
void TLibraryWorker::Finalize() {
  if (fCycleManager)
    fCycleManager->UnRegisterCycleComplete(TOnCycleCompleteEvent::Of<&TLibraryWorker::OnCycleComplete>(this));
  fCycleManager = nullptr;
  fFontLocator = nullptr;
  fChangeNotifier = nullptr;
  fWorkerGroups.reset();
  // A connection that ends while the service stops still tells the worker
  // its network provider went (ProviderLost), on the caller connection.
  std::lock_guard guard(fCallerLock);
  // RemoveEntryRow reads this pointer with fCallerLock held, so it may be cleared only under the
  // same lock.
  fCallerGroups.reset();
}

// Runs on the notifying side, so it leaves the database alone and passes the news to the worker,
// which calls ProcessCycleComplete under its own lock. The flag is set before the event; the other
// way round the worker could wake, see no flag and wait another round.
void TLibraryWorker::OnCycleComplete(uint32_t) {
  fCycleComplete = true;
  fThreadSleep->Set();
}

// The thread may be waiting in Execute, possibly without a time limit, or between the rounds of a
// running scan. Each place has its own event, so both are set.
void TLibraryWorker::TerminateRequested() {
  fWakeEvent->Set();
  fThreadSleep->Set();
}

// Reaches the wait in Execute. A worker that is following a scan waits on fThreadSleep instead and
// is not hurried by this.
void TLibraryWorker::Wake() { fWakeEvent->Set(); }

void TLibraryWorker::Broadcast() {
  // The pointer is loaded once into a local, so Finalize cannot turn it into null between the test
  // and the call.
  if (TChangeNotifier* notifier = fChangeNotifier.load())
    notifier->BroadcastLibraryManagerChange();
}

// --------------------------------------------------------- caller operations

std::unique_ptr<TDBResultSet> TLibraryWorker::ListEntries() {
  // Reading needs the lock too, as callers share one connection and one prepared list statement.
  // The caller operations take fCallerLock first and the section second; a new one must keep that
  // order, or two callers could block each other.
  std::lock_guard guard(fCallerLock);
  TMREWSSection section(*fCallerDBSync, TMREWSAction::acRead, 0, 5);
  std::unique_ptr<TDBResultSet> rows = fCallerDBConn->NewResultSet();
  if (!fCallerListQuery->Execute(rows.get()))
    RaiseError("HandleList: Failed to select library items: %s", {fCallerDBConn->GetLastError()});
  return rows;
}

// Stores the entry with forcerefresh 'Y', which makes fSelRefresh choose it whatever its interval
// or flags say. The id is left to the database.
void TLibraryWorker::AddEntry(const std::string& aPath, uint16_t aFlags, int32_t aInterval, char aProvider) {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 128, 0);
    TDBTransaction transaction(*fCallerDBConn);
    std::unique_ptr<TDBQuery> insert = fCallerDBConn->NewQuery();
    if (!insert->Prepare(std::string_view("INSERT INTO library (path, recursive, flags, provider, forcerefresh, "
                                          "interval) VALUES (?, '-', ?, ?, 'Y', ?)")) ||
        !insert->BindText(std::string_view(WithSlash(aPath))) || !insert->BindInteger(aFlags) ||
        !insert->BindText(std::string_view(&aProvider, 1)) || !insert->BindInteger(aInterval) || !insert->Execute())
      RaiseError("AddEntry: Insert query failed: %s", {fCallerDBConn->GetLastError()});
    transaction.Commit();
  }
  // Called after the block has closed, so that the woken worker finds the row committed and the
  // write section free.
  Wake();
}

// Chooses between two kinds of change. A new path or new low flag bits replace the row and request
// a scan; anything else updates the row in place. Returns false, with nothing written and no wake,
// when the entry does not exist.
bool TLibraryWorker::ModEntry(int32_t aLibraryIndex, const std::string& aPath, int32_t aInterval, uint16_t aFlags,
                              char aProvider) {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 128, 0);
    TDBTransaction transaction(*fCallerDBConn);
    auto rows = fCallerDBConn->NewResultSet();
    if (!fCallerDBConn->Query("SELECT path, CAST(flags AS INTEGER) FROM library WHERE id = %d", {aLibraryIndex},
                              rows.get()))
      RaiseError("Query Failed: %s", {fCallerDBConn->GetLastError()});
    TDBRow* row = nullptr;
    if (!rows->FetchRow(row))
      return false;
    // The row lives in the result set, so its values are copied out before the set is released
    // ahead of the writes.
    const std::string oldPath = RowText(*row, 0);
    const uint32_t oldFlags = static_cast<uint32_t>(RowInt(*row, 1));
    rows.reset();
    const std::string path = WithSlash(aPath);
    std::unique_ptr<TDBQuery> query = fCallerDBConn->NewQuery();
    // Paths of this file system differ by case: another case is another folder.
    if (path != oldPath || (oldFlags & 0xFF) != (aFlags & 0xFFu)) {
      // The new row takes the old id, so clients can go on using it. Columns the insert does not
      // name, such as resource_paths_id and refreshed, start again from their defaults, which
      // detaches the entry from the old folder.
      RemoveEntryRow(aLibraryIndex);
      if (!query->Prepare(std::string_view("INSERT INTO library (id, path, recursive, flags, provider, forcerefresh, "
                                           "interval) VALUES (?, ?, '-', ?, ?, 'Y', ?)")) ||
          !query->BindInteger(aLibraryIndex) || !query->BindText(std::string_view(path)) ||
          !query->BindInteger(aFlags) || !query->BindText(std::string_view(&aProvider, 1)) ||
          !query->BindInteger(aInterval) || !query->Execute())
        RaiseError("AddEntry: Insert/Update query failed: %s", {fCallerDBConn->GetLastError()});
    } else if (!query->Prepare(std::string_view("UPDATE library SET flags = ?, provider = ?, forcerefresh = 'N', "
                                                "interval = ? WHERE id = ?")) ||
               !query->BindInteger(aFlags) || !query->BindText(std::string_view(&aProvider, 1)) ||
               !query->BindInteger(aInterval) || !query->BindInteger(aLibraryIndex) || !query->Execute()) {
      RaiseError("AddEntry: Insert/Update query failed: %s", {fCallerDBConn->GetLastError()});
    }
    transaction.Commit();
  }
  Wake();
  return true;
}

// Expects the caller to hold fCallerLock, the write section and an open transaction, and leaves
// the commit to it. The groups go before the row, because the library row holds the group_id that
// leads to them. An id without a row deletes nothing and raises no error.
void TLibraryWorker::RemoveEntryRow(int32_t aLibraryIndex) {
  if (fCallerGroups)
    fCallerGroups->DeleteEntryGroups(aLibraryIndex);
  // The entry id is the number IndexDirectory was given with the scan request, so it names the
  // scan to stop.
  if (fFontLocator)
    fFontLocator->AbortDirectory(static_cast<uint32_t>(aLibraryIndex));
  if (!fCallerDBConn->Query("DELETE FROM library WHERE id = %d", {aLibraryIndex}))
    RaiseError("HandleDel: Delete query failed: %s", {fCallerDBConn->GetLastError()});
}

// The worker needs no wake: if it is following a scan of this entry, its next ReadEntry finds no
// row and it moves on.
void TLibraryWorker::RemoveEntry(int32_t aLibraryIndex) {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 128, 0);
    // The entry and its folder groups go together or not at all.
    TDBTransaction transaction(*fCallerDBConn);
    RemoveEntryRow(aLibraryIndex);
    transaction.Commit();
  }
  // Clients that act on files in the library folders follow the list.
  Broadcast();
}

// Needs the lock and write section of its caller. It may overwrite a waiting 'C', but the
// conversion is not lost: lfConvertPending stays in flags and is honoured when the scan finishes.
void TLibraryWorker::MarkRefresh(int32_t aLibraryIndex) {
  if (!fCallerDBConn->Query("UPDATE library SET forcerefresh = 'Y' WHERE id = %d", {aLibraryIndex}))
    RaiseError("Query failed: %s", {fCallerDBConn->GetLastError()});
}

void TLibraryWorker::RefreshLibraryEntry(int32_t aLibraryIndex) {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 4, 4);
    MarkRefresh(aLibraryIndex);
  }
  Wake();
}

// Marks the entries in one transaction, so a failure leaves none of them marked, and wakes the
// worker once for the whole list.
void TLibraryWorker::RefreshFullLibrary() {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 128, 0);
    TDBTransaction transaction(*fCallerDBConn);
    auto rows = fCallerDBConn->NewResultSet();
    if (!fCallerDBConn->Query(std::string_view("SELECT id FROM library"), rows.get()))
      RaiseError("Query Error: %s", {fCallerDBConn->GetLastError()});
    std::vector<int32_t> ids;
    for (int i = 0; i < rows->NumRows(); ++i)
      ids.push_back(static_cast<int32_t>(RowInt(*rows->Row(i), 0)));
    rows.reset();
    // The ids were collected first so that no result set is open on the table while its rows are
    // updated.
    for (int32_t id : ids)
      MarkRefresh(id);
    transaction.Commit();
  }
  Wake();
}

// Records the wish twice. 'C' gets the entry selected and converted without a scan, while the flag
// survives when a refresh request overwrites 'C' or a scan is already running; in that case the
// end of the scan does the conversion.
void TLibraryWorker::ConvertEntryToGroups(int32_t aLibraryIndex) {
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 1, 1);
    if (!fCallerDBConn->Query("UPDATE library SET flags = CAST(flags AS INTEGER) | %d, forcerefresh = 'C' WHERE id = %d",
                              {static_cast<int64_t>(lfConvertPending), aLibraryIndex}))
      RaiseError("Query failed: %s", {fCallerDBConn->GetLastError()});
  }
  Wake();
}

// Entries of provider 'N' are requested again. Clearing lfRefreshing matters for a scan under way:
// the worker sees the bit gone, stops following the old scan and takes up the new request.
void TLibraryWorker::ProviderAvail(char aProvider) {
  if (aProvider != 'N')
    return;
  int64_t changed = 0;
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 4, 4);
    if (!fCallerDBConn->Query("UPDATE library SET forcerefresh = 'Y', flags = CAST(flags AS INTEGER) & ~%d WHERE "
                              "provider = 'N'",
                              {static_cast<int64_t>(lfRefreshing | lfFailed)}))
      RaiseError("Query failed: %s", {fCallerDBConn->GetLastError()});
    // Read while the lock is held, since another caller's statement on this connection would
    // replace the count.
    changed = fCallerDBConn->AffectedRows();
  }
  if (changed > 0)
    Wake();
}

// Marks the entries of provider 'N' as failed. A worker following one of them ends its wait on
// seeing the bit, and ProcessCycleComplete passes over such rows until ProviderAvail clears it.
void TLibraryWorker::ProviderLost(char aProvider) {
  if (aProvider != 'N')
    return;
  int64_t changed = 0;
  {
    std::lock_guard guard(fCallerLock);
    TMREWSSection section(*fCallerDBSync, TMREWSAction::acWrite, 4, 4);
    if (!fCallerDBConn->Query("UPDATE library SET flags = CAST(flags AS INTEGER) | %d WHERE provider = 'N'",
                              {static_cast<int64_t>(lfFailed)}))
      RaiseError("Query failed: %s", {fCallerDBConn->GetLastError()});
    changed = fCallerDBConn->AffectedRows();
  }
  if (changed > 0)
    Broadcast();
}

// ------------------------------------------------------------ worker thread

void TLibraryWorker::LockWorker() {
  // A second call while locked does nothing, so section and transaction are never taken twice.
  if (fLocked)
    return;
  // The section comes before the transaction. If the transaction cannot begin, the section is
  // given back, and fLocked becomes true only when both are held.
  fWorkerDBSync->BeginWrite(3, 10);
  try {
    fWorkerDBConn->TransactionBegin();
  } catch (...) {
    fWorkerDBSync->EndWrite();
    throw;
  }
  fLocked = true;
}

// Ends the transaction first and the write section second, by commit or by rollback. Calling it
// unlocked has no effect, which callers rely on after a wait cut short by termination.
void TLibraryWorker::UnlockWorker(bool aCommit) {
  if (!fLocked)
    return;
  // Cleared before the commit is tried, so that after a failed commit the cleanup call in Execute
  // does not end the section a second time.
  fLocked = false;
  // Its destructor leaves the section on each way out, including an exception from the commit, and
  // runs after any rollback below.
  struct TEnd {
    TMREWSClient& client;
    ~TEnd() { client.EndWrite(); }
  } end{*fWorkerDBSync};
  if (!aCommit) {
    if (fWorkerDBConn->Transacting())
      fWorkerDBConn->TransactionRollback();
    return;
  }
  try {
    fWorkerDBConn->TransactionCommit();
  } catch (...) {
    // A failed commit can leave the transaction open, and then the next LockWorker could not begin
    // one.
    if (fWorkerDBConn->Transacting())
      fWorkerDBConn->TransactionRollback();
    throw;
  }
}

void TLibraryWorker::StartUp() {
  // Entries of provider 'N' count as failed until ProviderAvail reports the provider.
  ProviderLost('N');
  {
    // Every refresh a stop interrupted, and every conversion still pending,
    // is requested again.
    TMREWSSection section(*fWorkerDBSync, TMREWSAction::acWrite, 1, 10);
    // One mask both finds and clears the bits, so a row with any of the three is requested again.
    // lfConvertPending is not in it, which lets a waiting 'C' become 'Y' below and still be
    // converted once the scan ends.
    const int64_t interrupted = lfRefreshing | lfRootCommitted | lfFinished;
    if (!fWorkerDBConn->Query("UPDATE library SET forcerefresh = 'Y', flags = CAST(flags AS INTEGER) & ~%d WHERE "
                              "(CAST(flags AS INTEGER) & %d) <> 0",
                              {interrupted, interrupted}) ||
        !fWorkerDBConn->Query(std::string_view("UPDATE library SET forcerefresh = 'Y' WHERE forcerefresh = 'C'")))
      RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
  }
  fWakeEvent->Set();
}

// StartUp completes before the thread starts; later it would clear the bits of a scan the worker
// had just begun. If it fails, this is recorded and the thread starts all the same.
void TLibraryWorker::StartWorking() {
  try {
    StartUp();
  } catch (const Exception& e) {
    TExceptionHandler::StoreInfo(SafeFormat("TLibraryWorker.StartUp %d", {platform::GetTickCount()}), e.Message());
  }
  Start();
}

void TLibraryWorker::Execute() {
  // The worker sleeps until a caller wakes it or the next entry falls due by
  // its interval; it does not look every few seconds whether one has.
  uint32_t wait = 0;
  // The first wait is 0, so entries due at start are looked for at once.
  while (!CheckTerminated()) {
    fWakeEvent->Wait(wait);
    if (CheckTerminated())
      break;
    // Set in advance for the failure case; a normal return from ProcessDueEntry replaces it.
    wait = kRetryWaitMs;
    // One entry that fails is reported and left; the worker goes on.
    try {
      wait = ProcessDueEntry();
    } catch (const Exception& e) {
      TExceptionHandler::StoreInfo(SafeFormat("TLibraryWorker.ProcessDueEntry %d", {platform::GetTickCount()}),
                                   e.Message());
      LogError("TLibraryWorker: %s", {e.Message()});
      try {
        // Rolls back whatever the failed entry left open. An error here is swallowed, as it would
        // otherwise end the thread.
        UnlockWorker(false);
      } catch (const Exception&) {
      }
    }
    ++fProcessCount;
  }
}

// Handles at most one entry and returns how many milliseconds Execute may sleep. An exception may
// leave the worker locked; Execute cleans that up.
uint32_t TLibraryWorker::ProcessDueEntry() {
  LockWorker();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  fSelRefresh->Reset();
  // Times are in seconds and intervals in minutes. An entry refreshed at 1000 with interval 5
  // falls due after 1000 + 300 = 1300, so 1301 is the first moment that selects it.
  fSelRefresh->BindInt64(now);
  auto rows = fWorkerDBConn->NewResultSet();
  if (!fSelRefresh->Execute(rows.get()))
    RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (rows->FetchRow(row)) {
    const int32_t index = static_cast<int32_t>(RowInt(*row, 0));
    rows.reset();
    // The query's section ends before the long work.
    UnlockWorker();
    // WorkerProcessLibraryEntry expects to be called locked. The entry may have been removed in
    // between, which its first ReadEntry notices.
    LockWorker();
    if (WorkerProcessLibraryEntry(index))
      Broadcast();
    UnlockWorker();
    return 0;  // another entry may be due already
  }
  rows.reset();
  // Nothing due: sleep until the earliest interval ends (the selection wants
  // a time strictly after it), or until woken.
  uint32_t wait = platform::kInfinite;
  fSelNextDue->Reset();
  auto next = fWorkerDBConn->NewResultSet();
  if (!fSelNextDue->Execute(next.get()))
    RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
  // MIN over no matching rows still yields one row, holding NULL, so the text is tested as well;
  // without an interval to wait for, the sleep stays unlimited.
  if (next->FetchRow(row) && !RowText(*row, 0).empty()) {
    // With the earliest end at 1300 and now at 1290 this gives 11 seconds, a wait of 11000 ms. A
    // moment already past gives 0 rather than a negative number.
    const int64_t seconds = std::max<int64_t>(RowInt(*row, 0) + 1 - now, 0);
    // The cap keeps a very long interval from overflowing 32 bits or being taken for the unlimited
    // wait.
    wait = static_cast<uint32_t>(std::min<int64_t>(seconds * 1000, platform::kInfinite - 1));
  }
  next.reset();
  UnlockWorker();
  return wait;
}

// Returns false, leaving aEntry as it was, when the row is gone. Column 3 (recursive) is selected
// but not read, hence the jump from index 2 to 4, and an empty provider counts as 'F'.
bool TLibraryWorker::ReadEntry(int32_t aLibraryIndex, TEntry& aEntry) {
  fSelRefreshData->Reset();
  fSelRefreshData->BindInteger(aLibraryIndex);
  auto rows = fWorkerDBConn->NewResultSet();
  if (!fSelRefreshData->Execute(rows.get()))
    RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return false;
  aEntry.Id = static_cast<int32_t>(RowInt(*row, 0));
  aEntry.Path = RowText(*row, 1);
  aEntry.Flags = static_cast<uint32_t>(RowInt(*row, 2));
  aEntry.ForceRefresh = RowText(*row, 4);
  aEntry.ResourcePathsId = static_cast<int32_t>(RowInt(*row, 5));
  const std::string provider = RowText(*row, 6);
  aEntry.Provider = provider.empty() ? 'F' : provider[0];
  return true;
}

// Writes the whole flags value and marks the request as handled. aFlags must therefore come from a
// ReadEntry under the current lock; a value read before an UnlockWorker could wipe out bits that
// callers have set since.
void TLibraryWorker::SetEntryFlags(int32_t aLibraryIndex, uint32_t aFlags) {
  const int64_t cycle = fCycleManager ? fCycleManager->CycleId() : 0;
  if (!fWorkerDBConn->Query("UPDATE library SET flags = %d, cycleid = %d, forcerefresh = 'N' WHERE id = %d",
                            {static_cast<int64_t>(aFlags), cycle, aLibraryIndex}))
    RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
}

// Links the entry to its folder row by the upper-cased path.
void TLibraryWorker::FillResourcePathsId(const TEntry& aEntry) {
  fSelResPathId->Reset();
  fSelResPathId->BindText(std::string_view(TDBResPathSQL::AsciiUpper(WithSlash(aEntry.Path))));
  fSelResPathId->BindInteger(aEntry.Id);
  auto rows = fWorkerDBConn->NewResultSet();
  if (!fSelResPathId->Execute(rows.get()))
    RaiseError("Query error: %s", {fWorkerDBConn->GetLastError()});
  TDBRow* row = nullptr;
  // The left join returns the entry even when no folder row matches, with a NULL id. The link then
  // stays unset and the scan loop tries again in its next round.
  if (!rows->FetchRow(row) || row->FieldByIndex(0)->IsNull())
    return;
  const int64_t id = RowInt(*row, 0);
  rows.reset();
  if (!fWorkerDBConn->Query("UPDATE library SET resource_paths_id = %d WHERE id = %d", {id, aEntry.Id}))
    RaiseError("Query failed: %s", {fWorkerDBConn->GetLastError()});
}

void TLibraryWorker::ConvertToGroups(const TEntry& aEntry) {
  fSelResPathId->Reset();
  fSelResPathId->BindText(std::string_view(TDBResPathSQL::AsciiUpper(WithSlash(aEntry.Path))));
  fSelResPathId->BindInteger(aEntry.Id);
  auto rows = fWorkerDBConn->NewResultSet();
  if (!fSelResPathId->Execute(rows.get()))
    RaiseError("Query failed : %s", {fWorkerDBConn->GetLastError()});
  TDBRow* row = nullptr;
  // Leaves quietly when the folder is unknown, a refresh is running or the groups are gone. The
  // flags tested come from this query, not from aEntry.
  if (!rows->FetchRow(row) || row->FieldByIndex(0)->IsNull() || (RowInt(*row, 2) & lfRefreshing) || !fWorkerGroups)
    return;
  const int64_t folder = RowInt(*row, 0);
  const std::string name = RowText(*row, 1);
  rows.reset();
  fWorkerGroups->ConvertToGroups(folder, name);
}

// Turns scans that are done into finished ones and restarts their interval from now. It covers all
// matching rows, not just the entry being followed.
void TLibraryWorker::ProcessCycleComplete() {
  // Cleared before the update, so that a cycle ending meanwhile sets it again and gets its own
  // pass.
  fCycleComplete = false;
  const int64_t waiting = lfRefreshing | lfRootCommitted;
  // Both waiting bits must be set: an entry whose root is not yet committed stays refreshing for a
  // later cycle. The doubled percent sign leaves %s for strftime after formatting.
  if (!fWorkerDBConn->Query("UPDATE library SET flags = (CAST(flags AS INTEGER) & ~%d) | %d, refreshed = "
                            "CAST(strftime('%%s', 'now') AS INTEGER) WHERE (CAST(flags AS INTEGER) & %d) = %d AND "
                            "(CAST(flags AS INTEGER) & %d) = 0",
                            {static_cast<int64_t>(lfRefreshing), static_cast<int64_t>(lfFinished), waiting, waiting,
                             static_cast<int64_t>(lfFailed)}))
    RaiseError("Query failed: %s", {fWorkerDBConn->GetLastError()});
  fThreadSleep->Set();
}

// Takes one entry from request to result and stays with it until the scan ends, so entries are
// handled one after another. It is entered locked and may return unlocked on termination. True
// means the list changed and should be announced.
bool TLibraryWorker::WorkerProcessLibraryEntry(int32_t aLibraryIndex) {
  // Drops a signal left from an earlier cycle, which says nothing about the scan about to be
  // requested.
  fCycleComplete = false;
  TEntry entry;
  if (!ReadEntry(aLibraryIndex, entry)) {
    Info("TLibraryWorker.WorkerProcessLibraryEntry No Record %d", aLibraryIndex, "Provider gone.");
    return false;
  }
  if (entry.ForceRefresh == "C") {
    if (entry.Flags & lfConvertPending) {
      ConvertToGroups(entry);
      SetEntryFlags(aLibraryIndex, entry.Flags & ~lfConvertPending);
    } else {
      LogWarning("Library entry %d asks for a conversion without the flag", {aLibraryIndex});
      // Writing the same flags still resets forcerefresh to 'N'; otherwise the entry would be
      // selected again straight away.
      SetEntryFlags(aLibraryIndex, entry.Flags);
    }
    return true;
  }
  Info("FontLocator.IndexDirectory %d", aLibraryIndex, SafeFormat("%d - %s", {aLibraryIndex, entry.Path}));
  const bool accepted =
      fFontLocator && fFontLocator->IndexDirectory(entry.Path, (entry.Flags & lfNetwork) != 0, (entry.Flags & lfSubFolders) != 0,
                                                   false, true, static_cast<uint32_t>(aLibraryIndex));
  if (!accepted) {
    Info("FontLocator.IndexDirectory R %d", aLibraryIndex, "Request failed!");
    SetEntryFlags(aLibraryIndex, entry.Flags | lfFailed);
    return true;
  }
  Info("FontLocator.IndexDirectory R %d", aLibraryIndex, "Request sent to fontlocator!");
  uint32_t flags = entry.Flags;
  // An old failure is forgotten for provider 'F' alone. For other entries a set lfFailed remains
  // and ends the loop below in its first round.
  if (entry.Provider == 'F')
    flags &= ~(lfRefreshing | lfFailed);
  SetEntryFlags(aLibraryIndex, flags | lfRefreshing);
  Broadcast();

  while (!CheckTerminated()) {
    // Commits and frees the write section before waiting, so that others can read the new state
    // and write to the table during the scan.
    UnlockWorker();
    // A finished cycle ends this wait early. Changes made by callers, such as a removal or a lost
    // provider, are noticed after at most these three seconds or so.
    fThreadSleep->Wait(3000);
    if (CheckTerminated())
      break;
    LockWorker();
    if (fCycleComplete) {
      Info("FontLocator.IndexDirectory C %d", aLibraryIndex, "ProcessCycleComplete.");
      ProcessCycleComplete();
    }
    // Read anew each round, because the row can change or vanish while the lock is released.
    if (!ReadEntry(aLibraryIndex, entry))
      return true;
    if (entry.Flags & lfFailed) {
      Info("FontLocator.IndexDirectory D %d", aLibraryIndex, "Provider gone.");
      return true;
    }
    if (entry.Flags & lfRootCommitted) {
      // The link has to be set before Synchronise, which finds the folder through the entry's
      // resource_paths_id. Running both in each round lets the groups grow while the scan is still
      // going on.
      if (entry.ResourcePathsId == 0)
        FillResourcePathsId(entry);
      if ((entry.Flags & lfSynchronised) && fWorkerGroups)
        fWorkerGroups->Synchronise(aLibraryIndex);
    }
    if (entry.Flags & lfFinished) {
      Info("FontLocator.IndexDirectory D %d", aLibraryIndex, "Finished!");
      uint32_t done = entry.Flags;
      if (done & lfConvertPending) {
        // ConvertToGroups declines during a refresh; by now ProcessCycleComplete has replaced
        // lfRefreshing with lfFinished.
        ConvertToGroups(entry);
        done &= ~lfConvertPending;
        SetEntryFlags(aLibraryIndex, done);
      }
      if (done & lfInstallAfterSync)
        InstallAfterSync(aLibraryIndex, (done & lfSmartInstall) != 0);
      // These two bits belong to the completed scan. Left in place, they would make the next
      // StartUp take the entry for an interrupted one and scan it again.
      SetEntryFlags(aLibraryIndex, done & ~(lfRootCommitted | lfFinished));
      return true;
    }
    if (!(entry.Flags & lfRefreshing)) {
      // Asked for again meanwhile (a network provider lost and available
      // again): the new request is taken up, not waited for here.
      Info("FontLocator.IndexDirectory D %d", aLibraryIndex, "Requested again.");
      return true;
    }
  }
  // Reached on termination only. The row keeps its lfRefreshing bit, by which the next StartUp
  // recognises the scan and requests it again.
  return false;
}

} // namespace qv
