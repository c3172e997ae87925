// The point-level editing operations of a contour: flag passes, implied and
// auxiliary points, redundant points, deleting and moving selected points,
// strokes, thickness, corners, ellipses, splitting and dragging segments.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourwalks.h"
#include "fontengine/geometry/intersecting.h"
#include "fontengine/geometry/outlineoptimizer.h"
#include "fontengine/geometry/selection.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

bool IsQuadratic(const TContour& c) { return c.BezierCurve() == bcQuadraticTTF; }

bool Selected(const TTrueTypePoint* p) { return p->Flags.Contains(ttpfSelected); }
bool Marked(const TTrueTypePoint* p) { return p->Flags.Contains(ttpfMarkForDeletion); }

// Positions of the duplicate-knot test: whole units, halves to even.
bool SameKnot(const TTrueTypePoint* a, const TTrueTypePoint* b) {
  return RoundPoint(a->Coordinate) == RoundPoint(b->Coordinate);
}

// The first of the four duplicate-knot patterns around the off-curve point
// P between A and B (1..4), 0 for none.
int DuplicateKnotPattern(const TTrueTypePoint* A, const TTrueTypePoint* P, const TTrueTypePoint* B) {
  // The test order matters: pattern 3 is reached only with A on-curve, since an off-curve A lying
  // on P has already given 2, and pattern 4 likewise only with B on-curve. When both neighbours
  // are on-curve the result is 0, even if P lies exactly on one of them.
  if (P->OnCurve)
    return 0;
  if (!B->OnCurve && SameKnot(B, P))
    return 1;
  if (!A->OnCurve && SameKnot(A, P))
    return 2;
  if (!B->OnCurve && SameKnot(A, P))
    return 3;
  if (!A->OnCurve && SameKnot(B, P))
    return 4;
  return 0;
}

// Folds a difference of bearings into the range above -180 up to 180, in one step: 270 gives -90,
// and -180 gives 180. The result is in range only for input above -540 and up to 540, which a
// difference of two bearings within one full turn meets.
double FoldDegrees(double d) {
  if (d > 180)
    return d - 360;
  if (d <= -180)
    return d + 360;
  return d;
}

// The two axes have their own scale, so turning the bearing moves the result along an ellipse:
// bearing 0 gives (h, 0) and bearing 90 gives (0, v).
TCoordinatePoint Offset(double aBearing, double h, double v) {
  const double b = aBearing * M_PI / 180;
  return {std::cos(b) * h, std::sin(b) * v};
}

// Both ends move by the same vector, so the result stays parallel to a-b, which ChangeThickness
// needs when it crosses the shifted lines of two edges.
TLineDouble Shifted(const TCoordinatePoint& a, const TCoordinatePoint& b, const TCoordinatePoint& d) {
  return {AddPoints(a, d), AddPoints(b, d)};
}

// PerformSegmentMove tests its new points with this before it touches the contour, so an infinity
// or NaN from a division ends in a refusal rather than in a stored coordinate.
bool Finite(const TCoordinatePoint& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

} // namespace

// --- Flag passes -------------------------------------------------------------------------------------

void TContour::InitFlags() {
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i) {
    TTrueTypePoint* p = fItems[size_t(i)];
    // Clearing wipes every flag, selection and deletion marks included, so this pass has to run
    // before points are selected or marked. Neighbours are only asked for OnCurve, which does not
    // change here, so clearing and setting can share one loop.
    p->Flags.Clear();
    if (!p->OnCurve)
      continue;
    // These two flags record the neighbourhood as it is now. DeleteSelectedPointsPerform reads
    // them after its deletions, when the original neighbours may be gone.
    if (!RealPoint(i - 1)->OnCurve)
      p->Flags.Include(ttpfPrevIsOff);
    if (!RealPoint(i + 1)->OnCurve)
      p->Flags.Include(ttpfNextIsOff);
  }
}

// The assignment replaces the whole flag set, so selection, deletion marks and neighbour flags are
// lost along with it.
void TContour::MarkAllOrg() {
  for (TTrueTypePoint* p : *this)
    p->Flags = {ttpfOriginal};
}

void TContour::DeleteByFlag(TTrueTypePointFlag aFlag) {
  // Running from the end means a deletion shifts only points that were already visited. There is
  // no lower limit: if every point carries the flag, the contour ends empty.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->Flags.Contains(aFlag))
      Delete(i);
}

// --- Implied and auxiliary points ---------------------------------------------------------------------

void TContour::AddOnCurvesBetweenOffCurves() {
  if (!IsQuadratic(*this) || Count() < 2)
    return;
  // Backwards, so an insertion at i + 1 leaves the indexes still to come in place. For the last
  // point the neighbour wraps to point 0 and the new point is appended at the end. Controls at (0,
  // 0) and (10, 0) get an on-curve point at (5, 0).
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TTrueTypePoint* p = fItems[size_t(i)];
    const TTrueTypePoint* q = RealPoint(i + 1);
    if (!p->OnCurve && !q->OnCurve)
      InsertNewCoordinatePoint(i + 1, MidPoint(p->Coordinate, q->Coordinate), true);
  }
}

void TContour::AddOffCurvesBetweenOnCurves() {
  if (Count() < 2)
    return;
  const bool cubic = !IsQuadratic(*this);
  for (int32_t i = Count() - 1; i >= 0; --i) {
    // The coordinate is copied by value, so both insertions below work from the same two line
    // ends.
    const TCoordinatePoint a = fItems[size_t(i)]->Coordinate;
    const TTrueTypePoint* q = RealPoint(i + 1);
    if (!fItems[size_t(i)]->OnCurve || !q->OnCurve)
      continue;
    const TCoordinatePoint b = q->Coordinate;
    if (cubic) {
      // Both handles go in at index i + 1, so the one inserted second ends up directly after the
      // start of the line.
      InsertNewCoordinatePoint(i + 1, TIntersecting::PointBetweenEx(a, b, 1.0 / 3), false)->MarkVirtual();
      InsertNewCoordinatePoint(i + 1, TIntersecting::PointBetweenEx(a, b, 2.0 / 3), false)->MarkVirtual();
    } else {
      // A control point halfway along keeps the piece straight. Unlike the cubic handles above, it
      // gets no virtual mark.
      InsertNewCoordinatePoint(i + 1, MidPoint(a, b), false);
    }
  }
}

void TContour::DeleteVirtualsEx() {
  if (!IsQuadratic(*this) || Count() < 3)
    return;
  // The count is tested again at every step, so deletion stops at two points.
  for (int32_t i = Count() - 1; i >= 0 && Count() >= 3; --i) {
    const TTrueTypePoint* p = fItems[size_t(i)];
    const TTrueTypePoint* a = RealPoint(i - 1);
    const TTrueTypePoint* b = RealPoint(i + 1);
    // Decided by position and not by the virtual flag: an on-curve point halfway between two
    // quadratic controls is implied by them, so the outline keeps its shape without it. This
    // undoes AddOnCurvesBetweenOffCurves, and also drops points that were stored there from the
    // start.
    if (p->OnCurve && !a->OnCurve && !b->OnCurve && SamePoint(p->Coordinate, MidPoint(a->Coordinate, b->Coordinate)))
      Delete(i);
  }
}

void TContour::FixOffOff() {
  if (!IsQuadratic(*this) || Count() < 2)
    return;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TTrueTypePoint* p = fItems[size_t(i)];
    const TTrueTypePoint* q = RealPoint(i + 1);
    if (!p->OnCurve && !q->OnCurve) {
      // The point is temporary. Its deletion mark lets the last DeleteByFlag in
      // DeleteSelectedPointsPerform take it out again, and the virtual flag lets that method tell
      // it from a point that was marked because it was selected for removal.
      TTrueTypePoint* m = InsertNewCoordinatePoint(i + 1, MidPoint(p->Coordinate, q->Coordinate), true);
      m->Flags.Include(ttpfMarkForDeletion);
      m->Flags.Include(ttpfVirtual);
    }
  }
}

