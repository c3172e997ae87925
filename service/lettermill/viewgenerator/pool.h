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
#include "service/lettermill/viewgenerator/jobdata.h"
#include "service/lettermill/workerpool.h"

namespace qv {

class TMREWSynchronizer;

class TViewGeneratorPool : public TLettermillWorkerPool<TViewGeneratorJobDataList> {
  QV_OBJECT(TViewGeneratorPool, EThreadPoolException)

public:
  // Opens every worker's connections and synchroniser clients.
  TViewGeneratorPool(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync);
  ~TViewGeneratorPool() override;

  // Marks the job taken aborted while more than one job still waits.
  bool JobCanStart(TPoolJob& aJob) override;
};

} // namespace qv
