// Masters, locations and the font-wide metrics: master kinds from
// ForceMaster, look-ups and names, the current location, intersections,
// metrics interpolated over the masters (Cantarell's MVAR against fontTools
// among them), and the project, undo and location streams.
#include "fontengine/model/interpolators.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {
namespace masters_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// The metrics holder that MetricsNeeded returns is a temporary that lives until the end of the
// return statement, so the x-height is copied out before the holder and the local location go
// away.
int32_t XHeightAt(TFontMasters& aMasters, std::vector<double> aTuple) {
  TLayerInterpolated location(TupleOf(aTuple));
  return aMasters.MetricsNeeded(location)->Metrics().xHeight();
}

// One weight axis 100..400..900 with a default master.
struct WeightFont {
  // Members are built in the order they are declared, and masters is constructed from axes, so
  // axes has to stay first.
  TVariationAxes axes;
  TFontMasters masters{axes};
  WeightFont() {
    // The user values 100, 400 and 900 stand at -1, 0 and 1 on the normalised scale, so a tuple
    // value of 0.5 means 400 + 0.5 x 500 = 650.
    AddAxis(axes, "wght", 100, 400, 900);
    masters.AddDefault().Metrics().SetxHeight(500);
  }
  // AddMaster appends even where a master already stands at the tuple, which the look-up test uses
  // to get two at 0.5. Tests keep the returned reference while they add more masters, so the list
  // has to leave existing masters at their addresses.
  TFontMaster& At(double aTuple, int32_t aXHeight) {
    TFontMaster& m = masters.AddMaster(TupleOf({aTuple}));
    m.Metrics().SetxHeight(aXHeight);
    return m;
  }
};

// ForceMaster returns the master already at a tuple or adds one. With one axis off its default the
// new master is primary, with two it is intermediate. The second half then changes kinds by hand
// and follows which masters still feed the interpolation.
TEST(FontMasters, ForceMasterKinds) {
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  AddAxis(axes, "wdth", 75, 100, 100);
  TFontMasters masters(axes);
  TFontMaster& regular = masters.AddDefault();
  EXPECT_TRUE(regular.IsDefault());
  EXPECT_TRUE(regular.Selected());
  // Only wght leaves its default here: 400 + 0.5 x 500 = 650, which gives both the coordinate and
  // the generated name.
  TFontMaster& bold = masters.ForceMaster(TupleOf({0.5, 0}), false);
  EXPECT_EQ(bold.LayerType(), ltPrimaryMaster);
  EXPECT_EQ(bold.Name(), "wght 650 wdth 100");
  EXPECT_EQ(bold.Coordinates()[0], 650);
  // Both axes are off their defaults. The wdth value is 100 - 0.5 x 25 = 87.5, the coordinate
  // looked up further down.
  TFontMaster& boldCondensed = masters.ForceMaster(TupleOf({0.5, -0.5}), false);
  EXPECT_EQ(boldCondensed.LayerType(), ltIntermediateMaster);
  EXPECT_TRUE(boldCondensed.IsMaster());
  EXPECT_FALSE(boldCondensed.IsDefault());
  // The tuples differ by 0.00003, less than one 2.14 step of 1/16384 (about 0.00006), so the
  // look-up has to give back bold and not add a near duplicate.
  EXPECT_EQ(&masters.ForceMaster(TupleOf({0.50003, 0}), false), &bold);
  // wdth has no extent above its default: neutralised, the tuple is the default's.
  EXPECT_EQ(&masters.ForceMaster(TupleOf({0, 0.5}), true), &regular);
  EXPECT_EQ(masters.Count(), 3);
  EXPECT_EQ(boldCondensed.ItemIndex(), 2);

  TFontMaster* found = nullptr;
  TVarCoordinates coordinates;
  coordinates.Add(650);
  coordinates.Add(87.5f);
  EXPECT_TRUE(masters.FindByCoordinates(coordinates, found));
  EXPECT_EQ(found, &boldCondensed);
  // The earlier hit is still in found, so the null check below shows that a failed look-up clears
  // the result and does not leave the old pointer.
  coordinates[1] = 90;
  EXPECT_FALSE(masters.FindByCoordinates(coordinates, found));
  EXPECT_EQ(found, nullptr);

  // Kind changes: the default master stays primary; an intermediate master
  // made primary gets the metrics interpolated at its location.
  regular.Metrics().SetxHeight(500);
  // Both x-heights are set before ForcePrimary because it interpolates at the moment of the call.
  // At (0.5, -0.5) the regular gives 500 and bold's 20 units apply in full, since no primary
  // master varies wdth: 520.
  bold.Metrics().SetxHeight(520);
  masters.ForcePrimary(boldCondensed);
  EXPECT_TRUE(boldCondensed.IsPrimary());
  EXPECT_EQ(boldCondensed.Metrics().xHeight(), 520);
  // Once bold is intermediate it no longer feeds the interpolation. Only the regular is left for
  // Reinterpolate to draw on, so the value falls from 520 to 500; the master's own old value must
  // not count.
  masters.ForceIntermediate(bold);
  masters.Reinterpolate(boldCondensed);
  EXPECT_EQ(boldCondensed.Metrics().xHeight(), 500);
  // Bold was intermediate a moment ago; becoming the default makes it primary again.
  masters.SetDefaultMaster(bold);
  EXPECT_TRUE(bold.IsPrimary());
  // Index 1 is bold, the current default. The default role passes to the regular, and the
  // reference bold must not be used after this line.
  masters.DeleteMaster(1);
  EXPECT_EQ(masters.DefaultMaster(), &regular);
  EXPECT_EQ(masters.Count(), 2);
  EXPECT_THROW(masters.DeleteMaster(2), EArgumentOutOfRangeException);
}

