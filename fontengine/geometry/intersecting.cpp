/*
 * Finds where lines, quadratic and cubic Bezier segments and circles meet, and supplies the
 * comparisons, boxes, flatness tests, extremes and nearest-point searches that go with it. A
 * crossing search halves its curves recursively, drops pairs whose boxes do not meet, and crosses
 * the chords of the pieces once they are flat. The quadratic and cubic searches share one
 * recursion through two small kind structs. Raw matches collect in the caller's
 * TIntersectingLineBezier or TIntersectingBeziers, where one crossing can turn up several times
 * from neighbouring pieces. Consolidate therefore has to run after the search, and Exclude after
 * that, to drop the points the caller does not want.
 */
#include "fontengine/geometry/intersecting.h"

#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/points.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

// The tolerance is absolute. It is applied to curve parameters and coordinates but also to cross
// products, which grow with the lengths of both vectors.
bool Zero7(double v) { return SameValueFine(v, 0); }
// Inside the members of TIntersecting the name SamePoint finds the class's own version with a
// margin, which hides the free function; this wrapper is how they reach the free one.
bool Same7(const TCoordinatePoint& a, const TCoordinatePoint& b) { return SamePoint(a, b); }
// A null list excludes nothing.
bool Excluded(const TCoordinateList* aExcludes, const TCoordinatePoint& p) {
  return aExcludes && aExcludes->HasEqual(p);
}
// Twice the signed area of the triangle spanned by a and b, so it is zero when they are parallel
// or when one of them has length 0.
double Cross(const TCoordinatePoint& a, const TCoordinatePoint& b) { return a.X * b.Y - a.Y * b.X; }
double Dot(const TCoordinatePoint& a, const TCoordinatePoint& b) { return a.X * b.X + a.Y * b.Y; }
TCoordinatePoint Sub(const TCoordinatePoint& a, const TCoordinatePoint& b) { return {a.X - b.X, a.Y - b.Y}; }
// An exact comparison: a very short line still has a direction and does not count here.
bool Degenerate(const TLineDouble& l) { return l[0].X == l[1].X && l[0].Y == l[1].Y; }

// Within 1e-7 of a segment: the distance passes GreaterOrSameValue(1e-7, d),
// so distances up to about 2e-7 count.
bool OnSegment(const TCoordinatePoint& p, const TLineDouble& aLine) {
  return GreaterOrSameValue(1e-7, TIntersecting::DistancePointToLineEx(p, aLine));
}

// A piece whose parameter range has shrunk this far is treated as flat, and
// one search takes at most so many steps: no input (not even one whose
// coordinates are huge or not finite, where boxes stop pruning) can halve
// for ever. Crossings in real outlines take up to about 5000 steps.
constexpr double kMinSpan = 1e-12;
// That is 65536 steps, counted over the whole recursion of one search and not per depth. When they
// run out, the search ends without a signal and keeps the matches found so far.
constexpr int64_t kStepBudget = 1 << 16;

// The list must not be empty, as its first point seeds the box. Top receives the smallest Y and
// Bottom the largest.
TDoubleRect PointsBox(std::initializer_list<TCoordinatePoint> aPoints) {
  TDoubleRect r = DoubleRectFromPoint(*aPoints.begin());
  for (const TCoordinatePoint& p : aPoints)
    r = {std::min(r.Left, p.X), std::min(r.Top, p.Y), std::max(r.Right, p.X), std::max(r.Bottom, p.Y)};
  return r;
}

// The shape of one curve kind for the shared halving recursions.
struct QuadraticKind {
  using Curve = TBezierQuadratic;
  static bool Flat(const Curve& c, double d) { return TIntersecting::Flat(c, d); }
  static void Halve(const Curve& c, Curve& l, Curve& r) { TIntersecting::SubDivideBezier(c, l, r); }
  // The box of the control points, not the tight one. A Bezier curve stays inside the hull of its
  // control points, so this box can reject a piece but cannot lose a crossing, and it needs no
  // roots.
  static TDoubleRect Box(const Curve& c) { return TIntersecting::BezierGlyfBoundingBox(c); }
  static const TCoordinatePoint& Start(const Curve& c) { return c.PointA; }
  static const TCoordinatePoint& End(const Curve& c) { return c.PointC; }
  static bool BoxAndLine(const Curve& c, const TLineDouble& l) {
    return TIntersecting::OverlappingBoundingBoxAndLine(c, l);
  }
  static bool Straight(const Curve& c) { return IsStraightQuadratic(c); }
};

// Has the same static members as QuadraticKind, so a template can be given either kind or one of
// each. The last point is PointD here, which is why the searches go through End.
struct CubicKind {
  using Curve = TBezierCubic;
  static bool Flat(const Curve& c, double d) { return TIntersecting::FlatCubic(c, d); }
  static void Halve(const Curve& c, Curve& l, Curve& r) { TIntersecting::SubDivideBezierCubic(c, l, r); }
  static TDoubleRect Box(const Curve& c) { return TIntersecting::BezierCubicGlyfBoundingBox(c); }
  static const TCoordinatePoint& Start(const Curve& c) { return c.PointA; }
  static const TCoordinatePoint& End(const Curve& c) { return c.PointD; }
  static bool BoxAndLine(const Curve& c, const TLineDouble& l) {
    return TIntersecting::OverlappingBoundingBoxBezierCubicAndLine(c, l);
  }
  static bool Straight(const Curve& c) { return IsStraightCubic(c); }
};

} // namespace

// --- Comparison and points ------------------------------------------------------------

bool TIntersecting::SameValueEx(double aValue1, double aValue2) { return std::fabs(aValue1 - aValue2) <= 0.001; }

// Compares the rounded values, not the distance: 0.6 and 1.4 agree because both round to 1, while
// 0.49 and 0.51 differ.
bool TIntersecting::SameRoundedValue(double aValue1, double aValue2) {
  return RoundToInt(aValue1) == RoundToInt(aValue2);
}

bool TIntersecting::SameAngle(double aDeg1, double aDeg2) {
  if (aDeg1 < -179 && aDeg2 > 179)
    aDeg1 += 360;
  else if (aDeg2 < -179 && aDeg1 > 179)
    aDeg2 += 360;
  return std::fabs(aDeg1 - aDeg2) <= 0.001;
}

// The margin is a square around the point, tested for each axis, and it is strict: with a margin
// of 0 even identical points do not match.
bool TIntersecting::SamePoint(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2, double aMargin) {
  return std::fabs(aPoint1.X - aPoint2.X) < aMargin && std::fabs(aPoint1.Y - aPoint2.Y) < aMargin;
}

bool TIntersecting::SamePointEx(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return SamePoint(aPoint1, aPoint2, 0.001);
}

bool TIntersecting::SamePointIntersecting(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return Same7(aPoint1, aPoint2);
}

bool TIntersecting::SameRoundedPoint(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return SameRoundedValue(aPoint1.X, aPoint2.X) && SameRoundedValue(aPoint1.Y, aPoint2.Y);
}

TCoordinatePoint TIntersecting::RoundPoint(const TCoordinatePoint& aPoint) { return RoundCoordinatePoint(aPoint); }

bool TIntersecting::ValueBetween(double aValue, double aMin, double aMax, bool aIncludeMinAndMax) {
  return aIncludeMinAndMax ? (aMin <= aValue && aValue <= aMax) : (aMin < aValue && aValue < aMax);
}

TCoordinatePoint TIntersecting::PointBetween(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return MidPoint(aPoint1, aPoint2);
}

// aT outside 0..1 gives points on the line beyond the two ends.
TCoordinatePoint TIntersecting::PointBetweenEx(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2,
                                               double aT) {
  return {(1 - aT) * aPoint1.X + aT * aPoint2.X, (1 - aT) * aPoint1.Y + aT * aPoint2.Y};
}

// The mirror image of aPoint1 through aPoint2: (0, 0) and (3, 1) give (6, 2).
TCoordinatePoint TIntersecting::PointExtended(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return {2 * aPoint2.X - aPoint1.X, 2 * aPoint2.Y - aPoint1.Y};
}

double TIntersecting::DistanceBetweenPoints(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return PointDistance(aPoint1, aPoint2);
}

double TIntersecting::DistanceBetweenPoints(const TIntPoint& aPoint1, const TIntPoint& aPoint2) {
  return PointDistance(PointToCoordinatePoint(aPoint1), PointToCoordinatePoint(aPoint2));
}

double TIntersecting::MaxHorVerDistanceBetweenPoints(const TCoordinatePoint& aPoint1,
                                                     const TCoordinatePoint& aPoint2) {
  return std::max(std::fabs(aPoint1.X - aPoint2.X), std::fabs(aPoint1.Y - aPoint2.Y));
}

double TIntersecting::LineLength(const TLineDouble& TheLine) { return PointDistance(TheLine[0], TheLine[1]); }

// --- Boxes -------------------------------------------------------------------------------

TDoubleRect TIntersecting::MakeBoundingBox(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2) {
  return PointsBox({aPoint1, aPoint2});
}

