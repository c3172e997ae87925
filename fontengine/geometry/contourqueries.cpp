// The contour's geometric queries (point inside / on the outline, overlap,
// self-intersection, containment), the comparison of two contours for
// interpolation, curve-kind conversion, extreme points and inflections.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourwalks.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"
#include "fontengine/geometry/polypolygon.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv::fontengine {

namespace {

std::vector<TContourSegment> Segments(const TContour& aContour) {
  std::vector<TContourSegment> segments;
  aContour.IterateSegments([&](const TContourSegment& s, bool&) { segments.push_back(s); });
  return segments;
}

// Extremes inserted on a copy, so that no curve turns back inside a segment.
std::unique_ptr<TContour> WithExtremes(const TContour& aContour) {
  auto copy = std::make_unique<TContour>(aContour.BezierCurve());
  copy->Assign(aContour);
  copy->InsertOnCurveExtremePoints(true, nullptr, true, false, {});
  return copy;
}

// The points are compared in stored order, so the same curve run in the opposite direction does
// not count as the same.
bool SameSegment(const TContourSegment& a, const TContourSegment& b) {
  if (a.SegmentType != b.SegmentType || a.SegmentType < stLine)
    return false;
  return TIntersecting::SamePointEx(a.Point1(), b.Point1()) && TIntersecting::SamePointEx(a.Point2(), b.Point2()) &&
         TIntersecting::SamePointEx(a.Point3(), b.Point3()) && TIntersecting::SamePointEx(a.Point4(), b.Point4());
}

} // namespace

// --- Location of a point -------------------------------------------------------------------------

bool TContour::PointInContourInternally(const TCoordinatePoint& aPoint, double) const {
  // Two points or fewer enclose no area, and a point outside the full bounding box cannot be
  // inside. The margin argument is ignored here.
  if (Count() <= 2 || !TIntersecting::PointInRect(CalculateFullBoundingBox(), aPoint))
    return false;
  const std::unique_ptr<TContour> copy = WithExtremes(*this);
  const std::vector<TContourSegment> segments = Segments(*copy);
  const size_t n = segments.size();
  TContourIterationPointInContour walk;
  walk.Point = aPoint;
  // Despite its name this line is horizontal, at the height of the point. For a square from 0 to
  // 10 and the point (5, 5) it meets the outline at x = 0 and x = 10; one crossing lies to the
  // left, an odd count, so the point is inside.
  walk.VertLineDouble = {TCoordinatePoint{-5000000, aPoint.Y}, TCoordinatePoint{5000000, aPoint.Y}};
  std::vector<TPointLocation> starts(n);
  for (size_t k = 0; k < n; ++k)
    starts[k] = walk.Location(segments[k].Point1());
  for (size_t k = 0; k < n; ++k) {
    const TContourSegment& s = segments[k];
    if (s.SameLocation())
      continue;
    // The side of the line where the outline goes on after this segment.
    TContourIterationLocationNext next{s.Point1(), plSame};
    // Starts on the line (plSame) are skipped, so a run along the line is judged by where the
    // outline finally leaves it. The search wraps round and gives up after n steps.
    for (size_t j = 1; j <= n && next.PointLocation == plSame; ++j)
      next.PointLocation = starts[(k + j) % n];
    TCoordinateList excludes;
    // A vertex is the end of one segment and the start of the next. Excluding the start leaves it
    // to the segment that ends there, so it is not counted twice.
    excludes.Add(s.Point1());
    std::vector<TCoordinatePoint> crossings;
    if (s.SegmentType == stLine) {
      TCoordinatePoint cross;
      if (TIntersecting::IntersectingLines(s.ToLine(), walk.VertLineDouble, &excludes, cross))
        crossings.push_back(cross);
    } else if (s.SegmentType == stQuadratic || s.SegmentType == stCubic) {
      TIntersectingLineBezier matches;
      if (s.SegmentType == stQuadratic)
        TIntersecting::IntersectingBezierWithDoubleLine(s.ToBezierRecQuadratic(), walk.VertLineDouble, &excludes,
                                                        nullptr, matches);
      else
        TIntersecting::IntersectingBezierCubicWithDoubleLine(s.ToBezierRecCubic(), walk.VertLineDouble, &excludes,
                                                             nullptr, matches);
      for (const TIntersectingMatchLineBezier& m : matches.Match)
        crossings.push_back(m.CrossPoint);
    }
    const bool single = s.SegmentType == stLine || crossings.size() == 1;
    for (const TCoordinatePoint& c : crossings) {
      if (single && SamePoint(c, s.LastPoint())) {
        // Through a vertex on the line: counted only when the outline passes.
        if (starts[k] != plSame && starts[k] != next.PointLocation)
          walk.Count(c);
      } else {
        walk.Count(c);
      }
    }
  }
  return walk.LeftCount % 2 == 1;
}

