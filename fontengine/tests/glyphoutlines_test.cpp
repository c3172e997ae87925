// Contours of real fonts against fontTools: point and ink boxes against
// ControlBoundsPen and BoundsPen, directions against the sign of AreaPen,
// the cubic-to-quadratic conversion against dense samples of both curves
// (with fontTools.cu2qu's point counts beside ours), the ray test against a
// point-in-polygon count over flattened outlines, path text parsed back, and
// the stream forms written back byte for byte.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/intersecting.h"
#include "fontengine/geometry/outlinecontours.h"
#include "fontengine/geometry/pathdata.h"
#include "fontengine/tests/glyph_outlines.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {
namespace glyphoutlines_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// One font of each outline kind: DejaVu Sans has quadratic TrueType contours and Nimbus Sans cubic
// CFF ones, so both curve types pass through the checks.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbus = "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

std::vector<TGlyphOutline> Export(const std::filesystem::path& aFont, TGlyphOutlineOptions aOptions = {}) {
  return ExportGlyphOutlines(aFont, aOptions, ::qv::testing::ScratchDir("outlines") / "glyphs.bin");
}

std::string Describe(const TDoubleRect& r) {
  std::ostringstream s;
  s << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
  return s.str();
}

// A tolerance for each edge separately; an edge that is not a number makes the comparison false.
bool Near(const TDoubleRect& a, const TDoubleRect& b, double eps) {
  return std::fabs(a.Left - b.Left) <= eps && std::fabs(a.Top - b.Top) <= eps && std::fabs(a.Right - b.Right) <= eps &&
         std::fabs(a.Bottom - b.Bottom) <= eps;
}

void CheckBoxesAndDirections(const std::vector<TGlyphOutline>& aGlyphs) {
  int contours = 0, mismatches = 0;
  for (const TGlyphOutline& g : aGlyphs) {
    const TOutlineContours& set = *g.Contours;
    // A glyph without an outline, such as the space, has no reference box. Ours must then be the
    // zero rectangle, and there is nothing more to compare.
    if (!g.HasBounds) {
      EXPECT_EQ(set.CalculateContourGlyfBoundings(), TDoubleRect{}) << "glyph " << g.GlyphId;
      continue;
    }
    // The point box takes its edges straight from stored coordinates, so it must match exactly.
    // The ink box needs computed curve extremes and is allowed 1e-4.
    EXPECT_EQ(set.CalculateContourGlyfBoundings(), g.ControlBounds)
        << "glyph " << g.GlyphId << " point box " << Describe(set.CalculateContourGlyfBoundings());
    EXPECT_TRUE(Near(set.CalculateContourVisualBoundings(), g.Bounds, 1e-4))
        << "glyph " << g.GlyphId << " ink box " << Describe(set.CalculateContourVisualBoundings()) << " against "
        << Describe(g.Bounds);
    for (int32_t i = 0; i < set.Count(); ++i) {
      // Fewer than three points enclose no area, so a direction would mean nothing.
      if (set[i]->Count() < 3)
        continue;
      ++contours;
      // With Y pointing up, a negative signed area is clockwise; an area of exactly zero is
      // expected as counter-clockwise. Areas runs parallel to the contours, so both share the
      // index.
      const TContourDirection expected = g.Areas[size_t(i)] < 0 ? cdClockwise : cdCounterClockwise;
      const TContourDirection direction = set[i]->ContourDirection();
      // The first ten mismatches are reported in detail. Later ones are still counted, and the
      // total is checked after the loop.
      if (direction != expected && ++mismatches <= 10)
        ADD_FAILURE() << "glyph " << g.GlyphId << " contour " << i << ": direction " << int(direction)
                      << ", area " << g.Areas[size_t(i)] << ", path " << set[i]->ToPath(false);
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << contours << " contours";
  // Guards against passing on an export that delivered hardly any contours.
  EXPECT_GT(contours, 1000);
}

TEST(GlyphOutlines, BoxesAndDirectionsOfDejaVuSansMatchFontToolsPens) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  CheckBoxesAndDirections(Export(font));
}

TEST(GlyphOutlines, BoxesAndDirectionsOfNimbusSansMatchFontToolsPens) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", kNimbus);
  CheckBoxesAndDirections(Export(font));
}

