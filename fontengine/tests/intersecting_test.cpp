// The geometry library: tolerant comparisons, boxes, lines, extremes and
// nearest points; crossings of lines and curves and of two curves against
// their analytic answers (crossing, tangent, overlapping, disjoint), circle
// crossings, the match collections, and degenerate input.
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace intersecting_test {

using namespace qv::fontengine;

// The tolerance holds for each axis on its own and includes the bound, so two points can be up to
// eps times the square root of 2 apart and still pass. A NaN coordinate makes the comparison
// false, so it fails the check.
bool Close(const TCoordinatePoint& a, const TCoordinatePoint& b, double eps) {
  return std::fabs(a.X - b.X) <= eps && std::fabs(a.Y - b.Y) <= eps;
}

// For results on degenerate curves, where the test fixes no exact t: it rejects the NaN or
// infinity that a division by a zero length or derivative would leave behind.
bool Finite(const TCoordinatePoint& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// y = 200 t (1 - t) over x = 100 t: an arch of height 50.
const TBezierQuadratic kArch{{0, 0}, {50, 100}, {100, 0}};
// y = 300 t (1 - t), x = 300 t^2 - 200 t^3: an arch of height 75.
const TBezierCubic kCubicArch{{0, 0}, {0, 100}, {100, 100}, {100, 0}};

// A sign of -1 gives the smaller root and +1 the larger. c must not exceed 0.25, or the square
// root is NaN; at 0.25 both roots meet at 0.5, the tangent case. A height h on kArch gives c = h /
// 200, on kCubicArch c = h / 300.
double Root(double sign, double c) { return (1 + sign * std::sqrt(1 - 4 * c)) / 2; }  // t^2 - t + c = 0
// x is linear in t because the control point's x, 50, is midway between the ends. A point on the
// arch therefore gives its own t back as x / 100.
TCoordinatePoint ArchAt(double t) { return {100 * t, 200 * t * (1 - t)}; }
// Here x is not linear in t, so t cannot be read off x except by symmetry: t = 0.5 gives (75 - 25,
// 75) = (50, 75), the top.
TCoordinatePoint CubicArchAt(double t) { return {300 * t * t - 200 * t * t * t, 300 * t * (1 - t)}; }

// One analytic crossing. t belongs to the first curve passed in, and lists of these stand in
// ascending t because they are compared index by index.
struct Expected {
  double t;
  TCoordinatePoint point;
};

TEST(GeometryLibrary, ComparisonsAndBoxes) {
  // The two angles are 359.9994 apart as numbers but only 0.0006 degrees apart across the wrap at
  // 180; the next pair is 3 degrees apart the same way.
  EXPECT_TRUE(TIntersecting::SameAngle(-179.9995, 179.9999));
  EXPECT_FALSE(TIntersecting::SameAngle(-178, 179));
  // A difference equal to the tolerance no longer counts as the same point.
  EXPECT_FALSE(TIntersecting::SamePoint({0, 0}, {0.001, 0}, 0.001));
  EXPECT_TRUE(TIntersecting::SamePointEx({0, 0}, {0.0009, -0.0009}));
  // 0.4 and 2.4 round to 0 and 2, so the halves must go to the even neighbour: 0.5 to 0 and 1.5 to
  // 2. Rounding halves up would give 1 and break this.
  EXPECT_TRUE(TIntersecting::SameRoundedPoint({0.5, 1.5}, {0.4, 2.4}));
  // Boxes that share only the edge x = 10 overlap; a gap of 0.001 is enough to part them.
  EXPECT_TRUE(TIntersecting::OverlappingBoundingBoxesReal({0, 0, 10, 10}, {10, 0, 20, 10}));
  EXPECT_FALSE(TIntersecting::OverlappingBoundingBoxesReal({0, 0, 10, 10}, {10.001, 0, 20, 10}));
  // The rectangle's corners are given in reverse order and still work; x = -0.5 lies outside but
  // within the margin of 1.
  EXPECT_TRUE(TIntersecting::PointInRectMargin({10, 10, 0, 0}, {-0.5, 5}, 1));
  EXPECT_TRUE(TIntersecting::PointOnBoundingRect({0, 0, 10, 10}, {5, 10.05}, 0.1));
  // Each axis is clamped separately: -3 goes to 0 and 12 to 10.
  EXPECT_EQ(TIntersecting::ForcePointInBoundingBox({0, 0, 10, 10}, {-3, 12}), (TCoordinatePoint{0, 10}));

  // The tight box of an S-shaped cubic includes both bulges.
  const TDoubleRect s = TIntersecting::MakeBoundingBoxFromCubic({0, 0}, {50, 100}, {50, -100}, {100, 0});
  // y = 300 t (1 - t)(1 - 2t) has its extremes at t = (1 ± 1/√3) / 2, where t (1 - t) = 1/6, which
  // gives ±28.8675. Bottom is the larger y in these rectangles. The control points alone would
  // give ±100.
  EXPECT_NEAR(s.Bottom, 28.8675, 1e-4);
  EXPECT_NEAR(s.Top, -28.8675, 1e-4);
  EXPECT_EQ(TIntersecting::MakeBoundingBoxFromQuadratic(kArch), (TDoubleRect{0, 0, 100, 50}));

  TExtremes extremes;
  // The control point is the midpoint of the ends, so x and y change at a constant rate and
  // neither has an extreme.
  TIntersecting::CalcExtremesQuadratic(extremes, {{0, 0}, {50, 50}, {100, 100}});
  EXPECT_TRUE(extremes.empty());
  TIntersecting::CalcExtremesCubic(extremes, {0, 0}, {50, 100}, {50, -100}, {100, 0});
  // Both come from y, at t of about 0.211 and 0.789; x rises all the way from 0 to 100 and adds
  // none.
  EXPECT_EQ(extremes.size(), 2u);
  EXPECT_TRUE(std::is_sorted(extremes.begin(), extremes.end()));
}

TEST(GeometryLibrary, LinesAndNearestPoints) {
  TCoordinatePoint cross;
  const TCoordinateList none;
  EXPECT_TRUE(TIntersecting::IntersectingLines({TCoordinatePoint{0, 0}, {10, 10}}, {TCoordinatePoint{10, 10}, {20, 0}},
                                               &none, cross));
  EXPECT_EQ(cross, (TCoordinatePoint{10, 10}));
  TCoordinateList shared;
  shared.Add({10, 10});
  // The same two lines as above, but their only crossing is now in the list of excluded points, so
  // nothing is found.
  EXPECT_FALSE(TIntersecting::IntersectingLines({TCoordinatePoint{0, 0}, {10, 10}},
                                                {TCoordinatePoint{10, 10}, {20, 0}}, &shared, cross));
  // Collinear and overlapping: the start of the overlap.
  EXPECT_TRUE(TIntersecting::IntersectingLines({TCoordinatePoint{0, 0}, {10, 0}}, {TCoordinatePoint{15, 0}, {5, 0}},
                                               nullptr, cross));
  // The lines share x from 5 to 10. The second runs right to left, so the point reported is where
  // the overlap begins along the first line.
  EXPECT_EQ(cross, (TCoordinatePoint{5, 0}));
  EXPECT_FALSE(TIntersecting::IntersectingLines({TCoordinatePoint{0, 0}, {10, 0}}, {TCoordinatePoint{0, 1}, {10, 1}},
                                                nullptr, cross));
  // A line of length 0 meets another line only where it lies on it.
  EXPECT_FALSE(TIntersecting::IntersectingLines({TCoordinatePoint{5, 5}, {5, 5}}, {TCoordinatePoint{0, 0}, {10, 0}},
                                                nullptr, cross));
  EXPECT_TRUE(TIntersecting::IntersectingLines({TCoordinatePoint{5, 0}, {5, 0}}, {TCoordinatePoint{0, 0}, {10, 0}},
                                               nullptr, cross));
  EXPECT_EQ(cross, (TCoordinatePoint{5, 0}));

  EXPECT_EQ(TIntersecting::DistancePointToLine({3, 4}, {TCoordinatePoint{0, 0}, {0, 10}}), 3);
  EXPECT_NEAR(TIntersecting::DistancePointToLine({0, 10}, {TCoordinatePoint{0, 0}, {10, 10}}), std::sqrt(50.0), 1e-12);
  // The point lies on the line's extension, where the distance to an endless line would be 0. The
  // Ex variant measures to the nearest end of the segment instead, (10, 0), and to the single
  // point when the length is 0.
  EXPECT_EQ(TIntersecting::DistancePointToLineEx({20, 0}, {TCoordinatePoint{0, 0}, {10, 0}}), 10);
  EXPECT_EQ(TIntersecting::DistancePointToLineEx({3, 4}, {TCoordinatePoint{0, 0}, {0, 0}}), 5);
  TLineDouble segment{};
  // The input is only 1 long; it gives the line's direction, and the result reaches the far edge
  // of the rectangle at x = 10.
  EXPECT_TRUE(TIntersecting::SegmentInRect({TCoordinatePoint{0, 5}, {1, 5}}, {0, 0, 10, 10}, segment));
  EXPECT_EQ(segment[0], (TCoordinatePoint{0, 5}));
  EXPECT_EQ(segment[1], (TCoordinatePoint{10, 5}));

  // The 3 limits how far away a nearest point may be: the point 2 above the line is found, the one
  // 5 above it is not.
  const auto onLine = TIntersecting::FindNearestPointOnLine({TCoordinatePoint{0, 0}, {10, 0}}, {4, 2}, 3, {});
  EXPECT_TRUE(onLine.Found);
  EXPECT_EQ(onLine.PointOnCurve, (TCoordinatePoint{4, 0}));
  EXPECT_FALSE(TIntersecting::FindNearestPointOnLine({TCoordinatePoint{0, 0}, {10, 0}}, {4, 5}, 3, {}).Found);

  // The point stands 2 above the arch's top at (50, 50), so the nearest t is 0.5.
  const auto q = TIntersecting::FindNearestPointOnBezier(kArch, {50, 52}, 0, 1, {});
  EXPECT_TRUE(q.Found);
  EXPECT_NEAR(q.TPossible, 0.5, 1e-9);
  EXPECT_NEAR(q.Distance, 2, 1e-9);
  const auto c = TIntersecting::FindNearestPointOnBezierCubic(kCubicArch, {50, 76}, 0, 1, {});
  EXPECT_TRUE(c.Found);
  EXPECT_NEAR(c.T, 0.5, 1e-4);
  EXPECT_NEAR(c.Distance, 1, 1e-6);
  // The last argument is a result to start from. The arch's top is 35 from (50, 110), yet the
  // seeded 42 comes back, so a returned Distance can be the caller's own value rather than a
  // distance to the curve.
  TNearestPointOnBezierCubicResult start;
  start.Distance = 42;
  EXPECT_EQ(TIntersecting::FindNearestPointOnBezierCubic(kCubicArch, {50, 110}, 0, 1, start).Distance, 42);
  // A curve that is a single point: its nearest point is that point.
  const auto point = TIntersecting::FindNearestPointOnBezier({{1, 1}, {1, 1}, {1, 1}}, {2, 1}, 0, 1, {});
  EXPECT_TRUE(point.Found);
  EXPECT_EQ(point.Distance, 1);
}

TEST(GeometryLibrary, FlatnessAndHalving) {
  // The control points are perfectly straight in all four cases, so straightness alone does not
  // decide. For the quadratic a larger second argument is the stricter one; for the cubic the same
  // argument fails points 1 apart and accepts points 0.001 apart.
  EXPECT_FALSE(TIntersecting::Flat({{0, 0}, {50, 0}, {100, 0}}, 0.02));
  EXPECT_TRUE(TIntersecting::Flat({{0, 0}, {50, 0}, {100, 0}}, 0.01));
  EXPECT_FALSE(TIntersecting::FlatCubic({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.001));
  EXPECT_TRUE(TIntersecting::FlatCubic({{0, 0}, {0.001, 0}, {0.002, 0}, {0.003, 0}}, 0.001));
  TBezierCubic left, right;
  TIntersecting::SubDivideBezierCubic(kCubicArch, left, right);
  // Halving at t = 0.5 gives (0 + 3 · 0 + 3 · 100 + 100) / 8 = 50 and (3 · 100 + 3 · 100) / 8 =
  // 75. Both halves must hold exactly this point, or a chain of pieces would have gaps.
  EXPECT_EQ(left.PointD, (TCoordinatePoint{50, 75}));
  EXPECT_EQ(right.PointA, left.PointD);
  EXPECT_TRUE(TIntersecting::HasDegenerateControlPoints(TBezierQuadratic{{0, 0}, {0, 0.0005}, {10, 0}}));
  // The third point is the join of two curves. Control points on opposite sides of it make an S,
  // an inflection; with (150, 50) both arches bulge the same way and there is none.
  EXPECT_TRUE(TIntersecting::IsInflection({0, 0}, {50, 50}, {100, 0}, {150, -50}, {200, 0}));
  EXPECT_FALSE(TIntersecting::IsInflection({0, 0}, {50, 50}, {100, 0}, {150, 50}, {200, 0}));
}

TEST(GeometryLibrary, LinesCrossingCurvesGiveTheAnalyticAnswers) {
  // 200 t (1 - t) = 25 gives c = 0.125 and t of about 0.146 and 0.854.
  const double a = Root(-1, 0.125), b = Root(1, 0.125);  // y = 25 on the arch
  const double c = Root(-1, 0.2), d = Root(1, 0.2);      // y = 60 on the cubic arch
  const struct {
    const char* what;
    bool cubic;
    TLineDouble line;
    std::vector<Expected> expected;
  } cases[] = {
      {"crossing twice", false, {TCoordinatePoint{-10, 25}, {110, 25}}, {{a, ArchAt(a)}, {b, ArchAt(b)}}},
      {"crossing once", false, {TCoordinatePoint{30, -10}, {30, 100}}, {{0.3, ArchAt(0.3)}}},
      {"tangent at the top", false, {TCoordinatePoint{-10, 50}, {110, 50}}, {{0.5, ArchAt(0.5)}}},
      {"disjoint", false, {TCoordinatePoint{-10, 60}, {110, 60}}, {}},
      {"through the start", false, {TCoordinatePoint{0, 0}, {-20, 30}}, {{0, {0, 0}}}},
      {"cubic crossing twice", true, {TCoordinatePoint{-10, 60}, {110, 60}}, {{c, CubicArchAt(c)}, {d, CubicArchAt(d)}}},
      {"cubic crossing a long line", true, {TCoordinatePoint{50, -5000000}, {50, 5000000}}, {{0.5, {50, 75}}}},
      {"cubic tangent", true, {TCoordinatePoint{0, 75}, {100, 75}}, {{0.5, {50, 75}}}},
      {"cubic disjoint", true, {TCoordinatePoint{0, 80}, {100, 200}}, {}},
  };
  for (const auto& k : cases) {
    // A fresh collection for each case, since matches in one collection merge with and displace
    // each other.
    TIntersectingLineBezier matches;
    if (k.cubic)
      TIntersecting::IntersectingBezierCubicWithDoubleLine(kCubicArch, k.line, nullptr, nullptr, matches);
    else
      TIntersecting::IntersectingBezierWithDoubleLine(kArch, k.line, nullptr, nullptr, matches);
    // Stops the test on a wrong count, because the loop below indexes Match by the expected list.
    // The loop also relies on the matches standing in ascending t.
    ASSERT_EQ(matches.Match.size(), k.expected.size()) << k.what;
    for (size_t i = 0; i < k.expected.size(); ++i) {
      // On the arch 0.01 in t is a whole unit in x, so the point comparison below is the tighter
      // check.
      EXPECT_NEAR(matches.Match[i].CrossT, k.expected[i].t, 0.01) << k.what;
      EXPECT_TRUE(Close(matches.Match[i].CrossPoint, k.expected[i].point, 0.01))
          << k.what << ": " << matches.Match[i].CrossPoint.X << ", " << matches.Match[i].CrossPoint.Y;
    }
  }

  // A straight curve lying along the line: its end on the line.
  TIntersectingLineBezier along;
  TIntersecting::IntersectingBezierWithDoubleLine({{0, 0}, {50, 0}, {100, 0}}, {TCoordinatePoint{20, 0}, {200, 0}},
                                                  nullptr, nullptr, along);
  // The curve's end (100, 0) lies on the line between x = 20 and 200, its start (0, 0) does not.
  ASSERT_EQ(along.Match.size(), 1u);
  EXPECT_EQ(along.Match[0].CrossT, 1);
  // An excluded start gives nothing.
  TCoordinateList excluded;
  excluded.Add({0, 0});
  TIntersectingLineBezier atStart;
  TIntersecting::IntersectingBezierWithDoubleLine(kArch, {TCoordinatePoint{0, 0}, {-20, 30}}, &excluded, nullptr,
                                                  atStart);
  EXPECT_FALSE(atStart.FoundIt());
}

TEST(GeometryLibrary, CurvesCrossingCurvesGiveTheAnalyticAnswers) {
  // It meets the arch where 400 t (1 - t) = 50, so c = 0.125 again. Both curves have x = 100 t, so
  // they cross at the same t.
  const TBezierQuadratic mirrored{{0, 50}, {50, -50}, {100, 50}};   // y = 50 - 200 t (1 - t)
  const TBezierQuadratic valley{{0, 100}, {50, 0}, {100, 100}};     // touches the arch at its top
  const TBezierCubic flat{{0, 60}, {30, 60}, {70, 60}, {100, 60}};  // the line y = 60
  const TBezierCubic low{{0, 30}, {30, 30}, {70, 30}, {100, 30}};   // the line y = 30
  const double a = Root(-1, 0.125), b = Root(1, 0.125);
  // The arch reaches y = 30 where t (1 - t) = 30 / 200.
  const double c = Root(-1, 0.15), d = Root(1, 0.15);
  const double e = Root(-1, 0.2), f = Root(1, 0.2);

  // Matches are sorted in a copy by the first curve's t, so the check does not depend on the order
  // in which crossings were found. A failed ASSERT leaves only this lambda, and the remaining
  // cases still run.
  auto check = [](const char* what, const TIntersectingBeziers& m, const std::vector<Expected>& expected) {
    ASSERT_EQ(m.Match.size(), expected.size()) << what;
    std::vector<TIntersectingMatchBeziers> sorted = m.Match;
    std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.CrossT1 < y.CrossT1; });
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(sorted[i].CrossT1, expected[i].t, 0.01) << what;
      EXPECT_TRUE(Close(sorted[i].CrossPoint, expected[i].point, 0.01))
          << what << ": " << sorted[i].CrossPoint.X << ", " << sorted[i].CrossPoint.Y;
    }
  };
  TIntersectingBeziers m1, m2, m3, m4, m5, m6;
  TIntersecting::IntersectingBeziers(kArch, mirrored, nullptr, nullptr, m1);
  check("crossing twice", m1, {{a, ArchAt(a)}, {b, ArchAt(b)}});
  TIntersecting::IntersectingBeziers(kArch, valley, nullptr, nullptr, m2);
  check("tangent", m2, {{0.5, {50, 50}}});
  TIntersecting::IntersectingBeziers(kArch, {{0, 200}, {50, 300}, {100, 200}}, nullptr, nullptr, m3);
  check("disjoint", m3, {});
  TIntersecting::IntersectingBezierQuadraticCubic(kArch, low, nullptr, nullptr, m4);
  check("quadratic and cubic", m4, {{c, ArchAt(c)}, {d, ArchAt(d)}});
  TIntersecting::IntersectingBeziersCubic(kCubicArch, flat, nullptr, nullptr, m5);
  check("two cubics", m5, {{e, CubicArchAt(e)}, {f, CubicArchAt(f)}});
  TIntersecting::IntersectingBeziersCubic(kCubicArch, {{0, 200}, {0, 300}, {100, 300}, {100, 200}}, nullptr, nullptr,
                                          m6);
  check("two cubics disjoint", m6, {});

  // Overlapping: the same curve is one match at its end, the same curve run
  // backwards none, and a piece of the curve meets it only on it.
  TIntersectingBeziers same, reversed, piece;
  TIntersecting::IntersectingBeziers(kArch, kArch, nullptr, nullptr, same);
  check("identical", same, {{1, {100, 0}}});
  TBezierQuadratic back = kArch;
  back.Swap();
  TIntersecting::IntersectingBeziers(kArch, back, nullptr, nullptr, reversed);
  EXPECT_FALSE(reversed.FoundIt());
  // A piece of the arch between t = 0.2 and 0.6, x from 20 to 60. The number of matches is left
  // open; each point is tested against the arch at the t recovered from its x.
  const TBezierQuadratic part = QuadraticSubCurve(kArch.PointA, kArch.PointB, kArch.PointC, 0.6, 0.2);
  TIntersecting::IntersectingBeziers(kArch, part, nullptr, nullptr, piece);
  EXPECT_TRUE(piece.FoundIt());
  for (const auto& m : piece.Match)
    EXPECT_TRUE(Close(m.CrossPoint, ArchAt(m.CrossPoint.X / 100), 0.01));
}

