// Engine value types: comparisons, geometry, the sfnt number formats against
// fontTools, tags, ranges and dates.
#include "fontengine/base/types.h"
#include "foundation/rtl/sysutils.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>

namespace {
namespace types_test {

using namespace qv;
using namespace qv::fontengine;
using qv::testing::RunProgram;

// fontTools' conversions for each input line: "fixed x", "f2dot14 x",
// "fixedbits v", "date seconds".
const char* kFontTools = R"PY(
import sys, time
from fontTools.misc.fixedTools import floatToFixed, fixedToFloat
from fontTools.misc.timeTools import timestampToString, timestampFromString
for line in sys.stdin.read().split("\n"):
    if not line: continue
    kind, v = line.split()
    if kind == "fixed":
        print(floatToFixed(float(v), 16) & 0xFFFFFFFF)
    elif kind == "f2dot14":
        print(floatToFixed(float(v), 14) & 0xFFFF)
    elif kind == "fixedbits":
        b = int(v); b = b - (1 << 32) if b >= 1 << 31 else b
        print(repr(fixedToFloat(b, 16)))
    elif kind == "date":
        s = timestampToString(int(v))
        t = time.strptime(s)
        print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, timestampFromString(s))
)PY";

// Feeds aInput to the script by replacing sys.stdin with a StringIO, placed ahead of the script
// text. The input stands inside a triple-quoted Python literal, so it may span lines but must not
// hold three single quotes or a backslash. The script prints one answer line for each non-empty
// input line, in input order, so callers must read answers back in the order they wrote the
// questions.
std::string FontToolsAnswers(const std::string& aInput) {
  const std::string script = std::string("import io,sys; sys.stdin = io.StringIO(") + "'''" + aInput + "'''" + ")\n" +
                             kFontTools;
  return RunProgram({"/usr/bin/python3", "-c", script});
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// Splits a day count, with day 0 on 1899-12-30, using only std::chrono, so the expected dates do
// not depend on the engine's own calendar code. For example 1462 gives 1904-01-01 00:00:00.
Civil ToCivil(double aDateTime) {
  using namespace std::chrono;
  // Floor keeps the fraction in [0, 1) for negative day counts too; truncation would give a
  // negative time of day.
  const double days = std::floor(aDateTime);
  // A second is 1/86400 of a day and has no exact binary form, so the product can land just below
  // a whole number. Rounding restores the second that truncation would lose.
  const auto secs = static_cast<int64_t>(std::llround((aDateTime - days) * 86400));
  const sys_days d = sys_days(year(1899) / December / 30) + std::chrono::days(static_cast<int64_t>(days));
  const year_month_day ymd(d);
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(secs / 3600),
          int(secs / 60 % 60), int(secs % 60)};
}

TEST(EngineTypes, ToleranceEdges) {
  EXPECT_TRUE(SameValueCoarse(0, 0.00009));
  EXPECT_FALSE(SameValueCoarse(0, 0.00011));
  EXPECT_TRUE(SameValueFine(1, 1 + 1e-7));
  // A difference of 5e-8 counts as equal, so the strict comparison fails here and the inclusive
  // one on the next line holds even from the smaller side.
  EXPECT_FALSE(GreaterValue(1 + 5e-8, 1));
  EXPECT_TRUE(GreaterOrSameValue(1 - 5e-8, 1));
  EXPECT_TRUE(LessValue(1, 1.001));
  // 0.5 is 8192 steps of 1/16384 and 0.50002 is about 8192.33, less than one step apart, so each
  // compares as equal to the other. Further down, 0.5001 is about 8193.64 and does differ.
  EXPECT_TRUE(F2Dot14GreaterOrEqual(0.5, 0.50002));
  EXPECT_TRUE(F2Dot14LessOrEqual(0.5, 0.50002));
  EXPECT_EQ(CompareF2Dot14(0.5, 0.5001), -1);
  EXPECT_EQ(CompareBooleans(false, true), -1);
  EXPECT_EQ(CompareDoubles(2, 1), 1);
  // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2. Rounding away from zero
  // would give 3 for the first.
  EXPECT_EQ(RoundToInt(2.5), 2);
  EXPECT_EQ(RoundToInt(3.5), 4);
  EXPECT_EQ(RoundToInt(-2.5), -2);
}

