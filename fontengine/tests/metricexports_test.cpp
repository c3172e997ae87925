// The header and metric tables filled from the model for writing: real
// fonts imported and exported again against the tables they hold, and the
// forced values, the style bit mapping and the 16-bit limits on small cases.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace metricexports_test {

// The glyph name option is set before ImportFromStream because the import consults it while it
// runs. The file is read whole into memory and rewound, so the import starts at the first byte.
void Import(TFontContainer& aFont, const std::string& aFile) {
  TMemoryStream file;
  file.LoadFromFile(aFile);
  file.SetPosition(0);
  TOpenTypeImporter importer(aFont);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromStream(file, TImportContext::Normal);
}

// The table object names its own tag, so one template serves all tables. ASSERT_TRUE needs a
// function that returns void, and a failure leaves only this helper; the calling test goes on. The
// raw bytes are copied because the stream's buffer ends with the function.
template <class T>
void LoadStored(const std::string& aFile, T& aTable, std::vector<uint8_t>* aBytes = nullptr) {
  TMemoryStream bytes;
  ASSERT_TRUE(sfnttest::LoadTable(aFile, aTable.TableTag(), bytes)) << aTable.TableTag();
  aTable.LoadFromStream(bytes);
  if (aBytes != nullptr) {
    const auto* p = static_cast<const uint8_t*>(bytes.Memory());
    aBytes->assign(p, p + bytes.Size());
  }
}

// Gives the table as the writer produces it, for byte comparisons and size checks. The pointer
// pair selects the vector's range constructor, which copies the bytes before the stream is
// destroyed.
std::vector<uint8_t> Written(TFontTable& aTable) {
  TMemoryStream out;
  aTable.SaveToStream(out);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return {p, p + out.Size()};
}

struct TRealFont {
  const char* Package;
  const char* Path;
  // Passed on to the maxp export: CFF selects the short header, and Hinting decides whether the
  // instruction limits are kept.
  bool Hinting, CFF;
  // What the font stores that the export gives differently, and why.
  uint16_t StoredLowestRecPPEM;  // exported as at least 7
  uint16_t StoredOS2Version;     // read as 4; version 1 is kept on request
};

