// The table directory and the sfnt table readers and writers: every value
// the readers take from real fonts against fontTools, byte-exact write-backs,
// the cmap writer's round trip through fontTools, and the edge cases of each
// table built byte by byte.
#include "fontengine/base/streams.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tables/cmaptable.h"
#include "fontengine/tables/colortables.h"
#include "fontengine/tables/fonttables.h"
#include "fontengine/tables/kerntable.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/tables/posttable.h"
#include "fontengine/tests/cmap_builders.h"
#include "fontengine/tests/cmap_helpers.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::cmaptest::Put16;
using qv::fontengine::cmaptest::Put32;

namespace {

const char* const kReference = QV_FONTENGINE_TEST_DATA "/tables_reference.py";

std::string Fmt(const char* aFormat, auto... aArgs) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, aFormat, aArgs...);
  return buffer;
}

// A stream over the bytes, at its start.
struct BytesStream : TMemoryStream {
  explicit BytesStream(std::string_view aBytes) {
    WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
    SetPosition(0);
  }
};

std::string BytesOf(TMemoryStream& aStream) {
  return std::string(reinterpret_cast<const char*>(aStream.Memory()), size_t(aStream.Size()));
}

template <class T>
std::string Written(T& aTable) {
  TMemoryStream out;
  aTable.SaveToStream(out);
  return BytesOf(out);
}

// Loads a table of the font into a fresh object; false when the font has none.
template <class T>
bool Load(const std::string& aFile, uint32_t aFace, T& aTable, TMemoryStream* aRaw = nullptr) {
  TMemoryStream bytes;
  if (!sfnttest::LoadTable(aFile, aTable.TableTag(), bytes, aFace))
    return false;
  aTable.LoadFromStream(bytes);
  if (aRaw != nullptr) {
    aRaw->Clear();
    aRaw->WriteBuffer(bytes.Memory(), bytes.Size());
  }
  return true;
}

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> out;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(line);
  return out;
}

// Both sides sorted; the first differences are listed.
void ExpectSameLines(std::vector<std::string> aEngine, std::vector<std::string> aReference, const std::string& aWhat) {
  std::sort(aEngine.begin(), aEngine.end());
  std::sort(aReference.begin(), aReference.end());
  std::vector<std::string> onlyEngine, onlyReference;
  std::set_difference(aEngine.begin(), aEngine.end(), aReference.begin(), aReference.end(),
                      std::back_inserter(onlyEngine));
  std::set_difference(aReference.begin(), aReference.end(), aEngine.begin(), aEngine.end(),
                      std::back_inserter(onlyReference));
  std::string report;
  for (size_t i = 0; i < std::min<size_t>(onlyEngine.size(), 8); ++i)
    report += "\n  engine only:    " + onlyEngine[i];
  for (size_t i = 0; i < std::min<size_t>(onlyReference.size(), 8); ++i)
    report += "\n  fontTools only: " + onlyReference[i];
  EXPECT_TRUE(onlyEngine.empty() && onlyReference.empty())
      << aWhat << ": " << onlyEngine.size() << " and " << onlyReference.size() << " lines differ" << report;
  EXPECT_FALSE(aReference.empty()) << aWhat;
}

std::vector<std::string> CmapLines(const TTableCmap& aCmap) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < aCmap.NumberOfEncodingTables(); ++i) {
    const auto& e = aCmap.GetCmapEncodingTableEntry(i);
    const auto& sub = *e.CmapEncodingSubTable;
    if (sub.FSubTableFormat == 14) {
      for (const auto& v : sub.VariationSequences)
        out.push_back(Fmt("uvs %d %d ", v.Base, v.Selector) +
                      (v.GlyphIndex < 0 ? std::string("default") : std::to_string(v.GlyphIndex)));
      continue;
    }
    out.push_back(Fmt("cmap %d %d format %d", e.PlatFormID, e.PlatformSpecificEncodingID, sub.FSubTableFormat));
    std::map<int32_t, int32_t> first;  // the lookups' answer per code
    for (const auto& m : sub.Mappings)
      first.emplace(m.Character, m.GlyphIndex);
    for (auto [code, glyph] : first)
      if (glyph != 0)
        out.push_back(Fmt("map %d %d %d %d", e.PlatFormID, e.PlatformSpecificEncodingID, code, glyph));
  }
  return out;
}

bool IsCmapLine(const std::string& aLine) {
  return aLine.starts_with("cmap ") || aLine.starts_with("map ") || aLine.starts_with("uvs ");
}

