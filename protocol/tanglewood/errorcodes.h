#pragma once
// Error codes that travel with a status in STAT.
#include <cstdint>

namespace qv {

enum TQVLMXErrorCode : std::uint32_t {
  ecUnknown = 0,
  ecDiskFull = 1,
};

} // namespace qv
