#pragma once
// TViewGeneratorRequest: one request to the view generator, shared by the
// pipe node that made it and the job that works on it (reference counted).
// The job attaches its result sets and calls Done; the request then calls
// its callback once, on the job's worker. The pipe node derives its own
// request class that also keeps the packet it answers.
#include "foundation/types/managedresource.h"
#include "service/lettermill/modules.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

class TDBResultSet;
class TViewGeneratorRequest;

QV_DECLARE_EXCEPTION(EViewGeneratorException, ELettermillModuleException);

using TViewGeneratorRequestReady = std::function<void(TViewGeneratorRequest& aRequest)>;

class TViewGeneratorRequest : public TManagedResource {
  QV_OBJECT(TViewGeneratorRequest, EViewGeneratorException)

public:
  // One reference (the creator's), no result sets.
  explicit TViewGeneratorRequest(TViewGeneratorRequestReady aCallback, std::int32_t aViewId = 0);
  // Frees the result sets still attached.
  ~TViewGeneratorRequest() override;

  // Raises "Row count mismatch between static(%d) and dynamic(%d) font
  // data!" when a static and a dynamic set are attached and their row
  // counts differ; otherwise marks the request processed and calls the
  // callback. Called once per request.
  void Done();
  // For a request that ends without Done (its job failed, was refused or
  // never ran): marks it aborted and processed and calls the callback, so
  // that whoever keeps it pending lets it go. Does nothing after Done.
  void Abandon();

  TDBResultSet* StaticSet() const { return fStaticSet.get(); }
  TDBResultSet* DynamicSet() const { return fDynamicSet.get(); }
  TDBResultSet* TagSet() const { return fTagSet.get(); }
  void SetSets(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TDBResultSet> aDynamic,
               std::unique_ptr<TDBResultSet> aTags);
  std::unique_ptr<TDBResultSet> TakeStaticSet();
  std::unique_ptr<TDBResultSet> TakeDynamicSet();
  std::unique_ptr<TDBResultSet> TakeTagSet();

  bool Result() const { return fResult; }
  void SetResult(bool aValue) { fResult = aValue; }
  bool Processed() const { return fProcessed.load(); }
  bool Aborted() const { return fAborted.load(); }
  void SetAborted(bool aValue) { fAborted = aValue; }
  std::int32_t ViewId() const { return fViewId; }
  const TViewGeneratorRequestReady& CallBack() const { return fCallBack; }

private:
  void Complete();

  std::unique_ptr<TDBResultSet> fStaticSet;
  std::unique_ptr<TDBResultSet> fDynamicSet;
  std::unique_ptr<TDBResultSet> fTagSet;
  bool fResult = false;
  std::atomic<bool> fProcessed{false};
  TViewGeneratorRequestReady fCallBack;
  std::atomic<bool> fAborted{false};
  std::int32_t fViewId;
};

using TViewGeneratorRequestRef = TManagedRef<TViewGeneratorRequest>;

} // namespace qv
