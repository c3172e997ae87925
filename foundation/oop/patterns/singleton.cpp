/*
 * Keeps one mutex-guarded, process-wide list of reset procedures and runs them in registration
 * order on request.
 */
#include "foundation/oop/patterns/singleton.h"

#include <mutex>
#include <vector>

namespace qv {

namespace {

struct Resets {
  std::mutex lock;
  std::vector<void (*)()> procs;
};

Resets& All() {
  static Resets resets;
  return resets;
}

} // namespace

void RegisterSingletonResetForTesting(void (*aReset)()) {
  Resets& r = All();
  std::lock_guard guard(r.lock);
  r.procs.push_back(aReset);
}

void ResetFreedSingletonsForTesting() {
  std::vector<void (*)()> procs;
  {
    Resets& r = All();
    std::lock_guard guard(r.lock);
    // The copy lets the procedures run unlocked; one that registers another would otherwise
    // deadlock.
    procs = r.procs;
  }
  for (void (*reset)() : procs)
    reset();
}

} // namespace qv