// --- Independent references: exact curve points, flattened polygons ----------------------------

using TPolyline = std::vector<TCoordinatePoint>;

// Evaluates the Bernstein form directly from the control points, independent of the library's own
// curve code. At t = 0.5 a quadratic weighs its points 0.25, 0.5, 0.25 and a cubic 0.125, 0.375,
// 0.375, 0.125.
TCoordinatePoint Bezier(const TContourSegment& s, double t) {
  const double u = 1 - t;
  switch (s.SegmentType) {
  case stLine: return {u * s.fPoint1.X + t * s.fPoint2.X, u * s.fPoint1.Y + t * s.fPoint2.Y};
  case stQuadratic:
    return {u * u * s.fPoint1.X + 2 * u * t * s.fPoint2.X + t * t * s.fPoint3.X,
            u * u * s.fPoint1.Y + 2 * u * t * s.fPoint2.Y + t * t * s.fPoint3.Y};
  case stCubic:
    return {u * u * u * s.fPoint1.X + 3 * u * u * t * s.fPoint2.X + 3 * u * t * t * s.fPoint3.X + t * t * t * s.fPoint4.X,
            u * u * u * s.fPoint1.Y + 3 * u * u * t * s.fPoint2.Y + 3 * u * t * t * s.fPoint3.Y + t * t * t * s.fPoint4.Y};
  default: return s.fPoint1;
  }
}

// The delivered segments, each sampled at aSteps parameter steps.
TPolyline Flatten(const TContour& aContour, int aSteps) {
  TPolyline polygon;
  aContour.IterateSegments([&](const TContourSegment& s, bool&) {
    // A line needs just its start. For curves the parameter stops short of 1, because the end
    // point is the start of the next segment and would otherwise appear twice: a line and a curve
    // at 64 steps give 65 points.
    const int steps = s.SegmentType == stLine ? 1 : aSteps;
    for (int i = 0; i < steps; ++i)
      polygon.push_back(Bezier(s, double(i) / steps));
  });
  return polygon;
}

// Projects the point onto the line and clamps the parameter to the segment, so beyond an end the
// distance is to that end: (5, 3) against (0, 0) to (3, 0) gives hypot(2, 3), about 3.61. A
// segment of zero length has t = 0 and acts as a point.
double SegmentDistance(const TCoordinatePoint& p, const TCoordinatePoint& a, const TCoordinatePoint& b) {
  const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy));
}

double PolylineDistance(const TCoordinatePoint& p, const TPolyline& aLine, bool aClosed) {
  double best = 1e300;
  const size_t n = aLine.size();
  // A closed line has n edges, the last one leading back to the first point; an open one has n -
  // 1. Adding on the left instead of subtracting from n keeps the unsigned count from wrapping
  // when the line is empty, in which case 1e300 comes back.
  for (size_t i = 0; i + (aClosed ? 0 : 1) < n; ++i)
    best = std::min(best, SegmentDistance(p, aLine[i], aLine[(i + 1) % n]));
  return best;
}

// Even-odd, half-open in Y.
bool InsidePolygon(const TCoordinatePoint& p, const TPolyline& aPolygon) {
  bool inside = false;
  for (size_t i = 0, j = aPolygon.size() - 1; i < aPolygon.size(); j = i++) {
    const TCoordinatePoint &a = aPolygon[i], &b = aPolygon[j];
    // An edge counts when exactly one end lies above the point, so a vertex at the same height is
    // not counted twice. Horizontal edges fail this first test, which also keeps the division away
    // from zero.
    if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
      inside = !inside;
  }
  return inside;
}