void TContour::ForceValidCurve() {
  if (IsQuadratic(*this) || Count() < 3)
    return;
  // A cubic segment needs either no handle or two between its on-curve points. Points inserted
  // here count in the tests of lower indexes: on, a, b, c, on first gets an on-curve point at b
  // before b, after which a stands alone between two on-curve points and is doubled, giving on, a,
  // a, on, b, c, on.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TTrueTypePoint* P = RealPoint(i - 1);
    const TTrueTypePoint* Q = fItems[size_t(i)];
    const TTrueTypePoint* R = RealPoint(i + 1);
    if (P->OnCurve && !Q->OnCurve && R->OnCurve)
      InsertNewCoordinatePoint(i, Q->Coordinate, false);
    else if (!P->OnCurve && !Q->OnCurve && !R->OnCurve)
      InsertNewCoordinatePoint(i, Q->Coordinate, true);
  }
}

bool TContour::FixDuplicateKnots() {
  if (!IsQuadratic(*this) || Count() <= 2)
    return false;
  bool fixed = false;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    // The tested control P sits one place before index i, with A before it and B at i. All three
    // wrap, so at i = 0 P is the last point of the contour.
    TTrueTypePoint* A = RealPoint(i - 2);
    TTrueTypePoint* P = RealPoint(i - 1);
    TTrueTypePoint* B = RealPoint(i);
    const int pattern = DuplicateKnotPattern(A, P, B);
    if (pattern == 0)
      continue;
    fixed = true;
    // Both positions are taken before anything is inserted or moved, because P itself is given a
    // new place below.
    const TCoordinatePoint at = P->Coordinate;
    const TCoordinatePoint middle = MidPoint(A->Coordinate, B->Coordinate);
    // With an on-curve point on the far side, the piece is already a straight line that ends at P,
    // so switching P to on-curve is enough. For A on (0, 0) with P and B both off-curve at (10,
    // 0), the implied point between P and B is (10, 0) as well.
    if ((pattern == 1 && A->OnCurve) || (pattern == 2 && B->OnCurve)) {
      P->OnCurve = true;
      continue;
    }
    // With both neighbours off-curve the straight piece has two implied ends. One is made real at
    // the old place of P, on the side of the neighbour that coincides with it: before B for
    // pattern 1, before P for pattern 2. P then becomes the other end, halfway between A and B.
    if (pattern == 1)
      InsertNewCoordinatePoint(i, at, true);
    else if (pattern == 2)
      InsertNewCoordinatePoint(RealIndex(i - 1), at, true);
    // Patterns 3 and 4 come straight here: P lies on an on-curve end, so the piece is a line from
    // that end to the implied point, and P becomes that implied point.
    P->Coordinate = middle;
    P->OnCurve = true;
  }
  return fixed;
}

void TContour::CheckDuplicateKnots(int32_t aElementIndex, TPointSelection& aDuplicateKnots) const {
  const int32_t n = Count();
  if (!IsQuadratic(*this) || n <= 2)
    return;
  // The neighbour before point 0 is the last point. Later on, a is the last point that was not
  // reported, so in a stack of coinciding controls the reported ones are passed over and the final
  // one is compared with the point before the stack.
  int32_t a = n - 1;
  for (int32_t p = 0; p < n; ++p) {
    if (DuplicateKnotPattern(fItems[size_t(a)], fItems[size_t(p)], RealPoint(p + 1)) != 0)
      aDuplicateKnots.AddSelection(aElementIndex, p);
    else
      a = p;
  }
}

void TContour::RemoveCloseOnOffOn() {
  int32_t i = 0;
  // Each round either advances i or removes two points, so the loop ends. With three points left a
  // merge can still take the contour down to one.
  while (Count() >= 3 && i < Count()) {
    TTrueTypePoint* P = fItems[size_t(i)];
    TTrueTypePoint* Q = RealPoint(i + 1);
    TTrueTypePoint* R = RealPoint(i + 2);
    // The piece must be tiny and nearly flat: both ends closer than 6 units to the control, and
    // the control at most 1 unit off the line between them. P (0, 0), Q (2, 0.5), R (4, 0)
    // qualifies and shrinks to one point at (2, 0).
    const bool candidate = P->OnCurve && !Q->OnCurve && R->OnCurve &&
                           PointDistance(P->Coordinate, Q->Coordinate) < 6 &&
                           PointDistance(Q->Coordinate, R->Coordinate) < 6 &&
                           TIntersecting::DistancePointToLine(Q->Coordinate, {P->Coordinate, R->Coordinate}) <= 1;
    if (!candidate) {
      ++i;
      continue;
    }
    // True when the straight edge to an on-curve neighbour is horizontal or vertical to within 1
    // unit. Moving its end to the middle of the tiny piece could tilt that edge, so such pieces
    // are left as they are.
    auto aligned = [](const TTrueTypePoint* aNeighbour, const TTrueTypePoint* aPoint) {
      return aNeighbour->OnCurve && (std::fabs(aNeighbour->Coordinate.X - aPoint->Coordinate.X) <= 1 ||
                                     std::fabs(aNeighbour->Coordinate.Y - aPoint->Coordinate.Y) <= 1);
    };
    if (aligned(RealPoint(i - 1), P) || aligned(RealPoint(i + 3), R)) {
      ++i;
      continue;
    }
    P->Coordinate = MidPoint(P->Coordinate, R->Coordinate);
    // The points are looked up by pointer for each deletion, since removing R can shift Q when the
    // three wrap around the end of the contour.
    Delete(IndexOf(R));
    Delete(IndexOf(Q));
    // The same index is looked at again (P may have moved down when the
    // deleted points wrapped past the end).
    i = std::min(i, IndexOf(P));
  }
}

void TContour::DeleteRedundantOnBetweenOffs() {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    // Tested before every deletion, so at least two points remain. Deletions made here also change
    // the five-point window in which lower indexes are judged.
    if (Count() < 3)
      return;
    if (i >= Count())
      continue;
    // The candidate is the point itself, between its two neighbours on each side.
    if (TIntersecting::IsRedundantOnBetweenOffs(*RealPoint(i - 2), *RealPoint(i - 1), *RealPoint(i),
                                                *RealPoint(i + 1), *RealPoint(i + 2)))
      Delete(i);
  }
}

// --- Redundant points ----------------------------------------------------------------------------------

