// Code pages: conversions through the system's multi-byte code pages, the
// code-page tables compiled into the engine, the coverage rule and the OS/2
// code-page range words of real fonts.
#include "fontengine/base/codepageranges.h"
#include "fontengine/base/codepages.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicoderesources.h"
#include "fontengine/tests/cmap_helpers.h"
#include "fontengine/tests/text_stream.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/unicode.h"
#include "platform/resources.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <map>

namespace {
namespace codepages_test {

using namespace qv;
using namespace qv::fontengine;

// 1 % of a range mapped, counted through the font's own lookup.
class CountingFont : public TCodePageFont {
public:
  bool SupportsCharacterRange(int32_t aStart, int32_t aEnd) const override {
    int32_t n = 0;
    for (int32_t cp = aStart; cp <= aEnd; ++cp)
      n += GlyphIndexByCodepoint(cp) > 0;
    return n >= (aEnd - aStart + 1) / 100.0;
  }
};

// A font as the code-page computation sees it.
class FakeFont : public CountingFont {
public:
  std::map<int32_t, int32_t> Glyphs;
  bool Symbol = false;
  uint32_t Range1 = 0, Range2 = 0;

  void Map(int32_t aFirst, int32_t aCount, int32_t aGlyph = 1) {
    for (int32_t i = 0; i < aCount; ++i)
      Glyphs[aFirst + i] = aGlyph;
  }
  bool IsSymbol() const override { return Symbol; }
  int32_t GlyphIndexByCodepoint(int32_t cp) const override {
    auto it = Glyphs.find(cp);
    return it == Glyphs.end() ? -1 : it->second;
  }
  uint32_t CodePageRange1() const override { return Range1; }
  uint32_t CodePageRange2() const override { return Range2; }
};

// A font file's best Unicode map, read through the character grid's lookup.
class CmapFont : public CountingFont {
public:
  CmapFont(const std::string& aFile, uint32_t aFace) {
    cmaptest::Subtable s = cmaptest::FindSubtable(aFile, 3, 10, aFace);
    if (s.Bytes.empty())
      s = cmaptest::FindSubtable(aFile, 3, 1, aFace);
    if (s.Bytes.empty()) {
      s = cmaptest::FindSubtable(aFile, 3, 0, aFace);
      fSymbol = !s.Bytes.empty();
    }
    fMap.Rebuild(1, aFile, 2, 0, s.Bytes, s.Encoding, s.Platform);
    TMemoryStream os2;
    if (sfnttest::LoadTable(aFile, "OS/2", os2, aFace) && os2.Size() >= 86) {
      os2.SetPosition(78);
      fRange1 = ReadUInt32BE(os2);
      fRange2 = ReadUInt32BE(os2);
    }
  }
  bool IsSymbol() const override { return fSymbol; }
  int32_t GlyphIndexByCodepoint(int32_t cp) const override {
    TCharacterMappingInfo info;
    fMap.GetGlyphIndexFromStream(cp, info);
    return info.GlyphIndex;
  }
  uint32_t CodePageRange1() const override { return fRange1; }
  uint32_t CodePageRange2() const override { return fRange2; }

private:
  TFontCharacterMappings fMap;
  bool fSymbol = false;
  uint32_t fRange1 = 0, fRange2 = 0;
};

// Tables of a test resource group for the coverage rule: n usable entries
// from U+0400 (Cyrillic, outside Windows Latin 1), or from U+4E00.
std::string Table(int32_t aFirst, int32_t aCount) {
  std::string t = "# test table\n";
  for (int32_t i = 0; i < aCount; ++i)
    t += Format("%x;%.4x\n", {0x80 + i, aFirst + i});
  return t;
}

const std::string kT100 = Table(0x400, 100), kT1000 = Table(0x4E00, 1000), kT999 = Table(0x4E00, 999),
                  kLatin = "41;0041\nE9;00E9\n80;20AC\n";
const platform::ResourceRecord kTestTables[] = {
    {"QVTESTCODEPAGES", "T100.dat", kT100.data(), kT100.size()},
    {"QVTESTCODEPAGES", "T1000.dat", kT1000.data(), kT1000.size()},
    {"QVTESTCODEPAGES", "T999.dat", kT999.data(), kT999.size()},
    {"QVTESTCODEPAGES", "LATIN.dat", kLatin.data(), kLatin.size()},
    {"QVTESTCODEPAGES", "MSWC1251.dat", kT100.data(), kT100.size()},
};
const platform::ResourceRegistration kTestRegistration{std::span(kTestTables)};
const TqvcResourceGroupInline kTestGroup("QVTESTCODEPAGES", TResourceStorage::rsPlain);

// Sets the code-page source for one test and restores the engine's own.
class Source {
public:
  explicit Source(const TqvcResourceGroupInline* aSource) { TCodePages::SetSource(aSource); }
  ~Source() { TCodePages::SetSource(&CodePageResources()); }
};

constexpr const char* kAllTables[] = {
    "MSWC1250", "MSWC1251", "MSWC1253", "MSWC1254", "MSWC1255", "MSWC1256", "MSWC1257", "MSWC1258",
    "MSWC874",  "MSWC932",  "MSWC936",  "MSWC949",  "MSWC950",  "MCROMAN",  "OEM",      "MSWC869",
    "MSWC866",  "MSWC865",  "MSWC864",  "MSWC863",  "MSWC862",  "MSWC861",  "MSWC860",  "MSWC857",
    "MSWC855",  "MSWC852",  "MSWC775",  "MSWC737",  "MSWC708",  "MSWC850",  "MSWC437"};

TEST(CodePages, GbkBig5AndCp949RoundTrips) {
  struct Case {
    uint32_t CodePage;
    const char* Text;
  };
  for (const Case& c : {Case{936, "中文字体测试，汉字ABC 123"}, Case{950, "中文字型測試，漢字ABC 123"},
                        Case{949, "한국어 글꼴 시험, 漢字ABC 123"}}) {
    SCOPED_TRACE(c.CodePage);
    const std::string bytes = UnicodeTextToCodePageText(c.Text, c.CodePage);
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_LT(bytes.size(), std::string(c.Text).size());
    // The bytes as single-byte characters ...
    std::u16string single;
    for (unsigned char b : bytes)
      single += static_cast<char16_t>(b);
    EXPECT_EQ(CodePageTextToUnicodeText(single, c.CodePage), c.Text);
    // ... and as one character per code, a double-byte code as its two bytes.
    std::u16string packed;
    for (char32_t ch : Utf8ToUtf32(c.Text)) {
      const int64_t code = UnicodeToCodePage(ch, c.CodePage);
      ASSERT_GT(code, 0);
      EXPECT_EQ(CodePageToUnicode(code, c.CodePage), static_cast<int32_t>(ch));
      packed += static_cast<char16_t>(code);
    }
    EXPECT_EQ(CodePageTextToUnicodeText(packed, c.CodePage), c.Text);
  }
  EXPECT_EQ(CodePageToUnicode(0xB0A1, 949), 0xAC00);
  EXPECT_EQ(CodePageCharToUnicode(0xA4A4, 950), 0x4E2D);
  EXPECT_EQ(CodePageToUnicode(0x41, 936), 0x41);
  EXPECT_EQ(CodePageToUnicode(-1, 936), -1);
  EXPECT_EQ(CodePageToUnicode(0x10000, 936), -1);
  EXPECT_EQ(CodePageToUnicode(0xB0, 936), -1);    // a lead byte alone
  EXPECT_EQ(CodePageToUnicode(0x41, 1250), -1);   // a code page the system does not convert
  EXPECT_EQ(UnicodeToCodePage(0x0E01, 936), '?'); // not in the code page: the default character
  EXPECT_EQ(UnicodeToCodePage(0x110000, 936), -1);
  EXPECT_EQ(CodePageTextToUnicodeText(std::u16string(1, 0xB0), 936), "");
}

TEST(CodePages, EveryTableIsCompiledIn) {
  for (const char* name : kAllTables) {
    SCOPED_TRACE(name);
    TMemoryStream s;
    CodePageResources().SaveResourceToStream(std::string(name) + ".dat", s);
    TCodePageList list;
    list.LoadFromStream(s);
    EXPECT_GT(list.Count(), 0);
  }
  EXPECT_EQ(CodePageResources().ResourceNames().size(), std::size(kAllTables));
  TMemoryStream s;
  CodePageResources().SaveResourceToStream("mswc936.DAT", s);  // names without regard to case
  TCodePageList gbk;
  gbk.LoadFromStream(s);
  EXPECT_GT(gbk.Count(), 20000);
  EXPECT_TRUE(gbk.HasUnicodeValue(0x4E2D));
  EXPECT_FALSE(gbk.HasUnicodeValue(0x41));
  try {
    CodePageResources().SaveResourceToStream("MSWC1252.dat", s);
    ADD_FAILURE();
  } catch (const EResourceGroupException& e) {
    EXPECT_EQ(e.Message(), "Resource MSWC1252.dat not found.");
  }
}

TEST(CodePages, TableLines) {
  const std::string text =
      "# comment\n;0400\n80;20AC\n81;0080\n82;D800\n83;E000\n84;ZZZZ\n85;0401\n86;$0402\n87;0403;extra\n88\n"
      "89;F900\n8A;0020\n8B;007F\n";
  TMemoryStream s;
  texttest::FillStream(s, text);
  s.Seek(0, soEnd);
  TCodePageList list;
  list.LoadFromStream(s);  // from position 0, wherever the stream stands
  EXPECT_EQ(list.Values(), (std::vector<int32_t>{0x401, 0x403, 0xF900}));
  list.SetIgnoreLatin1(false);
  EXPECT_EQ(list.Count(), 3);  // takes effect at the next load
  list.LoadFromStream(s);
  EXPECT_EQ(list.Values(), (std::vector<int32_t>{0x20AC, 0x401, 0x403, 0xF900, 0x20}));
  EXPECT_THROW(list.GetUnicodeValue(5), EArgumentOutOfRangeException);
  list.LoadFromFile("/nonexistent/table.dat");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(IsWindowsLatin1Character(0x2122));
  EXPECT_TRUE(IsWindowsLatin1Character(0x7F));
  EXPECT_FALSE(IsWindowsLatin1Character(0x80));
  EXPECT_FALSE(IsWindowsLatin1Character(0x2015));
}

TEST(CodePages, CoverageNeedsEnoughMappedCharacters) {
  Source source(&kTestGroup);
  struct Case {
    const char* Table;
    int32_t First, Mapped, Glyph;
    TCodePageCoverage Expected;
  };
  const Case cases[] = {
      {"T100", 0x400, 82, 1, TCodePageCoverage::cpcCovered},
      {"T100", 0x400, 81, 1, TCodePageCoverage::cpcNotCovered},
      {"T100", 0x400, 100, 0, TCodePageCoverage::cpcNotCovered},  // glyph 0 never counts
      {"T1000", 0x4E00, 140, 1, TCodePageCoverage::cpcCovered},
      {"T1000", 0x4E00, 139, 1, TCodePageCoverage::cpcNotCovered},
      {"T999", 0x4E00, 820, 1, TCodePageCoverage::cpcCovered},
      {"T999", 0x4E00, 819, 1, TCodePageCoverage::cpcNotCovered},
      {"LATIN", 0x20, 224, 1, TCodePageCoverage::cpcNotCovered},  // nothing beyond Windows Latin 1
      {"NONE", 0x400, 100, 1, TCodePageCoverage::cpcUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " " + std::to_string(c.Mapped));
    FakeFont font;
    font.Map(c.First, c.Mapped, c.Glyph);
    EXPECT_EQ(TCodePages::CodePageCoverage(c.Table, font), c.Expected);
    EXPECT_EQ(TCodePages::SupportsCodePage(c.Table, font), c.Expected == TCodePageCoverage::cpcCovered);
  }
}

TEST(CodePages, MissingTablesKeepTheFontsBits) {
  FakeFont font;
  font.Range1 = 0xFFFFFFFF;
  font.Range2 = 0x0003FFFF;
  {
    Source none(nullptr);
    // Bits 0-8, 16-21, 29 and 30 as the font has them; the others cleared.
    EXPECT_EQ(TCodePages::CalculatedCodePageRange1(font, 0xFFFFFFFF), 0x603F01FFu);
    EXPECT_EQ(TCodePages::CalculatedCodePageRange1(font, 0), 1u);
    EXPECT_EQ(TCodePages::CalculatedCodePageRange1(font, 1u << 17), (1u << 17) | 1u);
    EXPECT_EQ(TCodePages::CalculatedCodePageRange1(font, 1u << 18), (1u << 18) | 1u);
    EXPECT_EQ(TCodePages::CalculatedCodePageRange2(font), 0x00030000u);
    font.Map(0x5D0, 6);  // 1 % of U+0590..U+05FF: Hebrew whatever the table says
    EXPECT_EQ(TCodePages::CalculatedCodePageRange1(font, 0), 1u | 1u << 5);
  }
  // With the test group only MSWC1251 exists: bit 2 follows it, the others
  // keep the font's bits.
  Source source(&kTestGroup);
  FakeFont cyrillic;
  cyrillic.Map(0x400, 100);
  EXPECT_EQ(TCodePages::CalculatedCodePageRange1(cyrillic, 0), 1u | 1u << 2);
  EXPECT_EQ(TCodePages::CalculatedCodePageRange1(cyrillic, 0xFFFFFFFF), 0x603F01FFu);
  FakeFont latin;
  EXPECT_EQ(TCodePages::CalculatedCodePageRange1(latin, 0xFFFFFFFF), 0x603F01FBu);

  FakeFont symbol;
  symbol.Symbol = true;
  symbol.Range1 = 0x1FF;
  symbol.Range2 = 0xFFFF0000;
  const TCodePageRanges ranges = TCodePages::CalculatedCodePageRanges(symbol);
  EXPECT_EQ(ranges.Range1, 0x80000000u);
  EXPECT_EQ(ranges.Range2, 0u);
}

TEST(CodePages, RealFontsAgainstTheirStoredRanges) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(noto, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  struct Case {
    std::string File;
    uint32_t Face;
    uint32_t Stored1, Stored2;  // the font's own words, read here to make sure of them
    uint32_t Computed1, Computed2;
  };
  const Case cases[] = {
      // DejaVu Sans: the first word agrees bit for bit (Latin 1 and 2,
      // Cyrillic, Greek, Turkish, Hebrew, Arabic, Baltic, Vietnamese,
      // Macintosh, OEM). In the second word the font leaves out ASMO 708
      // (bit 29), although it has every Arabic letter of that code page;
      // the table finds them all and sets it.
      {dejavu.string(), 0, 0x600001FF, 0xDFFF0000, 0x600001FF, 0xFFFF0000},
      // Noto Sans CJK JP claims Latin 2, Cyrillic, Vietnamese and Macintosh
      // (bits 1, 2, 8, 29), but has only 12 of the 53 characters Latin 2 adds
      // to Latin 1, 67 of the 95 of Cyrillic (no Serbian or Macedonian
      // letters), 11 of the 14 of Vietnamese (no combining hook, tilde and dot
      // below) and 18 of the 24 of Mac OS Roman (no dotless i, fraction slash,
      // breve, ring, double acute, ogonek): all below the 82 % a small code
      // page needs. The East Asian bits 17, 18, 19, 21 stay as the font has
      // them (its word does not claim 950, bit 20, so the table cannot add
      // it). The font leaves the second word empty; the tables find the DOS
      // code pages 866, 865, 863, 861, 860, 857, 737, 850 and 437 covered.
      {noto.string(), 0, 0x602E0107, 0x00000000, 0x402E0001, 0xD1D60000},
      // A symbol font (a Windows symbol map) is of the symbol character set only.
      {cmaptest::Fixture("symbol.ttf"), 0, 0x80000000, 0x00000000, 0x80000000, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const CmapFont font(c.File, c.Face);
    EXPECT_EQ(font.CodePageRange1(), c.Stored1);
    EXPECT_EQ(font.CodePageRange2(), c.Stored2);
    const TCodePageRanges ranges = TCodePages::CalculatedCodePageRanges(font);
    EXPECT_EQ(ranges.Range1, c.Computed1) << std::hex << ranges.Range1;
    EXPECT_EQ(ranges.Range2, c.Computed2) << std::hex << ranges.Range2;
  }
}

} // namespace codepages_test
} // namespace
