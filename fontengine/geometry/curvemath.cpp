/*
 * Evaluates, splits, measures, converts, joins and extends quadratic and cubic Bezier curves.
 * Everything rests on linear interpolation between control points; parameters outside 0 to 1
 * continue the curve, and the extending functions depend on that. Conversion cuts a cubic at its
 * inflections, fits equal-span pieces with one quadratic each, and appends start and control
 * points to a contour, leaving the end point to the next segment. Joining treats two curves as
 * halves of one split curve, recovers its handles from the length ratio at the joint, and measures
 * the result against the inputs.
 */
#include "fontengine/geometry/curvemath.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/intersecting.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

TCoordinatePoint Lerp(const TCoordinatePoint& a, const TCoordinatePoint& b, double t) {
  return {a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
}
TCoordinatePoint Add(const TCoordinatePoint& a, const TCoordinatePoint& b) { return {a.X + b.X, a.Y + b.Y}; }
TCoordinatePoint Sub(const TCoordinatePoint& a, const TCoordinatePoint& b) { return {a.X - b.X, a.Y - b.Y}; }
TCoordinatePoint Mul(const TCoordinatePoint& a, double f) { return {a.X * f, a.Y * f}; }

// The blossom of a cubic: f(u, u, u) is the curve point at u, and the piece
// from a to b has the points f(a,a,a), f(a,a,b), f(a,b,b), f(b,b,b).
TCoordinatePoint Blossom(const TBezierCubic& c, double u, double v, double w) {
  // Each round of interpolation uses its own parameter; with u, v and w equal this is the ordinary
  // evaluation at one parameter.
  const TCoordinatePoint a1 = Lerp(c.PointA, c.PointB, u), b1 = Lerp(c.PointB, c.PointC, u),
                         c1 = Lerp(c.PointC, c.PointD, u);
  const TCoordinatePoint a2 = Lerp(a1, b1, v), b2 = Lerp(b1, c1, v);
  return Lerp(a2, b2, w);
}

template <class Curve, class PointAt>
TCoordinatePoint NearStart(const Curve& c, const TCoordinatePoint& aStart, PointAt aPointAt) {
  // Halves t until the point is within 0.02 of the start. The bound on t ends the loop for curves
  // too large to get that close: after at most 13 halvings t is about 0.00006.
  double t = 0.5;
  TCoordinatePoint p = aPointAt(c, t);
  while (PointDistance(p, aStart) >= 0.02 && t >= 1e-4) {
    t /= 2;
    p = aPointAt(c, t);
  }
  return p;
}

} // namespace

// The length of the control polygon, which is at least the arc length that QuadraticLength
// approximates.
double TBezierQuadratic::Length() const { return PointDistance(PointA, PointB) + PointDistance(PointB, PointC); }

// --- Evaluation and splitting -----------------------------------------------------------------

TCoordinatePoint QuadraticPoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                double t) {
  const double u = 1 - t;
  return {u * u * P0.X + 2 * t * u * P1.X + t * t * P2.X, u * u * P0.Y + 2 * t * u * P1.Y + t * t * P2.Y};
}

TCoordinatePoint QuadraticPoint(const TBezierQuadratic& q, double t) {
  return QuadraticPoint(q.PointA, q.PointB, q.PointC, t);
}

TCoordinatePoint CubicPoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                            const TCoordinatePoint& P3, double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
  return {a * P0.X + b * P1.X + c * P2.X + d * P3.X, a * P0.Y + b * P1.Y + c * P2.Y + d * P3.Y};
}

TCoordinatePoint CubicPoint(const TBezierCubic& c, double t) {
  return CubicPoint(c.PointA, c.PointB, c.PointC, c.PointD, t);
}

TQuadraticSplit QuadraticSplit(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                               double t) {
  // Points 0 to 2 of the result are the left piece and points 2 to 4 the right one; the joint at
  // index 2 belongs to both.
  const TCoordinatePoint a = Lerp(P0, P1, t), b = Lerp(P1, P2, t);
  return {P0, a, Lerp(a, b, t), b, P2};
}

TQuadraticSplit QuadraticSplit(const TBezierQuadratic& q, double t) {
  return QuadraticSplit(q.PointA, q.PointB, q.PointC, t);
}

