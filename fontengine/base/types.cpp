/*
 * Holds the value arithmetic that the font engine shares: tolerant comparisons, points,
 * rectangles, 3x3 matrices, fixed-point numbers, tags, bit and range helpers, OS/2 classes, date
 * conversion and default options. The functions keep no state apart from constant tables, and they
 * build on each other: fractions are rounded to integers mostly through RoundToInt, and matrix
 * edits go through MultiplyMatrices. Points are column vectors, so the last step appended to a
 * matrix is the first to act on a point. Angles are radians in the matrix functions but degrees in
 * the direction functions.
 */
#include "fontengine/base/types.h"

#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/format.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace qv::fontengine {

void RaiseFontException(std::string_view aMessage) { throw FontException(std::string(aMessage)); }

void RaiseFontExceptionFmt(std::string_view aFormat, TVarArgs aArgs) {
  throw FontException(SafeFormat(aFormat, aArgs));
}

// --- Comparisons -------------------------------------------------------------

namespace {
// Within eps, allowing for the rounding of the operands themselves, so that
// 1 and 1 + 1e-7 (whose difference is a hair above 1e-7 in binary) count as
// within 1e-7.
bool WithinEpsilon(double a, double b, double eps) {
  const double slack = 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= eps + slack;
}
} // namespace

bool SameValueCoarse(double a, double b) { return WithinEpsilon(a, b, 1e-4); }
bool SameValueFine(double a, double b) { return WithinEpsilon(a, b, 1e-7); }
// The strict comparisons exclude the tolerance and the two below include it, so exactly one of
// GreaterValue and LessOrSameValue holds for ordinary numbers. GreaterValue(1.00000005, 1) is
// false because the difference lies within 1e-7.
bool GreaterValue(double a, double b) { return a > b && !SameValueFine(a, b); }
bool LessValue(double a, double b) { return a < b && !SameValueFine(a, b); }
bool GreaterOrSameValue(double a, double b) { return a > b || SameValueFine(a, b); }
bool LessOrSameValue(double a, double b) { return a < b || SameValueFine(a, b); }

int64_t RoundToInt(double x) { return std::llrint(x); }

int CompareInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int CompareBooleans(bool a, bool b) { return CompareInt64(a, b); }
// A NaN operand makes both tests false and gives 0, so NaN compares as equal to everything here.
int CompareDoubles(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }
// Compares in steps of 1/16384, the resolution of the stored format. 0.50001 scales to 8192.16 and
// rounds to 8192, so it equals 0.5.
int CompareF2Dot14(double a, double b) { return CompareInt64(RoundToInt(a * 16384), RoundToInt(b * 16384)); }
bool F2Dot14GreaterOrEqual(double a, double b) { return CompareF2Dot14(a, b) >= 0; }
bool F2Dot14LessOrEqual(double a, double b) { return CompareF2Dot14(a, b) <= 0; }

bool SamePoint(const TCoordinatePoint& p, const TCoordinatePoint& q) {
  return SameValueFine(p.X, q.X) && SameValueFine(p.Y, q.Y);
}

bool SameMatrix(const TCM& m, const TCM& n) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!SameValueFine(m[r][c], n[r][c]))
        return false;
  return true;
}

// --- Points ---------------------------------------------------------------------

TCoordinatePoint MakeCoordinatePoint(double x, double y) { return {x, y}; }
TCoordinatePoint ClearCoordinatePoint() { return {0, 0}; }
TCoordinatePoint PointToCoordinatePoint(const TIntPoint& p) { return {double(p.X), double(p.Y)}; }
TCoordinatePoint AddPoints(const TCoordinatePoint& p, const TCoordinatePoint& q) { return {p.X + q.X, p.Y + q.Y}; }
TCoordinatePoint SubtractPoints(const TCoordinatePoint& p, const TCoordinatePoint& q) {
  return {p.X - q.X, p.Y - q.Y};
}
TCoordinatePoint ScalePoint(const TCoordinatePoint& p, double f) { return {p.X * f, p.Y * f}; }
TCoordinatePoint MidPoint(const TCoordinatePoint& p, const TCoordinatePoint& q) {
  return {(p.X + q.X) / 2, (p.Y + q.Y) / 2};
}
double PointDistance(const TCoordinatePoint& p, const TCoordinatePoint& q) { return std::hypot(q.X - p.X, q.Y - p.Y); }
TIntPoint RoundPoint(const TCoordinatePoint& p) {
  return {static_cast<int32_t>(RoundToInt(p.X)), static_cast<int32_t>(RoundToInt(p.Y))};
}
TCoordinatePoint RoundCoordinatePoint(const TCoordinatePoint& p) {
  return {static_cast<double>(RoundToInt(p.X)), static_cast<double>(RoundToInt(p.Y))};
}
TSinglePoint PointToSinglePoint(const TCoordinatePoint& p) { return {float(p.X), float(p.Y)}; }
// Each axis is limited on its own, so a point outside the range moves to the border but not along
// its original direction.
TCoordinatePoint ClampPointToDesignRange(const TCoordinatePoint& p) {
  return {std::clamp(p.X, -16384.0, 16383.0), std::clamp(p.Y, -16384.0, 16383.0)};
}

