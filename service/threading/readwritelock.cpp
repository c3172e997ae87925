/*
 * Queues read and write requests whose callers block on an event of their own while the lock's
 * thread decides who goes next. Begin queues a request and wakes that thread through
 * fRequestEvent; Serve moves it from fRequests to fActiveRequests and sets its event; Finish
 * unlinks it and wakes the thread again. Both lists hold plain pointers to requests the callers
 * own, so a request must be unlinked before it is freed, and fRequestLock guards the lists. On
 * shutdown Execute refuses what is queued and stays until both lists are empty.
 */
#include "service/threading/readwritelock.h"

#include "platform/event.h"

#include <algorithm>

namespace qv {

namespace {
void Unlink(std::deque<TReadWriteLockRequest*>& aList, TReadWriteLockRequest* aRequest) {
  auto it = std::find(aList.begin(), aList.end(), aRequest);
  if (it != aList.end())
    aList.erase(it);
}
} // namespace

TReadWriteLockRequest::TReadWriteLockRequest(TReadWriteLock* aSync, TReadWriteLockAction aAction)
    : fSync(aSync), fAction(aAction), fEvent(NewObjectEvent(this, "fEvent")) {}

TReadWriteLockRequest::~TReadWriteLockRequest() {
  End();
}

void TReadWriteLockRequest::EndRead() {
  if (fAction != TReadWriteLockAction::acRead)
    LogTagged(0, "Calling EndRead while you are writing?!");
  End();
}

void TReadWriteLockRequest::EndWrite() {
  if (fAction != TReadWriteLockAction::acWrite)
    LogTagged(0, "Calling EndWrite while you are reading?!");
  End();
}

// fActive is set in Begin after a grant and cleared here, so EndRead followed by the destructor
// calls Finish once, and a refused request does not call it.
void TReadWriteLockRequest::End() {
  if (fActive) {
    fActive = false;
    fSync->Finish(this);
  }
}

TReadWriteLock::TReadWriteLock()
    : TThreadEx("TReadWriteLock"), fRequestEvent(NewObjectEvent(this, "fRequestEvent")) {
  Start();
}

// Shutdown runs here because Execute still uses the lists, the mutex and the event, which are
// destroyed after this body.
TReadWriteLock::~TReadWriteLock() {
  Shutdown();
}

void TReadWriteLock::TerminateRequested() {
  fRequestEvent->Set();
}

bool TReadWriteLock::BeginRead(std::unique_ptr<TReadWriteLockRequest>& aRequest) {
  return Begin(TReadWriteLockAction::acRead, aRequest);
}

bool TReadWriteLock::BeginWrite(std::unique_ptr<TReadWriteLockRequest>& aRequest) {
  return Begin(TReadWriteLockAction::acWrite, aRequest);
}

bool TReadWriteLock::Begin(TReadWriteLockAction aAction, std::unique_ptr<TReadWriteLockRequest>& aRequest) {
  // Ends a section the caller still holds in aRequest; otherwise a write would wait for the
  // caller's own read.
  aRequest.reset();
  auto request = std::make_unique<TReadWriteLockRequest>(this, aAction);
  {
    std::lock_guard<std::mutex> guard(fRequestLock);
    // Tested under the lock that Execute takes to refuse the queue, so a request is either turned
    // away here or already listed when the refusals go out.
    if (Terminated())
      return false;  // the lock thread is ending: nobody would grant it
    fRequests.push_back(request.get());
  }
  fRequestEvent->Set();
  request->fEvent->Wait(platform::kInfinite);
  bool granted = false;
  {
    // The refusal is told under the lock: once the ending lock thread sees
    // the queue empty it may free the event, so no Set may follow the unlink.
    std::lock_guard<std::mutex> guard(fRequestLock);
    granted = request->fResult;
    if (!granted) {
      Unlink(fRequests, request.get());
      fRequestEvent->Set();
      return false;
    }
  }
  request->fActive = true;
  aRequest = std::move(request);
  return true;
}

void TReadWriteLock::Finish(TReadWriteLockRequest* aRequest) {
  // Set under the lock for the same reason as a refusal: the destructor
  // returns once the active list is empty.
  std::lock_guard<std::mutex> guard(fRequestLock);
  Unlink(fActiveRequests, aRequest);
  fRequestEvent->Set();
}

size_t TReadWriteLock::PendingCount() {
  std::lock_guard<std::mutex> guard(fRequestLock);
  return fRequests.size();
}

size_t TReadWriteLock::ActiveCount() {
  std::lock_guard<std::mutex> guard(fRequestLock);
  return fActiveRequests.size();
}

// Makes one step per wake-up; a change of mode sets the event so that the next pass does the
// granting. With R1 R2 W3 R4 queued in read mode, R1 and R2 are granted and W3 stops the loop.
// Once both have finished, the mode turns to write and the next pass grants W3; R4 follows after
// W3 ends and the mode turns back.
void TReadWriteLock::Serve() {
  auto grant = [this] {
    TReadWriteLockRequest* request = fRequests.front();
    fRequests.pop_front();
    fActiveRequests.push_back(request);
    request->fResult = true;
    request->fEvent->Set();
  };
  if (fAction == TReadWriteLockAction::acWrite) {
    if (!fRequests.empty() && fActiveRequests.empty()) {
      if (fRequests.front()->fAction == TReadWriteLockAction::acWrite) {
        grant();
      } else {
        fAction = TReadWriteLockAction::acRead;
        fRequestEvent->Set();
      }
    }
  } else {
    while (!fRequests.empty() && fRequests.front()->fAction == TReadWriteLockAction::acRead)
      grant();
    if (fActiveRequests.empty() && !fRequests.empty()) {
      fAction = TReadWriteLockAction::acWrite;
      fRequestEvent->Set();
    }
  }
}

void TReadWriteLock::Execute() {
  while (!CheckTerminated()) {
    fRequestEvent->Wait(platform::kInfinite);
    if (Terminated())
      break;
    // No pause to gather requests: reads at the head of the queue are granted
    // together anyway, and a pause would only make every grant slower.
    std::lock_guard<std::mutex> guard(fRequestLock);
    Serve();
  }
  size_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(fRequestLock);
    pending = fRequests.size();
    for (TReadWriteLockRequest* request : fRequests) {
      request->fResult = false;
      request->fEvent->Set();
    }
  }
  LogText("TReadWriteLock - Signalling waiting threads (%d) !", {static_cast<int64_t>(pending)});
  auto waitUntilEmpty = [this](std::deque<TReadWriteLockRequest*>& aList) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(fRequestLock);
        if (aList.empty())
          return;
      }
      fRequestEvent->Wait(platform::kInfinite);
    }
  };
  waitUntilEmpty(fRequests);
  LogText("TReadWriteLock - Signalling waiting threads (%d)", {static_cast<int64_t>(pending)});
  waitUntilEmpty(fActiveRequests);
}

} // namespace qv
