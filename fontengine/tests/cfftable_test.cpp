// CFF outlines: the number and INDEX encodings, Type 2 charstrings decoded
// and encoded, and real fonts (a non-CID font, a CID-keyed collection face)
// read as fontTools draws them, written back and read again by fontTools.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/tables/cfftable.h"
#include "fontengine/tables/cmaptable.h"
#include "fontengine/tests/cff_helpers.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace cfftable_test {

// Runs CFF data through the engine's reader and writer and checks bytes, outlines and error texts.
// The tests climb from numbers and INDEXes to single charstrings and then to whole tables.
// Hand-made bytes are compared with values written in the tests, real and generated fonts with
// what a Python script using fontTools reports. DecodeError and ErrorOf turn an engine Exception
// into its text, and CompareFont counts the glyphs of a font that differ. Streams are positioned
// before a load, since loading starts where they stand.
#define QV_NIMBUS_FONT(var) \
  QV_CORPUS_FILE(var, "fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
#define QV_NOTO_CJK_FONT(var) \
  QV_CORPUS_FILE(var, "fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")

// The size is passed because the bytes can hold zeros, at which a C string would end.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

std::string ErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// The charstring fixture of cff_reference.py, built once per test.
std::string Fixture() {
  const std::string file = (qv::testing::ScratchDir("cff-fixtures") / "charstrings.otf").string();
  if (!std::filesystem::exists(file))
    qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/cff_reference.py", "--build-fixture", file});
  return file;
}

void LoadCFF(const std::string& aFile, TTableCFF& aTable, uint32_t aFace = 0) {
  TMemoryStream bytes;
  // A failed ASSERT returns from this helper, not from the calling test, which goes on with an
  // empty table. The tag is four characters long, with a space at its end.
  ASSERT_TRUE(sfnttest::LoadTable(aFile, "CFF ", bytes, aFace));
  bytes.SetPosition(0);
  aTable.LoadFromStream(bytes);
}

TEST(CFFNumbers, IntegerAndRealEncodings) {
  struct Case {
    int32_t Value;
    size_t Size;
  };
  // The sizes change at the borders of the number forms: one byte to 107 either way, two to 1131,
  // three for 16 bits, five beyond that.
  for (const Case c : std::vector<Case>{{0, 1}, {107, 1}, {108, 2}, {1131, 2}, {1132, 3}, {32767, 3}, {32768, 5},
                                        {-107, 1}, {-108, 2}, {-1131, 2}, {-1132, 3}, {-32769, 5}}) {
    TMemoryStream s;
    TCFFObject::WriteDictInteger(s, c.Value);
    EXPECT_EQ(size_t(s.Size()), c.Size) << c.Value;
    s.SetPosition(0);
    // ReadInteger gets the first byte from the caller and takes just the following ones from the
    // stream.
    const uint8_t b0 = ReadUInt8(s);
    EXPECT_EQ(TCFFObject::ReadInteger(s, b0), c.Value);
  }
  // A charstring has no form for whole numbers above 16 bits, so 40000 is refused where a DICT
  // would take five bytes.
  EXPECT_EQ(ErrorOf([] {
    TMemoryStream s;
    TCFFObject::WriteCharStringInteger(s, 40000);
  }), "Can't store this value 40000");
  EXPECT_EQ(ErrorOf([] {
    TMemoryStream s;
    TCFFObject::ReadInteger(s, 31);
  }), "Wrong DICT byte 31");

  struct Real {
    std::string Bytes;  // after the byte 30
    double Value;
  };
  // Each half byte is a digit or a sign: a is the point, c is E-, e is minus, f ends the number.
  // So e2 a2 5f reads -2.25, and ab ff, a point and an E without digits, reads 0.
  for (const Real& r : std::vector<Real>{{"\xe2\xa2\x5f", -2.25},
                                         {std::string("\x0a\x14\x05\x41\xc3\xff", 6), 0.140541E-3},
                                         {"\x1f", 1},
                                         {"\xab\xff", 0}}) {
    TMemoryStream s;
    s.WriteBuffer(r.Bytes.data(), int64_t(r.Bytes.size()));
    s.SetPosition(0);
    EXPECT_DOUBLE_EQ(TCFFObject::ReadReal(s), r.Value) << r.Value;
    // Reading must consume the byte with the end nibble, or the next DICT entry would start in the
    // wrong place.
    EXPECT_EQ(s.Position(), s.Size());
  }
  {
    TMemoryStream s;  // a real without its end nibble stops with the bytes
    s.WriteBuffer("\x12\x34", 2);
    s.SetPosition(0);
    EXPECT_DOUBLE_EQ(TCFFObject::ReadReal(s), 1234);
  }
  for (const auto& [value, bytes] : std::vector<std::pair<double, std::string>>{
           {0.001, std::string("\x1e\x0a\x00\x1f", 4)}, {-2.25, "\x1e\xe2\xa2\x5f"}, {0.5, "\x1e\x0a\x5f"}}) {
    TMemoryStream s;
    TCFFObject::WriteReal(s, value);
    EXPECT_EQ(Bytes(s), bytes) << value;
    // WriteReal puts the leading byte 30 in front, which ReadReal does not expect.
    s.SetPosition(1);
    EXPECT_DOUBLE_EQ(TCFFObject::ReadReal(s), value);
  }
}

TEST(CFFIndex, SizesAndHostileHeaders) {
  auto written = [](std::vector<size_t> aSizes, TMemoryStream& s) {
    TCFFStreamIndex index(nullptr, nullptr);
    for (size_t n : aSizes)
      index.AddItem().WriteBuffer(std::string(n, 'x').data(), int64_t(n));
    index.SaveToStream(s);
  };
  TMemoryStream empty, small, large;
  written({}, empty);
  written({100, 100}, small);
  // The end offset is the sum of the sizes plus 1: 201 for two items of 100, 255 for two of 127.
  // The writer keeps one-byte offsets for the first pair and takes two-byte ones for the second.
  written({127, 127}, large);
  EXPECT_EQ(Bytes(empty), std::string("\0\0", 2));
  empty.SetPosition(0);
  TCFFStreamIndex read(nullptr, nullptr);
  read.LoadFromStream(empty);
  EXPECT_EQ(read.Count(), 0);
  // An empty INDEX is a zero count of two bytes, without an offset size, and reading must not take
  // more than that.
  EXPECT_EQ(empty.Position(), 2);

  EXPECT_EQ(small.Memory()[2], 1);
  EXPECT_EQ(large.Memory()[2], 2);
  large.SetPosition(0);
  read.LoadFromStream(large);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetItem(1).Size(), 127);
  // The reader must end exactly behind the last item, because the next INDEX of a CFF table can
  // follow there without an offset that points to it.
  EXPECT_EQ(large.Position(), large.Size());

  struct Case {
    std::string Bytes;
    std::string Error;
  };
  // One index object takes all these loads, so a failed one must leave it fit for the next.
  for (const Case& c : std::vector<Case>{
           {std::string("\0\1\0\1\1", 5), "Invalid INDEX OffsetSize"},
           {std::string("\0\1\5\0\0\0\0\1\0\0\0\1", 12), "Invalid INDEX OffsetSize"},
           {std::string("\xff\xff\1\1\2", 5), "Invalid INDEX data"},          // offsets beyond the bytes
           {std::string("\0\1\1\1\xff", 5), "Invalid INDEX data"},            // data beyond the bytes
           {std::string("\0\2\1\1\3\2\0\0", 8), "Invalid INDEX data"},        // offsets run backwards
           {std::string("\0\1\1\0\1", 5), "Invalid INDEX data"},              // first offset 0
           {std::string("\0", 1), "Invalid INDEX data"}}) {
    TMemoryStream s;
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { read.LoadFromStream(s); }), c.Error) << ::testing::PrintToString(c.Bytes);
  }
}

