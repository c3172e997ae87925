/*
 * Stops the pool on destruction and reports each finished job to its request.
 */
#include "service/lettermill/previewgenerator/pool.h"

#include "service/lettermill/previewgenerator/job.h"

namespace qv {

TPreviewGeneratorPool::TPreviewGeneratorPool(TMREWSynchronizer& aSync)
    : TLettermillWorkerPool("TPreviewGeneratorPool", aSync) {}

TPreviewGeneratorPool::~TPreviewGeneratorPool() { Stop(); }

void TPreviewGeneratorPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  // Counted before the job is freed, because the job's reference keeps the request alive during
  // the callback.
  if (auto* job = dynamic_cast<TPreviewGeneratorJob*>(aJob.get()))
    job->Request().JobDone();
  aJob.reset();
}

} // namespace qv
