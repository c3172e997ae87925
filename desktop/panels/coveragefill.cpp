#include "desktop/panels/coveragefill.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qv::desktop {

namespace fe = qv::fontengine;

namespace {

// The sweep's and the path walk's small helpers are called per cell and per
// point: kept in the loops.
#define QV_ALWAYS_INLINE __attribute__((always_inline))

// Device coordinates are kept within this distance: far beyond any image,
// and small enough that no sum or difference of two loses its finiteness.
constexpr double kFar = double(1 << 24);
// The largest distance of a flattened curve from the true one, in pixels.
constexpr double kTolerance = 1.0 / 16;
constexpr int kMaxCurveSteps = 256;

// x * a / 255 on each byte, rounded as Qt's raster blending rounds.
uint32_t ByteMul(uint32_t x, uint32_t a) {
  uint32_t t = (x & 0xFF00FF) * a;
  t = (t + ((t >> 8) & 0xFF00FF) + 0x800080) >> 8;
  t &= 0xFF00FF;
  x = ((x >> 8) & 0xFF00FF) * a;
  x = x + ((x >> 8) & 0xFF00FF) + 0x800080;
  x &= 0xFF00FF00;
  return x | t;
}

int CurveSteps(double aSecondDifference) {
  const double steps = std::ceil(std::sqrt(aSecondDifference / kTolerance));
  // Not a number and anything at or below one are one step.
  if (!(steps > 1))
    return 1;
  return steps < kMaxCurveSteps ? int(steps) : kMaxCurveSteps;
}

} // namespace

