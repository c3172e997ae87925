/*
 * Turns a request for font summaries into jobs for a worker pool. The module makes the pool, lends
 * it the resource manager between LoadModule and UnloadModule, and runs it between StartModule and
 * StopModule. GetSummaries only prepares the request and queues the jobs; the results reach the
 * request from the workers.
 */
#include "service/lettermill/summarygenerator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/summarygenerator/job.h"
#include "service/lettermill/summarygenerator/pool.h"
#include "service/lettermill/resourcemanager.h"

namespace qv {

void LettermillSummaryGeneratorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(LettermillSummaryGeneratorUnit, 50); break;
    case ieInitialize: TAbstractLettermillModule::Register<TSummaryGenerator>(); break;
    case ieFinalize: break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillSummaryGeneratorUnit);
} // namespace

int TSummaryGenerator::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.SummaryGenerator");
  return tag;
}

TSummaryGenerator::TSummaryGenerator(TLettermillInstance& aService) : TLettermillModule(aService) {
  // Checked first because the pool is built on a reference to it.
  if (!aService.MainDBSync())
    RaiseError("The database synchroniser does not exist");
  fPool = std::make_unique<TSummaryGeneratorPool>(*aService.MainDBSync());
}

TSummaryGenerator::~TSummaryGenerator() { fPool.reset(); }

void TSummaryGenerator::LoadModule() {
  fResourceManager = &Service().GetModule<TResourceManager>();
  // Set before StartModule, so the workers find it from their first job on.
  fPool->JobData().SetResourceManager(fResourceManager);
}

void TSummaryGenerator::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TSummaryGenerator::StopModule() { fPool->Stop(); }

void TSummaryGenerator::UnloadModule() {
  // StopModule comes first, so that no job is using the pointer when it is cleared.
  fPool->JobData().SetResourceManager(nullptr);
  fResourceManager = nullptr;
}

void TSummaryGenerator::GetSummaries(TSummaryGeneratorRequest& aRequest, TSummaryBlocks aBlocks) {
  const TCardinalList& ids = aRequest.FontIds();
  aRequest.Summaries().clear();
  // The places exist before the first job is queued, since a worker may finish while this loop
  // still runs.
  aRequest.Summaries().resize(ids.size());
  LogText("Received a summary request with %d items", {static_cast<int64_t>(ids.size())});
  // A job carries the position of its font, not just the id: for ids 40 and 12, font 12 gets index
  // 1. Jobs may therefore finish in any order, and an id listed twice gets two places.
  for (size_t i = 0; i < ids.size(); ++i)
    fPool->InsertJob(std::make_unique<TSummaryGeneratorJob>(*fPool, aRequest, static_cast<int>(i), ids[i], aBlocks));
}

} // namespace qv
