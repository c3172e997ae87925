#pragma once
// Quadratic and cubic Bezier segments and the free routines that evaluate,
// split, measure and convert them: point and tangent evaluation, de
// Casteljau splits, sub-curves (also extrapolated), arc length, inflections,
// straightness, the cubic-to-quadratic approximation with its error measure,
// degree elevation, corner smoothness and the joining of two adjacent
// segments into one. Values are doubles in font units.
//
// Degenerate segments (coincident points, zero length) give defined results
// everywhere: no routine divides by a length it has not tested.
#include "fontengine/base/types.h"

#include <array>
#include <vector>

namespace qv::fontengine {

class TContour;

struct TBezierQuadratic {
  TCoordinatePoint PointA, PointB, PointC;
  // Length of the control polygon.
  double Length() const;
  void Swap() { std::swap(PointA, PointC); }
};

struct TBezierCubic {
  TCoordinatePoint PointA, PointB, PointC, PointD;
  void Swap() {
    std::swap(PointA, PointD);
    std::swap(PointB, PointC);
  }
};

using TQuadraticSplit = std::array<TCoordinatePoint, 5>;
using TCubicSplit = std::array<TCoordinatePoint, 7>;

// --- Evaluation and splitting (t outside 0..1 extrapolates) --------------------------

TCoordinatePoint QuadraticPoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                double t);
TCoordinatePoint QuadraticPoint(const TBezierQuadratic& q, double t);
TCoordinatePoint CubicPoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                            const TCoordinatePoint& P3, double t);
TCoordinatePoint CubicPoint(const TBezierCubic& c, double t);
// P0, A, M, B, P2: the two halves share M, the point at t.
TQuadraticSplit QuadraticSplit(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                               double t);
TQuadraticSplit QuadraticSplit(const TBezierQuadratic& q, double t);
// P0, two controls, the point at t, two controls, P3.
TCubicSplit CubicSplit(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                       const TCoordinatePoint& P3, double t);
TCubicSplit CubicSplit(const TBezierCubic& c, double t);
// The piece from tFrom to tTo; all three points are the point at tFrom when
// tFrom > tTo, tFrom < 0 or tFrom = 1.
TBezierQuadratic QuadraticSubCurve(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                   double tTo, double tFrom);
// The piece from tFrom to tTo; both may lie outside 0..1.
TBezierCubic CubicSubCurve(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                           const TCoordinatePoint& P3, double tTo, double tFrom);
// A curve point near the start / end: t from 0.5, halved while the point lies
// 0.02 or more from the end and t >= 1e-4.
TCoordinatePoint QuadraticNearStart(const TBezierQuadratic& q);
TCoordinatePoint QuadraticNearEnd(const TBezierQuadratic& q);
TCoordinatePoint CubicNearStart(const TBezierCubic& c);
TCoordinatePoint CubicNearEnd(const TBezierCubic& c);
// Exact degree elevation.
TBezierCubic QuadraticToCubic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2);
// The point at distance d beyond P2 on the ray from P1 through P2 (P2 itself
// when P1 and P2 coincide).
TCoordinatePoint PointBeyond(const TCoordinatePoint& P1, const TCoordinatePoint& P2, double d);

// --- Measures and tests -------------------------------------------------------------------

// Appends the real roots of c t^2 + b t + a = 0; true when there is one.
bool SolveQuadratic(std::vector<double>& aList, double a, double b, double c);
// Appends the inflection parameters in [0.01, 0.99]; true when there is one.
bool CubicInflections(const TBezierCubic& aCubic, std::vector<double>& aList);
// x(t) = a + b t + c t^2 + d t^3, y(t) likewise, measured as the polyline
// through t = 0, 0.001, ..., 1.
double PolynomialArcLength(const TCoordinatePoint& a, const TCoordinatePoint& b, const TCoordinatePoint& c,
                           const TCoordinatePoint& d);
double QuadraticLength(const TBezierQuadratic& q);
double CubicLength(const TBezierCubic& c);
bool PointsCollinear(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3);
bool IsStraightQuadratic(const TBezierQuadratic& q);
bool IsStraightCubic(const TBezierCubic& c);
// 2: P0 mirrors P2 through P1; 1: P0 lies on the line P2-P1 beyond P1; 0 otherwise.
int PointSmoothness(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2);
TCoordinatePoint SmoothHandlePoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                   const TCoordinatePoint& P2);
TCoordinatePoint MirrorPoint(const TCoordinatePoint& P1, const TCoordinatePoint& P2);
// a - b + 180 folded into (-180, 180].
double NormalizeTurn(double a, double b);

// --- Cubic to quadratic ------------------------------------------------------------------------

struct TQuadraticFit {
  TCoordinatePoint Control;
  double Error = 0;
  bool Accepted = false;
};

TQuadraticFit FitQuadraticToCubic(const TBezierCubic& aCubic, double aTolerance);
// Largest sampled distance from the cubic to the quadratic; 9999 when a
// sample has no point of the quadratic within the tolerance.
double QuadraticFitError(const TBezierQuadratic& aQuadratic, const TBezierCubic& aCubic, double aTolerance);
// Appends the cubic's start (on-curve) and the off-curve points of its
// quadratic approximation to a quadratic contour; the end is left to the
// next segment.
void AppendCubicAsQuadratics(TContour& aContour, const TBezierCubic& aCubic, double aTolerance);
// Smallest n in 1..20 whose n equal-span pieces each fit one quadratic; 21 when none.
int QuadraticCountForCubic(const TBezierCubic& aCubic, double aTolerance);
void AppendCubicAsQuadraticsFixed(TContour& aContour, const TBezierCubic& aCubic, int aCount, double aTolerance);

// --- Joining two adjacent segments ------------------------------------------------------------

struct TJoinQuadratics {
  bool Found = false;
  double Error = 0;
  TCoordinatePoint Control;
};

// Quadratic P0-P1-J followed by J-P3-P4.
TJoinQuadratics JoinQuadraticsByRatio(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                      const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                      const TCoordinatePoint& P4);
TJoinQuadratics JoinQuadraticsNearJoint(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                        const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                        const TCoordinatePoint& P4);
TJoinQuadratics JoinQuadraticsChecked(const TCoordinatePoint& P0, const TCoordinatePoint& P1,
                                      const TCoordinatePoint& J, const TCoordinatePoint& P3,
                                      const TCoordinatePoint& P4, bool aTryJoint);

struct TJoinCubics {
  bool Found = false;
  double Error = 0;
  TCoordinatePoint Handle1, Handle2;
};

// Judges the candidate handles for the cubic from aFirst's start to aSecond's
// end and takes them into aBest when they do at least as well.
void JoinCubicsErrorInfo(const TBezierCubic& aFirst, const TBezierCubic& aSecond, const TCoordinatePoint& aHandle1,
                         const TCoordinatePoint& aHandle2, double aMargin, bool aSkipExtremeTest, TJoinCubics& aBest);
// Searches the handles of one cubic replacing aFirst followed by aSecond;
// Found when the final error is below the margin.
TJoinCubics JoinCubics(const TBezierCubic& aFirst, const TBezierCubic& aSecond, double aMargin);

// --- Extending (corner extension) -------------------------------------------------------------

// The curve continued beyond its end and cut where it crosses the circle of
// radius 50 around aCentre.
TBezierQuadratic ExtendQuadratic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                                 const TCoordinatePoint& aCentre);
TBezierCubic ExtendCubic(const TCoordinatePoint& P0, const TCoordinatePoint& P1, const TCoordinatePoint& P2,
                         const TCoordinatePoint& P3, const TCoordinatePoint& aCentre);

} // namespace qv::fontengine
