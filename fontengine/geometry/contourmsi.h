#pragma once
// Working copies of closed contours for the boolean operations (union,
// intersection, exclusion, cutting along a line).
//
// A TContourMSI holds shared points: copying a contour into another working
// contour or list shares the point objects (reference counted), it does not
// copy them. A quadratic contour gets an on-curve point, marked virtual, at
// the midpoint of every two consecutive off-curve points, so that each of
// its curve segments has both ends as real list points; writing it back
// drops the virtual points again.
//
// A TContourMSIList is the set of contours of one operation. It carries the
// operation's run-time limit and does the work:
// 1. every segment of every contour is tested against every other segment
//    (its own contour's included) and split at their crossings, touching
//    points and the ends of coincident runs; crossing points are shared by
//    the pieces of both segments;
// 2. each piece (coincident pieces as one) is classified by the winding
//    count on either side of it: clockwise contours count +1,
//    counter-clockwise ones -1, measured by a ray from the piece's middle;
// 3. the pieces between an area the operation keeps and one it drops are
//    linked into closed contours, always taking the sharpest turn towards
//    the kept area, so touching areas come out as separate contours.
// Areas of positive winding come out clockwise with their holes
// counter-clockwise, areas of negative winding the reverse, so both the
// quadratic and the cubic convention survive an operation.
//
// A contour point that is not a finite number fails with E8132 (no side of
// it can be decided). Every loop is bounded: by the run-time limit (checked before each segment
// tested and each piece classified), by 400 linked contours that pass
// through a crossing, and by 20500 points in one linked contour.
#include "fontengine/base/types.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/points.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TContour;

inline constexpr const char* kMSITooComplexE8131 = "Operation failed: too many or too complex contours. [Error E8131]";
inline constexpr const char* kMSITooComplexE8132 = "Operation failed: too many or too complex contours. [Error E8132]";
inline constexpr const char* kMSITooComplexE8137 = "Operation failed, contours too complex. [Error E8137]";
inline constexpr const char* kMSIIntersectingE8138 =
    "This operation is not allowed on intersecting contours. Please change the contours so they no longer "
    "overlap, and try again. [Error E8138]";
inline constexpr const char* kMSITimeoutE8140 = "Operation failed: too many or too complex contours. [Error E8140]";
inline constexpr const char* kMSIMixedCurves = "Cannot combine cubic with quadratic curves";

inline constexpr int32_t kMSIMaxPendingContours = 400;
inline constexpr int32_t kMSIMaxContourPoints = 20500;

// A requested limit counts only between 1 and 4999 ms; anything else is 5000 ms.
uint64_t MSITimeLimit(uint64_t aTimeout);

// The time the run-time limits read: the steady clock, unless another source
// was set (nullptr sets the steady clock back). Tests of the other limits
// hold the time still, so that a slow or loaded machine cannot turn their
// errors into E8140.
using TMSITimeSource = std::chrono::steady_clock::time_point (*)();
void SetMSITimeSource(TMSITimeSource aSource);
std::chrono::steady_clock::time_point MSINow();

// A run-time limit measured from the object's creation; exceeding it (equal
// is still allowed) raises E8140.
class TMSIClock {
public:
  explicit TMSIClock(uint64_t aTimeout) : fLimit(MSITimeLimit(aTimeout)), fStart(MSINow()) {}
  uint64_t Limit() const { return fLimit; }
  void Check() const;

private:
  uint64_t fLimit;
  std::chrono::steady_clock::time_point fStart;
};

enum TOverlapStatus : uint8_t { osNotOverlapping, osOverlapping, osEqual, osInside, osOutside };

class TTrueTypePointMSI : public TTrueTypePoint {
public:
  using TTrueTypePoint::TTrueTypePoint;
};

class TContourMSI {
public:
  explicit TContourMSI(TBezierCurve aBezierCurve) : fBezierCurve(aBezierCurve) {}

