// The outline's checks, repairs, mark handling and bulk contour operations.
#include "fontengine/base/glyphnames.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourpairs.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/model/glyphnameparsing.h"

#include <cmath>
#include <limits>

namespace qv::fontengine {

namespace {

// Calls aCall(index, path) for every path element.
template <class Call>
void ForEachPath(const TOutlineElements& aList, Call aCall) {
  // Count is read again on every step and the index only moves forward, so a callback must not add
  // or delete elements; deletions are collected first and done afterwards. The callback gets a
  // path it may modify even when the list itself is const.
  for (int32_t i = 0; i < aList.Count(); ++i)
    if (TOutlinePath* p = aList.Items(i).AsPath())
      aCall(i, *p);
}

// Releases the decomposed copies however the check ends.
struct TDecomposedScope {
  // The constructor prepares the copies and the destructor releases them, so an early return
  // cannot leave them behind. It holds only a reference, so the list must outlive it, and it must
  // not be copied, since each copy would release again.
  explicit TDecomposedScope(TOutlineElements& aList) : List(aList) { List.PrepareAllDecomposed(); }
  ~TDecomposedScope() { List.ReleaseAllDecomposed(); }
  TOutlineElements& List;
};

} // namespace

// --- Checks ---

bool TOutlineElements::CheckContourDirection(TElementSelection& aContoursWrongDirection,
                                             TElementSelection& aContoursOverlapping) {
  // Works in three passes: refresh all directions, relate every pair of paths, then compare each
  // direction with the nesting depth. Neither selection is cleared here, and the return value
  // looks at the whole wrong-direction selection, so pass in empty ones.
  std::vector<int32_t> paths;
  ForEachPath(*this, [&](int32_t i, TOutlinePath& p) {
    // Every contour is refreshed before any is judged, because the last pass reads the result
    // through ContourDirectionTmp.
    p.Contour().UpdateDirection();
    paths.push_back(i);
  });
  TContourPairs pairs;
  TCoordinateList touching;
  for (size_t a = 0; a < paths.size(); ++a)
    for (size_t b = a + 1; b < paths.size(); ++b) {
      const TContour& ci = Items(paths[a]).AsPath()->Contour();
      const TContour& cj = Items(paths[b]).AsPath()->Contour();
      // Touching points belong to one pair only; leftovers from the previous pair would wrongly
      // rule out points in the inside tests below.
      touching.Clear();
      TCoordinatePoint p;
      // Contours that overlap have no clear inner and outer one, so the pair is recorded as a
      // maybe in both orders and is found whichever of the two is counted later. For the rest, a
      // single point settles the nesting, provided it is not a touching point, since those lie on
      // the other contour's edge. The first contour of a cmInside pair is the inner one.
      if (ci.OverlapsWithContourInternaly(cj, false, nullptr, &touching)) {
        aContoursOverlapping.AddSelection(paths[a]);
        aContoursOverlapping.AddSelection(paths[b]);
        pairs.AddPair(&cj, &ci, cmThroughMaybe);
        pairs.AddPair(&ci, &cj, cmThroughMaybe);
      } else if (cj.GetPointNotInList(touching, p) && ci.PointInContourInternally(p, 0)) {
        pairs.AddPair(&cj, &ci, cmInside);
      } else if (ci.GetPointNotInList(touching, p) && cj.PointInContourInternally(p, 0)) {
        pairs.AddPair(&ci, &cj, cmInside);
      }
    }
  // Runs after the last pair is added and before the first count is taken, so the counts below see
  // its result.
  pairs.FixCertains();
  for (int32_t i : paths) {
    const TContour& c = Items(i).AsPath()->Contour();
    // An open contour or one with at most two points encloses no area to judge a direction by.
    if (!c.Closed() || c.Count() <= 2)
      continue;
    const TContourPairCount count = pairs.CountAsContour1(&c);
    // A mix of sure and maybe relations leaves the depth uncertain, so the contour is not judged.
    // With only maybes it is still judged, using a sure count of 0.
    if (count.CountSure != 0 && count.CountMaybe != 0)
      continue;
    // The parity of the sure count gives the expected direction. An outermost contour has count 0
    // and parity 0, so counter-clockwise is wrong; a hole inside it has count 1 and parity 1, so
    // clockwise is wrong. For bcCubicCFF the added 1 swaps both expectations. A direction that is
    // neither of the two is never reported.
    const int parity = (count.CountSure + (c.BezierCurve() == bcCubicCFF ? 1 : 0)) % 2;
    const TContourDirection d = c.ContourDirectionTmp();
    if ((d == cdClockwise && parity == 1) || (d == cdCounterClockwise && parity == 0))
      aContoursWrongDirection.AddSelection(i);
  }
  return !aContoursWrongDirection.Empty();
}

// Selects the later element of each equal pair, so the first copy survives a deletion. With equal
// elements at 0, 2 and 5 it adds 2 and 5, then 5 again when 2 is compared; DeleteElements copes
// with that because it sets a mark per entry. The selection is not cleared first.
bool TOutlineElements::CheckDuplicateElements(TElementSelection& aSelection, TElementTypes aElementTypes) {
  bool found = false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!aElementTypes.Contains(Items(i).ElementType()))
      continue;
    for (int32_t j = i + 1; j < Count(); ++j)
      if (aElementTypes.Contains(Items(j).ElementType()) && Items(i).IsEqual(Items(j))) {
        aSelection.AddSelection(j);
        found = true;
      }
  }
  return found;
}

