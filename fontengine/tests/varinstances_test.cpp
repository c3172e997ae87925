// Named instances: lookups by coordinates and subfamily name, selection,
// naming through a name table, axis edits, axis maps from the instances,
// and the project stream in its current and older versions.
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

namespace {
namespace varinstances_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// Exercises the list of named instances on a two-axis fixture, where each instance holds one
// coordinate per axis plus names and classes. Tests add instances through Fixture::Add, keep the
// returned references, and check what the list does through them or by index. Coordinates builds
// the location values used both to create instances and to look them up. Stream tests save, reload
// and save again, or write an older layout field by field and load that.
TVarCoordinates Coordinates(std::initializer_list<float> aValues) {
  TVarCoordinates c;
  for (float v : aValues)
    c.Add(v);
  return c;
}

// Member order matters: Axes must exist before Weight and Width bind to axes added to it, and
// before Instances is constructed over it. Weight is still used after the second axis is added, so
// the tests rely on such references staying valid.
struct Fixture {
  TVariationAxes Axes;
  TVariationAxis& Weight = AddAxis(Axes, "wght", 100, 400, 900);
  TVariationAxis& Width = AddAxis(Axes, "wdth", 50, 100, 200);
  TVarInstances Instances{Axes};

  TVarInstance& Add(std::initializer_list<float> aCoordinates, const char* aStyle) {
    TVarInstance& i = Instances.AddInstance();
    i.Coordinates.Assign(Coordinates(aCoordinates));
    i.StyleName.SetDefaultName(aStyle);
    return i;
  }
};

TEST(VarInstances, Lookups) {
  Fixture f;
  TVarInstance& regular = f.Add({400, 100}, "Regular");
  TVarInstance& bold = f.Add({700, 100}, "Bold");
  bold.StyleName.ForceName(1031, "Fett");
  // Coordinates match within a small tolerance: 700.00005f is stored one float step above 700 and
  // still finds Bold, while 700.001 does not. The number of coordinates must agree too, so one or
  // three values find nothing on two axes.
  struct Case {
    TVarCoordinates At;
    int32_t Found;
  } cases[] = {
      {Coordinates({700.00005f, 100}), 1},
      {Coordinates({700.001f, 100}), -1},
      {Coordinates({700}), -1},
      {Coordinates({400, 100, 0}), -1},
      {Coordinates({400, 100}), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.Instances.FindByCoordinates(c.At), c.Found) << c.At[0];
  // Starts non-null so that the check below proves a failed lookup overwrites the pointer.
  TVarInstance* found = &regular;
  EXPECT_FALSE(f.Instances.FindByCoordinates(Coordinates({1, 1}), found));
  EXPECT_EQ(found, nullptr);

  // The name lookup is case-sensitive and sees just the default name; the German "Fett" is not
  // found.
  EXPECT_EQ(f.Instances.FindBySubfamilyName("Bold"), &bold);
  EXPECT_EQ(f.Instances.FindBySubfamilyName("bold"), nullptr);
  EXPECT_EQ(f.Instances.FindBySubfamilyName("Fett"), nullptr);

  // Null stands for both no selection and more than one selected instance.
  EXPECT_EQ(f.Instances.SingleSelected(), nullptr);
  bold.SetSelected(true);
  EXPECT_EQ(f.Instances.SingleSelected(), &bold);
  regular.SetSelected(true);
  EXPECT_EQ(f.Instances.SingleSelected(), nullptr);

  // An existing location returns its instance; a new one, 900, is appended as index 2.
  EXPECT_EQ(&f.Instances.ForceInstance(Coordinates({700, 100})), &bold);
  EXPECT_EQ(f.Instances.ForceInstance(Coordinates({900, 100})).ItemIndex(), 2);
  // Moving 900 to the front pushes Regular to index 1, so the sort afterwards has an order to
  // restore: 400, 700, 900.
  f.Instances.SetFirst(Coordinates({900, 100}));
  f.Instances.RebuildIds();
  EXPECT_EQ(f.Instances.Items(1).StyleName.DefaultName(), "Regular");
  f.Instances.SortByTags();
  EXPECT_EQ(f.Instances.Items(0).StyleName.DefaultName(), "Regular");
  EXPECT_EQ(f.Instances.Items(2).Coordinates[0], 900);
  EXPECT_EQ(f.Instances.Dummy().WeightClass, 400);
  EXPECT_EQ(f.Instances.Dummy().WidthClass, 5);
}

TEST(VarInstances, NamingThroughTheNameTable) {
  Fixture f;
  TVarInstance& regular = f.Add({400, 100}, "Regular");
  TVarInstance& bold = f.Add({700, 100}, "Bold");
  TVarInstance& hidden = f.Add({900, 100}, "Black");
  // The third instance is left out on purpose: naming must skip it and keep its subfamily id at
  // -1.
  regular.SetInclude(true);
  bold.SetInclude(true);
  bold.NamePostScript.SetDefaultName("Sample-Bold");
  TTableName table;
  table.AddPlatform(3, 1);
  f.Instances.AddToName(table);
  // Regular has no PostScript name but Bold has one, so Regular's field is filled with 0xFFFF
  // rather than left unset.
  EXPECT_EQ(regular.PostScriptNameID, 0xFFFF);
  // Name ids up to 255 are reserved for predefined names.
  EXPECT_GT(bold.PostScriptNameID, 255);
  EXPECT_EQ(hidden.SubfamilyNameID, -1);
  EXPECT_TRUE(f.Instances.IncludesPostScriptNames());
  // Bold was the one included instance with a PostScript name, so excluding it changes the answer.
  bold.SetInclude(false);
  EXPECT_FALSE(f.Instances.IncludesPostScriptNames());
  EXPECT_EQ(f.Instances.IncludesCount(), 1);

  // A name is routed by its id alone: Bold receives it even though it is no longer included. An id
  // that belongs to no instance returns false.
  EXPECT_TRUE(f.Instances.ProcessNaming(1031, bold.SubfamilyNameID, "Fett"));
  EXPECT_EQ(bold.StyleName.NameByLanguage(1031), "Fett");
  EXPECT_FALSE(f.Instances.ProcessNaming(1031, 12345, "x"));
}

TEST(VarInstances, AxisEditsAndMaps) {
  Fixture f;
  f.Add({400, 100}, "Regular");
  f.Add({700, 75}, "Bold Condensed");
  // An index inserts a zero coordinate there and -1 appends one: {700, 75} becomes {700, 0, 75},
  // then {700, 0, 75, 0}.
  f.Instances.AddVariationAxis(1);
  f.Instances.AddVariationAxis(-1);
  EXPECT_EQ(f.Instances.Items(1).Coordinates.Values(), (std::vector<float>{700, 0, 75, 0}));
  f.Instances.MoveVariationAxis(2, 0);
  EXPECT_EQ(f.Instances.Items(1).Coordinates.Values(), (std::vector<float>{75, 700, 0, 0}));
  TMemoryStream undo;
  f.Instances.SaveToUndoStreamAxis(undo);
  // The higher index goes first, so the second deletion still hits the intended coordinate.
  f.Instances.DeleteVariationAxis(3);
  f.Instances.DeleteVariationAxis(2);
  EXPECT_EQ(f.Instances.Items(1).Coordinates.Values(), (std::vector<float>{75, 700}));
  undo.SetPosition(0);
  f.Instances.LoadFromUndoStreamAxis(undo);
  EXPECT_EQ(f.Instances.Items(1).Coordinates.Values(), (std::vector<float>{75, 700, 0, 0}));

  // Weight axis at 0..1 in the font: the instances map it to their classes.
  Fixture g;
  TVarInstance& light = g.Add({0, 100}, "Light");
  // The weight classes supply the map targets: coordinate 0 maps to 300 and 1 to 800.
  light.WeightClass = 300;
  light.WidthClass = 3;
  TVarInstance& heavy = g.Add({1, 100}, "Heavy");
  heavy.WeightClass = 800;
  heavy.WidthClass = 3;
  g.Width.AddMap(50, 60);
  g.Width.AddMap(100, 100);
  g.Width.AddMap(200, 190);
  g.Instances.ForceAxisMappings();
  EXPECT_EQ(g.Weight.AxisValueMaps.Values(), (std::vector<TAxisValueMap>{{0, 300}, {1, 800}}));
  EXPECT_EQ(g.Width.AxisValueMaps.Count(), 3);  // had maps: left alone
  // Deleting from the end empties Heavy's coordinates, which makes the next calls fail on it.
  heavy.Coordinates.Delete(1);
  heavy.Coordinates.Delete(0);
  // An axis that has maps is skipped, so they must be cleared for the mapping to read the
  // coordinates again.
  g.Weight.AxisValueMaps.Clear();
  EXPECT_THROW(g.Instances.ForceAxisMappings(), EArgumentOutOfRangeException);
  EXPECT_THROW(g.Instances.SortByTags(), EArgumentOutOfRangeException);
  // The failed sort must leave the order as it was.
  EXPECT_EQ(g.Instances.Items(0).StyleName.DefaultName(), "Light");
}

TEST(VarInstances, ProjectStreamVersions) {
  Fixture f;
  TVarInstance& bold = f.Add({700, 87.5f}, "Bold");
  bold.flags = 3;
  bold.SetInclude(true);
  bold.NamePostScript.SetDefaultName("Sample-Bold");
  bold.NameTypographicFamily.SetDefaultName("Sample");
  bold.NameWWSSubfamily.ForceName(1031, "Fett");
  bold.WeightClass = 700;
  bold.WidthClass = 4;
  bold.FamilyClass = 0x0801;
  bold.Panose.FamilyType = 2;
  f.Add({400, 100}, "Regular");
  TMemoryStream stream;
  f.Instances.SaveToProjectStream(stream);
  const std::string bytes = StreamBytes(stream);

  TVarInstances copy(f.Axes);
  stream.SetPosition(0);
  copy.LoadFromProjectStream(stream);
  TMemoryStream again;
  copy.SaveToProjectStream(again);
  // Comparing bytes covers every saved field without naming each one.
  EXPECT_EQ(StreamBytes(again), bytes);
  EXPECT_EQ(copy.Items(1).ItemIndex(), 1);
  EXPECT_EQ(copy.Items(0).NameWWSSubfamily.NameByLanguage(1031), "Fett");
  ExpectEveryTruncationFails(bytes, [&](TMemoryStream& s) { copy.LoadFromProjectStream(s); });

  // Version 2: flags, coordinates and the two name lists, nothing more.
  TMemoryStream v2;
  WriteInt32(v2, 2);
  WriteInt32(v2, 1);
  WriteUInt16BE(v2, 1);
  Coordinates({600, 100}).SaveToStreamRC14(v2);
  bold.StyleName.SaveToStream(v2);
  bold.NamePostScript.SaveToStream(v2);
  v2.SetPosition(0);
  // The target still holds two instances; a count of 1 afterwards shows that loading replaces the
  // list.
  copy.LoadFromProjectStream(v2);
  ASSERT_EQ(copy.Count(), 1);
  // Ending exactly at the size shows the reader neither skipped nor left any field of this
  // version.
  EXPECT_EQ(v2.Position(), v2.Size());
  EXPECT_EQ(copy.Items(0).StyleName.DefaultName(), "Bold");
  // Fields this version lacks get their defaults, 400 and 5, not values from the previous load.
  EXPECT_EQ(copy.Items(0).WeightClass, 400);
  EXPECT_EQ(copy.Items(0).WidthClass, 5);
  EXPECT_FALSE(copy.Items(0).Include());

  // Version 3: no include byte and no typographic names.
  TMemoryStream v3;
  WriteInt32(v3, 3);
  WriteInt32(v3, 1);
  WriteUInt16BE(v3, 0);
  Coordinates({600, 100}).SaveToStreamRC14(v3);
  // Two name lists as in version 2 and nine more, all filled with the same names, so a list read
  // from any of these places yields "Bold".
  for (int i = 0; i < 2 + 9; ++i)
    bold.StyleName.SaveToStream(v3);
  WriteInt32(v3, 600);
  WriteInt32(v3, 6);
  WritePanose(v3, bold.Panose);
  WriteInt32(v3, 0x0102);
  v3.SetPosition(0);
  copy.LoadFromProjectStream(v3);
  EXPECT_EQ(v3.Position(), v3.Size());
  EXPECT_EQ(copy.Items(0).WeightClass, 600);
  EXPECT_EQ(copy.Items(0).FamilyClass, 0x0102);
  EXPECT_EQ(copy.Items(0).NameWWSSubfamily.DefaultName(), "Bold");
  EXPECT_FALSE(copy.Items(0).NameTypographicFamily.ContainsDefault());
}

TEST(VarInstances, CombinedPropertiesOfTheSelection) {
  Fixture f;
  TVarInstance& a = f.Add({400, 100}, "Regular");
  TVarInstance& b = f.Add({700, 100}, "Bold");
  a.FamilyClass = 0x0801;
  b.FamilyClass = 0x0802;
  // The indexes go in as {1, 0} and come back as {0, 1}: with false the list sets the instances'
  // selection, with true it is filled from them in index order.
  TIntegerList selection;
  selection.Add(1);
  selection.Add(0);
  f.Instances.SyncSelection(selection, false);
  const TCombinedInstanceProperties r = f.Instances.CalcCombinedProperties();
  ASSERT_EQ(r.fAxesLocation.size(), 2u);
  EXPECT_EQ(r.fAxesLocation[0].fCombined, cpMultiple);
  EXPECT_EQ(r.fAxesLocation[1].fCombined, cpSame);
  // The class splits into bytes: 0x0801 and 0x0802 share the main class 8 and differ in the
  // subclass, 1 against 2.
  EXPECT_EQ(r.fFamilyClass.fMain.fCombined, cpSame);
  EXPECT_EQ(r.fFamilyClass.fSub.fCombined, cpMultiple);
  EXPECT_EQ(r.fName.fCombined, cpMultiple);
  TIntegerList back;
  f.Instances.SyncSelection(back, true);
  EXPECT_EQ(back.Values(), (std::vector<int32_t>{0, 1}));
}

} // namespace varinstances_test
} // namespace