// Glyph 0 of a one-font set holding aCharString.
std::string DecodeError(const std::string& aCharString, TOutlineElements* aOutline = nullptr) {
  // The font is built in memory with one charstring, no subroutines and no character map, so what
  // is reported comes from decoding that charstring.
  TCFFFont font;
  TCFFFontEntry& entry = font.AddEntry();
  entry.CharStrings().AddItem().WriteBuffer(aCharString.data(), int64_t(aCharString.size()));
  TOutlineElements own(nullptr);
  return ErrorOf([&] { entry.GetGlyphOutline(0, nullptr, aOutline ? *aOutline : own); });
}

std::string Program(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes)
    s += char(b);
  return s;
}

TEST(CFFCharStrings, OperatorFaultsFailTheGlyph) {
  const int n0 = 139, n1 = 140, n2 = 141, n40 = 179;
  struct Case {
    std::string Bytes;
    std::string Error;
  };
  // hmoveto takes one operand and, as the first operator, a width before it; a third has no
  // meaning. The transient array has 32 places, 0 to 31, and the stack 48, so the 49th operand is
  // the one too many.
  for (const Case& c : std::vector<Case>{
           {Program({n1, n2, n0, 22}), "Problem!"},                                  // three operands before hmoveto
           {Program({n1, n2, 14}), "Expected empty stack but still 2 items left"},   // endchar with 2 operands
           {Program({n1, n40, 12, 20, 14}), "Transient array index 40 out of range"}, // put beyond 31
           {Program({n0 - 1, 12, 21, 14}), "Transient array index -1 out of range"},
           {Program({n1, n2, 12, 10}), "Arithmetic Operators not implemented yet!"},
           {Program({n1, n2, 12, 3}), "Conditional Operators not implemented yet!"},
           {Program({12, 38}), "Wrong Type 2 Operator bytes 12 38"},
           {Program({21}), "Stack underflow"},
           {std::string(49, char(n1)), "Stack overflow"},
           {Program({n0, 10}), "Argument out of range"},                             // callsubr without subroutines
       })
    EXPECT_EQ(DecodeError(c.Bytes), c.Error) << ::testing::PrintToString(c.Bytes);

  // put and get within the array; a glyph without endchar keeps its last contour as built.
  TOutlineElements outline(nullptr);
  // Stores 40 at index 2 and gets it back as the x of the moveto, so the contour starts at (40,
  // 0). The lines lead to (41, 0), (41, 1) and (40, 1), the last through the byte 138, which is
  // -1.
  EXPECT_EQ(DecodeError(Program({n40, n2, 12, 20, n2, 12, 21, n0, 21, n1, n0, 5, n0, n1, 5, n1 - 2, n0, 5}), &outline),
            "no error");
  ASSERT_EQ(outline.Count(), 1);
  const TContour& c = dynamic_cast<TOutlinePath&>(outline[0]).Contour();
  EXPECT_EQ(c.Count(), 4);
  EXPECT_EQ(c[0]->Coordinate.X, 40);
  EXPECT_EQ(c[3]->Coordinate.X, 40);
}