bool TOutlineElements::CheckDuplicateContours(TElementSelection& aSelection) {
  return CheckDuplicateElements(aSelection, TElementTypes{etPath});
}

bool TOutlineElements::CheckDuplicateComponents(TElementSelection& aSelection) {
  return CheckDuplicateElements(aSelection, TElementTypes{etComponent});
}

// Clears its selection, unlike the element duplicate checks, so the result speaks for this call
// alone.
bool TOutlineElements::CheckDuplicateKnots(TPointSelection& aDuplicateKnots) {
  aDuplicateKnots.Clear();
  ForEachPath(*this, [&](int32_t i, TOutlinePath& p) { p.Contour().CheckDuplicateKnots(i, aDuplicateKnots); });
  return !aDuplicateKnots.Empty();
}

bool TOutlineElements::CheckRedundantPoints(TPointSelection& aRedundantPoints, TPointSelection& aSuspiciousPoints,
                                            bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                                            double TheMaximumRedundantOnCurvePointDistance,
                                            double TheMaximumRedundantOffCurvePointDistance) {
  aRedundantPoints.Clear();
  aSuspiciousPoints.Clear();
  bool found = false;
  ForEachPath(*this, [&](int32_t i, TOutlinePath& p) {
    // The contour is called before found is consulted. With the operands swapped, the first hit
    // would short-circuit the rest and their points would never be collected.
    found = p.Contour().CheckRedundantPoints(i, &aRedundantPoints, &aSuspiciousPoints, AllowOnCurveDiagonals,
                                             AllowOffCurveDiagonals, TheMaximumRedundantOnCurvePointDistance,
                                             TheMaximumRedundantOffCurvePointDistance) ||
            found;
  });
  // Suspicious points alone also make the check report true, even when nothing was found
  // redundant.
  return found || !aSuspiciousPoints.Empty();
}

bool TOutlineElements::CheckEmptyComposites(TElementSelection& aSelection) {
  aSelection.Clear();
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i).ElementType() == etComponent && Items(i).IsEmpty())
      aSelection.AddSelection(i);
  return !aSelection.Empty();
}

bool TOutlineElements::CheckScaledComponents(TElementSelection* aSelection) {
  if (aSelection)
    aSelection->Clear();
  bool found = false;
  for (int32_t i = 0; i < Count(); ++i)
    if (TOutlineComponent* c = Items(i).AsComponent(); c && c->Component().IsScaled()) {
      found = true;
      // Without a selection the caller only wants a yes or no, so the first scaled component ends
      // the search.
      if (!aSelection)
        break;
      aSelection->AddSelection(i);
    }
  return found;
}

