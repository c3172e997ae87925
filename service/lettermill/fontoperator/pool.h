#pragma once
// TFontOperatorPool: the font operator's pool of exactly one worker, so
// that no two operations ever touch the registry, the catalogue or a user
// session at once. Jobs run first come, first served. While jobs are queued
// or running the installed-fonts monitor is disabled (the operator's own
// registry changes are not read back half done); the active cache is
// reloaded before each job.
#include "foundation/threading/threadpool.h"
#include "service/lettermill/fontoperator/activecache.h"
#include "service/lettermill/fontoperator/jobdata.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qv {

class TFontOperatorJob;
class TFontOperatorStatus;
class TFontStatusMonitor;

class TFontOperatorPool : public TThreadPool {
  QV_OBJECT(TFontOperatorPool, EThreadPoolException)

public:
  // Raises "Only 1 worker thread is supported read comment on top of this
  // unit !!" for any other size.
  TFontOperatorPool(int aPoolSize, TMREWSynchronizer& aSynchroniser);
  ~TFontOperatorPool() override;

  void Init(const TFontOperatorInitObject& aInit);

  bool JobCanStart(TPoolJob& aJob) override;
  void InsertJob(std::unique_ptr<TPoolJob> aJob) override;
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override;
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override;
  void PoolFinished() override;

  // Ends the worker after its job and frees the queued jobs (each calls its
  // request's ready handler); later jobs are freed on arrival.
  void Stop();

  TFontOperatorActiveCache& ActiveCache() { return *fActiveCache; }
  TFontOperatorJobDataList& JobDataList() { return *fJobData; }
  uint32_t OperationId() const { return fOperationId.load(); }

private:
  std::unique_ptr<TFontOperatorActiveCache> fActiveCache;
  std::unique_ptr<TFontOperatorJobDataList> fJobData;
  TFontStatusMonitor* fFontStatusMonitor = nullptr;
  TFontOperatorStatus* fStatus = nullptr;
  std::atomic<uint32_t> fOperationId{0};
  std::mutex fStopLock;
  bool fStopped = false;
  TFontOperatorJob* fRunning = nullptr;  // under fStopLock: told to stop at Stop
};

} // namespace qv
