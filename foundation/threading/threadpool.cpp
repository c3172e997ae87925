/*
 * Runs queued jobs on a fixed set of workers in one of two ways. Normally adding a job only queues
 * it, and the Execute loop, woken by events, collects finished jobs and gives idle workers the job
 * at the back of the queue. In hand-off mode the adding thread passes the job straight to a worker
 * taken from fIdle, and a worker that ends a job fetches the next through WorkerDone. fJobsLock
 * guards the queue and fIdle in both modes. Stopping ends the dispatcher first, then the workers,
 * and then cancels what is still queued.
 */
#include "foundation/threading/threadpool.h"

#include "foundation/utils/garbagecollector.h"
#include "platform/event.h"

#include <chrono>
#include <sched.h>
#include <span>
#include <thread>

namespace qv {

// A request for 64 gives 63 workers, so with fJobWatcher the event list holds at most 64 entries;
// zero or a negative size gives one worker.
TThreadPool::TThreadPool(int aPoolSize, int aPriority, std::string_view aClassName)
    : TThreadEx(aClassName), fPoolSize(aPoolSize >= 64 ? 63 : aPoolSize), fPriority(aPriority) {
  if (fPoolSize < 1)
    fPoolSize = 1;
  fJobWatcher = NewObjectEvent(this, "fJobWatcher");
  fWorkers.reserve(static_cast<size_t>(fPoolSize));
  for (int i = 0; i < fPoolSize; ++i) {
    fWorkers.push_back(std::make_unique<TPoolWorker>(SafeFormat("%s:TPoolWorker(%d)", {aClassName, i}), i));
    // Position i in fEventList must stay worker i, because Execute uses the index of the signaled
    // event to find the worker.
    fEventList.push_back(&fWorkers.back()->Ready());
    // The worker's thread already runs by now, but it reads fPool only after it has been given a
    // job.
    fWorkers.back()->fPool = this;
  }
  // Filled in reverse so that worker 0 is at the back and is picked first while no worker has run
  // yet.
  for (auto it = fWorkers.rbegin(); it != fWorkers.rend(); ++it)
    fIdle.push_back(it->get());
  fEventList.push_back(fJobWatcher.get());
}

TThreadPool::~TThreadPool() {
  Shutdown();
  fWorkers.clear();
}

void TThreadPool::Shutdown() {
  TThreadEx::Shutdown();
  std::deque<std::unique_ptr<TPoolJob>> queued;
  {
    std::lock_guard<std::mutex> guard(fJobsLock);
    // The queue is emptied under the lock but cancelled outside it, so JobCancelled may call back
    // into the pool.
    queued.swap(fJobs);
    fJobCount = 0;
  }
  for (auto& job : queued) {
    JobCancelled(std::move(job));
    if (fHandOff)
      JobLeft();
  }
}

void TThreadPool::SetPoolSize(int aValue) {
  if (aValue == 0)
    RaiseError("SetPoolSize: Pool size cannot be 0");
  RaiseError("SetPoolSize: Threadpool does not support dynamic size yet");
}

bool TThreadPool::JobCanStart(TPoolJob&) { return true; }

void TThreadPool::InsertJob(std::unique_ptr<TPoolJob> aJob) {
  if (fHandOff)
    return HandOver(std::move(aJob), true);
  std::lock_guard<std::mutex> guard(fJobsLock);
  if (Terminated())
    LogError("TThreadPool.InsertJob: pool is terminated");
  fJobs.push_front(std::move(aJob));
  ++fJobCount;
  // StartPool runs with fJobsLock held, so a DoPoolActivated override must not add jobs to this
  // pool. The count is raised first so that IfNoJobQueued already sees the job.
  if (fAutoStart)
    StartPool();
}

void TThreadPool::AddJob(std::unique_ptr<TPoolJob> aJob) {
  if (fHandOff)
    return HandOver(std::move(aJob), false);
  std::lock_guard<std::mutex> guard(fJobsLock);
  if (Terminated())
    LogError("TThreadPool.AddJob: pool is terminated");
  fJobs.push_back(std::move(aJob));
  ++fJobCount;
  if (fAutoStart)
    StartPool();
}

void TThreadPool::AddJobs(std::vector<std::unique_ptr<TPoolJob>>& aJobs) {
  if (aJobs.empty())
    return;
  if (fHandOff) {
    for (auto& job : aJobs)
      HandOver(std::move(job), false);
    aJobs.clear();
    return;
  }
  std::lock_guard<std::mutex> guard(fJobsLock);
  if (Terminated())
    LogError("TThreadPool.AddJobs: pool is terminated");
  // Since jobs leave from the back, a list A, B, C queued on a pool with one free worker runs as
  // C, B, A.
  for (auto& job : aJobs)
    fJobs.push_back(std::move(job));
  fJobCount += static_cast<int>(aJobs.size());
  aJobs.clear();
  if (fAutoStart)
    StartPool();
}

void TThreadPool::HandOver(std::unique_ptr<TPoolJob> aJob, bool aAtFront) {
  TPoolWorker* worker = nullptr;
  {
    std::lock_guard<std::mutex> guard(fJobsLock);
    // Counted before the job is queued or given away, so WaitIdle cannot see zero while this job
    // is pending.
    ++fInFlight;
    if (Terminated())
      LogError("TThreadPool.AddJob: pool is terminated");
    if (!Terminated() && fJobs.empty() && !fIdle.empty()) {
      // The idle worker that last ran on this processor, else the one that
      // went idle last: the caller sleeps soon after handing a job over, and
      // a worker woken where it last ran takes the processor the caller
      // leaves, instead of waking another one (costly when it sleeps, above
      // all in a virtual machine). Which worker runs a job changes nothing
      // else; the job order stays as it is.
      std::size_t pick = fIdle.size() - 1;
      const int cpu = ::sched_getcpu();
      // With fLastCpu values 2, 5, 2 from front to back, a caller on processor 5 gets the middle
      // worker, and one on processor 7 keeps the default, the last.
      for (std::size_t i = fIdle.size(); i-- > 0;)
        if (fIdle[i]->fLastCpu == cpu) {
          pick = i;
          break;
        }
      worker = fIdle[pick];
      fIdle.erase(fIdle.begin() + static_cast<std::ptrdiff_t>(pick));
      worker->Claim();
    } else {
      if (aAtFront)
        fJobs.push_front(std::move(aJob));
      else
        fJobs.push_back(std::move(aJob));
      ++fJobCount;
      return;
    }
  }
  // The hook runs without fJobsLock. If it refuses, the claimed worker must be given back through
  // WorkerDone, which may return a job that was queued while the worker was claimed; this thread
  // then starts it.
  if (!JobCanStart(*aJob)) {
    JobRefused(std::move(aJob));
    JobLeft();
    aJob = WorkerDone(*worker, nullptr);
    if (!aJob)
      return;
  }
  worker->ProcessJob(std::move(aJob));
}

std::unique_ptr<TPoolJob> TThreadPool::WorkerDone(TPoolWorker& aWorker, std::unique_ptr<TPoolJob> aDone) {
  // JobFinished returns before the job stops counting as in flight, so WaitIdle also waits for the
  // hook.
  if (aDone) {
    JobFinished(std::move(aDone));
    JobLeft();
  }
  for (;;) {
    std::unique_ptr<TPoolJob> next;
    {
      // Finding the queue empty and joining fIdle happen under one lock. Otherwise HandOver could
      // queue a job in between, with no worker left to fetch it.
      std::lock_guard<std::mutex> guard(fJobsLock);
      if (!Terminated() && !fJobs.empty()) {
        next = std::move(fJobs.back());
        fJobs.pop_back();
        --fJobCount;
      } else {
        aWorker.SetIdle();
        aWorker.fLastCpu = ::sched_getcpu();
        fIdle.push_back(&aWorker);
        return nullptr;
      }
    }
    if (JobCanStart(*next))
      return next;
    JobRefused(std::move(next));
    JobLeft();
  }
}

void TThreadPool::JobLeft() {
  if (--fInFlight != 0)
    return;
  // Taking the lock before notifying keeps the wake-up from falling between a waiter's check of
  // the count and its sleep.
  std::lock_guard<std::mutex> guard(fIdleLock);
  fIdleChanged.notify_all();
}

// Not to be called with INFINITE from one of the pool's own jobs, since that job itself counts as
// in flight.
bool TThreadPool::WaitIdle(uint32_t aTimeOut) {
  std::unique_lock<std::mutex> guard(fIdleLock);
  auto idle = [this] { return fInFlight.load() == 0; };
  if (aTimeOut == INFINITE) {
    fIdleChanged.wait(guard, idle);
    return true;
  }
  return fIdleChanged.wait_for(guard, std::chrono::milliseconds(aTimeOut), idle);
}

void TThreadPool::JobFinished(std::unique_ptr<TPoolJob> aJob) { TGarbageCollector::Collect(std::move(aJob)); }
void TThreadPool::JobRefused(std::unique_ptr<TPoolJob> aJob) { TGarbageCollector::Collect(std::move(aJob)); }
void TThreadPool::JobCancelled(std::unique_ptr<TPoolJob> aJob) { TGarbageCollector::Collect(std::move(aJob)); }

void TThreadPool::StartPool() {
  {
    std::lock_guard<std::mutex> guard(fActivityLock);
    DoPoolActivated();
  }
  // The dispatcher begins with the first burst, when a subclass is surely
  // built: no hook can run on a half-made pool.
  if (!Terminated())
    Start();
  fJobWatcher->Set();
}

void TThreadPool::TerminateRequested() {
  // Wakes the dispatcher from its endless wait so that it sees the stop. It is waited for before
  // the workers are told, because its final loop still collects their finished jobs. A thread
  // never waits for itself here.
  fJobWatcher->Set();
  if (CurrentThread() != this)
    WaitFor(INFINITE);
  if (fWorkersStopped.exchange(true))
    return;
  // A job that is running completes first. All are told before any is
  // waited for, so that they end together.
  for (auto& worker : fWorkers)
    worker->Terminate();
  for (auto& worker : fWorkers)
    if (CurrentThread() != worker.get())
      worker->WaitFor(INFINITE);
}

std::unique_ptr<TPoolJob> TThreadPool::TakeJob() {
  std::lock_guard<std::mutex> guard(fJobsLock);
  if (fJobs.empty())
    return nullptr;
  std::unique_ptr<TPoolJob> job = std::move(fJobs.back());
  fJobs.pop_back();
  --fJobCount;
  return job;
}

void TThreadPool::Execute() {
  const size_t watcher = fEventList.size() - 1;
  for (;;) {
    platform::WaitAnyResult woke = platform::WaitForAny(fEventList, INFINITE);
    if (CheckTerminated())
      break;
    if (woke.result != platform::WaitResult::Signaled)
      continue;
    if (woke.index == watcher) {
      if (!fStarted) {
        // A wake-up that finds the queue empty does not open a burst, so PoolStarted is called
        // only when there is a job.
        if (fJobCount.load() == 0)
          continue;
        PoolStarted();
      }
      fStarted = true;
    } else {
      TPoolWorker& worker = *fWorkers[woke.index];
      if (worker.Status() == pwsReady)
        JobFinished(worker.CollectJob());
    }
    int idle = 0;
    for (auto& worker : fWorkers) {
      if (worker->Status() != pwsIdle)
        continue;
      // A refused job does not cost the worker its turn: it tries further jobs until one may start
      // or the queue is empty.
      for (;;) {
        std::unique_ptr<TPoolJob> job = TakeJob();
        if (!job) {
          ++idle;
          break;
        }
        if (JobCanStart(*job)) {
          worker->ProcessJob(std::move(job));
          break;
        }
        JobRefused(std::move(job));
      }
    }
    // With two workers and one still busy, idle is 1 and the burst goes on. The second look at
    // fJobCount catches a job added after the last TakeJob.
    if (fStarted && idle == fPoolSize && fJobCount.load() == 0) {
      fStarted = false;
      PoolFinished();
    }
  }
  // A burst cut short by the stop ends once the running jobs are done; they
  // get two seconds, and each one that finishes wakes the dispatcher.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Leaves out the last entry, fJobWatcher, since newly added jobs are no longer started here.
  const std::span<platform::Event* const> workersReady(fEventList.data(), fEventList.size() - 1);
  while (fStarted) {
    bool allIdle = true;
    for (auto& worker : fWorkers) {
      if (worker->Status() == pwsReady)
        JobFinished(worker->CollectJob());
      allIdle = allIdle && worker->Status() == pwsIdle;
    }
    if (allIdle) {
      fStarted = false;
      PoolFinished();
      break;
    }
    // Rounded up, so 0.4 ms left becomes a wait of 1 ms instead of ending the loop early. If time
    // runs out first, PoolFinished is not called, only PoolStopped.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      break;
    platform::WaitForAny(workersReady, static_cast<uint32_t>(left));
  }
  PoolStopped();
}

} // namespace qv
