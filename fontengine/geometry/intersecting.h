/*
 * Declares result records for geometric searches and one class of static helpers over plain
 * points, lines, boxes and quadratic or cubic Bezier curves. Three kinds of answer leave the
 * class: nearest-point searches take a start record and return a new one, circle searches return a
 * fixed-size record, and line and curve crossings go into a collector object that the caller
 * passes by reference. The collectors own their matches, so their state lives with the caller. The
 * helper class declares no data and cannot be instantiated, so its functions share nothing through
 * it.
 */
#pragma once
// The 2-D toolbox of the outline engine (class operations only): tolerant
// comparison of values, angles and points, distances, boxes, lines, flatness,
// de Casteljau halving, extremes and tight boxes of Bezier curves, nearest
// points, and the crossings of curves with lines, curves and circles found by
// recursive halving with pruning by control-point boxes.
//
// Y grows upwards; a box's Top is its smaller Y and Bottom its larger Y.
// Degenerate input (a line of length 0, a curve whose points coincide) gives
// defined results: nothing divides by a length it has not tested.
#include "fontengine/base/types.h"
#include "fontengine/geometry/curvemath.h"

#include <array>
#include <vector>

namespace qv::fontengine {

// A forward declaration is enough because this header uses the type by pointer only. Code that
// looks inside a list must include its full header itself.
class TCoordinateList;
class TTrueTypePoint;

using TExtremes = std::vector<double>;
using TSolutions = std::vector<double>;

// The defaults describe "nothing found yet". Distance is 0 then, which would read as a perfect
// hit, so test Found before using the other fields.
struct TNearestPointOnLineResult {
  bool Found = false;
  TCoordinatePoint PointOnCurve;
  double Distance = 0;
};

// Found guards the other fields here too. The curve parameter is called TPossible, while the cubic
// record calls it T, so generic code cannot read both through one member name.
struct TNearestPointOnBezierQuadraticResult {
  bool Found = false;
  TCoordinatePoint PointOnCurve;
  double TPossible = 0;
  double Distance = 0;
};

// Has no common base with the quadratic or line record, so a search that runs over mixed segments
// has to carry the best distance from one record type to the next itself.
struct TNearestPointOnBezierCubicResult {
  bool Found = false;
  TCoordinatePoint PointOnCurve;
  double T = 0;
  double Distance = 0;
};

// --- Crossings of one pair of segments -----------------------------------------------

struct TIntersectingMatch {
  double T = 0;
  double Deviation = 0;  // | distance from the circle's centre - radius |
  TCoordinatePoint Point;
};

// Room is reserved for four matches, so NumberOfMatches must stay within 0 to 4 and valid indexes
// run below it. Entries from NumberOfMatches on keep their defaults; their T of 0 looks like a
// real hit at the start of a curve, so never loop over the whole array.
struct TIntersectingData {
  int32_t NumberOfMatches = 0;
  std::array<TIntersectingMatch, 4> Match{};
};

// Only one parameter is stored for the pair. A position along the other shape has to be worked out
// again from CrossPoint.
struct TIntersectingMatchLineBezier {
  TCoordinatePoint CrossPoint;
  double CrossT = 0;
  bool IsEqual(const TIntersectingMatchLineBezier& aOther) const;
};

struct TIntersectingMatchBeziers {
  TCoordinatePoint CrossPoint;
  double CrossT1 = 0;
  double CrossT2 = 0;
  // A stored value, not a computed one, so changing CrossT1 or CrossT2 later leaves it stale. It
  // does not identify a match: parameters 0.2 and 0.5 give 0.1, and so do 0.5 and 0.2. When either
  // parameter is 0 the product is 0, whatever the other one is.
  double Score = 0;  // CrossT1 x CrossT2
  bool IsEqual(const TIntersectingMatchBeziers& aOther) const;
};

// The crossings of a line with a curve: at most three, ordered by CrossT.
class TIntersectingLineBezier {
public:
  // FoundIt looks at nothing but this vector, so its answer holds only for the moment of the call.
  // Ask again after any step that adds or drops matches.
  std::vector<TIntersectingMatchLineBezier> Match;

