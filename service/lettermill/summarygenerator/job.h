#pragma once
// TSummaryGeneratorJob: the summary of one font, on a worker of the summary
// pool, inside a read section of "DBMain". It produces the asked blocks in
// a fixed order (status, font information with its foundry, integrity,
// resources, groups, tags, resource path, file bytes); the font file is
// loaded at most once, on first need, with the flags the asked blocks call
// for. Query failures leave their block empty; an exception in the font
// information step, or a request for the resource path (not served here),
// ends the summary early and it is delivered as far as it got. The job
// holds a reference on its request for its life.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/summarygenerator/request.h"

#include <memory>

namespace qv {

class TFontFormat;
class TSummaryGeneratorJobData;
class TSummaryGeneratorPool;

class TSummaryGeneratorJob : public TPoolJob {
  QV_OBJECT(TSummaryGeneratorJob, ESummaryGeneratorException)

public:
  TSummaryGeneratorJob(TSummaryGeneratorPool& aPool, TSummaryGeneratorRequest& aRequest, int aIndex,
                       std::uint32_t aFontId, TSummaryBlocks aBlocks);
  ~TSummaryGeneratorJob() override;

  TSummaryGeneratorRequest& Request() const { return *fRequest; }

  void BeforeExecute(int aWorkerId) override;
  void Execute(int aWorkerId) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void Produce();
  void FontStatus();
  void FontInfo();
  void Foundry();
  void Resources();
  void Groups();
  void Tags();
  // The font's files into the summary's blobs, unless already there.
  void FetchBlobs();
  // The font object, loaded on first need; null when it cannot be had.
  TFontFormat* Font();

  std::unique_ptr<TFontSummary> fSummary;
  int fIndex;
  TSummaryGeneratorPool* fPool;
  TSummaryGeneratorJobData* fJobData = nullptr;
  std::unique_ptr<TFontFormat> fFont;
  TSummaryGeneratorRequestRef fRequest;
  bool fTryLoadFont = false;
  bool fBlobsFetched = false;
};

} // namespace qv