bool TContour::PointOnOutline(const TCoordinatePoint& aPoint, double aMargin) const {
  if (Count() <= 1 ||
      !TIntersecting::PointInRect(TIntersecting::BoundingBoxAddMargin(CalculateFullBoundingBox(), aMargin), aPoint))
    return false;
  TContourIterationPointOnOutline walk;
  walk.Point = aPoint;
  walk.Margin = aMargin;
  IterateSegments([&](const TContourSegment& s, bool& abort) { walk.Test(s, abort); });
  return walk.Found;
}

// Only the outline test uses aMargin, so a point outside the area still passes when it lies within
// the margin of the outline.
bool TContour::PointInContour(const TCoordinatePoint& aPoint, double aMargin) const {
  return PointInContourInternally(aPoint, aMargin) || PointOnOutline(aPoint, aMargin);
}

// Tries the on-curve points first, then midpoints between neighbouring on-curve points, then those
// between neighbouring off-curve points. If all four corners of a square from (0, 0) to (10, 10)
// are listed, the middle of a side is returned, such as (5, 0). On false, aPoint is unchanged.
bool TContour::GetPointNotInList(const TCoordinateList& aPoints, TCoordinatePoint& aPoint) const {
  const size_t n = fItems.size();
  for (const TTrueTypePoint* p : *this)
    if (p->OnCurve && !aPoints.HasEqual(p->Coordinate)) {
      aPoint = p->Coordinate;
      return true;
    }
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < n; ++i) {
      const TTrueTypePoint* p = fItems[i];
      const TTrueTypePoint* q = fItems[(i + 1) % n];
      const bool wanted = pass == 0 ? p->OnCurve && q->OnCurve : !p->OnCurve && !q->OnCurve;
      if (!wanted)
        continue;
      const TCoordinatePoint m = MidPoint(p->Coordinate, q->Coordinate);
      if (!aPoints.HasEqual(m)) {
        aPoint = m;
        return true;
      }
    }
  return false;
}

// --- Overlap and containment -------------------------------------------------------------------------

