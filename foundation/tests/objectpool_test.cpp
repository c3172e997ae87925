// The object pool: items go to waiting acquirers in arrival order, only the
// acquiring thread may release, and an empty pool refuses.
#include "foundation/oop/patterns/objectpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {
namespace {
namespace objectpool_test {

using namespace std::chrono_literals;

struct TItem {
  int Id;
};

// Gives the pool an item it takes over by unique_ptr. Acquirers get a plain pointer and hand it
// back with Release instead of deleting it.
std::unique_ptr<TItem> Item(int aId) { return std::make_unique<TItem>(TItem{aId}); }

TEST(ObjectPool, AReleasedItemGoesToTheLongestWaitingAcquirer) {
  TObjectPool<TItem> pool;
  pool.Add(Item(1));
  TItem* held = nullptr;
  // Takes the only item, so every waiter below has to queue until the main thread releases it.
  ASSERT_TRUE(pool.Aquire(held));
  EXPECT_EQ(pool.LockCount(), 1);

  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int w = 0; w < 4; ++w) {
    waiters.emplace_back([&, w] {
      // The lease gives the item back at the end of the lambda, which passes it to the next
      // waiter. The guard is declared later and so unlocks first; the entry in order is written
      // while the item is still held, so it records the order of acquiring.
      TObjectPoolLease<TItem> lease(pool);
      std::lock_guard guard(lock);
      order.push_back(w);
      EXPECT_EQ(lease->Id, 1);
    });
    // The next waiter queues only once this one is queued.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (pool.WaitingCount() < w + 1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pool.WaitingCount(), w + 1);
  }
  pool.Release(held);
  for (std::thread& t : waiters)
    t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pool.LockCount(), 0);
  EXPECT_EQ(pool.WaitingCount(), 0);
}

TEST(ObjectPool, FreeItemsAreTakenWithoutWaitingAndOnlyTheirAcquirerReleasesThem) {
  TObjectPool<TItem> pool;
  for (int i = 0; i < 3; ++i)
    pool.Add(Item(i));
  TItem* a = nullptr;
  TItem* b = nullptr;
  pool.Aquire(a);
  pool.Aquire(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.LockCount(), 2);

  // launch::async forces a separate thread; a deferred call would run on the thread that acquired
  // the item.
  auto other = std::async(std::launch::async, [&] {
    try {
      pool.Release(a);
    } catch (const EObjectPoolException& e) {
      return e.Message();
    }
    return std::string("released");
  });
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(other.get(), "The thread that aquired the object must also release it!");
  // The refused release changed nothing: a still counts as taken, and its own thread can return
  // it.
  pool.Release(a);
  pool.Release(b);
  EXPECT_EQ(pool.LockCount(), 0);

  TObjectPool<TItem> empty;
  TItem* none = nullptr;
  try {
    // With no items at all, acquiring throws at once instead of queueing, unlike a pool whose
    // items are merely taken.
    empty.Aquire(none);
    ADD_FAILURE() << "an empty pool handed something out";
  } catch (const EObjectPoolException& e) {
    EXPECT_EQ(e.Message(), "Trying to aquire items from an empty pool ?!");
  }
}

} // namespace objectpool_test
} // namespace
} // namespace qv
