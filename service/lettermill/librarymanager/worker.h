#pragma once
// TLibraryWorker: refreshes one library entry at a time through the font
// locator, waits until the locator has scanned it and the indexing cycle is
// complete, and then marks the entry refreshed. Callers' operations on the
// entries run on a connection of their own, serialised by a lock; the
// worker thread keeps its write section and transaction per poll round
// only, so callers get in between.
#include "foundation/threading/threadex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TChangeNotifier;
class TCycleManager;
class TDBQuery;
class TDBResultSet;
class TFontLocator;
class TLettermillInstance;
class TLibraryFolderGroups;
class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(ELibraryWorkerException, EThreadExException);

// Bits of library.flags.
enum TLibraryFlag : uint32_t {
  lfSynchronised = 1,
  lfSubFolders = 2,
  lfNetwork = 4,
  lfSmartInstall = 64,
  lfInstallAfterSync = 128,
  lfConvertPending = 256,
  lfRefreshing = 512,
  lfFailed = 1024,
  lfRootCommitted = 2048,
  lfFinished = 4096,
};

class TLibraryWorker : public TThreadEx {
  QV_OBJECT(TLibraryWorker, ELibraryWorkerException)

public:
  // Connections, clients and statements; made blocked.
  explicit TLibraryWorker(TMREWSynchronizer& aSync);
  ~TLibraryWorker() override;

  // The modules it works with, and its cycle-complete callback.
  void Initialize(TLettermillInstance& aService);
  void Finalize();
  // Marks the network entries failed until a session client is there and
  // requests every refresh a stop interrupted again, then starts the thread.
  // Done before the service admits clients, so that a session client that
  // comes at once and the entries it makes available are not marked lost by
  // a thread that got to run only after them.
  void StartWorking();

  // Caller operations (entries are checked and authorised by the module).
  std::unique_ptr<TDBResultSet> ListEntries();
  void AddEntry(const std::string& aPath, uint16_t aFlags, int32_t aInterval, char aProvider);
  // False when the entry does not exist.
  bool ModEntry(int32_t aLibraryIndex, const std::string& aPath, int32_t aInterval, uint16_t aFlags, char aProvider);
  void RemoveEntry(int32_t aLibraryIndex);
  void RefreshLibraryEntry(int32_t aLibraryIndex);
  void RefreshFullLibrary();
  void ConvertEntryToGroups(int32_t aLibraryIndex);
  void ProviderAvail(char aProvider);
  void ProviderLost(char aProvider);

  void Wake();
  // Polls done so far (a test's bounded wait watches it grow).
  uint64_t ProcessCount() const { return fProcessCount.load(); }

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  struct TEntry {
    int32_t Id = 0;
    std::string Path;
    uint32_t Flags = 0;
    std::string ForceRefresh;
    int32_t ResourcePathsId = 0;
    char Provider = 'F';
  };

  void OnCycleComplete(uint32_t aCycleId);
  void StartUp();
  // Refreshes the entry due next, if any; answers how long to sleep before
  // looking again (0 after a refresh, infinite when no entry has an interval).
  uint32_t ProcessDueEntry();
  bool WorkerProcessLibraryEntry(int32_t aLibraryIndex);
  bool ReadEntry(int32_t aLibraryIndex, TEntry& aEntry);
  void ProcessCycleComplete();
  void SetEntryFlags(int32_t aLibraryIndex, uint32_t aFlags);
  void FillResourcePathsId(const TEntry& aEntry);
  void LockWorker();
  void UnlockWorker(bool aCommit = true);
  void RemoveEntryRow(int32_t aLibraryIndex);
  void MarkRefresh(int32_t aLibraryIndex);
  void Broadcast();
  // The entry's folder tree copied into ordinary groups, unless it is refreshing.
  void ConvertToGroups(const TEntry& aEntry);
  // The install after a synchronisation waits for the font operator; until
  // it exists the entry's fonts stay as they are.
  void InstallAfterSync(int32_t /*aLibraryIndex*/, bool /*aSmart*/) {}

  std::mutex fCallerLock;
  std::unique_ptr<TMREWSClient> fCallerDBSync;
  std::unique_ptr<TSQLite3Connection> fCallerDBConn;
  std::unique_ptr<TDBQuery> fCallerListQuery;
  std::unique_ptr<TMREWSClient> fWorkerDBSync;
  std::unique_ptr<TSQLite3Connection> fWorkerDBConn;
  bool fLocked = false;
  std::unique_ptr<platform::Event> fWakeEvent;
  std::unique_ptr<platform::Event> fThreadSleep;
  std::unique_ptr<TDBQuery> fSelRefresh, fSelNextDue, fSelRefreshData, fListQuery, fSelResPathId;
  // Folder groups on the worker connection and, for removals, the caller's.
  std::unique_ptr<TLibraryFolderGroups> fWorkerGroups, fCallerGroups;
  // Read by caller operations (a connection's end tells the worker its
  // network provider went) while the service unloads the worker.
  std::atomic<TChangeNotifier*> fChangeNotifier{nullptr};
  TCycleManager* fCycleManager = nullptr;
  TFontLocator* fFontLocator = nullptr;
  std::atomic<bool> fCycleComplete{false};
  std::atomic<uint64_t> fProcessCount{0};
};

} // namespace qv
