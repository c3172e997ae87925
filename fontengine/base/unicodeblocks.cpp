/*
 * Turns a font's raw character map into ascending code ranges, counts them into named blocks and
 * answers which character and glyph belong to a grid cell. Rebuild copies the subtable bytes,
 * ReadRanges checks them and fills fRanges, and AddCharacterRange spreads those ranges over
 * fAvailableBlocks. The grid queries first find the block at a row and then step through fRanges
 * from that block's start, so both lists must describe the same characters in the same order. Type
 * 1 fonts bypass the ranges and use the fixed Adobe Western 2 table. Block definitions are parsed
 * once for the process, and a font works on its own copy with the gaps filled.
 */
#include "fontengine/base/unicodeblocks.h"

#include "fontengine/base/codepages.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>

namespace qv::fontengine {

namespace {

// The characters Adobe Western 2 adds after U+0020-U+007E, U+00A1-U+00AC and U+00AE-U+00FF.
constexpr std::array<uint16_t, 56> kAdobeWestern2Tail = {
    0x0131, 0x0141, 0x0142, 0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E, 0x0192, 0x02C6, 0x02C7, 0x02D8,
    0x02D9, 0x02DA, 0x02DB, 0x02DC, 0x02DD, 0x03C0, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E,
    0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x2044, 0x20AC, 0x2113, 0x2122, 0x2126, 0x212E, 0x2202,
    0x2206, 0x220F, 0x2211, 0x2212, 0x221A, 0x221E, 0x222B, 0x2248, 0x2260, 0x2264, 0x2265, 0x25CA, 0xFB01, 0xFB02};

// The three parts give 95 + 12 + 82 characters and the tail 56, exactly 245. The fill writes
// t[i++] unchecked, so a change to the tail needs the array size changed in step, here, in
// AdobeWestern2Code and in the 245 of the Type 1 block.
const std::array<int32_t, 245>& AdobeWestern2Table() {
  static const std::array<int32_t, 245> table = [] {
    std::array<int32_t, 245> t{};
    size_t i = 0;
    for (int32_t cp = 0x20; cp <= 0xFF; ++cp)
      if (cp <= 0x7E || (cp >= 0xA1 && cp != 0xAD))
        t[i++] = cp;
    for (uint16_t cp : kAdobeWestern2Tail)
      t[i++] = cp;
    return t;
  }();
  return table;
}

std::unique_ptr<TUnicodeBlock> MakeBlock(int32_t aStart, int32_t aEnd, int32_t aSize, std::string aName) {
  auto b = std::make_unique<TUnicodeBlock>();
  b->StartCode = aStart;
  b->EndCode = aEnd;
  b->Size = aSize;
  b->BlockName = std::move(aName);
  return b;
}

// Big-endian reads inside the subtable's bytes; false when they are not there.
class TSubtableBytes {
public:
  // The span does not own the bytes, so a reader must not outlive the fData it was made from or a
  // reassignment of it.
  explicit TSubtableBytes(std::span<const uint8_t> aBytes) : fBytes(aBytes) {}
  uint64_t Size() const { return fBytes.size(); }
  // Comparing aCount with the bytes left, after aOffset is known to fit, avoids a sum that could
  // wrap. With 12 bytes, offset 10 and count 2 pass (2 <= 2), offset 11 and count 2 fail (2 > 1).
  bool Has(uint64_t aOffset, uint64_t aCount) const { return aOffset <= fBytes.size() && aCount <= fBytes.size() - aOffset; }
  // Like the wider reads below, this leaves v untouched when it returns false.
  bool U8(uint64_t aOffset, uint32_t& v) const {
    if (!Has(aOffset, 1))
      return false;
    v = Byte(aOffset);
    return true;
  }
  bool U16(uint64_t aOffset, uint32_t& v) const {
    if (!Has(aOffset, 2))
      return false;
    v = Byte(aOffset) << 8 | Byte(aOffset + 1);
    return true;
  }
  bool U32(uint64_t aOffset, uint32_t& v) const {
    if (!Has(aOffset, 4))
      return false;
    v = Byte(aOffset) << 24 | Byte(aOffset + 1) << 16 | Byte(aOffset + 2) << 8 | Byte(aOffset + 3);
    return true;
  }

private:
  // Does no bounds check itself; callers go through Has first. The uint32_t result keeps the shift
  // by 24 in U32 unsigned.
  uint32_t Byte(uint64_t i) const { return fBytes[static_cast<size_t>(i)]; }
  std::span<const uint8_t> fBytes;
};

bool IsWindowsCodePageMap(int32_t aPlatformId, int32_t aEncodingId) {
  return aPlatformId == 3 && aEncodingId >= 3 && aEncodingId <= 5;
}

} // namespace

// --- TUnicodeBlock ------------------------------------------------------------------------

void TUnicodeBlock::MarkKnownChar(const TUnicodeMapping& aMapping) {
  // Size doubles as the running counter, so it must be 0 before the first call, as
  // CalculateBlockSizes ensures. A block with a single named character gets no CharNameLast from
  // here. LastChar is the highest character only if calls come in ascending order.
  if (Size == 0)
    CharNameFirst = aMapping.UnicodeName;
  else
    CharNameLast = aMapping.UnicodeName;
  ++Size;
  LastChar = aMapping.UnicodeValue;
}

void TUnicodeBlock::CalcSizeAndKnown() {
  if (Size < 3 || StartCode == 0xE000 || StartCode == 0xF0000 || StartCode == 0x100000) {
    HasKnownUnicodeNames = false;
    // LastChar 0 stands for no named character and selects the full span. A block starting at
    // 0x3400 whose only named characters are 0x3400 and 0x4DBF has Size 2 and gets CharCount
    // 0x4DBF - 0x3400 + 1 = 6592.
    CharCount = LastChar > 0 ? LastChar - StartCode + 1 : EndCode - StartCode + 1;
  } else {
    CharCount = Size;
  }
}

// --- TUnicodeBlocks -----------------------------------------------------------------------

TUnicodeBlocks::TUnicodeBlocks()
    : fSymbolUnicodeBlockBefore(MakeBlock(0, 0xEFFF, 0, "Reserved")),
      fSymbolUnicodeBlock(MakeBlock(0xF000, 0xF0FF, 224, "Symbol")),
      fSymbolUnicodeBlockAfter(MakeBlock(0xF100, 0xFFFF, 0, "Reserved")),
      fNonUnicodeBlock(MakeBlock(0, 255, 256, "ANSI character set")),
      fPRCBlock(MakeBlock(0, 0xFFFF, 24068, "Simplified Chinese")),
      fBig5Block(MakeBlock(0, 0xFFFF, 19849, "Traditional Chinese")),
      fWansungBlock(MakeBlock(0, 0xFFFF, 17364, "Korean")),
      fAdobeWestern2UnicodeBlock(MakeBlock(0, 244, 245, "Adobe Western 2")) {}

// The reference survives later appends, because the vector moves only the unique_ptrs and not the
// blocks; clearing the list ends it.
TUnicodeBlock& TUnicodeBlocks::Append(int32_t aStart, int32_t aEnd, int32_t aSize, std::string aName) {
  fBlocks.push_back(MakeBlock(aStart, aEnd, aSize, std::move(aName)));
  return *fBlocks.back();
}

void TUnicodeBlocks::LoadFromStream(TStream& aStream) {
  Clear();
  const std::string text = ReadStreamText(aStream);
  ForEachLine(text, [this](std::string_view aLine) {
    // For "0000..007F; Basic Latin" start becomes "0000", the field up to the semicolon is the end
    // code, and what remains in rest is the name.
    const size_t dots = aLine.find("..");
    const std::string_view start = Trim(aLine.substr(0, dots));
    // Without ".." dots is npos and substr returns the whole line, so comment lines are recognised
    // with or without dots in them.
    if (start.empty() || start.front() == '#')
      return;
    std::string_view rest = dots == std::string_view::npos ? std::string_view() : aLine.substr(dots + 2);
    const std::string_view end = Trim(NextField(rest, ';'));
    int32_t first = 0, last = 0;
    if (!TryParseHex(start, first))
      first = 0;
    if (!TryParseHex(end, last))
      last = 0;
    // Size stays 0 until CalculateBlockSizes counts the names.
    Append(first, last, 0, std::string(Trim(rest)));
  });
}

void TUnicodeBlocks::LoadFromFile(const std::string& aFileName) {
  // The error_code overload reports failure by returning false instead of throwing, so a directory
  // or an unreachable path also ends in the empty list.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(aFileName, ec)) {
    fBlocks.clear();
    return;
  }
  TFileStream file(aFileName, fmOpenRead);
  LoadFromStream(file);
}

