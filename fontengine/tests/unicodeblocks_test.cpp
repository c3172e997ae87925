// Unicode blocks and the character grid of a font: Blocks.txt lines and
// block sizes, grid rows and captions over small format 4 subtables, every
// cell of formats 0, 2, 4, 12 and 13 against `ttx -t cmap`, block captions of
// real fonts against fontTools, and subtables whose counts or offsets lie.
#include "fontengine/base/codepages.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/tests/cmap_builders.h"
#include "fontengine/tests/cmap_helpers.h"
#include "fontengine/tests/text_stream.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
namespace unicodeblocks_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::cmaptest;

// Rebuild takes the encoding before the platform, the reverse of this helper's parameters, and
// both are plain ints, so a swap would compile. The defaults describe a Windows Unicode BMP
// subtable, platform 3 and encoding 1.
TFontCharacterMappings Rebuilt(const std::string& aCmap, int aPlatform = 3, int aEncoding = 1, int aFontType = 2) {
  TFontCharacterMappings m;
  m.Rebuild(7, "Fixture", aFontType, 100, aCmap, aEncoding, aPlatform);
  return m;
}

// Asks for each block's caption at the row where that block starts, so it has to repeat the layout
// rule of the grid: every block begins on a new row.
std::vector<std::string> Captions(const TFontCharacterMappings& m, int32_t aColumns = 16) {
  std::vector<std::string> out;
  int32_t row = 0;
  for (int32_t i = 0; i < m.GetUnicodeBlockCount(); ++i) {
    out.push_back(m.GetBlockCaption(aColumns, row));
    const int32_t count = m.GetUnicodeBlock(i).fDisplayCount;
    // Rounds up to whole rows: 95 characters in 16 columns take 94 / 16 + 1 = 6. An empty block
    // takes none, and without the test it would be given one.
    row += count > 0 ? (count - 1) / aColumns + 1 : 0;
  }
  return out;
}

// Every cell of the grid as code -> glyph, for the cells that show a glyph
// other than 0; the cells on glyph 0 in aZeroCells.
GlyphMap GridGlyphs(const TFontCharacterMappings& m, std::vector<int64_t>* aZeroCells = nullptr) {
  constexpr int32_t kColumns = 16;
  int32_t rows = 0, characters = 0;
  m.GetGridCounts(kColumns, rows, characters);
  GlyphMap out;
  for (int32_t row = 0; row < rows; ++row)
    for (int32_t column = 0; column < kColumns; ++column) {
      TGlyphIndexAndCharMapping cell;
      m.GetGlyphAtGridCell(kColumns, column, row, cell);
      // -2 marks a cell outside all blocks, which must not occur within the reported rows. -1, the
      // unused tail of a block's last row, is allowed and simply skipped.
      EXPECT_NE(cell.GlyphIndex, -2) << "row " << row << " column " << column;
      if (cell.GlyphIndex > 0)
        EXPECT_TRUE(out.emplace(cell.CharMapping, cell.GlyphIndex).second) << cell.CharMapping;
      else if (cell.GlyphIndex == 0 && aZeroCells)
        aZeroCells->push_back(cell.CharMapping);
    }
  return out;
}