// What the engine's table classes read from one face, in the reference
// script's lines.
std::vector<std::string> EngineDump(const std::string& aFile, uint32_t aFace) {
  std::vector<std::string> out;
  TTableMaxp maxp;
  TMemoryStream raw;
  Load(aFile, aFace, maxp, &raw);
  out.push_back(Fmt("numGlyphs %d", maxp.fNumGlyphs));
  TTableHead head;
  Load(aFile, aFace, head);
  out.push_back(Fmt("head %d %d %d %lld %lld %d %d %d %d %d %d %d", int32_t(head.fFontRevision.Pattern()),
                    head.fFlags, head.fUnitsPerEm, static_cast<long long>(head.Created),
                    static_cast<long long>(head.Modified), head.xMin, head.yMin, head.xMax, head.yMax, head.MacStyle,
                    head.LowestRecPPEM, head.IndexToLocFormat));
  TTableHhea hhea;
  Load(aFile, aFace, hhea);
  out.push_back(Fmt("hhea %d %d %d %d %d %d %d %d %d %d %d", hhea.Ascender, hhea.Descender, hhea.LineGap,
                    hhea.AdvanceMax, hhea.MinSideBearing1, hhea.MinSideBearing2, hhea.MaxExtent, hhea.CaretSlopeRise,
                    hhea.CaretSlopeRun, hhea.CaretOffset, hhea.NumberOfMetrics));
  raw.SetPosition(0);
  if (ReadUInt32BE(raw) == 0x00010000) {
    std::string line = "maxp";
    for (int v : {maxp.maxPoints, maxp.maxContours, maxp.maxCompositePoints, maxp.maxCompositeContours,
                  maxp.maxZones, maxp.maxTwilightPoints, maxp.maxStorage, maxp.maxFunctionDefs,
                  maxp.maxInstructionDefs, maxp.maxStackElements, maxp.maxSizeOfInstructions,
                  maxp.maxComponentElements, maxp.maxComponentDepth})
      line += " " + std::to_string(v);
    out.push_back(line);
  }
  TTableOS_2 os2;
  if (Load(aFile, aFace, os2)) {
    std::string line = "OS/2";
    const TPanose& p = os2.Panose;
    const int64_t values[] = {os2.xAvgCharWidth, os2.usWeightClass, os2.usWidthClass, os2.fsType, os2.ySubscriptXSize,
                              os2.ySubscriptYSize, os2.ySubscriptXOffset, os2.ySubscriptYOffset,
                              os2.ySuperscriptXSize, os2.ySuperscriptYSize, os2.ySuperscriptXOffset,
                              os2.ySuperscriptYOffset, os2.yStrikeoutSize, os2.yStrikeoutPosition, os2.sFamilyClass,
                              p.FamilyType, p.SerifStyle, p.Weight, p.Proportion, p.Contrast, p.StrokeVariation,
                              p.ArmStyle, p.Letterform, p.Midline, p.XHeight, os2.ulUnicodeRange1,
                              os2.ulUnicodeRange2, os2.ulUnicodeRange3, os2.ulUnicodeRange4,
                              TagToUInt32(os2.achVendID), os2.fsSelection, os2.usFirstCharIndex,
                              os2.usLastCharIndex, os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap,
                              os2.usWinAscent, os2.usWinDescent, os2.ulCodePageRange1, os2.ulCodePageRange2,
                              os2.sxHeight, os2.sCapHeight, os2.usDefaultChar, os2.usBreakChar, os2.usMaxContext,
                              os2.usLowerOpticalPointSize, os2.usUpperOpticalPointSize};
    for (int64_t v : values)
      line += " " + std::to_string(v);
    out.push_back(line);
  }
  TTableHmtx hmtx;
  hmtx.InitializeNumGlyphs(maxp.fNumGlyphs);
  hmtx.SetNumberOfLongMetrics(hhea.NumberOfMetrics);
  Load(aFile, aFace, hmtx);
  for (int32_t i = 0; i < hmtx.Count(); ++i)
    out.push_back(Fmt("hmtx %d %d %d", i, hmtx.GetHorizontalMetricsWidth(i), hmtx.GetHorizontalMetricsLeftSide(i)));
  TTableLoca loca;
  loca.NumGlyphs = maxp.fNumGlyphs;
  loca.indexToLocFormat = head.IndexToLocFormat;
  if (Load(aFile, aFace, loca))
    out.push_back(Fmt("loca %d", loca.Count()));
  TTablePost post;
  Load(aFile, aFace, post, &raw);
  raw.SetPosition(0);
  const uint32_t postVersion = ReadUInt32BE(raw);
  out.push_back(Fmt("post %d %d %d %d %d", int32_t(postVersion), int32_t(post.fItalicAngle.Pattern()),
                    post.fUnderlinePosition, post.fUnderlineThickness, post.fIsFixedPitch));
  for (int32_t i = 0; i < post.NumberOfEntries(); ++i)
    out.push_back(Fmt("postname %d ", i) + post.GetPostScriptName(i));
  TTableCmap cmap;
  cmap.InitializeNumGlyphs(maxp.fNumGlyphs);
  if (Load(aFile, aFace, cmap))
    for (auto& line : CmapLines(cmap))
      out.push_back(line);
  TTableCOLR colr;
  if (Load(aFile, aFace, colr))
    for (const auto& base : colr.BaseGlyphs)
      for (int32_t i = base.FirstLayerIndex; i < base.FirstLayerIndex + base.NumLayers; ++i)
        out.push_back(Fmt("colr %d %d %d", base.GlyphIndex, colr.GlyphLayers.at(size_t(i)).GlyphIndex,
                          colr.GlyphLayers.at(size_t(i)).PaletteIndex));
  TTableCPAL cpal;
  if (Load(aFile, aFace, cpal))
    for (size_t p = 0; p < cpal.Palettes.size(); ++p) {
      std::string line = Fmt("cpal %d", int(p));
      for (int32_t e = 0; e < cpal.NumPaletteEntries; ++e) {
        const uint32_t c = cpal.Colors.at(size_t(cpal.Palettes[p] + e));
        line += Fmt(" %02x%02x%02x%02x", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF, c >> 24);
      }
      out.push_back(line);
    }
  TTableKern kern;
  if (Load(aFile, aFace, kern))
    for (int32_t i = 0; i < kern.Count(); ++i)
      out.push_back(Fmt("kern %d %d %d", kern.Get(i).Left, kern.Get(i).Right, kern.Get(i).Value));
  return out;
}

