#pragma once
// Colour helpers shared by the desktop program's client layer and the font
// engine: ARGB colours (alpha in the top byte, red in bits 23-16) against
// Windows colour values (blue in bits 23-16, red in bits 7-0).
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

// Exchanges the lowest and the third byte and clears the top byte: an ARGB
// colour becomes a Windows colour value and back.
uint32_t SwapRedBlue(uint32_t aColor);
// A Windows colour value as an opaque ARGB colour. System colour values
// (top byte 0xFF, the low byte the system colour number) resolve through a
// fixed table of the usual light desktop colours; unknown numbers give black.
uint32_t ColorToOpaqueARGB(uint32_t aColor);
// Euclidean distance of the red, green and blue bytes.
double ColorDistance(uint32_t a, uint32_t b);
// The four bytes, most significant first.
void SplitUInt32BE(uint32_t aValue, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4);
// Bits 23-16, 15-8 and 7-0.
void SplitColorBytes(uint32_t aValue, uint8_t& b1, uint8_t& b2, uint8_t& b3);

// Drawing helpers on Windows colour values (byte 0 red, byte 1 green, byte 2
// blue; byte 3 kept unless said otherwise).
void ZeroFillRecord(void* aRecord, size_t aCount);
inline uint8_t ColorRed(uint32_t aColor) { return static_cast<uint8_t>(aColor); }
inline uint8_t ColorGreen(uint32_t aColor) { return static_cast<uint8_t>(aColor >> 8); }
inline uint8_t ColorBlue(uint32_t aColor) { return static_cast<uint8_t>(aColor >> 16); }
// aDelta added to red, green and blue, each clamped to 0..255.
uint32_t TransformColorChannels(uint32_t aColor, int aDelta);
// The colour with a system colour value replaced by its RGB value (same
// fixed table as ColorToOpaqueARGB); any other colour unchanged.
uint32_t ResolveColor(uint32_t aColor);
// The resolved colour as alpha << 24 | red << 16 | green << 8 | blue.
uint32_t ColorToAlphaColor(uint32_t aColor, uint8_t aAlpha);
// (61 red + 174 green + 21 blue) div 256 of the resolved colour.
int ColorLuminance(uint32_t aColor);
// 0: the mean of the three bytes; 1: 0.07, 0.71 and 0.21 weighted, rounded;
// 2: the mean of the largest and the smallest byte.
int ColorGreyValue(uint32_t aColor, int aMethod);
uint32_t DarkenColor(uint32_t aColor, int aAmount);
uint32_t LightenColor(uint32_t aColor, int aAmount);
// Darker when aAmount is below the colour's grey value (method 0), else lighter.
uint32_t ShiftColorContrast(uint32_t aColor, int aAmount);
inline uint32_t ShadeColor(uint32_t aColor) { return ShiftColorContrast(aColor, 15); }

// The font list's theme colours.
struct TFontTreeViewTheme {
  std::array<uint32_t, 31> Colors{};
};
// Fills the theme with its default colours.
void InitPanelColorScheme(TFontTreeViewTheme& aTheme);

} // namespace qv
