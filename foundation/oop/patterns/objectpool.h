#pragma once
// TObjectPool<T>: a fixed set of objects handed out one caller at a time.
// A caller that finds every object taken queues up and waits; a release hands
// the object straight to the longest-waiting caller (first come, first
// served), so nobody waiting can be overtaken by a newcomer. An object must be
// released by the thread that acquired it.
#include "foundation/lists/linkedlist.h"
#include "foundation/utils/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EObjectPoolException, Exception);

enum TObjectPoolItemState { opiReleased, opiAcquired };

// One acquirer waiting in the queue; its event is set once a releasing thread
// has handed it an item.
class TObjectPoolWaiter : public TLinkedListItem {
public:
  TObjectPoolWaiter();
  ~TObjectPoolWaiter() override;

  std::unique_ptr<platform::Event> Event;
  std::size_t Index = 0;
};

// The pool's bookkeeping by item index; TObjectPool adds the objects.
class TObjectPoolBase : public TObjectEx {
  QV_OBJECT(TObjectPoolBase, EObjectPoolException)

public:
  TObjectPoolBase() = default;
  TObjectPoolBase(const TObjectPoolBase&) = delete;
  TObjectPoolBase& operator=(const TObjectPoolBase&) = delete;
  ~TObjectPoolBase() override;

  // Items currently acquired.
  int32_t LockCount();
  // Acquirers waiting for an item.
  int32_t WaitingCount();

protected:
  struct TItemState {
    TObjectPoolItemState State = opiReleased;
    std::thread::id ThreadId;
  };

  std::size_t AddIndex();
  // Blocks until an item is the caller's; raises on an empty pool.
  std::size_t AcquireIndex();
  void ReleaseIndex(std::size_t aIndex);

private:
  std::vector<TItemState> fStates;
  TLinkedList fQueue;  // of TObjectPoolWaiter, first come first
  std::mutex fQueueLock;
  int32_t fLockCount = 0;
};

template <class T>
class TObjectPool : public TObjectPoolBase {
  QV_OBJECT(TObjectPool, EObjectPoolException)

public:
  // The pool owns its items; add them before the first Aquire.
  void Add(std::unique_ptr<T> aItem) {
    fItems.push_back(std::move(aItem));
    AddIndex();
  }

  // Blocks until an item is free, without time limit. Raises "Trying to
  // aquire items from an empty pool ?!" when there are none at all.
  bool Aquire(T*& aItem) {
    aItem = fItems[AcquireIndex()].get();
    return true;
  }

  // Raises "The thread that aquired the object must also release it!" when
  // another thread releases it.
  void Release(T* aItem) {
    for (std::size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i].get() == aItem) {
        ReleaseIndex(i);
        return;
      }
    RaiseError("Release: the object does not belong to this pool");
  }

  int32_t GetCount() const { return static_cast<int32_t>(fItems.size()); }
  T* GetItem(int32_t aIndex) const { return fItems.at(static_cast<std::size_t>(aIndex)).get(); }

private:
  std::vector<std::unique_ptr<T>> fItems;
};

// Holds one item of a pool for a scope.
template <class T>
class TObjectPoolLease {
public:
  explicit TObjectPoolLease(TObjectPool<T>& aPool) : fPool(aPool) { fPool.Aquire(fItem); }
  ~TObjectPoolLease() { fPool.Release(fItem); }
  TObjectPoolLease(const TObjectPoolLease&) = delete;
  TObjectPoolLease& operator=(const TObjectPoolLease&) = delete;

  T& operator*() const { return *fItem; }
  T* operator->() const { return fItem; }
  T* Get() const { return fItem; }

private:
  TObjectPool<T>& fPool;
  T* fItem = nullptr;
};

} // namespace qv