std::vector<std::string> ReferenceDump(const std::string& aFile, uint32_t aFace) {
  return Lines(qv::testing::RunProgram({"/usr/bin/python3", kReference, "dump", aFile, std::to_string(aFace)}));
}

// The fixtures of the reference script, built for the running test.
std::string TableFixture(const std::string& aName) {
  const auto dir = qv::testing::ScratchDir("table-fixtures");
  if (!std::filesystem::exists(dir / aName))
    qv::testing::RunProgram({"/usr/bin/python3", kReference, "fixtures", dir.string()});
  return (dir / aName).string();
}

struct WarningLog {
  std::vector<std::string> Texts;
  TWarningObserver Observer{[this](std::string_view w) { Texts.emplace_back(w); }};
  bool Has(std::string_view aText) const { return std::find(Texts.begin(), Texts.end(), aText) != Texts.end(); }
};

struct CorpusFont {
  const char* Package;
  const char* Path;
  uint32_t Face;
};

const CorpusFont kCorpus[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", 0},
    {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf", 0},
    {"fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf", 0},
    {"fonts-open-sans", "usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", 0},
};

} // namespace

// --- The directory ---------------------------------------------------------------------

TEST(FontTables, TagOrderLookupsAndRemoval) {
  TFontTables tables;
  for (const char* tag : {"cmap", "GSUB", "OS/2", "head"})
    tables.Add(tag == std::string("GSUB") ? std::unique_ptr<TFontTable>(std::make_unique<TTableGSUB>())
                                          : std::make_unique<TTableUnknown>(tag));
  std::vector<std::string> order;
  for (int32_t i = 0; i < tables.Count(); ++i)
    order.push_back(tables.Items(i).TableTag());
  EXPECT_EQ(order, (std::vector<std::string>{"GSUB", "OS/2", "cmap", "head"}));

  try {
    tables.Add(std::make_unique<TTableUnknown>("cmap"));
    FAIL() << "a second cmap was added";
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Table cmap already exists!");
  }
  EXPECT_EQ(tables.Count(), 4);

  tables.Add(std::make_unique<TTableUnknown>("CFF "));
  EXPECT_NE(tables.TableByName("CFF"), nullptr);
  EXPECT_EQ(tables.TableByName("glyf"), nullptr);
  EXPECT_NE(tables.Table<TTableGSUB>("GSUB"), nullptr);
  EXPECT_EQ(tables.Table<TTableGSUB>("cmap"), nullptr);

  // The empty GSUB goes, the empty unknown table (never empty) stays.
  tables.RemoveEmptyTables();
  EXPECT_EQ(tables.TableByName("GSUB"), nullptr);
  EXPECT_EQ(tables.Count(), 4);
  auto extracted = tables.ExtractTableByName("head");
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(tables.TableByName("head"), nullptr);
  tables.DeleteTableByName("head");  // absent: nothing
  tables.DeleteTableByName("OS/2");
  EXPECT_EQ(tables.Count(), 2);

  TFontTables ordered;
  for (const char* tag : {"OS/2", "cmap", "head", "hhea"})
    ordered.Add(std::make_unique<TTableUnknown>(tag));
  ordered.InitialisePreferredTableOffsetOrder({"head", "hhea", "xxxx"});
  auto& preferred = ordered.PreferredTableOffsetOrder();
  ASSERT_EQ(preferred.Count(), 4);
  const char* expected[] = {"head", "hhea", "OS/2", "cmap"};
  const int16_t indexes[] = {2, 3, 0, 1};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(preferred.Items(i).FontTable->TableTag(), expected[i]);
    EXPECT_EQ(preferred.Items(i).OffsetTableIndex, indexes[i]);
  }
}

