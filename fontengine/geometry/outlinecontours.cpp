/*
 * Works on a set of contours held through one pointer type whose deleter either frees the contour
 * or leaves it alone, as the constructor's ownership flag decides. The geometry itself comes from
 * TContour; the code here chooses which contours take part, merges their results and, for
 * compatibility and nesting, compares them two by two. Items raises on a bad index, and Delete and
 * Move call it before they touch the vector. Nesting takes two steps: FindContourPairs records how
 * the contours lie to one another, then OrderBySVG uses those pairs to reorder the list in rounds.
 */
#include "fontengine/geometry/outlinecontours.h"

#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

// --- List --------------------------------------------------------------------------------------

TContour* TOutlineContours::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseListIndexError();
  return fItems[size_t(aIndex)].get();
}

TContour* TOutlineContours::Add(std::unique_ptr<TContour> aContour) {
  // When this raises, the contour passed in is freed with the parameter, so the caller never gets
  // it back.
  if (!fOwnsObjects)
    RaiseFontException("TOutlineContours.Add: The list does not own its contours");
  fItems.push_back(TContourHolder(aContour.release(), TContourRelease{true}));
  return fItems.back().get();
}

TContour* TOutlineContours::AddReference(TContour& aContour) {
  if (fOwnsObjects)
    RaiseFontException("TOutlineContours.AddReference: The list owns its contours");
  // The holder gets a deleter that does nothing, so the contour must stay alive elsewhere for as
  // long as this list refers to it.
  fItems.push_back(TContourHolder(&aContour, TContourRelease{false}));
  return fItems.back().get();
}

void TOutlineContours::Delete(int32_t aIndex) {
  // Called only for its range check. The erase below also frees the contour when the list owns it.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

void TOutlineContours::Move(int32_t aCurIndex, int32_t aNewIndex) {
  Items(aCurIndex);
  Items(aNewIndex);
  // Both indexes are checked before anything changes. The new index counts in the list after the
  // removal, so the contour ends up exactly there: moving 0 to 2 in A, B, C, D gives B, C, A, D.
  TContourHolder c = std::move(fItems[size_t(aCurIndex)]);
  fItems.erase(fItems.begin() + aCurIndex);
  fItems.insert(fItems.begin() + aNewIndex, std::move(c));
}

int32_t TOutlineContours::IndexOf(const TContour* aContour) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].get() == aContour)
      return int32_t(i);
  return -1;
}

TContour* TOutlineContours::AddDuplicateFrom(const TContour& aSource) {
  // The copy enters through Add, so this method, AddContours and Assign all need an owning list.
  auto c = std::make_unique<TContour>(aSource.BezierCurve());
  c->Assign(aSource);
  return Add(std::move(c));
}

void TOutlineContours::AddContours(const TOutlineContours& aOutlineContours) {
  // Adding a list to itself would grow the vector while the loop below walks it, which invalidates
  // the loop's iterators.
  if (&aOutlineContours == this)
    return;
  for (const auto& c : aOutlineContours.fItems)
    AddDuplicateFrom(*c);
}

void TOutlineContours::Assign(const TOutlineContours& Source) {
  // Without this test, Clear would destroy the source before it is copied.
  if (&Source == this)
    return;
  Clear();
  AddContours(Source);
}

// --- Compatibility --------------------------------------------------------------------------------

TInterpolationIssues TOutlineContours::Compatible(const TOutlineContours& aOther) const {
  // Each check runs over all contours before the next kind begins, so the answer depends on the
  // kind of mismatch and not on which contour has it: a node mismatch in contour 5 is reported
  // ahead of a flavour mismatch in contour 0. Two empty sets are compatible.
  if (Count() != aOther.Count())
    return {lciOutlines};
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i)
    if (Items(i)->Count() != aOther.Items(i)->Count())
      return {lciOutlines, lciOutlineContourMismatch};
  for (int32_t i = 0; i < n; ++i)
    if (!Items(i)->CompatibleNodes(*aOther.Items(i)))
      return {lciOutlineNodeType};
  for (int32_t i = 0; i < n; ++i)
    if (!Items(i)->CompatibleFlavour(*aOther.Items(i)))
      return {lciOutlines, lciOutlineContourFlavour};
  for (int32_t i = 0; i < n; ++i)
    if (Items(i)->Closed() != aOther.Items(i)->Closed())
      return {lciOutlines};
  return {};
}

