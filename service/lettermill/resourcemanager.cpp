/*
 * Finds the bytes of a font, or a path to read it from, by collection, font or vault id. A
 * temporary path is sought among the copies saved earlier, then among the original files on disk,
 * and last in the vault, which writes a new copy into the cache folder. Original files that
 * vanished or changed are queued by id, and a worker thread marks them unavailable in the database
 * in batches, so a lookup does not write there itself. LoadModule must run before a call that
 * needs the vault; StartModule starts the worker and StopModule waits for its end.
 */
#include "service/lettermill/resourcemanager.h"

#include "foundation/utils/filehelpers.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/resourcevault.h"
#include "service/threading/mrewsync.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

namespace {

// Holds the cache's lock for a scope, so an early return or a raise still releases it; the cache
// must outlive the guard.
class TCacheLock {
public:
  explicit TCacheLock(TResManCache& aCache) : fCache(aCache) { fCache.Lock(); }
  ~TCacheLock() { fCache.Unlock(); }
  TCacheLock(const TCacheLock&) = delete;
  TCacheLock& operator=(const TCacheLock&) = delete;

private:
  TResManCache& fCache;
};

// The disk image of a collection: its top resource and, for a PostScript
// Type 1 font, the child resource of its second file.
constexpr const char* cDiskImageSQL =
    "SELECT DISTINCT T1.id AS resource_id, T1.collection_id, T1.available, "
    "T2.path || T1.file_name || T1.file_extension AS file_path, T1.file_size, T1.file_created, T1.file_modified, "
    "L1.id AS resource_id2, L2.path || L1.file_name || L1.file_extension AS file_path2, L1.file_size, "
    "L1.file_created, L1.file_modified "
    "FROM resources AS T1 "
    "INNER JOIN resource_paths AS T2 ON T1.file_path_id = T2.id "
    "INNER JOIN fonts AS T3 ON T3.collection_id = T1.collection_id "
    "INNER JOIN fonts_data AS T4 ON T4.font_id = T3.id "
    "LEFT JOIN resources AS L1 ON L1.parent_id = T1.id AND T4.fonttype_id = 5 "
    "LEFT JOIN resource_paths AS L2 ON L2.id = L1.file_path_id AND T4.fonttype_id = 5 "
    "WHERE T1.collection_id = :collection_id AND T1.parent_id = -1 AND T1.available = 'Y' AND T1.cached <> 'Y'";

// Paths that are not on a local fixed disk are never handed out: the
// medium may go away while a reader has the path.
bool NotOnFixedDisk(const std::string& aPath) {
  // rfind with start 0 matches only at the front, so this is a prefix test: "//host/fonts/a.ttf"
  // is refused without asking for a drive type, while "/fonts//a.ttf" goes on to the switch.
  if (aPath.rfind("//", 0) == 0 || aPath.rfind("\\\\", 0) == 0)
    return true;
  switch (GetDriveTypeEx(aPath)) {
    case DRIVE_NO_ROOT_DIR:
    case DRIVE_REMOTE:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
      return true;
    default:
      return false;
  }
}

int64_t Int64Of(TDBRow& aRow, int aIndex) {
  TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? 0 : field->AsInt64();
}

std::string TextOf(TDBRow& aRow, int aIndex) {
  TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? std::string() : field->AsWideString();
}

} // namespace

// --------------------------------------------------------------- the cache

TResManCache::TResManCache() : fFolder(ServiceFolder(TServiceFolder::sfCache)) {
  std::error_code ec;
  // The error code is not looked at: the is_directory test decides, so a plain file of that name
  // raises too.
  fs::create_directories(fFolder, ec);
  if (!fs::is_directory(fFolder, ec))
    RaiseError("Failed to create the cache folder \"%s\"", {fFolder});
  // The copies in it are readable by every local user; only the service writes.
  ::chmod(fFolder.c_str(), 0755);
}

TResManCache::~TResManCache() = default;