bool TOutlineElements::CheckIntersectingElements(TElementSelection& aIntersectingElements,
                                                 TElementSelection& aIntersectingComponents,
                                                 TCoordinateList* aContoursPoints, TCoordinateList* aComponentsPoints) {
  // Has to live until the function returns, because the element comparisons in the loops below run
  // while the decomposed copies exist.
  TDecomposedScope decomposed(*this);
  TElementSelection duplicates;
  // Equal elements lie exactly on top of each other and would meet along their whole length. Only
  // the later copies are skipped; the first one is still tested against everything else.
  CheckDuplicateElements(duplicates, TElementTypes{etPath, etComponent});
  bool found = false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (duplicates.SelectionExists(i))
      continue;
    TOutlineElement& a = Items(i);
    if (TOutlinePath* p = a.AsPath(); p && p->Contour().SelfIntersecting(aContoursPoints)) {
      aIntersectingElements.AddSelection(i);
      found = true;
    }
    for (int32_t j = i + 1; j < Count(); ++j) {
      if (duplicates.SelectionExists(j))
        continue;
      const TOutlineElement& b = Items(j);
      const bool components = a.ElementType() == etComponent && b.ElementType() == etComponent;
      // Each pair is tested once, since j starts after i. Only a pair of two components goes to
      // the component outputs; a path meeting a component is reported with the contours.
      if (a.IntersectsWithElement(b, components ? aComponentsPoints : aContoursPoints)) {
        TElementSelection& target = components ? aIntersectingComponents : aIntersectingElements;
        target.AddSelection(i);
        target.AddSelection(j);
        found = true;
      }
    }
  }
  return found;
}

// A count below 3 includes contours without any points, and open contours are treated like closed
// ones.
bool TOutlineElements::NeedsRemoveContoursWithOneAndTwoPoints(TElementSelection& aSelection) {
  aSelection.Clear();
  ForEachPath(*this, [&](int32_t i, TOutlinePath& p) {
    if (p.Contour().Count() < 3)
      aSelection.AddSelection(i);
  });
  return !aSelection.Empty();
}

// --- Repairs ---

namespace {

// Deletes what a check selected; true when it selected something.
template <class Check>
bool DeleteFound(TOutlineElements& aList, Check aCheck) {
  // Collects first and deletes afterwards, so the indexes found by the check still fit the list
  // when they are used. The check's own return value is ignored; only the selection decides.
  TElementSelection found;
  aCheck(found);
  if (found.Empty())
    return false;
  aList.DeleteElements(found);
  return true;
}

} // namespace

bool TOutlineElements::RemoveDuplicateContours() {
  return DeleteFound(*this, [this](TElementSelection& s) { CheckDuplicateContours(s); });
}

bool TOutlineElements::RemoveDuplicateComponents() {
  return DeleteFound(*this, [this](TElementSelection& s) { CheckDuplicateComponents(s); });
}

bool TOutlineElements::RemoveEmptyComponents() {
  return DeleteFound(*this, [this](TElementSelection& s) { CheckEmptyComposites(s); });
}

bool TOutlineElements::RemoveContoursWithOneAndTwoPoints() {
  return DeleteFound(*this, [this](TElementSelection& s) { NeedsRemoveContoursWithOneAndTwoPoints(s); });
}

// Contours with no points at all are removed as well, since the test is a count below 2.
bool TOutlineElements::DeleteSinglePointContours() {
  return DeleteFound(*this, [this](TElementSelection& s) {
    ForEachPath(*this, [&](int32_t i, TOutlinePath& p) {
      if (p.Contour().Count() < 2)
        s.AddSelection(i);
    });
  });
}

bool TOutlineElements::DeleteOpenContours() {
  return DeleteFound(*this, [this](TElementSelection& s) {
    ForEachPath(*this, [&](int32_t i, TOutlinePath& p) {
      if (!p.Contour().Closed())
        s.AddSelection(i);
    });
  });
}

