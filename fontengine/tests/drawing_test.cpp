// Glyph drawing on the recording canvas: outline modes, stroke widths,
// background, tags, metric lines, decorations and nodes, SVG documents, the
// layer and run entries over pooled bitmaps (colours, line breaks, the time
// limit, kept screen pixels), the warm-up, and real runs (DejaVu Sans at
// 48 px, marks and selections, Arabic from the right edge) against
// fontTools' RecordingPen.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/outline_font.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace drawing_test {

using K = TRecordingCanvas::TKind;
using testing::TPenOperation;

// A closed square of 100 units and an open stroke.
TOutlineBase& SquareAndStroke(TOutlineBase& aOutline) {
  layertest::AddSquare(aOutline, 100);
  // Two points on one line enclose no area, so this path can only show up as a stroke.
  auto open = std::make_unique<TContour>(bcQuadraticTTF);
  open->AddNewPointDouble(0, 0, true);
  open->AddNewPointDouble(50, 50, true);
  open->SetClosed(false);
  // The outline takes ownership here; the local pointer is empty afterwards.
  aOutline.Elements().AddPath(std::move(open));
  return aOutline;
}

// Keeps the calls in recorded order, so one comparison with an expected list checks kind, number
// and order together.
std::vector<K> Kinds(const TRecordingCanvas& aCanvas) {
  std::vector<K> kinds;
  for (const auto& call : aCanvas.Calls())
    kinds.push_back(call.Kind);
  return kinds;
}

// Installs a recording canvas for every bitmap the drawing entries paint,
// keeping them for the test.
class TRecordingFactory {
public:
  // SetCanvasFactory hands back the factory it replaces, which is kept for the destructor. The
  // lambda holds this, so the object must stay in place while anything draws.
  TRecordingFactory() {
    fPrevious = SetCanvasFactory([this](TBGRABitmap& aBitmap) {
      auto canvas = std::make_shared<TRecordingCanvas>(aBitmap);
      // The drawing code and the test share the canvas, so its calls can still be read after the
      // drawing function has returned.
      Canvases.push_back(canvas);
      // The size is noted now, while the bitmap exists; entry i belongs to Canvases[i].
      Sizes.push_back({aBitmap.Width(), aBitmap.Height()});
      return canvas;
    });
  }
  // Puts the earlier factory back, so a recording lasts for one scope only. Several tests rely on
  // this and open a new factory for each case or block.
  ~TRecordingFactory() { SetCanvasFactory(std::move(fPrevious)); }
  // The canvases outlive their bitmaps: only their calls are read.
  std::vector<std::shared_ptr<TRecordingCanvas>> Canvases;
  std::vector<TIntPoint> Sizes;

private:
  TCanvasFactory fPrevious;
};

// Runs the same closed square and open stroke through every valid mode, then through two invalid
// ones and a canvas without area.
TEST(GlyphDrawing, OutlineModesChooseFillRuleOrStroke) {
  TOutlineBase outline(nullptr);
  SquareAndStroke(outline);
  struct Case {
    TGlyphOutlineMode mode;
    std::vector<K> kinds;
    TFillRule rule;
  };
  // Not editing: the open contour is neither filled nor outlined.
  const Case cases[] = {
      {gomFMX_Winding, {K::ckFill, K::ckStroke}, frNonZero},
      {gomFMX_Alternate, {K::ckFill, K::ckStroke}, frEvenOdd},
      // Outline only: both paths stroked in the fill colour, then the line.
      {gomFMX_OpenContours, {K::ckStroke, K::ckStroke, K::ckStroke}, frNonZero},
  };
  for (const Case& c : cases) {
    TOutlineDrawOptions options;
    options.GlyphOutlineMode = c.mode;
    options.FillOutline = true;
    options.DrawLine = true;
    // Fill and line get different colours, and the two widths differ as well, so each recorded
    // call shows which option it came from.
    options.FillColor = 0xFF0000FF;
    options.LineColor = 0xFF00FF00;
    options.StrokeWidth = 7;
    options.PenWidth = 3;
    TRecordingCanvas canvas(200, 200);
    // The default transform leaves the widths as given: the strokes below are expected at exactly
    // 7 and 3.
    DrawOutlineOnCanvas(canvas, outline.Elements(), options, {});
    EXPECT_EQ(canvas.Scenes(), 1);
    EXPECT_EQ(canvas.OpenScenes(), 0);
    EXPECT_EQ(Kinds(canvas), c.kinds) << int(c.mode);
    // Round caps and joins are expected on every call, fills included, although only strokes make
    // use of them.
    for (const auto& call : canvas.Calls()) {
      EXPECT_EQ(call.Cap, scRound);
      EXPECT_EQ(call.Join, sjRound);
      if (call.Kind == K::ckFill) {
        EXPECT_EQ(call.Rule, c.rule);
        EXPECT_EQ(call.Color, 0xFF0000FFu);
      }
    }
    // Three calls for two paths: the fill colour strokes the square and the open path at
    // StrokeWidth, and the line pass then strokes the square alone, because the open path is not
    // outlined outside editing.
    if (c.mode == gomFMX_OpenContours) {
      EXPECT_EQ(canvas.Calls()[0].Color, 0xFF0000FFu);
      EXPECT_EQ(canvas.Calls()[0].Width, 7);
      EXPECT_EQ(canvas.Calls()[1].Width, 7);
      EXPECT_EQ(canvas.Calls()[2].Color, 0xFF00FF00u);
      EXPECT_EQ(canvas.Calls()[2].Width, 3);
    } else {
      EXPECT_EQ(canvas.Calls()[1].Color, 0xFF00FF00u);
      EXPECT_EQ(canvas.Calls()[1].Width, 3);
    }
  }
  // Invalid modes raise before anything is drawn.
  for (auto mode : {gomNotInitialized, TGlyphOutlineMode(4)}) {
    // TGlyphOutlineMode(4) is a value past the valid modes, made by the cast; both it and the
    // uninitialised mode must be refused.
    TOutlineDrawOptions options;
    options.GlyphOutlineMode = mode;
    options.FillOutline = true;
    TRecordingCanvas canvas(10, 10);
    // A call that returns normally reaches ADD_FAILURE, so a missing exception is reported with
    // its mode. The check for recorded calls after the catch runs either way.
    try {
      DrawOutlineOnCanvas(canvas, outline.Elements(), options, {});
      ADD_FAILURE() << "mode " << int(mode) << " drew";
    } catch (const FontException& e) {
      EXPECT_STREQ(e.what(), "Invalid GlyphOutlineMode");
    }
    EXPECT_TRUE(canvas.Calls().empty());
  }
  // An empty canvas draws nothing.
  TOutlineDrawOptions options;
  options.FillOutline = true;
  // One zero side is enough to make the canvas empty, and then not even a scene is begun.
  TRecordingCanvas empty(0, 10);
  DrawOutlineOnCanvas(empty, outline.Elements(), options, {});
  EXPECT_TRUE(empty.Calls().empty());
  EXPECT_EQ(empty.Scenes(), 0);
}