// Import, calculate, export, then compare with the same table read straight from the file. Tables
// the export should reproduce in full are compared as bytes; those with fields set elsewhere or
// changed on purpose are compared field by field.
TEST(MetricExports, RealFontsExportTheTablesTheyHold) {
  const TRealFont fonts[] = {
      {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true, false, 8, 1},
      {"fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", false, true, 3, 3},
  };
  for (const TRealFont& f : fonts) {
    QV_CORPUS_FILE(file, f.Package, f.Path);
    SCOPED_TRACE(f.Path);
    TFontContainer font;
    Import(font, file.string());
    TFontMaster& master = *font.FontMasters().DefaultMaster();
    // Calculated once from the imported glyphs and shared by the exports below, so the extremes
    // and limits are measured anew and not taken from the stored tables.
    const TCalculatedProperties p = font.CalcCalculatedProperties(master);
    const TGlobalMetrics& g = font.GlobalMetrics();
    const TVarInstance& instance = font.GetDefaultVarInstance();

    // maxp: DejaVu's limits and instruction values, Nimbus' 0.5 header.
    TTableMaxp maxp, maxpOut;
    // The buffer is reused for the next table. LoadStored replaces its contents, so each
    // comparison has to come before the next load.
    std::vector<uint8_t> stored;
    LoadStored(file.string(), maxp, &stored);
    maxpOut.ExportData(g, p, f.Hinting, f.CFF, font.Count());
    EXPECT_EQ(Written(maxpOut), stored);

    // hhea: line metrics from the model, extremes from the glyphs.
    TTableHhea hhea, hheaOut;
    LoadStored(file.string(), hhea, &stored);
    // The number of metrics is taken from the stored header and passed through, so a match says
    // nothing about how that count is worked out.
    hheaOut.MetricsExport(master.Metrics(), master.MetricsEx(), p, hhea.NumberOfMetrics);
    EXPECT_EQ(Written(hheaOut), stored);

    // head: everything but the checksum adjustment and the location format,
    // which the font writer sets; Nimbus stores a lowest size of 3.
    TTableHead head, headOut;
    LoadStored(file.string(), head);
    EXPECT_EQ(head.LowestRecPPEM, f.StoredLowestRecPPEM);
    headOut.MetricsExport(g, instance, p);
    EXPECT_EQ(headOut.fFontRevision, head.fFontRevision);
    EXPECT_EQ(headOut.fUnitsPerEm, head.fUnitsPerEm);
    EXPECT_EQ(headOut.Created, head.Created);
    EXPECT_EQ(headOut.Modified, head.Modified);
    EXPECT_EQ(headOut.fFlags, head.fFlags);
    // DejaVu's 8 stays, Nimbus' 3 is raised to 7.
    EXPECT_EQ(headOut.LowestRecPPEM, std::max<uint16_t>(head.LowestRecPPEM, 7));
    EXPECT_EQ(headOut.MacStyle, head.MacStyle);
    EXPECT_EQ(headOut.xMin, head.xMin);
    EXPECT_EQ(headOut.yMin, head.yMin);
    EXPECT_EQ(headOut.xMax, head.xMax);
    EXPECT_EQ(headOut.yMax, head.yMax);

    // OS/2 in the stored version's family (DejaVu keeps version 1).
    TTableOS_2 os2, os2Out;
    LoadStored(file.string(), os2);
    // The last argument asks for version 1 to be kept. Without it the result is version 4, so the
    // stored version 3 of Nimbus also comes out as 4.
    os2Out.ExportData(g, master.Metrics(), instance, p, f.StoredOS2Version == 1);
    EXPECT_EQ(os2Out.Version, f.StoredOS2Version == 1 ? 1 : 4);
    EXPECT_EQ(os2Out.usWeightClass, os2.usWeightClass);
    EXPECT_EQ(os2Out.usWidthClass, os2.usWidthClass);
    EXPECT_EQ(os2Out.fsType, os2.fsType);
    EXPECT_EQ(os2Out.fsSelection, os2.fsSelection);
    EXPECT_EQ(os2Out.sFamilyClass, os2.sFamilyClass);
    EXPECT_EQ(std::memcmp(&os2Out.Panose, &os2.Panose, sizeof(TPanose)), 0);
    EXPECT_EQ(os2Out.achVendID, os2.achVendID);
    // The first pair fixes the element type of the list, so the others can be plain braces. The
    // signed 16-bit values get a loop of their own below.
    for (auto [out, in] : {std::pair{os2Out.ulUnicodeRange1, os2.ulUnicodeRange1},
                           {os2Out.ulUnicodeRange2, os2.ulUnicodeRange2},
                           {os2Out.ulUnicodeRange3, os2.ulUnicodeRange3},
                           {os2Out.ulUnicodeRange4, os2.ulUnicodeRange4},
                           {os2Out.ulCodePageRange1, os2.ulCodePageRange1},
                           {os2Out.ulCodePageRange2, os2.ulCodePageRange2}})
      EXPECT_EQ(out, in);
    for (auto [out, in] : {std::pair{os2Out.sTypoAscender, os2.sTypoAscender},
                           {os2Out.sTypoDescender, os2.sTypoDescender},
                           {os2Out.sTypoLineGap, os2.sTypoLineGap},
                           {os2Out.ySubscriptXSize, os2.ySubscriptXSize},
                           {os2Out.ySubscriptYSize, os2.ySubscriptYSize},
                           {os2Out.ySubscriptXOffset, os2.ySubscriptXOffset},
                           {os2Out.ySubscriptYOffset, os2.ySubscriptYOffset},
                           {os2Out.ySuperscriptXSize, os2.ySuperscriptXSize},
                           {os2Out.ySuperscriptYSize, os2.ySuperscriptYSize},
                           {os2Out.ySuperscriptXOffset, os2.ySuperscriptXOffset},
                           {os2Out.ySuperscriptYOffset, os2.ySuperscriptYOffset},
                           {os2Out.yStrikeoutSize, os2.yStrikeoutSize},
                           {os2Out.yStrikeoutPosition, os2.yStrikeoutPosition}})
      EXPECT_EQ(out, in);
    EXPECT_EQ(os2Out.usWinAscent, os2.usWinAscent);
    EXPECT_EQ(os2Out.usWinDescent, os2.usWinDescent);
    EXPECT_EQ(os2Out.usLastCharIndex, os2.usLastCharIndex);
    // Version 1 ends after the two code page ranges at 86 bytes. Version 4 adds five 16-bit
    // fields, among them x-height and cap height, which makes 96.
    EXPECT_EQ(Written(os2Out).size(), f.StoredOS2Version == 1 ? 86u : 96u);
  }
}

