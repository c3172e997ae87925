/*
 * Converts between ARGB and Windows colour values and derives lighter, darker and grey variants
 * from them. Values whose top byte is 0xFF go through ResolveColor, which swaps a table entry into
 * Windows byte order before the conversions and the luminance use it. The shading functions
 * compute their channels as ints and meet in WithChannels, which clamps the results, so amounts
 * past the ends saturate instead of wrapping. The functions keep no state.
 */
#include "foundation/utils/colors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace qv {

uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

namespace {

// RGB of the system colours 0 (scroll bar) to 30 (menu bar).
constexpr uint32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};

uint8_t ClampByte(int aValue) { return static_cast<uint8_t>(std::clamp(aValue, 0, 255)); }

uint32_t WithChannels(uint32_t aColor, int r, int g, int b) {
  return (aColor & 0xFF000000u) | uint32_t{ClampByte(b)} << 16 | uint32_t{ClampByte(g)} << 8 | ClampByte(r);
}

} // namespace

uint32_t ColorToOpaqueARGB(uint32_t aColor) { return ColorToAlphaColor(aColor, 0xFF); }

uint32_t ResolveColor(uint32_t aColor) {
  if ((aColor >> 24) != 0xFF)
    return aColor;
  // The table holds RGB, so the entry is swapped: 0xFF00000D takes entry 13, 0x0078D7, and returns
  // 0xD77800.
  const uint32_t index = aColor & 0xFF;
  return SwapRedBlue(index < std::size(kSystemColors) ? kSystemColors[index] : 0);
}

uint32_t ColorToAlphaColor(uint32_t aColor, uint8_t aAlpha) {
  return uint32_t{aAlpha} << 24 | SwapRedBlue(ResolveColor(aColor));
}

void ZeroFillRecord(void* aRecord, size_t aCount) {
  // A count of 0 leaves aRecord untouched, so it may then be null.
  if (aCount > 0)
    std::memset(aRecord, 0, aCount);
}

uint32_t TransformColorChannels(uint32_t c, int d) {
  return WithChannels(c, ColorRed(c) + d, ColorGreen(c) + d, ColorBlue(c) + d);
}

int ColorLuminance(uint32_t aColor) {
  const uint32_t c = ResolveColor(aColor);
  // The weights add up to 256, so white gives exactly 255.
  return (61 * ColorRed(c) + 174 * ColorGreen(c) + 21 * ColorBlue(c)) / 256;
}

int ColorGreyValue(uint32_t c, int aMethod) {
  const int r = ColorRed(c), g = ColorGreen(c), b = ColorBlue(c);
  switch (aMethod) {
  case 1: return static_cast<int>(std::lround(0.07 * r + 0.71 * g + 0.21 * b));
  case 2: return (std::max({r, g, b}) + std::min({r, g, b})) / 2;
  default: return (r + g + b) / 3;
  }
}

uint32_t DarkenColor(uint32_t c, int a) { return WithChannels(c, ColorRed(c) - a, ColorGreen(c) - a, ColorBlue(c) - a); }

uint32_t LightenColor(uint32_t c, int a) { return WithChannels(c, ColorRed(c) + a, ColorGreen(c) + a, ColorBlue(c) + a); }

uint32_t ShiftColorContrast(uint32_t c, int a) {
  // White has grey value 255, so an amount of 15 darkens it to 0xF0F0F0; black has 0 and is
  // lightened to 0x0F0F0F.
  return a < ColorGreyValue(c, 0) ? DarkenColor(c, a) : LightenColor(c, a);
}

void InitPanelColorScheme(TFontTreeViewTheme& aTheme) {
  auto& c = aTheme.Colors;
  c.fill(0);
  c[0] = c[1] = c[4] = 0xFFFFFF;
  c[2] = c[3] = c[6] = ShadeColor(0xFFFFFF);
  c[5] = 0xFDF5F5;
  c[7] = ShadeColor(c[5]);
  c[9] = 0xD8FFFF;
  c[11] = ShadeColor(c[9]);
  // 0xD8FFFF has grey value 242, above 24, so this gives 0xC0E7E7, and entry 15 shades that again
  // to 0xB1D8D8.
  c[13] = ShiftColorContrast(0xD8FFFF, 24);
  c[15] = ShadeColor(c[13]);
  c[25] = c[27] = c[29] = 0xFFFFFF;
  c[28] = 0xFF9933;
  c[30] = 0x0000FF;
}

double ColorDistance(uint32_t a, uint32_t b) {
  double sum = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    // The bytes become doubles before subtracting, since an unsigned difference would wrap below
    // 0.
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
