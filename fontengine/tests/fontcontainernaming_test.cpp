// Font naming of the container: name IDs to lists, names fixed after
// reading, the derived four-style, full, PostScript and version names,
// placeholders, the file name made from font data, and the naming block of
// older project files.
#include "fontengine/base/streams.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/fontnaming.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/variation_helpers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {
namespace fontcontainernaming_test {

using namespace qv;
using namespace qv::fontengine;

// Checks how source names entered in a font become the names written out. Most tests put a family
// name on the global metrics and a style name on the default instance of an initialised container,
// call one container method and read the resulting lists back. Entries for language 1031 beside
// the default names show what is worked out per language. The last test leaves the container out
// and loads a handwritten block straight into metrics and instance objects.
struct Fixture {
  TFontContainer Font;
  Fixture() { Font.Init(false, 0); }
  TVarInstance& Instance() { return Font.GetDefaultVarInstance(); }
  TGlobalMetrics& Metrics() { return Font.GlobalMetrics(); }
};

TEST(FontContainerNaming, NameIDsAndFixedNames) {
  Fixture f;
  struct Case {
    int32_t ID;
    const TSingleNameList* List;
  } cases[] = {
      {0, &f.Metrics().NameCopyright}, {1, &f.Instance().NameFontFamily}, {6, &f.Instance().NamePostScript},
      {15, nullptr},                   {16, &f.Metrics().FontName},       {17, &f.Instance().StyleName},
      {20, &f.Instance().NamePostScriptCIDFindfontName},                  {25, &f.Metrics().NameVarPostScriptPrefix},
      {26, nullptr},                   {-1, nullptr},
  };
  // Addresses are compared, so a lookup returning a copy, or another list that is equally empty,
  // would fail. Null stands for IDs without a list.
  for (const Case& c : cases)
    EXPECT_EQ(f.Font.GetSingleNameListByNameID(c.ID), c.List) << c.ID;
  f.Font.ForceNamingRecord(1031, 9, "Gestalter");
  EXPECT_EQ(f.Metrics().NameDesigner.NameByLanguage(1031), "Gestalter");
  // ID 15 has no list, so there is nowhere to store the text and the call must return quietly.
  f.Font.ForceNamingRecord(1031, 15, "nowhere");
  TSingleNameList copy;
  f.Font.AssignNameValuesByID(copy, 9);
  EXPECT_EQ(copy.NameByLanguage(1031), "Gestalter");

  // An import that found only IDs 1 and 2.
  f.Metrics().FontName.Clear();
  f.Instance().StyleName.Clear();
  f.Instance().NameFontFamily.SetDefaultName("Sample");
  f.Instance().NameFontSubfamily.SetDefaultName("Bold");
  // The names are moved, not copied: IDs 1 and 2 become family and style and their own lists end
  // up empty, to be derived again by AutoCalcNaming. The default master takes the style name too.
  f.Font.FixFontNames();
  EXPECT_EQ(f.Metrics().FontName.DefaultName(), "Sample");
  EXPECT_EQ(f.Instance().StyleName.DefaultName(), "Bold");
  EXPECT_EQ(f.Instance().NameFontFamily.Count(), 0);
  EXPECT_EQ(f.Instance().NameFontSubfamily.Count(), 0);
  EXPECT_EQ(f.Font.FontMasters().DefaultMaster()->Name(), "Bold");

  EXPECT_TRUE(TFontContainer::ExcludeSubfamily("Regular", false));
  EXPECT_TRUE(TFontContainer::ExcludeSubfamily("", true));
  EXPECT_FALSE(TFontContainer::ExcludeSubfamily("regular", false));
}

TEST(FontContainerNaming, FourStyleAndExtendedNames) {
  Fixture f;
  f.Metrics().FontName.SetDefaultName("Sans");
  f.Metrics().FontName.ForceName(1031, "Serifenlos");
  f.Instance().StyleName.SetDefaultName("Condensed Bold Italic");
  f.Instance().StyleName.ForceName(1031, "Schmal Fett");
  f.Instance().WeightClass = 700;
  // The fraction comes first, in 65536ths: 0x8000 is 0.5, so with 2 the revision reads 2.500 in
  // the names below.
  f.Metrics().FontRevision = {0x8000, 2};
  // The trailing "Bold Italic" fits the four-style scheme and becomes the subfamily, while
  // "Condensed" moves into the family, giving "Sans Condensed". The typographic pair keeps the
  // source names whole. "Schmal Fett" isn't split, so the 1031 family stays "Serifenlos".
  f.Font.AutoCalcNaming(false, true, true);
  TVarInstance& i = f.Instance();
  EXPECT_EQ(i.NameFontFamily.DefaultName(), "Sans Condensed");
  EXPECT_EQ(i.NameFontSubfamily.DefaultName(), "Bold Italic");
  EXPECT_EQ(i.NameTypographicFamily.DefaultName(), "Sans");
  EXPECT_EQ(i.NameTypographicSubfamily.DefaultName(), "Condensed Bold Italic");
  EXPECT_EQ(i.NameFontFamily.NameByLanguage(1031), "Serifenlos");
  EXPECT_EQ(i.NameFontSubfamily.NameByLanguage(1031), "Schmal Fett");
  EXPECT_EQ(i.NamePostScript.DefaultName(), "Sans-CondensedBoldItalic");
  EXPECT_EQ(i.NameFullFontName.DefaultName(), "Sans Condensed Bold Italic");
  EXPECT_EQ(i.NameUniqueFontID.DefaultName(), "Sans Condensed Bold Italic:Version 2.500");
  EXPECT_EQ(i.NamePostScript.FindName(1031), nullptr);
  const std::string version = i.NameVersion.DefaultName();
  EXPECT_EQ(version.rfind("Version 2.500;", 0), 0u) << version;
  EXPECT_EQ(version.substr(version.size() - 7), " 64-bit") << version;

  // A pure four-style font keeps no typographic names.
  Fixture g;
  g.Metrics().FontName.SetDefaultName("Sans");
  g.Instance().StyleName.SetDefaultName("Bold");
  g.Instance().WeightClass = 700;
  g.Font.AutoCalcNaming(false, true, false);
  EXPECT_EQ(g.Instance().NameFontFamily.DefaultName(), "Sans");
  EXPECT_EQ(g.Instance().NameFontSubfamily.DefaultName(), "Bold");
  EXPECT_EQ(g.Instance().NameTypographicFamily.Count(), 0);
  EXPECT_EQ(g.Instance().NameTypographicSubfamily.Count(), 0);
  EXPECT_EQ(g.Instance().NameFullFontName.DefaultName(), "Sans Bold");
  EXPECT_EQ(g.Instance().NameUniqueFontID.DefaultName(), "Sans Bold:Version 1.000");

  // A regular style keeps the PostScript and full names that were there.
  Fixture h;
  h.Metrics().FontName.SetDefaultName("Sans");
  h.Instance().StyleName.SetDefaultName("Regular");
  h.Instance().NamePostScript.SetDefaultName("Sans");
  h.Instance().NameFullFontName.SetDefaultName("Sans");
  h.Font.AutoCalcNaming(false, false, true);
  EXPECT_EQ(h.Instance().NamePostScript.DefaultName(), "Sans");
  EXPECT_EQ(h.Instance().NameFullFontName.DefaultName(), "Sans");
}

TEST(FontContainerNaming, PlaceholdersAndFileNames) {
  Fixture f;
  f.Metrics().FontName.SetDefaultName("My Font");
  f.Metrics().FontName.ForceName(1031, "Meine Schrift");
  f.Metrics().NameDesigner.SetDefaultName("A. Designer");
  f.Instance().StyleName.SetDefaultName("Bold-Italic");
  const int year = int(std::chrono::year_month_day(
                           std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
                           .year());
  TSingleName entry{1031, "(c) <YEAR> <family>, <Family Localized> <style> by <designer>"};
  // The plain family placeholder gives the default name; the localized one follows the language of
  // the entry, so 1031 picks "Meine Schrift".
  EXPECT_EQ(f.Font.GetSingleNameOutput(&f.Instance(), entry, 0),
            "(c) " + std::to_string(year) + " My Font, Meine Schrift Bold-Italic by A. Designer");
  // Without an instance there is no style to insert, so that placeholder stays in the text while
  // the names from the global metrics are still filled in.
  EXPECT_EQ(f.Font.GetSingleNameOutput(nullptr, entry, 0),
            "(c) " + std::to_string(year) + " My Font, Meine Schrift <style> by A. Designer");
  f.Metrics().NameCopyright.SetDefaultName("<Family> <Style>");
  // Unlike GetSingleNameOutput, which returns a string, this rewrites the stored names themselves.
  f.Font.ReplaceNameVariables();
  EXPECT_EQ(f.Metrics().NameCopyright.DefaultName(), "My Font Bold-Italic");

  EXPECT_EQ(f.Font.CalcFileName(), "MyFont-BoldItalic");
  struct Case {
    const char* Family;
    const char* Style;
    const char* File;  // null: refused
  } cases[] = {
      {"..", "", nullptr},       {".", "", nullptr},          {"/", "", nullptr},
      {"../../x", "", "....x"}, {"a\\b:c*d", "", "abcd"},    {"Caf\xc3\xa9", "Bold", "Caf-Bold"},
      {"", "", nullptr},         {"Sans", "", "Sans"},
  };
  // Path separators, reserved characters and non-ASCII bytes are dropped: "../../x" loses its
  // slashes and passes as "....x". A name that ends up empty or consists of dots alone throws. An
  // empty style adds no hyphen.
  for (const Case& c : cases) {
    f.Metrics().FontName.SetDefaultName(c.Family);
    f.Instance().StyleName.SetDefaultName(c.Style);
    if (c.File)
      EXPECT_EQ(f.Font.CalcFileName(), c.File) << c.Family;
    else
      EXPECT_THROW(f.Font.CalcFileName(), FontException) << c.Family;
  }
  f.Font.SetFontTestName("Test Name");
  EXPECT_EQ(f.Metrics().FontName.DefaultName(), "Test Name");
  EXPECT_EQ(f.Instance().NamePostScript.DefaultName(), "Test Name");
}

TEST(FontContainerNaming, NamingBlockOfOlderProjects) {
  TMemoryStream block;
  // Version 7 is laid out as the version, the list of names by language and ID, one byte, then 25
  // strings, and has to be written in that order.
  WriteInt32(block, 7);
  TNameInfoList infos;
  infos.AddName(1031, 1, "Familie");
  infos.AddName(1031, 0, "Rechte");
  infos.SaveToStream(block);
  WriteByte(block, 1);
  // The number in each text reveals the slot it was read from. The groups cover 0 to 2, 3 to 21
  // and 22 to 24; the checks on 2, 3, 21 and 24 would expose a shifted group.
  for (int i = 0; i < 3 + 19 + 3; ++i)
    WriteUnicodeString(block, "text " + std::to_string(i));
  const std::string bytes = vartest::StreamBytes(block);

  TGlobalMetrics metrics;
  TVarInstance instance;
  TFontNaming naming;
  block.SetPosition(0);
  naming.LoadFromStream(block, metrics, instance);
  EXPECT_EQ(block.Position(), block.Size());
  EXPECT_EQ(instance.NameFullFontName.DefaultName(), "text 0");
  EXPECT_EQ(instance.NameFontFamily.DefaultName(), "text 1");
  EXPECT_EQ(instance.NameFontFamily.NameByLanguage(1031), "Familie");
  EXPECT_EQ(metrics.NameCopyright.DefaultName(), "text 2");
  EXPECT_EQ(metrics.NameCopyright.NameByLanguage(1031), "Rechte");
  EXPECT_EQ(instance.NameFontSubfamily.DefaultName(), "text 3");
  EXPECT_EQ(metrics.FontName.DefaultName(), "text 4");
  EXPECT_EQ(metrics.NameDescription.DefaultName(), "text 21");
  EXPECT_EQ(metrics.NameVarPostScriptPrefix.DefaultName(), "text 24");
  vartest::ExpectEveryTruncationFails(bytes, [&](TMemoryStream& s) {
    TFontNaming again;
    again.LoadFromStream(s, metrics, instance);
  });

  // Version 1: the first three names only.
  TMemoryStream old;
  // Here the strings follow the version directly, with no list or byte between, so the reader must
  // branch on the version. FontName, the fifth string in the newer layout, stays empty.
  WriteInt32(old, 1);
  for (const char* text : {"Full", "Family", "Copyright"})
    WriteUnicodeString(old, text);
  old.SetPosition(0);
  TGlobalMetrics oldMetrics;
  TVarInstance oldInstance;
  TFontNaming().LoadFromStream(old, oldMetrics, oldInstance);
  EXPECT_EQ(oldMetrics.NameCopyright.DefaultName(), "Copyright");
  EXPECT_EQ(oldMetrics.FontName.Count(), 0);
}

} // namespace fontcontainernaming_test
} // namespace
