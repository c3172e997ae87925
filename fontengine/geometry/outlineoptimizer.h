#pragma once
// Reduces the points of one contour while its shape stays within a
// tolerance: the contour is cut into runs of smooth curves between corners,
// extremes and straight pieces, and inside each run pairs of consecutive
// curves are merged into one wherever the merged curve stays within the
// tolerance. A run only ever loses points.
#include "fontengine/base/types.h"
#include "fontengine/geometry/points.h"

#include <memory>
#include <vector>

namespace qv::fontengine {

class TContour;

// One run of a contour from its first on-curve point to its last; the last
// point of one run is the first of the next. Point access is cyclic.
class TOutlineSegment {
public:
  explicit TOutlineSegment(TBezierCurve aBezierCurve) : fBezierCurve(aBezierCurve) {}

  bool IsEmpty() const { return Points.empty(); }
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  void AddPoint(const TTrueTypePoint& aPoint) { Points.push_back(aPoint); }
  void AddFirst() { Points.push_back(Points.front()); }
  void AddSegment(const TOutlineSegment& aSegment) {
    Points.insert(Points.end(), aSegment.Points.begin(), aSegment.Points.end());
  }
  // Every point but the last.
  void AddToContour(TContour& aContour) const;
  void Assign(const TOutlineSegment& aOutlineSegment) { Points = aOutlineSegment.Points; }
  void OptimizeSegment(double aTolerance);

  bool fFast = true;
  std::vector<TTrueTypePoint> Points;

private:
  TTrueTypePoint& At(int32_t i, int32_t k) { return Points[size_t(((i + k) % Count() + Count()) % Count())]; }
  // Removes the points at i + each offset (cyclic), highest position first.
  void RemoveAt(int32_t i, std::initializer_list<int32_t> aOffsets);
  bool MergeQuadratics(double aTolerance);
  bool MergeCubics(double aTolerance);
  void CleanUp();

  TBezierCurve fBezierCurve;
};

class TOutlineOptimizer {
public:
  double Tolerance = 0;
  bool ForceOnCurveExtremePoints = false;

  void OptimizeOutline(TContour& aContour);

private:
  void OptimizeQuadratic(TContour& aContour);
  void OptimizeCubic(TContour& aContour);
  // Closing the segment list, optimising every segment and rebuilding the contour.
  void FinishSegments(TContour& aContour);

  std::vector<std::unique_ptr<TOutlineSegment>> Segments;
};

} // namespace qv::fontengine
