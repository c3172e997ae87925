#pragma once
// One segment of a contour as the segment walk delivers it, with the helpers
// every walk uses: point accessors by type, the neighbour segments, points
// near the ends, end angles, rounding.
//
// A segment's points are values taken from the contour; an implied quadratic
// end (the midpoint of two off-curve points) carries only ttpfVirtual in its
// flags.
#include "fontengine/base/types.h"
#include "fontengine/geometry/curvemath.h"
#include "fontengine/geometry/points.h"

#include <cstdint>

namespace qv::fontengine {

class TContour;

enum TSegmentType : uint8_t { stUndefined, stPoint, stLine, stQuadratic, stCubic };

struct TContourSegment {
  bool fIsFirst = false;
  bool fIsLast = false;
  TCoordinatePoint fPoint1, fPoint2, fPoint3, fPoint4;
  const TContour* Source = nullptr;
  TSegmentType SegmentType = stUndefined;
  TTrueTypePointFlags FlagsFirst;
  TTrueTypePointFlags FlagsLast;
  int32_t FirstIndex = 0;
  // For an implied quadratic end: the index of the off-curve point before it.
  int32_t LastIndex = 0;

  // The stored point when the type uses it, else (0, 0).
  TCoordinatePoint Point1() const { return SegmentType >= stPoint ? fPoint1 : TCoordinatePoint{}; }
  TCoordinatePoint Point2() const { return SegmentType >= stLine ? fPoint2 : TCoordinatePoint{}; }
  TCoordinatePoint Point3() const { return SegmentType >= stQuadratic ? fPoint3 : TCoordinatePoint{}; }
  TCoordinatePoint Point4() const { return SegmentType == stCubic ? fPoint4 : TCoordinatePoint{}; }

  // The segment wraps past the end of the contour.
  bool IsLastIndex() const { return LastIndex <= FirstIndex; }
  int32_t OffsetFromFirstIndex(int32_t aOffset) const;
  TLineDouble ToLine() const { return {Point1(), Point2()}; }
  // Raise the general exception "Wrong bezier curver type" for another type.
  TBezierQuadratic ToBezierRecQuadratic() const;
  TBezierCubic ToBezierRecCubic() const;
  // All points of a line or curve coincide (within 1e-7).
  bool SameLocation() const;
  bool PointIsFirst(const TCoordinatePoint& aPoint) const;
  bool PointIsLast(const TCoordinatePoint& aPoint) const;
  bool PointIsFirstOrLast(const TCoordinatePoint& aPoint) const { return PointIsFirst(aPoint) || PointIsLast(aPoint); }
  TCoordinatePoint LastPoint() const;
  TCoordinatePoint PointBeforeLast() const;
  // Lines: the other end; curves: a curve point within 0.02 of the end.
  TCoordinatePoint PointCloseToStart() const;
  TCoordinatePoint PointCloseToEnd() const;
  double AngleAtStart() const;
  double AngleAtEnd() const;
  bool FirstPointVirtual() const { return FlagsFirst.Contains(ttpfVirtual); }
  bool LastPointVirtual() const { return FlagsLast.Contains(ttpfVirtual); }
  TContourSegment GetNextSegment() const;
  TContourSegment GetPrevSegment() const;
  // Whole units, halves to even; RoundAll keeps implied quadratic ends.
  void RoundAll();
  void RoundAllIncludingVirtual();
  // Control points halfway towards the chord's midpoint.
  void Pull();
};

} // namespace qv::fontengine