TEST(UnicodeBlocks, ParsesBlocksAndCountsNamedCharacters) {
  TUnicodeBlocks blocks;
  // The comment and the empty lines yield no block, and the blank and carriage return after the
  // second name are trimmed.
  texttest::LoadFromText(blocks, "# Blocks\n0000..007F; Basic Latin\n\n0080..00FF; Latin-1 Supplement \r\nXY..00FF;Odd\n");
  ASSERT_EQ(blocks.Count(), 3);
  EXPECT_EQ(blocks.Items(0).StartCode, 0);
  EXPECT_EQ(blocks.Items(0).EndCode, 0x7F);
  EXPECT_EQ(blocks.Items(0).BlockName, "Basic Latin");
  EXPECT_EQ(blocks.Items(1).BlockName, "Latin-1 Supplement");
  EXPECT_EQ(blocks.Items(2).StartCode, 0);  // a start that is no number reads as 0
  // The third block starts at 0 and runs to 0xFF, so it covers 0x80 as well. The earlier block
  // wins, and the pointer comparison shows that the list's own element is returned.
  EXPECT_EQ(blocks.GetUnicodeBlock(0x80), &blocks.Items(1));
  EXPECT_EQ(blocks.GetUnicodeBlock(0x100), nullptr);

  TUnicodeBlocks extended;
  extended.Extend(UnicodeBlocks());
  EXPECT_EQ(extended.GetUnicodeBlock(0x2FE0)->BlockName, "Reserved");  // the gap before U+2FF0
  // A filler block has no size of its own, although it spans the sixteen codes 0x2FE0 to 0x2FEF.
  EXPECT_EQ(extended.GetUnicodeBlock(0x2FE0)->Size, 0);
  EXPECT_EQ(extended.GetUnicodeBlock(0x41)->BlockName, "Basic Latin");
  EXPECT_EQ(extended.Items(extended.Count() - 1).EndCode, 0x10FFFF);

  const TUnicodeBlocks& all = UnicodeBlocks();
  const TUnicodeBlock& latin = *all.GetUnicodeBlock(0x41);
  EXPECT_EQ(latin.Size, 95);  // controls are not counted
  EXPECT_TRUE(latin.HasKnownUnicodeNames);
  EXPECT_EQ(latin.CharNameFirst, "SPACE");
  EXPECT_EQ(latin.CharNameLast, "TILDE");
  const TUnicodeBlock& pua = *all.GetUnicodeBlock(0xE000);
  EXPECT_FALSE(pua.HasKnownUnicodeNames);
  // Without known names the whole range counts: 0xE000 to 0xF8FF is 0x1900 codes.
  EXPECT_EQ(pua.CharCount, 0x1900);
  const TUnicodeBlock& cjk = *all.GetUnicodeBlock(0x4E00);
  EXPECT_FALSE(cjk.HasKnownUnicodeNames);
  EXPECT_EQ(cjk.CharCount, 0x9FFF - 0x4E00 + 1);

  // With the second argument true, codes are sorted into three symbol blocks instead of the
  // Unicode ones: 0xF041 falls in the middle one, 0x41 before it and 0xF100 after it. Code 0 and
  // codes above 0xFFFF have none.
  EXPECT_EQ(all.GetUnicodeBlockByValue(nullptr, true, 0xF041), &all.SymbolUnicodeBlock());
  EXPECT_EQ(all.GetUnicodeBlockByValue(nullptr, true, 0x41), &all.SymbolUnicodeBlockBefore());
  EXPECT_EQ(all.GetUnicodeBlockByValue(nullptr, true, 0xF100), &all.SymbolUnicodeBlockAfter());
  EXPECT_EQ(all.GetUnicodeBlockByValue(nullptr, true, 0), nullptr);
  EXPECT_EQ(all.GetUnicodeBlockByValue(nullptr, true, 0x10000), nullptr);
  // The first argument is a block to try first. 0x42 lies in it, so the same block comes back;
  // 0x391 does not and needs a search.
  EXPECT_EQ(all.GetUnicodeBlockByValue(&latin, false, 0x42), &latin);
  EXPECT_EQ(all.GetUnicodeBlockByValue(&latin, false, 0x391)->BlockName, "Greek and Coptic");
}