// Crosses editing with the open contour mode. Fill and line are both switched on in each case, so
// a missing call can only come from how the open contour is treated.
TEST(GlyphDrawing, OpenContoursAreDrawnWhileEditingOrWhenClosed) {
  // A triangle left open.
  TOutlineBase outline(nullptr);
  // Unlike the two-point stroke, a triangle encloses an area, so a wrong fill would be recorded.
  auto open = std::make_unique<TContour>(bcQuadraticTTF);
  open->AddNewPointDouble(0, 0, true);
  open->AddNewPointDouble(50, 50, true);
  open->AddNewPointDouble(100, 0, true);
  open->SetClosed(false);
  outline.Elements().AddPath(std::move(open));
  struct Case {
    bool editMode;
    TOpenContourMode contourMode;
    std::vector<K> kinds;
  };
  // Contour mode 1 closes the contour in the paths, so it is filled and
  // outlined as a closed one; left open it is outlined while editing only.
  const Case cases[] = {
      {false, ocmOpen, {}},
      {true, ocmOpen, {K::ckStroke}},
      {true, ocmClose, {K::ckFill, K::ckStroke}},
      {false, ocmClose, {K::ckFill, K::ckStroke}},
  };
  for (const Case& c : cases) {
    TOutlineDrawOptions options;
    options.FillOutline = true;
    options.DrawLine = true;
    options.EditMode = c.editMode;
    options.OpenContourMode = c.contourMode;
    TRecordingCanvas canvas(100, 100);
    DrawOutlineOnCanvas(canvas, outline.Elements(), options, {});
    EXPECT_EQ(Kinds(canvas), c.kinds) << c.editMode << " " << int(c.contourMode);
  }
}

// Below a scale of 0.25 the width shrinks by four times the scale, and the result is never less
// than 1. Each case is checked on the function itself and again through a drawn line, so both must
// agree.
TEST(GlyphDrawing, StrokeWidthsGrowWithSmallScales) {
  TOutlineBase outline(nullptr);
  layertest::AddSquare(outline, 100);
  struct Case {
    double scale;
    float width;
    float expected;
  };
  // Traced: 5 * 4 * 0.1 = 2; 1 * 4 * 0.1 = 0.4, raised to 1; 10 * 4 * 0.2 = 8. At 0.25 the factor
  // reaches 1, so 3 stays 3, and 0.5 is still raised to 1.
  const Case cases[] = {
      {0.1, 5, 2},      // 0.4 w
      {0.1, 1, 1},      // never below one pixel
      {0.2, 10, 8},     // 0.8 w
      {0.25, 3, 3},     // from a quarter on, the width itself
      {0.25, 0.5, 1},
      {2, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(StrokeWidthAtScale(c.scale, c.width), c.expected) << c.scale << " " << c.width;
    TOutlineDrawOptions options;
    options.DrawLine = true;
    options.PenWidth = c.width;
    // Only the scale is set; the origin has no influence on the width.
    TOutlinePositionScaleTransformData transform;
    transform.Scale = c.scale;
    TRecordingCanvas canvas(100, 100);
    DrawOutlineOnCanvas(canvas, outline.Elements(), options, transform);
    // The assertion must stop the test here, since the next line indexes the first call.
    ASSERT_EQ(canvas.Calls().size(), 1u);
    EXPECT_FLOAT_EQ(canvas.Calls()[0].Width, c.expected) << c.scale << " " << c.width;
  }
}

TEST(GlyphDrawing, BackgroundAndTagsCoverTheCanvas) {
  struct Case {
    bool fill;
    bool layerTag;
    uint32_t glyphTag, layerTagColor;
    std::vector<TDoubleRect> rects;
  };
  // With IncludeLayerTag the 40 pixel width is split at 20, the glyph tag on the left and the
  // layer tag on the right. A tag colour of 0 leaves its half out without widening the other.
  // Without the layer tag, the glyph tag covers all 40 pixels.
  const Case cases[] = {
      {false, true, 0xFF111111, 0xFF222222, {}},
      {true, false, 0, 0xFF222222, {}},
      {true, false, 0xFF111111, 0xFF222222, {MakeDoubleRect(0, 0, 40, 30)}},
      {true, true, 0xFF111111, 0xFF222222, {MakeDoubleRect(0, 0, 20, 30), MakeDoubleRect(20, 0, 40, 30)}},
      {true, true, 0, 0xFF222222, {MakeDoubleRect(20, 0, 40, 30)}},
      {true, true, 0xFF111111, 0, {MakeDoubleRect(0, 0, 20, 30)}},
  };
  for (const Case& c : cases) {
    TOutlineDrawOptions options;
    options.FillBackground = c.fill;
    options.BackgroundColor = 0xFFFAFAFA;
    options.IncludeLayerTag = c.layerTag;
    options.GlyphTagColor = c.glyphTag;
    options.LayerTagColor = c.layerTagColor;
    TRecordingCanvas canvas(40, 30);
    DrawGlyphBackground(canvas, options, {});
    EXPECT_EQ(canvas.Scenes(), 1);
    EXPECT_EQ(canvas.OpenScenes(), 0);
    // Tags depend on the background being filled: the first case has both colours set and still
    // records nothing, though its scene is begun and ended.
    if (!c.fill) {
      EXPECT_TRUE(canvas.Calls().empty());
      continue;
    }
    // The extra call is the clear, which has to come first or it would wipe out the tags.
    ASSERT_EQ(canvas.Calls().size(), c.rects.size() + 1);
    EXPECT_EQ(canvas.Calls()[0].Kind, K::ckClear);
    EXPECT_EQ(canvas.Calls()[0].Color, 0xFFFAFAFAu);
    for (size_t i = 0; i < c.rects.size(); ++i)
      EXPECT_EQ(canvas.Calls()[i + 1].Rect, c.rects[i]) << i;
  }
}

// Checks the colour, the geometry and the shear of the area outside the advance, then the fallback
// for a glyph without an advance.
TEST(GlyphDrawing, MetricAreaIsDarkenedAndLeansWithTheSlant) {
  struct Case {
    uint32_t background;
    uint32_t darkened;
    double slant;
  };
  // Red, green and blue each lose 30: 0x80 becomes 0x62, 0x40 becomes 0x22 and 0xA0 becomes 0x82.
  // In the second case 0x10 and 0x05 are below 30 and stop at 0.
  const Case cases[] = {
      {0xFF8040A0, 0xFF622282, 0},
      {0x80FF1005, 0x80E10000, 45},  // clamped at 0, alpha kept
  };
  for (const Case& c : cases) {
    TOutlineDrawOptions options;
    options.ShowMetrics = true;
    options.BackgroundColor = c.background;
    options.LineColor = 0xFF0000FF;
    // At scale 0.1 the advance is 50 pixels and the slant offset 10. The area therefore starts at
    // 20 + 10 = 30 and ends at 30 + 50 = 80 on the x axis.
    options.AdvanceWidth = 500;
    options.SlantOffset = 100;
    options.SlantAngle = c.slant;
    TOutlinePositionScaleTransformData transform;
    transform.Scale = 0.1;
    transform.OriginX = 20;
    transform.OriginY = 80;
    TRecordingCanvas canvas(120, 100);
    DrawGlyphBackground(canvas, options, transform);
    // No clear is expected: the background colour only serves as the source of the darkened
    // colour, as FillBackground is off.
    ASSERT_EQ(Kinds(canvas), (std::vector<K>{K::ckFill, K::ckStroke}));
    const auto& area = canvas.Calls()[0];
    EXPECT_EQ(area.Color, c.darkened);
    EXPECT_DOUBLE_EQ(area.Opacity, 0.4);
    // Left of P0 = (30, 80) and right of P1 = (80, 80), each reaching 50000
    // pixels beyond the canvas, as high as the canvas.
    const auto& commands = area.Path.Commands();
    // The path holds two closed rectangles of five commands each, so index 5 begins the right-hand
    // one.
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(commands[0].Points[0].X, -50000);
    EXPECT_EQ(commands[1].Points[0].X, 30);
    EXPECT_EQ(commands[2].Points[0].Y, 100);
    EXPECT_EQ(commands[5].Points[0].X, 80);
    // The right rectangle ends at the canvas width plus the reach, 120 + 50000.
    EXPECT_EQ(commands[6].Points[0].X, 50120);
    // Sheared around P0: upwards leans right.
    const double t = std::tan(c.slant * M_PI / 180);
    // P0 is the fixed point of the shear. At 45 degrees the tangent is 1, so the point 10 pixels
    // above it moves 10 to the right, from 30 to 40.
    EXPECT_NEAR(TransformPoint(area.Matrix, {30, 80}).X, 30, 1e-9);
    EXPECT_NEAR(TransformPoint(area.Matrix, {30, 70}).X, 30 + 10 * t, 1e-9);
    // The baseline across the canvas at P0's height, hairline, unsheared.
    const auto& baseline = canvas.Calls()[1];
    EXPECT_EQ(baseline.Color, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(baseline.Width, 0.1f);
    EXPECT_TRUE(IsIdentityMatrix(baseline.Matrix));
    EXPECT_EQ(baseline.Path.Commands()[0].Points[0].Y, 80);
    // The line ends at the canvas width of 120, not at the end of the advance.
    EXPECT_EQ(baseline.Path.Commands()[1].Points[0].X, 120);
  }
  // Without an advance: the canvas washed, the area before the origin outlined.
  TOutlineDrawOptions options;
  // AdvanceWidth is left at its default here, which selects the other branch.
  options.ShowMetrics = true;
  options.LineColor = 0xFF0000FF;
  TRecordingCanvas canvas(50, 50);
  DrawGlyphBackground(canvas, options, {});
  ASSERT_EQ(Kinds(canvas), (std::vector<K>{K::ckRect, K::ckStroke, K::ckStroke}));
  EXPECT_EQ(canvas.Calls()[0].Rect, MakeDoubleRect(0, 0, 50, 50));
  // The wash is a tenth as strong as the area drawn when an advance is known, 0.04 against 0.4.
  EXPECT_DOUBLE_EQ(canvas.Calls()[0].Opacity, 0.04);
  EXPECT_EQ(canvas.Calls()[1].Path.Commands().size(), 5u);
  EXPECT_FLOAT_EQ(canvas.Calls()[1].Width, 0.1f);
}

// Checks that decorations and nodes are placed by the same transform as the outline. Fill and line
// stay off, so the decorations are the first calls recorded.
TEST(GlyphDrawing, DecorationsAndNodes) {
  TOutlineBase outline(nullptr);
  auto contour = std::make_unique<TContour>(bcQuadraticTTF);
  contour->AddNewPointDouble(0, 0, true);
  // The off-curve point gives the test a node of the smaller radius.
  contour->AddNewPointDouble(50, 100, false);
  contour->AddNewPointDouble(100, 0, true);
  outline.Elements().AddPath(std::move(contour));
  TOutlineDrawOptions options;
  options.FillColor = 0xFF123456;
  options.NodeColor = 0xFF654321;
  options.AdvanceWidth = 200;
  options.ShowUnderline = true;
  options.UnderlinePosition = -100;
  options.UnderlineThickness = 50;
  options.ShowStrikethrough = true;
  options.StrikethroughPosition = 300;
  options.StrikethroughSize = 40;
  options.ShowNodes = true;
  options.NodeRadiusOn = 3;
  options.NodeRadiusOff = 2;
  TOutlinePositionScaleTransformData transform;
  // A point (x, y) lands at (10 + x / 2, 200 - y / 2), since device y runs down while font y runs
  // up.
  transform.Scale = 0.5;
  transform.OriginX = 10;
  transform.OriginY = 200;
  TRecordingCanvas canvas(300, 300);
  DrawOutlineOnCanvas(canvas, outline.Elements(), options, transform);
  const auto& calls = canvas.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].Kind, K::ckRect);
  // The underline's top is 200 + 100 / 2 = 250, and its thickness adds 25 downwards. Its right end
  // is 10 + 200 / 2 = 110.
  EXPECT_EQ(calls[0].Rect, MakeDoubleRect(10, 250, 110, 275));
  EXPECT_EQ(calls[0].Color, 0xFF123456u);
  // The strikethrough starts at 200 - 300 / 2 = 50 and is 40 / 2 = 20 pixels high.
  EXPECT_EQ(calls[1].Rect, MakeDoubleRect(10, 50, 110, 70));
  // Every point of the path: on-curve ones larger.
  std::vector<std::pair<TCoordinatePoint, double>> nodes;
  // Everything after the two decorations must be a node. Centre and radius are worked back from
  // each ellipse's box.
  for (size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Kind, K::ckFillEllipse);
    EXPECT_EQ(calls[i].Color, 0xFF654321u);
    const TDoubleRect& r = calls[i].Rect;
    nodes.push_back({{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}, (r.Right - r.Left) / 2});
  }
  // The nodes are searched instead of indexed, so their order and number may vary as long as both
  // kinds turn up.
  bool sawOff = false, sawOn = false;
  for (const auto& [p, r] : nodes) {
    // (50, 100) maps to (35, 150) and (100, 0) to (60, 200). The halves are exact in binary, so
    // the points can be compared with ==.
    sawOff = sawOff || (p == TCoordinatePoint{35, 150} && r == 2);
    sawOn = sawOn || (p == TCoordinatePoint{60, 200} && r == 3);
  }
  EXPECT_TRUE(sawOff);
  EXPECT_TRUE(sawOn);
}