bool TCoverageFill::Fill(const TCoverageTarget& aTarget, const fe::TRecordingPathData& aPath,
                         const TScaleTranslate& aTransform, uint32_t aPremultipliedColor) {
  const auto& commands = aPath.Commands();
  if (!std::isfinite(aTransform.ScaleX) || !std::isfinite(aTransform.ScaleY) || !std::isfinite(aTransform.DX) ||
      !std::isfinite(aTransform.DY))
    return false;
  const auto device = [&](const fe::TSinglePoint& p) {
    const double x = double(p.X) * aTransform.ScaleX + aTransform.DX;
    const double y = double(p.Y) * aTransform.ScaleY + aTransform.DY;
    return TPoint{std::clamp(x, -kFar, kFar), std::clamp(y, -kFar, kFar)};
  };
  // The box of every point, control points included: it holds the curves.
  double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
  for (const fe::TPathCommand& c : commands)
    for (const fe::TSinglePoint& p : c.Points) {
      if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        return false;
      const TPoint d = device(p);
      minX = std::min(minX, d.X);
      maxX = std::max(maxX, d.X);
      minY = std::min(minY, d.Y);
      maxY = std::max(maxY, d.Y);
    }
  if (aTarget.Bits == nullptr || aTarget.Width <= 0 || aTarget.Height <= 0 || minX > maxX || (aPremultipliedColor >> 24) == 0)
    return true;
  const auto span = [](double aLow, double aHigh, int32_t aSize, int32_t& aStart, int32_t& aCount) {
    const double low = std::clamp(std::floor(aLow), 0.0, double(aSize));
    const double high = std::clamp(std::ceil(aHigh), 0.0, double(aSize));
    aStart = int32_t(low);
    aCount = int32_t(high) - aStart;
  };
  span(minX, maxX, aTarget.Width, fLeft, fWidth);
  span(minY, maxY, aTarget.Height, fTop, fHeight);
  if (fWidth <= 0 || fHeight <= 0)
    return true;
  // The cells and their marks are all zero between fills: the sweep clears
  // what it reads.
  fWords = (fWidth + 2 + 63) / 64;
  const size_t cellCount = size_t(fWidth + 2) * size_t(fHeight);
  if (fCells.size() < cellCount)
    fCells.resize(cellCount, 0.0f);
  const size_t wordCount = size_t(fWords) * size_t(fHeight);
  if (fTouched.size() < wordCount)
    fTouched.resize(wordCount, 0);
  // A path inside the image needs no clipping: its region is its box.
  fInside = minX >= 0 && minY >= 0 && maxX <= aTarget.Width && maxY <= aTarget.Height;

  const auto local = [&](const fe::TSinglePoint& p) QV_ALWAYS_INLINE {
    const TPoint d = device(p);
    return TPoint{d.X - fLeft, d.Y - fTop};
  };
  // Every subpath is closed for the fill.
  TPoint start{0, 0}, current{0, 0};
  bool open = false;
  for (const fe::TPathCommand& c : commands) {
    const auto& p = c.Points;
    switch (c.Kind) {
      case fe::pcMoveTo:
        if (p.size() >= 1) {
          if (open)
            Line(current, start);
          start = current = local(p[0]);
          open = true;
        }
        break;
      case fe::pcLineTo:
        if (p.size() >= 1) {
          if (!open) {
            start = current;
            open = true;
          }
          const TPoint b = local(p[0]);
          Line(current, b);
          current = b;
        }
        break;
      case fe::pcQuadCurveTo:
        if (p.size() >= 2) {
          if (!open) {
            start = current;
            open = true;
          }
          const TPoint b = local(p[1]);
          Quad(current, local(p[0]), b);
          current = b;
        }
        break;
      case fe::pcCurveTo:
        if (p.size() >= 3) {
          if (!open) {
            start = current;
            open = true;
          }
          const TPoint b = local(p[2]);
          Cubic(current, local(p[0]), local(p[1]), b);
          current = b;
        }
        break;
      case fe::pcClose:
        if (open) {
          Line(current, start);
          current = start;
          open = false;
        }
        break;
    }
  }
  if (open)
    Line(current, start);

  // The running sum of a row is the signed coverage of its pixels; it only
  // changes at a touched cell, so the pixels between two touched cells are
  // one run of one coverage.
  const uint32_t alpha = aPremultipliedColor >> 24;
  const size_t stride = size_t(fWidth + 2);
  for (int32_t row = 0; row < fHeight; ++row) {
    float* cells = fCells.data() + size_t(row) * stride;
    uint64_t* touched = fTouched.data() + size_t(row) * size_t(fWords);
    auto* pixels = reinterpret_cast<uint32_t*>(aTarget.Bits + ptrdiff_t(fTop + row) * aTarget.Stride) + fLeft;
    const auto run = [&](int32_t aFrom, int32_t aTo, uint32_t aCoverage) QV_ALWAYS_INLINE {
      aTo = std::min(aTo, fWidth);
      if (aCoverage == 0 || aFrom >= aTo)
        return;
      if (aCoverage == 255 && alpha == 255) {
        if (aTo - aFrom == 1)
          pixels[aFrom] = aPremultipliedColor;
        else
          std::fill(pixels + aFrom, pixels + aTo, aPremultipliedColor);
        return;
      }
      const uint32_t source = ByteMul(aPremultipliedColor, aCoverage);
      const uint32_t keep = 255 - (source >> 24);
      for (int32_t x = aFrom; x < aTo; ++x)
        // On a cleared pixel the blend is the source itself.
        pixels[x] = pixels[x] == 0 ? source : source + ByteMul(pixels[x], keep);
    };
    float sum = 0;
    uint32_t coverage = 0;
    int32_t from = 0;
    for (int32_t word = 0; word < fWords; ++word) {
      uint64_t bits = touched[word];
      touched[word] = 0;
      while (bits != 0) {
        const int32_t x = word * 64 + int32_t(std::countr_zero(bits));
        bits &= bits - 1;
        run(from, x, coverage);
        sum += cells[x];
        cells[x] = 0;
        const float area = std::fabs(sum);
        // Coverage in 256ths, truncated and held below 256, as Qt's gray
        // raster counts it.
        coverage = uint32_t(std::min(area, 255.0f / 256.0f) * 256.0f);
        from = x;
      }
    }
    // Every row's sum comes back to (nearly) zero at the region's end.
    run(from, fWidth, coverage);
  }
  return true;
}

bool TCoverageFill::OutsideRegion(double aMinX, double aMinY, double aMaxX, double aMaxY) const {
  return aMaxX <= 0 || aMinX >= fWidth || aMaxY <= 0 || aMinY >= fHeight;
}

