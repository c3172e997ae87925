#pragma once
// How a client module files a request with the client library, matches the
// reply to it, hands the reply to the GUI thread and abandons requests.
//
// TModuleRequests<TParms> is one module's request list. A send holds the
// list's lock across the library's request call, so a reply that arrives
// before its id is filed waits in its lookup until it is. A reply (on a
// library worker thread) is decoded outside the locks into a TParms, then
// delivered on the GUI thread with Synchronize under the module's sync lock
// (one reply of a module at a time); the GUI thread tests the handler again,
// so an abort made there before delivery always wins. The TParms goes to the
// collector afterwards; a handler that wants to keep its result sets the
// keep flag and takes what it needs out of the TParms.
//
// Lock order: a reply never holds the list lock while it holds the sync lock.
#include "foundation/lists/methodlist.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/garbagecollector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::desktop {

// The ready-parameters base: module-specific results live in subclasses.
struct TReadyParms {
  virtual ~TReadyParms() = default;
  std::uint32_t RequestId = 0;
  bool Keep = false;
};

template <class TParms>
class TModuleRequests {
public:
  using THandler = TMethod<TParms&, bool&>;
  // Raises the module's exception for a reply nobody asked for.
  using TRaise = std::function<void(const std::string& aMessage)>;

  TModuleRequests(std::string aUnrequestedText, TRaise aRaise)
      : fUnrequestedText(std::move(aUnrequestedText)), fRaise(std::move(aRaise)) {}
  TModuleRequests(const TModuleRequests&) = delete;
  TModuleRequests& operator=(const TModuleRequests&) = delete;

  // Files a request: aSend calls the library and returns the request id.
  std::uint32_t Send(THandler aHandler, const std::function<std::uint32_t()>& aSend) {
    std::lock_guard list(fListLock);
    auto record = std::make_unique<TRecord>();
    record->Handler = aHandler;
    record->RequestId = aSend();
    const std::uint32_t id = record->RequestId;
    fRecords.push_back(std::move(record));
    return id;
  }

  // A reply on a library thread. aDecode fills the ready parameters; it runs
  // outside the locks. Raises the module's exception when no request with
  // that id is pending. True when a handler was called.
  bool Reply(std::uint32_t aRequestId, const std::function<void(TParms&)>& aDecode) {
    TRecord* record = nullptr;
    {
      std::lock_guard list(fListLock);
      for (auto& r : fRecords)
        if (r->RequestId == aRequestId) {
          record = r.get();
          break;
        }
    }
    if (record == nullptr) {
      fRaise(fUnrequestedText);
      return false;
    }
    bool delivered = false;
    bool raised = false;
    if (HandlerOf(*record)) {
      auto parms = std::make_unique<TParms>();
      parms->RequestId = aRequestId;
      aDecode(*parms);
      try {
        std::lock_guard sync(fSyncLock);
        if (HandlerOf(*record)) {
          TThreadEx::Synchronize("ReplyReady", [&] {
            parms->Keep = false;
            // Tested again on the GUI thread: an abort made there wins.
            THandler handler = HandlerOf(*record);
            if (handler) {
              handler(*parms, parms->Keep);
              delivered = true;
            }
          });
        }
      } catch (...) {
        raised = true;
        TGarbageCollector::Collect(std::move(parms));
        throw;  // the record stays, its handler set, until the module goes
      }
      TGarbageCollector::Collect(std::move(parms));
    }
    if (!raised) {
      std::lock_guard list(fListLock);
      std::erase_if(fRecords, [&](const auto& r) { return r.get() == record; });
    }
    return delivered;
  }

  // Abandons every pending request whose handler has this code (the object
  // is not compared: two owners of one class abandon each other's too).
  // Returns how many.
  std::size_t AbortRequests(const THandler& aHandler) {
    std::lock_guard list(fListLock);
    std::size_t count = 0;
    for (auto& r : fRecords)
      if (r->Handler.Code == aHandler.Code) {
        r->Handler = {};
        ++count;
      }
    return count;
  }
  void AbortAllRequests() {
    std::lock_guard list(fListLock);
    for (auto& r : fRecords)
      r->Handler = {};
  }

  std::size_t PendingCount() const {
    std::lock_guard list(fListLock);
    return fRecords.size();
  }

private:
  struct TRecord {
    std::uint32_t RequestId = 0;
    THandler Handler;
  };

  THandler HandlerOf(const TRecord& aRecord) const {
    std::lock_guard list(fListLock);
    return aRecord.Handler;
  }

  std::string fUnrequestedText;
  TRaise fRaise;
  mutable std::recursive_mutex fListLock;
  std::mutex fSyncLock;
  std::vector<std::unique_ptr<TRecord>> fRecords;
};

// Panels and windows that have requests or change handlers to drop at exit
// register here; the main window calls them all at the start of its end.
class TGlobalRequestManager : public TObjectEx {
  QV_OBJECT(TGlobalRequestManager, Exception)

public:
  using TNotifyEvent = TMethod<TGlobalRequestManager*>;

  static TGlobalRequestManager& Instance();

  void Add(TNotifyEvent aHandler) { fHandlers.Add(aHandler); }
  void Remove(TNotifyEvent aHandler) { fHandlers.Remove(aHandler); }
  // Calls every handler in registration order; catches nothing.
  void ClearRequestsAndNotifiers();
  std::size_t Count() const { return fHandlers.Count(); }

private:
  TMethodList<TNotifyEvent> fHandlers;
};

} // namespace qv::desktop
