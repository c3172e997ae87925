#pragma once
// The character-mapping record of the character data and the helpers that
// turn code points and symbol-font codes into the texts the character grids
// and panels draw.
#include "fontengine/base/unicodenames.h"

#include <cstdint>
#include <string>

namespace qv {

using fontengine::TUnicodeMapping;

// A glyph of a font with the code point it shows.
struct TGlyphIndexAndCharMapping {
  int32_t GlyphIndex = -1;  // negative: none
  int64_t CharMapping = 0;  // 0: none
};

// The text-out flag that draws a text's units as glyph indices.
inline constexpr uint32_t kTextOutGlyphIndex = 0x10;

// A code of one byte (below 256) or two (high byte first) in the code page
// as the one UTF-16 unit it stands for; -1 for negative codes and for
// characters the code page lacks or that are not one unit.
int32_t CodePageCharToUnicode(int64_t aCode, uint32_t aCodePage);

inline char16_t HighSurrogate(int64_t aCodePoint) { return static_cast<char16_t>(0xD7C0 + (aCodePoint >> 10)); }
inline char16_t LowSurrogate(int64_t aCodePoint) { return static_cast<char16_t>(0xDC00 + (aCodePoint & 0x3FF)); }

// False for negative values, values from 0x110000, surrogates and the
// non-characters 0xFFFE, 0xFFFF and 0xFDD0 to 0xFDEF.
bool IsValidCodePoint(int64_t aCodePoint);

// One space unless the code point is valid. A symbol font shows only codes
// 0xF020..0xF07E, as the character 0x20..0x7E; otherwise one unit below
// 0x10000, the surrogate pair above.
void CodePointToText(bool aSymbol, std::u16string& aText, int64_t aCodePoint);

// The text a grid cell draws for a mapping: the character (no symbol shift)
// unless drawn by glyph or the code point lies outside 1..0xFFFF with a
// glyph; then the glyph index as one unit, and kTextOutGlyphIndex is added
// to aFlags.
void DisplayText(const TGlyphIndexAndCharMapping& aMapping, bool aByGlyph, std::u16string& aText, uint32_t& aFlags);

// The code as number or hex text (a symbol font's codes from 0xF000 shifted
// down); empty for a negative code.
void SymbolCodeToText(bool aSymbol, bool aHex, std::string& aText, int64_t aCode);
// The code's Latin-1 character (UTF-8) when it lies in 32..126 or
// 160..255 (after the symbol shift), else empty.
void SymbolCodeToLatin1Text(bool aSymbol, std::string& aText, int64_t aCode);

} // namespace qv