TEST(CFFCharStrings, FixtureDecodesAsFontToolsDraws) {
  const std::string file = Fixture();
  TTableCFF table;
  LoadCFF(file, table);
  TTableCmap cmap;
  TMemoryStream cmapBytes;
  ASSERT_TRUE(sfnttest::LoadTable(file, "cmap", cmapBytes));
  cmapBytes.SetPosition(0);
  cmap.LoadFromStream(cmapBytes);
  // Closing points are dropped from the reference here, unlike in the CFF2 tests, to match the
  // outlines this reader gives.
  const auto reference = cfftest::ReferenceGlyphs(file, 0, true);
  ASSERT_EQ(table.GlyphCount(), int32_t(reference.size()));
  for (int32_t g = 0; g < table.GlyphCount(); ++g) {
    SCOPED_TRACE(reference[size_t(g)].Name);
    EXPECT_EQ(table.GetGlyphName(g), reference[size_t(g)].Name);
    TOutlineElements outline(nullptr);
    const std::string error = ErrorOf([&] { table.GetGlyphOutlines(g, &cmap, outline); });
    // This glyph is there to exceed the nesting limit, so it has no outline to compare.
    if (reference[size_t(g)].Name == "toodeep") {
      EXPECT_EQ(error, "Subroutine stack limit exceeedd 10");
      continue;
    }
    ASSERT_EQ(error, "no error");
    // CompareOutline looks at paths and passes over components, so an accented glyph made of two
    // components has no contours to compare and gets its own checks below.
    EXPECT_EQ(cfftest::CompareOutline(outline, reference[size_t(g)], 0.001), "");
    if (reference[size_t(g)].Name == "Aacute") {
      ASSERT_EQ(outline.Count(), 2);
      const auto& base = dynamic_cast<TOutlineComponent&>(outline[0]).Component();
      const auto& accent = dynamic_cast<TOutlineComponent&>(outline[1]).Component();
      // The character codes of the charstring have been turned into glyph indexes with the help of
      // cmap, 1 for the base and 2 for the accent.
      EXPECT_EQ(base.GlyphIndexOrg, 1);
      EXPECT_EQ(accent.GlyphIndexOrg, 2);
      EXPECT_EQ(accent.offsetX, 50);
      EXPECT_EQ(accent.offsetY, 100);
    }
  }
  // Without a character map the seac accent cannot be resolved.
  TOutlineElements outline(nullptr);
  // The charstring names its parts by Standard Encoding codes, 65 for A and 194 for the acute
  // accent.
  EXPECT_EQ(ErrorOf([&] { table.GetGlyphOutlines(3, nullptr, outline); }),
            "CFF - Can't create composite for encodings 194 and 65.");
}