// The return value says whether the document was drawn. A refusal must leave the canvas untouched,
// without even the background.
TEST(GlyphDrawing, SvgDocumentsDrawOnlyOnCanvasesThatCan) {
  TOutlineDrawOptions options;
  options.FillBackground = true;
  options.BackgroundColor = 0xFFFFFFFF;
  TOutlinePositionScaleTransformData transform;
  transform.Scale = 0.25;
  transform.OriginX = 5;
  transform.OriginY = 90;
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0L10 0L10 -10Z\"/></svg>";
  TRecordingCanvas plain(100, 100);
  EXPECT_FALSE(DrawSVGGlyphOnCanvas(plain, svg, 1000, transform, options));
  EXPECT_TRUE(plain.Calls().empty());
  // No scene was begun either, so a caller can still draw the glyph another way on the same
  // canvas.
  EXPECT_EQ(plain.Scenes(), 0);

  TRecordingCanvas able(100, 100);
  able.SetDrawsSVG(true);
  EXPECT_TRUE(DrawSVGGlyphOnCanvas(able, svg, 1000, transform, options));
  // The background belongs to the same call and is cleared before the document goes on top.
  ASSERT_EQ(Kinds(able), (std::vector<K>{K::ckClear, K::ckSVG}));
  EXPECT_EQ(able.Calls()[1].Document, svg);
  EXPECT_EQ(able.Calls()[1].UnitsPerEm, 1000);
  // The recording keeps the origin as the top left of the rectangle and the scale as the width, so
  // both parts of the transform can be read back.
  EXPECT_EQ(able.Calls()[1].Rect.TopLeft(), (TCoordinatePoint{5, 90}));
  EXPECT_FLOAT_EQ(able.Calls()[1].Width, 0.25f);
  TRecordingCanvas nothing(100, 100);
  nothing.SetDrawsSVG(true);
  // An empty document is refused even by a canvas that can draw SVG.
  EXPECT_FALSE(DrawSVGGlyphOnCanvas(nothing, "", 1000, transform, options));

  // A glyph layer with an SVG document draws it in the SVG modes.
  auto font = layertest::MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  TGlyphContainer& glyph = font->AddGlyph("svg");
  TGlyphLayerMaster& layer = layertest::AddSquareLayer(glyph, master, 10, 100);
  // The document is written to the glyph, while drawing is asked of its layer; the layer has to
  // find it through its glyph.
  glyph.ColorSVGDocument().Write(svg.data(), int64_t(svg.size()));
  // Both colour modes prefer the document to the square. The monochrome mode ignores it and fills
  // the square instead.
  for (TGlyphDrawMode mode : {gdmColorSVG, gdmColorIfAvailable, gdmMonochrome}) {
    TOutlineDrawOptions o;
    o.GlyphDrawMode = mode;
    o.FillOutline = true;
    TRecordingCanvas canvas(100, 100);
    canvas.SetDrawsSVG(true);
    layer.DrawOnBitmap(canvas, o, transform);
    ASSERT_EQ(canvas.Calls().size(), 1u) << mode;
    EXPECT_EQ(canvas.Calls()[0].Kind, mode == gdmMonochrome ? K::ckFill : K::ckSVG) << mode;
    if (mode != gdmMonochrome) {
      // The units per em come from the font here, not from the caller as in the direct calls
      // above.
      EXPECT_EQ(canvas.Calls()[0].UnitsPerEm, font->UnitsPerEm());
    }
  }
}

