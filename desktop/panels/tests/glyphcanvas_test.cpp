// The engine's glyph canvas on Qt's painter: the primitives on BGRA rows
// (fill rules, caps, joins, opacity, shears, ellipses, nested scenes), real
// glyphs of DejaVu Sans and Noto Naskh Arabic against FreeType's unhinted
// bitmaps, AmiriQuranColored's COLR glyphs against FreeType's colour
// bitmaps, fontBuilder fixtures (a one-contour pentagram, an SVG-table
// square), and SVG documents that name local image files.
#include "desktop/panels/glyphcanvas.h"

#include "desktop/panels/tests/freetype_glyphs.h"

#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/drawing.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace glyphcanvas_test {

using namespace qv::fontengine;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kAmiri = "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf";

// The pixel's bytes in memory order: blue, green, red, alpha.
struct TBytes {
  int B, G, R, A;
  bool operator==(const TBytes&) const = default;
};

TBytes BytesAt(const TBGRABitmap& aBitmap, int aX, int aY) {
  const uint8_t* p = aBitmap.ScanLine(aY) + aX * 4;
  return {p[0], p[1], p[2], p[3]};
}

int AlphaAt(const TBGRABitmap& aBitmap, int aX, int aY) { return aBitmap.ScanLine(aY)[aX * 4 + 3]; }

TRecordingPathData Polyline(std::initializer_list<TSinglePoint> aPoints, bool aClosed) {
  TRecordingPathData path;
  bool first = true;
  for (const TSinglePoint& p : aPoints) {
    if (first)
      path.MoveTo(p);
    else
      path.LineTo(p);
    first = false;
  }
  if (aClosed)
    path.ClosePath();
  return path;
}

// One scene on a fresh 60 x 60 bitmap, transparent.
template <class F>
TBGRABitmap Painted(F&& aDraw) {
  TBGRABitmap bitmap(60, 60);
  TPainterGlyphCanvas canvas(bitmap);
  EXPECT_TRUE(canvas.BeginScene());
  aDraw(canvas);
  canvas.EndScene();
  return bitmap;
}

TEST(PainterGlyphCanvas, PremultipliedBGRARowsClearOpacityAndNestedScenes) {
  TBGRABitmap bitmap(20, 10);
  TPainterGlyphCanvas canvas(bitmap);
  EXPECT_EQ(canvas.Width(), 20);
  EXPECT_EQ(canvas.Height(), 10);
  ASSERT_TRUE(canvas.BeginScene());
  ASSERT_TRUE(canvas.BeginScene());
  // The clear ignores the matrix and sets every pixel, alpha included.
  TCM shifted;
  IdentityMatrix(shifted);
  shifted[0][2] = 15;
  canvas.SetMatrix(shifted);
  canvas.Clear(0x80FF0000);
  canvas.EndScene();
  // Still inside the outer scene: half-opaque blue over the red, through
  // the matrix (from x = 15 on).
  canvas.FillRect(MakeDoubleRect(0, 0, 5, 10), 0xFF0000FF, 0.5);
  canvas.EndScene();
  EXPECT_EQ(BytesAt(bitmap, 0, 0), (TBytes{0, 0, 128, 128}));
  EXPECT_EQ(BytesAt(bitmap, 14, 9), (TBytes{0, 0, 128, 128}));
  const TBytes mixed = BytesAt(bitmap, 17, 5);
  EXPECT_NEAR(mixed.B, 128, 1);
  EXPECT_NEAR(mixed.R, 64, 1);
  EXPECT_NEAR(mixed.A, 192, 1);
  // A colour's own alpha and the opacity multiply.
  const TBGRABitmap faint =
      Painted([](TGlyphCanvas& c) { c.FillRect(MakeDoubleRect(0, 0, 60, 60), 0x8000FF00, 0.5); });
  EXPECT_NEAR(BytesAt(faint, 30, 30).G, 64, 1);
  EXPECT_NEAR(BytesAt(faint, 30, 30).A, 64, 1);
  // Nothing to draw on.
  TBGRABitmap empty;
  TPainterGlyphCanvas none(empty);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_FALSE(none.BeginScene());
  QImage wrongFormat(8, 8, QImage::Format_RGB32);
  EXPECT_FALSE(TPainterGlyphCanvas(wrongFormat).BeginScene());
}