bool TContour::CheckRedundantPoints(int32_t TheContourIndex, TPointSelection* aRedundantPoints,
                                    TPointSelection* aSuspiciousPoints, bool AllowOnCurveDiagonals,
                                    bool AllowOffCurveDiagonals, double TheMaximumRedundantOnCurvePointDistance,
                                    double TheMaximumRedundantOffCurvePointDistance) const {
  const int32_t n = Count();
  if (n <= 2)
    return false;
  std::vector<int32_t> on;
  for (int32_t i = 0; i < n; ++i)
    if (fItems[size_t(i)]->OnCurve)
      on.push_back(i);
  const int32_t k = int32_t(on.size());
  bool found = false;
  // The result is set even when no list is given, so a caller can pass null to ask only whether
  // redundant points exist.
  auto report = [&](int32_t aIndex) {
    found = true;
    if (aRedundantPoints)
      aRedundantPoints->AddSelection(TheContourIndex, aIndex);
  };
  // Positions of the walk run around the contour more than once: position
  // m stands for on-curve point on[m mod k], at contour index on[m mod k] +
  // n * (m div k).
  auto indexAt = [&](int32_t m) { return on[size_t(m % k)] + n * (m / k); };
  // Whether every point strictly between on-curve positions s and e lies on
  // the line from rounded S to rounded E.
  auto straight = [&](int32_t s, int32_t e) {
    const int32_t from = indexAt(s), to = indexAt(e);
    // The chord runs between whole-unit positions, while an inner point is measured both as stored
    // and rounded and the smaller distance counts. Rounding alone therefore does not make a point
    // on the line look off it.
    const TLineDouble line = {RoundCoordinatePoint(RealPoint(from)->Coordinate),
                              RoundCoordinatePoint(RealPoint(to)->Coordinate)};
    for (int32_t i = from + 1; i < to; ++i) {
      const TTrueTypePoint* p = RealPoint(i);
      const double d = std::min(TIntersecting::DistancePointToLineEx(p->Coordinate, line),
                                TIntersecting::DistancePointToLineEx(RoundCoordinatePoint(p->Coordinate), line));
      // Points this close to the line pass whatever the options say. The two switches and the
      // distance limits apply only to points farther off: at 0.3 units a point passes with a limit
      // of 0.5 only if diagonals are allowed for its kind.
      if (d < 0.01)
        continue;
      const bool allowed = p->OnCurve ? AllowOnCurveDiagonals : AllowOffCurveDiagonals;
      const double limit =
          p->OnCurve ? TheMaximumRedundantOnCurvePointDistance : TheMaximumRedundantOffCurvePointDistance;
      if (!allowed || d > limit)
        return false;
    }
    return true;
  };
  if (k >= 2) {
    // Each run starts where the last one ended; the walk stops when a run
    // ends at the end of the first run again.
    int32_t firstEnd = -1;
    int32_t s = 0;
    while (true) {
      // The first run may cover at most k - 1 steps, so it cannot reach its own start again. Later
      // runs may go as far as the end of the first run one lap on.
      const int32_t limit = firstEnd < 0 ? s + k - 1 : firstEnd + k;
      // Two neighbouring on-curve points have nothing between them, so a plain line counts as
      // straight at once and can be extended.
      int32_t e = s + 1;
      // A curve to the next on-curve point is no run; the walk goes on from its end.
      if (straight(s, e)) {
        // Every extension tests all inner points again, against the new and longer chord, so small
        // deviations cannot add up along a slowly bending chain.
        while (e < limit && straight(s, e + 1))
          ++e;
        for (int32_t i = indexAt(s) + 1; i < indexAt(e); ++i)
          report(RealIndex(i));
        // A run whose two ends round to the same position has come back to where it began, so its
        // start is reported too.
        if (RoundPoint(RealPoint(indexAt(s))->Coordinate) == RoundPoint(RealPoint(indexAt(e))->Coordinate))
          report(RealIndex(indexAt(s)));
      }
      // The walk may begin in the middle of a straight edge, so it goes on for a full lap past the
      // first run. Take a square with point 0 halfway along one side and corners 1 to 4: the first
      // run ends at 1, and the last goes from 4 over 5 to 6, where position 5 is point 0, which is
      // now reported.
      if (firstEnd < 0)
        firstEnd = e;
      else if (e >= firstEnd + k)
        break;
      s = e;
    }
  }
  // The second pass looks for suspicious points segment by segment. Its findings do not affect the
  // return value, which depends on the straight runs alone.
  TContourIterationCheckRedundantPointsCubic walk;
  walk.ContourIndex = TheContourIndex;
  walk.SuspiciousPoints = aSuspiciousPoints;
  walk.PointsRounded = true;
  walk.AllowOnCurveDiagonals = AllowOnCurveDiagonals;
  walk.AllowOffCurveDiagonals = AllowOffCurveDiagonals;
  walk.TheMaximumRedundantOnCurvePointDistance = TheMaximumRedundantOnCurvePointDistance;
  walk.TheMaximumRedundantOffCurvePointDistance = TheMaximumRedundantOffCurvePointDistance;
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  return found;
}

bool TContour::RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                                     double TheMaximumRedundantOnCurvePointDistance,
                                     double TheMaximumRedundantOffCurvePointDistance) {
  TPointSelection found;
  // Contour index 0 is a mere filler, because the selection is local and only its point indexes
  // are read.
  if (!CheckRedundantPoints(0, &found, nullptr, AllowOnCurveDiagonals, AllowOffCurveDiagonals,
                            TheMaximumRedundantOnCurvePointDistance, TheMaximumRedundantOffCurvePointDistance))
    return false;
  found.SortByIndex();
  // Sorted and then taken from the end, so each deletion leaves the smaller indexes in the list
  // valid.
  for (int32_t i = found.Count() - 1; i >= 0 && Count() > 1; --i)
    Delete(found[i].PointIndex);
  return true;
}

bool TContour::DeleteRedundantPoints(double aMaximumRedundantOnCurvePointDistance,
                                     double aMaximumRedundantOffCurvePointDistance) {
  // With diagonals allowed for both kinds of point, the two distances alone decide how far off the
  // line a point may lie and still be removed.
  return RemoveRedundantPoints(true, true, aMaximumRedundantOnCurvePointDistance,
                               aMaximumRedundantOffCurvePointDistance);
}

// --- Deleting selected points ----------------------------------------------------------------------------

void TContour::DeleteSelectedPointsPrepare() {
  // Quadratic contours may hold runs of controls of different lengths, so only cubics need their
  // marks extended to keep handles in pairs.
  if (IsQuadratic(*this))
    return;
  int32_t i = 0;
  while (i < Count()) {
    int32_t b = 0, a = 0, c = 0, d = 0;
    // Around the marked point, b and a are the two nearest survivors before it and c and d the two
    // after it. If fewer can be found, the point is passed over.
    if (!Marked(fItems[size_t(i)]) || !PreviousNotMarkedForDeletion(i, b) || !PreviousNotMarkedForDeletion(b, a) ||
        !NextNotMarkedForDeletion(i, c) || !NextNotMarkedForDeletion(c, d)) {
      ++i;
      continue;
    }
    TTrueTypePoint *A = RealPoint(a), *B = RealPoint(b), *C = RealPoint(c), *D = RealPoint(d);
    bool changed = false;
    auto mark = [&](TTrueTypePoint* p) {
      p->MarkForDeletion();
      changed = true;
    };
    // A handle that would be left alone next to an on-curve survivor is dropped if it has no
    // length, that is, if it lies on the point it belongs to. The last branch does the same on the
    // other side.
    if (B->OnCurve && !C->OnCurve) {
      if (SamePoint(C->Coordinate, D->Coordinate))
        mark(C);
    } else if (!B->OnCurve && !C->OnCurve) {
      // A survivor followed by a second handle gives up the inner one, so that two handles remain
      // in all. In on, h1, h2, marked on-curve point, h4, h5, on, the handles h2 and h4 are
      // marked, and h1 and h5 are left to form one cubic.
      if (!A->OnCurve)
        mark(B);
      if (!D->OnCurve)
        mark(C);
    } else if (!B->OnCurve && C->OnCurve) {
      if (SamePoint(A->Coordinate, B->Coordinate))
        mark(B);
    }
    // After a new mark the same index is tried again, because its nearest survivors are now
    // different points. Each retry has marked at least one more point, so the loop ends.
    if (!changed)
      ++i;
  }
}

