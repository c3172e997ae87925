// The table directory and the sfnt table readers and writers: every value
// the readers take from real fonts against fontTools, byte-exact write-backs,
// the cmap writer's round trip through fontTools, and the edge cases of each
// table built byte by byte.
#include "fontengine/base/codepages.h"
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
#include "fontengine/tables/tableimports.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/tests/cmap_builders.h"
#include "fontengine/tests/cmap_helpers.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
namespace tables_test {

using namespace qv;
using namespace qv::fontengine;
using qv::fontengine::cmaptest::Put16;
using qv::fontengine::cmaptest::Put32;

// Checks the sfnt table classes from three sides: values read from real fonts against fontTools,
// written bytes against those read or built by hand, and edits and imports against small literal
// tables. For the comparison with fontTools both sides become text lines, from EngineDump or
// CmapLines here and from a Python script there, and ExpectSameLines compares them as sorted
// lists. Hand-built tables are put together with Put16 and Put32, read through BytesStream and
// turned back into strings by Written. A WarningLog has to exist before the load whose warnings it
// should collect.
const char* const kReference = QV_FONTENGINE_TEST_DATA "/tables_reference.py";

// Output beyond 255 characters is cut by snprintf, so callers append text of unknown length, such
// as glyph names, with + instead of passing it through the format.
std::string Fmt(const char* aFormat, auto... aArgs) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, aFormat, aArgs...);
  return buffer;
}

// A stream over the bytes, at its start.
struct BytesStream : TMemoryStream {
  // The bytes are copied into the stream, so the source may be a temporary, as in
  // BytesStream(Written(table)).
  explicit BytesStream(std::string_view aBytes) {
    WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
    SetPosition(0);
  }
};

// Copies from the first byte whatever the current position, so a stream that was just written or
// partly read can be compared without rewinding.
std::string BytesOf(TMemoryStream& aStream) {
  return std::string(reinterpret_cast<const char*>(aStream.Memory()), size_t(aStream.Size()));
}

// Exceptions from SaveToStream pass through to the caller; the checks for an unknown maxp version
// and an empty loca rely on that.
template <class T>
std::string Written(T& aTable) {
  TMemoryStream out;
  aTable.SaveToStream(out);
  return BytesOf(out);
}

// Loads a table of the font into a fresh object; false when the font has none.
template <class T>
bool Load(const std::string& aFile, uint32_t aFace, T& aTable, TMemoryStream* aRaw = nullptr) {
  // The object's own tag selects the table. Counts that the bytes don't carry, as hmtx and loca
  // need, have to be set on the object before the call. The copy in aRaw is left positioned at its
  // end, so a caller that parses it rewinds first. When the font lacks the table, neither aTable
  // nor aRaw is touched.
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
  // set_difference needs sorted input, hence the parameters by value. It also counts repeats: a
  // line that one side has twice and the other once is reported as a difference.
  std::sort(aEngine.begin(), aEngine.end());
  std::sort(aReference.begin(), aReference.end());
  std::vector<std::string> onlyEngine, onlyReference;
  std::set_difference(aEngine.begin(), aEngine.end(), aReference.begin(), aReference.end(),
                      std::back_inserter(onlyEngine));
  std::set_difference(aReference.begin(), aReference.end(), aEngine.begin(), aEngine.end(),
                      std::back_inserter(onlyReference));
  std::string report;
  // At most eight lines per side are listed, while the message still gives the full counts.
  for (size_t i = 0; i < std::min<size_t>(onlyEngine.size(), 8); ++i)
    report += "\n  engine only:    " + onlyEngine[i];
  for (size_t i = 0; i < std::min<size_t>(onlyReference.size(), 8); ++i)
    report += "\n  fontTools only: " + onlyReference[i];
  EXPECT_TRUE(onlyEngine.empty() && onlyReference.empty())
      << aWhat << ": " << onlyEngine.size() << " and " << onlyReference.size() << " lines differ" << report;
  // Two empty lists would agree, so a reference script that printed nothing has to fail here.
  EXPECT_FALSE(aReference.empty()) << aWhat;
}

std::vector<std::string> CmapLines(const TTableCmap& aCmap) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < aCmap.NumberOfEncodingTables(); ++i) {
    const auto& e = aCmap.GetCmapEncodingTableEntry(i);
    const auto& sub = *e.CmapEncodingSubTable;
    // Format 14 holds variation sequences instead of character mappings. A negative glyph index
    // marks a default sequence, one that uses the glyph of the base character itself, and is
    // printed as the word "default".
    if (sub.FSubTableFormat == 14) {
      for (const auto& v : sub.VariationSequences)
        out.push_back(Fmt("uvs %d %d ", v.Base, v.Selector) +
                      (v.GlyphIndex < 0 ? std::string("default") : std::to_string(v.GlyphIndex)));
      continue;
    }
    out.push_back(Fmt("cmap %d %d format %d", e.PlatFormID, e.PlatformSpecificEncodingID, sub.FSubTableFormat));
    // emplace keeps the first glyph seen for a code, so repeated mappings give one line. Glyph 0
    // is filtered afterwards: a code whose first mapping is glyph 0 prints nothing, even if a
    // later mapping names a real glyph.
    std::map<int32_t, int32_t> first;  // the lookups' answer per code
    for (const auto& m : sub.Mappings)
      first.emplace(m.Character, m.GlyphIndex);
    for (auto [code, glyph] : first)
      if (glyph != 0)
        out.push_back(Fmt("map %d %d %d %d", e.PlatFormID, e.PlatformSpecificEncodingID, code, glyph));
  }
  return out;
}

// The reference dump covers the other tables as well; this picks out the lines that CmapLines can
// produce. The trailing spaces in the prefixes keep longer words with the same start from
// matching.
bool IsCmapLine(const std::string& aLine) {
  return aLine.starts_with("cmap ") || aLine.starts_with("map ") || aLine.starts_with("uvs ");
}

// What the engine's table classes read from one face, in the reference
// script's lines.
std::vector<std::string> EngineDump(const std::string& aFile, uint32_t aFace) {
  // The load order follows the data: maxp gives the glyph count that hmtx, loca and cmap need,
  // hhea gives the number of long metrics for hmtx, and head gives the offset format for loca.
  // Moving one of these below its users would leave them with unset counts.
  std::vector<std::string> out;
  TTableMaxp maxp;
  TMemoryStream raw;
  Load(aFile, aFace, maxp, &raw);
  out.push_back(Fmt("numGlyphs %d", maxp.fNumGlyphs));
  TTableHead head;
  Load(aFile, aFace, head);
  // Lines are compared as text, so the order of the fields here is part of the agreement with the
  // script. Fixed-point values go out as their 32-bit pattern, which avoids differences from
  // decimal rounding.
  out.push_back(Fmt("head %d %d %d %lld %lld %d %d %d %d %d %d %d", int32_t(head.fFontRevision.Pattern()),
                    head.fFlags, head.fUnitsPerEm, static_cast<long long>(head.Created),
                    static_cast<long long>(head.Modified), head.xMin, head.yMin, head.xMax, head.yMax, head.MacStyle,
                    head.LowestRecPPEM, head.IndexToLocFormat));
  TTableHhea hhea;
  Load(aFile, aFace, hhea);
  out.push_back(Fmt("hhea %d %d %d %d %d %d %d %d %d %d %d", hhea.Ascender, hhea.Descender, hhea.LineGap,
                    hhea.AdvanceMax, hhea.MinSideBearing1, hhea.MinSideBearing2, hhea.MaxExtent, hhea.CaretSlopeRise,
                    hhea.CaretSlopeRun, hhea.CaretOffset, hhea.NumberOfMetrics));
  // The version comes from the raw bytes because the loaded object no longer shows it: a 0.5 table
  // reads as 1.0 with zero limits. Going by the object would print a line of zeros for fonts that
  // store no limits.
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
    // Widening to int64_t lets signed fields and unsigned 32-bit ones, such as the Unicode ranges,
    // share one list without changing value. The vendor tag goes in as a number, so spaces in it
    // cannot split the line.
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
  // Both counts are needed before loading because hmtx records neither. The first NumberOfMetrics
  // glyphs have an advance and a side bearing, the rest a side bearing alone, and without the
  // counts the boundary between the two parts is unknown.
  hmtx.InitializeNumGlyphs(maxp.fNumGlyphs);
  hmtx.SetNumberOfLongMetrics(hhea.NumberOfMetrics);
  Load(aFile, aFace, hmtx);
  for (int32_t i = 0; i < hmtx.Count(); ++i)
    out.push_back(Fmt("hmtx %d %d %d", i, hmtx.GetHorizontalMetricsWidth(i), hmtx.GetHorizontalMetricsLeftSide(i)));
  TTableLoca loca;
  // The offset format has to be known first: short entries are 16-bit halves of the real offset,
  // long ones 32-bit offsets as they are.
  loca.NumGlyphs = maxp.fNumGlyphs;
  loca.indexToLocFormat = head.IndexToLocFormat;
  if (Load(aFile, aFace, loca))
    out.push_back(Fmt("loca %d", loca.Count()));
  TTablePost post;
  Load(aFile, aFace, post, &raw);
  raw.SetPosition(0);
  // Read from the bytes, since loading changes the version: whatever is not format 3 is held as
  // format 2 afterwards.
  const uint32_t postVersion = ReadUInt32BE(raw);
  out.push_back(Fmt("post %d %d %d %d %d", int32_t(postVersion), int32_t(post.fItalicAngle.Pattern()),
                    post.fUnderlinePosition, post.fUnderlineThickness, post.fIsFixedPitch));
  for (int32_t i = 0; i < post.NumberOfEntries(); ++i)
    out.push_back(Fmt("postname %d ", i) + post.GetPostScriptName(i));
  TTableCmap cmap;
  // The glyph count is the bound for mappings while loading; a character that maps to a glyph at
  // or beyond it is dropped with a warning.
  cmap.InitializeNumGlyphs(maxp.fNumGlyphs);
  if (Load(aFile, aFace, cmap))
    for (auto& line : CmapLines(cmap))
      out.push_back(line);
  // A base glyph names its layers as a run, by first index and count, in one shared list. The at()
  // calls make a run beyond that list throw instead of reading outside it.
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
        // A palette is stored as the index of its first colour in the shared list. The colour's
        // bytes are printed lowest first, so 0xFF241404 comes out as 041424ff.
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
  // The script runs when the named file is not in the scratch directory yet. It receives the
  // directory and not a name, so one run can serve later requests for other fixtures.
  const auto dir = qv::testing::ScratchDir("table-fixtures");
  if (!std::filesystem::exists(dir / aName))
    qv::testing::RunProgram({"/usr/bin/python3", kReference, "fixtures", dir.string()});
  return (dir / aName).string();
}

