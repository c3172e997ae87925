/*
 * Runs the grab procedure of a queued data on a worker and passes the data on when its job
 * finishes. BeforeExecute, Execute and JobFinished follow one another for a job, and the data
 * leaves the job for the indexer in the last. The indexer's answer to that hand-over decides,
 * through JobCanStart, whether further jobs may start.
 */
#pragma once
// The resource grabber's pool: four workers that call each data's grab
// procedure; the dispatcher hands every finished data to the indexer.
#include "foundation/threading/threadpool.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <memory>
#include <vector>

namespace qv {

class TFontIndexer;
class TResourceGrabberPool;
class TResourceGrabberStatus;

namespace platform {
class Event;
}

class TResourceGrabberJobData : public TObjectEx {
  QV_OBJECT(TResourceGrabberJobData, Exception)

public:
  explicit TResourceGrabberJobData(int /*aIndex*/) {}
};

class TResourceGrabberJob : public TPoolJob {
  QV_OBJECT(TResourceGrabberJob, EPoolJobException)

public:
  TResourceGrabberJob(TResourceGrabberPool& aPool, std::unique_ptr<TFontIndexData> aIndexData);
  ~TResourceGrabberJob() override;

  void BeforeExecute(int aWorkerId) override;
  void Execute(int aWorkerId) override;

  TResourceGrabberPool* fPool;
  // Null until BeforeExecute picks the running worker's entry, which the pool owns.
  TResourceGrabberJobData* fJobData = nullptr;
  std::unique_ptr<TFontIndexData> fIndexData;
  bool fGrabResult = false;
};

// A re-index job: its bytes come from the vault.
class TVaultGrabberJob : public TResourceGrabberJob {
  // The type itself is the mark: JobFinished tests for it to choose the indexer's re-index entry.
  QV_OBJECT(TVaultGrabberJob, EPoolJobException)

public:
  using TResourceGrabberJob::TResourceGrabberJob;
};

class TResourceGrabberPool : public TThreadPool {
  QV_OBJECT(TResourceGrabberPool, EThreadPoolException)

public:
  TResourceGrabberPool();
  ~TResourceGrabberPool() override;

  void SetServiceModules(TResourceGrabberStatus* aStatus, TFontIndexer* aIndexer);
  TResourceGrabberJobData& JobData(int aWorkerId) { return *fJobDataList.at(static_cast<size_t>(aWorkerId)); }

  bool JobCanStart(TPoolJob& aJob) override;
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void DoPoolActivated() override;
  void PoolStarted() override;
  void PoolFinished() override;

private:
  void SetActive(bool aActive);

  std::vector<std::unique_ptr<TResourceGrabberJobData>> fJobDataList;
  // Borrowed, like fStatus, and null outside the module's loaded span; finished data is then not
  // handed on.
  TFontIndexer* fIndexer = nullptr;
  TResourceGrabberStatus* fStatus = nullptr;
  std::unique_ptr<platform::Event> fAbortEvent;
  // The last hand-over's answer, true when the indexer refused the data.
  bool fAborting = false;
};

} // namespace qv
