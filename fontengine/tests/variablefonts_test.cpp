// Variable-font subsets and master reference lists: the subset block written
// and read back, its include flags, later versions and truncations, and the
// ordering of masters by distance.
#include "fontengine/model/masters.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace variablefonts_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// Saves a two-font list, loads it and saves it again to compare the bytes, then keeps using the
// loaded object for an appending load, a later version and cut-off blocks, so each count check
// builds on the loads before it. The second test puts masters on a single weight axis, sorts
// references to them by distance from a chosen origin, and then adds two axes to the same list to
// sort axis references. It holds on to masters and axes while more are added, so list items must
// keep their addresses.
TEST(VariableFonts, SubsetsAndBlock) {
  TVFVariableFonts fonts;
  TVFVariableFont& upright = fonts.Add();
  upright.SetName("Sample Upright");
  upright.SetFileName("Sample[wght].ttf");
  TVFSubset& weight = upright.AddSubset();
  weight.SetName("Weight");
  weight.SetUserMinimum(300);
  EXPECT_EQ(weight.Includes(), TVFSubsetIncludes{siUserMinimum});
  // An unset value reads as 0, so the include flags, not the value, tell whether it was given.
  EXPECT_EQ(weight.UserValue(), 0);
  weight.SetUserMaximum(700);
  weight.SetUserDefault(400);
  TVFSubset& italic = upright.AddSubset();
  italic.SetName("Italic");
  italic.SetUserValue(0);
  TVFSubset& again = upright.AddSubset();
  again.SetName("Weight");
  // Of two subsets with one name the later is found, and the look-up is case-sensitive.
  EXPECT_EQ(upright.FindSubset("Weight"), &again);
  EXPECT_EQ(upright.FindSubset("weight"), nullptr);
  fonts.Add().SetName("Empty");

  TMemoryStream block;
  fonts.SaveToStream(block);
  const std::string bytes = StreamBytes(block);
  block.SetPosition(0);
  TVFVariableFonts read;
  read.LoadFromStream(block);
  EXPECT_EQ(block.Position(), block.Size());
  ASSERT_EQ(read.Count(), 2);
  const TVFSubset& readWeight = read.Items(0).Items(0);
  EXPECT_EQ(readWeight.Includes(), (TVFSubsetIncludes{siUserMinimum, siUserMaximum, siUserDefault}));
  EXPECT_EQ(readWeight.UserMaximum(), 700);
  TMemoryStream written;
  read.SaveToStream(written);
  EXPECT_EQ(StreamBytes(written), bytes);
  TVFVariableFonts copy;
  copy.Assign(read);
  TMemoryStream copied;
  copy.SaveToStream(copied);
  EXPECT_EQ(StreamBytes(copied), bytes);

  // Reading appends.
  block.SetPosition(0);
  read.LoadFromStream(block);
  EXPECT_EQ(read.Count(), 4);

  // A later version is read no further than its number.
  TMemoryStream later;
  WriteInt32(later, 2);
  WriteInt32(later, 1);
  later.SetPosition(0);
  read.LoadFromStream(later);
  EXPECT_EQ(later.Position(), 4);
  EXPECT_EQ(read.Count(), 4);

  // All prefixes load into the same filled list, so a count still at 4 shows that a failed load
  // adds nothing.
  ExpectEveryTruncationFails(bytes, [&](TStream& s) { read.LoadFromStream(s); });
  EXPECT_EQ(read.Count(), 4);
}

TEST(VariableFonts, MasterReferenceLists) {
  TVariationAxes axes;
  TVariationAxis& wght = axes.AddVariationAxis(-1);
  wght.InitByTag("wght");
  wght.minValue = 100;
  wght.defaultValue = 400;
  wght.maxValue = 900;
  TFontMasters masters(axes);
  TFontMaster& regular = masters.AddDefault();
  TFontMaster& black = masters.AddMaster(TupleOf({1}));
  TFontMaster& light = masters.AddMaster(TupleOf({-0.5}));
  TFontMaster& bold = masters.AddMaster(TupleOf({0.6}));

  TFontMasterReferenceList list;
  // light is passed twice, so five calls leave four entries.
  for (TFontMaster* m : {&black, &light, &regular, &bold, &light})
    list.AddUnique(m);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.FindByTuple(TupleOf({0.60003})), &bold);
  EXPECT_EQ(list.FindByTuple(TupleOf({0.7})), nullptr);
  // Distances from 0 are 0, 0.5, 0.6 and 1, taken without sign.
  list.SortByOrigin(regular);
  EXPECT_EQ(list.Values(), (std::vector<TFontMaster*>{&regular, &light, &bold, &black}));
  // From 0.6, black is 0.4 away, regular 0.6 and light 1.1.
  list.SortByOrigin(bold);
  EXPECT_EQ(list[0], &bold);
  EXPECT_EQ(list[1], &black);

  TVariationAxesRef refs;
  TVariationAxis& wdth = axes.AddVariationAxis(-1);
  TVariationAxis& opsz = axes.AddVariationAxis(0);
  wdth.axisOrdering = 0;
  refs.Add(&opsz);
  refs.Add(&wdth);
  refs.Add(&wght);
  refs.SortByOrder();
  // wght and wdth share ordering 0: the location index decides.
  EXPECT_EQ(refs.Values(), (std::vector<TVariationAxis*>{&wght, &wdth, &opsz}));
}

} // namespace variablefonts_test
} // namespace
