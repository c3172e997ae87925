#pragma once
// TReadWriteLock: many readers or one writer, granted by a thread of its own
// strictly in arrival order. Reads at the head of the queue are granted
// together; a waiting write holds back every request behind it.
#include "foundation/threading/threadex.h"

#include <deque>
#include <memory>
#include <mutex>

namespace qv {

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EReadWriteLockException, Exception);

enum class TReadWriteLockAction { acRead = 0, acWrite = 1 };

class TReadWriteLock;

// One section, held by whoever holds the object. Ending it (EndRead,
// EndWrite or destroying the request) hands the lock on.
class TReadWriteLockRequest : public TObjectEx {
  QV_OBJECT(TReadWriteLockRequest, EReadWriteLockException)

public:
  TReadWriteLockRequest(TReadWriteLock* aSync, TReadWriteLockAction aAction);
  ~TReadWriteLockRequest() override;

  void EndRead();
  void EndWrite();
  TReadWriteLockAction Action() const { return fAction; }

private:
  friend class TReadWriteLock;
  void End();

  TReadWriteLock* fSync;
  TReadWriteLockAction fAction;
  std::unique_ptr<platform::Event> fEvent;
  bool fResult = false;
  bool fActive = false;
};

class TReadWriteLock : public TThreadEx {
  QV_OBJECT(TReadWriteLock, EReadWriteLockException)

public:
  TReadWriteLock();
  // Refuses every waiting request, then waits until every held section ended.
  ~TReadWriteLock() override;

  // Blocks until granted (true, the caller holds aRequest) or refused because
  // the lock is going away (false, aRequest empty).
  bool BeginRead(std::unique_ptr<TReadWriteLockRequest>& aRequest);
  bool BeginWrite(std::unique_ptr<TReadWriteLockRequest>& aRequest);

  size_t PendingCount();
  size_t ActiveCount();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  friend class TReadWriteLockRequest;
  bool Begin(TReadWriteLockAction aAction, std::unique_ptr<TReadWriteLockRequest>& aRequest);
  void Serve();
  void Finish(TReadWriteLockRequest* aRequest);

  std::unique_ptr<platform::Event> fRequestEvent;
  std::mutex fRequestLock;
  std::deque<TReadWriteLockRequest*> fRequests;        // waiting, in arrival order
  std::deque<TReadWriteLockRequest*> fActiveRequests;  // granted
  TReadWriteLockAction fAction = TReadWriteLockAction::acRead;
};

} // namespace qv
