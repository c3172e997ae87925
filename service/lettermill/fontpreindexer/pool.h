#pragma once
// The pre-indexer's pool of four lookup workers. A burst starts with the
// first job after an idle pool and takes a read section of "DBMain" for its
// whole length; new and changed files go on to the resource grabber in
// batches (2000 files or 3000 ms) and at the end of the burst; the marks of
// known files and finished folders are written in one transaction under a
// write section when the pool runs dry (kept for the next burst when that
// fails).
#include "foundation/threading/threadpool.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TFontPreIndexerJobData;
class TFontPreIndexerJobDataList;
class TFontPreIndexerStatus;
class TMREWSClient;
class TMREWSynchronizer;
class TResourceGrabber;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontPreIndexerPoolException, Exception);

// A finished folder (its resource_paths id), or as TFileCommitItem a known
// file (its resources id), with the time of the request that found it.
class TCommitItem : public TObjectEx {
  QV_OBJECT(TCommitItem, Exception)

public:
  TCommitItem(uint32_t aResId, uint32_t aTouched) : fResId(aResId), fTouched(aTouched) {}

  uint32_t fResId;
  uint32_t fTouched;
};

class TFileCommitItem : public TCommitItem {
  QV_OBJECT(TFileCommitItem, Exception)

public:
  using TCommitItem::TCommitItem;
};

using TCommitItemList = std::vector<std::unique_ptr<TCommitItem>>;

class TFontPreIndexerPool : public TThreadPool {
  QV_OBJECT(TFontPreIndexerPool, EFontPreIndexerPoolException)

public:
  explicit TFontPreIndexerPool(TMREWSynchronizer& aSync);
  ~TFontPreIndexerPool() override;

  void SetServiceObjects(TFontPreIndexerStatus* aStatus, TResourceGrabber* aResGrabber);
  TFontPreIndexerJobData& JobData(int aWorkerId);

  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void DoPoolActivated() override;
  void PoolStarted() override;
  void PoolFinished() override;
  void PoolStopped() override;

private:
  void HandOverFiles();
  void CommitMarks();
  void SetActive(bool aActive);

  uint32_t fCommitTime = 0;
  TFontIndexDataList fFiles;
  TCommitItemList fCommitList;
  std::unique_ptr<TFontPreIndexerJobDataList> fJobData;
  std::unique_ptr<TMREWSClient> fMainDBSync;
  bool fReadAccess = false;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  TFontPreIndexerStatus* fStatus = nullptr;
  TResourceGrabber* fResGrabber = nullptr;
};

} // namespace qv
