#pragma once
// The processor time the calling thread has used. Bounds on the work of a
// step (a hostile font must not make an import run for minutes) hold on a
// busy machine with it, where a wall-clock bound fails while other work runs.
#include <chrono>
#include <time.h>

namespace qv::testing {

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace qv::testing
