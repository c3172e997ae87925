#include "foundation/threading/threadpool/worker.h"

#include "foundation/threading/threadpool.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"

namespace qv {

TPoolWorker::TPoolWorker(std::string_view aName, int aWorkerId) : TThreadEx(aName), fWorkerId(aWorkerId) {
  fBusy = NewObjectEvent(this, "fBusy");
  fReady = NewObjectEvent(this, "fReady");
  Start();
}

TPoolWorker::~TPoolWorker() { Shutdown(); }

void TPoolWorker::ProcessJob(std::unique_ptr<TPoolJob> aJob) {
  fJob = std::move(aJob);
  fStatus.store(pwsBusy, std::memory_order_release);
  fBusy->Set();
}

std::unique_ptr<TPoolJob> TPoolWorker::CollectJob() {
  std::unique_ptr<TPoolJob> job = std::move(fJob);
  fStatus.store(pwsIdle, std::memory_order_release);
  return job;
}

void TPoolWorker::TerminateRequested() { fBusy->Set(); }

void TPoolWorker::RunJob() {
  TPoolJob& job = *fJob;
  job.BeforeExecute(fWorkerId);
  try {
    job.Execute(fWorkerId);
  } catch (...) {
    job.AfterExecute(fWorkerId);
    throw;
  }
  job.AfterExecute(fWorkerId);
}

void TPoolWorker::RunGuarded() {
  // One failing job is reported and counted as done; the worker goes on
  // with the next one whatever was thrown.
  try {
    RunJob();
  } catch (const Exception& e) {
    TExceptionHandler::StoreException(SafeFormat("%s: %s", {e.ClassName(), e.Message()}));
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(SafeFormat("TPoolWorker: %s", {e.what()}));
  } catch (...) {
    TExceptionHandler::StoreException("TPoolWorker: unknown exception in a job");
  }
  ++fJobsDone;
}

void TPoolWorker::Execute() {
  for (;;) {
    fBusy->Wait(INFINITE);
    if (CheckTerminated())
      break;
    if (Status() != pwsBusy || !fJob)
      continue;
    if (fPool && fPool->HandOff()) {
      // The worker collects its own job and takes the next one itself.
      // Once the pool counts it idle again it may hand it a job at once, so
      // fJob is not touched after that.
      for (;;) {
        RunGuarded();
        std::unique_ptr<TPoolJob> next = fPool->WorkerDone(*this, std::move(fJob));
        if (!next)
          break;
        fJob = std::move(next);
      }
      continue;
    }
    RunGuarded();
    fStatus.store(pwsReady, std::memory_order_release);
    fReady->Set();
  }
}

} // namespace qv
