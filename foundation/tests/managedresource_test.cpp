/*
 * Checks a reference count that starts at one for the creator and deletes the object in the
 * release that reaches zero. The test object reports its own destruction into variables owned by
 * the test, because nothing in the object can be read afterwards.
 */
#include "foundation/types/managedresource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace {
namespace managedresource_test {

using namespace qv;

struct TRequest : TManagedResource {
  TRequest(std::atomic<int>& freed, std::thread::id& freedOn) : freed(freed), freedOn(freedOn) {}
  ~TRequest() override {
    ++freed;
    freedOn = std::this_thread::get_id();
  }
  std::atomic<int>& freed;
  // Not atomic: the destructor writes it once, and the test reads it on the same thread or after
  // joining the others.
  std::thread::id& freedOn;
};

TEST(ManagedResource, CreatorsOnlyReleaseFrees) {
  std::atomic<int> freed{0};
  std::thread::id on;
  auto* r = new TRequest(freed, on);
  EXPECT_EQ(r->RefCount(), 1);
  EXPECT_EQ(r->_AddRef(), 2);
  EXPECT_EQ(r->_Release(), 1);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(r->_Release(), 0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(on, std::this_thread::get_id());

  // Freeing directly while referenced is not prevented.
  auto* held = new TRequest(freed, on);
  held->_AddRef();
  delete held;
  EXPECT_EQ(freed, 2);
}

TEST(ManagedResource, ConcurrentHoldersFreeExactlyOnceOnTheLastReleasingThread) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> freed{0};
    std::thread::id on;
    auto* r = new TRequest(freed, on);
    constexpr int kHolders = 8;
    std::barrier start(kHolders);
    std::atomic<int> zeroReturns{0};
    std::thread::id lastReleaser;
    std::vector<std::thread> threads;
    // All eight references are taken before a thread starts. With the creator's that makes nine,
    // so no early release can reach zero while another holder is still to come.
    for (int i = 0; i < kHolders; ++i)
      r->_AddRef();
    auto release = [&] {
      // Exactly one release takes the count to zero, and it frees there.
      if (r->_Release() == 0) {
        ++zeroReturns;
        lastReleaser = std::this_thread::get_id();
      }
    };
    for (int i = 0; i < kHolders; ++i)
      threads.emplace_back([&] {
        // Lines up the eight holders so that their releases overlap; the creator releases without
        // waiting for them.
        start.arrive_and_wait();
        release();
      });
    release();  // the creator's reference
    for (auto& t : threads)
      t.join();
    ASSERT_EQ(freed, 1);
    ASSERT_EQ(zeroReturns, 1);
    ASSERT_EQ(on, lastReleaser);
  }
}

} // namespace managedresource_test
} // namespace