TCubicSplit CubicSplit(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                       const TCoordinatePoint& P3, double t) {
  // Seven points with the joint at index 3: 0 to 3 are the left piece, 3 to 6 the right one.
  const TCoordinatePoint a = Lerp(P0, P1, t), b = Lerp(P1, P2, t), c = Lerp(P2, P3, t);
  const TCoordinatePoint d = Lerp(a, b, t), e = Lerp(b, c, t);
  return {P0, a, d, Lerp(d, e, t), e, c, P3};
}

TCubicSplit CubicSplit(const TBezierCubic& c, double t) { return CubicSplit(c.PointA, c.PointB, c.PointC, c.PointD, t); }

TBezierQuadratic QuadraticSubCurve(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                   double tTo, double tFrom) {
  const TCoordinatePoint from = QuadraticPoint(P0, P1, P2, tFrom);
  // A reversed or unusable range gives a curve collapsed to one point. Excluding tFrom of 1 also
  // keeps the division below from dividing by zero.
  if (tFrom > tTo || tFrom < 0 || tFrom == 1)
    return {from, from, from};
  // tTo expressed within the part that remains after tFrom: from 0.5 to 0.75 gives o = 0.25 / 0.5
  // = 0.5. right is the control point of that remaining part, and moving o of the way towards it
  // gives the control point of the wanted piece.
  const double o = (tTo - tFrom) / (1 - tFrom);
  const TCoordinatePoint right = Lerp(P1, P2, tFrom);
  return {from, Lerp(from, right, o), QuadraticPoint(P0, P1, P2, tTo)};
}

TBezierCubic CubicSubCurve(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                           const TCoordinatePoint& P3, double tTo, double tFrom) {
  // There is no range check here, unlike in QuadraticSubCurve: a tTo of 2 continues the cubic past
  // its end, which ExtendCubic uses. Note that tTo comes before tFrom in the parameters.
  const TBezierCubic c{P0, P1, P2, P3};
  return {Blossom(c, tFrom, tFrom, tFrom), Blossom(c, tFrom, tFrom, tTo), Blossom(c, tFrom, tTo, tTo),
          Blossom(c, tTo, tTo, tTo)};
}

TCoordinatePoint QuadraticNearStart(const TBezierQuadratic& q) {
  return NearStart(q, q.PointA, [](const TBezierQuadratic& c, double t) { return QuadraticPoint(c, t); });
}

TCoordinatePoint QuadraticNearEnd(const TBezierQuadratic& q) {
  // Works on a swapped copy, so the caller's curve is unchanged and the search from the start
  // serves for the end too.
  TBezierQuadratic r = q;
  r.Swap();
  return QuadraticNearStart(r);
}

TCoordinatePoint CubicNearStart(const TBezierCubic& c) {
  return NearStart(c, c.PointA, [](const TBezierCubic& b, double t) { return CubicPoint(b, t); });
}

TCoordinatePoint CubicNearEnd(const TBezierCubic& c) {
  TBezierCubic r = c;
  r.Swap();
  return CubicNearStart(r);
}

TBezierCubic QuadraticToCubic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2) {
  // The same curve, exactly: each handle lies two thirds of the way from its end to the quadratic
  // control point. With P0.X = 0 and P1.X = 3 the first handle is at X = 2.
  return {P0, {(P0.X + 2 * P1.X) / 3, (P0.Y + 2 * P1.Y) / 3}, {(P2.X + 2 * P1.X) / 3, (P2.Y + 2 * P1.Y) / 3}, P2};
}

TCoordinatePoint PointBeyond(const TCoordinatePoint& P1, const TCoordinatePoint& P2, double d) {
  // Coinciding points give no direction, so P2 itself is returned. Otherwise (0, 0), (10, 0) and d
  // = 5 give (15, 0), and a negative d goes back towards P1.
  const double len = PointDistance(P1, P2);
  if (len == 0)
    return P2;
  return Add(P2, Mul(Sub(P2, P1), d / len));
}

// --- Measures and tests -------------------------------------------------------------------------

