#pragma once
// TPoolWorker: one worker thread of a pool. The dispatcher hands it a job
// with ProcessJob; the worker runs it, marks itself ready and signals fReady;
// the dispatcher then collects the job and marks the worker idle again.
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadpool/job.h"

#include <atomic>
#include <memory>

namespace qv {

class TThreadPool;

QV_DECLARE_EXCEPTION(EPoolWorkerException, EThreadExException);

enum TPoolWorkerStatus { pwsIdle, pwsBusy, pwsReady };

class TPoolWorker : public TThreadEx {
  QV_OBJECT(TPoolWorker, EPoolWorkerException)

public:
  // Started at once; aName is "<pool class>:TPoolWorker(<id>)".
  TPoolWorker(std::string_view aName, int aWorkerId);
  ~TPoolWorker() override;

  void ProcessJob(std::unique_ptr<TPoolJob> aJob);
  // The finished job of a ready worker; the worker is idle afterwards.
  std::unique_ptr<TPoolJob> CollectJob();

  int WorkerId() const { return fWorkerId; }
  int64_t JobsDone() const { return fJobsDone.load(); }
  platform::Event& Busy() { return *fBusy; }
  platform::Event& Ready() { return *fReady; }
  TPoolWorkerStatus Status() const { return fStatus.load(std::memory_order_acquire); }

protected:
  void TerminateRequested() override;
  void Execute() override;

private:
  friend class TThreadPool;

  void RunJob();
  // Runs fJob, reporting what it throws.
  void RunGuarded();
  // Hand-off pools, under the pool's lock: taken for a job, idle again.
  void Claim() { fStatus.store(pwsBusy, std::memory_order_release); }
  void SetIdle() { fStatus.store(pwsIdle, std::memory_order_release); }

  std::unique_ptr<platform::Event> fBusy;  // set: a job was handed over
  std::unique_ptr<TPoolJob> fJob;
  std::atomic<int64_t> fJobsDone{0};
  std::atomic<TPoolWorkerStatus> fStatus{pwsIdle};
  std::unique_ptr<platform::Event> fReady;  // set: the job is done
  int fWorkerId;
  TThreadPool* fPool = nullptr;  // set by the pool; used when it hands jobs over
  int fLastCpu = -1;             // hand-off pools: where it went idle, under the pool's lock
};

} // namespace qv
