#include "platform/event.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {
namespace event_test {

using namespace qv::platform;
using namespace std::chrono_literals;

constexpr std::uint32_t kLong = 30000;  // "it happens" bound for a loaded machine

// Threads blocked in Wait on one event, counting how many got through.
class Waiters {
public:
  Waiters(Event& event, int n) {
    for (int i = 0; i < n; ++i)
      fThreads.emplace_back([this, &event] {
        ++fStarted;
        if (event.Wait(kLong) == WaitResult::Signaled)
          ++fReleased;
      });
    while (fStarted < n)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // let them reach poll
  }
  ~Waiters() {
    for (auto& t : fThreads)
      t.join();
  }
  int Released() const { return fReleased; }
  bool ReachesWithin(int n, std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (fReleased < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    return fReleased >= n;
  }

private:
  std::atomic<int> fStarted{0};
  std::atomic<int> fReleased{0};
  std::vector<std::thread> fThreads;
};

TEST(Event, InitialStateAndReset) {
  struct Case { bool manual, initial; WaitResult first, second; };
  for (const Case& c : {Case{false, false, WaitResult::Timeout, WaitResult::Timeout},
                        Case{false, true, WaitResult::Signaled, WaitResult::Timeout},
                        Case{true, false, WaitResult::Timeout, WaitResult::Timeout},
                        Case{true, true, WaitResult::Signaled, WaitResult::Signaled}}) {
    Event e(c.manual, c.initial, "e");
    EXPECT_EQ(e.IsSet(), c.initial);
    EXPECT_EQ(e.Wait(0), c.first) << c.manual << c.initial;
    EXPECT_EQ(e.Wait(0), c.second) << c.manual << c.initial;
    e.Set();
    e.Reset();
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
  }
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event e(false, false);
  // Two Sets with nobody waiting leave one signal, not two.
  e.Set();
  e.Set();
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);

