// Variation axes and the axis list: user, design and normalised values of
// real fonts against fontTools, the segment maps of avar read and written,
// the conversions' edge cases, the mapping text in the user's format
// settings, numbering and look-ups, and the project stream block.
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/tests/variation_helpers.h"
#include "foundation/rtl/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {
namespace variationaxes_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::vartest;

// Checks axes against three real fonts, using fontTools' output and the fonts' own avar bytes,
// then against hand-built maps and axes with worked values, and last through the project stream
// block. Small helpers turn number pairs into avar bytes and feed them to an axis, so malformed
// maps take the same loading path as font data. The decimal separator is a global setting shared
// by the tests; those that change it hold the guard, whose destructor sets '.' again even when a
// fatal assertion returns early.
struct DecimalSeparatorGuard {
  ~DecimalSeparatorGuard() { FormatSettings().DecimalSeparator = '.'; }
};

// One avar segment map: the count and (from, to) pairs in 2.14.
std::string SegmentMap(std::initializer_list<std::pair<double, double>> aPairs) {
  TMemoryStream s;
  // The map takes two bytes for the count and four per pair, so three pairs make 14 bytes.
  WriteUInt16BE(s, static_cast<uint32_t>(aPairs.size()));
  for (auto [from, to] : aPairs) {
    WriteF2Dot14BE(s, from);
    WriteF2Dot14BE(s, to);
  }
  return StreamBytes(s);
}

void ReadSegmentMap(TVariationAxis& aAxis, const std::string& aBytes) {
  TMemoryStream s;
  s.WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size()));
  // Writing leaves the position at the end, so it must go back to 0 before the axis reads.
  s.SetPosition(0);
  aAxis.LoadValueMapsFromStream(s);
}

// The bytes of one avar segment map per axis, as stored in the font.
std::vector<std::string> FontSegmentMaps(const std::string& aFile) {
  TMemoryStream avar;
  EXPECT_TRUE(sfnttest::LoadTable(aFile, "avar", avar));
  // The axis count sits at offset 6; reading it leaves the position at 8, where the first segment
  // map begins.
  avar.SetPosition(6);
  const uint16_t axes = ReadUInt16BE(avar);
  std::vector<std::string> maps;
  for (uint16_t a = 0; a < axes; ++a) {
    const int64_t start = avar.Position();
    const uint16_t count = ReadUInt16BE(avar);
    // Maps follow each other without an offset table, so the next start comes from this count: a
    // map of 3 pairs ends 14 bytes after its start.
    avar.SetPosition(start + 2 + 4 * int64_t{count});
    maps.emplace_back(reinterpret_cast<const char*>(avar.Memory()) + start, size_t(2 + 4 * count));
  }
  return maps;
}

// Every named instance of the three fonts: user -> design -> normalised as
// fontTools normalises (avar included), and back to the fvar value.
TEST(VariationAxes, NamedInstancesNormaliseLikeFontTools) {
  QV_KARLA_FONT(karla);
  QV_INTER_FONT(inter);
  QV_CANTARELL_FONT(cantarell);
  for (const auto& file : {karla, inter, cantarell}) {
    SCOPED_TRACE(file.string());
    TVariationAxes axes;
    TInstances instances;
    ASSERT_TRUE(LoadFontAxes(file, axes, &instances));
    const auto lines = ReferenceLines({"instances", file.string()});
    ASSERT_EQ(lines.size(), instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
      const size_t n = instances[i].size();
      // The normalised values are the last n words of a line and begin at index n + 2. For one
      // axis that means four words, with the value in the fourth.
      ASSERT_EQ(lines[i].size(), 2 * n + 2);
      for (size_t a = 0; a < n; ++a) {
        const TVariationAxis& axis = axes.Items(int32_t(a));
        const double user = instances[i][a];
        const double normalised = axis.UserToNormalized(user);
        EXPECT_NEAR(normalised, std::stod(lines[i][n + 2 + a]), 2.0 / 16384) << axis.AxisTag << " " << user;
        // The way back is compared exactly: rounding to the axis precision has to remove what the
        // conversions leave over.
        EXPECT_EQ(axis.NormalizedToUserRounded(normalised), user) << axis.AxisTag;
      }
    }
  }
}

