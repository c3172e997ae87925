#pragma once
// One closed or open contour of a glyph outline: an owning, ordered list of
// points whose segments are all quadratic (TrueType) or all cubic
// (PostScript). Construction, the two stream forms, index helpers, the
// segment walk on which every geometric operation rests, bounding boxes,
// start-point rules, direction, length, transformation and SVG path text;
// then the geometric queries, comparison and curve-kind conversion.
//
// Stream forms (the points in the forms of fontengine/geometry/points.h):
// - element stream: curve kind (16-bit BE: 0 quadratic, 1 cubic), closed
//   (one byte, non-zero is true), point count (16-bit BE), 17 bytes a point;
// - project stream: curve kind (16-bit BE), closed (one byte, only for stream
//   versions above 2), point count (32-bit BE; zero or negative as a signed
//   number means none), 18 bytes a point.
// A count is checked against the bytes that remain before anything is read
// or freed: a truncated stream fails with the stream read error and leaves
// the contour as it was.
#include "fontengine/base/types.h"
#include "fontengine/geometry/contoursegment.h"
#include "fontengine/geometry/curvemath.h"
#include "fontengine/geometry/points.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::fontengine {

class TCoordinateList;
class TPointSelection;

enum TContourDirection : uint8_t { cdClockwise, cdCounterClockwise, cdUnknown, cdNotCalculated };
enum TContourDeletionState : uint8_t { cdsNone, cdsSome, cdsAll };

struct TPointInfo {
  TCoordinatePoint Coordinate;
  bool OnCurve = false;
  bool IsSmooth = false;
};

// How contour B matches contour A: whether B runs the same way, at which of
// B's indexes A's first point lands, and the matching error.
struct TComparedContours {
  bool Valid = true;
  bool SameDirection = true;
  int32_t StartIndex = 0;
  double Score = 0;
  void Init() { *this = {}; }
};

struct TInflectionItem {
  bool Found = false;
  int32_t Index = 0;  // first point of the cubic segment
  double T = 0;
  void Init() { Found = false; }
};

// How a move of selected points treats the points around them.
enum TPointAction : uint8_t {
  paKeepG1,
  paKeepC1,
  paKeepOnInLine,
  paMoveForceG1,
  paMoveForceC1,
  paSetForceG1,
  paForceAlign,
  paSetForceHarmonize,
  paSetForceRound,
  paSet,
  paSetPosX,
  paSetPosY,
  paSetOnCurve,
  paSetOffCurve
};
using TPointActions = TEnumSet<TPointAction>;

// A callable borrowed for the duration of one call (a segment walk).
template <class Signature>
class TFunctionRef;

template <class R, class... Args>
class TFunctionRef<R(Args...)> {
public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TFunctionRef>>>
  TFunctionRef(F&& aCallable)  // NOLINT: implicit by design
      : fObject(const_cast<void*>(static_cast<const void*>(std::addressof(aCallable)))),
        fCall([](void* aObject, Args... aArgs) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(aObject))(std::forward<Args>(aArgs)...);
        }) {}
  R operator()(Args... aArgs) const { return fCall(fObject, std::forward<Args>(aArgs)...); }

private:
  void* fObject;
  R (*fCall)(void*, Args...);
};

// Called for each delivered segment; setting Abort stops the walk after it.
using TContourGetSegmentProc = TFunctionRef<void(const TContourSegment& aSegment, bool& Abort)>;

class TContour : public TPointObjectList<TTrueTypePoint> {
public:
  explicit TContour(TBezierCurve aBezierCurve);
  ~TContour() override;

  bool OwnsObjects() const { return fOwnsObjects; }
  void SetOwnsObjects(bool aValue) { fOwnsObjects = aValue; }
  bool Closed() const { return fClosed; }
  void SetClosed(bool aValue) { fClosed = aValue; }
  TContourDirection ContourDirectionTmp() const { return fContourDirectionTmp; }

  int32_t RecommendedStartPoint = 0;
  bool RecommendedChangeDirection = false;
  bool RecommendedSwap = false;

