#pragma once
// Outcome of waiting on a synchronisation object, as WaitForSingleObject has it.
#include <cstdint>

namespace qv::platform {

// A time-out that never expires.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult {
  Signaled,   // the object was signalled (and, for a mutex, is now owned)
  Abandoned,  // a mutex is now owned, but its last owner ended without releasing it
  Timeout,
  Failed,
};

} // namespace qv::platform
