// The glyph's stream records: the project glyph record written, read and
// written again byte for byte, its older versions (no expressions, COLR
// layers by name), the COLR pieces' invalid entries, the glyph data record
// with its flags and code-point rules, the older projects' property piece,
// and truncated or inflated records failing with the stream read error.
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/variation_helpers.h"
#include "foundation/rtl/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qv::fontengine {
namespace {
namespace glyphcontainerstreams_test {

using vartest::ExpectEveryTruncationFails;
using vartest::StreamBytes;

// A font with glyphs a, b, c, a two-entry palette, and glyph c filled with
// every property the records carry.
struct TFixture {
  std::unique_ptr<TFontContainer> Font = layertest::MakeFont(0);
  TGlyphContainer& A = Font->AddGlyph("a");
  TGlyphContainer& B = Font->AddGlyph("b");
  TGlyphContainer& C = Font->AddGlyph("c");

  TFixture() {
    TFontPalette& palette = Font->Palettes().Add();
    palette.Add(0xFF0000FF);
    palette.Add(0xFFFF0000);
    C.SetName("c");
    C.GlyphNote = "note";
    C.TagObject().SetTagIndex(2);
    C.SetOTType(gotLigature);
    C.SetLigaCompCount(3);
    C.SetExportOptions(TGlyphExportOptions{eoWeb});
    C.SetAutoAttach(true);
    C.Expressions = {"a", "", "b+10", "", "", "c"};
    layertest::AddSquareLayer(C, *Font->FontMasters().DefaultMaster(), 100, 500);
    C.ColorGlyphs().Add(A, 1);
    C.ColorGlyphs().Add(B, kForegroundPaletteEntry);
    const std::string svg = "<svg/>";
    C.ColorSVGDocument().WriteBuffer(svg.data(), int64_t(svg.size()));
    Font->AddCharacter(0x43, C.GlyphIndex());
  }
};

std::string Save(TGlyphContainer& aGlyph) {
  TMemoryStream s;
  aGlyph.SaveGlyphToStreamRC14(s);
  return StreamBytes(s);
}

void Load(TGlyphContainer& aGlyph, const std::string& aBytes, int32_t aVersion) {
  TMemoryStream s;
  s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s.SetPosition(0);
  aGlyph.LoadGlyphFromStreamRC14(s, aVersion);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(GlyphStreams, ProjectRecordReadsAsWrittenAndWritesTheSameBytes) {
  TFixture f;
  f.C.SetName("x");
  const std::string bytes = Save(f.C);
  TFixture g;
  Load(g.A, bytes, 10);
  EXPECT_EQ(Save(g.A), bytes);
  EXPECT_EQ(g.A.GlyphNote, "note");
  EXPECT_EQ(g.A.TagObject().GetTagIndex(), 2);
  EXPECT_EQ(g.A.OTType(), gotLigature);
  EXPECT_EQ(g.A.LigaCompCount(), 3);
  EXPECT_TRUE(g.A.AutoAttach());
  EXPECT_EQ(g.A.Expressions[2], "b+10");
  ASSERT_EQ(g.A.ColorGlyphs().Count(), 2);
  EXPECT_EQ(g.A.ColorGlyphs().GetItem(0).Glyph, &g.A);
  EXPECT_EQ(g.A.ColorGlyphs().GetItem(1).PaletteEntryIndex, kForegroundPaletteEntry);
  EXPECT_EQ(g.A.ColorSVGDocument().Size(), 6);
  // The record pads nothing; its first offset is its length.
  EXPECT_EQ(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8, int(bytes.size()));

}

// A record of an older version: no expressions before 6, COLR layers by
// name before 8. The glyph has no layers.
std::string OldRecord(TGlyphContainer& aGlyph, int32_t aVersion, std::u16string_view aName = u"d") {
  TMemoryStream body;
  WriteInt64(body, 0);
  WriteUTF16BEString(body, aName);
  WriteUTF16BEString(body, u"");
  aGlyph.TagObject().SaveToStream(body);
  WriteUInt16(body, gotMark);
  WriteUInt16(body, 2);
  WriteUInt16(body, 1);
  WriteByte(body, 0);
  if (aVersion >= 6)
    aGlyph.SaveExpressionsToStream(body);
  const int32_t layers = 12 + int32_t(body.Size());
  WriteInt32(body, 0);
  const int32_t color = 12 + int32_t(body.Size());
  if (aVersion >= 8)
    aGlyph.SaveColorDataToStream(body);
  else
    aGlyph.SaveColorDataToStreamCB(body);
  WriteUInt32BE(body, 0);
  TMemoryStream s;
  WriteInt32(s, 12 + int32_t(body.Size()));
  WriteInt32(s, layers);
  WriteInt32(s, color);
  body.SetPosition(0);
  s.CopyFrom(body, body.Size());
  return StreamBytes(s);
}

TEST(GlyphStreams, OlderRecordVersionsReadTheirFields) {
  struct TCase {
    int32_t Version;
    bool Expressions;
  };
  for (const TCase c : {TCase{5, false}, TCase{7, true}, TCase{8, true}}) {
    SCOPED_TRACE(c.Version);
    TFixture f;
    TGlyphContainer& source = f.Font->AddGlyph("d");
    source.Expressions = {"1", "2", "3", "4", "5", "6"};
    source.ColorGlyphs().Add(f.B, 1);
    const std::string bytes = OldRecord(source, c.Version);
    Load(f.A, bytes, c.Version);
    EXPECT_EQ(f.A.Name(), "d");
    EXPECT_EQ(f.A.OTType(), gotMark);
    EXPECT_EQ(f.A.Expressions[5], c.Expressions ? "6" : "");
    ASSERT_EQ(f.A.ColorGlyphs().Count(), 1);
    EXPECT_EQ(f.A.ColorGlyphs().GetItem(0).Glyph, &f.B);
    EXPECT_EQ(f.A.ColorSVGDocument().Size(), 0);
    // A name with a line break is stored as it stands.
    Load(f.B, OldRecord(source, c.Version, u"l\nb"), c.Version);
    EXPECT_EQ(f.B.Name(), "l\nb");
  }
}

TEST(GlyphStreams, ColrPiecesSkipOrMendInvalidEntries) {
  TFixture f;
  {
    // By index: a glyph index equal to the glyph count and an invalid
    // palette entry are skipped.
    TMemoryStream s;
    WriteInt32(s, 3);
    for (auto [glyph, entry] : {std::pair{3, 0}, std::pair{1, 1}, std::pair{0, 7}}) {
      WriteInt32(s, glyph);
      WriteInt32(s, entry);
    }
    s.SetPosition(0);
    f.C.LoadColorDataFromStream(s);
    ASSERT_EQ(f.C.ColorGlyphs().Count(), 1);
    EXPECT_EQ(f.C.ColorGlyphs().GetItem(0).Glyph, &f.B);
  }
  {
    // By name: an unknown name is skipped, an invalid entry becomes 0.
    TMemoryStream s;
    WriteUInt16BE(s, 2);
    WriteUTF16BEString(s, u"zz");
    WriteUInt32BE(s, 1);
    WriteUTF16BEString(s, u"a");
    WriteUInt32BE(s, 9);
    s.SetPosition(0);
    f.C.LoadColorDataFromStreamCB(s);
    ASSERT_EQ(f.C.ColorGlyphs().Count(), 1);
    EXPECT_EQ(f.C.ColorGlyphs().GetItem(0).Glyph, &f.A);
    EXPECT_EQ(f.C.ColorGlyphs().GetItem(0).PaletteEntryIndex, 0);
  }
}

TEST(GlyphStreams, GlyphDataRecordAppliesItsFlags) {
  TFixture f;
  f.Font->AddCharacter(0x44, f.C.GlyphIndex());
  f.Font->AddCharacter(0x44, f.A.GlyphIndex());
  TMemoryStream s;
  f.C.SaveGlyphDataToStream(s);
  const std::string bytes = StreamBytes(s);
  auto load = [&](TGlyphContainer& aGlyph, TGlyphPropertyFlags aFlags, TCharacterPropertyFlag aRule) {
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    in.SetPosition(0);
    f.Font->BeginUpdate();
    aGlyph.LoadGlyphDataFromStream(in, aFlags, aRule);
    f.Font->EndUpdate();
    EXPECT_EQ(in.Position(), in.Size());
  };
  auto codePoints = [](TGlyphContainer& g) {
    std::vector<int32_t> v = g.CodePoints().Values();
    std::sort(v.begin(), v.end());
    return v;
  };
  // Keep: 0x43 is C's already, 0x44 too; B gains nothing. Names stay.
  const int32_t b0 = f.B.MapCount();
  load(f.B, TGlyphPropertyFlags{gpType}, cpfKeep);
  EXPECT_EQ(f.B.MapCount(), b0);
  EXPECT_EQ(f.B.Name(), "b");
  EXPECT_EQ(f.B.OTType(), gotLigature);
  EXPECT_EQ(f.B.LigaCompCount(), 3);
  EXPECT_TRUE(f.B.Expressions[0].empty());
  // Overrule: the record's code points move to A, whose own go.
  f.Font->AddCharacter(0x61, f.A.GlyphIndex());
  load(f.A, TGlyphPropertyFlags{gpfName, gpExpressions, gpOutlineColor}, cpfOverrule);
  EXPECT_EQ(codePoints(f.A), (std::vector<int32_t>{0x43, 0x44}));
  EXPECT_EQ(f.C.MapCount(), 0);
  EXPECT_NE(f.A.Name(), "c");  // made unique: C keeps the name
  EXPECT_EQ(f.A.Expressions[2], "b+10");
  // The layers go by name: "a" was this glyph's name before the record
  // renamed it, so only "b" is found.
  ASSERT_EQ(f.A.ColorGlyphs().Count(), 1);
  EXPECT_EQ(f.A.ColorGlyphs().GetItem(0).Glyph, &f.B);
  EXPECT_EQ(f.A.ColorSVGDocument().Size(), 6);
  // An SVG piece of length 0 clears the document and marks the glyph.
  TMemoryStream empty;
  WriteUInt32BE(empty, 0);
  empty.SetPosition(0);
  f.A.States.Exclude(gsPropertyChanged);
  f.A.ColorSVGDocumentFromStreamEx(empty);
  EXPECT_EQ(f.A.ColorSVGDocument().Size(), 0);
  EXPECT_TRUE(f.A.States.Contains(gsPropertyChanged));
}

TEST(GlyphStreams, OlderProjectPropertiesSetMetricsAndExpressionTargets) {
  TFixture f;
  TMemoryStream s;
  WriteUTF16BEString(s, u"e\rx");
  WriteInt32(s, 3);  // tag index 2
  WriteInt32(s, 0x102);  // the low byte: ligature
  WriteInt32(s, 4);
  for (int32_t v : {20, 600, 880, 1000})
    WriteInt32BE(s, v);
  WriteUInt16BE(s, 1u << eoDesktop);
  WriteByte(s, 1);
  for (const char16_t* e : {u"x", u"", u"y"})
    WriteUTF16BEString(s, e);
  s.SetPosition(0);
  f.A.LoadPropertiesFromStreamRC13(s, 6);
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(f.A.Name(), "e");
  EXPECT_EQ(f.A.TagObject().GetTagIndex(), 2);
  EXPECT_EQ(f.A.OTType(), gotLigature);
  EXPECT_EQ(f.A.LigaCompCount(), 4);
  EXPECT_TRUE(f.A.ExportOptions().Contains(eoDesktop));
  EXPECT_TRUE(f.A.AutoAttach());
  TOutlineMetrics& metrics = *f.A.DefaultMetrics();
  EXPECT_EQ(metrics.IntValueAW(), 600);
  EXPECT_EQ(metrics.IntValueAH(), 1000);
  EXPECT_EQ(metrics.Target(edLSB), etGlyph);
  EXPECT_EQ(metrics.Target(edAW), etGlyph);
  EXPECT_EQ(f.A.Expressions[2], "y");
}

TEST(GlyphStreams, TruncatedOrInflatedRecordsFailWithTheReadError) {
  TFixture f;
  const std::string record = Save(f.C);
  ExpectEveryTruncationFails(record, [](TStream& s) {
    TFixture g;
    g.A.LoadGlyphFromStreamRC14(s, 10);
  });
  TMemoryStream data;
  f.C.SaveGlyphDataToStream(data);
  ExpectEveryTruncationFails(StreamBytes(data), [](TStream& s) {
    TFixture g;
    g.Font->BeginUpdate();
    g.A.LoadGlyphDataFromStream(s, TGlyphPropertyFlags{gpfName, gpNoteTagExport, gpType, gpAllLayers, gpExpressions,
                                                         gpOutlineColor},
                                cpfAdd);
    g.Font->EndUpdate();
  });
  // Inflated counts and offsets beyond the record.
  struct TPatch {
    size_t At;
    int32_t Value;
  };
  const int32_t color = int32_t(uint8_t(record[8]) | uint8_t(record[9]) << 8);
  const int32_t layers = int32_t(uint8_t(record[4]) | uint8_t(record[5]) << 8);
  for (const TPatch p : {TPatch{0, 1 << 20}, TPatch{4, -4}, TPatch{size_t(color), 1 << 24},
                         TPatch{size_t(layers), 1 << 24}, TPatch{size_t(layers) + 4, 77}}) {
    std::string bad = record;
    std::memcpy(bad.data() + p.At, &p.Value, 4);
    TMemoryStream s;
    s.WriteBuffer(bad.data(), int64_t(bad.size()));
    s.SetPosition(0);
    TFixture g;
    EXPECT_THROW(g.A.LoadGlyphFromStreamRC14(s, 10), EReadError) << p.At;
  }
}

} // namespace glyphcontainerstreams_test
} // namespace
} // namespace qv::fontengine
