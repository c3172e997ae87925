/*
 * Combines closed font contours by union, intersection or exclusion and cuts them along a line.
 * Contours become line and curve segments, and TArrangement splits those where they meet, groups
 * coincident pieces and finds the winding number on both sides of each group. Classify keeps the
 * pieces that separate a kept area from a dropped one, and Link joins them into closed contours,
 * so Build has to run before either. A separate set of tests for inside, outline and direction
 * works on a flattened polygon that each contour caches. Long loops call CheckTimeout, which ends
 * the work by an exception.
 */
#include "fontengine/geometry/contourmsi.h"

#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/intersecting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <unordered_map>

namespace qv::fontengine {

// Limits from 1 to 4999 ms pass unchanged and the rest become 5000: 200 stays 200, while 0 and
// 9000 both give 5000.
uint64_t MSITimeLimit(uint64_t aTimeout) { return aTimeout >= 1 && aTimeout <= 4999 ? aTimeout : 5000; }

namespace {
// Null selects the steady clock. Atomic, so the source can be replaced while another thread reads
// the time.
std::atomic<TMSITimeSource> gTimeSource{nullptr};
}

void SetMSITimeSource(TMSITimeSource aSource) { gTimeSource.store(aSource); }

std::chrono::steady_clock::time_point MSINow() {
  // Loaded once, so that the test for null and the call use the same pointer even if the source is
  // replaced in between.
  const TMSITimeSource source = gTimeSource.load();
  return source ? source() : std::chrono::steady_clock::now();
}

void TMSIClock::Check() const {
  // Elapsed time is cut to whole milliseconds and must exceed the limit: with a limit of 5000 the
  // exception comes from 5001 on.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(MSINow() - fStart).count();
  if (static_cast<uint64_t>(elapsed) > fLimit)
    throw Exception(kMSITimeoutE8140);
}

namespace {

// Points closer than this (in both coordinates) are one vertex of the
// crossing graph: font coordinates are whole or close to it, and the
// crossing searches find their points to a few thousandths.
constexpr double kSnap = 0.005;
// Chords per curve in the flattened polygon. The crossing graph keeps the real curves, so this
// affects the precision of the inside, outline and direction tests alone.
constexpr int kFlattenSteps = 32;

using TPts = std::array<TCoordinatePoint, 4>;

TCoordinatePoint Lerp(const TCoordinatePoint& a, const TCoordinatePoint& b, double t) {
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
}

// Positive when b points counter-clockwise from a, with Y pointing up; the turn and side rules
// below rest on this sign.
double Cross(const TCoordinatePoint& a, const TCoordinatePoint& b) { return a.X * b.Y - a.Y * b.X; }
TCoordinatePoint Sub(const TCoordinatePoint& a, const TCoordinatePoint& b) { return {a.X - b.X, a.Y - b.Y}; }

bool Near(const TCoordinatePoint& a, const TCoordinatePoint& b, double aMargin = kSnap) {
  return std::fabs(a.X - b.X) < aMargin && std::fabs(a.Y - b.Y) < aMargin;
}

// Repeated interpolation between neighbours, one point fewer each round. For a quadratic (0,0),
// (10,20), (20,0) at t = 0.5 the first round gives (5,10), (15,10) and the second (10,10).
TCoordinatePoint Eval(const TPts& p, int aDeg, double t) {
  TPts q = p;
  for (int k = aDeg; k > 0; --k)
    for (int i = 0; i < k; ++i)
      q[static_cast<size_t>(i)] = Lerp(q[static_cast<size_t>(i)], q[static_cast<size_t>(i + 1)], t);
  return q[0];
}

// The differences of neighbouring control points are the control points of a curve one degree
// lower; its value times aDeg is the derivative.
TCoordinatePoint Deriv(const TPts& p, int aDeg, double t) {
  TPts d{};
  for (int i = 0; i < aDeg; ++i)
    d[static_cast<size_t>(i)] = Sub(p[static_cast<size_t>(i + 1)], p[static_cast<size_t>(i)]);
  const TCoordinatePoint v = aDeg == 1 ? d[0] : Eval(d, aDeg - 1, t);
  return {v.X * aDeg, v.Y * aDeg};
}

// de Casteljau: the curve's points before and after t.
void SplitAt(const TPts& p, int aDeg, double t, TPts& aLeft, TPts& aRight) {
  TPts q = p;
  aLeft[0] = q[0];
  aRight[static_cast<size_t>(aDeg)] = q[static_cast<size_t>(aDeg)];
  for (int k = aDeg; k > 0; --k) {
    for (int i = 0; i < k; ++i)
      q[static_cast<size_t>(i)] = Lerp(q[static_cast<size_t>(i)], q[static_cast<size_t>(i + 1)], t);
    // After each round the first live point belongs to the left part and the last one to the right
    // part. For degree 2 the rounds fill aLeft[1] and aRight[1], then aLeft[2] and aRight[0],
    // which are the same shared point.
    aLeft[static_cast<size_t>(aDeg - k + 1)] = q[0];
    aRight[static_cast<size_t>(k - 1)] = q[static_cast<size_t>(k - 1)];
  }
}

TPts Reversed(const TPts& p, int aDeg) {
  TPts r{};
  for (int i = 0; i <= aDeg; ++i)
    r[static_cast<size_t>(i)] = p[static_cast<size_t>(aDeg - i)];
  return r;
}

// One segment of a working contour: degree 1 (line), 2 or 3.
struct TSeg {
  // Also the index of the last point in P; entries beyond it are unused.
  int Deg = 1;
  TPts P{};
  int32_t Contour = 0;  // -1 for a cut line
  // Kept for lines too: a result made of lines alone takes its curve kind from here.
  TBezierCurve Kind = bcQuadraticTTF;
  // Set when the end is a midpoint that Assign inserted, so LoopContour may leave it out again.
  bool VirtualStart = false, VirtualEnd = false;
  TDoubleRect Box;
};

// A Bezier curve stays within the hull of its control points, so this box can be larger than the
// curve but not smaller.
TDoubleRect ControlBox(const TPts& p, int aDeg) {
  TDoubleRect r{p[0].X, p[0].Y, p[0].X, p[0].Y};
  for (int i = 1; i <= aDeg; ++i) {
    const auto& q = p[static_cast<size_t>(i)];
    r.Left = std::min(r.Left, q.X);
    r.Right = std::max(r.Right, q.X);
    r.Top = std::min(r.Top, q.Y);
    r.Bottom = std::max(r.Bottom, q.Y);
  }
  return r;
}

bool BoxesOverlap(const TDoubleRect& a, const TDoubleRect& b) {
  // Widened by kSnap, so that segments which merely touch are still tested against each other.
  return a.Left <= b.Right + kSnap && b.Left <= a.Right + kSnap && a.Top <= b.Bottom + kSnap &&
         b.Top <= a.Bottom + kSnap;
}

// The segments from one on-curve point to the next; spans that fit no curve
// of the contour's kind become lines between their on-curve ends.
void BuildSegments(const TContourMSI& c, int32_t aIndex, std::vector<TSeg>& aOut) {
  const int32_t n = c.Count();
  int32_t s = -1;
  // The walk has to begin at an on-curve point; a contour without one yields no segments.
  for (int32_t i = 0; i < n && s < 0; ++i)
    if (c.Items(i).OnCurve)
      s = i;
  if (s < 0)
    return;
  int32_t i = s;
  // The walk normally ends when it is back at s; the guard bounds it by the number of points. With
  // a single on-curve point, j comes round to i and the one segment starts and ends there.
  for (int32_t guard = 0; guard <= n; ++guard) {
    int32_t j = i, offs = 0;
    for (int32_t k = 1; k <= n; ++k) {
      j = (i + k) % n;
      if (c.Items(j).OnCurve)
        break;
      ++offs;
    }
    TSeg seg;
    seg.Contour = aIndex;
    seg.Kind = c.BezierCurve();
    seg.P[0] = c.Items(i).Coordinate;
    seg.VirtualStart = c.Items(i).IsVirtual();
    seg.VirtualEnd = c.Items(j).IsVirtual();
    // The number of off-curve points must suit the contour's kind: one for quadratic, two for
    // cubic. Assign splits longer quadratic runs beforehand, so those do not fall through to a
    // line.
    if (offs == 1 && c.BezierCurve() == bcQuadraticTTF) {
      seg.Deg = 2;
      seg.P[1] = c.Items((i + 1) % n).Coordinate;
    } else if (offs == 2 && c.BezierCurve() == bcCubicCFF) {
      seg.Deg = 3;
      seg.P[1] = c.Items((i + 1) % n).Coordinate;
      seg.P[2] = c.Items((i + 2) % n).Coordinate;
    } else {
      seg.Deg = 1;
    }
    seg.P[static_cast<size_t>(seg.Deg)] = c.Items(j).Coordinate;
    seg.Box = ControlBox(seg.P, seg.Deg);
    aOut.push_back(seg);
    i = j;
    if (i == s)
      break;
  }
}

// Vertices of the crossing graph, found again by position.
class TVertexTable {
public:
  int32_t Get(const TCoordinatePoint& p, bool aVirtual) {
    // Cells are 4 * kSnap = 0.02 wide, and points within kSnap may lie on two sides of a cell
    // border, so the neighbours are searched too. X = 0.019 is in cell 0 and 0.021 in cell 1, yet
    // they are one vertex.
    const int64_t cx = Cell(p.X), cy = Cell(p.Y);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy) {
        auto it = fCells.find(Key(cx + dx, cy + dy));
        if (it == fCells.end())
          continue;
        for (int32_t v : it->second)
          if (Near(Points[static_cast<size_t>(v)], p)) {
            // A vertex stays virtual only while all its users are virtual; one real point or
            // crossing makes it real for good.
            if (!aVirtual)
              Virtual[static_cast<size_t>(v)] = false;
            // The stored position wins, and the caller's slightly different point is not kept.
            // AddEdge later moves the edge ends to the stored position.
            return v;
          }
      }
    const auto v = static_cast<int32_t>(Points.size());
    Points.push_back(p);
    Virtual.push_back(aVirtual);
    Crossing.push_back(false);
    fCells[Key(cx, cy)].push_back(v);
    return v;
  }