bool SolveQuadratic(std::vector<double>& aList, double a, double b, double c) {
  // The equation is a + b*t + c*t*t = 0, so c is the leading factor. When it vanishes the equation
  // is linear, and when b vanishes too nothing is added and the result is false.
  if (std::fabs(c) <= 1e-12) {
    if (std::fabs(b) <= 1e-12)
      return false;
    aList.push_back(-a / b);
    return true;
  }
  const double g = b / 2;
  const double D = g * g - a * c;
  if (D < 0)
    return false;
  // Both terms of q have the same sign, so no digits cancel; the second root then follows from the
  // product of the roots, a / c. For a = 2, b = -3, c = 1: g = -1.5, D = 0.25, q = 2, and the
  // roots are 2 and 1. They are not sorted, and a double root can be added twice.
  const double q = g >= 0 ? -(g + std::sqrt(D)) : -(g - std::sqrt(D));
  aList.push_back(q / c);
  if (std::fabs(q) > 1e-12)
    aList.push_back(a / q);
  return true;
}

bool CubicInflections(const TBezierCubic& aCubic, std::vector<double>& aList) {
  // Start at the origin, end on the positive X axis.
  const TCoordinatePoint chord = Sub(aCubic.PointD, aCubic.PointA);
  // Turning the chord onto the X axis makes the start and the end's Y drop out of the formula,
  // leaving a quadratic in t. A closed cubic has a zero chord and is not turned.
  const double angle = -std::atan2(chord.Y, chord.X);
  const double cs = std::cos(angle), sn = std::sin(angle);
  auto aligned = [&](const TCoordinatePoint& p) {
    const TCoordinatePoint d = Sub(p, aCubic.PointA);
    return TCoordinatePoint{d.X * cs - d.Y * sn, d.X * sn + d.Y * cs};
  };
  const TCoordinatePoint p1 = aligned(aCubic.PointB), p2 = aligned(aCubic.PointC), p3 = aligned(aCubic.PointD);
  const double a = p2.X * p1.Y, b = p3.X * p1.Y, c = p1.X * p2.Y, d = p3.X * p2.Y;
  std::vector<double> roots;
  SolveQuadratic(roots, 18 * (c - a), 18 * (3 * a - b - 3 * c), 18 * (-3 * a + 2 * b + 3 * c - d));
  bool found = false;
  // Roots close to an end are dropped. After a split at an inflection both pieces have it at their
  // end, and without this limit AppendCubic would keep splitting there.
  for (double t : roots)
    if (t >= 0.01 && t <= 0.99) {
      aList.push_back(t);
      found = true;
    }
  return found;
}

double PolynomialArcLength(const TCoordinatePoint& a, const TCoordinatePoint& b, const TCoordinatePoint& c,
                           const TCoordinatePoint& d) {
  auto at = [&](double t) {
    return TCoordinatePoint{a.X + t * (b.X + t * (c.X + t * d.X)), a.Y + t * (b.Y + t * (c.Y + t * d.Y))};
  };
  // Adds 1000 chords at equal parameter steps, so apart from rounding the result is never longer
  // than the true arc.
  double length = 0;
  TCoordinatePoint previous = at(0);
  for (int i = 1; i <= 1000; ++i) {
    const TCoordinatePoint p = at(i / 1000.0);
    length += PointDistance(previous, p);
    previous = p;
  }
  return length;
}

double QuadraticLength(const TBezierQuadratic& q) {
  // Takes the curve as powers of t: PointA, then 2(B - A), then A - 2B + C, with no cubic term.
  return PolynomialArcLength(q.PointA, Mul(Sub(q.PointB, q.PointA), 2),
                             Add(Sub(q.PointA, Mul(q.PointB, 2)), q.PointC), {0, 0});
}

double CubicLength(const TBezierCubic& c) {
  const TCoordinatePoint &p0 = c.PointA, &p1 = c.PointB, &p2 = c.PointC, &p3 = c.PointD;
  return PolynomialArcLength(p0, Mul(Sub(p1, p0), 3), Mul(Add(Sub(p0, Mul(p1, 2)), p2), 3),
                             {-p0.X + 3 * p1.X - 3 * p2.X + p3.X, -p0.Y + 3 * p1.Y - 3 * p2.Y + p3.Y});
}

bool PointsCollinear(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3) {
  // The cross product is twice the triangle's area, so the same deviation from the line weighs
  // more when the points are far apart.
  return SameValueFine((p2.X - p1.X) * (p3.Y - p1.Y) - (p2.Y - p1.Y) * (p3.X - p1.X), 0);
}

bool IsStraightQuadratic(const TBezierQuadratic& q) { return PointsCollinear(q.PointA, q.PointB, q.PointC); }