// The four masters end up as first, second, third and black in list order, the last three all at
// 0.5. Names, neighbours and colours below depend on that order, so a master added in between
// would shift the expected values.
TEST(FontMasters, LookupsNamesAndColours) {
  WeightFont font;
  TFontMasters& masters = font.masters;
  TFontMaster& first = masters.Items(0);
  TFontMaster& second = font.At(0.5, 0);
  TFontMaster& third = font.At(0.5, 0);
  second.SetName("Bold");
  third.SetName("Heavy");

  TDSLocation location;
  location.SetName("Heavy");
  // 650 in user units is 0.5 normalised, where both second and third stand, so only the name can
  // tell them apart.
  location.AddAxisValue("wght", 650, luUser, psNone);
  EXPECT_EQ(masters.FindByLocation(location, false), &third);
  location.SetName("Black");
  // No master is called "Black" yet. With false the look-up settles for the first master at the
  // location; with true the name has to match as well, so the next call finds nothing.
  EXPECT_EQ(masters.FindByLocation(location, false), &second);
  EXPECT_EQ(masters.FindByLocation(location, true), nullptr);
  // With the name required, a new master is added although two already stand at 0.5. The second
  // call has to find that one and not add another.
  TFontMaster& black = masters.ForceByLocation(location, true);
  EXPECT_EQ(black.Name(), "Black");
  EXPECT_DOUBLE_EQ(black.Tuple()[0], 0.5);
  EXPECT_EQ(&masters.ForceByLocation(location, true), &black);

  // "Bold" and "Bold (1)" are both taken before third asks for "Bold", so the numbering has to go
  // on to 2.
  first.SetName("Bold (1)");
  black.SetName("Bold");
  masters.ForceUniqueName(third, "Bold");
  EXPECT_EQ(third.Name(), "Bold (2)");
  for (int32_t i = 0; i < masters.Count(); ++i)
    masters.Items(i).SetName("Bold");
  // All four masters share one name at this point; those at places 1 to 3 get the suffixes 1 to 3
  // in list order.
  masters.ForceUniqueNames();
  EXPECT_EQ(masters.Items(1).Name(), "Bold (1)");
  EXPECT_EQ(masters.Items(3).Name(), "Bold (3)");
  TFontMaster* named = nullptr;
  EXPECT_TRUE(masters.FindByName("Bold (2)", named));
  EXPECT_EQ(named, &third);

  // Neighbours wrap around: after the last master comes the first, and before the first comes the
  // last.
  EXPECT_EQ(&masters.FindNextLayer(black), &first);
  EXPECT_EQ(&masters.FindPreviousLayer(first), &black);
  EXPECT_EQ(&masters.FindNextLayer(second), &third);
  // A location that is not in the list has no neighbours, so both directions fall back to the
  // first master.
  TLayerInterpolated elsewhere(TupleOf({0.3}));
  EXPECT_EQ(&masters.FindNextLayer(elsewhere), &first);
  EXPECT_EQ(&masters.FindPreviousLayer(elsewhere), &first);

  // SingleSelected answers only when exactly one master is selected. AddDefault had already
  // selected the first, so it has to be deselected before second counts as the single one.
  second.SetSelected(true);
  EXPECT_EQ(masters.SingleSelected(), nullptr);  // the default master is selected too
  first.SetSelected(false);
  EXPECT_EQ(masters.SingleSelected(), &second);

  // The item index is set by hand to 13, although second stands at place 1, before ForceColor
  // picks the colour. ForceColors must then leave second with the same colour.
  second.SetItemIndex(13);
  second.ForceColor();
  EXPECT_EQ(second.Color(), 0xFF558416u);
  masters.ForceColors();
  EXPECT_EQ(second.Color(), 0xFF558416u);
  EXPECT_EQ(third.Color(), 0xFF2A3BAB);

  // All three masters get the same offset, so what differs is the reason to keep it: second has no
  // slope run set and loses it, third has a run of 2, and black is made intermediate first and is
  // passed over.
  second.Metrics().SetCaretOffset(7);
  third.Metrics().SetCaretOffset(7);
  third.Metrics().SetCaretSlopeRun(2);
  black.Metrics().SetCaretOffset(7);
  masters.ForceIntermediate(black);
  masters.NormalizeCaret();
  EXPECT_EQ(second.Metrics().CaretOffset(), 0);
  EXPECT_EQ(third.Metrics().CaretOffset(), 7);
  EXPECT_EQ(black.Metrics().CaretOffset(), 7);

  // With no masters there is no first one to fall back on, so the neighbour look-up throws.
  TFontMasters empty(font.axes);
  EXPECT_THROW(empty.FindNextLayer(elsewhere), EArgumentOutOfRangeException);
  EXPECT_THROW(elsewhere.AsMaster(), Exception);
  // EXPECT_THROW above checks only the type. This block checks the text, and on its own it would
  // pass if nothing were thrown, so both are needed.
  try {
    elsewhere.AsMaster();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error TBaseLayer.GetAsMaster but no master!");
  }
}