TEST(FontTables, RawTablesAndTagChecks) {
  TTableUnknown raw("abcd");
  raw.Stream().WriteBuffer("\x01\x02\x03", 3);
  TMemoryStream project;
  raw.SaveToStreamEx(project);
  EXPECT_EQ(BytesOf(project), std::string("\x03\0\0\0\x01\x02\x03", 7));
  project.SetPosition(0);
  TTableUnknown back("abcd");
  back.LoadFromStreamEx(project);
  EXPECT_EQ(BytesOf(back.Stream()), "\x01\x02\x03");
  TTableUnknown empty("abcd");
  EXPECT_EQ(Written(empty), "");
  TMemoryStream emptyProject;
  empty.SaveToStreamEx(emptyProject);
  EXPECT_EQ(BytesOf(emptyProject), std::string(4, '\0'));

  // A layout table copies a window of its parent.
  BytesStream parent("xxGSUBDATAyy");
  parent.SetPosition(2);
  TTableGPOS gpos;
  gpos.CopyFrom(parent, 8);
  EXPECT_EQ(BytesOf(gpos.Data()), "GSUBDATA");
  EXPECT_FALSE(gpos.IsEmpty());
  parent.SetPosition(8);
  EXPECT_THROW(gpos.CopyFrom(parent, 8), EStreamError);

  TTableTSIV tsiv;
  BytesStream text("\xEF\xBB\xBFone\r\ntwo\nthree");
  tsiv.LoadFromStream(text);
  EXPECT_EQ(tsiv.Lines(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Written(tsiv), "");

  struct Case {
    std::function<void()> Make;
    const char* Text;
  };
  const Case cases[] = {
      {[] { TTableGSUB t("GPOS"); }, "Creating Fonttable TTableGSUB with tag GPOS"},
      {[] { TTableGvar t("glyf"); }, "Creating Fonttable TTableGvar with tag glyf"},
      {[] { TTableCmap t("head"); }, "Creating Fonttable TTableCmap with tag head"},
      {[] { TTableSVG t("SVG"); }, ""},  // padded tags are the same tag
      {[] { TTableOS_2 t("OS/3"); }, "Creating Fonttable TTableOS_2 with tag OS/3"},
  };
  for (const auto& c : cases) {
    if (*c.Text == 0) {
      EXPECT_NO_THROW(c.Make());
      continue;
    }
    try {
      c.Make();
      ADD_FAILURE() << c.Text;
    } catch (const FontException& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
  }
}

// --- Real fonts against fontTools -------------------------------------------------------------

TEST(TableReaders, RealFontsReadAsFontToolsReadsThem) {
  for (const auto& font : kCorpus) {
    const auto path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty()) {
      if (qv::testing::CorpusRequired())
        FAIL() << "corpus file missing: " << font.Path;
      GTEST_SKIP() << "corpus missing (run scripts/corpus.sh)";
    }
    ExpectSameLines(EngineDump(path.string(), font.Face), ReferenceDump(path.string(), font.Face), font.Path);
  }
}

TEST(TableReaders, FixtureCharacterMapsReadAsFontToolsReadsThem) {
  for (const std::string& file : {cmaptest::Fixture("cmap-formats.ttf"), cmaptest::Fixture("symbol.ttf"),
                                  TableFixture("cmap14.ttf")}) {
    std::vector<std::string> reference;
    for (auto& line : ReferenceDump(file, 0))
      if (IsCmapLine(line))
        reference.push_back(line);
    TTableCmap cmap;
    ASSERT_TRUE(Load(file, 0, cmap));
    std::vector<std::string> engine = CmapLines(cmap);
    // The Big5 subtable reads as Unicode; fontTools keeps the Big5 codes.
    std::erase_if(engine, [](const std::string& l) { return l.find(" 3 4 ") != std::string::npos; });
    std::erase_if(reference, [](const std::string& l) { return l.find(" 3 4 ") != std::string::npos; });
    ExpectSameLines(engine, reference, file);
  }
}

// Tables written back give the bytes the font holds, where the font already
// stores them the way the writers do.
TEST(TableWriters, DejaVuTablesWriteBackByteForByte) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string file = font.string();
  TMemoryStream raw;
  TTableMaxp maxp;
  Load(file, 0, maxp, &raw);
  EXPECT_EQ(Written(maxp), BytesOf(raw));
  TTableHead head;
  Load(file, 0, head, &raw);
  EXPECT_EQ(Written(head), BytesOf(raw));
  TTableHhea hhea;
  Load(file, 0, hhea, &raw);
  EXPECT_EQ(Written(hhea), BytesOf(raw));
  TTableHmtx hmtx;
  hmtx.InitializeNumGlyphs(maxp.fNumGlyphs);
  hmtx.SetNumberOfLongMetrics(hhea.NumberOfMetrics);
  Load(file, 0, hmtx, &raw);
  EXPECT_EQ(Written(hmtx), BytesOf(raw));
  EXPECT_EQ(hmtx.NumberOfLongMetrics(), hhea.NumberOfMetrics);
  TTableLoca loca;
  loca.NumGlyphs = maxp.fNumGlyphs;
  loca.indexToLocFormat = head.IndexToLocFormat;
  Load(file, 0, loca, &raw);
  EXPECT_EQ(Written(loca), BytesOf(raw));
  TTableGasp gasp;
  Load(file, 0, gasp, &raw);
  EXPECT_EQ(Written(gasp), BytesOf(raw));
  TTableKern kern;
  Load(file, 0, kern, &raw);
  EXPECT_EQ(Written(kern), BytesOf(raw));
  // Names survive a write and a read (format 2 stores them again).
  TTablePost post;
  Load(file, 0, post);
  TMemoryStream written;
  post.SaveToStream(written);
  TTablePost back;
  back.LoadFromStream(written);
  ASSERT_EQ(back.NumberOfEntries(), post.NumberOfEntries());
  for (int32_t i = 0; i < post.NumberOfEntries(); ++i)
    ASSERT_EQ(back.GetPostScriptName(i), post.GetPostScriptName(i)) << i;
}

