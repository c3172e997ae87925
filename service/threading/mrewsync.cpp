/*
 * Lets many readers or one writer in at a time, with a single thread deciding who goes next. A
 * client's first Begin queues a request and blocks on that request's event; Execute wakes, Serve
 * grants from the front of the queue, and the last End takes the request out and wakes the thread
 * again. Waiting and granted requests are raw pointers guarded by the synchronizer's fRequestLock,
 * while the client owns the request. A client's own fRequestLock is taken before the
 * synchronizer's, never after it.
 */
#include "service/threading/mrewsync.h"

#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"

#include <algorithm>

namespace qv {

using threading::CurrentThreadId;

// ----------------------------------------------------------- TMREWSRequest

TMREWSRequest::TMREWSRequest(TMREWSAction aAction, TMREWSClient* aClient, uint8_t aPriority, uint8_t aDuration)
    : Action(aAction), Client(aClient), Priority(aPriority), Duration(aDuration), ThreadId(CurrentThreadId()),
      Event(NewObjectEvent(aClient, "Event")) {}

TMREWSRequest::~TMREWSRequest() = default;

// ------------------------------------------------------------ TMREWSClient

TMREWSClient::TMREWSClient(TMREWSynchronizer* aSynchronizer, std::string aName)
    : fSynchronizer(aSynchronizer), fSyncName(aSynchronizer->SyncName()), fName(std::move(aName)) {}

TMREWSClient::~TMREWSClient() {
  TMREWSynchronizer* sync = nullptr;
  {
    std::lock_guard<std::mutex> guard(fRequestLock);
    sync = fSynchronizer;
  }
  // ForgetClient is called with the client's lock released. The synchronizer's destructor takes
  // fClientLock first and the client's lock second, so holding this one here could deadlock the
  // two.
  if (sync)
    sync->ForgetClient(this);
}

// Begin and End must pass the same name to TExceptionHandler, or EndDBLock would not find the
// lock. Synchronizer "A" with client "B" gives "A::B".
std::string TMREWSClient::LockName() const {
  return fSyncName + "::" + fName;
}

void TMREWSClient::BeginRead(uint8_t aPriority, uint8_t aDuration) {
  if (fIsWriting)
    RaiseError("Cannot start a read request while a write is in progress");
  Begin(TMREWSAction::acRead, aPriority, aDuration);
}

// A thread that is still reading cannot move up to writing: its read request is still active, so
// AddRequest raises.
void TMREWSClient::BeginWrite(uint8_t aPriority, uint8_t aDuration) {
  Begin(TMREWSAction::acWrite, aPriority, aDuration);
}

// Only the first section of a kind queues and waits; nested ones on the same thread just count up.
// Two BeginRead calls make one request and fReadCount 2, and the second EndRead gives it back.
void TMREWSClient::Begin(TMREWSAction aAction, uint8_t aPriority, uint8_t aDuration) {
  const bool read = aAction == TMREWSAction::acRead;
  const uint32_t self = CurrentThreadId();
  std::unique_lock<std::mutex> guard(fRequestLock);
  if (!fSynchronizer)
    RaiseError("%s (%d): its synchronizer is gone", {fName, self});
  if (read ? fIsReading : fIsWriting) {
    if (self != fThreadId)
      RaiseError(read ? "%s (%d) performs invalid call to BeginRead - not within same thread (%d) context!!!"
                      : "%s (%d) performs invalid call to BeginWrite - not within same thread (%d) context!!!",
                 {fName, self, fThreadId});
  } else {
    auto request = std::make_unique<TMREWSRequest>(aAction, this, aPriority, aDuration);
    // A section of one kind on another thread would be stolen by this one.
    if (fThreadId != 0 && fThreadId != self)
      RaiseError("%s (%d) performs invalid call to AddRequest - another client %s (%d) already busy!!! - ",
                 {fName, self, fName, fThreadId});
    // The client's fields change only after this call, so when it raises the client is as before
    // and the request is freed.
    fSynchronizer->AddRequest(request.get());  // raises when this thread already has a section
    const uint32_t previousOwner = fThreadId;
    // Set before the lock is released for the wait, so another thread that calls Begin on this
    // client meanwhile is turned away by the check above.
    fThreadId = self;
    TMREWSRequest* waiting = request.get();
    fActiveRequest = std::move(request);
    guard.unlock();
    waiting->Event->Wait(platform::kInfinite);
    guard.lock();
    // A grant and a refusal both set the event; Granted is what tells them apart.
    if (!waiting->Granted) {
      // The synchroniser is going away and refused the request.
      fActiveRequest.reset();
      fThreadId = previousOwner;
      RaiseError("%s (%d) was refused: synchronizer %s is shutting down", {fName, self, fSyncName});
    }
    (read ? fIsReading : fIsWriting) = true;
  }
  ++(read ? fReadCount : fWriteCount);
  TExceptionHandler::BeginDBLock(LockName(), !read);
}

void TMREWSClient::EndRead() {
  End(TMREWSAction::acRead);
}

void TMREWSClient::EndWrite() {
  End(TMREWSAction::acWrite);
}

void TMREWSClient::End(TMREWSAction aAction) {
  const bool read = aAction == TMREWSAction::acRead;
  const uint32_t self = CurrentThreadId();
  std::lock_guard<std::mutex> guard(fRequestLock);
  int& count = read ? fReadCount : fWriteCount;
  const char* notInBegin = read ? "%s (%d) performs invalid call to EndRead->EndDBLock; not in begin"
                                : "%s (%d) performs invalid call to EndWrite->EndDBLock; not in begin";
  if (count <= 0)
    RaiseError(notInBegin, {fName, self});
  if (self != fThreadId)
    RaiseError(read ? "%s (%d) performs invalid call to EndRead - not within same thread (%d) context!!!"
                    : "%s (%d) performs invalid call to EndWrite - not within same thread (%d) context!!!",
               {fName, self, fThreadId});
  // This comes before the count goes down, so a failure here leaves the section open and counted.
  if (!TExceptionHandler::EndDBLock(LockName()))
    RaiseError(notInBegin, {fName, self});
  --count;
  if (count == 0) {
    (read ? fIsReading : fIsWriting) = false;
    fThreadId = 0;
    // The request must leave the synchronizer's list before it is freed. If the synchronizer went
    // first, fSynchronizer is null and there is no list to leave.
    if (fActiveRequest) {
      if (fSynchronizer)
        fSynchronizer->RemoveRequest(fActiveRequest.get());
      fActiveRequest.reset();
    }
  } else if (count < 0) {
    LogError(read ? "READ Reference count < 0 ? %d %s" : "WRITE Reference count < 0 ? %d %s", {count, fName});
  }
}

// ------------------------------------------------------- TMREWSynchronizer

TMREWSynchronizer::TMREWSynchronizer(std::string aName)
    : TThreadEx("TMREWSynchronizer:" + aName), fSyncName(std::move(aName)),
      fRequestEvent(NewObjectEvent(this, "fRequestEvent")) {}

TMREWSynchronizer::~TMREWSynchronizer() {
  // Shutdown comes before the clients are detached. Each then gets a null fSynchronizer under its
  // own lock, so a later Begin raises and its destructor skips ForgetClient.
  Shutdown();
  std::lock_guard<std::mutex> guard(fClientLock);
  for (TMREWSClient* client : fClients) {
    std::lock_guard<std::mutex> clientGuard(client->fRequestLock);
    client->fSynchronizer = nullptr;
  }
}

std::unique_ptr<TMREWSClient> TMREWSynchronizer::NewClient(std::string aName) {
  auto client = std::make_unique<TMREWSClient>(this, std::move(aName));
  std::lock_guard<std::mutex> guard(fClientLock);
  // The list holds a plain pointer: the caller owns the client, whose destructor takes it off the
  // list again.
  fClients.push_back(client.get());
  return client;
}

std::unique_ptr<TMREWSClient> TMREWSynchronizer::NewClient(std::string_view aFormat, TVarArgs aArgs) {
  return NewClient(SafeFormat(aFormat, aArgs));
}

void TMREWSynchronizer::ForgetClient(TMREWSClient* aClient) {
  std::lock_guard<std::mutex> guard(fClientLock);
  std::erase(fClients, aClient);
}

void TMREWSynchronizer::TerminateRequested() {
  // Execute waits without a timeout, so without this it would not see the termination until the
  // next request came or went.
  fRequestEvent->Set();
}

void TMREWSynchronizer::AddRequest(TMREWSRequest* aRequest) {
  {
    std::lock_guard<std::mutex> guard(fRequestLock);
    // One section per thread, across all clients of this synchronizer and whether waiting or
    // granted. A reader that queued a write would otherwise wait for its own read to end.
    auto sameThread = [&](const TMREWSRequest* r) { return r->ThreadId == aRequest->ThreadId; };
    const TMREWSRequest* busy = nullptr;
    if (auto it = std::find_if(fRequests.begin(), fRequests.end(), sameThread); it != fRequests.end())
      busy = *it;
    else if (auto at = std::find_if(fActiveRequests.begin(), fActiveRequests.end(), sameThread);
             at != fActiveRequests.end())
      busy = *at;
    if (busy)
      RaiseError("%s (%d) performs invalid call to AddRequest - another client %s (%d) already busy!!! - ",
                 {aRequest->Client->Name(), aRequest->ThreadId, busy->Client->Name(), busy->ThreadId});
    // Tested under the same lock as the final sweep in Execute, so a request is either queued in
    // time to be swept or refused here.
    if (Terminated()) {
      aRequest->Event->Set();  // refused: nobody is left to grant it
      return;
    }
    fRequests.push_back(aRequest);
    fHighWater = std::max(fHighWater, fRequests.size());
  }
  fRequestEvent->Set();
}

void TMREWSynchronizer::RemoveRequest(TMREWSRequest* aRequest) {
  {
    std::lock_guard<std::mutex> guard(fRequestLock);
    auto it = std::find(fActiveRequests.begin(), fActiveRequests.end(), aRequest);
    if (it == fActiveRequests.end())
      LogFatal("TMREWSynchronizer tries to remove an unknown request %d %s",
               {static_cast<int>(aRequest->Action), aRequest->Client->Name()});
    else
      fActiveRequests.erase(it);
  }
  fRequestEvent->Set();
}

size_t TMREWSynchronizer::WaitingCount() {
  std::lock_guard<std::mutex> guard(fRequestLock);
  return fRequests.size();
}

size_t TMREWSynchronizer::GrantedCount() {
  std::lock_guard<std::mutex> guard(fRequestLock);
  return fActiveRequests.size();
}

size_t TMREWSynchronizer::HighWaterMark() {
  std::lock_guard<std::mutex> guard(fRequestLock);
  // Counts waiting requests only; granted ones have already left fRequests.
  return fHighWater;
}

// The caller holds fRequestLock. fAction is false in the read phase and true in the write phase.
// With R1 R2 W3 R4 queued, R1 and R2 are granted together and R4 stays behind W3. Once both reads
// have ended the phase turns and W3 runs alone; when it ends the phase turns back and R4 follows.
// A steady stream of readers thus cannot hold up a writer.
void TMREWSynchronizer::Serve() {
  auto grant = [this] {
    TMREWSRequest* request = fRequests.front();
    fRequests.pop_front();
    fActiveRequests.push_back(request);
    // Set before the event, because the waiting thread reads Granted as soon as it wakes.
    request->Granted = true;
    request->Event->Set();
  };
  if (!fAction) {
    while (!fRequests.empty() && fRequests.front()->Action == TMREWSAction::acRead)
      grant();
    if (fActiveRequests.empty() && !fRequests.empty()) {
      fAction = true;
      // Setting its own event makes Execute run Serve once more, now in the new phase; otherwise
      // the request at the front would wait for some other wake-up.
      fRequestEvent->Set();
    }
  } else if (!fRequests.empty() && fActiveRequests.empty()) {
    if (fRequests.front()->Action == TMREWSAction::acWrite) {
      grant();
    } else {
      fAction = false;
      fRequestEvent->Set();
    }
  }
}

void TMREWSynchronizer::Execute() {
  while (!CheckTerminated()) {
    fRequestEvent->Wait(platform::kInfinite);
    if (Terminated())
      break;
    std::lock_guard<std::mutex> guard(fRequestLock);
    Serve();
  }
  // Nobody will grant what still waits: refuse it rather than leave its
  // thread blocked for ever.
  std::lock_guard<std::mutex> guard(fRequestLock);
  for (TMREWSRequest* request : fRequests)
    request->Event->Set();
  // Each woken owner frees its request, so these pointers must not be used after this. Granted
  // requests stay listed, for their sections still end through RemoveRequest.
  fRequests.clear();
}

} // namespace qv