TEST(EngineTypes, AnglesAndLines) {
  // The result is the change of direction at the middle point. Going up and then right is a turn
  // of +90, and carrying straight on is 0.
  EXPECT_DOUBLE_EQ(CornerAngle({0, 0}, {0, 10}, {10, 10}), 90);
  EXPECT_DOUBLE_EQ(CornerAngle({0, 0}, {5, 5}, {10, 10}), 0);
  EXPECT_DOUBLE_EQ(CornerAngle({0, 0}, {0, 10}, {0, 0}), 180);  // (-180, 180]
  // Here the zero direction is +y and +x is 90. VectorAngle below starts from +x instead, so the
  // two results are not interchangeable.
  EXPECT_DOUBLE_EQ(PointsAngle({0, 0}, {10, 0}), 90);
  EXPECT_DOUBLE_EQ(PointsAngle({0, 0}, {-10, 0}), -90);
  EXPECT_DOUBLE_EQ(PointsAngle({0, 0}, {0, 10}), 0);
  EXPECT_DOUBLE_EQ(VectorAngle(5, 0), 0);
  EXPECT_DOUBLE_EQ(VectorAngle(0, 5), 90);
  EXPECT_NEAR(VectorAngle(1, 1), -45, 1e-12);
  // The 7s are markers that show whether an output was written. The line through (1, 1) and (3, 5)
  // has slope (5 - 1) / (3 - 1) = 2 and intercept 1 - 2 * 1 = -1.
  double slope = 7, intercept = 7;
  bool vertical = false;
  LineEquation({{{1, 1}, {3, 5}}}, slope, intercept, vertical);
  EXPECT_FALSE(vertical);
  EXPECT_DOUBLE_EQ(slope, 2);
  EXPECT_DOUBLE_EQ(intercept, -1);
  // The first call left 2 and -1 behind, so the markers must be set again before checking that a
  // vertical line leaves slope alone.
  slope = intercept = 7;
  LineEquation({{{1, 1}, {1, 5}}}, slope, intercept, vertical);
  EXPECT_TRUE(vertical);
  EXPECT_EQ(slope, 7);  // not written
}

TEST(EngineTypes, RectanglesUseFontSpace) {
  // The arguments are the low x, low y, high x and high y. Y grows upwards, so the top anchors
  // have y = 200 and the bottom ones y = 0.
  const TDoubleRect r = MakeDoubleRect(0, 0, 100, 200);
  const struct {
    TCornerKind corner;
    TCoordinatePoint point;
  } anchors[] = {{ckLeftTop, {0, 200}},   {ckTop, {50, 200}},  {ckRightTop, {100, 200}},
                 {ckLeft, {0, 100}},      {ckMiddle, {50, 100}}, {ckRight, {100, 100}},
                 {ckLeftBottom, {0, 0}},  {ckBottom, {50, 0}},   {ckRightBottom, {100, 0}}};
  for (const auto& a : anchors)
    EXPECT_EQ(GetRectAnchorPoint(r, a.corner), a.point) << int(a.corner);
  EXPECT_EQ(GetRectAnchorPoint(r, static_cast<TCornerKind>(9)), (TCoordinatePoint{0, 0}));
  // With the last argument true the two points may come in either order; the smaller x and y
  // become the low corner.
  EXPECT_EQ(MakeDoubleRectFromPoints({5, 9}, {1, 2}, true), MakeDoubleRect(1, 2, 5, 9));
  EXPECT_EQ(BoundsOfPoints({0, 5}, {-3, 2}, {4, 1}, {1, 8}), MakeDoubleRect(-3, 1, 4, 8));
  EXPECT_TRUE(DoubleRectsIntersect(MakeDoubleRect(0, 0, 10, 10), MakeDoubleRect(10, 10, 20, 20)));  // touching
  EXPECT_FALSE(DoubleRectsIntersect(MakeDoubleRect(0, 0, 10, 10), MakeDoubleRect(10.001, 0, 20, 20)));
  // The outer rectangle rounds low edges down and high edges up, so it covers the source: -0.5
  // becomes -1 and 1.2 becomes 2. The plain conversion on the next line rounds halves to even,
  // which takes both 1.5 and 2.5 to 2.
  EXPECT_EQ(DoubleRectToOuterRect(MakeDoubleRect(0.5, -0.5, 1.2, 2.7)), (TIntRect{0, -1, 2, 3}));
  EXPECT_EQ(DoubleRectToRect(MakeDoubleRect(0.5, 1.5, 2.5, 3.5)), (TIntRect{0, 2, 2, 4}));
  EXPECT_TRUE(CoordinatePointInDoubleRect({100, 200}, r));
  EXPECT_FALSE(CoordinatePointInDoubleRect({100.0001, 200}, r));
}

