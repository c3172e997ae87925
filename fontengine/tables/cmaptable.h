#pragma once
// The 'cmap' table: encoding records, each owning one subtable of character
// code to glyph index mappings (and the Unicode variation sequences of
// format 14); reading formats 0, 2, 4, 6, 12, 13 and 14, writing them back
// with identical subtables stored once, the lookups, the editing operations
// that keep mappings in step with glyph changes, and the character import
// that hands the font its characters as plain data.
//
// Hostile counts are bounded by the bytes that could hold their items; a
// subtable keeps at most as many mappings as its code space has codes
// (0x10000 for the 16-bit formats, 0x110000 for formats 12 and 13), and a
// table at most four times 0x110000.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/lists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

// A negative GlyphIndex marks a default sequence and holds minus the base.
struct TVariationSequence {
  int32_t Base = 0;
  int32_t Selector = 0;
  int32_t GlyphIndex = 0;
};

class TCmapEncodingSubTable : public TObjectEx {
  QV_OBJECT(TCmapEncodingSubTable, FontException)

public:
  explicit TCmapEncodingSubTable(uint16_t aFormat = 4) : FSubTableFormat(aFormat) {}

  // From the subtable's format field at the stream's position; a glyph
  // index at or above aInitialNumGlyphs (when not 0) is left out. At most
  // aMappingBudget mappings are kept.
  void LoadFromStream(TStream& aStream, int32_t aInitialNumGlyphs, size_t aMappingBudget = SIZE_MAX);
  // Sorted by code; "Unsupported cmap encoding format: Format %d Version %d"
  // for a format without a writer.
  void SaveToStream(TStream& aStream) const;
  // Through the source's written form, without a glyph-count check.
  void Assign(const TCmapEncodingSubTable& aSource);

  int32_t Count() const { return static_cast<int32_t>(Mappings.size()); }
  const TCharacterToGlyphIndexMapping& Get(int32_t aIndex) const { return Mappings.at(size_t(aIndex)); }
  void Clear();
  bool IsEmpty() const { return Mappings.empty() && VariationSequences.empty(); }
  void AddCharacterToGlyphIndexMappings(int32_t aGlyphIndex, int32_t aCharacter);
  // First mapping of the code in list order; -1 when none.
  int32_t GetGlyphIndex(int32_t aCharacter) const;
  bool GlyphHasMappings(int32_t aGlyphIndex) const;
  int32_t GlyphsFirstMapping(int32_t aGlyphIndex) const;
  // A code in the range mapped to a glyph other than 0.
  bool HasCharacterInUnicodeRange(int32_t aRangeStart, int32_t aRangeEnd) const;
  bool SupportsSupplementaryPlanes() const { return FSubTableFormat == 12 || FSubTableFormat == 13; }

  // Editing.
  void DeleteCharacterValue(int32_t aGlyphIndex, int32_t aCharacter);
  // Removes the glyph's mappings and lowers every greater glyph index.
  void DeleteGlyphMappings(int32_t aGlyphIndex);
  void ClearGlyphMappings(int32_t aGlyphIndex);
  // Raises every glyph index from aGlyphIndex on.
  void InsertGlyphMappings(int32_t aGlyphIndex);
  void Swap(int32_t aIndex1, int32_t aIndex2);
  // Removes every mapping to a glyph index at or above the glyph count,
  // each with a "[fixed] ..." warning; answers whether any went.
  bool RemoveInvalidMappings(int32_t aNumberOfGlyphs);
  void RemoveAbove64K();
  void ConvertFromMacToMicrosoftUnicodeBMPOnly();
  void SortByCharacter();
  // Formats 0 and 6 need no correction: both answer true.
  bool CorrectSubTableFormat0() const { return true; }
  bool CorrectSubTableFormat6() const { return true; }

  uint16_t FSubTableFormat = 4;
  uint32_t FSubTableLanguage = 0;
  std::vector<TCharacterToGlyphIndexMapping> Mappings;
  std::vector<TVariationSequence> VariationSequences;

private:
  void AddRead(int32_t aCharacter, int32_t aGlyphIndex, int32_t aNumGlyphs, size_t aCap);

  size_t fReadCap = SIZE_MAX;
};

struct TCmapEncodingTableEntry {
  uint16_t PlatFormID = 0;
  uint16_t PlatformSpecificEncodingID = 0;
  std::unique_ptr<TCmapEncodingSubTable> CmapEncodingSubTable = std::make_unique<TCmapEncodingSubTable>();
};

class TTableCmap : public TFontTable {
public:
  explicit TTableCmap(std::string_view aTableTag = "cmap");

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  // Drops the entries without mappings or sequences first.
  bool IsEmpty() override;
  void Clear() { fEntries.clear(); }
  void InitializeNumGlyphs(int32_t aValue) { FInitialNumGlyphs = aValue; }

