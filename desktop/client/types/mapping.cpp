/*
 * Turns code points, glyph indices and symbol-font codes into short texts for display. The UTF-16
 * helpers overwrite the text they are given, with a space as the fallback, while the symbol-code
 * helpers leave it empty when there is nothing to show.
 */
#include "desktop/client/types/mapping.h"

#include "fontengine/base/codepages.h"
#include "foundation/utils/format.h"

namespace qv {

namespace {

// For a symbol font 0xF041 becomes 0x41; codes below 0xF000 pass unchanged.
int64_t ShiftSymbol(bool aSymbol, int64_t aCode) { return aSymbol && aCode >= 0xF000 ? aCode - 0xF000 : aCode; }

} // namespace

int32_t CodePageCharToUnicode(int64_t aCode, uint32_t aCodePage) {
  return fontengine::CodePageToUnicode(aCode, aCodePage);
}

bool IsValidCodePoint(int64_t c) {
  return c >= 0 && c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF &&
         !(c >= 0xFDD0 && c <= 0xFDEF);
}

void CodePointToText(bool aSymbol, std::u16string& aText, int64_t aCodePoint) {
  // Set first, so both early returns leave a space.
  aText = u" ";
  if (!IsValidCodePoint(aCodePoint))
    return;
  if (aSymbol) {
    if (aCodePoint >= 0xF000 && aCodePoint - 0xF000 >= 32 && aCodePoint - 0xF000 <= 126)
      aText = std::u16string(1, static_cast<char16_t>(aCodePoint - 0xF000));
    return;
  }
  // For example, 0x1F600 gives the pair 0xD83D, 0xDE00.
  if (aCodePoint < 0x10000)
    aText = std::u16string(1, static_cast<char16_t>(aCodePoint));
  else
    aText = {HighSurrogate(aCodePoint), LowSurrogate(aCodePoint)};
}

void DisplayText(const TGlyphIndexAndCharMapping& aMapping, bool aByGlyph, std::u16string& aText, uint32_t& aFlags) {
  // A code point above 0xFFFF is drawn by its glyph if there is one, otherwise as a surrogate
  // pair.
  if (!aByGlyph && (aMapping.GlyphIndex < 0 || (aMapping.CharMapping >= 1 && aMapping.CharMapping <= 0xFFFF))) {
    CodePointToText(false, aText, aMapping.CharMapping);
    return;
  }
  aText = std::u16string(1, static_cast<char16_t>(aMapping.GlyphIndex));
  // Added to the caller's flags and not cleared on the character path.
  aFlags |= kTextOutGlyphIndex;
}

void SymbolCodeToText(bool aSymbol, bool aHex, std::string& aText, int64_t aCode) {
  aText.clear();
  if (aCode < 0)
    return;
  aText = FormatNumberOrHex(aHex, ShiftSymbol(aSymbol, aCode));
}

void SymbolCodeToLatin1Text(bool aSymbol, std::string& aText, int64_t aCode) {
  aText.clear();
  if (aCode < 0)
    return;
  const int64_t c = ShiftSymbol(aSymbol, aCode);
  if (c >= 32 && c <= 126) {
    aText = std::string(1, static_cast<char>(c));
  } else if (c >= 160 && c <= 255) {
    // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
    aText = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  }
}

} // namespace qv
