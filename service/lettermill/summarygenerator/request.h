#pragma once
// TSummaryGeneratorRequest: one summary request, shared (reference counted)
// by the pipe node that made it and the jobs working on it: one place per
// requested font, filled by that font's job. When every job has finished,
// the request calls its callback once, on the pool's own thread. A request
// whose jobs never all ran (the module stopped) never calls back.
#include "foundation/lists/cardinallist.h"
#include "foundation/types/managedresource.h"
#include "service/lettermill/modules.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <atomic>
#include <functional>

namespace qv {

class TSummaryGeneratorRequest;

QV_DECLARE_EXCEPTION(ESummaryGeneratorException, ELettermillModuleException);

using TSummaryGeneratorRequestReady = std::function<void(TSummaryGeneratorRequest& aRequest)>;

class TSummaryGeneratorRequest : public TManagedResource {
  QV_OBJECT(TSummaryGeneratorRequest, ESummaryGeneratorException)

public:
  explicit TSummaryGeneratorRequest(TSummaryGeneratorRequestReady aCallback) : fCallback(std::move(aCallback)) {}

  TFontSummaryList& Summaries() { return fSummaries; }
  TCardinalList& FontIds() { return fFontIds; }

  // Both store the summary at its place; a failed one is delivered as far
  // as it was filled.
  void SummaryDone(int aIndex, std::unique_ptr<TFontSummary> aSummary);
  void SummaryFailed(int aIndex, std::unique_ptr<TFontSummary> aSummary);
  // A job finished: the callback runs when it was the last one.
  void JobDone();
  int DoneCount() const { return fDoneCount.load(); }

private:
  TSummaryGeneratorRequestReady fCallback;
  TFontSummaryList fSummaries;
  TCardinalList fFontIds;
  std::atomic<int> fDoneCount{0};
};

using TSummaryGeneratorRequestRef = TManagedRef<TSummaryGeneratorRequest>;

} // namespace qv