TEST(UnicodeBlocks, GridRowsCaptionsAndCells) {
  EXPECT_EQ(Captions(Rebuilt(Format4({{0x20, 0x7E}}))), std::vector<std::string>{"Basic Latin (95 of 95)"});
  EXPECT_EQ(Captions(Rebuilt(Format4({{0x41, 0x5A}}))), std::vector<std::string>{"Basic Latin (26 of 95)"});

  // The ranges hold 95, 10 and 2 codes, 107 in all. The last lies in a gap between named blocks,
  // to bring in a Reserved block.
  const TFontCharacterMappings m = Rebuilt(Format4({{0x20, 0x7E}, {0x391, 0x39A}, {0x2FE0, 0x2FE1}}));
  ASSERT_EQ(m.GetUnicodeBlockCount(), 3);
  EXPECT_EQ(m.GetNumberOfCharacters(), 107);
  int32_t rows = 0, characters = 0;
  m.GetGridCounts(16, rows, characters);
  // Blocks do not share rows: 95 characters need six, and the 10 and the 2 need one each.
  EXPECT_EQ(rows, 6 + 1 + 1);
  EXPECT_EQ(characters, 107);
  // The loop goes one past the last row on purpose: row 8, just below the grid, also counts as a
  // block start.
  for (int32_t row = 0; row < 9; ++row)
    EXPECT_EQ(m.IsBlockStartRow(16, row), row == 0 || row == 6 || row == 7 || row == 8) << row;
  int32_t rowInBlock = 0;
  const TAvailableUnicodeBlock* block = nullptr;
  EXPECT_EQ(m.FindBlockAtRow(16, 6, rowInBlock, block), 1);
  EXPECT_EQ(block->Block().BlockName, "Greek and Coptic");
  EXPECT_EQ(rowInBlock, 0);
  EXPECT_EQ(m.FindBlockAtRow(16, 3, rowInBlock, block), 0);
  EXPECT_EQ(rowInBlock, 3);
  // The total is the number of characters shown, not the sixteen codes of the gap.
  EXPECT_EQ(m.GetBlockCaption(16, 7), "Reserved (2 of 2)");
  EXPECT_EQ(m.GetBlockCaption(16, 6), "Greek and Coptic (10 of 135)");

  TGlyphIndexAndCharMapping cell;
  m.GetGlyphAtGridCell(16, 0, 0, cell);
  EXPECT_EQ(cell.CharMapping, 0x20);
  EXPECT_EQ(cell.GlyphIndex, 1);
  // Row 5, column 14 is cell 5 * 16 + 14 = 94 counted from 0, and 0x20 + 94 is 0x7E.
  m.GetGlyphAtGridCell(16, 14, 5, cell);  // the 95th character
  EXPECT_EQ(cell.CharMapping, 0x7E);
  EXPECT_EQ(cell.GlyphIndex, 95);
  m.GetGlyphAtGridCell(16, 15, 5, cell);  // past the block's characters
  EXPECT_EQ(cell.GlyphIndex, -1);
  m.GetGlyphAtGridCell(16, 2, 6, cell);
  EXPECT_EQ(cell.CharMapping, 0x393);
  m.GetGlyphAtGridCell(16, 1, 40, cell);  // rows below the grid belong to the last block
  EXPECT_EQ(cell.GlyphIndex, -1);
  m.GetGlyphAtGridCell(16, 1, -1, cell);  // no block: the cell number
  // -2 says that no block was found, whereas -1 above means an empty cell that still belongs to a
  // block.
  EXPECT_EQ(cell.GlyphIndex, -2);
  EXPECT_EQ(cell.CharMapping, 1 - 16);

  // Position and neighbours of a character.
  TCharacterMappingInfo info;
  // The mapping index is a zero-based position among all mapped characters, not within a block:
  // 0x41 - 0x20 = 0x21 here, and 0x391 below gets 95 because the 95 Latin characters precede it.
  // Neighbours likewise cross from one block to the next.
  m.GetGlyphIndexFromStream(0x41, info);
  EXPECT_EQ(info.GlyphIndex, 0x22);
  EXPECT_EQ(info.UnicodeMappingIndex, 0x21);
  EXPECT_EQ(info.PreviousCharacterValue, 0x40);
  EXPECT_EQ(info.NextCharacterValue, 0x42);
  m.GetGlyphIndexFromStream(0x7E, info);
  EXPECT_EQ(info.NextCharacterValue, 0x391);
  m.GetGlyphIndexFromStream(0x391, info);
  EXPECT_EQ(info.UnicodeMappingIndex, 95);
  EXPECT_EQ(info.PreviousCharacterValue, 0x7E);
  // An unmapped character has no glyph or position, yet still reports the closest mapped
  // characters on both sides.
  m.GetGlyphIndexFromStream(0x100, info);
  EXPECT_EQ(info.GlyphIndex, -1);
  EXPECT_EQ(info.UnicodeMappingIndex, -1);
  EXPECT_EQ(info.PreviousCharacterValue, 0x7E);
  EXPECT_EQ(info.NextCharacterValue, 0x391);
  m.GetGlyphIndexFromStream(0x2FE1, info);
  EXPECT_EQ(info.NextCharacterValue, -1);
  m.GetGlyphIndexFromStream(0x1F, info);
  EXPECT_EQ(info.PreviousCharacterValue, -1);
  EXPECT_EQ(info.NextCharacterValue, 0x20);
}