TEST(EngineTypes, MatricesPostMultiply) {
  TCM m;
  IdentityMatrix(m);
  MatrixTranslate(m, 10, 20);
  // Each call multiplies on the right, so the last one acts on the point first: (1, 1) becomes (2,
  // 3) and then (12, 23). The opposite order would give (22, 63).
  MatrixScale(m, 2, 3);
  // m = T * S: scale first, then translate.
  EXPECT_EQ(TransformPoint(m, {1, 1}), (TCoordinatePoint{12, 23}));
  TCM around;
  IdentityMatrix(around);
  MatrixScaleAround(around, {10, 10}, 2, 2);
  EXPECT_EQ(TransformPoint(around, {10, 10}), (TCoordinatePoint{10, 10}));
  EXPECT_EQ(TransformPoint(around, {11, 10}), (TCoordinatePoint{12, 10}));
  TCM rot;
  IdentityMatrix(rot);
  MatrixRotate(rot, M_PI / 2);
  // The angle is in radians and turns +x towards +y. The cosine of M_PI / 2 is not exactly 0 in a
  // double, hence the tolerant comparison.
  EXPECT_TRUE(SamePoint(TransformPoint(rot, {1, 0}), {0, 1}));
  // The translation comes first in the argument list, then the two diagonal entries, then the
  // off-diagonal ones: 3 lands in row 1, column 0 and 4 in row 0, column 1.
  EXPECT_EQ(MakeMatrix(5, 6, 1, 2, 3, 4), (TCM{{{1, 4, 5}, {3, 2, 6}, {0, 0, 1}}}));
  // The skew leaves the height of its centre, y = 100, in place. A point 100 above it moves by 100
  // * tan(atan(0.5)) = 50.
  const TCM skew = SkewMatrix({{0, 100}, std::atan(0.5), 0});
  EXPECT_TRUE(SamePoint(TransformPoint(skew, {0, 200}), {50, 200}));
  // The record holds radians but is rounded to whole degrees: 10.4 becomes 10 and -0.6 becomes -1.
  TSkewRecord rec{{0, 0}, 10.4 * M_PI / 180, -0.6 * M_PI / 180};
  RoundSkewAngles(rec);
  EXPECT_NEAR(rec.AngleX, 10 * M_PI / 180, 1e-15);
  EXPECT_NEAR(rec.AngleY, -1 * M_PI / 180, 1e-15);
  // Entries are rounded to five decimals, so 0.99999999 becomes exactly 1 and 0.1666666 becomes
  // 0.16667.
  TCM r = {{{0.99999999, 0.1666666, 0}, {0, 1, 0}, {0, 0, 1}}};
  RoundMatrix(r);
  EXPECT_EQ(r[0][0], 1);
  EXPECT_DOUBLE_EQ(r[0][1], 0.16667);
  EXPECT_TRUE(IsIdentityMatrix(MultiplyMatrices(m, TCM{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}})) == IsIdentityMatrix(m));
  EXPECT_TRUE(IsDefaultFontMatrix({{{0.001, 0, 0}, {0, 0.001, 0}, {0, 0, 1}}}));
}