// DejaVu's OS/2 values that the export computes anew rather than copies:
// the stored average width uses the old letter-frequency formula (1038,
// the mean over all advances is 1454), and the character map keeps the
// Macintosh subtable's mapping of U+0000 where usFirstCharIndex counts the
// Windows subtables only (32). x-height and cap height are absent from a
// version 1 table, so the import's defaults come back.
TEST(MetricExports, DejaVuRecomputedOS2ValuesAndGasp) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TFontContainer font;
  Import(font, file.string());
  TFontMaster& master = *font.FontMasters().DefaultMaster();
  const TCalculatedProperties p = font.CalcCalculatedProperties(master);
  TTableOS_2 os2;
  // False asks for the current version although the file stores version 1, so the fields that
  // version 1 lacks have to be filled from the model.
  os2.ExportData(font.GlobalMetrics(), master.Metrics(), font.GetDefaultVarInstance(), p, false);
  EXPECT_EQ(os2.Version, 4);
  EXPECT_EQ(os2.xAvgCharWidth, 1454);
  EXPECT_EQ(os2.usFirstCharIndex, 0);
  EXPECT_EQ(os2.usLastCharIndex, 0xFFFF);
  EXPECT_EQ(os2.usBreakChar, 0x20);
  // Against DejaVu's 2048 units per em, 1024 is one half and 1434 is 0.7, rounded up from 1433.6.
  EXPECT_EQ(os2.sxHeight, 1024);
  EXPECT_EQ(os2.sCapHeight, 1434);

  TTableGasp gasp;
  std::vector<uint8_t> stored;
  LoadStored(file.string(), gasp, &stored);
  // The ranges have been through the import into the master's metrics and come out of them again
  // here, so equal bytes cover both directions.
  gasp.MetricsExport(master.Metrics());
  EXPECT_EQ(Written(gasp), stored);
}

