// Named instances of variable fonts: the variations the font information
// lists, their names from STAT, and what applying one changes.
#include "protocol/tanglewood/fontinformation.h"
#include "service/fontinformation/sfntfont.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
namespace fontvariations_test {

using namespace qv;
using namespace qv::fixtures;

// Flattens a variation into one line so that a whole list compares in a single EXPECT_EQ.
// "Condensed Bold|Condensed|Condensed Bold|700|3|N" reads as generated name, the part that goes to
// the family, the instance's own name, weight, width class and the italic flag.
std::string Text(const TFontVariation& v) {
  std::ostringstream s;
  s << v.fNameGen << "|" << v.fNamePart << "|" << v.fNameInst << "|" << v.fWeight << "|" << v.fWidth << "|" << v.fItalic;
  return s.str();
}

// Describes a variable font in plain values. A test edits the fields and then calls Read or
// Variations, each of which builds and parses a new font, so a later edit never touches an earlier
// result.
struct VariableFont {
  std::vector<FvarAxis> axes;
  std::vector<FvarInstance> instances;
  std::vector<StatAxis> statAxes;
  std::vector<StatValue> values;
  bool withStat = true;
  // Both the instances and the STAT values point into this table by number. The ids 300 and 301
  // are left out on purpose: the tests for missing names use them.
  std::map<uint16_t, std::string> names = {{256, "Regular"}, {257, "Bold"}, {258, "Black"}, {259, "Condensed"},
                                           {260, "Condensed Bold"}, {261, "Italic"}, {262, "Half"}, {263, "Upright"}};

  ReadResult Read() const {
    // Stays in force until Read returns, so building and parsing both run under this locale and
    // not under the machine's own.
    const ScopedLocale locale("en_US.UTF-8");
    TrueTypeParts parts;
    for (const auto& [id, text] : names)
      parts.names[id] = text;
    parts.extra = {{"fvar", Fvar(axes, instances)}};
    if (withStat)
      parts.extra.push_back({"STAT", Stat(statAxes, values)});
    return ReadFont(parts.Build());
  }
  std::vector<std::string> Variations() const {
    const ReadResult r = Read();
    EXPECT_EQ(r.error, "");
    std::vector<std::string> out;
    // A font that failed to parse may carry no information; the expectation above has then
    // reported the error, and the list stays empty.
    if (r.info)
      for (int i = 0; i < r.info->fVariations.Count(); ++i)
        out.push_back(Text(r.info->fVariations.Items(i)));
    return out;
  }
};

VariableFont WeightOnly() {
  VariableFont f;
  f.axes = {{"wght", 100, 400, 900}};
  f.instances = {{256, {400}}, {257, {700}}, {258, {900}}};
  f.statAxes = {{"wght", 0}};
  // The numbers are format, axis index, flags, name id and value. Flag 2 on Regular is STAT's
  // elidable bit: the name may be left out when names are composed.
  f.values = {{1, 0, 2, 256, 400}, {1, 0, 0, 257, 700}, {1, 0, 0, 258, 900}};
  return f;
}

TEST(FontVariations, WeightOnlyInstancesAndTheirEntries) {
  const VariableFont font = WeightOnly();
  // Regular and Bold share the family part "Regular", while Black, which is neither, becomes a
  // family part of its own. The entries further down show the effect on the family name.
  EXPECT_EQ(font.Variations(), (std::vector<std::string>{"Regular|Regular|Regular|400|5|N", "Bold|Regular|Bold|700|5|N",
                                                         "Black|Black|Black|900|5|N"}));
  const ReadResult r = font.Read();
  EXPECT_EQ(r.info->fVariation, 'Y');

  // Each catalogue entry: a copy of the information with one variation applied.
  std::vector<std::string> entries;
  for (int i = 0; i < r.info->fVariations.Count(); ++i) {
    auto entry = std::make_unique<TFontFormatInformation>();
    entry->Assign(*r.info);
    // Assign leaves the list of variations behind, so the loop must go on reading them from r.info
    // and not from the copy.
    EXPECT_EQ(entry->fVariations.Count(), 0);
    entry->ApplyVariation(r.info->fVariations.Items(i));
    // For Bold the family part gives "Fixture Sans Regular", the generated name gives the full
    // name "Fixture Sans Bold", and the weight becomes 700.
    entries.push_back(entry->fFamily + "/" + entry->fFullFontName + "/" + entry->fSubFamily + "/" +
                      entry->fSubFamilyPref + "/" + std::to_string(entry->fWeight) + entry->fVariation);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"Fixture Sans Regular/Fixture Sans Regular/Regular/Regular/400Y",
                                               "Fixture Sans Regular/Fixture Sans Bold/Bold/Bold/700Y",
                                               "Fixture Sans Black/Fixture Sans Black/Black/Black/900Y"}));
}

