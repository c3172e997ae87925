#pragma once
// TViewGeneratorPool: the view generator's four workers, each with its own
// database access (TViewGeneratorJobData). Jobs of every kind share one
// queue and run in the order they were inserted. A backlog is thinned when
// a worker takes a job: while two or more younger jobs still wait, the job
// taken is marked aborted and completes without results, so of a burst only
// the two youngest requests are evaluated and answered.
//
// Finished, refused and cancelled jobs are freed at once: a job's end lets
// its request go, which its pipe node is waiting for.
#include "foundation/threading/threadpool.h"
#include "service/lettermill/viewgenerator/jobdata.h"

#include <mutex>

namespace qv {

class TMREWSynchronizer;

class TViewGeneratorPool : public TThreadPool {
  QV_OBJECT(TViewGeneratorPool, EThreadPoolException)

public:
  static constexpr int kWorkers = 4;

  // Opens every worker's connections and synchroniser clients.
  TViewGeneratorPool(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync);
  ~TViewGeneratorPool() override;

  // Marks the job taken aborted while more than one job still waits.
  bool JobCanStart(TPoolJob& aJob) override;
  // A job that comes after Stop is freed at once (its request abandoned).
  void InsertJob(std::unique_ptr<TPoolJob> aJob) override;
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override;
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override;

  // Ends the workers after the jobs they run and frees the jobs still
  // queued, each abandoning its request; later jobs are freed on arrival.
  void Stop();

  TViewGeneratorJobData& JobData(int aWorker) const { return *fJobData.at(static_cast<size_t>(aWorker)); }

private:
  TViewGeneratorJobDataList fJobData;
  std::mutex fStopLock;
  bool fStopped = false;
};

} // namespace qv