const TUnicodeBlock& TUnicodeBlocks::Items(int32_t aIndex) const { return OwnedItemAt(fBlocks, aIndex); }

// Returns a mutable block from a const method, which CalculateBlockSizes needs for counting; the
// public GetUnicodeBlock hands it out as const.
TUnicodeBlock* TUnicodeBlocks::FindBlock(int64_t aCodePoint) const {
  for (const auto& b : fBlocks)
    if (b->StartCode <= aCodePoint && aCodePoint <= b->EndCode)
      return b.get();
  return nullptr;
}

const TUnicodeBlock* TUnicodeBlocks::GetUnicodeBlock(int64_t aCodePoint) const { return FindBlock(aCodePoint); }

const TUnicodeBlock* TUnicodeBlocks::GetUnicodeBlockByValue(const TUnicodeBlock* aCurrent, bool aIsSymbol,
                                                            int64_t aCodePoint) const {
  if (aIsSymbol) {
    if (aCodePoint >= 1 && aCodePoint <= 0xEFFF)
      return fSymbolUnicodeBlockBefore.get();
    if (aCodePoint >= 0xF000 && aCodePoint <= 0xF0FF)
      return fSymbolUnicodeBlock.get();
    if (aCodePoint >= 0xF100 && aCodePoint <= 0xFFFF)
      return fSymbolUnicodeBlockAfter.get();
    return nullptr;
  }
  // A shortcut for callers walking neighbouring characters: it saves the linear search. aCurrent
  // is not checked for membership in this list.
  if (aCurrent && aCurrent->StartCode <= aCodePoint && aCodePoint <= aCurrent->EndCode)
    return aCurrent;
  return GetUnicodeBlock(aCodePoint);
}