TEST(GeometryLibrary, CircleCrossings) {
  // The arch runs through the circle of radius 20 around its top.
  const TIntersectingData d = TIntersecting::IntersectingBezierWithCircle(kArch, {50, 50}, 20);
  // With u = t - 0.5 the circle gives 10000 u² + 40000 u⁴ = 400, so the crossings are near t =
  // 0.313 and 0.687.
  ASSERT_EQ(d.NumberOfMatches, 2);
  EXPECT_LT(d.Match[0].T, d.Match[1].T);
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(d.Match[size_t(i)].Deviation, 3);
    EXPECT_NEAR(PointDistance(d.Match[size_t(i)].Point, {50, 50}), 20, 0.01);
  }
  EXPECT_EQ(TIntersecting::IntersectingBezierCubicWithCircle(kCubicArch, {500, 500}, 10).NumberOfMatches, 0);
}

TEST(GeometryLibrary, MatchCollectionsOrderMergeAndFilter) {
  TIntersectingLineBezier m;
  m.AddMatch(0.3, {30, 0});
  m.AddMatch(0.305, {30.0005, 0});  // the same crossing: the one nearer to t = 0 stays
  ASSERT_EQ(m.Match.size(), 1u);
  EXPECT_EQ(m.Match[0].CrossT, 0.3);
  m.AddMatch(0.1, {10, 0});
  m.AddMatch(0.9, {90, 0});
  m.AddMatch(0.5, {50, 0});  // a fourth between the first and the third is dropped
  // The list keeps at most three matches in ascending t, so 0.1 went in front and moved 0.3 to
  // index 1.
  ASSERT_EQ(m.Match.size(), 3u);
  EXPECT_EQ(m.Match[1].CrossT, 0.3);
  m.AddMatch(0.95, {95, 0});  // beyond the third replaces it
  EXPECT_EQ(m.Match[2].CrossT, 0.95);

  TIntersectingLineBezier ends;
  ends.AddMatch(0, {0, 0});
  ends.AddMatch(0.5, {50, 0});
  ends.AddMatch(1, {100, 0});
  ends.Consolidate(true);
  // Three matches shrink to two, and the one at the curve's end must survive.
  ASSERT_EQ(ends.Match.size(), 2u);
  EXPECT_EQ(ends.Match[1].CrossT, 1);

  TIntersectingBeziers b;
  b.AddMatch(0.2, 0.4, {10, 10});
  b.AddMatch(0.21, 0.41, {10.3, 10});  // closer than 0.5: reported once
  b.AddMatch(0.9, 0.9, {60, 0});
  b.Consolidate(false);
  EXPECT_EQ(b.Match.size(), 2u);
  TCoordinateList excludes;
  // Only 0.0005 from the match at (60, 0), close enough to remove it.
  excludes.Add({60.0005, 0});
  b.Exclude(&excludes);
  EXPECT_EQ(b.Match.size(), 1u);
}