namespace {
constexpr double kDegPerRad = 180.0 / M_PI;

// Degrees measured from the positive y axis towards positive x: (1, 1) gives 45 and (0, -1) gives
// 180. When |dy| is at most aZero the direction is taken as horizontal, and a zero vector gives
// 90.
double DirectionAngle(double dx, double dy, double aZero) {
  if (std::fabs(dy) <= aZero)
    return dx >= 0 ? 90 : -90;
  return std::atan2(dx, dy) * kDegPerRad;
}
} // namespace

// The negated slope angle, so (1, 1) gives -45 and opposite vectors give the same result. Testing
// dy first makes the zero vector 0, and testing dx next keeps the division from having a zero
// divisor.
double VectorAngle(int32_t dx, int32_t dy) {
  if (dy == 0)
    return 0;
  if (dx == 0)
    return 90;
  return -std::atan(double(dy) / double(dx)) * kDegPerRad;
}

double PointsAngle(const TCoordinatePoint& p, const TCoordinatePoint& q) {
  return DirectionAngle(q.X - p.X, q.Y - p.Y, 0);
}

// The change of direction at p2, in degrees within (-180, 180]. For (0,0), (0,10), (10,10) the
// directions are 0 and 90, so the result is 90.
double CornerAngle(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3) {
  // |dy| < 1e-8 counts as zero.
  const double eps = std::nextafter(1e-8, 0.0);
  const double first = DirectionAngle(p2.X - p1.X, p2.Y - p1.Y, eps);
  const double second = DirectionAngle(p3.X - p2.X, p3.Y - p2.Y, eps);
  double a = second - first;
  // Two directions can differ by nearly 360 degrees; from 135 to -135 the raw difference is -270,
  // which becomes 90.
  if (a > 180)
    a -= 360;
  else if (a <= -180)
    a += 360;
  return a;
}

// For (0,1) and (2,5) the slope is 2 and the intercept 1. For a vertical line aSlope and
// aIntercept are left untouched, so callers must test aVertical before using them.
void LineEquation(const TLineDouble& aLine, double& aSlope, double& aIntercept, bool& aVertical) {
  const TCoordinatePoint& a = aLine[0];
  const TCoordinatePoint& b = aLine[1];
  if (std::fabs(a.X - b.X) > 1e-8) {
    aSlope = (b.Y - a.Y) / (b.X - a.X);
    aIntercept = a.Y - a.X * aSlope;
    aVertical = false;
  } else {
    aVertical = true;
  }
}

// --- Rectangles -------------------------------------------------------------------