// The source must be another object, since the own list is emptied first, and its blocks must
// ascend for the gap test to work. Blocks 0x0000-0x007F and 0x0100-0x017F get a "Reserved"
// 0x0080-0x00FF between them. Nothing is added behind the last block; AddCharacterRange handles
// codes beyond it.
void TUnicodeBlocks::Extend(const TUnicodeBlocks& aSource) {
  fBlocks.clear();
  int64_t next = 0;
  for (const auto& b : aSource.fBlocks) {
    if (b->StartCode > next)
      Append(static_cast<int32_t>(next), b->StartCode - 1, 0, "Reserved");
    // Only these four fields are carried over; character names, LastChar, CharCount and
    // HasKnownUnicodeNames keep their defaults in the copy.
    Append(b->StartCode, b->EndCode, b->Size, b->BlockName);
    next = int64_t{b->EndCode} + 1;
  }
}

void TUnicodeBlocks::CalculateBlockSizes(const TUnicodeNames& aNames) {
  for (auto& b : fBlocks) {
    // Starts as true because CalcSizeAndKnown only ever takes the flag away.
    b->HasKnownUnicodeNames = true;
    b->Size = 0;
  }
  // The characters come in code point order: most fall into the block of
  // the one before.
  TUnicodeBlock* current = nullptr;
  for (int32_t i = 0; i < aNames.Count(); ++i) {
    const TUnicodeMapping& m = aNames.Items(i);
    if (m.GeneralCategory == gcControl)
      continue;
    if (!current || m.UnicodeValue < current->StartCode || m.UnicodeValue > current->EndCode)
      current = FindBlock(m.UnicodeValue);
    if (current)
      current->MarkKnownChar(m);
  }
  for (auto& b : fBlocks)
    b->CalcSizeAndKnown();
}

const TUnicodeBlocks& UnicodeBlocks() {
  // A function-local static is initialised once even when several threads get here first; the
  // others wait for it.
  static const auto blocks =
      MakeUnicodeTable<TUnicodeBlocks>("Blocks.txt", [](auto& b) { b.CalculateBlockSizes(UnicodeNames()); });
  return *blocks;
}

// --- TAvailableUnicodeBlock ------------------------------------------------------------------

TAvailableUnicodeBlock::TAvailableUnicodeBlock(const TUnicodeBlock& aBlock, int32_t aFirstCharacter)
    : fFirstCharacter(aFirstCharacter), fBlock(&aBlock) {}

// fBlock reads fOwnedBlock, which works because the class declares fOwnedBlock first and members
// are initialised in declaration order. The other constructor only borrows its block, so that
// block must outlive the object.
TAvailableUnicodeBlock::TAvailableUnicodeBlock(std::unique_ptr<TUnicodeBlock> aBlock, int32_t aFirstCharacter)
    : fFirstCharacter(aFirstCharacter), fFreeBlock(true), fOwnedBlock(std::move(aBlock)), fBlock(fOwnedBlock.get()) {}

int32_t TAvailableUnicodeBlock::GetMaxSizeAndCharacterDisplayCount() const {
  // A font can cover more characters than the block has named ones. A "Reserved" block has Size 0,
  // so five covered characters are shown as "5 of 5" and not "5 of 0".
  return std::max(fBlock->Size, fDisplayCount);
}

int32_t AdobeWestern2Code(int32_t aIndex) {
  return aIndex >= 0 && aIndex < 245 ? AdobeWestern2Table()[static_cast<size_t>(aIndex)] : -1;
}