// TBaseLayerInstance holds its layer in one of two ways: a free location is copied and owned, a
// master from the list is only referenced. Copying, matching and axis changes all have to respect
// that difference.
TEST(FontMasters, CurrentLocation) {
  WeightFont font;
  TFontMaster& bold = font.At(1, 540);
  TBaseLayerInstance current;
  TLayerInterpolated source(TupleOf({0.25}));
  current.SetLayer(source);
  ASSERT_TRUE(current.OwnsLayer());
  EXPECT_NE(current.Layer(), &source);
  source.AddVariationAxis(-1);  // the copy stays where it was
  EXPECT_EQ(current.Layer()->Tuple().Count(), 1);
  EXPECT_TRUE(current.Matches(TLayerInterpolated(TupleOf({0.25}))));
  EXPECT_FALSE(current.Matches(bold));
  // The tuple passed in belongs to the layer the instance holds now, so SetInstance has to take
  // the values before it lets that layer go.
  current.SetInstance(current.Layer()->Tuple());
  EXPECT_DOUBLE_EQ(current.Layer()->Tuple()[0], 0.25);

  // The owned copy gives way to a reference. The master still belongs to the list, so the instance
  // must not free it.
  current.SetLayer(bold);
  EXPECT_FALSE(current.OwnsLayer());
  EXPECT_EQ(current.Layer(), &bold);
  EXPECT_TRUE(current.Matches(bold));
  EXPECT_FALSE(current.Matches(font.masters.Items(0)));
  TBaseLayerInstance copy;
  // Assign passes a reference on as a reference; the copy points at the same master and not at a
  // clone.
  copy.Assign(current);
  EXPECT_EQ(copy.Layer(), &bold);
  // The list updates its own masters, as below. If the current location did so too, the master it
  // refers to would get the new axis twice.
  current.AddVariationAxis(0);  // a referenced master is not changed here
  EXPECT_EQ(bold.Tuple().Count(), 1);

  // The new axis goes in front with the default value 0, so {1} becomes {0, 1}, and the user
  // coordinates grow with the tuple. Moving entry 0 to place 1 gives {1, 0}, and deleting entry 1
  // brings back {1}.
  font.masters.AddVariationAxis(0);
  EXPECT_EQ(bold.Tuple().Values(), std::vector<double>({0, 1}));
  EXPECT_EQ(bold.Coordinates().Count(), 2);
  font.masters.MoveVariationAxis(0, 1);
  EXPECT_EQ(bold.Tuple().Values(), std::vector<double>({1, 0}));
  font.masters.DeleteVariationAxis(1);
  EXPECT_EQ(bold.Tuple().Values(), std::vector<double>({1}));
}

