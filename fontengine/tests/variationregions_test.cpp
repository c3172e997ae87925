// Regions and scalars: the OpenType scalar against fontTools' supportScalar
// over a grid in steps of 1/8, the extrapolating scalar, containment and
// extreme tuples, tuple lists, and the region list's binary form.
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationregions.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {
namespace variationregions_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// Checks the scalar a region gives at a location, first against fontTools for a full grid on one
// axis and samples on two, then beyond the axis ends, where extrapolation needs the axes handed to
// the region. The later tests cover containment, extreme tuples, tuple lists and the stream form
// of a region list. This helper builds the start, peak and end tuples from plain numbers; without
// axes a region knows only the OpenType scalar. Tuples have one entry per used axis.
TVariationRegion Region(std::vector<double> aStart, std::vector<double> aPeak, std::vector<double> aEnd,
                        const TVariationAxes* aAxes = nullptr) {
  return TVariationRegion(TupleOf(aStart), TupleOf(aPeak), TupleOf(aEnd), aAxes);
}

TEST(VariationRegions, OpenTypeScalarMatchesSupportScalar) {
  std::istringstream in(qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/variation_reference.py", "scalars"}));
  double expected = 0;
  // The loops must nest in the order the script prints: start, peak, end, then location. With 17
  // steps each that is 83,521 results, and one value out of step would spoil all later
  // comparisons.
  for (int s = -8; s <= 8; ++s)
    for (int p = -8; p <= 8; ++p)
      for (int e = -8; e <= 8; ++e) {
        const TVariationRegion region = Region({s / 8.0}, {p / 8.0}, {e / 8.0});
        for (int v = -8; v <= 8; ++v) {
          ASSERT_TRUE(in >> expected);
          // Eighths are exact in binary, so the inputs carry no rounding and the results can be
          // compared exactly.
          ASSERT_EQ(region.CalcAxisScalar(TupleOf({v / 8.0}), false), expected)
              << s << " " << p << " " << e << " at " << v << " (eighths)";
        }
      }
  int samples = 0;
  // A sample is start, peak and end of the first axis, the same for the second, two coordinates
  // and the result. The loop ends when the input does, so the count below catches output that
  // stops early.
  for (int w[8]; in >> w[0] >> w[1] >> w[2] >> w[3] >> w[4] >> w[5] >> w[6] >> w[7] >> expected; ++samples)
    ASSERT_EQ(Region({w[0] / 8.0, w[3] / 8.0}, {w[1] / 8.0, w[4] / 8.0}, {w[2] / 8.0, w[5] / 8.0})
                  .CalcAxisScalar(TupleOf({w[6] / 8.0, w[7] / 8.0}), false),
              expected);
  EXPECT_EQ(samples, 4000);
}

TEST(VariationRegions, ExtrapolatingScalar) {
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  // This axis starts at its default, so -1.25 lies a quarter of the range below it; the line
  // rising from 0 to 1 gives -0.25 there.
  TVariationAxes fromDefault;
  AddAxis(fromDefault, "opsz", 0, 0, 100);
  const struct {
    const TVariationAxes* axes;
    std::vector<double> start, peak, end;
    double at, openType, extrapolated;
  } cases[] = {
      {&axes, {0}, {1}, {1}, 0.5, 0.5, 0.5},
      {&axes, {0}, {1}, {1}, 1.2, 0, 1.2},
      {&axes, {0}, {0.5}, {1}, 1.5, 0, -1},
      {&axes, {-1}, {-0.5}, {0}, -1.2, 0, -0.4},
      {&axes, {-1}, {-1}, {0}, -1.5, 0, 1.5},
      {&axes, {0.25}, {0.5}, {0.75}, 1.2, 0, 0},  // does not reach the end of the axis
      {&axes, {0}, {0}, {0}, 0.7, 1, 1},          // peak 0: the axis is ignored
      {&fromDefault, {0}, {1}, {1}, -1.25, 0, -0.25},
  };
  // Extrapolation continues the slope next to the axis end. For 0, 0.5, 1 at 1.5 it is (1 - 1.5) /
  // 0.5 = -1, and for 0, 1, 1 at 1.2 it is 1.2.
  for (const auto& c : cases) {
    const TVariationRegion region = Region(c.start, c.peak, c.end, c.axes);
    const TVarTuple at = TupleOf({c.at});
    EXPECT_DOUBLE_EQ(region.CalcAxisScalar(at, false), c.openType) << c.at;
    EXPECT_DOUBLE_EQ(region.CalcAxisScalar(at, true), c.extrapolated) << c.at;
  }
  // Without axes the extrapolating request gives the OpenType scalar.
  EXPECT_EQ(Region({0}, {1}, {1}).CalcAxisScalar(TupleOf({1.2}), true), 0);
  // A region tuple shorter than the location is the list's index error.
  EXPECT_THROW(Region({0}, {1}, {1}).CalcAxisScalar(TupleOf({0.5, 0.5}), false), EArgumentOutOfRangeException);
}

TEST(VariationRegions, ContainmentExtremesAndTupleLists) {
  const TVariationRegion outer = Region({0, -1}, {1, -1}, {1, 0});
  const TVariationRegion inner = Region({0.5, -1}, {1, -0.5}, {1, 0});
  const TVariationRegion wider = Region({0, -1}, {1, -1}, {1, 0.5});
  EXPECT_TRUE(outer.HoldsRegion(inner, -1));
  EXPECT_FALSE(inner.HoldsRegion(outer, -1));
  EXPECT_FALSE(outer.HoldsRegion(wider, -1));
  // wider differs from outer only on axis 1; the second argument leaves that axis out of the
  // comparison, and -1 leaves out none.
  EXPECT_TRUE(outer.HoldsRegion(wider, 1));
  EXPECT_FALSE(outer.HoldsRegion(Region({0}, {1}, {1}), -1));
  EXPECT_TRUE(outer.EqualsEx(Region({0, -1}, {1, -1}, {1, 0.00005})));
  EXPECT_FALSE(outer.EqualsEx(inner));

  const TVarTuple *far = nullptr, *close = nullptr;
  const TVariationRegion rising = Region({0}, {0.5}, {1});
  EXPECT_TRUE(rising.GetExtremeTuples(far, close));
  EXPECT_EQ(far, &rising.EndTuple());
  const TVariationRegion symmetric = Region({-1}, {0.5}, {1});
  EXPECT_TRUE(symmetric.GetExtremeTuples(far, close));
  // The results point into the region itself. When start and end are equally far from 0, the start
  // is the far one here.
  EXPECT_EQ(far, &symmetric.StartTuple());
  EXPECT_EQ(close, &symmetric.EndTuple());

  TVarTuples tuples;
  EXPECT_EQ(tuples.Force(TupleOf({0.5, 0})), 0);
  EXPECT_EQ(tuples.Force(TupleOf({1, 0})), 1);
  // A nearly equal tuple gives the index of the stored one instead of a new entry.
  EXPECT_EQ(tuples.Force(TupleOf({0.50003, 0})), 0);
  EXPECT_EQ(tuples.Count(), 2);
  TMemoryStream bytes;
  tuples.SaveToStream(bytes);
  // Two tuples of two 2.14 values take 8 bytes with no count stored, so the reader must be told
  // both sizes.
  EXPECT_EQ(bytes.Size(), 8);
  bytes.SetPosition(0);
  TVarTuples read;
  read.LoadFromStream(bytes, 2, 2);
  EXPECT_TRUE(read.Items(1).Equals(TupleOf({1, 0})));
  bytes.SetPosition(0);
  // Three tuples need 12 bytes; the failed read leaves the earlier two in place.
  EXPECT_THROW(read.LoadFromStream(bytes, 3, 2), EReadError);
  EXPECT_EQ(read.Count(), 2);

  TVarTupleRefs refs;
  refs.AddUnique(outer.StartTuple());
  // Equal values count as the same tuple, whatever the address, and the first reference is kept.
  refs.AddUnique(wider.StartTuple());
  refs.AddUnique(inner.StartTuple());
  EXPECT_EQ(refs.Count(), 2);
  EXPECT_EQ(&refs.Items(0), &outer.StartTuple());
}

// A region list is written with the used axes' count and read back; a list
// of another axis count is not read; counts beyond the data are refused.
TEST(VariationRegions, RegionListBinaryForm) {
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  AddAxis(axes, "opsz", 8, 12, 72).axisUsed = false;
  AddAxis(axes, "wdth", 75, 100, 125);
  axes.RebuildIds();
  TVariationRegionList list;
  list.Add(std::make_unique<TVariationRegion>(TupleOf({0, -1}), TupleOf({1, -1}), TupleOf({1, 0}), &axes));
  list.Add(std::make_unique<TVariationRegion>(TupleOf({0, 0}), TupleOf({0.25, 0.5}), TupleOf({3, 1}), &axes));
  TMemoryStream bytes;
  list.SaveToStream(bytes, axes);
  // Four bytes of header, then 2 regions of 2 used axes with 6 bytes each, 28 in all.
  ASSERT_EQ(bytes.Size(), 4 + 2 * 2 * 6);

  bytes.SetPosition(0);
  TVariationRegionList read;
  EXPECT_TRUE(read.LoadFromStream(bytes, 2));
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.FindEqualRegion(list.Items(0)), 0);
  // 3 does not fit 2.14: written clamped.
  EXPECT_NEAR(read.Items(1).EndTuple()[0], 32767.0 / 16384, 1e-12);
  EXPECT_EQ(read.Items(0).VariationAxes(), nullptr);

  bytes.SetPosition(0);
  TVariationRegionList other;
  // Another axis count is no error: the result is true and the list stays empty.
  EXPECT_TRUE(other.LoadFromStream(bytes, 3));
  EXPECT_EQ(other.Count(), 0);

  TMemoryStream hostile;
  WriteUInt16BE(hostile, 2);
  // The header announces 65,535 regions and nothing follows, which returns false instead of
  // throwing.
  WriteUInt16BE(hostile, 0xFFFF);
  hostile.SetPosition(0);
  EXPECT_FALSE(other.LoadFromStream(hostile, 2));
  EXPECT_EQ(other.Count(), 0);

  TVariationRegionList shortRegions;
  // The region has one entry per tuple but two axes are used, so writing the second runs past its
  // end.
  shortRegions.Add(std::make_unique<TVariationRegion>(TupleOf({0}), TupleOf({1}), TupleOf({1}), nullptr));
  TMemoryStream out;
  EXPECT_THROW(shortRegions.SaveToStream(out, axes), EArgumentOutOfRangeException);
}

} // namespace variationregions_test
} // namespace