bool TContour::OverlapsWithContourInternaly(const TContour& aContour, bool aFindAllIntersections,
                                            TCoordinateList* aIntersectingPoints,
                                            TCoordinateList* aTouchingPoints) const {
  // Contours with separate bounding boxes cannot meet. This return leaves the point lists as they
  // were, so InContour then sees no touching points.
  if (Count() == 0 || aContour.Count() == 0 ||
      !TIntersecting::OverlappingBoundingBoxesReal(CalculateFullBoundingBox(), aContour.CalculateFullBoundingBox()))
    return false;
  TContourIterationIntersecting walk;
  walk.TheIntersectingPoints = aIntersectingPoints;
  walk.TouchingPoints = aTouchingPoints;
  walk.FindAllIntersections = aFindAllIntersections;
  walk.Contour = &aContour;
  walk.Init();
  const bool self = &aContour == this;
  const std::vector<TContourSegment> own = Segments(*this);
  const std::vector<TContourSegment> other = self ? own : Segments(aContour);
  std::vector<TCoordinatePoint> crossings;
  for (const TContourSegment& s1 : own) {
    walk.Segment = s1;
    for (const TContourSegment& s2 : other) {
      if (self && s1.FirstIndex == s2.FirstIndex)
        continue;
      if (s1.SegmentType < stLine || s2.SegmentType < stLine)
        continue;
      TCoordinateList excludes;
      // Joints must not pass for crossings. For the square sides (0, 0)-(10, 0) and (10, 0)-(10,
      // 10), s1 starts at a real point and ends where s2 starts, so (0, 0) and (10, 0) are
      // excluded. A virtual start of s1 is excluded only when s2 ends there.
      if (SamePoint(s1.Point1(), s2.LastPoint()) || !s1.FirstPointVirtual())
        excludes.Add(s1.Point1());
      if (SamePoint(s1.LastPoint(), s2.Point1()))
        excludes.Add(s1.LastPoint());
      if (!s2.FirstPointVirtual())
        excludes.Add(s2.Point1());
      crossings.clear();
      const TSegmentType t1 = s1.SegmentType, t2 = s2.SegmentType;
      if (t1 == stLine && t2 == stLine) {
        TCoordinatePoint cross;
        if (TIntersecting::IntersectingLines(s1.ToLine(), s2.ToLine(), &excludes, cross))
          crossings.push_back(cross);
      } else if (t1 == stLine || t2 == stLine) {
        // The curve routines take the curve first, whichever contour it came from; the matches are
        // still processed below with s1 and s2 in their own order.
        const TContourSegment& line = t1 == stLine ? s1 : s2;
        const TContourSegment& curve = t1 == stLine ? s2 : s1;
        TIntersectingLineBezier matches;
        if (curve.SegmentType == stQuadratic)
          TIntersecting::IntersectingBezierWithDoubleLine(curve.ToBezierRecQuadratic(), line.ToLine(), &excludes,
                                                          aIntersectingPoints, matches);
        else
          TIntersecting::IntersectingBezierCubicWithDoubleLine(curve.ToBezierRecCubic(), line.ToLine(), &excludes,
                                                               aIntersectingPoints, matches);
        for (const auto& m : matches.Match)
          crossings.push_back(m.CrossPoint);
      } else {
        TIntersectingBeziers matches;
        if (t1 == stQuadratic && t2 == stQuadratic)
          TIntersecting::IntersectingBeziers(s1.ToBezierRecQuadratic(), s2.ToBezierRecQuadratic(), &excludes,
                                             aIntersectingPoints, matches);
        else if (t1 == stCubic && t2 == stCubic)
          TIntersecting::IntersectingBeziersCubic(s1.ToBezierRecCubic(), s2.ToBezierRecCubic(), &excludes,
                                                  aIntersectingPoints, matches);
        else if (t1 == stQuadratic)
          TIntersecting::IntersectingBezierQuadraticCubic(s1.ToBezierRecQuadratic(), s2.ToBezierRecCubic(),
                                                          &excludes, aIntersectingPoints, matches);
        else
          TIntersecting::IntersectingBezierQuadraticCubic(s2.ToBezierRecQuadratic(), s1.ToBezierRecCubic(),
                                                          &excludes, aIntersectingPoints, matches);
        for (const auto& m : matches.Match)
          crossings.push_back(m.CrossPoint);
      }
      for (const TCoordinatePoint& c : crossings)
        walk.ProcessMatch(c, s1, s2);
      // Two segments that are the same curve do not cross: they coincide.
      if (!crossings.empty() && SameSegment(s1, s2))
        walk.SimilarCurve = true;
      // A coinciding curve ends the whole search, even when all intersections were asked for: this
      // leaves the inner loop, and the test after it the outer one. The result is what was found
      // so far.
      if (walk.SimilarCurve)
        break;
    }
    if ((walk.Intersecting && !aFindAllIntersections) || walk.SimilarCurve)
      break;
  }
  return walk.Intersecting;
}