TDoubleRect MakeDoubleRect(double aLeft, double aTop, double aRight, double aBottom) {
  return {aLeft, aTop, aRight, aBottom};
}
TDoubleRect DoubleRectFromPoint(const TCoordinatePoint& p) { return {p.X, p.Y, p.X, p.Y}; }
// Without aNormalize the sides keep the order of the points, so Left may exceed Right; the
// containment tests below expect ordered sides.
TDoubleRect MakeDoubleRectFromPoints(const TCoordinatePoint& p1, const TCoordinatePoint& p2, bool aNormalize) {
  TDoubleRect r{p1.X, p1.Y, p2.X, p2.Y};
  return aNormalize ? NormalizeDoubleRect(r) : r;
}
TDoubleRect NormalizeDoubleRect(const TDoubleRect& r) {
  TDoubleRect n = r;
  if (n.Left > n.Right)
    std::swap(n.Left, n.Right);
  if (n.Top > n.Bottom)
    std::swap(n.Top, n.Bottom);
  return n;
}
// There is no notion of an empty rectangle: a zero rectangle takes part as the point (0, 0) and
// pulls the origin into the union.
TDoubleRect UnionDoubleRect(const TDoubleRect& a, const TDoubleRect& b) {
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}
TDoubleRect ExtendDoubleRect(const TDoubleRect& r, const TCoordinatePoint& p) {
  return UnionDoubleRect(r, DoubleRectFromPoint(p));
}
TDoubleRect BoundsOfPoints(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3,
                           const TCoordinatePoint& p4) {
  // Starts from the first point rather than a zero rectangle, so the origin is not included unless
  // a point lies there.
  return ExtendDoubleRect(ExtendDoubleRect(ExtendDoubleRect(DoubleRectFromPoint(p1), p2), p3), p4);
}
TCoordinatePoint DoubleRectCenter(const TDoubleRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }
double DoubleRectWidth(const TDoubleRect& r) { return r.Right - r.Left; }
double DoubleRectHeight(const TDoubleRect& r) { return r.Bottom - r.Top; }
int32_t RectWidth(const TIntRect& r) { return r.Right - r.Left; }
int32_t RectHeight(const TIntRect& r) { return r.Bottom - r.Top; }
TIntRect DoubleRectToRect(const TDoubleRect& r) {
  return {int32_t(RoundToInt(r.Left)), int32_t(RoundToInt(r.Top)), int32_t(RoundToInt(r.Right)),
          int32_t(RoundToInt(r.Bottom))};
}
// Rounds outwards so that the integer rectangle covers the whole source: 0.2 to 3.1 becomes 0 to
// 4. The sides must fit 32 bits.
TIntRect DoubleRectToOuterRect(const TDoubleRect& r) {
  return {int32_t(std::floor(r.Left)), int32_t(std::floor(r.Top)), int32_t(std::ceil(r.Right)),
          int32_t(std::ceil(r.Bottom))};
}
TDoubleRect RoundDoubleRect(const TDoubleRect& r) {
  return {double(RoundToInt(r.Left)), double(RoundToInt(r.Top)), double(RoundToInt(r.Right)),
          double(RoundToInt(r.Bottom))};
}
bool CoordinatePointInDoubleRect(const TCoordinatePoint& p, const TDoubleRect& r) {
  return p.X >= r.Left && p.X <= r.Right && p.Y >= r.Top && p.Y <= r.Bottom;
}
bool PointInDoubleRect(const TIntPoint& p, const TDoubleRect& r) {
  return CoordinatePointInDoubleRect(PointToCoordinatePoint(p), r);
}
bool DoubleRectContains(const TDoubleRect& o, const TDoubleRect& i) {
  return i.Left >= o.Left && i.Right <= o.Right && i.Top >= o.Top && i.Bottom <= o.Bottom;
}
bool DoubleRectContainsRect(const TDoubleRect& aOuter, const TIntRect& i) {
  return DoubleRectContains(aOuter, {double(i.Left), double(i.Top), double(i.Right), double(i.Bottom)});
}
// Rectangles that only touch count as intersecting, and so do those separated by a gap within the
// fine tolerance.
bool DoubleRectsIntersect(const TDoubleRect& a, const TDoubleRect& b) {
  return LessOrSameValue(std::max(a.Left, b.Left), std::min(a.Right, b.Right)) &&
         LessOrSameValue(std::max(a.Top, b.Top), std::min(a.Bottom, b.Bottom));
}

// The y axis points up, so Bottom holds the larger y and the top anchors use it. For {0, 0, 10,
// 20}, ckLeftTop is (0, 20) and ckRightBottom is (10, 0).
TCoordinatePoint GetRectAnchorPoint(const TDoubleRect& r, TCornerKind aCorner) {
  const double cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  switch (aCorner) {
  case ckLeftTop: return {r.Left, r.Bottom};
  case ckTop: return {cx, r.Bottom};
  case ckRightTop: return {r.Right, r.Bottom};
  case ckLeft: return {r.Left, cy};
  case ckMiddle: return {cx, cy};
  case ckRight: return {r.Right, cy};
  case ckLeftBottom: return {r.Left, r.Top};
  case ckBottom: return {cx, r.Top};
  case ckRightBottom: return {r.Right, r.Top};
  }
  return {0, 0};
}