  // Takes the parameter first and the point second, the reverse of the field order in the match
  // record. Keep this in mind when replacing a call by brace initialisation.
  void AddMatch(double aCrossT, const TCoordinatePoint& aCrossPoint);
  bool Exists(double aCrossT, const TCoordinatePoint& aCrossPoint) const;
  void Exclude(const TCoordinateList* aExcludes);
  void Consolidate(bool aOnlyHeadOrTail);
  bool FoundIt() const { return !Match.empty(); }
};

// The crossings of two curves (duplicates are left to Consolidate).
class TIntersectingBeziers {
public:
  std::vector<TIntersectingMatchBeziers> Match;

  // The two parameters are neighbouring doubles, so swapping them compiles without a warning and
  // quietly assigns each one to the wrong curve.
  void AddMatch(double aCrossT1, double aCrossT2, const TCoordinatePoint& aCrossPoint);
  bool Exists(double aCrossT1, double aCrossT2, const TCoordinatePoint& aCrossPoint) const;
  void Exclude(const TCoordinateList* aExcludes);
  void Consolidate(bool aOnlyHeadOrTail);
  bool FoundIt() const { return !Match.empty(); }
};

class TIntersecting {
public:
  // Deleted so that the class can serve only as a scope for static functions; an attempt to create
  // an object fails at compile time.
  TIntersecting() = delete;