TEST(TableWriters, AmiriColourTablesWriteBackByteForByte) {
  QV_CORPUS_FILE(font, "fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf");
  TMemoryStream raw;
  TTableCOLR colr;
  ASSERT_TRUE(Load(font.string(), 0, colr, &raw));
  EXPECT_EQ(Written(colr), BytesOf(raw));
  TTableCPAL cpal;
  ASSERT_TRUE(Load(font.string(), 0, cpal, &raw));
  EXPECT_EQ(Written(cpal), BytesOf(raw));

  // Into palettes and colour layers: every layer whose palette entry exists.
  TPalettesList palettes;
  ImportPalettes(cpal, palettes);
  ASSERT_EQ(palettes.Count(), int32_t(cpal.Palettes.size()));
  EXPECT_EQ(palettes.Items(0).Count(), cpal.NumPaletteEntries);
  TTableMaxp maxp;
  Load(font.string(), 0, maxp);
  TColorImportResult result;
  ImportColorLayers(colr, maxp.fNumGlyphs, palettes, result);
  size_t layers = 0;
  for (const auto& base : colr.BaseGlyphs)
    layers += base.NumLayers;
  EXPECT_EQ(result.Layers.size(), layers);
}

// --- cmap ---------------------------------------------------------------------------------------

namespace {

// A cmap table of the given subtables, each (platform, encoding, bytes).
std::string CmapTable(const std::vector<std::tuple<int, int, std::string>>& aSubtables) {
  std::string s;
  Put16(s, 0), Put16(s, uint32_t(aSubtables.size()));
  uint32_t offset = 4 + 8 * uint32_t(aSubtables.size());
  for (const auto& [platform, encoding, bytes] : aSubtables) {
    Put16(s, uint32_t(platform)), Put16(s, uint32_t(encoding)), Put32(s, offset);
    offset += uint32_t(bytes.size());
  }
  for (const auto& sub : aSubtables)
    s += std::get<2>(sub);
  return s;
}

std::string Format0(int aLength, uint8_t aLanguage = 0) {
  std::string s;
  Put16(s, 0), Put16(s, uint32_t(aLength)), Put16(s, aLanguage);
  for (int i = 0; i < 300; ++i)
    s += char(i % 7);
  return s;
}

std::vector<std::pair<int32_t, int32_t>> Mappings(const TCmapEncodingSubTable& aSub) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& m : aSub.Mappings)
    out.push_back({m.Character, m.GlyphIndex});
  return out;
}

std::vector<std::pair<int64_t, int32_t>> Characters(const TCmapImportResult& r) {
  std::vector<std::pair<int64_t, int32_t>> out;
  for (const auto& c : r.Characters)
    out.push_back({c.Codepoint, c.GlyphIndex});
  return out;
}

} // namespace

TEST(CmapTable, WrittenBackFontToolsReadsTheSameMappings) {
  std::vector<std::pair<std::string, uint32_t>> fonts = {{cmaptest::Fixture("cmap-formats.ttf"), 0},
                                                         {TableFixture("cmap14.ttf"), 0}};
  for (const auto& f : {kCorpus[0], kCorpus[1]}) {
    const auto path = qv::testing::CorpusFile(f.Package, f.Path);
    if (!path.empty())
      fonts.push_back({path.string(), f.Face});
    else if (qv::testing::CorpusRequired())
      FAIL() << "corpus file missing: " << f.Path;
  }
  for (const auto& [file, face] : fonts) {
    TTableCmap cmap;
    ASSERT_TRUE(Load(file, face, cmap));
    TMemoryStream written;
    cmap.SaveToStream(written);
    const auto data = qv::testing::ScratchDir("cmap-written") / "cmap.bin";
    written.SaveToFile(data.string());
    std::vector<std::string> reference;
    for (auto& line : ReferenceDump(file, face))
      if (IsCmapLine(line))
        reference.push_back(line);
    // The reference script reads the written table with the face's glyph
    // order; the Big5 subtable goes back to Big5 codes on writing.
    auto back = Lines(qv::testing::RunProgram({"/usr/bin/python3", kReference, "cmap", file, data.string(),
                                               std::to_string(face)}));
    ExpectSameLines(back, reference, file + " written back");
  }
}