TEST(CFFCharString, EncodingJoinsLikeOperators) {
  TCFFFont font;
  TCFFFontEntry& entry = font.AddEntry();
  {
    TOutlineElements square(nullptr);
    TContour& c = square.AddPath(bcCubicCFF).Contour();
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {0, 100}, {100, 100}, {100, 0}})
      c.AddNewPoint(x, y, true);
    TMemoryStream s;
    TCFFCharString(&font, square, 500, &entry).SaveToStream(s);
    // 500 0 vmoveto 100 100 -100 vlineto endchar
    EXPECT_EQ(Bytes(s), Program({248, 136, 139, 4, 239, 239, 39, 7, 14}));
  }
  {
    // Nine curves: one rrcurveto of 48 arguments and one of 6; the width is the default.
    entry.DefaultWidthX = 300;
    TOutlineElements wave(nullptr);
    TContour& c = wave.AddPath(bcCubicCFF).Contour();
    c.AddNewPoint(0, 0, true);
    // Each curve is two control points and an end point on the curve, 6 arguments. Nine need 54,
    // more than the 48 the stack holds, so the writer must split after eight.
    for (int i = 0; i < 9; ++i) {
      c.AddNewPoint(i * 30 + 10, 10, false);
      c.AddNewPoint(i * 30 + 20, 10, false);
      c.AddNewPoint(i * 30 + 30, 0, true);
    }
    TMemoryStream s;
    TCFFCharString(&font, wave, 300, &entry).SaveToStream(s);
    const std::string bytes = Bytes(s);
    EXPECT_EQ(bytes.substr(0, 2), Program({139, 4}));  // 0 vmoveto, no width
    // Each argument fits one byte, so the first rrcurveto stands at 2 + 48 = 50, the second 1 + 6
    // further at 57, and endchar at 58 ends the 59 bytes.
    EXPECT_EQ(bytes[2 + 48], char(8));
    EXPECT_EQ(bytes[2 + 48 + 1 + 6], char(8));
    EXPECT_EQ(bytes.size(), size_t(2 + 48 + 1 + 6 + 1 + 1));
    EXPECT_EQ(bytes.back(), char(14));
  }
}

// The glyphs of aFile decoded against fontTools' RecordingPen, glyph names
// checked (CID names without leading zeros): every glyph, or with aEvery
// above 1 every aEvery-th one, the last one and the first of every run of
// one font dict. The glyphs that fail are returned.
int32_t CompareFont(const std::string& aFile, uint32_t aFace, int aEvery = 1) {
  TTableCFF table;
  LoadCFF(aFile, table, aFace);
  int glyphCount = 0;
  // Without sampling the reference is the whole font and gives the glyph count itself; a sampled
  // run gets the count from the script's output.
  const auto reference = aEvery > 1 ? cfftest::SampledReferenceGlyphs(aFile, int(aFace), aEvery, glyphCount)
                                    : cfftest::ReferenceGlyphs(aFile, int(aFace), true);
  if (aEvery <= 1)
    glyphCount = int(reference.size());
  EXPECT_EQ(table.GlyphCount(), int32_t(glyphCount));
  if (aEvery > 1) {  // the sample is what it says
    // Guards against a comparison that passes because the sample came back empty or too small.
    EXPECT_GE(reference.size(), size_t(glyphCount / aEvery));
  }
  int32_t mismatches = 0;
  for (const auto& ref : reference) {
    const int32_t g = ref.Id;
    if (g >= table.GlyphCount()) {
      ADD_FAILURE() << ref.Name << ": glyph " << g << " past the engine's " << table.GlyphCount();
      ++mismatches;
      continue;
    }
    std::string name = ref.Name;
    // fontTools pads the number, the engine does not: cid00042 becomes cid42.
    if (name.rfind("cid", 0) == 0)
      name = "cid" + std::to_string(std::stoi(name.substr(3)));
    TOutlineElements outline(nullptr);
    const std::string error = ErrorOf([&] { table.GetGlyphOutlines(g, nullptr, outline); });
    // A decoding error takes the place of the difference, so a glyph that throws counts as a
    // mismatch and the loop goes on.
    const std::string diff = error != "no error" ? error : cfftest::CompareOutline(outline, ref, 0.001);
    if (table.GetGlyphName(g) != name || !diff.empty()) {
      if (++mismatches < 5)
        ADD_FAILURE() << ref.Name << " / " << table.GetGlyphName(g) << ": " << diff;
    }
  }
  return mismatches;
}

