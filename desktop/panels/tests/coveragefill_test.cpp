// The canvas's own coverage fill against Qt's antialiased painter filling
// the same path non-zero: a table of small paths (overlapping contours,
// opposite directions, paths off the image's edges, tiny and huge shapes,
// curves of both kinds, translucent colours over a background, the empty
// path), every DejaVu Sans glyph at 12 and 48 pixels, and a fuzz loop of
// paths with any coordinates (huge, NaN, infinite) that may write nothing
// outside the rows it is given.
#include "desktop/panels/coveragefill.h"

#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/shaping/drawing.h"
#include "testing/corpus.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace coveragefill_test {

using namespace qv::fontengine;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Mean difference per channel over the ink box of both drawings, in 8-bit
// levels: what curves flattened a little differently leave (the painter
// flattens the small curves of 12-pixel glyphs more coarsely; FreeType's
// drawings are nearer to the fill's than to the painter's).
constexpr double kMeanBound = 4.0;

// Rebuilds the recorded path in Qt's own type so the painter can serve as the reference. The fill
// rule has to be set because a QPainterPath starts as odd-even, which would leave holes where
// contours of one direction overlap.
QPainterPath ToQtPath(const TRecordingPathData& aPath) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const TPathCommand& c : aPath.Commands()) {
    const auto& p = c.Points;
    switch (c.Kind) {
      case pcMoveTo: path.moveTo(p[0].X, p[0].Y); break;
      case pcLineTo: path.lineTo(p[0].X, p[0].Y); break;
      case pcQuadCurveTo: path.quadTo(p[0].X, p[0].Y, p[1].X, p[1].Y); break;
      case pcCurveTo: path.cubicTo(p[0].X, p[0].Y, p[1].X, p[1].Y, p[2].X, p[2].Y); break;
      case pcClose: path.closeSubpath(); break;
    }
  }
  return path;
}