// Smart deletion first reshapes the neighbours to imitate the curve that is about to vanish, and
// then the marked points go. Without aSmart only the deletion and the repair of single handles
// take place. DeleteSelectedPointsPrepare has to come first, since it leaves the mark patterns
// that the cubic branch looks for.
void TContour::DeleteSelectedPointsPerform(bool aSmart, double aMargin) {
  if (aSmart && !IsQuadratic(*this)) {
    for (int32_t i = 0; i < Count(); ++i) {
      // Read anew in each round, since a successful join removes points. It guards the window
      // below: with fewer than seven points, P(0) to P(6) would meet the same point twice.
      const int32_t n = Count();
      auto P = [&](int k) { return RealPoint(i + k); };
      auto on = [&](int k) { return P(k)->OnCurve; };
      auto m = [&](int k) { return Marked(P(k)); };
      // Two cubics whose shared point and both inner handles are marked, which is the pattern the
      // prepare step makes around a removed on-curve point.
      if (n >= 7 && on(0) && !on(1) && !on(2) && m(2) && on(3) && m(3) && !on(4) && m(4) && !on(5) && on(6)) {
        const TJoinCubics j = JoinCubics({P(0)->Coordinate, P(1)->Coordinate, P(2)->Coordinate, P(3)->Coordinate},
                                         {P(3)->Coordinate, P(4)->Coordinate, P(5)->Coordinate, P(6)->Coordinate},
                                         aMargin);
        // Without a join within the margin, the outer handles stay where they are and the marked
        // points are still removed by the final pass.
        if (j.Found) {
          P(1)->Coordinate = j.Handle1;
          P(5)->Coordinate = j.Handle2;
          // The three inner points go at once, under a flag of their own, so that other points
          // marked for deletion stay in place for the windows still to be examined.
          for (int k = 2; k <= 4; ++k)
            P(k)->MarkProcessed();
          DeleteByFlag(ttpfProcessed);
          // Cancels the step of the loop, so the merged cubic can be joined with the curve that
          // follows it.
          --i;
        }
        continue;
      }
      if (n < 5)
        continue;
      // A straight edge, a marked corner and a cubic. The edge is passed on as a cubic with both
      // handles at its middle, so (0, 0) to (10, 0) has both at (5, 0). The join is written into
      // the handles of the existing cubic, and the corner goes in the final pass. The next branch
      // is the mirror image.
      if (on(0) && !m(0) && on(1) && m(1) && !on(2) && !m(2) && !on(3) && !m(3) && on(4) && !m(4)) {
        const TCoordinatePoint h = MidPoint(P(0)->Coordinate, P(1)->Coordinate);
        const TJoinCubics j = JoinCubics({P(0)->Coordinate, h, h, P(1)->Coordinate},
                                         {P(1)->Coordinate, P(2)->Coordinate, P(3)->Coordinate, P(4)->Coordinate},
                                         aMargin);
        if (j.Found) {
          P(2)->Coordinate = j.Handle1;
          P(3)->Coordinate = j.Handle2;
        }
      } else if (on(0) && !m(0) && !on(1) && !m(1) && !on(2) && !m(2) && on(3) && m(3) && on(4) && !m(4)) {
        const TCoordinatePoint h = MidPoint(P(3)->Coordinate, P(4)->Coordinate);
        const TJoinCubics j = JoinCubics({P(0)->Coordinate, P(1)->Coordinate, P(2)->Coordinate, P(3)->Coordinate},
                                         {P(3)->Coordinate, h, h, P(4)->Coordinate}, aMargin);
        if (j.Found) {
          P(1)->Coordinate = j.Handle1;
          P(2)->Coordinate = j.Handle2;
        }
      }
    }
  } else if (aSmart) {
    // Makes implied points explicit so that the windows below can read every curve as on, off, on.
    // They carry a deletion mark and vanish in the final pass unless a join has reused them.
    FixOffOff();
    for (int32_t i = 0; i < Count(); ++i) {
      if (Count() < 5)
        break;
      auto P = [&](int k) { return RealPoint(i + k); };
      auto on = [&](int k) { return P(k)->OnCurve; };
      auto m = [&](int k) { return Marked(P(k)); };
      // An implied point is marked only because it is temporary. Unless one of its controls is
      // marked as well, the two curves are not joined, or deleting one point would also merge
      // curves elsewhere on the contour.
      if (!on(1) && on(2) && m(2) && !on(3) && !(P(2)->IsVirtual() && !m(1) && !m(3))) {
        const TJoinQuadratics j = JoinQuadraticsByRatio(P(0)->Coordinate, P(1)->Coordinate, P(2)->Coordinate,
                                                        P(3)->Coordinate, P(4)->Coordinate);
        if (j.Found) {
          // The shared point is reused as the single control of the joined curve. Its flags are
          // cleared because it still carries the deletion mark and would otherwise be removed by
          // the final pass.
          TTrueTypePoint* control = P(2);
          control->Coordinate = j.Control;
          control->OnCurve = false;
          control->Flags.Clear();
          // Both old controls are held by pointer before the first deletion, since P(k) would give
          // other points afterwards.
          TTrueTypePoint *p1 = P(1), *p3 = P(3);
          Delete(IndexOf(p3));
          Delete(IndexOf(p1));
          --i;
        }
      } else if (on(0) && on(1) && m(1) && !on(2)) {
        // The straight edge takes part as a quadratic with its control at the middle. Only the
        // control of the curve is changed here, and the marked corner is removed later. The last
        // branch handles a curve followed by a straight edge in the same way.
        const TJoinQuadratics j =
            JoinQuadraticsByRatio(P(0)->Coordinate, MidPoint(P(0)->Coordinate, P(1)->Coordinate), P(1)->Coordinate,
                                  P(2)->Coordinate, P(3)->Coordinate);
        if (j.Found)
          P(2)->Coordinate = j.Control;
      } else if (!on(1) && on(2) && m(2) && on(3)) {
        const TJoinQuadratics j =
            JoinQuadraticsByRatio(P(0)->Coordinate, P(1)->Coordinate, P(2)->Coordinate,
                                  MidPoint(P(2)->Coordinate, P(3)->Coordinate), P(3)->Coordinate);
        if (j.Found)
          P(1)->Coordinate = j.Control;
      }
    }
  }
  DeleteByFlag(ttpfMarkForDeletion);
  if (IsQuadratic(*this) || Count() < 3)
    return;
  // A cubic left with a single handle gets its second one back at the end
  // that lost it.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TTrueTypePoint* P = fItems[size_t(i)];
    TTrueTypePoint* Q = RealPoint(i + 1);
    TTrueTypePoint* R = RealPoint(i + 2);
    if (!P->OnCurve || Q->OnCurve || !R->OnCurve)
      continue;
    // InitFlags sets these flags, so they tell of the neighbours before the deletion. The new
    // handle has no length, as it lies on its on-curve point. P is asked first, and where neither
    // flag is set the lone handle stays as it is.
    if (P->Flags.Contains(ttpfNextIsOff))
      InsertNewCoordinatePointBefore(R, R->Coordinate, false);
    else if (R->Flags.Contains(ttpfPrevIsOff))
      InsertNewCoordinatePointAfter(P, P->Coordinate, false);
  }
}

// --- Moving selected points ----------------------------------------------------------------------------------

namespace {

// The bearing leaving segment aIndex and the bearing back along the segment before it.
bool SegmentBearingsAt(const TContour& c, int32_t aIndex, double& aOut, double& aBack) {
  const TContourSegment s = c.GetSegmentAt(aIndex);
  // A segment without extent has no bearing. The two outputs are left unset, so callers have to
  // check the result first.
  if (s.SegmentType == stUndefined || s.SegmentType == stPoint)
    return false;
  const TContourSegment before = s.GetPrevSegment();
  aOut = PointsAngle(s.Point1(), s.Point2());
  // Taken from the end of the earlier segment back towards its start, so a straight passage gives
  // two opposite bearings, 180 degrees apart.
  aBack = PointsAngle(before.LastPoint(), before.PointBeforeLast());
  return true;
}

// Brings a bearing into the range from -45 up to but not including 315, so that directions around
// 0 do not fall on both ends of the scale: 350 becomes -10 and is within 10 of 0.
double ShiftBearing(double b) {
  while (b < -45)
    b += 360;
  while (b >= 315)
    b -= 360;
  return b;
}

} // namespace

double TContour::AngleAtIndex(int32_t aIndex) const {
  double out = 0, back = 0;
  if (Count() == 0 || !SegmentBearingsAt(*this, aIndex, out, back))
    return 0;
  // A straight passage with bearings 10 out and 190 back gives -180, which becomes 180. The value
  // 0 has two meanings: an edge that folds back on itself, or no angle at all because the contour
  // is empty or the segment has no extent.
  double a = out - back;
  if (a > 360)
    a -= 360;
  else if (a < 0)
    a += 360;
  return a;
}

bool TContour::AlmostHorizontalOrVerticalAtIndex(int32_t aIndex) const {
  double out = 0, back = 0;
  if (Count() == 0 || !SegmentBearingsAt(*this, aIndex, out, back))
    return false;
  auto near = [](double b, double x, double y) { return std::fabs(b - x) <= 10 || std::fabs(b - y) <= 10; };
  const double b1 = ShiftBearing(out), b2 = ShiftBearing(back);
  // Both edges have to follow the same axis. A right-angled corner with one horizontal and one
  // vertical edge gives false.
  return (near(b1, 90, 270) && near(b2, 90, 270)) || (near(b1, 0, 180) && near(b2, 0, 180));
}

