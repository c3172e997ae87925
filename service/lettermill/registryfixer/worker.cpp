/*
 * Keeps the issue table by mark and sweep: a scan takes a new stamp, its four searches put that
 * stamp on the rows they meet again or insert, and rows left with another stamp are deleted before
 * the commit. Execute drives the scans on the worker's thread; other threads reach it through
 * fWaitEvent, the request numbers under fWaiterLock and the atomic counters. A search turns its
 * rows into collection, resource and registry key, asks IsKnownIssue, and calls AddNewIssue when
 * the answer is no. The prepared queries are reused from scan to scan, so each is reset before it
 * is bound or run.
 */
#include "service/lettermill/registryfixer/worker.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/fontstatusmonitor/loaded.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qv {

namespace {

// Atomic because FailNextScan may be called from a thread other than the one that scans.
std::atomic<bool> gFailNextScan{false};

// The full names of every font of a collection, joined with " & ".
constexpr const char* kCollectionNames =
    "(SELECT group_concat(N2.fullfontname, ' & ') FROM fonts AS N1, fonts_data AS N2 WHERE N1.collection_id = "
    "%s AND N2.font_id = N1.id)";

// Both conditions must hold: the entry is marked 'E' and its resource has an error row with a code
// other than 3. An entry without an error row drops out of the join and makes no issue here.
constexpr const char* kSelFontErrors =
    "SELECT T1.collection_id, T1.resource_id, T1.name, T1.path, T2.error_code FROM registry_fixer_data AS T1, "
    "resources_error AS T2 WHERE T1.valid = 'E' AND T2.id = T1.resource_id AND T2.error_code <> 3";

// Status 0 is what the module's list query selects. AddNewIssue binds its values in the order the
// parameters stand here, so the two must change together.
constexpr const char* kInsNewIssue =
    "INSERT INTO registry_fixer_issues (status, issuetype, errormsg, collection_id, resid, fontname, regkey, regpath, "
    "checked) VALUES (0, :issuetype, :errormsg, :collection_id, :resid, :fontname, :regkey, :regpath, :checked)";

constexpr const char* kDelNonExisting = "  DELETE FROM     registry_fixer_issues   WHERE     checked != :checked ";

constexpr const char* kUpdKnownIssue =
    "  UPDATE     registry_fixer_issues   SET     checked = :checked   WHERE     collection_id = :collection_id     "
    "AND resid=:resid     AND regkey=:regkey ";

constexpr const char* kUpdKnownIssueEx =
    "  UPDATE     registry_fixer_issues   SET     checked = :checked   WHERE     collection_id = :collection_id     "
    "AND resid=:resid     AND regkey=:regkey     AND issuetype=:issuetype ";

constexpr const char* kSelDuplicates =
    "SELECT collection_id FROM registry_fixer_data WHERE valid = 'Y' GROUP BY collection_id HAVING COUNT(*) > 1";

constexpr const char* kSelNetworkFonts =
    "SELECT collection_id, resource_id, name, path FROM registry_fixer_data WHERE unclocation = 'Y'";

std::string SelNotLoaded() {
  // The last column is filled for fonttype_id 5 alone, with the path of one resource whose parent
  // is the font's resource; otherwise it is NULL. Ordering by font id decides which fonts come
  // first when the search stops at its limit.
  return SafeFormat(
      "SELECT F.collection_id, F.resource_id, %s AS description, P.path || R.file_name || R.file_extension, CASE WHEN "
      "D.fonttype_id = 5 THEN (SELECT P2.path || R2.file_name || R2.file_extension FROM resources AS R2, "
      "resource_paths AS P2 WHERE R2.parent_id = F.resource_id AND P2.id = R2.file_path_id LIMIT 1) ELSE NULL END "
      "FROM fonts AS F, fonts_data AS D, resources AS R, resource_paths AS P WHERE F.installed = 'Y' AND F.loaded = "
      "'N' AND D.font_id = F.id AND R.id = F.resource_id AND P.id = R.file_path_id ORDER BY F.id",
      {SafeFormat(kCollectionNames, {"F.collection_id"})});
}

// The rows of one collection installed more than once, the entry whose
// resource its fonts use first; the first row is the one that stays.
std::string SelDuplicate() {
  // The offset drops the row that stays, and SQLite accepts OFFSET only after a LIMIT, so -1
  // stands for no limit. With entries for resources 7, 9 and 12 and fonts that use 7 as their
  // lowest resource, 7 sorts first and is skipped, and 9 and 12 are returned as duplicates. If the
  // collection has no fonts, isfontres is NULL in all its rows and name and path alone decide.
  return SafeFormat(
      "SELECT DISTINCT T1.collection_id, T1.resource_id, %s AS fontname, T1.name, T1.path, T2.resource_id AS "
      "fontres, (T1.resource_id = T2.resource_id) AS isfontres FROM registry_fixer_data AS T1 LEFT JOIN (SELECT "
      "collection_id, MIN(resource_id) AS resource_id FROM fonts GROUP BY collection_id) AS T2 ON T2.collection_id = "
      "T1.collection_id WHERE T1.collection_id = :collection_id AND T1.valid = 'Y' ORDER BY isfontres DESC, T1.name, "
      "T1.path LIMIT -1 OFFSET 1",
      {SafeFormat(kCollectionNames, {"T1.collection_id"})});
}

} // namespace