TEST(UnicodeBlocks, Type1FontsAndMissingData) {
  TFontCharacterMappings t1;
  // A Type 1 font has no cmap, so the grid falls back to a fixed set of 245 characters. Its cells
  // carry a character code but no glyph index.
  t1.Rebuild(1, "Nimbus", TFontCharacterMappings::kFontTypeType1, 0, "", 0, 0);
  EXPECT_EQ(Captions(t1), std::vector<std::string>{"Adobe Western 2 (245 of 245)"});
  TGlyphIndexAndCharMapping cell;
  t1.GetGlyphAtGridCell(16, 0, 0, cell);
  EXPECT_EQ(cell.GlyphIndex, -1);
  EXPECT_EQ(cell.CharMapping, 0x20);
  t1.GetGlyphAtGridCell(16, 4, 15, cell);  // cell 244
  EXPECT_EQ(cell.CharMapping, 0xFB02);
  // Cell 15 * 16 + 5 = 245 is one past the last character, so even the code is -1.
  t1.GetGlyphAtGridCell(16, 5, 15, cell);
  EXPECT_EQ(cell.CharMapping, -1);
  TCharacterMappingInfo info;
  t1.GetGlyphIndexFromStream(0x41, info);
  EXPECT_EQ(info.UnicodeMappingIndex, 0x21);
  // The first 95 entries are 0x20 to 0x7E. The set then goes on at 0xA1, leaving out the no-break
  // space 0xA0; the soft hyphen 0xAD is left out as well.
  EXPECT_EQ(AdobeWestern2Code(95), 0xA1);
  EXPECT_EQ(AdobeWestern2Index(0xAD), -1);
  EXPECT_EQ(AdobeWestern2Index(0x20AC), AdobeWestern2Index(0x2044) + 1);

  TFontCharacterMappings none;
  // An empty cmap for a font that is not Type 1 gets no substitute set: there are no blocks, and
  // every grid question has to cope with that.
  none.Rebuild(2, "No Map", 2, 10, "", 3, 1);
  EXPECT_EQ(none.GetUnicodeBlockCount(), 0);
  EXPECT_EQ(none.GetBlockCaption(16, 0), "Font not available");
  none.GetGlyphAtGridCell(16, 3, 0, cell);
  EXPECT_EQ(cell.GlyphIndex, -2);
  EXPECT_EQ(cell.CharMapping, -1);
}

TEST(UnicodeBlocks, Type1CorpusFontsHaveEveryAdobeWestern2Character) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", "usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  // The codes travel as one space-separated argument in decimal, which the script splits and turns
  // into characters.
  std::string codes;
  for (int32_t i = 0; i < 245; ++i)
    codes += std::to_string(AdobeWestern2Code(i)) + " ";
  // The characters of the set that no glyph name of the font stands for.
  const std::string missing = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom fontTools.t1Lib import T1Font\nfrom fontTools.agl import toUnicode\n"
       "f = T1Font(sys.argv[1]); f.parse(); have = {toUnicode(n) for n in f['CharStrings'].keys()}\n"
       "print(' '.join(c for c in sys.argv[2].split() if chr(int(c)) not in have))",
       font.string(), codes});
  // Printing an empty list still ends the line. Expecting exactly that newline also catches a
  // script that died without printing anything.
  EXPECT_EQ(missing, "\n");
}

TEST(UnicodeBlocks, WindowsCodePageMapsShowOneBlock) {
  // Wansung codes of 가 각 and 한, two-byte codes in a Windows (3, 5) map.
  const TFontCharacterMappings m = Rebuilt(Format4({{0x41, 0x43}, {0xB0A1, 0xB0A2}, {0xC7D1, 0xC7D1}}), 3, 5);
  // 3 + 2 + 1 characters share one block named after the code page. Under Unicode blocks the Latin
  // letters and the Hangul syllables would be split.
  EXPECT_EQ(Captions(m), std::vector<std::string>{"Korean (6 of 17364)"});
  TGlyphIndexAndCharMapping cell;
  // The three letters fill columns 0 to 2, so column 3 holds 0xB0A1, shown as U+AC00, and column 5
  // holds 0xC7D1, shown as U+D55C.
  m.GetGlyphAtGridCell(16, 3, 0, cell);
  EXPECT_EQ(cell.CharMapping, 0xAC00);
  EXPECT_EQ(cell.GlyphIndex, 1);
  m.GetGlyphAtGridCell(16, 5, 0, cell);
  EXPECT_EQ(cell.CharMapping, 0xD55C);
  EXPECT_EQ(Captions(Rebuilt(Format4({{0x41, 0x43}}), 3, 3)), std::vector<std::string>{"Simplified Chinese (3 of 24068)"});
  EXPECT_EQ(Captions(Rebuilt(Format4({{0x41, 0x43}}), 3, 4)), std::vector<std::string>{"Traditional Chinese (3 of 19849)"});
}