TEST(PainterGlyphCanvas, FillRulesCapsJoinsShearsAndEllipses) {
  // A self-crossing star: its centre wound twice.
  const TRecordingPathData star = Polyline(
      {{30, 2}, {46.5f, 53}, {3.4f, 21.5f}, {56.6f, 21.5f}, {13.5f, 53}}, true);
  EXPECT_EQ(AlphaAt(Painted([&](TGlyphCanvas& c) { c.FillPath(star, 0xFF000000, 1, frNonZero); }), 30, 30), 255);
  EXPECT_EQ(AlphaAt(Painted([&](TGlyphCanvas& c) { c.FillPath(star, 0xFF000000, 1, frEvenOdd); }), 30, 30), 0);
  // A tip is inside by both rules.
  EXPECT_EQ(AlphaAt(Painted([&](TGlyphCanvas& c) { c.FillPath(star, 0xFF000000, 1, frEvenOdd); }), 30, 8), 255);

  // Caps: a round cap reaches half the width beyond the end, a flat one not.
  const TRecordingPathData line = Polyline({{20, 30}, {40, 30}}, false);
  const auto capped = [&](TStrokeCap aCap) {
    return Painted([&](TGlyphCanvas& c) { c.StrokePath(line, 0xFF000000, 1, {10, aCap, sjRound}); });
  };
  EXPECT_EQ(AlphaAt(capped(scRound), 16, 30), 255);
  EXPECT_EQ(AlphaAt(capped(scFlat), 16, 30), 0);
  EXPECT_EQ(AlphaAt(capped(scFlat), 30, 33), 255);

  // Joins: a right angle's miter fills the outer corner, a round join not.
  const TRecordingPathData corner = Polyline({{10, 30}, {30, 30}, {30, 50}}, false);
  const auto joined = [&](TStrokeJoin aJoin) {
    return Painted([&](TGlyphCanvas& c) { c.StrokePath(corner, 0xFF000000, 1, {10, scFlat, aJoin}); });
  };
  EXPECT_EQ(AlphaAt(joined(sjMiter), 34, 25), 255);
  EXPECT_EQ(AlphaAt(joined(sjRound), 34, 25), 0);

  // A shear moves a rectangle's top right, leaving its bottom row in place.
  const TBGRABitmap sheared = Painted([](TGlyphCanvas& c) {
    const TCM shear = {{{1, -1, 50}, {0, 1, 0}, {0, 0, 1}}};
    c.SetMatrix(shear);
    c.FillRect(MakeDoubleRect(0, 40, 10, 50), 0xFF000000, 1);
  });
  EXPECT_EQ(AlphaAt(sheared, 5, 49), 255);
  EXPECT_EQ(AlphaAt(sheared, 14, 41), 255);
  EXPECT_EQ(AlphaAt(sheared, 5, 41), 0);

  // Ellipses: filled to the centre, not in the box's corner; outlined only
  // along the edge.
  const TDoubleRect box = MakeDoubleRect(10, 10, 50, 50);
  const TBGRABitmap filled = Painted([&](TGlyphCanvas& c) { c.FillEllipse(box, 0xFF000000, 1); });
  EXPECT_EQ(AlphaAt(filled, 30, 30), 255);
  EXPECT_EQ(AlphaAt(filled, 12, 12), 0);
  const TBGRABitmap ring =
      Painted([&](TGlyphCanvas& c) { c.StrokeEllipse(box, 0xFF000000, 1, {4, scRound, sjRound}); });
  EXPECT_EQ(AlphaAt(ring, 30, 30), 0);
  EXPECT_EQ(AlphaAt(ring, 30, 10), 255);
  EXPECT_EQ(AlphaAt(ring, 10, 30), 255);
}

TEST(PainterGlyphCanvas, RegistrationServesTheDrawingBitmapsAndWarmsUp) {
  TBGRABitmap probe(4, 4);
  {
    const TPainterCanvasRegistration registration;
    EXPECT_NE(dynamic_cast<TPainterGlyphCanvas*>(CanvasForBitmap(probe).get()), nullptr);
    WarmUpDrawing();
    EXPECT_EQ(BitmapPool().LockedCount(), 0);
  }
  EXPECT_NE(dynamic_cast<TRecordingCanvas*>(CanvasForBitmap(probe).get()), nullptr);
}