void TRegistryFixerWorker::FailNextScan() { gFailNextScan = true; }

std::string TRegistryFixerWorker::RegistryKeyOf(const std::string& aEntryName) {
  if (aEntryName.size() > 1 && aEntryName[0] == '[') {
    // For "[ab] Arial" the match is at 3 and the key starts at 5, giving "Arial". "[ab]Arial" has
    // no blank after the bracket and is kept whole.
    const std::size_t end = aEntryName.find("] ", 1);
    if (end != std::string::npos)
      return aEntryName.substr(end + 2);
  }
  return aEntryName;
}

const char* TRegistryFixerWorker::IssueText(int32_t aIssueType) {
  // The searches of this worker write types 0 to 4. The text is stored in the issue row beside the
  // number, so a changed wording reaches new rows only.
  switch (aIssueType) {
    case 0: return "Corrupt Font";
    case 1: return "File not found";
    case 2: return "Installed, but not loaded";
    case 3: return "Duplicate installed";
    case 4:
    case 5: return "Located on network";
    default: return "Unknown error";
  }
}

TRegistryFixerWorker::TRegistryFixerWorker(TMREWSynchronizer& aSync) : TThreadEx("TRegistryFixerWorker") {
  // The connection must exist before PrepareQuery, which makes each query from it, and
  // ReadCounters needs both the connection and the synchroniser client. A statement that cannot be
  // prepared raises out of the constructor, so a finished worker has all its queries.
  fWaitEvent = NewObjectEvent(this, "fWaitEvent");
  fDBSync = aSync.NewClient("TRegistryFixer");
  fDBConn = TMainDBMgr::NewConnection("TRegistryFixer");
  fSelFontErrors = PrepareQuery("fScanFontErrors", kSelFontErrors);
  fInsNewIssue = PrepareQuery("fInsNewIssue", kInsNewIssue);
  fDelNonExisting = PrepareQuery("fDelNonExisting", kDelNonExisting);
  fSelNotLoaded = PrepareQuery("fSelNotLoaded", SelNotLoaded().c_str());
  fSelDuplicates = PrepareQuery("fSelDuplicates", kSelDuplicates);
  fSelDuplicate = PrepareQuery("fSelDuplicate", SelDuplicate().c_str());
  fSelNetworkFonts = PrepareQuery("fSelNetworkFonts", kSelNetworkFonts);
  fUpdKnownIssue = PrepareQuery("fUpdKnownIssue", kUpdKnownIssue);
  fUpdKnownIssueEx = PrepareQuery("fUpdKnownIssueEx", kUpdKnownIssueEx);
  ReadCounters();
}

