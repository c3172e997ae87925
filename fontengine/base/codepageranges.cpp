/*
 * Works out the two code page words of a font by counting how many characters of each code page it
 * has glyphs for. TCodePages fetches a named table from the current source, TCodePageList parses
 * it into code points, and the resulting coverage sets a bit, leaves it out or, when unknown,
 * falls back on the bit the font already carries. Symbol fonts skip the tables entirely. The
 * source is shared by the whole process and held in an atomic pointer.
 */
#include "fontengine/base/codepageranges.h"

#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"

#include <array>
#include <atomic>
#include <filesystem>

namespace qv::fontengine {

namespace {

// The characters Windows-1252 places at 0x80..0x9F.
constexpr std::array<int32_t, 27> kWindows1252High = {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E,
                                                      0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019,
                                                      0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
                                                      0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122};

// A bit number of the range word and the table that decides it, named without the ".dat" that
// CodePageCoverage appends.
struct TCodePageBit {
  int Bit;
  const char* Table;
};

// Range 1 bits decided by a table alone, in the order they are tested.
constexpr std::array<TCodePageBit, 4> kRange1Western = {{{1, "MSWC1250"}, {2, "MSWC1251"}, {3, "MSWC1253"},
                                                         {4, "MSWC1254"}}};
constexpr std::array<TCodePageBit, 3> kRange1Later = {{{7, "MSWC1257"}, {8, "MSWC1258"}, {16, "MSWC874"}}};
constexpr std::array<TCodePageBit, 16> kRange2 = {{{16, "MSWC869"}, {17, "MSWC866"}, {18, "MSWC865"},
                                                   {19, "MSWC864"}, {20, "MSWC863"}, {21, "MSWC862"},
                                                   {22, "MSWC861"}, {23, "MSWC860"}, {24, "MSWC857"},
                                                   {25, "MSWC855"}, {26, "MSWC852"}, {27, "MSWC775"},
                                                   {28, "MSWC737"}, {29, "MSWC708"}, {30, "MSWC850"},
                                                   {31, "MSWC437"}}};

std::atomic<const TqvcResourceGroupInline*>& SourceHolder() {
  // Created on first use, so the default source is in place even if a caller gets here during
  // static initialisation.
  static std::atomic<const TqvcResourceGroupInline*> source{&CodePageResources()};
  return source;
}

// Leaves out control characters, 0x7F to 0x9F, and everything from 0xD800 to 0xF8FF, which is the
// surrogates and the private use area.
bool KeepsCodePoint(int32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0x10FFFF);
}

// A covered table sets the bit; an unknown one keeps the font's bit.
uint32_t ApplyCoverage(uint32_t aWord, int aBit, TCodePageCoverage aCoverage, uint32_t aCurrent) {
  // Bits are only ever added. A table that is not covered loses the font's claim simply because
  // the new word never receives the bit.
  const bool on = aCoverage == TCodePageCoverage::cpcCovered ||
                  (aCoverage == TCodePageCoverage::cpcUnknown && IsBitSet(aCurrent, aBit));
  return on ? SetBit(aWord, aBit) : aWord;
}

} // namespace

bool IsWindowsLatin1Character(int32_t cp) {
  if ((cp >= 0 && cp <= 0x7F) || (cp >= 0xA0 && cp <= 0xFF))
    return true;
  for (int32_t c : kWindows1252High)
    if (c == cp)
      return true;
  return false;
}

// --- TCodePageList -------------------------------------------------------------------------

void TCodePageList::ParseCodePageLines(std::string_view aText) {
  Clear();
  ForEachLine(aText, [this](std::string_view aLine) {
    std::string_view rest = aLine;
    // The first field only tells whether the line counts, as empty and '#' lines are skipped; the
    // code point is the second field, in hexadecimal.
    const std::string_view code = NextField(rest, ';');
    if (code.empty() || code.front() == '#')
      return;
    int32_t cp = 0;
    // An unreadable field becomes 0, which KeepsCodePoint rejects, so the line is skipped.
    if (!TryParseHex(NextField(rest, ';'), cp))
      cp = 0;
    if (!KeepsCodePoint(cp) || (FIgnoreLatin1 && IsWindowsLatin1Character(cp)))
      return;
    Add(cp);
  });
}

void TCodePageList::LoadFromStream(TStream& aStream) {
  Clear();
  std::string text;
  try {
    // The stream is read from its start wherever it stands; after writing to a memory stream the
    // position is at the end.
    aStream.SetPosition(0);
    text = ReadStreamText(aStream);
  } catch (const Exception&) {
  }
  // After a failed read the text is still empty, so the list ends up empty and no exception
  // reaches the caller.
  ParseCodePageLines(text);
}

void TCodePageList::LoadFromFile(const std::string& aFileName) {
  Clear();
  std::error_code ec;
  // The error code overload does not throw, so a missing file or a directory just leaves the list
  // empty.
  if (!std::filesystem::is_regular_file(aFileName, ec))
    return;
  std::string text;
  try {
    TFileStream file(aFileName, fmOpenRead);
    text = ReadStreamText(file);
  } catch (const Exception&) {
  }
  ParseCodePageLines(text);
}

