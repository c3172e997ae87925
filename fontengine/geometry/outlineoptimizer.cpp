/*
 * Cuts a contour into runs of points, shortens each run on its own and writes the runs back into
 * the emptied contour. The contour's curve type decides which walker does the cutting; both fill
 * the shared list of runs and hand it to FinishSegments, which joins the run that crosses the
 * contour's start before any merging. A run merges on a copy of its points and takes the copy over
 * only when it comes out shorter. Break points are the ends of runs and merging drops only inner
 * points, so corners and extremes survive it.
 */
#include "fontengine/geometry/outlineoptimizer.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/curvemath.h"
#include "fontengine/geometry/intersecting.h"
#include "foundation/utils/performancemanager.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

// aPoint's X or Y lies beyond both neighbours' (an extreme of the run).
bool IsExtreme(const TCoordinatePoint& aPoint, const TCoordinatePoint& a, const TCoordinatePoint& b) {
  // The comparisons are strict, so a tie is no extreme. Between (0,3) and (9,4), the point (5,9)
  // counts through its Y, while (5,4) does not.
  return (aPoint.X > a.X && aPoint.X > b.X) || (aPoint.X < a.X && aPoint.X < b.X) ||
         (aPoint.Y > a.Y && aPoint.Y > b.Y) || (aPoint.Y < a.Y && aPoint.Y < b.Y);
}

// Pauses the timer on whichever path leaves the scope, early returns included.
class TTimerScope {
public:
  explicit TTimerScope(std::string_view aName) : fName(aName) { TPerformanceManager::StartTimer(fName); }
  ~TTimerScope() { TPerformanceManager::PauseTimer(fName); }
  TTimerScope(const TTimerScope&) = delete;
  TTimerScope& operator=(const TTimerScope&) = delete;

private:
  // A view, not a copy: the text must outlive the scope, as a literal does.
  std::string_view fName;
};

} // namespace

// --- TOutlineSegment --------------------------------------------------------------------------------

void TOutlineSegment::AddToContour(TContour& aContour) const {
  // Written as i + 1 < size because size() - 1 would wrap around on an empty run, and the last run
  // can be empty.
  for (size_t i = 0; i + 1 < Points.size(); ++i)
    aContour.AddCopy(Points[i]);
}

void TOutlineSegment::RemoveAt(int32_t i, std::initializer_list<int32_t> aOffsets) {
  std::vector<int32_t> at;
  for (int32_t k : aOffsets)
    at.push_back(((i + k) % Count() + Count()) % Count());
  // Erasing from the highest position down keeps the remaining positions valid. With 6 points, i =
  // 4 and offsets 2 and 3 wrap to 0 and 1, and 1 goes first.
  std::sort(at.rbegin(), at.rend());
  for (int32_t p : at)
    Points.erase(Points.begin() + p);
}

// Merges two curves that share an on-curve point: on, off, on, off, on. A window that wraps past
// the end of the run meets its two on-curve ends side by side and fails this pattern, so the ends
// stay.
bool TOutlineSegment::MergeQuadratics(double aTolerance) {
  bool merged = false;
  for (int32_t i = 0; Count() >= 5 && i < Count(); ++i) {
    const TTrueTypePoint &P0 = At(i, 0), &P1 = At(i, 1), &P2 = At(i, 2), &P3 = At(i, 3), &P4 = At(i, 4);
    if (!P0.OnCurve || P1.OnCurve || !P2.OnCurve || P3.OnCurve || !P4.OnCurve)
      continue;
    const TCoordinatePoint &p0 = P0.Coordinate, &p1 = P1.Coordinate, &p2 = P2.Coordinate, &p3 = P3.Coordinate,
                           &p4 = P4.Coordinate;
    if (IsExtreme(p2, p0, p4) || TIntersecting::IsInflection(p0, p1, p2, p3, p4))
      continue;
    const TJoinQuadratics j = JoinQuadraticsChecked(p0, p1, p2, p3, p4, true);
    // The negated comparison also refuses an error that is NaN.
    if (!j.Found || !(j.Error < aTolerance))
      continue;
    At(i, 1).Coordinate = j.Control;
    // Leaves P0, the new control and P4. The references taken above must not be used after this.
    RemoveAt(i, {2, 3});
    merged = true;
  }
  return merged;
}