TRegistryFixerWorker::~TRegistryFixerWorker() {
  // The thread has to be finished before the queries it uses are destroyed, and the queries have
  // to be gone before the connection they came from is closed.
  Shutdown();
  fInsNewIssue.reset();
  fDelNonExisting.reset();
  fSelDuplicate.reset();
  fSelDuplicates.reset();
  fSelFontErrors.reset();
  fSelNetworkFonts.reset();
  fSelNotLoaded.reset();
  fUpdKnownIssue.reset();
  fUpdKnownIssueEx.reset();
  fDBSync.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

std::unique_ptr<TDBQuery> TRegistryFixerWorker::PrepareQuery(const char* aName, const char* aSQL) {
  std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
  if (!query->Prepare(std::string_view(aSQL)))
    RaiseError("Failed to prepare query %s: %s", {aName, fDBConn->GetLastError()});
  return query;
}

void TRegistryFixerWorker::TerminateRequested() {
  fWaitEvent->Set();
  // Waiters stop waiting for a worker that stops.
  std::lock_guard guard(fWaiterLock);
  // Holding the lock keeps this call from falling between a waiter's test of its condition and its
  // going to sleep, where the waiter would miss it and sit out its whole timeout.
  fWaiterChanged.notify_all();
}

void TRegistryFixerWorker::UpdateNow() { fWaitEvent->Set(); }

bool TRegistryFixerWorker::UpdateNowAndWaitFor(uint32_t aTimeoutMs) {
  std::unique_lock lock(fWaiterLock);
  // A stopping worker may never scan again, so the caller gets its answer at once.
  if (Terminated())
    return false;
  // The number identifies this call: only a scan that read fRequested at this value or higher
  // answers it. It is raised before the event is set, so the woken worker finds it.
  const uint64_t request = ++fRequested;
  fWaitEvent->Set();
  // The wait also ends when the worker stops, so fAnswered is compared once more to tell an
  // answered request from a stop. A scan that finished just before the stop still yields true.
  return fWaiterChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return fAnswered >= request || Terminated(); }) &&
         fAnswered >= request;
}

void TRegistryFixerWorker::Execute() {
  // UpdateNow and a stop request both cut this wait short, which is why the loop tests for
  // termination before it scans.
  fWaitEvent->Wait(kFirstDelay);
  while (!CheckTerminated()) {
    // While this is false, fAnswered does not move, so callers waiting for a scan stay until their
    // timeout or the worker's stop.
    if (CrossmatchDone()) {
      uint64_t request = 0;
      {
        std::lock_guard guard(fWaiterLock);
        // Read before the scan starts, so that a request made during it is not taken as answered.
        // If 4 is read here and a caller raises the number to 5 meanwhile, fAnswered becomes 4 and
        // that caller waits for the next scan.
        request = fRequested;
      }
      // A failed scan was rolled back; it is logged and the next one tries
      // again, so the issue list never stops being kept.
      try {
        Scan();
      } catch (const Exception& e) {
        ++fFailedScans;
        LogError("Registry scan failed: %s", {e.Message()});
      }
      ++fScanCount;
      {
        std::lock_guard guard(fWaiterLock);
        fAnswered = request;
      }
      // One scan can answer several requests, so all waiters are woken and each compares its own
      // number.
      fWaiterChanged.notify_all();
    }
    if (CheckTerminated())
      break;
    fWaitEvent->Wait(kScanInterval);
  }
}

// The stamp rises with every scan, whatever the clock does: after stamp 1000, a scan in the same
// second, or with the clock set back to 900, takes 1001.
void TRegistryFixerWorker::Scan() {
  // Issues not found again are those whose stamp differs from this scan's:
  // two scans within one second must not share a stamp, or the second
  // would keep what only the first found.
  fCheckedStamp = std::max(static_cast<int64_t>(std::time(nullptr)), fCheckedStamp + 1);
  fChanged = false;
  {
    // The transaction is declared after the section and so is destroyed before it: a rollback
    // caused by an exception is finished while the write section is still held.
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 100, 40);
    TDBTransaction transaction(*fDBConn);  // rolled back unless committed
    // The order matters, because IsKnownIssue does not compare the type. A new entry that has
    // error code 1 and also lies on a network path is added here as type 1, and
    // ScanForNetworkFonts then finds it known.
    ScanForFontErrors();
    ScanForInstalledNotLoaded();
    ScanForDuplicates();
    ScanForNetworkFonts();
    // The exchange clears the flag, so one call fails one scan. Failing before the commit makes
    // the rollback undo the rows and stamps the searches have just written.
    if (gFailNextScan.exchange(false) && !fDBConn->Query(std::string_view("DELETE FROM no_such_table")))
      RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
    // Must follow all four searches, since a row not yet reached still carries its old stamp. In a
    // scan with stamp 1001, a row left at 1000 was met by no search and goes. A search that raises
    // skips this step, so an incomplete scan deletes nothing.
    fDelNonExisting->Reset();
    if (!fDelNonExisting->BindInt64(fCheckedStamp) || !fDelNonExisting->Execute())
      RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
    if (fDBConn->AffectedRows() > 0)
      fChanged = true;
    transaction.Commit();
  }
  // Called after the block has closed the write section, because it enters a read section of its
  // own; it then sees the committed rows.
  ReadCounters();
  // The pointer is loaded once and tested, as it is null until SetServiceModules has supplied a
  // notifier and after it is cleared.
  if (TChangeNotifier* notifier = fChangeNotifier.load())
    notifier->BroadcastRegistryIssuesChange(fLastIssueId.load(), fIssueCount.load());
}