TEST(GeometryLibrary, CurvesOfCoincidentPointsGiveDefinedCrossings) {
  const TCoordinatePoint p{50, 50};
  // Every t gives the same point on these curves, so no crossing has a unique t. The checks below
  // therefore fix neither t nor the number of matches, only that the values are usable.
  const TBezierQuadratic dotQ{p, p, p};
  const TBezierCubic dotC{p, p, p, p};
  TIntersectingLineBezier line;
  TIntersecting::IntersectingBezierWithDoubleLine(dotQ, {TCoordinatePoint{0, 50}, {100, 50}}, nullptr, nullptr, line);
  TIntersecting::IntersectingBezierCubicWithDoubleLine(dotC, {TCoordinatePoint{0, 50}, {100, 50}}, nullptr, nullptr,
                                                       line);
  TIntersecting::IntersectingBezierCubicWithDoubleLine(dotC, {TCoordinatePoint{0, 0}, {100, 0}}, nullptr, nullptr, line);
  for (const auto& m : line.Match)
    EXPECT_TRUE(Close(m.CrossPoint, p, 1e-9));
  TIntersectingBeziers curves;
  // The point is the arch's own top, so this curve lies on kArch; kCubicArch passes 25 above it.
  TIntersecting::IntersectingBeziers(kArch, dotQ, nullptr, nullptr, curves);
  TIntersecting::IntersectingBeziersCubic(kCubicArch, dotC, nullptr, nullptr, curves);
  TIntersecting::IntersectingBezierQuadraticCubic(dotQ, dotC, nullptr, nullptr, curves);
  for (const auto& m : curves.Match)
    EXPECT_TRUE(Finite(m.CrossPoint) && std::isfinite(m.CrossT1) && std::isfinite(m.CrossT2));
  EXPECT_EQ(TIntersecting::MakeBoundingBoxFromCubic(p, p, p, p), DoubleRectFromPoint(p));
  // The point is exactly 2 from the centre, so it lies on the circle.
  const TIntersectingData circle = TIntersecting::IntersectingBezierCubicWithCircle(dotC, {50, 48}, 2);
  EXPECT_EQ(circle.NumberOfMatches, 0);  // both ends equally near: nothing offered
}

} // namespace intersecting_test
} // namespace
