#include "foundation/oop/patterns/objectpool.h"

#include "platform/event.h"

namespace qv {

TObjectPoolWaiter::TObjectPoolWaiter() : Event(std::make_unique<platform::Event>(false, false, "TObjectPoolWaiter")) {}

TObjectPoolWaiter::~TObjectPoolWaiter() = default;

TObjectPoolBase::~TObjectPoolBase() = default;

int32_t TObjectPoolBase::LockCount() {
  std::lock_guard guard(fQueueLock);
  return fLockCount;
}

int32_t TObjectPoolBase::WaitingCount() {
  std::lock_guard guard(fQueueLock);
  return fQueue.Count();
}

std::size_t TObjectPoolBase::AddIndex() {
  std::lock_guard guard(fQueueLock);
  fStates.emplace_back();
  return fStates.size() - 1;
}

std::size_t TObjectPoolBase::AcquireIndex() {
  TObjectPoolWaiter* waiter = nullptr;
  {
    std::lock_guard guard(fQueueLock);
    if (fStates.empty())
      RaiseError("Trying to aquire items from an empty pool ?!");
    // A free item is only taken when nobody is queued: a queued caller is
    // handed items directly, so a free item with waiters cannot occur.
    for (std::size_t i = 0; i < fStates.size(); ++i) {
      if (fStates[i].State == opiReleased) {
        fStates[i].State = opiAcquired;
        fStates[i].ThreadId = std::this_thread::get_id();
        ++fLockCount;
        return i;
      }
    }
    waiter = fQueue.Add(std::make_unique<TObjectPoolWaiter>());
  }
  // The releasing thread took the waiter out of the queue and hands it back.
  waiter->Event->Wait(platform::kInfinite);
  std::unique_ptr<TObjectPoolWaiter> owned(waiter);
  std::lock_guard guard(fQueueLock);
  fStates[owned->Index].ThreadId = std::this_thread::get_id();
  return owned->Index;
}

void TObjectPoolBase::ReleaseIndex(std::size_t aIndex) {
  std::lock_guard guard(fQueueLock);
  TItemState& state = fStates.at(aIndex);
  if (state.State != opiAcquired || state.ThreadId != std::this_thread::get_id())
    RaiseError("The thread that aquired the object must also release it!");
  std::unique_ptr<TLinkedListItem> next = fQueue.Shift();
  if (next) {
    // Stays acquired: it goes to the first waiter.
    auto* waiter = static_cast<TObjectPoolWaiter*>(next.release());
    waiter->Index = aIndex;
    state.ThreadId = std::thread::id();
    waiter->Event->Set();
    return;
  }
  state.State = opiReleased;
  state.ThreadId = std::thread::id();
  --fLockCount;
}

} // namespace qv
