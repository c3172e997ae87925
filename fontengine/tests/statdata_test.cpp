// STAT axis values and style attributes: flags, range tests, cutting to a
// subset, display texts, naming through a name table, the project and undo
// streams with their truncations, and STAT records read from a font stream.
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace statdata_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// A 16.16 number has no infinity, so the two infinities become its smallest and largest values,
// which stand for an open side of a range.
TFixedRec Fixed(double aValue) {
  TFixedRec r;
  if (std::isinf(aValue))
    aValue < 0 ? SetFixedMinValue(r) : SetFixedMaxValue(r);
  else
    r = DoubleToFixedRec(aValue);
  return r;
}

// The order of the members matters: they are built as declared, and both axis references and Style
// need Axes to exist first. Weight is still used after Width has been added, so an axis has to
// keep its address when the list grows.
struct Fixture {
  TVariationAxes Axes;
  TVariationAxis& Weight = AddAxis(Axes, "wght", 100, 400, 900);
  TVariationAxis& Width = AddAxis(Axes, "wdth", 50, 100, 200);
  TStyleAttributes Style{Axes};

  // Appends a value on one axis. The limits are set whatever the format is; formats other than 2
  // usually leave them at 0.
  TStatAxisValue& Value(uint16_t aFormat, TVariationAxis& aAxis, double aValue, double aMin = 0, double aMax = 0) {
    TStatAxisValue& v = Style.StatAxisValues.AddStatAxisValue();
    v.format = aFormat;
    v.AddAxisValue(aAxis, aValue);
    v.rangeMinValue = Fixed(aMin);
    v.rangeMaxValue = Fixed(aMax);
    return v;
  }
};

TEST(StatData, FlagsAndTexts) {
  Fixture f;
  TStatAxisValue& v = f.Value(2, f.Weight, 400, -INFINITY, 500);
  EXPECT_EQ(v.Flags(), 0);
  // Bit 0 marks the older sibling and bit 1 the elidable name, so 3 sets both. SetFlags replaces
  // the whole state: the 2 below clears the first flag again.
  v.SetFlags(3);
  EXPECT_TRUE(v.OlderSiblingFont() && v.Elidable());
  EXPECT_EQ(v.Flags(), 3);
  EXPECT_EQ(v.FlagsToString(), "Older sibling & Elided");
  v.SetFlags(2);
  EXPECT_FALSE(v.OlderSiblingFont());
  EXPECT_EQ(v.FlagsToString(), "Elided");
  EXPECT_EQ(v.ValuesToString(), "wght 400 [-INF - 500]");
  EXPECT_EQ(v.FormatToString(), "Range");
  // The value has format 2, and the linked value belongs to format 3, so the text is empty.
  EXPECT_EQ(v.LinkedToString(), "");

  TStatAxisValue& multiple = f.Style.StatAxisValues.AddStatAxisValue();
  multiple.format = 4;
  multiple.AddAxisValue(f.Weight, 700);
  multiple.AddAxisValue(f.Width, 87.5);
  EXPECT_EQ(multiple.ValuesToString(), "wght 700 wdth 87.5");
  EXPECT_EQ(multiple.FormatToString(), "Multiple");
  // Formats run from 1 to 4; another number gives a text and no exception.
  multiple.format = 9;
  EXPECT_EQ(multiple.FormatToString(), "Unknown");
}

