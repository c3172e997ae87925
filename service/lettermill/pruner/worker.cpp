/*
 * Deletes unreferenced resource rows and cached files, using a lock client and a connection of its
 * own. The initial pass clears cached rows and then the cache folder within one write section;
 * after that the thread sleeps for the interval, prunes outdated rows and repeats until told to
 * end. Each deletion of rows applies the same test, that no font, installed font or loaded font
 * refers to the resource.
 */
#include "service/lettermill/pruner/worker.h"

#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/threading/mrewsync.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Shared by all workers and atomic, since it may be set while a thread reads it; a wait already
// begun keeps its old length.
std::atomic<uint32_t> gInterval{TPrunerWorker::kPruneInterval};

// Resources no font, installed font or loaded font refers to.
constexpr const char* kUnreferenced =
    "NOT EXISTS (SELECT 1 FROM active_installed AS A WHERE A.resource_id = resources.id) AND NOT EXISTS (SELECT 1 "
    "FROM active_loaded AS L WHERE L.resource_id = resources.id) AND NOT EXISTS (SELECT 1 FROM fonts AS F WHERE "
    "F.resource_id = resources.id)";

} // namespace

// Zero restores the default instead of making the loop spin without a pause.
void TPrunerWorker::SetInterval(uint32_t aMilliseconds) {
  gInterval = aMilliseconds ? aMilliseconds : kPruneInterval;
}

TPrunerWorker::TPrunerWorker(TMREWSynchronizer& aSync) : TThreadEx("TPruneThread") {
  fWakeEvent = NewObjectEvent(this, "fWakeEvent");
  fSync = aSync.NewClient("TPruneThread");
  fDBConn = TMainDBMgr::NewConnection("PruneThread");
}

TPrunerWorker::~TPrunerWorker() {
  // Comes before the client and the connection are released, as the thread works through both.
  Shutdown();
  fSync.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

// Wakes the thread out of its wait, so that ending it need not take up to a whole interval.
void TPrunerWorker::TerminateRequested() { fWakeEvent->Set(); }

void TPrunerWorker::PerformInitialPruning(bool aFirstSessionRun) {
  LogText("PerformInitialPruning called");
  if (!aFirstSessionRun)
    return;
  LogText("+ Performing FirstSessionRunPrune");
  TMREWSSection section(*fSync, TMREWSAction::acWrite, 255, 100);
  // Rows go first: if their deletion fails it raises, and no file has been touched yet.
  PruneTempCache();
  PruneCache();
}

void TPrunerWorker::PruneTempCache() {
  LogText("  - Performing PruneTempCache [db]");
  if (!fDBConn->Query(SafeFormat("DELETE FROM resources WHERE cached = 'Y' AND %s", {kUnreferenced})))
    RaiseError("Failed to perform query: %s", {fDBConn->GetLastError()});
  LogText("    - [PRUNED] %d records deleted", {fDBConn->AffectedRows()});
}

// Looks only at the top level of the cache folder. An error in opening or advancing the listing
// ends the loop quietly, while a file that cannot be deleted is logged and the rest still go.
void TPrunerWorker::PruneCache() {
  LogText("  - Performing PruneCache [files]");
  std::error_code ec;
  for (fs::directory_iterator it(ServiceFolder(TServiceFolder::sfCache), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code typeError;
    // A folder named "x.dat" is skipped, and so is an entry whose type cannot be read, since the
    // test then yields false.
    if (path.extension() != ".dat" || !it->is_regular_file(typeError))
      continue;
    if (::unlink(path.c_str()) == 0)
      LogText("    - [PRUNED] %s", {path.string()});
    else
      LogError("TPruneThread.PruneCache: Failed to delete file \"%s\" because: %s",
               {path.string(), std::string(std::strerror(errno))});
  }
}

void TPrunerWorker::PruneResources() {
  LogText("  - Performing PruneResources [db]");
  TMREWSSection section(*fSync, TMREWSAction::acWrite, 255, 100);
  // Declared after the lock section and so destroyed before it: a rollback is finished while the
  // write lock is still held.
  TDBTransaction transaction(*fDBConn);
  // The comparison is strict: were kOutdated 1000 and the time 5000, a row touched at 3999 could
  // go and one touched at 4000 would stay.
  const int64_t limit = static_cast<int64_t>(std::time(nullptr)) - kOutdated;
  if (!fDBConn->Query(SafeFormat("DELETE FROM resources WHERE available = 'N' AND touched < %d AND %s",
                                 {limit, kUnreferenced})))
    RaiseError("Failed to delete outdated resources: %s", {fDBConn->GetLastError()});
  const int64_t deleted = fDBConn->AffectedRows();
  transaction.Commit();
  LogText("    - [PRUNED] %d records deleted", {deleted});
}

void TPrunerWorker::Execute() {
  while (!CheckTerminated()) {
    // Waiting comes first, so the first pruning happens one interval after the start. The wait
    // ends by timeout or by the event, hence the second check before any work.
    fWakeEvent->Wait(gInterval.load());
    if (CheckTerminated())
      break;
    // A failing pruning is rolled back (the transaction's scope) and the
    // worker goes on: the next one may succeed.
    try {
      PruneResources();
    } catch (const Exception& e) {
      LogError("%s", {e.Message()});
    }
    // Counts passes, including those that failed.
    ++fPruneCount;
  }
}

} // namespace qv