TEST(CFFTable, NimbusSansAsFontToolsDrawsIt) {
  QV_NIMBUS_FONT(nimbus);
  EXPECT_EQ(CompareFont(nimbus.string(), 0), 0);
}

// 65,535 glyphs in 18 font dicts: every 32nd glyph and the first of each
// dict's run meet every dict's private values and local subroutines and
// the same charstring operators as the whole face, at a small part of its
// cost (fontTools drawing all of them was most of it).
TEST(CFFTable, CIDKeyedCollectionFaceAsFontToolsDrawsIt) {
  QV_NOTO_CJK_FONT(noto);
  // Face 2 of the collection. A step of 32 over 65,535 glyphs gives at least 2047 of them.
  EXPECT_EQ(CompareFont(noto.string(), 2, 32), 0);
}

TEST(CFFTable, NimbusSansWrittenBackReadsTheSameInFontTools) {
  QV_NIMBUS_FONT(nimbus);
  const std::string file = nimbus.string();
  TTableCFF table;
  LoadCFF(file, table);
  TTableCmap cmap;
  TMemoryStream cmapBytes, hhea, hmtx;
  ASSERT_TRUE(sfnttest::LoadTable(file, "cmap", cmapBytes));
  ASSERT_TRUE(sfnttest::LoadTable(file, "hhea", hhea));
  ASSERT_TRUE(sfnttest::LoadTable(file, "hmtx", hmtx));
  cmapBytes.SetPosition(0);
  cmap.LoadFromStream(cmapBytes);
  // The number of horizontal metrics stands at byte 34 of hhea.
  hhea.SetPosition(34);
  const int32_t metrics = ReadUInt16BE(hhea);

  // The font container the writer encodes: every glyph's default layer
  // holds its decoded outline and advance width.
  TFontContainer font;
  TCFFFontEntry& entry = *table.FirstFont();
  for (int32_t g = 0; g < table.GlyphCount(); ++g) {
    TGlyphContainer& glyph = font.AddGlyph(table.GetGlyphName(g));
    TGlyphLayerMaster& layer = glyph.Layers().ForceMaster(*font.FontMasters().DefaultMaster(), false);
    table.GetGlyphOutlines(g, &cmap, layer);
    // hmtx holds four bytes for each glyph up to that number; later glyphs share the last advance
    // width, hence the minimum.
    hmtx.SetPosition(4 * std::min(g, metrics - 1));
    layer.Metrics().InitAW(ReadUInt16BE(hmtx));
  }
  // The writer takes its glyphs from this container and not from the charstrings that were loaded.
  // The container and the layer to use must both be set before SaveToStream.
  entry.FontContainer = &font;
  table.CFFFont().LayerInstance().SetLayer(*font.FontMasters().DefaultMaster());
  TMemoryStream written;
  table.SaveToStream(written);

  const auto dir = qv::testing::ScratchDir("cff-written");
  written.SaveToFile((dir / "CFF.bin").string());
  const std::string rewritten = (dir / "NimbusSans-rewritten.otf").string();
  // The script puts the new table in place of the old one and writes a separate font, so fontTools
  // can open it together with the other tables.
  qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/cff_reference.py", file, "--replace-cff",
                           (dir / "CFF.bin").string(), "--out", rewritten});
  const auto before = cfftest::ReferenceGlyphs(file, 0, true);
  const auto after = cfftest::ReferenceGlyphs(rewritten, 0, true);
  ASSERT_EQ(before.size(), after.size());
  // Keeps the comparison from passing on a font with hardly any glyphs read.
  EXPECT_GT(before.size(), 800u);
  int32_t mismatches = 0;
  for (size_t g = 0; g < before.size(); ++g) {
    // The lambda indexes both contour lists with one counter. It runs after the counts were found
    // equal, as && stops before it otherwise.
    const bool same = before[g].Name == after[g].Name && before[g].Contours.size() == after[g].Contours.size() &&
                      [&] {
                        for (size_t c = 0; c < before[g].Contours.size(); ++c) {
                          const auto &a = before[g].Contours[c], &b = after[g].Contours[c];
                          if (a.size() != b.size())
                            return false;
                          // Compared without a tolerance: coordinates have to survive writing and
                          // reading unchanged.
                          for (size_t i = 0; i < a.size(); ++i)
                            if (a[i].X != b[i].X || a[i].Y != b[i].Y || a[i].On != b[i].On)
                              return false;
                        }
                        return true;
                      }();
    if (!same && ++mismatches < 5)
      ADD_FAILURE() << before[g].Name << " / " << after[g].Name;
  }
  EXPECT_EQ(mismatches, 0);

  // The rewritten table reads back with the same names and the same scale.
  TTableCFF reread;
  written.SetPosition(0);
  reread.LoadFromStream(written);
  ASSERT_EQ(reread.GlyphCount(), table.GlyphCount());
  EXPECT_EQ(reread.GetGlyphName(5), table.GetGlyphName(5));
  EXPECT_TRUE(IsIdentityMatrix(reread.FirstFont()->Matrix2));
}

