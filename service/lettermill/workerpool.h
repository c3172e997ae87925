#pragma once
// TLettermillWorkerPool: a generator's pool of kWorkers workers, each with
// its own job data (its own database access), made from the pool's
// constructor arguments and the worker's number. After Stop, jobs are freed
// on arrival; refused, cancelled and (unless a pool does more with them)
// finished jobs are freed at once, each releasing its request.
//
// A pool's destructor calls Stop itself, so that the jobs that finish while
// the workers end still reach its own JobFinished.
#include "foundation/threading/threadpool.h"

#include <memory>
#include <mutex>

namespace qv {

template <class TJobDataList>
class TLettermillWorkerPool : public TThreadPool {
public:
  using TJobData = typename TJobDataList::value_type::element_type;
  static constexpr int kWorkers = 4;

  template <class... TArgs>
  explicit TLettermillWorkerPool(const char* aName, TArgs&... aArgs) : TThreadPool(kWorkers, 0, aName) {
    for (int i = 0; i < kWorkers; ++i)
      fJobData.push_back(std::make_unique<TJobData>(aArgs..., i));
  }
  ~TLettermillWorkerPool() override {
    Stop();
    fJobData.clear();
  }

  void InsertJob(std::unique_ptr<TPoolJob> aJob) override {
    std::unique_lock guard(fStopLock);
    if (fStopped) {
      guard.unlock();
      aJob.reset();
      return;
    }
    TThreadPool::InsertJob(std::move(aJob));
  }
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override { aJob.reset(); }
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override { aJob.reset(); }
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override { aJob.reset(); }

  // Ends the workers after the jobs they run and frees the jobs still
  // queued; later jobs are freed on arrival.
  void Stop() {
    {
      std::lock_guard guard(fStopLock);
      if (fStopped)
        return;
      fStopped = true;
    }
    Shutdown();
  }

  TJobDataList& JobData() { return fJobData; }
  TJobData& JobData(int aWorker) const { return *fJobData.at(static_cast<std::size_t>(aWorker)); }

private:
  TJobDataList fJobData;
  std::mutex fStopLock;
  bool fStopped = false;
};

} // namespace qv
