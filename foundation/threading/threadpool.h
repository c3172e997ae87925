#pragma once
// TThreadPool: a fixed set of worker threads fed from one job queue by a
// dispatcher, which is the pool's own managed thread. Jobs are taken from the
// back of the queue: AddJob puts a job where it runs next, InsertJob where it
// runs after everything else. A burst of work starts with StartPool (or with
// every add under AutoStart) and ends when the queue is empty and every
// worker is idle again. Finished, refused and cancelled jobs go to the
// deferred-free collector unless a subclass takes them.
//
// Subclasses hook in through the virtual operations below; like every
// managed thread, a subclass that overrides any of them calls Shutdown() first
// in its destructor, which also hands still-queued jobs to its JobCancelled.
//
// A pool that serves requests one by one (a pipe's router) can hand jobs
// over directly (SetHandOff): a job added while a worker is idle goes to that
// worker at once, and a worker that finished takes the next queued job
// itself, newest first as ever; the dispatcher takes no part, so a job costs
// one thread switch instead of three. Of the idle workers, the one that last
// ran on the adding thread's processor gets the job (else the last to go
// idle), so that the hand-over stays on one processor where it can. Such a pool has no bursts (PoolStarted
// and PoolFinished are not called; JobFinished runs on the worker); InFlight
// and WaitIdle tell whether it works.
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadpool/job.h"
#include "foundation/threading/threadpool/worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EThreadPoolException, EThreadExException);

class TThreadPool : public TThreadEx {
  QV_OBJECT(TThreadPool, EThreadPoolException)

public:
  // Sizes of 64 and more become 63. aClassName names the dispatcher and,
  // as "<class>:TPoolWorker(<id>)", the workers.
  TThreadPool(int aPoolSize, int aPriority, std::string_view aClassName = "TThreadPool");
  ~TThreadPool() override;

  virtual bool JobCanStart(TPoolJob& aJob);
  virtual void InsertJob(std::unique_ptr<TPoolJob> aJob);
  virtual void AddJob(std::unique_ptr<TPoolJob> aJob);
  // Takes every job of the list, in list order; the list is left empty.
  virtual void AddJobs(std::vector<std::unique_ptr<TPoolJob>>& aJobs);
  virtual void JobFinished(std::unique_ptr<TPoolJob> aJob);
  virtual void JobRefused(std::unique_ptr<TPoolJob> aJob);
  virtual void JobCancelled(std::unique_ptr<TPoolJob> aJob);
  virtual void DoPoolActivated() {}
  virtual void PoolStarted() {}
  virtual void PoolFinished() {}
  virtual void PoolStopped() {}
  // Wakes the dispatcher to begin a burst (the first call starts it).
  virtual void StartPool();
  // Runs aIdle unless a job is queued. A subclass that reports itself busy
  // in DoPoolActivated (on the adding thread, the job queued) reports itself
  // idle at the end of a burst this way: a job added meanwhile either is seen
  // here, or its DoPoolActivated comes after aIdle, so the pool is never left
  // reported idle with a job waiting.
  template <class F>
  void IfNoJobQueued(F&& aIdle) {
    std::lock_guard<std::mutex> guard(fActivityLock);
    if (fJobCount.load() == 0)
      aIdle();
  }

  // Before the first job; needs AutoStart (a job starts when it is added).
  void SetHandOff(bool aValue) { fHandOff = aValue; }
  bool HandOff() const { return fHandOff; }
  // Jobs added and not yet finished, refused or cancelled (hand-off pools).
  int InFlight() const { return fInFlight.load(); }
  // Hand-off pools: waits until no job is in flight; false when aTimeOut ms
  // passed first.
  bool WaitIdle(uint32_t aTimeOut);

  int PoolSize() const { return fPoolSize; }
  // The pool cannot change size: always fails.
  void SetPoolSize(int aValue);
  int Priority() const { return fPriority; }
  void SetPriority(int aValue) { fPriority = aValue; }
  int JobCount() const { return fJobCount.load(); }
  bool AutoStart() const { return fAutoStart.load(); }
  void SetAutoStart(bool aValue) { fAutoStart = aValue; }
  TPoolWorker& Worker(int aIndex) { return *fWorkers.at(static_cast<size_t>(aIndex)); }

protected:
  void TerminateRequested() override;
  void Execute() override;
  // Terminate, wait for the dispatcher and the workers, then cancel what is
  // still queued.
  void Shutdown();

private:
  friend class TPoolWorker;

  std::unique_ptr<TPoolJob> TakeJob();
  // Hand-off: queues aJob, or gives it to an idle worker.
  void HandOver(std::unique_ptr<TPoolJob> aJob, bool aAtFront);
  // Hand-off, on the worker: its finished job (null when it has none); the
  // next job for it, or null when it is idle again.
  std::unique_ptr<TPoolJob> WorkerDone(TPoolWorker& aWorker, std::unique_ptr<TPoolJob> aDone);
  // A job of a hand-off pool left it (finished, refused or cancelled).
  void JobLeft();

  std::vector<std::unique_ptr<TPoolWorker>> fWorkers;
  int fPoolSize;
  int fPriority;
  std::deque<std::unique_ptr<TPoolJob>> fJobs;
  std::atomic<int> fJobCount{0};
  std::unique_ptr<platform::Event> fJobWatcher;
  std::mutex fJobsLock;
  std::mutex fActivityLock;  // DoPoolActivated against IfNoJobQueued
  std::vector<platform::Event*> fEventList;  // each worker's fReady, then fJobWatcher
  std::atomic<bool> fAutoStart{false};
  bool fStarted = false;
  std::atomic<bool> fWorkersStopped{false};
  bool fHandOff = false;
  std::vector<TPoolWorker*> fIdle;  // hand-off: idle workers, under fJobsLock
  std::atomic<int> fInFlight{0};
  std::mutex fIdleLock;
  std::condition_variable fIdleChanged;
};

} // namespace qv
