#pragma once
// TFontOperatorJob: one font operation, run on the operator's single
// worker. It turns the request into a work queue, reads each font's data
// from the catalogue, carries out the operation's steps - the registry
// steps (install, uninstall, registry repair with rollback) and the session
// steps (load, unload, delete, save through the session client) - records
// the results in the catalogue in one write section and transaction,
// broadcasts the changes and reports failed items to the requester.
//
// The request's ready handler runs exactly once: when the steps ended, when
// the job ended by an error of its own (aborted), and when the job is freed
// without having run.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/fontoperator/request.h"
#include "service/lettermill/fontoperator/workqueue.h"
#include "service/lettermill/fontoperator/registrycache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qv {

class TChangeNotificationList;
class TDBQuery;
struct TActiveCacheItem;
class TFontOperator;
class TFontOperatorJobData;

class TFontOperatorJob : public TPoolJob {
  QV_OBJECT(TFontOperatorJob, EFontOperatorException)

public:
  // Fonts that are never uninstalled, by upper-cased full name.
  static bool IsSystemProtected(const std::string& aFontName);

  TFontOperatorJob(TFontOperator& aOperator, TFontOperatorRequest& aRequest);
  ~TFontOperatorJob() override;

  void BeforeExecute(int aWorkerId) override;
  void Execute(int aWorkerId) override;
  // Every loop over items and every wait for the session client stops at
  // its next check.
  void Terminate();
  void SetOperationId(uint32_t aId) { fOperationId = aId; }

  // The file name a font gets in the fonts folder.
  static std::string BuildFontFileName(const TFontOperatorWorkQueueItem& aItem);

private:
  struct TRemoteWait;

  // Frame
  void ConvertRequest();
  void PrepareWorkQueue();
  void DoPrepareStdFontOpWorkQueue(TDBQuery& aStatement);
  bool MustCopyToFontsFolder(const TFontOperatorWorkQueueItem& aItem) const;
  void PerformWorkQueue();
  void FinishWorkQueue();
  void BeginDBWrite();
  void MarkFontOpFailed(TFontOperatorWorkQueueItem& aItem, uint32_t aStatus);
  void MarkFontOpPrepareFailed(TFontOperatorWorkQueueItem& aItem);
  bool PrepareCheck(TFontOperatorWorkQueueItem& aItem);
  void SendFeedback();
  bool DeleteFileRetry(const std::string& aPath);
  void AddSucceeded(int32_t aAmount);
  void SetLastFont(const std::string& aName, uint32_t aIcon);

  // Registry steps
  void InstallStep();
  void InstallSmartStep();
  void UninstallStep();
  void RegistryFixStep();
  bool CanFontInstall(TFontOperatorWorkQueueItem& aItem);
  void InstallTTF(TFontOperatorWorkQueueItem& aItem);
  void InstallType1(TFontOperatorWorkQueueItem& aItem);
  void InstallFailed(TFontOperatorWorkQueueItem& aItem, const char* aLog, const std::string& aError);
  void DeleteInstallCopy(TFontOperatorWorkQueueItem& aItem);
  bool CanFontUninstall(TFontOperatorWorkQueueItem& aItem);
  void UninstallTTF(TFontOperatorWorkQueueItem& aItem, bool aByName);
  void UninstallType1(TFontOperatorWorkQueueItem& aItem, bool aByName);
  bool CanFixRegistryIssue(TFontOperatorWorkQueueItem& aItem);
  void FixRegistryIssue(TFontOperatorWorkQueueItem& aItem);
  void RemoveRegistryIssue(TFontOperatorWorkQueueItem& aItem);
  void AddToActiveCache(TFontOperatorWorkQueueItem& aItem, uint8_t aStatus);
  void RemoveFromActiveCache(TFontOperatorWorkQueueItem& aItem);
  void RollbackRegistry(TFontOperatorWorkQueueItem& aItem);
  void MarkFontUninstalled(TFontOperatorWorkQueueItem& aItem);
  void DeleteUninstalledFiles(TFontOperatorWorkQueueItem& aItem);

