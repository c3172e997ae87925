/*
 * Counts fonts on a thread of its own and passes the totals to the status object. Execute counts
 * once at the start, then sleeps on fWakeEvent; Refresh and TerminateRequested both set that
 * event, and the loop condition tells a new count from the end. The connection, the queries and
 * the lock client belong to this worker alone.
 */
#include "service/lettermill/statistics/worker.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/statistics/status.h"
#include "service/threading/mrewsync.h"

namespace qv {

TStatisticsWorkerThread::TStatisticsWorkerThread(TMREWSynchronizer& aSync) : TThreadEx("TStatisticsWorkerThread") {
  fWakeEvent = NewObjectEvent(this, "fWakeEvent");
  fDBConn = TMainDBMgr::NewConnection("TStatisticsWorkerThread");
  fDBSync = aSync.NewClient("TStatisticsWorkerThread");
  fSelActiveCount = fDBConn->NewQuery();
  fSelFontCount = fDBConn->NewQuery();
  // Active fonts are the loaded ones plus the rows of active_unknown: 12 loaded and 3 unknown give
  // 15. The sum can therefore exceed the font count.
  if (!fSelActiveCount->Prepare(std::string_view(
          "SELECT (SELECT COUNT(*) FROM fonts WHERE loaded = \"Y\") + (SELECT COUNT(*) FROM active_unknown)")) ||
      !fSelFontCount->Prepare(std::string_view("SELECT COUNT(*) FROM fonts WHERE available = \"Y\"")))
    RaiseError("");
}

TStatisticsWorkerThread::~TStatisticsWorkerThread() {
  // The thread has to be finished before the queries and the connection it uses go away.
  Shutdown();
  fSelActiveCount.reset();
  fSelFontCount.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

void TStatisticsWorkerThread::Refresh() { fWakeEvent->Set(); }

void TStatisticsWorkerThread::SetUpdateInterval(int32_t aValue) {
  LogText("Setting new update interval: %d", {aValue});
  fUpdateInterval = aValue;
}

// Without this the thread would stay in its endless wait and not notice the request.
void TStatisticsWorkerThread::TerminateRequested() { fWakeEvent->Set(); }

int32_t TStatisticsWorkerThread::Count(TDBQuery& aQuery) {
  auto rows = fDBConn->NewResultSet();
  if (!aQuery.Execute(rows.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  // No row or a null value counts as 0; only a failed query raises.
  if (!rows->FetchRow(row) || row->FieldByIndex(0)->IsNull())
    return 0;
  return static_cast<int32_t>(row->FieldByIndex(0)->AsInt64());
}

void TStatisticsWorkerThread::UpdateStatistics() {
  int32_t active = 0;
  int32_t fonts = 0;
  // One read section covers both counts, so they describe the same state of the catalogue. It
  // stands before the try because EndRead may only follow a BeginRead that succeeded.
  fDBSync->BeginRead(10, 10);
  try {
    active = Count(*fSelActiveCount);
    fonts = Count(*fSelFontCount);
  } catch (...) {
    fDBSync->EndRead();
    throw;
  }
  // Left before SetLibraryStats takes the status lock, so the two locks are not held together.
  fDBSync->EndRead();
  if (fStatus)
    fStatus->SetLibraryStats(active, fonts);
}

void TStatisticsWorkerThread::Execute() {
  // Only logged: the loop still runs, and UpdateStatistics drops its numbers.
  if (!fStatus)
    LogError("Something is very wrong, fStatus is not assigned!");
  while (!CheckTerminated()) {
    // A count that fails keeps the last numbers; the next wake-up tries again.
    try {
      UpdateStatistics();
    } catch (const Exception& e) {
      TExceptionHandler::StoreInfo(SafeFormat("TStatisticsWorkerThread %d", {platform::GetTickCount()}), e.Message());
      LogError("%s", {e.Message()});
    }
    // Failed rounds are counted too, so that a caller waiting for the next number is not left
    // hanging.
    ++fUpdateCount;
    fWakeEvent->Wait(INFINITE);
  }
}

} // namespace qv