// Takes no lock itself: callers hold fLock and must not use the pointer after letting go, as other
// threads change the item's fields.
TResManCacheItem* TResManCache::FindItem(int32_t aCollectionId) {
  for (const auto& item : fItems)
    if (item->CollectionId == aCollectionId)
      return item.get();
  return nullptr;
}

// A hit counts as a new use: the reference count goes up and the tick count is renewed, so a
// caller that only wants to look uses Find. On a miss aFilePath is left as it was.
bool TResManCache::Hit(int32_t aCollectionId, std::string& aFilePath) {
  std::lock_guard guard(fLock);
  TResManCacheItem* item = FindItem(aCollectionId);
  if (!item)
    return false;
  ++item->RefCount;
  item->Touched = platform::GetTickCount();
  aFilePath = item->FilePath;
  LogText("[ CACHE ] - Hit on CollectionId %d @ %s - NewRef: %d", {aCollectionId, item->FilePath, item->RefCount});
  return true;
}

void TResManCache::Add(int32_t aCollectionId, const std::string& aFilePath) {
  std::lock_guard guard(fLock);
  std::string existing;
  // Hit takes fLock a second time on this thread, so the lock must allow that. Two callers can
  // both miss and both save a copy; the second then only raises the count, from 1 to 2, and the
  // first path stays in the entry, so a collection does not get two entries.
  if (Hit(aCollectionId, existing)) {
    LogText("[ CACHE ] - Got a cache hit, so not adding it again");
    return;
  }
  auto item = std::make_unique<TResManCacheItem>();
  item->CollectionId = aCollectionId;
  item->FilePath = aFilePath;
  item->RefCount = 1;
  item->Touched = platform::GetTickCount();
  LogText("[ CACHE ] - New item added with CollectionId %d @ %s - NewRef: %d", {aCollectionId, aFilePath, 1});
  fItems.push_back(std::move(item));
}

bool TResManCache::Find(int32_t aCollectionId, TResManCacheItem& aItem) {
  std::lock_guard guard(fLock);
  TResManCacheItem* item = FindItem(aCollectionId);
  if (item)
    aItem = *item;
  return item != nullptr;
}

// -------------------------------------------------------------- the worker

TResourceManagerWorker::TResourceManagerWorker(TMREWSynchronizer& aSync)
    : TThreadEx("ResourceManager"),
      fWakeEvent(NewObjectEvent(this, "fWakeEvent")),
      fStopEvent(std::make_unique<platform::Event>(true, false, "TResourceManagerWorker.fStopEvent")),
      fDBConn(TMainDBMgr::NewConnection("resource_manager")),
      fDBSync(aSync.NewClient("resource_manager")) {
  fUpdResource = fDBConn->NewQuery();
  if (!fUpdResource->Prepare(std::string_view("UPDATE resources SET available = 'N' WHERE id = :id")))
    RaiseError("Failed to prepare query: %s", {fDBConn->GetLastError()});
}

TResourceManagerWorker::~TResourceManagerWorker() {
  // The thread has to end here, because the events, the query and the connection that Execute uses
  // are destroyed as soon as this body returns.
  Shutdown();
}

void TResourceManagerWorker::Signal() {
  fWakeEvent->Set();
}

void TResourceManagerWorker::TerminateRequested() {
  // Execute may sit in either wait: the stop event cuts its 500 ms pause short, the wake event
  // ends the wait without a timeout.
  fStopEvent->Set();
  fWakeEvent->Set();
}

uint64_t TResourceManagerWorker::PassCount() {
  std::lock_guard guard(fPassLock);
  return fPassCount;
}

// aCount is a running total, not a number of further passes: a caller that read 7 from PassCount
// and then signalled waits for 8. If a pass was already running, it may have copied its ids
// earlier, and only 9 is sure to include a new one. False means the time ran out.
bool TResourceManagerWorker::WaitForPasses(uint64_t aCount, uint32_t aTimeoutMs) {
  std::unique_lock guard(fPassLock);
  return fPassDone.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fPassCount >= aCount; });
}

