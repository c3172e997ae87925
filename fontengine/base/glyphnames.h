#pragma once
// Glyph names and code points in both directions (A, uni0041, u1F600,
// Aacute), the optional process-wide glyph-name lists, makers of valid glyph
// and PostScript names, legacy character codes (StandardEncoding, Mac OS
// Roman, symbol fonts), small text utilities, and numbers as display text
// under the process-wide hexadecimal display mode.
//
// Without installed lists (the delivered program installs none) every helper
// works from the naming rules alone.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

struct TAdobeGlyphListEntry {
  int32_t CodePoint = -1;
  std::string Name;
};

class TAdobeGlyphList {
public:
  int32_t Count() const { return static_cast<int32_t>(fEntries.size()); }
  const TAdobeGlyphListEntry& Entries(int32_t aIndex) const;
  void Add(int32_t aCodePoint, std::string_view aName);

  // Sorted: the first entry of the code point by binary search; otherwise the
  // first match from the start. Nullptr when absent.
  const TAdobeGlyphListEntry* FindEntryByCodePoint(int32_t aCodePoint) const;
  void SortByCodepoint();
  std::string NameForCodePoint(int32_t aCodePoint) const;
  // The name, else "u" and at least four upper-case hex digits for a scalar value.
  std::string NameOrUniName(int32_t aCodePoint) const;
  int32_t FindCodePointByName(std::string_view aName) const;
  // A listed name, a number ("$"/"0x" hexadecimal too), or uniXXXX / uXXXX[XX]
  // (prefix in any case); -1 otherwise. A name "0x" followed by no
  // hexadecimal digits raises the conversion error.
  int32_t CodePointFromName(std::string_view aName) const;

private:
  std::vector<TAdobeGlyphListEntry> fEntries;
  bool fSorted = false;
};

struct TGlyphNameMapping {
  std::string MappedName;
  std::string Name;
};

class TGlyphNameMappingList {
public:
  void Add(std::string_view aMappedName, std::string_view aName);
  const TGlyphNameMapping* FindMapping(std::string_view aName) const;
  std::string MappedName(std::string_view aName) const;

private:
  std::vector<TGlyphNameMapping> fEntries;
};

// The process-wide lists: none unless an embedding program installs them.
// Install them before the engine is used from several threads.
TAdobeGlyphList* GlyphNameList();
TAdobeGlyphList* AlternateGlyphNameList();
TGlyphNameMappingList* GlyphNameMappingList();
void InstallGlyphNameList(std::unique_ptr<TAdobeGlyphList> aList);
void InstallAlternateGlyphNameList(std::unique_ptr<TAdobeGlyphList> aList);
void InstallGlyphNameMappingList(std::unique_ptr<TGlyphNameMappingList> aList);

std::string GlyphNameForCodePoint(int32_t aCodePoint);
std::string GlyphNameForCodePointEx(int32_t aCodePoint, std::string_view aFallback);
std::string GetAlternateGlyphName(int32_t aCodePoint);
int32_t AlternateGlyphNameToCodePoint(std::string_view aName);
std::string MapGlyphName(std::string_view aName);
bool CodePointsFromGlyphName(std::string_view aName, TIntegerList& aCodePoints);
int32_t CodePointFromGlyphName(std::string_view aName);

bool IsValidUnicodeScalar(int64_t aCodePoint);
bool IsNoncharacterOrSurrogate(int64_t aCodePoint);

// --- Name makers ------------------------------------------------------------------

std::string MakeValidGlyphName(std::string_view aName);
std::string MakeValidPostScriptName(std::string_view aText);
std::string RemoveHyphens(std::string_view aText);
std::string MakePostScriptFontName(std::string_view aFamily, std::string_view aStyle);
std::string NormalizeSpaces(std::string_view aText);
bool SplitNumberSuffix(std::string_view aName, std::string& aBase, int32_t& aNumber);
void SplitStyleSuffix(std::string_view aName, bool aWithBold, std::string& aBase, std::string& aStyle);

// --- Text utilities -----------------------------------------------------------------

void ExtractToken(std::string& aText, std::string_view aSeparator, std::string& aHead);
void ExtractTokenAlt(std::string& aText, std::string_view aSeparator, std::string& aHead);
bool SplitAtSeparator(std::string_view aText, std::string_view aSeparator, std::string& aLeft, std::string& aRight);
std::string RemoveLeadingText(std::string_view aText, std::string_view aPrefix);
bool RemoveTrailingText(std::string& aText, std::string_view aSuffix);
std::string XmlEscape(std::string_view aText);
std::string GlyphTypeToString(int aType);
inline int32_t ReturnZero() { return 0; }

// --- Character codes ------------------------------------------------------------------

int32_t StandardEncodingToUnicode(int32_t aCode);
int32_t MacCodeToUnicode(int32_t aCode);
int32_t UnicodeToMacCode(int32_t aCodePoint);
// Text (UTF-8) to Mac OS Roman bytes and back.
std::string UnicodeTextToMacRoman(std::string_view aText);
std::string MacRomanToUnicodeText(std::string_view aBytes);
int32_t SymbolCodeToUnicode(int32_t aCode);
int32_t UnicodeToSymbolCode(int32_t aCodePoint);

// --- Numbers as text ----------------------------------------------------------------------

// 0 decimal, 1 hexadecimal with "$", 2 with "0x", 3 without prefix; 1 at start.
uint8_t HexDisplayMode();
void SetHexDisplayMode(uint8_t aMode);
bool IsHexDisplay();
std::string HexDisplayPrefix();
std::string CodePointToDisplayText(int64_t aValue);
std::string CodePointRangeToDisplayText(int64_t a, int64_t b);
std::string IndexToDisplayText(int64_t aValue);
int32_t DisplayTextToCodePoint(std::string_view aText);
std::string FloatToInvariantText(double aValue);
std::string FloatToDisplayText(bool aPrecise, double aValue);
bool TryDisplayTextToFloat(std::string_view aText, double& aValue);
bool TryInvariantTextToFloat(std::string_view aText, double& aValue);
double InvariantTextToFloat(std::string_view aText);
double InvariantTextToFloatDef(std::string_view aText, double aDefault);

} // namespace qv::fontengine