bool TContour::SelfIntersecting(TCoordinateList* aIntersectingPoints) const {
  return OverlapsWithContourInternaly(*this, true, aIntersectingPoints, nullptr);
}

// Without a crossing this contour lies wholly inside or wholly outside aContour, so one point
// decides. The overlap test must run first because it fills the touching points, which lie on the
// other outline and cannot tell the two cases apart. If no other point is found, the result is
// false.
bool TContour::InContour(const TContour& aContour) const {
  TCoordinateList touching;
  TCoordinatePoint p;
  return !OverlapsWithContourInternaly(aContour, false, nullptr, &touching) && GetPointNotInList(touching, p) &&
         aContour.PointInContourInternally(p, 0);
}

// --- Comparison -----------------------------------------------------------------------------------------

bool TContour::CompatibleNodes(const TContour& aContour) const {
  // The on-curve flags are compared index by index, so the same contour with a different start
  // point can fail.
  if (Count() != aContour.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i]->OnCurve != aContour.fItems[i]->OnCurve)
      return false;
  return true;
}

// Counts the steps whose directions differ by more than 75 and less than 105 degrees. Directions
// of 350 and 80 differ by 270, which folds to 90 and counts; opposite directions differ by 180 and
// do not.
bool TContour::CompatibleAngles(const TContour& aContour) const {
  const int32_t n = Count();
  if (n != aContour.Count())
    return false;
  int32_t crossed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TCoordinatePoint &a0 = RealPoint(i - 1)->Coordinate, &a1 = fItems[size_t(i)]->Coordinate;
    const TCoordinatePoint &b0 = aContour.RealPoint(i - 1)->Coordinate, &b1 = aContour.fItems[size_t(i)]->Coordinate;
    if (SamePoint(a0, a1) || SamePoint(b0, b1))
      continue;
    double d = std::fabs(PointsAngle(a0, a1) - PointsAngle(b0, b1));
    d = std::fmod(d, 360.0);
    if (d > 180)
      d = 360 - d;
    if (std::fabs(d - 90) < 15)
      ++crossed;
  }
  // Fewer than a sixth of the steps may count: with 12 points one passes (6 < 12) and two fail (12
  // < 12). Two empty contours give 0 < 0, so false.
  return crossed * 6 < n;
}

namespace {

// Gives the position as a fraction of the box, so that contours of different size can be compared.
// An axis without extent gives 0 instead of a division by zero.
TCoordinatePoint RelativeInBox(const TCoordinatePoint& p, const TDoubleRect& r) {
  const double w = DoubleRectWidth(r), h = DoubleRectHeight(r);
  return {w != 0 ? (p.X - r.Left) / w : 0, h != 0 ? (p.Y - r.Top) / h : 0};
}

} // namespace

