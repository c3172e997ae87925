/*
 * Answers what a walk asks about one contour segment: where it ends, its angle there, which
 * segments lie beside it, and how it looks rounded or flattened. The segment type decides which of
 * the four points count, so many methods switch on it. The end angles build on the points near the
 * ends, which evaluate the Bézier records. Rounding and pulling change only the segment's own
 * points, while the neighbour lookups go back to Source and don't see such changes.
 */
#include "fontengine/geometry/contoursegment.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/intersecting.h"

namespace qv::fontengine {

int32_t TContourSegment::OffsetFromFirstIndex(int32_t aOffset) const {
  return Source ? Source->RealIndex(aOffset + FirstIndex) : aOffset + FirstIndex;
}

TBezierQuadratic TContourSegment::ToBezierRecQuadratic() const {
  if (SegmentType != stQuadratic)
    throw Exception("Wrong bezier curver type");
  return {fPoint1, fPoint2, fPoint3};
}

TBezierCubic TContourSegment::ToBezierRecCubic() const {
  if (SegmentType != stCubic)
    throw Exception("Wrong bezier curver type");
  return {fPoint1, fPoint2, fPoint3, fPoint4};
}

// A lone point gives false, so a caller that skips collapsed segments still handles single points.
bool TContourSegment::SameLocation() const {
  switch (SegmentType) {
  case stLine: return SamePoint(fPoint1, fPoint2);
  case stQuadratic: return SamePoint(fPoint1, fPoint2) && SamePoint(fPoint2, fPoint3) && SamePoint(fPoint1, fPoint3);
  case stCubic:
    return SamePoint(fPoint1, fPoint2) && SamePoint(fPoint1, fPoint3) && SamePoint(fPoint1, fPoint4) &&
           SamePoint(fPoint2, fPoint3) && SamePoint(fPoint2, fPoint4) && SamePoint(fPoint3, fPoint4);
  default: return false;
  }
}

bool TContourSegment::PointIsFirst(const TCoordinatePoint& aPoint) const {
  return TIntersecting::SamePoint(Point1(), aPoint, 0.001);
}

bool TContourSegment::PointIsLast(const TCoordinatePoint& aPoint) const {
  return TIntersecting::SamePoint(LastPoint(), aPoint, 0.001);
}

TCoordinatePoint TContourSegment::LastPoint() const {
  switch (SegmentType) {
  case stPoint: return fPoint1;
  case stLine: return fPoint2;
  case stQuadratic: return fPoint3;
  case stCubic: return fPoint4;
  default: return {};
  }
}

TCoordinatePoint TContourSegment::PointBeforeLast() const {
  switch (SegmentType) {
  case stPoint:
  case stLine: return fPoint1;
  case stQuadratic: return fPoint2;
  case stCubic: return fPoint3;
  default: return {};
  }
}

TCoordinatePoint TContourSegment::PointCloseToStart() const {
  switch (SegmentType) {
  case stLine: return fPoint2;
  case stQuadratic: return QuadraticNearStart(ToBezierRecQuadratic());
  case stCubic: return CubicNearStart(ToBezierRecCubic());
  default: return Point1();
  }
}

TCoordinatePoint TContourSegment::PointCloseToEnd() const {
  switch (SegmentType) {
  case stLine: return fPoint1;
  case stQuadratic: return QuadraticNearEnd(ToBezierRecQuadratic());
  case stCubic: return CubicNearEnd(ToBezierRecCubic());
  default: return Point1();
  }
}

double TContourSegment::AngleAtStart() const {
  if (SegmentType == stUndefined)
    return 0;
  return PointsAngle(PointCloseToStart(), Point1());
}

double TContourSegment::AngleAtEnd() const { return PointsAngle(PointCloseToEnd(), LastPoint()); }

TContourSegment TContourSegment::GetNextSegment() const {
  // A cubic's successor starts three indices on, past its two control points. Other types try the
  // next index and, if that gives stUndefined, the one after it. Source must be set, as there is
  // no fallback like the one in OffsetFromFirstIndex.
  const int32_t next = FirstIndex + (SegmentType == stCubic ? 3 : 1);
  TContourSegment s = Source->GetSegmentAt(next);
  if (s.SegmentType == stUndefined)
    s = Source->GetSegmentAt(next + 1);
  return s;
}

TContourSegment TContourSegment::GetPrevSegment() const {
  TContourSegment s;
  // Three steps reach back to the start of a cubic: from index 9 the loop tries 8, 7 and 6. The
  // nearest defined segment wins.
  for (int32_t back = 1; back <= 3; ++back) {
    s = Source->GetSegmentAt(FirstIndex - back);
    if (s.SegmentType != stUndefined)
      break;
  }
  return s;
}

void TContourSegment::RoundAll() {
  switch (SegmentType) {
  case stPoint: fPoint1 = RoundCoordinatePoint(fPoint1); break;
  case stLine:
    fPoint1 = RoundCoordinatePoint(fPoint1);
    fPoint2 = RoundCoordinatePoint(fPoint2);
    break;
  case stQuadratic:
    // An implied end has to stay the exact midpoint of its off-curve neighbours: between 0 and 5
    // it is 2.5, which rounding would move to 2.
    if (!FirstPointVirtual())
      fPoint1 = RoundCoordinatePoint(fPoint1);
    fPoint2 = RoundCoordinatePoint(fPoint2);
    if (!LastPointVirtual())
      fPoint3 = RoundCoordinatePoint(fPoint3);
    break;
  case stCubic: RoundAllIncludingVirtual(); break;
  default: break;
  }
}

void TContourSegment::RoundAllIncludingVirtual() {
  fPoint1 = RoundCoordinatePoint(fPoint1);
  fPoint2 = RoundCoordinatePoint(fPoint2);
  fPoint3 = RoundCoordinatePoint(fPoint3);
  fPoint4 = RoundCoordinatePoint(fPoint4);
}

// With a chord from (0, 0) to (10, 0), a control point (4, 8) moves to (4.5, 4). The ends stay,
// and points and lines are left alone.
void TContourSegment::Pull() {
  if (SegmentType == stQuadratic) {
    fPoint2 = MidPoint(fPoint2, MidPoint(fPoint1, fPoint3));
  } else if (SegmentType == stCubic) {
    const TCoordinatePoint m = MidPoint(fPoint1, fPoint4);
    fPoint2 = MidPoint(fPoint2, m);
    fPoint3 = MidPoint(fPoint3, m);
  }
}

} // namespace qv::fontengine