// Elements out of bounds are deleted whole, paths and components alike; nothing is clipped or
// moved back.
bool TOutlineElements::ProcessElementsOutOfBounds() {
  return DeleteFound(*this, [this](TElementSelection& s) {
    for (int32_t i = 0; i < Count(); ++i)
      if (Items(i).OutOfBounds())
        s.AddSelection(i);
  });
}

// Sends a change notice for each contour that was altered, and none when there was nothing to fix.
bool TOutlineElements::FixDuplicateKnots() {
  bool changed = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    if (p.Contour().FixDuplicateKnots()) {
      changed = true;
      Changed();
    }
  });
  return changed;
}

bool TOutlineElements::RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                                             double TheMaximumRedundantOnCurvePointDistance,
                                             double TheMaximumRedundantOffCurvePointDistance) {
  bool changed = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    if (p.Contour().RemoveRedundantPoints(AllowOnCurveDiagonals, AllowOffCurveDiagonals,
                                          TheMaximumRedundantOnCurvePointDistance,
                                          TheMaximumRedundantOffCurvePointDistance)) {
      changed = true;
      Changed();
    }
  });
  return changed;
}

// The check covers the whole list, so contours before aStartIndex still count towards the nesting
// of later ones; only the reversal is limited to aStartIndex and up. All verdicts are in before
// the first contour is turned. The check lists a path at most once in the wrong selection, which
// matters because a second entry would turn it back.
bool TOutlineElements::CorrectContourDirections(int32_t aStartIndex) {
  TElementSelection wrong, overlapping;
  CheckContourDirection(wrong, overlapping);
  bool changed = false;
  for (const TElementSelectionItem& item : wrong)
    if (item.ElementIndex >= aStartIndex) {
      Items(item.ElementIndex).ChangeContourDirection();
      Changed();
      changed = true;
    }
  return changed;
}

// --- Marks and selections ---

void TOutlineElements::ClearMarks() {
  // Resets every element flag, not just the deletion mark.
  for (auto& e : fItems)
    e->Flags = {};
}

void TOutlineElements::MarkAllSelected() {
  for (auto& e : fItems)
    e->MarkSelected();
}

// Old marks are cleared first, otherwise an element marked earlier would be deleted along with the
// selection. Indexes are not checked here, so they must be valid for the current list.
void TOutlineElements::DeleteElements(const TElementSelection& aSelection) {
  ClearMarks();
  for (const TElementSelectionItem& item : aSelection)
    Items(item.ElementIndex).MarkForDeletion();
  DeleteMarkedElements();
}

void TOutlineElements::DeleteMarkedElements() {
  // Runs backwards so that a deletion moves only elements already visited. With marks on 1 and 3,
  // element 3 goes first and 1 is still at index 1; going forwards, deleting 1 would move 3 to 2.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).Flags.Contains(efMarkedForDeletion))
      Delete(i);
}

void TOutlineElements::UpdateSelection(TElementSelection& aSelection) {
  aSelection.Clear();
  // The loop stores the index each element holds itself, not a loop counter, so those indexes must
  // be brought up to date first.
  ForceValidIndexes();
  for (const auto& e : fItems)
    if (e->Selected())
      aSelection.AddSelection(e->ElementIndex());
}

bool TOutlineElements::PointsInContour(const TContour& aContour, TPointSelection& aSelection) {
  ForceValidIndexes();
  bool found = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    const TContour& c = p.Contour();
    // Points are added to whatever the selection already holds. If aContour belongs to this list,
    // its own points are tested too.
    for (int32_t k = 0; k < c.Count(); ++k)
      if (aContour.PointInContour(c[k]->Coordinate, 0)) {
        aSelection.AddSelection(p.ElementIndex(), k);
        found = true;
      }
  });
  return found;
}