bool IsStraightCubic(const TBezierCubic& c) {
  // The two outer triples alone would call a curve straight whose control
  // points coincide; all four points must lie on one line.
  return PointsCollinear(c.PointA, c.PointB, c.PointC) && PointsCollinear(c.PointB, c.PointC, c.PointD) &&
         PointsCollinear(c.PointA, c.PointB, c.PointD) && PointsCollinear(c.PointA, c.PointC, c.PointD);
}

int PointSmoothness(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2) {
  // Returns 2 when P0 mirrors P2 through P1, 1 when it only lies opposite P2 in direction, else 0.
  // The allowed deviation grows with the handle: 1 unit for a length of 40. The mirror test has to
  // come first, since a mirrored handle also passes the second one.
  const double margin = PointDistance(P0, P1) / 40;
  if (TIntersecting::SamePoint(MirrorPoint(P1, P2), P0, margin))
    return 2;
  if (TIntersecting::SamePoint(SmoothHandlePoint(P0, P1, P2), P0, margin))
    return 1;
  return 0;
}

TCoordinatePoint SmoothHandlePoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                   const TCoordinatePoint& P2) {
  const double d01 = PointDistance(P0, P1), d12 = PointDistance(P1, P2);
  // Very short handles have no dependable direction, so P0 is kept as it is. Otherwise the result
  // lies opposite P2 at P0's own distance from P1: P1 (0, 0), P2 (20, 0) and a distance of 10 give
  // (-10, 0).
  if (d01 <= 0.5 || d12 <= 0.5)
    return P0;
  return Sub(P1, Mul(Sub(P2, P1), d01 / d12));
}

TCoordinatePoint MirrorPoint(const TCoordinatePoint& P1, const TCoordinatePoint& P2) { return Sub(Mul(P1, 2), P2); }

double NormalizeTurn(double a, double b) {
  // The difference is shifted by 180 before it is wrapped into the range above -180 up to 180:
  // equal angles give 180, opposite ones 0, and a = 90 with b = 0 gives -90. One correction is
  // enough only for angles taken from a single full turn.
  double d = a - b + 180;
  if (d > 180)
    d -= 360;
  else if (d <= -180)
    d += 360;
  return d;
}

// --- Cubic to quadratic -----------------------------------------------------------------------

double QuadraticFitError(const TBezierQuadratic& aQuadratic, const TBezierCubic& aCubic, double aTolerance) {
  static constexpr double kRanges[][2] = {{0.2, 0.3},  {0.7, 0.8},   {0.45, 0.55}, {0, 0.2},
                                          {0.3, 0.45}, {0.55, 0.7}, {0.8, 1}};
  double err = 0;
  // Samples the cubic and keeps the largest distance to the quadratic. Sampling ends once the
  // tolerance is reached, so the order of the ranges affects how soon a bad fit is dropped, not
  // whether it is. aTolerance must be above 0, since at 0 no sample is taken.
  for (const auto& range : kRanges) {
    if (err >= aTolerance)
      break;
    // The small addend keeps the last sample when rounding puts the quotient just under a whole
    // number: 0.1 / 0.02 has to give 5 steps, not 4.
    const int steps = static_cast<int>(std::floor((range[1] - range[0]) / 0.02 + 1e-9));
    for (int i = 0; i <= steps && err < aTolerance; ++i) {
      const TCoordinatePoint p = CubicPoint(aCubic, range[0] + i * 0.02);
      const TNearestPointOnBezierQuadraticResult r =
          TIntersecting::FindNearestPointOnBezierMargin(aQuadratic, p, 0, 1, aTolerance, {});
      // A sample with no point of the quadratic within the tolerance gives 9999, which fails the
      // limit of 10 in FitQuadraticToCubic.
      err = r.Found ? std::max(err, r.Distance) : 9999;
    }
  }
  return err;
}

