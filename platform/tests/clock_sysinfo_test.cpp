/*
 * Checks the clock and system information functions against the running machine. Since real values
 * differ from one machine to the next, the tests mostly compare readings with each other or with
 * bounds; only the wrap arithmetic uses fixed numbers. A child process and a second thread show
 * which ids are shared and which are not.
 */
#include "platform/clock.h"
#include "platform/sysinfo.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {
namespace clock_sysinfo_test {

using namespace qv::platform;

TEST(TickCount, IsMonotonicAndAdvancesWithTime) {
  std::uint64_t last = GetTickCount64();
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t now = GetTickCount64();
    // Equal neighbours are allowed, since many readings fall within the same millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
  std::uint32_t before32 = GetTickCount();
  std::uint64_t before = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One millisecond less than the sleep leaves room for rounding.
  EXPECT_GE(GetTickCount64() - before, 49u);
  EXPECT_GE(TickCountElapsed(before32, GetTickCount()), 49u);
  // The 32-bit count is the low half of the 64-bit one.
  EXPECT_LE(static_cast<std::uint32_t>(GetTickCount64()) - GetTickCount(), 1000u);
  // Uptime counts suspended time as well, so it never trails the tick count.
  std::uint64_t ticks = GetTickCount64();
  // The tick count is read first, so time passing between the two calls cannot make this fail.
  EXPECT_GE(UptimeMs(), ticks);
}

TEST(TickCount, ElapsedSurvivesTheWrap) {
  struct Case { std::uint32_t start, now, elapsed; };
  // The first case crosses the wrap: 16 ticks up to zero and 16 after it make 32, or 0x20.
  for (const Case& c : {Case{0xFFFFFFF0u, 0x10u, 0x20u}, Case{0xFFFFFFFFu, 0u, 1u}, Case{5u, 5u, 0u},
                        Case{100u, 350u, 250u}}) {
    EXPECT_EQ(TickCountElapsed(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
  }
}

TEST(SystemInfo, MemoryStatusIsConsistent) {
  MemoryStatus s = GetMemoryStatus();
  EXPECT_GT(s.TotalPhys, 0u);
  EXPECT_GT(s.AvailPhys, 0u);
  EXPECT_LE(s.AvailPhys, s.TotalPhys);
  EXPECT_LE(s.MemoryLoad, 100u);
  EXPECT_GE(s.TotalPageFile, s.TotalPhys);
  EXPECT_LE(s.AvailPageFile, s.TotalPageFile);
  EXPECT_GT(s.AvailVirtual, 0u);
  // Strictly less, because a running process has some of its address space mapped.
  EXPECT_LT(s.AvailVirtual, s.TotalVirtual);
}

TEST(SystemInfo, BootIdAndIds) {
  std::string id = BootId();
  // The id is a UUID in text form: 32 hexadecimal digits and four dashes, the first after eight
  // digits.
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(BootId(), id);
  // Stays the same for every process of this boot.
  qv::testing::ChildProcess child([&] { return BootId() == id ? 0 : 1; });
  EXPECT_EQ(child.Wait(), 0);

  EXPECT_EQ(CurrentThreadId(), CurrentProcessId());  // gtest runs on the main thread
  std::uint32_t other = 0;
  char name[16] = {};
  std::thread t([&] {
    other = CurrentThreadId();
    SetCurrentThreadName("a-rather-long-thread-name");
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
  });
  // The join must come before `other` and `name` are read, as the thread writes both.
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, CurrentThreadId());
  // Fifteen characters are left, which with the terminator fill the 16-byte buffer.
  EXPECT_STREQ(name, "a-rather-long-t");
}

} // namespace clock_sysinfo_test
} // namespace