// Distance from a point to a curve segment: the nearest of 32 samples, then
// golden-section search between its neighbours.
double CurveDistance(const TCoordinatePoint& p, const TContourSegment& s) {
  // The distance from p as a function of the curve parameter, which the search below minimises.
  auto at = [&](double t) {
    const TCoordinatePoint q = Bezier(s, t);
    return std::hypot(q.X - p.X, q.Y - p.Y);
  };
  int best = 0;
  double bestDistance = at(0);
  for (int i = 1; i <= 32; ++i)
    if (const double d = at(i / 32.0); d < bestDistance)
      best = i, bestDistance = d;
  // The bracket spans the neighbours of the best sample and is cut off at the curve's ends: best 0
  // gives 0 to 1/32, best 10 gives 9/32 to 11/32.
  double lo = std::max(0, best - 1) / 32.0, hi = std::min(32, best + 1) / 32.0;
  constexpr double kGolden = 0.6180339887498949;
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double da = at(a), db = at(b);
  // One probe is reused in each round, so a round costs a single evaluation. The bracket shrinks
  // by 0.618 every time, and 30 rounds take a width of 1/16 down to about 3e-8.
  for (int k = 0; k < 30; ++k) {
    if (da < db) {
      hi = b, b = a, db = da;
      a = hi - kGolden * (hi - lo);
      da = at(a);
    } else {
      lo = a, a = b, da = db;
      b = lo + kGolden * (hi - lo);
      db = at(b);
    }
  }
  // The best sample is kept in the comparison because the probes approach the ends of the bracket
  // without reaching them, and the nearest point may be an end of the curve.
  return std::min({bestDistance, da, db});
}

// Largest distance from either curve to the other, by 100 samples of each
// piece; a sample is measured against the pieces whose box comes near it.
double CurveDeviation(const TContourSegment& aCubic, const std::vector<TContourSegment>& aPieces) {
  auto box = [](const TContourSegment& s) {
    const TCoordinatePoint points[] = {s.fPoint2, s.fPoint3, s.fPoint4};
    TDoubleRect r = DoubleRectFromPoint(s.fPoint1);
    // The number of points added comes from the numeric value of the segment type, so renumbering
    // that enumeration would change the box.
    for (int i = 0; i < int(s.SegmentType) - 1; ++i)
      r = ExtendDoubleRect(r, points[i]);
    // The margin must stay above the tolerance being tested, or pieces that matter would be passed
    // over.
    return TIntersecting::BoundingBoxAddMargin(r, 2);
  };
  std::vector<TDoubleRect> boxes;
  for (const TContourSegment& q : aPieces)
    boxes.push_back(box(q));
  double worst = 0;
  for (int i = 0; i <= 100; ++i) {
    const TCoordinatePoint p = Bezier(aCubic, i / 100.0);
    // A sample outside all the boxes keeps this value and so shows up as a huge deviation instead
    // of being ignored.
    double d = 1e300;
    for (size_t k = 0; k < aPieces.size(); ++k)
      if (TIntersecting::PointInRect(boxes[k], p))
        d = std::min(d, CurveDistance(p, aPieces[k]));
    worst = std::max(worst, d);
  }
  // The opposite direction is needed too: a piece that bulges away from the cubic could go
  // unnoticed as long as the cubic's own samples find something near.
  for (const TContourSegment& q : aPieces)
    for (int i = 0; i <= 100; ++i)
      worst = std::max(worst, CurveDistance(Bezier(q, i / 100.0), aCubic));
  return worst;
}