TEST(CmapTable, WriterSegmentsSharesAndFormats) {
  // Codes 0x41..0x5A on glyphs 10..35: one delta segment and the closing one.
  TTableCmap cmap;
  for (int32_t c = 0x41; c <= 0x5A; ++c)
    cmap.Add(3, 1, c, c - 0x41 + 10);
  std::string bytes = Written(cmap);
  std::string expected;
  Put16(expected, 0), Put16(expected, 1), Put16(expected, 3), Put16(expected, 1), Put32(expected, 12);
  Put16(expected, 4), Put16(expected, 32), Put16(expected, 0), Put16(expected, 4);
  Put16(expected, 4), Put16(expected, 1), Put16(expected, 0);
  for (uint32_t v : {0x5Au, 0xFFFFu, 0u, 0x41u, 0xFFFFu, 65481u, 1u, 0u, 0u})
    Put16(expected, v);
  EXPECT_EQ(bytes, expected);

  // Identical subtables are stored once.
  for (int32_t c = 0x41; c <= 0x5A; ++c)
    cmap.Add(0, 3, c, c - 0x41 + 10);
  bytes = Written(cmap);
  BytesStream table(bytes);
  table.SetPosition(8);
  const uint32_t first = ReadUInt32BE(table);
  table.SetPosition(16);
  EXPECT_EQ(ReadUInt32BE(table), first);
  EXPECT_EQ(bytes.size(), 4 + 16 + 32u);

  // Array segments for short runs, cut before a long consecutive stretch.
  TTableCmap mixed;
  const std::vector<std::pair<int32_t, int32_t>> map = {{0x20, 5}, {0x21, 9}, {0x22, 3}, {0x23, 4},  {0x24, 5},
                                                        {0x25, 6}, {0x26, 7}, {0x27, 8}, {0x28, 9},  {0x29, 10},
                                                        {0x2A, 11}, {0x2B, 12}, {0x30, 1}, {0xFFFF, 2}};
  for (auto [c, g] : map)
    mixed.Add(3, 1, c, g);
  BytesStream mixedBytes(Written(mixed));
  TTableCmap back;
  back.LoadFromStream(mixedBytes);
  auto sub = Mappings(*back.GetCmapEncodingSubTable(3, 1));
  std::vector<std::pair<int32_t, int32_t>> want(map.begin(), map.end() - 1);  // 0xFFFF closes the table
  EXPECT_EQ(sub, want);
  mixedBytes.SetPosition(12 + 6);
  EXPECT_EQ(ReadUInt16BE(mixedBytes), 2 * 4);  // 0x20-0x21 array, 0x22-0x2B delta, 0x30, closing

  // Format 6 with only code 255; format 0 leaves out what does not fit.
  struct Case {
    uint16_t Format;
    std::vector<std::pair<int32_t, int32_t>> In;
    std::string Head;  // the written subtable's first bytes
  };
  std::string f6, f0;
  Put16(f6, 6), Put16(f6, 12), Put16(f6, 0), Put16(f6, 255), Put16(f6, 1), Put16(f6, 7);
  Put16(f0, 0), Put16(f0, 262), Put16(f0, 0);
  f0 += std::string("\0\x05", 2);
  for (const Case& c : {Case{6, {{255, 7}}, f6}, Case{0, {{1, 5}, {2, 300}, {300, 1}}, f0}}) {
    TCmapEncodingSubTable t(c.Format);
    for (auto [code, glyph] : c.In)
      t.AddCharacterToGlyphIndexMappings(glyph, code);
    TMemoryStream out;
    t.SaveToStream(out);
    EXPECT_EQ(BytesOf(out).substr(0, c.Head.size()), c.Head) << c.Format;
  }
  TCmapEncodingSubTable odd(8);
  TMemoryStream out;
  try {
    odd.SaveToStream(out);
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Unsupported cmap encoding format: Format 8 Version 0");
  }

  // Format 2 shares a glyph array: lead byte 0x82's glyphs are lead byte
  // 0x81's plus 100.
  TCmapEncodingSubTable f2(2);
  for (int32_t low = 0x40; low < 0x50; ++low) {
    f2.AddCharacterToGlyphIndexMappings(low - 0x3F, 0x8100 + low);
    f2.AddCharacterToGlyphIndexMappings(low - 0x3F + 100, 0x8200 + low);
  }
  f2.AddCharacterToGlyphIndexMappings(3, 0x41);
  TMemoryStream f2Bytes;
  f2.SaveToStream(f2Bytes);
  EXPECT_EQ(f2Bytes.Size(), 6 + 512 + 3 * 8 + 2 * (1 + 16));
  f2Bytes.SetPosition(0);
  TCmapEncodingSubTable f2Back;
  f2Back.LoadFromStream(f2Bytes, 0);
  auto sorted = [](TCmapEncodingSubTable& t) {
    t.SortByCharacter();
    return Mappings(t);
  };
  EXPECT_EQ(sorted(f2Back), sorted(f2));
}