// Changes no coordinates. It sets the flags that TransformSelectedPointsPerform turns into
// constraints, and it has to run before the points move because smoothness and angles are judged
// on the original shape.
void TContour::TransformSelectedPointsPrepare(TPointActions aActions) {
  const int32_t n = Count();
  if (n <= 2)
    return;
  const bool cubic = !IsQuadratic(*this);
  for (int32_t i = 0; i < n; ++i) {
    TTrueTypePoint* P = RealPoint(i);
    TTrueTypePoint* Q = RealPoint(i + 1);
    TTrueTypePoint* R = RealPoint(i + 2);
    const bool sp = Selected(P), sq = Selected(Q), sr = Selected(R);
    if (Q->OnCurve && (sp || sq || sr)) {
      // Remembers that the outline was smooth here before the move. The on-line step of the
      // perform method reads it to choose the line a handle may slide along.
      if (PointSmoothness(P->Coordinate, Q->Coordinate, R->Coordinate) != 0)
        Q->Flags.Include(ttpIsSmooth);
      // Only joints within 30 degrees of a straight passage are forced; sharper corners are taken
      // as intended.
      if (std::fabs(AngleAtIndex(RealIndex(i + 1)) - 180) <= 30) {
        // Alignment excludes forced smoothness, even at a joint where the alignment test inside
        // fails.
        if (aActions.Contains(paForceAlign)) {
          if (AlmostHorizontalOrVerticalAtIndex(RealIndex(i + 1)) &&
              ((!P->OnCurve && (sp || sq)) || (!R->OnCurve && (sr || sq))))
            for (TTrueTypePoint* p : {P, Q, R})
              p->Flags.Include(ttpfAlign);
        } else if (aActions.Contains(paSetForceG1)) {
          if (!cubic) {
            // In a quadratic contour the on-curve point carries the flag, because there it is the
            // point that moves onto the line between its neighbours. In a cubic the handles are
            // adjusted instead.
            Q->Flags.Include(ttpfG1);
          } else if (P->OnCurve || R->OnCurve || !(sp || sq || sr)) {
            if (!P->OnCurve && (sp || sq))
              P->Flags.Include(ttpfG1);
            if (!R->OnCurve && (sr || sq))
              R->Flags.Include(ttpfG1);
          } else if ((sp && sr) || sq) {
            // With both handles or the point itself selected, neither side leads, so both get the
            // flag for a shared, averaged correction. With one handle selected only that handle is
            // corrected.
            P->Flags.Include(ttpfG1BS);
            R->Flags.Include(ttpfG1BS);
          } else {
            (sp ? P : R)->Flags.Include(ttpfG1);
          }
        }
      }
    }
    if (!cubic || P->OnCurve || !Q->OnCurve || R->OnCurve)
      continue;
    if (!sq && sp != sr) {
      // One handle is being moved and its point stays, so H, the handle on the other side, has to
      // follow.
      TTrueTypePoint* H = sp ? R : P;
      if (aActions.Contains(paMoveForceC1)) {
        H->Flags.Include(ttpfC1);
        continue;
      }
      // What "keep" means depends on the present smoothness: paKeepG1 acts on result 1 and
      // paKeepC1 on result 2. Any other result is changed only when paMoveForceG1 asks for it.
      switch (PointSmoothness(P->Coordinate, Q->Coordinate, R->Coordinate)) {
      case 1:
        if (aActions.Contains(paMoveForceG1) || aActions.Contains(paKeepG1))
          H->Flags.Include(ttpfG1);
        break;
      case 2:
        if (aActions.Contains(paKeepC1))
          H->Flags.Include(ttpfC1);
        else if (aActions.Contains(paMoveForceG1))
          H->Flags.Include(ttpfG1);
        break;
      default:
        if (aActions.Contains(paMoveForceG1))
          H->Flags.Include(ttpfG1);
        break;
      }
    } else if (sq && !aActions.Contains(paSet)) {
      if (aActions.Contains(paMoveForceC1)) {
        P->Flags.Include(ttpfC1BS);
        R->Flags.Include(ttpfC1BS);
      } else if (aActions.Contains(paMoveForceG1)) {
        P->Flags.Include(ttpfG1BS);
        R->Flags.Include(ttpfG1BS);
      } else if (!sp && !sr && !aActions.Contains(paForceAlign) && !aActions.Contains(paKeepOnInLine) &&
                 (aActions.Contains(paKeepG1) || aActions.Contains(paKeepC1))) {
        // Both handles join the selection, so the perform step moves them by the same offset as
        // their point and the joint keeps its shape. Triples examined later in this loop already
        // see them as selected.
        P->Flags.Include(ttpfSelected);
        R->Flags.Include(ttpfSelected);
      }
    }
  }
}

void TContour::TransformSelectedPointsPerform(double aOffsetX, double aOffsetY, TPointActions aActions) {
  const int32_t n = Count();
  if (n == 0)
    return;
  // A copy from before the move, since step 6 needs the old direction of a handle at a corner.
  TContour old(BezierCurve());
  old.Assign(*this);
  const bool cubic = !IsQuadratic(*this);
  // 1, 2: the selected points themselves.
  for (TTrueTypePoint* p : *this) {
    if (!Selected(p))
      continue;
    // With a set-position action the offsets are absolute coordinates. An axis that is not named
    // keeps its value and is not shifted either.
    if (aActions.Contains(paSetPosX)) {
      p->Coordinate.X = aOffsetX;
      if (aActions.Contains(paSetPosY))
        p->Coordinate.Y = aOffsetY;
    } else if (aActions.Contains(paSetPosY)) {
      p->Coordinate.Y = aOffsetY;
    } else {
      p->Coordinate = {p->Coordinate.X + aOffsetX, p->Coordinate.Y + aOffsetY};
    }
    if (aActions.Contains(paSetForceRound))
      p->Coordinate = RoundCoordinatePoint(p->Coordinate);
  }
  // 3: point kinds.
  if (aActions.Contains(paSetOnCurve) || aActions.Contains(paSetOffCurve))
    for (int32_t i = 0; i < n; ++i) {
      TTrueTypePoint* P = RealPoint(i - 1);
      TTrueTypePoint* Q = fItems[size_t(i)];
      TTrueTypePoint* R = RealPoint(i + 1);
      if (!Selected(Q))
        continue;
      if (aActions.Contains(paSetOnCurve) && !Q->OnCurve) {
        if (!cubic) {
          Q->OnCurve = true;
        } else {
          // A cubic handle cannot simply become on-curve without breaking its pair, so it is drawn
          // back onto its on-curve neighbour and keeps its kind.
          if (P->OnCurve)
            Q->Coordinate = P->Coordinate;
          if (R->OnCurve)
            Q->Coordinate = R->Coordinate;
        }
      } else if (aActions.Contains(paSetOffCurve) && Q->OnCurve && !cubic) {
        Q->OnCurve = false;
      }
    }
  // 4: alignment.
  if (aActions.Contains(paForceAlign)) {
    auto aligned = [](const TTrueTypePoint* p) { return p->Flags.Contains(ttpfAlign); };
    for (int32_t i = 0; i < n; ++i) {
      TTrueTypePoint* a = fItems[size_t(i)];
      TTrueTypePoint* b = RealPoint(i + 1);
      if (a == b || !a->OnCurve || !b->OnCurve || !aligned(a) || !aligned(b))
        continue;
      // The edge is turned about its middle onto its dominant axis and keeps its length. From (0,
      // 0) to (8, 6) the length is 10 and the middle (4, 3), so the ends become (-1, 3) and (9,
      // 3). A tie counts as horizontal.
      const double dx = b->Coordinate.X - a->Coordinate.X, dy = b->Coordinate.Y - a->Coordinate.Y;
      const double half = std::hypot(dx, dy) / 2;
      const TCoordinatePoint mid = MidPoint(a->Coordinate, b->Coordinate);
      if (std::fabs(dy) > std::fabs(dx)) {
        const double s = dy >= 0 ? 1 : -1;
        a->Coordinate = {mid.X, mid.Y - s * half};
        b->Coordinate = {mid.X, mid.Y + s * half};
      } else {
        const double s = dx >= 0 ? 1 : -1;
        a->Coordinate = {mid.X - s * half, mid.Y};
        b->Coordinate = {mid.X + s * half, mid.Y};
      }
    }
    // Runs after the straight edges are levelled, so the handles are set against the final
    // positions of their on-curve points.
    for (int32_t i = 0; i < n; ++i) {
      TTrueTypePoint* P = RealPoint(i - 1);
      TTrueTypePoint* Q = fItems[size_t(i)];
      TTrueTypePoint* R = RealPoint(i + 1);
      if (!Q->OnCurve || (P->OnCurve && R->OnCurve) || !aligned(P) || !aligned(Q) || !aligned(R))
        continue;
      const bool horizontal = std::fabs(P->Coordinate.Y - R->Coordinate.Y) < std::fabs(P->Coordinate.X - R->Coordinate.X);
      if (!cubic) {
        auto axis = [&](TTrueTypePoint* p) -> double& { return horizontal ? p->Coordinate.Y : p->Coordinate.X; };
        const double common = double(RoundToInt((axis(P) + axis(Q) + axis(R)) / 3));
        // Coordinates that already round to the common value keep their fractions instead of being
        // snapped.
        if (RoundToInt(axis(P)) == common && RoundToInt(axis(Q)) == common && RoundToInt(axis(R)) == common)
          continue;
        axis(P) = axis(Q) = axis(R) = common;
      } else {
        // The handle swings onto the axis around Q, keeping its length and its side. In the
        // horizontal case a handle at (3, 4) from Q ends at (5, 0) from it.
        for (TTrueTypePoint* h : {P, R}) {
          if (h->OnCurve)
            continue;
          const double d = PointDistance(h->Coordinate, Q->Coordinate);
          if (horizontal)
            h->Coordinate = {Q->Coordinate.X + (h->Coordinate.X >= Q->Coordinate.X ? d : -d), Q->Coordinate.Y};
          else
            h->Coordinate = {Q->Coordinate.X, Q->Coordinate.Y + (h->Coordinate.Y >= Q->Coordinate.Y ? d : -d)};
        }
      }
    }
  }
  // 5: smoothness constraints.
  for (int32_t i = 0; i < n; ++i) {
    TTrueTypePoint* P = RealPoint(i - 1);
    TTrueTypePoint* Q = fItems[size_t(i)];
    TTrueTypePoint* R = RealPoint(i + 1);
    if (!Q->OnCurve)
      continue;
    if (!cubic) {
      if (!Q->Flags.Contains(ttpfG1))
        continue;
      const TCoordinatePoint foot = TIntersecting::ClosestPointOnLine({P->Coordinate, R->Coordinate}, Q->Coordinate);
      // A deviation of up to half a unit is accepted, so a point that is nearly on the line is not
      // moved.
      if (PointDistance(foot, Q->Coordinate) > 0.5)
        Q->Coordinate = foot;
      continue;
    }
    if (!P->OnCurve && !R->OnCurve) {
      auto both = [&](TTrueTypePointFlag f) { return P->Flags.Contains(f) && R->Flags.Contains(f); };
      if (both(ttpfC1BS) || both(ttpfG1BS)) {
        const bool c1 = both(ttpfC1BS);
        P->Coordinate = {P->Coordinate.X + aOffsetX, P->Coordinate.Y + aOffsetY};
        R->Coordinate = {R->Coordinate.X + aOffsetX, R->Coordinate.Y + aOffsetY};
        // Copies, so that the average for R uses P as it was and not the value written one line
        // earlier. Otherwise the two sides would be treated unequally.
        const TCoordinatePoint p = P->Coordinate, r = R->Coordinate, q = Q->Coordinate;
        P->Coordinate = MidPoint(p, c1 ? MirrorPoint(q, r) : SmoothHandlePoint(p, q, r));
        R->Coordinate = MidPoint(r, c1 ? MirrorPoint(q, p) : SmoothHandlePoint(r, q, p));
      } else {
        if (P->Flags.Contains(ttpfC1))
          P->Coordinate = MirrorPoint(Q->Coordinate, R->Coordinate);
        if (R->Flags.Contains(ttpfC1))
          R->Coordinate = MirrorPoint(Q->Coordinate, P->Coordinate);
      }
    }
    // Placed outside the test for two handles, so a handle can also be brought into line with a
    // straight edge on the other side of Q.
    if (P->Flags.Contains(ttpfG1))
      P->Coordinate = SmoothHandlePoint(P->Coordinate, Q->Coordinate, R->Coordinate);
    if (R->Flags.Contains(ttpfG1))
      R->Coordinate = SmoothHandlePoint(R->Coordinate, Q->Coordinate, P->Coordinate);
  }
  // 6: handles kept on the line through their point.
  if (cubic && aActions.Contains(paKeepOnInLine))
    for (int32_t i = 0; i < n; ++i) {
      TTrueTypePoint* P = RealPoint(i - 1);
      TTrueTypePoint* Q = fItems[size_t(i)];
      TTrueTypePoint* R = RealPoint(i + 1);
      if (P->OnCurve || !Q->OnCurve || R->OnCurve)
        continue;
      // Only a single selected point of the three is constrained. When two or all of them were
      // moved, none of the branches applies.
      const bool sp = Selected(P), sq = Selected(Q), sr = Selected(R);
      const bool smooth = Q->Flags.Contains(ttpIsSmooth);
      auto project = [](TTrueTypePoint* p, const TCoordinatePoint& a, const TCoordinatePoint& b) {
        p->Coordinate = TIntersecting::ClosestPointOnLine({a, b}, p->Coordinate);
      };
      // At a smooth joint the handle slides along the line through Q and the opposite handle. At a
      // corner it slides along its own direction from before the move, which leaves the opposite
      // side out of it.
      if (sp && !sq && !sr)
        project(P, Q->Coordinate, smooth ? R->Coordinate : old[RealIndex(i - 1)]->Coordinate);
      else if (!sp && sq && !sr)
        project(Q, P->Coordinate, R->Coordinate);
      else if (!sp && !sq && sr)
        project(R, Q->Coordinate, smooth ? P->Coordinate : old[RealIndex(i + 1)]->Coordinate);
    }
}

