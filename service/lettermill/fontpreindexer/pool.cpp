/*
 * Sorts the outcome of each lookup job into one of two lists: files to be indexed go to fFiles,
 * marks for known files and finished folders to fCommitList. PoolStarted takes the read section,
 * JobFinished fills the lists, and PoolFinished hands over the files, gives back the read section
 * and only then lets CommitMarks ask for the write section. The status object and the grabber are
 * set from outside and are tested for null before each use.
 */
#include "service/lettermill/fontpreindexer/pool.h"

#include "platform/clock.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/fontpreindexer/job.h"
#include "service/lettermill/fontpreindexer/jobdata.h"
#include "service/lettermill/fontpreindexer/status.h"
#include "service/lettermill/resourcegrabber.h"
#include "service/threading/mrewsync.h"

namespace qv {

TFontPreIndexerPool::TFontPreIndexerPool(TMREWSynchronizer& aSync) : TThreadPool(4, 0, "TFontPreIndexerPool") {
  fMainDBSync = aSync.NewClient("TFontPreIndexer");
  // The size must match the four workers given to the base class: JobData looks an entry up by
  // worker id, and an id of 4 or more raises out of range.
  fJobData = std::make_unique<TFontPreIndexerJobDataList>(4);
  fDBConn = TMainDBMgr::NewConnection("TFontPreIndexer");
}

TFontPreIndexerPool::~TFontPreIndexerPool() {
  // The pool is shut down before anything its jobs use, such as the per-worker data, is taken
  // apart.
  Shutdown();
  fFiles.clear();
  fJobData.reset();
  if (fDBConn)
    fDBConn->Disconnect();
  fDBConn.reset();
  fMainDBSync.reset();
  fCommitList.clear();
}

void TFontPreIndexerPool::SetServiceObjects(TFontPreIndexerStatus* aStatus, TResourceGrabber* aResGrabber) {
  fStatus = aStatus;
  fResGrabber = aResGrabber;
}

TFontPreIndexerJobData& TFontPreIndexerPool::JobData(int aWorkerId) { return fJobData->Items(aWorkerId); }

void TFontPreIndexerPool::SetActive(bool aActive) {
  if (fStatus)
    fStatus->SetActive(aActive);
}

void TFontPreIndexerPool::HandOverFiles() {
  if (fResGrabber)
    fResGrabber->AddFontIndexData(fFiles);
  fFiles.clear();
  // Restarts the clock that JobFinished tests, so the 3000 ms count from the last hand-over, or
  // from the start of the burst.
  fCommitTime = platform::GetTickCount();
}

void TFontPreIndexerPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  auto& job = static_cast<TFontPreIndexerJob&>(*aJob);
  switch (job.fResult) {
    case jrNotIndexed:
    case jrChangedIndexed:
      if (fStatus)
        fStatus->UpdateUnknown();
      // Lets the indexer tell a changed file from a new one, as both travel in the same list.
      job.fIndexData->fMarkedDirty = job.fResult == jrChangedIndexed;
      fFiles.push_back(std::move(job.fIndexData));
      // The age is looked at only when a file arrives: 12 files go out if the last hand-over was
      // 3001 ms ago, but wait at exactly 3000 ms. What is left over goes out in PoolFinished.
      if (fFiles.size() >= 2000 || platform::TickCountElapsed(fCommitTime, platform::GetTickCount()) > 3000)
        HandOverFiles();
      break;
    case jrAlreadyIndexed:
      if (fStatus)
        fStatus->UpdateKnown();
      // A match in resources_error leaves the resource id 0: nothing to mark.
      for (auto& info : job.fIndexData->fResInfo)
        if (info->fResId > 0)
          fCommitList.push_back(
              std::make_unique<TFileCommitItem>(static_cast<uint32_t>(info->fResId), job.fIndexData->fTouchTime));
      break;
    case jrFolderFinished:
      if (fStatus)
        fStatus->UpdateFoldersKnown();
      fCommitList.push_back(std::make_unique<TCommitItem>(static_cast<uint32_t>(job.fIndexData->fResourceId),
                                                          job.fIndexData->fTouchTime));
      break;
  }
  // The job is passed on last, because the reference used above points into it.
  TThreadPool::JobFinished(std::move(aJob));
}

void TFontPreIndexerPool::DoPoolActivated() {
  LogText("TFontPreIndexerPool DoPoolActivated");
  TThreadPool::DoPoolActivated();
  // Starting the pool without work (at module start) is no activity.
  if (JobCount() > 0)
    SetActive(true);
}

void TFontPreIndexerPool::PoolStarted() {
  fMainDBSync->BeginRead(10, 50);
  // Remembers that the section is held, so that PoolFinished and PoolStopped together end it
  // exactly once.
  fReadAccess = true;
  SetActive(true);
  fCommitTime = platform::GetTickCount();
}

void TFontPreIndexerPool::CommitMarks() {
  fMainDBSync->BeginWrite(1, 30);
  // Ends the section on every way out, an error of any kind included.
  struct TEndWrite {
    TMREWSClient& client;
    ~TEndWrite() {
      try {
        client.EndWrite();
      } catch (...) {
        // Nothing is left to do about it here, and a destructor must not raise.
      }
    }
  } endWrite{*fMainDBSync};
  try {
    fDBConn->TransactionBegin();
    try {
      std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
      if (!query->Prepare(std::string_view("UPDATE resources SET available=\"Y\", touched=? WHERE id=?")))
        RaiseError("Query Error: %s", {fDBConn->GetLastError()});
      for (const auto& item : fCommitList) {
        // The item's class picks the table: a file item marks a row of resources, a plain one a
        // row of resource_paths. There flags_1 | 5 sets two bits and keeps the others, so 8
        // becomes 13.
        if (dynamic_cast<TFileCommitItem*>(item.get())) {
          if (!query->BindInt64(item->fTouched) || !query->BindInt64(item->fResId) || !query->Execute())
            RaiseError("Query Error: %s", {fDBConn->GetLastError()});
        } else if (!fDBConn->Query(
                       "UPDATE resource_paths SET touched=%d, available=\"Y\", flags_1 = flags_1 | 5 WHERE id=%d",
                       {static_cast<int64_t>(item->fTouched), static_cast<int64_t>(item->fResId)})) {
          RaiseError("Query Error: %s", {fDBConn->GetLastError()});
        }
      }
      fDBConn->TransactionCommit();
      // Reached only after a successful commit.
      fCommitList.clear();
    } catch (const Exception& e) {
      // The marks stay for the next burst.
      LogError("TFontPreIndexerPool: committing the marks failed: %s", {e.Message()});
      if (fDBConn->Transacting()) {
        try {
          fDBConn->TransactionRollback();
        } catch (const Exception&) {
        }
      }
    }
  } catch (const Exception& e) {
    LogError("TFontPreIndexerPool: %s", {e.Message()});
  }
}

void TFontPreIndexerPool::PoolFinished() {
  TThreadPool::PoolFinished();
  HandOverFiles();
  if (fReadAccess) {
    fMainDBSync->EndRead();
    fReadAccess = false;
  }
  if (!fCommitList.empty())
    CommitMarks();
  IfNoJobQueued([this] { SetActive(false); });
}

// Gives back the read section only; what the two lists still hold is neither handed over nor
// written here.
void TFontPreIndexerPool::PoolStopped() {
  TThreadPool::PoolStopped();
  if (fReadAccess) {
    fMainDBSync->EndRead();
    fReadAccess = false;
  }
}

} // namespace qv