bool TOutlineElements::PointsInRectangle(const TDoubleRect& aRect, TPointSelection& aSelection) {
  // A rectangle may arrive with its corners swapped. Unnormalised, Left 50 and Right 10 would
  // match no point at all, because no X is both at least 50 and at most 10. Points exactly on an
  // edge count as inside.
  const TDoubleRect r = NormalizeDoubleRect(aRect);
  ForceValidIndexes();
  bool found = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    const TContour& c = p.Contour();
    for (int32_t k = 0; k < c.Count(); ++k) {
      const TCoordinatePoint& q = c[k]->Coordinate;
      if (q.X >= r.Left && q.X <= r.Right && q.Y >= r.Top && q.Y <= r.Bottom) {
        aSelection.AddSelection(p.ElementIndex(), k);
        found = true;
      }
    }
  });
  return found;
}

bool TOutlineElements::PointOnOutline(const TCoordinatePoint& aPos, double aMargin) const {
  bool found = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) { found = p.Contour().PointOnOutline(aPos, aMargin) || found; });
  return found;
}

// --- Point editing ---

namespace {

// Adds aFlag to every valid point of the selection.
void FlagPoints(const TOutlineElements& aList, const TPointSelection& aSelection, TTrueTypePointFlag aFlag) {
  for (const TPointSelectionItem& item : aSelection) {
    TTrueTypePoint* p = nullptr;
    // The element index is checked before the node is looked up, so stale selection entries are
    // skipped instead of stopping the run. The points are changed although the list is passed as
    // const.
    if (aList.ValidIndex(item.ElementIndex) && aList.GetNode(item, p) && p)
      p->Flags.Include(aFlag);
  }
}

} // namespace

// The order is fixed: reset the flags, flag the selected points, let each contour prepare, save
// the undo data, then move. InitContourFlags must come first, or points flagged by an earlier
// operation would move too.
void TOutlineElements::DoMovePoints(const TPointSelection& aPointSelection, double aOffsetX, double aOffsetY,
                                    TPointActions aActions, TStream* aUndoStream) {
  InitContourFlags();
  FlagPoints(*this, aPointSelection, ttpfSelected);
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) { p.Contour().TransformSelectedPointsPrepare(aActions); });
  // Saved after the preparation, so the point flags are settled, and before the offsets are handed
  // to any contour, so the old positions are still there to be written.
  if (aUndoStream)
    SaveMovedPointsUndo(*aUndoStream);
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    p.Contour().TransformSelectedPointsPerform(aOffsetX, aOffsetY, aActions);
  });
  Changed();
}

// Follows the same steps as DoMovePoints with the deletion flag in place of the selected flag. The
// undo data has to be written while the points still exist, so it comes before the perform step.
void TOutlineElements::DoDeletePoints(const TPointSelection& aPointSelection, bool aSmart, double aMargin,
                                      TStream* aUndoStream) {
  InitContourFlags();
  FlagPoints(*this, aPointSelection, ttpfMarkForDeletion);
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) { p.Contour().DeleteSelectedPointsPrepare(); });
  if (aUndoStream)
    SaveDeletedPointsUndo(*aUndoStream);
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) { p.Contour().DeleteSelectedPointsPerform(aSmart, aMargin); });
  Changed();
}

void TOutlineElements::MoveEx(int32_t CurIndex, int32_t NewIndex) {
  Move(CurIndex, NewIndex);
  Changed();
}

void TOutlineElements::PerformSegmentMove(const TCoordinatePoint& aPosStart, const TCoordinatePoint& aPosEnd,
                                          double aMargin) {
  // The first path that accepts the move ends the search, so where outlines lie on top of each
  // other the lower index wins. The change notice is sent even when no path accepted.
  for (int32_t i = 0; i < Count(); ++i)
    if (TOutlinePath* p = Items(i).AsPath(); p && p->Contour().PerformSegmentMove(aPosStart, aPosEnd, aMargin))
      break;
  Changed();
}

void TOutlineElements::SplitContourSegmentAtPos(const TCoordinatePoint& aPos, double aMargin,
                                                TPointSelection& aPointSelection) {
  aPointSelection.Clear();
  // The selection receives the index stored in the element, so it must be valid before the split.
  // At most one segment is split, and the selection then holds that one point; it stays empty when
  // nothing lies within the margin.
  ForceValidIndexes();
  for (int32_t i = 0; i < Count(); ++i) {
    int32_t point = -1;
    TOutlinePath* p = Items(i).AsPath();
    if (p && p->Contour().SplitContourSegmentAtPos(aPos, aMargin, point)) {
      aPointSelection.AddSelection(p->ElementIndex(), point);
      break;
    }
  }
  Changed();
}

