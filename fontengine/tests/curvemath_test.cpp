// Curve math: roots, inflections, sub-curves, lengths, smoothness, the
// cubic-to-quadratic fit, joining two segments back into one, extending, and
// defined answers for curves whose points coincide.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/curvemath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace curvemath_test {

using namespace qv::fontengine;

bool Close(const TCoordinatePoint& a, const TCoordinatePoint& b, double eps = 1e-9) {
  return std::fabs(a.X - b.X) <= eps && std::fabs(a.Y - b.Y) <= eps;
}

bool Finite(const TCoordinatePoint& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

TEST(CurveMath, SolveQuadraticCases) {
  const struct {
    double a, b, c;
    bool found;
    std::vector<double> roots;
  } cases[] = {
      {-1, 0, 1, true, {-1, 1}},   // t^2 - 1
      {-1, 2, 0, true, {0.5}},     // linear 2t - 1
      {1, 0, 1, false, {}},        // t^2 + 1
      {0, 0, 0, false, {}},        // nothing to solve
      {1, -2, 1, true, {1, 1}},    // double root
      {0, 0, 1, true, {-0.0}},     // t^2: one root, the other 0/0 is left out
  };
  for (const auto& k : cases) {
    std::vector<double> roots;
    EXPECT_EQ(SolveQuadratic(roots, k.a, k.b, k.c), k.found) << k.a << " " << k.b << " " << k.c;
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, k.roots) << k.a << " " << k.b << " " << k.c;
  }
}

TEST(CurveMath, SplitsSubCurvesAndElevation) {
  const TBezierCubic c{{0, 0}, {10, 40}, {60, 40}, {100, 0}};
  const TCubicSplit s = CubicSplit(c, 0.3);
  EXPECT_TRUE(Close(s[3], CubicPoint(c, 0.3)));
  for (double t : {0.0, 0.25, 0.5, 1.0})
    EXPECT_TRUE(Close(CubicPoint({s[0], s[1], s[2], s[3]}, t), CubicPoint(c, 0.3 * t)));

  // Beyond the ends: the piece from 0 to 2 runs through the curve's own points.
  const TBezierCubic twice = CubicSubCurve(c.PointA, c.PointB, c.PointC, c.PointD, 2, 0);
  for (double t : {0.25, 0.5, 0.9})
    EXPECT_TRUE(Close(CubicPoint(twice, t), CubicPoint(c, 2 * t), 1e-9));

  const TBezierQuadratic q{{0, 0}, {50, 100}, {100, 0}};
  const TBezierQuadratic piece = QuadraticSubCurve(q.PointA, q.PointB, q.PointC, 0.8, 0.2);
  for (double t : {0.0, 0.5, 1.0})
    EXPECT_TRUE(Close(QuadraticPoint(piece, t), QuadraticPoint(q, 0.2 + 0.6 * t)));
  for (auto [to, from] : {std::pair{0.5, 0.7}, {0.5, -0.1}, {1.0, 1.0}}) {
    const TBezierQuadratic d = QuadraticSubCurve(q.PointA, q.PointB, q.PointC, to, from);
    EXPECT_TRUE(Close(d.PointA, QuadraticPoint(q, from)) && Close(d.PointB, d.PointA) && Close(d.PointC, d.PointA));
  }

  const TBezierCubic e = QuadraticToCubic(q.PointA, q.PointB, q.PointC);
  for (double t : {0.1, 0.5, 0.77})
    EXPECT_TRUE(Close(CubicPoint(e, t), QuadraticPoint(q, t)));
}

TEST(CurveMath, InflectionsLengthsAndStraightness) {
  std::vector<double> inflections;
  EXPECT_FALSE(CubicInflections({{0, 0}, {0, 100}, {100, 100}, {100, 0}}, inflections));
  EXPECT_TRUE(CubicInflections({{0, 0}, {50, 100}, {50, -100}, {100, 0}}, inflections));
  ASSERT_EQ(inflections.size(), 1u);
  EXPECT_NEAR(inflections[0], 0.5, 1e-12);

  EXPECT_NEAR(QuadraticLength({{0, 0}, {50, 0}, {100, 0}}), 100, 1e-9);
  // A quarter circle of radius 100 as one cubic.
  EXPECT_NEAR(CubicLength({{100, 0}, {100, 55.228}, {55.228, 100}, {0, 100}}), M_PI * 50, 0.1);

  EXPECT_TRUE(IsStraightQuadratic({{0, 0}, {200, 0}, {100, 0}}));
  EXPECT_TRUE(IsStraightCubic({{0, 0}, {10, 10}, {20, 20}, {30, 30}}));
  // Coincident control points off the line do not make a line.
  EXPECT_FALSE(IsStraightCubic({{0, 0}, {50, 100}, {50, 100}, {100, 0}}));
}