  std::vector<TCoordinatePoint> Points;
  std::vector<bool> Virtual;
  // Set by SplitSegment. Link uses it to count the contours that took part in a crossing,
  // CutPieces to recognise loose line ends.
  std::vector<bool> Crossing;

private:
  static int64_t Cell(double v) {
    const double c = std::floor(v / (4 * kSnap));
    // The clamp comes before the cast because converting a double outside the range of int64_t is
    // undefined.
    return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
  }
  // Wrapping arithmetic: far-out cells may share a key, never overflow.
  static uint64_t Key(int64_t x, int64_t y) {
    // A shared key just makes a bucket longer, since Get still compares the coordinates.
    return static_cast<uint64_t>(x) * 1000003u + static_cast<uint64_t>(y);
  }
  std::unordered_map<uint64_t, std::vector<int32_t>> fCells;
};

// A place to split a segment: the parameter on that segment and the crossing point. Both segments
// of a crossing store the same P, so both arrive at the same vertex.
struct TCut {
  double T;
  TCoordinatePoint P;
};

// Parameter of the foot of the perpendicular, not limited to 0..1: for (0,0)-(10,0) and q = (4,3)
// it is 0.4. A line of no length gives 0.
double ProjectOnLine(const TPts& p, const TCoordinatePoint& q) {
  const TCoordinatePoint d = Sub(p[1], p[0]);
  const double len2 = d.X * d.X + d.Y * d.Y;
  return len2 > 0 ? ((q.X - p[0].X) * d.X + (q.Y - p[0].Y) * d.Y) / len2 : 0;
}

void AddCut(const TSeg& s, std::vector<TCut>& aCuts, double t, const TCoordinatePoint& p) {
  // Written as a negation so that a t that is not a number is dropped as well. Cuts near an end
  // are dropped because the segment already has a vertex there.
  if (!(t > -1e-6 && t < 1 + 1e-6) || Near(p, s.P[0]) || Near(p, s.P[static_cast<size_t>(s.Deg)]))
    return;
  aCuts.push_back({std::clamp(t, 0.0, 1.0), p});
}

// The end points of one segment that lie on a line segment.
void EndsOnLine(const TSeg& aLine, const TSeg& s, std::vector<TCut>& aLineCuts) {
  for (const TCoordinatePoint& q : {s.P[0], s.P[static_cast<size_t>(s.Deg)]}) {
    const double t = ProjectOnLine(aLine.P, q);
    // The line's own ends are left out, as a cut there would split nothing.
    if (t <= 0 || t >= 1)
      continue;
    if (Near(Lerp(aLine.P[0], aLine.P[1], t), q))
      AddCut(aLine, aLineCuts, t, q);
  }
}

TBezierQuadratic AsQuadratic(const TSeg& s) { return {s.P[0], s.P[1], s.P[2]}; }
TBezierCubic AsCubic(const TSeg& s) { return {s.P[0], s.P[1], s.P[2], s.P[3]}; }
TLineDouble AsLine(const TSeg& s) { return {s.P[0], s.P[1]}; }

void LineLine(const TSeg& a, const TSeg& b, std::vector<TCut>& ca, std::vector<TCut>& cb) {
  const TCoordinatePoint d1 = Sub(a.P[1], a.P[0]), d2 = Sub(b.P[1], b.P[0]);
  const double den = Cross(d1, d2);
  const double scale = std::hypot(d1.X, d1.Y) * std::hypot(d2.X, d2.Y);
  // The cross product is the product of the lengths times the sine of the angle, so the limit is
  // relative to size. Parallel lines and lines of no length fail the test and are left to
  // EndsOnLine.
  if (std::fabs(den) > 1e-9 * scale) {
    const TCoordinatePoint w = Sub(b.P[0], a.P[0]);
    // Solves a.P[0] + t * d1 = b.P[0] + u * d2. For (0,0)-(10,0) and (5,-5)-(5,5), den is 100 and
    // w is (5,-5), so t = u = 0.5.
    const double t = Cross(w, d2) / den, u = Cross(w, d1) / den;
    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) {
      const TCoordinatePoint p = Lerp(a.P[0], a.P[1], t);
      AddCut(a, ca, t, p);
      AddCut(b, cb, u, p);
    }
  }
  // Finds T-joints and overlaps on one line. (0,0)-(10,0) and (4,0)-(14,0) are cut at X = 4 and X
  // = 10, which leaves the piece 4 to 10 in both, ready for GroupEdges to pair.
  EndsOnLine(a, b, ca);
  EndsOnLine(b, a, cb);
}

void LineCurve(const TSeg& aLine, const TSeg& aCurve, std::vector<TCut>& cLine, std::vector<TCut>& cCurve) {
  TIntersectingLineBezier m;
  if (aCurve.Deg == 2)
    TIntersecting::IntersectingBezierWithDoubleLine(AsQuadratic(aCurve), AsLine(aLine), nullptr, nullptr, m);
  else
    TIntersecting::IntersectingBezierCubicWithDoubleLine(AsCubic(aCurve), AsLine(aLine), nullptr, nullptr, m);
  for (const auto& match : m.Match) {
    AddCut(aCurve, cCurve, match.CrossT, match.CrossPoint);
    // The match carries the parameter on the curve; the one on the line comes from projecting the
    // crossing point.
    AddCut(aLine, cLine, ProjectOnLine(aLine.P, match.CrossPoint), match.CrossPoint);
  }
  EndsOnLine(aLine, aCurve, cLine);
}

