// The 'kern' table and the layout model: table pairs become one GPOS pair
// lookup, plain GPOS pair kerning goes back into a table, the flat view of
// which lookups the features use, and the import's kerning stage on real
// fonts held against hb-shape and fontTools.
#include "fontengine/base/fonttable.h"
#include "fontengine/layout/featurearray.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/tables/kernconverter.h"
#include "fontengine/tables/kerntable.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/shaping_compare.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace kernconverter_test {
namespace {

using shapingtest::ImportReadOnly;
using shapingtest::ShapeHb;
using shapingtest::ShapeOurs;

// A font whose kerning sits in a 'kern' table with no pair kerning in GPOS, so the import has to
// convert the table. Its 65 pairs are the count the import tests below expect.
constexpr const char* kAllerta = "usr/share/fonts/opentype/allerta/allerta_medium.otf";
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kFixtures = QV_FONTENGINE_TEST_DATA "/../kern_fixtures.py";
// The name the converter gives its lookup and the import gives the feature that uses it. The tests
// find a converted table by this name, or show by its absence that none was converted.
constexpr const char* kConverted = "KerningFromKernTable";

// The observer's function captures this, so a log must stay where it was built: a copy would still
// write to the first one. Texts comes before Observer so that it exists before a warning can
// arrive and outlives the observer.
struct WarningLog {
  std::vector<std::string> Texts;
  TWarningObserver Observer{[this](std::string_view w) { Texts.emplace_back(w); }};
};

TOpenTypeFeatureTagRec Tag(const char* aTag) { return TOpenTypeFeatureTagRec::FromTag(aTag); }

// Lists the pairs as "left right value" in the order the table holds them. Nothing is sorted here,
// so a comparison with the result also checks the table's own order.
std::vector<std::string> Pairs(const TTableKern& aKern) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < aKern.Count(); ++i)
    out.push_back(std::to_string(aKern.Get(i).Left) + " " + std::to_string(aKern.Get(i).Right) + " " +
                  std::to_string(aKern.Get(i).Value));
  return out;
}

// A font of 64 glyphs; glyph i maps to U+0040 + i, except .notdef and
// glyph 60, which map to nothing.
class KernSynthetic : public ::testing::Test {
protected:
  void SetUp() override {
    Font = layertest::MakeFont(0);
    for (int i = 0; i < 64; ++i) {
      TGlyphContainer& glyph = Font->AddGlyph("g" + std::to_string(i));
      // Glyph 1 is U+0041 and glyph 3 is U+0043. The two glyphs left without a code point let a
      // test show that unmapped glyphs are not exported.
      if (i != 0 && i != 60)
        glyph.CodePoints().Add(0x40 + i);
    }
  }
  TOpenTypeFeatureSet& Features() { return Font->FeatureSet(); }
  // One glyph goes through the set's lookup by glyph id, while several glyphs always make a new
  // class, even for a list used before. The set takes ownership of a new class, so the reference
  // stays usable after the local pointer is moved away.
  TGlyphClass& ClassOf(std::initializer_list<int32_t> aGlyphs) {
    if (aGlyphs.size() == 1)
      return Features().GlyphClasses().ForceByGlyphId(*aGlyphs.begin());
    auto cls = Features().GlyphClasses().AddGlyphClass(gcsFont, "");
    for (int32_t g : aGlyphs)
      cls->Glyphs().Add(Font->Glyphs(g));
    return Features().GlyphClasses().Add(std::move(cls));
  }
  // Adds a new subtable on each call. The lookup must be of kind 2, because the cast to a
  // reference throws std::bad_cast for a subtable of another type.
  TGPOSPairLookupSub& PairSubtable(TAbstractFeatureSetLookup& aLookup) {
    return dynamic_cast<TGPOSPairLookupSub&>(aLookup.AddSubTable());
  }
  // A pair with the given first value (x placement, x advance) and second x advance.
  TGPOSPair& AddPair(TGPOSPairLookupSub& aSub, TGlyphClass& aFirst, TGlyphClass& aSecond, int16_t aXAdvance,
                     int16_t aXPlacement = 0, int16_t aSecondXAdvance = 0) {
    // The pair is given plain pointers to both classes, so they have to belong to the feature set
    // and live as long as the pair does.
    TGPOSPair& pair = aSub.Items().Add(std::make_unique<TGPOSPair>(Features(), &aFirst, &aSecond));
    TOTGPOSValue& first = pair.LayersFirst().AddMaster(*Font->FontMasters().DefaultMaster()).Value();
    first.XAdvance = aXAdvance;
    first.XPlacement = aXPlacement;
    // The second glyph gets a layer for the default master even when its advance is 0, so each
    // pair has a value on both sides and a plain pair is one whose second value is empty.
    pair.LayersSecond().AddMaster(*Font->FontMasters().DefaultMaster()).Value().XAdvance = aSecondXAdvance;
    return pair;
  }
  // Makes a new feature on each call, even for a tag already in use, so "kern" under two languages
  // is two features. The lookups are added by reference in the order given, and that order shows
  // up in the feature array.
  TOpenTypeFeature& AddFeature(TOpenTypeFeatureLanguage& aLanguage, const char* aTag,
                               std::initializer_list<TAbstractFeatureSetLookup*> aLookups) {
    TOpenTypeFeature& feature = Features().AddFeature(Tag(aTag), false);
    aLanguage.Features().AddRef(feature);
    for (TAbstractFeatureSetLookup* lookup : aLookups)
      feature.Lookups().AddRef(*lookup);
    return feature;
  }