TDoubleRect TIntersecting::MakeBoundingBoxFromSinglePoint(const TCoordinatePoint& aPoint) {
  return DoubleRectFromPoint(aPoint);
}

TDoubleRect TIntersecting::MergeBoundingBoxes(const TDoubleRect& aBB1, const TDoubleRect& aBB2) {
  return UnionDoubleRect(aBB1, aBB2);
}

TDoubleRect TIntersecting::MergeBoundingBoxAndPoint(const TDoubleRect& aBB, const TCoordinatePoint& aPoint) {
  return ExtendDoubleRect(aBB, aPoint);
}

TDoubleRect TIntersecting::BoundingBoxAddMargin(const TDoubleRect& aRect, double aMargin) {
  return {aRect.Left - aMargin, aRect.Top - aMargin, aRect.Right + aMargin, aRect.Bottom + aMargin};
}

// std::clamp needs its lower bound not to exceed the upper one, so the sides are ordered first; a
// rectangle with Top and Bottom exchanged then works too.
TCoordinatePoint TIntersecting::ForcePointInBoundingBox(const TDoubleRect& aBB, const TCoordinatePoint& aPoint) {
  return {std::clamp(aPoint.X, std::min(aBB.Left, aBB.Right), std::max(aBB.Left, aBB.Right)),
          std::clamp(aPoint.Y, std::min(aBB.Top, aBB.Bottom), std::max(aBB.Top, aBB.Bottom))};
}

bool TIntersecting::PointInRect(const TDoubleRect& TheRect, const TCoordinatePoint& ThePoint) {
  return CoordinatePointInDoubleRect(ThePoint, TheRect);
}

// The sides are put in order before the margin is added. With Left greater than Right the margin
// would move the sides towards each other instead of apart.
bool TIntersecting::PointInRectMargin(const TDoubleRect& TheRect, const TCoordinatePoint& ThePoint, double Margin) {
  return PointInRect(BoundingBoxAddMargin(NormalizeDoubleRect(TheRect), Margin), ThePoint);
}

// Each side is taken as an endless line, so a point far above the rectangle still counts when its
// X is within the margin of Left or Right.
bool TIntersecting::PointOnBoundingRect(const TDoubleRect& aRect, const TCoordinatePoint& aPoint, double aMargin) {
  return std::fabs(aPoint.X - aRect.Left) <= aMargin || std::fabs(aPoint.X - aRect.Right) <= aMargin ||
         std::fabs(aPoint.Y - aRect.Top) <= aMargin || std::fabs(aPoint.Y - aRect.Bottom) <= aMargin;
}

// Boxes that merely touch overlap. With NaN coordinates all four comparisons are false, so such
// boxes overlap as well and it is left to the step budget to end the search.
bool TIntersecting::OverlappingBoundingBoxesReal(const TDoubleRect& aBB1, const TDoubleRect& aBB2) {
  return !(aBB1.Right < aBB2.Left || aBB1.Left > aBB2.Right || aBB1.Bottom < aBB2.Top || aBB1.Top > aBB2.Bottom);
}

TDoubleRect TIntersecting::BezierGlyfBoundingBox(const TBezierQuadratic& aBezier) {
  return PointsBox({aBezier.PointA, aBezier.PointB, aBezier.PointC});
}

TDoubleRect TIntersecting::BezierCubicGlyfBoundingBox(const TBezierCubic& aBezier) {
  return PointsBox({aBezier.PointA, aBezier.PointB, aBezier.PointC, aBezier.PointD});
}

// The tight box. When the control point lies inside the box of the two ends the curve cannot leave
// that box, and no extremes are needed. Otherwise, for (0, 0), (5, 10), (10, 0), the Y extreme is
// at t = 0.5 with Y = 5, so the box reaches 5 where the control box reaches 10.
TDoubleRect TIntersecting::MakeBoundingBoxFromQuadratic(const TBezierQuadratic& aBezier) {
  TDoubleRect r = MakeBoundingBox(aBezier.PointA, aBezier.PointC);
  if (PointInRect(r, aBezier.PointB))
    return r;
  TExtremes extremes;
  CalcExtremesQuadratic(extremes, aBezier);
  for (double t : extremes)
    r = MergeBoundingBoxAndPoint(r, QuadraticPoint(aBezier, t));
  return r;
}

// Both control points must lie inside the box of the ends for the shortcut; with one of them
// outside, the curve may leave the box.
TDoubleRect TIntersecting::MakeBoundingBoxFromCubic(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2,
                                                    const TCoordinatePoint& aPoint3,
                                                    const TCoordinatePoint& aPoint4) {
  TDoubleRect r = MakeBoundingBox(aPoint1, aPoint4);
  if (PointInRect(r, aPoint2) && PointInRect(r, aPoint3))
    return r;
  TExtremes extremes;
  CalcExtremesCubic(extremes, aPoint1, aPoint2, aPoint3, aPoint4);
  for (double t : extremes)
    r = MergeBoundingBoxAndPoint(r, CubicPoint(aPoint1, aPoint2, aPoint3, aPoint4, t));
  return r;
}

// The small margin keeps boxes without width or height, such as those of horizontal or vertical
// pieces, from missing each other through rounding when they touch.
bool TIntersecting::OverlappingBoundingBoxes(const TBezierQuadratic& aBezier1, const TBezierQuadratic& aBezier2) {
  return OverlappingBoundingBoxesReal(BoundingBoxAddMargin(BezierGlyfBoundingBox(aBezier1), 0.00001),
                                      BoundingBoxAddMargin(BezierGlyfBoundingBox(aBezier2), 0.00001));
}

bool TIntersecting::OverlappingBoundingBoxesCubic(const TBezierCubic& aBezier1, const TBezierCubic& aBezier2) {
  return OverlappingBoundingBoxesReal(BoundingBoxAddMargin(BezierCubicGlyfBoundingBox(aBezier1), 0.00001),
                                      BoundingBoxAddMargin(BezierCubicGlyfBoundingBox(aBezier2), 0.00001));
}

bool TIntersecting::OverlappingBoundingBoxesQuadraticCubic(const TBezierQuadratic& aBezier1,
                                                           const TBezierCubic& aBezier2) {
  return OverlappingBoundingBoxesReal(BoundingBoxAddMargin(BezierGlyfBoundingBox(aBezier1), 0.00001),
                                      BoundingBoxAddMargin(BezierCubicGlyfBoundingBox(aBezier2), 0.00001));
}

namespace {
// False only when both ends of the line lie strictly beyond the same side.
bool BoxMeetsLine(const TDoubleRect& b, const TLineDouble& l) {
  const TCoordinatePoint &p = l[0], &q = l[1];
  // A coarse test that errs towards true. For a box of 0..10 both ways, the line from (-5, 8) to
  // (5, 18) passes outside the corner and still counts, because its ends are not beyond one common
  // side. Further halving sorts such cases out.
  return !((p.X < b.Left && q.X < b.Left) || (p.X > b.Right && q.X > b.Right) || (p.Y < b.Top && q.Y < b.Top) ||
           (p.Y > b.Bottom && q.Y > b.Bottom));
}
} // namespace

bool TIntersecting::OverlappingBoundingBoxAndLine(const TBezierQuadratic& TheBezier, const TLineDouble& TheLineDouble) {
  return BoxMeetsLine(BoundingBoxAddMargin(BezierGlyfBoundingBox(TheBezier), 0.00001), TheLineDouble);
}

// The margin is wider than the one for quadratics. That costs some extra halving but invents no
// crossing, since the chord of the flat piece is still tested against the line itself.
bool TIntersecting::OverlappingBoundingBoxBezierCubicAndLine(const TBezierCubic& TheBezier, const TLineDouble& TheLine) {
  return BoxMeetsLine(BoundingBoxAddMargin(BezierCubicGlyfBoundingBox(TheBezier), 0.001), TheLine);
}

// --- Lines -------------------------------------------------------------------------------

bool TIntersecting::IntersectingFullLines(const TLineDouble& line1, const TLineDouble& line2,
                                          TCoordinatePoint& TheCrossPoint) {
  // Callers of this form cannot tell a true crossing from two coinciding lines, as both return
  // true.
  bool sameLine = false;
  return IntersectingFullLines(line1, line2, TheCrossPoint, sameLine);
}