void CurveCurve(const TSeg& a, const TSeg& b, std::vector<TCut>& ca, std::vector<TCut>& cb) {
  TIntersectingBeziers m;
  // The degree of a decides for both curves, because Build refuses a mix of quadratic and cubic
  // segments before it looks for crossings.
  if (a.Deg == 2)
    TIntersecting::IntersectingBeziers(AsQuadratic(a), AsQuadratic(b), nullptr, nullptr, m);
  else
    TIntersecting::IntersectingBeziersCubic(AsCubic(a), AsCubic(b), nullptr, nullptr, m);
  for (const auto& match : m.Match) {
    AddCut(a, ca, match.CrossT1, match.CrossPoint);
    AddCut(b, cb, match.CrossT2, match.CrossPoint);
  }
}

// Sends the pair to the search for its degrees. When b alone is a line, the segments and their cut
// lists are swapped together, so ca still receives the cuts of a.
void Intersect(const TSeg& a, const TSeg& b, std::vector<TCut>& ca, std::vector<TCut>& cb) {
  if (!BoxesOverlap(a.Box, b.Box))
    return;
  if (a.Deg == 1 && b.Deg == 1)
    LineLine(a, b, ca, cb);
  else if (a.Deg == 1)
    LineCurve(a, b, ca, cb);
  else if (b.Deg == 1)
    LineCurve(b, a, cb, ca);
  else
    CurveCurve(a, b, ca, cb);
}

// One piece of a segment between two vertices of the crossing graph.
struct TEdge {
  // Vertex indexes. P[0] and P[Deg] hold exactly the positions of these vertices, so neighbouring
  // edges join without a gap.
  int32_t From = 0, To = 0;
  int Deg = 1;
  TPts P{};
  int32_t Contour = 0;
  TBezierCurve Kind = bcQuadraticTTF;
  // Index into fGroups, or -1 until GroupEdges has placed the edge.
  int32_t Group = -1;
};

TCoordinatePoint StartTangent(const TEdge& e, bool aReversed) {
  const TPts p = aReversed ? Reversed(e.P, e.Deg) : e.P;
  TCoordinatePoint d = Deriv(p, e.Deg, 0);
  // The derivative vanishes when the control point lies on the end point; a short chord of the
  // curve then gives the direction.
  if (std::hypot(d.X, d.Y) < 1e-9)
    d = Sub(Eval(p, e.Deg, 0.01), p[0]);
  return d;
}

TCoordinatePoint EndTangent(const TEdge& e, bool aReversed) {
  const TPts p = aReversed ? Reversed(e.P, e.Deg) : e.P;
  TCoordinatePoint d = Deriv(p, e.Deg, 1);
  // The same substitute as in StartTangent, taken just before the end.
  if (std::hypot(d.X, d.Y) < 1e-9)
    d = Sub(p[static_cast<size_t>(e.Deg)], Eval(p, e.Deg, 0.99));
  return d;
}

// Counter-clockwise angle from aFrom to aTo in (0, 2 pi].
double TurnAngle(const TCoordinatePoint& aFrom, const TCoordinatePoint& aTo) {
  double a = std::atan2(Cross(aFrom, aTo), aFrom.X * aTo.X + aFrom.Y * aTo.Y);
  // Clockwise angles come out negative and gain a full turn: from (1,0) to (0,-1) is 3/2 pi. An
  // angle of zero becomes 2 pi, so running straight back along the incoming edge is Link's last
  // choice.
  if (a <= 1e-12)
    a += 2 * M_PI;
  return a;
}

// Signed crossings of the ray from aM (to +X when aHorizontal, else to +Y)
// with one edge: +1 where the edge has the ray's start on its right-hand
// side, as a clockwise contour seen from inside. The monotone piece that
// contains aSkipT is left out (the edge the ray starts on).
int32_t RayCrossings(const TEdge& e, const TCoordinatePoint& aM, bool aHorizontal, double aSkipT) {
  // u runs along the ray and v across it, so one body of code serves both ray directions.
  auto u = [aHorizontal](const TCoordinatePoint& p) { return aHorizontal ? p.X : p.Y; };
  auto v = [aHorizontal](const TCoordinatePoint& p) { return aHorizontal ? p.Y : p.X; };
  const double mu = u(aM), mv = v(aM);
  double vmin = v(e.P[0]), vmax = vmin, umax = u(e.P[0]);
  for (int i = 1; i <= e.Deg; ++i) {
    vmin = std::min(vmin, v(e.P[static_cast<size_t>(i)]));
    vmax = std::max(vmax, v(e.P[static_cast<size_t>(i)]));
    umax = std::max(umax, u(e.P[static_cast<size_t>(i)]));
  }
  // The control points bound the curve, so an edge wholly beside or behind the ray is dismissed
  // without solving anything.
  if (mv < vmin || mv > vmax || umax <= mu)
    return 0;
  // Breaks where the curve turns in v.
  std::array<double, 4> ts{0, 1, 1, 1};
  size_t nts = 1;
  auto addRoot = [&](double t) {
    // Breaks at the very ends add no piece. At most two are taken, which leaves the last slot for
    // the closing 1.
    if (nts < 3 && t > 1e-9 && t < 1 - 1e-9)
      ts[nts++] = t;
  };
  if (e.Deg == 2) {
    // Zero of the derivative in v. For v values 0, 10, 0 den is -20 and the turn is at -10 / -20 =
    // 0.5.
    const double den = v(e.P[0]) - 2 * v(e.P[1]) + v(e.P[2]);
    if (std::fabs(den) > 1e-12)
      addRoot((v(e.P[0]) - v(e.P[1])) / den);
  } else if (e.Deg == 3) {
    const double A = v(e.P[1]) - v(e.P[0]), B = v(e.P[2]) - v(e.P[1]), C = v(e.P[3]) - v(e.P[2]);
    // Coefficients of a third of the cubic's derivative, a*t^2 + b*t + c. When a is nearly zero
    // the equation is linear and has the single root -c / b.
    const double a = A - 2 * B + C, b = 2 * (B - A), c = A;
    if (std::fabs(a) > 1e-12) {
      const double disc = b * b - 4 * a * c;
      if (disc >= 0) {
        const double r = std::sqrt(disc);
        addRoot((-b - r) / (2 * a));
        addRoot((-b + r) / (2 * a));
      }
    } else if (std::fabs(b) > 1e-12) {
      addRoot(-c / b);
    }
  }
  // A negative a yields the larger root first, but the pieces must run in rising t.
  if (nts == 3 && ts[1] > ts[2])
    std::swap(ts[1], ts[2]);
  ts[nts++] = 1;
  int32_t count = 0;
  TCoordinatePoint prev = e.P[0];
  for (size_t k = 0; k + 1 < nts; ++k) {
    const double ta = ts[k], tb = ts[k + 1];
    // The stored end point is used instead of an evaluated one, so that the next edge starts at
    // exactly the same v.
    const TCoordinatePoint next = tb >= 1 ? e.P[static_cast<size_t>(e.Deg)] : Eval(e.P, e.Deg, tb);
    const double va = v(prev), vb = v(next);
    // Callers pass 0.5 for edges of the group the ray starts on; -1 lies in no piece and skips
    // nothing.
    const bool skip = aSkipT > ta && aSkipT < tb;
    // The lower end counts and the upper one does not, so a ray through a vertex between two
    // rising edges meets one of them, not both or neither.
    if (!skip && ((va <= mv && mv < vb) || (vb <= mv && mv < va))) {
      double crossU;
      if (e.Deg == 1) {
        crossU = u(prev) + (u(next) - u(prev)) * (mv - va) / (vb - va);
      } else {
        // The piece is monotone in v and holds exactly one crossing, so bisection finds it; 48
        // halvings bring the parameter close to the precision of a double.
        double lo = ta, hi = tb;
        const bool rising = vb > va;
        for (int it = 0; it < 48; ++it) {
          const double mid = (lo + hi) / 2;
          if ((v(Eval(e.P, e.Deg, mid)) < mv) == rising)
            lo = mid;
          else
            hi = mid;
        }
        crossU = u(Eval(e.P, e.Deg, (lo + hi) / 2));
      }
      if (crossU > mu)
        count += aHorizontal ? (vb < va ? 1 : -1) : (vb > va ? 1 : -1);
    }
    prev = next;
  }
  return count;
}