// Fixed and 2.14 conversions agree with fontTools wherever a value does not
// fall exactly halfway between two steps: there our rounding goes to the even
// step, fontTools' goes up.
TEST(EngineTypes, FixedAndF2Dot14MatchFontTools) {
  const double fixedInputs[] = {0, 1, -1, 0.5, -0.5, 1.0 / 65536, -1.0 / 65536, 32767.99998474121, -32768,
                                1.99999, 0.1, -0.1, 3.14159265, 100.7, -100.7, 0.3 / 65536, 0.7 / 65536,
                                -12345.678, 2.0 / 3, -2.0 / 3, 1e-9, 4095.99};
  const double f2dot14Inputs[] = {0, 1, -1, -2, 1.99993896484375, 0.5, -0.5, 1.0 / 16384, -1.0 / 16384,
                                  0.3 / 16384, 0.7 / 16384, 0.123456, -0.987654, 2.0 / 3, -1.99996, 1.9999};
  const uint32_t bits[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x00018000, 0xFFFF8000, 0x12345678};
  std::ostringstream in;
  // Seventeen significant digits carry a double through text unchanged. With the default six,
  // 32767.99998474121 would reach Python as 32768.
  in.precision(17);
  for (double x : fixedInputs)
    in << "fixed " << x << "\n";
  for (double x : f2dot14Inputs)
    in << "f2dot14 " << x << "\n";
  for (uint32_t b : bits)
    in << "fixedbits " << b << "\n";
  // The loops below must follow the order of the three writing loops, since the answers carry no
  // labels.
  std::istringstream out(FontToolsAnswers(in.str()));
  for (double x : fixedInputs) {
    uint32_t ref = 0;
    out >> ref;
    EXPECT_EQ(DoubleToFixed(x), ref) << x;
    EXPECT_EQ(DoubleToFixedRec(x).Pattern(), ref) << x;
  }
  for (double x : f2dot14Inputs) {
    uint32_t ref = 0;
    out >> ref;
    EXPECT_EQ(DoubleToF2Dot14(x), ref) << x;
  }
  for (uint32_t b : bits) {
    double ref = 0;
    out >> ref;
    // Exact comparison is right here: a 16.16 value fits a double without loss, and Python's repr
    // prints digits that read back to the same number.
    EXPECT_EQ(FixedToDouble(b), ref) << b;
    EXPECT_EQ(FixedRecToDouble(TFixedRec::FromPattern(b)), ref) << b;
  }
  // Once a read fails, later ones leave ref at 0, which would still match the inputs whose answer
  // is 0. The failure state sticks, so one check after the loops covers all the reads.
  ASSERT_FALSE(out.fail());

  // Halfway values: to the even step.
  EXPECT_EQ(DoubleToF2Dot14(0.5 / 16384), 0);
  EXPECT_EQ(DoubleToF2Dot14(1.5 / 16384), 2);
  EXPECT_EQ(DoubleToFixed(0.5 / 65536), 0u);
  // Limits and clamps.
  EXPECT_EQ(DoubleToF2Dot14(2.5), 0x7FFF);
  // Values outside the range stop at its ends instead of wrapping. The result is the unsigned bit
  // pattern, so -2 appears as 0x8000.
  EXPECT_EQ(DoubleToF2Dot14(-3), 0x8000);
  EXPECT_EQ(F2Dot14ToDouble(0x8000), -2.0);
  EXPECT_EQ(F2Dot14ToDouble(0x7FFF), 1.99993896484375);
  EXPECT_EQ(F2Dot14ToDouble(0xFFFF), -1.0 / 16384);
  EXPECT_TRUE(IsF2Dot14(1.99993));
  // The largest 2.14 value is 2 - 1/16384, so 2 itself is already outside.
  EXPECT_FALSE(IsF2Dot14(2));
  TFixedRec r;
  SetFixedMaxValue(r);
  EXPECT_TRUE(IsFixedMaxValue(r));
  EXPECT_EQ(r.Pattern(), 0x7FFFFFFFu);
  SetFixedMinValue(r);
  EXPECT_TRUE(IsFixedMinValue(r));
  EXPECT_EQ(FixedRecToInvariantText(r), "-INF");
}