// --- Shape operations ----------------------------------------------------------------------------------------

void TContour::PerformSingleStroke() {
  // The added copy makes the run of points end where it began. The closed flag is left as it is,
  // and an open contour or one with an off-curve end is not changed.
  if (fClosed && Count() > 2 && First()->OnCurve && Last()->OnCurve)
    AddCopy(*First());
}

void TContour::PerformDoubleStroke() {
  const int32_t n = Count();
  if (n <= 2)
    return;
  const bool cubic = !IsQuadratic(*this);
  if (!fClosed) {
    // Walking back reverses the handles of each cubic. They stay in pairs between on-curve points
    // only if the run starts and ends on-curve.
    if (cubic && !(First()->OnCurve && Last()->OnCurve))
      return;
    // The way back leaves out both ends: 0 1 2 3 becomes 0 1 2 3 2 1, and closing the contour
    // leads to 0 again.
    for (int32_t i = n - 2; i >= 1; --i)
      AddCopy(*fItems[size_t(i)]);
    return;
  }
  if (cubic && !First()->OnCurve)
    return;
  // A closed contour first returns to its start and then runs round backwards: 0 1 2 becomes 0 1 2
  // 0 2 1. The old count n is used, so the points just added are not copied again.
  AddCopy(*First());
  for (int32_t i = n - 1; i >= 1; --i)
    AddCopy(*fItems[size_t(i)]);
}

void TContour::ChangeThickness(int32_t SizeX, int32_t SizeY) {
  if (Count() == 0)
    return;
  const bool quadratic = IsQuadratic(*this);
  const double L = std::hypot(double(SizeX), double(SizeY));
  // Clears every flag first, since the flags are passed on to the offset points, where only marks
  // made from here on should appear.
  InitFlags();
  if (quadratic)
    for (int32_t i = Count() - 1; i >= 0 && Count() >= 2; --i) {
      const TTrueTypePoint* p = fItems[size_t(i)];
      const TTrueTypePoint* q = RealPoint(i + 1);
      if (!p->OnCurve && !q->OnCurve)
        InsertNewCoordinatePoint(i + 1, MidPoint(p->Coordinate, q->Coordinate), true)->MarkVirtual();
    }
  // By convention the outer contours of TrueType and PostScript outlines run in opposite
  // directions, so the signs are swapped between the two kinds to let the same sizes push both to
  // the same side.
  const double h = quadratic ? -SizeX : SizeX;
  const double v = quadratic ? SizeY : -SizeY;
  // The result is built in a separate contour, so each point is computed from neighbours that have
  // not been shifted yet.
  TContour offset(BezierCurve());
  offset.SetClosed(fClosed);
  for (int32_t i = 0; i < Count(); ++i) {
    const TTrueTypePoint* P = fItems[size_t(i)];
    const TCoordinatePoint pp = RealPoint(i - 1)->Coordinate, p = P->Coordinate, pn = RealPoint(i + 1)->Coordinate;
    const double b1 = PointsAngle(pp, p), b2 = PointsAngle(p, pn);
    const TCoordinatePoint o1 = Offset(b1, h, v), o2 = Offset(b2, h, v);
    const TLineDouble line1 = Shifted(pp, p, o1), line2 = Shifted(p, pn, o2);
    // The default is a plain shift with the incoming edge. It holds when the two edges are nearly
    // parallel, where a crossing would be missing or very far away.
    TCoordinatePoint N = AddPoints(p, o1);
    if (std::fabs(b1 - b2) > 0.01) {
      TCoordinatePoint cross;
      if (TIntersecting::IntersectingFullLines(line1, line2, cross))
        N = cross;
    }
    const TCoordinatePoint foot1 = TIntersecting::ClosestPointOnLine(line1, p);
    const TCoordinatePoint foot2 = TIntersecting::ClosestPointOnLine(line2, p);
    const double d = PointDistance(p, N);
    // At a sharp corner the shifted edges meet far out. With sizes 3 and 4, L is 5, so a crossing
    // counts as a spike when it is more than 10 from the point and the three distances add up to
    // more than 30.
    const bool spike = d > 2 * L && d + PointDistance(N, foot1) + PointDistance(N, foot2) > 6 * L;
    if (!spike) {
      offset.AddNewCoordinatePoint(N, P->OnCurve, P->Flags);
    } else if (P->OnCurve) {
      // The spike is cut off by two points, one on each shifted edge, where the single crossing
      // would have been.
      offset.AddNewCoordinatePoint(foot1, true, {ttpfCustom});
      offset.AddNewCoordinatePoint(foot2, true, {ttpfCustom});
    } else {
      // A control point cannot be split in two, so it is shifted by the length of the offset
      // alone, to the opposite side when the outline turns by 90 degrees or more there.
      const double sign = std::fabs(FoldDegrees(b2 - b1)) >= 90 ? -1 : 1;
      offset.AddNewCoordinatePoint(AddPoints(p, ScalePoint(o1, sign)), P->OnCurve, P->Flags);
    }
  }
  TContourFixCorners walk(BezierCurve());
  offset.IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  // The old points are dropped only after the walk has built the corrected contour, whose points
  // are then moved here rather than copied.
  Clear();
  AddFromContour(*walk.Contour);
}

