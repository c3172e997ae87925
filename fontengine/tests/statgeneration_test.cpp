// STAT axis values and named instances derived from each other: default
// values per registered axis, values named after the words that named
// instances share, and instances from every combination of the values.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace statgeneration_test {

// Builds small variable fonts in memory and checks the conversions between STAT axis values and
// named instances in both directions. MakeFont turns axis specs into a container with its default
// master at the origin, AddInstance adds named styles, and Describe flattens the resulting values
// into one string, so a test compares names, coordinates, formats and order at once. Axes have to
// exist before values or instances refer to them, and the generators read whatever the font holds
// at the moment of the call.
struct TAxisSpec {
  const char* Tag;
  double Min, Def, Max;
  bool Used = true;
};

// The origin tuple gets one zero per used axis, so an axis marked unused stays in the axis list
// but takes no place in the master's tuple. RebuildIds runs after the last axis is initialised,
// and the tuple is set after that.
std::unique_ptr<TFontContainer> MakeFont(const std::vector<TAxisSpec>& aAxes) {
  auto font = std::make_unique<TFontContainer>();
  TVarTuple origin;
  for (size_t i = 0; i < aAxes.size(); ++i) {
    TVariationAxis& axis = font->VariationAxes().AddVariationAxis(-1);
    axis.InitByTag(aAxes[i].Tag);
    axis.minValue = aAxes[i].Min;
    axis.defaultValue = aAxes[i].Def;
    axis.maxValue = aAxes[i].Max;
    axis.axisUsed = aAxes[i].Used;
    axis.axisOrdering = uint16_t(i);
    if (aAxes[i].Used)
      origin.Add(0);
  }
  font->VariationAxes().RebuildIds();
  font->FontMasters().DefaultMaster()->SetTuple(origin);
  return font;
}

// Coordinates are appended as given, so callers list them in axis order and in axis units: {400,
// 100, 12} for wght, wdth and opsz. A font with an unused ital axis gets its weight alone.
TVarInstance& AddInstance(TFontContainer& aFont, std::vector<double> aCoordinates, const char* aName) {
  TVarInstance& instance = aFont.VarInstances().AddInstance();
  for (double c : aCoordinates)
    instance.Coordinates.Add(c);
  instance.StyleName.SetDefaultName(aName);
  instance.SetInclude(true);
  return instance;
}

// "name:format[e][>linked]" per value, e for elidable.
std::string Describe(TFontContainer& aFont) {
  std::string out;
  const TStatAxisValues& values = aFont.StyleAttributes().StatAxisValues;
  for (int32_t i = 0; i < values.Count(); ++i) {
    const TStatAxisValue& v = values.Items(i);
    char value[32];
    // The first axis of a combination is the one printed, so a format 4 value such as Upright@0:4e
    // shows its slnt coordinate and leaves out the CRSV one.
    std::snprintf(value, sizeof value, "%g", v.axisCombinations.Items(0).value);
    out += std::string(out.empty() ? "" : " ") + v.ValueNames.DefaultName() + "@" + value + ":" +
           std::to_string(v.format) + (v.Elidable() ? "e" : "");
    if (v.format == 3) {
      std::snprintf(value, sizeof value, ">%g", v.linkedValue);
      out += value;
    }
  }
  return out;
}

