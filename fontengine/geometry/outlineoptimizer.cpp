#include "fontengine/geometry/outlineoptimizer.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/curvemath.h"
#include "fontengine/geometry/intersecting.h"
#include "foundation/utils/performancemanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::fontengine {

namespace {

// aPoint's X or Y lies beyond both neighbours' (an extreme of the run).
bool IsExtreme(const TCoordinatePoint& aPoint, const TCoordinatePoint& a, const TCoordinatePoint& b) {
  return (aPoint.X > a.X && aPoint.X > b.X) || (aPoint.X < a.X && aPoint.X < b.X) ||
         (aPoint.Y > a.Y && aPoint.Y > b.Y) || (aPoint.Y < a.Y && aPoint.Y < b.Y);
}

// Samples of a piece at most about 3 units apart (the chords between them
// then stay within a few thousandths of a unit of the curve).
int SampleCount(const std::vector<TCoordinatePoint>& aPiece) {
  double length = 0;
  for (size_t i = 0; i + 1 < aPiece.size(); ++i)
    length += PointDistance(aPiece[i], aPiece[i + 1]);
  return std::clamp(int(length / 3), 8, 256);
}

TCoordinatePoint PieceAt(const std::vector<TCoordinatePoint>& aPiece, double t) {
  switch (aPiece.size()) {
  case 2: return {aPiece[0].X + t * (aPiece[1].X - aPiece[0].X), aPiece[0].Y + t * (aPiece[1].Y - aPiece[0].Y)};
  case 3: return QuadraticPoint(aPiece[0], aPiece[1], aPiece[2], t);
  default: return CubicPoint(aPiece[0], aPiece[1], aPiece[2], aPiece[3], t);
  }
}

void SamplePiece(const std::vector<TCoordinatePoint>& aPiece, std::vector<TCoordinatePoint>& aOut) {
  const int n = SampleCount(aPiece);
  for (int k = 0; k < n; ++k)
    aOut.push_back(PieceAt(aPiece, double(k) / n));
}

// Samples along consecutive pieces (each from an on-curve point over its
// off-curve points to the next on-curve point; in a quadratic run two
// off-curve points meet at their implied midpoint), the last end included.
std::vector<TCoordinatePoint> SamplePieces(const std::vector<TTrueTypePoint>& aPoints, TBezierCurve aKind) {
  std::vector<TCoordinatePoint> out;
  std::vector<TCoordinatePoint> piece;
  for (const TTrueTypePoint& p : aPoints) {
    if (!piece.empty() && !p.OnCurve && aKind == bcQuadraticTTF && piece.size() == 2) {
      const TCoordinatePoint implied = MidPoint(piece[1], p.Coordinate);
      piece.push_back(implied);
      SamplePiece(piece, out);
      piece = {implied, p.Coordinate};
      continue;
    }
    piece.push_back(p.Coordinate);
    if (piece.size() == 1 || !p.OnCurve)
      continue;
    if (piece.size() > 4)
      piece.erase(piece.begin() + 1, piece.end() - 3);
    SamplePiece(piece, out);
    piece = {p.Coordinate};
  }
  if (!piece.empty())
    out.push_back(piece.front());
  return out;
}

std::vector<double> CumulativeLengths(const std::vector<TCoordinatePoint>& aPoints) {
  std::vector<double> out(aPoints.size(), 0);
  for (size_t i = 1; i < aPoints.size(); ++i)
    out[i] = out[i - 1] + PointDistance(aPoints[i - 1], aPoints[i]);
  return out;
}

// The largest distance from a sample to the polyline. Both run the same way
// from the same start to the same end, so each sample is measured against
// the stretch of the polyline at the same share of its length; a narrower
// search can only find a larger distance, which refuses a change rather
// than letting one through. The stretch is searched from its middle
// outwards, and a sample's search ends once it is nearer than the largest
// distance so far (it cannot change the result).
double FarthestFrom(const std::vector<TCoordinatePoint>& aSamples, const std::vector<TCoordinatePoint>& aPolyline) {
  const size_t n = aSamples.size(), m = aPolyline.size();
  if (n == 0 || m < 2)
    return n == 0 ? 0 : std::numeric_limits<double>::infinity();
  const std::vector<double> along = CumulativeLengths(aSamples), lengths = CumulativeLengths(aPolyline);
  const double scale = along.back() > 0 ? lengths.back() / along.back() : 0;
  constexpr size_t kWindow = 24;
  double worst = 0; // squared, as are the distances below
  auto distance = [&](const TCoordinatePoint& p, size_t i) {
    const TCoordinatePoint a = aPolyline[i], b = aPolyline[i + 1];
    const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2, 0.0, 1.0) : 0;
    const double ex = p.X - (a.X + t * dx), ey = p.Y - (a.Y + t * dy);
    return ex * ex + ey * ey;
  };
  for (size_t k = 0; k < n; ++k) {
    const TCoordinatePoint& p = aSamples[k];
    const size_t at = size_t(std::lower_bound(lengths.begin(), lengths.end(), along[k] * scale) - lengths.begin());
    const size_t from = at > kWindow ? at - kWindow : 0, to = std::min(m - 1, at + kWindow);
    const size_t centre = std::clamp(at, from, to - 1);
    double best = std::numeric_limits<double>::infinity();
    for (size_t d = 0; best > worst && (centre + d < to || centre >= from + d + 1); ++d) {
      if (centre + d < to)
        best = std::min(best, distance(p, centre + d));
      if (centre >= from + d + 1)
        best = std::min(best, distance(p, centre - d - 1));
    }
    worst = std::max(worst, best);
  }
  return std::sqrt(worst);
}

