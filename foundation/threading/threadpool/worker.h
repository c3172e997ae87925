#pragma once
// TPoolWorker: one worker thread of a pool. The dispatcher hands it a job
// with ProcessJob; the worker runs it, marks itself ready and signals fReady;
// the dispatcher then collects the job and marks the worker idle again.
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadpool/job.h"

#include <atomic>
#include <memory>

namespace qv {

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
  void RunJob();

  std::unique_ptr<platform::Event> fBusy;  // set: a job was handed over
  std::unique_ptr<TPoolJob> fJob;
  std::atomic<int64_t> fJobsDone{0};
  std::atomic<TPoolWorkerStatus> fStatus{pwsIdle};
  std::unique_ptr<platform::Event> fReady;  // set: the job is done
  int fWorkerId;
};

} // namespace qv