// Leaving during the pause may leave ids unwritten. Their rows keep available = 'Y', and
// FindDiskImage compares the files with the disk again when they are next asked for.
void TResourceManagerWorker::Execute() {
  while (!CheckTerminated()) {
    fWakeEvent->Wait(platform::kInfinite);
    if (CheckTerminated())
      break;
    // Signals that come during this pause are served by the same pass.
    if (fStopEvent->Wait(500) == platform::WaitResult::Signaled)
      break;
    RunPass();
  }
}

void TResourceManagerWorker::RunPass() {
  std::vector<int32_t> ids;
  // The ids are copied, not taken out: until the commit the database still says 'Y', and
  // FindDiskImage needs the waiting ids to skip those rows. Releasing before the database work
  // keeps lookups from waiting for it.
  fUpdateCache.Acquire();
  for (std::size_t i = 0; i < fUpdateCache.Count(); ++i)
    ids.push_back(fUpdateCache.Items(i));
  fUpdateCache.Release();
  if (!ids.empty()) {
    // Turns true only after BeginWrite has returned, so a raise from BeginWrite does not lead to
    // an EndWrite without a begin.
    bool writing = false;
    try {
      fDBSync->BeginWrite(255, 40);
      writing = true;
      if (!fDBConn->BeginTransaction())
        RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
      // The ids share one transaction: when the third of five fails, the rollback undoes the first
      // two as well, and all five stay in the update cache.
      for (int32_t id : ids) {
        fUpdResource->Reset();
        if (!fUpdResource->BindInteger(id) || !fUpdResource->Execute())
          RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
      }
      if (!fDBConn->Commit())
        RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
      // Ids added meanwhile stay for the next pass.
      for (int32_t id : ids)
        fUpdateCache.Remove(id);
    } catch (const Exception& e) {
      // One bad batch must not end the worker: its ids wait for the next pass.
      // A rollback that raises in turn must not skip the end of the section.
      try {
        if (fDBConn->Transacting())
          fDBConn->Rollback();
      } catch (const Exception& rollback) {
        LogError("Rolling back the marks failed: %s", {rollback.Message()});
      }
      LogError("Marking %d resources unavailable failed; they wait for the next pass: %s",
               {static_cast<int64_t>(ids.size()), e.Message()});
    }
    if (writing)
      fDBSync->EndWrite();
  }
  {
    std::lock_guard guard(fPassLock);
    // Counted for an empty or failed batch too, so WaitForPasses shows that a pass ended, not that
    // its marks were written.
    ++fPassCount;
  }
  fPassDone.notify_all();
}

// -------------------------------------------------------------- the module

TResourceManager::TResourceManager(TLettermillInstance& aService) : TLettermillModule(aService) {
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("TResourceManager: the \"DBMain\" synchroniser does not exist");
  fTempCache = std::make_unique<TResManCache>();
  // Made here and not in StartModule, so FindDiskImage can queue ids before the thread runs.
  fWorkerThread = std::make_unique<TResourceManagerWorker>(*sync);
}

TResourceManager::~TResourceManager() {
  fWorkerThread.reset();
  fTempCache.reset();
}

void TResourceManager::LoadModule() {
  fResVault = &fService->GetModule<TResourceVault>();
}

void TResourceManager::StartModule() {
  fWorkerThread->Start();
}

void TResourceManager::StopModule() {
  // Terminate has to come first: Execute waits without a timeout, and WaitFor would otherwise not
  // return.
  fWorkerThread->Terminate();
  fWorkerThread->WaitFor();
}

void TResourceManager::UnloadModule() {
  fResVault = nullptr;
}

// Vault calls in this module go through here, so one made before LoadModule or after UnloadModule
// raises instead of using a null pointer.
TResourceVault& TResourceManager::Vault() {
  if (!fResVault)
    RaiseError("The resource vault is not loaded");
  return *fResVault;
}

int32_t TResourceManager::AddResource(const void* aData1, const void* aData2, uint32_t aSize1, uint32_t aSize2) {
  return Vault().AddResource(aData1, aData2, aSize2, aSize1);
}

