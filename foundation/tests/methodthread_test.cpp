// The method thread runs its method exactly once: when told, or at the latest
// when it is destroyed; the ready callback follows even a failing method.
#include "foundation/threading/methodthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv {
namespace {
namespace methodthread_test {

TEST(MethodThread, RunsOnceWhenToldOrAtDestructionAndAlwaysReportsReady) {
  struct Case {
    bool run;
    bool raise;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    std::atomic<int> methods{0};
    std::atomic<int> ready{0};
    std::atomic<bool> methodBeforeReady{false};
    {
      TMethodThread thread(
          "test", [&](TAbstractMethodThread&) { methodBeforeReady = methods.load() == 1; ++ready; },
          [&] {
            ++methods;
            if (c.raise)
              throw Exception("method failed");
          });
      if (c.run) {
        thread.Run();
        thread.Run();
        for (int i = 0; i < 3000 && ready == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ready.load(), 1);
      }
    }
    EXPECT_EQ(methods.load(), 1) << c.run << c.raise;
    EXPECT_EQ(ready.load(), 1);
    EXPECT_TRUE(methodBeforeReady.load());
  }
}

TEST(MethodThread, EmptyMethodIsRefused) {
  EXPECT_THROW(TMethodThread("test", nullptr, nullptr), EMethodThreadException);
}

} // namespace methodthread_test
} // namespace
} // namespace qv