TEST(UnicodeBlocks, EveryGridCellShowsTheGlyphTtxReads) {
  for (const std::string name : {"cmap-formats.ttf", "symbol.ttf"}) {
    const std::string file = Fixture(name);
    const auto ttx = TtxCmap(file);
    const std::vector<Subtable> subtables = CmapSubtables(file);
    ASSERT_EQ(subtables.size(), ttx.size());
    for (const Subtable& s : subtables) {
      SCOPED_TRACE(name + " format " + std::to_string(s.Format));
      const TFontCharacterMappings m = Rebuilt(s.Bytes, s.Platform, s.Encoding);
      EXPECT_EQ(m.Warning(), "");
      // at() throws when ttx lists no map for this platform and encoding, so an unmatched subtable
      // fails the test instead of comparing against an empty map.
      GlyphMap expected = ttx.at({s.Platform, s.Encoding});
      if (s.Platform == 3 && s.Encoding == 4) {  // Big5 codes: the grid shows their characters
        GlyphMap unicode;
        for (auto [code, glyph] : expected)
          unicode[CodePageCharToUnicode(code, 950)] = glyph;
        expected = unicode;
      }
      std::vector<int64_t> zeroCells;
      // Equal maps mean that no character is missing and none is extra. Cells on glyph 0 are
      // collected apart, and the next loop makes sure ttx gives no glyph for them.
      EXPECT_EQ(GridGlyphs(m, &zeroCells), expected);
      for (int64_t code : zeroCells)
        EXPECT_EQ(expected.count(code), 0u) << code;
      if (s.Format == 4 || s.Format == 12 || s.Format == 13)
        for (auto [code, glyph] : expected) {
          TCharacterMappingInfo info;
          m.GetGlyphIndexFromStream(code, info);
          EXPECT_EQ(info.GlyphIndex, glyph) << code;
        }
    }
  }
}

TEST(UnicodeBlocks, RealFontsShowTheBlocksFontToolsCounts) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(noto, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  struct Case {
    std::string File;
    int Face, Platform, Encoding;
  };
  // The collection is read at two faces, so the face index has to reach the subtable lookup as
  // well as the reference script.
  for (const Case& c : {Case{dejavu.string(), 0, 3, 10}, Case{dejavu.string(), 0, 3, 1}, Case{noto.string(), 0, 3, 10},
                        Case{noto.string(), 2, 3, 1}}) {
    SCOPED_TRACE(c.File + " face " + std::to_string(c.Face) + " encoding " + std::to_string(c.Encoding));
    const Subtable s = FindSubtable(c.File, c.Platform, c.Encoding, static_cast<uint32_t>(c.Face));
    ASSERT_FALSE(s.Bytes.empty());
    const TFontCharacterMappings m = Rebuilt(s.Bytes, c.Platform, c.Encoding);
    EXPECT_EQ(m.Warning(), "");
    std::istringstream ref(qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/dump_blocks.py",
                                                    c.File, std::to_string(c.Face), std::to_string(c.Platform),
                                                    std::to_string(c.Encoding), "/usr/share/unicode/UnicodeData.txt"}));
    std::vector<std::string> captions;
    std::vector<int64_t> counts;
    std::string line;
    while (std::getline(ref, line)) {
      // A reference line is a count, a tab and the caption. Only the first tab separates.
      counts.push_back(std::stoll(line.substr(0, line.find('\t'))));
      captions.push_back(line.substr(line.find('\t') + 1));
    }
    // If the script printed nothing, both reference lists would be empty and say nothing about the
    // font.
    ASSERT_FALSE(captions.empty());
    // fontTools leaves out characters on glyph 0, which a format 4
    // segment may hold and the grid shows; counted without them, each
    // block has the characters fontTools finds.
    std::vector<int64_t> zeroCells;
    const GlyphMap cells = GridGlyphs(m, &zeroCells);
    std::vector<int64_t> nonZero;
    int64_t seen = 0;
    for (int32_t i = 0; i < m.GetUnicodeBlockCount(); ++i) {
      const TAvailableUnicodeBlock& b = m.GetUnicodeBlock(i);
      int64_t n = 0;
      // The map is ordered by code, so starting at the block's first code and stopping after its
      // last visits just that block's cells.
      for (auto it = cells.lower_bound(b.Block().StartCode); it != cells.end() && it->first <= b.Block().EndCode; ++it)
        ++n;
      // A block whose characters are all on glyph 0 does not appear in the reference, so a zero
      // must not enter the list or later counts would shift.
      if (n > 0)
        nonZero.push_back(n);
      seen += b.fDisplayCount;
    }
    EXPECT_EQ(nonZero, counts);
    // Captions include characters on glyph 0, so they can equal the reference only when there are
    // none. Otherwise the displayed counts must add up to all cells, those with a glyph and those
    // on glyph 0.
    if (zeroCells.empty())
      EXPECT_EQ(Captions(m), captions);
    else
      EXPECT_EQ(seen, static_cast<int64_t>(cells.size() + zeroCells.size()));
  }
}