void InitBoundingBoxInfo(TBoundingBoxInfo& aInfo) { aInfo = TBoundingBoxInfo(); }

// --- Matrices -----------------------------------------------------------------------

void IdentityMatrix(TCM& m) { m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// scale10 feeds y into x and scale01 feeds x into y: x' = xScale*x + scale10*y + dx, and y' =
// scale01*x + yScale*y + dy. Swapping the last two arguments would reverse a rotation.
TCM MakeMatrix(double dx, double dy, double xScale, double yScale, double scale01, double scale10) {
  return {{{xScale, scale10, dx}, {scale01, yScale, dy}, {0, 0, 1}}};
}

// The product applies b to a point first and a afterwards. The result is built in a separate
// matrix, so callers may assign it back to an operand.
TCM MultiplyMatrices(const TCM& a, const TCM& b) {
  TCM r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

void MatrixTranslate(TCM& m, double dx, double dy) { m = MultiplyMatrices(m, MakeMatrix(dx, dy, 1, 1, 0, 0)); }
void MatrixTranslateByPoint(TCM& m, const TCoordinatePoint& p) { MatrixTranslate(m, p.X, p.Y); }
void MatrixScale(TCM& m, double sx, double sy) { m = MultiplyMatrices(m, MakeMatrix(0, 0, sx, sy, 0, 0)); }
void MatrixScaleUniform(TCM& m, double s) { MatrixScale(m, s, s); }
// The angle is in radians, counter-clockwise with y pointing up: a quarter turn takes (1, 0) to
// (0, 1).
void MatrixRotate(TCM& m, double aAngle) {
  const double c = std::cos(aAngle), s = std::sin(aAngle);
  m = MultiplyMatrices(m, MakeMatrix(0, 0, c, c, s, -s));
}
// aAngleX shifts x in proportion to y, and aAngleY shifts y in proportion to x.
void MatrixSkew(TCM& m, double aAngleX, double aAngleY) {
  m = MultiplyMatrices(m, MakeMatrix(0, 0, 1, 1, std::tan(aAngleY), std::tan(aAngleX)));
}
void MatrixScaleAround(TCM& m, const TCoordinatePoint& p, double sx, double sy) {
  // Read from the bottom up: the point p moves to the origin, the scale applies there, and p moves
  // back. With p.X = 10 and sx = 2, x = 15 goes to 5, 10 and finally 20.
  MatrixTranslate(m, p.X, p.Y);
  MatrixScale(m, sx, sy);
  MatrixTranslate(m, -p.X, -p.Y);
}
void TranslationMatrix(TCM& m, double dx, double dy) {
  IdentityMatrix(m);
  MatrixTranslate(m, dx, dy);
}

TCM SkewMatrix(const TSkewRecord& aSkew) {
  TCM m;
  IdentityMatrix(m);
  // The same bottom-up order as in MatrixScaleAround, which keeps PerformPoint fixed under the
  // skew.
  MatrixTranslateByPoint(m, aSkew.PerformPoint);
  MatrixSkew(m, aSkew.AngleX, aSkew.AngleY);
  MatrixTranslate(m, -aSkew.PerformPoint.X, -aSkew.PerformPoint.Y);
  return m;
}

// Rounds to whole degrees while the angles stay in radians: 0.2 is about 11.46 degrees and becomes
// 11 degrees, about 0.192.
void RoundSkewAngles(TSkewRecord& aSkew) {
  aSkew.AngleX = double(RoundToInt(aSkew.AngleX * kDegPerRad)) / kDegPerRad;
  aSkew.AngleY = double(RoundToInt(aSkew.AngleY * kDegPerRad)) / kDegPerRad;
}

TCM ScaleAroundMatrix(const TCoordinatePoint& aReference, double aScaleX, double aScaleY) {
  TCM m;
  IdentityMatrix(m);
  MatrixScaleAround(m, aReference, aScaleX, aScaleY);
  return m;
}

// The third row is taken to be 0, 0, 1; there is no perspective division.
TCoordinatePoint TransformPoint(const TCM& m, const TCoordinatePoint& p) {
  return {m[0][0] * p.X + m[0][1] * p.Y + m[0][2], m[1][0] * p.X + m[1][1] * p.Y + m[1][2]};
}

TIntPoint TransformPointRounded(const TCM& m, const TIntPoint& p) {
  return RoundPoint(TransformPoint(m, PointToCoordinatePoint(p)));
}

// Compares exactly, unlike SameMatrix, so a matrix that carries rounding noise is not the
// identity. RoundMatrix can remove such noise first.
bool IsIdentityMatrix(const TCM& m) {
  TCM id;
  IdentityMatrix(id);
  return m == id;
}

bool IsDefaultFontMatrix(const TCM& m) { return m == TCM{{{0.001, 0, 0}, {0, 0.001, 0}, {0, 0, 1}}}; }

void RoundMatrix(TCM& m) {
  for (auto& row : m)
    for (double& v : row)
      v = double(RoundToInt(v * 100000)) / 100000;
}

// --- Fixed and 2.14 -----------------------------------------------------------------------

double FixedToDouble(uint32_t v) { return static_cast<int32_t>(v) / 65536.0; }

// The low half is rounded first and the high half derived from what is left, so a carry reaches
// the integer part: 1.999999 gives low 0 and high 2. For -0.5 the low half is 0x8000 and the high
// half 0xFFFF, which reads back as -0.5. Values outside the 16.16 range wrap.
uint32_t DoubleToFixed(double x) {
  const uint32_t low = static_cast<uint32_t>(RoundToInt(x * 65536)) & 0xFFFF;
  const auto high = static_cast<uint32_t>(RoundToInt(x - low / 65536.0)) & 0xFFFF;
  return high << 16 | low;
}

double FixedRecToDouble(const TFixedRec& r) { return FixedToDouble(r.Pattern()); }
TFixedRec DoubleToFixedRec(double x) { return TFixedRec::FromPattern(DoubleToFixed(x)); }

double F2Dot14ToDouble(uint16_t v) { return static_cast<int16_t>(v) / 16384.0; }

// Out-of-range values saturate instead of wrapping to the other sign: 2.0 scales to 32768 and is
// stored as 32767, about 1.99994.
uint16_t DoubleToF2Dot14(double x) {
  return static_cast<uint16_t>(std::clamp<int64_t>(RoundToInt(x * 16384), -32768, 32767));
}

// Tests the rounded value, so 1.99996 still fits as 32767 while 1.99999 rounds up to 32768 and
// does not.
bool IsF2Dot14(double x) {
  const int64_t v = RoundToInt(x * 16384);
  return v >= -32768 && v <= 32767;
}

bool SameFixedRec(const TFixedRec& a, const TFixedRec& b) { return a == b; }
bool SameFixedValue(const TFixedRec& aRec, uint32_t aPattern) { return aRec.Pattern() == aPattern; }
bool IsFixedMaxValue(const TFixedRec& r) { return r.Major == 0x7FFF && r.Minor == 0xFFFF; }
bool IsFixedMinValue(const TFixedRec& r) { return r.Major == -32768 && r.Minor == 0; }
// The initialiser lists Minor before Major. These two extremes serve as infinities: the text
// functions print them as INF and -INF.
void SetFixedMaxValue(TFixedRec& r) { r = {0xFFFF, 0x7FFF}; }
void SetFixedMinValue(TFixedRec& r) { r = {0, -32768}; }

// The largest fraction, 65535 / 65.536, rounds to 1000, which would need a fourth digit; the cap
// keeps it at 999.
int32_t FixedFractionToThousandths(const TFixedRec& r) {
  return static_cast<int32_t>(std::min<int64_t>(RoundToInt(r.Minor / 65.536), 999));
}

// The fraction is padded to three digits so that its place value survives: Major 1 with Minor 3277
// gives 50 thousandths and the text "1.050".
std::string FixedRecToVersionText(const TFixedRec& r) {
  return Format("%d.%.3d", {int32_t(r.Major), FixedFractionToThousandths(r)});
}

namespace {
std::string FixedRecToText(const TFixedRec& r, std::string_view aPattern, const TFormatSettings& aSettings) {
  if (IsFixedMinValue(r))
    return "-INF";
  if (IsFixedMaxValue(r))
    return "INF";
  return FormatFloat(aPattern, FixedRecToDouble(r), aSettings);
}
} // namespace

std::string FixedRecToInvariantText(const TFixedRec& r) {
  return FixedRecToText(r, "0.##########", InvariantFormatSettings());
}

std::string FixedRecToDisplayText(const TFixedRec& r) { return FixedRecToText(r, "0.#####", FormatSettings()); }

// Tries 0, 1, 2 and more decimals until the rounded number converts back to the same pattern.
// Minor 6554 is about 0.100006; 0 fails, but 0.1 scales to 6553.6, rounds to 6554 and is returned.
double FixedRecToShortestDouble(const TFixedRec& r) {
  const double value = FixedRecToDouble(r);
  const uint32_t pattern = r.Pattern();
  double scale = 1;
  // Five decimals always map back (1/65536 > 1e-5), so the loop ends early.
  for (int k = 0; k <= 17; ++k, scale *= 10) {
    const double d = double(RoundToInt(value * scale)) / scale;
    if (DoubleToFixed(d) == pattern)
      return d;
  }
  return value;
}

// --- Tags ---------------------------------------------------------------------------------------

TTag NormalizeTag(std::string_view t) {
  // Longer tags are cut to four bytes and shorter ones filled with spaces, so "CFF" and "CFF "
  // become the same tag.
  TTag n(t.substr(0, 4));
  n.resize(4, ' ');
  return n;
}

std::string TagToString(std::string_view t) { return NormalizeTag(t); }

uint32_t TagToUInt32(std::string_view t) {
  const TTag n = NormalizeTag(t);
  uint32_t v = 0;
  // The first character ends up in the high byte, so "wght" is 0x77676874. The cast keeps bytes of
  // 0x80 and above from being sign-extended over the earlier characters.
  for (char c : n)
    v = v << 8 | static_cast<uint8_t>(c);
  return v;
}

bool SameTag(std::string_view a, std::string_view b) { return TagToUInt32(a) == TagToUInt32(b); }

// Ordered by name, not by tag, so a lookup has to scan. The leading flag is true for the five
// lower-case tags; a new row also needs the array size raised.
const std::array<TAxisRecord, 39>& RegisteredAxes() {
  static const std::array<TAxisRecord, 39> kAxes = {{
      {false, "YTAS", "Ascender Height", ""},
      {false, "BNCE", "Bounce", ""},
      {false, "CASL", "Casual", ""},
      {false, "XTRA", "Counter Width", ""},
      {false, "CRSV", "Cursive", ""},
      {false, "YTDE", "Descender Depth", ""},
      {false, "EHLT", "Edge Highlight", ""},
      {false, "ELGR", "Element Grid", ""},
      {false, "ELSH", "Element Shape", ""},
      {false, "EDPT", "Extrusion Depth", ""},
      {false, "YTFI", "Figure Height", ""},
      {false, "FILL", "Fill", ""},
      {false, "FLAR", "Flare", ""},
      {false, "GRAD", "Grade", ""},
      {false, "HEXP", "Hyper Expansion", ""},
      {false, "INFM", "Informality", ""},
      {true, "ital", "Italic", ""},
      {false, "YTLC", "Lowercase Height", ""},
      {false, "MONO", "Monospace", ""},
      {false, "MORF", "Morph", ""},
      {true, "opsz", "Optical Size", ""},
      {false, "XROT", "Rotation in X", ""},
      {false, "YROT", "Rotation in Y", ""},
      {false, "ZROT", "Rotation in Z", ""},
      {false, "ROND", "Roundness", ""},
      {false, "SHRP", "Sharpness", ""},
      {true, "slnt", "Slant", ""},
      {false, "SOFT", "Softness", ""},
      {false, "SPAC", "Spacing", ""},
      {false, "XOPQ", "Thick Stroke", ""},
      {false, "YOPQ", "Thin Stroke", ""},
      {false, "YTUC", "Uppercase Height", ""},
      {false, "YELA", "Vertical Element Alignment", ""},
      {false, "VOLM", "Volume", ""},
      {true, "wght", "Weight", ""},
      {true, "wdth", "Width", ""},
      {false, "WONK", "Wonky", ""},
      {false, "XTFI", "X transparent figures", ""},
      {false, "YEAR", "Year", ""},
  }};
  return kAxes;
}

// The tag must match exactly in case and length, since it is not normalised here. On failure aName
// is cleared, so no earlier name lingers.
bool GetRegisteredAxisName(std::string_view aTag, std::string& aName) {
  for (const TAxisRecord& a : RegisteredAxes())
    if (aTag == a.Tag) {
      aName = a.Name;
      return true;
    }
  aName.clear();
  return false;
}

// --- Bits, ranges and clamps -----------------------------------------------------------------------

bool IsBitSet(uint32_t v, int n) { return (v >> (unsigned(n) & 31)) & 1; }
// Masking the bit number keeps the shift defined for any n, at the price of wrapping: bit 32 means
// bit 0.
uint32_t SetBit(uint32_t v, int n) { return v | (1u << (unsigned(n) & 31)); }
uint32_t ClearBit(uint32_t v, int n) { return v & ~(1u << (unsigned(n) & 31)); }
uint32_t ChangeBit(uint32_t v, int n, bool aOn) { return aOn ? SetBit(v, n) : ClearBit(v, n); }
bool IsInt8(int64_t v) { return v >= -128 && v <= 127; }
bool IsInt16(int64_t v) { return v >= -32768 && v <= 32767; }
bool IsUInt16(int64_t v) { return v >= 0 && v <= 65535; }
bool IsUInt32(int64_t v) { return v >= 0 && v <= 0xFFFFFFFFll; }
int32_t ClampUInt16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535)); }
int32_t ClampInt16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Computes a * b / c with halves rounded away from zero: 7 * 1 / 2 gives 4 and -7 * 1 / 2 gives
// -4. A zero divisor gives -1, which a caller cannot tell from a real -1; the quotient must fit 64
// bits.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0)
    return -1;
  // 128-bit product: a*b of two 64-bit values cannot overflow it.
  const __int128 p = static_cast<__int128>(a) * b;
  __int128 q = p / c;
  const __int128 rem = p % c;
  const __int128 absRem = rem < 0 ? -rem : rem;
  // Widened before negating because the smallest 64-bit value has no positive counterpart in 64
  // bits.
  const __int128 absC = c < 0 ? -static_cast<__int128>(c) : c;
  if (2 * absRem >= absC)
    q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int64_t>(q);
}