TQuadraticFit FitQuadraticToCubic(const TBezierCubic& aCubic, double aTolerance) {
  const TCoordinatePoint &P0 = aCubic.PointA, &P1 = aCubic.PointB, &P2 = aCubic.PointC, &P3 = aCubic.PointD;
  const bool handle1 = !SamePoint(P0, P1), handle2 = !SamePoint(P2, P3);
  TCoordinatePoint cross;
  // The crossing of the two handle lines is tried first because it keeps the tangent at both ends.
  // Parallel handles or a poor fit lead on to the estimates below.
  if (handle1 && handle2 && TIntersecting::IntersectingFullLines({P0, P1}, {P3, P2}, cross)) {
    const double err = QuadraticFitError({P0, cross, P3}, aCubic, aTolerance);
    if (err < 10)
      return {cross, err, true};
  }
  // Each estimate undoes QuadraticToCubic from one end: P0.X = 0 and P1.X = 2 give 3. For a cubic
  // that really is a raised quadratic both agree, otherwise their middle is used.
  const TCoordinatePoint e1 = Sub(Mul(P1, 1.5), Mul(P0, 0.5));
  const TCoordinatePoint e2 = Sub(Mul(P2, 1.5), Mul(P3, 0.5));
  TCoordinatePoint control = MidPoint(e1, e2);
  // A cubic with a control polygon shorter than 0.1 is accepted without measuring.
  if (PointDistance(P0, P1) + PointDistance(P1, P2) + PointDistance(P2, P3) < 0.1)
    return {control, 0, true};
  // An axis-parallel handle keeps its direction; a handle of length 0 has
  // none, so the two estimates stay averaged for it.
  if (handle1 && (TIntersecting::SameValueEx(P1.X, P0.X) || TIntersecting::SameValueEx(P1.Y, P0.Y)))
    control = e1;
  // Coming second, this replaces the choice above when both handles are parallel to an axis.
  if (handle2 && (TIntersecting::SameValueEx(P3.X, P2.X) || TIntersecting::SameValueEx(P3.Y, P2.Y)))
    control = e2;
  const double err = QuadraticFitError({P0, control, P3}, aCubic, aTolerance);
  return {control, err, err < 10};
}

namespace {

// A cubic that no this many equal pieces fit is taken in this many pieces
// anyway: the search ends for any input, finite or not.
constexpr int kMaxPieces = 64;

TBezierCubic Piece(const TBezierCubic& c, int k, int n) {
  // Neighbouring pieces compute their shared parameter by the same division, so they meet in the
  // same point.
  return CubicSubCurve(c.PointA, c.PointB, c.PointC, c.PointD, double(k + 1) / n, double(k) / n);
}

// A straight cubic whose control points stay between its ends is a line.
bool LineLikeCubic(const TBezierCubic& c) {
  if (!IsStraightCubic(c))
    return false;
  // A straight cubic that runs past one of its ends is not taken as a line, because a line between
  // the ends would lose the overshoot.
  const TDoubleRect box = TIntersecting::MakeBoundingBox(c.PointA, c.PointD);
  return TIntersecting::PointInRectMargin(box, c.PointB, 1e-7) && TIntersecting::PointInRectMargin(box, c.PointC, 1e-7);
}

// Fits the n equal-span pieces; true when every fit is accepted and the
// spline they make stays within the tolerance too: consecutive control
// points imply the joins at their midpoints, which need not be the cubic's
// own points there.
bool FitPieces(const TBezierCubic& c, int n, double aTolerance, std::vector<TCoordinatePoint>& aControls) {
  aControls.clear();
  bool all = true;
  // Does not stop at a rejected piece: aControls has n entries on every return, and AppendCubic
  // uses them at the piece limit even when the result is false.
  for (int k = 0; k < n; ++k) {
    const TQuadraticFit fit = FitQuadraticToCubic(Piece(c, k, n), aTolerance);
    aControls.push_back(fit.Control);
    all = all && fit.Accepted;
  }
  // A single piece has no implied joins; its ends are the cubic's own, so the fit already measured
  // the final curve.
  if (!all || n == 1)
    return all;
  for (int k = 0; k < n; ++k) {
    // Rebuilds piece k as a reader of the contour sees it, with the cubic's real ends only at the
    // first and last piece.
    const TCoordinatePoint start = k == 0 ? c.PointA : MidPoint(aControls[size_t(k - 1)], aControls[size_t(k)]);
    const TCoordinatePoint end = k == n - 1 ? c.PointD : MidPoint(aControls[size_t(k)], aControls[size_t(k + 1)]);
    if (!(QuadraticFitError({start, aControls[size_t(k)], end}, Piece(c, k, n), aTolerance) < aTolerance))
      return false;
  }
  return true;
}

void AppendCubic(TContour& aContour, const TBezierCubic& c, double aTolerance, double aSpan, int aDepth) {
  // Only the start is written for a line. The next segment, or the contour's closing, supplies the
  // end, so segments have to be appended in contour order. The depth limit ends the recursion for
  // any input.
  if (TIntersecting::FlatCubic(c, aSpan) || aDepth > 20 || LineLikeCubic(c)) {
    aContour.AddNewCoordinatePoint(c.PointA, true, {});
    return;
  }
  std::vector<double> inflections;
  // One quadratic cannot bend both ways, so the cubic is cut at an inflection first. The recursion
  // finds any second one, and aSpan is shared out so that each part knows its share of the
  // original parameter range.
  if (CubicInflections(c, inflections)) {
    const double t = inflections.front();
    const TCubicSplit s = CubicSplit(c, t);
    AppendCubic(aContour, {s[0], s[1], s[2], s[3]}, aTolerance, aSpan * t, aDepth + 1);
    AppendCubic(aContour, {s[3], s[4], s[5], s[6]}, aTolerance, aSpan * (1 - t), aDepth + 1);
    return;
  }
  std::vector<TCoordinatePoint> controls;
  int n = 1;
  while (n < kMaxPieces && !FitPieces(c, n, aTolerance, controls))
    ++n;
  // The loop leaves before trying kMaxPieces, so controls still holds the attempt with one piece
  // fewer. This fills it for the full number, whatever the result.
  if (n == kMaxPieces)
    FitPieces(c, n, aTolerance, controls);
  aContour.AddNewCoordinatePoint(c.PointA, true, {});
  for (const TCoordinatePoint& p : controls)
    aContour.AddNewCoordinatePoint(p, false, {});
}

} // namespace

