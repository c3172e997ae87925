/*
 * Checks that the garbage collector destroys what it is given exactly once, on its own thread
 * while active and on the caller's thread when inactive. Tracked objects report their destruction
 * to a Tracker, and the tests poll its counters with Eventually because collection runs in the
 * background. The last test drives the process-wide collector through unit start and shutdown in a
 * child process; the others use a local one.
 */
#include "foundation/utils/garbagecollector.h"

#include "foundation/threading/threadlist.h"
#include "foundation/utils/initializer.h"
#include "testing/child_process.h"

#include <atomic>
#include <chrono>
#include "testing/eventually.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {
namespace garbagecollector_test {

using namespace qv;
using namespace std::chrono_literals;

using qv::testing::Eventually;

// Atomic because destructors run on the collector's thread while the test reads. The two counters
// differ while a destructor sleeps, which lets a test catch an object in the middle of being
// freed.
struct Tracker {
  std::atomic<int> entered{0};  // destructors begun
  std::atomic<int> freed{0};    // destructors done
  std::atomic<uint32_t> lastThread{0};
};

// Records where and how often it is freed; may throw from its destructor.
struct Tracked {
  Tracker& tracker;
  int throwKind;  // 0 none, 1 family exception, 2 other exception
  std::chrono::milliseconds delay;
  explicit Tracked(Tracker& t, int kind = 0, std::chrono::milliseconds d = 0ms) : tracker(t), throwKind(kind), delay(d) {}
  // Destructors are noexcept by default, and a throw would then end the process. The counting
  // comes before the throw, so a failing object still counts as freed, and lastThread is stored
  // before freed rises, so whoever has seen the new count can read the matching thread.
  ~Tracked() noexcept(false) {
    ++tracker.entered;
    std::this_thread::sleep_for(delay);
    tracker.lastThread = threading::CurrentThreadId();
    ++tracker.freed;
    if (throwKind == 1)
      throw Exception("destructor failed");
    if (throwKind == 2)
      throw std::runtime_error("destructor failed differently");
  }
};

TEST(GarbageCollector, FreesOnItsOwnThreadAndSurvivesFailingDestructors) {
  // Declared before the collector and so destroyed after it; objects freed as the collector ends
  // still have a tracker to write to.
  Tracker tracker;
  TGarbageCollectorInstance collector;
  collector.Collect(std::make_unique<Tracked>(tracker));
  ASSERT_TRUE(Eventually([&] { return tracker.freed == 1; }));
  EXPECT_NE(tracker.lastThread, threading::CurrentThreadId());
  EXPECT_EQ(tracker.lastThread, collector.ThreadId());

  // A batch with failing destructors in the middle is still freed whole.
  std::vector<std::unique_ptr<Tracked>> batch;
  for (int kind : {0, 1, 0, 2, 0})
    batch.push_back(std::make_unique<Tracked>(tracker, kind));
  collector.CollectList(batch);
  EXPECT_TRUE(batch.empty());
  collector.Collect(TGarbage(nullptr, [](void*) {}));
  // The first object and the batch of five make 6; the null item adds nothing to the count.
  ASSERT_TRUE(Eventually([&] { return tracker.freed == 6 && !collector.IsBusy(); }));
  collector.Collect(std::make_unique<Tracked>(tracker));
  ASSERT_TRUE(Eventually([&] { return tracker.freed == 7; }));
  // Fits the four hand-overs above: one object, the list, the null item and the last object. The
  // list of five counts once.
  EXPECT_EQ(collector.Total(), 4);
}

TEST(GarbageCollector, InactiveWaitsForTheBatchThenFreesOnTheCaller) {
  Tracker slow, rest;
  TGarbageCollectorInstance collector;
  // The 300 ms hold the collector inside this destructor while the next ten objects queue up.
  collector.Collect(std::make_unique<Tracked>(slow, 0, 300ms));
  // The slow object is the batch in progress; more objects queue behind it.
  ASSERT_TRUE(Eventually([&] { return slow.entered == 1; }));
  for (int i = 0; i < 10; ++i)
    collector.Collect(std::make_unique<Tracked>(rest));
  // Returns only when the running batch is done and the queue is empty, so the counts below are
  // checked at once, without Eventually.
  collector.SetActive(false);
  EXPECT_FALSE(collector.IsBusy());
  EXPECT_EQ(slow.freed, 1);
  EXPECT_EQ(rest.freed, 10);
  collector.Collect(std::make_unique<Tracked>(rest));
  EXPECT_EQ(rest.freed, 11);
  EXPECT_EQ(rest.lastThread, threading::CurrentThreadId());
}

TEST(GarbageCollector, ContendedCollectionFreesEverythingOnce) {
  constexpr int kThreads = 4, kPerThread = 20000;
  Tracker tracker;
  std::atomic<int> handed{0};
  TGarbageCollectorInstance collector;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // One round in ten hands over a list of two, and adding t shifts those rounds from thread
        // to thread. Each thread makes 18000 single and 2000 double hand-overs, 22000 objects, so
        // the four together reach 88000, above the 80000 rounds.
        if ((i + t) % 10 == 0) {
          std::vector<std::unique_ptr<Tracked>> list;
          list.push_back(std::make_unique<Tracked>(tracker));
          list.push_back(std::make_unique<Tracked>(tracker));
          collector.CollectList(list);
          handed += 2;
        } else {
          collector.Collect(std::make_unique<Tracked>(tracker));
          ++handed;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  // The count is complete before the collector marks its batch done.
  ASSERT_TRUE(Eventually([&] { return tracker.freed == handed && !collector.IsBusy(); }));
  EXPECT_GT(handed, kThreads * kPerThread);
  EXPECT_GE(collector.Max(), 1);
}

TEST(GarbageCollector, UnitShutdownFreesWhatIsPending) {
  // A fresh process, so that the process-wide collector starts and ends there.
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 // Each return code names the step that failed, and 0 is success.
                                 Tracker tracker;
                                 TUnitInitializer::Initialize();
                                 // 50 objects of 2 ms need at least 100 ms, so the queue is
                                 // normally not empty yet when Finalize is called, which then has
                                 // to free the rest.
                                 for (int i = 0; i < 50; ++i)
                                   TGarbageCollector::Collect(std::make_unique<Tracked>(tracker, 0, 2ms));
                                 TUnitInitializer::Finalize();
                                 if (tracker.freed != 50)
                                   return 1;
                                 try {
                                   TGarbageCollector::Collect(std::make_unique<Tracked>(tracker));
                                   return 2;
                                 } catch (const Exception& e) {
                                   if (e.Message() != "You are too late, as I'm already gone...")
                                     return 3;
                                 }
                                 // The object handed over too late is not leaked.
                                 return tracker.freed == 51 ? 0 : 4;
                               }()),
                               0);
}

} // namespace garbagecollector_test
} // namespace
