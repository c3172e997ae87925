#pragma once
// Millisecond counters in the shape of GetTickCount.
#include <cstdint>

namespace qv::platform {

// Monotonic milliseconds (CLOCK_MONOTONIC), wrapping at 32 bits.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();

// Milliseconds from `start` to `now` of GetTickCount, right across a wrap.
constexpr std::uint32_t TickCountElapsed(std::uint32_t start, std::uint32_t now) {
  return static_cast<std::uint32_t>(now - start);
}

// Milliseconds since boot, suspended time included (CLOCK_BOOTTIME).
std::uint64_t UptimeMs();

} // namespace qv::platform