// The observer's callback captures this, so a log has to stay where it was created. Texts is
// declared ahead of Observer and therefore outlives it on destruction. The callback stores its own
// string because it receives a mere view. Has compares whole messages, not parts of them.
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

// The cmap write-back test takes the first two entries by index, so new fonts belong after them.
const CorpusFont kCorpus[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", 0},
    {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf", 0},
    {"fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf", 0},
    {"fonts-open-sans", "usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", 0},
};

// --- The directory ---------------------------------------------------------------------

TEST(FontTables, TagOrderLookupsAndRemoval) {
  TFontTables tables;
  for (const char* tag : {"cmap", "GSUB", "OS/2", "head"})
    tables.Add(tag == std::string("GSUB") ? std::unique_ptr<TFontTable>(std::make_unique<TTableGSUB>())
                                          : std::make_unique<TTableUnknown>(tag));
  // Tables are kept in byte order of their tags, whatever the order of adding. Capitals come
  // before small letters in ASCII, which puts OS/2 ahead of cmap.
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

  // Tags are four characters padded with spaces, so a lookup of "CFF" finds the table added as
  // "CFF ".
  tables.Add(std::make_unique<TTableUnknown>("CFF "));
  EXPECT_NE(tables.TableByName("CFF"), nullptr);
  EXPECT_EQ(tables.TableByName("glyf"), nullptr);
  EXPECT_NE(tables.Table<TTableGSUB>("GSUB"), nullptr);
  // A typed lookup checks the class as well as the tag: cmap is present here, but as a
  // TTableUnknown, so asking for it as TTableGSUB gives null.
  EXPECT_EQ(tables.Table<TTableGSUB>("cmap"), nullptr);

  // The empty GSUB goes, the empty unknown table (never empty) stays.
  tables.RemoveEmptyTables();
  EXPECT_EQ(tables.TableByName("GSUB"), nullptr);
  EXPECT_EQ(tables.Count(), 4);
  // Extracting hands the table to the caller and takes it out of the directory. With head and then
  // OS/2 gone, cmap and CFF remain of the four.
  auto extracted = tables.ExtractTableByName("head");
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(tables.TableByName("head"), nullptr);
  tables.DeleteTableByName("head");  // absent: nothing
  tables.DeleteTableByName("OS/2");
  EXPECT_EQ(tables.Count(), 2);

  TFontTables ordered;
  for (const char* tag : {"OS/2", "cmap", "head", "hhea"})
    ordered.Add(std::make_unique<TTableUnknown>(tag));
  // Requested tags come first, in the order requested; xxxx has no table and is passed over, and
  // the remaining tables follow in directory order. OffsetTableIndex still gives the place in the
  // sorted directory, where OS/2 is 0, cmap 1, head 2 and hhea 3.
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
  // The project form puts a little-endian 32-bit length in front of the bytes, so an empty table
  // takes four zero bytes there, while the font form holds the bare bytes and is empty. The
  // explicit 7 keeps the zero bytes in the expected string.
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
  // The copy starts at the parent's current position, so from 2 the eight bytes are exactly
  // GSUBDATA. From 8 the twelve-byte parent has four bytes left, and the copy raises an error.
  parent.SetPosition(2);
  TTableGPOS gpos;
  gpos.CopyFrom(parent, 8);
  EXPECT_EQ(BytesOf(gpos.Data()), "GSUBDATA");
  EXPECT_FALSE(gpos.IsEmpty());
  parent.SetPosition(8);
  EXPECT_THROW(gpos.CopyFrom(parent, 8), EStreamError);

  TTableTSIV tsiv;
  // The byte order mark decides the decoding: UTF-8 with a mark, UTF-16 little-endian after FF FE,
  // and plain text without one. Both CR LF and a bare LF end a line, and a load replaces the lines
  // of the one before.
  BytesStream text("\xEF\xBB\xBFone\r\ntwo\nthree");
  tsiv.LoadFromStream(text);
  EXPECT_EQ(tsiv.Lines(), (std::vector<std::string>{"one", "two", "three"}));
  BytesStream utf16(std::string("\xFF\xFEo\0\xE9\0\n\0x\0", 10));
  tsiv.LoadFromStream(utf16);
  EXPECT_EQ(tsiv.Lines(), (std::vector<std::string>{"o\u00E9", "x"}));
  BytesStream plain("a\nb");
  tsiv.LoadFromStream(plain);
  EXPECT_EQ(tsiv.Lines(), (std::vector<std::string>{"a", "b"}));
  // Saving this table to a font gives no bytes, even though it holds lines at this point.
  EXPECT_EQ(Written(tsiv), "");

  // The tag is checked in the constructor, so the construction is wrapped in a function that can
  // run inside the try block. An empty Text stands for a construction that must succeed.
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
    if (path.empty())
      QV_CORPUS_MISSING(font.Package << "/" << font.Path);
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
    for (auto& line : reference) {
      int code = 0, glyph = 0;
      // sscanf returns 2 when the literal "map 3 4" and both numbers match, so lines of other
      // subtables stay as they are. The code is converted through code page 950 to meet the
      // Unicode value that the engine's reader stores.
      if (std::sscanf(line.c_str(), "map 3 4 %d %d", &code, &glyph) == 2)
        line = Fmt("map 3 4 %d %d", CodePageToUnicode(code, 950), glyph);
    }
    ExpectSameLines(engine, reference, file);
  }
}

// Tables written back give the bytes the font holds, where the font already
// stores them the way the writers do.
TEST(TableWriters, DejaVuTablesWriteBackByteForByte) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string file = font.string();
  // One raw stream serves the whole test: Load clears it before copying, so a comparison sees the
  // bytes of the table loaded last and no remains of the one before.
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
  // Saving must not have changed the number of long metrics, because hhea stores that number
  // separately and the two tables would otherwise disagree.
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
  // An assertion, not an expectation, because the loop below indexes both objects by the same
  // count.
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
  // Palettes come first because the layer import looks up each layer's palette entry in them and
  // leaves out layers whose entry is not there.
  ImportPalettes(cpal, palettes);
  ASSERT_EQ(palettes.Count(), int32_t(cpal.Palettes.size()));
  EXPECT_EQ(palettes.Items(0).Count(), cpal.NumPaletteEntries);
  TTableMaxp maxp;
  Load(font.string(), 0, maxp);
  TColorImportResult result;
  ImportColorLayers(colr, maxp.fNumGlyphs, palettes, result);
  size_t layers = 0;
  // The sum over the base glyphs equals the number of imported layers as long as none is skipped;
  // a layer with a bad glyph or palette entry would make the result smaller.
  for (const auto& base : colr.BaseGlyphs)
    layers += base.NumLayers;
  EXPECT_EQ(result.Layers.size(), layers);
}

// --- cmap ---------------------------------------------------------------------------------------

// A cmap table of the given subtables, each (platform, encoding, bytes).
std::string CmapTable(const std::vector<std::tuple<int, int, std::string>>& aSubtables) {
  std::string s;
  Put16(s, 0), Put16(s, uint32_t(aSubtables.size()));
  // The header takes 4 bytes and an encoding record 8, so with two subtables the first one starts
  // at 4 + 16 = 20. Offsets then grow by the size of the subtable before. Equal subtables are not
  // shared here, unlike in the engine's writer.
  uint32_t offset = 4 + 8 * uint32_t(aSubtables.size());
  for (const auto& [platform, encoding, bytes] : aSubtables) {
    Put16(s, uint32_t(platform)), Put16(s, uint32_t(encoding)), Put32(s, offset);
    offset += uint32_t(bytes.size());
  }
  for (const auto& sub : aSubtables)
    s += std::get<2>(sub);
  return s;
}

// aLength is just the length claimed in the header; 300 glyph bytes follow regardless. That lets a
// test claim too much or too little without reading off the end. A correct format 0 subtable has 6
// + 256 = 262 bytes.
std::string Format0(int aLength, uint8_t aLanguage = 0) {
  std::string s;
  Put16(s, 0), Put16(s, uint32_t(aLength)), Put16(s, aLanguage);
  for (int i = 0; i < 300; ++i)
    s += char(i % 7);
  return s;
}