// Segment maps keep the fewest decimals within 1/32768 of the range;
// written back they give the font's own entries within one 2.14 step.
TEST(VariationAxes, RealSegmentMapsReadAndWrittenBack) {
  QV_KARLA_FONT(karla);
  QV_CANTARELL_FONT(cantarell);
  const struct {
    const std::filesystem::path* file;
    const char* mappings;
  } cases[] = {
      {&karla, "200 200 | 300 302.44 | 400 400 | 500 482.93 | 700 595.1 | 800 800"},
      {&cantarell, "100 100 | 300 200 | 400 400 | 700 604.44 | 800 800"},
  };
  // The texts show avar pairs in axis units. Karla's axis runs 200, 400, 800, so its entry at 700
  // is (700 - 400) / 400 = 0.75, and the output 595.1 is 195.1 / 400, about 0.488.
  for (const auto& c : cases) {
    TVariationAxes axes;
    ASSERT_TRUE(LoadFontAxes(*c.file, axes));
    TVariationAxis& wght = axes.Items(0);
    EXPECT_EQ(wght.MappingsString(), c.mappings);
    EXPECT_TRUE(wght.HasAxisValueMaps());
    EXPECT_TRUE(axes.HasAxisValueMaps());
    TMemoryStream written;
    wght.SaveValueMapsToStream(written);
    EXPECT_EQ(written.Position(), written.Size());
    // Index 0 is the first axis in the font, the same one that Items(0) gave above.
    const std::string original = FontSegmentMaps(*c.file)[0];
    ASSERT_EQ(written.Size(), int64_t(original.size()));
    for (size_t i = 0; i < original.size(); i += 2) {
      // Joins two big-endian bytes into a signed word. The uint8_t casts keep a negative char from
      // spreading its sign into the high bits, and int16_t then restores the sign of the whole: C0
      // 00 becomes -16384, which is -1 in 2.14.
      const auto value = [](const std::string& s, size_t at) {
        return int16_t(uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])));
      };
      EXPECT_NEAR(value(StreamBytes(written), i), value(original, i), 1) << "word " << i / 2;
    }
  }
}

TEST(VariationAxes, MalformedSegmentMaps) {
  const struct {
    const char* label;
    std::string bytes;
    const char* mappings;
  } cases[] = {
      {"identity only", SegmentMap({{-1, -1}, {0, 0}, {1, 1}}), ""},
      {"first entry not -1", SegmentMap({{-0.5, -0.5}, {0, 0}, {0.5, 0.7}, {1, 1}}), ""},
      {"no default entry", SegmentMap({{-1, -1}, {-0.5, -0.3}, {0.5, 0.7}, {1, 1}}), ""},
      {"backwards entries skipped",
       SegmentMap({{-1, -1}, {0, 0}, {-0.5, 0.2}, {0.25, 0.5}, {0.4, 0.3}, {0.5, 0.7}, {1, 1}}),
       "100 100 | 400 400 | 525 650 | 650 750 | 900 900"},
      {"equal outputs", SegmentMap({{-1, -1}, {0, 0}, {0.5, 0}, {1, 1}}), "100 100 | 400 400 | 650 400.0002 | 900 900"},
      {"empty", SegmentMap({}), ""},
      {"truncated", SegmentMap({{-1, -1}, {0, 0}, {0.5, 0.7}, {1, 1}}).substr(0, 13), ""},
  };
  // On this axis -1, 0 and 1 stand for 100, 400 and 900, so the pair 0.25, 0.5 reads as 525 650.
  // In the backwards case -0.5 follows 0, and the output 0.3 follows 0.5; both entries are dropped
  // and the rest stay. An output equal to the one before is raised slightly, to 400.0002, which
  // keeps the outputs rising. The truncated map announces four pairs but ends inside the third,
  // and none are kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TVariationAxes axes;
    TVariationAxis& axis = AddAxis(axes, "wght", 100, 400, 900);
    ReadSegmentMap(axis, c.bytes);
    EXPECT_EQ(axis.MappingsString(), c.mappings);
  }
  // Without maps only a zero count is written.
  TVariationAxes axes;
  TMemoryStream written;
  AddAxis(axes, "wght", 100, 400, 900).SaveValueMapsToStream(written);
  EXPECT_EQ(StreamBytes(written), std::string(2, '\0'));
}

