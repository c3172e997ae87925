#pragma once
// The two OS/2 code-page range words of a font: a code page counts as
// covered when enough of the characters it adds beyond the Windows Latin 1
// repertoire map to glyphs of the font. The characters of each code page
// come from a table per code page ("MSWC1250.dat", ...) in a resource group;
// the engine's own group carries tables built from the code pages of
// Python's codecs at build time.
//
// A code page whose table is missing or unreadable keeps the bit the font
// has, rather than counting as covered.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TqvcResourceGroupInline;

// What the code-page computation needs of a font container.
class TCodePageFont {
public:
  virtual ~TCodePageFont() = default;
  virtual bool IsSymbol() const = 0;
  // The glyph of a character; -1 when none.
  virtual int32_t GlyphIndexByCodepoint(int32_t aCodePoint) const = 0;
  // At least 1 % of the characters from aStart to aEnd map to glyphs.
  virtual bool SupportsCharacterRange(int32_t aStart, int32_t aEnd) const = 0;
  // The stored OS/2 words.
  virtual uint32_t CodePageRange1() const = 0;
  virtual uint32_t CodePageRange2() const = 0;
};

// The code points of one code-page table, in table order.
class TCodePageList : public TValueList<int32_t> {
public:
  // Lines "code;unicode" (hexadecimal); control characters, U+007F..U+009F,
  // surrogates and the private use area are dropped, and with IgnoreLatin1
  // (the default) the Windows-1252 repertoire too. Reads from position 0.
  void LoadFromStream(TStream& aStream);
  // A missing file gives an empty list.
  void LoadFromFile(const std::string& aFileName);
  int32_t GetUnicodeValue(int32_t aIndex) const { return Items(aIndex); }
  bool HasUnicodeValue(int32_t aCodePoint) const { return IndexOf(aCodePoint) >= 0; }
  bool IgnoreLatin1() const { return FIgnoreLatin1; }
  // Takes effect at the next load.
  void SetIgnoreLatin1(bool aValue) { FIgnoreLatin1 = aValue; }

private:
  void ParseCodePageLines(std::string_view aText);
  bool FIgnoreLatin1 = true;
};

enum class TCodePageCoverage { cpcCovered, cpcNotCovered, cpcUnknown };

class TCodePages {
public:
  // The group the tables come from (the engine's own unless replaced);
  // nullptr: no tables at all.
  static void SetSource(const TqvcResourceGroupInline* aSource);
  static const TqvcResourceGroupInline* Source();

  // Whether the font covers the code page of the table; cpcUnknown when
  // the table is missing or unreadable.
  static TCodePageCoverage CodePageCoverage(std::string_view aTableName, const TCodePageFont& aFont);
  static bool SupportsCodePage(std::string_view aTableName, const TCodePageFont& aFont) {
    return CodePageCoverage(aTableName, aFont) == TCodePageCoverage::cpcCovered;
  }

  static uint32_t CalculatedCodePageRange1(const TCodePageFont& aFont, uint32_t aCurrent);
  static uint32_t CalculatedCodePageRange2(const TCodePageFont& aFont);
  static TCodePageRanges CalculatedCodePageRanges(const TCodePageFont& aFont);
};

// U+0000..U+007F, U+00A0..U+00FF and the 27 characters of 0x80..0x9F.
bool IsWindowsLatin1Character(int32_t aCodePoint);

} // namespace qv::fontengine
