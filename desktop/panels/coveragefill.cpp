#include "desktop/panels/coveragefill.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <emmintrin.h>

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
  // Each point is placed once, in the order of the commands.
  double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
  if (fPoints.size() < commands.size() * 3)
    fPoints.resize(commands.size() * 3);
  size_t count = 0;
  for (const fe::TPathCommand& c : commands)
    for (const fe::TSinglePoint& p : c.Points) {
      if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        return false;
      const TPoint d = device(p);
      fPoints[count++] = d;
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

  // Points relative to the region.
  for (size_t i = 0; i < count; ++i) {
    fPoints[i].X -= fLeft;
    fPoints[i].Y -= fTop;
  }
  const TPoint* points = fPoints.data();
  // Every subpath is closed for the fill.
  TPoint start{0, 0}, current{0, 0};
  bool open = false;
  for (const fe::TPathCommand& c : commands) {
    const auto& p = c.Points;
    const TPoint* q = points;
    points += p.size();
    switch (c.Kind) {
      case fe::pcMoveTo:
        if (p.size() >= 1) {
          if (open)
            Line(current, start);
          start = current = q[0];
          open = true;
        }
        break;
      case fe::pcLineTo:
        if (p.size() >= 1) {
          if (!open) {
            start = current;
            open = true;
          }
          const TPoint b = q[0];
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
          const TPoint b = q[1];
          Quad(current, q[0], b);
          current = b;
        }
        break;
      case fe::pcCurveTo:
        if (p.size() >= 3) {
          if (!open) {
            start = current;
            open = true;
          }
          const TPoint b = q[2];
          Cubic(current, q[0], q[1], b);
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

  // The running sum of a row is the signed coverage of its pixels. Between
  // the row's first and last touched cell the sum, the coverage and the
  // blend go four pixels at a time; left of the first the coverage is zero,
  // right of the last it is that of the row's whole sum (nearly zero).
  const uint32_t alpha = aPremultipliedColor >> 24;
  const size_t stride = size_t(fWidth + 2);
  const __m128i zero = _mm_setzero_si128();
  const __m128i color16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(aPremultipliedColor)), zero);
  const __m128i all255 = _mm_set1_epi16(255);
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 most = _mm_set1_ps(255.0f / 256.0f);
  const __m128 scale = _mm_set1_ps(256.0f);
  for (int32_t row = 0; row < fHeight; ++row) {
    float* cells = fCells.data() + size_t(row) * stride;
    uint64_t* touched = fTouched.data() + size_t(row) * size_t(fWords);
    int32_t first = -1, last = -1;
    for (int32_t word = 0; word < fWords; ++word) {
      const uint64_t bits = touched[word];
      if (bits == 0)
        continue;
      touched[word] = 0;
      if (first < 0)
        first = word * 64 + int32_t(std::countr_zero(bits));
      last = word * 64 + 63 - int32_t(std::countl_zero(bits));
    }
    if (first < 0)
      continue;
    auto* pixels = reinterpret_cast<uint32_t*>(aTarget.Bits + ptrdiff_t(fTop + row) * aTarget.Stride) + fLeft;
    const auto blend = [&](int32_t x, uint32_t aCoverage) QV_ALWAYS_INLINE {
      if (aCoverage == 0)
        return;
      if (aCoverage == 255 && alpha == 255) {
        pixels[x] = aPremultipliedColor;
        return;
      }
      const uint32_t source = ByteMul(aPremultipliedColor, aCoverage);
      // On a cleared pixel the blend is the source itself.
      pixels[x] = pixels[x] == 0 ? source : source + ByteMul(pixels[x], 255 - (source >> 24));
    };
    const auto coverageOf = [](float aSum) QV_ALWAYS_INLINE {
      // Coverage in 256ths, truncated and held below 256, as Qt's gray
      // raster counts it.
      return uint32_t(std::min(std::fabs(aSum), 255.0f / 256.0f) * 256.0f);
    };
    // Pixels of the region end at fWidth; the two spare cells only clear.
    const int32_t end = std::min(last + 1, fWidth);
    int32_t x = first;
    __m128 carry = _mm_setzero_ps();
    for (; x + 4 <= end; x += 4) {
      __m128 v = _mm_loadu_ps(cells + x);
      _mm_storeu_ps(cells + x, _mm_setzero_ps());
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
      v = _mm_add_ps(v, carry);
      carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      const __m128i coverage =
          _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(_mm_andnot_ps(signMask, v), most), scale));
      // No coverage (a counter's inside) keeps the pixels as they are.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(coverage, zero)) == 0xFFFF)
        continue;
      __m128i* at = reinterpret_cast<__m128i*>(pixels + x);
      const __m128i destination = _mm_loadu_si128(at);
      // Source over: s = colour x coverage, d' = s + d x (255 - s's alpha),
      // each product rounded as ByteMul rounds; full coverage of an opaque
      // colour gives the colour.
      const __m128i c16 = _mm_packs_epi32(coverage, coverage);
      const __m128i pairs = _mm_unpacklo_epi16(c16, c16);
      const auto mul = [](__m128i a, __m128i b) QV_ALWAYS_INLINE {
        __m128i t = _mm_mullo_epi16(a, b);
        t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80));
        return _mm_srli_epi16(t, 8);
      };
      const __m128i sourceLow = mul(color16, _mm_unpacklo_epi32(pairs, pairs));
      const __m128i sourceHigh = mul(color16, _mm_unpackhi_epi32(pairs, pairs));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(destination, zero)) == 0xFFFF) {
        // On cleared pixels the blend is the source itself.
        _mm_storeu_si128(at, _mm_packus_epi16(sourceLow, sourceHigh));
        continue;
      }
      const auto keepOf = [&](__m128i s) QV_ALWAYS_INLINE {
        return _mm_sub_epi16(all255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)),
                                                          _MM_SHUFFLE(3, 3, 3, 3)));
      };
      const __m128i keptLow = mul(_mm_unpacklo_epi8(destination, zero), keepOf(sourceLow));
      const __m128i keptHigh = mul(_mm_unpackhi_epi8(destination, zero), keepOf(sourceHigh));
      _mm_storeu_si128(at, _mm_packus_epi16(_mm_add_epi16(sourceLow, keptLow), _mm_add_epi16(sourceHigh, keptHigh)));
    }
    float sum = _mm_cvtss_f32(carry);
    for (; x < end; ++x) {
      sum += cells[x];
      cells[x] = 0;
      blend(x, coverageOf(sum));
    }
    for (int32_t spare = std::max(end, first); spare <= last; ++spare) {
      sum += cells[spare];
      cells[spare] = 0;
    }
    // Every row's sum comes back to (nearly) zero at the region's end.
    if (const uint32_t coverage = coverageOf(sum); coverage != 0)
      for (x = end; x < fWidth; ++x)
        blend(x, coverage);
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
QV_ALWAYS_INLINE inline void TCoverageFill::Line(TPoint a, TPoint b) {
  if (fInside) {
    Accumulate(a, b);
    return;
  }
  Clipped(a, b);
}

void TCoverageFill::Clipped(TPoint a, TPoint b) {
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
QV_ALWAYS_INLINE inline void TCoverageFill::AddToRow(int32_t row, float x, float xNext, float d) {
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
QV_ALWAYS_INLINE inline void TCoverageFill::Accumulate(TPoint a, TPoint b) {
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
  Rows(a, b, top, bottom, direction);
}

void TCoverageFill::Rows(TPoint a, TPoint b, double top, double bottom, float direction) {
  const float width = float(fWidth);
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
