/*
 * Computes and drops the cached findings of one layer's outline checks. The first read of a list
 * runs Calculate, which passes the owner's outline through the checks in turn and sorts most
 * results for their readers. Invalidate empties everything, so the next read computes afresh.
 */
#include "fontengine/model/outlineissues.h"

#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"

namespace qv::fontengine {

// One default-constructed object serves the process: extremes are judged globally, diagonals are
// not allowed and both distances are 0.
const TOutlineValidationSettings& OutlineValidationSettings() {
  static const TOutlineValidationSettings settings;
  return settings;
}

// Calculate hands its lists to the checks without clearing them, so they have to be emptied here
// together with the flag. The calculation counter is kept.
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

// The reader sets the calculated flag before calling this, so a list read while the checks run
// returns its present content instead of starting a second calculation.
void TOutlineIssues::Calculate() {
  ++fCalculations;
  const TOutlineValidationSettings& settings = OutlineValidationSettings();
  TOutlineBase& outline = fOwner.Outline();
  outline.CheckIntersectingElements(fIntersectingElements, fIntersectingComponents, &fIntersectingContoursPoints,
                                    &fIntersectingComponentsPoints);
  fIntersectingContoursPoints.SortHorizontal();
  fIntersectingComponentsPoints.SortHorizontal();
  outline.CheckDuplicateKnots(fDuplicateKnots);
  fDuplicateKnots.SortByIndex();
  outline.NeedsAddOnCurveExtremes(fOffCurveExtremePoints, settings.LocalExtremes);
  fOffCurveExtremePoints.SortHorizontal();
  outline.CheckRedundantPoints(fRedundantPoints, fSuspiciousPoints, settings.AllowOnCurveDiagonals,
                               settings.AllowOffCurveDiagonals, settings.MaximumRedundantOnCurvePointDistance,
                               settings.MaximumRedundantOffCurvePointDistance);
  fRedundantPoints.SortByIndex();
  outline.NeedsRemoveContoursWithOneAndTwoPoints(fOneAndTwoPointsContours);
  fOneAndTwoPointsContours.SortByIndex();
  // The overlapping contours stay in the order the check delivered, as do the suspicious points
  // and the intersecting elements.
  outline.CheckContourDirection(fContoursWrongDirection, fContoursOverlapping);
  fContoursWrongDirection.SortByIndex();
  outline.CheckDuplicateCompositeGlyphs(fDuplicateGlyphs);
  fDuplicateGlyphs.SortByIndex();
  outline.CheckEmptyComposites(fEmptyComposites);
  fEmptyComposites.SortByIndex();
  outline.CheckScaledComponents(fScaledComponents);
  fScaledComponents.SortByIndex();
  outline.CheckDuplicateContours(fDuplicateContours);
  fDuplicateContours.SortByIndex();
}

} // namespace qv::fontengine
