// Axes, masters and named instances kept in step by the font container:
// master names, axis edits, reduction to the default, a non-identity axis
// map (instances in design space), the slant of a location and importing
// another font as a master.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

namespace {
namespace fontcontainervariations_test {

using namespace qv;
using namespace qv::fontengine;

// Sets up small variable fonts and checks that a change in one place reaches the rest of the
// container. Axes come first, because each non-global axis owns one column in the coordinates of
// masters and instances. Coordinates hold design values, whereas tuples hold normalized ones with
// the default at 0. The tests then edit axes or masters, call the container method that brings
// names, ranges, layers or STAT values into step, and read those back.
TVarCoordinates Coordinates(std::initializer_list<float> aValues) {
  TVarCoordinates c;
  for (float v : aValues)
    c.Add(v);
  return c;
}

// Index -1 appends, so the order of calls fixes the order of the coordinate columns. Fixture keeps
// the first returned reference while adding a second axis, so existing axes must not move in
// memory.
TVariationAxis& Axis(TFontContainer& aFont, const char* aTag, double aMin, double aDef, double aMax) {
  TVariationAxis& axis = aFont.AddVariationAxis(-1, false);
  axis.InitByTag(aTag);
  axis.minValue = aMin;
  axis.defaultValue = aDef;
  axis.maxValue = aMax;
  return axis;
}

// Weight 100..900 (400) and width 50..200 (100), the default master at the defaults.
struct Fixture {
  TFontContainer Font;
  TVariationAxis& Weight = Axis(Font, "wght", 100, 400, 900);
  TVariationAxis& Width = Axis(Font, "wdth", 50, 100, 200);