  // --- Construction ---
  // Curve kind, closed flag and a copy of every point with its flags.
  void Assign(const TContour& Source);
  TTrueTypePoint* AddCopy(const TTrueTypePoint& Value);
  void AddNewPoint(int32_t X, int32_t Y, bool OnCurve);
  void AddNewPointDouble(double X, double Y, bool OnCurve);
  TTrueTypePoint* AddNewCoordinatePoint(const TCoordinatePoint& aPoint, bool OnCurve, TTrueTypePointFlags aFlags);
  // B and C off-curve, D on-curve (the start is assumed present).
  void AddCubic(const TBezierCubic& aCubic);
  // A on-curve, B and C off-curve (the end is assumed to follow).
  void AddCubicABC(const TBezierCubic& aCubic);
  TTrueTypePoint* InsertNewCoordinatePoint(int32_t Index, const TCoordinatePoint& aPoint, bool OnCurve);
  void InsertNewOnCurveCoordinatePoint(int32_t Index, const TCoordinatePoint& aPoint);
  TTrueTypePoint* InsertNewPointDouble(int32_t Index, double X, double Y, bool OnCurve);
  TTrueTypePoint* InsertNewCoordinatePointBefore(const TTrueTypePoint* aCurrentPoint, const TCoordinatePoint& aPoint,
                                                 bool OnCurve);
  TTrueTypePoint* InsertNewCoordinatePointAfter(const TTrueTypePoint* aCurrentPoint, const TCoordinatePoint& aPoint,
                                                bool OnCurve);
  // Moves every point of aContour here; aContour ends empty, no point is freed.
  void AddFromContour(TContour& aContour);
  // Moves the points aStart..aEnd (wrapping when aEnd < aStart) to aContour's end.
  void MoveRangeTo(TContour& aContour, int32_t aStart, int32_t aEnd);

  // --- Index helpers ---
  TTrueTypePoint* PointNear(int32_t aIndex, int32_t aOffset) const;
  // One step of wrapping only: -1 is the last point, Count the first.
  TTrueTypePoint* PointBefore(int32_t aIndex) const;
  TTrueTypePoint* PointAfter(int32_t aIndex) const;
  int32_t NumberOfPointsInRange(int32_t aIndex1, int32_t aIndex2) const;
  bool PreviousNotMarkedForDeletion(int32_t aIndexCur, int32_t& aIndex) const;
  bool NextNotMarkedForDeletion(int32_t aIndexCur, int32_t& aIndex) const;
  TPointInfo GetPointInfo(int32_t aIndex) const;

  // --- Start point and closing ---
  void ToggleOpenContour() { fClosed = !fClosed; }
  bool EqualFirstLastOn() const;
  void DeleteLastPointIfEqualToFirst();
  void StartWithON();
  void StartWithOnAtBottomLeft();

  // --- Segments ---
  // The segment that starts at aIndex (wrapped); aIndex advances to the next start.
  TContourSegment GetSegment(int32_t& aIndex) const;
  // A negative index i means Count + i.
  TContourSegment GetSegmentAt(int32_t aIndex) const;
  void IterateSegmentRange(int32_t aFrom, int32_t aTo, TContourGetSegmentProc aCallback) const;
  void IterateSegments(TContourGetSegmentProc aCallback) const;

  // --- Streams ---
  void SaveToStream(TStream& StreamData) const;
  void LoadFromStream(TStream& StreamData);
  void SaveToProjectStream(TStream& StreamData) const;
  void LoadFromProjectStream(TStream& StreamData, uint32_t aVersion);

  // --- Transformation ---
  void TransMatrix(const TCM& aTransformationMatrix);
  void TransMatrixComplete(const TCM& aTransformationMatrix) { TransMatrix(aTransformationMatrix); }
  void MovePoints(double DiffX, double DiffY);
  void RoundCoordinates();
  void RoundCoordinatesEx(int32_t aDecimals);
  // Reverses the run while point 0 stays first (more than 2 points only).
  void ChangeDirection();

