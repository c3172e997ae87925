/*
 * Produces one font preview on a pool worker and stores it in the request. The constructor decodes
 * the requested id, BeforeExecute picks the worker's own database access, and Execute runs Fill
 * under a read section before handing the preview over.
 */
#include "service/lettermill/previewgenerator/job.h"

#include "foundation/debug/logging.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/previewgenerator/jobdata.h"
#include "service/lettermill/previewgenerator/pool.h"
#include "service/lettermill/resourcemanager.h"
#include "service/threading/mrewsync.h"

namespace qv {

int TPreviewGeneratorJob::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Module.PreviewGenerator.Job");
  return tag;
}

TPreviewGeneratorJob::TPreviewGeneratorJob(TPreviewGeneratorPool& aPool, TPreviewGeneratorRequest& aRequest,
                                           int aIndex, std::uint32_t aCollectionId)
    : fPool(&aPool), fIndex(aIndex), fPreview(std::make_unique<TFontPreview>()),
      fRequest(TPreviewGeneratorRequestRef::Share(&aRequest)) {
  // The sign travels inside an unsigned number: 4294967291 becomes -5, which asks for a path to
  // collection 5.
  const auto id = static_cast<std::int32_t>(aCollectionId);
  fPreview->SetByPath(id < 0);
  // -2^31 has no positive counterpart; it names no collection either way.
  fPreview->SetCollectionId(id < 0 ? (id == INT32_MIN ? 0 : -id) : id);
}

TPreviewGeneratorJob::~TPreviewGeneratorJob() = default;

// Must run before Execute, which uses fJobData unchecked; the worker number is the index into the
// list.
void TPreviewGeneratorJob::BeforeExecute(int aWorkerId) { fJobData = fPool->JobData().at(static_cast<size_t>(aWorkerId)).get(); }

// Returns with the preview still empty when there is no manager or the file cannot be had; Execute
// stores it all the same.
void TPreviewGeneratorJob::Fill() {
  TResourceManager* manager = fJobData->ResourceManager();
  if (!manager)
    return;
  if (fPreview->ByPath()) {
    TResourceData data = manager->GetTempResPathByCollectionId(fJobData->DBConn(), fPreview->CollectionId());
    // Only these three states supply a path; anything else is logged and the path stays unset.
    if (data.State == rsCached || data.State == rsResource || data.State == rsSaved)
      fPreview->SetResPath(data.AbsolutePath);
    else
      LogError("Say what ? can't get an item from the vault ???? ");
    return;
  }
  // Read straight into the string the preview keeps: a font file is often
  // megabytes long.
  std::string first, second;
  if (manager->GetResInMemByCollectionId(fJobData->DBConn(), fPreview->CollectionId(), first, second))
    // A Type 1 font's metrics file is not part of the preview.
    fPreview->SetResBlob(std::move(first));
  else
    LogError("Say what ? can't get an item from the vault ???? ");
}

void TPreviewGeneratorJob::Execute(int) {
  {
    // The inner block ends the read section before the preview is stored, so the lock covers only
    // the database work.
    TMREWSSection section(fJobData->Sync(), TMREWSAction::acRead, 4, 4);
    try {
      Fill();
    } catch (const Exception& e) {
      LogError("Preview of collection %d failed: %s", {fPreview->CollectionId(), e.Message()});
    }
  }
  // Reached after a caught failure too. Jobs of one request have different indexes, so they write
  // to separate places without a lock; the move leaves fPreview null.
  fRequest->Previews().at(static_cast<size_t>(fIndex)) = std::move(fPreview);
}

} // namespace qv