// w is the winding number of an area: two clockwise contours on top of each other give 2, a
// clockwise one with a counter-clockwise hole gives 0. Where three of one direction overlap,
// intersection keeps the area and exclusion drops it.
bool Keeps(TMSIOperation aOperation, int32_t w) {
  switch (aOperation) {
  case opUnion:
    return w != 0;
  case opIntersection:
    return std::abs(w) >= 2;
  case opExclusion:
    return std::abs(w) == 1;
  }
  return false;
}

struct TKept {
  // Index into TArrangement::Edges; with Reversed set the edge is run from To to From.
  int32_t Edge;
  bool Reversed;
};

// The crossing graph of a set of segments: the pieces between crossings,
// coincident pieces grouped.
class TArrangement {
public:
  // The list is held by reference for its clocks and must outlive this object.
  TArrangement(std::vector<TSeg> aSegs, const TContourMSIList& aList) : fSegs(std::move(aSegs)), fList(aList) {}

  void Build() {
    // A point that is not a number has no side to decide by.
    for (const TSeg& s : fSegs)
      for (int i = 0; i <= s.Deg; ++i)
        if (!std::isfinite(s.P[static_cast<size_t>(i)].X) || !std::isfinite(s.P[static_cast<size_t>(i)].Y))
          throw Exception(kMSITooComplexE8132);
    // All segment ends enter the table before any crossing does, so a crossing within kSnap of an
    // original point takes that point's position and not the reverse.
    for (const TSeg& s : fSegs) {
      fVertices.Get(s.P[0], s.VirtualStart);
      fVertices.Get(s.P[static_cast<size_t>(s.Deg)], s.VirtualEnd);
    }
    // A quadratic curve never meets a cubic one, wherever the two lie.
    const bool quadratic = std::any_of(fSegs.begin(), fSegs.end(), [](const TSeg& s) { return s.Deg == 2; });
    const bool cubic = std::any_of(fSegs.begin(), fSegs.end(), [](const TSeg& s) { return s.Deg == 3; });
    if (quadratic && cubic)
      throw Exception(kMSIMixedCurves);
    // Pairs whose boxes can meet, by a sweep over the boxes' left edges.
    std::vector<size_t> order(fSegs.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // Sorted by left edge, the inner loop can stop at the first box that begins beyond the right
    // edge of the current one.
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return fSegs[a].Box.Left < fSegs[b].Box.Left; });
    std::vector<std::vector<TCut>> cuts(fSegs.size());
    for (size_t i = 0; i < order.size(); ++i) {
      fList.CheckTimeout();
      const size_t a = order[i];
      for (size_t j = i + 1; j < order.size() && fSegs[order[j]].Box.Left <= fSegs[a].Box.Right + kSnap; ++j) {
        const size_t b = order[j];
        // The lower index goes first whatever the sweep order, so a pair is computed the same way
        // each time.
        Intersect(fSegs[std::min(a, b)], fSegs[std::max(a, b)], cuts[std::min(a, b)], cuts[std::max(a, b)]);
      }
    }
    for (size_t a = 0; a < fSegs.size(); ++a)
      SplitSegment(fSegs[a], cuts[a]);
    // Grouping and bands store edge indexes, so they have to follow the splitting of all segments.
    GroupEdges();
    BuildBands(fBandsX, true);
    BuildBands(fBandsY, false);
  }

  // Winding on both sides of an edge group: aPlus on the ray's side
  // (+X or +Y from the middle), aMinus on the other; aHorizontal tells the ray.
  void Winding(int32_t aGroup, bool aOnlyContours, int32_t& aPlus, int32_t& aMinus, bool& aHorizontal) const {
    // The edges of a group have the same shape, so the first one stands for the group; its middle
    // lies away from vertices where edges meet.
    const TEdge& e = Edges[static_cast<size_t>(fGroups[static_cast<size_t>(aGroup)].front())];
    const TCoordinatePoint m = Eval(e.P, e.Deg, 0.5);
    const TCoordinatePoint t = Deriv(e.P, e.Deg, 0.5);
    // The ray is chosen to cross the edge at 45 degrees or steeper, so that it does not run along
    // the edge it starts on.
    aHorizontal = std::fabs(t.Y) >= std::fabs(t.X);
    aPlus = 0;
    const TBands& bands = aHorizontal ? fBandsX : fBandsY;
    // One band is enough: BuildBands lists an edge in each band that its control points span.
    for (int32_t i : bands.Items[static_cast<size_t>(bands.Band(aHorizontal ? m.Y : m.X))]) {
      const TEdge& f = Edges[static_cast<size_t>(i)];
      if (aOnlyContours && f.Contour < 0)
        continue;
      // The pieces on which the ray starts are left out, because rounding would otherwise decide
      // whether they count. Their effect is added below through Sign.
      aPlus += RayCrossings(f, m, aHorizontal, f.Group == aGroup ? 0.5 : -1);
    }
    // Stepping over the group changes the winding by the sum of its signs. With two coincident
    // downward edges and aPlus = 0, aMinus is 2. A cut line bounds no area, so both sides stay
    // equal.
    aMinus = aPlus;
    if (e.Contour < 0)
      return;
    for (int32_t i : fGroups[static_cast<size_t>(aGroup)])
      aMinus += Sign(Edges[static_cast<size_t>(i)], false, aHorizontal);
  }

  // +1 when the edge (run as given) has the ray's start side on its right.
  static int32_t Sign(const TEdge& e, bool aReversed, bool aHorizontal) {
    TCoordinatePoint d = Deriv(e.P, e.Deg, 0.5);
    if (aReversed)
      d = {-d.X, -d.Y};
    return aHorizontal ? (d.Y < 0 ? 1 : -1) : (d.X > 0 ? 1 : -1);
  }

  // The kept pieces for an operation: each group between a kept area and a
  // dropped one, run with the kept area on its right (positive winding) or
  // left (negative winding).
  void Classify(TMSIOperation aOperation, std::vector<TKept>& aPositive, std::vector<TKept>& aNegative) const {
    for (size_t g = 0; g < fGroups.size(); ++g) {
      fList.CheckTimeout();
      const int32_t first = fGroups[g].front();
      const TEdge& e = Edges[static_cast<size_t>(first)];
      if (e.Contour < 0)
        continue;
      int32_t plus = 0, minus = 0;
      bool horizontal = true;
      Winding(static_cast<int32_t>(g), true, plus, minus, horizontal);
      const bool inPlus = Keeps(aOperation, plus), inMinus = Keeps(aOperation, minus);
      // Both sides kept or both dropped means no boundary here. Two clockwise squares side by side
      // have winding 1 on either side of their common edge, so union removes it and they merge.
      if (inPlus == inMinus)
        continue;
      // Exactly one side is kept at this point, and w is the winding of that side.
      const int32_t w = inMinus ? minus : plus;
      // Positive areas lie on the right: on the minus side that is sign +1.
      const int32_t wanted = (inMinus ? 1 : -1) * (w > 0 ? 1 : -1);
      const bool reversed = Sign(e, false, horizontal) != wanted;
      (w > 0 ? aPositive : aNegative).push_back({first, reversed});
    }
  }

  // Pieces of the cut line inside the contours, in both directions.
  bool CutPieces(std::vector<TKept>& aPositive, std::vector<TKept>& aNegative,
                 const TCoordinatePoint& aLineStart, const TCoordinatePoint& aLineEnd) const {
    bool any = false;
    for (size_t g = 0; g < fGroups.size(); ++g) {
      const int32_t first = fGroups[g].front();
      const TEdge& e = Edges[static_cast<size_t>(first)];
      if (e.Contour >= 0)
        continue;
      // A loose end of the line that crosses nothing is no cut.
      const auto& from = fVertices.Points[static_cast<size_t>(e.From)];
      const auto& to = fVertices.Points[static_cast<size_t>(e.To)];
      // From or To may be the loose end, depending on which end of the line the piece belongs to.
      // Without this test, a line that stops inside a contour would add a dangling piece.
      if ((!fVertices.Crossing[static_cast<size_t>(e.From)] && (Near(from, aLineStart) || Near(from, aLineEnd))) ||
          (!fVertices.Crossing[static_cast<size_t>(e.To)] && (Near(to, aLineStart) || Near(to, aLineEnd))))
        continue;
      int32_t plus = 0, minus = 0;
      bool horizontal = true;
      Winding(static_cast<int32_t>(g), true, plus, minus, horizontal);
      // Outside the contours, or in a hole, there is nothing to cut.
      if (plus == 0)
        continue;
      auto& list = plus > 0 ? aPositive : aNegative;
      // Run both ways, the piece can bound the part on either side of the line, which is what
      // separates the two results.
      list.push_back({first, false});
      list.push_back({first, true});
      any = true;
    }
    return any;
  }

  // Closed contours from kept pieces that all have their area on the right.
  void Link(std::vector<TKept> aKept, bool aNegative, std::vector<std::unique_ptr<TContour>>& aOut,
            int32_t& aPending) const {
    // Turning the negative pieces round puts their area on the right too, so one turning rule
    // serves both lists. LoopContour turns the finished loop back.
    if (aNegative)
      for (TKept& k : aKept)
        k.Reversed = !k.Reversed;
    auto from = [&](const TKept& k) { return k.Reversed ? Edge(k).To : Edge(k).From; };
    auto to = [&](const TKept& k) { return k.Reversed ? Edge(k).From : Edge(k).To; };
    std::unordered_map<int32_t, std::vector<int32_t>> outgoing;
    for (size_t i = 0; i < aKept.size(); ++i)
      outgoing[from(aKept[i])].push_back(static_cast<int32_t>(i));
    std::vector<bool> used(aKept.size(), false);
    for (size_t start = 0; start < aKept.size(); ++start) {
      if (used[start])
        continue;
      fList.CheckTimeout();
      used[start] = true;
      std::vector<int32_t> loop{static_cast<int32_t>(start)};
      // Degree equals the points an edge adds: its start plus its off-curve points, so 1 for a
      // line and 3 for a cubic.
      int32_t points = Edge(aKept[start]).Deg;
      bool crossing = fVertices.Crossing[static_cast<size_t>(from(aKept[start]))];
      size_t cur = start;
      for (;;) {
        const int32_t v = to(aKept[cur]);
        crossing = crossing || fVertices.Crossing[static_cast<size_t>(v)];
        // Direction back along the incoming edge, from which the turns to the candidates are
        // measured.
        const TCoordinatePoint back = [&] {
          const TCoordinatePoint d = EndTangent(Edge(aKept[cur]), aKept[cur].Reversed);
          return TCoordinatePoint{-d.X, -d.Y};
        }();
        int32_t best = -1;
        double bestAngle = 0, bestSecond = 0;
        auto it = outgoing.find(v);
        if (it != outgoing.end())
          for (int32_t c : it->second) {
            // The starting piece stays a candidate although it is used, because choosing it is
            // what closes the loop.
            if (used[static_cast<size_t>(c)] && c != static_cast<int32_t>(start))
              continue;
            const TKept& k = aKept[static_cast<size_t>(c)];
            // The smallest counter-clockwise angle from back is the sharpest right turn. Arriving
            // along (1,0), an exit to (0,-1) measures pi/2 and one to (0,1) 3/2 pi, so the first
            // is taken. Contours that touch in one vertex thereby come apart.
            const double angle = TurnAngle(back, StartTangent(Edge(k), k.Reversed));
            const TPts p = k.Reversed ? Reversed(Edge(k).P, Edge(k).Deg) : Edge(k).P;
            // Curves can leave a vertex with the same tangent; the direction to a point a little
            // further along then decides.
            const double second = TurnAngle(back, Sub(Eval(p, Edge(k).Deg, 0.1), p[0]));
            if (best < 0 || angle < bestAngle - 1e-9 || (angle < bestAngle + 1e-9 && second < bestSecond)) {
              best = c;
              bestAngle = angle;
              bestSecond = second;
            }
          }
        // No unused piece leaves this vertex, so the loop cannot be closed.
        if (best < 0)
          throw Exception(kMSITooComplexE8132);
        if (best == static_cast<int32_t>(start))
          break;
        used[static_cast<size_t>(best)] = true;
        loop.push_back(best);
        points += Edge(aKept[static_cast<size_t>(best)]).Deg;
        if (points > kMSIMaxContourPoints)
          throw Exception(kMSITooComplexE8137);
        cur = static_cast<size_t>(best);
      }
      // Loops that pass no crossing are not counted. The count runs on across the calls for
      // positive and negative pieces.
      if (crossing && ++aPending > kMSIMaxPendingContours)
        throw Exception(kMSITooComplexE8131);
      aOut.push_back(LoopContour(aKept, loop, aNegative));
    }
  }

  std::vector<TEdge> Edges;