// A CID-keyed CFF collection member with vertical metrics: 'vhea' comes
// back byte for byte, the extremes from the glyphs' vertical metrics.
TEST(MetricExports, NotoCJKVerticalHeader) {
  QV_CORPUS_FILE(file, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  TMemoryStream bytes;
  bytes.LoadFromFile(file.string());
  // The shared Import helper starts at byte 0, which in a collection is the collection header. The
  // offset of the first member stands at byte 12, after tag, version and font count, and the
  // import begins where the stream is positioned. Table offsets in a member count from the start
  // of the file, so the whole file stays in the stream.
  bytes.SetPosition(12);
  bytes.SetPosition(ReadUInt32BE(bytes));
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromStream(bytes, TImportContext::Normal);
  TFontMaster& master = *font.FontMasters().DefaultMaster();
  const TCalculatedProperties p = font.CalcCalculatedProperties(master);

  TMemoryStream table;
  // Index 0 is the member whose offset was read above, so the stored table and the imported font
  // belong together.
  ASSERT_TRUE(sfnttest::LoadTable(file.string(), "vhea", table, 0));
  TTableVhea vhea;
  vhea.LoadFromStream(table);
  const auto* stored = static_cast<const uint8_t*>(table.Memory());
  TTableVhea out;
  out.MetricsExport(master.Metrics(), p, vhea.NumberOfMetrics);
  EXPECT_EQ(Written(out), std::vector<uint8_t>(stored, stored + table.Size()));

  TTableMaxp maxp;
  maxp.ExportData(font.GlobalMetrics(), p, false, true, font.Count());
  ASSERT_TRUE(sfnttest::LoadTable(file.string(), "maxp", table, 0));
  // The pointer refers to the stream's own buffer. The stream has just been loaded with another
  // table, so the pointer is fetched again; the old one must not be used.
  stored = static_cast<const uint8_t*>(table.Memory());
  EXPECT_EQ(Written(maxp), std::vector<uint8_t>(stored, stored + table.Size()));
}

// The small cases cover the selection bits copied to MacStyle one by one and together, the floor
// of 7 for the lowest size, and a bounding box too large for 16 bits.
TEST(MetricExports, HeadStyleBitsLowestSizeAndBoxLimits) {
  struct {
    int32_t Selection;
    uint16_t MacStyle;
  } const styles[] = {
      {0x20, 0x1},  // bold
      {0x01, 0x2},  // italic
      {0x02, 0x4},  // underscore
      {0x08, 0x8},  // outlined
      {0x2B, 0xF},
      {0x40 | 0x04 | 0x10 | 0x80 | 0x100, 0},  // regular, negative, strikeout, typo, WWS
  };
  TGlobalMetrics g;
  g.LowestRecPPEM = 3;
  g.UnitsPerEm = 1000;
  TCalculatedProperties p;
  // The box is given as left, bottom, right, top. It goes past the signed 16-bit range on both
  // sides and has fractions, so limiting and rounding are tested together.
  p.BoundingBoxInfo.BoundingBox = {-40000.7, -12.5, 99999, 11.4};
  for (const auto& c : styles) {
    TVarInstance instance;
    instance.Selection = c.Selection;
    // A new table for each row, so that no bit from the row before can stay set. In the fifth row
    // 0x2B is 0x20 + 0x08 + 0x02 + 0x01, which maps to all four bits.
    TTableHead head;
    head.MetricsExport(g, instance, p);
    EXPECT_EQ(head.MacStyle, c.MacStyle) << c.Selection;
  }
  TTableHead head;
  TVarInstance instance;
  head.MetricsExport(g, instance, p);
  EXPECT_EQ(head.LowestRecPPEM, 7);
  EXPECT_EQ(head.fUnitsPerEm, 1000);
  EXPECT_EQ(head.xMin, -32768);
  // A value exactly on a half depends on the rounding rule, so the expectation calls the same
  // function instead of naming a number.
  EXPECT_EQ(head.yMin, RoundToInt(-12.5));
  EXPECT_EQ(head.xMax, 32767);
  EXPECT_EQ(head.yMax, 11);
  // 7 is a lower limit and not a fixed value: 9 passes unchanged.
  g.LowestRecPPEM = 9;
  head.MetricsExport(g, instance, p);
  EXPECT_EQ(head.LowestRecPPEM, 9);
  // Writing forces the fixed header values.
  head.fMagicNumber = 0;
  // Both fields are zeroed after the export, so the values read back can only come from
  // SaveToStream.
  head.fFontDirectionHint = 0;
  TTableHead back;
  TMemoryStream out;
  head.SaveToStream(out);
  out.SetPosition(0);
  back.LoadFromStream(out);
  EXPECT_EQ(back.fMagicNumber, 0x5F0F3CF5u);
  EXPECT_EQ(back.fFontDirectionHint, 2);
  EXPECT_EQ(back.xMin, -32768);
}

// Each row varies hinting, outline kind and zone count. Two zones are kept only for a hinted font;
// 0, 1 and 3 all give 1. Without hinting the twilight points, stack elements and instruction size
// become 0, whatever the model holds.
TEST(MetricExports, MaxpVersionHintingAndZones) {
  struct {
    bool Hinting, CFF;
    int32_t Zones;
    uint16_t WantZones, WantTwilight, WantInstructions;
    size_t WantBytes;
  } const cases[] = {
      {true, false, 2, 2, 50, 70, 32},  {true, false, 0, 1, 50, 70, 32}, {true, false, 3, 1, 50, 70, 32},
      {true, false, 1, 1, 50, 70, 32},  {false, false, 2, 1, 0, 0, 32},  {false, true, 2, 1, 0, 0, 6},
  };
  TGlobalMetrics g;
  // The limits are all different, so a value written to the wrong field would not match by chance.
  g.MaxTwilightPoints = 50;
  g.MaxStorage = 51;
  g.MaxFunctionDefs = 52;
  g.MaxInstructionDefs = 53;
  g.MaxStackElements = 54;
  g.MaxSizeOfInstructions = 999;  // the glyphs' own value wins
  TCalculatedProperties p;
  p.MaxPoints = 70000;  // beyond 16 bits
  p.MaxContours = 5;
  p.MaxCompositePoints = 6;
  p.MaxCompositeContours = 7;
  p.MaxSizeOfInstructions = 70;
  p.MaxComponentElements = 8;
  p.MaxComponentDepth = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Hinting << c.CFF << c.Zones);
    g.MaxZones = c.Zones;
    TTableMaxp maxp;
    maxp.ExportData(g, p, c.Hinting, c.CFF, 12);
    // The pattern is 16.16 fixed point: 0x00005000 is the version 0.5 header of six bytes used for
    // CFF, 0x00010000 the full table of 32 bytes.
    EXPECT_EQ(maxp.fVersion.Pattern(), c.CFF ? 0x00005000u : 0x00010000u);
    EXPECT_EQ(maxp.fNumGlyphs, 12);
    EXPECT_EQ(maxp.maxZones, c.WantZones);
    EXPECT_EQ(maxp.maxTwilightPoints, c.WantTwilight);
    EXPECT_EQ(maxp.maxStackElements, c.Hinting ? 54 : 0);
    EXPECT_EQ(maxp.maxSizeOfInstructions, c.WantInstructions);
    // 70000 is limited to 65535 and does not wrap to 4464. The glyph limits are filled in the CFF
    // row too, even though its six written bytes leave no room for them.
    EXPECT_EQ(maxp.maxPoints, 0xFFFF);
    EXPECT_EQ(maxp.maxCompositeContours, 7);
    EXPECT_EQ(maxp.maxComponentDepth, 2);
    EXPECT_EQ(Written(maxp).size(), c.WantBytes);
    TTableMaxp copy;
    copy.Assign(maxp);
    EXPECT_EQ(Written(copy), Written(maxp));
  }
}