  // --- Measures ---
  TDoubleRect CalculateFullBoundingBox() const;
  TDoubleRect CalculateBoundingBoxOn() const;
  TDoubleRect CalculateVisualBoundingBox() const;
  TDoubleRect VisualBoundingBoxSkewed(const TSkewRecord& aSkewRecord) const;
  bool IsTiny() const;
  TCoordinatePoint CalcCenter() const;
  int32_t DiverseCount() const;
  // The delivered segments plus the segment at index 0 once more.
  double CalcContourLength() const;
  TContourDeletionState ContourDeletionState() const;
  bool OutOfBounds() const;
  bool CoordinateExists(const TCoordinatePoint& TheCoordinate, bool OnCurveOnly) const;
  // Same points after rounding, from any start and in either direction.
  bool Equals(const TContour& OtherContour) const;
  bool EqualCoordinates(TCoordinateList* TheIntersectingPoints) const;

  // --- Direction (positive turning is clockwise, Y up) ---
  double CalcContourAngleInternal() const;
  TContourDirection ContourDirection() const;
  TContourDirection ContourDirectionSure() const;
  TContourDirection TryGetContourDirection() const;
  void UpdateDirection() { fContourDirectionTmp = ContourDirection(); }
  bool CommonDirection() const;

  // --- Text ---
  // SVG path data with whole, mostly relative numbers.
  std::string ToPath(bool aSingleLine) const;

  // --- Location of a point ---
  bool PointInContourInternally(const TCoordinatePoint& aPoint, double aMargin) const;
  bool PointOnOutline(const TCoordinatePoint& aPoint, double aMargin) const;
  bool PointInContour(const TCoordinatePoint& aPoint, double aMargin) const;
  bool GetPointNotInList(const TCoordinateList& aPoints, TCoordinatePoint& aPoint) const;

  // --- Overlap and containment ---
  bool OverlapsWithContourInternaly(const TContour& aContour, bool aFindAllIntersections,
                                    TCoordinateList* aIntersectingPoints, TCoordinateList* aTouchingPoints) const;
  bool SelfIntersecting(TCoordinateList* aIntersectingPoints) const;
  bool InContour(const TContour& aContour) const;
  // Both contours flattened to polygons (curve pieces longer than 10 units
  // halved); the smallest distance between a vertex of one and a vertex of
  // the other, -1 unless each gives exactly one polygon.
  double DistanceBetweenContours(const TContour& TheContour) const;

  // --- Comparison and compatibility ---
  bool CompatibleFlavour(const TContour& aContour) const { return BezierCurve() == aContour.BezierCurve(); }
  bool CompatibleNodes(const TContour& aContour) const;
  bool CompatibleAngles(const TContour& aContour) const;
  TComparedContours CompareEx(const TContour& aContour) const;
  // Sum of the distances of matched points, each taken relative to its
  // offset; -1 for empty contours or different sizes.
  double ContourPairDistance(const TContour& aContour, const TComparedContours& aMatch,
                             const TCoordinatePoint& aOffset1, const TCoordinatePoint& aOffset2) const;

  // --- Curve kind ---
  void SetBezierCurve(TBezierCurve aBezierCurve, double aTolerance);
  // aMaxSegments: the quadratic pieces each cubic segment needs, shared by
  // the same contour in several masters (the largest demand per segment).
  void CompatConvertToQuadraticInit(std::vector<int32_t>& aMaxSegments, double aTolerance) const;
  void CompatConvertToQuadraticApply(const std::vector<int32_t>& aMaxSegments, double aTolerance);

  // --- Extremes and inflections ---
  bool InsertOnCurveExtremePoints(bool PerformMethod, TCoordinateList* TheIntersectingPoints, bool Local,
                                  bool aRound, const TDoubleRect& TheVisualGlyphBoundingBox);
  TInflectionItem FindFirstInflection() const;
  void SplitCubicCurve(const TInflectionItem& aInflectionItem);
  void AddPoint(double TheT);