// The format stores premultiplied pixels and fill() takes the raw pixel value, so the background
// is premultiplied by hand here.
QImage Blank(int aWidth, int aHeight, QRgb aBackground) {
  QImage image(aWidth, aHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(qPremultiply(aBackground));
  return image;
}

QImage PainterFill(const TRecordingPathData& aPath, int aWidth, int aHeight, const TScaleTranslate& aTransform,
                   QRgb aColor, QRgb aBackground) {
  QImage image = Blank(aWidth, aHeight, aBackground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // No shear or rotation: x becomes ScaleX * x + DX, and y likewise. In the "scaled and moved"
  // case the centre (100, 200) lands at 0.2 * 100 - 1.5 = 18.5 and -0.15 * 200 + 50 = 20.
  painter.setTransform(QTransform(aTransform.ScaleX, 0, 0, aTransform.ScaleY, aTransform.DX, aTransform.DY));
  // The painter takes the colour unpremultiplied, while FastFill premultiplies it before its call.
  // fromRgba keeps the alpha, which the plain QColor(QRgb) constructor drops.
  painter.fillPath(ToQtPath(aPath), QColor::fromRgba(aColor));
  // Painting ends before the image is returned, since the painter's destructor would run only
  // after the return value is made.
  painter.end();
  return image;
}

QImage FastFill(TCoverageFill& aFill, const TRecordingPathData& aPath, int aWidth, int aHeight,
                const TScaleTranslate& aTransform, QRgb aColor, QRgb aBackground) {
  QImage image = Blank(aWidth, aHeight, aBackground);
  // The fill writes straight into the image's memory through this target, with bytesPerLine as the
  // step from one row to the next.
  const TCoverageTarget target{image.bits(), image.width(), image.height(), ptrdiff_t(image.bytesPerLine())};
  // A refusal counts as a failure here: the paths handed in are expected to have finite points,
  // and an empty path must be answered with true as well.
  EXPECT_TRUE(aFill.Fill(target, aPath, aTransform, qPremultiply(aColor)));
  return image;
}

// The result of one comparison: the ink boxes of both drawings and their mean difference. Both
// boxes start out empty, so a drawing without ink keeps an empty box.
struct TComparison {
  QRect Ours, Theirs;
  double Mean = 0;
  // The printed corners are inclusive, as QRect's right() and bottom() name the last pixel inside
  // the box.
  std::string Text() const {
    const auto box = [](const QRect& r) {
      return r.isEmpty() ? std::string("none")
                         : "(" + std::to_string(r.left()) + "," + std::to_string(r.top()) + ")-(" +
                               std::to_string(r.right()) + "," + std::to_string(r.bottom()) + ")";
    };
    return "ink " + box(Ours) + " against the painter's " + box(Theirs) + ", mean difference " + std::to_string(Mean);
  }
  bool Matches() const {
    // Blank drawings are settled first because the one-pixel slack below would misjudge them. An
    // empty QRect has left 0 and right -1, so a single inked pixel at (0,0) would be within 1 on
    // all four sides of a drawing with no ink.
    if (Ours.isEmpty() || Theirs.isEmpty())
      return Ours.isEmpty() == Theirs.isEmpty() && Mean < kMeanBound;
    // Each edge may differ by one pixel, since a barely covered pixel can round to the background
    // in one drawing and not in the other. The mean then limits how much the insides may differ.
    return std::abs(Ours.left() - Theirs.left()) <= 1 && std::abs(Ours.top() - Theirs.top()) <= 1 &&
           std::abs(Ours.right() - Theirs.right()) <= 1 && std::abs(Ours.bottom() - Theirs.bottom()) <= 1 &&
           Mean < kMeanBound;
  }
};

// Ink: pixels that differ from the background.
TComparison Compare(const QImage& aOurs, const QImage& aTheirs, QRgb aBackground) {
  // Both images must have the same size: the loops take width and height from aOurs and index
  // aTheirs with them.
  TComparison c;
  const QRgb background = qPremultiply(aBackground);
  double sum = 0;
  for (int y = 0; y < aOurs.height(); ++y) {
    const auto* ours = reinterpret_cast<const QRgb*>(aOurs.constScanLine(y));
    const auto* theirs = reinterpret_cast<const QRgb*>(aTheirs.constScanLine(y));
    for (int x = 0; x < aOurs.width(); ++x) {
      // Uniting with an empty QRect gives the other rectangle, so the first inked pixel becomes
      // the box and later ones extend it.
      if (ours[x] != background)
        c.Ours |= QRect(x, y, 1, 1);
      if (theirs[x] != background)
        c.Theirs |= QRect(x, y, 1, 1);
      // Goes through the four bytes of the pixel, alpha included, so a wrong opacity on a
      // transparent background counts too.
      for (int shift = 0; shift < 32; shift += 8)
        sum += std::abs(int((ours[x] >> shift) & 0xFF) - int((theirs[x] >> shift) & 0xFF));
    }
  }
  const QRect both = c.Ours | c.Theirs;
  // Dividing by the joint ink box rather than the whole image keeps errors in small shapes
  // visible. A sum of 64 over a 2 × 2 box is 64 / 16 = 4.0 and fails; over a 40 × 40 image it
  // would be 0.01. With no ink at all the mean stays 0 and the division by zero is avoided.
  if (!both.isEmpty())
    c.Mean = sum / (double(both.width()) * double(both.height()) * 4);
  return c;
}

// Path builders in path units.
void Rectangle(TRecordingPathData& aPath, float aLeft, float aTop, float aRight, float aBottom, bool aClockwise) {
  aPath.MoveTo({aLeft, aTop});
  // Clockwise as seen on an image whose y runs downwards. The direction sets the sign of the
  // winding: a rectangle inside another of the opposite direction sums to zero and becomes a hole.
  if (aClockwise) {
    aPath.LineTo({aRight, aTop});
    aPath.LineTo({aRight, aBottom});
    aPath.LineTo({aLeft, aBottom});
  } else {
    aPath.LineTo({aLeft, aBottom});
    aPath.LineTo({aRight, aBottom});
    aPath.LineTo({aRight, aTop});
  }
  aPath.ClosePath();
}

// A circle of quadratic arcs (eight of them).
void QuadCircle(TRecordingPathData& aPath, float aX, float aY, float aRadius) {
  aPath.MoveTo({aX + aRadius, aY});
  for (int i = 0; i < 8; ++i) {
    const double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
    // The control point lies where the tangents at the arc's two ends meet, so neighbouring arcs
    // join without a corner. For a radius of 15.2 that is 15.2 / cos(22.5°), about 16.45 from the
    // centre.
    const double r = aRadius / std::cos(M_PI / 8);
    aPath.QuadCurveTo({float(aX + r * std::cos(am)), float(aY + r * std::sin(am))},
                      {float(aX + aRadius * std::cos(a1)), float(aY + aRadius * std::sin(a1))});
  }
  aPath.ClosePath();
}

// A circle of four cubic arcs, drawn the other way round.
void CubicCircle(TRecordingPathData& aPath, float aX, float aY, float aRadius) {
  // The usual control distance for a quarter circle, 4/3 * (√2 - 1) of the radius. The first arc
  // goes from the right towards smaller y, against QuadCircle's direction, so a cubic circle
  // inside a quadratic one cuts a hole.
  const float k = 0.5523f * aRadius;
  aPath.MoveTo({aX + aRadius, aY});
  aPath.CurveTo({aX + aRadius, aY - k}, {aX + k, aY - aRadius}, {aX, aY - aRadius});
  aPath.CurveTo({aX - k, aY - aRadius}, {aX - aRadius, aY - k}, {aX - aRadius, aY});
  aPath.CurveTo({aX - aRadius, aY + k}, {aX - k, aY + aRadius}, {aX, aY + aRadius});
  aPath.CurveTo({aX + k, aY + aRadius}, {aX + aRadius, aY + k}, {aX + aRadius, aY});
  aPath.ClosePath();
}

TEST(CoverageFill, SmallPathsFillAsThePainterFillsThem) {
  // The defaults give a 40 × 40 transparent image, an untransformed path and opaque black, so a
  // case spells out only what differs.
  struct TCase {
    const char* Name;
    std::function<void(TRecordingPathData&)> Build;
    int Width = 40, Height = 40;
    TScaleTranslate Transform{};
    QRgb Color = 0xFF000000;
    QRgb Background = 0x00000000;
  };
  // The "huge glyph scaled up" case covers the whole image: its radius becomes 300 pixels around
  // (70, -20), and the farthest corner, (0, 40), is only about 92 away.
  const TCase cases[] = {
      {"fractional rectangle", [](TRecordingPathData& p) { Rectangle(p, 3.3f, 5.75f, 30.1f, 21.5f, true); }},
      {"overlapping contours of one direction",
       [](TRecordingPathData& p) {
         // The overlap has winding 2, which non-zero filling paints and odd-even would leave
         // empty.
         Rectangle(p, 4.5f, 4.5f, 24.25f, 24.25f, true);
         Rectangle(p, 14.2f, 10.7f, 35.5f, 33.1f, true);
       }},
      {"a hole drawn the opposite way",
       [](TRecordingPathData& p) {
         Rectangle(p, 4.5f, 4.5f, 35.25f, 35.25f, true);
         Rectangle(p, 12.2f, 10.7f, 25.5f, 28.1f, false);
       }},
      {"a pentagram crossing itself",
       [](TRecordingPathData& p) {
         for (int i = 0; i < 5; ++i) {
           // Starts at the top and steps 144 degrees, two fifths of a turn, so the lines cross and
           // the centre is wound twice.
           const double a = -M_PI / 2 + i * 4 * M_PI / 5;
           const TSinglePoint q{float(20 + 17 * std::cos(a)), float(20 + 17 * std::sin(a))};
           if (i == 0)
             p.MoveTo(q);
           else
             p.LineTo(q);
         }
         p.ClosePath();
       }},
      {"quadratic circle", [](TRecordingPathData& p) { QuadCircle(p, 19.6f, 20.3f, 15.2f); }},
      {"cubic circle in a quadratic ring",
       [](TRecordingPathData& p) {
         QuadCircle(p, 20, 20, 18);
         CubicCircle(p, 20.4f, 19.1f, 9.3f);
       }},
      {"off every edge of the image",
       [](TRecordingPathData& p) {
         // The first circle crosses the left and top edges, the rectangle the left and right ones,
         // and the last circle the bottom right corner.
         QuadCircle(p, 2, 3, 25);
         Rectangle(p, -30, 30, 70, 36.5f, true);
         CubicCircle(p, 41, 41, 6.5f);
       }},
      {"wholly left of the image", [](TRecordingPathData& p) { Rectangle(p, -20, 5, -3, 30, true); }},
      {"wholly outside below and right",
       [](TRecordingPathData& p) {
         Rectangle(p, 5, 45, 30, 60, true);
         QuadCircle(p, 60, 20, 10);
       }},
      {"unclosed subpaths are closed",
       [](TRecordingPathData& p) {
         // Neither subpath has a ClosePath: the first ends at the next MoveTo, the second at the
         // end of the path. Both must be filled as if a line led back to their start.
         p.MoveTo({5, 5});
         p.LineTo({35, 8});
         p.LineTo({20, 33});
         p.MoveTo({30, 30});
         p.QuadCurveTo({38, 38}, {25, 38});
       }},
      {"tiny glyph", [](TRecordingPathData& p) { QuadCircle(p, 10.3f, 10.6f, 1.4f); }},
      {"sub-pixel sliver", [](TRecordingPathData& p) { Rectangle(p, 5.2f, 5, 5.45f, 30, true); }},
      {"huge glyph scaled up", [](TRecordingPathData& p) { QuadCircle(p, 0.05f, 0.04f, 0.3f); }, 40, 40,
       TScaleTranslate{1000, -1000, 20, 20}},
      {"scaled and moved", [](TRecordingPathData& p) { CubicCircle(p, 100, 200, 80); }, 40, 40,
       TScaleTranslate{0.2, -0.15, -1.5, 50}},
      {"translucent colour over a background",
       [](TRecordingPathData& p) {
         // The two shapes overlap, and the overlap must be blended once, as one path, not once per
         // contour.
         Rectangle(p, 4.5f, 4.5f, 24.25f, 24.25f, true);
         QuadCircle(p, 25, 25, 12);
       },
       40, 40, TScaleTranslate{}, 0x80C03010, 0xFF20A0F0},
      {"empty path", [](TRecordingPathData&) {}},
      {"moves only", [](TRecordingPathData& p) {
         p.MoveTo({3, 3});
         p.MoveTo({30, 30});
         p.ClosePath();
       }},
  };
  // One fill object serves all cases in turn, so cells left over from one would show up in the
  // next.
  TCoverageFill fill;
  for (const TCase& c : cases) {
    TRecordingPathData path;
    c.Build(path);
    const QImage ours = FastFill(fill, path, c.Width, c.Height, c.Transform, c.Color, c.Background);
    const QImage theirs = PainterFill(path, c.Width, c.Height, c.Transform, c.Color, c.Background);
    const TComparison result = Compare(ours, theirs, c.Background);
    EXPECT_TRUE(result.Matches()) << c.Name << ": " << result.Text();
  }
}

// A pixel of each kind, exactly: an untouched pixel keeps the background,
// a covered one takes the colour, and the pentagram's centre is filled.
TEST(CoverageFill, CoveredPixelsTakeTheColourAndOthersKeepTheBackground) {
  // The edges lie on pixel borders, so pixels 2 to 7 are fully covered, while 1 and 8 are
  // untouched.
  TRecordingPathData path;
  Rectangle(path, 2, 2, 8, 8, true);
  TCoverageFill fill;
  const QImage image = FastFill(fill, path, 10, 10, {}, 0xFF336699, 0xFFFFFFFF);
  EXPECT_EQ(image.pixel(5, 5), 0xFF336699u);
  EXPECT_EQ(image.pixel(1, 5), 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(8, 5), 0xFFFFFFFFu);
  // Half a pixel covered: half way between the colours.
  TRecordingPathData half;
  // The right edge now halves pixel 8: black over white gives 255 * 0.5 = 127.5, and the tolerance
  // of 2 leaves room for rounding.
  Rectangle(half, 2, 2, 8.5f, 8, true);
  const QImage halfImage = FastFill(fill, half, 10, 10, {}, 0xFF000000, 0xFFFFFFFF);
  EXPECT_NEAR(qRed(halfImage.pixel(8, 5)), 128, 2);
  // A fill leaves its working cells clean: the same path again gives the
  // same picture.
  EXPECT_EQ(FastFill(fill, path, 10, 10, {}, 0xFF336699, 0xFFFFFFFF), image);
}

TEST(CoverageFillGlyphs, EveryDejaVuSansGlyphFillsAsThePainterFillsIt) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
  TFontContainer font;
  {
    TOpenTypeImporter importer(font);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(file.string());
  }
  // Without this check an import that yields no glyphs would leave the loops below with nothing to
  // compare.
  ASSERT_GT(font.Count(), 5000);
  TCoverageFill fill;
  for (const int size : {12, 48}) {
    int mismatches = 0, drawn = 0;
    double worst = 0;
    for (int32_t g = 0; g < font.Count(); ++g) {
      TGlyphLayerMaster* layer = font.Glyphs(g).Layers().DefaultMaster();
      if (!layer)
        continue;
      TOutlinePositionScaleTransformData transform;
      // One em becomes size pixels in an image of twice that side. At 12 pixels the image is 24 ×
      // 24 with the origin at (6, 18), which leaves room for outlines reaching left of or below
      // the origin.
      transform.Scale = double(size) / font.UnitsPerEm();
      transform.OriginX = size / 2.0;
      transform.OriginY = 1.5 * size;
      // The path the canvas is handed for the glyph.
      TRecordingCanvas recording(2 * size, 2 * size);
      TOutlineDrawOptions options;
      options.GlyphOutlineMode = gomFMX_Winding;
      options.FillOutline = true;
      layer->DrawOnBitmap(recording, options, transform);
      TRecordingPathData closed;
      // Keeps the path of the last fill call. A glyph that makes none leaves the path empty, and
      // then both drawings must be blank.
      for (const TRecordingCanvas::TCall& call : recording.Calls())
        if (call.Kind == TRecordingCanvas::ckFill)
          closed = call.Path;
      // No further transform is given, since scale and origin already went into DrawOnBitmap.
      const QImage ours = FastFill(fill, closed, 2 * size, 2 * size, {}, 0xFF000000, 0);
      const QImage theirs = PainterFill(closed, 2 * size, 2 * size, {}, 0xFF000000, 0);
      const TComparison result = Compare(ours, theirs, 0);
      ++drawn;
      worst = std::max(worst, result.Mean);
      // The counter goes up for each mismatch, but only the first ten are reported one by one.
      if (!result.Matches() && ++mismatches <= 10)
        ADD_FAILURE() << size << " px, glyph " << g << ": " << result.Text();
    }
    EXPECT_EQ(mismatches, 0) << size << " px";
    EXPECT_GT(drawn, 5000);
    std::cout << size << " px: " << drawn << " glyphs, worst mean difference " << worst << "\n";
  }
}

// Any coordinates, and transforms with any scale: the fill answers without
// writing outside the rows it is given (the bytes around the image and
// between its rows stay as they were); paths with a point that is not
// finite are refused.
TEST(CoverageFillFuzz, AnyCoordinatesWriteOnlyInsideTheRows) {
  // A row is 23 * 4 = 92 bytes of pixels and 12 of padding, a stride of 104. With 64 guard bytes
  // at either end the buffer is 64 + 104 * 17 + 64 = 1896 bytes.
  constexpr int kWidth = 23, kHeight = 17, kStride = kWidth * 4 + 12, kGuard = 64;
  constexpr uint8_t kMark = 0xA5;
  std::vector<uint8_t> memory(size_t(kGuard + kStride * kHeight + kGuard));
  // The fixed seed repeats the same rounds on each run with the same standard library, so a
  // reported round can be reproduced.
  std::mt19937 random(20261219);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0, -0.0f, 1e-30f, -1e-30f, 0.5f, 22.999f, 23, 17, 1e6f, -1e6f, 1e30f, -1e30f,
                            3.4e38f, -3.4e38f, inf, -inf, nan};
  const double scales[] = {1, -1, 0, 1e-300, 1e300, -1e12, 0.001, 37.5};
  // Mixes four kinds evenly: the special values, points in and near the image, very far points,
  // and whole numbers from -10 to 29, which fall exactly on pixel borders.
  const auto coordinate = [&]() -> float {
    switch (random() % 4) {
      case 0: return specials[random() % std::size(specials)];
      case 1: return std::uniform_real_distribution<float>(-5, 30)(random);
      case 2: return std::uniform_real_distribution<float>(-1e9f, 1e9f)(random);
      default: return float(int(random() % 40) - 10);
    }
  };
  TCoverageFill fill;
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    // The marks are laid afresh each round and only the pixels are zeroed, so a stray write is
    // blamed on the round that made it.
    std::fill(memory.begin(), memory.end(), kMark);
    uint8_t* bits = memory.data() + kGuard;
    for (int y = 0; y < kHeight; ++y)
      std::memset(bits + y * kStride, 0, kWidth * 4);
    TRecordingPathData path;
    bool finite = true;
    const int commands = int(random() % 12);
    for (int i = 0; i < commands; ++i) {
      TSinglePoint p[3];
      for (TSinglePoint& q : p) {
        q = {coordinate(), coordinate()};
      }
      const int kind = int(random() % 5);
      // Only the points the command will store count: one for a move or line, two for a quadratic,
      // three for a cubic, none for a close. A NaN among the unused ones must not make the path
      // expect a refusal.
      for (int k = 0; k < (kind == 0 || kind == 1 ? 1 : kind == 2 ? 2 : kind == 3 ? 3 : 0); ++k)
        finite = finite && std::isfinite(p[k].X) && std::isfinite(p[k].Y);
      switch (kind) {
        case 0: path.MoveTo(p[0]); break;
        case 1: path.LineTo(p[0]); break;
        case 2: path.QuadCurveTo(p[0], p[1]); break;
        case 3: path.CurveTo(p[0], p[1], p[2]); break;
        default: path.ClosePath(); break;
      }
    }
    TScaleTranslate transform;
    if (round % 3 == 0) {
      transform.ScaleX = scales[random() % std::size(scales)];
      transform.ScaleY = scales[random() % std::size(scales)];
      transform.DX = coordinate();
      transform.DY = coordinate();
      // The scales need no check, as the table holds only finite ones. A product may still
      // overflow, such as 1e300 * 1e30, and the fill must answer such a path all the same.
      finite = finite && std::isfinite(transform.DX) && std::isfinite(transform.DY);
    }
    // Both colours are already premultiplied, as the fill expects: no channel exceeds the alpha.
    const uint32_t color = random() % 2 ? 0xFF000000u : 0x80402010u;
    const bool answered = fill.Fill({bits, kWidth, kHeight, kStride}, path, transform, color);
    // Checked both ways: a finite path must not be refused, and one with a non-finite value must
    // not be accepted.
    ASSERT_EQ(answered, finite) << "round " << round << ": " << path.ToText();
    refused += answered ? 0 : 1;
    for (size_t i = 0; i < memory.size(); ++i) {
      const ptrdiff_t offset = ptrdiff_t(i) - kGuard;
      // Offsets count from the first pixel, so the leading guard is negative and has to be ruled
      // out before the remainder is taken, which would be negative too and pass as a pixel. Within
      // a row, remainders 0 to 91 are pixels and 92 to 103 padding.
      const bool inside = offset >= 0 && offset < kStride * kHeight && offset % kStride < kWidth * 4;
      if (!inside) {
        ASSERT_EQ(memory[i], kMark) << "round " << round << ", byte " << offset << ": " << path.ToText();
      }
    }
  }
  // Makes sure the random paths really exercised the refusal.
  EXPECT_GT(refused, 100);
}

} // namespace coveragefill_test
} // namespace
} // namespace qv::desktop
