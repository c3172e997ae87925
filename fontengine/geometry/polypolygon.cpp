/*
 * Flattens closed contours of quadratic curves into integer device polygons, or measures the box
 * they cover. Both jobs run the same Walk, which turns points into lines and curves; fMode then
 * decides in Emit whether a transformed point is stored or widens the bounds. LineTo and QuadTo
 * emit the start of their segment but not its end, so the following segment supplies that corner,
 * and PreviousPoint carries it between them.
 */
#include "fontengine/geometry/polypolygon.h"

#include "fontengine/geometry/contour.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

// Halving stops here whatever the distances say, so coordinates far beyond
// any font cannot make the walk run without end; a piece of a font-sized
// curve is long done before.
constexpr int kMaxHalvingDepth = 20;

double Length(const TCoordinatePoint& a, const TCoordinatePoint& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

int32_t ToInt(double v) { return static_cast<int32_t>(RoundToInt(v)); }

} // namespace

void TPolyPolyGon::Clear() {
  fNumberOfPoints = 0;
  NumberOfContours = 0;
  PolysArray.clear();
  PolyCountsArray.clear();
  FBufferSize = 0;
}

// Rounds first unless exact bounds are wanted, then scales, offsets and flips Y. With Origin (100,
// 200), Scale 0.5, both axis scales 1 and nothing else set, (40, 60) becomes (120, 170).
TCoordinatePoint TPolyPolyGon::Transform(const TCoordinatePoint& aPoint) const {
  double x = aPoint.X, y = aPoint.Y;
  if (!CalculateExactBounding) {
    x = double(RoundToInt(x));
    y = double(RoundToInt(y));
  }
  if (scale01 != 0 && scale10 != 0) {
    const double sx = scale10 * y, sy = scale01 * x;
    x = sx;
    y = sy;
  }
  x = xscale * x + OffsetX;
  y = yscale * y + OffsetY;
  return {Origin.X + Scale * x, Origin.Y - Scale * y};
}

void TPolyPolyGon::AddDevicePoint(const TCoordinatePoint& aPoint) {
  // PolysArray grows in steps of kBufferStep, so its length is the buffer size; fNumberOfPoints
  // tells how many entries hold points.
  if (fNumberOfPoints >= FBufferSize) {
    FBufferSize += kBufferStep;
    PolysArray.resize(size_t(FBufferSize));
  }
  PolysArray[size_t(fNumberOfPoints)] = {ToInt(aPoint.X), ToInt(aPoint.Y)};
  ++fNumberOfPoints;
  ++tmpNumberOfPoints;
}

void TPolyPolyGon::UpdateBounds(const TCoordinatePoint& aPoint) {
  if (StartCalculateBoundingRect) {
    StartCalculateBoundingRect = false;
    MinX = MaxX = aPoint.X;
    MinY = MaxY = aPoint.Y;
    return;
  }
  MinX = std::min(MinX, aPoint.X);
  MaxX = std::max(MaxX, aPoint.X);
  MinY = std::min(MinY, aPoint.Y);
  MaxY = std::max(MaxY, aPoint.Y);
}

void TPolyPolyGon::Emit(const TCoordinatePoint& aDevicePoint) {
  if (fMode == TWalkMode::Polygon)
    AddDevicePoint(aDevicePoint);
  else
    UpdateBounds(aDevicePoint);
}

void TPolyPolyGon::LineTo(const TCoordinatePoint& aPoint) {
  Emit(Transform(PreviousPoint));
  PreviousPoint = aPoint;
}

void TPolyPolyGon::QuadTo(const TCoordinatePoint& aControl, const TCoordinatePoint& aEnd) {
  const TCoordinatePoint curve[3] = {Transform(PreviousPoint), Transform(aControl), Transform(aEnd)};
  Emit(curve[0]);
  const double s = fMode == TWalkMode::Polygon ? std::max(MinScale, fScale) : 1.0;
  if (Length(curve[0], curve[2]) * s > 1)
    Subdivide(curve, 0.5, 0.25, curve[0], curve[2], 0);
  PreviousPoint = aEnd;
}

