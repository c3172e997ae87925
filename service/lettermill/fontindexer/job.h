#pragma once
// One indexer job: checks a file's size and bytes, computes its content
// signatures, recognises the format, reads the font and leaves one font
// information per face (collection member, named instance) in the index
// data, or the findings that made it an integrity error. Re-index jobs read
// the same way without the file checks.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <memory>

namespace qv {

QV_DECLARE_EXCEPTION(EBaseFontIndexerJob, Exception);

enum TFontIndexerJobResult {
  jrNotRun = 0,
  jrIntegrityError = 1,
  jrIndexSuccess = 2,
  jrReIndexSuccess = 3,
  jrNotAccessible = 4,
};

// The seed of the files' MurmurHash2A signature.
inline constexpr uint32_t cFontSignatureSeed = 0x464F4E54;

class TBaseFontIndexerJob : public TPoolJob {
  QV_OBJECT(TBaseFontIndexerJob, EBaseFontIndexerJob)

public:
  explicit TBaseFontIndexerJob(std::unique_ptr<TFontIndexData> aIndexData);
  // Data still held goes to the deferred-free collector.
  ~TBaseFontIndexerJob() override;

  void Execute(int aWorkerId) override;
  virtual void CheckResource(size_t aIndex) = 0;

  int32_t fSize = 0;  // the bytes the pool accounts for this job
  std::unique_ptr<TFontIndexData> fIndexData;
  TFontIndexerJobResult fResult = jrNotRun;

protected:
  void ParseResource(size_t aIndex);
  void ParsePostScript();
  void ParseCollection();
  void ParseFont();
  // A new invalid format object for findings of the file itself.
  void InvalidFont();
};

class TFontIndexerJob : public TBaseFontIndexerJob {
  QV_OBJECT(TFontIndexerJob, EBaseFontIndexerJob)

public:
  using TBaseFontIndexerJob::TBaseFontIndexerJob;
  // Size limits and bytes present; every finding is an error.
  void CheckResource(size_t aIndex) override;
};

class TFontReIndexerJob : public TBaseFontIndexerJob {
  QV_OBJECT(TFontReIndexerJob, EBaseFontIndexerJob)

public:
  using TBaseFontIndexerJob::TBaseFontIndexerJob;
  void CheckResource(size_t) override {}
};

} // namespace qv
