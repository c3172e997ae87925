#pragma once
// One lookup of the pre-indexer: is the found file in the catalogue already,
// unchanged (same folder row, upper-case name, size, modification and
// creation time), or new or changed. A folder-finished notification is a
// job too, answered at once.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <memory>

namespace qv {

class TFontPreIndexerJobData;
class TFontPreIndexerPool;

enum TFontPreIndexerJobResult { jrNotIndexed = 0, jrAlreadyIndexed = 1, jrChangedIndexed = 2, jrFolderFinished = 3 };

class TFontPreIndexerJob : public TPoolJob {
  QV_OBJECT(TFontPreIndexerJob, EPoolJobException)

public:
  TFontPreIndexerJob(TFontPreIndexerPool& aPool, std::unique_ptr<TFontIndexData> aIndexData);
  ~TFontPreIndexerJob() override;

  void BeforeExecute(int aWorkerId) override;
  void Execute(int aWorkerId) override;

  std::unique_ptr<TFontIndexData> fIndexData;
  TFontPreIndexerJobData* fJobData = nullptr;
  TFontPreIndexerPool* fPool;
  TFontPreIndexerJobResult fResult = jrNotIndexed;
};

} // namespace qv