// Cells aFirst to aLast of the row, both included.
inline void TCoverageFill::Mark(int32_t aRow, int32_t aFirst, int32_t aLast) {
  uint64_t* words = fTouched.data() + size_t(aRow) * size_t(fWords);
  const int32_t firstWord = aFirst >> 6, lastWord = aLast >> 6;
  const uint64_t head = ~uint64_t(0) << (aFirst & 63);
  const uint64_t tail = ~uint64_t(0) >> (63 - (aLast & 63));
  if (firstWord == lastWord) {
    words[firstWord] |= head & tail;
    return;
  }
  words[firstWord] |= head;
  for (int32_t w = firstWord + 1; w < lastWord; ++w)
    words[w] = ~uint64_t(0);
  words[lastWord] |= tail;
}

// A line's part left of the region adds its full winding to the region's
// first column, the part right of it to no pixel of it: both are moved onto
// the region's edges, so that every row's sum returns to zero at the
// region's end.
void TCoverageFill::Line(TPoint a, TPoint b) {
  if (fInside) {
    Accumulate(a, b);
    return;
  }
  if (a.Y == b.Y || std::max(a.Y, b.Y) <= 0 || std::min(a.Y, b.Y) >= fHeight)
    return;
  const double right = fWidth;
  // Split where the line crosses an edge, in order along the line.
  double at[2];
  int crossings = 0;
  for (const double edge : {0.0, right})
    if ((a.X < edge) != (b.X < edge))
      at[crossings++] = (edge - a.X) / (b.X - a.X);
  if (crossings == 2 && at[0] > at[1])
    std::swap(at[0], at[1]);
  const auto onRegion = [right](TPoint p) { return TPoint{std::clamp(p.X, 0.0, right), p.Y}; };
  TPoint from = onRegion(a);
  for (int i = 0; i < crossings; ++i) {
    const TPoint to = onRegion({a.X + at[i] * (b.X - a.X), a.Y + at[i] * (b.Y - a.Y)});
    Accumulate(from, to);
    from = to;
  }
  Accumulate(from, onRegion(b));
}

// Adds the signed area of a piece of line within one row, from column x to
// xNext (both in [0, fWidth]) over the height |d|, to the row's cells.
inline void TCoverageFill::AddToRow(int32_t row, float x, float xNext, float d) {
  float* cells = fCells.data() + size_t(row) * size_t(fWidth + 2);
  const float x0 = std::min(x, xNext), x1 = std::max(x, xNext);
  const int32_t x0i = int32_t(x0);
  const float x0Floor = float(x0i);
  int32_t x1i = int32_t(x1);
  if (float(x1i) < x1)
    ++x1i;
  if (x1i <= x0i + 1) {
    // Within one column: the part right of the line's mean x.
    const float xm = 0.5f * (x + xNext) - x0Floor;
    cells[x0i] += d - d * xm;
    cells[x0i + 1] += d * xm;
    uint64_t* words = fTouched.data() + size_t(row) * size_t(fWords);
    if ((x0i & 63) != 63)
      words[x0i >> 6] |= uint64_t(3) << (x0i & 63);
    else
      Mark(row, x0i, x0i + 1);
  } else {
    const float s = 1 / (x1 - x0);
    const float x0f = x0 - x0Floor;
    const float a0 = 0.5f * s * (1 - x0f) * (1 - x0f);
    const float x1f = x1 - float(x1i) + 1;
    const float am = 0.5f * s * x1f * x1f;
    cells[x0i] += d * a0;
    if (x1i == x0i + 2) {
      cells[x0i + 1] += d * (1 - a0 - am);
    } else {
      const float a1 = s * (1.5f - x0f);
      cells[x0i + 1] += d * (a1 - a0);
      for (int32_t i = x0i + 2; i < x1i - 1; ++i)
        cells[i] += d * s;
      const float a2 = a1 + float(x1i - x0i - 3) * s;
      cells[x1i - 1] += d * (1 - a2 - am);
    }
    cells[x1i] += d * am;
    Mark(row, x0i, x1i);
  }
}