TEST(CurveMath, SmoothnessMirrorAndTurns) {
  EXPECT_EQ(PointSmoothness({0, 0}, {10, 0}, {20, 0}), 2);
  EXPECT_EQ(PointSmoothness({0, 0}, {10, 0}, {30, 0}), 1);
  EXPECT_EQ(PointSmoothness({0, 0}, {10, 0}, {10, 10}), 0);
  EXPECT_EQ(PointSmoothness({10, 0}, {10, 0}, {20, 0}), 0);
  EXPECT_EQ(SmoothHandlePoint({0, 0}, {0.4, 0}, {30, 0}), (TCoordinatePoint{0, 0}));
  EXPECT_EQ(MirrorPoint({10, 10}, {15, 5}), (TCoordinatePoint{5, 15}));
  EXPECT_EQ(NormalizeTurn(10, 20), 170);
  EXPECT_EQ(NormalizeTurn(100, -90), 10);
  EXPECT_EQ(NormalizeTurn(0, 180), 0);
  EXPECT_EQ(PointBeyond({0, 0}, {3, 4}, 5), (TCoordinatePoint{6, 8}));
}

TEST(CurveMath, FitFallbacksOfTheCubicToQuadraticConversion) {
  // No handle at the start: no tangent crossing, the two estimates averaged.
  const TQuadraticFit a = FitQuadraticToCubic({{0, 0}, {0, 0}, {60, 80}, {100, 100}}, 1);
  EXPECT_EQ(a.Control, MidPoint({0, 0}, {40, 70}));
  // Parallel horizontal handles: the end estimate.
  const TQuadraticFit b = FitQuadraticToCubic({{0, 0}, {40, 0}, {60, 100}, {100, 100}}, 1);
  EXPECT_EQ(b.Control, (TCoordinatePoint{40, 100}));
  EXPECT_FALSE(b.Accepted);
  // A quarter circle of radius 100 fits one quadratic at its tangent
  // crossing within 8 units.
  const TBezierCubic quarter{{100, 0}, {100, 55.228}, {55.228, 100}, {0, 100}};
  const TQuadraticFit c = FitQuadraticToCubic(quarter, 8);
  EXPECT_TRUE(c.Accepted);
  EXPECT_TRUE(Close(c.Control, {100, 100}, 1e-9));
  EXPECT_LT(c.Error, 8);
}

TEST(CurveMath, CubicsAppendedAsQuadratics) {
  const struct {
    const char* what;
    TBezierCubic cubic;
    int minimum, maximum;  // points appended
  } cases[] = {
      {"straight", {{0, 0}, {10, 0}, {70, 0}, {100, 0}}, 1, 1},
      {"S-shape", {{0, 0}, {50, 100}, {50, -100}, {100, 0}}, 3, 30},
      {"quarter circle", {{100, 0}, {100, 55.228}, {55.228, 100}, {0, 100}}, 2, 4},
      {"all points equal", {{7, 7}, {7, 7}, {7, 7}, {7, 7}}, 1, 2},
  };
  for (const auto& k : cases) {
    TContour q(bcQuadraticTTF);
    AppendCubicAsQuadratics(q, k.cubic, 1);
    EXPECT_GE(q.Count(), k.minimum) << k.what;
    EXPECT_LE(q.Count(), k.maximum) << k.what;
    EXPECT_TRUE(q[0]->OnCurve) << k.what;
    EXPECT_EQ(q[0]->Coordinate, k.cubic.PointA) << k.what;
    for (const TTrueTypePoint* p : q)
      EXPECT_TRUE(Finite(p->Coordinate)) << k.what;
  }
  // The S-shape is split at its inflection: an on-curve point in the middle.
  TContour s(bcQuadraticTTF);
  AppendCubicAsQuadratics(s, {{0, 0}, {50, 100}, {50, -100}, {100, 0}}, 1);
  EXPECT_TRUE(std::any_of(s.begin() + 1, s.end(), [](const TTrueTypePoint* p) {
    return p->OnCurve && std::fabs(p->Coordinate.X - 50) < 1e-9;
  }));

  const TBezierCubic circle{{100, 0}, {100, 55.228}, {55.228, 100}, {0, 100}};
  const int n = QuadraticCountForCubic(circle, 0.05);
  EXPECT_GT(n, 1);
  EXPECT_EQ(QuadraticCountForCubic(circle, 0.05), n);
  TContour fixed(bcQuadraticTTF);
  AppendCubicAsQuadraticsFixed(fixed, circle, 5, 0.05);
  EXPECT_EQ(fixed.Count(), 6);
}