TInterpolationIssuesExtended TOutlineContours::CompatibleExtended(const TOutlineContours& aOther) {
  bool swap = false, direction = false, start = false;
  const int32_t n = std::min(Count(), aOther.Count());
  for (int32_t i = 0; i < n; ++i) {
    TContour& own = *Items(i);
    const TContour& other = *aOther.Items(i);
    // Recommendations from an earlier call are cleared first. Contours past the shorter set's
    // count are not visited and keep what they had.
    own.RecommendedStartPoint = 0;
    own.RecommendedChangeDirection = false;
    own.RecommendedSwap = false;
    const TComparedContours d = own.CompareEx(other);
    if (d.Valid) {
      if (!d.SameDirection) {
        own.RecommendedChangeDirection = true;
        direction = true;
      }
      if (d.StartIndex != 0) {
        own.RecommendedStartPoint = d.StartIndex;
        start = true;
      }
    }
    for (int32_t j = 0; j < n; ++j) {
      if (j == i)
        continue;
      const TContour& ownJ = *Items(j);
      const TContour& otherJ = *aOther.Items(j);
      const TComparedContours c1 = own.CompareEx(otherJ);
      if (!c1.Valid || !d.Valid)
        continue;
      const TComparedContours c2 = ownJ.CompareEx(other);
      const TComparedContours c3 = ownJ.CompareEx(otherJ);
      if (!c2.Valid || !c3.Valid) {
        own.RecommendedSwap = true;
        swap = true;
        continue;
      }
      // An exchange may fit worse in shape than the present order, but its summed score must stay
      // below twice the present sum. With present scores of 1 and 1, the crossed ones must add up
      // to less than 4.
      if (!(c1.Score + c2.Score < (d.Score + c3.Score) * 2))
        continue;
      // Each set gives the midpoint between its own two contour centres as the reference point for
      // the distances.
      const TCoordinatePoint rOwn = MidPoint(own.CalcCenter(), ownJ.CalcCenter());
      const TCoordinatePoint rOther = MidPoint(other.CalcCenter(), otherJ.CalcCenter());
      const double sII = own.ContourPairDistance(other, d, rOwn, rOther);
      const double sJJ = ownJ.ContourPairDistance(otherJ, c3, rOwn, rOther);
      const double sIJ = own.ContourPairDistance(otherJ, c1, rOwn, rOther);
      const double sJI = ownJ.ContourPairDistance(other, c2, rOwn, rOther);
      // The mean crossed distance must be below both distances in place. With 10 and 8 in place
      // and 2 and 4 crossed, the mean is 3, so a swap is recommended; with 10 and 3 in place it is
      // not, because 3 is not below 3.
      const double a = (sIJ + sJI) / 2;
      if (sII > a && a < sJJ) {
        own.RecommendedSwap = true;
        swap = true;
      }
    }
  }
  // Only the foremost issue is returned: swap, then direction, then start point. The
  // recommendations of the other kinds still stand on the contours, so a caller can read them
  // there.
  if (swap)
    return {lciOutlineContourSwapped};
  if (direction)
    return {lciOutlineContourDirection};
  if (start)
    return {lciOutlineContourStart};
  return {};
}

// --- Curve kind and transformation ------------------------------------------------------------------

bool TOutlineContours::AllBezierCurves(TBezierCurve aValue) const {
  // An empty set answers true for either curve kind.
  return std::all_of(fItems.begin(), fItems.end(), [&](const auto& c) { return c->BezierCurve() == aValue; });
}

void TOutlineContours::SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance) {
  // Contours already of the wanted kind are skipped, so their points are not put through a
  // conversion again.
  for (const auto& c : fItems)
    if (c->BezierCurve() != aBezierCurve)
      c->SetBezierCurve(aBezierCurve, aTolerance);
}

void TOutlineContours::TransMatrix(const TCM& aTransformationMatrix) {
  for (const auto& c : fItems)
    c->TransMatrix(aTransformationMatrix);
}

// --- Boxes -------------------------------------------------------------------------------------------

TDoubleRect TOutlineContours::CalculateGlyfBoundingBox(int32_t ContourIndex) const {
  return Items(ContourIndex)->CalculateFullBoundingBox();
}

TDoubleRect TOutlineContours::CalculateVisualBoundingBox(int32_t ContourIndex) const {
  return Items(ContourIndex)->CalculateVisualBoundingBox();
}

TDoubleRect TOutlineContours::VisualBoundingBoxSkewed(int32_t aIndex, const TSkewRecord& aSkewRecord) const {
  return Items(aIndex)->VisualBoundingBoxSkewed(aSkewRecord);
}

namespace {

template <class Items, class Qualifies, class Box>
TDoubleRect Union(const Items& aItems, Qualifies aQualifies, Box aBox) {
  // The first qualifying box is taken as it is. Merging it into the initial zero box would pull
  // the origin into each result: boxes spanning 100 to 200 and 300 to 400 must give 100 to 400,
  // not 0 to 400.
  TDoubleRect r;
  bool any = false;
  for (const auto& c : aItems) {
    if (!aQualifies(*c))
      continue;
    const TDoubleRect b = aBox(*c);
    r = any ? TIntersecting::MergeBoundingBoxes(r, b) : b;
    any = true;
  }
  return r;
}

bool Any(const TContour&) { return true; }
bool AtLeastTwo(const TContour& c) { return c.Count() >= 2; }
bool MoreThanTwo(const TContour& c) { return c.Count() > 2; }

} // namespace