TEST(EngineTypes, FixedTexts) {
  // The fraction comes first in the braces. 2 + 65535/65536 is cut, not rounded, to three
  // decimals; rounding would show 3.000.
  EXPECT_EQ(FixedRecToVersionText({0xFFFF, 2}), "2.999");
  EXPECT_EQ(FixedRecToVersionText(TFixedRec::FromPattern(0x00010000)), "1.000");
  EXPECT_EQ(FixedRecToVersionText(TFixedRec::FromPattern(0x00018000)), "1.500");
  EXPECT_EQ(FixedRecToInvariantText(TFixedRec::FromPattern(0x00018000)), "1.5");
  EXPECT_EQ(FixedRecToInvariantText(TFixedRec::FromPattern(0x7FFFFFFF)), "INF");
  EXPECT_EQ(FixedRecToInvariantText(TFixedRec::FromPattern(0xFFFF8000)), "-0.5");
  // The display form follows the user's decimal separator, the invariant one never does.
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FixedRecToDisplayText(TFixedRec::FromPattern(0x00014000)), "1,25");
  EXPECT_EQ(FixedRecToInvariantText(TFixedRec::FromPattern(0x00014000)), "1.25");
  // FormatSettings is shared state, so the separator is put back before later code formats
  // numbers.
  FormatSettings().DecimalSeparator = '.';
  // 0.1 is stored as 6554 steps, which is really 0.100006103515625. The shortest form picks the
  // simplest decimal that converts back to the same 6554 steps, and the loop below checks that
  // return trip.
  EXPECT_EQ(FixedRecToShortestDouble(DoubleToFixedRec(0.1)), 0.1);
  EXPECT_EQ(FixedRecToShortestDouble(DoubleToFixedRec(-12.75)), -12.75);
  EXPECT_EQ(FixedRecToShortestDouble(DoubleToFixedRec(400)), 400);
  for (double x : {0.3333, 1.2345, -7.001, 99.99}) {
    const TFixedRec rec = DoubleToFixedRec(x);
    EXPECT_EQ(DoubleToFixed(FixedRecToShortestDouble(rec)), rec.Pattern()) << x;
  }
}

TEST(EngineTypes, LongDateTimeMatchesFontTools) {
  // fontTools shows stamps before 1970 as 1970, so the table starts there.
  const int64_t stamps[] = {2082844800, 2082844801, 3155760000, 3600ll * 24 * 365 * 120 + 12345, 0x3B7C19F200 - 1,
                            2840140800, 3786825599};
  std::ostringstream in;
  for (int64_t s : stamps)
    in << "date " << s << "\n";
  std::istringstream out(FontToolsAnswers(in.str()));
  for (int64_t s : stamps) {
    Civil ref{};
    int64_t back = 0;
    // The fields come in the order of the script's print call, with fontTools' own reading of the
    // date text last.
    out >> ref.year >> ref.month >> ref.day >> ref.hour >> ref.minute >> ref.second >> back;
    const Civil c = ToCivil(LongDateTimeToDateTime(s));
    EXPECT_EQ(std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second),
              std::tie(ref.year, ref.month, ref.day, ref.hour, ref.minute, ref.second))
        << s;
    EXPECT_EQ(DateTimeToLongDateTime(LongDateTimeToDateTime(s)), back) << s;
  }
  ASSERT_FALSE(out.fail());
  EXPECT_EQ(LongDateTimeToDateTime(0), 1462);
  EXPECT_EQ(LongDateTimeToDateTime(86400), 1463);
  EXPECT_EQ(LongDateTimeToDateTime(-5), 1462);
  // This is 2957004 whole days after 1904-01-01, the start of year 10000. It falls back to the
  // 1904 epoch as negative stamps do, while one second less, in the table above, still converts.
  EXPECT_EQ(LongDateTimeToDateTime(0x3B7C19F200), 1462);
  const double now = 45000.25;
  EXPECT_NEAR(UniversalTimeToLocal(LocalTimeToUniversal(now)), now, 1e-9);
}

