#pragma once
// The findings of the outline checks of one glyph layer: intersections,
// duplicate points, missing extreme points, redundant points, tiny
// contours, wrong directions, and duplicate, empty or scaled components and
// duplicate contours. They are computed once, on the first read after
// construction or Invalidate, from the layer's main outline; the layer
// invalidates them whenever that outline changes.
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/selection.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>

namespace qv::fontengine {

class TBaseGlyphLayer;

// Process-wide settings of the checks; nothing in this system changes them.
struct TOutlineValidationSettings {
  bool LocalExtremes = false;
  bool AllowOnCurveDiagonals = false;
  bool AllowOffCurveDiagonals = false;
  double MaximumRedundantOnCurvePointDistance = 0;
  double MaximumRedundantOffCurvePointDistance = 0;
};
const TOutlineValidationSettings& OutlineValidationSettings();

class TOutlineIssues : public TObjectEx {
public:
  explicit TOutlineIssues(TBaseGlyphLayer& aOwner) : fOwner(aOwner) {}
  TOutlineIssues(const TOutlineIssues&) = delete;
  TOutlineIssues& operator=(const TOutlineIssues&) = delete;

  // Not calculated, every list emptied.
  void Invalidate();
  bool Calculated() const { return fFieldsCalculated; }
  // How often the findings were computed (the cache's own measure).
  int64_t Calculations() const { return fCalculations; }

  const TElementSelection& IntersectingElements() { return Up(fIntersectingElements); }
  const TCoordinateList& IntersectingContoursPoints() { return Up(fIntersectingContoursPoints); }
  const TElementSelection& IntersectingComponents() { return Up(fIntersectingComponents); }
  const TCoordinateList& IntersectingComponentsPoints() { return Up(fIntersectingComponentsPoints); }
  const TPointSelection& DuplicateKnots() { return Up(fDuplicateKnots); }
  const TCoordinateList& OffCurveExtremePoints() { return Up(fOffCurveExtremePoints); }
  const TPointSelection& RedundantPoints() { return Up(fRedundantPoints); }
  const TPointSelection& SuspiciousPoints() { return Up(fSuspiciousPoints); }
  const TElementSelection& OneAndTwoPointsContours() { return Up(fOneAndTwoPointsContours); }
  const TElementSelection& ContoursWrongDirection() { return Up(fContoursWrongDirection); }
  const TElementSelection& ContoursOverlapping() { return Up(fContoursOverlapping); }
  const TElementSelection& DuplicateGlyphs() { return Up(fDuplicateGlyphs); }
  const TElementSelection& EmptyComposites() { return Up(fEmptyComposites); }
  const TElementSelection& ScaledComponents() { return Up(fScaledComponents); }
  const TElementSelection& DuplicateContours() { return Up(fDuplicateContours); }

private:
  template <class T>
  const T& Up(const T& aList) {
    if (!fFieldsCalculated) {
      fFieldsCalculated = true;
      Calculate();
    }
    return aList;
  }
  void Calculate();

  TBaseGlyphLayer& fOwner;
  bool fFieldsCalculated = false;
  int64_t fCalculations = 0;
  TElementSelection fIntersectingElements;
  TCoordinateList fIntersectingContoursPoints;
  TElementSelection fIntersectingComponents;
  TCoordinateList fIntersectingComponentsPoints;
  TPointSelection fDuplicateKnots;
  TCoordinateList fOffCurveExtremePoints;
  TPointSelection fRedundantPoints;
  TPointSelection fSuspiciousPoints;
  TElementSelection fOneAndTwoPointsContours;
  TElementSelection fContoursWrongDirection;
  TElementSelection fContoursOverlapping;
  TElementSelection fDuplicateGlyphs;
  TElementSelection fEmptyComposites;
  TElementSelection fScaledComponents;
  TElementSelection fDuplicateContours;
};

} // namespace qv::fontengine