TEST(StatData, InRange) {
  Fixture f;
  struct Case {
    uint16_t Format;
    double Min, Max, Value;
    bool In;
  } cases[] = {
      {2, -INFINITY, INFINITY, -5000, true}, {2, -INFINITY, INFINITY, 5000, true}, {2, 300, 500, 300, true},
      {2, 300, 500, 500, true},              {2, 300, 500, 500.5, false},          {2, 300, 500, 299, false},
      {2, -INFINITY, 500, 100, true},        {2, -INFINITY, 500, 501, false},      {2, 300, INFINITY, 300, true},
      {2, 300, INFINITY, 299.5, false},      {1, 0, 0, 400, true},                 {1, 0, 0, 400.01, false},
      {3, 0, 0, 400.00000001, true},         {4, 0, 0, 400, false},
  };
  for (const Case& c : cases) {
    // Format 2 includes both limits, so 300 and 500 are inside and 500.5 is not. Formats 1 and 3
    // compare with the value itself: 400.00000001 still counts as 400, since the difference is far
    // below 1/65536, the step of a 16.16 number, but 400.01 does not. Format 4 says no even at its
    // own 400.
    TStatAxisValue& v = f.Value(c.Format, f.Weight, 400, c.Min, c.Max);
    EXPECT_EQ(v.InRange(c.Value), c.In) << c.Format << " " << c.Min << ".." << c.Max << " at " << c.Value;
  }
  // Only a value on exactly one axis can hold one value.
  TStatAxisValue& two = f.Value(1, f.Weight, 400);
  two.AddAxisValue(f.Width, 100);
  EXPECT_FALSE(two.InRange(400));
}

TEST(StatData, SubSetKeepsClampsAndDrops) {
  Fixture f;
  f.Value(1, f.Weight, 400).ValueNames.SetDefaultName("Regular");
  f.Value(1, f.Weight, 300).ValueNames.SetDefaultName("Light");
  f.Value(2, f.Weight, 400, 200, 600).ValueNames.SetDefaultName("Range");
  f.Value(2, f.Weight, 800, 750, INFINITY).ValueNames.SetDefaultName("Heavy");
  f.Value(3, f.Width, 100).ValueNames.SetDefaultName("Width outside");
  TStatAxisValue& multiple = f.Style.StatAxisValues.AddStatAxisValue();
  multiple.format = 4;
  multiple.AddAxisValue(f.Weight, 700);
  multiple.AddAxisValue(f.Width, 100);
  multiple.ValueNames.SetDefaultName("Multiple");
  // An axis that is not used takes no place in the coordinates, so after RebuildIds the limits
  // below need one entry, the one for Weight.
  f.Width.axisUsed = false;
  f.Axes.RebuildIds();
  f.Value(1, f.Width, 75).ValueNames.SetDefaultName("Global");

  TVarCoordinates min, max;
  min.Add(400);
  max.Add(700);
  // With Weight cut to 400..700, Light at 300 and Heavy, which starts at 750, fall away. Regular
  // and Multiple sit exactly on a limit and stay. Values on Width alone are not touched, whether
  // added before or after the axis went out of use.
  f.Style.StatAxisValues.SubSet(min, max);
  std::vector<std::string> kept;
  for (int32_t i = 0; i < f.Style.StatAxisValues.Count(); ++i)
    kept.push_back(f.Style.StatAxisValues.Items(i).ValueNames.DefaultName());
  EXPECT_EQ(kept, (std::vector<std::string>{"Regular", "Range", "Width outside", "Multiple", "Global"}));
  // Only the lower limit moves, from 200 to 400; 600 already lies inside the subset.
  EXPECT_EQ(f.Style.StatAxisValues.Items(1).ValuesToString(), "wght 400 [400 - 600]");
}