// Translates a code point to its cell position, the reverse of AdobeWestern2Code: 0x41 gives 0x41
// - 0x20 = 33, and 0xFB02 gives 244.
int32_t AdobeWestern2Index(int32_t aCodePoint) {
  const auto& t = AdobeWestern2Table();
  for (size_t i = t.size(); i-- > 0;)
    if (t[i] == aCodePoint)
      return static_cast<int32_t>(i);
  return -1;
}

// --- TFontCharacterMappings ---------------------------------------------------------------------

TFontCharacterMappings::TFontCharacterMappings() : fExtendedBlocks(std::make_unique<TUnicodeBlocks>()) {}

TFontCharacterMappings::~TFontCharacterMappings() = default;
// Moving keeps the blocks at their heap addresses, so the pointers held in fAvailableBlocks stay
// valid. The source loses fExtendedBlocks, which Clear and Rebuild dereference, so it must be
// assigned a new value before either is called on it.
TFontCharacterMappings::TFontCharacterMappings(TFontCharacterMappings&&) noexcept = default;
TFontCharacterMappings& TFontCharacterMappings::operator=(TFontCharacterMappings&&) noexcept = default;

void TFontCharacterMappings::Clear() {
  fData.clear();
  fHasData = false;
  // These entries point at blocks owned by fExtendedBlocks and therefore have to go whenever that
  // list is emptied. The fixed blocks, such as the Adobe Western 2 one, are separate members and
  // survive Clear.
  fAvailableBlocks.clear();
  fExtendedBlocks->Clear();
  fRanges.clear();
  fNumGlyphs = 0;
  fFormat = -1;
  fWarning.clear();
}

void TFontCharacterMappings::Rebuild(int32_t aFontId, std::string_view aFullFontName, int32_t aFontType,
                                     int32_t aNumberOfGlyphs, std::string_view aCmapData, int32_t aEncodingId,
                                     int32_t aPlatformId) {
  if (aFontType != kFontTypeType1 && aCmapData.empty()) {
    Clear();
    TLogCollector::LogFatal("Unexpected summary for font (ffn: %s) with fontid %d - %d, as we need CMAPData!!!",
                            {aFullFontName, aFontId, aFontType});
    return;
  }
  Clear();
  // The bytes are copied, so the caller's buffer may go away afterwards; fRanges holds positions
  // within this copy.
  fData.assign(aCmapData.begin(), aCmapData.end());
  fHasData = true;
  fPlatformId = aPlatformId;
  fEncodingId = aEncodingId;
  fIsType1 = aFontType == kFontTypeType1;
  fNumGlyphs = aNumberOfGlyphs;
  BuildUnicodeBlocksFromStream();
}

void TFontCharacterMappings::Warn(std::string aText) {
  // The collector must get the text before it is moved into fWarning.
  TWarningCollector::Add(aText);
  fWarning = std::move(aText);
}

void TFontCharacterMappings::AddRange(int32_t aFirst, int32_t aLast, uint32_t aSource) {
  // Before is a running total: 0x20-0x7E gets 0, 0xA0-0xFF gets 95, and a third range would get 95
  // + 96 = 191. The grid lookup searches on it.
  const int64_t before = fRanges.empty() ? 0 : fRanges.back().Before + fRanges.back().Last - fRanges.back().First + 1;
  fRanges.push_back({aFirst, aLast, aSource, before});
}