// --- OS/2 classes ------------------------------------------------------------------------------------

int32_t WidthPercentToWidthClass(double p) {
  // Each limit lies midway between the percentages of neighbouring classes in WidthClassToPercent,
  // such as 175 between 150 and 200. A value exactly on a limit takes the lower class.
  if (p > 175) return 9;
  if (p > 137.5) return 8;
  if (p > 118.75) return 7;
  if (p > 106.25) return 6;
  if (p > 93.75) return 5;
  if (p > 81.25) return 4;
  if (p > 68.75) return 3;
  if (p > 56.25) return 2;
  return 1;
}

double WidthClassToPercent(int32_t aClass) {
  switch (aClass) {
  case 1: return 50;
  case 2: return 62.5;
  case 3: return 75;
  case 4: return 87.5;
  case 6: return 112.5;
  case 7: return 125;
  case 8: return 150;
  case 9: return 200;
  default: return 100;
  }
}

int32_t WeightToWeightIndex(int32_t w) {
  // Bands of 100 centred on the round weights: below 150 gives 2, 400 is first under the limit 450
  // and gives 5, and 950 or more gives 11.
  for (int32_t limit = 150, index = 2; limit <= 950; limit += 100, ++index)
    if (w < limit)
      return index;
  return 11;
}

// --- Dates -----------------------------------------------------------------------------------------------