// The italic angle is set before generating because it decides the value of an unused ital axis:
// angle 0 gives Roman@0, angle -12 gives Italic@1.
TEST(StatGeneration, DefaultValuesPerRegisteredAxis) {
  struct Case {
    std::vector<TAxisSpec> axes;
    double italicAngle;
    const char* expected;
  };
  // Names move with the axis range. With wght from 100 to 900 Thin stands at 100 and Black at 900;
  // from 50 to 1000 Thin drops to 50, ExtraLight to 100, and SemiLight and ExtraBlack join in. The
  // unregistered ABCD axis adds no value.
  const Case cases[] = {
      {{{"wght", 100, 400, 900}},
       0,
       "Thin@100:1 ExtraLight@200:1 Light@300:1 Regular@400:3e>700 Medium@500:1 SemiBold@600:1 Bold@700:1 "
       "ExtraBold@800:1 Black@900:1"},
      {{{"wght", 50, 400, 1000}},
       0,
       "Thin@50:1 ExtraLight@100:1 Light@200:1 SemiLight@300:1 Regular@400:3e>700 Medium@500:1 SemiBold@600:1 "
       "Bold@700:1 ExtraBold@800:1 Black@900:1 ExtraBlack@1000:1"},
      {{{"wdth", 75, 100, 100}}, 0, "Condensed@75:1 SemiCondensed@87.5:1 Normal@100:1e"},
      {{{"opsz", 10, 14, 20}}, 0, "12pt@12:1 14pt@16:1"},
      {{{"ital", 0, 0, 1}}, 0, "Roman@0:3e>1 Italic@1:1"},
      {{{"ital", 0, 0, 1, false}}, 0, "Roman@0:3e>1"},
      {{{"ital", 0, 0, 1, false}}, -12, "Italic@1:1"},
      {{{"slnt", -10, 0, 5}}, 0, "Slanted@-10:1 Upright@0:3e>-10 Backslanted@5:1"},
      {{{"slnt", -10, 0, 0}, {"CRSV", 0, 0.5, 1}}, 0, "Upright@0:4e Italic@-10:4"},
      {{{"MONO", 0, 0, 1}, {"ABCD", 0, 0, 1}}, 0, "Proportional@0:1e Mono@1:1"},
  };
  for (const Case& c : cases) {
    auto font = MakeFont(c.axes);
    font->FontMasters().DefaultMaster()->MetricsEx().SetItalicAngle(c.italicAngle);
    font->GenerateDefaultAxisValues();
    EXPECT_EQ(Describe(*font), c.expected) << c.axes[0].Tag;
  }
}

TEST(StatGeneration, ValuesFromInstanceNames) {
  struct Case {
    const char* name;
    std::vector<TAxisSpec> axes;
    std::vector<std::pair<double, const char*>> instances;  // weight, style name
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"regular linked to bold", {{"wght", 300, 400, 700}}, {{300, "Light"}, {400, "Regular"}, {700, "Bold"}},
       "Regular", "Light@300:1 Regular@400:3e>700 Bold@700:1"},
      {"no fallback name: not elidable", {{"wght", 300, 400, 700}},
       {{300, "Light"}, {400, "Regular"}, {700, "Bold"}}, "", "Light@300:1 Regular@400:3>700 Bold@700:1"},
      // The shared last word goes to a later axis: the global "ital" one.
      {"italic dropped", {{"wght", 300, 400, 700}, {"ital", 0, 0, 1, false}},
       {{300, "Light Italic"}, {700, "Bold Italic"}}, "", "Light@300:1 Bold@700:1 Italic@1:1"},
      {"common leading words stay", {{"wght", 300, 400, 700}},
       {{300, "Condensed Light"}, {700, "Condensed Bold"}}, "", "Condensed Light@300:1 Condensed Bold@700:1"},
      // The default instance without words left gets the axis's default name.
      {"empty default name", {{"wght", 300, 400, 700}}, {{400, ""}, {700, "Bold"}}, "",
       "Regular@400:3e>700 Bold@700:1"},
  };
  for (const Case& c : cases) {
    auto font = MakeFont(c.axes);
    // The fallback name has to be in place first: Regular becomes elidable (3e) when it equals the
    // fallback and stays plain 3 when that is empty. An empty style name on the default instance
    // gives 3e as well.
    font->StyleAttributes().ElidedFallbackNames.SetDefaultName(c.fallback);
    for (const auto& [weight, name] : c.instances)
      AddInstance(*font, {weight}, name);
    font->GenerateAxisValuesFromInstances();
    EXPECT_EQ(Describe(*font), c.expected) << c.name;
  }
}

TEST(StatGeneration, OpticalSizesGetRangesBetweenTheirNeighbours) {
  auto font = MakeFont({{"opsz", 8, 12, 72}});
  AddInstance(*font, {8}, "Caption");
  AddInstance(*font, {12}, "Text");
  AddInstance(*font, {72}, "Display");
  font->GenerateAxisValuesFromInstances();
  const TStatAxisValues& values = font->StyleAttributes().StatAxisValues;
  ASSERT_EQ(values.Count(), 3);
  // Neighbouring ranges meet halfway: (8 + 12) / 2 = 10 and (12 + 72) / 2 = 42. The first range
  // opens down to 0 and the last up to the largest 16.16 number.
  const double expected[3][2] = {{0, 10}, {10, 42}, {42, 32767.99998}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values.Items(i).format, 2);
    EXPECT_DOUBLE_EQ(FixedRecToDouble(values.Items(i).rangeMinValue), expected[i][0]);
    // The tolerance covers the rounded decimal 32767.99998; the exact bit pattern of the open end
    // is compared after the loop.
    EXPECT_NEAR(FixedRecToDouble(values.Items(i).rangeMaxValue), expected[i][1], 1e-4);
  }
  EXPECT_EQ(values.Items(2).rangeMaxValue.Pattern(), 0x7FFFFFFFu);
}