// --- Bulk contour operations ---

namespace {

// Runs aCall on every path contour; one change notice when there was a path.
template <class Call>
void EveryContour(TOutlineElements& aList, Call aCall) {
  // Collects the need for a notice and sends it once after the loop, so listeners never see a
  // half-processed outline from here. A list without paths sends none.
  bool any = false;
  ForEachPath(aList, [&](int32_t, TOutlinePath& p) {
    aCall(p.Contour());
    any = true;
  });
  if (any)
    aList.Changed();
}

} // namespace

// Goes through EveryContour, so merely resetting the flags already sends a change notice when
// there is a path.
void TOutlineElements::InitContourFlags() {
  EveryContour(*this, [](TContour& c) { c.InitFlags(); });
}

void TOutlineElements::ExtendCorners() {
  EveryContour(*this, [](TContour& c) { c.ExtendCorners(); });
}

void TOutlineElements::PerformSingleStroke() {
  EveryContour(*this, [](TContour& c) { c.PerformSingleStroke(); });
}

void TOutlineElements::PerformDoubleStroke() {
  EveryContour(*this, [](TContour& c) { c.PerformDoubleStroke(); });
}

void TOutlineElements::RoundCoordinatesEx(int32_t aDecimals) {
  for (auto& e : fItems)
    e->RoundCoordinatesEx(aDecimals);
  Changed();
}

void TOutlineElements::SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance) {
  for (auto& e : fItems)
    e->SetBezierCurve(aBezierCurve, aTolerance);
  Changed();
}

void TOutlineElements::OptimizeContours(double aTolerance) {
  for (auto& e : fItems)
    e->OptimizeContour(aTolerance);
  Changed();
}

void TOutlineElements::OptimizeSelectedContours(const TElementSelection& aSelection) {
  // Uses a fixed tolerance of 2.0, where OptimizeContours leaves the choice to its caller. The
  // indexes are used unchecked.
  for (const TElementSelectionItem& item : aSelection)
    Items(item.ElementIndex).OptimizeContour(2.0);
  Changed();
}

bool TOutlineElements::InsertOnCurveExtremePoints(bool aPerform, TCoordinateList* aIntersectingPoints, bool aLocal,
                                                  bool aRound, const TDoubleRect& aBoundingBox) {
  bool found = false;
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) {
    // The call stands before found so that every contour is processed, even after one has reported
    // a hit. With aPerform false the call only reports, and no change notice follows.
    found = p.Contour().InsertOnCurveExtremePoints(aPerform, aIntersectingPoints, aLocal, aRound, aBoundingBox) ||
            found;
  });
  if (aPerform && found)
    Changed();
  return found;
}

void TOutlineElements::ForceSupportedComponents() {
  // Empty components are dropped first, so the loop below does not spend a decomposition on them.
  // That loop runs backwards so that changes at or behind the current index do not disturb the
  // ones still to visit.
  RemoveEmptyComponents();
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (TOutlineComponent* c = Items(i).AsComponent();
        c && (c->Component().ScaleOutOfBounds() || c->Component().OppositeDirection))
      DecomposeElement(i);
}

void TOutlineElements::ChangeThickness(int32_t SizeX, int32_t SizeY) {
  ForEachPath(*this, [&](int32_t, TOutlinePath& p) { p.Contour().ChangeThickness(SizeX, SizeY); });
  Changed();
}