void TContour::ExtendCorners() {
  const bool quadratic = IsQuadratic(*this);
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TTrueTypePoint* point = fItems[size_t(i)];
    if (!point->Flags.Contains(ttpfExtendCorners))
      continue;
    // Taken off before the other tests, so a flagged point is dealt with once, even when it is
    // off-curve and cannot be extended.
    point->Flags.Exclude(ttpfExtendCorners);
    if (!point->OnCurve || Count() < 2)
      continue;
    const TCoordinatePoint corner = point->Coordinate;
    // The corner becomes two points: the copy in front ends the incoming edge and the original
    // starts the outgoing one, so each can be moved past the corner on its own.
    TTrueTypePoint* copy = InsertNewCoordinatePoint(i, corner, true);
    copy->Flags.Include(ttpfCornerStart);
    point->Flags.Include(ttpfCornerEnd);
    // The edge that comes in.
    {
      const int32_t at = IndexOf(copy);
      TTrueTypePoint* before = RealPoint(at - 1);
      if (before->OnCurve) {
        if (before != point)
          copy->Coordinate = PointBeyond(before->Coordinate, corner, 40);
      } else if (quadratic) {
        TTrueTypePoint* start = RealPoint(at - 2);
        // An implied start depends on the control point that is about to change, so it is made
        // real first to keep the earlier curve in place.
        if (!start->OnCurve)
          start = InsertNewCoordinatePointBefore(before, MidPoint(start->Coordinate, before->Coordinate), true);
        const TBezierQuadratic q = ExtendQuadratic(start->Coordinate, before->Coordinate, corner, corner);
        before->Coordinate = q.PointB;
        copy->Coordinate = q.PointC;
      } else if (Count() >= 5) {
        TTrueTypePoint* c1 = RealPoint(IndexOf(copy) - 2);
        TTrueTypePoint* start = RealPoint(IndexOf(copy) - 3);
        const TBezierCubic c = ExtendCubic(start->Coordinate, c1->Coordinate, before->Coordinate, corner, corner);
        c1->Coordinate = c.PointB;
        before->Coordinate = c.PointC;
        copy->Coordinate = c.PointD;
      }
    }
    // The edge that goes out, continued backwards past the corner.
    {
      // Looked up again, because the work on the incoming edge may have inserted a point. The
      // curve is then handed over from its far end towards the corner, so the same extension
      // functions serve for both sides.
      const int32_t at = IndexOf(point);
      TTrueTypePoint* after = RealPoint(at + 1);
      if (after->OnCurve) {
        if (after != copy)
          point->Coordinate = PointBeyond(after->Coordinate, corner, 40);
      } else if (quadratic) {
        TTrueTypePoint* end = RealPoint(at + 2);
        if (!end->OnCurve)
          end = InsertNewCoordinatePointAfter(after, MidPoint(after->Coordinate, end->Coordinate), true);
        const TBezierQuadratic q = ExtendQuadratic(end->Coordinate, after->Coordinate, corner, corner);
        after->Coordinate = q.PointB;
        point->Coordinate = q.PointC;
      } else if (Count() >= 5) {
        TTrueTypePoint* c2 = RealPoint(IndexOf(point) + 2);
        TTrueTypePoint* end = RealPoint(IndexOf(point) + 3);
        const TBezierCubic c = ExtendCubic(end->Coordinate, c2->Coordinate, after->Coordinate, corner, corner);
        c2->Coordinate = c.PointB;
        after->Coordinate = c.PointC;
        point->Coordinate = c.PointD;
      }
    }
  }
}

void TContour::AsEllipse(double aCX, double aCY, double aRX, double aRY) {
  // Each row holds X, Y and the on-curve flag, laid out in a square from 0 to 100 that the matrix
  // at the end fits to the ellipse.
  static constexpr double kCubic[12][3] = {
      {50, 0, 1},
      {22.385762508460330, 0, 0},
      {0, 22.385762508460330, 0},
      {0, 50, 1},
      {0, 77.614237491539670, 0},
      {22.385762508460330, 100, 0},
      {50, 100, 1},
      {77.614237491539670, 100, 0},
      {100, 77.614237491539670, 0},
      {100, 50, 1},
      {100, 22.385762508460330, 0},
      {77.614237491539670, 0, 0}};
  static constexpr double kQuadratic[16][3] = {
      {50, 0, 1},
      {29.289321881345250, 0, 0},
      {14.644660940672624, 14.644660940672624, 1},
      {0, 29.289321881345250, 0},
      {0, 50, 1},
      {0, 70.710678118654760, 0},
      {14.644660940672624, 85.355339059327380, 1},
      {29.289321881345250, 100, 0},
      {50, 100, 1},
      {70.710678118654760, 100, 0},
      {85.355339059327380, 85.355339059327380, 1},
      {100, 70.710678118654760, 0},
      {100, 50, 1},
      {100, 29.289321881345250, 0},
      {85.355339059327380, 14.644660940672624, 1},
      {70.710678118654760, 0, 0}};
  Clear();
  if (IsQuadratic(*this))
    for (const auto& p : kQuadratic)
      AddNewPointDouble(p[0], p[1], p[2] != 0);
  else
    for (const auto& p : kCubic)
      AddNewPointDouble(p[0], p[1], p[2] != 0);
  // The square is scaled to the two diameters and moved to the lower corner of the ellipse's box.
  // With a centre X of 100 and a radius of 50, 0 goes to 50 and 100 to 150.
  TransMatrix(MakeMatrix(aCX - aRX, aCY - aRY, aRX * 2 / 100, aRY * 2 / 100, 0, 0));
}

// --- Splitting and dragging segments ---------------------------------------------------------------------

namespace {

// The points of one half of a split; its control points are left out when
// each lies within 0.001 of one of the half's two ends (the half is a line).
template <size_t N>
bool DegenerateHalf(const TCoordinatePoint& aStart, const std::array<TCoordinatePoint, N>& aControls,
                    const TCoordinatePoint& aEnd) {
  for (const TCoordinatePoint& c : aControls)
    if (!(TIntersecting::SamePoint(c, aStart, 0.001) || TIntersecting::SamePoint(c, aEnd, 0.001)))
      return false;
  return true;
}

} // namespace