// Finds the start index and direction in aContour that fit this contour best; a lower score is
// better. Each start is tried in both directions over the points, so the work grows with the
// square of the point count. The result is invalid when no start makes the on-curve flags agree.
TComparedContours TContour::CompareEx(const TContour& aContour) const {
  TComparedContours invalid;
  invalid.Valid = false;
  const TContour& B = aContour;
  const int32_t n = Count();
  if (n == 0 || n != B.Count())
    return invalid;
  const TCoordinatePoint cA = CalcCenter(), cB = B.CalcCenter();
  const TDoubleRect boxA = CalculateVisualBoundingBox(), boxB = B.CalculateVisualBoundingBox();
  if (DoubleRectWidth(boxA) < 1.5 || DoubleRectHeight(boxA) < 1.5 || DoubleRectWidth(boxB) < 1.5 ||
      DoubleRectHeight(boxB) < 1.5)
    return invalid;
  auto evaluate = [&](int32_t s, bool same) -> std::optional<double> {
    // Pairs point i with point s + i of B, or s - i when running backwards, wrapped by RealIndex.
    // With four points and s = 1, backwards gives 1, 0, 3, 2.
    auto matched = [&](int32_t i) { return B.fItems[size_t(B.RealIndex(same ? s + i : s - i))]; };
    for (int32_t i = 0; i < n; ++i)
      if (fItems[size_t(i)]->OnCurve != matched(i)->OnCurve)
        return std::nullopt;
    double score = 0;
    for (int32_t i = 0; i < n; ++i) {
      const TCoordinatePoint& a = fItems[size_t(i)]->Coordinate;
      const TCoordinatePoint& ap = RealPoint(i - 1)->Coordinate;
      const TCoordinatePoint& b = matched(i)->Coordinate;
      const TCoordinatePoint& bp = matched(i - 1)->Coordinate;
      // Both sides are taken relative to their centres, so a mere shift costs nothing. To this
      // edge-middle distance comes the distance of the points themselves, raised by how far their
      // places in the boxes differ: distance 5 and box difference 0.2 add 5 * 1.2 = 6.
      const TCoordinatePoint ma = SubtractPoints(MidPoint(ap, a), cA), mb = SubtractPoints(MidPoint(bp, b), cB);
      score += PointDistance(ma, mb);
      const double placement = PointDistance(RelativeInBox(a, boxA), RelativeInBox(b, boxB));
      score += PointDistance(SubtractPoints(a, cA), SubtractPoints(b, cB)) * (1 + placement);
    }
    return score;
  };
  // With at most two distinct points, the unshifted forward alignment is taken if its flags agree;
  // otherwise the full search follows.
  if (DiverseCount() <= 2 || B.DiverseCount() <= 2) {
    if (const auto score = evaluate(0, true))
      return {true, true, 0, *score};
  }
  std::optional<TComparedContours> best[2];
  for (int dir = 0; dir < 2; ++dir)
    for (int32_t s = 0; s < n; ++s) {
      const auto score = evaluate(s, dir == 0);
      // The margin of 1e-7 keeps the lowest start index when scores differ only by rounding.
      if (score && (!best[dir] || *score < best[dir]->Score - 1e-7))
        best[dir] = TComparedContours{true, dir == 0, s, *score};
    }
  if (!best[0] && !best[1])
    return invalid;
  if (!best[1])
    return *best[0];
  if (!best[0])
    return *best[1];
  // The backward match needs a strictly better score, two contours that are not tiny, and
  // directions not known to agree. Two clockwise contours therefore keep the forward match even
  // when the backward score is lower.
  if (best[1]->Score < best[0]->Score && !IsTiny() && !B.IsTiny()) {
    const TContourDirection a = ContourDirectionSure(), b = B.ContourDirectionSure();
    const bool agree = a == b && (a == cdClockwise || a == cdCounterClockwise);
    if (!agree)
      return *best[1];
  }
  return *best[0];
}

// Sums the plain point distances under an alignment such as CompareEx returns, without its box
// weighting. A real sum is never negative, so -1 can stand for contours that cannot be paired.
double TContour::ContourPairDistance(const TContour& aContour, const TComparedContours& aMatch,
                                     const TCoordinatePoint& aOffset1, const TCoordinatePoint& aOffset2) const {
  const int32_t n = Count();
  if (n == 0 || n != aContour.Count())
    return -1;
  double sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t m = aContour.RealIndex(aMatch.SameDirection ? aMatch.StartIndex + k : aMatch.StartIndex - k);
    sum += PointDistance(SubtractPoints(fItems[size_t(k)]->Coordinate, aOffset1),
                         SubtractPoints(aContour.fItems[size_t(m)]->Coordinate, aOffset2));
  }
  return sum;
}

// --- Curve kind -----------------------------------------------------------------------------------------

namespace {

// Walks the contour into a rebuilding walk object and takes the result back
// reversed. An open contour's last end is kept (its closing segment is not
// delivered, so no segment start stands there).
template <class Walk>
void Rebuild(TContour& aContour, Walk& aWalk) {
  aWalk.Contour->SetClosed(aContour.Closed());
  TContourSegment last;
  aContour.IterateSegments([&](const TContourSegment& s, bool&) {
    aWalk.Process(s);
    last = s;
  });
  if (!aContour.Closed() && last.SegmentType >= stLine)
    aWalk.Contour->AddNewCoordinatePoint(last.LastPoint(), true, {});
  // The contour is replaced only after the walk has ended, so it does not change while its
  // segments are being read.
  aContour.Assign(*aWalk.Contour);
  aContour.Reverse();
}

} // namespace