void TOutlineElements::MakeHollow(int32_t SizeX, int32_t SizeY) {
  // Runs backwards because each path gains a copy inserted at its own index; going forwards, the
  // loop would meet paths it has just made. The reference to the source contour survives the
  // insertion, since the list holds its elements by pointer.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TOutlinePath* source = Items(i).AsPath();
    if (!source)
      continue;
    TContour& contour = source->Contour();
    // Brings the source to the common direction before it is copied, so the thickness changes
    // start from the same orientation for every path.
    if (!contour.CommonDirection())
      contour.ChangeDirection();
    TContour& copy = InsertPath(i, contour.BezierCurve()).Contour();
    copy.Assign(contour);
    // Integer division truncates toward zero, as the sizes are meant.
    copy.ChangeThickness(SizeX / 2, SizeY / 2);
    // The copy and the source change by opposite amounts. For SizeX 5 the copy gets 2 and the
    // source -2, not -3, so the two halves stay equal but add up to 4.
    contour.ChangeThickness((-SizeX) / 2, (-SizeY) / 2);
    // Tested after the thickness changes, so it sees the copy in its final shape. Exactly one of
    // the two contours is turned in either case.
    if (copy.CommonDirection())
      contour.ChangeDirection();
    else
      copy.ChangeDirection();
  }
  Changed();
}

void TOutlineElements::ChangeContourDirections() {
  for (auto& e : fItems)
    e->ChangeContourDirection();
  Changed();
}

void TOutlineElements::RoundCoordinates() {
  for (auto& e : fItems)
    e->RoundCoordinates();
  Changed();
}

// Joins contours at points flagged ttpfCornerStart, which must be set beforehand. Each round takes
// the first flagged point in list order, finds the nearest other flagged point on a contour of the
// same curve kind, and merges that contour into the first one. If both points lie on one contour,
// only their flags are cleared.
void TOutlineElements::AddOverlap() {
  // Every round clears two marks, so the loop ends.
  for (;;) {
    TOutlinePath* pathA = nullptr;
    int32_t indexA = -1;
    // The break leaves only the inner loop; the test on pathA in this condition is what stops the
    // outer one.
    for (int32_t i = 0; i < Count() && !pathA; ++i)
      if (TOutlinePath* p = Items(i).AsPath())
        for (int32_t k = 0; k < p->Contour().Count(); ++k)
          if (p->Contour()[k]->Flags.Contains(ttpfCornerStart)) {
            pathA = p;
            indexA = k;
            break;
          }
    if (!pathA)
      return;
    TTrueTypePoint* a = pathA->Contour()[indexA];
    TOutlinePath* pathB = nullptr;
    int32_t indexB = -1, elementB = -1;
    double best = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < Count(); ++i) {
      TOutlinePath* p = Items(i).AsPath();
      if (!p || p->Contour().BezierCurve() != pathA->Contour().BezierCurve())
        continue;
      for (int32_t k = 0; k < p->Contour().Count(); ++k) {
        const TTrueTypePoint* q = p->Contour()[k];
        // Compares addresses, not coordinates, so a different point at the very same position
        // still qualifies, at distance 0.
        if (q == a || !q->Flags.Contains(ttpfCornerStart))
          continue;
        const double d = PointDistance(a->Coordinate, q->Coordinate);
        // The strict comparison keeps the earliest candidate when two are equally near.
        if (d < best) {
          best = d;
          pathB = p;
          indexB = k;
          elementB = i;
        }
      }
    }
    // Without a partner the whole run ends, and the flag on the first point stays set.
    if (!pathB)
      return;
    TTrueTypePoint* b = pathB->Contour()[indexB];
    // Both points lose their flags before the same-contour test; otherwise the next round would
    // pick the same pair again and never finish.
    a->Flags = {};
    b->Flags = {};
    if (pathA == pathB)
      continue;
    TContour& target = pathA->Contour();
    const TContour& other = pathB->Contour();
    const int32_t n = other.Count();
    // Starts at the point after b and wraps round to end with b itself. With n = 4 and indexB = 2
    // the points 3, 0, 1, 2 are inserted at indexA + 1 to indexA + 4, directly behind a. The
    // contour being read is a different one here, so n stays correct while the target grows.
    for (int32_t k = 1; k <= n; ++k) {
      const TTrueTypePoint* q = other[(indexB + k) % n];
      target.InsertNewCoordinatePoint(indexA + k, q->Coordinate, q->OnCurve);
    }
    // Deleted only after the copy, because the loop reads its points through a reference. The
    // shift in indexes does no harm, as the next round searches from the start.
    Delete(elementB);
  }
}

} // namespace qv::fontengine