// Keeps the stored order and repeated codes, so a comparison also checks how the subtable orders
// its mappings.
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

TEST(CmapTable, WrittenBackFontToolsReadsTheSameMappings) {
  std::vector<std::pair<std::string, uint32_t>> fonts = {{cmaptest::Fixture("cmap-formats.ttf"), 0},
                                                         {TableFixture("cmap14.ttf"), 0}};
  // Fonts that are not installed are collected and reported at the end, so their absence does not
  // keep the fixtures from being checked.
  std::string missing;  // the fixtures are checked all the same
  for (const auto& f : {kCorpus[0], kCorpus[1]}) {
    const auto path = qv::testing::CorpusFile(f.Package, f.Path);
    if (path.empty())
      missing += std::string(missing.empty() ? "" : ", ") + f.Package + "/" + f.Path;
    else
      fonts.push_back({path.string(), f.Face});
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
    // Both sides come from fontTools here: once from the original font, once from the table after
    // it passed through the engine's reader and writer. A mismatch therefore means the trip
    // through the engine changed a mapping.
    ExpectSameLines(back, reference, file + " written back");
  }
  if (!missing.empty())
    QV_CORPUS_MISSING(missing);
}

TEST(CmapTable, WriterSegmentsSharesAndFormats) {
  // Codes 0x41..0x5A on glyphs 10..35: one delta segment and the closing one.
  TTableCmap cmap;
  for (int32_t c = 0x41; c <= 0x5A; ++c)
    cmap.Add(3, 1, c, c - 0x41 + 10);
  std::string bytes = Written(cmap);
  // The subtable is 16 bytes of fixed fields and padding plus 8 for each of two segments, 32 in
  // total. The delta is 10 - 0x41 = -55, stored modulo 65536 as 65481. The closing segment at
  // 0xFFFF has delta 1, which maps that code to glyph 0.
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
  // Two encoding records start at bytes 4 and 12, with the offset four bytes into each, so 8 and
  // 16 hold the two offsets. Sharing shows in the size too: 4 + 16 + one subtable of 32.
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
  // The one subtable starts at byte 12, behind the 4-byte header and a single record, and the
  // doubled segment count lies 6 bytes into it.
  mixedBytes.SetPosition(12 + 6);
  EXPECT_EQ(ReadUInt16BE(mixedBytes), 2 * 4);  // 0x20-0x21 array, 0x22-0x2B delta, 0x30, closing

  // Format 6 with only code 255; format 0 leaves out what does not fit.
  struct Case {
    uint16_t Format;
    std::vector<std::pair<int32_t, int32_t>> In;
    std::string Head;  // the written subtable's first bytes
  };
  std::string f6, f0;
  // The format 6 subtable is 10 bytes of header and one glyph, 12 in all. For format 0, glyph 300
  // does not fit a byte and code 300 lies beyond 255, so code 1 on glyph 5 is what remains. The
  // comparison stops at the head, which covers codes 0 and 1.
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
  // Six bytes of header, 256 two-byte keys and three subheaders of 8 come first. The glyph arrays
  // then hold 1 entry for the single byte 0x41 and 16 that both lead bytes share, since the second
  // gets its glyphs by adding a delta of 100. Without sharing there would be 16 more entries.
  EXPECT_EQ(f2Bytes.Size(), 6 + 512 + 3 * 8 + 2 * (1 + 16));
  f2Bytes.SetPosition(0);
  TCmapEncodingSubTable f2Back;
  f2Back.LoadFromStream(f2Bytes, 0);
  // Sorts the subtable it is given in place. Reading and adding need not give the same order, so
  // both sides are sorted before they are compared.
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
  // Byte 5 is the low half of the language field and byte 7 the low half of the doubled segment
  // count. Format4 with no ranges gives the closing segment alone, which is a valid table without
  // mappings; a count of 0 is the form that raises an error.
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
    // With ten glyphs, index 9 is the last valid one and index 12 is refused, which the case of a
    // glyph beyond the font depends on.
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
    // The glyph count set beforehand serves one load and is back at 0 afterwards, so it has to be
    // set again before another load that should check glyph indexes.
    EXPECT_EQ(cmap.FInitialNumGlyphs, 0) << c.Name;
    // Even a subtable of unknown format leaves an entry, with no mappings in it, so the first
    // entry can be read for every case that loads.
    ASSERT_GE(cmap.NumberOfEncodingTables(), 1) << c.Name;
    const auto& sub = *cmap.GetCmapEncodingTableEntry(0).CmapEncodingSubTable;
    // This case gives 256 mappings, too many to list in the table above, so it is checked by
    // count.
    if (std::string(c.Name) == "format 0 length 300") {
      EXPECT_EQ(sub.Count(), 256);
    } else {
      EXPECT_EQ(Mappings(sub), c.Expected) << c.Name;
    }
    if (c.Warning != nullptr) {
      EXPECT_TRUE(log.Has(c.Warning)) << c.Name << ": " << (log.Texts.empty() ? "" : log.Texts[0]);
    }
    // A language value in the file is reported but not kept, so 3 in the bytes ends up as 0 in the
    // object.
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

TEST(CmapTable, ThousandsOfEncodingRecordsAreCut) {
  // 20,000 records of different encodings, all naming one small subtable:
  // the first 1,024 are read.
  const std::string sub = cmaptest::Format4({{0x41, 0x41}});
  std::string table;
  const uint32_t records = 20000;
  Put16(table, 0), Put16(table, records);
  // i stays below 0x8000, so the platform is 3 throughout and the encodings run from 0 to 19999.
  // No two records are alike, which means the count of 1024 comes from the limit and not from
  // dropping duplicates. They all point at byte 160004, right behind the records.
  for (uint32_t i = 0; i < records; ++i)
    Put16(table, 3 + i / 0x8000), Put16(table, i % 0x8000), Put32(table, 4 + 8 * records);
  table += sub;
  TMemoryStream s;
  s.WriteBuffer(table.data(), int64_t(table.size()));
  s.SetPosition(0);
  std::vector<std::string> warnings;
  TWarningObserver observer([&](std::string_view aWarning) { warnings.emplace_back(aWarning); });
  TTableCmap cmap;
  cmap.LoadFromStream(s);
  EXPECT_EQ(cmap.NumberOfEncodingTables(), 1024);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "cmap with 20000 encoding records: only the first 1024 are read");
}

TEST(CmapTable, CharacterImport) {
  // Takes the path of a real font: the subtables are put into bytes and loaded, so the import sees
  // what the reader would deliver and not hand-filled objects.
  auto table = [](std::vector<std::tuple<int, int, std::string>> aSubtables) {
    auto cmap = std::make_unique<TTableCmap>();
    BytesStream bytes(CmapTable(aSubtables));
    cmap->LoadFromStream(bytes);
    return cmap;
  };
  // (3,1) wins over (3,10) for the characters both map.
  auto both = table({{3, 1, cmaptest::Format4({{0x41, 0x42}})},
                     {3, 10, cmaptest::Format12({{0x41, 0x41, 7}, {0x1F600, 0x1F600, 8}})}});
  // The second argument is the font's glyph count, the third says whether glyph 0 is .notdef. Code
  // 0x41 has glyph 1 in the first subtable and 7 in the second and comes out as 1; U+1F600 exists
  // in the second alone and is added from there.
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
  // A format 6 subtable for the codes 0 to 0x80. Macintosh code 0x80 is U+00C4, so its glyph 5
  // appears under 0xC4, while code 13 keeps its number. Codes on glyph 0 give no character because
  // glyph 0 is .notdef here.
  Put16(mac, 6), Put16(mac, 10 + 2 * 0x81), Put16(mac, 0), Put16(mac, 0), Put16(mac, 0x81);
  for (int code = 0; code <= 0x80; ++code)
    Put16(mac, code == 13 ? 4 : code == 0x80 ? 5 : code == 0x41 ? 6 : 0);
  auto macOnly = table({{1, 0, mac}});
  r = ImportCmap(*macOnly, 10, true);
  EXPECT_EQ(Characters(r), (std::vector<std::pair<int64_t, int32_t>>{{13, 4}, {0x41, 6}, {0xC4, 5}}));

  // Glyph 0 is skipped when it is .notdef, kept otherwise; the first
  // mapping of a code wins.
  auto notdef = table({{3, 1, cmaptest::Format4({{0x20, 0x21}})}});
  // The subtable starts as 0x20 on glyph 1 and 0x21 on glyph 2. The first is moved to glyph 0 by
  // hand, and 0x21 gets a second mapping to 9 that must lose against the earlier one.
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
  // Sorting frees the comparison from the order in which the import delivers the sequences.
  std::sort(got.begin(), got.end());
  // The default sequence of U+4E09 has no character: skipped.
  EXPECT_EQ(got, (std::vector<std::string>{"4e08 fe00 6", "82a6 e0100 1", "82a6 e0101 4", "845b e0100 5",
                                           "845b e0101 2"}));
}

