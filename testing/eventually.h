#pragma once
#include <chrono>
#include <thread>

namespace qv::testing {

// Polls a condition until it holds or the limit passes. Limits are generous:
// they bound a hung test, they do not measure speed.
template <class F>
bool Eventually(F&& aCondition, std::chrono::milliseconds aLimit = std::chrono::seconds(60),
                std::chrono::milliseconds aPoll = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(aPoll);
  }
  return true;
}

} // namespace qv::testing