TEST(StatData, BestValueAndAxisDeletion) {
  Fixture f;
  TStatAxisValue& light = f.Value(1, f.Weight, 300);
  TStatAxisValue& bold = f.Value(1, f.Weight, 700);
  f.Value(1, f.Width, 100);
  TStatAxisValue& multiple = f.Style.StatAxisValues.AddStatAxisValue();
  multiple.AddAxisValue(f.Weight, 500);
  multiple.AddAxisValue(f.Width, 100);
  // Bold is 180 away and light 220. The value on two axes would be only 20 away at 500, but it
  // does not take part. At 500 below, both are 200 away and the first wins.
  EXPECT_EQ(f.Style.StatAxisValues.GetBestValue(f.Weight, 520), &bold);
  EXPECT_EQ(f.Style.StatAxisValues.GetBestValue(f.Weight, 500), &light);  // the first of equally near ones
  TVariationAxes other;
  // The tag is the same, but the axis belongs to another list: values are matched by the axis
  // object.
  EXPECT_EQ(f.Style.StatAxisValues.GetBestValue(AddAxis(other, "wght", 0, 0, 1), 300), nullptr);

  // The values on the deleted axis go to the undo stream and come back in place.
  f.Width.MarkForDeletion();
  TMemoryStream undo;
  f.Style.StatAxisValues.SaveToUndoStreamAxis(undo);
  f.Style.StatAxisValues.DeleteVariationAxis(f.Width.ItemIndex());
  // The value on both axes goes as well, since one of its axes is gone.
  ASSERT_EQ(f.Style.StatAxisValues.Count(), 2);
  undo.SetPosition(0);
  f.Style.StatAxisValues.LoadFromUndoStreamAxis(undo);
  ASSERT_EQ(f.Style.StatAxisValues.Count(), 4);
  EXPECT_EQ(f.Style.StatAxisValues.Items(2).ValuesToString(), "wdth 100");
  EXPECT_EQ(f.Style.StatAxisValues.Items(3).ValuesToString(), "wght 500 wdth 100");
}

TEST(StatData, NamingThroughTheNameTable) {
  Fixture f;
  f.Value(1, f.Weight, 700).ValueNames.SetDefaultName("Bold");
  TTableName table;
  table.AddPlatform(3, 1);
  // Gives name IDs to the fallback name and the values and writes their texts to the table. No
  // fallback name was set here, so it becomes "Regular".
  f.Style.AddToName(table);
  EXPECT_EQ(f.Style.ElidedFallbackNames.DefaultName(), "Regular");
  std::string text;
  ASSERT_TRUE(table.NameList.GetNamePlatformList(3, 1)->GetNameStringEx(1033, f.Style.ElidedFallbackNameID, text));
  EXPECT_EQ(text, "Regular");
  const int32_t boldID = f.Style.StatAxisValues.Items(0).valueNameID;
  EXPECT_NE(boldID, f.Style.ElidedFallbackNameID);

  // The fallback name is stored under 1033, US English, whatever language comes in, so no entry
  // for 1031 appears. The names of a value, below, keep their language. An ID that belongs to
  // neither returns false.
  EXPECT_TRUE(f.Style.ProcessNaming(1031, f.Style.ElidedFallbackNameID, "Normal"));
  EXPECT_EQ(f.Style.ElidedFallbackNames.NameByLanguage(1033), "Normal");
  EXPECT_EQ(f.Style.ElidedFallbackNames.FindName(1031), nullptr);
  EXPECT_TRUE(f.Style.ProcessNaming(1031, boldID, "Fett"));
  EXPECT_EQ(f.Style.StatAxisValues.Items(0).ValueNames.NameByLanguage(1031), "Fett");
  EXPECT_FALSE(f.Style.ProcessNaming(1031, 9999, "nobody"));
}