// Treats both arguments as endless lines and solves line1[0] + s * d1 for the point on line2. For
// (0, 0)-(10, 0) and (4, -3)-(4, 3) det is 60 and s is 24 / 60 = 0.4, giving (4, 0). With parallel
// lines the result is false unless they coincide; TheCrossPoint is then left as it was.
bool TIntersecting::IntersectingFullLines(const TLineDouble& line1, const TLineDouble& line2,
                                          TCoordinatePoint& TheCrossPoint, bool& SameLine) {
  SameLine = false;
  const TCoordinatePoint d1 = Sub(line1[1], line1[0]);
  const TCoordinatePoint d2 = Sub(line2[1], line2[0]);
  const double det = Cross(d1, d2);
  // det is the product of both lengths and the sine of the angle between the lines, so the
  // tolerance applies to that product and not to the angle alone. Past this test the division by
  // det is defined.
  if (Zero7(det)) {
    // A line of length 0 has no direction: it lies on the other line only
    // when its point does, and two of them only when they coincide.
    const bool point1 = Degenerate(line1), point2 = Degenerate(line2);
    bool on;
    if (point1 && point2)
      on = Same7(line1[0], line2[0]);
    else if (point1)
      on = Zero7(Cross(Sub(line1[0], line2[0]), d2));
    else
      on = Zero7(Cross(Sub(line2[0], line1[0]), d1)) && Zero7(Cross(Sub(line2[1], line1[0]), d1));
    if (!on)
      return false;
    SameLine = true;
    // Coinciding lines have no single crossing, so a point known to lie on both is given: line1's
    // point when line1 has no length, else the start of line2.
    TheCrossPoint = point1 ? line1[0] : line2[0];
    return true;
  }
  const double s = (d2.X * (line1[0].Y - line2[0].Y) - d2.Y * (line1[0].X - line2[0].X)) / det;
  TheCrossPoint = {line1[0].X + s * d1.X, line1[0].Y + s * d1.Y};
  return true;
}

namespace {
bool BoxesOverlap7(const TDoubleRect& a, const TDoubleRect& b) {
  return LessOrSameValue(b.Left, a.Right) && LessOrSameValue(a.Left, b.Right) && LessOrSameValue(b.Top, a.Bottom) &&
         LessOrSameValue(a.Top, b.Bottom);
}
} // namespace

// Crosses two segments and gives at most one point: first a shared end, then the crossing of the
// lines through them, then an end of the stretch they have in common when collinear. A point in
// aExcludes is passed over, and aCrossPoint changes only on success.
bool TIntersecting::IntersectingLines(const TLineDouble& aLine1, const TLineDouble& aLine2,
                                      const TCoordinateList* aExcludes, TCoordinatePoint& aCrossPoint) {
  // Shared ends go first so that they are returned exactly as stored, without the rounding of a
  // computed crossing, and also when the two lines are nearly parallel.
  for (const TCoordinatePoint& p : aLine1) {
    if (Excluded(aExcludes, p))
      continue;
    for (const TCoordinatePoint& q : aLine2)
      if (Same7(p, q) && !Excluded(aExcludes, q)) {
        aCrossPoint = p;
        return true;
      }
  }
  const TDoubleRect box1 = MakeBoundingBox(aLine1[0], aLine1[1]);
  const TDoubleRect box2 = MakeBoundingBox(aLine2[0], aLine2[1]);
  TCoordinatePoint cross;
  bool sameLine = false;
  if (!BoxesOverlap7(box1, box2) || !IntersectingFullLines(aLine1, aLine2, cross, sameLine))
    return false;
  if (!sameLine) {
    // The crossing is known to lie on both lines, so being inside the box of a segment is enough
    // to place it on that segment. The margin absorbs rounding for horizontal and vertical
    // segments, whose boxes have no thickness.
    if (!PointInRect(BoundingBoxAddMargin(box1, 0.0001), cross) ||
        !PointInRect(BoundingBoxAddMargin(box2, 0.0001), cross) || Excluded(aExcludes, cross))
      return false;
    aCrossPoint = cross;
    return true;
  }
  // Collinear: the overlap, along Y for a vertical first line, else along X.
  const bool vertical = std::fabs(aLine1[0].X - aLine1[1].X) <= 0.001;
  // On a vertical line X is the same everywhere and could not order the points, hence Y.
  auto key = [vertical](const TCoordinatePoint& p) { return vertical ? p.Y : p.X; };
  auto ordered = [&](const TLineDouble& l) {
    return key(l[0]) <= key(l[1]) ? TLineDouble{l[0], l[1]} : TLineDouble{l[1], l[0]};
  };
  const TLineDouble o1 = ordered(aLine1), o2 = ordered(aLine2);
  // The overlap runs from the larger start to the smaller end: stretches 0..10 and 4..15 give
  // first = 4 and last = 10. For 0..3 and 5..8 it would be 5 and 3, and first beyond last means
  // that nothing is shared.
  const TCoordinatePoint first = key(o1[0]) >= key(o2[0]) ? o1[0] : o2[0];
  const TCoordinatePoint last = key(o1[1]) <= key(o2[1]) ? o1[1] : o2[1];
  if (GreaterValue(key(first), key(last)))
    return false;
  if (!Excluded(aExcludes, first)) {
    aCrossPoint = first;
    return true;
  }
  if (!Excluded(aExcludes, last)) {
    aCrossPoint = last;
    return true;
  }
  // With both ends of the common stretch excluded there is no crossing, even though the segments
  // share the points in between.
  return false;
}

// The foot of the perpendicular on the endless line, so it may lie beyond either end. A line of
// length 0 gives back aPoint itself, which reads as distance 0; FindNearestPointOnLine rejects
// such lines beforehand for that reason.
TCoordinatePoint TIntersecting::ClosestPointOnLine(const TLineDouble& aLine, const TCoordinatePoint& aPoint) {
  const TCoordinatePoint d = Sub(aLine[1], aLine[0]);
  const double len2 = Dot(d, d);
  if (len2 == 0)
    return aPoint;
  const double s = Dot(Sub(aPoint, aLine[0]), d) / len2;
  return {aLine[0].X + s * d.X, aLine[0].Y + s * d.Y};
}

// The angle is in degrees. It is turned into a second point one unit away, so the line here cannot
// have length 0.
TCoordinatePoint TIntersecting::ClosestPointOnLine(const TCoordinatePoint& aLinePoint, double aLineAngle,
                                                   const TCoordinatePoint& aPoint) {
  const double a = aLineAngle * M_PI / 180;
  return ClosestPointOnLine({aLinePoint, {aLinePoint.X + std::cos(a), aLinePoint.Y + std::sin(a)}}, aPoint);
}

// Distance to the endless line through y = m x + b. For (0, 0)-(4, 3) and the point (0, 5), m is
// 0.75 and the result is 5 / 1.25 = 4. Nearly vertical lines take the first branch, as their slope
// would be huge or undefined.
double TIntersecting::DistancePointToLine(const TCoordinatePoint& ThePoint, const TLineDouble& TheLine) {
  if (std::fabs(TheLine[1].X - TheLine[0].X) <= 1e-8)
    return std::fabs(ThePoint.X - TheLine[0].X);
  const double m = (TheLine[1].Y - TheLine[0].Y) / (TheLine[1].X - TheLine[0].X);
  const double b = TheLine[0].Y - m * TheLine[0].X;
  return std::fabs(m * ThePoint.X - ThePoint.Y + b) / std::sqrt(m * m + 1);
}

double TIntersecting::DistancePointToLine(const TCoordinatePoint& aLinePoint, double aLineAngle,
                                          const TCoordinatePoint& aPoint) {
  return PointDistance(aPoint, ClosestPointOnLine(aLinePoint, aLineAngle, aPoint));
}

// Distance to the segment, not to the endless line: s is the position of the foot, and outside
// 0..1 the nearer end counts. For (0, 0)-(10, 0) and the point (13, 4), s is 1.3 and the distance
// is 5, measured from (10, 0), where the endless line would give 4.
double TIntersecting::DistancePointToLineEx(const TCoordinatePoint& aPoint, const TLineDouble& aLine) {
  const TCoordinatePoint d = Sub(aLine[1], aLine[0]);
  if (Zero7(d.X) && Zero7(d.Y))
    return PointDistance(aPoint, aLine[0]);
  // Dot(d, d) cannot be zero here, since at least one component passed the test above.
  const double s = Dot(Sub(aPoint, aLine[0]), d) / Dot(d, d);
  if (s <= 0)
    return PointDistance(aPoint, aLine[0]);
  if (s >= 1)
    return PointDistance(aPoint, aLine[1]);
  return PointDistance(aPoint, {aLine[0].X + s * d.X, aLine[0].Y + s * d.Y});
}

bool TIntersecting::SegmentInRect(const TLineDouble& aLine, const TDoubleRect& aRect, TLineDouble& aSegment) {
  const TLineDouble sides[4] = {{TCoordinatePoint{aRect.Left, aRect.Top}, TCoordinatePoint{aRect.Left, aRect.Bottom}},
                                {TCoordinatePoint{aRect.Right, aRect.Top}, TCoordinatePoint{aRect.Right, aRect.Bottom}},
                                {TCoordinatePoint{aRect.Left, aRect.Top}, TCoordinatePoint{aRect.Right, aRect.Top}},
                                {TCoordinatePoint{aRect.Left, aRect.Bottom}, TCoordinatePoint{aRect.Right, aRect.Bottom}}};
  // The sides are crossed as endless lines in the order left, right, top, bottom, and the second
  // hit ends the search. A slanted line is therefore cut at the left and right sides, and a
  // vertical one between them at top and bottom.
  int found = 0;
  for (const TLineDouble& side : sides) {
    TCoordinatePoint cross;
    if (IntersectingFullLines(aLine, side, cross)) {
      aSegment[found++] = cross;
      if (found == 2)
        return true;
    }
  }
  return false;
}