TEST(VariationAxes, Conversions) {
  TVariationAxes axes;
  TVariationAxis& plain = AddAxis(axes, "wght", 100, 400, 900);
  TVariationAxis& mapped = AddAxis(axes, "wdth", 100, 400, 900);
  // The map moves the default to 380 in design space. User 250 is halfway from 100 to 400 and
  // gives 100 + 280 / 2 = 240; below the first entry the same slope of 280 / 300 goes on. Back
  // from 640, (640 - 380) / 520 is 0.5, which gives user 650.
  mapped.SetMappingsString("100 100 | 400 380 | 900 900");
  // This axis and the next have their default at one end. A value past that end counts from the
  // full 1 and is measured over the whole range: -25 gives -1 - 25 / 100 = -1.25, and on the slnt
  // axis 2.5 gives 1 + 2.5 / 10 = 1.25.
  TVariationAxis& fromDefault = AddAxis(axes, "opsz", 0, 0, 100);
  TVariationAxis& toDefault = AddAxis(axes, "slnt", -10, 0, 0);
  // A plus or minus specifier shifts the result by one 2.14 step of 1 / 16384. Above the default a
  // step is worth 500 / 16384, about 0.03 units, and below it 300 / 16384.
  TAxisValue plus;
  plus.Tag = "wght";
  plus.Value = 650;
  plus.UnitType = luUser;
  plus.PositionSpecifier = psPlus;
  TAxisValue normalised = plus;
  normalised.Value = -0.5;
  normalised.UnitType = luNormalized;
  normalised.PositionSpecifier = psMinus;

  const struct {
    const char* label;
    std::function<double()> value;
    double expected;
  } cases[] = {
      {"no maps: design is user", [&] { return plain.UserToDesignSpace(123.4); }, 123.4},
      {"normalised above", [&] { return plain.DesignSpaceToNormalized(650); }, 0.5},
      {"normalised below", [&] { return plain.DesignSpaceToNormalized(250); }, -0.5},
      {"normalised outside", [&] { return plain.DesignSpaceToNormalized(1400); }, 2},
      {"clamped", [&] { return plain.NormalizedToDesignSpace(2, false); }, 900},
      {"extrapolated", [&] { return plain.NormalizedToDesignSpace(2, true); }, 1400},
      {"map inside", [&] { return mapped.UserToDesignSpace(250); }, 240},
      {"map below the first entry", [&] { return mapped.UserToDesignSpace(50); }, 100 - 280.0 / 6},
      {"map back", [&] { return mapped.DesignSpaceToUser(640); }, 650},
      {"mapped default", [&] { return mapped.DesignSpaceDef(); }, 380},
      {"mapped user to normalised", [&] { return mapped.UserToNormalized(250); }, -140.0 / 280},
      {"no extent below: over the whole range", [&] { return fromDefault.DesignSpaceToNormalized(-25); }, -1.25},
      {"no extent below: back", [&] { return fromDefault.NormalizedToDesignSpace(-1.25, true); }, -25},
      {"no extent above", [&] { return toDefault.DesignSpaceToNormalized(2.5); }, 1.25},
      {"no extent above: back", [&] { return toDefault.NormalizedToDesignSpace(1.25, true); }, 2.5},
      {"rounding 400.01", [&] { return plain.RoundToAxisPrecision(400.01); }, 400},
      {"rounding 400.0305", [&] { return plain.RoundToAxisPrecision(400.0305); }, 400.03},
      {"rounding 412.5", [&] { return plain.RoundToAxisPrecision(412.5); }, 412.5},
      {"user value one step up", [&] { return plain.AxisValueToDesignSpace(plus); }, 650 + 500.0 / 16384},
      {"normalised value one step down", [&] { return plain.AxisValueToDesignSpace(normalised); },
       400 - 300 * (0.5 + 1.0 / 16384)},
  };
  // The lambdas hold references and run here, not when the table is built, so a change made to an
  // axis before this loop would show in the results.
  for (const auto& c : cases)
    EXPECT_NEAR(c.value(), c.expected, 1e-9) << c.label;
  EXPECT_TRUE(plain.InRange(900));
  EXPECT_FALSE(plain.InRange(900.001));
  // An axis that is not used accepts any value, even one far outside its extent.
  plain.axisUsed = false;
  EXPECT_TRUE(plain.InRange(5000));
  EXPECT_FALSE(plain.HasAxisValueMaps());
  EXPECT_EQ(toDefault.Names.DefaultName(), "Slant");
  TVariationAxis custom;
  // A short tag is padded with spaces to four characters, and a tag without a known name serves as
  // the name itself.
  custom.InitByTag("ab");
  EXPECT_EQ(custom.Names.DefaultName(), "ab  ");
}