TEST(CmapTable, EditingKeepsMappingsInStep) {
  TTableCmap cmap;
  // The platform pair picks the format of a new subtable: 0 for Macintosh Roman, 4 for the 16-bit
  // Unicode codes and 12 where codes above 0xFFFF have to fit.
  cmap.AddNewPlatform(1, 0);
  cmap.AddNewPlatform(3, 1);
  cmap.AddNewPlatform(3, 10);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(1, 0)->FSubTableFormat, 0);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 1)->FSubTableFormat, 4);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 10)->FSubTableFormat, 12);
  cmap.AddCharacterEx(5, 0x41, true);
  // U+1F600 is beyond 16 bits and unknown to Macintosh Roman, so it reaches the (3,10) subtable
  // alone, while 0x41 goes into all three.
  cmap.AddCharacterEx(6, 0x1F600, true);
  cmap.AddCharacterEx(7, 0xF8FF, true);  // the Apple logo: Macintosh code 240, on glyph 0
  EXPECT_EQ(Mappings(*cmap.GetCmapEncodingSubTable(1, 0)), (std::vector<std::pair<int32_t, int32_t>>{{0x41, 5}, {240, 0}}));
  EXPECT_EQ(Mappings(*cmap.GetCmapEncodingSubTable(3, 1)), (std::vector<std::pair<int32_t, int32_t>>{{0x41, 5}, {0xF8FF, 7}}));
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x1F600), 6);

  TMemoryStream moved;
  // The characters of glyph 5 are saved while they are still in place; later they are put back on
  // another index, glyph 3, in the Unicode and the Macintosh subtable alike.
  cmap.SaveGlyphMappingsToStream(moved, 5);
  cmap.InsertGlyphMappings(5);  // 5 -> 6, 6 -> 7, 7 -> 8
  EXPECT_EQ(cmap.GetGlyphIndexFromUnicode(0x41), 6);
  // After the insertion 0x41 is on 6, U+1F600 on 7 and U+F8FF on 8. The swap exchanges the outer
  // two and leaves 7 alone, which the check on invalid mappings further down counts on.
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
  // The result tells whether something was removed, so a second run with the same limit reports
  // false.
  EXPECT_FALSE(cmap.RemoveInvalidMappings(7));

  // Symbol codes from the Macintosh subtable.
  cmap.ChangePlatform(3, 1, 0);
  EXPECT_EQ(cmap.GetGlyphIndexFromSymbol(0x41), 3);
  EXPECT_EQ(cmap.GetCmapEncodingSubTable(3, 1), nullptr);
  int32_t first = 0, last = 0, lastGlyph = 0, firstGlyph = 0;
  // The last glyph comes before the first glyph in this parameter list. As the four are of one
  // type, swapping them would compile without complaint.
  cmap.GetMinMaxIndexValues(first, last, lastGlyph, firstGlyph);
  // (3,0) and then (3,10), which still maps 0x41 and U+F8FF.
  EXPECT_EQ(first, 0x41);
  EXPECT_EQ(firstGlyph, 3);
  EXPECT_EQ(last, 0xF8FF);
  EXPECT_EQ(lastGlyph, 6);
}

// --- Header and metric tables ---------------------------------------------------------------------

TEST(MetricTables, ShortMetricsCountsAndAverages) {
  // Two full metrics, (500, 10) and (600, 20), are followed by three bare side bearings. Glyphs 2
  // to 4 take the last advance, 600, and their own bearings 30, 40 and 50. Writing must find the
  // same split again to give equal bytes.
  std::string bytes;
  Put16(bytes, 500), Put16(bytes, 10), Put16(bytes, 600), Put16(bytes, 20);
  for (int lsb : {30, 40, 50})
    Put16(bytes, uint32_t(lsb));
  TTableHmtx hmtx;
  hmtx.InitializeNumGlyphs(5);
  hmtx.SetNumberOfLongMetrics(2);
  BytesStream s(bytes);
  hmtx.LoadFromStream(s);
  ASSERT_EQ(hmtx.Count(), 5);
  for (int32_t i = 2; i < 5; ++i) {
    EXPECT_EQ(hmtx.GetHorizontalMetricsWidth(i), 600);
    EXPECT_EQ(hmtx.GetHorizontalMetricsLeftSide(i), 30 + 10 * (i - 2));
  }
  EXPECT_EQ(Written(hmtx), bytes);
  EXPECT_THROW(hmtx.GetHorizontalMetricsWidth(5), FontException);

  TTableHmtx zero;
  // The number of long metrics is left at zero here. With three glyphs there would be no advance
  // to repeat, so loading is refused instead of inventing one.
  zero.InitializeNumGlyphs(3);
  BytesStream none("");
  try {
    zero.LoadFromStream(none);
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "hmtx numberOfHMetrics is zero while numGlyphs>0 !!");
  }
  TTableVmtx vzero;
  vzero.InitializeNumGlyphs(3);
  EXPECT_THROW(vzero.LoadFromStream(none), FontException);

  struct Case {
    std::vector<uint16_t> Advances;
    int32_t Long, Avg012, Avg3;
  };
  // Equal widths at the end are stored short: 500, 600, 600, 600 needs two long metrics, and three
  // equal widths also come out as two. The older average divides by all glyphs, 800 / 4 = 200 for
  // {0, 300, 0, 500}; the version 3 average leaves out zero widths, 800 / 2 = 400.
  for (const Case& c : {Case{{500, 600, 600, 600}, 2, 575, 575}, Case{{600, 600, 600}, 2, 600, 600},
                        Case{{0, 300, 0, 500}, 4, 200, 400}, Case{{700}, 1, 700, 700}, Case{{}, 0, 0, 0}}) {
    TTableHmtx t;
    for (uint16_t a : c.Advances)
      t.AddHorizontalMetrics(0, a);
    t.UpdateNumberOfHMetrics();
    EXPECT_EQ(t.NumberOfLongMetrics(), c.Long) << c.Advances.size();
    EXPECT_EQ(t.CalculatedAvgCharWidthVersion012(), c.Avg012);
    EXPECT_EQ(t.CalculatedAvgCharWidthVersion3(), c.Avg3);
  }
  TTableHmtx edit;
  // The side bearing is the first argument and the advance the second. A negative width is held at
  // 0. Inserting at 0 moves this glyph to index 1, and the swap brings it back with its bearing of
  // 1 as well as its width, so both values travel together.
  edit.AddHorizontalMetrics(1, 100);
  edit.SetHorizontalMetricsWidth(0, -5);
  EXPECT_EQ(edit.GetHorizontalMetricsWidth(0), 0);
  edit.Insert(0);
  edit.SetHorizontalMetricsWidth(1, 300);
  edit.Swap(0, 1);
  EXPECT_EQ(edit.GetHorizontalMetricsWidth(0), 300);
  EXPECT_EQ(edit.GetHorizontalMetricsLeftSide(0), 1);
}