// Cuts the endless line at the two sides it runs towards: a steep line at Bottom and Top, a
// shallow one at Left and Right. With m = 2 and b = 0, Bottom = 10 and Top = 0 give (5, 10) and
// (0, 0). The other coordinate is not limited, so the ends may lie outside the rectangle.
TLineDouble TIntersecting::GetDiagonalGuidelineSegment(const TDoubleRect& vRect, const TLineDouble& TheLineD) {
  const double dx = TheLineD[1].X - TheLineD[0].X;
  if (std::fabs(dx) <= 1e-8)
    return {TCoordinatePoint{TheLineD[0].X, vRect.Bottom}, TCoordinatePoint{TheLineD[0].X, vRect.Top}};
  const double m = (TheLineD[1].Y - TheLineD[0].Y) / dx;
  const double b = TheLineD[0].Y - m * TheLineD[0].X;
  // Choosing the axis by slope keeps the division by m away from values near zero.
  if (std::fabs(m) > 1)
    return {TCoordinatePoint{(vRect.Bottom - b) / m, vRect.Bottom}, TCoordinatePoint{(vRect.Top - b) / m, vRect.Top}};
  return {TCoordinatePoint{vRect.Left, m * vRect.Left + b}, TCoordinatePoint{vRect.Right, m * vRect.Right + b}};
}

// Expects line2 to start where line1 ends. The product is negative when both outer ends lie on the
// same side of the joint in Y: heights 5, 0, 5 give 5 * -5. A horizontal line makes it 0, which is
// no top or bottom.
bool TIntersecting::IsLocalTopOrBottomLL(const TLineDouble& line1, const TLineDouble& line2,
                                         const TCoordinatePoint& TheCrossPoint) {
  return Same7(TheCrossPoint, line1[1]) && (line1[0].Y - line1[1].Y) * (line2[0].Y - line2[1].Y) < 0;
}

// Point2 is the corner of each area and the other two points give its arms. The result is true
// when the arms of the second area do not separate those of the first: with arms at 0 and 90
// degrees, 30 and 60 touch, while 30 and 120 cross. A shared arm direction gives false.
bool TIntersecting::TouchingCrossAreas(const TCrossArea& aArea1, const TCrossArea& aArea2) {
  const double a1 = PointsAngle(aArea1.Point2, aArea1.Point1), b1 = PointsAngle(aArea1.Point2, aArea1.Point3);
  const double a2 = PointsAngle(aArea2.Point2, aArea2.Point1), b2 = PointsAngle(aArea2.Point2, aArea2.Point3);
  if (SameAngle(a2, a1) || SameAngle(a2, b1) || SameAngle(b2, a1) || SameAngle(b2, b1))
    return false;
  // The two directions cut the circle into two arcs, and the test asks whether both arms of the
  // second area fall into the same one. Which arc holds the seam of the angle range makes no
  // difference.
  const double lo = std::min(a1, b1), hi = std::max(a1, b1);
  const bool in2 = lo <= a2 && a2 <= hi, inB2 = lo <= b2 && b2 <= hi;
  return in2 == inB2;
}

// --- Curves ------------------------------------------------------------------------------

bool TIntersecting::Flat(const TBezierQuadratic& TheBezier, double aTDiff) {
  // Forces at least seven halvings, to a span of 1/128, however straight the curve is. The
  // crossing searches report the middle of the span as the parameter, so it is then off by no more
  // than about 0.004.
  if (aTDiff > 0.01)
    return false;
  // Measured to the chord as a segment, so a control point in line with the chord but beyond one
  // of its ends, where the curve doubles back, does not pass as flat.
  return DistancePointToLineEx(TheBezier.PointB, {TheBezier.PointA, TheBezier.PointC}) < 1e-4;
}

// A cubic piece is flat when its control polygon is shorter than 0.01 in total, whatever its
// shape, or when its control points are nearly evenly spaced along the chord. The second test
// waits for a span of at most 1e-4, which is 14 halvings.
bool TIntersecting::FlatCubic(const TBezierCubic& c, double aTDiff) {
  if (aTDiff > 0.01)
    return false;
  if (PointDistance(c.PointA, c.PointB) + PointDistance(c.PointB, c.PointC) + PointDistance(c.PointC, c.PointD) <
      0.01)
    return true;
  if (aTDiff > 1e-4)
    return false;
  // These are the second differences of the control points. They are all zero when the points are
  // evenly spaced on a line, and each halving divides them by four.
  return std::fabs(c.PointA.X + c.PointC.X - 2 * c.PointB.X) + std::fabs(c.PointB.X + c.PointD.X - 2 * c.PointC.X) +
             std::fabs(c.PointA.Y + c.PointC.Y - 2 * c.PointB.Y) +
             std::fabs(c.PointB.Y + c.PointD.Y - 2 * c.PointC.Y) <
         0.05;
}

// Both halves receive the same point s[2], so they meet without a gap and a crossing at the joint
// cannot slip between them.
void TIntersecting::SubDivideBezier(const TBezierQuadratic& TheBezier, TBezierQuadratic& TheBezierLeft,
                                    TBezierQuadratic& TheBezierRight) {
  const TQuadraticSplit s = QuadraticSplit(TheBezier, 0.5);
  TheBezierLeft = {s[0], s[1], s[2]};
  TheBezierRight = {s[2], s[3], s[4]};
}

void TIntersecting::SubDivideBezierCubic(const TBezierCubic& TheBezier, TBezierCubic& TheBezierLeft,
                                         TBezierCubic& TheBezierRight) {
  const TCubicSplit s = CubicSplit(TheBezier, 0.5);
  TheBezierLeft = {s[0], s[1], s[2], s[3]};
  TheBezierRight = {s[3], s[4], s[5], s[6]};
}

// A control point on one of the ends makes a quadratic run straight along its chord.
bool TIntersecting::HasDegenerateControlPoints(const TBezierQuadratic& aHalf) {
  return SamePointEx(aHalf.PointB, aHalf.PointA) || SamePointEx(aHalf.PointB, aHalf.PointC);
}

// Both controls must sit on an end, though not necessarily on different ones; a single free
// control can still bend a cubic.
bool TIntersecting::HasDegenerateControlPoints(const TBezierCubic& aHalf) {
  auto atEnd = [&](const TCoordinatePoint& p) { return SamePointEx(p, aHalf.PointA) || SamePointEx(p, aHalf.PointD); };
  return atEnd(aHalf.PointB) && atEnd(aHalf.PointC);
}

namespace {
// The derivative is zero at t = (p0 - p1) / d: for 0, 10, 0, d is -20 and t is 0.5. d = 0 means a
// constant derivative and so no turning point. Roots at 0 or 1 are left out because the ends are
// known already.
void QuadraticAxisExtreme(TExtremes& v, double p0, double p1, double p2) {
  // An axis that hardly moves has no extreme worth reporting; its t would come from rounding
  // noise.
  if (SameValueCoarse(p0, p1) && SameValueCoarse(p0, p2) && SameValueCoarse(p1, p2))
    return;
  const double d = p0 - 2 * p1 + p2;
  if (d == 0)
    return;
  const double t = (p0 - p1) / d;
  if (t > 0 && t < 1)
    v.push_back(t);
}

void CubicAxisExtremes(TExtremes& v, double p0, double p1, double p2, double p3) {
  auto near = [p0](double p) { return std::fabs(p - p0) <= 0.01; };
  if (near(p1) && near(p2) && near(p3))
    return;
  TSolutions roots;
  // The coefficients of the derivative in ascending order, constant term first, as SolveQuadratic
  // expects them.
  SolveQuadratic(roots, 3 * (p1 - p0), 6 * (p0 - 2 * p1 + p2), 3 * (-p0 + 3 * p1 - 3 * p2 + p3));
  for (double t : roots)
    if (t > 0 && t < 1)
      v.push_back(t);
}
} // namespace

// Appends the X and Y extremes to the list and sorts the whole list, including what it held
// before. A t that is an extreme on both axes appears twice.
void TIntersecting::CalcExtremesQuadratic(TExtremes& vExtremes, const TBezierQuadratic& aBezier) {
  QuadraticAxisExtreme(vExtremes, aBezier.PointA.X, aBezier.PointB.X, aBezier.PointC.X);
  QuadraticAxisExtreme(vExtremes, aBezier.PointA.Y, aBezier.PointB.Y, aBezier.PointC.Y);
  std::sort(vExtremes.begin(), vExtremes.end());
}

void TIntersecting::CalcExtremesCubic(TExtremes& vExtremes, const TCoordinatePoint& aPoint1,
                                      const TCoordinatePoint& aPoint2, const TCoordinatePoint& aPoint3,
                                      const TCoordinatePoint& aPoint4) {
  CubicAxisExtremes(vExtremes, aPoint1.X, aPoint2.X, aPoint3.X, aPoint4.X);
  CubicAxisExtremes(vExtremes, aPoint1.Y, aPoint2.Y, aPoint3.Y, aPoint4.Y);
  std::sort(vExtremes.begin(), vExtremes.end());
}

