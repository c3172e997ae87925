// The font container's glyph list: deletion that leaves nothing pointing at
// freed glyphs, glyphs without a layer, moves and sorts, design-space
// subsets (refused ones leave the font as it was), and palette entries
// with the colour layers that use them.
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphlists.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {
namespace fontcontainerglyphs_test {

using namespace qv;
using namespace qv::fontengine;

// Without Init there is no .notdef or space, so the font holds exactly these names and a glyph's
// index is its place in the list. Closing without dispatch leaves no states behind to disturb a
// test.
void Fill(TFontContainer& aFont, std::initializer_list<const char*> aNames) {
  aFont.BeginUpdate();
  for (const char* name : aNames)
    aFont.AddGlyph().SetName(name);
  aFont.EndUpdate(false);
}

std::vector<std::string> Names(TFontContainer& aFont) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aFont.Count(); ++i)
    names.push_back(aFont.Glyphs(i).Name());
  return names;
}

// One value per axis, in the order of the axes.
TVarCoordinates Coordinates(std::initializer_list<float> aValues) {
  TVarCoordinates c;
  for (float v : aValues)
    c.Add(v);
  return c;
}

// Everything a subset may change, as text.
std::string Dump(TFontContainer& aFont) {
  // Taken before and after a refused subset and compared as a whole. Layers go in only as a count
  // per glyph, so an altered outline would not show.
  std::ostringstream out;
  for (int32_t i = 0; i < aFont.VariationAxes().Count(); ++i) {
    const TVariationAxis& a = aFont.VariationAxes().Items(i);
    out << "axis " << a.AxisTag << " " << a.axisUsed << " " << a.minValue << " " << a.defaultValue << " "
        << a.maxValue << " maps " << a.AxisValueMaps.Count() << "\n";
  }
  for (int32_t i = 0; i < aFont.FontMasters().Count(); ++i) {
    const TFontMaster& m = aFont.FontMasters().Items(i);
    out << "master " << m.Name() << (m.IsDefault() ? " default" : "");
    for (float v : m.Coordinates().Values())
      out << " " << v;
    out << "\n";
  }
  for (int32_t i = 0; i < aFont.VarInstances().Count(); ++i) {
    const TVarInstance& v = aFont.VarInstances().Items(i);
    out << "instance " << v.StyleName.DefaultName();
    for (float c : v.Coordinates.Values())
      out << " " << c;
    out << "\n";
  }
  out << "stat " << aFont.StyleAttributes().StatAxisValues.Count() << " "
      << aFont.StyleAttributes().ElidedFallbackNames.DefaultName() << "\n";
  for (int32_t i = 0; i < aFont.Count(); ++i)
    out << "glyph " << aFont.Glyphs(i).Name() << " layers " << aFont.Glyphs(i).Layers().Count() << "\n";
  return out.str();
}

// A weight axis 100..900 (400) with masters at 100, 400 (default) and 900,
// named instances at each, and one glyph with a layer at every master.
struct WeightFont {
  TFontContainer Font;
  TVFVariableFont Subset;