TEST(MetricTables, VersionsDefaultsAndImports) {
  // OS/2 version 1 with weight 0: weight 400, version 4, no x-height.
  TTableOS_2 os2;
  os2.Version = 1;
  os2.usWeightClass = 0;
  os2.sxHeight = 500;
  // Bit 7 of the selection flags comes out as UseTypoMetrics and bit 6 as IsRegular; bit 31 of the
  // first code page range is what makes the font a symbol font in the general information.
  os2.fsSelection = 0x80 | 0x40;
  os2.ulCodePageRange1 = 0x80000001u;
  BytesStream os2Bytes(Written(os2));
  // Version 1 ends after the code page ranges, at 86 bytes. The x-height of 500 is therefore not
  // written and reads back as 0, and the upper optical size gets its default of 0xFFFF.
  EXPECT_EQ(os2Bytes.Size(), 86);
  TTableOS_2 back;
  back.LoadFromStream(os2Bytes);
  EXPECT_EQ(back.Version, 4);
  EXPECT_EQ(back.usWeightClass, 400);
  EXPECT_EQ(back.sxHeight, 0);
  EXPECT_EQ(back.usUpperOpticalPointSize, 0xFFFF);
  TGlobalMetrics global;
  back.GlobalMetricsImport(global);
  EXPECT_TRUE(global.UseTypoMetrics);
  EXPECT_EQ(global.CodePageRange1, 0x80000001u);
  EXPECT_EQ(global.VendID, "    ");
  TGeneralFontInfoItem info;
  back.AddGeneralFontInfo(info);
  EXPECT_TRUE(info.IsRegular);
  EXPECT_TRUE(info.IsSymbol);
  TVariationMetricsInterpolated metrics{TVarTuple()};
  back.VariationMetricsImport(metrics);
  // The metrics hold descents as negative numbers, while OS/2 stores the Windows descent as a
  // positive one, so the import turns the sign.
  EXPECT_EQ(metrics.WinDescent(), -434);
  EXPECT_EQ(metrics.TypoAscender(), 1491);

  // maxp 0.5 reads as 1.0 with zero limits and writes as 1.0.
  std::string half;
  Put32(half, 0x00005000), Put16(half, 7);
  BytesStream halfBytes(half);
  TTableMaxp maxp;
  // A limit is set before loading to show that reading a 0.5 table clears it. That version has a
  // glyph count and nothing more, so an old 9 would otherwise survive.
  maxp.maxPoints = 9;
  maxp.LoadFromStream(halfBytes);
  // The record lists the fraction first and the major number second, so {0, 1} is 1.0 and {0, 2}
  // below is the unknown version 2.0.
  EXPECT_EQ(maxp.fVersion, (TFixedRec{0, 1}));
  EXPECT_EQ(maxp.fNumGlyphs, 7);
  EXPECT_EQ(maxp.maxPoints, 0);
  EXPECT_EQ(Written(maxp).size(), 32u);
  maxp.fVersion = {0, 2};
  try {
    Written(maxp);
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Unknown maxp table version (2,0)");
  }

  // loca: short offsets doubled; the long form once needed.
  std::string short16;
  // The stored entry is half the offset: 0x8000 stands for 0x10000. One glyph needs two entries,
  // the second marking the end of its data.
  Put16(short16, 0), Put16(short16, 0x8000);
  BytesStream locaBytes(short16);
  TTableLoca loca;
  loca.NumGlyphs = 1;
  loca.LoadFromStream(locaBytes);
  EXPECT_EQ(loca.Get(1), 0x10000u);
  // The short format holds even offsets up to 2 * 0xFFFF = 0x1FFFE. 0x20000 is one step too large,
  // and 0x101 is odd, so halving would lose its last bit; both require the long format.
  for (auto [largest, format] : {std::pair{0x1FFFEu, 0}, {0x20000u, 1}, {0x101u, 1}}) {
    TTableLoca t;
    t.AddOffset(0);
    t.AddOffset(largest);
    t.UpdateIndexToLocFormat();
    EXPECT_EQ(t.indexToLocFormat, format) << largest;
  }
  loca.indexToLocFormat = 2;
  EXPECT_THROW(loca.LoadFromStream(locaBytes), FontException);
  TTableLoca empty;
  try {
    Written(empty);
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Can't save loca table to stream when numglyphs is zero!");
  }

  // gasp ranges sorted as read; behaviour above 3 writes version 1.
  std::string gaspBytes;
  Put16(gaspBytes, 0), Put16(gaspBytes, 2), Put16(gaspBytes, 65535), Put16(gaspBytes, 10);
  Put16(gaspBytes, 8), Put16(gaspBytes, 2);
  BytesStream g(gaspBytes);
  TTableGasp gasp;
  gasp.LoadFromStream(g);
  ASSERT_EQ(gasp.Count(), 2);
  EXPECT_EQ(gasp.Get(0).RangeMaxPPEM, 8);
  EXPECT_EQ(gasp.Get(1).RangeMaxPPEM, 65535);
  EXPECT_EQ(Written(gasp).substr(0, 2), std::string("\0\x01", 2));
  gasp.VariationMetricsImport(metrics);
  EXPECT_EQ(metrics.GetGasp(0), 8);
  EXPECT_EQ(metrics.GetGasp(1), 65535);

  // head: a new table's values, the forced ones on writing.
  TTableHead head;
  EXPECT_EQ(head.fUnitsPerEm, 2048);
  // The head table counts seconds from the start of 1904. A Unix time is 2,082,844,800 smaller and
  // would not pass this bound, so the check also catches a wrong epoch.
  EXPECT_GT(head.Created, int64_t{3'700'000'000});
  // Both fields are spoiled on purpose: the correct values found after reading back can then come
  // from the writer alone.
  head.fMagicNumber = 0;
  head.fFontDirectionHint = 0;
  BytesStream headBytes(Written(head));
  TTableHead headBack;
  headBack.LoadFromStream(headBytes);
  EXPECT_EQ(headBack.fMagicNumber, 0x5F0F3CF5u);
  EXPECT_EQ(headBack.fFontDirectionHint, 2);
  headBack.GlobalMetricsImport(global);
  EXPECT_EQ(global.UnitsPerEm, 2048);
  EXPECT_EQ(global.Flags, 3);

  TTableVhea vhea;
  EXPECT_EQ(vhea.fVersion.Pattern(), 0x00011000u);
  TTableHhea hhea;
  TVariationMetricsExInterpolated extended{TVarTuple()};
  hhea.VariationMetricsImport(metrics, extended);
  EXPECT_EQ(extended.Ascender(), 1854);
  EXPECT_EQ(metrics.CaretSlopeRise(), 1);
}

TEST(MetricTables, MetaMaps) {
  TTableMeta meta;
  meta.fDataDlng = "Latn,Cyrl";
  meta.fDataSlng = "Latn";
  BytesStream bytes(Written(meta));
  TTableMeta back;
  back.LoadFromStream(bytes);
  EXPECT_EQ(back.fDataDlng, "Latn,Cyrl");
  EXPECT_EQ(back.fDataSlng, "Latn");
  EXPECT_FALSE(back.IsEmpty());

  // A map over 10000 bytes, and one pointing past the table, are skipped.
  std::string big;
  // The 16-byte header and two 12-byte records put the data at 40. The first map lies inside the
  // table but has 12000 bytes, over the limit of 10000; the second claims 100000 and runs off the
  // end. Loading into the used object also shows that its earlier maps are dropped.
  Put32(big, 1), Put32(big, 0), Put32(big, 0), Put32(big, 2);
  big += "dlng", Put32(big, 40), Put32(big, 12000);
  big += "slng", Put32(big, 40), Put32(big, 100000);
  big += std::string(12000, 'x');
  BytesStream bigBytes(big);
  back.LoadFromStream(bigBytes);
  EXPECT_TRUE(back.IsEmpty());
}

// --- post --------------------------------------------------------------------------------------------

std::string PostHeader(uint32_t aVersion) {
  // The angle 0xFFF40000 is -12.0 in 16.16, and the underline position is masked to keep the low
  // 16 bits of -100. Of the five closing fields the first is the fixed pitch flag; the others are
  // the memory sizes, set to 7 so that a test can see them being cleared.
  std::string s;
  Put32(s, aVersion), Put32(s, 0xFFF40000), Put16(s, uint32_t(-100) & 0xFFFF), Put16(s, 50);
  for (int i = 0; i < 5; ++i)
    Put32(s, i == 0 ? 1 : 7);
  return s;
}

TEST(PostTable, FormatsNamesAndWriting) {
  struct Case {
    uint32_t Version;
    int32_t Names;
    const char* Warning;
  };
  for (const Case& c : {Case{0x00010000, 258, nullptr}, Case{0x00030000, 0, nullptr},
                        Case{0x00025000, 0, "Unsupported Post Space Saving Table FormatType 2.20480"},
                        Case{0x00040000, 0, "[Apple for use with QuickDraw GX] Unsupported Post FormatType 4.0"},
                        Case{0x00050000, 0, "Unknown Post FormatType 5.0"},
                        Case{0x00018000, 0, "Unknown Post FormatType 1.32768"}}) {
    WarningLog log;
    BytesStream bytes(PostHeader(c.Version));
    TTablePost post;
    post.LoadFromStream(bytes);
    EXPECT_EQ(post.NumberOfEntries(), c.Names) << std::hex << c.Version;
    // Format 3 keeps its number, and whatever else is read is held as format 2 from then on, with
    // 258 names for format 1 and none for the kinds that are not supported. In the warnings the
    // fraction is printed as a plain number: 0x5000 is 20480.
    EXPECT_EQ(post.fVersion.Major, c.Version == 0x00030000 ? 3 : 2) << std::hex << c.Version;
    if (c.Warning != nullptr) {
      EXPECT_TRUE(log.Has(c.Warning)) << (log.Texts.empty() ? "no warning" : log.Texts[0]);
    }
    EXPECT_EQ(post.fMaxMemType1, 0u);
    EXPECT_EQ(post.fUnderlinePosition, -100);
  }
  BytesStream format1(PostHeader(0x00010000));
  TTablePost standard;
  standard.LoadFromStream(format1);
  EXPECT_EQ(standard.GetPostScriptName(0), ".notdef");
  EXPECT_EQ(standard.GetPostScriptName(257), "dcroat");
  // The 258 standard names have the indexes 0 to 257. Asking one beyond gives an empty string,
  // whereas setting a name beyond the count raises an error.
  EXPECT_EQ(standard.GetPostScriptName(258), "");
  TVariationMetricsExInterpolated extended{TVarTuple()};
  standard.GlobalMetricsImport(extended);
  EXPECT_EQ(extended.ItalicAngle(), -12.0);
  // All standard names: no strings.
  EXPECT_EQ(Written(standard).size(), 32 + 2 + 2 * 258u);

  // Glyph 5 asks for the third custom string while 0..4 are standard.
  std::string two = PostHeader(0x00020000);
  // Indexes from 258 on point into the custom strings, so 260 means the third one, gamma. The
  // first two strings belong to no glyph, which proves that strings are found by index and not
  // handed out in glyph order. Index 36 is the standard name A.
  Put16(two, 6);
  for (int index : {0, 1, 2, 3, 36, 260})
    Put16(two, uint32_t(index));
  for (const char* name : {"alpha", "beta", "gamma"})
    two += char(std::strlen(name)), two += name;
  BytesStream twoBytes(two);
  TTablePost post;
  post.LoadFromStream(twoBytes);
  ASSERT_EQ(post.NumberOfEntries(), 6);
  EXPECT_EQ(post.GetPostScriptName(4), "A");
  EXPECT_EQ(post.GetPostScriptName(5), "gamma");

  // Writing: custom names are not shared; none at all writes format 3.
  TTablePost fresh;
  EXPECT_EQ(Written(fresh).size(), 32u);
  EXPECT_EQ(fresh.fVersion.Major, 3);
  fresh.AddPostScriptName("x.alt");
  fresh.AddPostScriptName("x.alt");
  // A stored name has a one-byte length in front, so 300 characters are cut to 255 when the name
  // is added.
  fresh.AddPostScriptName(std::string(300, 'n'));
  EXPECT_EQ(fresh.GetPostScriptName(2).size(), 255u);
  BytesStream freshBytes(Written(fresh));
  // The header of 32 bytes and the glyph count of 2 come before the indexes. The two equal names
  // get 258 and 259, an entry of their own each.
  freshBytes.SetPosition(34);
  EXPECT_EQ(ReadUInt16BE(freshBytes), 258);
  EXPECT_EQ(ReadUInt16BE(freshBytes), 259);
  try {
    fresh.SetPostScriptName(3, "z");
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "SetPostScriptName Index 3, Value z, while count is 3");
  }
  try {
    fresh.ConvertToFormat2();
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Can't change Post FormatType 2.0 to Format 2");
  }

  // The fontBuilder fixtures: format 3, and the patched 2.5.
  for (const char* name : {"post3.ttf", "post25.ttf"}) {
    TTablePost fixture;
    ASSERT_TRUE(Load(TableFixture(name), 0, fixture));
    EXPECT_EQ(fixture.NumberOfEntries(), 0) << name;
  }

  // A name count larger than the table's bytes stops at them.
  std::string hostile = PostHeader(0x00020000);
  // The table claims 65535 names but holds one index, and that index asks for a custom string that
  // is not there. One entry remains, and the six names from the earlier load of this object are
  // gone.
  Put16(hostile, 0xFFFF), Put16(hostile, 300);
  BytesStream hostileBytes(hostile);
  post.LoadFromStream(hostileBytes);
  EXPECT_EQ(post.NumberOfEntries(), 1);
}

// --- Colour tables -----------------------------------------------------------------------------------

TEST(ColourTables, SvgPlainAndGzipImportAlike) {
  std::vector<TColorImportResult::TSvg> imported[2];
  int i = 0;
  for (const char* name : {"svg-plain.ttf", "svg-gzip.ttf"}) {
    // The fixtures differ in how they store their documents, plain or gzip-compressed, so equal
    // imports show that the compression is undone before the import sees the text.
    TTableSVG svg;
    ASSERT_TRUE(Load(TableFixture(name), 0, svg)) << name;
    ASSERT_EQ(svg.SVGDocuments.size(), 2u) << name;
    TColorImportResult result;
    ImportSVGDocuments(svg, 10, result);
    imported[i++] = result.SvgDocuments;
  }
  ASSERT_EQ(imported[0].size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(imported[0][k].Glyph, imported[1][k].Glyph);
    EXPECT_EQ(imported[0][k].Document, imported[1][k].Document);
  }
  EXPECT_EQ(imported[0][0].Glyph, 7);
  // The import takes the id out of the first document, while an id such as g8 in the second stays
  // in place.
  EXPECT_EQ(imported[0][0].Document.find("id="), std::string::npos);
  EXPECT_NE(imported[0][1].Document.find("id=\"g8\""), std::string::npos);

  // Written back: each document gzip-compressed, offsets after the records.
  TTableSVG svg;
  // Adding an SVG document writes the glyph's id into it, glyph3 here. Text that is not
  // well-formed XML is kept as it is and not refused, and both kinds survive the write and the
  // read.
  svg.AddDocument(3, "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect/></svg>");
  svg.AddDocument(4, "not < xml");
  EXPECT_NE(svg.SVGDocuments[0].Document.find("id=\"glyph3\""), std::string::npos);
  EXPECT_EQ(svg.SVGDocuments[1].Document, "not < xml");
  BytesStream bytes(Written(svg));
  // Skips the 10-byte header, the 2-byte record count and the two glyph numbers to reach the first
  // record's offset. Offsets count from the document list, so the first is 2 + 2 * 12 = 26 and the
  // second follows directly behind the first document.
  bytes.SetPosition(10 + 2 + 4);
  const uint32_t first = ReadUInt32BE(bytes), firstLength = ReadUInt32BE(bytes);
  bytes.SetPosition(10 + 2 + 12 + 4);
  EXPECT_EQ(first, 26u);
  EXPECT_EQ(ReadUInt32BE(bytes), 26 + firstLength);
  bytes.SetPosition(0);
  TTableSVG back;
  back.LoadFromStream(bytes);
  ASSERT_EQ(back.SVGDocuments.size(), 2u);
  EXPECT_EQ(back.SVGDocuments[0].Document, svg.SVGDocuments[0].Document);
  EXPECT_EQ(back.SVGDocuments[1].Document, "not < xml");
  TColorImportResult result;
  ImportSVGDocuments(back, 4, result);  // glyph 4 is beyond the font
  ASSERT_EQ(result.SvgDocuments.size(), 1u);
  EXPECT_EQ(result.SvgDocuments[0].Document.find("id="), std::string::npos);
}

TEST(ColourTables, SvgHostileDocuments) {
  // A record beyond the table, a broken gzip stream and a bomb past the cap.
  std::string bomb;
  {
    // The document is pushed into the list directly, so the writer compresses it as it is. Spaces
    // shrink to a small gzip stream that still inflates to 1024 bytes more than the limit.
    std::string huge(kMaxSVGDocumentSize + 1024, ' ');
    TTableSVG maker;
    TSVGDocument doc;
    doc.Document = huge;
    maker.SVGDocuments.push_back(doc);
    TMemoryStream out;
    maker.SaveToStream(out);
    // Cuts the header, the count and the single record away, which leaves the bare gzip stream for
    // use in the table below.
    bomb = BytesOf(out).substr(10 + 2 + 12);
  }
  std::string table;
  Put16(table, 0), Put32(table, 10), Put32(table, 0);
  Put16(table, 3);
  // The three records end 38 bytes into the document list. Glyph 1 claims far more bytes than
  // there are, glyph 2 gets four bytes with the start of a gzip header and no data, and glyph 3
  // the oversized document behind them.
  const uint32_t docs = 2 + 3 * 12;
  Put16(table, 1), Put16(table, 1), Put32(table, docs), Put32(table, 0x7FFFFFFF);
  Put16(table, 2), Put16(table, 2), Put32(table, docs), Put32(table, 4);
  Put16(table, 3), Put16(table, 3), Put32(table, docs + 4), Put32(table, uint32_t(bomb.size()));
  table += std::string("\x1F\x8B\x08\x00", 4) + bomb;
  WarningLog log;
  BytesStream bytes(table);
  TTableSVG svg;
  svg.LoadFromStream(bytes);
  // A bad document costs a warning and is left out, and the load itself goes on to the next
  // record. An unknown table version, tried below, ends the load with an exception.
  EXPECT_TRUE(svg.SVGDocuments.empty());
  EXPECT_TRUE(log.Has("SVG document of glyph 1 lies outside the table"));
  EXPECT_TRUE(log.Has("SVG document of glyph 2 does not inflate"));
  EXPECT_TRUE(log.Has(Fmt("SVG document of glyph 3 is larger than %d bytes when inflated", int(kMaxSVGDocumentSize))));
  table[1] = 1;
  BytesStream version(table);
  try {
    svg.LoadFromStream(version);
    ADD_FAILURE();
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Unknown SVG table version (1)");
  }
}

TEST(ColourTables, PalettesLayersAndVersions) {
  // Two palettes of three entries.
  std::string cpalBytes;
  // The 12-byte header and two palette indexes put the colour records at 16. The palettes start at
  // records 0 and 3 and have three entries each, using up the six records.
  Put16(cpalBytes, 0), Put16(cpalBytes, 3), Put16(cpalBytes, 2), Put16(cpalBytes, 6), Put32(cpalBytes, 16);
  Put16(cpalBytes, 0), Put16(cpalBytes, 3);
  // The stored bytes are read as a little-endian number: the fourth record, 04 14 24 FF, becomes
  // 0xFF241404, the first colour of the second palette.
  for (uint32_t c = 1; c <= 6; ++c)
    cpalBytes += std::string{char(c), char(c + 0x10), char(c + 0x20), char(0xFF)};
  BytesStream cs(cpalBytes);
  TTableCPAL cpal;
  cpal.LoadFromStream(cs);
  TPalettesList palettes;
  ImportPalettes(cpal, palettes);
  ASSERT_EQ(palettes.Count(), 2);
  EXPECT_EQ(palettes.Items(1).Count(), 3);
  EXPECT_EQ(palettes.Items(1).Items(0), 0xFF241404u);
  // A palette that starts at record 5 would need records 5 to 7, and the table ends at 5.
  cpal.Palettes.push_back(5);  // runs past the six records
  EXPECT_THROW(ImportPalettes(cpal, palettes), FontException);

  // Layers: an invalid glyph or palette entry is skipped; the layer range
  // may end beyond the records.
  TTableCOLR colr;
  // The fields are glyph, first layer and layer count. Glyph 1 loses the layer with entry 3, since
  // palettes have entries 0 to 2, and the one with glyph 20 in a font of ten. Glyph 12 is itself
  // out of range. Glyph 2 claims layers 3 to 7, of which layer 3 exists.
  colr.BaseGlyphs = {{1, 0, 3}, {12, 0, 1}, {2, 3, 5}};
  colr.GlyphLayers = {{4, 0}, {5, 3}, {20, 1}, {6, 2}};
  TColorImportResult result;
  ImportColorLayers(colr, 10, palettes, result);
  std::vector<std::string> layers;
  for (const auto& l : result.Layers)
    layers.push_back(Fmt("%d %d %d", l.BaseGlyph, l.LayerGlyph, l.PaletteEntry));
  EXPECT_EQ(layers, (std::vector<std::string>{"1 4 0", "2 6 2"}));

  struct Case {
    const char* Tag;
    uint16_t Version;
    const char* Error;
  };
  for (const Case& c : {Case{"COLR", 1, nullptr}, Case{"COLR", 2, "Unknown COLR table version (2)"},
                        Case{"CPAL", 1, nullptr}, Case{"CPAL", 2, "Unknown CPAL table version (2)"}}) {
    std::string bytes;
    Put16(bytes, c.Version);
    bytes += std::string(12, '\0');
    BytesStream s(bytes);
    std::unique_ptr<TFontTable> table;
    if (c.Tag == std::string("COLR"))
      table = std::make_unique<TTableCOLR>();
    else
      table = std::make_unique<TTableCPAL>();
    try {
      table->LoadFromStream(s);
      // Reached when the load did not throw, so it fails for the cases that expect an error text.
      // Version 1 is accepted for both tables.
      EXPECT_EQ(c.Error, nullptr) << c.Tag << c.Version;
      if (c.Tag == std::string("COLR")) {
        EXPECT_TRUE(table->IsEmpty());
      }
    } catch (const FontException& e) {
      ASSERT_NE(c.Error, nullptr);
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

// --- kern -------------------------------------------------------------------------------------------

// A kern subtable header and format 0 body.
std::string KernSubtable(uint16_t aCoverage, const std::vector<std::array<int, 3>>& aPairs, uint16_t aVersion = 0,
                         int aLength = -1) {
  std::string s;
  Put16(s, aVersion);
  // A length of -1 asks for the true one; any other value is written as claimed, so a test can
  // build a subtable whose length disagrees with its content.
  Put16(s, uint32_t(aLength >= 0 ? aLength : 14 + 6 * int(aPairs.size())));
  Put16(s, aCoverage);
  TBinarySearchHeader h;
  CalcBinarySearchHeader(uint32_t(aPairs.size()), 6, h);
  Put16(s, uint32_t(aPairs.size())), Put16(s, h.searchRange), Put16(s, h.entrySelector), Put16(s, h.rangeShift);
  // Values may be negative and are masked to their low 16 bits, so -10 is stored as 0xFFF6.
  for (const auto& p : aPairs)
    Put16(s, uint32_t(p[0])), Put16(s, uint32_t(p[1])), Put16(s, uint32_t(p[2]) & 0xFFFF);
  return s;
}

std::string Kern(const std::vector<std::string>& aSubtables) {
  std::string s;
  Put16(s, 0), Put16(s, uint32_t(aSubtables.size()));
  for (const auto& t : aSubtables)
    s += t;
  return s;
}

std::vector<std::string> Pairs(const TTableKern& aKern) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < aKern.Count(); ++i)
    out.push_back(Fmt("%d %d %d", aKern.Get(i).Left, aKern.Get(i).Right, aKern.Get(i).Value));
  return out;
}

TEST(KernTable, SubtablesPairsAndWarnings) {
  std::string format2;
  // In the coverage field the high byte is the format and bit 0 marks horizontal kerning, so
  // 0x0201 is a horizontal format 2 subtable. Its length of 10 is correct, which lets the reader
  // step over it to the next one.
  Put16(format2, 0), Put16(format2, 10), Put16(format2, 0x0201), Put32(format2, 0);
  std::string v1;
  Put32(v1, 0x00010000), Put32(v1, 1);
  struct Case {
    const char* Name;
    std::string Table;
    std::vector<std::string> Pairs;
    std::vector<std::string> Warnings;
  };
  // The first value of a repeated pair wins, and pairs end up sorted. Of several usable subtables
  // the first is taken. For 65535 claimed pairs the right search range is 32768 * 6 = 196608,
  // whose low 16 bits are 0, hence "should be 0". A skipped subtable is left by its stated length,
  // so with 0 or a length beyond the end the one behind it is not found.
  const Case cases[] = {
      {"duplicate", Kern({KernSubtable(1, {{5, 6, -10}, {1, 2, 30}, {5, 6, -20}})}), {"1 2 30", "5 6 -10"},
       {"kern table has same kerning pair twice (5, 6) (or more)."}},
      {"format 2 then format 0", Kern({format2, KernSubtable(1, {{3, 4, 5}})}), {"3 4 5"},
       {"Unsupported Kern FormatType 2 Version 0."}},
      {"two format 0", Kern({KernSubtable(1, {{3, 4, 5}}), KernSubtable(1, {{7, 8, 9}})}), {"3 4 5"}, {}},
      // Coverage: only horizontal, along-the-line values are kerning; the
      // minimum and override bits change nothing here.
      {"vertical", Kern({KernSubtable(0, {{3, 4, 5}})}), {}, {}},
      {"cross-stream", Kern({KernSubtable(0x0005, {{3, 4, 5}})}), {}, {}},
      {"vertical cross-stream", Kern({KernSubtable(0x0004, {{3, 4, 5}})}), {}, {}},
      {"minimum", Kern({KernSubtable(0x0003, {{3, 4, 5}})}), {"3 4 5"}, {}},
      {"override", Kern({KernSubtable(0x0009, {{3, 4, 5}})}), {"3 4 5"}, {}},
      {"vertical, then horizontal", Kern({KernSubtable(0, {{3, 4, 5}}), KernSubtable(1, {{7, 8, 9}})}), {"7 8 9"},
       {}},
      {"subtable version", Kern({KernSubtable(1, {{3, 4, 5}}, 1)}), {},
       {"Unsupported Kern SubtableVersion: FormatType 0 SubtableVersion 1."}},
      {"unknown format", Kern({KernSubtable(0x0301, {{3, 4, 5}})}), {}, {"Unknown Kern FormatType 3 Version 0."}},
      {"version 1.0", v1, {}, {}},
      {"wrong search fields and a wrapped length", Kern({KernSubtable(1, {{1, 2, 3}}, 0, 3).replace(8, 2, "\0\x07", 2)}),
       {"1 2 3"}, {"Integrity: Kern SubtableFormat0 SearchRange not correct (7 should be 6)."}},
      {"more pairs claimed than held", Kern({KernSubtable(1, {{1, 2, 3}}).replace(6, 2, "\xFF\xFF", 2)}), {"1 2 3"},
       {"Integrity: Kern SubtableFormat0 SearchRange not correct (6 should be 0)."}},
      // Malformed counts and lengths: what the bytes hold is read, nothing past them.
      {"pairs cut off", Kern({KernSubtable(1, {{1, 2, 3}, {4, 5, 6}})}).substr(0, 4 + 14 + 6 + 4), {"1 2 3"}, {}},
      {"more subtables claimed than held", Kern({KernSubtable(1, {{1, 2, 3}})}).replace(2, 2, "\xFF\xFF", 2),
       {"1 2 3"}, {}},
      {"subtable header cut off", Kern({KernSubtable(1, {{1, 2, 3}})}).substr(0, 8), {}, {}},
      {"zero length", Kern({KernSubtable(0x0201, {}, 0, 0), KernSubtable(1, {{1, 2, 3}})}), {},
       {"Unsupported Kern FormatType 2 Version 0."}},
      {"length past the table", Kern({KernSubtable(0x0201, {}, 0, 0xFFFF), KernSubtable(1, {{1, 2, 3}})}), {},
       {"Unsupported Kern FormatType 2 Version 0."}},
      {"empty table", std::string(), {}, {}},
  };
  for (const auto& c : cases) {
    WarningLog log;
    TTableKern kern;
    BytesStream bytes(c.Table);
    kern.LoadFromStream(bytes);
    EXPECT_EQ(Pairs(kern), c.Pairs) << c.Name;
    // Expected warnings have to be among those logged, and extra ones are tolerated. A case that
    // lists none must stay silent; its message reads the first logged text, which is evaluated
    // only when the list is not empty.
    for (const auto& w : c.Warnings)
      EXPECT_TRUE(log.Has(w)) << c.Name << ": " << (log.Texts.empty() ? "no warning" : log.Texts[0]);
    if (c.Warnings.empty()) {
      EXPECT_TRUE(log.Texts.empty()) << c.Name << ": " << log.Texts[0];
    }
  }

  TTableKern kern;
  EXPECT_EQ(Written(kern), std::string(4, '\0'));
  kern.AddKerningPairNew(36, 57, -80);
  EXPECT_EQ(Written(kern), Kern({KernSubtable(1, {{36, 57, -80}})}));
  // The order of the two glyphs matters: the reversed pair is a different one and is not found.
  EXPECT_EQ(kern.KerningPairIndex(36, 57), 0);
  EXPECT_EQ(kern.KerningPairIndex(57, 36), -1);

  // The pair block of the glyphs touched, and the cap of 65535 pairs.
  kern.AddKerningPairNew(1, 2, 3);
  kern.AddKerningPairNew(4, 5, 6);
  TMemoryStream block;
  // A pair is saved when either of its glyphs is in the set. Here 2 selects (1, 2) and 57 selects
  // (36, 57), while (4, 5) touches neither and stays out.
  kern.SaveKerningPairsToStream(block, {2, 57});
  block.SetPosition(0);
  TTableKern copy;
  copy.LoadKerningPairsFromStream(block);
  EXPECT_EQ(Pairs(copy), (std::vector<std::string>{"1 2 3", "36 57 -80"}));
  // A block claiming more pairs than it holds gives those it holds.
  BytesStream claimed(std::string("\x03\xE8", 2) + std::string("\0\x07\0\x08\xFF\xF6", 6) + "\x01");
  TTableKern some;
  some.LoadKerningPairsFromStream(claimed);
  EXPECT_EQ(Pairs(some), (std::vector<std::string>{"7 8 -10"}));
  // 70000 distinct pairs are offered; adding beyond the maximum leaves the list as it is and
  // raises no error.
  for (int i = 0; i < 70000; ++i)
    copy.AddKerningPairNew(uint16_t(i / 256), uint16_t(i % 256), 1);
  EXPECT_EQ(copy.Count(), TTableKern::kMaxPairs);
}

TEST(KernTable, LongTablesFoundByTheirPairCount) {
  QV_CORPUS_FILE(font, "fonts-open-sans", "usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf");
  TTableKern kern;
  ASSERT_TRUE(Load(font.string(), 0, kern));
  // 14 + 6 * 10920 = 65534 is the last length that fits the 16-bit field. With more pairs the
  // stored length wraps, and the reader has to go by the pair count instead.
  EXPECT_GT(kern.Count(), 10920);
  // Written back, the length wraps again and the pairs read the same.
  BytesStream bytes(Written(kern));
  // Byte 6 is the length field: 4 bytes of table header and the 2-byte subtable version come
  // before it.
  bytes.SetPosition(6);
  EXPECT_EQ(ReadUInt16BE(bytes), (14 + 6 * kern.Count()) & 0xFFFF);
  bytes.SetPosition(0);
  TTableKern back;
  back.LoadFromStream(bytes);
  EXPECT_EQ(Pairs(back), Pairs(kern));
}

// --- Import stages ------------------------------------------------------------------------------------

TEST(TableImports, MetricsWithAndWithoutOptionalTables) {
  // Without OS/2 and vhea: the hhea values stand in, heights by the em.
  for (int upm : {2048, 1000}) {
    TFontTables tables;
    auto head = std::make_unique<TTableHead>();
    head->fUnitsPerEm = uint16_t(upm);
    tables.Add(std::move(head));
    auto hhea = std::make_unique<TTableHhea>();
    hhea->Ascender = 900;
    hhea->Descender = -250;
    hhea->LineGap = 33;
    tables.Add(std::move(hhea));
    TVariationMetricsInterpolated metrics{TVarTuple()};
    TVariationMetricsExInterpolated extended{TVarTuple()};
    // Starts as true so that the false below is known to be set by the import, which found no vhea
    // table.
    bool vertical = true;
    ImportVariationMetrics(tables, metrics, extended, vertical);
    EXPECT_FALSE(vertical);
    EXPECT_EQ(metrics.TypoAscender(), 900);
    EXPECT_EQ(metrics.TypoLineGap(), 33);
    EXPECT_EQ(metrics.WinAscent(), 900);
    // The hhea descender is negative already and is taken over with its sign, unlike the OS/2
    // value.
    EXPECT_EQ(metrics.WinDescent(), -250);
    EXPECT_EQ(metrics.xHeight(), upm / 2);
    // The cap height is estimated as 0.7 of the em: 0.7 * 2048 = 1433.6, rounded to 1434, and
    // exactly 700 for an em of 1000. The x-height and the vertical ascender are half the em.
    EXPECT_EQ(metrics.CapHeight(), upm == 2048 ? 1434 : 700);
    EXPECT_EQ(metrics.VertTypoAscender(), upm / 2);
    EXPECT_EQ(metrics.VertTypoDescender(), -upm / 2);
  }
}

TEST(TableImports, DejaVuFontWideValues) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TFontTables tables;
  // The object is passed as its own class so that Load can work with it, and then handed over to
  // the directory. A failed assertion leaves this lambda but not the test.
  auto add = [&](auto table) {
    ASSERT_TRUE(Load(font.string(), 0, *table));
    tables.Add(std::move(table));
  };
  add(std::make_unique<TTableHead>());
  add(std::make_unique<TTableHhea>());
  add(std::make_unique<TTableMaxp>());
  add(std::make_unique<TTableOS_2>());
  add(std::make_unique<TTablePost>());
  add(std::make_unique<TTableGasp>());
  TGlobalMetrics global;
  // The last argument is the caller's word on whether the font is a last-resort font; the same
  // tables give either answer, depending on it.
  ImportGlobalMetrics(tables, global, false);
  const auto reference = ReferenceDump(font.string(), 0);
  // The added space makes the prefix a whole word. Without a matching line the result is empty,
  // and the numbers parsed from it would not match the font's.
  auto line = [&](const std::string& aPrefix) {
    for (const auto& l : reference)
      if (l.starts_with(aPrefix + " "))
        return l;
    return std::string();
  };
  std::istringstream head(line("head"));
  std::string word;
  long long revision, flags, upm;
  // Reads the start of the head line in the order EngineDump also uses: the word itself, the
  // revision as a 32-bit pattern, the flags and the units per em.
  head >> word >> revision >> flags >> upm;
  EXPECT_EQ(global.UnitsPerEm, upm);
  EXPECT_EQ(global.Flags, flags);
  EXPECT_EQ(int64_t(global.FontRevision.Pattern()), revision);
  EXPECT_EQ(global.VendID, "PfEd");
  const auto* maxp = tables.Table<TTableMaxp>("maxp");
  EXPECT_EQ(global.MaxZones, maxp->maxZones);
  EXPECT_EQ(global.MaxStackElements, maxp->maxStackElements);
  EXPECT_EQ(global.MaxSizeOfInstructions, maxp->maxSizeOfInstructions);
  EXPECT_FALSE(global.LastResort());
  ImportGlobalMetrics(tables, global, true);
  EXPECT_TRUE(global.LastResort());

  TVariationMetricsInterpolated metrics{TVarTuple()};
  TVariationMetricsExInterpolated extended{TVarTuple()};
  bool vertical = true;
  ImportVariationMetrics(tables, metrics, extended, vertical);
  const auto* os2 = tables.Table<TTableOS_2>("OS/2");
  const auto* post = tables.Table<TTablePost>("post");
  EXPECT_EQ(metrics.TypoAscender(), os2->sTypoAscender);
  EXPECT_EQ(metrics.WinDescent(), -os2->usWinDescent);
  EXPECT_EQ(metrics.UnderlinePosition(), post->fUnderlinePosition);
  EXPECT_EQ(extended.Ascender(), tables.Table<TTableHhea>("hhea")->Ascender);
  // When OS/2 stores no x-height, half the em is used instead, 1024 for this font's 2048 units.
  EXPECT_EQ(metrics.xHeight(), os2->sxHeight != 0 ? os2->sxHeight : 1024);
  EXPECT_EQ(metrics.GetGasp(0), tables.Table<TTableGasp>("gasp")->Get(0).RangeMaxPPEM);
  TGaspRanges ranges;
  ImportGasp(tables, ranges);
  EXPECT_EQ(ranges.Count(), tables.Table<TTableGasp>("gasp")->Count());
}

TEST(TableReaders, VerticalMetricsOfACollectionFace) {
  QV_CORPUS_FILE(font, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  // The face number has to agree with the "1" passed to the script below, or the two sides would
  // describe different fonts of the collection.
  const uint32_t face = 1;
  TTableMaxp maxp;
  ASSERT_TRUE(Load(font.string(), face, maxp));
  TTableVhea vhea;
  ASSERT_TRUE(Load(font.string(), face, vhea));
  TTableVmtx vmtx;
  // As with hmtx, vmtx records neither count, so the number of glyphs from maxp and the number of
  // full metrics from vhea must be set before loading.
  vmtx.InitializeNumGlyphs(maxp.fNumGlyphs);
  vmtx.SetNumberOfLongMetrics(vhea.NumberOfMetrics);
  ASSERT_TRUE(Load(font.string(), face, vmtx));
  std::vector<std::string> engine = {Fmt("vhea %d %d %d %d %d %d %d %d %d %d %d %d", int32_t(vhea.fVersion.Pattern()),
                                         vhea.Ascender, vhea.Descender, vhea.LineGap, vhea.AdvanceMax,
                                         vhea.MinSideBearing1, vhea.MinSideBearing2, vhea.MaxExtent,
                                         vhea.CaretSlopeRise, vhea.CaretSlopeRun, vhea.CaretOffset,
                                         vhea.NumberOfMetrics)};
  for (int32_t i = 0; i < vmtx.Count(); ++i)
    engine.push_back(Fmt("vmtx %d %d %d", i, vmtx.GetVerticalMetricsHeight(i), vmtx.GetVerticalMetricsTopSide(i)));
  ExpectSameLines(engine,
                  Lines(qv::testing::RunProgram({"/usr/bin/python3", kReference, "vertical", font.string(), "1"})),
                  "NotoSansCJK-Regular.ttc face 1");
  TVariationMetricsInterpolated metrics{TVarTuple()};
  // Where a vhea table exists, its ascender becomes the vertical ascender, in place of the half em
  // used without one.
  vhea.VariationMetricsImport(metrics);
  EXPECT_EQ(metrics.VertTypoAscender(), vhea.Ascender);
}

} // namespace tables_test
} // namespace
