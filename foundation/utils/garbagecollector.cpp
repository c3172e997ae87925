/*
 * Runs the thread that frees objects handed over by other threads. Collect and CollectList put
 * them in fGarbage under the lock and set the event; Execute wakes, swaps the whole queue out and
 * frees it with the lock released. Once the collector is inactive or terminated, the calling
 * thread frees its objects itself. The destructor switches to that mode first, then stops the
 * thread, then empties the queue a last time.
 */
#include "foundation/utils/garbagecollector.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/event.h"


namespace qv {

namespace {

// Registered with priority 4; finalizing runs in descending priority, so units with higher numbers
// end first. The HasInstance test avoids touching a collector that was not created.
void InitGarbageCollector(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(InitGarbageCollector, 4);
  else if (aEvent == ieFinalize && TGarbageCollector::HasInstance())
    TGarbageCollector::FreeInstance();
}

const TUnitRegistration gRegistration(InitGarbageCollector);

} // namespace

TGarbageCollectorInstance::TGarbageCollectorInstance() : TThreadEx("TGarbageCollectorInstance") {
  // The event must exist before Start, since Execute waits on it at once.
  fEventObject = NewObjectEvent(this, "fEventObject");
  Start();
}

TGarbageCollectorInstance::~TGarbageCollectorInstance() {
  SetActive(false);
  Shutdown();
  LogResults();
  // Whatever slipped in while the collector went down is still freed.
  std::vector<TGarbage> rest;
  {
    std::lock_guard<std::mutex> guard(fCriticalSection);
    rest.swap(fGarbage);
  }
  FreeAll(rest);
}

// Ownership is released before the deleter runs, so an object whose destructor throws is not freed
// twice.
void TGarbageCollectorInstance::FreeOne(TGarbage& aObject) {
  // Through the deleter itself: unique_ptr::reset may not let an exception out.
  void* object = aObject.release();
  if (!object)
    return;
  try {
    aObject.get_deleter()(object);
  } catch (const Exception& e) {
    TExceptionHandler::StoreException(SafeFormat("%s: %s", {e.ClassName(), e.Message()}));
  } catch (const std::exception& e) {
    // One bad destructor must not end the collector for everything else.
    TExceptionHandler::StoreException(SafeFormat("TGarbageCollector: %s", {e.what()}));
  } catch (...) {
    TExceptionHandler::StoreException("TGarbageCollector: unknown exception in a destructor");
  }
}

void TGarbageCollectorInstance::FreeAll(std::vector<TGarbage>& aList) {
  for (auto& object : aList)
    FreeOne(object);
  aList.clear();
}

void TGarbageCollectorInstance::Collect(TGarbage aObject) {
  ++fTotal;
  {
    std::lock_guard<std::mutex> guard(fCriticalSection);
    // Tested under the lock that SetActive(false) takes to clear the flag, so nothing is queued
    // behind its swap.
    if (fActive.load() && !Terminated())
      fGarbage.push_back(std::move(aObject));  // leaves aObject empty
  }
  if (aObject) {
    // Runs after the lock is gone: the destructor may call Collect again, and the mutex is not
    // recursive.
    FreeOne(aObject);
    return;
  }
  fEventObject->Set();
}

void TGarbageCollectorInstance::CollectList(std::vector<TGarbage>& aList) {
  ++fTotal;
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(fCriticalSection);
    if (fActive.load() && !Terminated()) {
      // Reserving first means a failed allocation leaves aList untouched instead of half moved.
      fGarbage.reserve(fGarbage.size() + aList.size());
      for (auto& object : aList)
        fGarbage.push_back(std::move(object));
      aList.clear();
      queued = true;
    }
  }
  if (!queued)
    FreeAll(aList);
  else
    fEventObject->Set();
}

void TGarbageCollectorInstance::LogResults() {
  size_t pending;
  {
    std::lock_guard<std::mutex> guard(fCriticalSection);
    pending = fGarbage.size();
  }
  LogErrorFmt("TGarbageCollector fMax: %d | fTotal: %d | fTotal in list: %d",
              {fMax.load(), fTotal.load(), static_cast<uint64_t>(pending)});
}

bool TGarbageCollectorInstance::IsBusy() const {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  return fGarbage.size() + fWorkLoad > 0;
}

void TGarbageCollectorInstance::SetActive(bool aValue) {
  if (aValue) {
    fActive = true;
    return;
  }
  std::vector<TGarbage> pending;
  {
    std::lock_guard<std::mutex> guard(fCriticalSection);
    fActive = false;
    pending.swap(fGarbage);
  }
  // Freed outside the lock: a destructor may hand over more objects.
  FreeAll(pending);
  // The batch the collector's thread is freeing now.
  std::unique_lock<std::mutex> guard(fCriticalSection);
  // Needs both conditions, as a batch already swapped out shows up only in fWorkLoad.
  fIdle.wait(guard, [this] { return fGarbage.empty() && fWorkLoad == 0; });
}

// Wakes Execute from its endless wait so that it sees the termination.
void TGarbageCollectorInstance::TerminateRequested() { fEventObject->Set(); }

void TGarbageCollectorInstance::Execute() {
  std::vector<TGarbage> batch;
  for (;;) {
    fEventObject->Wait(INFINITE);
    if (CheckTerminated())
      break;
    {
      std::lock_guard<std::mutex> guard(fCriticalSection);
      // Set in the same locked section as the swap; otherwise a waiter could find the queue empty
      // and the load zero while objects are still being freed.
      fWorkLoad = fGarbage.size();
      batch.swap(fGarbage);
    }
    // A plain load and store is enough, because this thread is the sole writer of fMax.
    if (static_cast<int64_t>(batch.size()) > fMax.load())
      fMax = static_cast<int64_t>(batch.size());
    FreeAll(batch);
    {
      std::lock_guard<std::mutex> guard(fCriticalSection);
      fWorkLoad = 0;
    }
    fIdle.notify_all();
  }
}

} // namespace qv