std::vector<std::string> InstanceNames(TVarInstances& aInstances) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aInstances.Count(); ++i)
    names.push_back(aInstances.Items(i).StyleName.DefaultName());
  return names;
}

TEST(StatGeneration, InstancesFromEveryCombination) {
  auto font = MakeFont({{"wght", 300, 400, 700}, {"wdth", 75, 100, 100}});
  // Family type 2 is Latin Text in PANOSE, the family in which the weight digit 8 expected below
  // means bold.
  font->GetDefaultVarInstance().Panose.FamilyType = 2;
  for (auto [value, name] : {std::pair{300.0, "Light"}, {700.0, "Bold"}})
    font->AddAxisValue(font->VariationAxes().Items(0), value, name, false);
  font->AddAxisValueLinked(font->VariationAxes().Items(0), 400, 700, "Regular", true);
  for (auto [value, name] : {std::pair{75.0, "Condensed"}, {87.5, "SemiCondensed"}})
    font->AddAxisValue(font->VariationAxes().Items(1), value, name, false);
  font->AddAxisValue(font->VariationAxes().Items(1), 100, "Normal", true);
  TVarInstances& instances = font->VarInstances();
  font->GenerateInstancesFromAxisValues(instances);
  ASSERT_EQ(instances.Count(), 9);
  // Weight varies slowest and values run in ascending order, although Regular was added after
  // Bold. Elidable words drop out, so Light with Normal is "Light" and Regular with Condensed is
  // "Condensed"; when both are elidable, "Regular" remains.
  EXPECT_EQ(InstanceNames(instances),
            (std::vector<std::string>{"Light Condensed", "Light SemiCondensed", "Light", "Condensed",
                                      "SemiCondensed", "Regular", "Bold Condensed", "Bold SemiCondensed", "Bold"}));
  const TVarInstance& boldCondensed = instances.Items(6);
  EXPECT_EQ(boldCondensed.WeightClass, 700);
  EXPECT_EQ(boldCondensed.WidthClass, 3);
  EXPECT_EQ(boldCondensed.Panose.Weight, 8);
  EXPECT_TRUE(boldCondensed.Include());
  EXPECT_DOUBLE_EQ(boldCondensed.Coordinates[0], 700);
  EXPECT_DOUBLE_EQ(boldCondensed.Coordinates[1], 75);
  // A value repeated at the same coordinates makes no second instance.
  font->AddAxisValue(font->VariationAxes().Items(1), 75, "Narrow", false);
  // Narrow shares coordinate 75 with Condensed, so the 3 x 4 = 12 combinations still cover nine
  // distinct places, and those are already in the list from the first run.
  font->GenerateInstancesFromAxisValues(instances);
  EXPECT_EQ(instances.Count(), 9);
}

TEST(StatGeneration, TooManyCombinationsChangeNothing) {
  // 6 x 6 x 6 = 216 combinations, beyond the limit of 128.
  auto font = MakeFont({{"wght", 100, 400, 900}, {"wdth", 50, 100, 200}, {"opsz", 6, 12, 96}});
  const double values[3][6] = {
      {100, 200, 300, 500, 700, 900}, {50, 62.5, 75, 87.5, 125, 150}, {6, 8, 12, 24, 48, 96}};
  for (int32_t a = 0; a < 3; ++a)
    for (double v : values[a])
      font->AddAxisValue(font->VariationAxes().Items(a), v, "v" + std::to_string(int(v)), false);
  TVarInstances& instances = font->VarInstances();
  // An instance is put in beforehand so that the checks after the error can tell an untouched list
  // from one that was cleared or partly filled.
  AddInstance(*font, {400, 100, 12}, "Regular");
  const int32_t before = instances.Count();
  try {
    font->GenerateInstancesFromAxisValues(instances);
    ADD_FAILURE() << "no error";
  } catch (const FontException& e) {
    EXPECT_EQ(e.Message(), "Too many instances (more than 128) from the STAT values.");
  }
  EXPECT_EQ(instances.Count(), before);
  EXPECT_EQ(instances.Items(before - 1).StyleName.DefaultName(), "Regular");
}

} // namespace statgeneration_test
} // namespace
} // namespace qv::fontengine