TDoubleRect TOutlineContours::CalculateContourGlyfBoundings() const {
  return Union(fItems, Any, [](const TContour& c) { return c.CalculateFullBoundingBox(); });
}

TDoubleRect TOutlineContours::CalculateContourVisualBoundings() const {
  return Union(fItems, AtLeastTwo, [](const TContour& c) { return c.CalculateVisualBoundingBox(); });
}

TDoubleRect TOutlineContours::CalculateContourOnBoundings() const {
  return Union(fItems, Any, [](const TContour& c) { return c.CalculateBoundingBoxOn(); });
}

TDoubleRect TOutlineContours::CalculateContourRevSlantedBoundings(double aAngle) const {
  const TSkewRecord skew{{0, 0}, aAngle, 0};
  return Union(fItems, MoreThanTwo, [&](const TContour& c) { return c.VisualBoundingBoxSkewed(skew); });
}

TBoundingRects TOutlineContours::CalcBoundings(double aAngle) const {
  TBoundingRects r;
  r.BoundingBoxPoint = CalculateContourGlyfBoundings();
  r.BoundingBoxInk = CalculateContourVisualBoundings();
  r.BoundingBoxOn = CalculateContourOnBoundings();
  // The angle is compared in degrees and converted to radians for the skew. Below the threshold
  // the ink box is reused, and that box also counts contours of exactly two points, which the
  // skewed union leaves out.
  r.BoundingBoxRevSlanted = std::fabs(aAngle) > 0.0001 ? CalculateContourRevSlantedBoundings(aAngle * M_PI / 180)
                                                       : r.BoundingBoxInk;
  return r;
}

template <class Box>
bool TOutlineContours::RangeUnion(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount, Box aBox) const {
  // An empty set still has a count of 0 after this and fails the range test. An index of 1 with a
  // count of 0 is not the shorthand and fails too.
  if (aIndex == 0 && aCount == 0)
    aCount = Count();
  // The sum is taken in 64 bits, since an index of 1 with the largest 32-bit count would overflow
  // before the comparison.
  if (aIndex < 0 || aCount <= 0 || int64_t(aIndex) + aCount > Count())
    return false;
  TDoubleRect r;
  bool any = false;
  for (int32_t i = aIndex; i < aIndex + aCount; ++i) {
    const TContour& c = *fItems[size_t(i)];
    if (!MoreThanTwo(c))
      continue;
    const TDoubleRect b = aBox(c);
    r = any ? TIntersecting::MergeBoundingBoxes(r, b) : b;
    any = true;
  }
  // The caller's box is written only on success, so it keeps its old value when false is returned.
  if (any)
    aBoundingBox = r;
  return any;
}

bool TOutlineContours::VisualBoundingBoxRange(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount) const {
  return RangeUnion(aBoundingBox, aIndex, aCount, [](const TContour& c) { return c.CalculateVisualBoundingBox(); });
}

bool TOutlineContours::VisualBoundingBoxRangeSkewed(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount,
                                                    double aAngleX) const {
  TDoubleRect plain;
  if (!VisualBoundingBoxRange(plain, aIndex, aCount))
    return false;
  if (aAngleX == 0) {
    aBoundingBox = plain;
    return true;
  }
  // The skew turns about the centre of the unskewed union, so the plain box has to be worked out
  // first. All contours share that one centre, which keeps their positions to one another
  // consistent. The angle is in radians, as in the record CalculateContourRevSlantedBoundings
  // fills.
  const TSkewRecord skew{DoubleRectCenter(plain), aAngleX, 0};
  return RangeUnion(aBoundingBox, aIndex, aCount, [&](const TContour& c) { return c.VisualBoundingBoxSkewed(skew); });
}

// --- Nesting -------------------------------------------------------------------------------------------

namespace {

// Quadratic contours run clockwise and cubic ones counter-clockwise on the outside.
bool InnerDirection(const TContour& c) {
  return c.BezierCurve() == bcQuadraticTTF ? c.ContourDirectionTmp() == cdCounterClockwise
                                           : c.ContourDirectionTmp() == cdClockwise;
}

} // namespace