// --- Real glyphs against FreeType ---------------------------------------------

using ::qv::desktop::testing::FreeTypeGlyphs;
using ::qv::desktop::testing::TFreeTypeGlyph;

std::unique_ptr<TFontContainer> ImportFont(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

// Pixels inked on both sides: columns and rows from the first to the last
// pixel with any coverage; empty when there is none.
struct TInkBox {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
  bool Empty() const { return Right < Left; }
  void Add(int x, int y) {
    Left = std::min(Left, x), Top = std::min(Top, y), Right = std::max(Right, x), Bottom = std::max(Bottom, y);
  }
};

std::ostream& operator<<(std::ostream& aOut, const TInkBox& aBox) {
  if (aBox.Empty())
    return aOut << "(none)";
  return aOut << "(" << aBox.Left << "," << aBox.Top << ")-(" << aBox.Right << "," << aBox.Bottom << ")";
}

// Both sides must agree on the box within a pixel per edge and on the
// pixels within the mean difference below (of 255, per channel, over the
// union of the boxes), one bound for every font.
constexpr double kMeanGreyBound = 4.0;
constexpr int kPad = 4;

struct TComparison {
  TInkBox Ours, Theirs;
  double MeanDifference = 0;
  bool Matches() const {
    if (Ours.Empty() || Theirs.Empty())
      return Ours.Empty() == Theirs.Empty();
    return std::abs(Ours.Left - Theirs.Left) <= 1 && std::abs(Ours.Top - Theirs.Top) <= 1 &&
           std::abs(Ours.Right - Theirs.Right) <= 1 && std::abs(Ours.Bottom - Theirs.Bottom) <= 1 &&
           MeanDifference < kMeanGreyBound;
  }
};

// Draws the glyph as FreeType placed it (its bitmap kPad pixels in from the
// top left) and compares: coverage against alpha, or premultiplied BGRA.
TComparison DrawAndCompare(TFontContainer& aFont, const TFreeTypeGlyph& aFt, int aSize, TGlyphDrawMode aMode) {
  const int w = aFt.Width + 2 * kPad, h = aFt.Rows + 2 * kPad;
  TBGRABitmap bitmap(w, h);
  TGlyphLayerMaster* layer = aFont.Glyphs(aFt.Glyph).Layers().DefaultMaster();
  TComparison result;
  if (!layer) {
    ADD_FAILURE() << "no layer for glyph " << aFt.Glyph;
    return result;
  }
  TOutlineDrawOptions options;
  options.GlyphDrawMode = aMode;
  options.GlyphOutlineMode = gomFMX_Winding;
  options.FillOutline = true;
  options.FillColor = 0xFF000000;
  TOutlinePositionScaleTransformData transform;
  transform.Layer = layer->BaseLayer();
  transform.Scale = double(aSize) / aFont.UnitsPerEm();
  transform.OriginX = kPad - aFt.Left;
  transform.OriginY = kPad + aFt.Top;
  DrawGlyphLayerOnBitmap(bitmap, *layer, options, transform);
  const int channels = aFt.Bpp == 4 ? 4 : 1;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* ours = bitmap.ScanLine(y) + x * 4;
      const int fx = x - kPad, fy = y - kPad;
      const bool inside = fx >= 0 && fy >= 0 && fx < aFt.Width && fy < aFt.Rows;
      const uint8_t* theirs =
          inside ? aFt.Pixels.data() + (size_t(fy) * size_t(aFt.Width) + size_t(fx)) * size_t(aFt.Bpp) : nullptr;
      const int theirAlpha = theirs ? theirs[aFt.Bpp - 1] : 0;
      if (ours[3] > 0)
        result.Ours.Add(x, y);
      if (theirAlpha > 0)
        result.Theirs.Add(x, y);
      for (int c = 0; c < channels; ++c) {
        const int a = channels == 1 ? ours[3] : ours[c];
        const int b = theirs ? theirs[channels == 1 ? 0 : c] : 0;
        sum += std::abs(a - b);
      }
    }
  TInkBox both = result.Ours;
  if (!result.Theirs.Empty()) {
    both.Add(result.Theirs.Left, result.Theirs.Top);
    both.Add(result.Theirs.Right, result.Theirs.Bottom);
  }
  if (!both.Empty())
    result.MeanDifference =
        sum / (double(both.Right - both.Left + 1) * double(both.Bottom - both.Top + 1) * double(channels));
  return result;
}