// Looks at two quadratics that meet in aPoint3 and measures the turn at the middle of each.
// Opposite signs mean that the path bends one way and then the other; turns of 0.1 or less count
// as straight and give no inflection.
bool TIntersecting::IsInflection(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2,
                                 const TCoordinatePoint& aPoint3, const TCoordinatePoint& aPoint4,
                                 const TCoordinatePoint& aPoint5) {
  const double a = CornerAngle(aPoint1, QuadraticPoint(aPoint1, aPoint2, aPoint3, 0.5), aPoint3);
  const double b = CornerAngle(aPoint3, QuadraticPoint(aPoint3, aPoint4, aPoint5, 0.5), aPoint5);
  return std::fabs(a) > 0.1 && std::fabs(b) > 0.1 && a * b < 0;
}

// TrueType implies an on-curve point midway between two consecutive off-curve points. This decides
// whether aPoint3 can be left to that rule without visibly changing the outline, so the pattern
// has to be off, on, off.
bool TIntersecting::IsRedundantOnBetweenOffs(const TTrueTypePoint& aPoint1, const TTrueTypePoint& aPoint2,
                                             const TTrueTypePoint& aPoint3, const TTrueTypePoint& aPoint4,
                                             const TTrueTypePoint& aPoint5) {
  if (aPoint2.OnCurve || !aPoint3.OnCurve || aPoint4.OnCurve)
    return false;
  const TCoordinatePoint &p1 = aPoint1.Coordinate, &p2 = aPoint2.Coordinate, &p3 = aPoint3.Coordinate,
                         &p4 = aPoint4.Coordinate, &p5 = aPoint5.Coordinate;
  // A point on the border of its neighbours' box is an extreme of the outline and is kept.
  if (PointOnBoundingRect(PointsBox({p1, p2, p4, p5}), p3, 0.1))
    return false;
  if (DistancePointToLine(p3, {p2, p4}) >= 1)
    return false;
  const TCoordinatePoint m = MidPoint(p2, p4);
  // Where the outer neighbour is itself off-curve, the curve starts or ends at the implied
  // midpoint instead.
  const TCoordinatePoint s = aPoint1.OnCurve ? p1 : MidPoint(p1, p2);
  const TCoordinatePoint e = aPoint5.OnCurve ? p5 : MidPoint(p4, p5);
  // At t = 0.5 an end point has a weight of one quarter, so d1 and d2 are both a quarter of the
  // distance from p3 to m. The limit of 0.5 therefore accepts a point up to 2 units away from the
  // implied one.
  const double d1 = PointDistance(QuadraticPoint(s, p2, p3, 0.5), QuadraticPoint(s, p2, m, 0.5));
  const double d2 = PointDistance(QuadraticPoint(e, p4, p3, 0.5), QuadraticPoint(e, p4, m, 0.5));
  return d1 < 0.5 && d2 < 0.5;
}

// A negative aMargin means no limit. On failure aStart comes back unchanged; on success it is
// replaced without comparing the distances.
TNearestPointOnLineResult TIntersecting::FindNearestPointOnLine(const TLineDouble& TheLineDouble,
                                                                const TCoordinatePoint& aPoint, double aMargin,
                                                                const TNearestPointOnLineResult& aStart) {
  if (Degenerate(TheLineDouble))
    return aStart;
  const TCoordinatePoint foot = ClosestPointOnLine(TheLineDouble, aPoint);
  const double distance = PointDistance(aPoint, foot);
  // The box test is needed besides the distance, because the foot lies on the endless line: a
  // point far beyond the end of the segment can still be close to the line.
  if (aMargin >= 0 &&
      (!PointInRect(BoundingBoxAddMargin(MakeBoundingBox(TheLineDouble[0], TheLineDouble[1]), aMargin), aPoint) ||
       distance > aMargin))
    return aStart;
  return {true, foot, distance};
}

TNearestPointOnBezierQuadraticResult TIntersecting::FindNearestPointOnBezier(
    const TBezierQuadratic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd,
    const TNearestPointOnBezierQuadraticResult& aStart) {
  return FindNearestPointOnBezierMargin(TheBezier, aPoint, TStart, TEnd, 3, aStart);
}

namespace {

// Real roots of c3 t^3 + c2 t^2 + c1 t + c0 = 0 in the closed forms the
// nearest-point search uses.
void SolveNearestCubic(double c3, double c2, double c1, double c0, std::vector<double>& aRoots) {
  // A cube root magnifies noise, turning 1e-9 into 0.001, so values that are zero within tolerance
  // are set to zero first.
  auto cbrtZero = [](double v) { return Zero7(v) ? 0.0 : std::cbrt(v); };
  // With a smaller leading coefficient the division by c3 would blow up the other terms, so the
  // equation is solved at a lower degree.
  if (std::fabs(c3) > 0.0001) {
    // Dividing by c3 and substituting t = x + shift removes the square term and leaves x^3 + p x +
    // q = 0. The sign of D then tells the cases apart: zero for a repeated root, positive for one
    // real root, negative for three.
    const double b = c2 / c3, c = c1 / c3, d = c0 / c3;
    const double p = c - b * b / 3;
    const double q = b * (2 * b * b - 9 * c) / 27 + d;
    const double D = 4 * p * p * p / 27 + q * q;
    const double shift = -b / 3;
    if (Zero7(D)) {
      // With a repeated root the solutions are 2u and -u. For x^3 - 3x + 2, p = -3 and q = 2 give
      // D = 0 and u = -1, hence -2 and the double root 1.
      const double u = Zero7(q) ? 0 : std::cbrt(-q / 2);
      aRoots.push_back(2 * u + shift);
      aRoots.push_back(shift - u);
    } else if (D > 0) {
      const double s = std::sqrt(D);
      aRoots.push_back(cbrtZero((s - q) / 2) + cbrtZero((-q - s) / 2) + shift);
    } else {
      // D < 0 implies p < 0, so the roots below are real.
      const double r = 2 * std::sqrt(-p / 3);
      // Rounding can push the value slightly past 1 or -1, where acos returns NaN, hence the
      // clamp.
      const double arg = std::clamp(-std::sqrt(-27 / (p * p * p)) * q / 2, -1.0, 1.0);
      const double phi = std::acos(arg);
      aRoots.push_back(r * std::cos(phi / 3) + shift);
      aRoots.push_back(r * std::cos(phi / 3 + 2 * M_PI / 3) + shift);
      aRoots.push_back(r * std::cos(phi / 3 + 4 * M_PI / 3) + shift);
    }
    return;
  }
  if (!GreaterValue(c2, 0)) {
    if (!Zero7(c1))
      aRoots.push_back(-c0 / c1);
    return;
  }
  const double disc = c1 * c1 - 4 * c2 * c0;
  if (Zero7(disc))
    aRoots.push_back(-c1 / (2 * c2));
  else if (disc > 0) {
    const double s = std::sqrt(disc);
    aRoots.push_back((-c1 - s) / (2 * c2));
    aRoots.push_back((-c1 + s) / (2 * c2));
  }
}

} // namespace

// Finds the stationary points of the distance from aPoint to the curve, pulls them into 0..1 and
// keeps the nearest within aMargin. A nearly straight curve is first tried as its chord.
TNearestPointOnBezierQuadraticResult TIntersecting::FindNearestPointOnBezierMargin(
    const TBezierQuadratic& TheBezier, const TCoordinatePoint& aPoint, double, double, double aMargin,
    const TNearestPointOnBezierQuadraticResult& aStart) {
  TNearestPointOnBezierQuadraticResult result = aStart;
  // aStart's own distance takes no part in the comparison. When nothing is within the margin,
  // aStart comes back with its Distance set to 10000.
  result.Distance = 10000;
  auto offer = [&](const TCoordinatePoint& p, double t) {
    const double d = PointDistance(p, aPoint);
    if (d <= aMargin && d < result.Distance)
      result = {true, p, t, d};
  };
  const TLineDouble chord = {TheBezier.PointA, TheBezier.PointC};
  // A control point within 0.5 of the chord makes the curve count as a line. T is then reported as
  // 0.5 wherever on the chord the foot lies. If the foot is too far away, the curve equation below
  // still gets its turn.
  if (FindNearestPointOnLine(chord, TheBezier.PointB, 0.5, {}).Found) {
    const TNearestPointOnLineResult foot = FindNearestPointOnLine(chord, aPoint, aMargin, {});
    if (foot.Found) {
      offer(foot.PointOnCurve, 0.5);
      return result;
    }
  }
  const TCoordinatePoint u = Sub(TheBezier.PointA, aPoint);
  const TCoordinatePoint v = Sub(TheBezier.PointB, TheBezier.PointA);
  const TCoordinatePoint w = {TheBezier.PointA.X - 2 * TheBezier.PointB.X + TheBezier.PointC.X,
                              TheBezier.PointA.Y - 2 * TheBezier.PointB.Y + TheBezier.PointC.Y};
  std::vector<double> roots;
  // With the curve minus aPoint written as u + 2 t v + t^2 w and half its derivative as v + t w,
  // the nearest point is where their dot product is zero. Multiplying out gives these four
  // coefficients, highest power first.
  SolveNearestCubic(Dot(w, w), 3 * Dot(v, w), 2 * Dot(v, v) + Dot(u, w), Dot(v, u), roots);
  // A curve whose points coincide has no equation to solve: its nearest
  // point is an end.
  if (roots.empty()) {
    roots.push_back(0);
    roots.push_back(1);
  }
  for (double t : roots) {
    if (!std::isfinite(t))
      continue;
    // Clamping also covers the ends of the curve. The leading coefficient Dot(w, w) is not
    // negative, so when a curved segment is nearest at one end, the equation has a root at that
    // end or beyond it.
    t = std::clamp(t, 0.0, 1.0);
    offer(QuadraticPoint(TheBezier, t), t);
  }
  return result;
}

