/*
 * Reports finished summary jobs to their requests.
 */
#include "service/lettermill/summarygenerator/pool.h"

#include "service/lettermill/summarygenerator/job.h"

namespace qv {

TSummaryGeneratorPool::TSummaryGeneratorPool(TMREWSynchronizer& aSync)
    : TLettermillWorkerPool("TSummaryGeneratorPool", aSync) {}

// Stopped here, while JobFinished of this class can still be called.
TSummaryGeneratorPool::~TSummaryGeneratorPool() { Stop(); }

void TSummaryGeneratorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  // Reported before the job is freed, since the job holds the reference that keeps its request
  // alive.
  if (auto* job = dynamic_cast<TSummaryGeneratorJob*>(aJob.get()))
    job->Request().JobDone();
  aJob.reset();
}

} // namespace qv