void AppendCubicAsQuadratics(TContour& aContour, const TBezierCubic& aCubic, double aTolerance) {
  AppendCubic(aContour, aCubic, aTolerance, 1, 0);
}

int QuadraticCountForCubic(const TBezierCubic& aCubic, double aTolerance) {
  std::vector<TCoordinatePoint> controls;
  // Returns 21 when no number up to 20 fits. Unlike AppendCubic it neither cuts at inflections nor
  // looks for lines, so the count matches the equal pieces of AppendCubicAsQuadraticsFixed.
  for (int n = 1; n <= 20; ++n)
    if (FitPieces(aCubic, n, aTolerance, controls))
      return n;
  return 21;
}

void AppendCubicAsQuadraticsFixed(TContour& aContour, const TBezierCubic& aCubic, int aCount, double aTolerance) {
  const int n = std::max(1, aCount);
  // Adds exactly one on-curve and n off-curve points whatever the fit, so cubics given the same
  // count get the same point structure.
  aContour.AddNewCoordinatePoint(aCubic.PointA, true, {});
  for (int k = 0; k < n; ++k)
    aContour.AddNewCoordinatePoint(FitQuadraticToCubic(Piece(aCubic, k, n), aTolerance).Control, false, {});
}

// --- Joining ----------------------------------------------------------------------------------

namespace {

bool InJoinBox(const TCoordinatePoint& P0, const TCoordinatePoint& P4, const TCoordinatePoint& c) {
  // A control point between the end points in X and in Y makes a quadratic without extremes
  // inside; the margin of 0.1 loosens this slightly.
  return TIntersecting::PointInRectMargin(TIntersecting::MakeBoundingBox(P0, P4), c, 0.1);
}

// The distance of the joined curve's middle to the nearer input curve.
TJoinQuadratics QuadraticJoinError(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& J,
                                   const TCoordinatePoint& P3, const TCoordinatePoint& P4,
                                   const TCoordinatePoint& aControl) {
  // The joined curve at t = 0.5, which is (P0 + 2 * control + P4) / 4.
  const TCoordinatePoint h = MidPoint(MidPoint(P0, P4), aControl);
  const auto r1 = TIntersecting::FindNearestPointOnBezier({P0, P1, J}, h, 0, 1, {});
  const auto r2 = TIntersecting::FindNearestPointOnBezier({J, P3, P4}, h, 0, 1, {});
  TJoinQuadratics result;
  result.Control = aControl;
  if (r1.Found || r2.Found) {
    result.Found = true;
    // When only one input curve gave a point, its distance stands in for the other.
    result.Error = std::min(r1.Found ? r1.Distance : r2.Distance, r2.Found ? r2.Distance : r1.Distance);
  }
  return result;
}

struct RatioCandidates {
  bool Valid = false;
  TCoordinatePoint C1, C2;
};

RatioCandidates QuadraticRatioCandidates(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                         const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                         const TCoordinatePoint& P4) {
  const double d1 = PointDistance(P1, J), d2 = PointDistance(J, P3);
  if (!(d1 > 0 && d2 > 0))
    return {};
  // If one quadratic was split at t, the joint divides P1 to P3 as t to 1 - t, so r = (1 - t) / t.
  // Extending P0 to P1 by that ratio gives the original control point, and the far side gives it
  // again. With r = 1, P0.X = 0 and P1.X = 5 the first candidate is at X = 10. The two agree only
  // if the curves really were one.
  const double r = d2 / d1;
  return {true, Sub(Mul(P1, 1 + r), Mul(P0, r)), Mul(Sub(Mul(P3, 1 + r), P4), 1 / r)};
}

} // namespace