TNearestPointOnBezierCubicResult TIntersecting::FindNearestPointOnBezierCubic(
    const TBezierCubic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd,
    const TNearestPointOnBezierCubicResult& aStart) {
  return FindNearestPointOnBezierCubicMargin(TheBezier, aPoint, TStart, TEnd, 3, aStart);
}

// Searches by sampling instead of solving an equation. Over 0..1 the steps are 0.025, 0.00125 and
// 0.0000625, three rounds of 41 points. The first round has to pick the right stretch, since the
// later ones look only around its best sample.
TNearestPointOnBezierCubicResult TIntersecting::FindNearestPointOnBezierCubicMargin(
    const TBezierCubic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd, double aMargin,
    const TNearestPointOnBezierCubicResult& aStart) {
  // The curve lies inside its control box, so a point further away than the margin from that box
  // cannot be within the margin of the curve. A negative margin means no limit and skips the test.
  if (aMargin >= 0 && !PointInRect(BoundingBoxAddMargin(BezierCubicGlyfBoundingBox(TheBezier), aMargin), aPoint))
    return aStart;
  // 41 samples over the range, then the same around the best one with a
  // step 20 times smaller, until the step is 1e-4 or less.
  TNearestPointOnBezierCubicResult best;
  bool any = false;
  double tStart = TStart, tEnd = TEnd;
  for (;;) {
    const double s = (tEnd - tStart) / 40;
    TNearestPointOnBezierCubicResult level;
    bool levelAny = false;
    for (int i = 0; i <= 40; ++i) {
      // The last sample uses tEnd itself, so that rounding in i * s cannot miss the end of the
      // range.
      const double t = i == 40 ? tEnd : tStart + i * s;
      const TCoordinatePoint p = CubicPoint(TheBezier, t);
      const double d = PointDistance(p, aPoint);
      if (!levelAny || d < level.Distance) {
        level = {true, p, t, d};
        levelAny = true;
      }
    }
    if (!levelAny)
      break;
    // The best sample of earlier rounds is kept, so refining cannot make the result worse.
    if (!any || level.Distance < best.Distance) {
      best = level;
      any = true;
    }
    // Written as a negation so that a step of NaN ends the loop too.
    if (!(s > 1e-4))
      break;
    tStart = std::max(0.0, best.T - s);
    tEnd = std::min(1.0, best.T + s);
  }
  // The margin is strict here, and a start result that was already found is replaced only by a
  // nearer one.
  if (any && (aMargin < 0 || best.Distance < aMargin) && (!aStart.Found || best.Distance < aStart.Distance))
    return best;
  return aStart;
}

// --- Match collections -------------------------------------------------------------------------

bool TIntersectingMatchLineBezier::IsEqual(const TIntersectingMatchLineBezier& aOther) const {
  // The parameter is compared as well as the point: a curve that crosses itself passes one place
  // at two parameters, and those are different matches.
  return std::fabs(CrossT - aOther.CrossT) <= 0.01 && TIntersecting::SamePoint(CrossPoint, aOther.CrossPoint, 0.01);
}

bool TIntersectingMatchBeziers::IsEqual(const TIntersectingMatchBeziers& aOther) const {
  return std::fabs(CrossT1 - aOther.CrossT1) <= 0.01 && std::fabs(CrossT2 - aOther.CrossT2) <= 0.01 &&
         TIntersecting::SamePoint(CrossPoint, aOther.CrossPoint, 0.01);
}

bool TIntersectingLineBezier::Exists(double aCrossT, const TCoordinatePoint& aCrossPoint) const {
  return std::any_of(Match.begin(), Match.end(), [&](const TIntersectingMatchLineBezier& m) {
    return std::fabs(m.CrossT - aCrossT) <= 0.01 && TIntersecting::SamePointEx(m.CrossPoint, aCrossPoint);
  });
}

// Keeps the matches in ascending CrossT and stores at most three, the number of times a line can
// cross a cubic.
void TIntersectingLineBezier::AddMatch(double aCrossT, const TCoordinatePoint& aCrossPoint) {
  const TIntersectingMatchLineBezier m{aCrossPoint, aCrossT};
  switch (Match.size()) {
  case 0: Match.push_back(m); break;
  case 1:
    if (Exists(aCrossT, aCrossPoint)) {
      // Of two near-equal crossings keep the one nearer to its end of the curve.
      const double t0 = Match[0].CrossT;
      // With 0 stored, a second sighting of the same crossing at 0.0039 is dropped, and with 1
      // stored the same goes for 0.996. The exact parameters of the ends thus survive the
      // approximate ones.
      if ((aCrossT > 0.5 && aCrossT >= t0) || (aCrossT <= 0.5 && aCrossT < t0))
        Match[0] = m;
    } else if (aCrossT < Match[0].CrossT)
      Match.insert(Match.begin(), m);
    else
      Match.push_back(m);
    break;
  case 2:
    if (aCrossT < Match[0].CrossT)
      Match.insert(Match.begin(), m);
    else if (aCrossT < Match[1].CrossT)
      Match.insert(Match.begin() + 1, m);
    else
      Match.push_back(m);
    break;
  // With three stored, a new match can only push the first or last one outwards: 0.1, 0.5, 0.9
  // with 0.05 becomes 0.05, 0.5, 0.9, while 0.7 is dropped.
  default:
    if (aCrossT < Match[0].CrossT)
      Match[0] = m;
    else if (aCrossT > Match[2].CrossT)
      Match[2] = m;
    break;
  }
}

void TIntersectingLineBezier::Exclude(const TCoordinateList* aExcludes) {
  if (!aExcludes)
    return;
  std::erase_if(Match, [&](const TIntersectingMatchLineBezier& m) {
    return std::any_of(aExcludes->begin(), aExcludes->end(),
                       [&](const TCoordinatePoint& p) { return TIntersecting::SamePointEx(m.CrossPoint, p); });
  });
}

namespace {
// Relies on the searches storing exactly 0 and 1 for crossings at the ends of a curve; the middle
// of a first or last piece does not count.
bool AtEnd(double t) { return Zero7(t) || SameValueFine(t, 1); }
} // namespace

void TIntersectingLineBezier::Consolidate(bool aOnlyHeadOrTail) {
  if (Match.size() <= 1)
    return;
  if (aOnlyHeadOrTail)
    std::erase_if(Match, [](const TIntersectingMatchLineBezier& m) { return !AtEnd(m.CrossT); });
  if (Match.size() <= 1)
    return;
  // Sorting brings sightings of one crossing next to each other, as the merging below compares
  // neighbours only.
  std::sort(Match.begin(), Match.end(),
            [](const TIntersectingMatchLineBezier& a, const TIntersectingMatchLineBezier& b) {
              return a.CrossT < b.CrossT;
            });
  // Runs from the back, so erasing an element does not move those still to be visited. Of two
  // points closer than 0.5 the one nearer its end of the curve stays: 0.01 wins over 0.02, and
  // 0.99 over 0.98.
  for (size_t i = Match.size() - 1; i-- > 0;) {
    if (i + 1 >= Match.size() || PointDistance(Match[i].CrossPoint, Match[i + 1].CrossPoint) >= 0.5)
      continue;
    Match.erase(Match.begin() + static_cast<ptrdiff_t>(Match[i].CrossT < 0.5 ? i + 1 : i));
  }
}

// Appends without a limit and without looking for duplicates; merging is left to Consolidate. The
// score is 0 when either curve is at its start and 1 when both are at their end.
void TIntersectingBeziers::AddMatch(double aCrossT1, double aCrossT2, const TCoordinatePoint& aCrossPoint) {
  Match.push_back({aCrossPoint, aCrossT1, aCrossT2, aCrossT1 * aCrossT2});
}

bool TIntersectingBeziers::Exists(double aCrossT1, double aCrossT2, const TCoordinatePoint& aCrossPoint) const {
  return std::any_of(Match.begin(), Match.end(), [&](const TIntersectingMatchBeziers& m) {
    return std::fabs(m.CrossT1 - aCrossT1) <= 0.01 && std::fabs(m.CrossT2 - aCrossT2) <= 0.01 &&
           TIntersecting::SamePointEx(m.CrossPoint, aCrossPoint);
  });
}

void TIntersectingBeziers::Exclude(const TCoordinateList* aExcludes) {
  if (!aExcludes)
    return;
  std::erase_if(Match, [&](const TIntersectingMatchBeziers& m) {
    return std::any_of(aExcludes->begin(), aExcludes->end(),
                       [&](const TCoordinatePoint& p) { return TIntersecting::SamePointEx(m.CrossPoint, p); });
  });
}

