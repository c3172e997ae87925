#pragma once
// The Unicode character table parsed from UnicodeData.txt: name, general
// category, combining class, bidirectional class, decomposition and simple
// case mappings of every listed character, the canonical decompositions, the
// readable description of a character, the name search of the character
// grid, and the mark reordering the shaping engine applies to decomposed
// sequences.
//
// Ranges the file gives as a First/Last pair of lines (CJK ideographs,
// Hangul syllables, private use...) are known by those two lines only.
#include "fontengine/base/lists.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::fontengine {

enum TGeneralCategory : uint8_t {
  gcUppercaseLetter, gcLowercaseLetter, gcTitlecaseLetter, gcModifierLetter, gcOtherLetter, gcNonspacingMark,
  gcSpacingMark, gcEnclosingMark, gcDecimalNumber, gcLetterNumber, gcOtherNumber, gcConnectorPunctuation,
  gcDashPunctuation, gcOpenPunctuation, gcClosePunctuation, gcInitialPunctuation, gcFinalPunctuation,
  gcOtherPunctuation, gcMathSymbol, gcCurrencySymbol, gcModifierSymbol, gcOtherSymbol, gcSpaceSeparator,
  gcLineSeparator, gcParagraphSeparator, gcControl, gcFormat, gcSurrogate, gcPrivateUse, gcUnassigned
};

enum TBidiClass : uint8_t {
  bcUnknown, bcLeftToRight, bcRightToLeft, bcArabicLetter, bcEuropeanNumber, bcEuropeanSeparator,
  bcEuropeanTerminator, bcArabicNumber, bcCommonSeparator, bcNonspacingMark, bcBoundaryNeutral,
  bcParagraphSeparator, bcSegmentSeparator, bcWhiteSpace, bcOtherNeutral, bcLeftToRightEmbedding,
  bcLeftToRightOverride, bcRightToLeftEmbedding, bcRightToLeftOverride, bcPopDirectionalFormat,
  bcLeftToRightIsolate, bcRightToLeftIsolate, bcFirstStrongIsolate, bcPopDirectionalIsolate
};

enum TDecompositionType : uint8_t {
  dtNone, dtCanonical, dtFont, dtNoBreak, dtInitial, dtMedial, dtFinal, dtIsolated, dtCircle, dtSuperscript,
  dtSubscript, dtVertical, dtWide, dtNarrow, dtSmall, dtSquare, dtFraction, dtCompatibility
};

// One character of the table.
struct TUnicodeMapping {
  int32_t UnicodeValue = 0;
  std::string UnicodeName;
  int32_t CanonicalCombiningClass = 0;
  TGeneralCategory GeneralCategory = gcUnassigned;
  TBidiClass BidiClass = bcUnknown;
  TDecompositionType DecompositionType = dtNone;
  int32_t DecompositionMapping1 = -1;
  int32_t DecompositionMapping2 = -1;
  int32_t DecompositionMapping3 = -1;
  int32_t DecompositionMapping4 = -1;
  int32_t UppercaseMapping = -1;
  int32_t LowercaseMapping = -1;

  bool IsControl() const { return GeneralCategory == gcControl; }
  bool IsLowerCase() const { return GeneralCategory == gcLowercaseLetter; }
  // The advance width the glyph of the character must have (outline checks).
  bool RequiresZeroAW() const { return GeneralCategory == gcNonspacingMark; }
  bool RequiresPositiveAW() const;
};

// A character with a canonical decomposition and the first two code points
// it decomposes into.
struct TCanonical {
  int32_t fUnicodeValue = 0;
  int32_t fDecompositionMapping1 = -1;
  int32_t fDecompositionMapping2 = -1;
};

