#pragma once
// What a process holds in memory, read from /proc, for the tests and
// benchmarks that watch a service program's memory.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::testing {

// Resident size of a process in KiB, 0 when it cannot be read.
inline long ResidentKiB(std::uint32_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

} // namespace qv::testing
