// Threaded timers on the manager's one thread: once per start, never early,
// restarted only by a new start, removed when freed; an idle manager sleeps.
#include "desktop/client/utils/timermanager.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv::desktop {
namespace {
namespace timermanager_test {

using Clock = std::chrono::steady_clock;

// Each test runs its own initialise and finalise cycle, so no timer or manager carries over to the
// next. The fatal assert in SetUp makes gtest skip the test body, while TearDown still runs.
struct TimerTest : ::testing::Test {
  void SetUp() override {
    TUnitInitializer::ResetForTesting(true);
    TUnitInitializer::Initialize();
    ASSERT_NE(TTimerManagerInstance::Instance(), nullptr);
  }
  void TearDown() override {
    TUnitInitializer::Finalize();
    TUnitInitializer::ResetForTesting(true);
    ResetFreedSingletonsForTesting();
  }
};

// Counts firings and signals each one.
struct Counter {
  // Atomic because the handler writes these on the manager's thread while the test reads them on
  // its own. The plain start member is set only before a start, when no tick is pending.
  std::atomic<int> fired{0};
  std::atomic<std::int64_t> lastMs{0};
  Clock::time_point start = Clock::now();
  // A successful wait uses up the signal; the later waits that expect a timeout depend on that.
  platform::Event event{false, false};
  std::function<void(TThreadedTimer*)> also;
  // The time and count are stored before the event is set, so a woken test sees the values of that
  // firing. The extra work comes last: even if it throws, the firing has been counted and
  // signalled.
  void OnTimer(TThreadedTimer* aTimer) {
    lastMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ++fired;
    event.Set();
    if (also)
      also(aTimer);
  }
};

TEST_F(TimerTest, ATimerFiresOncePerStartAndNeverBeforeItsInterval) {
  // Declared before the timer so that it is destroyed after it; the timer's handler points into
  // this object.
  Counter counter;
  TThreadedTimer timer;
  timer.SetInterval(60);
  timer.SetOnTimer(TNotifyEvent::Of<&Counter::OnTimer>(&counter));
  counter.start = Clock::now();
  timer.SetEnabled(true);
  ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);
  // The cast drops fractions, so a tick after 59.9 ms would read 59 and fail.
  EXPECT_GE(counter.lastMs.load(), 60);
  // Spent: still registered, never fires again on its own.
  EXPECT_TRUE(TTimerManagerInstance::Instance()->Contains(&timer));
  // Over three intervals of 60 ms, so a repeating timer would show up here.
  EXPECT_EQ(counter.event.Wait(200), platform::WaitResult::Timeout);
  EXPECT_EQ(counter.fired.load(), 1);

  // Enabling an enabled timer changes nothing; disable and enable starts it.
  timer.SetEnabled(true);
  // Two intervals fit in 150 ms, enough to expose an unwanted restart.
  EXPECT_EQ(counter.event.Wait(150), platform::WaitResult::Timeout);
  counter.start = Clock::now();
  timer.SetEnabled(false);
  EXPECT_FALSE(TTimerManagerInstance::Instance()->Contains(&timer));
  timer.SetEnabled(true);
  ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);
  EXPECT_GE(counter.lastMs.load(), 60);
  EXPECT_EQ(counter.fired.load(), 2);
}

TEST_F(TimerTest, AHandlerThatRestartsItsTimerGetsTheNextTickOneIntervalLater) {
  Counter counter;
  TThreadedTimer timer;
  timer.SetInterval(30);
  // Runs on the manager's thread, inside the timer's own callback. Disabling first is needed
  // because enabling an already enabled timer starts nothing.
  counter.also = [](TThreadedTimer* aTimer) {
    aTimer->SetEnabled(false);
    aTimer->SetEnabled(true);
  };
  timer.SetOnTimer(TNotifyEvent::Of<&Counter::OnTimer>(&counter));
  counter.start = Clock::now();
  timer.SetEnabled(true);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);
  // The start time is not reset between ticks, so three intervals add up: 30 + 30 + 30 = 90. A
  // fourth tick could only raise the stored value, so the bound still holds.
  EXPECT_GE(counter.lastMs.load(), 90);
  timer.SetEnabled(false);
}

TEST_F(TimerTest, IntervalZeroFiresAtOnceAndAFreedTimerLeavesTheManager) {
  Counter counter;
  auto timer = std::make_unique<TThreadedTimer>();
  timer->SetInterval(0);
  timer->SetOnTimer(TNotifyEvent::Of<&Counter::OnTimer>(&counter));
  timer->SetEnabled(true);
  ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);

  // Kept only as a lookup key; the test never dereferences it once the timer is freed.
  TThreadedTimer* raw = timer.get();
  // Long enough that the timer is still pending when it is freed.
  timer->SetInterval(100000);  // enabled: restarts the count
  EXPECT_TRUE(TTimerManagerInstance::Instance()->Contains(raw));
  timer.reset();
  EXPECT_FALSE(TTimerManagerInstance::Instance()->Contains(raw));
}

TEST_F(TimerTest, ARaisingHandlerIsReportedAndItsTimerStays) {
  Counter counter;
  counter.also = [](TThreadedTimer*) { throw Exception("handler failed"); };
  TThreadedTimer timer;
  timer.SetInterval(0);
  timer.SetOnTimer(TNotifyEvent::Of<&Counter::OnTimer>(&counter));
  timer.SetEnabled(true);
  ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);
  // Restarting it after the failure fires it again: the manager went on.
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  ASSERT_EQ(counter.event.Wait(5000), platform::WaitResult::Signaled);
  EXPECT_EQ(counter.fired.load(), 2);
  EXPECT_TRUE(TTimerManagerInstance::Instance()->Contains(&timer));
}

TEST_F(TimerTest, AnIdleManagerDoesNotWakeAndEndsAtOnce) {
  TThreadedTimer spent;
  spent.SetInterval(0);
  spent.SetEnabled(true);  // fires (no handler) and is spent
  // Gives the manager time to deal with the spent timer before the baseline count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint64_t walks = TTimerManagerInstance::Instance()->WalkCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(TTimerManagerInstance::Instance()->WalkCount(), walks);

  TThreadedTimer waiting;
  waiting.SetInterval(60000);
  waiting.SetEnabled(true);
  const auto before = Clock::now();
  TUnitInitializer::Finalize();
  // A shutdown that waited for the pending 60000 ms timer would far exceed this limit.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1000));
  // Both timers outlive the manager they were enabled on; they are destroyed at the end of this
  // body, after the new start and before TearDown.
  TUnitInitializer::ResetForTesting(true);
  TUnitInitializer::Initialize();  // for the fixture's tear-down
}

} // namespace timermanager_test
} // namespace
} // namespace qv::desktop
