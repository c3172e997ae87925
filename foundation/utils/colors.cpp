#include "foundation/utils/colors.h"

#include <cmath>

namespace qv {

uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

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
