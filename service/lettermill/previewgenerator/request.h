#pragma once
// TPreviewGeneratorRequest: one preview request, shared (reference counted)
// by the pipe node that made it and the jobs working on it. The module
// gives it one empty place per requested id; each job fills its own place,
// and when the last job has finished the request calls its callback once,
// on the pool's own thread. A request whose jobs never all ran (the module
// stopped) never calls back; the last job to go frees it all the same.
#include "foundation/lists/cardinallist.h"
#include "foundation/types/managedresource.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "service/lettermill/modules.h"

#include <atomic>
#include <functional>

namespace qv {

class TPreviewGeneratorRequest;

QV_DECLARE_EXCEPTION(EPreviewGeneratorException, ELettermillModuleException);

using TPreviewGeneratorRequestReady = std::function<void(TPreviewGeneratorRequest& aRequest)>;

class TPreviewGeneratorRequest : public TManagedResource {
  QV_OBJECT(TPreviewGeneratorRequest, EPreviewGeneratorException)

public:
  // One reference (the creator's), no ids, no previews.
  explicit TPreviewGeneratorRequest(TPreviewGeneratorRequestReady aCallback) : fCallback(std::move(aCallback)) {}

  TCardinalList& CollectionIds() { return fCollectionIds; }
  TFontPreviewList& Previews() { return fPreviews; }

  // A job finished: the callback runs when it was the last one.
  void JobDone();
  int DoneCount() const { return fDoneCount.load(); }

private:
  TPreviewGeneratorRequestReady fCallback;
  std::atomic<int> fDoneCount{0};
  TFontPreviewList fPreviews;
  TCardinalList fCollectionIds;
};

using TPreviewGeneratorRequestRef = TManagedRef<TPreviewGeneratorRequest>;

} // namespace qv
