#pragma once
// The state objects of the segment walks: each carries what one contour
// operation collects while the contour hands it its segments (path text,
// boxes, direction, length, extremes, conversion, crossings, locations).
// The contour's operations create them; Process takes one segment.
#include "fontengine/base/types.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contoursegment.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TCoordinateList;
class TPointSelection;

enum TPointLocation : uint8_t { plUndefined, plSame, plAbove, plBelow };

// SVG path data of the delivered segments.
struct TContourIterationPath {
  std::string Path;
  bool RoundFloats = false;
  bool Closed = false;
  TSegmentType PreviousSegmentType = stUndefined;

  void Process(const TContourSegment& aSegment);
};

// The union of the segments' exact boxes.
struct TContourIterationBounding {
  TDoubleRect BoundingBox;
  int32_t SegmentCount = 0;

  void Process(const TContourSegment& aSegment);
};

// The same after mapping every segment point through a skew matrix.
struct TContourIterationBoundingSkewed {
  explicit TContourIterationBoundingSkewed(const TSkewRecord& aSkewRecord) : fMatrix(SkewMatrix(aSkewRecord)) {}

  TCM fMatrix;
  TDoubleRect BoundingBox;
  int32_t SegmentCount = 0;

  void Process(const TContourSegment& aSegment);
};

struct TContourIterationIntersecting {
  TCoordinateList* TheIntersectingPoints = nullptr;
  TCoordinateList* TouchingPoints = nullptr;
  bool FindAllIntersections = false;
  TContourSegment Segment;
  const TContour* Contour = nullptr;
  bool Intersecting = false;
  bool SimilarCurve = false;

  void Init() { Intersecting = SimilarCurve = false; }
  // A crossing of two segments is a touch when the outlines around it stay
  // on their sides, else a real crossing.
  void ProcessMatch(const TCoordinatePoint& aCrossPoint, const TContourSegment& aSegment1,
                    const TContourSegment& aSegment2);
};

// The even-odd ray test: crossings of a horizontal line left and right of
// the point.
struct TContourIterationPointInContour {
  TCoordinatePoint Point;
  TLineDouble VertLineDouble{};
  int32_t LeftCount = 0;
  int32_t RightCount = 0;
  TCoordinateList* TheIntersectingPoints = nullptr;
  bool Local = false;
  TDoubleRect TheVisualGlyphBoundingBox;
  bool aPointsRounded = false;
  int32_t ExtremesCount = 0;

  void Count(const TCoordinatePoint& aCrossing) { ++(aCrossing.X <= Point.X ? LeftCount : RightCount); }
  TPointLocation Location(const TCoordinatePoint& aPoint) const;
};

// Finds the first segment that passes within Margin of Point. For a split
// (Process) or a segment move (ProcessMove) segments whose points all
// coincide are passed over and the hit is kept: the segment, the nearest
// point and its parameter (for a line the position along it, 0 at its start).
struct TContourIterationPointOnOutline {
  TCoordinatePoint Point;
  TCoordinatePoint PointEnd;
  double Margin = 0;
  bool OnlyHorizontalOrVertical = false;
  bool Found = false;
  bool Process = false;
  bool ProcessMove = false;
  int32_t PointIndex = 0;
  TContourSegment HitSegment;
  TCoordinatePoint HitPoint;
  double HitT = 0;

  void Test(const TContourSegment& aSegment, bool& Abort);
};

// Rebuilds a contour from the segments of an offset contour. Where a spike
// was bevelled (two on-curve points flagged ttpfCustom joined by a short
// line), the edge before the bevel and the edge after it are cut at their
// first crossing when they cross, and the bevel with the second edge's
// original start is passed over.
struct TContourFixCorners {
  explicit TContourFixCorners(TBezierCurve aBezierCurve) : Contour(std::make_unique<TContour>(aBezierCurve)) {}

  std::unique_ptr<TContour> Contour;
  int32_t SkipCount = 0;

  void Process(const TContourSegment& aSegment);

private:
  // The segment's start (unless an implied quadratic start) and control points.
  void Append(const TContourSegment& aSegment);
};