TEST(CFFTable, FontMatrixKeepsItsScaleWhenWritten) {
  // 2048 units per em: the usual matrix 1/2048 is written (it is not the
  // 1/1000 default) and reads back as the identity.
  TTableCFF table;
  // The units per em have to be set before saving, and again on the table that reads it back,
  // because the matrix is judged against them.
  table.UnitsPerEm = 2048;
  TCFFFontEntry& entry = table.CFFFont().AddEntry();
  entry.Name = "Scaled";
  TFontContainer font;
  font.AddGlyph(".notdef");
  entry.FontContainer = &font;
  TMemoryStream written;
  table.SaveToStream(written);
  TTableCFF reread;
  reread.UnitsPerEm = 2048;
  written.SetPosition(0);
  reread.LoadFromStream(written);
  ASSERT_NE(reread.FirstFont(), nullptr);
  EXPECT_TRUE(IsIdentityMatrix(reread.FirstFont()->Matrix2));
  EXPECT_EQ(reread.FirstFont()->Name, "Scaled");
  EXPECT_EQ(reread.GlyphCount(), 1);
  // At 1000 units the default matrix is left out.
  TTableCFF plain;
  TCFFFontEntry& plainEntry = plain.CFFFont().AddEntry();
  plainEntry.FontContainer = &font;
  TMemoryStream small;
  plain.SaveToStream(small);
  EXPECT_LT(small.Size(), written.Size());
  EXPECT_EQ(ErrorOf([&] {
    TTableCFF two;
    two.CFFFont().AddEntry();
    two.CFFFont().AddEntry();
    TMemoryStream s;
    two.SaveToStream(s);
  }), "OpenType fonts with CFF based outlines require exactly one font!");
}

TEST(CFFTable, BadDataEndsWithItsText) {
  struct Case {
    std::string Name;
    std::string Bytes;
    std::string Error;
  };
  // Four INDEXes of two zero bytes each, which makes a table without fonts that still loads.
  const std::string emptyIndexes(8, '\0');  // Name, Top DICT, String and global subroutine INDEX
  // The first four bytes are major and minor version, header size and offset size. A header size
  // of 5 is accepted, and the extra byte 0xff must be skipped, since it would otherwise be read as
  // part of a count. In the FDArray case the top DICT holds 139 12 36, an offset of 0 with its
  // operator.
  for (const Case& c : std::vector<Case>{
           {"major 2", Program({2, 0, 4, 2}) + emptyIndexes, "Invalid CFF header"},
           {"header size 3", Program({1, 0, 3, 2}) + emptyIndexes, "Invalid CFF header"},
           {"offSize 5", Program({1, 0, 4, 5}) + emptyIndexes, "Invalid CFF header"},
           {"short", Program({1, 0}), "Invalid CFF header"},
           {"header 1 0 4 2", Program({1, 0, 4, 2}) + emptyIndexes, "no error"},
           {"header size 5", Program({1, 0, 5, 2, 0xff}) + emptyIndexes, "no error"},
           {"counts differ", Program({1, 0, 4, 2, 0, 1, 1, 1, 2, 'A'}) + std::string(6, '\0'),
            "Invalid CFF data, name index count does not match top dictionary count"},
           {"FDArray without ROS", Program({1, 0, 4, 2, 0, 1, 1, 1, 2, 'A', 0, 1, 1, 1, 4, 139, 12, 36, 0, 0, 0, 0}),
            "CFF font not marked containing CID data, yet an FDSelect operator exists"},
           {"wrong escape", Program({1, 0, 4, 2, 0, 1, 1, 1, 2, 'A', 0, 1, 1, 1, 3, 12, 99, 0, 0, 0, 0}),
            "Wrong DICT bytes 12 99"},
           {"wrong byte", Program({1, 0, 4, 2, 0, 1, 1, 1, 2, 'A', 0, 1, 1, 1, 2, 255, 0, 0, 0, 0}),
            "Wrong DICT byte 255"},
       }) {
    TTableCFF table;
    TMemoryStream s;
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { table.LoadFromStream(s); }), c.Error) << c.Name;
    // After a failed load, as after an empty one, an index without a glyph gives an empty name and
    // does not throw.
    EXPECT_EQ(table.GetGlyphName(3), "");
  }
}