namespace {
constexpr double kSfntEpoch = 1462;               // 1904-01-01 in days since 1899-12-30
constexpr double kUnixEpoch = 25569;              // 1970-01-01 likewise
constexpr int64_t kYear10000 = 0x3B7C19F200;      // first second of the year 10000 since 1904
} // namespace

double LongDateTimeToDateTime(int64_t aSeconds) {
  // Zero, negative and too large values all become the epoch day itself, so such input cannot be
  // told apart afterwards. One day, 86400, gives 1463.
  if (aSeconds <= 0 || aSeconds >= kYear10000)
    return kSfntEpoch;
  return aSeconds / 86400.0 + kSfntEpoch;
}

int64_t DateTimeToLongDateTime(double aDateTime) { return RoundToInt((aDateTime - kSfntEpoch) * 86400); }

double LocalTimeToUniversal(double aDateTime) {
  // The zone's offset at that local moment, as the C library knows it.
  const double seconds = std::floor((aDateTime - kUnixEpoch) * 86400 + 0.5);
  // Treats the local clock reading as if it were UTC to split it into calendar fields, which
  // mktime then reads as local time. The gap between the two results is the zone offset: two hours
  // ahead of UTC it is 7200, and 12:00 becomes 10:00.
  std::time_t asUtc = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&asUtc, &tm);
  // Lets the library decide whether daylight saving time applies at that moment.
  tm.tm_isdst = -1;
  const std::time_t real = mktime(&tm);
  if (real == static_cast<std::time_t>(-1))
    return aDateTime;
  // Shifts the original value rather than converting the rounded seconds back, so fractions of a
  // second survive.
  return aDateTime - double(asUtc - real) / 86400.0;
}

