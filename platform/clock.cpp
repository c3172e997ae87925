/*
 * Reads a kernel clock and cuts the reading down to whole milliseconds; the 32-bit counter is the
 * low half of the 64-bit one, sharing its time base.
 */
#include "platform/clock.h"

#include <ctime>

namespace qv::platform {

namespace {

std::uint64_t ClockMs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

std::uint64_t GetTickCount64() { return ClockMs(CLOCK_MONOTONIC); }

std::uint64_t UptimeMs() { return ClockMs(CLOCK_BOOTTIME); }

} // namespace qv::platform
