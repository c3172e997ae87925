#pragma once
// A solid, antialiased, non-zero fill of a path straight into 32-bit
// premultiplied rows (Qt's ARGB32_Premultiplied), for the one drawing the
// canvas does most: a glyph's outline in one colour. Each pixel's coverage
// is the exact area of the path inside it (lines exactly, curves flattened
// to a sixteenth of a pixel), summed as signed areas and clamped, which is
// how Qt's antialiased raster fill measures coverage too; the colour is
// blended source-over as Qt blends a solid span. Everything else stays with
// the painter.
//
// Paths come from font files: any coordinates are accepted. A path with a
// coordinate that is not finite is refused (Fill answers false and draws
// nothing), and nothing is ever written outside the rows given.
#include "fontengine/geometry/pathdata.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::desktop {

// Rows of Width 32-bit pixels, Stride bytes apart.
struct TCoverageTarget {
  uint8_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  ptrdiff_t Stride = 0;
};

// Device position of a path point: X * ScaleX + DX, Y * ScaleY + DY.
struct TScaleTranslate {
  double ScaleX = 1;
  double ScaleY = 1;
  double DX = 0;
  double DY = 0;
};

class TCoverageFill {
public:
  // Fills the path non-zero with the premultiplied colour (0xAARRGGBB).
  // False, with nothing drawn, when a point or the transform is not finite.
  bool Fill(const TCoverageTarget& aTarget, const fontengine::TRecordingPathData& aPath,
            const TScaleTranslate& aTransform, uint32_t aPremultipliedColor);

private:
  struct TPoint {
    double X, Y;
  };
  void Line(TPoint a, TPoint b);
  void Clipped(TPoint a, TPoint b);
  void Accumulate(TPoint a, TPoint b);
  void Rows(TPoint a, TPoint b, double aTop, double aBottom, float aDirection);
  void AddToRow(int32_t aRow, float aX, float aXNext, float aD);
  void Quad(TPoint a, TPoint c, TPoint b);
  void Cubic(TPoint a, TPoint c1, TPoint c2, TPoint b);
  void Mark(int32_t aRow, int32_t aFirst, int32_t aLast);
  bool OutsideRegion(double aMinX, double aMinY, double aMaxX, double aMaxY) const;

  // The region of the target the path can touch: columns [fLeft, fLeft +
  // fWidth), rows [fTop, fTop + fHeight); the cell list has two spare
  // columns per row.
  int32_t fLeft = 0, fTop = 0, fWidth = 0, fHeight = 0;
  std::vector<float> fCells;
  // The path's points in device space, then relative to the region.
  std::vector<TPoint> fPoints;
  // Per row, fWords words of bits: the cells a line added to.
  std::vector<uint64_t> fTouched;
  int32_t fWords = 0;
  bool fInside = false;
};

} // namespace qv::desktop