// The factory must be installed before the warm-up, which creates its bitmap and canvas inside the
// call.
TEST(GlyphDrawing, WarmUpRecordsOneSmallScene) {
  TRecordingFactory factory;
  WarmUpDrawing();
  ASSERT_EQ(factory.Canvases.size(), 1u);
  const TRecordingCanvas& canvas = *factory.Canvases[0];
  EXPECT_EQ(canvas.Scenes(), 1);
  EXPECT_EQ(canvas.OpenScenes(), 0);
  ASSERT_EQ(Kinds(canvas), (std::vector<K>{K::ckClear, K::ckFillEllipse, K::ckStrokeEllipse}));
  // Colours are written as alpha, red, green, blue, so the clear is opaque blue and the ellipse's
  // stroke opaque red.
  EXPECT_EQ(canvas.Calls()[0].Color, 0xFF0000FFu);
  EXPECT_EQ(canvas.Calls()[2].Color, 0xFFFF0000u);
  EXPECT_FLOAT_EQ(canvas.Calls()[2].Width, 2.5f);
  EXPECT_EQ(factory.Sizes[0], (TIntPoint{10, 10}));
}

// KeepFillColor starts out true, so a run drawn with these defaults takes the drawing options'
// fill colour. Tests that look for the text, base or mark colour turn it off first.
TEST(GlyphDrawing, PreviewColorDefaults) {
  TPreviewColors colors;
  InitPreviewColors(colors);
  EXPECT_FALSE(colors.ColorByClass);
  EXPECT_EQ(colors.TextColor, 0xFF000000u);
  EXPECT_EQ(colors.SelectedColor, 0xFFFF0000u);
  EXPECT_EQ(colors.BaseColor, 0xFF000000u);
  EXPECT_EQ(colors.MarkColor, 0xFF000000u);
  EXPECT_TRUE(colors.KeepFillColor);
}

// --- Run drawing ----------------------------------------------------------------

struct TSmallRun {
  // Font has to be declared before Master, because members are initialised in declaration order
  // and Master refers into the font.
  std::unique_ptr<TFontContainer> Font = layertest::MakeFont(0);
  TFontMaster& Master = *Font->FontMasters().DefaultMaster();
  // Plain pointers to layers that belong to the font's glyphs; they are valid as long as Font
  // lives.
  std::vector<TGlyphLayerMaster*> Layers;
  TSmallRun() {
    for (int i = 0; i < 3; ++i)
      Layers.push_back(&layertest::AddSquareLayer(Font->AddGlyph("g" + std::to_string(i)), Master, 10, 20));
  }
  // Left and Base are already pixels, while AdvanceWidth is in font units and is scaled when
  // drawn.
  TRunDrawEntry Entry(int aGlyph, double aLeft) {
    TRunDrawEntry e;
    e.Layer = Layers[size_t(aGlyph)];
    e.AdvanceWidth = 20;
    e.Left = aLeft;
    e.Base = 40;
    return e;
  }
};

// Each of the four entries has a different state: plain, mark, selected and line break. The same
// segment is then drawn under three colour rules.
TEST(GlyphRunDrawing, EntriesTakeTheirColoursAndLineBreaksDrawNothing) {
  TSmallRun run;
  TRunDrawSegment segment;
  segment.Location = &run.Master;
  segment.Entries = {run.Entry(0, 0), run.Entry(1, 10), run.Entry(2, 20), run.Entry(0, 30)};
  segment.Entries[1].IsMark = true;
  segment.Entries[2].Selected = true;
  segment.Entries[3].IsLineBreak = true;
  // The adjustment must not move a square: the positions checked below come from Left alone.
  segment.Entries[0].XAdvance = 5;
  TPreviewColors colors;
  colors.TextColor = 0xFF000001;
  colors.SelectedColor = 0xFF000002;
  colors.BaseColor = 0xFF000003;
  colors.MarkColor = 0xFF000004;
  struct Case {
    bool byClass, keep;
    std::vector<uint32_t> fills;
  };
  // KeepFillColor wins over everything, selection included. Otherwise selection wins over the
  // class, and the class only counts with ColorByClass; without it a mark takes the text colour.
  const Case cases[] = {
      {false, false, {0xFF000001, 0xFF000001, 0xFF000002}},
      {true, false, {0xFF000003, 0xFF000004, 0xFF000002}},
      {true, true, {0xFF0000AA, 0xFF0000AA, 0xFF0000AA}},
  };
  for (const Case& c : cases) {
    colors.ColorByClass = c.byClass;
    colors.KeepFillColor = c.keep;
    TOutlineDrawOptions options;
    options.FillOutline = true;
    options.FillColor = 0xFF0000AA;
    options.ShowUnderline = false;
    TBGRABitmap screen(60, 50);
    TRecordingFactory factory;
    // The line break counts as handled, so the result is 4 although only three squares are
    // recorded.
    EXPECT_EQ(DrawRunSegmentsOnBitmap(screen, {segment}, colors, options, 0.5), 4);
    ASSERT_EQ(factory.Canvases.size(), 1u);
    // One scene for the whole run, ended.
    EXPECT_EQ(factory.Canvases[0]->OpenScenes(), 0);
    const auto& calls = factory.Canvases[0]->Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(calls[i].Color, c.fills[i]) << i;
      // Each square at its entry's origin, half size, y down.
      float left = 1e9f, bottom = -1e9f;
      // Finds the square's lower left corner from its path points. Since y runs down, the bottom
      // is the largest y.
      for (const auto& command : calls[i].Path.Commands())
        for (const TSinglePoint& p : command.Points)
          left = std::min(left, p.X), bottom = std::max(bottom, p.Y);
      // Only the glyph's own coordinates are halved by the scale of 0.5; the entry's Left of 10,
      // 20 is used as it is.
      EXPECT_FLOAT_EQ(left, 10.0f * float(i));
      EXPECT_FLOAT_EQ(bottom, 40);
    }
  }
  // The pooled drawing bitmap went back.
  EXPECT_EQ(BitmapPool().LockedCount(), 0);
}

