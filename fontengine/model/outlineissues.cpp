#include "fontengine/model/outlineissues.h"

#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"

namespace qv::fontengine {

const TOutlineValidationSettings& OutlineValidationSettings() {
  static const TOutlineValidationSettings settings;
  return settings;
}

void TOutlineIssues::Invalidate() {
  fFieldsCalculated = false;
  fIntersectingElements.Clear();
  fIntersectingContoursPoints.Clear();
  fIntersectingComponents.Clear();
  fIntersectingComponentsPoints.Clear();
  fDuplicateKnots.Clear();
  fOffCurveExtremePoints.Clear();
  fRedundantPoints.Clear();
  fSuspiciousPoints.Clear();
  fOneAndTwoPointsContours.Clear();
  fContoursWrongDirection.Clear();
  fContoursOverlapping.Clear();
  fDuplicateGlyphs.Clear();
  fEmptyComposites.Clear();
  fScaledComponents.Clear();
  fDuplicateContours.Clear();
}

void TOutlineIssues::Calculate() {
  ++fCalculations;
  const TOutlineValidationSettings& settings = OutlineValidationSettings();
  TOutlineBase& outline = fOwner.Outline();
  TOutlineElements& elements = outline.Elements();
  elements.CheckIntersectingElements(fIntersectingElements, fIntersectingComponents, &fIntersectingContoursPoints,
                                     &fIntersectingComponentsPoints);
  fIntersectingContoursPoints.SortHorizontal();
  fIntersectingComponentsPoints.SortHorizontal();
  elements.CheckDuplicateKnots(fDuplicateKnots);
  fDuplicateKnots.SortByIndex();
  // Checked without inserting, rounded, against the on-curve box.
  elements.InsertOnCurveExtremePoints(false, &fOffCurveExtremePoints, settings.LocalExtremes, true,
                                      outline.BoundingBoxOn());
  fOffCurveExtremePoints.SortHorizontal();
  elements.CheckRedundantPoints(fRedundantPoints, fSuspiciousPoints, settings.AllowOnCurveDiagonals,
                                settings.AllowOffCurveDiagonals, settings.MaximumRedundantOnCurvePointDistance,
                                settings.MaximumRedundantOffCurvePointDistance);
  fRedundantPoints.SortByIndex();
  elements.NeedsRemoveContoursWithOneAndTwoPoints(fOneAndTwoPointsContours);
  fOneAndTwoPointsContours.SortByIndex();
  {
    // Directions are judged on a copy rounded to 3 decimals, so that
    // tiny coordinate noise does not flip a verdict.
    TOutlineBase copy(nullptr);
    copy.CopyFromEx(outline);
    copy.Elements().RoundCoordinatesEx(3);
    copy.Elements().CheckContourDirection(fContoursWrongDirection, fContoursOverlapping);
    fContoursWrongDirection.SortByIndex();
  }
  elements.CheckDuplicateComponents(fDuplicateGlyphs);
  fDuplicateGlyphs.SortByIndex();
  elements.CheckEmptyComposites(fEmptyComposites);
  fEmptyComposites.SortByIndex();
  elements.CheckScaledComponents(&fScaledComponents);
  fScaledComponents.SortByIndex();
  elements.CheckDuplicateContours(fDuplicateContours);
  fDuplicateContours.SortByIndex();
}

} // namespace qv::fontengine
