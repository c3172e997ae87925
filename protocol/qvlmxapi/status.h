#pragma once
// The service's coarse state as clients see it; the first value of a STAT packet.
#include <cstdint>

namespace qv {

enum TQVLMXStatusCode : std::uint32_t {
  scUninitialized = 0,
  scFatalError = 1,
  scStarting = 2,
  scStopping = 3,
  scReady = 4,
};

} // namespace qv