void TPolyPolyGon::Subdivide(const TCoordinatePoint* aCurve, double t, double aStep, const TCoordinatePoint& aLeft,
                             const TCoordinatePoint& aRight, int aDepth) {
  const TCoordinatePoint q = QuadraticPoint(aCurve[0], aCurve[1], aCurve[2], t);
  const bool polygon = fMode == TWalkMode::Polygon;
  if (polygon && std::fabs(std::atan2(aLeft.Y - q.Y, aLeft.X - q.X) - std::atan2(q.Y - aRight.Y, q.X - aRight.X)) <
                     0.003)
    return;
  const double s = polygon ? std::max(MinScale, fScale) : 1.0;
  // Bounds mode ignores the angle and stops on aStep: 0.25 halved twelve times is about 0.00006,
  // so it ends at depth 12, before kMaxHalvingDepth.
  const bool deeper = aDepth < kMaxHalvingDepth && (polygon || aStep > 1e-4);
  if (deeper && Length(aLeft, q) * s > 1)
    Subdivide(aCurve, t - aStep, aStep / 2, aLeft, q, aDepth + 1);
  Emit(q);
  if (deeper && Length(q, aRight) * s > 1)
    Subdivide(aCurve, t + aStep, aStep / 2, q, aRight, aDepth + 1);
}

void TPolyPolyGon::Walk(const TContour& aContour, double aScale) {
  const int32_t n = aContour.Count();
  fScale = aScale;
  auto point = [&](int32_t i) -> const TTrueTypePoint& { return *aContour[i]; };
  int32_t i = 0;
  if (point(0).OnCurve) {
    PreviousPoint = point(0).Coordinate;
    i = 1;
  } else if (point(n - 1).OnCurve) {
    PreviousPoint = point(n - 1).Coordinate;
  } else {
    // The start is then the implied on-curve point between last and first, and the final curve
    // ends there too.
    PreviousPoint = MidPoint(point(n - 1).Coordinate, point(0).Coordinate);
  }
  while (i < n) {
    const TTrueTypePoint& p = point(i);
    if (p.OnCurve) {
      LineTo(p.Coordinate);
      // LineTo emits only the point it starts from, so this closing call is what emits the last
      // point.
      if (i == n - 1)
        LineTo(point(0).Coordinate);
      ++i;
      continue;
    }
    const int32_t next = (i + 1) % n;
    const TTrueTypePoint& q = point(next);
    if (q.OnCurve) {
      QuadTo(p.Coordinate, q.Coordinate);
      if (next == n - 1)
        LineTo(point(0).Coordinate);
      i += 2;
    } else {
      // Two off-curve points in a row imply an on-curve one between them: (0, 100) and (100, 100)
      // meet at (50, 100). Only p is consumed, as q still controls the next curve.
      QuadTo(p.Coordinate, MidPoint(p.Coordinate, q.Coordinate));
      ++i;
    }
  }
}

void TPolyPolyGon::AddOutlines(const TContour& TheContour, double aScale) {
  if (TheContour.Count() < 2)
    return;
  tmpNumberOfPoints = 0;
  fMode = TWalkMode::Polygon;
  Walk(TheContour, aScale);
  if (tmpNumberOfPoints < 2) {
    // Lowering the count is enough to drop the points; the next contour overwrites their slots.
    fNumberOfPoints -= tmpNumberOfPoints;
    return;
  }
  PolyCountsArray.push_back(tmpNumberOfPoints);
  ++NumberOfContours;
}

void TPolyPolyGon::CloseOutline() {
  if (fNumberOfPoints == 0 || PolyCountsArray.empty())
    return;
  const TIntPoint first = PolysArray[0];
  const int32_t keep = tmpNumberOfPoints;
  AddDevicePoint({double(first.X), double(first.Y)});
  // AddDevicePoint also raised the working count, which is put back; the polygon's stored count is
  // raised instead.
  tmpNumberOfPoints = keep;
  ++PolyCountsArray.back();
}

TDoubleRect TPolyPolyGon::CalculateBoundingRect(const TContour& TheContour) {
  CalculateExactBounding = true;
  MinX = MinY = MaxX = MaxY = 0;
  if (TheContour.Count() > 0) {
    const TCoordinatePoint p = Transform(TheContour[0]->Coordinate);
    MinX = MaxX = p.X;
    MinY = MaxY = p.Y;
    // The first emitted point replaces the box set above, so an off-curve first point does not
    // widen it. A lone point is never walked and keeps that box.
    StartCalculateBoundingRect = true;
  }
  if (TheContour.Count() > 1) {
    fMode = TWalkMode::Bounds;
    Walk(TheContour, 1.0);
    fMode = TWalkMode::Polygon;
  }
  // Transform flipped Y, so the largest device Y is the lowest glyph Y; negating and swapping
  // restores Y up.
  return {MinX, -MaxY, MaxX, -MinY};
}

} // namespace qv::fontengine