// Every glyph FreeType draws at 64 px, drawn through the canvas; answers
// the glyphs compared.
int ExpectFontMatchesFreeType(const std::filesystem::path& aFile, const char* aMode, TGlyphDrawMode aDrawMode) {
  constexpr int kSize = 64;
  const std::vector<TFreeTypeGlyph> reference = FreeTypeGlyphs(aFile, kSize, aMode);
  EXPECT_FALSE(reference.empty());
  const std::unique_ptr<TFontContainer> font = ImportFont(aFile);
  const TPainterCanvasRegistration canvas;
  int mismatches = 0;
  double worst = 0;
  for (const TFreeTypeGlyph& g : reference) {
    if (g.Glyph >= font->Count()) {
      ADD_FAILURE() << "glyph " << g.Glyph << " beyond " << font->Count();
      continue;
    }
    const TComparison c = DrawAndCompare(*font, g, kSize, aDrawMode);
    worst = std::max(worst, c.MeanDifference);
    if (!c.Matches() && ++mismatches <= 10)
      ADD_FAILURE() << aFile.filename() << " glyph " << g.Glyph << ": ink " << c.Ours << " against FreeType's "
                    << c.Theirs << ", mean difference " << c.MeanDifference;
  }
  EXPECT_EQ(mismatches, 0) << aFile.filename();
  std::cout << aFile.filename() << ": " << reference.size() << " glyphs, worst mean difference " << worst << "\n";
  return int(reference.size());
}

TEST(PainterGlyphCanvasGlyphs, EveryDejaVuSansGlyphMatchesFreeTypeAt64Pixels) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  EXPECT_GT(ExpectFontMatchesFreeType(font, "gray", gdmMonochrome), 5000);
}

TEST(PainterGlyphCanvasGlyphs, EveryNotoNaskhArabicGlyphMatchesFreeTypeAt64Pixels) {
  QV_CORPUS_FILE(font, "fonts-noto-core", kNaskh);
  EXPECT_GT(ExpectFontMatchesFreeType(font, "gray", gdmMonochrome), 1000);
}

TEST(PainterGlyphCanvasGlyphs, AmiriQuranColoredCOLRGlyphsMatchFreeTypesColourBitmaps) {
  QV_CORPUS_FILE(font, "fonts-hosny-amiri", kAmiri);
  EXPECT_GT(ExpectFontMatchesFreeType(font, "color", gdmColorCOLR), 100);
}

// --- fontBuilder fixtures -----------------------------------------------------