TEST(CmapTable, ReaderEdgeCases) {
  struct Case {
    const char* Name;
    std::string Table;
    std::vector<std::pair<int32_t, int32_t>> Expected;  // of the first entry
    const char* Warning;
    const char* Error;
  };
  std::string nonMac = cmaptest::Format4({{0x41, 0x41}});
  nonMac[5] = 3;
  std::string segZero = cmaptest::Format4({});
  segZero[7] = 0;  // segCountX2 0
  std::string segOne = cmaptest::Format4({});
  const Case cases[] = {
      {"format 0 length 300", CmapTable({{1, 0, Format0(300)}}), {}, "Length Cmap Format 0 is limited to 256 glyphs, while this table has a length value of 300 bytes", nullptr},
      {"format 0 length 6", CmapTable({{1, 0, Format0(6)}}), {}, "Cmap Format 0 seems to be empty as the length value is 6 bytes", nullptr},
      {"format 4 one segment", CmapTable({{3, 1, segOne}}), {}, nullptr, nullptr},
      {"format 4 no segment", CmapTable({{3, 1, segZero}}), {}, nullptr, "Cmap Format 4 NumberOfSegments=0 !"},
      {"second (3,1)", CmapTable({{3, 1, cmaptest::Format4({{0x41, 0x41}})}, {3, 1, cmaptest::Format4({{0x50, 0x50}})}}), {{0x41, 1}}, "CmapEncodingSubTable with PlatFormID 3 and PlatformSpecificEncodingID 1 already exists", nullptr},
      {"language", CmapTable({{3, 1, nonMac}}), {{0x41, 1}}, "cmap. A non-mac subtable has a non-zero language value. PID 3 PSEID 1 LV 3", nullptr},
      {"invalid group", CmapTable({{3, 10, cmaptest::Format12({{0x110000, 0x110001, 1}, {0x41, 0x41, 2}})}}), {{0x41, 2}}, "[cmap encoding format 12] invalid character range 1114112-1114113.", nullptr},
      {"group count beyond the bytes", CmapTable({{3, 10, cmaptest::Format12({{0x41, 0x42, 1}}, 0x7FFFFFFF)}}), {{0x41, 1}, {0x42, 2}}, nullptr, nullptr},
      {"glyph beyond the font", CmapTable({{3, 10, cmaptest::Format12({{0x41, 0x41, 9}, {0x42, 0x42, 12}})}}), {{0x41, 9}}, "[cmap encoding format 12] A character maps to an invalid glyphindex 12.", nullptr},
      {"unknown format", CmapTable({{3, 1, std::string("\0\x09\0\0", 4)}}), {}, "Unsupported cmap encoding format: Format 9", nullptr},
  };
  for (const auto& c : cases) {
    WarningLog log;
    TTableCmap cmap;
    cmap.InitializeNumGlyphs(10);
    BytesStream bytes(c.Table);
    if (c.Error != nullptr) {
      try {
        cmap.LoadFromStream(bytes);
        ADD_FAILURE() << c.Name;
      } catch (const FontException& e) {
        EXPECT_STREQ(e.what(), c.Error) << c.Name;
      }
      continue;
    }
    cmap.LoadFromStream(bytes);
    EXPECT_EQ(cmap.FInitialNumGlyphs, 0) << c.Name;
    ASSERT_GE(cmap.NumberOfEncodingTables(), 1) << c.Name;
    const auto& sub = *cmap.GetCmapEncodingTableEntry(0).CmapEncodingSubTable;
    if (std::string(c.Name) == "format 0 length 300") {
      EXPECT_EQ(sub.Count(), 256);
    } else {
      EXPECT_EQ(Mappings(sub), c.Expected) << c.Name;
    }
    if (c.Warning != nullptr) {
      EXPECT_TRUE(log.Has(c.Warning)) << c.Name << ": " << (log.Texts.empty() ? "" : log.Texts[0]);
    }
    EXPECT_EQ(sub.FSubTableLanguage, 0u) << c.Name;
  }

  // Two Macintosh Roman subtables (languages) are both kept.
  std::string mac1 = Format0(262, 0), mac2 = Format0(262, 5);
  TTableCmap macs;
  BytesStream macBytes(CmapTable({{1, 0, mac1}, {1, 0, mac2}}));
  {
    WarningLog log;
    macs.LoadFromStream(macBytes);
    EXPECT_TRUE(log.Has("cmap. The Macintosh Roman subtable has a non-zero language value. PID 1 PSEID 0 LV 5"));
  }
  EXPECT_EQ(macs.NumberOfEncodingTables(), 2);
}

TEST(CmapTable, CharacterImport) {
  auto table = [](std::vector<std::tuple<int, int, std::string>> aSubtables) {
    auto cmap = std::make_unique<TTableCmap>();
    BytesStream bytes(CmapTable(aSubtables));
    cmap->LoadFromStream(bytes);
    return cmap;
  };
  // (3,1) wins over (3,10) for the characters both map.
  auto both = table({{3, 1, cmaptest::Format4({{0x41, 0x42}})},
                     {3, 10, cmaptest::Format12({{0x41, 0x41, 7}, {0x1F600, 0x1F600, 8}})}});
  auto r = ImportCmap(*both, 10, true);
  EXPECT_EQ(Characters(r), (std::vector<std::pair<int64_t, int32_t>>{{0x41, 1}, {0x42, 2}, {0x1F600, 8}}));
  EXPECT_FALSE(r.IsSymbol);
  EXPECT_FALSE(r.LastResort);

  // A symbol font keeps its 0xF0xx codes.
  auto symbol = table({{3, 0, cmaptest::Format4({{0xF020, 0xF021}})}});
  r = ImportCmap(*symbol, 10, true);
  EXPECT_TRUE(r.IsSymbol);
  EXPECT_EQ(Characters(r), (std::vector<std::pair<int64_t, int32_t>>{{0xF020, 1}, {0xF021, 2}}));

  // Only Macintosh Roman: converted, the control codes as they are.
  std::string mac;
  Put16(mac, 6), Put16(mac, 10 + 2 * 0x81), Put16(mac, 0), Put16(mac, 0), Put16(mac, 0x81);
  for (int code = 0; code <= 0x80; ++code)
    Put16(mac, code == 13 ? 4 : code == 0x80 ? 5 : code == 0x41 ? 6 : 0);
  auto macOnly = table({{1, 0, mac}});
  r = ImportCmap(*macOnly, 10, true);
  EXPECT_EQ(Characters(r), (std::vector<std::pair<int64_t, int32_t>>{{13, 4}, {0x41, 6}, {0xC4, 5}}));

  // Glyph 0 is skipped when it is .notdef, kept otherwise; the first
  // mapping of a code wins.
  auto notdef = table({{3, 1, cmaptest::Format4({{0x20, 0x21}})}});
  notdef->GetCmapEncodingSubTable(3, 1)->Mappings[0].GlyphIndex = 0;
  notdef->Add(3, 1, 0x21, 9);
  EXPECT_EQ(Characters(ImportCmap(*notdef, 10, true)), (std::vector<std::pair<int64_t, int32_t>>{{0x21, 2}}));
  EXPECT_EQ(Characters(ImportCmap(*notdef, 10, false)),
            (std::vector<std::pair<int64_t, int32_t>>{{0x20, 0}, {0x21, 2}}));

  // Format 13 under (3,10) marks a last-resort font.
  auto lastResort = table({{3, 10, cmaptest::Format12({{0, 0x10FFFF, 1}}, UINT32_MAX, 13)}});
  r = ImportCmap(*lastResort, 10, true);
  EXPECT_TRUE(r.LastResort);
  EXPECT_EQ(r.Characters.size(), 0x110000u);
}