// fonts-ldco's Sticks and Noam name their glyphs "glyph 1", "glyph 2", ...
// (names with a space, which PostScript names cannot hold) and carry a
// Private DICT whose BlueValues hold a single number (an array of pairs).
// Reading keeps what is there: no exception, the DICT values and glyph
// names fontTools reads, and every glyph as fontTools draws it.
TEST(CFFTable, MalformedRealFontsEndCleanly) {
  const struct {
    const char* Name;
    const char* Error;  // "<exception class>: <text>", or "no error"
    int32_t Glyphs;
    int32_t SpacedNames;
    const char* LastName;
    int32_t DefaultWidthX, NominalWidthX;
  } cases[] = {
      {"Sticks.otf", "no error", 53, 51, "glyph52", 274, 255},
      {"Noam.otf", "no error", 52, 50, "glyph56", 474, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QV_CORPUS_FILE(font, "fonts-ldco", std::string("usr/share/fonts/opentype/ldco/") + c.Name);
    TTableCFF table;
    TMemoryStream bytes;
    ASSERT_TRUE(sfnttest::LoadTable(font.string(), "CFF ", bytes));
    bytes.SetPosition(0);
    // ErrorOf is not used, as the class name is wanted in front of the text.
    std::string error = "no error";
    try {
      table.LoadFromStream(bytes);
    } catch (const Exception& e) {
      error = std::string(e.ClassName()) + ": " + e.Message();
    }
    EXPECT_EQ(error, c.Error);
    ASSERT_NE(table.FirstFont(), nullptr);
    const TCFFFontEntry& entry = *table.FirstFont();
    ASSERT_EQ(table.GlyphCount(), c.Glyphs);
    EXPECT_EQ(entry.UnderlinePosition, 0);
    EXPECT_EQ(entry.UnderlineThickness, 0);
    EXPECT_EQ(entry.DefaultWidthX, c.DefaultWidthX);
    EXPECT_EQ(entry.NominalWidthX, c.NominalWidthX);
    int32_t spaced = 0;
    for (int32_t g = 0; g < table.GlyphCount(); ++g)
      spaced += table.GetGlyphName(g).find(' ') != std::string::npos;
    // Two glyphs of each font have names without a space, the last one among them.
    EXPECT_EQ(spaced, c.SpacedNames);
    EXPECT_EQ(table.GetGlyphName(1), "glyph 1");
    EXPECT_EQ(table.GetGlyphName(c.Glyphs - 1), c.LastName);
    // The reference's lines split names at spaces: outlines only.
    const auto reference = cfftest::ReferenceGlyphs(font.string(), 0, true);
    ASSERT_EQ(int32_t(reference.size()), c.Glyphs);
    for (int32_t g = 0; g < c.Glyphs; ++g) {
      TOutlineElements outline(nullptr);
      const std::string glyphError = ErrorOf([&] { table.GetGlyphOutlines(g, nullptr, outline); });
      EXPECT_EQ(glyphError, "no error") << "glyph " << g;
      EXPECT_EQ(cfftest::CompareOutline(outline, reference[size_t(g)], 0.001), "") << "glyph " << g;
    }
  }
}

} // namespace cfftable_test
} // namespace
} // namespace qv::fontengine

#undef QV_NIMBUS_FONT
#undef QV_NOTO_CJK_FONT
