// The container's font-wide measurements and whole-font outline passes:
// real fonts against the values ttx shows, and small fonts for the
// vertical metrics, gasp, ranges, cap and x height, sub- and superscript
// values, the missing-glyph box and component decomposition.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace fontcontainermetrics_test {

using layertest::AddPolygon;
using layertest::AddSquare;

// A collection member (or the whole file) through the importer.
void ImportMember(TFontContainer& aFont, const std::string& aFile, int32_t aIndex) {
  TMemoryStream file;
  file.LoadFromFile(aFile);
  file.SetPosition(0);
  if (aIndex >= 0) {
    file.SetPosition(12 + 4 * aIndex);
    file.SetPosition(ReadUInt32BE(file));
  }
  TOpenTypeImporter importer(aFont);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromStream(file, TImportContext::Normal);
}

// The values ttx prints for each font (maxp, hhea, head, OS/2).
struct TExpected {
  const char* Package;
  const char* Path;
  int32_t Member;
  // maxPoints, maxContours, maxCompositePoints, maxCompositeContours,
  // maxComponentElements, maxComponentDepth, maxSizeOfInstructions; all 0
  // for a CFF font (maxp 0.5).
  int32_t Maxp[7];
  // advanceWidthMax, minLeftSideBearing, minRightSideBearing, xMaxExtent.
  int32_t Hhea[4];
  // xMin, yMin, xMax, yMax.
  int32_t Head[4];
  int32_t AvgCharWidth;
  int32_t FirstChar, LastChar;
};

TEST(FontContainerMetrics, RealFontsGiveTheValuesTtxShows) {
  const TExpected cases[] = {
      // DejaVu stores xAvgCharWidth 1038 in its version 1 OS/2 table: the
      // older formula weighted the lower-case letters by their frequency.
      // Over every glyph with an advance, as fontTools' recalcAvgCharWidth
      // computes it for later versions, the average is 1454.
      {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", -1, {852, 43, 104, 12, 8, 4, 534},
       {3838, -2090, -1455, 3673}, {-2090, -948, 3673, 2524}, 1454, 0, 0x1F643},
      {"fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, {0, 0, 0, 0, 0, 0, 0},
       {3000, -1002, -551, 2928}, {-1002, -1048, 2928, 1808}, 979, 0x20, 0x3106C},
  };
  for (const TExpected& c : cases) {
    QV_CORPUS_FILE(file, c.Package, c.Path);
    TFontContainer font;
    ImportMember(font, file.string(), c.Member);
    const TCalculatedProperties p = font.CalcCalculatedProperties(*font.FontMasters().DefaultMaster());
    if (c.Maxp[0] > 0) {
      EXPECT_EQ(p.MaxPoints, c.Maxp[0]) << c.Path;
      EXPECT_EQ(p.MaxContours, c.Maxp[1]) << c.Path;
      EXPECT_EQ(p.MaxCompositePoints, c.Maxp[2]) << c.Path;
      EXPECT_EQ(p.MaxCompositeContours, c.Maxp[3]) << c.Path;
      EXPECT_EQ(p.MaxComponentElements, c.Maxp[4]) << c.Path;
      EXPECT_EQ(p.MaxComponentDepth, c.Maxp[5]) << c.Path;
      EXPECT_GE(p.MaxPointsIndex, 0) << c.Path;
      EXPECT_EQ(p.MaxSizeOfInstructions, c.Maxp[6]) << c.Path;
    }
    EXPECT_EQ(p.AdvanceWidthMax, c.Hhea[0]) << c.Path;
    EXPECT_EQ(p.MinLeftSideBearing, c.Hhea[1]) << c.Path;
    EXPECT_EQ(p.MinRightSideBearing, c.Hhea[2]) << c.Path;
    EXPECT_EQ(p.MaxXExtent, c.Hhea[3]) << c.Path;
    const TDoubleRect& box = p.BoundingBoxInfo.BoundingBox;
    EXPECT_EQ(RoundToInt(box.Left), c.Head[0]) << c.Path;
    EXPECT_EQ(RoundToInt(box.Top), c.Head[1]) << c.Path;
    EXPECT_EQ(RoundToInt(box.Right), c.Head[2]) << c.Path;
    EXPECT_EQ(RoundToInt(box.Bottom), c.Head[3]) << c.Path;
    EXPECT_EQ(p.AvgCharWidth, c.AvgCharWidth) << c.Path;
    EXPECT_EQ(font.CalculateAvgCharWidth(), c.AvgCharWidth) << c.Path;
    // usLastCharIndex is 0xFFFF in both, clamped for the table, while the
    // calculation gives the real last code point. DejaVu's Macintosh cmap
    // subtable maps U+0000 to ".null" (glyph 1); the character map keeps
    // that mapping, so the first character is 0 where the Windows
    // subtables alone give usFirstCharIndex 32.
    EXPECT_EQ(p.FirstCharacter, c.FirstChar) << c.Path;
    EXPECT_EQ(p.LastCharacter, c.LastChar) << c.Path;
    EXPECT_EQ(p.BreakChar, 0x20) << c.Path;
  }
}