bool TFontCharacterMappings::ReadRanges(int32_t& aSkipped) {
  const TSubtableBytes b(fData);
  aSkipped = 0;
  // Ranges must be non-empty, within Unicode and each above the one before:
  // the cell walk relies on that order, and it bounds the counts.
  const auto add = [&](uint32_t aFirst, uint32_t aLast, uint32_t aSource) {
    // An overlap counts as unordered: after 0x20-0x7E a range starting at 0x7E is skipped whole.
    // The upper limit also guarantees that the casts to int32_t below keep the value.
    if (aLast < aFirst || aLast > 0x10FFFF || (!fRanges.empty() && aFirst <= uint32_t(fRanges.back().Last))) {
      ++aSkipped;
      return;
    }
    AddRange(static_cast<int32_t>(aFirst), static_cast<int32_t>(aLast), aSource);
  };
  uint32_t format = 0;
  if (!b.U16(0, format))
    return false;
  // Set before the size checks so that the warning about a damaged table can name the format; it
  // stays -1 when even these two bytes are missing.
  fFormat = static_cast<int32_t>(format);
  switch (format) {
  case 0:
    if (!b.Has(6, 256))
      return false;
    // All 256 codes count as covered, including those whose glyph byte is 0.
    add(0, 255, 0);
    return true;
  case 2: {
    constexpr uint32_t kSubHeaders = 6 + 512;
    if (!b.Has(6, 512))
      return false;
    bool zeroKeySeen = false;
    for (uint32_t high = 0; high < 256; ++high) {
      uint32_t key = 0;
      b.U16(6 + 2 * high, key);
      // High bytes with key 0 share the first subheader, which describes the single-byte codes.
      // Adding it for just the first of them keeps those characters from reappearing under other
      // high bytes.
      if (key == 0) {
        if (zeroKeySeen)
          continue;
        zeroKeySeen = true;
      }
      // Rounds the key down to the start of an 8-byte subheader: key 21 gives 16, so sub is 518 +
      // 16 = 534.
      const uint32_t sub = kSubHeaders + key / 8 * 8;
      uint32_t firstCode = 0, entryCount = 0, rangeOffset = 0;
      if (!b.U16(sub, firstCode) || !b.U16(sub + 2, entryCount) || !b.U16(sub + 6, rangeOffset))
        return false;
      if (entryCount == 0)
        continue;
      // Keeping the entries within one low byte makes the ranges of successive high bytes ascend
      // without overlap. rangeOffset counts from its own field at sub + 6. High byte 0x81 with
      // firstCode 0x40 and 0xBF entries becomes 0x8140-0x81FE.
      if (firstCode + entryCount > 256 || !b.Has(uint64_t{sub} + 6 + rangeOffset, 2 * uint64_t{entryCount}))
        return false;
      add(high * 256 + firstCode, high * 256 + firstCode + entryCount - 1, sub);
    }
    return true;
  }
  case 4: {
    uint32_t segCountX2 = 0;
    if (!b.U16(6, segCountX2))
      return false;
    const uint32_t n = segCountX2 / 2;
    // Covers four arrays of n 16-bit values and the 2-byte pad after the first. For n = 2 they
    // start at 14, 20, 24 and 28 and end at 32. After this check the array reads in the loop
    // cannot fail, so their results are ignored.
    if (!b.Has(14, 8 * uint64_t{n} + 2))
      return false;
    // The last segment (0xFFFF) is no range of characters.
    for (uint32_t i = 0; i + 1 < n; ++i) {
      uint32_t end = 0, start = 0, rangeOffset = 0;
      b.U16(14 + 2 * i, end);
      b.U16(16 + 2 * n + 2 * i, start);
      b.U16(16 + 6 * n + 2 * i, rangeOffset);
      // A non-zero rangeOffset counts from its own position in the array and leads to one 16-bit
      // glyph entry per character, all of which must be present. Reversed segments skip the check
      // because add drops them anyway.
      if (rangeOffset != 0 && end >= start &&
          !b.Has(uint64_t{16} + 6 * n + 2 * i + rangeOffset, 2 * (uint64_t{end} - start + 1)))
        return false;
      add(start, end, i);
    }
    return true;
  }
  case 12:
  case 13: {
    uint32_t groups = 0;
    if (!b.U32(12, groups))
      return false;
    // The 64-bit product matters: 0x15555556 groups of 12 bytes would wrap to 8 in 32 bits and
    // pass. The check also bounds the loop by the real amount of data.
    if (!b.Has(16, 12 * uint64_t{groups}))
      return false;
    for (uint32_t i = 0; i < groups; ++i) {
      uint32_t start = 0, end = 0;
      b.U32(16 + 12 * uint64_t{i}, start);
      b.U32(20 + 12 * uint64_t{i}, end);
      add(start, end, 16 + 12 * i);
    }
    return true;
  }
  default:
    // An unsupported format is not treated as damage: it yields no ranges and no warning.
    return true;
  }
}

void TFontCharacterMappings::BuildUnicodeBlocksFromStream() {
  fAvailableBlocks.clear();
  fRanges.clear();
  // The copy is made once after a Clear, which emptied the list.
  if (fExtendedBlocks->Count() == 0)
    fExtendedBlocks->Extend(UnicodeBlocks());
  if (fIsType1) {
    auto block = std::make_unique<TAvailableUnicodeBlock>(fExtendedBlocks->AdobeWestern2UnicodeBlock(), 0);
    block->fDisplayCount = 245;
    fAvailableBlocks.push_back(std::move(block));
    return;
  }
  if (!fHasData) {
    TLogCollector::LogError("TFontCharacterMappings.BuildUnicodeBlocksFromStream while not Assigned(fPointerStream)!!!");
    throw Exception("Boo boo!");
  }
  int32_t skipped = 0;
  if (!ReadRanges(skipped)) {
    Warn(qv::Format("The font's character map (format %d) is damaged: its counts or offsets run past its %d bytes; "
                "no characters are shown.",
                {fFormat, fData.size()}));
    // Ranges read before the damage was found must go too, or character lookups would still answer
    // from them while the grid is empty.
    fRanges.clear();
    return;
  }
  if (skipped > 0)
    Warn(qv::Format("The font's character map (format %d) has %d empty, out-of-range or unordered ranges; they are "
                "left out.",
                {fFormat, skipped}));
  // Because the ranges ascend, new blocks are appended in the order of their characters, which the
  // grid relies on.
  for (const TRange& r : fRanges)
    AddCharacterRange(r.First, r.Last);
  if (IsWindowsCodePageMap(fPlatformId, fEncodingId)) {
    // The codes of these maps are not Unicode, so the blocks just counted mean nothing. The total
    // is taken from them before they are replaced by one block starting at 0, in which a cell's
    // offset is simply the position among all ranges.
    const int64_t count = GetNumberOfCharacters();
    const TUnicodeBlock& block = fEncodingId == 3   ? fExtendedBlocks->PRCBlock()
                                 : fEncodingId == 4 ? fExtendedBlocks->Big5Block()
                                                    : fExtendedBlocks->WansungBlock();
    fAvailableBlocks.clear();
    auto available = std::make_unique<TAvailableUnicodeBlock>(block, 0);
    available->fDisplayCount = static_cast<int32_t>(count);
    fAvailableBlocks.push_back(std::move(available));
  }
}

