#pragma once
// IFontLoaderInterface: the font operator's way into a user session. The
// service's OPER pipe node implements it: it sends a work queue to the
// session client that does the session's font work (QLOD, QUNL, QDEL,
// QSAV), merges the client's answer into the queue's items and calls back.
//
// A call returns the remote request's id, or 0 when the session has no
// client (nothing is sent and the callback is never called). Otherwise the
// callback runs exactly once: with true after the answer was merged, with
// false when the client failed (it left, was replaced, or answered for
// other fonts) - unless the caller cancelled the request first. After
// Cancel returns, no merge into the queue is under way or will come.
#include "service/lettermill/fontoperator/workqueue.h"

#include <cstdint>
#include <functional>

namespace qv {

using TIFontLoaderIntfRequestReady = std::function<void(bool aResult)>;

// The session of the request's peer; kAnySession: the service's own request,
// whose work goes to the first session client that announced itself.
inline constexpr uint64_t kAnySession = ~uint64_t{0};

class IFontLoaderInterface {
public:
  virtual uint32_t QueueLoad(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                             TIFontLoaderIntfRequestReady aCallback) = 0;
  virtual uint32_t QueueUnload(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                               TIFontLoaderIntfRequestReady aCallback) = 0;
  virtual uint32_t QueueDelete(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                               TIFontLoaderIntfRequestReady aCallback) = 0;
  virtual uint32_t QueueSave(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                             TIFontLoaderIntfRequestReady aCallback) = 0;
  virtual void Cancel(uint32_t aRemoteId) = 0;

protected:
  ~IFontLoaderInterface() = default;
};

} // namespace qv