  // The axes come first, because the coordinates of masters and instances need one value per axis.
  // The glyph comes before the extra masters, so that each of them can be given a layer in it.
  explicit WeightFont(bool aDiscreteItalic = false) {
    TVariationAxis& weight = Font.AddVariationAxis(-1, false);
    weight.InitByTag("wght");
    weight.minValue = 100;
    weight.defaultValue = 400;
    weight.maxValue = 900;
    if (aDiscreteItalic) {
      TVariationAxis& italic = Font.AddVariationAxis(-1, false);
      italic.InitByTag("ital");
      italic.maxValue = 1;
      italic.axisDiscrete = true;
    }
    // With the italic axis every location gets a second value of 0, so masters and instances all
    // start out upright.
    auto at = [aDiscreteItalic](float aWeight) {
      return aDiscreteItalic ? Coordinates({aWeight, 0}) : Coordinates({aWeight});
    };
    // A container has its default master even without Init; it is moved to 400 rather than added.
    Font.FontMasters().DefaultMaster()->SetCoordinates(at(400));
    Font.FontMasters().DefaultMaster()->SetName("Regular");
    Fill(Font, {"a"});
    // The glyph already has a layer at the default master, so only the outline is filled; the
    // masters added below need a new layer each.
    layertest::AddSquare(Font.Glyphs(0).Layers().DefaultMaster()->Outline(), 200);
    for (float w : {100.f, 900.f}) {
      TFontMaster& master = Font.FontMasters().AddMaster();
      master.SetCoordinates(at(w));
      master.SetName(std::to_string(int(w)));
      layertest::AddSquareLayer(Font.Glyphs(0), master, w / 2, w);
    }
    for (float w : {100.f, 400.f, 900.f}) {
      TVarInstance& instance = Font.VarInstances().AddInstance();
      instance.Coordinates.Assign(at(w));
      instance.StyleName.SetDefaultName(std::to_string(int(w)));
    }
    Font.MastersChanged();
    Subset.SetName("Sample");
  }
};