// The distance between two runs with the same ends, both ways.
double RunDeviation(const std::vector<TTrueTypePoint>& a, const std::vector<TTrueTypePoint>& b, TBezierCurve aKind) {
  const std::vector<TCoordinatePoint> sa = SamplePieces(a, aKind), sb = SamplePieces(b, aKind);
  return std::max(FarthestFrom(sa, sb), FarthestFrom(sb, sa));
}

class TTimerScope {
public:
  explicit TTimerScope(std::string_view aName) : fName(aName) { TPerformanceManager::StartTimer(fName); }
  ~TTimerScope() { TPerformanceManager::PauseTimer(fName); }
  TTimerScope(const TTimerScope&) = delete;
  TTimerScope& operator=(const TTimerScope&) = delete;

private:
  std::string_view fName;
};

} // namespace

// --- TOutlineSegment --------------------------------------------------------------------------------

void TOutlineSegment::AddToContour(TContour& aContour) const {
  for (size_t i = 0; i + 1 < Points.size(); ++i)
    aContour.AddCopy(Points[i]);
}

void TOutlineSegment::RemoveAt(int32_t i, std::initializer_list<int32_t> aOffsets) {
  std::vector<int32_t> at;
  for (int32_t k : aOffsets)
    at.push_back(((i + k) % Count() + Count()) % Count());
  std::sort(at.rbegin(), at.rend());
  for (int32_t p : at)
    Points.erase(Points.begin() + p);
}

bool TOutlineSegment::WithinTolerance(const std::vector<TCoordinatePoint>& aJoined, const TOutlineSegment& aOriginal,
                                      bool aReversed, double aTolerance) const {
  // The joined curve's ends are on-curve points of the original run; the
  // run between them, in the run's own direction.
  const TCoordinatePoint from = aReversed ? aJoined.back() : aJoined.front();
  const TCoordinatePoint to = aReversed ? aJoined.front() : aJoined.back();
  auto find = [&](const TCoordinatePoint& p, size_t aStart) {
    for (size_t i = aStart; i < aOriginal.Points.size(); ++i)
      if (aOriginal.Points[i].OnCurve && aOriginal.Points[i].Coordinate == p)
        return i;
    return aOriginal.Points.size();
  };
  const size_t a = find(from, 0);
  const size_t b = a < aOriginal.Points.size() ? find(to, a + 1) : a;
  if (b >= aOriginal.Points.size())
    return false;
  const std::vector<TTrueTypePoint> run(aOriginal.Points.begin() + ptrdiff_t(a), aOriginal.Points.begin() + ptrdiff_t(b) + 1);
  // Sampled in the run's direction.
  std::vector<TCoordinatePoint> piece = aJoined;
  if (aReversed)
    std::reverse(piece.begin(), piece.end());
  std::vector<TCoordinatePoint> joined;
  SamplePiece(piece, joined);
  joined.push_back(piece.back());
  const std::vector<TCoordinatePoint> original = SamplePieces(run, fBezierCurve);
  return FarthestFrom(joined, original) <= aTolerance && FarthestFrom(original, joined) <= aTolerance;
}

bool TOutlineSegment::MergeQuadratics(double aTolerance, double aBudget, const TOutlineSegment& aOriginal,
                                      bool aReversed) {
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
    if (!j.Found || !(j.Error < aTolerance) || !WithinTolerance({p0, j.Control, p4}, aOriginal, aReversed, aBudget))
      continue;
    At(i, 1).Coordinate = j.Control;
    RemoveAt(i, {2, 3});
    merged = true;
  }
  return merged;
}

bool TOutlineSegment::MergeCubics(double aTolerance, double aBudget, const TOutlineSegment& aOriginal,
                                  bool aReversed) {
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
    if (!j.Found || j.Error > aTolerance ||
        !WithinTolerance({At(i, 0).Coordinate, j.Handle1, j.Handle2, At(i, 6).Coordinate}, aOriginal, aReversed,
                         aBudget)) {
      ++i;
      continue;
    }
    At(i, 1).Coordinate = j.Handle1;
    At(i, 1).MarkReal();
    At(i, 2).Coordinate = j.Handle2;
    At(i, 2).MarkReal();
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
  const double tol = std::clamp(aTolerance, 0.25, 500.0);
  // The outline may move by the tolerance at most: joins and clean-ups get
  // what the redundant-point pass at the end (0.25) leaves, every join is
  // measured against the run as it was (joins of joined curves cannot add
  // up), and a clean-up that would go further is not taken.
  double budget = tol - kFinalCleanUp;
  const TOutlineSegment original = *this;
  TOutlineSegment copy(fBezierCurve);
  bool useCopy = false;
  for (int attempt = 0; attempt < 3 && budget > 0; ++attempt) {
    copy.Assign(original);
    auto merge = [&](double aTol, bool aReversed) {
      return fBezierCurve == bcQuadraticTTF ? copy.MergeQuadratics(aTol, budget, original, aReversed)
                                            : copy.MergeCubics(aTol, budget, original, aReversed);
    };
    std::reverse(copy.Points.begin(), copy.Points.end());
    const bool merged = merge(tol, true);
    std::reverse(copy.Points.begin(), copy.Points.end());
    if (merged)
      merge(tol / 2, false);
    copy.CleanUp();
    const double deviation = RunDeviation(copy.Points, original.Points, fBezierCurve);
    if (deviation <= budget) {
      useCopy = true;
      break;
    }
    budget -= deviation - budget + 0.05 * tol;
  }
  CleanUp();
  if (RunDeviation(Points, original.Points, fBezierCurve) > std::max(budget, 0.0))
    Assign(original);
  if (useCopy && copy.Count() < Count())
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
    if (!Segments[0]->IsEmpty())
      Segments[0]->AddFirst();
  } else if (Segments.size() > 1 && !Segments.back()->IsEmpty() && aContour.Closed()) {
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