// ForceIntersections puts a master at each combination of the minimum, default and maximum values
// of the axes, skips those that exist, and refuses bad or oversized input before it adds anything.
TEST(FontMasters, ForceIntersections) {
  WeightFont font;
  font.At(1, 540);
  TVarCoordinates min, def, max;
  font.axes.SetDSMin(min);
  font.axes.DefaultCoordinates(def);
  font.axes.SetDSMax(max);
  // The three lists hold 100, 400 and 900. Masters already stand at 400 and 900, so only 100 is
  // added, at the end of the list.
  font.masters.ForceIntersections(min, def, max);
  ASSERT_EQ(font.masters.Count(), 3);
  TFontMaster& light = font.masters.Items(2);
  EXPECT_EQ(light.Coordinates()[0], 100);
  EXPECT_DOUBLE_EQ(light.Tuple()[0], -1);
  EXPECT_EQ(light.ItemIndex(), 2);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_TRUE(font.masters.Items(i).IsPrimary()) << i;
  // The bold master's 40 extra units act only above the default, so the light master starts with
  // the regular's 500.
  EXPECT_EQ(light.Metrics().xHeight(), 500);
  // Each list now has two values for a font with one axis. The call has to fail before it touches
  // the list, which the unchanged count confirms.
  max.Add(1000);
  def.Add(1000);
  min.Add(1000);
  EXPECT_THROW(font.masters.ForceIntersections(min, def, max), EArgumentOutOfRangeException);
  EXPECT_EQ(font.masters.Count(), 3);

  // Three values on each of six axes would make 729 masters: refused.
  TVariationAxes axes;
  for (const char* tag : {"wght", "wdth", "opsz", "GRAD", "XTRA", "YOPQ"})
    AddAxis(axes, tag, 0, 1, 2);
  TFontMasters masters(axes);
  masters.AddDefault();
  // The lists still hold the values of the one-axis font, so these calls have to replace the
  // contents and not append to them.
  axes.SetDSMin(min);
  axes.DefaultCoordinates(def);
  axes.SetDSMax(max);
  EXPECT_THROW(masters.ForceIntersections(min, def, max), FontException);
  EXPECT_EQ(masters.Count(), 1);
  // Going from the highest index down keeps the lower indices valid while entries are deleted. The
  // axis itself is only marked unused, but its entry must leave the masters' tuples and all three
  // coordinate lists.
  for (int32_t a : {5, 4, 3}) {
    axes.Items(a).axisUsed = false;
    masters.DeleteVariationAxis(a);
    min.Delete(a), def.Delete(a), max.Delete(a);
  }
  // The marks set in the loop take effect on the axis numbering here, so this comes before the
  // next call. Three axes with three values each give 27 masters, which is accepted.
  axes.RebuildIds();
  masters.ForceIntersections(min, def, max);
  EXPECT_EQ(masters.Count(), 3 * 3 * 3);
}

// Metrics are reached by four-letter tags. ProcessDelta adds to a value and does not set it, which
// is why the order and the repetition of tags matter below.
TEST(FontMasters, MetricsValues) {
  TVariationMetricsInterpolated metrics{TVarTuple()};
  // A fresh object has both caret slope rises at 1, while Clear at the end of the test leaves 0.
  EXPECT_EQ(metrics.Value("hcrs"), 1);
  EXPECT_EQ(metrics.Value("vcrs"), 1);
  // Only the first four characters of a tag count, so 480 and 2 both land in the x-height: 482.
  // Case matters, and tags without a metric are ignored.
  metrics.ProcessDelta("xhgt", 480);
  metrics.ProcessDelta("xhgtXYZ", 2);
  metrics.ProcessDelta("XHGT", 100);
  metrics.ProcessDelta("abcd", 100);
  EXPECT_EQ(metrics.xHeight(), 482);
  EXPECT_EQ(metrics.Value("XHGT"), 0);
  // The gasp slots run from 0 to 9. Writing to slot 10 does nothing, and reading outside the range
  // gives 0.
  metrics.SetGasp(9, 20);
  metrics.SetGasp(10, 30);
  EXPECT_EQ(metrics.Value("gsp9"), 20);
  EXPECT_EQ(metrics.GetGasp(10), 0);
  EXPECT_EQ(metrics.GetGasp(-1), 0);

  TMemoryStream piece;
  metrics.SaveToProjectStream(piece);
  // A four-byte count, then 38 records made of a four-byte tag and a four-byte value: 308 bytes.
  EXPECT_EQ(piece.Size(), 4 + 38 * 8);
  piece.SetPosition(0);
  TVariationMetricsInterpolated read{TVarTuple()};
  read.LoadFromProjectStream(piece);
  EXPECT_EQ(read.xHeight(), 482);
  EXPECT_EQ(read.CaretSlopeRise(), 1);
  TMemoryStream partial;
  // This piece holds just three records. Loading clears the object first and then adds each
  // record, so the x-height is 5 + 6 = 11 and not 493, the unknown tag is skipped, and the caret
  // rise drops to 0 because no record names it.
  WriteInt32(partial, 3);
  for (auto [tag, value] : {std::pair{"xhgt", 5}, {"zzzz", 9}, {"xhgt", 6}}) {
    WriteTag(partial, tag);
    WriteInt32(partial, value);
  }
  partial.SetPosition(0);
  read.LoadFromProjectStream(partial);
  EXPECT_EQ(read.xHeight(), 11);
  EXPECT_EQ(read.CaretSlopeRise(), 0);
  metrics.Clear();
  EXPECT_EQ(metrics.CaretSlopeRise(), 0);
}