// Every cubic segment of the CFF glyphs converted on its own: the quadratic
// pieces stay within the tolerance of the cubic both ways. The whole
// contours convert with as many points as we count per segment; the totals
// are printed beside fontTools.cu2qu's for the same tolerance.
TEST(GlyphOutlines, CubicToQuadraticStaysWithinTolerance) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", kNimbus);
  constexpr double kTolerance = 1.0;
  TGlyphOutlineOptions options;
  // Asks the export for cu2qu's point counts at the same tolerance, so that the two totals can be
  // compared.
  options.Cu2qu = kTolerance;
  options.Reference = false;
  const std::vector<TGlyphOutline> glyphs = Export(font, options);
  int64_t cubics = 0, ours = 0, theirs = 0, original = 0;
  double worst = 0;
  for (const TGlyphOutline& g : glyphs)
    for (int32_t i = 0; i < g.Contours->Count(); ++i) {
      const TContour& contour = *(*g.Contours)[i];
      contour.IterateSegments([&](const TContourSegment& s, bool&) {
        if (s.SegmentType != stCubic)
          return;
        ++cubics;
        TContour pieces(bcQuadraticTTF);
        // If it were closed, the contour would deliver an extra segment from its end back to its
        // start, and that would be measured as deviation.
        pieces.SetClosed(false);
        AppendCubicAsQuadratics(pieces, s.ToBezierRecCubic(), kTolerance);
        // The cubic's end point is added here, after the pieces, so that the last quadratic has
        // its end.
        pieces.AddNewCoordinatePoint(s.Point4(), true, {});
        std::vector<TContourSegment> quadratics;
        pieces.IterateSegments([&](const TContourSegment& q, bool&) { quadratics.push_back(q); });
        const double deviation = CurveDeviation(s, quadratics);
        worst = std::max(worst, deviation);
        EXPECT_LE(deviation, kTolerance) << "glyph " << g.GlyphId << " cubic " << s.Point1().X << "," << s.Point1().Y
                                         << " .. " << s.Point4().X << "," << s.Point4().Y;
      });
      TContour converted(bcCubicCFF);
      // The conversion changes a contour in place, so it works on a copy; the original is still
      // needed for its point count and its box.
      converted.Assign(contour);
      converted.SetBezierCurve(bcQuadraticTTF, kTolerance);
      EXPECT_EQ(converted.BezierCurve(), bcQuadraticTTF);
      original += contour.Count();
      ours += converted.Count();
      theirs += g.Cu2quPoints[size_t(i)];
      // Curves that stay within the tolerance cannot move the ink box by more than that.
      EXPECT_TRUE(Near(converted.CalculateVisualBoundingBox(), contour.CalculateVisualBoundingBox(), kTolerance))
          << "glyph " << g.GlyphId << " contour " << i;
    }
  // The totals are for comparison by eye; no expectation ties our count to that of cu2qu.
  std::cout << "cubic to quadratic at tolerance " << kTolerance << ": " << cubics << " cubic segments, " << original
            << " cubic points -> " << ours << " quadratic points (fontTools.cu2qu: " << theirs
            << "); largest deviation " << worst << "\n";
  RecordProperty("QuadraticPoints", std::to_string(ours));
  RecordProperty("Cu2quPoints", std::to_string(theirs));
  EXPECT_GT(cubics, 4000);
}

// Top is the smaller Y here. Boxes that just touch after the margin count as meeting.
bool BoxesMeet(const TDoubleRect& a, const TDoubleRect& b, double aMargin) {
  return a.Left - aMargin <= b.Right && b.Left - aMargin <= a.Right && a.Top - aMargin <= b.Bottom &&
         b.Top - aMargin <= a.Bottom;
}

double PolygonDistance(const TPolyline& a, const TPolyline& b) {
  // Measures vertices against edges both ways, because the nearest vertex may belong to either
  // outline. The cost grows with the product of the point counts, so callers do well to rule out
  // distant boxes first.
  double best = 1e300;
  for (const TCoordinatePoint& p : a)
    best = std::min(best, PolylineDistance(p, b, true));
  for (const TCoordinatePoint& p : b)
    best = std::min(best, PolylineDistance(p, a, true));
  return best;
}

