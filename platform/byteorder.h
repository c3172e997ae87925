/*
 * Converts unsigned integers to and from little-endian bytes with shifts, so neither the machine's
 * byte order nor the buffer's alignment matters. The caller provides sizeof(T) bytes.
 */
#pragma once
// Little-endian integers in byte buffers: the framing, packet headers and
// handshake records are little-endian whatever the machine is.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::platform {

template <class T>
T GetLE(const void* aIn) {
  static_assert(std::is_unsigned_v<T>);
  const auto* in = static_cast<const std::uint8_t*>(aIn);
  T value = 0;
  // Runs from the last byte down to 0: bytes 34 12 give 0x12, then 0x1234.
  for (std::size_t i = sizeof(T); i-- > 0;)
    value = static_cast<T>(value << 8 | in[i]);
  return value;
}

template <class T>
void PutLE(void* aOut, T aValue) {
  static_assert(std::is_unsigned_v<T>);
  auto* out = static_cast<std::uint8_t*>(aOut);
  // The lowest byte goes first: 0x1234 is stored as 34 12.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}

inline std::uint16_t GetLE16(const std::uint8_t* aIn) { return GetLE<std::uint16_t>(aIn); }
inline std::uint32_t GetLE32(const std::uint8_t* aIn) { return GetLE<std::uint32_t>(aIn); }
inline void PutLE16(std::uint8_t* aOut, std::uint16_t aValue) { PutLE(aOut, aValue); }
inline void PutLE32(std::uint8_t* aOut, std::uint32_t aValue) { PutLE(aOut, aValue); }

} // namespace qv::platform