class TCanonicals {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TCanonical& Items(int32_t aIndex) const;
  void Add(const TCanonical& aItem);
  void Clear();
  // The first entry of the character; nullptr when absent.
  const TCanonical* ByCodePoint(int32_t aCodePoint) const;
  // The first entry that decomposes into aFirst, aSecond (composing a pair
  // back into one character); nullptr when absent.
  const TCanonical* Find(int32_t aFirst, int32_t aSecond) const;

private:
  std::vector<TCanonical> fItems;
  // Positions of the first entry of a character and of a decomposition pair.
  std::unordered_map<int32_t, size_t> fByCodePoint;
  std::unordered_map<uint64_t, size_t> fByPair;
};

class TUnicodeNames {
public:
  TUnicodeNames() = default;
  TUnicodeNames(const TUnicodeNames&) = delete;
  TUnicodeNames& operator=(const TUnicodeNames&) = delete;
  TUnicodeNames(TUnicodeNames&&) = default;
  TUnicodeNames& operator=(TUnicodeNames&&) = default;

  // Parses the stream's text from its position as UnicodeData.txt; lines
  // that do not parse are dropped. Replaces the table.
  void LoadFromStream(TStream& aStream);
  // The stream open error when the file cannot be opened.
  void LoadFromFile(const std::string& aFileName);

  int32_t Count() const { return static_cast<int32_t>(fMappings.size()); }
  // The list's index error outside 0 .. Count - 1.
  const TUnicodeMapping& Items(int32_t aIndex) const;
  const TCanonicals& Canonicals() const { return fCanonicals; }

  // Binary search; nullptr when the table does not list the code point.
  const TUnicodeMapping* GetUnicodeCodePointInfo(int64_t aCodePoint) const;
  // The name; empty for negative or unlisted code points.
  std::string GetUnicode(int64_t aCodePoint) const;
  // The name as a sentence: "Latin capital letter A". A symbol font's
  // codes from 0xF000 are shown as the characters they stand for.
  std::string GetCharacterDescription(bool aIsSymbol, int64_t aCodePoint) const;
  // The description of the general category; empty for a symbol font or an
  // unlisted character.
  std::string GetCharacterGeneralCategory(bool aIsSymbol, int64_t aCodePoint) const;
  // The next character after aStart (forward) or before it (backward) whose
  // name equals (aExact) or contains the text; -1 when none.
  int64_t SearchPartOfName(std::string_view aText, bool aMatchCase, bool aBackward, bool aExact,
                           int64_t aStart) const;

private:
  std::vector<TUnicodeMapping> fMappings;  // ascending UnicodeValue
  // The position of the first mapping of each BMP code point, -1 for none:
  // shaping asks for every character.
  std::vector<int32_t> fBmp;
  TCanonicals fCanonicals;
};

// The process-wide table, filled from the compiled-in "UnicodeData.txt" on
// first use and only read afterwards (safe from any thread).
const TUnicodeNames& UnicodeNames();

// The category of a two-letter code ("Lu"); gcUnassigned for an unknown code.
TGeneralCategory GeneralCategoryFromCode(std::string_view aCode);
// The description of a category; empty outside the table.
std::string GeneralCategoryDescription(TGeneralCategory aCategory);
// The bidirectional class of its abbreviation ("AL"); bcUnknown otherwise.
TBidiClass BidiClassFromCode(std::string_view aCode);
// The decomposition type of a tag ("<font>"); dtNone for an unknown tag.
TDecompositionType DecompositionTypeFromTag(std::string_view aTag);

// True when the character draws as nothing: controls, spaces, joiners,
// variation selectors, format characters and a few fillers.
bool IsInvisibleCharacter(int64_t aCodePoint, const TUnicodeNames& aNames = UnicodeNames());

// Class 0 characters first, then the others by ascending combining class;
// a character the table does not know is not moved past any other.
void NFCReorder(TIntegerList& aCodePoints, const TUnicodeNames& aNames = UnicodeNames());

// Arabic mark transient reordering of a base character followed by its
// marks: shaddas first, then the modifier combining marks of classes 230
// and 220 in front. The list's index error for an empty list.
void ReorderCombiningMarks(TIntegerList& aCodePoints, const TUnicodeNames& aNames = UnicodeNames());

} // namespace qv::fontengine