bool TOutlineSegment::MergeCubics(double aTolerance) {
  bool merged = false;
  int32_t i = 0;
  while (Count() >= 7 && i < Count()) {
    bool on[7];
    for (int k = 0; k < 7; ++k)
      on[k] = At(i, k).OnCurve;
    const bool pattern = on[0] && !on[1] && !on[2] && on[3] && !on[4] && !on[5] && on[6];
    if (!pattern || IsExtreme(At(i, 3).Coordinate, At(i, 0).Coordinate, At(i, 6).Coordinate)) {
      ++i;
      continue;
    }
    const TJoinCubics j =
        JoinCubics({At(i, 0).Coordinate, At(i, 1).Coordinate, At(i, 2).Coordinate, At(i, 3).Coordinate},
                   {At(i, 3).Coordinate, At(i, 4).Coordinate, At(i, 5).Coordinate, At(i, 6).Coordinate}, aTolerance);
    if (!j.Found || j.Error > aTolerance) {
      ++i;
      continue;
    }
    At(i, 1).Coordinate = j.Handle1;
    At(i, 1).MarkReal();
    At(i, 2).Coordinate = j.Handle2;
    At(i, 2).MarkReal();
    // Seven points become four: the outer ends and the two new handles. The index stays where it
    // is, so the merged curve is tried against the next one; three curves (10 points) can shrink
    // to 7 and then to 4.
    RemoveAt(i, {3, 4, 5});
    merged = true;
  }
  return merged;
}

void TOutlineSegment::CleanUp() {
  if (fBezierCurve != bcQuadraticTTF)
    return;
  if (Count() > 2)
    for (int32_t i = Count() - 2; i >= 1; --i) {
      const TTrueTypePoint &a = Points[size_t(i - 1)], &p = Points[size_t(i)], &b = Points[size_t(i + 1)];
      // A control this close to the middle of its chord bends the curve so little that it becomes
      // a line. For (0,0), (50,0.5), (100,0) the distance is 0.5, so the control goes.
      if (a.OnCurve && !p.OnCurve && b.OnCurve && PointDistance(p.Coordinate, MidPoint(a.Coordinate, b.Coordinate)) < 0.75)
        Points.erase(Points.begin() + i);
    }
  if (Count() >= 3)
    for (int32_t i = Count() - 2; i >= 1; --i) {
      if (i >= Count() - 1)
        continue;
      if (TIntersecting::IsRedundantOnBetweenOffs(At(i, -2), At(i, -1), At(i, 0), At(i, 1), At(i, 2)))
        Points.erase(Points.begin() + i);
    }
}

void TOutlineSegment::OptimizeSegment(double aTolerance) {
  const TTimerScope timer("OptimizeSegment");
  if (Count() <= 4)
    return;
  // The default Tolerance of 0 therefore still merges with 0.25.
  const double tol = std::clamp(aTolerance, 0.25, 500.0);
  TOutlineSegment copy(fBezierCurve);
  copy.Assign(*this);
  auto merge = [&](double aTol) {
    return fBezierCurve == bcQuadraticTTF ? copy.MergeQuadratics(aTol) : copy.MergeCubics(aTol);
  };
  // The first pass runs from the far end of the run, the second forwards at half the tolerance and
  // only if the first merged something. Both versions are then cleaned up, so the comparison of
  // their counts is even, and a tie keeps the unmerged points.
  std::reverse(copy.Points.begin(), copy.Points.end());
  const bool merged = merge(tol);
  std::reverse(copy.Points.begin(), copy.Points.end());
  if (merged)
    merge(tol / 2);
  copy.CleanUp();
  CleanUp();
  if (copy.Count() < Count())
    Assign(copy);
}

// --- TOutlineOptimizer -----------------------------------------------------------------------------------

void TOutlineOptimizer::OptimizeOutline(TContour& aContour) {
  if (aContour.Count() < 2)
    return;
  Segments.clear();
  if (aContour.BezierCurve() == bcQuadraticTTF)
    OptimizeQuadratic(aContour);
  else
    OptimizeCubic(aContour);
  Segments.clear();
}

void TOutlineOptimizer::FinishSegments(TContour& aContour) {
  if (Segments.size() == 1) {
    // No break was found, so the whole contour is one run; repeating its first point closes it,
    // and AddToContour drops the repeat again.
    if (!Segments[0]->IsEmpty())
      Segments[0]->AddFirst();
  } else if (Segments.size() > 1 && !Segments.back()->IsEmpty() && aContour.Closed()) {
    // The last run is still open and goes on through the contour's start. Its next point is the
    // first run's point 0, so appending repeats nothing: runs A, B, C become C+A, B once the
    // joined run is rotated to the front.
    Segments.back()->AddSegment(*Segments.front());
    Segments.erase(Segments.begin());
    std::rotate(Segments.rbegin(), Segments.rbegin() + 1, Segments.rend());
  }
  for (const auto& s : Segments)
    s->OptimizeSegment(Tolerance);
  aContour.Clear();
  for (const auto& s : Segments)
    s->AddToContour(aContour);
}