  int32_t NumberOfEncodingTables() const { return static_cast<int32_t>(fEntries.size()); }
  TCmapEncodingTableEntry& GetCmapEncodingTableEntry(int32_t aIndex) const { return *fEntries.at(size_t(aIndex)); }
  // Platform in the low 16 bits, encoding in the high 16 bits.
  uint32_t GetEncodingEntry(int32_t aIndex) const;
  TCmapEncodingSubTable* GetCmapEncodingSubTable(int32_t aPlatformID, int32_t aEncodingID) const;
  TCmapEncodingTableEntry* GetCmapEncodingTableEntryFromPP(int32_t aPlatformID, int32_t aEncodingID) const;

  // Lookups: Unicode through (3,10) above 0xFFFF and (3,1) below, symbol
  // codes through (3,0) plus 0xF000, Macintosh codes through (1,0); -1
  // when none.
  int32_t GetGlyphIndexFromUnicode(int32_t aCodePoint) const;
  int32_t GetGlyphIndexFromSymbol(int32_t aCode) const;
  int32_t GetGlyphIndexFromMacintosh(int32_t aCode) const;
  int32_t GetFirstSymbolCharMappingFromGlyphIndex(int32_t aGlyphIndex) const;
  // Succeeds only when the glyph found is not below aGlyphIndex's value,
  // and then stores it there.
  bool GetGlyphIndexFromCharMapping(int32_t aPlatformID, int32_t aEncodingID, int32_t& aGlyphIndex,
                                    int32_t aCharValue) const;
  int32_t GetGlyphIndexFromAdobeStandardEncodingVector(int32_t aCode) const;
  void GetMinMaxIndexValues(int32_t& aFirstIndex, int32_t& aLastIndex, int32_t& aLastCharIndexIndex,
                            int32_t& aFirstCharIndexIndex) const;

  // Editing (the font editor's operations).
  // Adds a mapping, creating a format-4 entry when the pair is missing.
  void Add(int32_t aPlatformID, int32_t aEncodingID, int32_t aCharacter, int32_t aGlyphIndex);
  // A format of -1 chooses one for the pair.
  TCmapEncodingTableEntry& AddNewPlatform(int32_t aPlatformID, int32_t aEncodingID, int32_t aFormat = -1);
  void DeletePlatform(int32_t aPlatformID, int32_t aEncodingID);
  void ChangePlatform(int32_t aPlatformID, int32_t aSource, int32_t aDest);
  void AddCharacterEx(int32_t aGlyphIndex, int32_t aCodepoint, bool aIsUnicodeFont);
  void AddForLastResort();
  void DeleteGlyphMappings(int32_t aGlyphIndex);
  void InsertGlyphMappings(int32_t aGlyphIndex);
  void Swap(int32_t aIndex1, int32_t aIndex2);
  bool RemoveInvalidMappings(int32_t aNumberOfGlyphs);
  void CopyFromMacintoshRomanToSymbol();
  // Per entry from the last to the first: a 16-bit count and the 32-bit
  // codes mapped to the glyph (big-endian).
  void SaveGlyphMappingsToStream(TStream& aStream, int32_t aGlyphIndex) const;
  void LoadGlyphMappingsFromStream(TStream& aStream, int32_t aGlyphIndex);
  // One 16-bit count, then per mapping platform, encoding and code.
  void SaveToOtherFontGlyphMappingsToStream(TStream& aStream, int32_t aGlyphIndex) const;

  uint16_t FTableVersionNumber = 0;
  int32_t FInitialNumGlyphs = 0;

private:
  TCmapEncodingTableEntry& Insert(uint16_t aPlatformID, uint16_t aEncodingID);

  std::vector<std::unique_ptr<TCmapEncodingTableEntry>> fEntries;
};

// What the character import hands to the font: its characters in the order
// they were taken (the first mapping of a code wins), the symbol and
// last-resort findings and the variation sequences with their glyphs.
struct TCmapImportResult {
  struct TCharacter {
    int64_t Codepoint = 0;
    int32_t GlyphIndex = 0;
  };
  std::vector<TCharacter> Characters;
  bool IsSymbol = false;
  bool LastResort = false;
  std::vector<TVariationSequence> Sequences;  // glyph indexes resolved
};

// aGlyph0IsNotdef: glyph 0 is unnamed or named ".notdef" (mappings to it
// are then skipped when the font has glyphs).
TCmapImportResult ImportCmap(const TTableCmap& aCmap, int32_t aNumberOfGlyphs, bool aGlyph0IsNotdef);

} // namespace qv::fontengine