// Out-of-range numbers, signs and preset fields are sent through hhea, vhea and OS/2. The
// horizontal header takes its line metrics from the extended metrics, the vertical one from the
// vertical typo values.
TEST(MetricExports, LineMetricTablesAndOS2FromTheModel) {
  TFontContainer font, scratch;
  TVariationMetrics& m = font.FontMasters().DefaultMaster()->Metrics();
  m.SetVertTypoAscender(500);
  m.SetVertTypoDescender(-500);
  m.SetVertTypoLineGap(40000);  // beyond 16 bits
  m.SetVertCaretSlopeRise(0);
  m.SetVertCaretSlopeRun(1);
  m.SetCaretSlopeRise(100);
  m.SetCaretSlopeRun(20);
  m.SetCaretOffset(-3);
  m.SetWinAscent(900);
  // The model keeps the descent below the baseline as a negative number and OS/2 stores it as a
  // positive one, so -250 has to leave as 250 and return as -250.
  m.SetWinDescent(-250);
  m.SetTypoDescender(-200);
  TMetricsExtended& e = font.FontMasters().DefaultMaster()->MetricsEx();
  e.SetAscender(800);
  e.SetDescender(-200);
  e.SetLineGap(10);
  TCalculatedProperties p;
  // The advance field is unsigned and stops at 65535; the side bearings are signed and stop at
  // -32768.
  p.AdvanceWidthMax = 70000;
  p.MinLeftSideBearing = -40000;
  p.AdvanceHeightMax = 1000;
  p.MinTopSideBearing = -5;
  p.MinBottomSideBearing = -6;
  p.MaxYExtent = 1100;
  p.FirstCharacter = 0x20;
  p.LastCharacter = 0x1F643;

  TTableHhea hhea;
  // Version and reserved field are filled with wrong values first, so the checks show that the
  // export sets them and does not rely on a new object.
  hhea.Reserved[2] = 9;
  hhea.fVersion = TFixedRec::FromPattern(0x00020000);
  hhea.MetricsExport(m, e, p, 3);
  EXPECT_EQ(hhea.fVersion.Pattern(), 0x00010000u);
  EXPECT_EQ(hhea.Ascender, 800);
  EXPECT_EQ(hhea.LineGap, 10);
  EXPECT_EQ(hhea.AdvanceMax, 0xFFFF);
  EXPECT_EQ(hhea.MinSideBearing1, -32768);
  EXPECT_EQ(hhea.CaretSlopeRise, 100);
  EXPECT_EQ(hhea.CaretSlopeRun, 20);
  EXPECT_EQ(hhea.CaretOffset, -3);
  EXPECT_EQ(hhea.Reserved[2], 0);
  EXPECT_EQ(hhea.NumberOfMetrics, 3);

  // The vertical table goes back the way the import came.
  TTableVhea vhea;
  vhea.MetricsExport(m, p, 4);
  EXPECT_EQ(vhea.fVersion.Pattern(), 0x00011000u);
  // The line gap is signed, so 40000 is limited to 32767.
  EXPECT_EQ(vhea.LineGap, 32767);
  EXPECT_EQ(vhea.AdvanceMax, 1000);
  // In the vertical header the first side bearing is the top one and the second the bottom one.
  EXPECT_EQ(vhea.MinSideBearing1, -5);
  EXPECT_EQ(vhea.MinSideBearing2, -6);
  EXPECT_EQ(vhea.MaxExtent, 1100);
  EXPECT_EQ(vhea.NumberOfMetrics, 4);
  // A second font receives the import, so a value that was not carried over cannot be hidden by
  // the one set in the source.
  TVariationMetrics& back = scratch.FontMasters().DefaultMaster()->Metrics();
  vhea.VariationMetricsImport(back);
  EXPECT_EQ(back.VertTypoAscender(), 500);
  EXPECT_EQ(back.VertTypoDescender(), -500);
  EXPECT_EQ(back.VertCaretSlopeRise(), 0);
  EXPECT_EQ(back.VertCaretSlopeRun(), 1);

  TGlobalMetrics g;
  g.UseTypoMetrics = true;
  TVarInstance instance;
  // Typo metrics are switched on in the global metrics, which adds 0x80 to the selection: 0x40
  // becomes 0xC0.
  instance.Selection = 0x40;
  instance.WeightClass = 700;
  TTableOS_2 os2;
  os2.ExportData(g, m, instance, p, true);
  EXPECT_EQ(os2.Version, 1);
  EXPECT_EQ(os2.fsSelection, 0xC0);
  EXPECT_EQ(os2.usWeightClass, 700);
  EXPECT_EQ(os2.usWinAscent, 900);
  EXPECT_EQ(os2.usWinDescent, 250);
  EXPECT_EQ(os2.usFirstCharIndex, 0x20);
  // U+1F643 does not fit the 16-bit field, so the largest value stands in for it.
  EXPECT_EQ(os2.usLastCharIndex, 0xFFFF);
  g.UseTypoMetrics = false;
  // The reverse case: 0xA1 already contains 0x80, but the global setting is off, so the bit is
  // removed and 0x21 remains. The global flag decides this bit, not the instance.
  instance.Selection = 0xA1;
  os2.ExportData(g, m, instance, p, false);
  EXPECT_EQ(os2.Version, 4);
  EXPECT_EQ(os2.fsSelection, 0x21);
  TVariationMetrics& imported = back;
  os2.VariationMetricsImport(imported);
  EXPECT_EQ(imported.WinDescent(), -250);
  EXPECT_EQ(imported.TypoDescender(), -200);
}