// Looks for suspicious points of a contour's curves (points rounded first):
// control points that overshoot their segment, and line starts that double
// back along a curve's handle. They are only reported.
struct TContourIterationCheckRedundantPointsCubic {
  int32_t ContourIndex = 0;
  bool ValidCheckLine = false;
  TLineDouble CheckLine{};
  TCoordinatePoint CheckPoint;
  TPointSelection* SuspiciousPoints = nullptr;
  bool PointsRounded = true;
  bool AllowOnCurveDiagonals = false;
  bool AllowOffCurveDiagonals = false;
  double TheMaximumRedundantOnCurvePointDistance = 0;
  double TheMaximumRedundantOffCurvePointDistance = 0;
  int32_t SuspiciousPointCount = 0;

  void SetSuspiciousPoint(int32_t aIndex);
  void Process(const TContourSegment& aSegment);

private:
  // The line's far end lies on the handle (aHandleEnd, aHandle) and the
  // curve bends away from it there.
  bool DoublesBack(const TContourSegment& aCurve, const TCoordinatePoint& aLineEnd,
                   const TCoordinatePoint& aHandleEnd, const TCoordinatePoint& aHandle);
};

// Sums turns between successive angles; a reversal of 180 degrees is not counted.
struct TContourIterationContourDirection {
  double ContourAngle = 0;
  double PreviousAngle = 0;
  TContourDirection ContourDirection = cdNotCalculated;
  bool FirstAngle = true;
  bool LastAngle = false;
  bool Done = false;

  void Init() {
    Done = false;
    FirstAngle = true;
    LastAngle = false;
  }
  void AddAngle(double aAngle);
  void AddAngleComplete(double aAngle) { ContourAngle += aAngle; }
};

struct TContourIterationContourLength {
  double ContourLength = 0;

  void Process(const TContourSegment& aSegment);
};

struct TContourIterationLocationNext {
  TCoordinatePoint Point;
  TPointLocation PointLocation = plUndefined;
};

// A walk that builds a new contour of the given curve kind.
struct TContourIterationContourBase {
  explicit TContourIterationContourBase(TBezierCurve aBezierCurve)
      : Contour(std::make_unique<TContour>(aBezierCurve)) {}

  std::unique_ptr<TContour> Contour;
};

// Rebuilds a contour with on-curve points at the horizontal and vertical
// extremes of its curves.
struct TContourIterationExtremes : TContourIterationContourBase {
  using TContourIterationContourBase::TContourIterationContourBase;

  bool PerformMethod = false;
  TCoordinateList* ExtremePoints = nullptr;
  bool Local = false;
  bool Round = false;
  TDoubleRect BoundingBox;
  int32_t ExtremesCount = 0;

  void AddToExtremeList(const TCoordinatePoint& aPoint);
  // An on-curve point where the last one already stands is not repeated.
  void PerformAddToContour(const TCoordinatePoint& aPoint, bool OnCurve);
  void Process(const TContourSegment& aSegment);

private:
  bool ImpliedStartIsExtreme(const TContourSegment& aSegment);
  bool Outside(const TCoordinatePoint& aPoint) const;
};

struct TContourIterationFirstInflection {
  TInflectionItem Inflection;

  void Process(const TContourSegment& aSegment, bool& Abort);
};

// Rebuilds a contour in the other curve kind.
struct TContourIterationConvertBezier : TContourIterationContourBase {
  using TContourIterationContourBase::TContourIterationContourBase;

  double Tolerance = 0;

  void Process(const TContourSegment& aSegment);
};

struct TContourIterationCompatConvertInit {
  double Tolerance = 0;
  std::vector<int32_t>* MaxSegments = nullptr;
  int32_t Index = 0;

  void Process(const TContourSegment& aSegment);
};

struct TContourIterationCompatConvertApply : TContourIterationConvertBezier {
  using TContourIterationConvertBezier::TContourIterationConvertBezier;

  const std::vector<int32_t>* MaxSegments = nullptr;
  int32_t Index = 0;

  void Process(const TContourSegment& aSegment);
};

} // namespace qv::fontengine