  Waiters waiters(e, 3);
  for (int n = 1; n <= 3; ++n) {
    e.Set();
    ASSERT_TRUE(waiters.ReachesWithin(n, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waiters.Released(), n);
  }
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, ManualResetReleasesAllAndStaysSet) {
  Event e(true, false);
  Waiters waiters(e, 3);
  e.Set();
  EXPECT_TRUE(waiters.ReachesWithin(3, 10s));
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_TRUE(e.IsSet());
}

TEST(Event, WaitTimesOutNoEarlierThanAsked) {
  Event e(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.Wait(120), WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
}

TEST(Event, WaitForAnyPicksTheLowestSignalledIndex) {
  Event a(false, false), b(false, false), m(true, false);
  std::array<Event*, 3> all{&a, &b, &m};

  b.Set();
  m.Set();
  WaitAnyResult r = WaitForAny(all, 0);
  EXPECT_EQ(r.result, WaitResult::Signaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_FALSE(b.IsSet());  // consumed
  EXPECT_TRUE(m.IsSet());   // manual, and not the one chosen anyway

  m.Reset();
  a.Set();
  b.Set();
  r = WaitForAny(all, 0);
  EXPECT_EQ(r.index, 0u);
  EXPECT_TRUE(b.IsSet());  // an auto-reset event that did not win keeps its signal
  b.Reset();

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAny(all, 80).result, WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    m.Set();
  });
  r = WaitForAny(all, kInfinite);
  setter.join();
  EXPECT_EQ(r.result, WaitResult::Signaled);
  EXPECT_EQ(r.index, 2u);

  EXPECT_EQ(WaitForAny({}, 0).result, WaitResult::Failed);
}

// A thread that also watches a descriptor: signalled events come first, a
// ready descriptor says how it is ready, and an event set by another thread
// ends a wait in poll.
TEST(Event, WaitForAnyOrFdWatchesEventsAndDescriptorsTogether) {
  Event a(false, false), m(true, false);
  std::array<Event*, 2> events{&a, &m};
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  pollfd readable{fds[0], POLLIN, 0};

  EXPECT_EQ(WaitForAnyOrFd(events, std::span<pollfd>(&readable, 1), 0).result, WaitResult::Timeout);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  WaitAnyResult r = WaitForAnyOrFd(events, std::span<pollfd>(&readable, 1), kLong);
  EXPECT_EQ(r.result, WaitResult::Signaled);
  EXPECT_EQ(r.index, events.size());
  EXPECT_TRUE(readable.revents & POLLIN);

  a.Set();
  r = WaitForAnyOrFd(events, std::span<pollfd>(&readable, 1), kLong);
  EXPECT_EQ(r.index, 0u);  // the event first, though the pipe is readable too
  EXPECT_FALSE(a.IsSet());

  char byte;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    m.Set();
  });
  r = WaitForAnyOrFd(events, std::span<pollfd>(&readable, 1), kLong);
  setter.join();
  EXPECT_EQ(r.result, WaitResult::Signaled);
  EXPECT_EQ(r.index, 1u);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Events live in memory: making them costs no descriptor, and only a caller
// that asks for one (to poll it with others) gets one, in step with the event.
TEST(Event, EventsCostNoDescriptorUnlessOneIsAskedFor) {
  auto descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      ++n;
    return n;
  };
  const std::size_t before = descriptors();
  {
    std::vector<std::unique_ptr<Event>> many;
    for (int i = 0; i < 1000; ++i)
      many.push_back(std::make_unique<Event>(i % 2 == 0, false));
    EXPECT_EQ(descriptors(), before);
  }
  Event e(false, false);
  pollfd p{e.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  e.Set();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(e.TryConsume());
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_FALSE(e.IsSet());
}

// Set wakes its waiters after it has let go of the event: the woken thread
// may free the event at once and end at once, while the Set is still under
// way (the sanitizer runs catch a touch of either afterwards).
TEST(Event, AWokenThreadMayFreeTheEventAndEndAtOnce) {
  for (int i = 0; i < 500; ++i) {
    auto* e = new Event(i % 2 == 0, false);
    std::thread woken([e] {
      ASSERT_EQ(e->Wait(kLong), WaitResult::Signaled);
      delete e;
    });
    // Now and then the waiter is already asleep, now and then not yet.
    if (i % 3 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    e->Set();
    woken.join();
  }
}

// Takers that find the signal without the lock and takers that sleep for it
// race for the same signals: each signal goes to exactly one of them.
TEST(Event, EverySignalOfAnAutoResetEventIsTakenOnce) {
  constexpr int kThreads = 4;
  constexpr int kTakesEach = 300;
  Event e(false, false);
  std::atomic<int> taken{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kThreads; ++t)
    takers.emplace_back([&, t] {
      for (int n = 0; n < kTakesEach;) {
        // Half of them mostly look, the others mostly sleep.
        const bool got = (t % 2 == 0 && n % 4 != 0) ? e.Wait(0) == WaitResult::Signaled
                                                    : e.Wait(kLong) == WaitResult::Signaled;
        if (got) {
          ++taken;
          ++n;
        }
      }
    });
  // One setter: a Set that finds the event clear is a new signal.
  int signals = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (taken.load() < kThreads * kTakesEach && std::chrono::steady_clock::now() < deadline) {
    if (!e.IsSet()) {
      ++signals;
      e.Set();
    }
    std::this_thread::yield();
  }
  for (auto& t : takers)
    t.join();
  EXPECT_EQ(taken.load(), kThreads * kTakesEach);
  // The setter may have given one more signal after the last was taken,
  // before it saw the count; that one is still there.
  EXPECT_EQ(signals, taken.load() + (e.IsSet() ? 1 : 0));
}

// A waiter woken by one of its events whose signal another thread took goes
// back to sleep; an event of its own set just then must still wake it. Each
// round the other event is set right after the waker, so the two meet in
// the moment between the waiter's wake-up and its look at its events; a
// waiter that missed the second goes on sleeping until its time-out, long
// after the event was set.
TEST(Event, AWaiterWokenForNothingStillSeesAnEventSetAtThatMoment) {
  constexpr int kPairs = 3;
  constexpr int kRounds = 5000;
  constexpr std::uint32_t kTimeOut = 2000;
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p)
    threads.emplace_back([&] {
      Event noise(false, false);
      std::atomic<bool> over{false};
      // Takes the noise before the waiter can.
      std::thread thief([&] {
        while (!over.load())
          noise.Wait(20);
      });
      for (int r = 0; r < kRounds && late.load() == 0; ++r) {
        Event target(false, false);
        std::atomic<bool> waiting{false};
        std::thread setter([&] {
          while (!waiting.load())
            std::this_thread::yield();
          noise.Set();
          target.Set();
        });
        Event* events[] = {&target, &noise};
        waiting = true;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
          const WaitAnyResult woke = WaitForAny(events, kTimeOut);
          if (woke.result == WaitResult::Signaled && woke.index == 0)
            break;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kTimeOut / 2))
          ++late;
        setter.join();
      }
      over = true;
      thief.join();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(late.load(), 0);
}

} // namespace event_test
} // namespace