// Adds a line's signed area to the cells of the rows it crosses; x lies in
// [0, fWidth] (held there against rounding), so that truncation is floor.
void TCoverageFill::Accumulate(TPoint a, TPoint b) {
  if (a.Y == b.Y)
    return;
  float direction = 1;
  if (a.Y > b.Y) {
    std::swap(a, b);
    direction = -1;
  }
  const double top = std::max(a.Y, 0.0), bottom = std::min(b.Y, double(fHeight));
  if (!(top < bottom))
    return;
  const float width = float(fWidth);
  if (fInside && a.Y >= std::floor(b.Y) && b.Y - a.Y < 1) {
    // Within one row, as most pieces of a flattened curve are: the ends
    // are the row's ends.
    const int32_t row = std::min(int32_t(a.Y), fHeight - 1);
    AddToRow(row, std::clamp(float(a.X), 0.0f, width), std::clamp(float(b.X), 0.0f, width),
             float(b.Y - a.Y) * direction);
    return;
  }
  const double slope = (b.X - a.X) / (b.Y - a.Y);
  const auto xAt = [&](double y) {
    const float x = float(a.X + (y - a.Y) * slope);
    // Not a number goes to 0 as well.
    return x > 0 ? (x < width ? x : width) : 0.0f;
  };
  float x = xAt(top);
  double rowTop = top;
  const int32_t last = int32_t(std::ceil(bottom));
  for (int32_t row = int32_t(top); row < last; ++row) {
    const double rowBottom = std::min(double(row + 1), bottom);
    const float d = float(rowBottom - rowTop) * direction;
    rowTop = rowBottom;
    const float xNext = xAt(rowBottom);
    AddToRow(row, x, xNext, d);
    x = xNext;
  }
}

void TCoverageFill::Quad(TPoint a, TPoint c, TPoint b) {
  if (!fInside && OutsideRegion(std::min({a.X, c.X, b.X}), std::min({a.Y, c.Y, b.Y}), std::max({a.X, c.X, b.X}),
                                std::max({a.Y, c.Y, b.Y}))) {
    // Only its ends matter to the region, as those of a line do.
    Line(a, b);
    return;
  }
  const double ddx = a.X - 2 * c.X + b.X, ddy = a.Y - 2 * c.Y + b.Y;
  // A quadratic is off its n-step polygon by at most |a - 2c + b| / (4 n^2).
  const double dd2 = ddx * ddx + ddy * ddy;
  if (dd2 <= 16 * kTolerance * kTolerance) {
    Line(a, b);
    return;
  }
  const int steps = CurveSteps(std::sqrt(dd2) / 4);
  // Forward differences of a + 2 (c - a) t + (a - 2c + b) t^2.
  const double h = 1.0 / steps;
  double x = a.X, y = a.Y;
  double dx = 2 * (c.X - a.X) * h + ddx * h * h, dy = 2 * (c.Y - a.Y) * h + ddy * h * h;
  const double d2x = 2 * ddx * h * h, d2y = 2 * ddy * h * h;
  TPoint from = a;
  for (int i = 1; i < steps; ++i) {
    x += dx;
    y += dy;
    dx += d2x;
    dy += d2y;
    const TPoint to{x, y};
    Line(from, to);
    from = to;
  }
  Line(from, b);
}

void TCoverageFill::Cubic(TPoint a, TPoint c1, TPoint c2, TPoint b) {
  if (!fInside && OutsideRegion(std::min({a.X, c1.X, c2.X, b.X}), std::min({a.Y, c1.Y, c2.Y, b.Y}),
                    std::max({a.X, c1.X, c2.X, b.X}), std::max({a.Y, c1.Y, c2.Y, b.Y}))) {
    Line(a, b);
    return;
  }
  const auto length = [](double x, double y) { return std::sqrt(x * x + y * y); };
  const double d1 = length(a.X - 2 * c1.X + c2.X, a.Y - 2 * c1.Y + c2.Y);
  const double d2 = length(c1.X - 2 * c2.X + b.X, c1.Y - 2 * c2.Y + b.Y);
  // A cubic is off its n-step polygon by at most 3/4 max(|second
  // differences|) / n^2.
  const int steps = CurveSteps(0.75 * std::max(d1, d2));
  TPoint from = a;
  for (int i = 1; i < steps; ++i) {
    const double t = double(i) / steps, u = 1 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    const TPoint to{w0 * a.X + w1 * c1.X + w2 * c2.X + w3 * b.X, w0 * a.Y + w1 * c1.Y + w2 * c2.Y + w3 * b.Y};
    Line(from, to);
    from = to;
  }
  Line(from, b);
}

} // namespace qv::desktop