// Points on a grid over each contour's box (off the integer lattice), and
// every two contours of a glyph whose outlines stay apart, against the
// even-odd rule over the flattened outlines.
void CheckRayTestsAndContainment(const std::vector<TGlyphOutline>& aGlyphs, int aGrid) {
  int64_t points = 0, pairs = 0;
  for (const TGlyphOutline& g : aGlyphs) {
    const TOutlineContours& set = *g.Contours;
    // Kept at the same index as the contours and flattened once per glyph, since the pair loop
    // uses them again and again. A contour of fewer than three points still needs its entry to
    // keep the indices aligned.
    std::vector<TPolyline> polygons;
    for (int32_t i = 0; i < set.Count(); ++i)
      polygons.push_back(Flatten(*set[i], 64));
    for (int32_t i = 0; i < set.Count(); ++i) {
      const TContour& c = *set[i];
      if (c.Count() < 3)
        continue;
      const TDoubleRect box = c.CalculateFullBoundingBox();
      for (int gx = 0; gx < aGrid; ++gx)
        for (int gy = 0; gy < aGrid; ++gy) {
          // The cell centres are slanted a little by the other index and then shifted by a
          // fraction, so that points do not line up with each other or with integer coordinates.
          // With a box from 0 to 1000 and a grid of 5, the first X is 100.318 and with gy = 4 it
          // is 125.678.
          const TCoordinatePoint p = {box.Left + (gx + 0.5 + 0.0317 * gy) / aGrid * DoubleRectWidth(box) + 0.318,
                                      box.Top + (gy + 0.5 + 0.0213 * gx) / aGrid * DoubleRectHeight(box) + 0.271};
          // Near the outline the flattened polygon and the true curve may disagree about the side,
          // so points within one unit are left out.
          if (PolylineDistance(p, polygons[size_t(i)], true) < 1)
            continue;
          ++points;
          EXPECT_EQ(c.PointInContourInternally(p, 0), InsidePolygon(p, polygons[size_t(i)]))
              << "glyph " << g.GlyphId << " contour " << i << " point " << p.X << ", " << p.Y;
        }
      for (int32_t j = 0; j < set.Count(); ++j) {
        const TContour& other = *set[j];
        // The tests run from cheap to costly: the distance between polygons is computed only when
        // the boxes meet. Outlines closer than one unit are left out because the polygons cannot
        // settle those cases.
        if (j == i || other.Count() < 3 ||
            !BoxesMeet(box, other.CalculateFullBoundingBox(), 1) ||
            PolygonDistance(polygons[size_t(i)], polygons[size_t(j)]) < 1)
          continue;
        ++pairs;
        // One vertex decides for the whole contour: outlines that do not come near each other
        // cannot be partly inside and partly outside.
        EXPECT_EQ(c.InContour(other), InsidePolygon(polygons[size_t(i)][0], polygons[size_t(j)]))
            << "glyph " << g.GlyphId << " contour " << i << " in contour " << j;
      }
    }
  }
  std::cout << points << " points and " << pairs << " contour pairs checked\n";
  // Both minimums guard against the skips above leaving next to nothing to check.
  EXPECT_GT(points, 1000);
  EXPECT_GT(pairs, 100);
}

TEST(GlyphOutlines, RayTestsAndContainmentAgreeWithPolygonsOfDejaVuSans) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  TGlyphOutlineOptions options;
  options.Limit = 700;
  options.Reference = false;
  CheckRayTestsAndContainment(Export(font, options), 5);
}

TEST(GlyphOutlines, RayTestsAndContainmentAgreeWithPolygonsOfNimbusSans) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", kNimbus);
  TGlyphOutlineOptions options;
  options.Reference = false;
  CheckRayTestsAndContainment(Export(font, options), 5);
}