// Splits a range at block ends. With blocks 0x00-0x7F and 0x80-0xFF, the range 0x70-0x90 adds 16
// characters to the first and 17 to the second.
void TFontCharacterMappings::AddCharacterRange(int32_t aFirst, int32_t aLast) {
  int32_t first = aFirst;
  for (;;) {
    TAvailableUnicodeBlock* available = nullptr;
    // Searched from the back because ascending ranges mostly continue in the block added last.
    for (auto it = fAvailableBlocks.rbegin(); it != fAvailableBlocks.rend() && !available; ++it)
      if ((*it)->Block().StartCode <= first && first <= (*it)->Block().EndCode)
        available = it->get();
    if (!available) {
      // A code beyond the block list gets a one-character block of its own, so three such codes in
      // a row produce three "Unknown" blocks.
      if (const TUnicodeBlock* block = fExtendedBlocks->GetUnicodeBlock(first))
        fAvailableBlocks.push_back(std::make_unique<TAvailableUnicodeBlock>(*block, first));
      else
        fAvailableBlocks.push_back(std::make_unique<TAvailableUnicodeBlock>(MakeBlock(first, first, 1, "Unknown"), first));
      available = fAvailableBlocks.back().get();
    }
    const int32_t end = available->Block().EndCode;
    if (end < aLast) {
      available->fDisplayCount += end - first + 1;
      first = end + 1;
    } else {
      available->fDisplayCount += aLast - first + 1;
      return;
    }
  }
}

const TAvailableUnicodeBlock& TFontCharacterMappings::GetUnicodeBlock(int32_t aIndex) const {
  return OwnedItemAt(fAvailableBlocks, aIndex);
}

int64_t TFontCharacterMappings::GetNumberOfCharacters() const {
  int64_t n = 0;
  for (const auto& b : fAvailableBlocks)
    if (b->fDisplayCount > 0)
      n += b->fDisplayCount;
  return n;
}

void TFontCharacterMappings::GetGridCounts(int32_t aColumns, int32_t& aRows, int32_t& aCharacters) const {
  aRows = 0;
  aCharacters = 0;
  for (const auto& b : fAvailableBlocks) {
    aCharacters += b->fDisplayCount;
    // Each block starts on a new row, so its rows are rounded up separately: 95 characters in 16
    // columns take (95 - 1) / 16 + 1 = 6 rows.
    if (aColumns > 0 && b->fDisplayCount > 0)
      aRows += (b->fDisplayCount - 1) / aColumns + 1;
  }
}

int32_t TFontCharacterMappings::FindBlockAtRow(int32_t aColumns, int32_t aRow, int32_t& aRowInBlock,
                                               const TAvailableUnicodeBlock*& aBlock) const {
  aRowInBlock = -1;
  aBlock = nullptr;
  if (aColumns <= 0)
    return -1;
  int32_t found = -1;
  int32_t firstRow = 0;
  for (size_t i = 0; i < fAvailableBlocks.size(); ++i) {
    // Keeps the last block that starts at or above the row. With blocks of 95 and 96 characters in
    // 16 columns, row 7 is row 1 of the second. A row past the end also yields the last block,
    // with aRowInBlock beyond its rows, so callers must check the offset.
    if (firstRow > aRow)
      break;
    found = static_cast<int32_t>(i);
    aRowInBlock = aRow - firstRow;
    const int32_t count = fAvailableBlocks[i]->fDisplayCount;
    if (count > 0)
      firstRow += (count - 1) / aColumns + 1;
  }
  if (found >= 0)
    aBlock = fAvailableBlocks[static_cast<size_t>(found)].get();
  return found;
}