  std::unique_ptr<TFontContainer> Font;
};

// Glyph 36 is first in two pairs and glyph 4 is second in two, which lets the test check that
// classes are shared. The pairs are added out of order, so table order and sorted order can be
// told apart.
TEST_F(KernSynthetic, TablePairsBecomeOneUnattachedLookupOfGlyphPairs) {
  TTableKern kern;
  kern.AddKerningPairNew(36, 57, -80);
  kern.AddKerningPairNew(3, 4, 25);
  kern.AddKerningPairNew(36, 4, 7);
  TKerningConverter().KernToGPOS(Features(), kern);

  ASSERT_EQ(Features().Lookups().Count(), 1);
  TAbstractFeatureSetLookup& lookup = Features().Lookups().Items(0);
  EXPECT_EQ(lookup.Name(), kConverted);
  EXPECT_EQ(lookup.GetLookupKind(), 2);
  EXPECT_EQ(lookup.Flags(), 0);
  ASSERT_EQ(lookup.SubTables().Count(), 1);
  const auto& items = dynamic_cast<TGPOSPairLookupSub&>(lookup.SubTables().Items(0)).Items();
  ASSERT_EQ(items.Count(), 3);
  // In table order; one single-glyph class per glyph, shared by the pairs.
  const int32_t expected[3][3] = {{36, 57, -80}, {3, 4, 25}, {36, 4, 7}};
  for (int32_t i = 0; i < 3; ++i) {
    const TGPOSPair& pair = items.Items(i);
    ASSERT_TRUE(pair.ClassFirst && pair.ClassSecond);
    EXPECT_TRUE(pair.ClassFirst->IsSingleClass() && pair.ClassSecond->IsSingleClass()) << i;
    EXPECT_EQ(pair.ClassFirst->PrimaryGlyphIndex(), expected[i][0]) << i;
    EXPECT_EQ(pair.ClassSecond->PrimaryGlyphIndex(), expected[i][1]) << i;
    ASSERT_EQ(pair.LayersFirst().Count(), 1);
    ASSERT_EQ(pair.LayersSecond().Count(), 1);
    EXPECT_EQ(&pair.LayersFirst().Items(0).Master(), Font->FontMasters().DefaultMaster());
    EXPECT_EQ(&pair.LayersSecond().Items(0).Master(), Font->FontMasters().DefaultMaster());
    const TOTGPOSValue& first = pair.LayersFirst().Items(0).Value();
    EXPECT_EQ(first.XAdvance, expected[i][2]) << i;
    // The bitwise OR is 0 only when all three values are 0, so one check covers every field but
    // the x advance.
    EXPECT_EQ(first.XPlacement | first.YPlacement | first.YAdvance, 0) << i;
    EXPECT_TRUE(pair.LayersSecond().Items(0).Value().Empty()) << i;
  }
  // These compare addresses: pairs 0 and 2 both start with glyph 36, and pairs 1 and 2 both end
  // with glyph 4, so each must point at the same class object.
  EXPECT_EQ(items.Items(0).ClassFirst, items.Items(2).ClassFirst);
  EXPECT_EQ(items.Items(1).ClassSecond, items.Items(2).ClassSecond);
  // No feature uses it yet.
  EXPECT_EQ(TOpenTypeFeatureArray(Features()).Entries().Count(), 0);

  // Attached to a feature, the pairs come back sorted.
  TOpenTypeFeatureLanguage& dflt = Features().Scripts().ForceByEnum(LayoutTag("latn")).ForceLanguage(0);
  AddFeature(dflt, "kern", {&lookup});
  TTableKern back;
  TKerningConverter().GPOSToKern(Features(), back);
  // The order is by left glyph, then by right glyph: 36 57 was added first but comes last, after
  // 36 4.
  EXPECT_EQ(Pairs(back), (std::vector<std::string>{"3 4 25", "36 4 7", "36 57 -80"}));

  // An empty table still gives the lookup, with one empty subtable.
  TTableKern empty;
  TKerningConverter().KernToGPOS(Features(), empty);
  // A second conversion adds another lookup with the same name and leaves the first one alone,
  // hence two.
  ASSERT_EQ(Features().Lookups().Count(), 2);
  EXPECT_EQ(Features().Lookups().Items(1).Name(), kConverted);
  ASSERT_EQ(Features().Lookups().Items(1).SubTables().Count(), 1);
  EXPECT_EQ(Features().Lookups().Items(1).SubTables().Items(0).GetItemCount(), 0);
}

