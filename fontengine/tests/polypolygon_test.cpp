// The polygon set: contours flattened into integer device polygons (start
// points, implied points, straight curves, transforms, buffer growth), the
// exact transformed box, and the distance between contours measured on
// their polygons.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/curvemath.h"
#include "fontengine/geometry/outlinecontours.h"
#include "fontengine/geometry/polypolygon.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace polypolygon_test {

using namespace qv;
using namespace qv::fontengine;

struct P {
  double X, Y;
  bool On;
};

std::unique_ptr<TContour> Make(std::initializer_list<P> aPoints, TBezierCurve aKind = bcQuadraticTTF) {
  auto c = std::make_unique<TContour>(aKind);
  for (const P& p : aPoints)
    c->AddNewPointDouble(p.X, p.Y, p.On);
  return c;
}

// The identity transform (the fields start at zero).
void Identity(TPolyPolyGon& s) {
  s.Scale = 1;
  s.xscale = s.yscale = 1;
}

std::vector<TIntPoint> Stored(const TPolyPolyGon& s) {
  return {s.PolysArray.begin(), s.PolysArray.begin() + s.NumberOfPoints()};
}

TEST(PolygonSet, ContoursBecomeDevicePolygons) {
  struct TCase {
    const char* Name;
    std::unique_ptr<TContour> Contour;
    std::vector<TIntPoint> Expected; // Y flipped
  };
  TCase cases[] = {
      {"one point", Make({{5, 5, true}}), {}},
      {"square", Make({{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}}),
       {{0, 0}, {0, -100}, {100, -100}, {100, 0}}},
      // Point 0 is off-curve: the walk starts at the last point, ends there
      // and adds it again on its way back to point 0; the straight curve
      // over point 0 adds its start only.
      {"square starting at its last point",
       Make({{0, 150, false}, {0, 200, true}, {100, 200, true}, {100, 100, true}, {0, 100, true}}),
       {{0, -100}, {0, -200}, {100, -200}, {100, -100}, {0, -100}}},
      {"straight curve", Make({{0, 0, true}, {50, 0, false}, {100, 0, true}, {100, 100, true}}),
       {{0, 0}, {100, 0}, {100, -100}}},
      {"two points", Make({{0, 0, true}, {30, 40, true}}), {{0, 0}, {30, -40}}},
  };
  for (TCase& c : cases) {
    TPolyPolyGon s;
    Identity(s);
    s.AddOutlines(*c.Contour, 1);
    EXPECT_EQ(Stored(s), c.Expected) << c.Name;
    EXPECT_EQ(s.NumberOfPolygons(), c.Expected.empty() ? 0 : 1) << c.Name;
    if (!c.Expected.empty()) {
      EXPECT_EQ(s.PolyCountsArray, std::vector<int32_t>{int32_t(c.Expected.size())}) << c.Name;
    }
  }

  // Two polygons in one set; closing appends the set's very first point.
  TPolyPolyGon s;
  Identity(s);
  s.AddOutlines(*cases[1].Contour, 1);
  s.AddOutlines(*cases[4].Contour, 1);
  s.CloseOutline();
  EXPECT_EQ(s.PolyCountsArray, (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(s.PolysArray[6], (TIntPoint{0, 0}));
  s.Clear();
  EXPECT_EQ(s.NumberOfPoints(), 0);
  EXPECT_EQ(s.NumberOfPolygons(), 0);
  EXPECT_EQ(s.BufferSize(), 0);
  s.CloseOutline();
  EXPECT_EQ(s.NumberOfPoints(), 0);
}

TEST(PolygonSet, CurvesAreHalvedInOrderUntilPiecesAreShort) {
  // A quarter of a circle of radius 1000 drawn by one quadratic, and a
  // contour of off-curve points only (its start is an implied point).
  const TCoordinatePoint a{1000, 0}, c{1000, 1000}, b{0, 1000};
  auto quarter = Make({{a.X, a.Y, true}, {c.X, c.Y, false}, {b.X, b.Y, true}, {0, 0, true}});
  auto offs = Make({{0, 0, false}, {0, 400, false}, {400, 400, false}, {400, 0, false}});
  for (double scale : {0.1, 1.0, 4.0}) {
    TPolyPolyGon s;
    Identity(s);
    s.Scale = scale;
    s.AddOutlines(*quarter, 1);
    const std::vector<TIntPoint> pts = Stored(s);
    ASSERT_GE(pts.size(), 3u) << scale;
    EXPECT_EQ(pts.front(), (TIntPoint{int32_t(std::lround(1000 * scale)), 0}));
    // Points on the curve (within the rounding to device units) in curve
    // order (X falls).
    double maxPiece = 0;
    for (size_t i = 0; i + 2 < pts.size(); ++i) {
      EXPECT_GE(pts[i].X, pts[i + 1].X) << scale;
      maxPiece = std::max(maxPiece, std::hypot(pts[i + 1].X - pts[i].X, pts[i + 1].Y - pts[i].Y));
      double nearest = 1e9;
      for (int k = 0; k <= 32000; ++k) {
        const TCoordinatePoint q = QuadraticPoint(a, c, b, k / 32000.0);
        nearest = std::min(nearest, std::hypot(q.X * scale - pts[i].X, -q.Y * scale - pts[i].Y));
      }
      EXPECT_LT(nearest, 0.75) << scale << " point " << i;
    }
    // The angle test ends the halving once a piece is nearly straight: the
    // flat middle of the curve at the largest scale gets the longest pieces.
    EXPECT_LT(maxPiece, 50) << scale;
    // Finer at a larger scale.
    if (scale == 4.0) {
      EXPECT_GT(pts.size(), 20u);
    }

    TPolyPolyGon o;
    Identity(o);
    o.AddOutlines(*offs, 1);
    const std::vector<TIntPoint> op = Stored(o);
    ASSERT_FALSE(op.empty());
    EXPECT_EQ(op.front(), (TIntPoint{200, 0})); // midpoint of the last and the first point
  }
}

TEST(PolygonSet, TransformRoundingAndBufferGrowth) {
  auto one = Make({{0.6, 1.4, true}, {10.4, 1.4, true}});
  struct TCase {
    const char* Name;
    TIntPoint Origin;
    double Scale, X, Y, S01, S10;
    int32_t OffX, OffY;
    TIntPoint First, Second;
  };
  const TCase cases[] = {
      // Font units are rounded before scaling: (1, 1) and (10, 1).
      {"scaled", {0, 0}, 10, 1, 1, 0, 0, 0, 0, {10, -10}, {100, -10}},
      {"origin and offsets", {50, 60}, 2, 1, 1, 0, 0, 5, -3, {62, 64}, {80, 64}},
      {"component scales", {0, 0}, 1, 2, 3, 0, 0, 0, 0, {2, -3}, {20, -3}},
      // With both cross terms set, x and y come from the other coordinate.
      {"cross terms", {0, 0}, 1, 1, 1, 3, 2, 0, 0, {2, -3}, {2, -30}},
  };
  for (const TCase& c : cases) {
    TPolyPolyGon s;
    s.Origin = c.Origin;
    s.Scale = c.Scale;
    s.xscale = c.X;
    s.yscale = c.Y;
    s.scale01 = c.S01;
    s.scale10 = c.S10;
    s.OffsetX = c.OffX;
    s.OffsetY = c.OffY;
    s.AddOutlines(*one, 1);
    ASSERT_EQ(s.NumberOfPoints(), 2) << c.Name;
    EXPECT_EQ(s.PolysArray[0], c.First) << c.Name;
    EXPECT_EQ(s.PolysArray[1], c.Second) << c.Name;
  }

  TContour many(bcQuadraticTTF);
  for (int i = 0; i < 5001; ++i)
    many.AddNewPointDouble(i, (i % 2) * 10, true);
  TPolyPolyGon s;
  Identity(s);
  s.AddOutlines(many, 1);
  EXPECT_EQ(s.NumberOfPoints(), 5001);
  EXPECT_EQ(s.BufferSize(), 2 * TPolyPolyGon::kBufferStep);
  EXPECT_EQ(s.PolysArray.size(), size_t(s.BufferSize()));
}

TEST(PolygonSet, BoundingRectangleOfTheTransformedContour) {
  // Extremes inside curves, coordinates with fractions (not rounded here).
  TContour ellipse(bcQuadraticTTF);
  ellipse.AsEllipse(10.25, -20.5, 300, 120);
  auto peak = Make({{0, 0, true}, {30.5, 200, false}, {100, 0, true}});
  for (TContour* c : {&ellipse, peak.get()}) {
    TPolyPolyGon s;
    Identity(s);
    const TDoubleRect box = s.CalculateBoundingRect(*c);
    const TDoubleRect ink = c->CalculateVisualBoundingBox();
    EXPECT_NEAR(box.Left, ink.Left, 0.01);
    EXPECT_NEAR(box.Right, ink.Right, 0.01);
    EXPECT_NEAR(box.Top, std::min(ink.Top, ink.Bottom), 0.01);
    EXPECT_NEAR(box.Bottom, std::max(ink.Top, ink.Bottom), 0.01);
    EXPECT_TRUE(s.CalculateExactBounding);
  }
  TContour empty(bcQuadraticTTF);
  TPolyPolyGon s;
  Identity(s);
  const TDoubleRect none = s.CalculateBoundingRect(empty);
  EXPECT_EQ(none.Left, 0);
  EXPECT_EQ(none.Right, 0);
  EXPECT_EQ(none.Top, 0);
  EXPECT_EQ(none.Bottom, 0);
  auto dot = Make({{7.5, -3.25, true}});
  const TDoubleRect point = s.CalculateBoundingRect(*dot);
  EXPECT_EQ(point.Left, 7.5);
  EXPECT_EQ(point.Right, 7.5);
  EXPECT_EQ(point.Top, -3.25);
  EXPECT_EQ(point.Bottom, -3.25);
}

TEST(PolygonSet, DistanceBetweenContoursOnTheirPolygons) {
  auto square = [](double x, double y, double side) {
    return Make({{x, y, true}, {x, y + side, true}, {x + side, y + side, true}, {x + side, y, true}});
  };
  auto circle = [](double cx, double cy, double r, TBezierCurve aKind) {
    auto c = std::make_unique<TContour>(aKind);
    c->AsEllipse(cx, cy, r, r);
    return c;
  };
  struct TCase {
    const char* Name;
    std::unique_ptr<TContour> A, B;
    double Expected, Tolerance;
  };
  TCase cases[] = {
      {"squares side by side", square(0, 0, 100), square(150, 0, 100), 50, 0},
      {"square in a square", square(0, 0, 400), square(100, 150, 100), std::hypot(100, 150), 1e-9},
      // Curves flattened to pieces of about 10 units: vertices near the gap.
      {"circles", circle(0, 0, 100, bcQuadraticTTF), circle(300, 0, 100, bcQuadraticTTF), 100, 1.5},
      // Cubic control points are taken as quadratic ones: the polygon is
      // not that of the cubic circle, but the on-curve points still count.
      {"cubic circles", circle(0, 0, 100, bcCubicCFF), circle(300, 0, 100, bcCubicCFF), 100, 1.5},
      {"a point", square(0, 0, 100), Make({{300, 0, true}}), -1, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_NEAR(c.A->DistanceBetweenContours(*c.B), c.Expected, c.Tolerance) << c.Name;
    EXPECT_NEAR(c.B->DistanceBetweenContours(*c.A), c.Expected, c.Tolerance) << c.Name << " reversed";
  }

  TOutlineContours set;
  set.Add(square(0, 0, 100));
  set.Add(square(500, 0, 100));
  set.Add(Make({{130, 0, true}}));
  set.Add(square(0, 130, 100));
  EXPECT_DOUBLE_EQ(set.CalculateMinDistanceBetweenContours(0), 30);
  EXPECT_DOUBLE_EQ(set.CalculateMinDistanceBetweenContours(1), 400);
  EXPECT_DOUBLE_EQ(set.CalculateMinDistanceBetweenContours(3), 30);
  EXPECT_DOUBLE_EQ(set.CalculateMinDistanceBetweenContours(2), -1);
  TOutlineContours alone;
  alone.Add(square(0, 0, 100));
  EXPECT_DOUBLE_EQ(alone.CalculateMinDistanceBetweenContours(0), -1);
}

} // namespace polypolygon_test
} // namespace
