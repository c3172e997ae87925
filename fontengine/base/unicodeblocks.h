#pragma once
// The Unicode blocks of Blocks.txt with the number of named characters in
// each, and the character map of one font as the character grid shows it:
// the blocks the font covers (Basic Latin (26 of 95)), rows of a chosen
// width, and for each cell its character and glyph, read from the font's raw
// 'cmap' subtable (formats 0, 2, 4, 12 and 13).
//
// The subtable is checked when it is handed over: counts and offsets that
// point past its bytes leave the grid empty with a warning, ranges that are
// empty, beyond Unicode or out of order are left out with a warning, and
// no lookup ever reads past the bytes.
#include "fontengine/base/unicodenames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TUnicodeBlock {
public:
  std::string CharNameFirst;  // name of the first named character
  std::string CharNameLast;   // name of the last named character
  int32_t StartCode = 0;
  int32_t EndCode = 0;  // inclusive
  int32_t LastChar = 0;  // the last named character
  std::string BlockName;
  int32_t Size = 0;       // named characters
  int32_t CharCount = 0;  // characters to show
  bool HasKnownUnicodeNames = false;

  void MarkKnownChar(const TUnicodeMapping& aMapping);
  // Blocks with fewer than three named characters (ranges the character
  // table knows by their ends) and the private-use blocks show their whole
  // span up to the last named character.
  void CalcSizeAndKnown();
};

class TUnicodeBlocks {
public:
  TUnicodeBlocks();
  TUnicodeBlocks(const TUnicodeBlocks&) = delete;
  TUnicodeBlocks& operator=(const TUnicodeBlocks&) = delete;

  // Parses Blocks.txt from the stream's position; bad lines are dropped.
  void LoadFromStream(TStream& aStream);
  // A missing file gives an empty list.
  void LoadFromFile(const std::string& aFileName);

  void Clear() { fBlocks.clear(); }
  int32_t Count() const { return static_cast<int32_t>(fBlocks.size()); }
  // The list's index error outside 0 .. Count - 1.
  const TUnicodeBlock& Items(int32_t aIndex) const;

  // The first block holding the code point; nullptr when none.
  const TUnicodeBlock* GetUnicodeBlock(int64_t aCodePoint) const;
  // A symbol font's code points fall into the symbol blocks (nothing for 0
  // and above 0xFFFF); otherwise aCurrent when it holds the code point, else
  // GetUnicodeBlock.
  const TUnicodeBlock* GetUnicodeBlockByValue(const TUnicodeBlock* aCurrent, bool aIsSymbol, int64_t aCodePoint) const;
  // The source's blocks with a "Reserved" block in every gap from 0 on.
  void Extend(const TUnicodeBlocks& aSource);
  // Counts the named characters of every block (controls excluded).
  void CalculateBlockSizes(const TUnicodeNames& aNames);

  const TUnicodeBlock& SymbolUnicodeBlockBefore() const { return *fSymbolUnicodeBlockBefore; }
  const TUnicodeBlock& SymbolUnicodeBlock() const { return *fSymbolUnicodeBlock; }
  const TUnicodeBlock& SymbolUnicodeBlockAfter() const { return *fSymbolUnicodeBlockAfter; }
  const TUnicodeBlock& NonUnicodeBlock() const { return *fNonUnicodeBlock; }
  const TUnicodeBlock& PRCBlock() const { return *fPRCBlock; }
  const TUnicodeBlock& Big5Block() const { return *fBig5Block; }
  const TUnicodeBlock& WansungBlock() const { return *fWansungBlock; }
  const TUnicodeBlock& AdobeWestern2UnicodeBlock() const { return *fAdobeWestern2UnicodeBlock; }

private:
  TUnicodeBlock& Append(int32_t aStart, int32_t aEnd, int32_t aSize, std::string aName);
  TUnicodeBlock* FindBlock(int64_t aCodePoint) const;

  std::vector<std::unique_ptr<TUnicodeBlock>> fBlocks;
  std::unique_ptr<TUnicodeBlock> fSymbolUnicodeBlockBefore, fSymbolUnicodeBlock, fSymbolUnicodeBlockAfter,
      fNonUnicodeBlock, fPRCBlock, fBig5Block, fWansungBlock, fAdobeWestern2UnicodeBlock;
};

// The process-wide blocks: the compiled-in "Blocks.txt" with the sizes
// counted over UnicodeNames(), on first use; only read afterwards.
const TUnicodeBlocks& UnicodeBlocks();

// A block the font covers and how many of its characters it covers.
class TAvailableUnicodeBlock {
public:
  TAvailableUnicodeBlock(const TUnicodeBlock& aBlock, int32_t aFirstCharacter);
  // A block of its own (fFreeBlock).
  TAvailableUnicodeBlock(std::unique_ptr<TUnicodeBlock> aBlock, int32_t aFirstCharacter);

  const TUnicodeBlock& Block() const { return *fBlock; }
  int32_t GetMaxSizeAndCharacterDisplayCount() const;

  int32_t fFirstCharacter = 0;  // first covered character
  int32_t fDisplayCount = 0;    // covered characters
  bool fFreeBlock = false;

private:
  std::unique_ptr<TUnicodeBlock> fOwnedBlock;
  const TUnicodeBlock* fBlock;
};