TEST_F(KernSynthetic, OnlyPlainPairKerningOfUsedLookupsGoesBack) {
  TAbstractFeatureSetLookup& used = Features().AddLookup(2);
  TAbstractFeatureSetLookup& later = Features().AddLookup(2);
  TAbstractFeatureSetLookup& unused = Features().AddLookup(2);
  // A GSUB lookup placed in the same "kern" feature as the pair lookup. The export has to pass
  // over it.
  TAbstractFeatureSetLookup& gsub = Features().AddLookup(11);
  // Class pairs expand glyph by glyph; unmapped glyphs and zero values stay out.
  TGPOSPairLookupSub& plain = PairSubtable(used);
  // Four combinations come from this one pair, but glyph 60 has no code point, so only 1 3 and 2 3
  // reach the table.
  AddPair(plain, ClassOf({1, 2}), ClassOf({3, 60}), -30);
  AddPair(plain, ClassOf({5}), ClassOf({6}), 0);
  AddPair(plain, ClassOf({0}), ClassOf({6}), -5);
  // One placement or one second value anywhere keeps the whole subtable out.
  TGPOSPairLookupSub& placed = PairSubtable(used);
  AddPair(placed, ClassOf({7}), ClassOf({8}), -10);
  // The placement of 5 shuts out the pair 7 8 as well, though that pair is plain by itself.
  AddPair(placed, ClassOf({9}), ClassOf({10}), 5, 5);
  TGPOSPairLookupSub& seconds = PairSubtable(used);
  AddPair(seconds, ClassOf({11}), ClassOf({12}), -10);
  // In the same way, the second advance of 4 here also drops 11 12.
  AddPair(seconds, ClassOf({11}), ClassOf({13}), -10, 0, 4);
  // A later lookup's pair for the same glyphs gives way to the first one.
  TGPOSPairLookupSub& again = PairSubtable(later);
  AddPair(again, ClassOf({1}), ClassOf({3}), -99);
  AddPair(again, ClassOf({14}), ClassOf({15}), 12);
  AddPair(PairSubtable(unused), ClassOf({16}), ClassOf({17}), -40);

  TOpenTypeFeatureScript& latn = Features().Scripts().ForceByEnum(LayoutTag("latn"));
  // The same lookup in two language systems is exported once.
  AddFeature(latn.ForceLanguage(0), "kern", {&used, &gsub});
  // If this second use were exported again, 1 3 and 2 3 would meet themselves and add warnings.
  // The single warning expected below shows that they do not.
  AddFeature(latn.ForceLanguage(LayoutTag("TRK ")), "kern", {&used});
  // The tag is not "kern", yet the pair 14 15 is expected in the result: being used by a feature
  // is enough, whatever its tag.
  AddFeature(latn.ForceLanguage(LayoutTag("TRK ")), "dist", {&later});

  TTableKern kern;
  // This pair is missing from the expected result, so the export replaces what the table held
  // before.
  kern.AddKerningPairNew(40, 41, 1);
  WarningLog log;
  TKerningConverter().GPOSToKern(Features(), kern);
  EXPECT_EQ(Pairs(kern), (std::vector<std::string>{"1 3 -30", "2 3 -30", "14 15 12"}));
  // The one clash is 1 3, which has -30 in the first lookup and -99 in the later one. The first
  // value stays and the other is only reported.
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"kern table has same kerning pair twice (1, 3) (or more)."}));
}