// Both segments share one set of options without decorations. Only the second may gain an
// underline and a strikethrough, so the switch has to come from the segment.
TEST(GlyphRunDrawing, SegmentsSwitchUnderlineAndStrikethroughOn) {
  TSmallRun run;
  TRunDrawSegment plain, decorated;
  plain.Entries = {run.Entry(0, 0)};
  decorated.Entries = {run.Entry(1, 10)};
  decorated.Underline = true;
  decorated.UnderlinePosition = -20;
  decorated.UnderlineThickness = 10;
  decorated.StrikeThrough = true;
  decorated.StrikethroughPosition = 40;
  decorated.StrikethroughSize = 4;
  // The rectangles must reach to 10 + 20 + 6 = 36, the entry's left edge plus its advance and this
  // adjustment.
  decorated.Entries[0].XAdvance = 6;
  TPreviewColors colors;
  InitPreviewColors(colors);
  TOutlineDrawOptions options;
  options.FillOutline = true;
  TBGRABitmap screen(60, 60);
  TRecordingFactory factory;
  EXPECT_EQ(DrawRunSegmentsOnBitmap(screen, {plain, decorated}, colors, options, 1), 2);
  // The order matters: each entry's glyph is followed by its own decorations, the underline before
  // the strikethrough.
  ASSERT_EQ(Kinds(*factory.Canvases[0]), (std::vector<K>{K::ckFill, K::ckFill, K::ckRect, K::ckRect}));
  // Advance plus the lookups' adjustment, at the entry's origin.
  EXPECT_EQ(factory.Canvases[0]->Calls()[2].Rect, MakeDoubleRect(10, 60, 36, 70));
  // Base 40 less position 40 puts the top at 0, and the size of 4 gives the bottom. The underline
  // goes from 40 + 20 = 60 to 70, so it is recorded although the screen ends at 60.
  EXPECT_EQ(factory.Canvases[0]->Calls()[3].Rect, MakeDoubleRect(10, 0, 36, 4));
}

// An injected clock makes the limit testable without waiting. The first 200 entries are drawn
// whatever the time; after that each entry is followed by a reading that can end the run.
TEST(GlyphRunDrawing, DrawingStopsAfterASecondOnce200EntriesAreDone) {
  TSmallRun run;
  TRunDrawSegment segment;
  // The left edges repeat from 0 to 49, so every entry starts within the 50 pixel screen.
  for (int i = 0; i < 300; ++i)
    segment.Entries.push_back(run.Entry(0, i % 50));
  TPreviewColors colors;
  InitPreviewColors(colors);
  TOutlineDrawOptions options;
  options.FillOutline = true;
  using namespace std::chrono;
  const steady_clock::time_point start{seconds(1000)};
  struct Case {
    const char* name;
    std::vector<milliseconds> later;  // readings after the first, then the last repeats
    int32_t handled;
  };
  // Exactly 1000 ms is still in time, 1001 ms is not. A reading before the start also ends the
  // run, so a clock that goes back cannot keep it going. The reading after entry 201 is the first
  // one that can stop it.
  const Case cases[] = {
      {"in time", {milliseconds(1000)}, 300},
      {"late at once", {milliseconds(1001)}, 201},
      {"late at the fifth reading", {0ms, 10ms, 500ms, 999ms, 1001ms}, 205},
      {"clock went back", {-1ms}, 201},
  };
  for (const Case& c : cases) {
    size_t reading = 0;
    // Counts all calls of the clock, the starting one included: 300 entries in time need 101
    // readings, and a run ended after 205 entries needs 6.
    int reads = 0;
    auto clock = [&] {
      ++reads;
      if (reads == 1)
        return start;
      // The index stops at the last offset, so a case with a single offset answers each later
      // reading with it.
      const milliseconds offset = c.later[std::min(reading++, c.later.size() - 1)];
      return start + offset;
    };
    TBGRABitmap screen(50, 50);
    TRecordingFactory factory;
    EXPECT_EQ(DrawRunSegmentsOnBitmap(screen, {segment}, colors, options, 0.1, clock), c.handled) << c.name;
    // Entries handled before the stop stay drawn; nothing is taken back.
    EXPECT_EQ(factory.Canvases[0]->Calls().size(), size_t(c.handled)) << c.name;
    // The clock is read once before and once after every entry from the 201st on.
    EXPECT_EQ(reads, 1 + c.handled - 200) << c.name;
  }
}

TEST(GlyphRunDrawing, ScreenPixelsStayUnlessTheBackgroundIsFilled) {
  TSmallRun run;
  TRunDrawSegment segment;
  segment.Entries = {run.Entry(0, 5)};
  TPreviewColors colors;
  InitPreviewColors(colors);
  TBGRABitmap screen(7, 5);
  std::mt19937 random(123);
  // Noise from a fixed seed makes changed pixels visible, and a failure can be repeated.
  for (uint8_t& b : screen.Bits())
    b = uint8_t(random());
  // This has to be a copy, because the drawing works on the bitmap's own bytes.
  const std::vector<uint8_t> before = screen.Bits();
  TOutlineDrawOptions options;
  options.FillOutline = true;
  // The colour is set while FillBackground is still off, which shows that the colour alone changes
  // nothing.
  options.BackgroundColor = 0x80FF0000;
  {
    TRecordingFactory factory;
    EXPECT_EQ(DrawRunSegmentsOnBitmap(screen, {segment}, colors, options, 1), 1);
  }
  EXPECT_EQ(screen.Bits(), before);
  // Now the clear has to replace the noise, not blend with it. Full red at alpha 0x80 is stored as
  // 0x80, and every pixel must come out the same.
  options.FillBackground = true;
  {
    TRecordingFactory factory;
    EXPECT_EQ(DrawRunSegmentsOnBitmap(screen, {segment}, colors, options, 1), 1);
    ASSERT_EQ(Kinds(*factory.Canvases[0]), (std::vector<K>{K::ckClear, K::ckFill}));
  }
  // Premultiplied half-transparent red, as blue, green, red, alpha bytes.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x)
      ASSERT_EQ(screen.Pixel(x, y), 0x80800000u) << x << "," << y;
  TBGRABitmap empty;
  // A bitmap without pixels reports 0 handled entries, although the segment holds one.
  EXPECT_EQ(DrawRunSegmentsOnBitmap(empty, {segment}, colors, options, 1), 0);
}

// The pooled bitmap must have the screen's size, bring its content back to the screen and be
// unlocked afterwards.
TEST(GlyphRunDrawing, LayerDrawingGoesThroughAPooledBitmap) {
  TSmallRun run;
  TOutlineDrawOptions options;
  options.FillOutline = true;
  options.FillColor = 0xFF00FF00;
  TOutlinePositionScaleTransformData transform;
  transform.Layer = &run.Master;
  transform.OriginX = 3;
  transform.OriginY = 20;
  TBGRABitmap screen(30, 25);
  // A marker pixel: with the background not filled, it has to survive the way through the pooled
  // bitmap and back.
  screen.SetPixel(1, 1, 0x12345678);
  TRecordingFactory factory;
  DrawGlyphLayerOnBitmap(screen, *run.Layers[0], options, transform);
  ASSERT_EQ(factory.Canvases.size(), 1u);
  EXPECT_EQ(factory.Sizes[0], (TIntPoint{30, 25}));
  ASSERT_EQ(Kinds(*factory.Canvases[0]), (std::vector<K>{K::ckFill}));
  EXPECT_EQ(factory.Canvases[0]->Calls()[0].Color, 0xFF00FF00u);
  EXPECT_EQ(screen.Pixel(1, 1), 0x12345678u);
  EXPECT_EQ(BitmapPool().LockedCount(), 0);
  TBGRABitmap empty;
  DrawGlyphLayerOnBitmap(empty, *run.Layers[0], options, transform);
  // The count is still 1, so the empty bitmap led to no canvas at all.
  EXPECT_EQ(factory.Canvases.size(), 1u);
}