// A font of 1000 units: "star", one self-crossing contour of a regular
// pentagram around (500, 450), and "square", whose outline and SVG document
// (blue) cover 100..600 by 0..500.
constexpr const char* kFixtureScript = R"(
import math, sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.S_V_G_ import SVGDocument
order = [".notdef", "star", "square"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(order)
fb.setupCharacterMap({0x2605: "star", 0x25A0: "square"})
def polygon(points):
    pen = TTGlyphPen(None)
    if points:
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()
star = [(round(500 + 450 * math.cos(math.radians(90 + 144 * k))),
         round(450 + 450 * math.sin(math.radians(90 + 144 * k)))) for k in range(5)]
fb.setupGlyf({".notdef": polygon([]), "star": polygon(star),
              "square": polygon([(100, 0), (100, 500), (600, 500), (600, 0)])})
# Left side bearings as the outlines' left edges, so nothing moves.
fb.setupHorizontalMetrics({".notdef": (1000, 0), "star": (1000, min(x for x, y in star)), "square": (1000, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Canvas Fixture", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
fb.setupPost()
svg = newTable("SVG ")
svg.docList = [SVGDocument('<svg xmlns="http://www.w3.org/2000/svg" version="1.1"><rect id="glyph2" '
                           'x="100" y="-500" width="500" height="500" fill="#0000ff"/></svg>', 2, 2, False)]
fb.font["SVG "] = svg
fb.save(sys.argv[1])
)";

std::filesystem::path FixtureFont() {
  const std::filesystem::path file = ::qv::testing::ScratchDir("fixture") / "canvas-fixture.ttf";
  int code = -1;
  const std::string printed =
      ::qv::testing::RunProgram({"/usr/bin/python3", "-c", kFixtureScript, file.string()}, &code);
  EXPECT_EQ(code, 0) << printed;
  return file;
}

// Glyph aGlyph at 64 px to the em (0.064 px a unit), origin at (10, 60) of
// a 70 x 70 bitmap.
TBGRABitmap DrawFixtureGlyph(TFontContainer& aFont, int32_t aGlyph, TGlyphDrawMode aMode, TGlyphOutlineMode aOutline) {
  TBGRABitmap bitmap(70, 70);
  TGlyphLayerMaster* layer = aFont.Glyphs(aGlyph).Layers().DefaultMaster();
  if (!layer) {
    ADD_FAILURE() << "no layer";
    return bitmap;
  }
  TOutlineDrawOptions options;
  options.GlyphDrawMode = aMode;
  options.GlyphOutlineMode = aOutline;
  options.FillOutline = true;
  options.FillColor = 0xFF000000;
  TOutlinePositionScaleTransformData transform;
  transform.Layer = layer->BaseLayer();
  transform.Scale = 0.064;
  transform.OriginX = 10;
  transform.OriginY = 60;
  DrawGlyphLayerOnBitmap(bitmap, *layer, options, transform);
  return bitmap;
}

TEST(PainterGlyphCanvasFixtures, OneContourPentagramFillsItsCentreByWindingOnly) {
  const std::unique_ptr<TFontContainer> font = ImportFont(FixtureFont());
  ASSERT_EQ(font->Count(), 3);
  const TPainterCanvasRegistration canvas;
  // The centre (500, 450) lies at (42, 31.2); the upper tip's inside at
  // (500, 700) at (42, 15.2).
  const TBGRABitmap winding = DrawFixtureGlyph(*font, 1, gdmMonochrome, gomFMX_Winding);
  const TBGRABitmap alternate = DrawFixtureGlyph(*font, 1, gdmMonochrome, gomFMX_Alternate);
  EXPECT_EQ(AlphaAt(winding, 42, 31), 255);
  EXPECT_EQ(AlphaAt(alternate, 42, 31), 0);
  EXPECT_EQ(AlphaAt(winding, 42, 15), 255);
  EXPECT_EQ(AlphaAt(alternate, 42, 15), 255);
}

TEST(PainterGlyphCanvasFixtures, SVGTableSquareFillsItsBox) {
  const std::unique_ptr<TFontContainer> font = ImportFont(FixtureFont());
  ASSERT_EQ(font->Count(), 3);
  const TPainterCanvasRegistration canvas;
  // 100..600 by 0..500 units: x 16.4 .. 48.4, y 28 .. 60.
  const TBGRABitmap bitmap = DrawFixtureGlyph(*font, 2, gdmColorSVG, gomFMX_Winding);
  TInkBox ink;
  int full = 0, inside = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (AlphaAt(bitmap, x, y) > 0)
        ink.Add(x, y);
      if (x >= 17 && x <= 47 && y >= 28 && y <= 59) {
        ++inside;
        full += BytesAt(bitmap, x, y) == TBytes{255, 0, 0, 255};
      }
    }
  EXPECT_EQ(full, inside);
  EXPECT_NEAR(ink.Left, 16, 1) << ink;
  EXPECT_NEAR(ink.Right, 48, 1) << ink;
  EXPECT_NEAR(ink.Top, 28, 1) << ink;
  EXPECT_NEAR(ink.Bottom, 59, 1) << ink;
}

// --- SVG documents that name files --------------------------------------------

// A 40 x 40 document placing an image of 40 x 40 units above the baseline.
std::string ImageDocument(const std::string& aHref) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
         "<image x=\"0\" y=\"-40\" width=\"40\" height=\"40\" xlink:href=\"" +
         aHref + "\"/></svg>";
}

int RedPixels(const TBGRABitmap& aBitmap) {
  int red = 0;
  for (int y = 0; y < aBitmap.Height(); ++y)
    for (int x = 0; x < aBitmap.Width(); ++x) {
      const TBytes b = BytesAt(aBitmap, x, y);
      red += b.R > 200 && b.A > 200 && b.B < 50;
    }
  return red;
}

TEST(PainterGlyphCanvasSVG, ImagesNamingLocalFilesAreNotRead) {
  const std::filesystem::path folder = ::qv::testing::ScratchDir("svgimage");
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const std::filesystem::path png = folder / "red.png";
  ASSERT_TRUE(red.save(QString::fromStdString(png.string()), "PNG"));
  const std::string local[] = {png.string(), "file://" + png.string()};
  for (const std::string& href : local) {
    const std::string document = ImageDocument(href);
    TBGRABitmap bare(50, 50);
    {
      QImage image(bare.Bits().data(), 50, 50, bare.Stride(), QImage::Format_ARGB32_Premultiplied);
      QSvgRenderer renderer(QByteArray::fromStdString(document));
      ASSERT_TRUE(renderer.isValid());
      QPainter painter(&image);
      painter.translate(0, 45);
      renderer.render(&painter, renderer.viewBoxF());
    }
    // Qt's renderer on its own reads a file named by its path and paints it
    // (a file: address it does not open): the reason the canvas filters.
    if (href == png.string()) {
      EXPECT_GT(RedPixels(bare), 1000) << href;
    }
    // The canvas leaves the image out and draws the rest.
    TBGRABitmap bitmap(50, 50);
    TPainterGlyphCanvas canvas(bitmap);
    ASSERT_TRUE(canvas.BeginScene());
    EXPECT_TRUE(canvas.DrawSVGDocument(document, {0, 45}, 1, 1000)) << href;
    canvas.EndScene();
    EXPECT_EQ(RedPixels(bitmap), 0) << href;
    EXPECT_EQ(WithoutExternalImages(document).find("image"), std::string::npos) << href;
  }
  // Compressed, the document would pass the filter unread: Qt inflates it
  // itself and reads the file; the canvas does not draw it.
  {
    int code = -1;
    const std::string packed = ::qv::testing::RunProgram(
        {"/usr/bin/python3", "-c", "import gzip, sys; sys.stdout.buffer.write(gzip.compress(sys.argv[1].encode()))",
         ImageDocument(png.string())},
        &code);
    ASSERT_EQ(code, 0);
    TBGRABitmap bare(50, 50);
    {
      QImage image(bare.Bits().data(), 50, 50, bare.Stride(), QImage::Format_ARGB32_Premultiplied);
      QSvgRenderer renderer(QByteArray::fromStdString(packed));
      QPainter painter(&image);
      painter.translate(0, 45);
      renderer.render(&painter, renderer.viewBoxF());
    }
    EXPECT_GT(RedPixels(bare), 1000);
    TBGRABitmap bitmap(50, 50);
    TPainterGlyphCanvas canvas(bitmap);
    ASSERT_TRUE(canvas.BeginScene());
    EXPECT_FALSE(canvas.DrawSVGDocument(packed, {0, 45}, 1, 1000));
    canvas.EndScene();
    EXPECT_EQ(RedPixels(bitmap), 0);
  }
  // An image carried in the document itself is drawn.
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
  }
  const std::string inline_ = ImageDocument("data:image/png;base64," + bytes.toBase64().toStdString());
  EXPECT_EQ(WithoutExternalImages(inline_), inline_);
  TBGRABitmap bitmap(50, 50);
  TPainterGlyphCanvas canvas(bitmap);
  ASSERT_TRUE(canvas.BeginScene());
  EXPECT_TRUE(canvas.DrawSVGDocument(inline_, {0, 45}, 1, 1000));
  canvas.EndScene();
  EXPECT_GT(RedPixels(bitmap), 1000);
  // Broken documents draw nothing.
  EXPECT_FALSE(canvas.DrawSVGDocument("<svg", {0, 45}, 1, 1000));
  EXPECT_FALSE(canvas.DrawSVGDocument("", {0, 45}, 1, 1000));
}

} // namespace glyphcanvas_test
} // namespace
} // namespace qv::desktop