private:
  // The edges by the bands of Y (rays along X) or of X (rays along Y) they span.
  struct TBands {
    double Min = 0, Step = 1;
    int32_t N = 1;
    std::vector<std::vector<int32_t>> Items;
    int32_t Band(double v) const {
      // The result is held within 0 and N - 1 and does not fall as v rises, which the loop from
      // Band(a) to Band(b) in BuildBands needs.
      const double b = std::floor((v - Min) / Step);
      if (!(b >= 0))  // also a value that overflowed to no number
        return 0;
      return b >= N ? N - 1 : static_cast<int32_t>(b);
    }
  };

  void BuildBands(TBands& aBands, bool aAlongX) const {
    double lo = 0, hi = 0;
    auto range = [aAlongX](const TEdge& e, double& aLo, double& aHi) {
      aLo = aHi = aAlongX ? e.P[0].Y : e.P[0].X;
      for (int i = 1; i <= e.Deg; ++i) {
        const double v = aAlongX ? e.P[static_cast<size_t>(i)].Y : e.P[static_cast<size_t>(i)].X;
        aLo = std::min(aLo, v);
        aHi = std::max(aHi, v);
      }
    };
    for (size_t i = 0; i < Edges.size(); ++i) {
      double a = 0, b = 0;
      range(Edges[i], a, b);
      lo = i == 0 ? a : std::min(lo, a);
      hi = i == 0 ? b : std::max(hi, b);
    }
    // About four edges per band, between 1 and 4096 bands: 400 edges give 100.
    aBands.N = static_cast<int32_t>(std::clamp<size_t>(Edges.size() / 4, 1, 4096));
    aBands.Min = lo;
    // Edges without any extent get a step of 1, which avoids a division by zero in Band.
    aBands.Step = hi > lo ? (hi - lo) / aBands.N : 1;
    aBands.Items.assign(static_cast<size_t>(aBands.N), {});
    for (size_t i = 0; i < Edges.size(); ++i) {
      double a = 0, b = 0;
      range(Edges[i], a, b);
      // The range comes from control points, so it covers the whole curve; an edge may be listed
      // in several bands.
      for (int32_t k = aBands.Band(a); k <= aBands.Band(b); ++k)
        aBands.Items[static_cast<size_t>(k)].push_back(static_cast<int32_t>(i));
    }
  }

  const TEdge& Edge(const TKept& k) const { return Edges[static_cast<size_t>(k.Edge)]; }

  void SplitSegment(const TSeg& s, std::vector<TCut>& aCuts) {
    // The walk splits off pieces from the front, so cuts have to come in rising T.
    std::sort(aCuts.begin(), aCuts.end(), [](const TCut& a, const TCut& b) { return a.T < b.T; });
    const int32_t end = fVertices.Get(s.P[static_cast<size_t>(s.Deg)], s.VirtualEnd);
    int32_t prev = fVertices.Get(s.P[0], s.VirtualStart);
    TPts rest = s.P;
    double tPrev = 0;
    for (const TCut& c : aCuts) {
      // Passes over cuts that repeat the previous one or fall on an end.
      if (c.T <= tPrev + 1e-9 || c.T >= 1 - 1e-9)
        continue;
      const int32_t v = fVertices.Get(c.P, false);
      fVertices.Crossing[static_cast<size_t>(v)] = true;
      // The vertex is marked as a crossing even when it coincides with a neighbour and no piece is
      // split off.
      if (v == prev || v == end)
        continue;
      TPts left{}, right{};
      // c.T refers to the whole segment, while rest begins at tPrev, so it is rescaled. After a
      // cut at 0.25, one at 0.5 becomes 0.25 / 0.75 = 1/3 of the rest.
      SplitAt(rest, s.Deg, (c.T - tPrev) / (1 - tPrev), left, right);
      AddEdge(s, prev, v, left);
      rest = right;
      prev = v;
      tPrev = c.T;
    }
    AddEdge(s, prev, end, rest);
  }

  void AddEdge(const TSeg& s, int32_t aFrom, int32_t aTo, TPts p) {
    // p is a private copy whose ends move onto the vertices. Ray counting relies on neighbouring
    // edges sharing exactly the same end.
    p[0] = fVertices.Points[static_cast<size_t>(aFrom)];
    p[static_cast<size_t>(s.Deg)] = fVertices.Points[static_cast<size_t>(aTo)];
    if (aFrom == aTo) {
      // An edge back to its own vertex is dropped when it has shrunk to a point; a curve that
      // loops out and returns is kept.
      bool flat = true;
      for (int i = 1; i < s.Deg; ++i)
        flat = flat && Near(p[static_cast<size_t>(i)], p[0]);
      if (flat)
        return;
    }
    TEdge e;
    e.From = aFrom;
    e.To = aTo;
    e.Deg = s.Deg;
    e.P = p;
    e.Contour = s.Contour;
    e.Kind = s.Kind;
    Edges.push_back(e);
  }

  static bool SameGeometry(const TEdge& a, const TEdge& b) {
    // Direction is ignored below, but a piece of the cut line never joins a contour's group, as
    // Classify and CutPieces treat the two separately.
    if (a.Deg != b.Deg || a.Contour < 0 || b.Contour < 0)
      return false;
    const TPts q = a.From == b.From ? b.P : Reversed(b.P, b.Deg);
    if (a.From != b.From && a.From != b.To)
      return false;
    for (int i = 1; i < a.Deg; ++i)
      if (!Near(a.P[static_cast<size_t>(i)], q[static_cast<size_t>(i)]))
        return false;
    return true;
  }

  void GroupEdges() {
    std::unordered_map<int64_t, std::vector<int32_t>> byEnds;
    for (size_t i = 0; i < Edges.size(); ++i) {
      TEdge& e = Edges[i];
      // The smaller vertex index goes into the upper 32 bits, so edges 3 to 7 and 7 to 3 share a
      // key.
      const int64_t key = static_cast<int64_t>(std::min(e.From, e.To)) * 0x100000000LL + std::max(e.From, e.To);
      auto& same = byEnds[key];
      for (int32_t j : same)
        if (SameGeometry(Edges[static_cast<size_t>(j)], e)) {
          e.Group = Edges[static_cast<size_t>(j)].Group;
          break;
        }
      if (e.Group < 0) {
        e.Group = static_cast<int32_t>(fGroups.size());
        fGroups.emplace_back();
      }
      fGroups[static_cast<size_t>(e.Group)].push_back(static_cast<int32_t>(i));
      same.push_back(static_cast<int32_t>(i));
    }
  }

  std::unique_ptr<TContour> LoopContour(const std::vector<TKept>& aKept, const std::vector<int32_t>& aLoop,
                                        bool aNegative) const {
    std::vector<TKept> run;
    for (int32_t i : aLoop)
      run.push_back(aKept[static_cast<size_t>(i)]);
    // Undoes the turn made in Link: both the order of the pieces and their directions are
    // reversed, so the chain stays connected.
    if (aNegative) {
      std::reverse(run.begin(), run.end());
      for (TKept& k : run)
        k.Reversed = !k.Reversed;
    }
    // The highest degree decides the kind, and lines fit into either. A loop of lines alone keeps
    // the kind of its first edge.
    int maxDeg = 1;
    for (const TKept& k : run)
      maxDeg = std::max(maxDeg, Edge(k).Deg);
    const TBezierCurve kind =
        maxDeg == 3 ? bcCubicCFF : (maxDeg == 2 ? bcQuadraticTTF : Edge(run.front()).Kind);
    struct TOut {
      TCoordinatePoint P;
      bool On;
      bool Virtual;
    };
    std::vector<TOut> pts;
    for (const TKept& k : run) {
      const TEdge& e = Edge(k);
      const TPts p = k.Reversed ? Reversed(e.P, e.Deg) : e.P;
      const int32_t v = k.Reversed ? e.To : e.From;
      // The end of an edge is not added, because the next edge starts there.
      pts.push_back({p[0], true, fVertices.Virtual[static_cast<size_t>(v)]});
      for (int i = 1; i < e.Deg; ++i)
        pts.push_back({p[static_cast<size_t>(i)], false, false});
    }
    auto contour = std::make_unique<TContour>(kind);
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
      const TOut& o = pts[i];
      if (o.On && o.Virtual && kind == bcQuadraticTTF && n > 2) {
        const TOut& before = pts[(i + n - 1) % n];
        const TOut& after = pts[(i + 1) % n];
        // A quadratic contour implies an on-curve point midway between two off-curve ones, so an
        // inserted (5,0) between (0,0) and (10,0) can go. If a split has changed a neighbour, the
        // point is no longer midway and has to stay.
        if (!before.On && !after.On && Near(MidPoint(before.P, after.P), o.P, 1e-6))
          continue;
      }
      contour->AddNewPointDouble(o.P.X, o.P.Y, o.On);
    }
    return contour;
  }

  std::vector<TSeg> fSegs;
  const TContourMSIList& fList;
  TVertexTable fVertices;
  // Indexes into Edges; the first entry of a group represents it.
  std::vector<std::vector<int32_t>> fGroups;
  TBands fBandsX, fBandsY;
};

