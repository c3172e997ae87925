#pragma once
// Character data of the shaping engine and the font model besides the
// character table: OpenType script tags with their names, text directions,
// the mirroring pairs (ompl.txt), the Arabic joining types
// (ArabicShaping.txt) and small character display helpers.
//
// A script tag is held as a 32-bit value whose bytes in memory are the tag's
// four characters in order ("arab" is 0x62617261).
#include "fontengine/base/types.h"
#include "fontengine/base/unicodeblocks.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

using TScriptTag = uint32_t;

// Values of ScriptTagFromName that are no tags: characters common to
// several scripts, characters that inherit the script of their base, and
// scripts the shaping engine handles apart.
inline constexpr TScriptTag kScriptCommon = 1;
inline constexpr TScriptTag kScriptInherited = 2;
inline constexpr TScriptTag kScriptSpecial = 4;

// Four characters, padded with spaces.
TScriptTag ScriptTagFromText(std::string_view aText);
std::string ScriptTagToText(TScriptTag aTag);
std::string ScriptTagToDisplayText(TScriptTag aTag);  // trimmed
// The name of the first row with the tag; "Unknown" when none.
std::string GetScriptName(TScriptTag aTag);
bool IsKnownScriptTag(TScriptTag aTag);
bool IsKnownScript(TScriptTag aTag);
// The tag of a Unicode script name as Scripts.txt writes it ("Old_Italic"),
// with the version-2 tags of the Indic scripts; 1, 2, 4 or 0 for the
// special cases.
TScriptTag ScriptTagFromName(std::string_view aName);
bool IsRightToLeftScript(TScriptTag aTag);

// Text directions: 0 left to right, 1 right to left, 2 either; 8 mixed.
bool IsValidTextDirection(int32_t aDirection);
int32_t CombineTextDirections(int32_t aFirst, int32_t aSecond);
bool ScriptMatchesDirection(TScriptTag aTag, int32_t aDirection);

// The character as text (UTF-8): a symbol font shows only its codes
// 0xF020..0xF07E (as the ASCII characters), a negative code is " ".
std::string CharacterToDisplayText(bool aIsSymbol, int64_t aCode);
// True for characters that are no graphic characters: outside every block,
// unnamed or controls in blocks with named characters, and beyond the last
// named character of the other blocks.
bool IsControlCharacter(int64_t aCodePoint, const TUnicodeBlocks& aBlocks = UnicodeBlocks(),
                        const TUnicodeNames& aNames = UnicodeNames());

struct TOMPLPair {
  uint32_t UnicodeValue = 0;
  uint32_t Mirror = 0;
};

// The OpenType mirroring pairs.
class TUnicodeOMPL {
public:
  // Lines "code point; mirror # name"; bad lines are dropped. Replaces the list.
  void LoadFromStream(TStream& aStream);
  void LoadFromFile(const std::string& aFileName);
  int32_t Count() const { return static_cast<int32_t>(fPairs.size()); }
  // Sorts on the first lookup after loading (the process-wide list comes
  // sorted, so that lookups never change it).
  bool Exists(uint32_t aCodePoint, uint32_t& aMirror) const;
  void SortByCodepoint() const;

private:
  mutable std::vector<TOMPLPair> fPairs;
  mutable bool fSortedByCodepoint = false;
};

struct TQVUnicodeArabicShapingEntry {
  uint32_t CodePoint = 0;
  TOpenTypeJoiningTypes JoiningType = OTJTUndefined;
};

// The joining types of ArabicShaping.txt.
class TUnicodeArabicShapingEntries {
public:
  void LoadFromStream(TStream& aStream);
  // A missing file gives an empty list.
  void LoadFromFile(const std::string& aFileName);
  int32_t Count() const { return static_cast<int32_t>(fEntries.size()); }
  // OTJTUndefined for a character the file does not list. Sorts on the
  // first lookup, like TUnicodeOMPL.
  TOpenTypeJoiningTypes GetArabicShapingEntry(uint32_t aCodePoint) const;
  void SortByCodepoint() const;

private:
  mutable std::vector<TQVUnicodeArabicShapingEntry> fEntries;
  mutable bool fSortedByCodepoint = false;
};

// The process-wide lists from the compiled-in "ompl.txt" and
// "ArabicShaping.txt", loaded and sorted on first use, then only read.
const TUnicodeOMPL& UnicodeOMPL();
const TUnicodeArabicShapingEntries& UnicodeArabicShapingEntries();

} // namespace qv::fontengine