  // --- Comparison and points ---
  static bool SameValueEx(double aValue1, double aValue2);  // within 0.001
  static bool SameRoundedValue(double aValue1, double aValue2);
  static bool SameAngle(double aDeg1, double aDeg2);
  // Both |dx| and |dy| strictly below aMargin.
  static bool SamePoint(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2, double aMargin);
  static bool SamePointEx(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static bool SamePointIntersecting(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static bool SameRoundedPoint(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static TCoordinatePoint RoundPoint(const TCoordinatePoint& aPoint);
  static bool ValueBetween(double aValue, double aMin, double aMax, bool aIncludeMinAndMax);
  static TCoordinatePoint PointBetween(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static TCoordinatePoint PointBetweenEx(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2, double aT);
  static TCoordinatePoint PointExtended(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static double DistanceBetweenPoints(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  // Integer points still give a double, so the fraction survives: two points one unit apart on
  // both axes are about 1.414 apart.
  static double DistanceBetweenPoints(const TIntPoint& aPoint1, const TIntPoint& aPoint2);
  static double MaxHorVerDistanceBetweenPoints(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  static double LineLength(const TLineDouble& TheLine);

  // --- Boxes ---
  static TDoubleRect MakeBoundingBox(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2);
  // A box made from the first point is the right seed for growing a box point by point. Starting
  // from a box at 0,0 would pull in the origin: points with X from 100 to 200 would end up with a
  // box from 0 to 200.
  static TDoubleRect MakeBoundingBoxFromSinglePoint(const TCoordinatePoint& aPoint);
  // Returns the merged box and takes both inputs as const, so a loop that grows a box must assign
  // the result back.
  static TDoubleRect MergeBoundingBoxes(const TDoubleRect& aBB1, const TDoubleRect& aBB2);
  static TDoubleRect MergeBoundingBoxAndPoint(const TDoubleRect& aBB, const TCoordinatePoint& aPoint);
  static TDoubleRect BoundingBoxAddMargin(const TDoubleRect& aRect, double aMargin);
  static TCoordinatePoint ForcePointInBoundingBox(const TDoubleRect& aBB, const TCoordinatePoint& aPoint);
  static bool PointInRect(const TDoubleRect& TheRect, const TCoordinatePoint& ThePoint);
  static bool PointInRectMargin(const TDoubleRect& TheRect, const TCoordinatePoint& ThePoint, double Margin);
  static bool PointOnBoundingRect(const TDoubleRect& aRect, const TCoordinatePoint& aPoint, double aMargin);
  static bool OverlappingBoundingBoxesReal(const TDoubleRect& aBB1, const TDoubleRect& aBB2);
  static TDoubleRect BezierGlyfBoundingBox(const TBezierQuadratic& aBezier);
  static TDoubleRect BezierCubicGlyfBoundingBox(const TBezierCubic& aBezier);
  static TDoubleRect MakeBoundingBoxFromQuadratic(const TBezierQuadratic& aBezier);
  static TDoubleRect MakeBoundingBoxFromCubic(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2,
                                              const TCoordinatePoint& aPoint3, const TCoordinatePoint& aPoint4);
  // A Bezier curve stays inside the box of its control points, so boxes that do not overlap rule
  // out a crossing. Overlapping boxes prove nothing: two curves can share a box and still miss
  // each other, so a true answer only means that a closer search is worthwhile.
  static bool OverlappingBoundingBoxes(const TBezierQuadratic& aBezier1, const TBezierQuadratic& aBezier2);
  static bool OverlappingBoundingBoxesCubic(const TBezierCubic& aBezier1, const TBezierCubic& aBezier2);
  static bool OverlappingBoundingBoxesQuadraticCubic(const TBezierQuadratic& aBezier1, const TBezierCubic& aBezier2);
  static bool OverlappingBoundingBoxAndLine(const TBezierQuadratic& TheBezier, const TLineDouble& TheLineDouble);
  static bool OverlappingBoundingBoxBezierCubicAndLine(const TBezierCubic& TheBezier, const TLineDouble& TheLine);

  // --- Lines ---
  static bool IntersectingFullLines(const TLineDouble& line1, const TLineDouble& line2,
                                    TCoordinatePoint& TheCrossPoint);
  // Lines that coincide share every point, so no single cross point can describe them; SameLine
  // gives the caller a separate output for that case.
  static bool IntersectingFullLines(const TLineDouble& line1, const TLineDouble& line2,
                                    TCoordinatePoint& TheCrossPoint, bool& SameLine);
  // Segments; crossings at points of aExcludes (may be null) are not reported.
  static bool IntersectingLines(const TLineDouble& aLine1, const TLineDouble& aLine2,
                                const TCoordinateList* aExcludes, TCoordinatePoint& aCrossPoint);
  static TCoordinatePoint ClosestPointOnLine(const TLineDouble& aLine, const TCoordinatePoint& aPoint);
  // A line given by a point and an angle has no ends, so the result is not tied to any segment.
  static TCoordinatePoint ClosestPointOnLine(const TCoordinatePoint& aLinePoint, double aLineAngle,
                                             const TCoordinatePoint& aPoint);
  static double DistancePointToLine(const TCoordinatePoint& ThePoint, const TLineDouble& TheLine);
  static double DistancePointToLine(const TCoordinatePoint& aLinePoint, double aLineAngle,
                                    const TCoordinatePoint& aPoint);
  static double DistancePointToLineEx(const TCoordinatePoint& aPoint, const TLineDouble& aLine);
  // The segment comes back through aSegment, so look at the returned bool before using it.
  static bool SegmentInRect(const TLineDouble& aLine, const TDoubleRect& aRect, TLineDouble& aSegment);
  static TLineDouble GetDiagonalGuidelineSegment(const TDoubleRect& vRect, const TLineDouble& TheLineD);
  static bool IsLocalTopOrBottomLL(const TLineDouble& line1, const TLineDouble& line2,
                                   const TCoordinatePoint& TheCrossPoint);
  static bool TouchingCrossAreas(const TCrossArea& aArea1, const TCrossArea& aArea2);

  // --- Curves ---
  static bool Flat(const TBezierQuadratic& TheBezier, double aTDiff);
  static bool FlatCubic(const TBezierCubic& TheBezierCubic, double aTDiff);
  // Halving at T = 0.5 takes midpoints of midpoints. For (0,0), (10,20), (20,0) the side midpoints
  // are (5,10) and (15,10), and their midpoint (10,10) lies on the curve. The left half is (0,0),
  // (5,10), (10,10) and the right half (10,10), (15,10), (20,0). A parameter t of the left half is
  // t/2 on the whole curve, and one of the right half is 0.5 + t/2.
  static void SubDivideBezier(const TBezierQuadratic& TheBezier, TBezierQuadratic& TheBezierLeft,
                              TBezierQuadratic& TheBezierRight);
  // The cubic needs one more round of midpoints. For (0,0), (0,8), (8,8), (8,0) the rounds give
  // (0,4), (4,8), (8,4), then (2,6), (6,6), then (4,6). The left half is (0,0), (0,4), (2,6),
  // (4,6).
  static void SubDivideBezierCubic(const TBezierCubic& TheBezier, TBezierCubic& TheBezierLeft,
                                   TBezierCubic& TheBezierRight);
  // Halves whose control points coincide with their ends (within 0.001).
  static bool HasDegenerateControlPoints(const TBezierQuadratic& aHalf);
  static bool HasDegenerateControlPoints(const TBezierCubic& aHalf);
  // The derivative of a quadratic is linear, so each axis has at most one interior extreme. For
  // coordinates 0, 20, 10 it lies at (0 - 20) / (0 - 40 + 10), about 0.667, where the curve
  // reaches about 13.33.
  static void CalcExtremesQuadratic(TExtremes& vExtremes, const TBezierQuadratic& aBezier);
  // A cubic has a quadratic derivative, so each axis can turn twice and a curve can have up to
  // four interior extremes.
  static void CalcExtremesCubic(TExtremes& vExtremes, const TCoordinatePoint& aPoint1,
                                const TCoordinatePoint& aPoint2, const TCoordinatePoint& aPoint3,
                                const TCoordinatePoint& aPoint4);
  static bool IsInflection(const TCoordinatePoint& aPoint1, const TCoordinatePoint& aPoint2,
                           const TCoordinatePoint& aPoint3, const TCoordinatePoint& aPoint4,
                           const TCoordinatePoint& aPoint5);
  static bool IsRedundantOnBetweenOffs(const TTrueTypePoint& aPoint1, const TTrueTypePoint& aPoint2,
                                       const TTrueTypePoint& aPoint3, const TTrueTypePoint& aPoint4,
                                       const TTrueTypePoint& aPoint5);
  // A negative margin means no limit.
  static TNearestPointOnLineResult FindNearestPointOnLine(const TLineDouble& TheLineDouble,
                                                          const TCoordinatePoint& aPoint, double aMargin,
                                                          const TNearestPointOnLineResult& aStart);
  // Takes a record and returns one of the same type, so the result for one segment can be handed
  // on as aStart for the next.
  static TNearestPointOnBezierQuadraticResult FindNearestPointOnBezier(
      const TBezierQuadratic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd,
      const TNearestPointOnBezierQuadraticResult& aStart);
  static TNearestPointOnBezierQuadraticResult FindNearestPointOnBezierMargin(
      const TBezierQuadratic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd, double aMargin,
      const TNearestPointOnBezierQuadraticResult& aStart);
  static TNearestPointOnBezierCubicResult FindNearestPointOnBezierCubic(
      const TBezierCubic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd,
      const TNearestPointOnBezierCubicResult& aStart);
  static TNearestPointOnBezierCubicResult FindNearestPointOnBezierCubicMargin(
      const TBezierCubic& TheBezier, const TCoordinatePoint& aPoint, double TStart, double TEnd, double aMargin,
      const TNearestPointOnBezierCubicResult& aStart);

  // --- Crossings (aIntersectingPoints is accepted and not used) ---
  static void IntersectingBezierWithDoubleLine(const TBezierQuadratic& aBezier, const TLineDouble& aLine,
                                               const TCoordinateList* aExcludes,
                                               TCoordinateList* aIntersectingPoints,
                                               TIntersectingLineBezier& aIntersectingLineBezier);
  static void IntersectingBezierCubicWithDoubleLine(const TBezierCubic& aBezier, const TLineDouble& aLine,
                                                    const TCoordinateList* aExcludes,
                                                    TCoordinateList* aIntersectingPoints,
                                                    TIntersectingLineBezier& aIntersectingLineBezier);
  static void IntersectingBeziers(const TBezierQuadratic& aBezier1, const TBezierQuadratic& aBezier2,
                                  const TCoordinateList* aExcludes, TCoordinateList* aIntersectingPoints,
                                  TIntersectingBeziers& aIntersectingBeziers);
  // The quadratic has to come first. A caller that holds the cubic first must swap its arguments
  // and remember that the first and second curve have changed roles in the matches.
  static void IntersectingBezierQuadraticCubic(const TBezierQuadratic& aBezier1, const TBezierCubic& aBezier2,
                                               const TCoordinateList* aExcludes,
                                               TCoordinateList* aIntersectingPoints,
                                               TIntersectingBeziers& aIntersectingBeziers);
  static void IntersectingBeziersCubic(const TBezierCubic& aBezier1, const TBezierCubic& aBezier2,
                                       const TCoordinateList* aExcludes, TCoordinateList* aIntersectingPoints,
                                       TIntersectingBeziers& aIntersectingBeziers);
  // Unlike the other crossing searches this one returns its matches by value, and nothing
  // accumulates between calls.
  static TIntersectingData IntersectingBezierWithCircle(const TBezierQuadratic& TheBezier,
                                                        const TCoordinatePoint& aCircleMid, double aCircleRadius);
  static TIntersectingData IntersectingBezierCubicWithCircle(const TBezierCubic& TheBezier,
                                                             const TCoordinatePoint& aCircleMid,
                                                             double aCircleRadius);
};

} // namespace qv::fontengine