// Reads the path data the contours write (absolute M, relative l, q and c,
// a letter left out when it repeats, z) into a path.
void ReadPathData(std::string_view aText, TPathData& aPath) {
  size_t i = 0;
  // Kept from one round to the next, so that a number without a letter before it repeats the last
  // command.
  char command = 0;
  TCoordinatePoint current, start;
  auto number = [&]() {
    while (i < aText.size() && aText[i] == ' ')
      ++i;
    // The parse is not bounded by the view itself. Here the view lies inside a longer string,
    // whose closing quote stops it. A minus sign also ends the number before it, so 10-5 reads as
    // two numbers.
    const char* first = aText.data() + i;
    char* last = nullptr;
    const double v = std::strtod(first, &last);
    EXPECT_NE(first, last) << "number expected at " << i << " in " << aText;
    i += size_t(last - first);
    return v;
  };
  // Offsets count from the end of the previous segment, for control points too, so current must
  // not move until the command is complete. From (100, 50), q 10 20 30 0 has its control point at
  // (110, 70) and its end at (130, 50).
  auto relative = [&]() {
    const double x = number();
    return TCoordinatePoint{current.X + x, current.Y + number()};
  };
  auto single = [](const TCoordinatePoint& p) { return TSinglePoint{float(p.X), float(p.Y)}; };
  while (i < aText.size()) {
    if (aText[i] == ' ') {
      ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(aText[i])))
      command = aText[i++];
    switch (command) {
    case 'M':
      // The start is remembered as well, because closing the contour returns to it. X is read
      // before Y, in the order of the text.
      current = start = {number(), 0};
      current.Y = start.Y = number();
      aPath.MoveTo(single(current));
      break;
    case 'l': {
      const TCoordinatePoint end = relative();
      aPath.LineTo(single(end));
      current = end;
      break;
    }
    case 'q': {
      const TCoordinatePoint control = relative(), end = relative();
      aPath.QuadCurveTo(single(control), single(end));
      current = end;
      break;
    }
    case 'c': {
      const TCoordinatePoint c1 = relative(), c2 = relative(), end = relative();
      aPath.CurveTo(single(c1), single(c2), single(end));
      current = end;
      break;
    }
    case 'z':
      aPath.ClosePath();
      // After closing, the position is the start of the contour again. Clearing the command means
      // that a number following z is reported instead of repeating it.
      current = start;
      command = 0;
      break;
    default: ADD_FAILURE() << "unexpected text at " << i << " in " << aText; return;
    }
  }
}

// What the path text must give back: the delivered segments' points rounded.
void ExpectedPath(const TContour& aContour, TPathData& aPath) {
  // Points are rounded as absolute positions, while the reader adds up offsets. The two agree only
  // if the written offsets lead from one rounded point to the next; rounding the offsets
  // themselves would let errors add up along the contour.
  auto r = [](const TCoordinatePoint& p) {
    const TCoordinatePoint q = RoundCoordinatePoint(p);
    return TSinglePoint{float(q.X), float(q.Y)};
  };
  aContour.IterateSegments([&](const TContourSegment& s, bool&) {
    // Tested before the segment and the last flag after it, so a contour of one segment gets both
    // its move and its close. An open contour gets no close.
    if (s.fIsFirst)
      aPath.MoveTo(r(s.Point1()));
    if (s.SegmentType == stLine)
      aPath.LineTo(r(s.Point2()));
    else if (s.SegmentType == stQuadratic)
      aPath.QuadCurveTo(r(s.Point2()), r(s.Point3()));
    else if (s.SegmentType == stCubic)
      aPath.CurveTo(r(s.Point2()), r(s.Point3()), r(s.Point4()));
    if (s.fIsLast && aContour.Closed())
      aPath.ClosePath();
  });
}