// One cell of the character grid: GlyphIndex negative for none, CharMapping
// -1 for none.
struct TGlyphIndexAndCharMapping {
  int32_t GlyphIndex = -1;
  int64_t CharMapping = -1;
};

struct TCharacterMappingInfo {
  int32_t GlyphIndex = -1;
  int32_t UnicodeMappingIndex = -1;  // position among all covered characters
  int64_t PreviousCharacterValue = -1;
  int64_t NextCharacterValue = -1;
};

// The Adobe Western 2 character set (245 code points) of Type 1 fonts.
int32_t AdobeWestern2Code(int32_t aIndex);   // -1 outside 0 .. 244
int32_t AdobeWestern2Index(int32_t aCodePoint);  // the last index holding it, -1 when absent

class TFontCharacterMappings {
public:
  static constexpr int32_t kFontTypeType1 = 5;

  TFontCharacterMappings();
  ~TFontCharacterMappings();
  TFontCharacterMappings(const TFontCharacterMappings&) = delete;
  TFontCharacterMappings& operator=(const TFontCharacterMappings&) = delete;
  TFontCharacterMappings(TFontCharacterMappings&&) noexcept;
  TFontCharacterMappings& operator=(TFontCharacterMappings&&) noexcept;

  void Clear();
  // Takes over one font's 'cmap' subtable (from its format field) and
  // builds the covered blocks. A font that is not Type 1 needs the data:
  // without it the grid stays empty and a fatal log record is written.
  void Rebuild(int32_t aFontId, std::string_view aFullFontName, int32_t aFontType, int32_t aNumberOfGlyphs,
               std::string_view aCmapData, int32_t aEncodingId, int32_t aPlatformId);

  int32_t GetUnicodeBlockCount() const { return static_cast<int32_t>(fAvailableBlocks.size()); }
  // The list's index error outside the range.
  const TAvailableUnicodeBlock& GetUnicodeBlock(int32_t aIndex) const;
  int64_t GetNumberOfCharacters() const;
  void GetGridCounts(int32_t aColumns, int32_t& aRows, int32_t& aCharacters) const;
  // The index of the block shown at the row (-1 and nullptr when none).
  int32_t FindBlockAtRow(int32_t aColumns, int32_t aRow, int32_t& aRowInBlock,
                         const TAvailableUnicodeBlock*& aBlock) const;
  bool IsBlockStartRow(int32_t aColumns, int32_t aRow) const;
  // "Basic Latin (26 of 95)"; "Font not available" without blocks.
  std::string GetBlockCaption(int32_t aColumns, int32_t aRow) const;
  void GetGlyphAtGridCell(int32_t aColumns, int32_t aColumn, int32_t aRow, TGlyphIndexAndCharMapping& aMapping) const;
  // The aOffset-th (0-based) covered character at or after aStartCharacter
  // with its glyph; a Windows PRC, Big5 or Wansung map gives its character
  // in Unicode.
  void GetGlyphIndexFromGridUnicodeBlock(int64_t aStartCharacter, int64_t aOffset,
                                         TGlyphIndexAndCharMapping& aMapping) const;
  // Glyph, position and neighbours of a character (formats 4, 12 and 13).
  void GetGlyphIndexFromStream(int64_t aCodePoint, TCharacterMappingInfo& aInfo) const;

  bool IsType1() const { return fIsType1; }
  int32_t PlatformId() const { return fPlatformId; }
  int32_t EncodingId() const { return fEncodingId; }
  int32_t NumGlyphs() const { return fNumGlyphs; }
  int32_t Format() const { return fFormat; }
  // Why the last Rebuild left out ranges or the whole subtable; empty when
  // the subtable was sound.
  const std::string& Warning() const { return fWarning; }

private:
  struct TRange {
    int32_t First = 0;
    int32_t Last = 0;
    uint32_t Source = 0;  // segment index (4), subheader offset (2), group offset (12, 13)
    int64_t Before = 0;   // characters of the ranges in front
  };

  void BuildUnicodeBlocksFromStream();
  // False for a subtable whose counts or offsets run past its bytes.
  bool ReadRanges(int32_t& aSkipped);
  void AddRange(int32_t aFirst, int32_t aLast, uint32_t aSource);
  void AddCharacterRange(int32_t aFirst, int32_t aLast);
  int32_t GlyphOf(const TRange& aRange, int32_t aCode) const;
  const TRange* RangeOf(int64_t aCodePoint) const;
  void Warn(std::string aText);

  std::vector<uint8_t> fData;  // exactly the subtable's bytes
  bool fHasData = false;
  std::vector<std::unique_ptr<TAvailableUnicodeBlock>> fAvailableBlocks;
  std::unique_ptr<TUnicodeBlocks> fExtendedBlocks;
  std::vector<TRange> fRanges;
  bool fIsType1 = false;
  int32_t fPlatformId = 0;
  int32_t fEncodingId = 0;
  int32_t fNumGlyphs = 0;
  int32_t fFormat = -1;
  std::string fWarning;
};

} // namespace qv::fontengine
