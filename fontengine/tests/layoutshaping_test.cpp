// What the glyph layers call of layout and shaping: the script of a code
// point from the compiled-in Scripts.txt, the empty layout model's anchor
// answers, and the drawing helpers on the recording canvas.
#include "fontengine/layout/featureset.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/unicodescripts.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

namespace qv::fontengine {
namespace {
namespace layoutshaping_test {

TEST(UnicodeScripts, ScriptOfACodePoint) {
  struct TCase {
    int64_t CodePoint;
    TScriptTag Tag;
  };
  // The rows cover a named script, Common and Inherited. The last three expect tag 0: U+0378 has
  // no script assigned, and -1 and 0x110000 lie just outside the Unicode range, which ends at
  // 0x10FFFF.
  const TCase cases[] = {
      {'A', ScriptTagFromText("latn")},   {0x0627, ScriptTagFromText("arab")}, {0x0915, ScriptTagFromName("Devanagari")},
      {0x4E00, ScriptTagFromText("hani")}, {'1', kScriptCommon},              {0x0300, kScriptInherited},
      {0x0378, 0},                          {-1, 0},                              {0x110000, 0},
  };
  const TUnicodeScripts& scripts = UnicodeScripts();
  // A loose lower bound only shows that the compiled-in table was loaded, so a changed number of
  // ranges need not break the test.
  EXPECT_GT(scripts.Count(), 1000);
  for (const TCase& c : cases)
    EXPECT_EQ(scripts.GetScript(c.CodePoint), c.Tag) << std::hex << c.CodePoint;

  TUnicodeScripts own;
  TMemoryStream text;
  // Only the Latin range and the single code point 0030 may become entries. The comment line, the
  // line without a semicolon and the range whose end precedes its start must be skipped without
  // stopping the load, hence the count of 2 and no script for 'a'.
  const std::string lines = "# comment\n0041..005A    ; Latin # L&\n0030 ; Common\nbad line\n0061..0060 ; Latin\n";
  text.WriteBuffer(lines.data(), int64_t(lines.size()));
  // Writing leaves the position at the end, so rewind before loading.
  text.SetPosition(0);
  own.LoadFromStream(text);
  EXPECT_EQ(own.Count(), 2);
  EXPECT_EQ(own.GetScript('B'), ScriptTagFromText("latn"));
  EXPECT_EQ(own.GetScript('0'), kScriptCommon);
  EXPECT_EQ(own.GetScript('a'), 0u);
}

TEST(LayoutModel, AnchorsAreEmptyAndTheModelChangesNothing) {
  auto font = layertest::MakeFont(0);
  TGlyphContainer& glyph = font->AddGlyph("a");
  TOpenTypeFeatureSet& layout = font->FeatureSet();
  EXPECT_EQ(&layout.Owner(), font.get());
  auto anchors = layout.GlyphAnchors().InstanceNeededEx(glyph, nullptr, false, font->FontMasters().DefaultMaster());
  ASSERT_NE(anchors, nullptr);
  EXPECT_TRUE(anchors->Layer().BaseLayer().Tuple().Equals(font->FontMasters().DefaultMaster()->Tuple()));
  EXPECT_EQ(anchors->Anchors().Count(), 0);
  EXPECT_FALSE(anchors->Anchors().ContainsExistingAnchors());
  // Starting from null lets the check below show that a failed lookup hands back no anchor.
  TOTGPOSAnchor* found = nullptr;
  EXPECT_FALSE(anchors->Anchors().ValidAnchor(0, found));
  EXPECT_EQ(found, nullptr);
  TOTGPOSAnchor anchor;
  TFontMasterReferenceList masters;
  layout.GlyphAnchors().CollectMasters(glyph, masters);
  EXPECT_EQ(masters.Count(), 0);
  EXPECT_EQ(layout.FeatureVariations().FindReplacement(layertest::Tuple({}), ltGSUB), nullptr);
  // Anchors move by rounded differences unless locked.
  anchor.fXCoord = 10;
  // The halves round to 2 and 0, so x goes from 10 to 12 and y stays 0. Rounding halves away from
  // zero would give 13 and -1.
  anchor.Move(2.5, -0.5);
  EXPECT_EQ(anchor.fXCoord, 12);
  EXPECT_EQ(anchor.fYCoord, 0);
  anchor.Lock(true);
  anchor.Move(100, 100);
  EXPECT_EQ(anchor.fXCoord, 12);
}

TEST(GlyphRun, GlyphsKeepTheirOwnAdvancesAtTheLocation) {
  auto font = layertest::MakeFont(1);
  TFontMaster& full = font->FontMasters().AddMaster(layertest::Tuple({1}));
  TGlyphContainer& a = font->AddGlyph("a");
  layertest::AddSquareLayer(a, *font->FontMasters().DefaultMaster(), 100, 500);
  layertest::AddSquareLayer(a, full, 100, 700);
  // Halfway between the masters the advance interpolates to 500 + 0.5 * (700 - 500) = 600, a value
  // neither master holds.
  TLayerInterpolated half(layertest::Tuple({0.5}));
  TGlyphRun run(*font);
  // Preparing an empty run must yield no segments. The second call, after the glyphs are added,
  // builds them.
  run.Prepare(1000);
  EXPECT_EQ(run.Count(), 0);
  run.AddGlyph(a, half);
  run.AddGlyph(a, half);
  run.AddGlyph(a, full);
  run.Prepare(1000);
  // A glyph at another location opens a segment of its own.
  ASSERT_EQ(run.Count(), 2);
  TScriptSegment& segment = run.Items(0);
  ASSERT_EQ(segment.Count(), 2);
  ASSERT_EQ(run.Items(1).Count(), 1);
  EXPECT_EQ(segment.Items(0).AdvanceWidth(), 600);
  EXPECT_EQ(run.Items(1).Items(0).AdvanceWidth(), 700);
  // The advance adjustment stays 0 although the glyph is 600 wide: its own width is kept apart
  // from what shaping would add.
  EXPECT_EQ(segment.Items(0).XAdvance(), 0);
  EXPECT_EQ(segment.Items(1).XPlacementVal(), 0);
  // With two glyphs the last valid index is 1, so 2 is the first that must throw.
  EXPECT_THROW(segment.Items(2), EArgumentOutOfRangeException);
}

TEST(DrawingHelpers, OutlinesFillAndStrokeOnTheCanvas) {
  TOutlineBase outline(nullptr);
  layertest::AddSquare(outline, 100);
  auto open = std::make_unique<TContour>(bcQuadraticTTF);
  open->AddNewPointDouble(0, 0, true);
  open->AddNewPointDouble(50, 50, true);
  open->SetClosed(false);
  // The outline takes ownership here, so `open` is null from now on.
  outline.Elements().AddPath(std::move(open));
  TOutlineDrawOptions options;
  options.FillOutline = true;
  options.DrawLine = true;
  options.EditMode = true;  // open contours are drawn while editing
  options.FillColor = 0xFF000000;
  options.LineColor = 0xFFFF0000;
  // A design point (x, y) lands at (10 + x / 2, 100 - y / 2).
  TOutlinePositionScaleTransformData transform;
  transform.Scale = 0.5;
  transform.OriginX = 10;
  transform.OriginY = 100;
  TRecordingCanvas canvas;
  outline.DrawOnBitmap(canvas, options, transform);
  // One fill comes first, then one stroke for each of the two contours, the open one last.
  ASSERT_EQ(canvas.Calls().size(), 3u);
  EXPECT_EQ(canvas.Calls()[0].Kind, TRecordingCanvas::ckFill);
  EXPECT_EQ(canvas.Calls()[0].Color, 0xFF000000);
  EXPECT_EQ(canvas.Calls()[1].Kind, TRecordingCanvas::ckStroke);
  EXPECT_EQ(canvas.Calls()[2].Kind, TRecordingCanvas::ckStroke);
  // Design units scaled by a half, y pointing down from the origin.
  const auto& first = canvas.Calls()[0].Path.Commands().front();
  ASSERT_EQ(first.Kind, pcMoveTo);
  bool sawCorner = false;
  // The square's corner (100, 100) maps to (60, 50). Searching all points keeps the check
  // independent of the contour's start point.
  for (const auto& command : canvas.Calls()[0].Path.Commands())
    for (const TSinglePoint& p : command.Points)
      sawCorner = sawCorner || (p.X == 60 && p.Y == 50);
  EXPECT_TRUE(sawCorner);
  const auto& line = canvas.Calls()[2].Path.Commands();
  ASSERT_EQ(line.size(), 2u);
  // The ends map to (10, 100) and (35, 75). Comparing sums, 45 and 175, accepts either drawing
  // direction.
  EXPECT_EQ(line[0].Points[0].X + line[1].Points[0].X, 45);
  EXPECT_EQ(line[0].Points[0].Y + line[1].Points[0].Y, 175);

  TRecordingCanvas background(400, 200);
  options.FillBackground = true;
  options.ShowMetrics = true;
  options.AdvanceWidth = 600;
  DrawGlyphBackground(background, options, transform);
  ASSERT_EQ(background.Calls().size(), 3u);
  // The clear has to come first, since it would wipe out anything drawn before it.
  EXPECT_EQ(background.Calls()[0].Kind, TRecordingCanvas::ckClear);
  // The area beyond the advance starts at the advance's device position.
  const auto& area = background.Calls()[1].Path.Commands();
  ASSERT_EQ(area.size(), 10u);
  // The advance of 600 maps to 10 + 600 * 0.5 = 310.
  EXPECT_EQ(area[5].Points[0].X, 310);
  // Design y 0 falls on the origin, device y 100.
  EXPECT_EQ(background.Calls()[2].Path.Commands()[0].Points[0].Y, 100);
}

} // namespace layoutshaping_test
} // namespace
} // namespace qv::fontengine
