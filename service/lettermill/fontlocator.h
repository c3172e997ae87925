#pragma once
// TFontLocator: the first stage of the indexing road. It turns requests to
// look at a library folder or at single files into batches of index data for
// the pre-indexer, and records every folder it visits in the catalogue's
// folder tree (resource_paths). Each kind of location is served by a
// provider, a managed thread with two queues: requested folder jobs wait in
// the queue, the provider thread scans the jobs of its work queue and
// commits what it found in passes (at most every 3000 ms or 8000 files, and
// when everything is scanned), one transaction per pass under a write
// section of "DBMain".
#include "foundation/lists/cardinallist.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontlocator/job.h"
#include "service/lettermill/modules.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TCycleManager;
class TDBResPathSQL;
class TFontLocator;
class TFontLocatorProviderStatus;
class TFontLocatorStatus;
class TFontPreIndexer;
class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EFontLocatorException, ELettermillModuleException);

class TAbstractFontLocatorProvider : public TThreadEx, public TResourceSource {
  QV_OBJECT(TAbstractFontLocatorProvider, EFontLocatorException)

public:
  // The thread is made blocked and named after the class, as are its own
  // catalogue connection and its client of aSync.
  TAbstractFontLocatorProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync, std::string_view aClassName);
  ~TAbstractFontLocatorProvider() override;

  // The location letter: "F" file system, "N" network.
  virtual char ProvidedLocation() const = 0;
  virtual bool CanLocate(const std::string& aPath) = 0;

  // A root folder job for aPath (ending with '/'); true.
  virtual bool IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, bool aShowStatus,
                              uint32_t aLibEntry);
  // A single-file job (a path or "metrics|outline"); true.
  virtual bool IndexFile(const std::string& aFileName, bool aShowStatus);
  // Drops the queued jobs of the entry at once, the working ones at the
  // provider's next step.
  virtual void AbortDirectory(uint32_t aLibEntry);

  void SetStatus(TFontLocatorProviderStatus* aStatus) { fStatus = aStatus; }
  TFontLocatorProviderStatus* Status() const { return fStatus; }

protected:
  void TerminateRequested() override;

  // Steps of the provider thread.
  // Moves the single-file jobs that arrived to the end of the work queue.
  void TakeIncoming();
  // Moves the newest requested folder job to the front of the work queue.
  void TakeQueued();
  bool QueuesEmpty();
  void ProcessAbortList();
  void CheckCommit();
  void CommitWorkQueue(TFontLocatorFolderList& aQueue);
  void RemoveDeadItems();
  void EnsurePathId(TFontLocatorFolder& aJob);
  // The last job of the work queue that is not scanned yet, or none.
  TFontLocatorFolder* NextUnscanned() const;
  bool CommitDue() const;
  void DecrementFolderCommitCount();
  // After a step that failed: the work queue is dropped, and the library
  // entries whose root folders it held end failed.
  void DropWorkQueue();
  // Sets the status's activity (none when no status was given).
  void SetActive(bool aActive);

  TFontLocator* fLocator;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBResPathSQL> fDBResPathSQL;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::atomic<bool> fDirtyPaths{false};
  std::atomic<uint32_t> fFolderCommitCount{0};
  uint32_t fQueueCommitCount = 0;
  uint32_t fStartTime = 0;
  TFontLocatorProviderStatus* fStatus = nullptr;
  std::unique_ptr<platform::Event> fWakeSignal;
  // Only the provider thread touches the work queue.
  TFontLocatorFolderList fWorkQueue;

private:
  bool CanCommitItem(TFontLocatorFolder& aJob) const;
  void CommitSingleFile(TFontLocatorFolder& aJob, TFontIndexDataList& aList);
  void CommitFolder(TFontLocatorFolder& aJob, TFontIndexDataList& aList);
  void Exec(std::string_view aFormat, TVarArgs aArgs);
  void MarkEntryFailed(const TFontLocatorFolder& aJob);

  std::mutex fAbortQueueLock;
  TCardinalList fAbortList;
  std::mutex fQueueLock;
  TFontLocatorFolderList fQueue;
  std::mutex fIncomingLock;
  TFontLocatorFolderList fIncoming;  // single-file jobs not yet in the work queue
};

// A provider class: its name and how to make one.
struct TFontLocatorProviderClassInfo {
  const char* Name;
  std::unique_ptr<TAbstractFontLocatorProvider> (*Create)(TFontLocator& aLocator, TMREWSynchronizer& aSync);
};
using TFontLocatorProviderClass = const TFontLocatorProviderClassInfo*;

template <class T>
TFontLocatorProviderClass FontLocatorProviderClassOf() {
  static const TFontLocatorProviderClassInfo info{
      T::StaticClassName(), [](TFontLocator& aLocator, TMREWSynchronizer& aSync) -> std::unique_ptr<TAbstractFontLocatorProvider> {
        return std::make_unique<T>(aLocator, aSync);
      }};
  return &info;
}

class TFontLocator : public TLettermillModule {
  QV_OBJECT(TFontLocator, EFontLocatorException)

public:
  // Makes one provider of every registered class, in registration order.
  explicit TFontLocator(TLettermillInstance& aService);
  ~TFontLocator() override;

  // The process-wide provider classes; units register theirs at priority 41.
  static void RegisterProvider(TFontLocatorProviderClass aProvider);
  static void UnregisterProvider(TFontLocatorProviderClass aProvider);

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // False when no provider serves the path.
  bool IndexDirectory(const std::string& aPath, bool aForceNetwork, bool aRecursive, bool aAllFiles, bool aShowStatus,
                      uint32_t aLibEntry);
  void IndexFile(const std::string& aFileName, bool aShowStatus);
  void IndexFiles(const std::vector<std::string>& aFileList, bool aShowStatus);
  void AbortDirectory(uint32_t aLibEntry);

  TAbstractFontLocatorProvider* GetProvider(char aProvidedLocation) const;
  TAbstractFontLocatorProvider* GetProvider(const std::type_info& aClass) const;
  // The provider whose grab procedure it is.
  TAbstractFontLocatorProvider* GetProvider(const TGrabResourceProc& aGrabberProc) const;
  // "F" when the file-system provider can reach the file, else "N" (none
  // when there is no network provider).
  TAbstractFontLocatorProvider* GetProviderForFile(const std::string& aFile) const;
  TAbstractFontLocatorProvider* GetProviderForPath(const std::string& aPath) const;

  TFontPreIndexer& PreIndexer() const { return *fPreIndexer; }
  TFontLocatorStatus* Status() const { return fStatus.get(); }

private:
  std::unique_ptr<TFontLocatorStatus> fStatus;
  TCycleManager* fCycleManager = nullptr;
  TFontPreIndexer* fPreIndexer = nullptr;
  std::vector<std::unique_ptr<TAbstractFontLocatorProvider>> fLocators;
};

// Registers TFontLocator as a module at priority 50.
void LettermillFontLocatorUnit(TInitializerEvent aEvent);

} // namespace qv