double UniversalTimeToLocal(double aDateTime) {
  const std::time_t t = static_cast<std::time_t>(std::floor((aDateTime - kUnixEpoch) * 86400 + 0.5));
  std::tm tm{};
  if (!localtime_r(&t, &tm))
    return aDateTime;
  return aDateTime + tm.tm_gmtoff / 86400.0;
}

// --- Glyph metrics and options --------------------------------------------------------------------------

void ClearGlyphMetrics(TGlyphMetrics& m) {
  m.CapHeightR = m.xHeightR = m.BaseR = 0;
  m.fMetricsOrigin.Clear();
}
// The setters add their origin flag without removing others. After a default and then a suffix
// value both flags are set, and the number is the one set last.
void SetDefaultCapHeight(TGlyphMetrics& m, int32_t v) { m.CapHeightR = v, m.fMetricsOrigin.Include(moDefaultCap); }
void SetSuffixCapHeight(TGlyphMetrics& m, int32_t v) { m.CapHeightR = v, m.fMetricsOrigin.Include(moSuffixCap); }
void SetDefaultXHeight(TGlyphMetrics& m, int32_t v) { m.xHeightR = v, m.fMetricsOrigin.Include(moDefaultX); }
void SetSuffixXHeight(TGlyphMetrics& m, int32_t v) { m.xHeightR = v, m.fMetricsOrigin.Include(moSuffixX); }
void SetSuffixBase(TGlyphMetrics& m, int32_t v) { m.BaseR = v, m.fMetricsOrigin.Include(moSuffixBase); }
int32_t GetCapHeight(const TGlyphMetrics& m) { return m.CapHeightR; }
int32_t GetXHeight(const TGlyphMetrics& m) { return m.xHeightR; }
int32_t GetSuffixBase(const TGlyphMetrics& m) { return m.fMetricsOrigin.Contains(moSuffixBase) ? m.BaseR : 0; }

