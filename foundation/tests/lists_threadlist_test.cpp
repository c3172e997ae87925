/*
 * Checks a locked list of ints from three sides: the notification each change sends, exclusion of
 * other threads while the lock is held, and the totals after several threads change it at once. A
 * subclass counts the notifications, and the tests compare those counts with the contents. Single
 * changes are called without locking first, while counting, indexing and sorting run between an
 * acquire and a release, so that several reads see one state.
 */
#include "foundation/lists/threadlist.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
namespace lists_threadlist_test {

using namespace qv;

// Counts notifications; the count is read and written only under the list's
// lock, so a data race would show up as a wrong total.
class CountingList : public TThreadList<int> {
public:
  int added = 0, removed = 0, extracted = 0;

protected:
  void Notify(const int&, TCollectionNotification aAction) override {
    if (aAction == cnAdded)
      ++added;
    else if (aAction == cnRemoved)
      ++removed;
    else
      ++extracted;
  }
};

TEST(GenericThreadList, ChangesNotifyAndReadsSeeThem) {
  CountingList list;
  list.Add(3);
  list.Add(1);
  EXPECT_FALSE(list.AddUnique(3));
  EXPECT_TRUE(list.AddUnique(2));
  list.Insert(0, 9);
  {
    TThreadListLock<int> lock(list);
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_EQ(list.First(), 9);
    EXPECT_EQ(list.IndexOf(2), 3);
    EXPECT_EQ(list.IndexOf(42), -1);
    list.Sort();
    EXPECT_EQ(list.Items(0), 1);
    EXPECT_EQ(list.Items(3), 9);
    EXPECT_THROW(list.Items(4), EThreadListException);
  }
  // From 1, 2, 3, 9 the calls leave 1, 2, 3, then 2, 3, then 3; 7 joins it and Clear removes both.
  // That makes 5 added, 4 removed and 1 extracted, and refused or throwing calls count nothing.
  EXPECT_TRUE(list.Extract(9));
  EXPECT_FALSE(list.Remove(9));
  EXPECT_TRUE(list.Remove(1));
  list.Delete(0);
  EXPECT_THROW(list.Delete(5), EThreadListException);
  list.Add(7);
  list.Clear();
  EXPECT_EQ(list.added, 5);
  EXPECT_EQ(list.removed, 4);
  EXPECT_EQ(list.extracted, 1);
  list.Acquire();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_THROW(list.First(), EThreadListException);
  list.Release();
}

TEST(GenericThreadList, HeldLockKeepsOtherThreadsOut) {
  TThreadList<int> list;
  list.Acquire();
  // The start values fail both checks if the thread body never runs. A second thread is needed
  // because the recursive lock would let its holder in again.
  std::atomic<bool> tried{false}, got{true};
  std::thread other([&] {
    got = list.TryAcquire();
    if (got)
      list.Release();
    tried = true;
  });
  other.join();
  EXPECT_TRUE(tried);
  EXPECT_FALSE(got);
  // The lock is recursive: changes made while holding it do not deadlock.
  list.Add(1);
  EXPECT_EQ(list.Count(), 1u);
  list.Release();
}

TEST(GenericThreadList, ContendedChangesLoseNothing) {
  constexpr int kThreads = 4, kPerThread = 5000;
  CountingList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Values are distinct across threads and never negative, so no other thread removes this
        // one and it cannot collide with the unique values -1 to -50.
        int value = t * kPerThread + i;
        list.Add(value);
        // Every thread also races for the same small set of unique values.
        list.AddUnique(-(i % 50) - 1);
        if (i % 2) {
          ASSERT_TRUE(list.Remove(value));
        }
        if (i % 100 < 2) {
          TThreadListLock<int> lock(list);
          ASSERT_EQ(list.IndexOf(value) >= 0, i % 2 == 0);
        }
      }
    });
  for (auto& t : threads)
    t.join();
  TThreadListLock<int> lock(list);
  // The even values stay, 4 * 5000 / 2 = 10000, plus 50 unique ones: 10050.
  EXPECT_EQ(list.Count(), static_cast<size_t>(kThreads * kPerThread / 2 + 50));
  for (int v = 1; v <= 50; ++v)
    EXPECT_GE(list.IndexOf(-v), 0);
  list.Sort();
  for (size_t i = 1; i < list.Count(); ++i)
    ASSERT_LT(list.Items(i - 1), list.Items(i)) << "duplicate unique value";
  EXPECT_EQ(list.added - list.removed, static_cast<int>(list.Count()));
}

} // namespace lists_threadlist_test
} // namespace
