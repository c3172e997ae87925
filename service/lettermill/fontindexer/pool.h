#pragma once
// TFontIndexerPool, the catalogue writer: the indexer's four workers read
// the files; each finished job comes back to JobFinished on the pool's
// dispatcher thread, which writes the job's outcome into the catalogue
// (font files, new collections with their faces, families, feature tags,
// failed and unreachable files, re-index updates) and stores each new
// font's bytes in the vault. The writes of up to 1000 jobs or 3000 ms go
// into one transaction under a write section of "DBMain". The pool holds
// its producer back while more than 256 MiB of file bytes wait.
#include "foundation/threading/threadpool.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

class TBaseFontIndexerJob;
class TChangeNotifier;
class TDBQuery;
class TDBResultSet;
class TFontIndexerStatus;
class TFontLocator;
class TFoundryDetector;
class TLettermillInstance;
class TMREWSClient;
class TMREWSynchronizer;
class TResourceManager;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EFontIndexerPoolException, Exception);

class TFontIndexerPool : public TThreadPool {
  QV_OBJECT(TFontIndexerPool, EFontIndexerPoolException)

public:
  // Bytes of unfinished jobs above which the producer waits.
  static constexpr int64_t cMaxResourceSize = 0x10000000;

  // Statements prepared and the foundry detector made on the pool's own
  // connection "Indexer"; failures raise out of the constructor. aService
  // (optional) receives the fatal error of a rollback that fails.
  explicit TFontIndexerPool(TMREWSynchronizer& aSynchronizer, TLettermillInstance* aService = nullptr);
  ~TFontIndexerPool() override;

  void SetServiceModules(TFontIndexerStatus* aStatus, TResourceManager* aResourceManager, TFontLocator* aLocator,
                         TChangeNotifier* aChangeNotifier);

  using TThreadPool::AddJob;
  // Queues the job (it runs next) and accounts aTotalSize bytes for it;
  // then, unless the pool is stopping, waits (at most 2500 ms) while too
  // many bytes are unfinished. False when the pool is stopping.
  bool AddJob(std::unique_ptr<TBaseFontIndexerJob> aJob, int32_t aTotalSize, platform::Event* aWaitAbort);
  void UpdateResourceSize(int64_t aDelta);

  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void DoPoolActivated() override;
  void PoolStarted() override;
  void PoolFinished() override;
  void PoolStopped() override;

  int64_t ResourceSize();

protected:
  void TerminateRequested() override;

private:
  void PrepareQueries();
  int32_t GetNextCollectionId();
  // Writes the highest collection id handed out into the open transaction.
  void StoreCollectionId();
  int32_t GetFamilyId(const std::string& aName);
  int32_t LookUpFamilyId(const std::string& aName);
  void StartBatch();
  void CommitBatch();
  // A batch that cannot be written is taken back whole; the pool goes on.
  void RollbackBatch(const std::string& aReason);
  void ReloadKnownFoundries();
  void InsertIndexData(TFontIndexData& aData);
  // Stores the bytes of the fonts written since the last store in the vault
  // at once and gives their rows the vault ids; raises as the vault does.
  void StorePending();
  void DropPending();
  void InsertReIndexData(TFontIndexData& aData);
  void InsertIntegrityError(TFontIndexData& aData);
  void InsertNotAccessibleData(TFontIndexData& aData);
  int64_t InsertFontData(TFontIndexData& aData, TFontFormatInformation& aInfo, int32_t aIndex, int64_t aByteTotal);
  void InsertFontFeatures(int64_t aFontId, const TFontFormatInformation& aInfo);
  void SetActive(bool aActive);
  void Step(TDBQuery& aQuery, const char* aFailure);
  TDBResultSet& Select(TDBQuery& aQuery, const char* aFailure);
  void Exec(const char* aFailure, std::string_view aFormat, TVarArgs aArgs);

  TFontIndexerStatus* fStatus = nullptr;
  TResourceManager* fResourceManager = nullptr;
  TChangeNotifier* fChangeNotifier = nullptr;
  TLettermillInstance* fService;
  std::unique_ptr<TSQLite3Connection> fDbConn;
  std::unique_ptr<TFoundryDetector> fFoundryDetector;
  int32_t fCollectionId = -1;
  bool fCollectionIdStored = true;  // fCollectionId is in the catalogue's system table
  std::unique_ptr<TDBResultSet> fSharedRes;
  std::unique_ptr<TDBQuery> fSelectCollection, fSelectResource, fSelectErrorRes, fInsertErrRes, fInsertNoAccRes,
      fInsertFamily, fInsertFont, fInsertFontData, fInsertRes, fSelectFamily, fUpdFontData, fUpdFontRToY,
      fUpdFontSToN, fUpdResource, fSelFontId, fUpdFontVault, fUpdCollectionId, fInsertFeature, fSavepoint,
      fReleaseSavepoint, fRollbackSavepoint;
  // Family ids looked up or added in the open batch, by the name as the font
  // gives it; emptied when a batch begins, so that no id of a batch taken
  // back is used again.
  std::unordered_map<std::string, int32_t> fFamilyIds;
  int64_t fParseSize = 0;
  uint32_t fJobsFinished = 0;  // jobs written in the open transaction; 0: none open
  uint32_t fCommitTime = 0;
  std::unique_ptr<TMREWSClient> fSyncClient;
  uint32_t fNewFonts = 0;
  uint32_t fStartTime = 0;
  int64_t fResourceSize = 0;
  std::mutex fResourceSizeLock;
  std::condition_variable fResourceSizeChanged;
  std::atomic<bool> fIAmStopping{false};
  TFontLocator* fLocator = nullptr;
  std::atomic<bool> fMustWait{false};

  // Fonts of the open batch whose bytes are not in the vault yet: stored
  // together, with one sync of the vault, at the batch's commit or when
  // these bounds are reached.
  static constexpr size_t cMaxPendingFonts = 1000;
  static constexpr uint64_t cMaxPendingBytes = 16 * 1024 * 1024;
  struct TPendingStore {
    std::unique_ptr<uint8_t[]> Data1, Data2;
    uint32_t Size1 = 0, Size2 = 0;
    std::vector<int64_t> FontIds;
  };
  std::vector<TPendingStore> fPending;
  uint64_t fPendingBytes = 0;
};

} // namespace qv