bool TFontCharacterMappings::IsBlockStartRow(int32_t aColumns, int32_t aRow) const {
  if (aRow == 0)
    return true;
  if (aColumns <= 0)
    return false;
  int32_t row = 0;
  for (const auto& b : fAvailableBlocks) {
    if (b->fDisplayCount > 0)
      row += (b->fDisplayCount - 1) / aColumns + 1;
    // For two blocks of six rows this accepts rows 6 and 12, so the row just behind the last block
    // counts as a start as well.
    if (row == aRow)
      return true;
  }
  return false;
}

std::string TFontCharacterMappings::GetBlockCaption(int32_t aColumns, int32_t aRow) const {
  if (fAvailableBlocks.empty())
    return "Font not available";
  int32_t rowInBlock = 0;
  const TAvailableUnicodeBlock* block = nullptr;
  if (FindBlockAtRow(aColumns, aRow, rowInBlock, block) < 0)
    return {};
  return qv::Format("%s (%d of %d)",
                {block->Block().BlockName, block->fDisplayCount, block->GetMaxSizeAndCharacterDisplayCount()});
}

void TFontCharacterMappings::GetGlyphAtGridCell(int32_t aColumns, int32_t aColumn, int32_t aRow,
                                                TGlyphIndexAndCharMapping& aMapping) const {
  // Widened before multiplying so that large row numbers do not overflow.
  const int64_t cell = aColumn + int64_t{aColumns} * aRow;
  aMapping = {};
  if (fIsType1) {
    aMapping.GlyphIndex = -1;
    aMapping.CharMapping = cell < 0 || cell > 0x7FFFFFFF ? -1 : AdobeWestern2Code(static_cast<int32_t>(cell));
    return;
  }
  aMapping.GlyphIndex = -2;
  int32_t rowInBlock = 0;
  const TAvailableUnicodeBlock* block = nullptr;
  if (FindBlockAtRow(aColumns, aRow, rowInBlock, block) >= 0) {
    const int64_t offset = aColumn + int64_t{aColumns} * rowInBlock;
    // Fails for the unused cells at the end of a block's last row: with 95 characters in 16
    // columns, row 5 column 15 has offset 95. Such cells get -1 for both values.
    if (offset >= 0 && offset < block->fDisplayCount)
      GetGlyphIndexFromGridUnicodeBlock(block->Block().StartCode, offset, aMapping);
    else
      aMapping.GlyphIndex = -1;
  }
  // A -2 left here means the lookup produced no glyph; the mapping is then replaced by the plain
  // cell number.
  if (aMapping.GlyphIndex == -2)
    aMapping.CharMapping = fAvailableBlocks.empty() ? -1 : cell;
}

void TFontCharacterMappings::GetGlyphIndexFromGridUnicodeBlock(int64_t aStartCharacter, int64_t aOffset,
                                                               TGlyphIndexAndCharMapping& aMapping) const {
  aMapping = {-2, -1};
  if (aOffset < 0)
    return;
  // The ranges ascend and know how many characters precede them, so the
  // walk from the start over aOffset characters is two binary searches.
  auto first = std::lower_bound(fRanges.begin(), fRanges.end(), aStartCharacter,
                                [](const TRange& r, int64_t cp) { return r.Last < cp; });
  if (first == fRanges.end())
    return;
  // With ranges 0x20-0x7E and 0xA0-0xFF, start 0x80 and offset 3 give 95 + 0 + 3 = 98, which is
  // 0xA3. The max covers a start that lies in a gap before the range. As target is never below
  // first->Before, at - 1 is a valid range.
  const int64_t target = first->Before + std::max<int64_t>(0, aStartCharacter - first->First) + aOffset;
  auto at = std::upper_bound(first, fRanges.end(), target, [](int64_t t, const TRange& r) { return t < r.Before; });
  const TRange& r = *(at - 1);
  if (target - r.Before > int64_t{r.Last} - r.First)
    return;
  const int32_t code = static_cast<int32_t>(r.First + (target - r.Before));
  aMapping.CharMapping = code;
  // The glyph is looked up by the font's own code, before a code page character is converted to
  // Unicode below.
  aMapping.GlyphIndex = GlyphOf(r, code);
  if (IsWindowsCodePageMap(fPlatformId, fEncodingId))
    aMapping.CharMapping = CodePageCharToUnicode(code, fEncodingId == 3 ? 936 : fEncodingId == 4 ? 950 : 949);
}

// The result may end below the code point, so the caller has to compare with Last.
const TFontCharacterMappings::TRange* TFontCharacterMappings::RangeOf(int64_t aCodePoint) const {
  // The last range starting at or below the code point.
  auto it = std::upper_bound(fRanges.begin(), fRanges.end(), aCodePoint,
                             [](int64_t cp, const TRange& r) { return cp < r.First; });
  return it == fRanges.begin() ? nullptr : &*(it - 1);
}