// --- TCodePages ---------------------------------------------------------------------------------

void TCodePages::SetSource(const TqvcResourceGroupInline* aSource) { SourceHolder().store(aSource); }

// Null is a valid source: coverage is then unknown for every table, and the font's own bits
// decide.
const TqvcResourceGroupInline* TCodePages::Source() { return SourceHolder().load(); }

TCodePageCoverage TCodePages::CodePageCoverage(std::string_view aTableName, const TCodePageFont& aFont) {
  const TqvcResourceGroupInline* source = Source();
  if (!source)
    return TCodePageCoverage::cpcUnknown;
  try {
    TCodePageList list;
    TMemoryStream stream;
    source->SaveResourceToStream(std::string(aTableName) + ".dat", stream);
    list.LoadFromStream(stream);
    const int32_t n = list.Count();
    // An empty table proves nothing in the font's favour and counts as not covered; it also avoids
    // a threshold of 0 that no hits would meet.
    if (n == 0)
      return TCodePageCoverage::cpcNotCovered;
    int32_t hits = 0;
    // Glyph index 0 is the missing glyph, so only higher indexes count as hits.
    for (int32_t cp : list.Values())
      if (aFont.GlyphIndexByCodepoint(cp) > 0)
        ++hits;
    bool covered = hits > 0;
    // Tables of 1000 or more characters need 14 percent, smaller ones 82. A table of 200 needs 164
    // hits, while one of 7000 needs 980.
    if (n >= 1000 ? hits < n * 14 / 100.0 : hits < n * 82 / 100.0)
      covered = false;
    return covered ? TCodePageCoverage::cpcCovered : TCodePageCoverage::cpcNotCovered;
  } catch (const Exception&) {
    // An Exception while fetching the table means no verdict, so the caller keeps the font's bit.
    return TCodePageCoverage::cpcUnknown;
  }
}

// aCurrent is the font's present word. It settles unknown tables and decides which East Asian bits
// are considered at all.
uint32_t TCodePages::CalculatedCodePageRange1(const TCodePageFont& aFont, uint32_t aCurrent) {
  // A symbol font gets bit 31 alone, without the Latin 1 bit that other fonts always receive.
  if (aFont.IsSymbol())
    return 1u << 31;
  uint32_t r = 1;  // Latin 1
  const auto table = [&](int aBit, const char* aTable) {
    r = ApplyCoverage(r, aBit, CodePageCoverage(aTable, aFont), aCurrent);
  };
  for (const TCodePageBit& b : kRange1Western)
    table(b.Bit, b.Table);
  // Support for the whole Hebrew block sets the bit at once; the table is consulted only
  // otherwise. Arabic below works the same way.
  if (aFont.SupportsCharacterRange(0x0590, 0x05FF))
    r = SetBit(r, 5);
  else
    table(5, "MSWC1255");
  if (aFont.SupportsCharacterRange(0x0600, 0x06FF))
    r = SetBit(r, 6);
  else
    table(6, "MSWC1256");
  for (const TCodePageBit& b : kRange1Later)
    table(b.Bit, b.Table);
  // East Asian code pages stay only where the font claims them; the tables
  // alone add Japanese, and only when no other East Asian bit is set.
  if (IsBitSet(aCurrent, 17))
    r = SetBit(r, 17);
  else if (!IsBitSet(aCurrent, 18) && !IsBitSet(aCurrent, 19) && !IsBitSet(aCurrent, 20))
    table(17, "MSWC932");
  // Unlike bit 17, a claim here is only a precondition: the table must confirm it, or be unknown,
  // for the bit to stay.
  for (const TCodePageBit& b : {TCodePageBit{18, "MSWC936"}, TCodePageBit{19, "MSWC949"}, TCodePageBit{20, "MSWC950"}})
    if (IsBitSet(aCurrent, b.Bit))
      table(b.Bit, b.Table);
  // Bit 21 has no table, so the font's claim is copied.
  if (IsBitSet(aCurrent, 21))
    r = SetBit(r, 21);
  table(29, "MCROMAN");
  table(30, "OEM");
  return r;
}

uint32_t TCodePages::CalculatedCodePageRange2(const TCodePageFont& aFont) {
  if (aFont.IsSymbol())
    return 0;
  const uint32_t current = aFont.CodePageRange2();
  // Starts from 0, and kRange2 covers bits 16 to 31, so bits 0 to 15 are clear whatever the font
  // had there.
  uint32_t r = 0;
  for (const TCodePageBit& b : kRange2)
    r = ApplyCoverage(r, b.Bit, CodePageCoverage(b.Table, aFont), current);
  return r;
}

TCodePageRanges TCodePages::CalculatedCodePageRanges(const TCodePageFont& aFont) {
  return {CalculatedCodePageRange1(aFont, aFont.CodePageRange1()), CalculatedCodePageRange2(aFont)};
}

} // namespace qv::fontengine