// One axis, masters at 0, 0.5 and 1: two headers bounded by the nearest
// masters, and at 0.75 the exact average of the outer two; linear masters
// combine into one header; a master that the others already give adds none.
TEST(FontMasters, InterpolatedMetrics) {
  WeightFont font;
  TFontMaster& regular = font.masters.Items(0);
  regular.MetricsEx().SetAscender(800);
  font.At(0.5, 540);
  TFontMaster& black = font.At(1, 560);
  black.MetricsEx().SetAscender(900);
  black.MetricsEx().SetItalicAngle(-12);
  EXPECT_TRUE(font.masters.HasVariableMetrics());
  const TFontMetricsHeaders& headers = font.masters.GetInterpolator().FontMetricsHeaders();
  ASSERT_EQ(headers.Count(), 2);
  EXPECT_EQ(headers.Items(0).StartTuple()[0], 0.5);
  EXPECT_EQ(headers.Items(0).EndTuple()[0], 1);
  EXPECT_EQ(headers.Items(1).StartTuple()[0], 0);
  EXPECT_EQ(headers.Items(1).PeakTuple()[0], 0.5);
  // Entry 14 is the x-height, and 540 - 500 gives the 40.
  EXPECT_EQ(headers.Items(1).Delta(14), 40);
  // Halfway between 540 and 560. Counted from the default it is 500 + 0.5 x 40 + 0.5 x 60, as both
  // headers are at half strength there.
  EXPECT_EQ(XHeightAt(font.masters, {0.75}), 550);
  EXPECT_EQ(XHeightAt(font.masters, {0.25}), 520);
  TLayerInterpolated threeQuarters(TupleOf({0.75}));
  const auto ex = font.masters.MetricsNeeded(threeQuarters);
  EXPECT_TRUE(ex->OwnsLayer());
  // A straight line from 0 to 1 would give 875 and -9. The values 850 and -6 come from the segment
  // between 0.5 and 1, which puts the middle master at 800 and 0 although the test sets neither.
  EXPECT_EQ(ex->MetricsEx().Ascender(), 850);
  EXPECT_DOUBLE_EQ(ex->MetricsEx().ItalicAngle(), -6);
  // Beyond the last master the last segment is continued.
  EXPECT_EQ(XHeightAt(font.masters, {1.5}), 580);

  WeightFont linear;
  linear.At(0.5, 520);
  linear.At(1, 540);
  ASSERT_EQ(linear.masters.GetInterpolator().FontMetricsHeaders().Count(), 1);
  const TFontMetricsHeader& widened = linear.masters.GetInterpolator().FontMetricsHeaders().Items(0);
  EXPECT_EQ(widened.StartTuple()[0], 0);
  EXPECT_EQ(widened.PeakTuple()[0], 1);
  EXPECT_EQ(XHeightAt(linear.masters, {0.75}), 530);

  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  AddAxis(axes, "wdth", 75, 100, 125);
  TFontMasters masters(axes);
  masters.AddDefault().Metrics().SetxHeight(500);
  masters.AddMaster(TupleOf({1, 0})).Metrics().SetxHeight(510);
  masters.AddMaster(TupleOf({0, 1})).Metrics().SetxHeight(520);
  TFontMaster& corner = masters.AddMaster(TupleOf({1, 1}));
  // 530 is exactly 500 + 10 + 20, what the two single-axis masters already give at the corner, so
  // no third header is needed.
  corner.Metrics().SetxHeight(530);
  EXPECT_EQ(masters.GetInterpolator().FontMetricsHeaders().Count(), 2);
  corner.Metrics().SetxHeight(535);
  // The interpolator was built by the check above and is kept. Setting a metric directly does not
  // renew it, so it has to be discarded for the extra 5 units at the corner to show up as a third
  // header.
  masters.InvalidateInstance();
  EXPECT_EQ(masters.GetInterpolator().FontMetricsHeaders().Count(), 3);
  EXPECT_EQ(XHeightAt(masters, {0.5, 0.5}), 516);  // 500 + 5 + 10 + 5 x 0.25

  WeightFont flat;
  flat.At(1, 500);
  EXPECT_FALSE(flat.masters.HasVariableMetrics());
}