TEST(UnicodeBlocks, HostileSubtablesLeaveTheGridEmpty) {
  std::string format4 = Format4({{0x20, 0x7E}});
  std::string hugeSegments = format4;
  // The field is big-endian, so this claims 0x7FFE bytes per array, or 16383 segments.
  hugeSegments[6] = '\x7F', hugeSegments[7] = '\xFE';  // segCountX2 far beyond the bytes
  std::string farRange = Format4({{0x20, 0x7E}});
  // The offset is 14 header bytes, 2 padding bytes and three arrays of 2 entries at 2 bytes each.
  // The two segments are the given range and the closing one of format 4.
  farRange[16 + 6 * 2 + 0] = '\x7F';  // idRangeOffset of the first segment points far away
  // A 6-byte header, 256 two-byte keys and one 8-byte subheader. Zero keys make every high byte
  // point to that subheader.
  std::string format2(6 + 512 + 8, '\0');
  format2[1] = 2;
  // The low bytes would run from 200 to 299, but a byte ends at 255.
  format2[6 + 512 + 0] = 0, format2[6 + 512 + 1] = char(200);  // firstCode 200
  format2[6 + 512 + 2] = 0, format2[6 + 512 + 3] = 100;        // 100 entries: past the high byte
  // 300 bytes end inside the key table, which runs to byte 518, so no subheader is left to read.
  std::string format2Short = format2.substr(0, 300);
  // Format 0 needs 6 header bytes and 256 glyph bytes, 262 in all.
  std::string format0(100, '\0');
  // Claims 0x10000000 groups while holding one. At 12 bytes each that is 3221225472 bytes, more
  // than a signed 32-bit size can hold.
  const std::string format13 = Format12({{0x41, 0x5A, 3}}, 0x10000000, 13);
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  for (const Case& c : {Case{"segments", hugeSegments}, Case{"range offset", farRange}, Case{"format 2", format2},
                        Case{"format 2 short", format2Short}, Case{"format 0", format0},
                        Case{"groups", Format12({{0x41, 0x5A, 3}}, 5000)}, Case{"format 13", format13},
                        Case{"one byte", std::string(1, '\0')}}) {
    SCOPED_TRACE(c.Name);
    const TFontCharacterMappings m = Rebuilt(c.Bytes);
    EXPECT_EQ(m.GetUnicodeBlockCount(), 0);
    EXPECT_EQ(m.GetBlockCaption(16, 0), "Font not available");
    // Damage must be reported, not just hidden, which sets these cases apart from the unread
    // format at the end of the test.
    EXPECT_NE(m.Warning(), "");
    TGlyphIndexAndCharMapping cell;
    m.GetGlyphAtGridCell(16, 0, 0, cell);
    EXPECT_EQ(cell.CharMapping, -1);
  }

  // Ranges that are empty, beyond Unicode or out of order are left out; the
  // rest still shows.
  const TFontCharacterMappings m = Rebuilt(
      Format12({{0x100, 0x17F, 1}, {0x41, 0x5A, 3}, {0x5A, 0x41, 3}, {0x10FFFF, 0x110005, 9}, {0x391, 0x391, 2}}));
  // The second group starts below the end of the first, the third ends before it starts and the
  // fourth passes 0x10FFFF, which makes the 3 in the warning. 0x391 survives because order is
  // judged against the last group kept, ending at 0x17F, not against the rejected 0x10FFFF.
  EXPECT_EQ(Captions(m), (std::vector<std::string>{"Latin Extended-A (128 of 128)", "Greek and Coptic (1 of 135)"}));
  EXPECT_NE(m.Warning().find("has 3 "), std::string::npos) << m.Warning();
  // A format this grid does not read shows nothing, without a warning.
  const std::string format6("\0\6\0\12\0\0\0\101\0\1\0\5", 12);
  const TFontCharacterMappings six = Rebuilt(format6);
  EXPECT_EQ(six.GetUnicodeBlockCount(), 0);
  EXPECT_EQ(six.Warning(), "");
}

} // namespace unicodeblocks_test
} // namespace