void TContour::SetBezierCurve(TBezierCurve aBezierCurve, double aTolerance) {
  if (aBezierCurve == BezierCurve())
    return;
  TContourIterationConvertBezier walk(aBezierCurve);
  walk.Tolerance = aTolerance;
  if (Count() == 0) {
    fBezierCurve = aBezierCurve;
    return;
  }
  Rebuild(*this, walk);
}

// First pass of the compatible conversion: the contour is only read, and the walk works on the
// caller's vector through a pointer. It must run before CompatConvertToQuadraticApply, which takes
// that vector as fixed input.
void TContour::CompatConvertToQuadraticInit(std::vector<int32_t>& aMaxSegments, double aTolerance) const {
  TContourIterationCompatConvertInit walk;
  walk.Tolerance = aTolerance;
  walk.MaxSegments = &aMaxSegments;
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
}

void TContour::CompatConvertToQuadraticApply(const std::vector<int32_t>& aMaxSegments, double aTolerance) {
  if (BezierCurve() == bcQuadraticTTF)
    return;
  TContourIterationCompatConvertApply walk(bcQuadraticTTF);
  walk.Tolerance = aTolerance;
  walk.MaxSegments = &aMaxSegments;
  if (Count() == 0) {
    fBezierCurve = bcQuadraticTTF;
    return;
  }
  Rebuild(*this, walk);
}

// --- Extremes and inflections ------------------------------------------------------------------------------

bool TContour::InsertOnCurveExtremePoints(bool PerformMethod, TCoordinateList* TheIntersectingPoints, bool Local,
                                          bool aRound, const TDoubleRect& TheVisualGlyphBoundingBox) {
  TContourIterationExtremes walk(BezierCurve());
  walk.PerformMethod = PerformMethod;
  walk.ExtremePoints = TheIntersectingPoints;
  walk.Local = Local;
  walk.Round = aRound;
  walk.BoundingBox = TheVisualGlyphBoundingBox;
  walk.Contour->SetClosed(fClosed);
  TContourSegment last;
  IterateSegments([&](const TContourSegment& s, bool&) {
    walk.Process(s);
    last = s;
  });
  // Without extremes the contour stays as it is. With PerformMethod off it is not changed either,
  // and the result only tells whether there are any.
  if (walk.ExtremesCount == 0)
    return false;
  if (PerformMethod) {
    TContour& rebuilt = *walk.Contour;
    if (!fClosed && last.SegmentType >= stLine)
      walk.PerformAddToContour(last.LastPoint(), true);
    // The rebuilt closed contour can end on the point it started with; keeping both would leave a
    // closing segment of no length.
    if (fClosed && rebuilt.EqualFirstLastOn())
      rebuilt.Delete(rebuilt.Count() - 1);
    // Unlike in Rebuild, no reversal follows. Point indexes taken before this call may no longer
    // hold.
    Clear();
    AddFromContour(rebuilt);
  }
  return true;
}

TInflectionItem TContour::FindFirstInflection() const {
  TContourIterationFirstInflection walk;
  IterateSegments([&](const TContourSegment& s, bool& abort) { walk.Process(s, abort); });
  return walk.Inflection;
}