// For a primary master MetricsNeeded hands out the master's own metrics; for an intermediate one
// it builds interpolated values. Callers that write through the result change the font in the
// first case only.
TEST(FontMasters, MetricsNeededBorrowsOrInterpolates) {
  WeightFont font;
  TFontMaster& bold = font.At(1, 540);
  TFontMaster& semibold = font.At(0.5, 600);
  font.masters.ForceIntermediate(semibold);
  {
    const auto own = font.masters.MetricsNeeded(bold);
    EXPECT_FALSE(own->OwnsLayer());
    EXPECT_EQ(&own->Metrics(), &bold.Metrics());
    // Written through the borrowed metrics, so the value has to appear in the master itself after
    // the holder is gone.
    own->Metrics().SetCapHeight(700);
  }
  EXPECT_EQ(bold.Metrics().CapHeight(), 700);
  const auto interpolated = font.masters.MetricsNeeded(semibold);
  EXPECT_TRUE(interpolated->OwnsLayer());
  // The master's own 600 is left out because it is intermediate: halfway between 500 and 540 is
  // 520. The stored 600 stays as it was.
  EXPECT_EQ(interpolated->Metrics().xHeight(), 520);
  EXPECT_EQ(semibold.Metrics().xHeight(), 600);

  semibold.SetSelected(true);
  bold.SetSelected(true);
  // Combined properties cover the selected masters. With the default deselected these are semibold
  // and bold, which differ in kind, x-height (600 and 540) and weight (650 and 900).
  font.masters.Items(0).SetSelected(false);
  const TCombinedMasterProperties combined = font.masters.CalcCombinedProperties();
  EXPECT_EQ(combined.fInterpolated.fCombined, cpMultiple);
  EXPECT_EQ(combined.fxHeight.fCombined, cpMultiple);
  EXPECT_EQ(combined.fCaretSlope.fCombined, cpSame);
  EXPECT_EQ(combined.fNote.fCombined, cpSingle);
  ASSERT_EQ(combined.fAxesLocation.size(), 1u);
  EXPECT_EQ(combined.fAxesLocation[0].fCombined, cpMultiple);
}