TEST_F(KernSynthetic, FeatureArrayListsEveryUseOfALookupInOrder) {
  TAbstractFeatureSetLookup& single = Features().AddLookup(11);
  TAbstractFeatureSetLookup& pairs = Features().AddLookup(2);
  TAbstractFeatureSetLookup& three = Features().AddLookup(2);
  TAbstractFeatureSetLookup& adjust = Features().AddLookup(1);
  TOpenTypeFeatureScript& latn = Features().Scripts().ForceByEnum(LayoutTag("latn"));
  // The other language system comes first in the list: the default one is still visited first.
  AddFeature(latn.ForceLanguage(LayoutTag("TRK ")), "kern", {&three});
  AddFeature(latn.ForceLanguage(0), "liga", {&single});
  AddFeature(latn.ForceLanguage(0), "kern", {&three, &pairs, &adjust});
  TOpenTypeFeatureScript& cyrl = Features().Scripts().ForceByEnum(LayoutTag("cyrl"));
  AddFeature(cyrl.ForceLanguage(0), "kern", {&pairs});

  // Writes each entry as script/language/feature/lookup id, so one list shows both which uses
  // remain and their order.
  auto uses = [](const TOpenTypeFeatureArray& aArray) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < aArray.Entries().Count(); ++i) {
      const TOpenTypeFeatureArrayEntry& e = aArray.Entries().Items(i);
      out.push_back(ScriptTagToText(e.Script->Tag()) + "/" +
                    (e.Language->IsDefault() ? std::string("dflt") : ScriptTagToText(e.Language->Tag())) + "/" +
                    e.Feature->Tag().Tag() + "/" + std::to_string(e.Lookup->Id234()));
    }
    return out;
  };
  // The expected texts contain lookup ids, so the ids have to be set first. They follow the order
  // of creation: single 0, pairs 1, three 2, adjust 3.
  Features().RebuildIds();
  using TUses = std::vector<std::string>;
  TOpenTypeFeatureArray array(Features());
  // Lookups come in the order the feature lists them, not by id: the default "kern" of latn gives
  // 2, 1, 3. Lookups 2 and 1 appear again under TRK and cyrl, since the array holds uses, not
  // distinct lookups.
  EXPECT_EQ(uses(array), (TUses{"latn/dflt/liga/0", "latn/dflt/kern/2", "latn/dflt/kern/1", "latn/dflt/kern/3",
                                "latn/TRK /kern/2", "cyrl/dflt/kern/1"}));
  EXPECT_TRUE(array.LookupExists(adjust));
  EXPECT_EQ(array.DumpToString(), "");

  struct TCase {
    const char* Name;
    std::function<void(TOpenTypeFeatureArray&)> Filter;
    TUses Uses;
  };
  // Each filter is run against the six uses above. Removing duplicates, for example, drops
  // latn/TRK /kern/2 and cyrl/dflt/kern/1, as both lookups were already met under latn/dflt. The
  // filters by kind touch only their own table: keeping GSUB kind 12 removes the one GSUB lookup,
  // of kind 11, and leaves all GPOS uses.
  const TCase cases[] = {
      {"duplicates: the first use stays", [](auto& a) { a.RemoveDuplicateLookups(); },
       {"latn/dflt/liga/0", "latn/dflt/kern/2", "latn/dflt/kern/1", "latn/dflt/kern/3"}},
      {"one feature", [](auto& a) { a.RemoveAllFeaturesExcept(Tag("liga").Signature); }, {"latn/dflt/liga/0"}},
      {"no GSUB", [](auto& a) { a.RemoveGSUB(); },
       {"latn/dflt/kern/2", "latn/dflt/kern/1", "latn/dflt/kern/3", "latn/TRK /kern/2", "cyrl/dflt/kern/1"}},
      {"no GPOS", [](auto& a) { a.RemoveGPOS(); }, {"latn/dflt/liga/0"}},
      {"GPOS pairs and all GSUB", [](auto& a) { a.RemoveAllGPOSLookupsExcept(2); },
       {"latn/dflt/liga/0", "latn/dflt/kern/2", "latn/dflt/kern/1", "latn/TRK /kern/2", "cyrl/dflt/kern/1"}},
      {"GSUB of another kind only, all GPOS", [](auto& a) { a.RemoveAllGSUBLookupsExcept(12); },
       {"latn/dflt/kern/2", "latn/dflt/kern/1", "latn/dflt/kern/3", "latn/TRK /kern/2", "cyrl/dflt/kern/1"}},
      {"without GPOS pairs", [](auto& a) { a.RemoveGPOSLookupType(2); }, {"latn/dflt/liga/0", "latn/dflt/kern/3"}},
      {"without GSUB singles", [](auto& a) { a.RemoveGSUBLookupType(11); },
       {"latn/dflt/kern/2", "latn/dflt/kern/1", "latn/dflt/kern/3", "latn/TRK /kern/2", "cyrl/dflt/kern/1"}},
  };
  for (const TCase& c : cases) {
    // A filter shortens the array it is called on but not the model, so each case starts from a
    // newly built, full list.
    TOpenTypeFeatureArray filtered(Features());
    c.Filter(filtered);
    EXPECT_EQ(uses(filtered), c.Uses) << c.Name;
  }
  // Update sees the model as it is now.
  latn.Languages().Clear();
  // The entries point into the model, so after a language is removed the array must be updated
  // before it is read again.
  array.Update();
  // Six uses less the one under TRK. The default language is not part of Languages(), so clearing
  // that list leaves its uses in place.
  EXPECT_EQ(array.Entries().Count(), 5);
  array.RemoveGPOS();
  // The lookup is still in the feature set. LookupExists answers for the array's remaining entries
  // only.
  EXPECT_FALSE(array.LookupExists(adjust));
}