TEST(EngineTypes, TagsAxesAndClasses) {
  EXPECT_EQ(TagToString("ab"), "ab  ");
  EXPECT_TRUE(SameTag("cvt", "cvt "));
  // The first character goes into the highest byte, the order in which a tag is stored in a font.
  EXPECT_EQ(TagToUInt32("wght"), 0x77676874u);
  EXPECT_EQ(NormalizeTag("abcdef"), "abcd");
  std::string name;
  EXPECT_TRUE(GetRegisteredAxisName("wdth", name));
  EXPECT_EQ(name, "Width");
  EXPECT_TRUE(GetRegisteredAxisName("YTAS", name));
  EXPECT_EQ(name, "Ascender Height");
  // A failed lookup also clears the output, so the name from the previous call cannot linger.
  EXPECT_FALSE(GetRegisteredAxisName("zzzz", name));
  EXPECT_EQ(name, "");
  int official = 0;
  for (size_t i = 0; i < RegisteredAxes().size(); ++i) {
    official += RegisteredAxes()[i].Official;
    if (i) {
      // Strictly ascending names also rule out two entries with the same name.
      EXPECT_LT(std::string(RegisteredAxes()[i - 1].Name), std::string(RegisteredAxes()[i].Name));
    }
  }
  EXPECT_EQ(official, 5);

  // 56.25 is halfway between the 50 and 62.5 percent of classes 1 and 2, and the midpoint belongs
  // to the narrower class.
  EXPECT_EQ(WidthPercentToWidthClass(56.25), 1);
  EXPECT_EQ(WidthPercentToWidthClass(56.26), 2);
  EXPECT_EQ(WidthPercentToWidthClass(200), 9);
  EXPECT_EQ(WidthClassToPercent(5), 100);
  EXPECT_EQ(WidthClassToPercent(9), 200);
  EXPECT_EQ(WeightToWeightIndex(950), 11);
  EXPECT_EQ(WeightToWeightIndex(149), 2);
  EXPECT_EQ(WeightToWeightIndex(400), 5);
  // Halves go away from zero here, unlike RoundToInt: 10.5 gives 11 and -10.5 gives -11. A zero
  // divisor returns -1.
  EXPECT_EQ(MulDivRound(7, 3, 2), 11);
  EXPECT_EQ(MulDivRound(-7, 3, 2), -11);
  EXPECT_EQ(MulDivRound(1, 1, 0), -1);
  // The product does not fit 64 bits, so the intermediate must be wider. The exact quotient is
  // 2^62 - 0.5, which rounds to 2^62.
  EXPECT_EQ(MulDivRound(INT64_MAX, 4, 8), INT64_MAX / 2 + 1);
  EXPECT_EQ(ClampUInt16(-3), 0);
  EXPECT_EQ(ClampInt16(40000), 32767);
  EXPECT_TRUE(IsBitSet(SetBit(0, 33), 1));  // n modulo 32
  EXPECT_EQ(ChangeBit(0xFF, 0, false), 0xFEu);
  EXPECT_TRUE(IsUInt32(0xFFFFFFFFll));
  EXPECT_FALSE(IsUInt32(-1));
}

TEST(EngineTypes, InitialisersAndMetrics) {
  // The fields start with non-default values to show which survive: both slant fields are kept,
  // while ShowNodes is reset.
  TOutlineDrawOptions o;
  o.SlantOffset = 7;
  o.SlantAngle = 0.25;
  o.ShowNodes = true;
  InitOutlineDrawOptions(o, 48);
  EXPECT_EQ(o.PenWidth, 1.0f);  // at least 1
  EXPECT_EQ(o.SlantOffset, 7);
  EXPECT_EQ(o.SlantAngle, 0.25);
  EXPECT_FALSE(o.ShowNodes);
  EXPECT_EQ(o.GlyphOutlineMode, gomFMX_Winding);
  InitOutlineDrawOptions(o, 192);
  EXPECT_FLOAT_EQ(o.PenWidth, 1.4f);
  TCalculatedProperties p;
  p.MaxPoints = 9;
  InitCalculatedProperties(p);
  EXPECT_EQ(p.MaxPoints, 0);
  // Counts start at 0 but indices at -1, because 0 is itself a usable index.
  EXPECT_EQ(p.MaxPointsIndex, -1);
  EXPECT_EQ(p.BoundingBoxInfo.yMaxIndex, -1);
  TGlyphMetrics m;
  SetSuffixBase(m, 0);
  SetSuffixBase(m, 12);
  EXPECT_EQ(GetSuffixBase(m), 12);
  ClearGlyphMetrics(m);
  EXPECT_EQ(GetSuffixBase(m), 0);
  try {
    RaiseFontExceptionFmt("Bad %s", {"font"});
    // Reached only if the call above returns without throwing.
    FAIL();
  } catch (const FontException& e) {
    EXPECT_EQ(e.Message(), "Bad font");
  }
}

} // namespace types_test
} // namespace