// Cantarell: masters forced at the MVAR store's region tuples and given the
// MVAR records give, at every named instance, the default values plus
// fontTools' MVAR deltas within one unit.
TEST(FontMasters, CantarellMvarThroughMasters) {
  QV_CANTARELL_FONT(cantarell);
  TVariationAxes axes;
  TInstances instances;
  ASSERT_TRUE(LoadFontAxes(cantarell, axes, &instances));
  TMemoryStream mvar;
  ASSERT_TRUE(sfnttest::LoadTable(cantarell, "MVAR", mvar));
  // The first six bytes of MVAR are the version and a reserved field; record size, record count
  // and store offset follow. The two reads in the next declaration run from left to right, so the
  // order of the names has to match the table.
  mvar.SetPosition(6);
  const uint16_t recordSize = ReadUInt16BE(mvar), recordCount = ReadUInt16BE(mvar);
  const uint16_t storeOffset = ReadUInt16BE(mvar);
  TMVValueRecords records;
  for (uint16_t i = 0; i < recordCount; ++i) {
    // Records start after the 12-byte header and are stepped by the size the table states, not by
    // the eight bytes read here, so longer records would still be found.
    mvar.SetPosition(12 + i * recordSize);
    TMVValueRecord& r = records.Add();
    r.valueTag = ReadTag(mvar);
    r.deltaSetOuterIndex = ReadUInt16BE(mvar);
    r.deltaSetInnerIndex = ReadUInt16BE(mvar);
  }
  // The offset counts from the start of the MVAR table, which is also the start of this stream.
  mvar.SetPosition(storeOffset);
  TItemVariationStore store;
  store.LoadFromStream(mvar, axes.Used());
  ASSERT_FALSE(store.IsEmpty());

  const auto lines = ReferenceLines({"mvar", cantarell.string()});
  TFontMasters masters(axes);
  TFontMaster& regular = masters.AddDefault();
  // The default values go in before the other masters are forced, so that those can start from
  // them and the store's deltas come on top.
  for (const auto& w : lines)
    if (w[0] == "default")
      regular.Metrics().ProcessDelta(w[1], std::stoi(w[2]));
  TVarTupleRefs tuples;
  store.AllTuples(tuples);
  for (int32_t i = 0; i < tuples.Count(); ++i)
    masters.ForceMaster(tuples.Items(i), false);
  EXPECT_EQ(masters.Count(), 3);
  for (int32_t m = 0; m < masters.Count(); ++m)
    for (int32_t r = 0; r < records.Count(); ++r)
      store.Apply(masters.Items(m), records.Items(r));

  size_t instance = 0, checked = 0;
  std::unique_ptr<TMetricsInstance> metrics;
  // An instance line sets the location, and the expect lines after it are checked against the
  // metrics fetched there. The location ends with its block, so the metrics kept in the outer
  // pointer must not depend on it.
  for (const auto& w : lines) {
    if (w[0] == "instance") {
      ASSERT_LT(instance, instances.size());
      EXPECT_EQ(std::stod(w[1]), instances[instance][0]);
      TLayerInterpolated location(TupleOf({axes.Items(0).UserToNormalized(instances[instance++][0])}));
      metrics = masters.MetricsNeeded(location);
    } else if (w[0] == "expect") {
      ASSERT_TRUE(metrics);
      EXPECT_NEAR(metrics->Metrics().Value(w[1]), std::stod(w[2]), 1) << w[1] << " at " << instance;
      ++checked;
    }
  }
  // Without these two counts an empty or short reference would pass with nothing compared.
  EXPECT_EQ(instance, instances.size());
  EXPECT_EQ(checked, instances.size() * records.Count());
}

// The masters block written and read back is byte-identical; a version 3
// block holds 2.14 tuples and no coordinates; every truncation fails with
// the stream read error and leaves the list as it was.
TEST(FontMasters, ProjectStreamBlock) {
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  AddAxis(axes, "wdth", 75, 100, 125);
  TFontMasters masters(axes);
  masters.AddDefault().Metrics().SetxHeight(500);
  TFontMaster& bold = masters.AddMaster(TupleOf({1, 0}));
  bold.SetNote("heavier \xE2\x80\x94 much");
  bold.SetVisible(true);
  bold.SetLocked(true);
  bold.SetColor(0x80FF0000);
  bold.MetricsEx().SetItalicAngle(-3.5);
  masters.ForceMaster(TupleOf({1, 1}), false);
  // The default is moved off the first place, so a reader that simply took the first master as the
  // default would be noticed.
  masters.SetDefaultMaster(bold);
  TMemoryStream block;
  masters.SaveToProjectStream(block);
  const std::string bytes = StreamBytes(block);

  TFontMasters read(axes);
  block.SetPosition(0);
  read.LoadFromProjectStream(block);
  EXPECT_EQ(block.Position(), block.Size());
  ASSERT_EQ(read.Count(), 3);
  EXPECT_EQ(read.DefaultMaster(), &read.Items(1));
  EXPECT_EQ(read.Items(2).LayerType(), ltIntermediateMaster);
  EXPECT_EQ(read.Items(1).Note(), bold.Note());
  EXPECT_EQ(read.Items(1).MetricsEx().ItalicAngle(), -3.5);
  TMemoryStream again;
  read.SaveToProjectStream(again);
  // Comparing all bytes also covers the fields that have no check of their own, such as colour and
  // the visible and locked flags.
  EXPECT_EQ(StreamBytes(again), bytes);

  // Each shortened block is loaded into the list that already holds three masters, so the count
  // below also shows that failed loads did not clear or extend it.
  ExpectEveryTruncationFails(bytes, [&](TStream& s) { read.LoadFromProjectStream(s); });
  EXPECT_EQ(read.Count(), 3);
  TMemoryStream hostile;
  WriteInt32(hostile, 5);
  // The count announces 268,435,456 masters and no data follows. The load has to end in the
  // ordinary read error and not in an attempt to make room for that many.
  WriteInt32(hostile, 0x10000000);
  hostile.SetPosition(0);
  EXPECT_THROW(read.LoadFromProjectStream(hostile), EReadError);

  // The older layout is written field by field, so the order of these calls is the format itself.
  TMemoryStream v3;
  WriteInt32(v3, 3);
  WriteInt32(v3, 1);
  WriteUnicodeString(v3, "Semibold");
  WriteBoolean(v3, true);
  WriteInt32(v3, 2);
  // Both values can be held exactly in 2.14, so the comparison of the tuple further down needs no
  // tolerance.
  WriteF2Dot14BE(v3, 0.5);
  WriteF2Dot14BE(v3, -0.25);
  WriteBoolean(v3, true);   // default
  WriteBoolean(v3, false);  // visible
  WriteBoolean(v3, false);  // locked
  WriteInt32(v3, 0);
  TVariationMetricsInterpolated metrics{TVarTuple()};
  metrics.SetxHeight(510);
  metrics.SaveToProjectStream(v3);
  TVariationMetricsExInterpolated metricsEx{TVarTuple()};
  metricsEx.SaveToProjectStream(v3);
  WriteUnicodeString(v3, "note");
  v3.SetPosition(0);
  TFontMasters old(axes);
  old.LoadFromProjectStream(v3);
  EXPECT_EQ(v3.Position(), v3.Size());
  ASSERT_EQ(old.Count(), 1);
  const TFontMaster& semibold = old.Items(0);
  EXPECT_EQ(old.DefaultMaster(), &semibold);
  EXPECT_EQ(semibold.Tuple().Values(), std::vector<double>({0.5, -0.25}));
  // Worked out from the tuple and the axes, as the block carries no coordinates: 400 + 0.5 x 500 =
  // 650 and 100 - 0.25 x 25 = 93.75.
  EXPECT_EQ(semibold.Coordinates()[0], 650);
  EXPECT_EQ(semibold.Coordinates()[1], 93.75);
  EXPECT_EQ(semibold.Metrics().xHeight(), 510);
  EXPECT_EQ(semibold.Note(), "note");
}