  // --- Editing: flag passes ---
  // Flags emptied; on-curve points next to off-curve ones get ttpfPrevIsOff / ttpfNextIsOff.
  void InitFlags();
  void MarkAllOrg();
  void DeleteByFlag(TTrueTypePointFlag aFlag);

  // --- Editing: implied and auxiliary points ---
  void AddOnCurvesBetweenOffCurves();
  // Cubic: two virtual handles per line (the 2/3 point first); quadratic: the midpoint.
  void AddOffCurvesBetweenOnCurves();
  void DeleteVirtualsEx();
  // Implied on-curve points made real, marked virtual and for deletion.
  void FixOffOff();
  void ForceValidCurve();
  // Degenerate quadratic pieces (a control point on one of its ends) made straight.
  bool FixDuplicateKnots();
  void CheckDuplicateKnots(int32_t aElementIndex, TPointSelection& aDuplicateKnots) const;
  void RemoveCloseOnOffOn();
  void DeleteRedundantOnBetweenOffs();

  // --- Editing: redundant points ---
  // Points inside straight runs go to aRedundantPoints (either list may be
  // null); overshooting control points and lines that double back along a
  // handle go to aSuspiciousPoints. True when a redundant point was found.
  bool CheckRedundantPoints(int32_t TheContourIndex, TPointSelection* aRedundantPoints,
                            TPointSelection* aSuspiciousPoints, bool AllowOnCurveDiagonals,
                            bool AllowOffCurveDiagonals, double TheMaximumRedundantOnCurvePointDistance,
                            double TheMaximumRedundantOffCurvePointDistance) const;
  // Never leaves fewer than one point.
  bool RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                             double TheMaximumRedundantOnCurvePointDistance,
                             double TheMaximumRedundantOffCurvePointDistance);
  bool DeleteRedundantPoints(double aMaximumRedundantOnCurvePointDistance,
                             double aMaximumRedundantOffCurvePointDistance);

  // --- Editing: deleting and moving selected points ---
  void DeleteSelectedPointsPrepare();
  void DeleteSelectedPointsPerform(bool aSmart, double aMargin);
  void TransformSelectedPointsPrepare(TPointActions aActions);
  void TransformSelectedPointsPerform(double aOffsetX, double aOffsetY, TPointActions aActions);
  // 180 for a straight continuation at the segment start aIndex, 0..360.
  double AngleAtIndex(int32_t aIndex) const;
  bool AlmostHorizontalOrVerticalAtIndex(int32_t aIndex) const;

  // --- Editing: shape operations ---
  void PerformSingleStroke();
  void PerformDoubleStroke();
  // Offsets the contour outward (for the common directions) by the sizes.
  void ChangeThickness(int32_t SizeX, int32_t SizeY);
  void ExtendCorners();
  void AsEllipse(double aCX, double aCY, double aRX, double aRY);
  bool SplitContourSegmentAtPos(const TCoordinatePoint& aPos, double aMargin, int32_t& aPointIndex);
  // Drags the segment under aPosStart towards aPosEnd; a hit at the very end
  // of a segment (where the drag has no lever) is refused.
  bool PerformSegmentMove(const TCoordinatePoint& aPosStart, const TCoordinatePoint& aPosEnd, double aMargin);
  void OptimizeContour(double aTolerance, bool aForceOnCurveExtremePoints);
  void TestJoinCubic() {}

protected:
  void FreeItem(TTrueTypePoint* aPoint) override;

private:
  // Checks the count against the bytes that remain, then replaces the points.
  void LoadPoints(TStream& StreamData, TBezierCurve aKind, bool aClosed, int64_t aCount, bool aProjectForm);
  // The turning angle of the form the boolean operations measure (optionally
  // with on-curve extremes inserted first).
  double DirectionAngle(bool aExtremes) const;

  bool fOwnsObjects = true;
  bool fClosed = true;
  TContourDirection fContourDirectionTmp = cdClockwise;
};

} // namespace qv::fontengine
