// The variation importer on small tables built here (fvar records, gvar
// and STAT faults) and on Inter's masters (italic angles from 'slnt').
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/import/varimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace qv::fontengine {
namespace {
namespace varimporter_test {

// Encodes small OpenType tables as big-endian byte strings, runs one of the importer's table
// readers over them and compares the resulting model or exception text with the expected one. Fvar
// assembles a whole table from the encoders, Stream hands bytes over ready to read, and ErrorOf
// turns success and failure alike into a string, so one list of cases covers both. Cases for
// tables other than fvar first load an axis and set a glyph count. The last test imports a
// complete font from the corpus instead.
std::string U16(uint32_t v) { return {char(v >> 8), char(v & 0xff)}; }
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xffff); }
// 16.16 fixed point: 400 becomes 400 * 65536 = 0x01900000. The step through int32_t keeps negative
// values defined, since converting a negative double straight to an unsigned type is not.
std::string Fixed(double v) { return U32(uint32_t(int32_t(v * 65536))); }

// Writing leaves the position at the end, so it is set back to 0 for the reader.
std::unique_ptr<TMemoryStream> Stream(const std::string& aBytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s->SetPosition(0);
  return s;
}

// One 'wght' axis 100..900 (default 400) and two instances of aInstanceSize bytes.
std::string Fvar(uint16_t aInstanceSize) {
  // These fields fill exactly 16 bytes, which is why the axis offset is 16; the one axis record
  // takes 20 more.
  std::string t = U32(0x00010000) + U16(16) + U16(2) + U16(1) + U16(20) + U16(2) + U16(aInstanceSize);
  t += "wght" + Fixed(100) + Fixed(400) + Fixed(900) + U16(0) + U16(256);
  for (int i = 0; i < 2; ++i) {
    std::string instance = U16(257 + i) + U16(0) + Fixed(i ? 700 : 400);
    // The id, flags and one coordinate make 8 bytes; the PostScript name id brings the record to
    // 10.
    if (aInstanceSize == 10)
      instance += U16(300 + i);
    t += instance;
  }
  return t;
}

std::string ErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(VarImporter, FvarInstancesTakeAPostScriptNameOnlyFromTheLongRecord) {
  for (uint16_t size : {8, 10}) {
    TFontContainer font;
    TVarImporter importer(font);
    auto s = Stream(Fvar(size));
    importer.LoadFromStreamFvar(*s);
    ASSERT_EQ(font.VariationAxes().Used(), 1);
    EXPECT_EQ(font.VariationAxes().Items(0).maxValue, 900);
    ASSERT_EQ(font.VarInstances().Count(), 2);
    EXPECT_EQ(font.VarInstances().Items(1).SubfamilyNameID, 258);
    EXPECT_EQ(font.VarInstances().Items(1).Coordinates.Items(0), 700.0f);
    // The second record carries 300 + 1; without the field the id stays at -1.
    EXPECT_EQ(font.VarInstances().Items(1).PostScriptNameID, size == 10 ? 301 : -1) << size;
  }
}

TEST(VarImporter, TableFaultsEndInTheirTexts) {
  // Gives the font one axis and three glyphs, the counts the gvar cases are measured against.
  auto loaded = [](TFontContainer& aFont, TVarImporter& aImporter) {
    auto s = Stream(Fvar(8));
    aImporter.LoadFromStreamFvar(*s);
    aFont.SetGlyphCount(3);
  };
  // gvar: version, axis count, glyph count.
  auto gvar = [](uint32_t aVersion, uint16_t aAxes, uint16_t aGlyphs) {
    // The header is 20 bytes, followed by aGlyphs + 1 two-byte offsets: for 3 glyphs the data
    // would start at 28. Zero offsets leave each glyph without variation data.
    return U32(aVersion) + U16(aAxes) + U16(0) + U32(20) + U16(aGlyphs) + U16(0) + U32(20 + 2 * (aGlyphs + 1)) +
           std::string(2 * (aGlyphs + 1), '\0');
  };
  // STAT 1.1 whose design axes are too small to read, with one format 1 value.
  std::string stat = U32(0x00010001) + U16(6) + U16(1) + U32(20) + U16(1) + U32(28) + U16(2);
  // The axis record still takes 8 bytes although its declared size is 6, so the value offsets
  // start at 20 + 8 = 28. The offset 2 leads to the value right behind it.
  stat += "wght" + U16(256) + U16(0) + U16(2) + U16(1) + U16(0) + U16(0) + U16(259) + Fixed(400);
  const std::vector<std::tuple<std::string, void (TVarImporter::*)(TStream&), std::string>> cases = {
      {U32(0x00020000) + std::string(12, '\0'), &TVarImporter::LoadFromStreamFvar, "Unknown fvar table version (2.0)"},
      {gvar(0x00020000, 1, 3), &TVarImporter::LoadFromStreamGvar, "Unknown gvar table version (2.0)"},
      {gvar(0x00010000, 2, 3), &TVarImporter::LoadFromStreamGvar, "Unexpected value for AxisCount in gvar"},
      {gvar(0x00010000, 1, 4), &TVarImporter::LoadFromStreamGvar, "Unexpected value for GlyphCount in gvar"},
      {gvar(0x00010000, 1, 3), &TVarImporter::LoadFromStreamGvar, "no error"},
      {stat, &TVarImporter::LoadFromStreamSTAT, "Axis not found in VariationAxes"},
      {U32(0x00030000) + std::string(10, '\0'), &TVarImporter::LoadFromStreamMVAR, "Unknown MVAR table version (3.0)"},
      {U32(0x00020000), &TVarImporter::LoadFromStreamAvar, "no error"},
  };
  for (const auto& [bytes, reader, text] : cases) {
    TFontContainer font;
    TVarImporter importer(font);
    // The fvar case needs an empty font; the other readers run against the loaded axis.
    if (reader != &TVarImporter::LoadFromStreamFvar)
      loaded(font, importer);
    auto s = Stream(bytes);
    EXPECT_EQ(ErrorOf([&] { (importer.*reader)(*s); }), text);
  }
}

TEST(VarImporter, InterMastersOnTheSlantAxisTakeItsValueAsItalicAngle) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  int32_t slanted = 0;
  TFontMasters& masters = font.FontMasters();
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    if (master.LayerType() != ltPrimaryMaster)
      continue;
    // Item 1 of the tuple is the slant coordinate; a negative one must give -10 degrees, zero or
    // above must give 0.
    const double slant = master.GetTuple().Items(1) < 0 ? -10.0 : 0.0;
    EXPECT_DOUBLE_EQ(master.MetricsEx().ItalicAngle(), slant) << master.GetName();
    slanted += slant != 0;
  }
  // Without a slanted master the loop would pass while checking only upright ones.
  EXPECT_GT(slanted, 0);
}

} // namespace varimporter_test
} // namespace
} // namespace qv::fontengine