// The mapping text follows the user's decimal separator both ways; a piece
// that does not parse leaves the maps as they were.
TEST(VariationAxes, MappingsString) {
  DecimalSeparatorGuard guard;
  TVariationAxes axes;
  TVariationAxis& axis = AddAxis(axes, "wght", 100, 400, 900);
  axis.SetMappingsString("100 100 | 400 380.5 | 900 900");
  EXPECT_EQ(axis.AxisValueMaps.Count(), 3);
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(axis.MappingsString(), "100 100 | 400 380,5 | 900 900");
  // Spaces around the pieces are ignored, and the text returned is in the regular form.
  axis.SetMappingsString(" 100 110 |400 380,25| 900 900 ");
  EXPECT_EQ(axis.MappingsString(), "100 110 | 400 380,25 | 900 900");
  FormatSettings().DecimalSeparator = '.';
  // The three texts fail on a missing second number, on a word that is no number and on an empty
  // last piece. Each has a good first piece, so the maps may be replaced only after the whole text
  // has parsed.
  for (const char* bad : {"100 110 | 400380 | 900 900", "100 110 | 400 x", "100 110 |"}) {
    axis.SetMappingsString(bad);
    EXPECT_EQ(axis.MappingsString(), "100 110 | 400 380.25 | 900 900") << bad;
  }
  // Empty text is valid input and removes the maps, unlike the empty piece above.
  axis.SetMappingsString("");
  EXPECT_EQ(axis.AxisValueMaps.Count(), 0);
}

TEST(VariationAxes, MapMaintenanceAndSubsets) {
  TVariationAxes axes;
  TVariationAxis& axis = AddAxis(axes, "wght", 100, 400, 900);
  axis.SetMappingsString("900 900 | 100 100 | 400 380 | 400 380.00000001 | 250 240");
  // Optimize sorts by the user value and drops an entry that nearly repeats another, here the
  // second one at 400.
  axis.AxisValueMaps.Optimize();
  EXPECT_EQ(axis.MappingsString(), "100 100 | 250 240 | 400 380 | 900 900");
  TVariationAxis identity;
  // Maps that change nothing, within a small tolerance, are removed altogether.
  identity.SetMappingsString("100 100 | 400 400.00001 | 900 900");
  identity.AxisValueMaps.Optimize();
  EXPECT_EQ(identity.AxisValueMaps.Count(), 0);

  const struct {
    double min, def, max;
    bool result;
    const char* mappings;
  } cases[] = {
      {400, 400, 400, false, "100 100 | 250 240 | 400 380 | 900 900"},
      {200, 400, 700, true, "200 193.33333 | 250 240 | 400 380 | 700 692"},
      {100, 300, 900, true, "100 100 | 250 240 | 300 286.66667 | 400 380 | 900 900"},
      {300, 350, 380, true, "300 286.66667 | 350 333.33333 | 380 361.33333"},
      {50, 60, 70, true, "50 53.33333 | 60 62.66667 | 70 72"},
      {950, 1000, 1100, true, ""},
  };
  // New limits get their outputs from the old map. Between 100 and 250 the slope is 140 / 150, so
  // 200 gives 193.33333; above 400 it is 520 / 500, so 700 gives 380 + 312 = 692. Old entries
  // inside the new range stay. A range of a single point returns false and leaves the maps alone,
  // and a range wholly above the last entry ends without maps.
  for (const auto& c : cases) {
    TVariationAxis copy;
    // SubSet changes the axis it is called on, so every case starts from a fresh copy.
    copy.Assign(axis);
    EXPECT_EQ(copy.SubSet(c.min, c.def, c.max), c.result);
    EXPECT_EQ(copy.MappingsString(), c.mappings) << c.min << " " << c.def << " " << c.max;
  }
}

