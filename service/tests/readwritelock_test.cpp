/*
 * Drives the lock from real threads and checks the order in which sections are granted, how they
 * end, and what destroying the lock does to a waiter. Each section lives in a request object
 * filled in by BeginRead or BeginWrite, and ends through that object. Because the begin calls
 * block, the tests watch PendingCount to know that another thread has really queued before they
 * take the next step.
 */
#include "service/threading/readwritelock.h"

#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {
namespace {
namespace readwritelock_test {

using namespace std::chrono_literals;
using Request = std::unique_ptr<TReadWriteLockRequest>;

using qv::testing::Eventually;

TEST(ReadWriteLock, ReadsQueuedBeforeAWriteShareAndTheReadAfterItWaits) {
  TReadWriteLock lock;
  Request gate;
  // Holding a write section makes all five requests below queue instead of being granted on
  // arrival.
  ASSERT_TRUE(lock.BeginWrite(gate));

  std::mutex m;
  std::vector<int> order;
  std::atomic<int> readersInside{0}, maxReaders{0}, writerOverlap{0};
  std::atomic<bool> releaseFirstReads{false};
  std::vector<std::thread> threads;
  const bool writes[] = {false, false, false, true, false};
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      Request r;
      ASSERT_TRUE(writes[i] ? lock.BeginWrite(r) : lock.BeginRead(r));
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      if (writes[i]) {
        // Adds the number of readers inside as the writer enters; exclusion keeps the sum at 0.
        writerOverlap += readersInside.load();
        r->EndWrite();
      } else {
        const int inside = ++readersInside;
        // Raised in one step: readers entering together must not undo each other's figure.
        for (int seen = maxReaders.load(); seen < inside && !maxReaders.compare_exchange_weak(seen, inside);) {
        }
        // Keeps the first three reads inside together, so the peak can reach 3 and the write
        // behind them has to wait.
        if (i < 3)
          Eventually([&] { return releaseFirstReads.load(); });
        --readersInside;
        r->EndRead();
      }
    });
    // Starts the next thread only once this one is queued, which makes the queue order equal the
    // index order.
    ASSERT_TRUE(Eventually([&] { return lock.PendingCount() == static_cast<size_t>(i + 1); }));
  }
  gate->EndWrite();
  ASSERT_TRUE(Eventually([&] { return readersInside.load() == 3; })) << "the three reads are granted together";
  std::this_thread::sleep_for(60ms);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(order.size(), 3u) << "the write and the read behind it wait";
  }
  releaseFirstReads = true;
  for (auto& t : threads)
    t.join();
  ASSERT_EQ(order.size(), 5u);
  // The first three may enter in any order among themselves, so only places 3 and 4 are fixed.
  EXPECT_EQ(order[3], 3);
  EXPECT_EQ(order[4], 4);
  EXPECT_EQ(maxReaders.load(), 3);
  EXPECT_EQ(writerOverlap.load(), 0);
}

TEST(ReadWriteLock, EndingARequestOfTheOtherKindStillEndsIt) {
  TReadWriteLock lock;
  Request r;
  ASSERT_TRUE(lock.BeginRead(r));
  r->EndWrite();  // logged, still ended
  EXPECT_EQ(lock.ActiveCount(), 0u);
  Request w;
  ASSERT_TRUE(lock.BeginWrite(w));
  w.reset();  // dropping the request ends the section
  // Would block if the dropped request still held its section.
  ASSERT_TRUE(lock.BeginWrite(w));
}

TEST(ReadWriteLock, DestroyingRefusesAWaitingWriter) {
  auto lock = std::make_unique<TReadWriteLock>();
  Request reader;
  ASSERT_TRUE(lock->BeginRead(reader));
  std::atomic<int> result{-1};
  std::thread writer([&] {
    Request w;
    result = lock->BeginWrite(w) ? 1 : 0;
    EXPECT_EQ(w, nullptr);
  });
  // The writer must already be inside BeginWrite, since reset() clears the pointer that its thread
  // reads.
  ASSERT_TRUE(Eventually([&] { return lock->PendingCount() == 1; }));
  std::thread ender([&] {
    // The destructor waits for held sections; end ours once the writer was refused.
    Eventually([&] { return result.load() != -1; });
    reader->EndRead();
  });
  lock.reset();
  writer.join();
  ender.join();
  EXPECT_EQ(result.load(), 0);
}

} // namespace readwritelock_test
} // namespace
} // namespace qv
