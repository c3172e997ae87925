#pragma once
// Dense samples of a contour's outline and the largest distance from one
// outline to another, for tests that change points but must keep a shape.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/curvemath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv::fontengine::testing {

// aPerSegment points along every segment, its start included.
inline std::vector<TCoordinatePoint> SampleContour(const TContour& aContour, int aPerSegment = 64) {
  std::vector<TCoordinatePoint> out;
  aContour.IterateSegments([&](const TContourSegment& s, bool&) {
    for (int i = 0; i < aPerSegment; ++i) {
      const double t = double(i) / aPerSegment;
      switch (s.SegmentType) {
      case stPoint: out.push_back(s.Point1()); return;
      case stLine:
        out.push_back({s.Point1().X + t * (s.Point2().X - s.Point1().X), s.Point1().Y + t * (s.Point2().Y - s.Point1().Y)});
        break;
      case stQuadratic: out.push_back(QuadraticPoint(s.ToBezierRecQuadratic(), t)); break;
      case stCubic: out.push_back(CubicPoint(s.ToBezierRecCubic(), t)); break;
      default: return;
      }
    }
  });
  return out;
}

// The distance from p to the closed polyline. The scan starts at piece
// *aHint (left at the nearest piece) and stops as soon as a piece is within
// aEnough: a caller after the largest of many such distances needs no
// exact value below the largest so far.
inline double DistanceToPolyline(const TCoordinatePoint& p, const std::vector<TCoordinatePoint>& aLoop,
                                 double aEnough = 0, size_t* aHint = nullptr) {
  // Squared distances; a piece whose box is already farther than the best
  // so far is passed over.
  double best = std::numeric_limits<double>::infinity();
  const size_t n = aLoop.size();
  const size_t first = aHint && *aHint < n ? *aHint : 0;
  const double enough = aEnough * aEnough;
  for (size_t k = 0; k < n && best > enough; ++k) {
    const size_t i = (first + k) % n;
    const TCoordinatePoint a = aLoop[i], b = aLoop[(i + 1) % n];
    const double ox = std::max({std::min(a.X, b.X) - p.X, p.X - std::max(a.X, b.X), 0.0});
    const double oy = std::max({std::min(a.Y, b.Y) - p.Y, p.Y - std::max(a.Y, b.Y), 0.0});
    if (ox * ox + oy * oy >= best)
      continue;
    const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2, 0.0, 1.0) : 0;
    const double ex = p.X - (a.X + t * dx), ey = p.Y - (a.Y + t * dy);
    if (ex * ex + ey * ey < best) {
      best = ex * ex + ey * ey;
      if (aHint)
        *aHint = i;
    }
  }
  return std::sqrt(best);
}

// The largest distance from a sample of either outline to the other (a
// symmetric Hausdorff distance over dense samples). Neighbouring samples
// have neighbouring nearest pieces, so each scan starts where the last one
// ended and stops once the sample is nearer than the largest distance so far.
inline double OutlineDeviation(const TContour& a, const TContour& b, int aPerSegment = 64) {
  const auto sa = SampleContour(a, aPerSegment), sb = SampleContour(b, aPerSegment);
  double worst = 0;
  for (const auto* pair : {&sa, &sb}) {
    const auto& from = *pair;
    const auto& to = pair == &sa ? sb : sa;
    size_t hint = 0;
    for (const auto& p : from)
      worst = std::max(worst, DistanceToPolyline(p, to, worst, &hint));
  }
  return worst;
}

} // namespace qv::fontengine::testing