TJoinQuadratics JoinQuadraticsByRatio(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                      const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                      const TCoordinatePoint& P4) {
  // Nothing is measured here: the error is the constant 100, not a distance comparable with those
  // of QuadraticJoinError.
  const RatioCandidates c = QuadraticRatioCandidates(P0, P1, J, P3, P4);
  if (!c.Valid)
    return {};
  return {true, 100, MidPoint(c.C1, c.C2)};
}

TJoinQuadratics JoinQuadraticsNearJoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                        const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                        const TCoordinatePoint& P4) {
  // The change of direction at the joint, wrapped to the short way round: 350 - 10 = 340 becomes
  // -20, which still passes the limit of 20.
  double turn = PointsAngle(J, P3) - PointsAngle(P1, J);
  if (turn > 180)
    turn -= 360;
  else if (turn <= -180)
    turn += 360;
  if (std::fabs(turn) > 20 || TIntersecting::DistancePointToLine(J, {P1, P3}) > 2)
    return {};
  TCoordinatePoint cross;
  if (!TIntersecting::IntersectingFullLines({P0, P1}, {P4, P3}, cross) || !InJoinBox(P0, P4, cross))
    return {};
  return QuadraticJoinError(P0, P1, J, P3, P4, cross);
}

TJoinQuadratics JoinQuadraticsChecked(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                      const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                      const TCoordinatePoint& P4, bool aTryJoint) {
  const RatioCandidates c = QuadraticRatioCandidates(P0, P1, J, P3, P4);
  // The candidates must lie within 1 unit of each other before their middle is trusted; otherwise
  // the crossing of the outer handles is tried, if aTryJoint allows it.
  if (c.Valid && PointDistance(c.C1, c.C2) < 1) {
    const TCoordinatePoint control = MidPoint(c.C1, c.C2);
    if (InJoinBox(P0, P4, control)) {
      const TJoinQuadratics r = QuadraticJoinError(P0, P1, J, P3, P4, control);
      if (r.Found)
        return r;
    }
  }
  return aTryJoint ? JoinQuadraticsNearJoint(P0, P1, J, P3, P4) : TJoinQuadratics{};
}

void JoinCubicsErrorInfo(const TBezierCubic& aFirst, const TBezierCubic& aSecond, const TCoordinatePoint& aHandle1,
                         const TCoordinatePoint& aHandle2, double aMargin, bool aSkipExtremeTest, TJoinCubics& aBest) {
  const TBezierCubic candidate{aFirst.PointA, aHandle1, aHandle2, aSecond.PointD};
  if (!aSkipExtremeTest) {
    TExtremes extremes;
    TIntersecting::CalcExtremesCubic(extremes, candidate.PointA, candidate.PointB, candidate.PointC,
                                     candidate.PointD);
    if (!extremes.empty())
      return;
  }
  const auto joint = TIntersecting::FindNearestPointOnBezierCubicMargin(candidate, aFirst.PointD, 0, 1, aMargin, {});
  // The error starts at the joint's distance and can only grow below, so a candidate already worse
  // than the best is dropped before the costlier samples.
  if (!joint.Found || (aBest.Found && joint.Distance > aBest.Error))
    return;
  double error = joint.Distance;
  for (double t : {0.25, 0.75}) {
    const TCoordinatePoint p = CubicPoint(candidate, t);
    const auto r1 = TIntersecting::FindNearestPointOnBezierCubicMargin(aFirst, p, 0, 1, aMargin, {});
    const auto r2 = TIntersecting::FindNearestPointOnBezierCubicMargin(aSecond, p, 0, 1, aMargin, {});
    if (!r1.Found && !r2.Found)
      return;
    // The nearer input counts at each sample, and the worst sample decides.
    error = std::max(error, std::min(r1.Found ? r1.Distance : r2.Distance, r2.Found ? r2.Distance : r1.Distance));
  }
  if (!aBest.Found || error <= aBest.Error)
    aBest = {true, error, aHandle1, aHandle2};
}