std::vector<int32_t> TResourceManager::AddResources(const std::vector<TResourceVault::TNewResource>& aItems) {
  return Vault().AddResources(aItems);
}

void TResourceManager::DeleteResource(int32_t aVaultId) {
  Vault().DeleteResource(aVaultId);
}

bool TResourceManager::GetResInMemByVaultId(int32_t aVaultId, std::unique_ptr<uint8_t[]>& aBuffer1,
                                            std::unique_ptr<uint8_t[]>& aBuffer2, uint32_t& aSize1, uint32_t& aSize2) {
  return Vault().GetResourceInMem(aVaultId, aBuffer1, aSize2, aSize1, aBuffer2);
}

// aSQL must take one parameter and give the vault id as its first column. True means only that a
// row was found: a null or 0 vault id still counts, unlike in FindVaultId. With several rows the
// first one fetched decides.
bool TResourceManager::VaultIdBy(TDBConnection& aDBConn, const char* aSQL, int32_t aId, int32_t& aVaultId) {
  std::unique_ptr<TDBQuery> query = aDBConn.NewQuery();
  if (!query->Prepare(std::string_view(aSQL)))
    RaiseError("Failed to prepare query: %s", {aDBConn.GetLastError()});
  auto rs = aDBConn.NewResultSet();
  if (!query->BindInteger(aId) || !query->Execute(rs.get()))
    RaiseError("Failed to execute query: %s", {aDBConn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rs->FetchRow(row))
    return false;
  aVaultId = static_cast<int32_t>(Int64Of(*row, 0));
  return true;
}

bool TResourceManager::GetResInMemByCollectionId(TDBConnection& aDBConn, int32_t aCollection,
                                                 std::unique_ptr<uint8_t[]>& aBuffer1,
                                                 std::unique_ptr<uint8_t[]>& aBuffer2, uint32_t& aSize1,
                                                 uint32_t& aSize2) {
  int32_t vaultId = 0;
  if (!VaultIdBy(aDBConn, "  SELECT     vault_id   FROM     fonts   WHERE     collection_id = :collection_id ",
                 aCollection, vaultId)) {
    LogError("Item not found in database?! %d", {aCollection});
    return false;
  }
  return GetResInMemByVaultId(vaultId, aBuffer1, aBuffer2, aSize1, aSize2);
}

bool TResourceManager::GetResInMemByCollectionId(TDBConnection& aDBConn, int32_t aCollection, std::string& aFile1,
                                                 std::string& aFile2) {
  // Cleared first, so a false return for a missing row cannot leave an earlier call's values in
  // them.
  aFile1.clear();
  aFile2.clear();
  int32_t vaultId = 0;
  if (!VaultIdBy(aDBConn, "  SELECT     vault_id   FROM     fonts   WHERE     collection_id = :collection_id ",
                 aCollection, vaultId)) {
    LogError("Item not found in database?! %d", {aCollection});
    return false;
  }
  return Vault().GetResourceInMem(vaultId, aFile1, aFile2);
}

bool TResourceManager::GetResInMemByFontId(TDBConnection& aDBConn, int32_t aFontId,
                                           std::unique_ptr<uint8_t[]>& aBuffer1, std::unique_ptr<uint8_t[]>& aBuffer2,
                                           uint32_t& aSize1, uint32_t& aSize2) {
  int32_t vaultId = 0;
  if (!VaultIdBy(aDBConn, "  SELECT     vault_id   FROM     fonts   WHERE     id = :font_id ", aFontId, vaultId)) {
    LogError("Item not found in database?! %d", {aFontId});
    return false;
  }
  return GetResInMemByVaultId(vaultId, aBuffer1, aBuffer2, aSize1, aSize2);
}

bool TResourceManager::GetResInMemByFontId(TDBConnection& aDBConn, int32_t aFontId, std::string& aFile1,
                                           std::string& aFile2) {
  aFile1.clear();
  aFile2.clear();
  int32_t vaultId = 0;
  if (!VaultIdBy(aDBConn, "  SELECT     vault_id   FROM     fonts   WHERE     id = :font_id ", aFontId, vaultId)) {
    LogError("Item not found in database?! %d", {aFontId});
    return false;
  }
  return Vault().GetResourceInMem(vaultId, aFile1, aFile2);
}

bool TResourceManager::FindVaultId(TDBConnection& aDBConn, int32_t aCollectionId, int32_t& aVaultId) {
  auto rs = aDBConn.NewResultSet();
  if (!aDBConn.Query("SELECT vault_id FROM fonts WHERE collection_id=%d LIMIT 1", {aCollectionId}, rs.get()))
    RaiseError("Failed to execute query: %s", {aDBConn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rs->FetchRow(row))
    return false;
  aVaultId = static_cast<int32_t>(Int64Of(*row, 0));
  // 0 is the column's default: nothing stored.
  return aVaultId > 0;
}

// A missing vault id is told by State rsInvalid alone, while a failed query raises. Otherwise the
// vault fills the data; no cache entry or reference is made here.
TResourceData TResourceManager::GetResPathByCollectionId(TDBConnection& aDBConn, int32_t aCollectionId,
                                                         const std::string& aFolder,
                                                         const std::string& aPreferredFileName, bool aAlwaysBlob) {
  TResourceData data;
  data.State = rsInvalid;
  int32_t vaultId = 0;
  if (!FindVaultId(aDBConn, aCollectionId, vaultId)) {
    LogError(" Oops, can't find the vaultid ! (CollectionId=%d)", {aCollectionId});
    return data;
  }
  Vault().GetResourceByPath(vaultId, aFolder, data, aAlwaysBlob, aPreferredFileName);
  return data;
}

// Takes the first row whose files are not waiting to be marked, pass the drive test and still
// match the catalogue. aRequest is filled only on true. The cache lock is held for the whole
// search, file checks included, so a second search waits for the first.
bool TResourceManager::FindDiskImage(TDBConnection& aDBConn, int32_t aCollectionId,
                                     TResourceManagerRequest& aRequest) {
  TCacheLock lock(*fTempCache);
  std::unique_ptr<TDBQuery> query = aDBConn.NewQuery();
  if (!query->Prepare(std::string_view(cDiskImageSQL)))
    RaiseError("Failed to prepare query: %s", {aDBConn.GetLastError()});
  auto rs = aDBConn.NewResultSet();
  if (!query->BindInteger(aCollectionId) || !query->Execute(rs.get()))
    RaiseError("Failed to execute query: %s", {aDBConn.GetLastError()});

  TResMgrUpdateCache& waiting = fWorkerThread->UpdateCache();
  auto isWaiting = [&](int32_t aId) {
    waiting.Acquire();
    const bool found = waiting.IndexOf(aId) >= 0;
    waiting.Release();
    return found;
  };
  auto markUnavailable = [&](int32_t aId) {
    // Queue before the signal: the other way round, a pass could run without the id and leave it
    // until the next signal.
    waiting.AddUnique(aId);
    fWorkerThread->Signal();
  };
  // True when the file is there as the catalogue knows it.
  auto unchanged = [&](int32_t aId, const std::string& aPath, int64_t aSize, int64_t aCreated, int64_t aModified) {
    TFileInformation info;
    if (!ReadFileInformation(aPath, info)) {
      LogWarning("Failed to get file info for: %s : %s", {aPath, std::strerror(errno)});
      markUnavailable(aId);
      LogText(" Resource at \"%s\" is no longer on disk!! adding to local cache for updating!", {aPath});
      return false;
    }
    // One difference is enough: a file still 1000 bytes long but with another modified time is
    // marked too, as its bytes may no longer be the catalogued ones.
    if (info.Size != aSize || info.Created != aCreated || info.Modified != aModified) {
      markUnavailable(aId);
      LogText(" Resource at \"%s\" has changed!! adding to local cache for updating!", {aPath});
      return false;
    }
    return true;
  };

  TDBRow* row = nullptr;
  while (rs->FetchRow(row)) {
    const int32_t id = static_cast<int32_t>(Int64Of(*row, 0));
    const std::string path = TextOf(*row, 3);
    // Column 7 is the second file's resource id, null unless the left join found a child for font
    // type 5; columns 8 to 11 belong to it. IsNull is asked because Int64Of would turn a null into
    // 0.
    const bool twoFiles = !row->FieldByIndex(7)->IsNull();
    const int32_t id2 = static_cast<int32_t>(Int64Of(*row, 7));
    const std::string path2 = TextOf(*row, 8);
    if (isWaiting(id) || (twoFiles && isWaiting(id2))) {
      LogText(" Resource at \"%s\" was cached to be unavailable!", {path});
      continue;
    }
    if (NotOnFixedDisk(path) || (twoFiles && NotOnFixedDisk(path2))) {
      LogText(" Resource at \"%s\" is on network!! skipping...", {path});
      continue;
    }
    if (!unchanged(id, path, Int64Of(*row, 4), Int64Of(*row, 5), Int64Of(*row, 6)))
      continue;
    if (twoFiles && !unchanged(id2, path2, Int64Of(*row, 9), Int64Of(*row, 10), Int64Of(*row, 11)))
      continue;
    aRequest.ResourceId = id;
    aRequest.CollectionId = static_cast<int32_t>(Int64Of(*row, 1));
    aRequest.Conn = &aDBConn;
    aRequest.IsPost = twoFiles;
    // Two files come back as one string, for example "/fonts/a.pfb|/fonts/a.pfm", and
    // GetTempResPathByCollectionId passes that joined form on, so its callers must split at the
    // bar.
    aRequest.Path = twoFiles ? path + "|" + path2 : path;
    LogText(" Found you a valid resource with id %d at %s", {id, aRequest.Path});
    return true;
  }
  return false;
}

// State tells the source: rsCached for a copy saved earlier, rsResource for the original files,
// otherwise what the vault sets. Only saved copies count references: the first save of collection
// 12 starts at 1, the next request hits and makes it 2. Original files get no cache entry and are
// checked again next time.
TResourceData TResourceManager::GetTempResPathByCollectionId(TDBConnection& aDBConn, int32_t aCollectionId) {
  TResourceData data;
  data.State = rsInvalid;
  std::string cached;
  if (fTempCache->Hit(aCollectionId, cached)) {
    data.State = rsCached;
    data.AbsolutePath = cached;
    return data;
  }
  TResourceManagerRequest request;
  if (FindDiskImage(aDBConn, aCollectionId, request)) {
    data.State = rsResource;
    data.ResourceId = request.ResourceId;
    data.AbsolutePath = request.Path;
    return data;
  }
  int32_t vaultId = 0;
  if (!FindVaultId(aDBConn, aCollectionId, vaultId)) {
    LogError(" Oops, can't find the vaultid ! (CollectionId=%d)", {aCollectionId});
    return data;
  }
  Vault().GetResourceByPath(vaultId, fTempCache->Folder(), data, false, std::string());
  // The caller is owed a path, so bytes handed back in memory are freed here and reported as
  // rsInvalid.
  if (data.State == rsBlobs) {
    data.FreeBlobs();
    data.State = rsInvalid;
    LogError(" --- FAIL --- TResourceManager.GetTempResPathByCollectionId could not save to file(s) %s",
             {data.AbsolutePath});
  } else if (data.State == rsSaved) {
    LogText(" Vault hit, adding to cache! @ %s", {data.AbsolutePath});
    fTempCache->Add(aCollectionId, data.AbsolutePath);
  }
  return data;
}

// ---------------------------------------------------------------------------

void LettermillResourceManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      // Only the unit is registered here, with 51 where the resource grabber's has 50; the module
      // class itself follows at ieInitialize.
      TUnitInitializer::Register(LettermillResourceManagerUnit, 51);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TResourceManager>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillResourceManagerUnit);
} // namespace

} // namespace qv