void TFontCharacterMappings::GetGlyphIndexFromStream(int64_t aCodePoint, TCharacterMappingInfo& aInfo) const {
  aInfo = {};
  if (fIsType1) {
    aInfo.UnicodeMappingIndex =
        aCodePoint < 0 || aCodePoint > 0x7FFFFFFF ? -1 : AdobeWestern2Index(static_cast<int32_t>(aCodePoint));
    return;
  }
  if (fFormat != 4 && fFormat != 12 && fFormat != 13)
    return;
  const TRange* r = RangeOf(aCodePoint);
  // Without a range at or below the code point, the following neighbour is the start of the first
  // range. For 0x90 between 0x20-0x7E and 0xA0-0xFF the neighbours are 0x7E and 0xA0.
  const TRange* next = r ? r + 1 : fRanges.data();
  const bool covered = r && aCodePoint <= r->Last;
  if (covered) {
    const int32_t glyph = GlyphOf(*r, static_cast<int32_t>(aCodePoint));
    aInfo.GlyphIndex = glyph < 0 ? -1 : glyph;
    aInfo.UnicodeMappingIndex = static_cast<int32_t>(r->Before + aCodePoint - r->First);
    aInfo.PreviousCharacterValue = aCodePoint > r->First ? aCodePoint - 1 : r != fRanges.data() ? (r - 1)->Last : -1;
  } else if (r) {
    aInfo.PreviousCharacterValue = r->Last;
  }
  if (covered && aCodePoint < r->Last)
    aInfo.NextCharacterValue = aCodePoint + 1;
  else if (next < fRanges.data() + fRanges.size())
    aInfo.NextCharacterValue = next->First;
}

// aCode must lie in aRange, since the offsets subtract the range's start unsigned. The result is
// -2 when a read fails or the format is unknown; 0 is the font's missing glyph.
int32_t TFontCharacterMappings::GlyphOf(const TRange& aRange, int32_t aCode) const {
  const TSubtableBytes b(fData);
  uint32_t v = 0, delta = 0, rangeOffset = 0, start = 0;
  switch (fFormat) {
  case 0:
    return b.U8(6 + uint64_t(aCode), v) ? static_cast<int32_t>(v) : -2;
  case 2: {
    const uint32_t sub = aRange.Source;
    if (!b.U16(sub, start) || !b.U16(sub + 4, delta) || !b.U16(sub + 6, rangeOffset))
      return -2;
    const uint64_t at = uint64_t{sub} + 6 + rangeOffset + 2 * (uint64_t(aCode & 0xFF) - start);
    if (!b.U16(at, v))
      return -2;
    // Adding modulo 65536 lets delta act as a negative number: 20 + 0xFFF0 gives 4. A stored 0
    // means no glyph and must not be shifted by delta.
    return static_cast<int32_t>(v == 0 ? 0 : (v + delta) & 0xFFFF);
  }
  case 4: {
    uint32_t segCountX2 = 0;
    if (!b.U16(6, segCountX2))
      return -2;
    const uint64_t n = segCountX2 / 2, i = aRange.Source;
    if (!b.U16(16 + 2 * n + 2 * i, start) || !b.U16(16 + 4 * n + 2 * i, delta) ||
        !b.U16(16 + 6 * n + 2 * i, rangeOffset))
      return -2;
    // Without a glyph array the code itself is shifted: 0x41 with delta 0xFFE3 gives glyph 36.
    if (rangeOffset == 0)
      return static_cast<int32_t>((uint32_t(aCode) + delta) & 0xFFFF);
    if (!b.U16(16 + 6 * n + 2 * i + rangeOffset + 2 * (uint64_t(aCode) - start), v))
      return -2;
    return static_cast<int32_t>(v == 0 ? 0 : (v + delta) & 0xFFFF);
  }
  case 12:
  case 13: {
    uint32_t glyph = 0;
    if (!b.U32(aRange.Source, start) || !b.U32(aRange.Source + 8, glyph))
      return -2;
    // Format 13 uses one glyph for the whole group, while format 12 counts up from it: start
    // 0x4E00 with glyph 100 maps 0x4E05 to 105.
    const int64_t g = fFormat == 13 ? int64_t{glyph} : int64_t{glyph} + (aCode - int64_t{start});
    // An index too large for int32_t becomes -1 rather than -2, so the grid cell keeps its
    // character.
    return g > 0x7FFFFFFF ? -1 : static_cast<int32_t>(g);
  }
  default:
    return -2;
  }
}

} // namespace qv::fontengine