TJoinCubics JoinCubics(const TBezierCubic& aFirst, const TBezierCubic& aSecond, double aMargin) {
  const TCoordinatePoint &P0 = aFirst.PointA, &P1 = aFirst.PointB, &P2 = aFirst.PointC, &J = aFirst.PointD;
  const TCoordinatePoint &Q1 = aSecond.PointB, &Q2 = aSecond.PointC, &Q3 = aSecond.PointD;
  const double d1 = PointDistance(P2, J), d2 = PointDistance(J, Q1);
  if (!(d1 > 0 && d2 > 0))
    return {};
  // The same ratio rule as for quadratics, applied to each outer handle.
  const double m = d2 / d1;
  const TCoordinatePoint dir1 = Sub(P1, P0), dir2 = Sub(Q2, Q3);
  TJoinCubics best;
  // The search allows twice the margin, so a start slightly outside aMargin can still be improved;
  // the limit itself is applied at the end.
  JoinCubicsErrorInfo(aFirst, aSecond, Sub(Mul(P1, 1 + m), Mul(P0, m)), Mul(Sub(Mul(Q2, 1 + m), Q3), 1 / m),
                      2 * aMargin, false, best);
  if (!best.Found)
    return {};
  double s = 0.1;
  for (int iteration = 0; iteration < 10000 && s >= 0.001 && best.Error >= 0.1; ++iteration) {
    const double old = best.Error;
    // Copies, because aBest changes during the round and all eight neighbours must be tried around
    // the same centre. Handles move only along their original lines, which keeps the end tangents.
    const TCoordinatePoint h1 = best.Handle1, h2 = best.Handle2;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        if (a != 0 || b != 0)
          JoinCubicsErrorInfo(aFirst, aSecond, Add(h1, Mul(dir1, a * s)), Add(h2, Mul(dir2, b * s)), 2 * aMargin,
                              false, best);
    // A gain of under one percent halves the step. Starting from 0.1, seven halvings bring it
    // below 0.001 and end the search.
    if (old == 0 || best.Error / old > 0.99)
      s /= 2;
  }
  best.Found = best.Error < aMargin;
  return best;
}

// --- Extending --------------------------------------------------------------------------------

namespace {
double CutParameter(const TIntersectingData& aData) {
  double t = -1;
  for (int i = 0; i < aData.NumberOfMatches; ++i)
    t = std::max(t, aData.Match[static_cast<size_t>(i)].T);
  // On a curve extended to twice its range 0.5 is the original end, so a smaller match lies on the
  // original part. Without a later match the cut is at 0.75, original parameter 1.5.
  return t > 0.5 ? t : 0.75;
}
} // namespace

TBezierQuadratic ExtendQuadratic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                 const TCoordinatePoint& aCentre) {
  // The new end is the original curve at parameter 2, so the cut below always keeps the whole
  // original and some of the extension.
  const TBezierQuadratic extended{P0, TIntersecting::PointExtended(P0, P1), QuadraticPoint(P0, P1, P2, 2)};
  const double t = CutParameter(TIntersecting::IntersectingBezierWithCircle(extended, aCentre, 50));
  return QuadraticSubCurve(extended.PointA, extended.PointB, extended.PointC, t, 0);
}

TBezierCubic ExtendCubic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                         const TCoordinatePoint& P3, const TCoordinatePoint& aCentre) {
  // Continues the cubic to parameter 2, then cuts it at the circle as ExtendQuadratic does.
  const TBezierCubic extended = CubicSubCurve(P0, P1, P2, P3, 2, 0);
  const double t = CutParameter(TIntersecting::IntersectingBezierCubicWithCircle(extended, aCentre, 50));
  return CubicSubCurve(extended.PointA, extended.PointB, extended.PointC, extended.PointD, t, 0);
}

} // namespace qv::fontengine