// --- The import's kerning stage on real fonts -----------------------------------------------------

// Every pair of the table, as text: "ck cy ca ...".
std::string TextOfPairs(TFontContainer& aFont, const TGPOSPairLookupSub& aSub) {
  std::string text;
  auto append = [&](const TGlyphClass& aClass) {
    // Only the class's primary glyph is written, which is the whole class for pairs converted from
    // a table, where each class holds one glyph.
    const int32_t cp = aClass.PrimaryGlyph().FirstCodePoint();
    // Above the space and below 0x80, a code point is a single byte of UTF-8, so the cast to char
    // keeps it whole. The space itself is ruled out because it separates the pairs.
    EXPECT_GT(cp, 0x20);
    EXPECT_LT(cp, 0x80);
    text += char(cp);
  };
  for (const TGPOSPair* pair : aSub.Items().Values()) {
    if (!text.empty())
      text += ' ';
    append(*pair->ClassFirst);
    append(*pair->ClassSecond);
  }
  (void)aFont;
  return text;
}

TEST(KernImport, AKernOnlyFontGetsTheKernFeatureAndShapesAsHbShape) {
  QV_CORPUS_FILE(file, "fonts-allerta", kAllerta);
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  // These options have to be set before ImportFromFile, which does its work in that one call.
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  EXPECT_TRUE(importer.LegacyKern());

  TOpenTypeFeatureSet& features = font->FeatureSet();
  ASSERT_EQ(features.Lookups().Count(), 1);
  TAbstractFeatureSetLookup& lookup = features.Lookups().Items(0);
  EXPECT_EQ(lookup.Name(), kConverted);
  ASSERT_EQ(lookup.SubTables().Count(), 1);
  const auto& sub = dynamic_cast<const TGPOSPairLookupSub&>(lookup.SubTables().Items(0));
  EXPECT_EQ(sub.Items().Count(), 65);
  ASSERT_EQ(features.Scripts().Count(), 1);
  TOpenTypeFeatureScript& latn = features.Scripts().Items(0);
  EXPECT_EQ(latn.Tag(), LayoutTag("latn"));
  EXPECT_EQ(latn.Languages().Count(), 0);
  ASSERT_NE(latn.DefaultLanguage(), nullptr);
  ASSERT_EQ(latn.DefaultLanguage()->Features().Count(), 1);
  const TOpenTypeFeature& kern = latn.DefaultLanguage()->Features().Items(0);
  EXPECT_EQ(kern.Tag(), Tag("kern"));
  EXPECT_EQ(kern.Name(), kConverted);
  ASSERT_EQ(kern.Lookups().Count(), 1);
  // Compares addresses: the feature must refer to the set's own lookup, not to a copy of it.
  EXPECT_EQ(&kern.Lookups().Items(0), &lookup);

  // Each glyph stands where hb-shape puts it from the same kern table.
  const std::string text = TextOfPairs(*font, sub) + " AVATAR Type Wave";
  const auto ours = ShapeOurs(*font, text);
  EXPECT_EQ(ours.Scripts, std::vector<std::string>{"latn"});
  const auto theirs = ShapeHb(file, text);
  EXPECT_EQ(ours.Glyphs, theirs.Glyphs);
  EXPECT_EQ(ours.End, theirs.End);
  // Guards the comparison above: if the text had no kerned pairs, both sides would agree even with
  // kerning missing.
  EXPECT_NE(ours.Glyphs, ShapeHb(file, text, "-kern").Glyphs);
  // The developer tool shapes the same.
  const auto probe = shapingtest::ShapeProbe(QV_ENGINE_PROBE, file, text);
  EXPECT_EQ(probe.Glyphs, theirs.Glyphs);
  EXPECT_EQ(probe.End, theirs.End);
}

