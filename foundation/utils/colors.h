#pragma once
// Colour helpers shared by the desktop program's client layer and the font
// engine: ARGB colours (alpha in the top byte, red in bits 23-16) against
// Windows colour values (blue in bits 23-16, red in bits 7-0).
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

} // namespace qv
