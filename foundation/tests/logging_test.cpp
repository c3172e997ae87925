/*
 * Checks the process-wide services for log tags, object numbers and timers, and the order in which
 * units start and stop. The tag and object tests expect exact numbers, so they hold only if
 * nothing in the process registered a tag or object before them. The shutdown test ends those
 * services for good and therefore runs in a process of its own. The last test is built only when a
 * demo program is configured, and compares that program's whole output.
 */
#include "foundation/debug/logging.h"
#include "foundation/threading/threadmanager.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/performancemanager.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {
namespace logging_test {

using namespace qv;

TEST(LogCollector, RegisteredTagsAreNumberedFromThousand) {
  EXPECT_EQ(TLogCollector::RegLogTag("Indexer"), 1000);
  EXPECT_EQ(TLogCollector::RegLogTag("Pruner"), 1001);
  // Registering a known name again returns its first number and uses up no new one.
  EXPECT_EQ(TLogCollector::RegLogTag("Indexer"), 1000);
  EXPECT_TRUE(TLogCollector::HasInstance());
}

TEST(ThreadManager, ObjectNumbersAreUniqueAcrossThreads) {
  int object = 0;
  EXPECT_EQ(TThreadManager::RegisterObject(&object, "first"), 1);
  EXPECT_EQ(TThreadManager::RegisterObject(&object, "second"), 2);
  // A null object with an empty name still gets a number, so numbers count calls, not distinct
  // objects.
  EXPECT_EQ(TThreadManager::RegisterObject(nullptr, ""), 3);

  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t, &object] {
      for (int i = 0; i < kEach; ++i)
        got[t].push_back(TThreadManager::RegisterObject(&object, "many"));
    });
  for (std::thread& t : threads)
    t.join();
  std::vector<int32_t> all;
  for (const auto& g : got)
    all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // The three calls above took 1 to 3, so the 2000 calls of the threads must give exactly 4 to
  // 2003. After sorting, a duplicate or a gap shifts some element away from i + 4.
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(all[i], static_cast<int32_t>(i + 4));
}

TEST(PerformanceManager, TimersMeasureNothingAndCreateNoInstance) {
  TPerformanceManager::StartTimer("TGarbageCollector.CollectList");
  EXPECT_EQ(TPerformanceManager::PauseTimer("TGarbageCollector.CollectList"), 0);
  EXPECT_EQ(TPerformanceManager::PauseTimer("%s.FreeAll", {"TGarbageCollector"}), 0);
  EXPECT_FALSE(TPerformanceManager::HasInstance());
}

// The facades' units free their instances when the program shuts down: after
// that the log client is gone for good.
TEST(LogCollector, IsFreedWhenTheUnitsShutDown) {
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 // Each failing step returns its own code, 2 to 5, so the exit
                                 // status tells which one broke; 0 means that all held.
                                 if (TLogCollector::RegLogTag("before") != kFirstRegisteredLogTag)
                                   return 2;
                                 // Creates the second instance too, so that its absence after
                                 // Finalize means it was freed.
                                 TThreadManager::RegisterObject(nullptr, "x");
                                 TUnitInitializer::RegisterDone();
                                 TUnitInitializer::Initialize();
                                 TUnitInitializer::Finalize();
                                 if (TLogCollector::HasInstance() || TThreadManager::HasInstance())
                                   return 3;
                                 try {
                                   TLogCollector::RegLogTag("after");
                                   return 4;
                                 } catch (const Exception& e) {
                                   return e.Message() == "You are too late, as I'm already gone..." ? 0 : 5;
                                 }
                               }()),
                               0);
}

#ifdef QV_UNIT_ORDER_DEMO
TEST(UnitOrderDemo, StartsByPriorityStopsInReverseAndSurvivesARaisingUnit) {
  FILE* pipe = ::popen(QV_UNIT_ORDER_DEMO, "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buf{};
  // fread returns 0 at the end of the output, which ends the loop; a short read is simply
  // appended.
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe))
    output.append(buf.data(), n);
  int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Registration order is 50, 0, 5, 7, but the start goes by ascending number and the stop runs
  // exactly backwards. Unit 7 raises on start, yet 50 still starts after it and 7 is still
  // finalized.
  EXPECT_EQ(output,
            "register 50\nregister 0\nregister 5\nregister 7 (raises on start)\n"
            "initialize 0\ninitialize 5\ninitialize 7\ninitialize 50\n"
            "finalize 50\nfinalize 7\nfinalize 5\nfinalize 0\n");
}
#endif

} // namespace logging_test
} // namespace