TEST(KernImport, AFontWithGPOSKerningKeepsOnlyThatAndExportsItsKernTable) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  // True here as well, although nothing is converted, so the flag alone does not tell that the
  // converted lookup exists.
  EXPECT_TRUE(importer.LegacyKern());
  TOpenTypeFeatureSet& features = font->FeatureSet();
  EXPECT_EQ(features.Lookups().FindByName(kConverted), nullptr);
  EXPECT_EQ(features.Features().FindByName(kConverted), nullptr);

  // The GPOS pair kerning written as a kern table is the font's own.
  TTableKern kern;
  TKerningConverter().GPOSToKern(features, kern);
  EXPECT_EQ(kern.Count(), 2727);
  TMemoryStream bytes;
  kern.SaveToStream(bytes);
  const auto written = ::qv::testing::ScratchDir("kern") / "DejaVuSans.kern";
  bytes.SaveToFile(written.string());
  // Starts at a failing value, so a run that never sets the code cannot pass for a success.
  int code = -1;
  const std::string report =
      ::qv::testing::RunProgram({"/usr/bin/python3", kFixtures, "same-kern", file.string(), written.string()}, &code);
  EXPECT_EQ(code, 0) << report;
  // Checks both counts in the report besides the exit code, so the script must have read all 2727
  // pairs from each side.
  EXPECT_NE(report.find("2727 pairs, the font's kern table 2727;"), std::string::npos) << report;
}

