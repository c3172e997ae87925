/*
 * Thins a backlog by flagging a job's request as the job is taken, and ends the workers on
 * destruction.
 */
#include "service/lettermill/viewgenerator/pool.h"

#include "service/lettermill/viewgenerator/job.h"

namespace qv {

TViewGeneratorPool::TViewGeneratorPool(TMREWSynchronizer& aMainSync, TMREWSynchronizer& aViewSync)
    : TLettermillWorkerPool("TViewGeneratorPool", aMainSync, aViewSync) {}

TViewGeneratorPool::~TViewGeneratorPool() { Stop(); }

bool TViewGeneratorPool::JobCanStart(TPoolJob& aJob) {
  // JobCount no longer counts the job just taken.
  if (JobCount() > 1)
    if (auto* job = dynamic_cast<TViewGeneratorJob*>(&aJob))
      job->Request().SetAborted(true);
  // True for an aborted job too, since its Execute still has to complete the request.
  return true;
}

} // namespace qv