TEST(FontVariations, NamesFromStat) {
  // Width ordered before weight: "Condensed Bold", extending the family by "Condensed".
  VariableFont twoAxes;
  twoAxes.axes = {{"wght", 100, 400, 900}, {"wdth", 75, 100, 100}};
  twoAxes.instances = {{260, {700, 75}}};
  // The second number is the order in the name. Coordinates stay in fvar order, weight first, so
  // {700, 75} is still weight 700 and width 75 although "Condensed" is written before "Bold".
  twoAxes.statAxes = {{"wght", 1}, {"wdth", 0}};
  twoAxes.values = {{1, 0, 0, 257, 700}, {1, 1, 0, 259, 75}};
  // The Regular entry has no instance behind it: the list gains it when none of the instances
  // produced that name.
  EXPECT_EQ(twoAxes.Variations(), (std::vector<std::string>{"Condensed Bold|Condensed|Condensed Bold|700|3|N",
                                                             "Regular|Regular|Regular|400|5|N"}));

  // Values for one of two design axes only: no names, every instance is "Regular".
  twoAxes.instances = {{257, {700, 100}}, {259, {400, 75}}};
  twoAxes.values = {{1, 0, 0, 257, 700}, {1, 0, 0, 256, 400}};
  // Both instances generate "Regular", and a name enters the list once. The first keeps its place,
  // which is why weight 700 and the instance name "Bold" stand beside the generated "Regular".
  EXPECT_EQ(twoAxes.Variations(), std::vector<std::string>{"Regular|Regular|Bold|700|5|N"});

  // Two instances named alike by a range: the first one stays.
  VariableFont range = WeightOnly();
  range.instances = {{257, {700}}, {258, {750}}};
  // A format 2 value holds its nominal value, then the low and high ends. Both 700 and 750 lie
  // within 650 to 800, so both are called Bold.
  range.values = {{2, 0, 0, 257, 700, 650, 800}};
  EXPECT_EQ(range.Variations(), (std::vector<std::string>{"Bold|Regular|Bold|700|5|N", "Regular|Regular|Regular|400|5|N"}));

  // Open-ended ranges and italic: the whole part of the coordinate decides.
  VariableFont italic;
  italic.axes = {{"ital", 0, 0, 1}};
  italic.instances = {{261, {1}}, {262, {0.5}}};
  italic.statAxes = {{"ital", 0}};
  // The extremes of a 16.16 number mark the open ends. Coordinate 1 falls in 0.75 and up, 0.5 in
  // the range up to 0.74. The format 4 value adds no name: "Upright" is absent from the result.
  italic.values = {{2, 0, 0, 261, 1, 0.75, 32767 + 65535.0 / 65536}, {2, 0, 0, 262, 0.5, -32768, 0.74},
                   {4, 0, 0, 263, 0}};
  // Only coordinate 1 sets the italic flag, since 0.5 has the whole part 0. The closing Regular is
  // not named by range, for 0 would lie in Half's.
  EXPECT_EQ(italic.Variations(), (std::vector<std::string>{"Italic|Regular|Italic|400|5|Y", "Half|Half|Half|400|5|N",
                                                           "Regular|Regular|Regular|400|5|N"}));
}

