/*
 * Takes requests to index folders and single files, and hands what was found to the pre-indexer
 * with catalogue path ids filled in. TFontLocator picks a provider; the caller's thread puts a job
 * into fQueue or fIncoming under its lock and sets fWakeSignal. The provider thread moves jobs
 * into fWorkQueue, which it uses without a lock. CheckCommit runs CommitWorkQueue, with one
 * savepoint per job inside one transaction, then drops finished jobs from the end.
 * fQueueCommitCount and fFolderCommitCount track what still waits, so code that removes a job must
 * correct them too.
 */
#include "service/lettermill/fontlocator.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontlocator/status.h"
#include "service/lettermill/fontpreindexer.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <atomic>
#include <ctime>

namespace qv {

namespace {

// Guards the list behind ProviderClasses(), which gives out a bare reference; callers hold this
// lock while they use it.
std::mutex gProviderClassesLock;

std::vector<TFontLocatorProviderClass>& ProviderClasses() {
  // Built at the first call, so registering a class does not depend on the order in which globals
  // are set up.
  static std::vector<TFontLocatorProviderClass> classes;
  return classes;
}

// A scan's stamp: the time in seconds, but always later than the stamp of
// any scan before it, so that a file not seen again in a rescan within the
// same second still carries an older stamp than its folder.
uint32_t NextScanStamp() {
  static std::atomic<uint32_t> last{0};
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  uint32_t previous = last.load();
  uint32_t next = 0;
  do {
    // With a last stamp of 100, a scan at time 100 gets 101 and one at time 103 gets 103. A failed
    // exchange reloads previous, so next is worked out again and two threads cannot get the same
    // stamp.
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

} // namespace

// --------------------------------------------------- TAbstractFontLocatorProvider

TAbstractFontLocatorProvider::TAbstractFontLocatorProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync,
                                                           std::string_view aClassName)
    : TThreadEx(aClassName), fLocator(&aLocator) {
  fDBConn = TMainDBMgr::NewConnection(aClassName);
  fDBSync = aSync.NewClient(std::string(aClassName));
  fDBResPathSQL = std::make_unique<TDBResPathSQL>(fDBConn.get());
  fWakeSignal = NewObjectEvent(this, "fWakeSignal");
}

TAbstractFontLocatorProvider::~TAbstractFontLocatorProvider() {
  // The thread has to be down before the queues, the path helper and the connection it works with
  // are taken away.
  Shutdown();
  fQueue.Clear();
  fIncoming.Clear();
  fWorkQueue.Clear();
  // The helper was built on the raw connection pointer, so it goes before the connection is
  // closed.
  fDBResPathSQL.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

void TAbstractFontLocatorProvider::TerminateRequested() {
  TThreadEx::TerminateRequested();
  // Without this a thread waiting on the signal would not notice the request until the next job
  // arrived.
  fWakeSignal->Set();
}

void TAbstractFontLocatorProvider::SetActive(bool aActive) {
  if (fStatus)
    fStatus->SetActive(aActive);
}

bool TAbstractFontLocatorProvider::IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles,
                                                  bool aShowStatus, uint32_t aLibEntry) {
  LogText("IndexDirectory: Path: \"%s\"  Recursive: \"%s\"  AllFiles: \"%s\"  LibEntry: %d",
          {aPath, aRecursive ? "True" : "False", aAllFiles ? "True" : "False", static_cast<int64_t>(aLibEntry)});
  auto job = std::make_unique<TFontLocatorFolder>(nullptr, aPath);
  job->fRecursive = aRecursive;
  job->fAllFiles = aAllFiles;
  job->fLibId = aLibEntry;
  job->fTouched = NextScanStamp();
  if (aShowStatus)
    job->Include(jfShowStatus);
  {
    std::lock_guard guard(fQueueLock);
    fQueue.Add(std::move(job));
    // Counted under the same lock as the Add, so AbortDirectory cannot meet a queued job that is
    // not counted yet.
    ++fFolderCommitCount;
  }
  fWakeSignal->Set();
  return true;
}

bool TAbstractFontLocatorProvider::IndexFile(const std::string& aFileName, bool aShowStatus) {
  std::unique_ptr<TFontLocatorFolder> job = TFontLocatorFolder::NewSingleFile(aFileName);
  if (aShowStatus)
    job->Include(jfShowStatus);
  {
    // Single files skip the folder queue; the provider thread moves them to
    // the end of its work queue at its next step.
    std::lock_guard guard(fIncomingLock);
    // From here on CommitFolder stops marking files as lying in a new path, because single files
    // can create path rows outside the folder scan.
    fDirtyPaths = true;
    fIncoming.Add(std::move(job));
  }
  fWakeSignal->Set();
  return true;
}

void TAbstractFontLocatorProvider::AbortDirectory(uint32_t aLibEntry) {
  {
    std::lock_guard guard(fQueueLock);
    for (TFontLocatorFolder* job = fQueue.Last(); job;) {
      // Fetched before the job may be freed, since a freed item can no longer lead to its
      // neighbour.
      TFontLocatorFolder* prev = TFontLocatorFolderList::Prev(job);
      if (job->fLibId == aLibEntry) {
        // A queued job was counted as a folder to commit.
        DecrementFolderCommitCount();
        job->Free();
      }
      job = prev;
    }
  }
  // Noted only after the queue was searched: a job the provider thread took just before is then in
  // the work queue, where ProcessAbortList finds it. The two locks are not held together.
  std::lock_guard guard(fAbortQueueLock);
  fAbortList.Add(aLibEntry);
}

void TAbstractFontLocatorProvider::TakeIncoming() {
  std::lock_guard guard(fIncomingLock);
  // Adding a job to the work queue takes it out of fIncoming, so First() moves on and the loop
  // ends.
  while (TFontLocatorFolder* job = fIncoming.First())
    fWorkQueue.Add(*job);
}

void TAbstractFontLocatorProvider::TakeQueued() {
  std::lock_guard guard(fQueueLock);
  // Takes one job per call. NextUnscanned searches from the end, so a job placed at the front is
  // scanned after the unscanned ones already there.
  if (TFontLocatorFolder* job = fQueue.Last())
    fWorkQueue.Insert(*job);
}

// The queues are looked at one after the other, not as one snapshot. A job that arrives behind the
// check is missed here, but its arrival sets fWakeSignal.
bool TAbstractFontLocatorProvider::QueuesEmpty() {
  if (fWorkQueue.Count() > 0)
    return false;
  {
    std::lock_guard guard(fQueueLock);
    if (fQueue.Count() > 0)
      return false;
  }
  std::lock_guard guard(fIncomingLock);
  return fIncoming.Count() == 0;
}

void TAbstractFontLocatorProvider::ProcessAbortList() {
  std::lock_guard guard(fAbortQueueLock);
  for (uint32_t entry : fAbortList) {
    // Walks from the end because subfolder jobs stand behind their parent and hold a bare pointer
    // to it; this way they are freed first.
    for (TFontLocatorFolder* job = fWorkQueue.Last(); job;) {
      TFontLocatorFolder* prev = TFontLocatorFolderList::Prev(job);
      // Single-file jobs keep the library id 0, so without the second test an abort for entry 0
      // would remove them.
      if (job->fLibId == entry && !job->Has(jfSingleFile)) {
        if (fStatus)
          fStatus->AbortFiles(job->FileCount());
        // Keep the counts of what waits to be committed true.
        fQueueCommitCount -= std::min<uint32_t>(fQueueCommitCount, static_cast<uint32_t>(job->FileCount()));
        // A committed folder has already been taken off the count by CommitFolder.
        if (!job->Has(jfCommitted))
          DecrementFolderCommitCount();
        job->Free();
      }
      job = prev;
    }
  }
  fAbortList.clear();
}

void TAbstractFontLocatorProvider::DecrementFolderCommitCount() {
  uint32_t count = fFolderCommitCount.load();
  // A failed exchange reloads count, and the loop ends at 0, so the unsigned counter cannot wrap
  // round.
  while (count > 0 && !fFolderCommitCount.compare_exchange_weak(count, count - 1)) {
  }
}

bool TAbstractFontLocatorProvider::CommitDue() const {
  return platform::TickCountElapsed(fStartTime, platform::GetTickCount()) > 3000 || fQueueCommitCount >= 8000;
}

TFontLocatorFolder* TAbstractFontLocatorProvider::NextUnscanned() const {
  for (TFontLocatorFolder* job = fWorkQueue.Last(); job; job = TFontLocatorFolderList::Prev(job))
    if (!job->Has(jfScanned))
      return job;
  return nullptr;
}

void TAbstractFontLocatorProvider::CheckCommit() {
  // With nothing waiting, no pass is made and fStartTime stays as it is, but finished jobs are
  // still cleared away.
  if (fQueueCommitCount != 0 || fFolderCommitCount != 0) {
    CommitWorkQueue(fWorkQueue);
    fStartTime = platform::GetTickCount();
  }
  RemoveDeadItems();
}

bool TAbstractFontLocatorProvider::CanCommitItem(TFontLocatorFolder& aJob) const {
  if (aJob.Has(jfCommitted))
    return false;
  if (aJob.Has(jfSingleFile))
    return aJob.Has(jfScanned);
  // A folder gets one early pass even when empty and unscanned, to be marked as visited. After
  // that it needs files or a completed scan to be taken again.
  return aJob.FileCount() > 0 || aJob.Has(jfScanned) || !aJob.Has(jfPreCommit);
}

void TAbstractFontLocatorProvider::CommitWorkQueue(TFontLocatorFolderList& aQueue) {
  TFontIndexDataList list;
  std::unique_ptr<TMREWSSection> section;
  bool transaction = false;
  try {
    for (TFontLocatorFolder* job = aQueue.First(); job && !Terminated(); job = TFontLocatorFolderList::Next(job)) {
      if (!CanCommitItem(*job))
        continue;
      // The write section and the transaction are opened at the first job that can be committed,
      // so a pass without one does not hold up other users of the database.
      if (!section) {
        section = std::make_unique<TMREWSSection>(*fDBSync, TMREWSAction::acWrite, 40, 30);
        fDBConn->TransactionBegin();
        transaction = true;
      }
      // One job's failure takes back only its own statements and files: the
      // job ends as committed without them and the pass goes on.
      const size_t handed = list.size();
      TDBSavepoint step(*fDBConn, "locator_job");
      try {
        if (job->Has(jfSingleFile))
          CommitSingleFile(*job, list);
        else
          CommitFolder(*job, list);
        step.Release();
      } catch (const Exception& e) {
        step.Rollback();
        TExceptionHandler::StoreInfo(SafeFormat("TFontLocator.CommitItem %d", {platform::GetTickCount()}),
                                     SafeFormat("%s: %s", {job->fPath, e.Message()}));
        LogError("Committing \"%s\" failed: %s", {job->fPath, e.Message()});
        // Drops the files this job had already handed over. If a job of 10 files fails at the
        // fourth, 3 leave the list here, and the 7 still in the job come off fQueueCommitCount
        // below; the first 3 were taken off as they were moved.
        list.resize(handed);
        fQueueCommitCount -= std::min<uint32_t>(fQueueCommitCount, static_cast<uint32_t>(job->FileCount()));
        job->fFiles.Clear();
        // CommitFolder sets jfCommitted just before it lowers the count, so a job that failed
        // later must not be counted down again.
        if (!job->Has(jfCommitted) && !job->Has(jfSingleFile))
          DecrementFolderCommitCount();
        // Marked scanned so that NextUnscanned passes it by, committed so that RemoveDeadItems can
        // free it, and available so that its parent does not wait for it for ever.
        job->Include(jfScanned);
        job->Include(jfCommitted);
        job->FlagAvailable();
        // Runs after the savepoint was rolled back but within the transaction, so the mark is kept
        // when the pass commits.
        MarkEntryFailed(*job);
      }
    }
  } catch (...) {
    if (transaction) {
      try {
        fDBConn->TransactionRollback();
      } catch (...) {
      }
    }
    section.reset();
    throw;
  }
  if (transaction) {
    try {
      fDBConn->TransactionCommit();
    } catch (...) {
      try {
        fDBConn->TransactionRollback();
      } catch (...) {
      }
      section.reset();
      throw;
    }
  }
  // The list goes out after the commit and outside the write section, so the path ids in it are
  // already stored and the pre-indexer is not called with the database locked.
  section.reset();
  if (!list.empty() && !Terminated())
    fLocator->PreIndexer().AddFontIndexData(list);
}

void TAbstractFontLocatorProvider::CommitSingleFile(TFontLocatorFolder& aJob, TFontIndexDataList& aList) {
  while (TFontLocatorFile* file = aJob.fFiles.First()) {
    for (auto& info : file->fData->fResInfo) {
      info->fNewPath = aJob.fNewPath;
      int32_t parent = 0;
      bool created = false;
      info->fPathId = fDBResPathSQL->MakeFullPath(info->fPathInfo.Path, parent, aJob.fTouched, created);
      info->fParentPathId = parent;
    }
    // Lowers only the file count: IndexFile never raised fFolderCommitCount for this job.
    if (fQueueCommitCount > 0)
      --fQueueCommitCount;
    aList.push_back(std::move(file->fData));
    file->Free();
  }
  aJob.Include(jfCommitted);
}

void TAbstractFontLocatorProvider::MarkEntryFailed(const TFontLocatorFolder& aJob) {
  // The library entry waits for its root folder's commit (2048) and would
  // wait for ever; it ends failed instead, and a refresh asks again.
  if (!aJob.fParent && !aJob.Has(jfSingleFile) && aJob.fLibId != 0)
    Exec("UPDATE library SET flags = flags | %d WHERE id = %d", {1024, static_cast<int64_t>(aJob.fLibId)});
}

void TAbstractFontLocatorProvider::DropWorkQueue() {
  try {
    // Marking needs the jobs, so it comes before the Clear. A failure here is only logged, and the
    // queue is dropped all the same.
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 40, 30);
    for (TFontLocatorFolder* job = fWorkQueue.First(); job; job = TFontLocatorFolderList::Next(job))
      MarkEntryFailed(*job);
  } catch (const Exception& e) {
    LogError("Marking the dropped library entries failed: %s", {e.Message()});
  }
  if (fStatus)
    for (TFontLocatorFolder* job = fWorkQueue.First(); job; job = TFontLocatorFolderList::Next(job))
      fStatus->AbortFiles(job->FileCount());
  fWorkQueue.Clear();
  fQueueCommitCount = 0;
  fFolderCommitCount = 0;
}

// A failed statement is logged and does not raise, so it does not roll back the job. Queries whose
// result is needed check the return value and call RaiseError instead.
void TAbstractFontLocatorProvider::Exec(std::string_view aFormat, TVarArgs aArgs) {
  if (!fDBConn->Query(aFormat, aArgs))
    LogError("Statement failed: %s", {fDBConn->GetLastError()});
}

void TAbstractFontLocatorProvider::CommitFolder(TFontLocatorFolder& aJob, TFontIndexDataList& aList) {
  // Done once per root job: the same call ends by setting jfPreCommit or, if the folder is
  // finished, with jfCommitted set.
  if (!aJob.fParent && !aJob.Has(jfPreCommit)) {
    EnsurePathId(aJob);
    auto rows = fDBConn->NewResultSet();
    if (!fDBConn->Query("SELECT tree_l, tree_r FROM resource_paths WHERE id=%d", {aJob.fFilePathId}, rows.get()))
      RaiseError("Query failed: %s", {fDBConn->GetLastError()});
    TDBRow* row = nullptr;
    if (!rows->FetchRow(row))
      RaiseError("Failed to fetch row!");
    // A row's subtree is the range of tree_l between its own two bounds: for bounds 4 and 9 the
    // update covers the folder itself and the rows below it with tree_l from 5 to 8.
    const int64_t left = row->FieldByIndex(0)->AsInt64();
    const int64_t right = row->FieldByIndex(1)->AsInt64();
    rows.reset();
    // The marks of the whole subtree are cleared before it is scanned again.
    Exec("UPDATE resource_paths SET flags_1 = 0, flags_2 = 0 WHERE tree_l BETWEEN %d AND %d", {left, right});
    Exec("UPDATE library SET flags = flags | %d WHERE id = %d", {2048, static_cast<int64_t>(aJob.fLibId)});
  }
  // A folder is finished when it is scanned and its subfolders have reported. A scanned parent
  // with one new subfolder gets flags_1 = 1 in the first pass; the subfolder, standing behind it,
  // reports later in that pass, and the next pass raises the parent to 3.
  const bool finished = aJob.Has(jfScanned) && aJob.Has(jfSubFolderFlagAvailableSet);
  if (finished) {
    aJob.Include(jfCommitted);
    DecrementFolderCommitCount();
  }
  if (aJob.FileCount() > 0) {
    EnsurePathId(aJob);
    while (TFontLocatorFile* file = aJob.fFiles.First()) {
      TFontIndexData* data = file->fData.get();
      // Raising here makes CommitWorkQueue undo the whole folder, including files already moved to
      // the list.
      if (!data || data->fResInfo.empty())
        RaiseError(!data ? "Data not assigned" : "ResInfo assigned, but empty");
      TResourceInformation& main = *data->fResInfo[0];
      main.fNewPath = aJob.fNewPath && !fDirtyPaths;
      main.fPathId = aJob.fFilePathId;
      main.fParentPathId = aJob.fParentPathId;
      if (data->fResInfo.size() == 2) {
        // The outline file may lie in the parent folder.
        TResourceInformation& second = *data->fResInfo[1];
        second.fNewPath = false;
        int32_t parent = 0;
        bool created = false;
        second.fPathId = fDBResPathSQL->MakeFullPath(second.fPathInfo.Path, parent, aJob.fTouched, created);
        second.fParentPathId = parent;
      }
      if (fQueueCommitCount > 0)
        --fQueueCommitCount;
      aList.push_back(std::move(file->fData));
      file->Free();
    }
  } else if (aJob.fFilePathId == 0) {
    int32_t id = 0;
    // Looks the path up without creating it. The parent is told all the same, or it would never
    // count as finished.
    if (!fDBResPathSQL->FindFullPath(aJob.fPath, id)) {
      // An empty folder without a row gets none.
      aJob.FlagAvailable();
      return;
    }
    aJob.fFilePathId = id;
  }
  if (finished) {
    Exec("UPDATE resource_paths SET touched=%d, available=\"Y\", flags_1 = flags_1 | 3 WHERE id=%d",
         {static_cast<int64_t>(aJob.fTouched), aJob.fFilePathId});
    aJob.FlagAvailable();
    if (fStatus)
      fStatus->AddFolderFound();
    // Added behind the folder's own files, so the pre-indexer gets the notification after them.
    aList.push_back(std::make_unique<TPreIndexerNotification>(aJob.fFilePathId, aJob.fTouched));
  } else if (!aJob.Has(jfPreCommit)) {
    Exec("UPDATE resource_paths SET touched=%d, available=\"Y\", flags_1 = flags_1 | 1 WHERE id=%d",
         {static_cast<int64_t>(aJob.fTouched), aJob.fFilePathId});
    aJob.Include(jfPreCommit);
    // A subfolder reports at its first mark, not when its own subtree is finished.
    aJob.FlagAvailable();
  }
}

void TAbstractFontLocatorProvider::RemoveDeadItems() {
  // Stops at the first job still in use. A finished parent therefore stays until the jobs behind
  // it, which may point to it, are gone.
  while (TFontLocatorFolder* job = fWorkQueue.Last()) {
    if (!job->Has(jfCommitted) || job->FileCount() > 0)
      break;
    job->Free();
  }
}

void TAbstractFontLocatorProvider::EnsurePathId(TFontLocatorFolder& aJob) {
  // An id of 0 means not resolved yet; later passes keep the first result, and with it the
  // fNewPath of that moment.
  if (aJob.fFilePathId != 0)
    return;
  int32_t parent = 0;
  bool created = false;
  aJob.fFilePathId = fDBResPathSQL->MakeFullPath(aJob.fPath, parent, aJob.fTouched, created);
  aJob.fParentPathId = parent;
  aJob.fNewPath = created;
}

// ------------------------------------------------------------- TFontLocator

TFontLocator::TFontLocator(TLettermillInstance& aService) : TLettermillModule(aService) {
  std::vector<TFontLocatorProviderClass> classes;
  {
    std::lock_guard guard(gProviderClassesLock);
    // Copied so that the lock is not held while providers are made. A class registered later gets
    // no provider in this locator.
    classes = ProviderClasses();
  }
  for (TFontLocatorProviderClass providerClass : classes) {
    LogText("Provider \"%s\" is registering", {providerClass->Name});
    fLocators.push_back(providerClass->Create(*this, *aService.MainDBSync()));
  }
}

TFontLocator::~TFontLocator() { fLocators.clear(); }

void TFontLocator::RegisterProvider(TFontLocatorProviderClass aProvider) {
  std::lock_guard guard(gProviderClassesLock);
  ProviderClasses().push_back(aProvider);
}

void TFontLocator::UnregisterProvider(TFontLocatorProviderClass aProvider) {
  std::lock_guard guard(gProviderClassesLock);
  auto& classes = ProviderClasses();
  // Removes one entry at most and ignores an unknown class; providers already made from it stay.
  if (auto it = std::find(classes.begin(), classes.end(), aProvider); it != classes.end())
    classes.erase(it);
}

// Has to run before StartModule: the provider threads reach the pre-indexer through PreIndexer(),
// which dereferences the pointer unchecked.
void TFontLocator::LoadModule() {
  fPreIndexer = &fService->GetModule<TFontPreIndexer>();
  fCycleManager = &fService->GetModule<TCycleManager>();
  fStatus = std::make_unique<TFontLocatorStatus>(*fCycleManager);
  for (auto& provider : fLocators)
    provider->SetStatus(&fStatus->GetNewProviderStatus());
}

void TFontLocator::StartModule() {
  for (auto& provider : fLocators)
    provider->Start();
}

void TFontLocator::StopModule() {
  for (auto& provider : fLocators) {
    provider->Terminate();
    // Waits for each thread to end, so none still uses the status or the pre-indexer when
    // UnloadModule clears them.
    provider->WaitFor(INFINITE);
  }
}

void TFontLocator::UnloadModule() {
  // The providers hold bare pointers to status objects obtained from fStatus, so these are cleared
  // before it is destroyed.
  for (auto& provider : fLocators)
    provider->SetStatus(nullptr);
  fStatus.reset();
  fCycleManager = nullptr;
  fPreIndexer = nullptr;
}

bool TFontLocator::IndexDirectory(const std::string& aPath, bool aForceNetwork, bool aRecursive, bool aAllFiles,
                                  bool aShowStatus, uint32_t aLibEntry) {
  TAbstractFontLocatorProvider* provider = aForceNetwork ? GetProvider('N') : GetProviderForPath(aPath);
  if (!provider)
    return false;
  std::string path = aPath;
  // Jobs build subfolder paths by appending to this one, so "/fonts" becomes "/fonts/"; an empty
  // path becomes "/".
  if (path.empty() || path.back() != '/')
    path += '/';
  return provider->IndexDirectory(path, aRecursive, aAllFiles, aShowStatus, aLibEntry);
}

void TFontLocator::IndexFile(const std::string& aFileName, bool aShowStatus) {
  TAbstractFontLocatorProvider* provider = GetProviderForFile(aFileName);
  // A local file that cannot be found is the file system's to record (as
  // not found); only a network path waits for the network's provider.
  if (provider != nullptr && provider->ProvidedLocation() == 'N' && !provider->CanLocate(aFileName))
    provider = nullptr;
  if (!provider)
    provider = GetProvider('F');
  // With neither provider present the request is dropped silently.
  if (provider)
    provider->IndexFile(aFileName, aShowStatus);
}

void TFontLocator::IndexFiles(const std::vector<std::string>& aFileList, bool aShowStatus) {
  LogText("TFontLocator.IndexFiles START (comes from TInstalledFontsMonitor.ResolveResources!)");
  for (const std::string& file : aFileList)
    IndexFile(file, aShowStatus);
}

void TFontLocator::AbortDirectory(uint32_t aLibEntry) {
  // Which provider took the entry is not recorded, so all of them are told.
  for (auto& provider : fLocators)
    provider->AbortDirectory(aLibEntry);
}

TAbstractFontLocatorProvider* TFontLocator::GetProvider(char aProvidedLocation) const {
  for (auto& provider : fLocators)
    if (provider->ProvidedLocation() == aProvidedLocation)
      return provider.get();
  return nullptr;
}

TAbstractFontLocatorProvider* TFontLocator::GetProvider(const std::type_info& aClass) const {
  for (auto& provider : fLocators)
    if (typeid(*provider) == aClass)
      return provider.get();
  return nullptr;
}

TAbstractFontLocatorProvider* TFontLocator::GetProvider(const TGrabResourceProc& aGrabberProc) const {
  if (!aGrabberProc)
    return nullptr;
  // The grab procedure's code is its source's class's GetResources.
  for (auto& provider : fLocators)
    if (typeid(*provider) == typeid(*aGrabberProc.Object))
      return provider.get();
  return nullptr;
}

TAbstractFontLocatorProvider* TFontLocator::GetProviderForFile(const std::string& aFile) const {
  TAbstractFontLocatorProvider* fileSystem = GetProvider('F');
  if (fileSystem && fileSystem->CanLocate(aFile))
    return fileSystem;
  // The network provider is returned without being asked whether it can reach the file; IndexFile
  // asks that itself.
  return GetProvider('N');
}

TAbstractFontLocatorProvider* TFontLocator::GetProviderForPath(const std::string& aPath) const {
  std::string path = aPath;
  // "/fonts/" is tested as "/fonts", while the root "/" is kept whole.
  if (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return GetProviderForFile(path);
}

// ------------------------------------------------------------------ unit

void LettermillFontLocatorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillFontLocatorUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TFontLocator>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillFontLocatorUnit);
} // namespace

} // namespace qv
