#pragma once
// Little-endian integers in byte buffers: the framing, packet headers and
// handshake records are little-endian whatever the machine is.
#include <cstdint>

namespace qv::platform {

inline std::uint16_t GetLE16(const std::uint8_t* aIn) { return static_cast<std::uint16_t>(aIn[0] | aIn[1] << 8); }

inline std::uint32_t GetLE32(const std::uint8_t* aIn) {
  return std::uint32_t(aIn[0]) | std::uint32_t(aIn[1]) << 8 | std::uint32_t(aIn[2]) << 16 | std::uint32_t(aIn[3]) << 24;
}

inline void PutLE16(std::uint8_t* aOut, std::uint16_t aValue) {
  aOut[0] = static_cast<std::uint8_t>(aValue);
  aOut[1] = static_cast<std::uint8_t>(aValue >> 8);
}

inline void PutLE32(std::uint8_t* aOut, std::uint32_t aValue) {
  for (int i = 0; i < 4; ++i)
    aOut[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}

} // namespace qv::platform
