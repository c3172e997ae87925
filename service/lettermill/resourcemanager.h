#pragma once
// TResourceManager: where the bytes of a catalogued font can be had right
// now. It hands out the font's own file while that is still on a local fixed
// disk and unchanged, else a temporary copy written from the vault into the
// cache folder (remembered in TResManCache), or the vault's bytes in memory.
// Resources it finds gone or changed are marked unavailable in the catalogue
// by its worker thread, in the background; later requests for them go to
// the vault.
#include "foundation/lists/threadlist.h"
#include "foundation/threading/synchronisation.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/lettermill/resourcevault.h"
#include "service/tanglewood/fontoperator.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TDBConnection;
class TDBQuery;
class TMREWSClient;
class TMREWSynchronizer;
class TResourceVault;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EResourceManagerException, ELettermillModuleException);
QV_DECLARE_EXCEPTION(EResourceManagerCacheException, Exception);
QV_DECLARE_EXCEPTION(EResourceManagerWorkerException, EThreadExException);

struct TResManCacheItem {
  int32_t CollectionId = 0;
  std::string FilePath;
  int32_t RefCount = 1;  // hits plus one
  uint32_t Touched = 0;  // tick count of the last hit or of the addition
};

// The temporary copies written so far, one per collection. Items live as
// long as the module; the pruner removes the files.
class TResManCache : public TObjectEx {
  QV_OBJECT(TResManCache, EResourceManagerCacheException)

public:
  // Makes the cache folder with every missing parent.
  TResManCache();
  ~TResManCache() override;

  // The lock is re-entrant: a caller may hold it around several operations.
  void Lock() { fLock.Acquire(); }
  void Unlock() { fLock.Release(); }

  // A hit raises the item's count and touches it; false when absent.
  bool Hit(int32_t aCollectionId, std::string& aFilePath);
  // Adds an item unless one exists for the collection (then it is a hit).
  void Add(int32_t aCollectionId, const std::string& aFilePath);
  // A copy of the item; false when absent.
  bool Find(int32_t aCollectionId, TResManCacheItem& aItem);

  const std::string& Folder() const { return fFolder; }

private:
  TResManCacheItem* FindItem(int32_t aCollectionId);

  std::vector<std::unique_ptr<TResManCacheItem>> fItems;
  TCriticalSection fLock;
  std::string fFolder;
};

// Resource ids waiting to be marked unavailable.
using TResMgrUpdateCache = TThreadList<int32_t>;

class TResourceManagerWorker : public TThreadEx {
  QV_OBJECT(TResourceManagerWorker, EResourceManagerWorkerException)

public:
  // Opens its own catalogue connection and prepares its statement; made
  // blocked, started by the module.
  explicit TResourceManagerWorker(TMREWSynchronizer& aSync);
  ~TResourceManagerWorker() override;

  void Signal();
  TResMgrUpdateCache& UpdateCache() { return fUpdateCache; }

  // Passes run so far (a failed one counts) and a bounded wait for more.
  uint64_t PassCount();
  bool WaitForPasses(uint64_t aCount, uint32_t aTimeoutMs);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void RunPass();

  std::unique_ptr<platform::Event> fWakeEvent;
  std::unique_ptr<platform::Event> fStopEvent;  // manual: cuts the gathering pause short
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TDBQuery> fUpdResource;
  TResMgrUpdateCache fUpdateCache;
  std::mutex fPassLock;
  std::condition_variable fPassDone;
  uint64_t fPassCount = 0;
};

// What the disk image search found.
struct TResourceManagerRequest {
  int32_t CollectionId = 0;
  int32_t ResourceId = 0;
  int32_t VaultId = 0;
  TDBConnection* Conn = nullptr;
  std::string Path;
  bool IsPost = false;  // a two-file PostScript Type 1 font
};

class TResourceManager : public TLettermillModule {
  QV_OBJECT(TResourceManager, EResourceManagerException)

public:
  explicit TResourceManager(TLettermillInstance& aService);
  ~TResourceManager() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  int32_t AddResource(const void* aData1, const void* aData2, uint32_t aSize1, uint32_t aSize2);
  // Several fonts at once, with one sync of the vault (TResourceVault::AddResources).
  std::vector<int32_t> AddResources(const std::vector<TResourceVault::TNewResource>& aItems);
  void DeleteResource(int32_t aVaultId);
  bool GetResInMemByVaultId(int32_t aVaultId, std::unique_ptr<uint8_t[]>& aBuffer1, std::unique_ptr<uint8_t[]>& aBuffer2,
                            uint32_t& aSize1, uint32_t& aSize2);
  bool GetResInMemByCollectionId(TDBConnection& aDBConn, int32_t aCollection, std::unique_ptr<uint8_t[]>& aBuffer1,
                                 std::unique_ptr<uint8_t[]>& aBuffer2, uint32_t& aSize1, uint32_t& aSize2);
  // The collection's (the font's) files read straight into byte strings.
  bool GetResInMemByCollectionId(TDBConnection& aDBConn, int32_t aCollection, std::string& aFile1,
                                 std::string& aFile2);
  bool GetResInMemByFontId(TDBConnection& aDBConn, int32_t aFontId, std::string& aFile1, std::string& aFile2);
  bool GetResInMemByFontId(TDBConnection& aDBConn, int32_t aFontId, std::unique_ptr<uint8_t[]>& aBuffer1,
                           std::unique_ptr<uint8_t[]>& aBuffer2, uint32_t& aSize1, uint32_t& aSize2);
  // The vault's copy written into aFolder (or only in memory).
  TResourceData GetResPathByCollectionId(TDBConnection& aDBConn, int32_t aCollectionId, const std::string& aFolder,
                                         const std::string& aPreferredFileName, bool aAlwaysBlob);
  // The font's own file, a cached copy, or a new copy in the cache folder.
  TResourceData GetTempResPathByCollectionId(TDBConnection& aDBConn, int32_t aCollectionId);

  TResManCache& TempCache() { return *fTempCache; }
  TResourceManagerWorker& Worker() { return *fWorkerThread; }

private:
  bool FindDiskImage(TDBConnection& aDBConn, int32_t aCollectionId, TResourceManagerRequest& aRequest);
  bool FindVaultId(TDBConnection& aDBConn, int32_t aCollectionId, int32_t& aVaultId);
  bool VaultIdBy(TDBConnection& aDBConn, const char* aSQL, int32_t aId, int32_t& aVaultId);
  TResourceVault& Vault();

  TResourceVault* fResVault = nullptr;
  std::unique_ptr<TResManCache> fTempCache;
  std::unique_ptr<TResourceManagerWorker> fWorkerThread;
};

// The unit's initialisation procedure: registers TResourceManager as a
// module at priority 51, after the vault it uses.
void LettermillResourceManagerUnit(TInitializerEvent aEvent);

} // namespace qv