void InitOutlineDrawOptions(TOutlineDrawOptions& o, int32_t aPixelsPerInch) {
  // The slant values are the only settings carried over, so they must be saved before the record
  // is reset.
  const int32_t slantOffset = o.SlantOffset;
  const double slantAngle = o.SlantAngle;
  o = TOutlineDrawOptions();
  o.GlyphDrawMode = gdmMonochrome;
  o.GlyphOutlineMode = gomFMX_Winding;
  o.OpenContourMode = ocmClose;
  o.LineColor = o.FillColor = o.NodeColor = 0xFF000000;
  o.FillOutline = true;
  o.DrawLine = true;
  // The pen grows with the resolution but is at least one pixel wide: 96 gives 0.7 and is raised
  // to 1, while 192 gives 1.4.
  o.PenWidth = std::max(1.0f, static_cast<float>(aPixelsPerInch * 0.7 / 96));
  o.StrokeWidth = 10;
  o.NodeRadiusOn = 2;
  o.NodeRadiusOff = 1.5;
  o.SlantOffset = slantOffset;
  o.SlantAngle = slantAngle;
}

void InitPreviewColors(TPreviewColors& c) {
  c.ColorByClass = false;
  c.TextColor = 0xFF000000;
  c.SelectedColor = 0xFFFF0000;
  c.BaseColor = 0xFF000000;
  c.MarkColor = 0xFF000000;
  c.KeepFillColor = true;
}

void InitCalculatedProperties(TCalculatedProperties& p) { p = TCalculatedProperties(); }

} // namespace qv::fontengine