  Fixture() { Font.FontMasters().DefaultMaster()->SetCoordinates(Coordinates({400, 100})); }
  // The name is emptied because ProcessFontMasters leaves a non-empty one alone.
  TFontMaster& Master(std::initializer_list<float> aAt) {
    TFontMaster& master = Font.FontMasters().AddMaster();
    master.SetCoordinates(Coordinates(aAt));
    master.SetName("");  // as the importer leaves it
    return master;
  }
  TVarInstance& Instance(std::initializer_list<float> aAt, const char* aStyle) {
    TVarInstance& instance = Font.VarInstances().AddInstance();
    instance.Coordinates.Assign(Coordinates(aAt));
    instance.StyleName.SetDefaultName(aStyle);
    return instance;
  }
  // Format 1 ties the name to a single value on one axis. An elidable name is left out when names
  // are combined.
  TStatAxisValue& Stat(TVariationAxis& aAxis, double aValue, const char* aName, bool aElidable) {
    TStatAxisValue& v = Font.StyleAttributes().StatAxisValues.AddStatAxisValue();
    v.format = 1;
    v.AddAxisValue(aAxis, aValue);
    v.ValueNames.SetDefaultName(aName);
    v.SetElidable(aElidable);
    return v;
  }
};

TEST(FontContainerVariations, MasterNames) {
  Fixture f;
  TFontMaster& bold = f.Master({700, 100});
  TFontMaster& between = f.Master({650, 100});
  TFontMaster& condensed = f.Master({900, 75});
  TFontMaster& named = f.Master({300, 100});
  named.SetName("Kept");
  f.Instance({900, 75}, "Black Condensed");
  // Weight 700 has a standard name and the default width adds nothing, hence "Bold"; 650 has no
  // name, so tag and value stand in.
  f.Font.ProcessFontMasters();
  EXPECT_EQ(bold.Name(), "Bold");
  EXPECT_EQ(between.Name(), "wght=650");
  EXPECT_EQ(condensed.Name(), "Black Condensed");
  EXPECT_EQ(named.Name(), "Kept");
  EXPECT_EQ(f.Font.FontMasters().DefaultMaster()->Name(), f.Font.VariationAxes().DisplayName(Coordinates({400, 100})));

  // With STAT values the regular ones are elided and the fallback name shows.
  Fixture g;
  g.Stat(g.Weight, 400, "Regular", true);
  g.Stat(g.Weight, 700, "Strong", false);
  g.Stat(g.Width, 100, "Normal", true);
  g.Font.StyleAttributes().ElidedFallbackNames.SetDefaultName("Book");
  TFontMaster& strong = g.Master({700, 100});
  TFontMaster& narrow = g.Master({700, 80});
  // At {700, 80} the weight matches a STAT value but the width doesn't, which gives "Strong"
  // followed by the bare "wdth=80".
  g.Font.ProcessFontMasters();
  EXPECT_EQ(g.Font.FontMasters().DefaultMaster()->Name(), "Book");
  EXPECT_EQ(strong.Name(), "Strong");
  EXPECT_EQ(narrow.Name(), "Strong wdth=80");

  EXPECT_EQ(TFontContainer::AxisValueText("wdth", 87.5), "SemiCondensed");
  EXPECT_EQ(TFontContainer::AxisValueText("ital", 1), "Italic");
  // Values without a name are rounded to two decimals, so 11.256 shows as 11.26.
  EXPECT_EQ(TFontContainer::AxisValueText("opsz", 11.256), "opsz=11.26");
}

TEST(FontContainerVariations, AxisEditsKeepLocationsInStep) {
  Fixture f;
  TFontMaster& bold = f.Master({700, 75});
  TVarInstance& instance = f.Instance({700, 75}, "Bold Condensed");
  f.Stat(f.Width, 75, "Condensed", false);
  f.Stat(f.Weight, 700, "Bold", false);
  TVarTuple location;
  location.Add(0.5);
  location.Add(-0.5);
  f.Font.LayerInstance().SetInstance(location);

  // The new axis goes between weight and width and brings a column of 0, turning {700, 75} into
  // {700, 0, 75}. The normalized tuple of the interpolated layer has to grow with it.
  TVariationAxis& slant = f.Font.AddVariationAxis(1, false);
  EXPECT_EQ(slant.LocationIndex(), 1);
  EXPECT_EQ(bold.Coordinates().Values(), (std::vector<float>{700, 0, 75}));
  EXPECT_EQ(instance.Coordinates.Values(), (std::vector<float>{700, 0, 75}));
  EXPECT_EQ(f.Font.LayerInstance().Layer()->Tuple().Count(), 3);
  f.Font.AddVariationAxis(0, true);  // global: no column
  EXPECT_EQ(bold.Coordinates().Count(), 3);

  // Positions count the global axis at 0, coordinate columns don't. The axes now run global, wght,
  // the new one, wdth; moving 1 to 3 puts wght last, and the columns go from {700, 0, 75} to {0,
  // 75, 700}.
  f.Font.MoveVariationAxis(1, 3);  // wght after wdth
  EXPECT_EQ(f.Font.VariationAxes().Items(3).AxisTag, "wght");
  EXPECT_EQ(bold.Coordinates().Values(), (std::vector<float>{0, 75, 700}));
  EXPECT_EQ(instance.Coordinates.Values(), (std::vector<float>{0, 75, 700}));
  EXPECT_THROW(f.Font.MoveVariationAxis(0, 4), EArgumentOutOfRangeException);

  // Position 2 is column 1, so the 75 is dropped. The STAT value on that axis goes as well, and
  // Used then counts two of the three remaining axes because the global one is left out.
  f.Font.DeleteVariationAxis(2);  // wdth
  EXPECT_EQ(bold.Coordinates().Values(), (std::vector<float>{0, 700}));
  EXPECT_EQ(instance.Coordinates.Values(), (std::vector<float>{0, 700}));
  EXPECT_EQ(f.Font.LayerInstance().Layer()->Tuple().Count(), 2);
  ASSERT_EQ(f.Font.StyleAttributes().StatAxisValues.Count(), 1);
  EXPECT_EQ(f.Font.StyleAttributes().StatAxisValues.Items(0).ValueNames.DefaultName(), "Bold");
  EXPECT_EQ(f.Font.VariationAxes().Used(), 2);
}

TEST(FontContainerVariations, RemoveVarLeavesTheDefault) {
  Fixture f;
  f.Font.BeginUpdate();
  TGlyphContainer& glyph = f.Font.AddGlyph();
  f.Font.EndUpdate(false);
  for (TFontMaster* master : {&f.Master({700, 100}), &f.Master({400, 50})})
    glyph.Layers().ForceMaster(*master, false);
  f.Instance({400, 100}, "Regular");
  f.Instance({700, 100}, "Bold");
  f.Stat(f.Weight, 400, "Regular", true);
  f.Stat(f.Weight, 700, "Bold", false);
  ASSERT_EQ(glyph.Layers().Count(), 3);
  // What sits at the default location survives: the instance at {400, 100} and the default layer.
  // With no axis in use afterwards, the font stops being variable.
  f.Font.RemoveVar();
  EXPECT_EQ(f.Font.FontMasters().Count(), 1);
  EXPECT_EQ(f.Font.VarInstances().Count(), 1);
  EXPECT_EQ(f.Font.GetDefaultVarInstance().StyleName.DefaultName(), "Regular");
  EXPECT_EQ(glyph.Layers().Count(), 1);
  EXPECT_EQ(f.Font.VariationAxes().Used(), 0);
  EXPECT_FALSE(f.Font.IsVariable());
  EXPECT_EQ(f.Font.StyleAttributes().StatAxisValues.Count(), 1);
}

TEST(FontContainerVariations, InstancesLiveInDesignSpace) {
  // User weight 100..900 sits at design 0..100, 400 at 50.
  TFontContainer font;
  TVariationAxis& weight = Axis(font, "wght", 100, 400, 900);
  weight.AddMap(100, 0);
  weight.AddMap(400, 50);
  weight.AddMap(900, 100);
  font.FontMasters().DefaultMaster()->SetCoordinates(Coordinates({50}));
  TFontMaster& black = font.FontMasters().AddMaster();
  black.SetCoordinates(Coordinates({100}));
  // Must follow the coordinate changes. Design 50 maps back to user 400 and design 100 to 900; no
  // master sits at design 0, so the minimum of 100 comes from the map.
  font.MastersChanged();  // ranges from the maps and the masters, in user values
  EXPECT_EQ(weight.minValue, 100);
  EXPECT_EQ(weight.maxValue, 900);
  EXPECT_EQ(weight.defaultValue, 400);

  // AddVarInstance places the instance at the default master, design 50, without coordinates being
  // set here.
  TVarInstance& regular = font.AddVarInstance();
  regular.StyleName.SetDefaultName("Regular");
  TVarInstance& heavy = font.VarInstances().AddInstance();
  heavy.Coordinates.Assign(Coordinates({100}));
  heavy.StyleName.SetDefaultName("Heavy");
  heavy.Panose.FamilyType = 2;
  EXPECT_EQ(regular.Coordinates.Values(), (std::vector<float>{50}));
  EXPECT_EQ(&font.GetDefaultVarInstance(), &regular);
  EXPECT_EQ(font.VarInstances().FindByCoordinates(black.Coordinates()), 1);
  // The tuple of the black master corresponds to design 100, where an instance exists, so its
  // style name is used. A master passed in directly answers with its own name.
  TLayerInterpolated atBlack(black.Tuple());
  EXPECT_EQ(font.GetLayerName(atBlack), "Heavy");
  EXPECT_EQ(font.GetLayerName(black), black.Name());
  // The weight class follows the user value, not the design one: design 100 gives 900 and design
  // 50 gives 400.
  font.UpdateAxisValues(heavy);
  EXPECT_EQ(heavy.WeightClass, 900);
  EXPECT_EQ(heavy.Panose.Weight, 10);
  font.UpdateAxisValues(regular);
  EXPECT_EQ(regular.WeightClass, 400);

  // No instance lies halfway, so the name falls back to the display name of the location.
  TVarTuple half;
  half.Add(0.5);
  TLayerInterpolated between(half);
  EXPECT_EQ(font.GetLayerName(between), font.VariationAxes().DisplayName(half));
  // The "Regular" instance sits at this same location, yet the master's own name wins.
  font.FontMasters().Items(0).SetName("Base");
  EXPECT_EQ(font.GetLayerName(font.FontMasters().Items(0)), "Base");
}

TEST(FontContainerVariations, SlantAndCaretOffsets) {
  TFontContainer font;
  TVariationAxis& slant = Axis(font, "slnt", -90, 0, 0);
  font.FontMasters().DefaultMaster()->SetCoordinates(Coordinates({0}));
  TVarTuple steep;
  // This is user -75 on an axis reaching down to -90. The axis converts it back unchanged, so the
  // limit of -60 is applied by SlantData.
  steep.Add(-75.0 / 90);
  TLayerInterpolated at(steep);
  EXPECT_NEAR(slant.NormalizedToUser(steep[0]), -75, 1e-9);
  EXPECT_DOUBLE_EQ(font.SlantData(at).SlantAngle, -60);
  EXPECT_DOUBLE_EQ(font.ItalicAngle(*font.FontMasters().DefaultMaster()), 0);

  TFontContainer italic;
  italic.Init(false, 0);
  TFontMaster& master = *italic.FontMasters().DefaultMaster();
  master.MetricsEx().SetItalicAngle(-12);
  italic.BeginUpdate();
  TGlyphContainer& capitalI = italic.AddGlyph();
  italic.EndUpdate(false);
  layertest::AddSquare(capitalI.Layers().DefaultMaster()->Outline(), 200, 100);
  capitalI.Layers().DefaultMaster()->Metrics().InitAW(400);
  italic.AddCharacter(0x49, capitalI.GlyphIndex());
  master.Metrics().SetCaretOffset(7);
  italic.CalcCaretOffsets();
  EXPECT_EQ(master.Metrics().CaretOffset(), 7);  // set already: left alone
  // Zero counts as not set, so this time the offset is worked out.
  master.Metrics().SetCaretOffset(0);
  italic.CalcCaretOffsets();
  EXPECT_NE(master.Metrics().CaretOffset(), 0);
  EXPECT_DOUBLE_EQ(italic.SlantData(master).SlantAngle, -12);
}

TEST(FontContainerVariations, ImportingFontsAsMasters) {
  TFontContainer regular;
  regular.Init(false, 0);
  regular.GlobalMetrics().FontName.SetDefaultName("Sample");
  regular.Glyphs(1).SetName("space");
  layertest::AddSquare(regular.Glyphs(0).Layers().DefaultMaster()->Outline(), 300);
  TFontContainer bold;
  bold.Init(false, 0);
  bold.GetDefaultVarInstance().StyleName.SetDefaultName("Bold");
  layertest::AddSquare(bold.Glyphs(1).Layers().DefaultMaster()->Outline(), 500);

  TFontContainer font;
  // The font starts empty, so the first import supplies the glyphs, the family name and the sole
  // master; the second adds a master to them.
  font.ClearAll();
  TVariationAxis& weight = Axis(font, "wght", 400, 400, 700);
  (void)weight;
  font.ImportMaster(regular, Coordinates({400}));
  ASSERT_EQ(font.FontMasters().Count(), 1);
  EXPECT_EQ(font.Count(), 2);
  EXPECT_EQ(font.GlobalMetrics().FontName.DefaultName(), "Sample");
  EXPECT_EQ(font.GlyphIndexByCodepoint(0x20), 1);
  font.ImportMaster(bold, Coordinates({700}));
  ASSERT_EQ(font.FontMasters().Count(), 2);
  TFontMaster& boldMaster = font.FontMasters().Items(1);
  EXPECT_EQ(boldMaster.Coordinates().Values(), (std::vector<float>{700}));
  TGlyphLayerMaster* layer = font.Glyphs(1).Layers().FindByMaster(boldMaster);
  ASSERT_NE(layer, nullptr);
  // The square in glyph 1 was drawn in the bold font alone, so elements here must have come from
  // it.
  EXPECT_GT(layer->Outline().Elements().Count(), 0);
  EXPECT_EQ(font.VarInstances().Count(), 2);
  EXPECT_EQ(font.VarInstances().Items(1).StyleName.DefaultName(), "Bold");
}

} // namespace fontcontainervariations_test
} // namespace