// --- Real runs against RecordingPen -------------------------------------------

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoArabic = "usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";

// "U unitsPerEm", "M" with post's underline position and thickness and
// OS/2's strikeout position and size; then per character "G glyph advance
// GDEF-class" and the DecomposingRecordingPen operations, one a line, points
// flattened, None for a missing on-curve end.
constexpr const char* kPenScript = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen
font = TTFont(sys.argv[1])
glyphs = font.getGlyphSet()
cmap = font.getBestCmap()
order = font.getGlyphOrder()
classes = font["GDEF"].table.GlyphClassDef.classDefs if "GDEF" in font else {}
print("U", font["head"].unitsPerEm)
print("M", font["post"].underlinePosition, font["post"].underlineThickness,
      font["OS/2"].yStrikeoutPosition, font["OS/2"].yStrikeoutSize)
for ch in sys.argv[2]:
    name = cmap[ord(ch)]
    pen = DecomposingRecordingPen(glyphs)
    glyphs[name].draw(pen)
    print("G", order.index(name), font["hmtx"][name][0], classes.get(name, 0))
    for op, args in pen.value:
        out = [op]
        for a in args:
            out += ["None"] if a is None else [repr(float(a[0])), repr(float(a[1]))]
        print(" ".join(out))
)";

// Advance and operations stay in font units with y up, as the script prints them; ExpectPenGlyphAt
// does the scaling.
struct TPenGlyph {
  int32_t Glyph = 0;
  int32_t Advance = 0;
  int32_t Class = 0;  // GDEF glyph class, 3 for marks
  std::vector<TPenOperation> Operations;
};

// The numbers start at 0, so output without the expected lines leaves UnitsPerEm at 0, and that
// must be ruled out before dividing by it.
struct TPenFont {
  int32_t UnitsPerEm = 0;
  int32_t UnderlinePosition = 0, UnderlineThickness = 0, StrikeoutPosition = 0, StrikeoutSize = 0;
  std::vector<TPenGlyph> Glyphs;  // one per character
};

// What fontTools reads and draws for each character of aText (UTF-8).
TPenFont PenGlyphs(const std::filesystem::path& aFont, const std::string& aText) {
  TPenFont pens;
  int code = -1;
  // The font path and the text travel as separate program arguments, which the script reads as
  // sys.argv[1] and sys.argv[2].
  const std::string out =
      ::qv::testing::RunProgram({"/usr/bin/python3", "-c", kPenScript, aFont.string(), aText}, &code);
  // ASSERT macros only work in functions returning void, so a failure is noted here and parsing
  // goes on. The callers then stop on the number of glyphs.
  EXPECT_EQ(code, 0) << out;
  std::istringstream lines(out);
  // The first word of a line decides its meaning. Operation lines belong to the latest G line, so
  // the order of the output matters.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string op;
    fields >> op;
    if (op == "U") {
      fields >> pens.UnitsPerEm;
      continue;
    }
    if (op == "M") {
      fields >> pens.UnderlinePosition >> pens.UnderlineThickness >> pens.StrikeoutPosition >> pens.StrikeoutSize;
      continue;
    }
    if (op == "G") {
      TPenGlyph& g = pens.Glyphs.emplace_back();
      fields >> g.Glyph >> g.Advance >> g.Class;
      continue;
    }
    // An operation before the first G line has no glyph to go to, as when the program printed an
    // error message. The empty result makes the callers' size checks fail.
    if (pens.Glyphs.empty()) {
      ADD_FAILURE() << line;
      return {};
    }
    TPenOperation operation;
    static const std::pair<const char*, TPenOperation::TCode> kCodes[] = {
        {"moveTo", TPenOperation::MoveTo},       {"lineTo", TPenOperation::LineTo},
        {"qCurveTo", TPenOperation::QCurveTo},   {"curveTo", TPenOperation::CurveTo},
        {"closePath", TPenOperation::ClosePath}, {"endPath", TPenOperation::EndPath}};
    bool known = false;
    for (const auto& [name, c] : kCodes)
      if (op == name) {
        operation.Code = c;
        known = true;
      }
    // An unknown operation is reported instead of skipped, since a skipped one would make two
    // different outlines look alike.
    if (!known) {
      ADD_FAILURE() << line;
      return {};
    }
    // Operations without points, such as closePath, never enter the loop.
    for (std::string x, y; fields >> x;) {
      // None stands last in a qCurveTo whose closed contour has no on-curve point, so reading can
      // stop there.
      if (x == "None") {
        operation.NoneLast = true;
        break;
      }
      fields >> y;
      operation.Points.push_back({std::stod(x), std::stod(y)});
    }
    pens.Glyphs.back().Operations.push_back(std::move(operation));
  }
  return pens;
}

// The sample panel's road: a read-only import, the text added at the
// default location, prepared, and laid out on one line from aOrigin inside
// aRect at aScale (y down).
struct TPositionedRun {
  // Font is declared before Run, which is built on it. Members are destroyed in reverse order, so
  // the run goes first.
  std::unique_ptr<TFontContainer> Font;
  std::unique_ptr<TGlyphRun> Run;

  TPositionedRun(const std::filesystem::path& aFile, const std::string& aText, const TDoubleRect& aRect,
                 double aScale, TCoordinatePoint aOrigin)
      : Font(std::make_unique<TFontContainer>()) {
    TOpenTypeImporter importer(*Font);
    // Both importer settings must be in place before ImportFromFile, which does the work.
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(aFile.string());
    const TBaseLayer& location = *Font->FontMasters().DefaultMaster();
    Run = std::make_unique<TGlyphRun>(*Font);
    // The order is fixed: the text is added, then prepared, and only then can positions be
    // calculated from its glyphs.
    Run->AddString(aText, location);
    Run->Prepare(1000);
    TMetricsInstance metrics(Font->FontMasters(), location);
    Run->CalcPositions(aRect, aScale, aOrigin, true, false, wmHorizontalTB, metrics.Metrics(), false, false,
                       gdmMonochrome);
  }
  // Gives the first segment only. The DejaVu and Arabic tests check first that the run has exactly
  // one.
  TScriptSegment& Segment() const { return Run->Items(0); }
};