TEST(StatData, ProjectStreamRoundTripAndTruncations) {
  Fixture f;
  TStatAxisValue& range = f.Value(2, f.Weight, 400, -INFINITY, 500);
  range.SetFlags(3);
  range.ValueNames.SetDefaultName("Regular");
  range.ValueNames.ForceName(1031, "Normal");
  TStatAxisValue& linked = f.Value(3, f.Width, 100);
  linked.linkedValue = 87.5;
  f.Style.ElidedFallbackNames.SetDefaultName("Book");
  TMemoryStream stream;
  f.Style.SaveToProjectStream(stream);
  const std::string bytes = StreamBytes(stream);

  TStyleAttributes copy(f.Axes);
  stream.SetPosition(0);
  copy.LoadFromProjectStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  TMemoryStream again;
  // Saving the copy again and comparing bytes covers every field that is written, without listing
  // them.
  copy.SaveToProjectStream(again);
  EXPECT_EQ(StreamBytes(again), bytes);
  EXPECT_EQ(copy.StatAxisValues.Items(1).LinkedToString(), "87.5");
  // The stream holds the position of an axis, not the axis, and loading looks it up in the list
  // given to the constructor, so the same object comes back.
  EXPECT_EQ(copy.StatAxisValues.Items(0).axisCombinations.Items(0).axis, &f.Weight);
  ExpectEveryTruncationFails(bytes, [&](TMemoryStream& s) { copy.LoadFromProjectStream(s); });

  // An axis position beyond the font's axes is the list's index error.
  TVariationAxes oneAxis;
  AddAxis(oneAxis, "wght", 100, 400, 900);
  // The first value is on position 0 and loads; the second is on position 1, which this list does
  // not have.
  TStyleAttributes narrow(oneAxis);
  stream.SetPosition(0);
  EXPECT_THROW(narrow.LoadFromProjectStream(stream), EArgumentOutOfRangeException);
}

TEST(StatData, AxisValueRecordsFromTheFont) {
  Fixture f;
  TMemoryStream records;
  WriteUInt16BE(records, 1);
  WriteFixedDoubleBE(records, 87.5);
  WriteUInt16BE(records, 0);
  WriteFixedDoubleBE(records, 700);
  TAxisCombinations items(f.Axes);
  records.SetPosition(0);
  // A record is a 16-bit axis index and a 16.16 value, 6 bytes. The number of records is not in
  // the stream and has to be passed in. Items keep the stream order, so wdth with index 1 comes
  // first.
  items.LoadFromStream(records, 2, f.Axes);
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items.FindByTag("wdth")->value, 87.5);
  EXPECT_EQ(items.FindByTag("wght")->axis, &f.Weight);
  EXPECT_EQ(items.FindByTag("slnt"), nullptr);
  // The axis already has an item, so its value is overwritten and no third item is added.
  items.ForceAxisValue(f.Weight, 300);
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Items(1).value, 300);

  records.SetPosition(0);
  // Three records need 18 bytes and the stream has 12.
  EXPECT_THROW(items.LoadFromStream(records, 3, f.Axes), EReadError);
  TMemoryStream bad;
  // With two axes the valid indices are 0 and 1, so the record is complete but its index is out of
  // range.
  WriteUInt16BE(bad, 2);
  WriteFixedDoubleBE(bad, 1);
  bad.SetPosition(0);
  EXPECT_THROW(items.LoadFromStream(bad, 1, f.Axes), EArgumentOutOfRangeException);
}

TEST(StatData, CombinedPropertiesOfTheSelection) {
  Fixture f;
  f.Value(1, f.Weight, 400).ValueNames.SetDefaultName("Regular");
  f.Value(1, f.Weight, 700).ValueNames.SetDefaultName("Bold");
  f.Value(2, f.Width, 100);
  TIntegerList selection;
  selection.Add(0);
  selection.Add(1);
  f.Style.StatAxisValues.SyncSelection(selection, false);
  // Only the two selected values count. They share format and axis but differ in value and name;
  // the third value, with format 2 on Width, would otherwise turn the first two results into
  // cpMultiple.
  const TCombinedAxisValueProperties r = f.Style.StatAxisValues.CalcCombinedProperties();
  EXPECT_EQ(r.fFormat.fCombined, cpSame);
  EXPECT_EQ(r.fFormat.fValue, 1);
  EXPECT_EQ(r.fAxisIndex.fCombined, cpSame);
  EXPECT_EQ(r.fValueDefault.fCombined, cpMultiple);
  EXPECT_EQ(r.fName.fCombined, cpMultiple);
  // The selection holds positions in the value list, which has three entries, so 7 is refused.
  selection.Add(7);
  EXPECT_THROW(f.Style.StatAxisValues.SyncSelection(selection, false), EArgumentOutOfRangeException);
}

} // namespace statdata_test
} // namespace