void TOutlineContours::FindContourPairs(TContourPairs& aContourPairs, std::vector<int32_t>* aOverlapping) const {
  const int32_t n = Count();
  TCoordinateList points;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      const TContour& ci = *fItems[size_t(i)];
      const TContour& cj = *fItems[size_t(j)];
      // The list is shared by all pairs and must be emptied for each, or points from an earlier
      // pair would be excluded from the inside tests below.
      points.Clear();
      if (ci.OverlapsWithContourInternaly(cj, false, &points, nullptr)) {
        if (aOverlapping) {
          // Both indexes are recorded, each once, however many other contours they overlap.
          for (int32_t k : {i, j})
            if (std::find(aOverlapping->begin(), aOverlapping->end(), k) == aOverlapping->end())
              aOverlapping->push_back(k);
        }
        const bool ii = InnerDirection(ci), ij = InnerDirection(cj);
        if (ij && !ii)
          aContourPairs.AddPair(&ci, &cj, cmThroughDir);
        else if (ii && !ij)
          aContourPairs.AddPair(&cj, &ci, cmThroughDir);
        else if (!ii && !ij) {
          aContourPairs.AddPair(&cj, &ci, cmThroughMaybe);
          aContourPairs.AddPair(&ci, &cj, cmThroughMaybe);
        }
        continue;
      }
      TCoordinatePoint p;
      // One point is enough here, because contours that do not overlap lie wholly inside or
      // outside one another. It must not be one of the collected points, which cannot tell the two
      // apart. The contained contour goes first in the pair and its container second.
      if (cj.GetPointNotInList(points, p) && ci.PointInContourInternally(p, 0))
        aContourPairs.AddPair(&cj, &ci, cmInside);
      else if (ci.GetPointNotInList(points, p) && cj.PointInContourInternally(p, 0))
        aContourPairs.AddPair(&ci, &cj, cmInside);
    }
  aContourPairs.FixCertains();
}

void TOutlineContours::OrderBySVG() {
  TContourPairs pairs;
  FindContourPairs(pairs);
  std::vector<TContour*> work;
  // The work list is filled backwards and read backwards, so the contours are visited in their
  // original order while entries can be erased by index.
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
    work.push_back(it->get());
  while (!work.empty()) {
    bool moved = false;
    for (auto it = work.rbegin(); it != work.rend(); ++it)
      if (!pairs.SecondContains(*it)) {
        // Each contour goes to the front, so later rounds land ahead of earlier ones: for
        // containment, inner contours move first and their containers end up before them. Contours
        // of one round come out reversed, so A, B, C with no pairs becomes C, B, A.
        Move(IndexOf(*it), 0);
        moved = true;
      }
    // Contours that all contain one another (crossing pairs both ways) stay
    // where they are.
    if (!moved)
      break;
    // Counting down keeps the indexes still to be visited valid after an erase. Dropping the pairs
    // of the finished contours is what lets their containers qualify in the next round.
    for (size_t k = work.size(); k-- > 0;)
      if (!pairs.SecondContains(work[k])) {
        pairs.MarkForRemovalFirstContains(work[k]);
        work.erase(work.begin() + ptrdiff_t(k));
      }
    pairs.RemoveMarked();
  }
}

// --- Repairs and measures ----------------------------------------------------------------------------

bool TOutlineContours::RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                                             double TheMaximumRedundantOnCurvePointDistance,
                                             double TheMaximumRedundantOffCurvePointDistance) {
  // The call stands before the || so that it runs for each contour; the other way round, the first
  // change would stop the rest from being processed.
  bool changed = false;
  for (const auto& c : fItems)
    changed = c->RemoveRedundantPoints(AllowOnCurveDiagonals, AllowOffCurveDiagonals,
                                       TheMaximumRedundantOnCurvePointDistance,
                                       TheMaximumRedundantOffCurvePointDistance) ||
              changed;
  return changed;
}

double TOutlineContours::CalculateMinDistanceBetweenContours(int32_t aIndex) const {
  double best = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    if (i == aIndex)
      continue;
    // A negative distance means the pair gave no result and is passed over, so it cannot win as
    // the smallest.
    const double d = Items(aIndex)->DistanceBetweenContours(*Items(i));
    if (d >= 0 && (best < 0 || d < best))
      best = d;
  }
  return best;
}

// --- Text ------------------------------------------------------------------------------------------------

std::string TOutlineContours::ToPath(bool aSingleLine, std::string_view aFill) const {
  std::string text;
  for (const auto& c : fItems) {
    const std::string data = c->ToPath(aSingleLine);
    if (data.empty())
      continue;
    // The separator is added only between contours that gave data, so empty ones leave no double
    // spaces. With no data at all the element still appears, with an empty d attribute.
    if (!text.empty())
      text += ' ';
    text += data;
  }
  std::string element = "<path d=\"" + text + "\"";
  // The fill text is inserted as a complete attribute, name and quotes included, not as a bare
  // colour.
  if (!aFill.empty())
    element += " " + std::string(aFill) + "/>";
  else
    element += " />";
  return element;
}

} // namespace qv::fontengine