TEST(CmapTable, VariationSequencesImport) {
  const std::string file = TableFixture("cmap14.ttf");
  TTableCmap cmap;
  ASSERT_TRUE(Load(file, 0, cmap));
  auto r = ImportCmap(cmap, 8, true);
  std::vector<std::string> got;
  for (const auto& v : r.Sequences)
    got.push_back(Fmt("%x %x %d", v.Base, v.Selector, v.GlyphIndex));
  std::sort(got.begin(), got.end());
  // The default sequence of U+4E09 has no character: skipped.
  EXPECT_EQ(got, (std::vector<std::string>{"4e08 fe00 6", "82a6 e0100 1", "82a6 e0101 4", "845b e0100 5",
                                           "845b e0101 2"}));
}

TEST(CmapTable, EditingKeepsMappingsInStep) {
  TTableCmap cmap;
  cmap.AddNewPlatform(1, 0);
  cmap.AddNewPlatform(3, 1);
  cmap.AddNewPlatform(3, 10);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(1, 0)->FSubTableFormat, 0);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 1)->FSubTableFormat, 4);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 10)->FSubTableFormat, 12);
  cmap.AddCharacterEx(5, 0x41, true);
  cmap.AddCharacterEx(6, 0x1F600, true);
  cmap.AddCharacterEx(7, 0xF8FF, true);  // the Apple logo: Macintosh code 240, on glyph 0
  EXPECT_EQ(Mappings(*cmap.GetCmapEncodingSubTable(1, 0)), (std::vector<std::pair<int32_t, int32_t>>{{0x41, 5}, {240, 0}}));
  EXPECT_EQ(Mappings(*cmap.GetCmapEncodingSubTable(3, 1)), (std::vector<std::pair<int32_t, int32_t>>{{0x41, 5}, {0xF8FF, 7}}));
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x1F600), 6);

  TMemoryStream moved;
  cmap.SaveGlyphMappingsToStream(moved, 5);
  cmap.InsertGlyphMappings(5);  // 5 -> 6, 6 -> 7, 7 -> 8
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x41), 6);
  cmap.Swap(6, 8);
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x41), 8);
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0xF8FF), 6);
  cmap.DeleteGlyphMappings(8);  // 0x41 goes
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x41), -1);
  moved.SetPosition(0);
  cmap.LoadGlyphMappingsFromStream(moved, 3);
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x41), 3);
  EXPECT_EQ(cmap.GetGlyphIndexFromMacintosh(0x41), 3);

  // A glyph index at the glyph count is as invalid as one beyond it.
  WarningLog log;
  EXPECT_TRUE(cmap.RemoveInvalidMappings(7));
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x1F600), -1);  // glyph 7
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0xF8FF), 6);
  EXPECT_TRUE(log.Has("[fixed] TCmapEncodingSubTable with FSubTableFormat 12 has illegal mapping from glyph index 7 to "
                      "character 128512."));
  EXPECT_FALSE(cmap.RemoveInvalidMappings(7));

  // Symbol codes from the Macintosh subtable.
  cmap.ChangePlatform(3, 1, 0);
  EXPECT_EQ(cmap.GetGlyphIndexFromSymbol(0x41), 3);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 1), nullptr);
  int32_t first = 0, last = 0, lastGlyph = 0, firstGlyph = 0;
  cmap.GetMinMaxIndexValues(first, last, lastGlyph, firstGlyph);
  // (3,0) and then (3,10), which still maps 0x41 and U+F8FF.
  EXPECT_EQ(first, 0x41);
  EXPECT_EQ(firstGlyph, 3);
  EXPECT_EQ(last, 0xF8FF);
  EXPECT_EQ(lastGlyph, 6);
}