void TRegistryFixerWorker::ReadCounters() {
  TMREWSSection section(*fDBSync, TMREWSAction::acRead, 1, 10);
  auto rows = fDBConn->NewResultSet();
  if (!fDBConn->Query(std::string_view("SELECT (SELECT seq FROM sqlite_sequence WHERE name = "
                                       "'registry_fixer_issues'), (SELECT COUNT(*) FROM registry_fixer_issues), "
                                       "(SELECT MAX(checked) FROM registry_fixer_issues)"),
                      rows.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (rows->FetchRow(row)) {
    // SQLite's sequence value is the highest id handed out so far and does not fall when rows are
    // deleted, so this can be above the highest id still in the table.
    fLastIssueId = static_cast<uint32_t>(RowInt(*row, 0));
    fIssueCount = static_cast<uint32_t>(RowInt(*row, 1));
    // Taking in the stored stamps puts the first scan after a restart above every kept row, even
    // if the clock was set back in between.
    fCheckedStamp = std::max(fCheckedStamp, RowInt(*row, 2));
  }
}

// Tests and marks in one statement: the update puts the current stamp on a matching row, and the
// number of affected rows tells whether there was one. A true result therefore also saves the row
// from the deletion at the end of the scan.
bool TRegistryFixerWorker::IsKnownIssue(int32_t aCollectionId, int32_t aResourceId, const std::string& aRegKey) {
  fUpdKnownIssue->Reset();
  if (!fUpdKnownIssue->BindInt64(fCheckedStamp) || !fUpdKnownIssue->BindInteger(aCollectionId) ||
      !fUpdKnownIssue->BindInteger(aResourceId) || !fUpdKnownIssue->BindText(std::string_view(aRegKey)) ||
      !fUpdKnownIssue->Execute())
    RaiseError("Query Failed: %s", {fDBConn->GetLastError()});
  if (fDBConn->AffectedRows() < 1)
    return false;
  LogText("Issue is known, skipping");
  return true;
}

void TRegistryFixerWorker::AddNewIssue(int32_t aIssueType, int32_t aCollectionId, int32_t aResourceId,
                                       const std::string& aFontName, const std::string& aRegKey,
                                       const std::string& aRegPath) {
  const char* text = IssueText(aIssueType);
  LogText("Adding new issue! ColId: %d, ResId: %d, Msg: %s", {aCollectionId, aResourceId, text});
  TDBQuery& query = *fInsNewIssue;
  query.Reset();
  // The chain stops at the first bind that fails. An empty font name is stored as NULL; of the
  // searches, only the one for duplicates passes a name.
  const bool bound = query.BindInteger(aIssueType) && query.BindText(std::string_view(text)) &&
                     query.BindInteger(aCollectionId) && query.BindInteger(aResourceId) &&
                     (aFontName.empty() ? query.BindNull() : query.BindText(std::string_view(aFontName))) &&
                     query.BindText(std::string_view(aRegKey)) && query.BindText(std::string_view(aRegPath)) &&
                     query.BindInt64(fCheckedStamp);
  if (!bound || !query.Execute()) {
    TExceptionHandler::StoreInfo("AddNewIssue", SafeFormat("ColId: %d, ResId: %d, aRegKey: %s, Msg: %s",
                                                           {aCollectionId, aResourceId, aRegKey, text}));
    RaiseError("Failed to execute query fInsNewIssue: %s", {fDBConn->GetLastError()});
  }
  fChanged = true;
}

void TRegistryFixerWorker::ScanForFontErrors() {
  LogText("ScanForFontErrors");
  auto rows = fDBConn->NewResultSet();
  fSelFontErrors->Reset();
  if (!fSelFontErrors->Execute(rows.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  while (rows->FetchRow(row)) {
    const auto collection = static_cast<int32_t>(RowInt(*row, 0));
    const auto resource = static_cast<int32_t>(RowInt(*row, 1));
    const std::string key = RegistryKeyOf(RowText(*row, 2));
    if (IsKnownIssue(collection, resource, key))
      continue;
    const std::string path = RowText(*row, 3);
    LogText("New issue found, adding! (%s)", {path});
    // Error code 1 becomes type 1, "File not found"; the other codes the query lets through become
    // type 0, "Corrupt Font".
    AddNewIssue(RowInt(*row, 4) == 1 ? 1 : 0, collection, resource, {}, key, path);
  }
}

void TRegistryFixerWorker::ScanForInstalledNotLoaded() {
  LogText("ScanForInstalledNotLoaded");
  auto rows = fDBConn->NewResultSet();
  fSelNotLoaded->Reset();
  if (!fSelNotLoaded->Execute(rows.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  int added = 0;
  TDBRow* row = nullptr;
  // The limit counts added issues, not known ones. With five new fonts and no earlier issues, the
  // first scan adds three and stops reading; the next finds those three known and adds the other
  // two. The count is tested before the fetch, so no row is read in vain.
  while (added < kMaxNotLoadedPerScan && rows->FetchRow(row)) {
    const auto collection = static_cast<int32_t>(RowInt(*row, 0));
    const auto resource = static_cast<int32_t>(RowInt(*row, 1));
    // The key here comes from the collection's joined font names, not from a registry entry's name
    // as in the other searches.
    const std::string key = RegistryKeyOf(RowText(*row, 2));
    if (IsKnownIssue(collection, resource, key))
      continue;
    const std::string second = RowText(*row, 4);
    // A font with a second file gets both paths in one field, as "first|second"; without one the
    // first path stands alone.
    const std::string path = second.empty() ? RowText(*row, 3) : RowText(*row, 3) + "|" + second;
    AddNewIssue(2, collection, resource, {}, key, path);
    ++added;
  }
}

void TRegistryFixerWorker::ScanForDuplicates() {
  LogText("ScanForDuplicates");
  auto collections = fDBConn->NewResultSet();
  fSelDuplicates->Reset();
  if (!fSelDuplicates->Execute(collections.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  TDBRow* collection = nullptr;
  // The outer query names the collections and the inner one is run afresh for each. Its first row
  // is already left out, so every row read here is a surplus entry.
  while (collections->FetchRow(collection)) {
    auto rows = fDBConn->NewResultSet();
    fSelDuplicate->Reset();
    if (!fSelDuplicate->BindInteger(static_cast<int32_t>(RowInt(*collection, 0))) ||
        !fSelDuplicate->Execute(rows.get()))
      RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
    TDBRow* row = nullptr;
    while (rows->FetchRow(row)) {
      const auto collectionId = static_cast<int32_t>(RowInt(*row, 0));
      const auto resource = static_cast<int32_t>(RowInt(*row, 1));
      const std::string key = RegistryKeyOf(RowText(*row, 3));
      if (!IsKnownIssue(collectionId, resource, key))
        AddNewIssue(3, collectionId, resource, RowText(*row, 2), key, RowText(*row, 4));
    }
  }
}

void TRegistryFixerWorker::ScanForNetworkFonts() {
  LogText("ScanForNetworkFonts");
  auto rows = fDBConn->NewResultSet();
  fSelNetworkFonts->Reset();
  if (!fSelNetworkFonts->Execute(rows.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  while (rows->FetchRow(row)) {
    const auto collection = static_cast<int32_t>(RowInt(*row, 0));
    const auto resource = static_cast<int32_t>(RowInt(*row, 1));
    const std::string key = RegistryKeyOf(RowText(*row, 2));
    if (!IsKnownIssue(collection, resource, key))
      AddNewIssue(4, collection, resource, {}, key, RowText(*row, 3));
  }
}

} // namespace qv