TEST(VariationAxes, NumberingLookupsAndLocations) {
  DecimalSeparatorGuard guard;
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900);
  TVariationAxis& opsz = AddAxis(axes, "opsz", 8, 12, 72);
  opsz.axisUsed = false;
  TVariationAxis& wdth = AddAxis(axes, "wdth", 75, 100, 100);
  // Numbers only the used axes: opsz gets -1 and wdth, third in the list, gets location 1.
  // Coordinates and tuples are indexed by this number, not by the list position.
  axes.RebuildIds();
  EXPECT_EQ(axes.Items(0).LocationIndex(), 0);
  EXPECT_EQ(opsz.LocationIndex(), -1);
  EXPECT_EQ(wdth.LocationIndex(), 1);
  EXPECT_EQ(wdth.ItemIndex(), 2);
  EXPECT_EQ(axes.Used(), 2);
  EXPECT_TRUE(axes.ValidAxisId(1));
  EXPECT_FALSE(axes.ValidAxisId(2));
  // Only the first four characters of the tag count, and case matters.
  EXPECT_EQ(axes.IndexByTag("wdthXYZ"), 2);
  EXPECT_EQ(axes.IndexByTag("WDTH"), -1);
  EXPECT_EQ(axes.IndexByName("Width"), 2);
  TVariationAxis* found = nullptr;
  EXPECT_FALSE(axes.FindUsedByTag("opsz", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(axes.FindUsedByTag("wdth", found));
  EXPECT_EQ(found, &wdth);
  // The order look-up includes axes that are not used, unlike FindUsedByTag.
  EXPECT_EQ(axes.AxisByOrder(1), &opsz);

  TVarCoordinates coordinates;
  axes.ZeroCoordinates(coordinates);
  EXPECT_EQ(coordinates.Count(), 2);
  // On wght 650 is (650 - 400) / 500 = 0.5; on wdth 87.5 is (87.5 - 100) / 25 = -0.5.
  coordinates[0] = 650;
  coordinates[1] = 87.5;
  TVarTuple tuple;
  axes.SetTuple(tuple, coordinates);
  ASSERT_EQ(tuple.Count(), 2);
  EXPECT_DOUBLE_EQ(tuple[0], 0.5);
  EXPECT_DOUBLE_EQ(tuple[1], -0.5);
  TVarCoordinates back;
  axes.SetCoordinates(back, tuple, false);
  EXPECT_TRUE(back.Equals(coordinates));
  EXPECT_EQ(axes.DisplayName(coordinates), "wght 650 wdth 87.5");
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(axes.DisplayName(tuple), "wght 650 wdth 87,5");
  FormatSettings().DecimalSeparator = '.';
  // A third coordinate has no used axis to belong to, so naming the location throws.
  coordinates.Add(3);
  EXPECT_THROW(axes.DisplayName(coordinates), EArgumentOutOfRangeException);

  axes.DefaultCoordinates(coordinates);
  EXPECT_TRUE(axes.IsDefault(coordinates));
  // A coordinate 0.00009 off still counts as the default, while 0.001 off does not.
  coordinates[1] = 100.00009f;
  EXPECT_TRUE(axes.IsDefault(coordinates));
  coordinates[1] = 100.001f;
  EXPECT_FALSE(axes.IsDefault(coordinates));

  // wdth has no extent above its default: a positive entry is neutralised.
  TVarTuple neutral = TupleOf({-0.5, 0.7});
  axes.NeutralizeTuple(neutral);
  EXPECT_EQ(neutral.Values(), std::vector<double>({-0.5, 0}));
  neutral = TupleOf({0.5, -0.7});
  axes.NeutralizeTuple(neutral);
  EXPECT_EQ(neutral.Values(), std::vector<double>({0.5, -0.7}));

  // Entry 1 of the layer's tuple belongs to wdth because opsz is skipped; -1 there is the minimum,
  // 75.
  TLayerInterpolated layer(TupleOf({0.5, -1}));
  TDSLocation location;
  axes.SetLocation(location, layer);
  ASSERT_EQ(location.Count(), 2);
  EXPECT_EQ(location.Items(1).Tag, "wdth");
  EXPECT_EQ(location.Items(1).Value, 75);
  EXPECT_EQ(location.Items(1).UnitType, luDesign);
  EXPECT_EQ(axes.DisplayName(layer), "wght 650 wdth 75");
}

TEST(VariationAxes, OrderingSelectionAndNaming) {
  TVariationAxes axes;
  AddAxis(axes, "wght", 100, 400, 900).axisOrdering = 0;
  AddAxis(axes, "wdth", 75, 100, 125).axisOrdering = 2;
  AddAxis(axes, "ital", 0, 0, 1).axisOrdering = 2;
  // The orderings 0, 2, 2 repeat a number and leave out 1. FixOrder makes them 0, 1, 2, and the
  // earlier list item comes first in the tie.
  EXPECT_FALSE(axes.HasValidOrdering());
  axes.FixOrder();
  EXPECT_TRUE(axes.HasValidOrdering());
  EXPECT_EQ(axes.Items(2).axisOrdering, 2);
  EXPECT_EQ(axes.Items(1).axisOrdering, 1);

  axes.Items(0).SetSelected(true);
  axes.Items(2).SetSelected(true);
  TIntegerList selection;
  // With true the axes fill the list of indices; with false the list sets the axes. Clearing the
  // axes in between makes the second call do the work.
  axes.SyncSelection(selection, true);
  EXPECT_EQ(selection.ToCommaSeparated(), "0,2");
  axes.ClearSelection();
  axes.SyncSelection(selection, false);
  EXPECT_TRUE(axes.Items(2).Selected());
  EXPECT_FALSE(axes.Items(1).Selected());
  // Only the selected axes 0 and 2 are combined: their tags differ, but both are used.
  const TCombinedAxisProperties combined = axes.CalcCombinedProperties();
  EXPECT_EQ(combined.fTag.fCombined, cpMultiple);
  EXPECT_EQ(combined.fAxisUse.fCombined, cpSame);
  // There are three axes, so index 7 is out of range; the call throws and axis 2 is still selected
  // afterwards.
  selection.Add(7);
  EXPECT_THROW(axes.SyncSelection(selection, false), EArgumentOutOfRangeException);
  EXPECT_TRUE(axes.Items(2).Selected());

  // Two axes share the name ID and the later one is checked, so naming must not stop at the first
  // match.
  axes.Items(0).axisNameID = 256;
  axes.Items(2).axisNameID = 256;
  EXPECT_TRUE(axes.ProcessNaming(1031, 256, "Gewicht"));
  EXPECT_EQ(axes.Items(2).Names.NameByLanguage(1031), "Gewicht");
  EXPECT_FALSE(axes.ProcessNaming(1031, 300, "x"));
}

// The axes block written and read back is byte-identical; a version 1
// block has no discrete flag and legacy names; every truncation and a
// hostile count fail with the stream read error.
TEST(VariationAxes, ProjectStreamBlock) {
  TVariationAxes axes;
  TVariationAxis& wght = AddAxis(axes, "wght", 100, 400, 900);
  wght.Names.ForceName(1031, "Gewicht");
  wght.SetMappingsString("100 100 | 400 380 | 900 900");
  TVariationAxis& slnt = AddAxis(axes, "slnt", -10, 0, 0);
  slnt.axisHidden = true;
  slnt.axisDiscrete = true;
  slnt.axisUsed = false;
  TMemoryStream block;
  axes.SaveToProjectStream(block);
  const std::string bytes = StreamBytes(block);

  block.SetPosition(0);
  TVariationAxes read;
  read.LoadFromProjectStream(block);
  EXPECT_EQ(block.Position(), block.Size());
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.Items(1).LocationIndex(), -1);
  EXPECT_TRUE(read.Items(1).axisDiscrete);
  TMemoryStream again;
  read.SaveToProjectStream(again);
  EXPECT_EQ(StreamBytes(again), bytes);

  TMemoryStream v1;
  // The order of these writes is the format: version 1, one axis, its tag, then one name in
  // language 1033. A value added or left out would shift everything after it.
  WriteInt32(v1, 1);
  WriteInt32(v1, 1);
  WriteTag(v1, "wdth");
  WriteInt32(v1, 1);
  WriteInt32(v1, 1033);
  WriteInt32(v1, 0);  // the early names' skipped value
  WriteUnicodeString(v1, "Width");
  WriteInt32(v1, 0);
  WriteBoolean(v1, true);
  for (double v : {75.0, 100.0, 125.0})
    WriteDouble(v1, v);
  WriteBoolean(v1, false);
  WriteInt32(v1, 0);
  v1.SetPosition(0);
  TVariationAxes old;
  old.LoadFromProjectStream(v1);
  EXPECT_EQ(v1.Position(), v1.Size());
  ASSERT_EQ(old.Count(), 1);
  EXPECT_EQ(old.Items(0).Names.DefaultName(), "Width");
  EXPECT_EQ(old.Items(0).maxValue, 125);

  TVariationAxes partial;
  // One list takes every cut block in turn, so a count of 0 at the end shows that no failed load
  // left an axis behind.
  ExpectEveryTruncationFails(bytes, [&](TStream& s) { partial.LoadFromProjectStream(s); });
  EXPECT_EQ(partial.Count(), 0);
  TMemoryStream hostile;
  WriteInt32(hostile, 3);
  // The count promises over two billion axes with no data behind it. The load has to end in a read
  // error and keep the two axes already there.
  WriteInt32(hostile, 0x7FFFFFFF);
  hostile.SetPosition(0);
  EXPECT_THROW(read.LoadFromProjectStream(hostile), EReadError);
  EXPECT_EQ(read.Count(), 2);
}

} // namespace variationaxes_test
} // namespace