void TOutlineOptimizer::OptimizeQuadratic(TContour& c) {
  const TDoubleRect none{};
  c.MarkAllOrg();
  c.InsertOnCurveExtremePoints(true, nullptr, true, true, none);
  c.AddOnCurvesBetweenOffCurves();
  // Short straight links between two curves whose neighbours run through them.
  for (int32_t i = 0; c.Count() > 4 && i < c.Count(); ++i) {
    TTrueTypePoint* P[6];
    for (int k = 0; k < 6; ++k)
      P[k] = c.RealPoint(i + k);
    if (!P[0]->OnCurve || P[1]->OnCurve || !P[2]->OnCurve || !P[3]->OnCurve || P[4]->OnCurve || !P[5]->OnCurve)
      continue;
    // Each curve is measured as if it reached to the far end of the link. If both link ends lie
    // close to the lines from these midpoints, the link collapses to its middle: (10,0) and (12,0)
    // become (11,0).
    const TCoordinatePoint M1 = QuadraticPoint(P[0]->Coordinate, P[1]->Coordinate, P[3]->Coordinate, 0.5);
    const TCoordinatePoint M2 = QuadraticPoint(P[5]->Coordinate, P[4]->Coordinate, P[2]->Coordinate, 0.5);
    const double d1 = TIntersecting::DistancePointToLine(P[2]->Coordinate, {M1, P[3]->Coordinate});
    const double d2 = TIntersecting::DistancePointToLine(P[3]->Coordinate, {M2, P[2]->Coordinate});
    if (d1 < Tolerance && d2 < Tolerance) {
      P[2]->Coordinate = MidPoint(P[2]->Coordinate, P[3]->Coordinate);
      c.Delete(c.IndexOf(P[3]));
    }
  }
  c.InsertOnCurveExtremePoints(true, nullptr, true, true, none);
  c.AddOffCurvesBetweenOnCurves();
  if (c.Count() > 4) {
    const bool startAt1 = !c[0]->OnCurve;
    const int32_t n = c.Count();
    Segments.push_back(std::make_unique<TOutlineSegment>(bcQuadraticTTF));
    auto add = [&](int32_t k, int32_t at) { Segments.back()->AddPoint(*c.RealPoint(at + k)); };
    auto next = [&] { Segments.push_back(std::make_unique<TOutlineSegment>(bcQuadraticTTF)); };
    for (int32_t i = startAt1 ? 1 : 0; i < n;) {
      const int32_t at = i;
      if (c.RealPoint(at + 1)->OnCurve) {
        add(0, at), add(1, at);
        next();
        i += 1;
        continue;
      }
      i += 2;
      if (c.RealPoint(at + 3)->OnCurve) {
        add(0, at), add(1, at), add(2, at);
        next();
        continue;
      }
      add(0, at);
      if (IsExtreme(c.RealPoint(at + 2)->Coordinate, c.RealPoint(at)->Coordinate, c.RealPoint(at + 4)->Coordinate)) {
        add(1, at), add(2, at);
        next();
      } else {
        // The run goes on, so the shared on-curve point is left for the next piece, which adds it
        // as its own point 0.
        add(1, at);
      }
    }
    FinishSegments(c);
    if (c.Closed() && startAt1 && c.Count() > 0)
      c.SetFirstPoint(c.Count() - 1);
  }
  c.DeleteRedundantPoints(0.25, 0.25);
  c.FixDuplicateKnots();
}

void TOutlineOptimizer::OptimizeCubic(TContour& c) {
  if (ForceOnCurveExtremePoints)
    c.InsertOnCurveExtremePoints(true, nullptr, true, true, TDoubleRect{});
  c.AddOffCurvesBetweenOnCurves();
  if (c.Count() > 6) {
    const int32_t n = c.Count();
    const int32_t start = c[0]->OnCurve ? 0 : (c[1]->OnCurve ? 1 : 2);
    Segments.push_back(std::make_unique<TOutlineSegment>(bcCubicCFF));
    auto P = [&](int32_t at, int32_t k) { return c.RealPoint(at + k); };
    auto add = [&](int32_t at, int32_t from, int32_t to) {
      for (int32_t k = from; k <= to; ++k)
        Segments.back()->AddPoint(*P(at, k));
    };
    auto next = [&] { Segments.push_back(std::make_unique<TOutlineSegment>(bcCubicCFF)); };
    for (int32_t i = start; i < n;) {
      const int32_t at = i;
      if (P(at, 1)->OnCurve) {
        add(at, 0, 1);
        next();
        i += 1;
        continue;
      }
      i += 3;
      const TCoordinatePoint p0 = P(at, 0)->Coordinate, p3 = P(at, 3)->Coordinate, p6 = P(at, 6)->Coordinate;
      // A run ends before a line, at an extreme, beside a curve whose ends nearly coincide, or at
      // a corner. An angle of -165 is 15 away from straight and breaks the run; 175 is only 5 away
      // and does not.
      const bool ends = P(at, 4)->OnCurve || IsExtreme(p3, p0, p6) || TIntersecting::SamePoint(p3, p0, 0.1) ||
                        TIntersecting::SamePoint(p3, p6, 0.1) ||
                        std::fabs(std::fabs(c.AngleAtIndex(c.RealIndex(at + 3))) - 180) > 10;
      if (ends) {
        add(at, 0, 3);
        next();
      } else {
        add(at, 0, 2);
      }
    }
    FinishSegments(c);
  }
  c.DeleteRedundantPoints(0.25, 0.25);
}

} // namespace qv::fontengine