TEST(CurveMath, CoincidentPointsGiveDefinedAnswers) {
  const TCoordinatePoint p{12.5, -3};
  const TBezierQuadratic q{p, p, p};
  const TBezierCubic c{p, p, p, p};
  EXPECT_EQ(QuadraticNearStart(q), p);
  EXPECT_EQ(CubicNearEnd(c), p);
  EXPECT_EQ(QuadraticLength(q), 0);
  EXPECT_EQ(CubicLength(c), 0);
  std::vector<double> inflections;
  EXPECT_FALSE(CubicInflections(c, inflections));
  const TQuadraticFit fit = FitQuadraticToCubic(c, 1);
  EXPECT_TRUE(fit.Accepted);
  EXPECT_EQ(fit.Control, p);
  EXPECT_EQ(QuadraticCountForCubic(c, 1), 1);
  EXPECT_FALSE(JoinQuadraticsByRatio(p, p, p, p, p).Found);
  EXPECT_FALSE(JoinCubics(c, c, 1).Found);
  const TBezierCubic extended = ExtendCubic(p, p, p, p, {0, 0});
  EXPECT_TRUE(Finite(extended.PointB) && Finite(extended.PointD));

  // A quadratic whose control point is its start still ends near it.
  const TCoordinatePoint near = QuadraticNearStart({{0, 0}, {0, 0}, {100, 0}});
  EXPECT_LT(PointDistance(near, {0, 0}), 0.02);
}

TEST(CurveMath, JoiningSplitSegmentsFindsTheOriginal) {
  // Joins keep a control point inside the box of the ends: curves without
  // extremes between their ends.
  const TBezierQuadratic q{{0, 0}, {40, 80}, {100, 100}};
  const TQuadraticSplit s = QuadraticSplit(q, 0.3);
  const TJoinQuadratics ratio = JoinQuadraticsByRatio(s[0], s[1], s[2], s[3], s[4]);
  EXPECT_TRUE(ratio.Found);
  EXPECT_EQ(ratio.Error, 100);
  EXPECT_TRUE(Close(ratio.Control, q.PointB, 1e-9));
  const TJoinQuadratics checked = JoinQuadraticsChecked(s[0], s[1], s[2], s[3], s[4], false);
  EXPECT_TRUE(checked.Found);
  EXPECT_LT(checked.Error, 0.01);

  const TBezierCubic c{{0, 0}, {20, 60}, {70, 100}, {150, 110}};
  const TCubicSplit split = CubicSplit(c, 0.4);
  const TJoinCubics joined = JoinCubics({split[0], split[1], split[2], split[3]}, {split[3], split[4], split[5], split[6]}, 1);
  EXPECT_TRUE(joined.Found);
  EXPECT_LT(joined.Error, 0.1);
  EXPECT_TRUE(Close(joined.Handle1, c.PointB, 0.5));
  EXPECT_TRUE(Close(joined.Handle2, c.PointC, 0.5));
}

TEST(CurveMath, ExtendingStopsAtTheCircleAroundTheCentre) {
  // The straight quadratic continued to x = 200, cut at the circle of radius
  // 50 around (120, 0): the last crossing is x = 170.
  const TBezierQuadratic q = ExtendQuadratic({0, 0}, {50, 0}, {100, 0}, {120, 0});
  EXPECT_NEAR(q.PointC.X, 170, 0.05);
  EXPECT_EQ(q.PointA, (TCoordinatePoint{0, 0}));
  // No crossing: cut at 0.75 of the doubled range.
  const TBezierCubic c = ExtendCubic({0, 0}, {30, 0}, {70, 0}, {100, 0}, {1000, 1000});
  EXPECT_NEAR(c.PointD.X, CubicPoint({{0, 0}, {30, 0}, {70, 0}, {100, 0}}, 1.5).X, 1e-9);
}

} // namespace curvemath_test
} // namespace
