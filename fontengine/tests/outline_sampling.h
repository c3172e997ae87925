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

inline double DistanceToPolyline(const TCoordinatePoint& p, const std::vector<TCoordinatePoint>& aLoop) {
  double best = std::numeric_limits<double>::infinity();
  const size_t n = aLoop.size();
  for (size_t i = 0; i < n; ++i) {
    const TCoordinatePoint a = aLoop[i], b = aLoop[(i + 1) % n];
    const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy)));
  }
  return best;
}

// The largest distance from a sample of either outline to the other (a
// symmetric Hausdorff distance over dense samples).
inline double OutlineDeviation(const TContour& a, const TContour& b, int aPerSegment = 64) {
  const auto sa = SampleContour(a, aPerSegment), sb = SampleContour(b, aPerSegment);
  double worst = 0;
  for (const auto& p : sa)
    worst = std::max(worst, DistanceToPolyline(p, sb));
  for (const auto& p : sb)
    worst = std::max(worst, DistanceToPolyline(p, sa));
  return worst;
}

} // namespace qv::fontengine::testing
