#pragma once
// TPreviewGeneratorJob: the preview of one requested id, on a worker of the
// preview pool. A negative id asks for a path to the collection's file (the
// font's own file or a copy the client can open), a positive one for the
// file's bytes. The job holds a reference on its request for its life and
// always puts its preview into its place, empty when the file could not be
// had, so that a finished request has every place filled.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/previewgenerator/request.h"

namespace qv {

class TPreviewGeneratorJobData;
class TPreviewGeneratorPool;

class TPreviewGeneratorJob : public TPoolJob {
  QV_OBJECT(TPreviewGeneratorJob, EPreviewGeneratorException)

public:
  TPreviewGeneratorJob(TPreviewGeneratorPool& aPool, TPreviewGeneratorRequest& aRequest, int aIndex,
                       std::uint32_t aCollectionId);
  ~TPreviewGeneratorJob() override;

  TPreviewGeneratorRequest& Request() const { return *fRequest; }

  void BeforeExecute(int aWorkerId) override;
  void Execute(int aWorkerId) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void Fill();

  TPreviewGeneratorPool* fPool;
  int fIndex;
  TPreviewGeneratorJobData* fJobData = nullptr;
  std::unique_ptr<TFontPreview> fPreview;
  TPreviewGeneratorRequestRef fRequest;
};

} // namespace qv