// Glyph b is referred to from three places: the character map, a variation sequence and a colour
// layer of c. Deleting it must clear all three, since each would otherwise hold a freed glyph.
TEST(FontContainerGlyphs, DeletedGlyphsLeaveNothingBehind) {
  TFontContainer font;
  Fill(font, {"a", "b", "c"});
  font.AddCharacter(0x61, 0);
  font.AddCharacter(0x62, 1);
  font.UniVarSequences().AddSequence(0x62, 0xFE00, font.Glyphs(1));
  font.Glyphs(2).ColorGlyphs().Add(font.Glyphs(1), 3);
  font.Glyphs(2).ColorGlyphs().Add(font.Glyphs(0), 4);
  font.BeginUpdate();
  // Only marks the glyph; it leaves the list at the EndUpdate below.
  font.Glyphs(1).MarkForDeletion();
  font.EndUpdate();
  EXPECT_EQ(Names(font), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(font.Characters().Count(), 1);
  EXPECT_EQ(font.UniVarSequences().Count(), 0);
  // This is c, moved down from index 2. Of its two colour layers the one drawing b is gone, and
  // the one drawing a still points at the same object.
  ASSERT_EQ(font.Glyphs(1).ColorGlyphs().Count(), 1);
  EXPECT_EQ(font.Glyphs(1).ColorGlyphs().GetItem(0).Glyph, &font.Glyphs(0));
  EXPECT_EQ(font.GlyphIndexByCodepoint(0x62), -1);
  // False even though c still uses glyph 0 as a colour layer.
  EXPECT_FALSE(font.HasDependancy(0));

  // A glyph's own characters leave the map with it.
  font.AddCharacter(0x41, 0);
  // Clears both sides, the glyph's own codes and their entries in the map, and works without an
  // open bracket.
  font.Glyphs(0).ClearCodePoints();
  EXPECT_FALSE(font.Glyphs(0).IsMapped());
  EXPECT_EQ(font.Characters().Count(), 0);
}

TEST(FontContainerGlyphs, GlyphsWithoutALayerAtTheMasterGo) {
  TFontContainer font;
  Fill(font, {"a", "b", "c"});
  // Only a and c get a layer at this master, which makes b the one glyph to be removed, together
  // with its character.
  TFontMaster& bold = font.FontMasters().AddMaster();
  layertest::AddSquareLayer(font.Glyphs(0), bold, 100, 500);
  layertest::AddSquareLayer(font.Glyphs(2), bold, 100, 500);
  font.AddCharacter(0x62, 1);
  font.RemoveGlyphsWithoutLayer(bold);
  EXPECT_EQ(Names(font), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(font.Characters().Count(), 0);
  // The call completes its own update, so no marks are left on the remaining glyphs.
  EXPECT_TRUE(font.Glyphs(0).States.Empty());
}

TEST(FontContainerGlyphs, MovesAndSorts) {
  TFontContainer font;
  // The unnamed glyph is also unmapped, so it has nothing to sort by and must end up last under
  // every criterion.
  Fill(font, {"b", ".notdef", "a", "space", "", "z"});
  font.AddCharacter(0x62, 0);
  font.AddCharacter(0x41, 2);
  font.AddCharacter(0x20, 3);
  font.AddCharacter(0x7A, 5);
  // All four criteria lead to the same order here. Codes agree with names because a is mapped to
  // 0x41, below 0x62 for b and 0x7A for z; .notdef and space go in front in each case.
  struct Case {
    TGlyphSortBy By;
    std::vector<std::string> Order;
  } cases[] = {
      {gsbName, {".notdef", "space", "a", "b", "z", ""}},
      {gsbCodepoint, {".notdef", "space", "a", "b", "z", ""}},
      {gsbAlphanumeric, {".notdef", "space", "a", "b", "z", ""}},
      {gsbGlyphType, {".notdef", "space", "a", "b", "z", ""}},
  };
  for (const Case& c : cases) {
    // Notes the present order in the glyphs. It has to run before the sort, since sorting by
    // gsbGlyphReorderIndex afterwards relies on what was noted.
    font.InitGlyphReordering();
    font.SortGlyphs(c.By);
    EXPECT_EQ(Names(font), c.Order) << int(c.By);
    font.SortGlyphs(gsbGlyphReorderIndex);  // back to the order before
    EXPECT_EQ(Names(font), (std::vector<std::string>{"b", ".notdef", "a", "space", "", "z"}));
  }
  // Unmapped glyphs after mapped ones, in index order.
  TFontContainer unmapped;
  Fill(unmapped, {"x", "y", "m"});
  unmapped.AddCharacter(0x6D, 2);
  unmapped.SortGlyphs(gsbCodepoint);
  // x stays first: an unmapped glyph at index 0 counts as the missing glyph.
  EXPECT_EQ(Names(unmapped), (std::vector<std::string>{"x", "m", "y"}));

  // The target is the index after the move: x leaves 0 and ends at 2, while m and y each move down
  // by one.
  unmapped.MoveGlyph(0, 2);
  EXPECT_EQ(Names(unmapped), (std::vector<std::string>{"m", "y", "x"}));
  // Lookup by name and the stored index must both follow the move.
  EXPECT_EQ(unmapped.GlyphIndexByName("x"), 2);
  EXPECT_EQ(unmapped.Glyphs(0).GlyphIndex(), 0);
  // With three glyphs the valid targets are 0 to 2; a target equal to the count is refused, not
  // taken as an append.
  EXPECT_THROW(unmapped.MoveGlyph(0, 3), EArgumentOutOfRangeException);
}

TEST(FontContainerGlyphs, RecommendedOrder) {
  TFontContainer font;
  Fill(font, {"one", "a", "f_i", "B", "alpha", "zero", ".notdef", "space", "a.sc", "acute", "glyph"});
  // Pairs of codepoint and glyph index. The glyphs a.sc and glyph stay unmapped, so only their
  // names can place them. The glyph acute is mapped to 0x301, which makes it a combining mark.
  const std::pair<int32_t, int32_t> maps[] = {{0x31, 0}, {0x61, 1}, {0x42, 3}, {0x3B1, 4},
                                              {0x30, 5}, {0x20, 7}, {0x301, 9}};
  for (const auto& [cp, glyph] : maps)
    font.AddCharacter(cp, glyph);
  font.AddCharacter(0x66, 2);
  font.SortGlyphs(gsbRecommended);
  // Latin capitals, then small capitals (sorted with their capitals), then
  // lower case; Greek; common numbers; combining marks; unknown glyphs last.
  EXPECT_EQ(Names(font), (std::vector<std::string>{".notdef", "space", "B", "a.sc", "a", "f_i", "alpha", "zero",
                                                   "one", "acute", "glyph"}));
  const std::string key = font.RecommendedSortKey(*font.FindGlyph("a"));
  // rfind with start 0 can match only at the beginning, so this is a prefix test: the key opens
  // with the group number, and that puts lower case behind the capitals.
  EXPECT_EQ(key.rfind("20-", 0), 0u) << key;

  // A glyph list in the same order; glyphs outside it keep no sort name.
  TGlyphContainerList list;
  for (const char* name : {"glyph", "one", "a", "B"})
    list.Add(*font.FindGlyph(name));
  // Sorts by the font's recommended keys, not alphabetically: B, a, one, glyph. It stores the key
  // in SortName only for glyphs in the list.
  list.SortByGlyphName(font);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < list.Count(); ++i)
    listed.push_back(list.Items(i).Name());
  EXPECT_EQ(listed, (std::vector<std::string>{"B", "a", "one", "glyph"}));
  EXPECT_TRUE(font.FindGlyph("alpha")->SortName.empty());
  // Checks the last seven characters only, leaving the start of the key open. A key shorter than
  // seven would make the subtraction wrap and substr throw.
  EXPECT_EQ(font.FindGlyph("B")->SortName.substr(font.FindGlyph("B")->SortName.size() - 7), "-1-B-2_");
}

// Pinning the only axis at its default gives a static font: the masters at 100 and 900 go, and so
// do their layers and instances.
TEST(FontContainerGlyphs, SubsetPinnedToTheDefault) {
  WeightFont f;
  f.Subset.AddSubset().SetName("Weight");
  f.Subset.Items(0).SetUserValue(400);
  f.Font.SubSet(f.Subset);
  EXPECT_EQ(f.Font.FontMasters().Count(), 1);
  EXPECT_EQ(f.Font.FontMasters().DefaultMaster()->Name(), "Regular");
  // Counts axes still in use; a pinned axis is switched off.
  EXPECT_EQ(f.Font.VariationAxes().Used(), 0);
  EXPECT_EQ(f.Font.VarInstances().Count(), 1);
  EXPECT_EQ(f.Font.Glyphs(0).Layers().Count(), 1);
  // The subset's own name, set by WeightFont, ends up as the style name of the dummy instance.
  EXPECT_EQ(f.Font.VarInstances().Dummy().StyleName.DefaultName(), "Sample");
}

// Cuts 100..900 down to 400..700. No master exists at the new maximum, so one has to be made
// between 400 and 900; 700 lies (700 - 400) / (900 - 400) = 0.6 of the way.
TEST(FontContainerGlyphs, SubsetToARange) {
  WeightFont f;
  TVFSubset& weight = f.Subset.AddSubset();
  weight.SetName("Weight");
  weight.SetUserMinimum(400);
  weight.SetUserMaximum(700);
  f.Font.SubSet(f.Subset);
  std::vector<float> at;
  for (int32_t i = 0; i < f.Font.FontMasters().Count(); ++i)
    at.push_back(f.Font.FontMasters().Items(i).Coordinates()[0]);
  // Sorted so that the check does not depend on where the new master is placed in the list.
  std::sort(at.begin(), at.end());
  EXPECT_EQ(at, (std::vector<float>{400, 700}));
  const TVariationAxis& axis = f.Font.VariationAxes().Items(0);
  EXPECT_TRUE(axis.axisUsed);
  EXPECT_EQ(axis.minValue, 400);
  EXPECT_EQ(axis.maxValue, 700);
  // The instances at 100 and 900 fall outside the range; no instance is made for the new maximum.
  ASSERT_EQ(f.Font.VarInstances().Count(), 1);
  EXPECT_EQ(f.Font.VarInstances().Items(0).StyleName.DefaultName(), "400");
  EXPECT_EQ(f.Font.Glyphs(0).Layers().Count(), 2);  // the 700 layer interpolated
}

TEST(FontContainerGlyphs, PinnedAxesLeaveTheLocations) {
  // Weight 100..900 and width 50..100; the weight is pinned, the width stays.
  TFontContainer font;
  for (const char* tag : {"wght", "wdth"}) {
    TVariationAxis& axis = font.AddVariationAxis(-1, false);
    axis.InitByTag(tag);
  }
  // Both references are read again after SubSet. That works because a pinned axis stays in the
  // list, marked unused, instead of being removed.
  TVariationAxis& weight = font.VariationAxes().Items(0);
  TVariationAxis& width = font.VariationAxes().Items(1);
  weight.minValue = 100, weight.defaultValue = 400, weight.maxValue = 900;
  width.minValue = 50, width.defaultValue = 100, width.maxValue = 100;
  font.FontMasters().DefaultMaster()->SetCoordinates(Coordinates({400, 100}));
  Fill(font, {"a"});
  // Together with the default at (400, 100) these fill the corners of the design space. Pinning
  // the weight at 400 keeps (400, 100) and (400, 50) and drops both masters at 900.
  for (TVarCoordinates at : {Coordinates({900, 100}), Coordinates({400, 50}), Coordinates({900, 50})}) {
    TFontMaster& master = font.FontMasters().AddMaster();
    master.SetCoordinates(at);
    layertest::AddSquareLayer(font.Glyphs(0), master, 100, 500);
  }
  layertest::AddSquare(font.Glyphs(0).Layers().DefaultMaster()->Outline(), 100);
  TVFVariableFont subset;
  subset.SetName("Upright Regular");
  subset.AddSubset().SetName("Weight");
  subset.Items(0).SetUserValue(400);
  TVFSubset& widths = subset.AddSubset();
  widths.SetName("Width");
  widths.SetUserMinimum(50);
  widths.SetUserMaximum(100);
  font.SubSet(subset);
  EXPECT_FALSE(weight.axisUsed);
  ASSERT_TRUE(width.axisUsed);
  // Width was the second value of each location. With the weight value taken out it becomes the
  // first, so its index falls from 1 to 0.
  EXPECT_EQ(width.LocationIndex(), 0);
  EXPECT_EQ(width.minValue, 50);
  EXPECT_EQ(width.maxValue, 100);
  ASSERT_EQ(font.FontMasters().Count(), 2);
  // Each remaining master must lose its weight value too, or index 0 would still read a weight as
  // a width.
  for (int32_t i = 0; i < font.FontMasters().Count(); ++i)
    EXPECT_EQ(font.FontMasters().Items(i).Coordinates().Count(), 1);
}

TEST(FontContainerGlyphs, RefusedSubsetsChangeNothing) {
  // No master at all.
  TFontContainer empty;
  empty.Init(false, 0);
  // Removes even the default master that Init made, which is what brings about the refusal.
  empty.ClearAll();
  TVariationAxis& axis = empty.VariationAxes().AddVariationAxis(-1);
  axis.InitByTag("wght");
  TVFVariableFont subset;
  subset.SetName("Lost");
  const std::string before = Dump(empty);
  // Caught by hand, not with EXPECT_THROW, so that the message can be checked. ADD_FAILURE records
  // a failure without throwing, so the handler does not swallow it.
  try {
    empty.SubSet(subset);
    ADD_FAILURE() << "no exception";
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "No masters found in subset Lost");
  }
  EXPECT_EQ(Dump(empty), before);

  // A discrete italic axis whose default (upright) has no master.
  WeightFont f(true);
  TFontMaster& regular = *f.Font.FontMasters().DefaultMaster();
  // Moves the default master to italic 1; the loop below does the same for the others and keeps
  // their weights. No master is then left at italic 0, the default of the discrete axis.
  regular.SetCoordinates(Coordinates({400, 1}));
  for (int32_t i = 0; i < f.Font.FontMasters().Count(); ++i)
    if (&f.Font.FontMasters().Items(i) != &regular)
      f.Font.FontMasters().Items(i).SetCoordinates(Coordinates({f.Font.FontMasters().Items(i).Coordinates()[0], 1}));
  const std::string italicBefore = Dump(f.Font);
  try {
    f.Font.SubSet(f.Subset);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The message is checked in two pieces, so the way the location between them is written stays
    // open.
    EXPECT_NE(std::string(e.what()).find("No default master defined at location ("), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(") for variable font with discrete axis."), std::string::npos);
  }
  // The refusal must come before any change, or be undone: a subset applied halfway would show up
  // here as a different axis, master, instance or layer count.
  EXPECT_EQ(Dump(f.Font), italicBefore);
}

