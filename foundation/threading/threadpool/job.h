#pragma once
// TPoolJob: one unit of work for a thread pool. The pool owns a job from the
// moment it is added until it hands it back through JobFinished, JobRefused
// or JobCancelled.
#include "foundation/utils/exceptions.h"

namespace qv {

QV_DECLARE_EXCEPTION(EPoolJobException, Exception);

class TPoolJob : public TObjectEx {
  QV_OBJECT(TPoolJob, EPoolJobException)

public:
  // On the worker's thread, in this order: BeforeExecute, Execute and, even
  // when Execute fails, AfterExecute.
  virtual void AfterExecute(int /*aWorkerId*/) {}
  virtual void BeforeExecute(int /*aWorkerId*/) {}
  virtual void Execute(int aWorkerId) = 0;
};

} // namespace qv