// Which kern subtables become horizontal kerning, on copies of a kern-only
// font whose one subtable has another coverage: the same as hb-shape, but a
// cross-stream subtable, which hb-shape turns into vertical offsets, gives
// nothing here.
TEST(KernImport, SubtableCoverageDecidesWhatBecomesKerning) {
  QV_CORPUS_FILE(file, "fonts-allerta", kAllerta);
  const auto dir = ::qv::testing::ScratchDir("coverage");
  const std::string text = "fo Wa AVATAR ck Yo";
  struct TCase {
    const char* Name;
    int Coverage;
    int32_t Pairs;
  };
  // Coverage is a set of bits: 1 horizontal, 2 minimum, 4 cross-stream, 8 override. So 5 is
  // horizontal plus cross-stream and 9 is horizontal plus override. Pairs are expected only where
  // bit 1 is set and bit 4 is not.
  const TCase cases[] = {{"horizontal", 1, 65}, {"vertical", 0, 0}, {"horizontal minimum", 3, 65},
                         {"horizontal cross-stream", 5, 0}, {"vertical cross-stream", 4, 0},
                         {"horizontal override", 9, 65}};
  for (const TCase& c : cases) {
    // The coverage value in the name gives each case its own file.
    const auto copy = dir / ("allerta-" + std::to_string(c.Coverage) + ".otf");
    ::qv::testing::RunProgram(
        {"/usr/bin/python3", kFixtures, "coverage", file.string(), copy.string(), std::to_string(c.Coverage)});
    auto font = ImportReadOnly(copy);
    // A table without horizontal pairs is empty, and the import drops empty tables.
    TAbstractFeatureSetLookup* lookup = font->FeatureSet().Lookups().FindByName(kConverted);
    // A missing lookup counts as 0 pairs, so the check holds whether an empty result was dropped
    // or left as an empty subtable.
    EXPECT_EQ(lookup ? lookup->SubTables().Items(0).GetItemCount() : 0, c.Pairs) << c.Name;
    EXPECT_EQ(font->FeatureSet().Scripts().Count(), c.Pairs ? 1 : 0) << c.Name;
    const auto ours = ShapeOurs(*font, text);
    if (c.Coverage == 5) {
      // hb-shape moves the glyphs up instead; along the line nothing changes.
      const auto theirs = ShapeHb(copy, text);
      // Stops the test on a mismatch, since the loop below uses one index for both lists.
      ASSERT_EQ(ours.Glyphs.size(), theirs.Glyphs.size());
      for (size_t i = 0; i < ours.Glyphs.size(); ++i)
        EXPECT_EQ(ours.Glyphs[i].X, theirs.Glyphs[i].X) << c.Name << " " << i;
      EXPECT_NE(ours.Glyphs, theirs.Glyphs) << c.Name;
      // With kerning turned off, hb-shape must give exactly our glyphs, which shows that the
      // cross-stream values had no effect here in either direction.
      EXPECT_EQ(ours.Glyphs, ShapeHb(copy, text, "-kern").Glyphs) << c.Name;
    } else {
      EXPECT_EQ(ours.Glyphs, ShapeHb(copy, text).Glyphs) << c.Name;
    }
  }
}

} // namespace
} // namespace kernconverter_test
} // namespace
} // namespace qv::fontengine
