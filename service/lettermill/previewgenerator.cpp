/*
 * Ties the preview worker pool to the module life cycle and splits each request into jobs. The
 * constructor builds the pool on the main database synchroniser, loading hands the resource
 * manager to the workers' data, and starting sets the pool going; stop and unload take this back
 * in reverse order.
 */
#include "service/lettermill/previewgenerator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/previewgenerator/job.h"
#include "service/lettermill/previewgenerator/pool.h"
#include "service/lettermill/resourcemanager.h"

namespace qv {

void LettermillPreviewGeneratorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(LettermillPreviewGeneratorUnit, 50); break;
    case ieInitialize: TAbstractLettermillModule::Register<TPreviewGenerator>(); break;
    case ieFinalize: break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillPreviewGeneratorUnit);
} // namespace

int TPreviewGenerator::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.Previewgenerator");
  return tag;
}

TPreviewGenerator::TPreviewGenerator(TLettermillInstance& aService) : TLettermillModule(aService) {
  if (!aService.MainDBSync())
    RaiseError("The database synchroniser does not exist");
  fPool = std::make_unique<TPreviewGeneratorPool>(*aService.MainDBSync());
}

TPreviewGenerator::~TPreviewGenerator() { fPool.reset(); }

void TPreviewGenerator::LoadModule() {
  fResourceManager = &Service().GetModule<TResourceManager>();
  fPool->JobData().SetResourceManager(fResourceManager);
}

void TPreviewGenerator::StartModule() {
  fPool->SetAutoStart(true);
  fPool->StartPool();
}

void TPreviewGenerator::StopModule() { fPool->Stop(); }

void TPreviewGenerator::UnloadModule() {
  // Withdrawn so that no worker data keeps a pointer to the manager after unloading; a job that
  // finds null leaves its preview empty.
  fPool->JobData().SetResourceManager(nullptr);
  fResourceManager = nullptr;
}

void TPreviewGenerator::GetPreviews(TPreviewGeneratorRequest& aRequest) {
  const TCardinalList& ids = aRequest.CollectionIds();
  aRequest.Previews().clear();
  // Sized before the first job is queued: workers store into these places by index, and a later
  // resize could move them during a store.
  aRequest.Previews().resize(ids.size());
  // Ids 7 and -3 give job 0 for the bytes of collection 7 and job 1 for a path to collection 3.
  for (size_t i = 0; i < ids.size(); ++i)
    fPool->InsertJob(std::make_unique<TPreviewGeneratorJob>(*fPool, aRequest, static_cast<int>(i), ids[i]));
}

} // namespace qv