TEST(FontContainerGlyphs, PaletteEntriesAndColourLayers) {
  TFontContainer font;
  Fill(font, {"base", "l0", "l1", "l2", "fg", "other"});
  // Both palettes get the same three colours. An entry index applies to all palettes at once, so
  // they must keep equal lengths through every insert and delete.
  for (int p = 0; p < 2; ++p) {
    TFontPalette& palette = font.InsertPalette(p);
    for (uint32_t c : {0xFF111111u, 0xFF222222u, 0xFF333333u})
      palette.Add(c);
  }
  font.AddColorLayer(0, 1, 0);
  font.AddColorLayer(0, 2, 1);
  font.AddColorLayer(0, 3, 2);
  // 0xFFFF is the foreground colour, not a place in the palette, so renumbering has to leave it
  // alone.
  font.AddColorLayer(0, 4, 0xFFFF);
  // The font has six glyphs, so 6 is the first invalid layer index; the next line does the same
  // for the base glyph.
  EXPECT_THROW(font.AddColorLayer(0, 6, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(font.AddColorLayer(9, 1, 0), EArgumentOutOfRangeException);
  auto entries = [&] {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < font.Glyphs(0).ColorGlyphs().Count(); ++i)
      out.push_back(font.Glyphs(0).ColorGlyphs().GetItem(i).PaletteEntryIndex);
    return out;
  };
  // Inserts into every palette and moves each entry used by a layer from 0 upwards by one, so the
  // layers keep their colours.
  font.InsertPaletteColor(0, 0xFF000000);
  EXPECT_EQ(font.Palettes().Items(0).Count(), 4);
  EXPECT_EQ(font.Palettes().Items(1).Count(), 4);
  EXPECT_EQ(font.Palettes().Items(1).Items(0), 0xFF000000u);
  EXPECT_EQ(entries(), (std::vector<int32_t>{1, 2, 3, 0xFFFF}));
  // No layer uses the inserted colour, so deleting it simply brings the earlier entries back.
  font.DeletePaletteColor(0);
  EXPECT_EQ(entries(), (std::vector<int32_t>{0, 1, 2, 0xFFFF}));
  // Entry 1 is in use this time. The layer using 2 moves down to 1 with its colour, while the
  // layer that used 1 keeps its number and so shows the colour that moved into its place.
  font.DeletePaletteColor(1);
  EXPECT_EQ(entries(), (std::vector<int32_t>{0, 1, 1, 0xFFFF}));
  EXPECT_EQ(font.Palettes().Items(0).Count(), 2);
  EXPECT_EQ(font.GetBestColorIndex(3), 1);

  TGlyphContainerList users;
  // Two colour layers of glyph 0 use entry 1, yet the glyph is listed once.
  EXPECT_TRUE(font.ColorInUse(1, users));
  EXPECT_EQ(users.Count(), 1);
  font.DeletePalette(1);
  EXPECT_EQ(font.Palettes().Count(), 1);
  // One palette is left, so index 1 equals the count and is refused.
  EXPECT_THROW(font.DeletePalette(1), EArgumentOutOfRangeException);

  TFontContainer plain;
  Fill(plain, {"a"});
  plain.InitPalette();
  ASSERT_EQ(plain.PaletteColorsCount(), 19);
  // Colours are held with alpha in the top byte: 0xFF is opaque, followed by red 0x00, green 0x40
  // and blue 0xFF.
  EXPECT_EQ(plain.Palettes().Items(0).Items(14), 0xFF0040FFu);
  EXPECT_EQ(plain.ColorPaletteEntryIndex(), 14);  // nearest to opaque blue
  EXPECT_EQ(plain.GetBestColorIndex(0), 14);
  // With 19 colours the valid entries run from 0 to 18.
  EXPECT_TRUE(plain.ValidPaletteId(18));
  EXPECT_FALSE(plain.ValidPaletteId(19));
}

} // namespace fontcontainerglyphs_test
} // namespace