  // Winding count of the area the contour encloses (set by the caller).
  int32_t UnitedDirection = 0;
  // Number of other contours of a list that this one equals or lies inside.
  int32_t ElementDepth2 = 0;

  TBezierCurve BezierCurve() const { return fBezierCurve; }
  int32_t Count() const { return static_cast<int32_t>(fPoints.size()); }
  // The list's index error outside 0..Count-1.
  TTrueTypePointMSI& Items(int32_t aIndex) const;
  // How many contours hold point aIndex.
  long PointRefCount(int32_t aIndex) const;
  void Add(std::shared_ptr<TTrueTypePointMSI> aPoint) { fPoints.push_back(std::move(aPoint)); }
  void Clear() { fPoints.clear(); }

  // New points from aSource (coordinate and on-curve flag only), virtual
  // midpoints between off-curve pairs of a quadratic contour, adjacent
  // equal points removed, and a start on an on-curve point.
  void Assign(const TContour& aSource);
  // The non-virtual points into aContour, which takes this curve kind.
  void AssignTo(TContour& aContour) const;
  // The same point objects as aSource (shared) and its curve kind.
  void ListCopy(const TContourMSI& aSource);
  void RemoveAdjacentPoints();
  // Same points under some rotation, read forwards or backwards.
  bool IsEqual(const TContourMSI& aOther) const;

  // Even-odd test against the flattened contour: an edge counts at its
  // lower end and not at its upper end, a crossing exactly at X not at all.
  bool PointInContour(double X, double Y) const;
  bool PointOnOutline(const TCoordinatePoint& aPoint, double aMargin) const;
  // Where this contour lies relative to aOther: osInside (within it),
  // osOutside (around it), osEqual, osOverlapping (partly in, partly out)
  // or osNotOverlapping.
  TOverlapStatus OverlapStatus(const TContourMSI& aOther) const;
  TContourDirection ContourDirection() const;

  // The contour as straight pieces (curves in 32 steps), for the location tests.
  const std::vector<TCoordinatePoint>& Polygon() const;

private:
  TBezierCurve fBezierCurve;
  std::vector<std::shared_ptr<TTrueTypePointMSI>> fPoints;
  mutable std::vector<TCoordinatePoint> fPolygon;
};

class TContourMSIList {
public:
  explicit TContourMSIList(uint64_t aTimeout, const TMSIClock* aOuterClock = nullptr)
      : fClock(aTimeout), fOuterClock(aOuterClock) {}

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TContourMSI& Get(int32_t aIndex) const;
  TContourMSI& operator[](int32_t aIndex) const { return Get(aIndex); }
  void Add(std::shared_ptr<TContourMSI> aContour) { fItems.push_back(std::move(aContour)); }
  // A new working contour assigned from aContour.
  TContourMSI& Add(const TContour& aContour);
  void Delete(int32_t aIndex);
  void Clear() { fItems.clear(); }
  uint64_t Timeout() const { return fClock.Limit(); }
  void CheckTimeout() const;

  // ElementDepth2 of every contour.
  void CalculateElementDepth2();
  // The innermost other contour that aContour lies inside, or null.
  TContourMSI* GetParentContour(const TContourMSI& aContour) const;
  // Sum over the contours containing the point: +1 clockwise, -1 counter-clockwise.
  int32_t GetLocationUnitedDirection(const TCoordinatePoint& aLocation) const;

  // The boolean operation over all contours of the list, as new contours.
  std::vector<std::unique_ptr<TContour>> Combine(TMSIOperation aOperation) const;
  // Every contour cut along the line into closed pieces; contours the line
  // does not cross come out whole. False when the line crosses none.
  bool PerformCutThroughContours(const TLineDouble& aCutLine, std::vector<std::unique_ptr<TContour>>& aPieces) const;

private:
  TMSIClock fClock;
  const TMSIClock* fOuterClock;
  std::vector<std::shared_ptr<TContourMSI>> fItems;
};

} // namespace qv::fontengine