  // Delete, ignore, move, copy and error-resource steps
  void DeleteStep();
  void MoveCopyStep();
  void RemoveErrResStep();
  const TActiveCacheItem* ActiveEntry(const TFontOperatorWorkQueueItem& aItem) const;
  bool CanFontDelete(TFontOperatorWorkQueueItem& aItem, bool aRecursive);
  bool CanFontMove(TFontOperatorWorkQueueItem& aItem, bool aRecursive);
  bool CanRemoveErrorResource(TFontOperatorWorkQueueItem& aItem);
  bool IsActiveInGroup(int32_t aGroupId, int32_t aCollectionId, bool aRecursive, int32_t aResourceId);
  void DeleteFontFiles(TFontOperatorWorkQueueItem& aItem, TFontOperatorWorkQueue& aRemoteList);
  void AddRemoteDelete(TFontOperatorWorkQueueItem& aItem, const std::string& aPath, TFontOperatorWorkQueue& aRemoteList);
  void RemoveFontFromGroupsAndTags(int32_t aFontId);
  void MarkFontIgnored(TFontOperatorWorkQueueItem& aItem);
  void DeleteCollectionFromDB(TFontOperatorWorkQueueItem& aItem);
  void DeleteFontFromDB(int32_t aFontId);
  void CopyFontToGroup(TFontOperatorWorkQueueItem& aItem);
  bool RegisterCopiedResource(TFontOperatorWorkQueueItem& aItem, const std::string& aPath1, const std::string& aPath2);
  void RemoveErrorResource(TFontOperatorWorkQueueItem& aItem);
  void RemoveErrorResourceRow(TFontOperatorWorkQueueItem& aItem);
  TFontOperatorWorkQueue& NewRemoteList();

  // Session steps
  void LoadStep();
  void UnloadStep();
  // The session steps of the delete, move and copy operations: the items
  // of aList go out with QueueDelete or QueueSave.
  void DeleteStep(TFontOperatorWorkQueue& aList);
  void SaveStep(TFontOperatorWorkQueue& aList);
  bool CanFontLoad(TFontOperatorWorkQueueItem& aItem);
  void MarkFontActive(TFontOperatorWorkQueueItem& aItem, bool aForLoad);
  void InsertVaultResource(TFontOperatorWorkQueueItem& aItem);
  void UpdateFontStatusInDatabase(int32_t aFontId, int32_t aResourceId, bool aForLoad);
  // Sends the queue with aSend and waits (bounded) for the answer; false
  // when nobody took it, the client failed, the wait timed out or the job
  // was told to stop (aTerminated then true).
  template <class F>
  bool RunRemote(TFontOperatorWorkQueue& aQueue, F&& aSend, bool& aSent, bool& aTerminated);

  TFontOperator* fOperator;
  std::unique_ptr<TChangeNotificationList> fChangeList;
  TFontOperatorWorkQueue fErrorQueue{false};
  std::size_t fFeedbackOffset = 0;
  bool fHaveDBLock = false;
  TFontOperatorJobData* fJobData = nullptr;
  TFontOperatorRequestRef fRequest;
  std::atomic<bool> fTerminated{false};
  std::unique_ptr<TFontOperatorWorkQueue> fWorkQueue;
  // The uninstall lists of install smart: their items may be in the error queue.
  std::vector<std::unique_ptr<TFontOperatorWorkQueue>> fSmartUninstalls;
  // The single-file delete and save lists of the delete, move and copy
  // steps: their failed items are in the error queue until the job ends.
  std::vector<std::unique_ptr<TFontOperatorWorkQueue>> fRemoteLists;
  TKeyObjects fKeyList;
  int32_t fPrepFailCount = 0;
  uint32_t fOperationId = 0;
  uint32_t fSessionTimeout = 0;
  std::mutex fWaitLock;  // the current remote wait, for Terminate
  std::shared_ptr<TRemoteWait> fWait;
};

} // namespace qv