// Replaces the four points of the curve by seven, which form two cubics sharing the middle point:
// 0, 3 and 6 are on-curve. Usually the contour grows by three points.
void TContour::SplitCubicCurve(const TInflectionItem& aInflectionItem) {
  if (Count() == 0)
    return;
  const TContourSegment s = GetSegmentAt(aInflectionItem.Index);
  if (s.SegmentType != stCubic)
    return;
  // Held as pointers because the insertions shift the indexes. In a closed contour of three points
  // the fourth wraps to the first, so the deletion below must skip repeats.
  TTrueTypePoint* old[4] = {RealPoint(s.FirstIndex), RealPoint(s.FirstIndex + 1), RealPoint(s.FirstIndex + 2),
                            RealPoint(s.FirstIndex + 3)};
  const TCubicSplit split = CubicSplit(s.ToBezierRecCubic(), aInflectionItem.T);
  static constexpr bool kOnCurve[7] = {true, false, false, true, false, false, true};
  int32_t at = IndexOf(old[0]) + 1;
  for (int i = 0; i < 7; ++i)
    InsertNewCoordinatePoint(at++, ClampPointToDesignRange(split[size_t(i)]), kOnCurve[i]);
  // A short contour may repeat a point object in the old segment.
  for (int i = 0; i < 4; ++i)
    if (std::find(old, old + i, old[i]) == old + i)
      Delete(IndexOf(old[i]));
}

// Splits the quadratic curve of the first three points at TheT. For (0, 0), (10, 10), (20, 0) and
// TheT = 0.5 the new on-curve point is (10, 5), and the tangent there meets the two control legs
// at (5, 5) and (15, 5), the new control points.
void TContour::AddPoint(double TheT) {
  // These limits keep TheT - 0.001 and TheT + 0.001, used for the tangent below, between 0 and 1.
  if (Count() < 3 || TheT < 0.001 || TheT > 0.999)
    return;
  TTrueTypePoint* p0 = fItems[0];
  TTrueTypePoint* control = fItems[1];
  TTrueTypePoint* p2 = fItems[2];
  if (!p0->OnCurve || control->OnCurve || !p2->OnCurve)
    return;
  // Copied, because control is moved onto the curve below while the second leg still needs its old
  // position.
  const TCoordinatePoint c = control->Coordinate;
  const TBezierQuadratic q{p0->Coordinate, c, p2->Coordinate};
  const TCoordinatePoint m = QuadraticPoint(q, TheT);
  const TLineDouble tangent = {QuadraticPoint(q, TheT - 0.001), QuadraticPoint(q, TheT + 0.001)};
  TCoordinatePoint cross;
  if (TIntersecting::IntersectingFullLines(tangent, {p0->Coordinate, c}, cross))
    InsertNewCoordinatePoint(1, cross, false);
  control->Coordinate = m;
  control->OnCurve = true;
  // The index is looked up again, as the first insertion may have moved control by one place. A
  // leg that yields no crossing gets no control point.
  if (TIntersecting::IntersectingFullLines(tangent, {c, p2->Coordinate}, cross))
    InsertNewCoordinatePoint(IndexOf(control) + 1, cross, false);
}

// --- Distance between contours ----------------------------------------------------------------

double TContour::DistanceBetweenContours(const TContour& TheContour) const {
  auto flatten = [](TPolyPolyGon& aSet, const TContour& aContour) {
    aSet.Scale = 1;
    aSet.xscale = aSet.yscale = 1;
    aSet.MinScale = 0.1;
    aSet.AddOutlines(aContour, 0.1);
  };
  TPolyPolyGon own, other;
  flatten(own, *this);
  flatten(other, TheContour);
  // Only contours that flatten to exactly one polygon each are measured; otherwise the result is
  // -1.
  if (own.NumberOfPolygons() != 1 || other.NumberOfPolygons() != 1)
    return -1;
  // The distance runs between flattened points, not to the lines joining them. The work is the
  // product of both point counts, and -1 marks that no pair has been measured yet.
  double best = -1;
  for (int32_t i = 0; i < own.NumberOfPoints(); ++i)
    for (int32_t j = 0; j < other.NumberOfPoints(); ++j) {
      const double d = TIntersecting::DistanceBetweenPoints(own.PolysArray[size_t(i)], other.PolysArray[size_t(j)]);
      if (best < 0 || d < best)
        best = d;
    }
  return best;
}

} // namespace qv::fontengine