void FlattenInto(const TContourMSI& c, std::vector<TCoordinatePoint>& aOut) {
  std::vector<TSeg> segs;
  BuildSegments(c, 0, segs);
  for (const TSeg& s : segs) {
    // The segment's end is left to the next segment. A line adds one point and a curve 32.
    aOut.push_back(s.P[0]);
    if (s.Deg > 1)
      for (int k = 1; k < kFlattenSteps; ++k)
        aOut.push_back(Eval(s.P, s.Deg, static_cast<double>(k) / kFlattenSteps));
  }
}

// Shoelace formula: the clockwise square (0,0), (0,1), (1,1), (1,0) gives -1, a counter-clockwise
// one is positive with Y up, and an empty polygon gives 0.
double PolygonArea(const std::vector<TCoordinatePoint>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& q = p[i];
    const auto& r = p[(i + 1) % p.size()];
    a += q.X * r.Y - r.X * q.Y;
  }
  return a / 2;
}

} // namespace

// --- TContourMSI ---

TTrueTypePointMSI& TContourMSI::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseListIndexError();
  return *fPoints[static_cast<size_t>(aIndex)];
}

long TContourMSI::PointRefCount(int32_t aIndex) const {
  // Called for its range check.
  Items(aIndex);
  return fPoints[static_cast<size_t>(aIndex)].use_count();
}