void CheckPathTextParsesBack(const std::vector<TGlyphOutline>& aGlyphs) {
  int checked = 0;
  for (const TGlyphOutline& g : aGlyphs) {
    const std::string element = g.Contours->ToPath(false, "");
    // Both ends are asserted before the text is cut, since the lengths used below rely on them.
    ASSERT_EQ(element.rfind("<path d=\"", 0), 0u) << element;
    ASSERT_TRUE(element.ends_with("\" />")) << element;
    TRecordingPathData parsed, expected;
    // The opening part has 9 characters and the closing part 4, so 13 go in total and the path
    // data remains.
    ReadPathData(std::string_view(element).substr(9, element.size() - 13), parsed);
    // The contours of a glyph share one element, so they are collected into one expected path in
    // the same order.
    for (int32_t i = 0; i < g.Contours->Count(); ++i)
      ExpectedPath(*(*g.Contours)[i], expected);
    ASSERT_EQ(parsed.ToText(), expected.ToText()) << "glyph " << g.GlyphId << ": " << element;
    checked += g.Contours->Count();
  }
  EXPECT_GT(checked, 1000);
}

TEST(GlyphOutlines, PathTextOfEveryGlyphParsesBackToItsPoints) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  QV_CORPUS_FILE(nimbus, "fonts-urw-base35", kNimbus);
  TGlyphOutlineOptions options;
  options.Reference = false;
  CheckPathTextParsesBack(Export(dejavu, options));
  CheckPathTextParsesBack(Export(nimbus, options));
}

// The export file holds every contour in the project-stream form: written
// back with the same framing it is the same file, byte for byte; each
// contour also goes through the element-stream form and back unchanged.
TEST(GlyphOutlines, StreamFormsOfEveryContourWriteBackByteForByte) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  QV_CORPUS_FILE(nimbus, "fonts-urw-base35", kNimbus);
  for (const std::filesystem::path& font : {dejavu, nimbus}) {
    const std::filesystem::path file = ::qv::testing::ScratchDir("streams") / "glyphs.bin";
    // The default options are used because the boxes, areas and point counts are written back
    // below along with the contours.
    const std::vector<TGlyphOutline> glyphs = ExportGlyphOutlines(font, {}, file);
    TMemoryStream written;
    // The header and the fields that follow must be written in the order and widths of the export
    // file; a single difference shifts everything after it.
    written.WriteBuffer("QVGO", 4);
    WriteCardinal(written, 1);
    WriteCardinal(written, uint32_t(glyphs.size()));
    for (const TGlyphOutline& g : glyphs) {
      WriteInt32(written, g.GlyphId);
      WriteInt32(written, g.Contours->Count());
      WriteByte(written, g.HasBounds);
      // Both boxes are written even when HasBounds is false, so the space they take up does not
      // depend on it.
      for (const TDoubleRect& r : {g.ControlBounds, g.Bounds})
        for (double v : {r.Left, r.Top, r.Right, r.Bottom})
          WriteDouble(written, v);
      for (int32_t i = 0; i < g.Contours->Count(); ++i) {
        // The area and the point count come before the contour they belong to.
        WriteDouble(written, g.Areas[size_t(i)]);
        WriteInt32(written, g.Cu2quPoints[size_t(i)]);
        const TContour& c = *(*g.Contours)[i];
        c.SaveToProjectStream(written);

        TMemoryStream element, again;
        c.SaveToStream(element);
        // The size depends on the point count alone: four points take 5 + 68 = 73 bytes.
        ASSERT_EQ(element.Size(), 5 + 17 * c.Count());
        // Writing leaves the position at the end, so without this the load would start there.
        element.SetPosition(0);
        // Created as quadratic for both fonts; for the cubic contours of Nimbus Sans the load must
        // still lead to the same bytes when saved again.
        TContour read(bcQuadraticTTF);
        read.LoadFromStream(element);
        // The load must use up the stream exactly, or whatever is stored behind a contour would be
        // read from the wrong place.
        EXPECT_EQ(element.Position(), element.Size());
        read.SaveToStream(again);
        ASSERT_TRUE(SameMemoryStreams(element, again)) << "glyph " << g.GlyphId << " contour " << i;
      }
    }
    TMemoryStream original;
    // The export is read back as raw bytes, so that what is compared did not pass through the
    // reading code.
    original.LoadFromFile(file.string());
    EXPECT_TRUE(SameMemoryStreams(written, original)) << font;
  }
}

} // namespace glyphoutlines_test
} // namespace