TEST(FontVariations, FontsWithoutNamedInstances) {
  VariableFont noStat = WeightOnly();
  noStat.withStat = false;
  // Without STAT the named instances yield no entries of their own, and the font is not marked as
  // variable.
  EXPECT_EQ(noStat.Variations(), std::vector<std::string>{"Regular|Regular|Regular|400|5|N"});
  EXPECT_EQ(noStat.Read().info->fVariation, 'N');

  VariableFont outOfRange = WeightOnly();
  // With the weight axis widened from 100-900 to 0-1000 the list is empty, without even the
  // Regular entry.
  outOfRange.axes = {{"wght", 0, 400, 1000}};
  EXPECT_EQ(outOfRange.Variations(), std::vector<std::string>{});

  VariableFont unnamed = WeightOnly();
  // An instance whose own name is missing fails the whole read, unlike a missing STAT value name,
  // which only shortens the generated name.
  unnamed.instances.push_back({300, {500}});
  EXPECT_EQ(unnamed.Read().error, "Font name field not found. Info 300");

  // A value name that is missing cuts the generated name short.
  VariableFont cut;
  cut.axes = {{"wght", 100, 400, 900}, {"wdth", 75, 100, 100}};
  cut.instances = {{260, {700, 75}}};
  cut.statAxes = {{"wght", 0}, {"wdth", 1}};
  cut.values = {{1, 0, 0, 257, 700}, {1, 1, 0, 301, 75}};
  // Weight comes first here, so "Bold" is already written when name 301 fails. The instance name
  // and width class 3 do not depend on it and stay whole.
  EXPECT_EQ(cut.Variations()[0], "Bold|Regular|Condensed Bold|700|3|N");
}

TEST(FontVariations, MatchingAndWidthClasses) {
  // The nominal percentages of the nine classes, plus 56.25, which lies halfway between 50 and
  // 62.5 and still belongs to class 1.
  struct Width {
    double percent;
    int cls;
  } widths[] = {{50, 1}, {56.25, 1}, {62.5, 2}, {75, 3}, {87.5, 4}, {100, 5}, {112.5, 6}, {125, 7}, {150, 8}, {200, 9}};
  for (const Width& w : widths)
    EXPECT_EQ(WidthClassOfPercentage(w.percent), w.cls) << w.percent;

  const TAxisRecords statAxes = {{TagNumber("wght"), 256, 0}, {TagNumber("opsz"), 257, 1}};
  // Only weight varies; "opsz" is a design axis without a coordinate, which gives the two unvaried
  // cases below something to ask for.
  const TVariationAxisRecords fvarAxes = {{TagNumber("wght"), {}, {}, {}, 0, 256}};
  TAxisValueParts parts(statAxes, fvarAxes);
  auto value = [](uint16_t format, uint16_t axis, int16_t v) {
    TAxisValueTable t;
    t.Format = format;
    t.AxisIndex = axis;
    t.Value.Whole = v;
    return t;
  };
  const TCoordinates at700 = {qv::Fixed{700, 0}};
  EXPECT_TRUE(parts.IsMatch(value(1, 0, 700), at700));
  EXPECT_FALSE(parts.IsMatch(value(3, 0, 400), at700));
  EXPECT_TRUE(parts.IsMatch(value(1, 1, 12), at700));  // an axis the font does not vary
  EXPECT_TRUE(parts.IsMatch(value(1, 9, 12), at700));  // no such design axis
  // Axis and value equal those of the first, matching case; the format alone makes the difference.
  EXPECT_FALSE(parts.IsMatch(value(4, 0, 700), at700));
  const TAxisValueTable first = value(1, 0, 700), second = value(3, 0, 700);
  parts.AddMatch(&first);
  parts.AddMatch(&second);
  // Both values match on axis 0, and an axis contributes one part at most.
  EXPECT_EQ(parts.Count(), 1);
}

} // namespace fontvariations_test
} // namespace