void TContourMSI::Assign(const TContour& aSource) {
  fPoints.clear();
  fPolygon.clear();
  fBezierCurve = aSource.BezierCurve();
  for (const TTrueTypePoint* p : aSource)
    fPoints.push_back(std::make_shared<TTrueTypePointMSI>(p->Coordinate, p->OnCurve));
  if (fBezierCurve == bcQuadraticTTF && fPoints.size() > 1) {
    // Going backwards, an insertion at i + 1 does not move the points still to be visited. Each
    // pair of off-curve neighbours, the last and first included, gets its midpoint, so
    // BuildSegments sees at most one off-curve point per span.
    for (int32_t i = Count() - 1; i >= 0; --i) {
      const auto& p = fPoints[static_cast<size_t>(i)];
      const auto& q = fPoints[static_cast<size_t>((i + 1) % Count())];
      if (!p->OnCurve && !q->OnCurve) {
        auto mid = std::make_shared<TTrueTypePointMSI>(MidPoint(p->Coordinate, q->Coordinate), true);
        mid->MarkVirtual();
        fPoints.insert(fPoints.begin() + i + 1, std::move(mid));
      }
    }
    RemoveAdjacentPoints();
  }
  // Lets the contour begin with an on-curve point when the second point is one.
  if (Count() >= 2 && !fPoints[0]->OnCurve && fPoints[1]->OnCurve)
    std::rotate(fPoints.begin(), fPoints.begin() + 1, fPoints.end());
}

void TContourMSI::AssignTo(TContour& aContour) const {
  aContour.Clear();
  aContour.SetBezierCurve(fBezierCurve, 0.5);
  for (const auto& p : fPoints)
    if (!p->IsVirtual())
      aContour.AddNewPointDouble(p->Coordinate.X, p->Coordinate.Y, p->OnCurve);
}

void TContourMSI::ListCopy(const TContourMSI& aSource) {
  fBezierCurve = aSource.fBezierCurve;
  // Copies the pointers, so both contours share the same point objects and a changed point shows
  // in both.
  fPoints = aSource.fPoints;
  fPolygon.clear();
}

void TContourMSI::RemoveAdjacentPoints() {
  for (int32_t i = Count() - 1; i >= 0 && Count() > 1; --i) {
    const int32_t next = (i + 1) % Count();
    // The last point is compared with the first, as the contour is closed. One point always
    // remains, even if all are equal.
    if (next != i && fPoints[static_cast<size_t>(i)]->IsEqual(*fPoints[static_cast<size_t>(next)]))
      fPoints.erase(fPoints.begin() + i);
  }
  fPolygon.clear();
}

bool TContourMSI::IsEqual(const TContourMSI& aOther) const {
  const int32_t n = Count();
  if (n == 0 || n != aOther.Count())
    return false;
  // Tries each starting point in both directions, so the same outline matches however it is
  // stored. Empty contours never match.
  for (int dir = 1; dir >= -1; dir -= 2)
    for (int32_t shift = 0; shift < n; ++shift) {
      bool same = true;
      for (int32_t i = 0; i < n && same; ++i)
        same = Items(i).IsEqual(aOther.Items(((shift + dir * i) % n + n) % n));
      if (same)
        return true;
    }
  return false;
}

const std::vector<TCoordinatePoint>& TContourMSI::Polygon() const {
  // Built on first use, so this const method may write the cache. A contour with no on-curve point
  // has an empty polygon.
  if (fPolygon.empty() && !fPoints.empty())
    FlattenInto(*this, fPolygon);
  return fPolygon;
}

bool TContourMSI::PointInContour(double X, double Y) const {
  const auto& poly = Polygon();
  bool inside = false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const TCoordinatePoint& q = poly[i];
    const TCoordinatePoint& r = poly[(i + 1) % poly.size()];
    // Even-odd count of edges to the right of the point, whatever their direction. One end must be
    // at or below Y and the other clearly above, so a vertex at height Y is not counted twice.
    const bool qBelow = q.Y <= Y || SameValueFine(q.Y, Y);
    const bool rBelow = r.Y <= Y || SameValueFine(r.Y, Y);
    const bool belowR = r.Y - Y > 1e-7, belowQ = q.Y - Y > 1e-7;
    if ((qBelow && belowR) || (rBelow && belowQ)) {
      // Offset from q.X to the edge at height Y: for an edge (0,0)-(10,10) and Y = 4 it is 4.
      const double cross = (r.X - q.X) * (Y - q.Y) / (r.Y - q.Y);
      if (cross - (X - q.X) > 1e-7)
        inside = !inside;
    }
  }
  return inside;
}

bool TContourMSI::PointOnOutline(const TCoordinatePoint& aPoint, double aMargin) const {
  const auto& poly = Polygon();
  for (size_t i = 0; i < poly.size(); ++i) {
    const TCoordinatePoint& q = poly[i];
    const TCoordinatePoint& r = poly[(i + 1) % poly.size()];
    // Clamped to the chord, so beyond its ends the distance to the nearer end point is measured.
    // Curves are measured by their chords.
    const double t = std::clamp(ProjectOnLine({q, r}, aPoint), 0.0, 1.0);
    if (PointDistance(Lerp(q, r, t), aPoint) <= aMargin)
      return true;
  }
  return false;
}