// The call fills the pen's glyph with its origin at (aLeft, aBase), non-zero.
void ExpectPenGlyphAt(const TRecordingCanvas::TCall& aCall, const TPenGlyph& aPen, double aLeft, double aBase,
                      double aScale, const std::string& aWhat) {
  EXPECT_EQ(aCall.Kind, K::ckFill) << aWhat;
  EXPECT_EQ(aCall.Rule, frNonZero) << aWhat;
  // With an identity matrix the path's points are already device positions and can be compared
  // directly.
  EXPECT_TRUE(IsIdentityMatrix(aCall.Matrix)) << aWhat;
  // Works on a copy, because the same pen glyph is compared again in later cases.
  std::vector<TPenOperation> placed = aPen.Operations;
  // Scales and flips y. With 2048 units per em at 48 pixels, (100, 700) from (12, 60) becomes
  // (14.34375, 43.59375).
  for (TPenOperation& o : placed)
    for (TCoordinatePoint& p : o.Points)
      p = {aLeft + p.X * aScale, aBase - p.Y * aScale};
  // Filled in by the comparison to say where the drawings differ. Both sides are first brought to
  // a canonical form, since a canvas path and pen operations write the same outline differently.
  std::string why;
  // Single-precision device points: within a thousandth of a pixel.
  EXPECT_TRUE(testing::SameDrawing(testing::CanonicalFromPath(aCall.Path, true), testing::CanonicalFromPen(placed),
                                   1e-3, why))
      << aWhat << ": " << why;
}

// Compares the whole road from import to canvas with an independent reading of the same font file,
// glyph by glyph.
TEST(GlyphRunDrawing, DejaVuTextDrawsWhatRecordingPenDrawsAtTheEnginesScale) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  const std::string text = "Hamburgefonstiv";
  const TPenFont pens = PenGlyphs(font, text);
  // Comparing with the byte count works because the text is plain ASCII, one byte to a character.
  ASSERT_EQ(pens.Glyphs.size(), text.size());
  ASSERT_GT(pens.UnitsPerEm, 0);
  // 48 pixels to the em, from (12, 60); the glyphs one after the other at
  // their hmtx advances.
  const double scale = 48.0 / pens.UnitsPerEm;
  std::vector<double> lefts;
  double pen = 12;
  for (const TPenGlyph& g : pens.Glyphs) {
    lefts.push_back(pen);
    pen += g.Advance * scale;
  }
  // Leaves 12 pixels free on the right, as much as the origin leaves on the left.
  const int32_t width = int32_t(std::ceil(pen)) + 12;
  TPositionedRun positioned(font, text, MakeDoubleRect(0, 0, width, 80), scale, {12, 60});
  ASSERT_EQ(positioned.Run->Count(), 1);
  ASSERT_EQ(positioned.Segment().Count(), int32_t(text.size()));
  TPreviewColors colors;
  InitPreviewColors(colors);
  // This must follow InitPreviewColors, which sets KeepFillColor to true; otherwise TextColor
  // would have no effect.
  colors.KeepFillColor = false;
  colors.TextColor = 0xFF202122;
  TOutlineDrawOptions options;
  InitOutlineDrawOptions(options, 96);
  // The line is switched off after the defaults are filled in, so that each glyph gives one fill
  // and call i belongs to glyph i.
  options.DrawLine = false;
  options.OpenContourMode = ocmOpen;
  TBGRABitmap screen(width, 80);
  TRecordingFactory factory;
  ASSERT_EQ(DrawGlyphRunOnBitmap(screen, *positioned.Run, nullptr, colors, options, scale, {0, 0, width, 80}),
            int32_t(text.size()));
  ASSERT_EQ(factory.Canvases.size(), 1u);
  EXPECT_EQ(factory.Sizes[0], (TIntPoint{width, 80}));
  const auto& calls = factory.Canvases[0]->Calls();
  ASSERT_EQ(calls.size(), text.size());
  for (size_t i = 0; i < pens.Glyphs.size(); ++i) {
    // The glyph has to be the one cmap names for the character, so a substitution in the run would
    // show up here.
    EXPECT_EQ(positioned.Segment().Items(int32_t(i)).Glyph().GlyphIndex(), pens.Glyphs[i].Glyph) << text[i];
    EXPECT_EQ(calls[i].Color, 0xFF202122u) << text[i];
    ExpectPenGlyphAt(calls[i], pens.Glyphs[i], lefts[i], 60, scale, std::string(1, text[i]));
  }
  EXPECT_EQ(BitmapPool().LockedCount(), 0);
  TBGRABitmap empty;
  EXPECT_EQ(DrawGlyphRunOnBitmap(empty, *positioned.Run, nullptr, colors, options, scale, {}), 0);
}

// A combining mark takes no advance and the mark colour; selected entries,
// marks or not, the selected colour; the run's decorations come from the
// font's post and OS/2 values, as wide as each entry's advance.
TEST(GlyphRunDrawing, MarksSelectionAndDecorationsOfARealRun) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  // The literal is split because b and c are hexadecimal digits and would otherwise be read as
  // part of the \x88 escape.
  const std::string text = "a\xCC\x88" "bc";  // a, combining diaeresis, b, c
  const TPenFont pens = PenGlyphs(font, text);
  // Five bytes of UTF-8 make four characters, as the diaeresis takes two.
  ASSERT_EQ(pens.Glyphs.size(), 4u);
  ASSERT_EQ(pens.Glyphs[1].Class, 3);
  const double scale = 48.0 / pens.UnitsPerEm;
  TPositionedRun positioned(font, text, MakeDoubleRect(0, 0, 300, 100), scale, {12, 60});
  // The decorations are switched on after the positions were calculated; the drawing still has to
  // pick them up.
  positioned.Run->Underline = true;
  positioned.Run->StrikeThrough = true;
  TScriptSegment& segment = positioned.Segment();
  ASSERT_EQ(segment.Count(), 4);
  // The mark sits at the pen after its base, and the next base there too.
  const double a = 12, b = a + pens.Glyphs[0].Advance * scale, c = b + pens.Glyphs[2].Advance * scale;
  const double lefts[] = {a, b, b, c};
  // The mark's advance is expected as 0, whatever hmtx says about its glyph.
  const int32_t advances[] = {pens.Glyphs[0].Advance, 0, pens.Glyphs[2].Advance, pens.Glyphs[3].Advance};

  constexpr uint32_t kText = 0xFF000001, kSelected = 0xFF000002, kBase = 0xFF000003, kMark = 0xFF000004,
                     kFill = 0xFF0000AA;
  struct TCase {
    const char* Name;
    bool ByClass, Keep;
    std::vector<int32_t> Selection;  // entry indexes; -1: no list at all
    std::vector<uint32_t> Fills;
  };
  // The selection {3, 1} is out of order on purpose of the test data: only membership counts, not
  // the order. Entry 1 is a mark, so its selected colour shows that selection wins over the mark
  // colour.
  const TCase cases[] = {
      {"by class, no selection", true, false, {-1}, {kBase, kMark, kBase, kBase}},
      {"by class, empty selection", true, false, {}, {kBase, kMark, kBase, kBase}},
      {"by class, mark and last selected", true, false, {3, 1}, {kBase, kSelected, kBase, kSelected}},
      {"text colour, last selected", false, false, {3}, {kText, kText, kText, kSelected}},
      {"fill colour kept", true, true, {3}, {kFill, kFill, kFill, kFill}},
  };
  for (const TCase& c : cases) {
    TPreviewColors colors;
    colors.ColorByClass = c.ByClass;
    colors.KeepFillColor = c.Keep;
    colors.TextColor = kText;
    colors.SelectedColor = kSelected;
    colors.BaseColor = kBase;
    colors.MarkColor = kMark;
    TOutlineDrawOptions options;
    InitOutlineDrawOptions(options, 96);
    options.DrawLine = false;
    options.FillColor = kFill;
    TGlyphPositioningList selection;
    // The single -1 stands for passing a null list, which must give the same colours as an empty
    // one.
    const bool noList = c.Selection == std::vector<int32_t>{-1};
    if (!noList)
      for (int32_t i : c.Selection)
        selection.push_back(&segment.Items(i));
    TBGRABitmap screen(300, 100);
    TRecordingFactory factory;
    ASSERT_EQ(DrawGlyphRunOnBitmap(screen, *positioned.Run, noList ? nullptr : &selection, colors, options, scale,
                                   {0, 0, 300, 100}),
              4)
        << c.Name;
    const auto& calls = factory.Canvases[0]->Calls();
    // Per entry: the glyph, the underline, the strikethrough.
    ASSERT_EQ(calls.size(), 12u) << c.Name;
    // Calls come in threes, so entry i owns calls 3 * i to 3 * i + 2.
    for (size_t i = 0; i < 4; ++i) {
      const std::string what = std::string(c.Name) + ", entry " + std::to_string(i);
      const auto& glyph = calls[3 * i];
      const auto& underline = calls[3 * i + 1];
      const auto& strike = calls[3 * i + 2];
      EXPECT_EQ(glyph.Color, c.Fills[i]) << what;
      ExpectPenGlyphAt(glyph, pens.Glyphs[i], lefts[i], 60, scale, what);
      // For the mark this equals its left edge: its decorations have no width but are still
      // recorded, which is why there are 12 calls.
      const double right = lefts[i] + advances[i] * scale;
      ASSERT_EQ(underline.Kind, K::ckRect) << what;
      EXPECT_EQ(underline.Color, c.Fills[i]) << what;
      EXPECT_DOUBLE_EQ(underline.Rect.Left, lefts[i]) << what;
      EXPECT_DOUBLE_EQ(underline.Rect.Right, right) << what;
      // Positions count upwards from the baseline, so a negative one lands below y = 60. The
      // thickness is subtracted before the flip and so extends the line downwards.
      EXPECT_DOUBLE_EQ(underline.Rect.Top, 60 - pens.UnderlinePosition * scale) << what;
      EXPECT_DOUBLE_EQ(underline.Rect.Bottom, 60 - (pens.UnderlinePosition - pens.UnderlineThickness) * scale) << what;
      ASSERT_EQ(strike.Kind, K::ckRect) << what;
      EXPECT_DOUBLE_EQ(strike.Rect.Left, lefts[i]) << what;
      EXPECT_DOUBLE_EQ(strike.Rect.Right, right) << what;
      EXPECT_DOUBLE_EQ(strike.Rect.Top, 60 - pens.StrikeoutPosition * scale) << what;
      EXPECT_DOUBLE_EQ(strike.Rect.Bottom, 60 - (pens.StrikeoutPosition - pens.StrikeoutSize) * scale) << what;
    }
  }
}

