/*
 * Carries result sets from a job to the callback, which takes them out by move. Done and Abandon
 * both end in Complete, which lets the callback run at most once.
 */
#include "service/lettermill/viewgenerator/request.h"

#include "service/db.h"

namespace qv {

TViewGeneratorRequest::TViewGeneratorRequest(TViewGeneratorRequestReady aCallback, std::int32_t aViewId)
    : fCallBack(std::move(aCallback)), fViewId(aViewId) {}

TViewGeneratorRequest::~TViewGeneratorRequest() = default;

void TViewGeneratorRequest::SetSets(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TDBResultSet> aDynamic,
                                    std::unique_ptr<TDBResultSet> aTags) {
  fStaticSet = std::move(aStatic);
  fDynamicSet = std::move(aDynamic);
  fTagSet = std::move(aTags);
}

std::unique_ptr<TDBResultSet> TViewGeneratorRequest::TakeStaticSet() { return std::move(fStaticSet); }
std::unique_ptr<TDBResultSet> TViewGeneratorRequest::TakeDynamicSet() { return std::move(fDynamicSet); }
std::unique_ptr<TDBResultSet> TViewGeneratorRequest::TakeTagSet() { return std::move(fTagSet); }

void TViewGeneratorRequest::Done() {
  // Checked before the request is marked processed, so after a raise Abandon can still complete
  // it.
  if (fStaticSet && fDynamicSet && fStaticSet->NumRows() != fDynamicSet->NumRows())
    RaiseError("Row count mismatch between static(%d) and dynamic(%d) font data!",
               {fStaticSet->NumRows(), fDynamicSet->NumRows()});
  Complete();
}

void TViewGeneratorRequest::Abandon() {
  if (fProcessed.load())
    return;
  // Set before Complete, so that the callback already sees the request as aborted.
  fAborted = true;
  Complete();
}

void TViewGeneratorRequest::Complete() {
  // The exchange returns the old value, so of two racing calls one alone sees false and goes on.
  if (fProcessed.exchange(true))
    return;
  if (fCallBack)
    fCallBack(*this);
}

} // namespace qv