bool TContour::SplitContourSegmentAtPos(const TCoordinatePoint& aPos, double aMargin, int32_t& aPointIndex) {
  if (Count() <= 1)
    return false;
  // A cheap rejection by bounding box before the segment walk. A negative margin skips it.
  if (aMargin >= 0 &&
      !TIntersecting::PointInRect(TIntersecting::BoundingBoxAddMargin(CalculateFullBoundingBox(), aMargin), aPos))
    return false;
  TContourIterationPointOnOutline walk;
  walk.Point = aPos;
  walk.Margin = aMargin;
  walk.Process = true;
  IterateSegments([&](const TContourSegment& s, bool& Abort) { walk.Test(s, Abort); });
  if (!walk.Found)
    return false;
  const TContourSegment& s = walk.HitSegment;
  // Held as a pointer, because deleting the old control points can shift its index when the
  // segment wraps around the end.
  TTrueTypePoint* anchor = fItems[size_t(s.FirstIndex)];
  std::vector<TTrueTypePoint> replacement;
  int32_t newOn = 0;
  switch (s.SegmentType) {
  case stLine:
    replacement.push_back(TTrueTypePoint(ClampPointToDesignRange(walk.HitPoint), true));
    break;
  case stQuadratic: {
    // Five points describe the two halves, with h[2] shared between them as the new on-curve
    // point.
    TQuadraticSplit h = QuadraticSplit(s.ToBezierRecQuadratic(), walk.HitT);
    for (auto& p : h)
      p = ClampPointToDesignRange(p);
    // Replaces the control point; an implied start or end becomes real.
    Delete(IndexOf(RealPoint(s.FirstIndex + 1)));
    if (s.FirstPointVirtual())
      replacement.push_back(TTrueTypePoint(h[0], true));
    if (!DegenerateHalf<1>(h[0], {h[1]}, h[2]))
      replacement.push_back(TTrueTypePoint(h[1], false));
    // The place of the new on-curve point among the replacements, needed for the index returned.
    // With a real start and a curved first half it is 1, so the result is the anchor's index plus
    // 2.
    newOn = int32_t(replacement.size());
    replacement.push_back(TTrueTypePoint(h[2], true));
    if (!DegenerateHalf<1>(h[2], {h[3]}, h[4]))
      replacement.push_back(TTrueTypePoint(h[3], false));
    if (s.LastPointVirtual())
      replacement.push_back(TTrueTypePoint(h[4], true));
    break;
  }
  case stCubic: {
    TCubicSplit h = CubicSplit(s.ToBezierRecCubic(), walk.HitT);
    for (auto& p : h)
      p = ClampPointToDesignRange(p);
    TTrueTypePoint* c1 = RealPoint(s.FirstIndex + 1);
    TTrueTypePoint* c2 = RealPoint(s.FirstIndex + 2);
    Delete(IndexOf(c2));
    Delete(IndexOf(c1));
    // The handles of a half are kept or left out together, so a cubic is not left with a single
    // one.
    if (!DegenerateHalf<2>(h[0], {h[1], h[2]}, h[3])) {
      replacement.push_back(TTrueTypePoint(h[1], false));
      replacement.push_back(TTrueTypePoint(h[2], false));
    }
    newOn = int32_t(replacement.size());
    replacement.push_back(TTrueTypePoint(h[3], true));
    if (!DegenerateHalf<2>(h[3], {h[4], h[5]}, h[6])) {
      replacement.push_back(TTrueTypePoint(h[4], false));
      replacement.push_back(TTrueTypePoint(h[5], false));
    }
    break;
  }
  default: return false;
  }
  // The anchor's index is asked for only now, after the deletions. Counting up from it keeps the
  // replacements in their order along the outline.
  int32_t at = IndexOf(anchor) + 1;
  for (const TTrueTypePoint& p : replacement)
    InsertNewCoordinatePoint(at++, p.Coordinate, p.OnCurve);
  aPointIndex = IndexOf(anchor) + 1 + newOn;
  return true;
}

bool TContour::PerformSegmentMove(const TCoordinatePoint& aPosStart, const TCoordinatePoint& aPosEnd,
                                  double aMargin) {
  if (Count() <= 1)
    return false;
  if (aMargin >= 0 &&
      !TIntersecting::PointInRect(TIntersecting::BoundingBoxAddMargin(CalculateFullBoundingBox(), aMargin), aPosStart))
    return false;
  TContourIterationPointOnOutline walk;
  walk.Point = aPosStart;
  walk.PointEnd = aPosEnd;
  walk.Margin = aMargin;
  walk.ProcessMove = true;
  IterateSegments([&](const TContourSegment& s, bool& Abort) { walk.Test(s, Abort); });
  if (!walk.Found)
    return false;
  const TContourSegment& s = walk.HitSegment;
  const double t = walk.HitT;
  // At either end of the segment the drag has no lever: every formula below
  // would divide by zero.
  if (!(t > 1e-6 && t < 1 - 1e-6))
    return false;
  const TCoordinatePoint V = SubtractPoints(aPosEnd, aPosStart);
  auto clamped = [](const TCoordinatePoint& p) { return ClampPointToDesignRange(p); };
  // New positions are computed and tested here before the contour is changed, so a refused drag
  // leaves it as it was.
  TCoordinatePoint created[2];
  // The closer the hit is to an end, the further that end's handle moves. At t = 0.5 both handles
  // move by 1.2 times the drag; they weigh 3/8 each there, so the curve point itself moves by 0.9
  // of it.
  auto cubicHandleMove = [&](double f) { return ScalePoint(V, 0.6 / f); };
  // The control point that makes a quadratic from aStart to aEnd pass through
  // the dragged point at t.
  auto control = [&](const TCoordinatePoint& aStart, const TCoordinatePoint& aEnd) {
    // C is the point on the chord that lies on one line with the curve point B and the control. At
    // t = 0.5, w and u are both 0.5 and ratio is 1, so C is the middle of the chord and the
    // control is B + (B - C).
    const TCoordinatePoint B = AddPoints(walk.HitPoint, V);
    const double w = t * t + (1 - t) * (1 - t);
    const double u = (1 - t) * (1 - t) / w;
    const double ratio = std::fabs((w - 1) / w);
    const TCoordinatePoint C = AddPoints(ScalePoint(aStart, u), ScalePoint(aEnd, 1 - u));
    return AddPoints(B, ScalePoint(SubtractPoints(B, C), 1 / ratio));
  };
  TTrueTypePoint* start = fItems[size_t(s.FirstIndex)];
  switch (s.SegmentType) {
  case stLine:
    if (!IsQuadratic(*this)) {
      // The line becomes a cubic. Each handle starts from the middle of its part of the line, on
      // either side of the hit, and is then moved with the drag.
      created[0] = clamped(AddPoints(MidPoint(s.Point1(), walk.HitPoint), cubicHandleMove(t)));
      created[1] = clamped(AddPoints(MidPoint(walk.HitPoint, s.Point2()), cubicHandleMove(1 - t)));
      if (!Finite(created[0]) || !Finite(created[1]))
        return false;
      // Inserted in reverse order, because both go directly after the start: created[0] ends up in
      // front of created[1].
      InsertNewCoordinatePointAfter(start, created[1], false);
      InsertNewCoordinatePointAfter(start, created[0], false);
    } else {
      created[0] = clamped(control(s.Point1(), s.Point2()));
      if (!Finite(created[0]))
        return false;
      InsertNewCoordinatePointAfter(start, created[0], false);
    }
    break;
  case stQuadratic: {
    created[0] = clamped(control(s.Point1(), s.Point3()));
    if (!Finite(created[0]))
      return false;
    TTrueTypePoint* c = RealPoint(s.FirstIndex + 1);
    // Implied ends are halfway to the neighbouring controls and would move along with this one.
    // Making them real first keeps the adjoining curves unchanged.
    if (s.FirstPointVirtual())
      InsertNewCoordinatePointBefore(c, s.Point1(), true);
    if (s.LastPointVirtual())
      InsertNewCoordinatePointAfter(c, s.Point3(), true);
    c->Coordinate = created[0];
    break;
  }
  case stCubic: {
    TTrueTypePoint* c1 = RealPoint(s.FirstIndex + 1);
    TTrueTypePoint* c2 = RealPoint(s.FirstIndex + 2);
    created[0] = clamped(AddPoints(c1->Coordinate, cubicHandleMove(t)));
    created[1] = clamped(AddPoints(c2->Coordinate, cubicHandleMove(1 - t)));
    if (!Finite(created[0]) || !Finite(created[1]))
      return false;
    c1->Coordinate = created[0];
    c2->Coordinate = created[1];
    break;
  }
  default: return false;
  }
  return true;
}

void TContour::OptimizeContour(double aTolerance, bool aForceOnCurveExtremePoints) {
  if (Count() < 2)
    return;
  // The settings have to be in place before the call, which works directly on this contour.
  TOutlineOptimizer optimizer;
  optimizer.Tolerance = aTolerance;
  optimizer.ForceOnCurveExtremePoints = aForceOnCurveExtremePoints;
  optimizer.OptimizeOutline(*this);
}

} // namespace qv::fontengine
