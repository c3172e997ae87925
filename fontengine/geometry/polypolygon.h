#pragma once
// Quadratic contours flattened into integer polygons for a poly-polygon
// drawing call: one array of device points for all polygons and one array of
// point counts. Curves are flattened by adaptive halving. A second walk over
// a contour gives its exact transformed bounding rectangle without storing
// points. Every off-curve point is taken as a quadratic control point,
// whatever the contour's curve kind.
//
// The transform fields are public and start at zero: a caller that wants the
// identity sets Scale, xscale and yscale to 1.
#include "fontengine/base/types.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TContour;

class TPolyPolyGon {
public:
  static constexpr int32_t kBufferStep = 5000;

  TPolyPolyGon() = default;
  TPolyPolyGon(const TPolyPolyGon&) = delete;
  TPolyPolyGon& operator=(const TPolyPolyGon&) = delete;

  // Transformed coordinates are not rounded before scaling (set by CalculateBoundingRect).
  bool CalculateExactBounding = false;
  // The next bounds update starts the bounds afresh.
  bool StartCalculateBoundingRect = false;
  // Lower limit of the flattening scale.
  double MinScale = 1.0;
  std::vector<TIntPoint> PolysArray;
  std::vector<int32_t> PolyCountsArray;
  TIntPoint Origin;
  double Scale = 0;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  double xscale = 0;
  double yscale = 0;
  double scale01 = 0;
  double scale10 = 0;
  TIntRect DestRect;

  void Clear();
  // Appends the contour as one polygon (nothing for fewer than 2 points or
  // when the walk stores fewer than 2 points); curves are halved while a
  // piece is longer than one device unit at max(MinScale, aScale).
  void AddOutlines(const TContour& TheContour, double aScale);
  // Appends a copy of the first stored point to the last polygon.
  void CloseOutline();
  // Glyph-space box (Y up) of the transformed contour.
  TDoubleRect CalculateBoundingRect(const TContour& TheContour);

  int32_t NumberOfPolygons() const { return NumberOfContours; }
  int32_t NumberOfPoints() const { return fNumberOfPoints; }
  // The allocated length of PolysArray.
  int32_t BufferSize() const { return FBufferSize; }

private:
  enum class TWalkMode : uint8_t { Polygon, Bounds };

  TCoordinatePoint Transform(const TCoordinatePoint& aPoint) const;
  void AddDevicePoint(const TCoordinatePoint& aPoint);
  void UpdateBounds(const TCoordinatePoint& aPoint);
  void Emit(const TCoordinatePoint& aDevicePoint);
  void Walk(const TContour& aContour, double aScale);
  void LineTo(const TCoordinatePoint& aPoint);
  void QuadTo(const TCoordinatePoint& aControl, const TCoordinatePoint& aEnd);
  void Subdivide(const TCoordinatePoint* aCurve, double t, double aStep, const TCoordinatePoint& aLeft,
                 const TCoordinatePoint& aRight, int aDepth);

  int32_t FBufferSize = 0;
  int32_t fNumberOfPoints = 0;
  int32_t NumberOfContours = 0;
  int32_t tmpNumberOfPoints = 0;
  TCoordinatePoint PreviousPoint;
  double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  TWalkMode fMode = TWalkMode::Polygon;
  double fScale = 0;
};

} // namespace qv::fontengine