// The ranges pass through the master's gasp values, where variation can change their order. The
// table needs rising limits, so the export has to sort them.
TEST(MetricExports, GaspLimitsComeBackInOrder) {
  TTableGasp gasp;
  for (uint16_t limit : {8, 16, 0xFFFF})
    gasp.AddRange(limit, 2);
  TFontContainer font;
  TVariationMetrics& m = font.FontMasters().DefaultMaster()->Metrics();
  gasp.VariationMetricsImport(m);
  // The first limit goes from 8 to 20 and passes the second, so 20, 16, 0xFFFF in slot order has
  // to leave as 16, 20, 0xFFFF.
  m.SetGasp(0, 20);  // moved beyond the second range
  // The export goes into the table that still holds the original three ranges. A count of 3 shows
  // that they are replaced and not added to.
  gasp.MetricsExport(m);
  ASSERT_EQ(gasp.Count(), 3);
  EXPECT_EQ(gasp.Get(0).RangeMaxPPEM, 16);
  EXPECT_EQ(gasp.Get(1).RangeMaxPPEM, 20);
  EXPECT_EQ(gasp.Get(2).RangeMaxPPEM, 0xFFFF);
}

// No corpus font carries 'meta': the texts go out, are written and come back.
TEST(MetricExports, MetaTextsRoundTripThroughTheGlobalMetrics) {
  TGlobalMetrics g;
  TTableMeta meta;
  // A text left from earlier use has to disappear when the global metrics hold none, otherwise the
  // table would not count as empty and the old text would be written.
  meta.fDataDlng = "stale";
  meta.GlobalMetricsExport(g);
  EXPECT_TRUE(meta.IsEmpty());
  g.DataDlng = "Latn,Cyrl";
  // The last entry is a three-byte UTF-8 character, so the round trip also covers text outside
  // ASCII.
  g.DataSlng = "Latn,Grek,\xe4\xb8\xad";
  meta.GlobalMetricsExport(g);
  EXPECT_FALSE(meta.IsEmpty());
  TMemoryStream out;
  meta.SaveToStream(out);
  out.SetPosition(0);
  TTableMeta back;
  back.LoadFromStream(out);
  TGlobalMetrics imported;
  back.GlobalMetricsImport(imported);
  EXPECT_EQ(imported.DataDlng, g.DataDlng);
  EXPECT_EQ(imported.DataSlng, g.DataSlng);
}

} // namespace metricexports_test
} // namespace
} // namespace qv::fontengine