void TIntersectingBeziers::Consolidate(bool aOnlyHeadOrTail) {
  if (Match.size() <= 1)
    return;
  // A match stays when it lies at an end of either curve; it need not be at the end of both.
  if (aOnlyHeadOrTail)
    std::erase_if(Match,
                  [](const TIntersectingMatchBeziers& m) { return !AtEnd(m.CrossT1) && !AtEnd(m.CrossT2); });
  if (Match.size() <= 1)
    return;
  std::sort(Match.begin(), Match.end(),
            [](const TIntersectingMatchBeziers& a, const TIntersectingMatchBeziers& b) { return a.Score < b.Score; });
  // The limit 0.25 is 0.5 * 0.5, the score in the middle of both curves. Below it the lower score
  // of two close matches stays, otherwise the higher one, which favours matches at the ends.
  for (size_t i = Match.size() - 1; i-- > 0;) {
    if (i + 1 >= Match.size() || PointDistance(Match[i].CrossPoint, Match[i + 1].CrossPoint) >= 0.5)
      continue;
    Match.erase(Match.begin() + static_cast<ptrdiff_t>(Match[i].Score < 0.25 ? i + 1 : i));
  }
}

// --- Crossings -----------------------------------------------------------------------------------

namespace {

// Halves the curve and the line together and follows the four pairings, of which most are soon
// dropped by the box test. One instance serves one search, as the budget is shared by its whole
// recursion.
template <class Kind>
struct LineCurveSearch {
  const TCoordinateList* Excludes;
  TIntersectingLineBezier& Out;
  int64_t Budget = kStepBudget;

  void Step(const typename Kind::Curve& c, const TLineDouble& line, double tStart, double tEnd) {
    if (--Budget < 0 || !Kind::BoxAndLine(c, line))
      return;
    const double mid = (tStart + tEnd) / 2;
    // The span limit is reached after 40 halvings and stops curves that never pass the flatness
    // test.
    if (Kind::Flat(c, tEnd - tStart) || tEnd - tStart < kMinSpan) {
      // Ends are stored with their exact parameter, 0 or 1. The chord test below may find the same
      // point again with the middle of the span, and AddMatch and Consolidate then prefer the
      // exact one.
      if (Zero7(tStart) && OnSegment(Kind::Start(c), line))
        Out.AddMatch(0, Kind::Start(c));
      if (SameValueFine(tEnd, 1) && OnSegment(Kind::End(c), line))
        Out.AddMatch(1, Kind::End(c));
      TCoordinatePoint cross;
      if (TIntersecting::IntersectingLines({Kind::Start(c), Kind::End(c)}, line, Excludes, cross))
        Out.AddMatch(mid, cross);
      return;
    }
    typename Kind::Curve left, right;
    Kind::Halve(c, left, right);
    const double dx = line[1].X - line[0].X, dy = line[1].Y - line[0].Y;
    // Once the line is shorter than 0.1 (0.01 is the square of that) it is no longer split, and
    // only the curve is halved further.
    if (dx * dx + dy * dy < 0.01) {
      Step(left, line, tStart, mid);
      Step(right, line, mid, tEnd);
      return;
    }
    const TCoordinatePoint m = MidPoint(line[0], line[1]);
    const TLineDouble first = {line[0], m}, second = {m, line[1]};
    Step(left, first, tStart, mid);
    Step(right, second, mid, tEnd);
    Step(right, first, mid, tEnd);
    Step(left, second, tStart, mid);
  }
};

// A straight curve is first tested by its ends alone, and the full search runs when neither end
// gives a match that survives aExcludes.
template <class Kind>
void LineCurve(const typename Kind::Curve& c, const TLineDouble& line, const TCoordinateList* aExcludes,
               TIntersectingLineBezier& out) {
  bool onlyHeadOrTail = false;
  if (Kind::Straight(c)) {
    const TCoordinatePoint &s = Kind::Start(c), &e = Kind::End(c);
    // A straight curve with the same ends as the line covers it completely, in either direction;
    // that counts as no crossing.
    if ((Same7(s, line[0]) && Same7(e, line[1])) || (Same7(s, line[1]) && Same7(e, line[0])))
      return;
    if (OnSegment(s, line))
      out.AddMatch(0, s);
    if (OnSegment(e, line))
      out.AddMatch(1, e);
    out.Exclude(aExcludes);
    if (out.FoundIt())
      return;
    onlyHeadOrTail = true;
  }
  LineCurveSearch<Kind>{aExcludes, out}.Step(c, line, 0, 1);
  // Merging has to come before excluding. A sighting slightly off an excluded point would survive
  // Exclude on its own, but is first merged into the exact match at the end of the curve and
  // leaves with it.
  out.Consolidate(onlyHeadOrTail);
  out.Exclude(aExcludes);
}

// Follows all pairs of pieces of two curves whose boxes overlap. While neither piece is flat both
// are halved, giving four pairs; a flat piece stays whole while the other one is halved on. Two
// flat pieces are compared through their chords.
template <class Kind1, class Kind2>
struct CurveCurve {
  using C1 = typename Kind1::Curve;
  using C2 = typename Kind2::Curve;
  const TCoordinateList* Excludes;
  TIntersectingBeziers& Out;
  int64_t Budget = kStepBudget;

  void Step(const C1& c1, double t1s, double t1e, const C2& c2, double t2s, double t2e) {
    if (--Budget < 0)
      return;
    if (!TIntersecting::OverlappingBoundingBoxesReal(TIntersecting::BoundingBoxAddMargin(Kind1::Box(c1), 0.00001),
                                                     TIntersecting::BoundingBoxAddMargin(Kind2::Box(c2), 0.00001)))
      return;
    const double mid1 = (t1s + t1e) / 2, mid2 = (t2s + t2e) / 2;
    const bool flat1 = Kind1::Flat(c1, t1e - t1s) || t1e - t1s < kMinSpan;
    const bool flat2 = Kind2::Flat(c2, t2e - t2s) || t2e - t2s < kMinSpan;
    if (!flat1) {
      C1 l1, r1;
      Kind1::Halve(c1, l1, r1);
      if (flat2) {
        Step(l1, t1s, mid1, c2, t2s, t2e);
        Step(r1, mid1, t1e, c2, t2s, t2e);
      } else {
        C2 l2, r2;
        Kind2::Halve(c2, l2, r2);
        Step(l1, t1s, mid1, l2, t2s, mid2);
        Step(r1, mid1, t1e, l2, t2s, mid2);
        Step(l1, t1s, mid1, r2, mid2, t2e);
        Step(r1, mid1, t1e, r2, mid2, t2e);
      }
      return;
    }
    if (!flat2) {
      C2 l2, r2;
      Kind2::Halve(c2, l2, r2);
      Step(c1, t1s, t1e, l2, t2s, mid2);
      Step(c1, t1s, t1e, r2, mid2, t2e);
      return;
    }
    const TCoordinatePoint &s1 = Kind1::Start(c1), &e1 = Kind1::End(c1);
    const TCoordinatePoint &s2 = Kind2::Start(c2), &e2 = Kind2::End(c2);
    const TLineDouble chord1 = {s1, e1}, chord2 = {s2, e2};
    const bool start1 = Zero7(t1s), end1 = SameValueFine(t1e, 1);
    const bool start2 = Zero7(t2s), end2 = SameValueFine(t2e, 1);
    // Compares p, an end of the first curve with parameter t1, with the second piece. The ends of
    // the second curve are matched as points, with their exact parameter; a point within its chord
    // gets mid2 and is looked for only in pieces that hold neither end.
    auto ends = [&](const TCoordinatePoint& p, double t1) {
      if (start2 && Same7(p, s2))
        Out.AddMatch(t1, 0, p);
      if (end2 && Same7(p, e2))
        Out.AddMatch(t1, 1, p);
      if (!start2 && !end2 && OnSegment(p, chord2))
        Out.AddMatch(t1, mid2, p);
    };
    if (start1)
      ends(s1, 0);
    if (end1)
      ends(e1, 1);
    // The reverse case, an end of the second curve on the inside of the first. Pieces with an end
    // of the first curve are left out because the end comparison was already made above.
    if (!start1 && !end1) {
      if (start2 && OnSegment(s2, chord1))
        Out.AddMatch(mid1, 0, s2);
      if (end2 && OnSegment(e2, chord1))
        Out.AddMatch(mid1, 1, e2);
    }
    TCoordinatePoint cross;
    // Excludes is applied to the chord crossing only. Excluded ends may still be stored above and
    // are removed by the Exclude call after the search.
    if (TIntersecting::IntersectingLines(chord1, chord2, Excludes, cross))
      Out.AddMatch(mid1, mid2, cross);
  }
};

template <class Kind1, class Kind2>
void RunCurveCurve(const typename Kind1::Curve& c1, const typename Kind2::Curve& c2, bool aOnlyHeadOrTail,
                   const TCoordinateList* aExcludes, TIntersectingBeziers& out) {
  CurveCurve<Kind1, Kind2>{aExcludes, out}.Step(c1, 0, 1, c2, 0, 1);
  out.Consolidate(aOnlyHeadOrTail);
  out.Exclude(aExcludes);
}

// The direction is ignored. Two straight curves with the same ends cover each other, so callers
// use this to report no crossing.
bool SameEnds(const TCoordinatePoint& s1, const TCoordinatePoint& e1, const TCoordinatePoint& s2,
              const TCoordinatePoint& e2) {
  return (Same7(s1, s2) && Same7(e1, e2)) || (Same7(s1, e2) && Same7(e1, s2));
}

} // namespace