namespace {

// 0 when no segment of aSelf was tested, else where its segments lie
// relative to aOther.
int Classify(const TContourMSI& aSelf, const TContourMSI& aOther) {
  std::vector<TSeg> mine, theirs;
  BuildSegments(aSelf, 0, mine);
  BuildSegments(aOther, 1, theirs);
  bool in = false, out = false;
  for (const TSeg& s : mine) {
    // A segment common to both outlines says nothing about inside or outside, so it is passed
    // over, whichever way it runs.
    const bool shared = std::any_of(theirs.begin(), theirs.end(), [&](const TSeg& t) {
      if (t.Deg != s.Deg)
        return false;
      const TPts q = Near(t.P[0], s.P[0], 1e-7) ? t.P : Reversed(t.P, t.Deg);
      for (int i = 0; i <= s.Deg; ++i)
        if (!Near(q[static_cast<size_t>(i)], s.P[static_cast<size_t>(i)], 1e-7))
          return false;
      return true;
    });
    if (shared)
      continue;
    // The middle stands for the whole segment, which is not split at crossings here.
    const TCoordinatePoint m = Eval(s.P, s.Deg, 0.5);
    if (aOther.PointOnOutline(m, 0.0001))
      continue;
    (aOther.PointInContour(m.X, m.Y) ? in : out) = true;
  }
  if (in && out)
    return osOverlapping;
  if (in)
    return osInside;
  if (out)
    return osOutside;
  // No verdict: all segments are shared or have their middle on the other outline.
  return -1;
}

} // namespace

TOverlapStatus TContourMSI::OverlapStatus(const TContourMSI& aOther) const {
  if (Count() == 0 || aOther.Count() == 0)
    return osNotOverlapping;
  if (IsEqual(aOther))
    return osEqual;
  const int a = Classify(*this, aOther);
  if (a == osInside || a == osOverlapping)
    return static_cast<TOverlapStatus>(a);
  // Segments lying outside aOther can mean that the two are apart or that this contour surrounds
  // aOther. The reverse test tells them apart: for a large square around a small one a is
  // osOutside and b osInside, so the result is osOutside.
  const int b = Classify(aOther, *this);
  if (b == osInside)
    return osOutside;
  if (a == osOutside)
    return b == osOutside ? osNotOverlapping : osOutside;
  return osNotOverlapping;
}

TContourDirection TContourMSI::ContourDirection() const {
  const double area = PolygonArea(Polygon());
  if (area < 0)
    return cdClockwise;
  if (area > 0)
    return cdCounterClockwise;
  return cdUnknown;
}

// --- TContourMSIList ---

TContourMSI& TContourMSIList::Get(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseListIndexError();
  return *fItems[static_cast<size_t>(aIndex)];
}

TContourMSI& TContourMSIList::Add(const TContour& aContour) {
  auto c = std::make_shared<TContourMSI>(bcQuadraticTTF);
  c->Assign(aContour);
  fItems.push_back(c);
  // The contour is held by its own pointer, so the reference stays valid when the list grows.
  return *c;
}

void TContourMSIList::Delete(int32_t aIndex) {
  Get(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

void TContourMSIList::CheckTimeout() const {
  fClock.Check();
  // An outer clock, if set, can end the work before this list's own limit is reached.
  if (fOuterClock)
    fOuterClock->Check();
}

void TContourMSIList::CalculateElementDepth2() {
  for (const auto& c : fItems) {
    // Counts the other contours that enclose or equal this one: three nested squares get 0, 1 and
    // 2, and two equal contours get 1 each.
    c->ElementDepth2 = 0;
    for (const auto& o : fItems) {
      if (o == c)
        continue;
      CheckTimeout();
      const TOverlapStatus s = c->OverlapStatus(*o);
      if (s == osEqual || s == osInside)
        ++c->ElementDepth2;
    }
  }
}

TContourMSI* TContourMSIList::GetParentContour(const TContourMSI& aContour) const {
  TContourMSI* parent = nullptr;
  for (const auto& o : fItems) {
    if (o.get() == &aContour || aContour.OverlapStatus(*o) != osInside)
      continue;
    // A candidate inside the present parent is the closer one, so the innermost enclosing contour
    // remains. Null when nothing encloses aContour; an equal contour is no parent.
    if (!parent || o->OverlapStatus(*parent) == osInside)
      parent = o.get();
  }
  return parent;
}

int32_t TContourMSIList::GetLocationUnitedDirection(const TCoordinatePoint& aLocation) const {
  int32_t n = 0;
  for (const auto& c : fItems)
    if (c->PointInContour(aLocation.X, aLocation.Y)) {
      const TContourDirection d = c->ContourDirection();
      // Clockwise counts as +1, the same sign convention as RayCrossings.
      n += d == cdClockwise ? 1 : (d == cdCounterClockwise ? -1 : 0);
    }
  return n;
}

std::vector<std::unique_ptr<TContour>> TContourMSIList::Combine(TMSIOperation aOperation) const {
  std::vector<TSeg> segs;
  for (int32_t i = 0; i < Count(); ++i)
    BuildSegments(Get(i), i, segs);
  TArrangement graph(std::move(segs), *this);
  graph.Build();
  std::vector<TKept> positive, negative;
  // Areas of positive and negative winding are collected apart, because their pieces run with the
  // area on opposite sides and must not be linked together.
  graph.Classify(aOperation, positive, negative);
  std::vector<std::unique_ptr<TContour>> out;
  int32_t pending = 0;
  graph.Link(std::move(positive), false, out, pending);
  graph.Link(std::move(negative), true, out, pending);
  return out;
}

bool TContourMSIList::PerformCutThroughContours(const TLineDouble& aCutLine,
                                                std::vector<std::unique_ptr<TContour>>& aPieces) const {
  TSeg line;
  line.Deg = 1;
  line.P[0] = aCutLine[0];
  line.P[1] = aCutLine[1];
  // This mark keeps the line out of the winding count and sends its pieces to CutPieces.
  line.Contour = -1;
  line.Box = ControlBox(line.P, 1);
  // The contours the line crosses take part; the others stay whole.
  std::vector<bool> touched(static_cast<size_t>(Count()), false);
  for (int32_t i = 0; i < Count(); ++i) {
    CheckTimeout();
    std::vector<TSeg> segs;
    BuildSegments(Get(i), i, segs);
    for (const TSeg& s : segs) {
      std::vector<TCut> a, b;
      if (s.Deg == 1)
        LineLine(line, s, a, b);
      else if (BoxesOverlap(line.Box, s.Box))
        LineCurve(line, s, a, b);
      // One list is enough: a line through a corner yields a cut on the line alone, and a line
      // ending on an edge a cut on that edge alone.
      if (!a.empty() || !b.empty()) {
        touched[static_cast<size_t>(i)] = true;
        break;
      }
    }
  }
  for (int32_t i = 0; i < Count(); ++i)
    for (int32_t j = i + 1; j < Count(); ++j)
      if (touched[static_cast<size_t>(i)] && touched[static_cast<size_t>(j)] &&
          Get(i).OverlapStatus(Get(j)) == osOverlapping)
        throw Exception(kMSIIntersectingE8138);
  std::vector<TSeg> segs;
  for (int32_t i = 0; i < Count(); ++i) {
    if (touched[static_cast<size_t>(i)]) {
      BuildSegments(Get(i), i, segs);
    } else {
      auto whole = std::make_unique<TContour>(Get(i).BezierCurve());
      Get(i).AssignTo(*whole);
      // Untouched contours are handed over first, so aPieces already holds them when the function
      // returns false.
      aPieces.push_back(std::move(whole));
    }
  }
  if (segs.empty())
    return false;
  segs.push_back(line);
  TArrangement graph(std::move(segs), *this);
  graph.Build();
  std::vector<TKept> positive, negative;
  graph.Classify(opUnion, positive, negative);
  // Has to run before the lists are moved into Link, which needs the outline and both runs of the
  // cut to close the parts.
  const bool crossed = graph.CutPieces(positive, negative, aCutLine[0], aCutLine[1]);
  int32_t pending = 0;
  graph.Link(std::move(positive), false, aPieces, pending);
  graph.Link(std::move(negative), true, aPieces, pending);
  // False when the line touches contours but no piece of it counts as a cut; the contours are in
  // aPieces all the same.
  return crossed;
}

} // namespace qv::fontengine
