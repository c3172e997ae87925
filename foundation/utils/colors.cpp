#include "foundation/utils/colors.h"

#include <cmath>
#include <iterator>

namespace qv {

uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

uint32_t ColorToOpaqueARGB(uint32_t aColor) {
  // RGB of the system colours 0 (scroll bar) to 30 (menu bar).
  static constexpr uint32_t kSystemColors[] = {
      0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
      0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
      0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};
  if ((aColor >> 24) == 0xFF) {
    const uint32_t index = aColor & 0xFF;
    return 0xFF000000u | (index < std::size(kSystemColors) ? kSystemColors[index] : 0);
  }
  return 0xFF000000u | SwapRedBlue(aColor);
}

double ColorDistance(uint32_t a, uint32_t b) {
  double sum = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double d = double((a >> shift) & 0xFF) - double((b >> shift) & 0xFF);
    sum += d * d;
  }
  return std::sqrt(sum);
}

void SplitUInt32BE(uint32_t v, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4) {
  b1 = static_cast<uint8_t>(v >> 24);
  b2 = static_cast<uint8_t>(v >> 16);
  b3 = static_cast<uint8_t>(v >> 8);
  b4 = static_cast<uint8_t>(v);
}

void SplitColorBytes(uint32_t v, uint8_t& b1, uint8_t& b2, uint8_t& b3) {
  b1 = static_cast<uint8_t>(v >> 16);
  b2 = static_cast<uint8_t>(v >> 8);
  b3 = static_cast<uint8_t>(v);
}

} // namespace qv