void TIntersecting::IntersectingBezierWithDoubleLine(const TBezierQuadratic& aBezier, const TLineDouble& aLine,
                                                     const TCoordinateList* aExcludes, TCoordinateList*,
                                                     TIntersectingLineBezier& aIntersectingLineBezier) {
  LineCurve<QuadraticKind>(aBezier, aLine, aExcludes, aIntersectingLineBezier);
}

void TIntersecting::IntersectingBezierCubicWithDoubleLine(const TBezierCubic& aBezier, const TLineDouble& aLine,
                                                          const TCoordinateList* aExcludes, TCoordinateList*,
                                                          TIntersectingLineBezier& aIntersectingLineBezier) {
  LineCurve<CubicKind>(aBezier, aLine, aExcludes, aIntersectingLineBezier);
}

// Settles coinciding curves before searching. Their pieces overlap along the whole length, so the
// boxes would prune little and each flat pair could yield a match.
void TIntersecting::IntersectingBeziers(const TBezierQuadratic& aBezier1, const TBezierQuadratic& aBezier2,
                                        const TCoordinateList* aExcludes, TCoordinateList*,
                                        TIntersectingBeziers& aIntersectingBeziers) {
  bool onlyHeadOrTail = false;
  if (IsStraightQuadratic(aBezier1) && IsStraightQuadratic(aBezier2)) {
    if (SameEnds(aBezier1.PointA, aBezier1.PointC, aBezier2.PointA, aBezier2.PointC))
      return;
    onlyHeadOrTail = true;
  }
  // The same curve run in the opposite direction gives no match at all, unlike a copy in the same
  // direction, which gives one at its end.
  if (SamePointEx(aBezier1.PointA, aBezier2.PointC) && SamePointEx(aBezier1.PointB, aBezier2.PointB) &&
      SamePointEx(aBezier1.PointC, aBezier2.PointA))
    return;
  const bool identical = SamePointEx(aBezier1.PointA, aBezier2.PointA) &&
                         SamePointEx(aBezier1.PointB, aBezier2.PointB) && SamePointEx(aBezier1.PointC, aBezier2.PointC);
  // When both control polygons are shorter than 0.1 and the ends agree, the control points are not
  // compared; so small a curve has no shape that matters.
  const bool shortTwins = aBezier1.Length() < 0.1 && aBezier2.Length() < 0.1 &&
                          SamePointEx(aBezier1.PointA, aBezier2.PointA) && SamePointEx(aBezier1.PointC, aBezier2.PointC);
  if (identical || shortTwins) {
    // One match at the common end represents the whole overlap. It is added directly, without
    // passing through Consolidate or aExcludes.
    aIntersectingBeziers.AddMatch(1, 1, aBezier1.PointC);
    return;
  }
  RunCurveCurve<QuadraticKind, QuadraticKind>(aBezier1, aBezier2, onlyHeadOrTail, aExcludes, aIntersectingBeziers);
}

void TIntersecting::IntersectingBezierQuadraticCubic(const TBezierQuadratic& aBezier1, const TBezierCubic& aBezier2,
                                                     const TCoordinateList* aExcludes, TCoordinateList*,
                                                     TIntersectingBeziers& aIntersectingBeziers) {
  bool onlyHeadOrTail = false;
  if (IsStraightQuadratic(aBezier1) && IsStraightCubic(aBezier2)) {
    if (SameEnds(aBezier1.PointA, aBezier1.PointC, aBezier2.PointA, aBezier2.PointD))
      return;
    onlyHeadOrTail = true;
  }
  // CrossT1 belongs to the quadratic and CrossT2 to the cubic, following the order of the
  // arguments.
  RunCurveCurve<QuadraticKind, CubicKind>(aBezier1, aBezier2, onlyHeadOrTail, aExcludes, aIntersectingBeziers);
}

void TIntersecting::IntersectingBeziersCubic(const TBezierCubic& aBezier1, const TBezierCubic& aBezier2,
                                             const TCoordinateList* aExcludes, TCoordinateList*,
                                             TIntersectingBeziers& aIntersectingBeziers) {
  bool onlyHeadOrTail = false;
  if (IsStraightCubic(aBezier1) && IsStraightCubic(aBezier2)) {
    if (SameEnds(aBezier1.PointA, aBezier1.PointD, aBezier2.PointA, aBezier2.PointD))
      return;
    onlyHeadOrTail = true;
  }
  // Reversing a cubic exchanges A with D and B with C, so the pairs are compared crosswise.
  if (SamePointEx(aBezier1.PointA, aBezier2.PointD) && SamePointEx(aBezier1.PointB, aBezier2.PointC) &&
      SamePointEx(aBezier1.PointC, aBezier2.PointB) && SamePointEx(aBezier1.PointD, aBezier2.PointA))
    return;
  if (SamePointEx(aBezier1.PointA, aBezier2.PointA) && SamePointEx(aBezier1.PointB, aBezier2.PointB) &&
      SamePointEx(aBezier1.PointC, aBezier2.PointC) && SamePointEx(aBezier1.PointD, aBezier2.PointD)) {
    aIntersectingBeziers.AddMatch(1, 1, aBezier1.PointD);
    return;
  }
  RunCurveCurve<CubicKind, CubicKind>(aBezier1, aBezier2, onlyHeadOrTail, aExcludes, aIntersectingBeziers);
}

namespace {

// Collects at most four circle matches. Points less than 5 apart are taken as the same crossing,
// and the one with the smaller deviation stays. Afterwards the first two entries are put in order
// of T; later ones keep the order in which they were found.
void Offer(TIntersectingData& r, double t, double deviation, const TCoordinatePoint& p) {
  bool near = false;
  for (int i = 0; i < r.NumberOfMatches; ++i) {
    if (PointDistance(r.Match[static_cast<size_t>(i)].Point, p) < 5) {
      near = true;
      if (deviation < r.Match[static_cast<size_t>(i)].Deviation)
        r.Match[static_cast<size_t>(i)] = {t, deviation, p};
    }
  }
  if (!near && r.NumberOfMatches < 4)
    r.Match[static_cast<size_t>(r.NumberOfMatches++)] = {t, deviation, p};
  if (r.NumberOfMatches >= 2 && r.Match[0].T > r.Match[1].T)
    std::swap(r.Match[0], r.Match[1]);
}

// Does not solve for crossings but samples the curve and offers points whose distance from the
// circle is below 3. A curve that comes that close without crossing therefore gives a match too.
// There is no box test, so the cost is the same for all curves.
template <class Kind>
void CircleStep(const typename Kind::Curve& c, double tStart, double tEnd, const TCoordinatePoint& aMid,
                double aRadius, TIntersectingData& r) {
  const double d1 = std::fabs(PointDistance(aMid, Kind::Start(c)) - aRadius);
  const double d2 = std::fabs(PointDistance(aMid, Kind::End(c)) - aRadius);
  // Offers the end of the piece that is nearer to the circle. When both are equally far nothing is
  // offered at this level, and the halves get their own chance.
  if (d1 < d2 && d1 < 3)
    Offer(r, tStart, d1, Kind::Start(c));
  else if (d2 < d1 && d2 < 3)
    Offer(r, tEnd, d2, Kind::End(c));
  const double half = (tEnd - tStart) / 2;
  // Starting from 0..1, the recursion ends at spans of 1/8192, after 16383 calls in all. The
  // negated comparison also stops on NaN.
  if (!(half >= 1e-4))
    return;
  typename Kind::Curve left, right;
  Kind::Halve(c, left, right);
  CircleStep<Kind>(left, tStart, tStart + half, aMid, aRadius, r);
  CircleStep<Kind>(right, tStart + half, tEnd, aMid, aRadius, r);
}

} // namespace

TIntersectingData TIntersecting::IntersectingBezierWithCircle(const TBezierQuadratic& TheBezier,
                                                              const TCoordinatePoint& aCircleMid, double aCircleRadius) {
  TIntersectingData r;
  CircleStep<QuadraticKind>(TheBezier, 0, 1, aCircleMid, aCircleRadius, r);
  return r;
}

TIntersectingData TIntersecting::IntersectingBezierCubicWithCircle(const TBezierCubic& TheBezier,
                                                                   const TCoordinatePoint& aCircleMid,
                                                                   double aCircleRadius) {
  TIntersectingData r;
  CircleStep<CubicKind>(TheBezier, 0, 1, aCircleMid, aCircleRadius, r);
  return r;
}

} // namespace qv::fontengine