namespace qv::fontengine {

// --- Components and names -----------------------------------------------------------------------------------

bool TOutlineElements::ContainsMarkedComponent() const {
  for (const auto& e : fItems)
    if (e->ElementType() == etComponent) {
      // The cast is valid because the element type was tested just before. A component without a
      // glyph is passed over.
      const TOutlineGlyph* glyph = static_cast<const TOutlineComponent&>(*e).Component().GetGlyph();
      if (glyph && glyph->MarkedUsedBy())
        return true;
    }
  return false;
}

TElementSelectionInfo TOutlineElements::SelectionInfo(const TElementSelection& aSelection) const {
  TElementSelectionInfo info;
  for (const TElementSelectionItem& item : aSelection) {
    // Stale indexes are ignored rather than counted. Everything that is not a path counts as a
    // component.
    if (!ValidIndex(item.ElementIndex))
      continue;
    if (Items(item.ElementIndex).ElementType() == etPath)
      ++info.SelectedContours;
    else
      ++info.SelectedComponents;
  }
  return info;
}

void TOutlineElements::DecomposeSelectedComponents(const TElementSelection& aSelection) {
  // Old deletion marks must go first, because the final step deletes every marked element and not
  // just the components handled here.
  ClearMarks();
  // The selection's indexes name the elements as they are now: every
  // component is read before anything is added or deleted.
  std::vector<TOutlineComponent*> components;
  for (const TElementSelectionItem& item : aSelection) {
    TOutlineComponent* component = nullptr;
    // Paths and components without a glyph are left out, so they are neither replaced nor deleted.
    if (ElementAsComponent(item.ElementIndex, component) && component->Component().GetGlyph())
      components.push_back(component);
  }
  for (TOutlineComponent* component : components) {
    component->MarkForDeletion();
    const TCompositeMember& member = component->Component();
    const std::unique_ptr<TOutlineInstance> instance = member.GetGlyph()->InstanceNeededEx(GetBaseLayer());
    // The glyph's outline is copied into a temporary list, and the matrix and reversal are applied
    // to that copy, so the glyph itself stays as it is for its other users. The instance is kept
    // alive by its owner until the end of the round.
    TOutlineElements copy(fParent);
    copy.Assign(instance->Elements());
    copy.TransMatrix(member.GetMatrix());
    if (member.OppositeDirection)
      for (const auto& e : copy)
        e->ChangeContourDirection();
    // Marked before being added, so the new elements arrive selected in place of the component.
    copy.MarkAllSelected();
    AddElements(copy);
  }
  // Deletion waits until all copies are added: the loop still reads each component through its
  // pointer and the member reference, which would dangle if the element were removed earlier.
  DeleteMarkedElements();
}

// Builds the name from the components in list order, ignoring paths and components without a
// glyph. An empty result can mean that there was no usable component or that a part could not be
// joined.
std::string TOutlineElements::GenerateGlyphName() const {
  std::unique_ptr<TComplexGlyphName> name;
  for (const auto& e : fItems) {
    if (e->ElementType() != etComponent)
      continue;
    TOutlineGlyph* glyph = static_cast<const TOutlineComponent&>(*e).Component().GetGlyph();
    if (!glyph)
      continue;
    std::string part = glyph->GlyphName();
    const int32_t codePoint = glyph->PreferredCodePoint();
    // Negative means the glyph has no code point; 0 is accepted as one. Without a code point the
    // glyph's own name is used unchanged.
    if (codePoint >= 0)
      part = GlyphNameForCodePointEx(codePoint, part);
    // The first part creates the name and later parts are added to it. One refused part discards
    // the whole name, so a partial name is never returned.
    if (!name)
      name = std::make_unique<TComplexGlyphName>(part);
    else if (!name->AddGlyph(part))
      return {};
  }
  return name ? name->GlyphName() : std::string();
}

} // namespace qv::fontengine