// A font at 1000 units per em with one master and glyphs added by code point.
struct SmallFont {
  SmallFont() : Font(layertest::MakeFont(0)) {
    Font->GlobalMetrics().UnitsPerEm = 1000;
    Master = Font->FontMasters().DefaultMaster();
    Font->AddGlyph(".notdef");
  }
  // A glyph mapped to aCodePoint holding the box (x0, y0) .. (x1, y1).
  TGlyphContainer& Box(int32_t aCodePoint, double x0, double y0, double x1, double y1, double aAdvance = 600) {
    TGlyphContainer& g = Font->AddGlyph("g" + std::to_string(aCodePoint));
    TGlyphLayerMaster& layer = g.Layers().AddMaster(*Master);
    AddPolygon(layer.Outline(), {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
    layer.Metrics().InitAW(aAdvance);
    Font->Characters().Add(aCodePoint, g.GlyphIndex());
    return g;
  }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Master = nullptr;
};

TEST(FontContainerMetrics, VerticalMetricsFromTheLatinAndTheWholeBox) {
  struct Case {
    const char* name;
    double latinBottom, latinTop, otherBottom, otherTop;
    int32_t ascender, descender, lineGap, winAscent, winDescent;
  };
  const Case cases[] = {
      // 1000 high at 1000 units per em: e = 1; the whole box adds 300, the gap stops at 200.
      {"latin one em", -200, 800, -400, 900, 800, -200, 200, 900, -400},
      // 500 high: e = 2 stretches the ascender, the descender follows the em.
      {"latin half an em", -100, 400, -100, 400, 800, -200, 0, 400, -100},
      // Below a tenth of an em the whole box decides.
      {"latin too flat", 0, 50, -300, 700, 700, -300, 0, 700, -300},
  };
  for (const Case& c : cases) {
    SmallFont f;
    f.Box('H', 0, c.latinBottom, 500, c.latinTop);
    f.Box(0x4E00, 0, c.otherBottom, 900, c.otherTop);
    f.Font->PerformMetricsHorizontal();
    const TVariationMetrics& m = f.Master->Metrics();
    EXPECT_EQ(m.TypoAscender(), c.ascender) << c.name;
    EXPECT_EQ(m.TypoDescender(), c.descender) << c.name;
    EXPECT_EQ(m.TypoLineGap(), c.lineGap) << c.name;
    EXPECT_EQ(m.WinAscent(), c.winAscent) << c.name;
    EXPECT_EQ(m.WinDescent(), c.winDescent) << c.name;
    EXPECT_EQ(f.Master->MetricsEx().Ascender(), c.winAscent) << c.name;
    EXPECT_EQ(f.Master->MetricsEx().Descender(), c.winDescent) << c.name;
    EXPECT_EQ(f.Master->MetricsEx().LineGap(), 0) << c.name;
  }
}

TEST(FontContainerMetrics, GaspDefaultsOnlyWithoutRanges) {
  SmallFont f;
  TFontMaster& second = f.Font->FontMasters().AddMaster();
  f.Font->UpdateGasp();
  ASSERT_EQ(f.Font->GaspRanges().Count(), 3);
  for (TFontMaster* m : {f.Master, &second}) {
    EXPECT_EQ(m->Metrics().GetGasp(0), 8);
    EXPECT_EQ(m->Metrics().GetGasp(1), 17);
    EXPECT_EQ(m->Metrics().GetGasp(2), 65535);
  }
  // A list that exists stays, and so do the masters.
  SmallFont g;
  g.Font->GaspRanges().AddGaspRange(20, 15);
  g.Master->Metrics().SetGasp(0, 3);
  g.Font->UpdateGasp();
  EXPECT_EQ(g.Font->GaspRanges().Count(), 1);
  EXPECT_EQ(g.Master->Metrics().GetGasp(0), 3);
}

TEST(FontContainerMetrics, RangesAndHeights) {
  SmallFont f;
  f.Box('H', 0, 0, 500, 720);
  // One character of the 95 printable ASCII ones is above 1 % (0.95).
  EXPECT_TRUE(f.Font->SupportsCharacterRange(32, 126));
  EXPECT_FALSE(f.Font->SupportsCharacterRange(0x400, 0x4FF));
  const TUnicodeRanges ranges = f.Font->CalculatedUnicodeRanges();
  EXPECT_EQ(ranges.Range1, 1u);
  EXPECT_EQ(ranges.Range2 | ranges.Range3 | ranges.Range4, 0u);
  // No lower-case letters: 0.7 em for the average, 0.5 em suggested.
  EXPECT_EQ(f.Font->CalcxHeightAverage(*f.Master), 700);
  EXPECT_EQ(f.Font->SuggestedAdditionalMetricsxHeight(*f.Master), 500);
  EXPECT_EQ(f.Font->CalcCapHeightAverage(*f.Master), 720);
  f.Box('x', 0, 0, 400, 480);
  f.Box('k', 0, 0, 400, 700);  // an ascender: not an x height
  f.Box('B', 0, 0, 500, 730);
  EXPECT_EQ(f.Font->CalcxHeightAverage(*f.Master), 480);
  EXPECT_EQ(f.Font->CalcCapHeightAverage(*f.Master), 725);
  f.Font->PerformMetricsCapx();
  EXPECT_EQ(f.Master->Metrics().CapHeight(), 720);
  EXPECT_EQ(f.Master->Metrics().xHeight(), 480);
  // A supplementary-plane character sets bit 57 however few there are.
  f.Box(0x1F600, 0, 0, 500, 500);
  EXPECT_TRUE(f.Font->CalculatedUnicodeRanges().Range2 & (1u << (57 - 32)));
  int32_t first = 0, last = 0, firstGlyph = 0, lastGlyph = 0;
  f.Font->GetMinMaxIndexValues(first, last, firstGlyph, lastGlyph);
  EXPECT_EQ(first, 'B');
  EXPECT_EQ(last, 0x1F600);
  EXPECT_EQ(firstGlyph, f.Font->GlyphIndexByCodepoint('B'));
  EXPECT_EQ(lastGlyph, f.Font->Count() - 1);
  // A symbol font has no Unicode range bit at all.
  SmallFont s;
  s.Font->SetIsSymbol(true);
  for (int32_t cp = 0xF020; cp < 0xF0FF; ++cp)
    s.Box(cp, 0, 0, 500, 500);
  const TUnicodeRanges symbol = s.Font->CalculatedUnicodeRanges();
  EXPECT_EQ(symbol.Range1 | symbol.Range2 | symbol.Range3 | symbol.Range4, 0u);
}

TEST(FontContainerMetrics, SubscriptDropIsStoredAsAPositiveOffset) {
  SmallFont f;
  f.Master->MetricsEx().SetItalicAngle(-12);
  f.Box('0', 0, 0, 500, 700);
  f.Box(0x2070, 0, 400, 300, 800);   // superscript: 400 above the digit, 300 x 400
  f.Box(0x2080, 0, -200, 300, 200);  // subscript: 200 below the digit
  f.Box(0x5F, 0, -150, 500, -100);
  f.Box(0x2014, 0, 250, 1000, 300);
  f.Font->AutoCalcAdditionalMetrics();
  const TVariationMetrics& m = f.Master->Metrics();
  const double angle = -12 * 3.14159265358979 / 180, scale = 300.0 / 500;
  EXPECT_EQ(m.SubscriptYOffset(), 200);
  EXPECT_EQ(m.SubscriptXOffset(), -RoundToInt(scale * 200 * angle));
  EXPECT_GT(m.SubscriptXOffset(), 0);  // like the default's sign for a right-leaning italic
  EXPECT_EQ(m.SuperscriptYOffset(), 400);
  EXPECT_EQ(m.SuperscriptXOffset(), -RoundToInt(scale * angle * 400));
  EXPECT_EQ(m.SubscriptXSize(), 600);
  EXPECT_EQ(m.SubscriptYSize(), RoundToInt(400.0 / 700 * 1000));
  EXPECT_EQ(m.UnderlineThickness(), 50);
  EXPECT_EQ(m.UnderlinePosition(), -100);
  EXPECT_EQ(m.StrikeoutSize(), 50);
  EXPECT_EQ(m.StrikeoutPosition(), 300);
  // Without digits: the defaults.
  SmallFont d;
  d.Font->AutoCalcAdditionalMetrics();
  EXPECT_EQ(d.Master->Metrics().SubscriptYOffset(), 150);
  EXPECT_EQ(d.Master->Metrics().SuperscriptYOffset(), 450);
  EXPECT_EQ(d.Master->Metrics().SubscriptXSize(), 700);
  EXPECT_EQ(d.Master->Metrics().UnderlinePosition(), -50);
}

TEST(FontContainerMetrics, MetricsOfASuffixedGlyphFamily) {
  SmallFont f;
  f.Master->Metrics().SetCapHeight(700);
  f.Master->Metrics().SetxHeight(500);
  auto named = [&](const char* aName, double aBottom, double aTop) -> TGlyphContainer& {
    TGlyphContainer& g = f.Font->AddGlyph(aName);
    AddPolygon(g.Layers().AddMaster(*f.Master).Outline(), {{0, aBottom}, {0, aTop}, {100, aTop}, {100, aBottom}});
    return g;
  };
  named("H.sups", 300, 700.4);
  named("x.sups", 300, 549.6);
  named("h.sc", 0, 520);
  named("x.sc", 0, 480);
  struct Case {
    const char* name;
    int32_t cap, x, base;
    std::vector<TMetricsOrigin> origins;
  };
  const Case cases[] = {
      {"a.sups", 700, 550, 300, {moSuffixCap, moSuffixX, moSuffixBase}},
      // Small caps take "h" when there is no "H", and no x height.
      {"b.sc", 520, 0, 0, {moSuffixCap, moSuffixBase}},
      {"plain", 700, 500, 0, {moDefaultCap, moDefaultX}},
      {"c.ss01", 700, 500, 0, {moDefaultCap, moDefaultX}},
  };
  for (const Case& c : cases) {
    TGlyphContainer& g = named(c.name, 0, 100);
    const TGlyphMetrics m = f.Font->GetMetricsByGlyphNameEx(g.Layers().Items(0));
    EXPECT_EQ(m.CapHeightR, c.cap) << c.name;
    EXPECT_EQ(m.xHeightR, c.x) << c.name;
    EXPECT_EQ(m.BaseR, c.base) << c.name;
    TMetricsOrigins origins;
    for (TMetricsOrigin o : c.origins)
      origins.Include(o);
    EXPECT_TRUE(m.fMetricsOrigin == origins) << c.name;
  }
  EXPECT_EQ(f.Font->GetMetricsByGlyphName(f.Font->Glyphs(f.Font->Count() - 1).Layers().Items(0)).Suffix, "ss01");
}

TEST(FontContainerOutlines, MissingGlyphBoxFromTheCapHeight) {
  struct Case {
    int32_t capHeight;
    int32_t width, height, bearing;
  };
  // 10 x round(8.75) = 90; a cap height below a quarter em takes 0.7 em.
  const Case cases[] = {{700, 525, 700, 90}, {200, 525, 700, 90}, {640, 480, 640, 80}};
  for (const Case& c : cases) {
    SmallFont f;
    f.Master->Metrics().SetCapHeight(c.capHeight);
    TGlyphContainer& notdef = f.Font->Glyphs(0);
    f.Font->ForceNotdefOutline(notdef);
    ASSERT_EQ(notdef.Layers().Count(), 1) << c.capHeight;
    TGlyphLayerMaster& layer = notdef.Layers().Items(0);
    const TDoubleRect box = layer.Outline().BoundingBox();
    EXPECT_EQ(box.Right - box.Left, c.width) << c.capHeight;
    EXPECT_EQ(box.Bottom - box.Top, c.height) << c.capHeight;
    EXPECT_EQ(layer.Metrics().IntValueLSB(), c.bearing) << c.capHeight;
    EXPECT_EQ(layer.Metrics().IntValueRSB(), c.bearing) << c.capHeight;
    EXPECT_EQ(layer.Outline().NumberOfContours(), 2) << c.capHeight;
  }
  // An outline that exists stays.
  SmallFont f;
  TGlyphContainer& g = f.Box('A', 0, 0, 100, 100);
  f.Font->ForceNotdefOutline(g);
  EXPECT_EQ(g.Layers().Items(0).Outline().NumberOfContours(), 1);
  EXPECT_EQ(g.Layers().Items(0).Outline().BoundingBox().Right, 100);
}

TEST(FontContainerOutlines, ComponentActionsDecomposeWhatTheyName) {
  // Glyphs: a base box, "scaled" (one component scaled by 2), "overlap"
  // (two unscaled components crossing), "plain" (one unscaled component).
  struct Case {
    TComponentAction action;
    bool scaled, overlap, plain;
  };
  const Case cases[] = {
      {comNoChange, false, false, false},
      {comDecomposeAll, true, true, true},
      {comDecomposeScaled, true, false, false},
      {comDecomposeOverlapping, false, true, false},
      {comDecomposeOverScal, true, true, false},
  };
  for (const Case& c : cases) {
    SmallFont f;
    TGlyphContainer& base = f.Box('o', 0, 0, 100, 100);
    auto composite = [&](const char* aName, std::vector<TCM> aMatrices) -> TGlyphContainer& {
      TGlyphContainer& g = f.Font->AddGlyph(aName);
      TOutlineBase& outline = g.Layers().AddMaster(*f.Master).Outline();
      for (const TCM& m : aMatrices) {
        TCompositeMember& member = outline.Elements().AddComponent().Component();
        member.SetGlyph(&base);
        member.SetMatrix(m);
      }
      return g;
    };
    TGlyphContainer& scaled = composite("scaled", {MakeMatrix(0, 0, 2, 2, 0, 0)});
    TGlyphContainer& overlap = composite("overlap", {MakeMatrix(0, 0, 1, 1, 0, 0), MakeMatrix(50, 50, 1, 1, 0, 0)});
    TGlyphContainer& plain = composite("plain", {MakeMatrix(300, 0, 1, 1, 0, 0)});
    f.Font->ProcessComponentAction(c.action);
    auto decomposed = [](TGlyphContainer& g) { return g.Layers().Items(0).Outline().NumberOfComponentsElements() == 0; };
    EXPECT_EQ(decomposed(scaled), c.scaled) << int(c.action);
    EXPECT_EQ(decomposed(overlap), c.overlap) << int(c.action);
    EXPECT_EQ(decomposed(plain), c.plain) << int(c.action);
  }
}

TEST(FontContainerOutlines, CompositesThatUseAGlyphAndMovedMembers) {
  SmallFont f;
  TGlyphContainer& base = f.Box('o', 0, 0, 100, 100);
  TGlyphContainer& other = f.Box('x', 0, 0, 50, 50);
  auto composite = [&](TGlyphContainer& aMember) -> TGlyphContainer& {
    TGlyphContainer& g = f.Font->AddGlyph("c" + aMember.Name());
    TCompositeMember& member = g.Layers().AddMaster(*f.Master).Outline().Elements().AddComponent().Component();
    member.SetGlyph(&aMember);
    member.SetMatrix(MakeMatrix(0, 0, 1, 1, 0, 0));
    return g;
  };
  TGlyphContainer& usesBase = composite(base);
  TGlyphContainer& usesOther = composite(other);
  f.Font->DecomposeCompositesThatUseGlyph(base.GlyphIndex());
  EXPECT_EQ(usesBase.Layers().Items(0).Outline().NumberOfComponentsElements(), 0);
  EXPECT_EQ(usesBase.Layers().Items(0).Outline().NumberOfContours(), 1);
  EXPECT_EQ(usesOther.Layers().Items(0).Outline().NumberOfComponentsElements(), 1);
}

} // namespace fontcontainermetrics_test
} // namespace
} // namespace qv::fontengine