// Right-to-left text is kept in logical order and drawn in visual order:
// the first letter at the right edge, each next one to its left, a mark on
// its base.
TEST(GlyphRunDrawing, ArabicRunDrawsFromTheRightEdge) {
  QV_CORPUS_FILE(font, "fonts-noto-core", kNotoArabic);
  // beh, kasra, seen, meem
  const std::string text = "\xD8\xA8\xD9\x90\xD8\xB3\xD9\x85";
  const TPenFont pens = PenGlyphs(font, text);
  ASSERT_EQ(pens.Glyphs.size(), 4u);
  ASSERT_EQ(pens.Glyphs[1].Class, 3);
  const double scale = 40.0 / pens.UnitsPerEm;
  // The right side of the layout rectangle, not the origin's x of 12, decides where the text
  // begins.
  const double edge = 300;
  TPositionedRun positioned(font, text, MakeDoubleRect(0, 0, edge, 100), scale, {12, 70});
  ASSERT_EQ(positioned.Run->Count(), 1);
  ASSERT_FALSE(positioned.Segment().LTR());
  ASSERT_EQ(positioned.Segment().Count(), 4);
  // Each left edge is the previous one less the letter's own advance. The mark is skipped, as it
  // takes no room.
  const double beh = edge - pens.Glyphs[0].Advance * scale;
  const double seen = beh - pens.Glyphs[2].Advance * scale;
  const double meem = seen - pens.Glyphs[3].Advance * scale;
  // Listed in logical order, so the values fall while the index rises; the kasra shares beh's
  // origin.
  const double lefts[] = {beh, beh, seen, meem};
  TPreviewColors colors;
  InitPreviewColors(colors);
  colors.KeepFillColor = false;
  colors.ColorByClass = true;
  colors.MarkColor = 0xFF00AA00;
  TOutlineDrawOptions options;
  InitOutlineDrawOptions(options, 96);
  options.DrawLine = false;
  // The bitmap is 20 pixels wider than the layout rectangle, so a run aligned to the bitmap's edge
  // would be caught.
  TBGRABitmap screen(320, 100);
  TRecordingFactory factory;
  ASSERT_EQ(DrawGlyphRunOnBitmap(screen, *positioned.Run, nullptr, colors, options, scale, {0, 0, 320, 100}), 4);
  const auto& calls = factory.Canvases[0]->Calls();
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Entries stay in the order of the text, so they can be matched with the pen's glyphs by
    // index.
    EXPECT_EQ(positioned.Segment().Items(int32_t(i)).Glyph().GlyphIndex(), pens.Glyphs[i].Glyph) << i;
    EXPECT_EQ(calls[i].Color, i == 1 ? 0xFF00AA00u : 0xFF000000u) << i;
    ExpectPenGlyphAt(calls[i], pens.Glyphs[i], lefts[i], 70, scale, "entry " + std::to_string(i));
  }
}

// The run's entries count against the drawing's time limit, line breaks
// included, and draw nothing for the breaks.
TEST(GlyphRunDrawing, RealRunStopsOnTheClockAndSkipsLineBreaks) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  std::string text;
  for (int i = 0; i < 150; ++i)
    text += "a\n";
  TPositionedRun positioned(font, text, MakeDoubleRect(0, 0, 1000, 1000), 0.01, {0, 10});
  int32_t entries = 0;
  // The entries are summed over all segments, so the test does not depend on how the line breaks
  // divide the run.
  for (int32_t s = 0; s < positioned.Run->Count(); ++s)
    entries += positioned.Run->Items(s).Count();
  ASSERT_EQ(entries, 300);
  TPreviewColors colors;
  InitPreviewColors(colors);
  TOutlineDrawOptions options;
  InitOutlineDrawOptions(options, 96);
  options.DrawLine = false;
  using namespace std::chrono;
  int reads = 0;
  const steady_clock::time_point start{seconds(50)};
  // The first reading gives the start and the others lie 1 ms past the limit, so the run ends at
  // the first check.
  auto late = [&] { return ++reads == 1 ? start : start + milliseconds(1001); };
  TBGRABitmap screen(100, 100);
  {
    TRecordingFactory factory;
    EXPECT_EQ(DrawGlyphRunOnBitmap(screen, *positioned.Run, nullptr, colors, options, 0.01, {}, late), 201);
    // 201 entries handled, every second one a line break.
    EXPECT_EQ(factory.Canvases[0]->Calls().size(), 101u);
  }
  {
    TRecordingFactory factory;
    // Without a clock argument the default one is used, and all 300 entries are handled, half of
    // them breaks that draw nothing.
    EXPECT_EQ(DrawGlyphRunOnBitmap(screen, *positioned.Run, nullptr, colors, options, 0.01, {}), 300);
    EXPECT_EQ(factory.Canvases[0]->Calls().size(), 150u);
  }
}

} // namespace drawing_test
} // namespace
} // namespace qv::fontengine