TEST(FontMasters, UndoAndLocationStreams) {
  WeightFont font;
  TFontMaster& bold = font.At(1, 540);
  bold.SetName("Bold");
  TMemoryStream undo;
  bold.SaveToUndoStream(undo);
  // The master's own record and the list's axis record share one stream, so they have to be read
  // back in the order they were written. The position check after loading shows that each reader
  // takes exactly its own part.
  font.masters.SaveToUndoStreamAxis(undo);
  bold.SetName("changed");
  bold.Metrics().SetxHeight(1);
  bold.SetTuple(TupleOf({0.5}));
  undo.SetPosition(0);
  bold.LoadFromUndoStream(undo);
  font.masters.LoadFromUndoStreamAxis(undo);
  EXPECT_EQ(undo.Position(), undo.Size());
  EXPECT_EQ(bold.Name(), "Bold");
  EXPECT_EQ(bold.Metrics().xHeight(), 540);
  EXPECT_EQ(bold.Coordinates()[0], 900);

  TDSLocation location;
  location.SetName("Bold");
  // The tag is cut to its first four characters, "wdth".
  location.AddAxisValue("wdthX", 87.5, luDesign, psPlus);
  location.AddAxisValue("ital", 1, luNormalized, psNone);
  EXPECT_EQ(location.Items(0).Tag, "wdth");
  EXPECT_EQ(location.FindAxis("ital"), &location.Items(1));
  EXPECT_EQ(location.FindAxis("ITAL"), nullptr);
  TMemoryStream bytes;
  location.SaveToStream(bytes);
  // The name takes a four-byte length and four characters of two bytes, then come the axis count
  // and 13 bytes for each axis value. The position specifier is not among them: psPlus goes in and
  // psNone comes back.
  EXPECT_EQ(bytes.Size(), 4 + 8 + 4 + 2 * 13);
  bytes.SetPosition(0);
  TDSLocation read;
  read.LoadFromStream(bytes);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.Name(), "Bold");
  EXPECT_EQ(read.Items(0).Value, 87.5);
  EXPECT_EQ(read.Items(0).UnitType, luDesign);
  EXPECT_EQ(read.Items(0).PositionSpecifier, psNone);
  // One byte less cuts into the last axis value, which has to surface as a read error.
  bytes.SetSize(bytes.Size() - 1);
  bytes.SetPosition(0);
  EXPECT_THROW(read.LoadFromStream(bytes), EReadError);
}

} // namespace masters_test
} // namespace
