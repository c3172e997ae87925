// The subtables' glyph indexes: a model edited between two walks is matched
// as edited (classes, values, item order, new items), and a class holding a
// glyph object that is not its font's glyph at its index is matched by
// object, as without an index; pair kerning through its index matches the
// pairs tried one by one; a segment's kept glyphs take the glyphs that
// substitutions bring in; the items found by glyph object are the plain
// scan's; a substitute's code point is its glyph's in each walk; what a
// single substitution remembers of a glyph follows the model; a glyph's
// place among indexed glyphs is found across the words of bits.
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gsubsingle.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/unicodescripts.h"
#include "foundation/rtl/unicode.h"
#include "fontengine/tests/shaping_compare.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::fontengine {
namespace {
namespace glyphindex_test {
namespace {

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class GlyphIndexDejaVu : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
    Font = shapingtest::ImportReadOnly(file);
  }
  TGlyphContainer& Glyph(int32_t aCodepoint) {
    TGlyphContainer* glyph = nullptr;
    EXPECT_TRUE(Font->GlyphByCodepoint(aCodepoint, glyph));
    return *glyph;
  }
  TGlyphClass& Single(int32_t aCodepoint) { return Font->FeatureSet().GlyphClasses().ForceByGlyph(Glyph(aCodepoint)); }
  TGPOSPair& AddPair(TGPOSPairLookupSub& aSub, TGlyphClass& aFirst, TGlyphClass& aSecond, int16_t aValue) {
    TOpenTypeFeatureSet& model = Font->FeatureSet();
    TGPOSPair& pair = aSub.Items().Add(std::make_unique<TGPOSPair>(model, &aFirst, &aSecond));
    pair.LayersFirst().SetEmpty();
    pair.LayersSecond().SetEmpty();
    pair.LayersFirst().DefaultMaster()->Value().XAdvance = aValue;
    return pair;
  }
  // The x advance the lookup gives the first glyph, walking the text once.
  int32_t Kerned(TAbstractFeatureSetLookup& aLookup, const char* aText) {
    TGlyphRun run(*Font);
    run.AddString(aText, *Font->FontMasters().DefaultMaster());
    aLookup.ApplyToRunFull(run.Items(0), 0);
    return run.Items(0).Items(0).XAdvance();
  }
  std::string Substituted(TAbstractFeatureSetLookup& aLookup, const char* aText) {
    TGlyphRun run(*Font);
    run.AddString(aText, *Font->FontMasters().DefaultMaster());
    aLookup.ApplyToRunFull(run.Items(0), 0);
    return run.Items(0).Items(0).GlyphName();
  }

  std::unique_ptr<TFontContainer> Font;
};

TEST_F(GlyphIndexDejaVu, AnEditedModelIsMatchedAsEdited) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 2);
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  TGlyphClass& firsts = model.GlyphClasses().ForceByName("Firsts");
  firsts.AddUniqueByGlyph(Glyph('A'));
  TGlyphClass& seconds = model.GlyphClasses().ForceByName("Seconds");
  seconds.AddUniqueByGlyph(Glyph('W'));
  AddPair(sub, Single('A'), Single('V'), -60);
  AddPair(sub, firsts, seconds, -25);
  EXPECT_EQ(Kerned(*lookup, "AV"), -60);
  EXPECT_EQ(Kerned(*lookup, "AW"), -25);
  EXPECT_EQ(Kerned(*lookup, "BW"), 0);
  // A glyph added to a class.
  firsts.AddUniqueByGlyph(Glyph('B'));
  EXPECT_EQ(Kerned(*lookup, "BW"), -25);
  // A pair without values takes no glyph pair.
  sub.Items().Items(0).LayersFirst().Clear();
  EXPECT_EQ(Kerned(*lookup, "AV"), 0);
  // A new pair, and the pairs' order: the first one that matches applies.
  AddPair(sub, Single('B'), Single('W'), -99);
  EXPECT_EQ(Kerned(*lookup, "BW"), -25);
  sub.Items().Exchange(1, 2);
  EXPECT_EQ(Kerned(*lookup, "BW"), -99);
  // Another class in a pair.
  sub.Items().Items(2).ClassSecond = &Single('V');
  EXPECT_EQ(Kerned(*lookup, "AW"), 0);
  EXPECT_EQ(Kerned(*lookup, "AV"), -25);

  // A single substitution likewise: its input class grows, an item goes.
  auto single = CreateLookupOfKind(model, 11);
  auto& subst = dynamic_cast<TGSUBSingleLookupSub&>(single->AddSubTable());
  TGlyphClass& from = model.GlyphClasses().ForceByName("From");
  from.AddUniqueByGlyph(Glyph('a'));
  TGlyphClass& to = model.GlyphClasses().ForceByName("To");
  to.AddUniqueByGlyph(Glyph('b'));
  subst.AddItem({&from}, {&to});
  EXPECT_EQ(Substituted(*single, "a"), "b");
  EXPECT_EQ(Substituted(*single, "c"), "c");
  from.AddUniqueByGlyph(Glyph('c'));
  EXPECT_EQ(Substituted(*single, "c"), "b");
  subst.Items().Delete(0);
  EXPECT_EQ(Substituted(*single, "a"), "a");
}

TEST_F(GlyphIndexDejaVu, AGlyphObjectOutsideTheFontIsMatchedByObject) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 2);
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  // A stray glyph object that carries A's index is not A.
  TGlyphContainer stray(*Font, "stray", Glyph('A').GlyphIndex());
  TGlyphClass& strays = model.GlyphClasses().ForceByName("Strays");
  strays.Glyphs().Add(stray);
  AddPair(sub, strays, Single('V'), -33);
  AddPair(sub, Single('A'), Single('V'), -60);
  EXPECT_EQ(Kerned(*lookup, "AV"), -60);

  auto single = CreateLookupOfKind(model, 11);
  auto& subst = dynamic_cast<TGSUBSingleLookupSub&>(single->AddSubTable());
  TGlyphClass& to = model.GlyphClasses().ForceByName("To");
  to.AddUniqueByGlyph(Glyph('b'));
  subst.AddItem({&strays}, {&to});
  EXPECT_EQ(Substituted(*single, "A"), "A");
  // The stray object itself, in a run, is found.
  TGlyphRun run(*Font);
  run.AddGlyph(stray, *Font->FontMasters().DefaultMaster());
  single->ApplyToRunFull(run.Items(0), 0);
  EXPECT_EQ(run.Items(0).Items(0).GlyphName(), "b");
  strays.Glyphs().Clear();
}

// Kerning through the index against the pairs tried one by one in list
// order, for every neighbouring glyph pair of a run: overlapping classes
// (the first listed pair wins, pairs without values take nothing), a table
// too large to hold whole, and values edited between two walks.
class PairIndexDejaVu : public GlyphIndexDejaVu {
protected:
  // The x advance of the first usable pair, in list order, that holds the two glyphs.
  static int32_t Scanned(const TGPOSPairLookupSub& aSub, const TGlyphContainer& aFirst, const TGlyphContainer& aSecond) {
    for (const TGPOSPair* pair : aSub.Items().Values())
      if (pair->LayersFirst().Count() > 0 && pair->LayersSecond().Count() > 0 && pair->ClassFirst->ContainsGlyph(aFirst) &&
          pair->ClassSecond->ContainsGlyph(aSecond))
        return pair->LayersFirst().DefaultMaster()->Value().XAdvance;
    return 0;
  }
  void ExpectAsScanned(TAbstractFeatureSetLookup& aLookup, const TGPOSPairLookupSub& aSub,
                       const std::vector<TGlyphContainer*>& aGlyphs) {
    // With the trace and without: the values are made apart for each.
    for (const bool trace : {true, false}) {
      TGlyphRun run(*Font);
      run.SetTraceRecording(trace);
      for (TGlyphContainer* glyph : aGlyphs)
        run.AddGlyph(*glyph, *Font->FontMasters().DefaultMaster());
      ASSERT_EQ(run.Count(), 1);
      TScriptSegment& segment = run.Items(0);
      ASSERT_EQ(segment.Count(), int32_t(aGlyphs.size()));
      aLookup.ApplyToRunFull(segment, 0);
      int32_t kerned = 0;
      for (size_t i = 0; i + 1 < aGlyphs.size(); ++i) {
        const int32_t expected = Scanned(aSub, *aGlyphs[i], *aGlyphs[i + 1]);
        EXPECT_EQ(segment.Items(int32_t(i)).XAdvance(), expected)
            << aGlyphs[i]->Name() << " " << aGlyphs[i + 1]->Name() << " trace " << trace;
        kerned += expected != 0 ? 1 : 0;
      }
      EXPECT_GT(kerned, 0);
    }
  }
  TGlyphClass& Class(const char* aName, const char* aCodepoints) {
    TGlyphClass& cls = Font->FeatureSet().GlyphClasses().ForceByName(aName);
    for (const char* c = aCodepoints; *c; ++c)
      cls.AddUniqueByGlyph(Glyph(*c));
    return cls;
  }
};

TEST_F(PairIndexDejaVu, KernsAsThePairsTriedInOrder) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 2);
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  // Glyph pairs only: a first glyph no pair lists lets the glyph pass.
  sub.PairPosFormat1 = true;
  AddPair(sub, Single('A'), Single('V'), -60);
  AddPair(sub, Class("F1", "ABC"), Class("S1", "VW"), -25);
  AddPair(sub, Class("F2", "B"), Class("S2", "VWY"), -40);
  AddPair(sub, Class("F3", "AC"), Class("S3", "Y"), -10);
  AddPair(sub, Class("F4", "CD"), Class("S4", "WX"), -77).LayersFirst().Clear();
  AddPair(sub, Class("F5", "D"), Class("S5", "XW"), -5);
  AddPair(sub, Class("F6", "ABCD"), Class("S6", "VWXY"), -1);
  std::vector<TGlyphContainer*> glyphs;
  for (const char* first = "ABCDE"; *first; ++first)
    for (const char* second = "VWXYZ"; *second; ++second) {
      glyphs.push_back(&Glyph(*first));
      glyphs.push_back(&Glyph(*second));
    }
  ExpectAsScanned(*lookup, sub, glyphs);

  // A value edited after a walk is what the next walk takes.
  sub.Items().Items(0).LayersFirst().DefaultMaster()->Value().XAdvance = -61;
  sub.Items().Items(2).LayersFirst().DefaultMaster()->Value().XAdvance = -41;
  ExpectAsScanned(*lookup, sub, glyphs);
  // The same run walked again after an edit: its new value adds to the one
  // the first walk gave.
  for (const bool trace : {true, false}) {
    TGlyphRun run(*Font);
    run.SetTraceRecording(trace);
    run.AddString("AV", *Font->FontMasters().DefaultMaster());
    TGPOSValueLayerMasterPrimary& value = *sub.Items().Items(0).LayersFirst().DefaultMaster();
    value.Value().XAdvance = -61;
    lookup->ApplyToRunFull(run.Items(0), 0);
    EXPECT_EQ(run.Items(0).Items(0).XAdvance(), -61) << trace;
    value.Value().XAdvance = -70;
    lookup->ApplyToRunFull(run.Items(0), 0);
    EXPECT_EQ(run.Items(0).Items(0).XAdvance(), -131) << trace;
  }
}

TEST_F(PairIndexDejaVu, KernsThroughATableTooLargeToHoldWhole) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 2);
  auto& sub = dynamic_cast<TGPOSPairLookupSub&>(lookup->AddSubTable());
  sub.PairPosFormat1 = true;
  // 300 first glyphs with a second glyph each, and a class pair over many
  // of both behind them: 300 rows by 300 columns. Latin letters all, so
  // that the run is one segment.
  constexpr int32_t kPairs = 300;
  std::vector<TGlyphContainer*> latin;
  for (int32_t cp = 'A'; cp < 0x2000 && latin.size() < 2 * kPairs; ++cp) {
    TGlyphContainer* glyph = nullptr;
    if (Font->GlyphByCodepoint(cp, glyph) && glyph && UnicodeScripts().GetScript(cp) == ScriptTagFromText("latn") &&
        std::find(latin.begin(), latin.end(), glyph) == latin.end())
      latin.push_back(glyph);
  }
  ASSERT_EQ(latin.size(), size_t(2 * kPairs));
  auto first = [&](int32_t k) -> TGlyphContainer& { return *latin[size_t(k)]; };
  auto second = [&](int32_t k) -> TGlyphContainer& { return *latin[size_t(kPairs + k)]; };
  TGlyphClass& firsts = model.GlyphClasses().ForceByName("Firsts");
  TGlyphClass& seconds = model.GlyphClasses().ForceByName("Seconds");
  for (int32_t k = 0; k < kPairs; ++k) {
    AddPair(sub, model.GlyphClasses().ForceByGlyph(first(k)), model.GlyphClasses().ForceByGlyph(second(k)),
            int16_t(-1 - k % 90));
    if (k % 3 == 0) {
      firsts.AddUniqueByGlyph(first(k));
      seconds.AddUniqueByGlyph(second((k * 7) % kPairs));
    }
  }
  AddPair(sub, firsts, seconds, -99);
  std::vector<TGlyphContainer*> glyphs;
  for (int32_t k = 0; k < kPairs; ++k) {
    glyphs.push_back(&first(k));
    glyphs.push_back(&second(k % 5 == 0 ? k : (k * 7) % kPairs));
  }
  ExpectAsScanned(*lookup, sub, glyphs);
}

// The glyphs a walk meets are more than the set keeps by object: a glyph
// pushed out of its place still counts for whether the walk can start
// anywhere, and is never passed by as one that starts nothing.
TEST_F(GlyphIndexDejaVu, AWalksGlyphSetLosesNoStartingGlyph) {
  ASSERT_GT(Font->Count(), 2000);
  for (int32_t start : {0, 1, 999, 1999}) {
    TSegmentGlyphs glyphs;
    for (int32_t i = 0; i < 2000; ++i)
      glyphs.Add(Font->Glyphs(i));
    TGlyphBits starts;
    std::vector<uint64_t> word(size_t(start) / 64 + 1, 0);
    word.back() = uint64_t{1} << (start % 64);
    starts.Add(word);
    EXPECT_TRUE(glyphs.AnyIn(starts)) << start;
    glyphs.SetStarts(starts);
    int32_t passed = 0;
    for (int32_t i = 0; i < 2000; ++i)
      passed += glyphs.MayStart(Font->Glyphs(i)) ? 0 : 1;
    EXPECT_TRUE(glyphs.MayStart(Font->Glyphs(start))) << start;
    // Most glyphs that start nothing are passed by.
    EXPECT_GT(passed, 100) << start;
    // A glyph the walk did not meet at first may start anything.
    EXPECT_TRUE(glyphs.MayStart(Font->Glyphs(2500)));
  }
  TSegmentGlyphs none;
  none.Add(Font->Glyphs(5));
  TGlyphBits other;
  other.Add({uint64_t{1} << 6});
  EXPECT_FALSE(none.AnyIn(other));
}

// A walk over a few hundred distinct glyphs, as a font with many joining
// forms brings: however their objects' addresses fall, every glyph met that
// starts nothing is passed by, and only the starting one and a glyph not met
// stop the walk.
TEST_F(GlyphIndexDejaVu, AWalksGlyphSetPassesEveryGlyphMetThatStartsNothing) {
  for (const int32_t count : {2, 100, 400}) {
    TSegmentGlyphs glyphs;
    for (int32_t i = 0; i < count; ++i)
      glyphs.Add(Font->Glyphs(i * 3));
    TGlyphBits starts;
    starts.Add({uint64_t{1} << 3});
    glyphs.SetStarts(starts);
    int32_t stops = 0;
    for (int32_t i = 0; i < count; ++i)
      stops += glyphs.MayStart(Font->Glyphs(i * 3)) ? 1 : 0;
    EXPECT_EQ(stops, 1) << count;
    EXPECT_TRUE(glyphs.MayStart(Font->Glyphs(3))) << count;
    EXPECT_TRUE(glyphs.MayStart(Font->Glyphs(1))) << count;
  }
}

// A text of many distinct glyphs: a substitution of the first one of them
// still applies, and only there.
TEST_F(GlyphIndexDejaVu, AWalkOverManyGlyphsFindsItsOneStart) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  std::string text;
  std::vector<int32_t> codes;
  for (int32_t cp = 0x100; cp < 0x2000 && codes.size() < 1200; ++cp) {
    TGlyphContainer* glyph = nullptr;
    if (Font->GlyphByCodepoint(cp, glyph) && glyph && UnicodeScripts().GetScript(cp) == ScriptTagFromText("latn")) {
      codes.push_back(cp);
      text += Utf32ToUtf8(std::u32string(1, char32_t(cp)));
    }
  }
  ASSERT_GT(codes.size(), 600u);
  auto single = CreateLookupOfKind(model, 11);
  auto& subst = dynamic_cast<TGSUBSingleLookupSub&>(single->AddSubTable());
  TGlyphClass& from = model.GlyphClasses().ForceByName("From");
  from.AddUniqueByGlyph(Glyph(codes.front()));
  TGlyphClass& to = model.GlyphClasses().ForceByName("To");
  to.AddUniqueByGlyph(Glyph('b'));
  subst.AddItem({&from}, {&to});
  TGlyphRun run(*Font);
  run.AddString(text, *Font->FontMasters().DefaultMaster());
  ASSERT_EQ(run.Count(), 1);
  single->ApplyToRunFull(run.Items(0), 0);
  EXPECT_EQ(run.Items(0).Items(0).GlyphName(), "b");
  EXPECT_EQ(run.Items(0).Items(1).GlyphName(), Glyph(codes[1]).Name());
}

// While a segment keeps its glyphs, the glyph a substitution brings in is one
// a later lookup's walk starts at, and the glyphs it passes by stay passed:
// 'a' becomes 'b' and then 'c', the 'x' between them stays.
TEST_F(GlyphIndexDejaVu, AKeptGlyphSetTakesTheGlyphsSubstitutionsBringIn) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto substitution = [&](int32_t aFrom, int32_t aTo) {
    auto lookup = CreateLookupOfKind(model, 11);
    auto& sub = dynamic_cast<TGSUBSingleLookupSub&>(lookup->AddSubTable());
    sub.AddItem({&Single(aFrom)}, {&Single(aTo)});
    return lookup;
  };
  auto first = substitution('a', 'b');
  auto second = substitution('b', 'c');
  TGlyphRun run(*Font);
  run.AddString("xaxxa", *Font->FontMasters().DefaultMaster());
  TScriptSegment& segment = run.Items(0);
  EXPECT_EQ(segment.KeptGlyphs(), nullptr);
  {
    const TScriptSegment::TKeepGlyphs kept(segment);
    ASSERT_NE(segment.KeptGlyphs(), nullptr);
    first->ApplyToRunFull(segment, 0);
    second->ApplyToRunFull(segment, 0);
  }
  EXPECT_EQ(segment.KeptGlyphs(), nullptr);
  std::string names;
  for (int32_t i = 0; i < segment.Count(); ++i)
    names += segment.Items(i).GlyphName() + " ";
  EXPECT_EQ(names, "x c x x c ");
}

// The items found by glyph object are the ones asking every class by object
// finds, in item order with the first position, for glyphs held by several
// classes, twice by one, by none, and by a stray object that carries another
// glyph's index; a class edited after the table was built is matched as
// edited once the table is built again.
TEST_F(GlyphIndexDejaVu, ItemsByObjectAreThePlainScans) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  TGlyphContainer stray(*Font, "stray", Glyph('A').GlyphIndex());
  auto make = [&](const char* aName, std::vector<TGlyphContainer*> aGlyphs) -> TGlyphClass& {
    TGlyphClass& cls = model.GlyphClasses().ForceByName(aName);
    for (TGlyphContainer* glyph : aGlyphs)
      cls.Glyphs().Add(*glyph);
    return cls;
  };
  TGlyphClass& ab = make("AB", {&Glyph('A'), &Glyph('B')});
  TGlyphClass& twice = make("Twice", {&Glyph('C'), &Glyph('B'), &Glyph('B')});
  TGlyphClass& strays = make("Strays", {&stray, &Glyph('C')});
  std::vector<const TGlyphClass*> classes = {&ab, nullptr, &twice, &strays, &ab};
  std::vector<TGlyphContainer*> probes = {&Glyph('A'), &Glyph('B'), &Glyph('C'), &Glyph('D'), &stray};
  for (int32_t i = 0; i < 300; ++i)
    probes.push_back(&Font->Glyphs(i));
  auto scan = [&](const TGlyphContainer& aGlyph) {
    std::vector<std::pair<int32_t, int32_t>> found;
    for (size_t item = 0; item < classes.size(); ++item)
      if (classes[item])
        if (const int32_t position = classes[item]->Glyphs().IndexOf(aGlyph); position >= 0)
          found.emplace_back(int32_t(item), position);
    return found;
  };
  auto check = [&](const char* aStage) {
    TGlyphObjectItems table;
    table.Build(classes);
    for (const TGlyphContainer* glyph : probes) {
      std::vector<std::pair<int32_t, int32_t>> found;
      for (const TGlyphItem& item : table.Items(*glyph))
        found.emplace_back(item.Item, item.Position);
      EXPECT_EQ(found, scan(*glyph)) << aStage << " " << glyph->Name();
    }
  };
  check("built");
  // The expected finds themselves, for the glyphs that matter.
  TGlyphObjectItems table;
  table.Build(classes);
  const struct {
    TGlyphContainer* Glyph;
    std::vector<std::pair<int32_t, int32_t>> Items;
  } cases[] = {{&Glyph('A'), {{0, 0}, {4, 0}}},
               {&Glyph('B'), {{0, 1}, {2, 1}, {4, 1}}},
               {&Glyph('C'), {{2, 0}, {3, 1}}},
               {&Glyph('D'), {}},
               {&stray, {{3, 0}}}};
  for (const auto& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> found;
    for (const TGlyphItem& item : table.Items(*c.Glyph))
      found.emplace_back(item.Item, item.Position);
    EXPECT_EQ(found, c.Items) << c.Glyph->Name();
  }
  // An edit the old table does not know: D joins a class, A leaves one.
  ab.Glyphs().Delete(0);
  twice.Glyphs().Add(Glyph('D'));
  EXPECT_EQ(table.Items(Glyph('D')).size(), 0u);
  check("edited");
  classes = {};
  check("empty");
  strays.Glyphs().Clear();
}

// A substitute's code point and Unicode data are the ones its glyph has in
// the walk that puts it in: the same glyph twice in a walk, and a glyph
// whose code points changed between two walks.
TEST_F(GlyphIndexDejaVu, ASubstitutesCodePointIsItsGlyphsInEachWalk) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 11);
  auto& sub = dynamic_cast<TGSUBSingleLookupSub&>(lookup->AddSubTable());
  sub.AddItem({&Single('a')}, {&Single('b')});
  TGlyphContainer& b = Glyph('b');
  auto walk = [&](std::vector<int32_t>& aCodepoints) {
    TGlyphRun run(*Font);
    run.AddString("axa", *Font->FontMasters().DefaultMaster());
    lookup->ApplyToRunFull(run.Items(0), 0);
    aCodepoints.clear();
    for (int32_t i = 0; i < run.Items(0).Count(); ++i) {
      const TGlyphPositioning& entry = run.Items(0).Items(i);
      const int32_t cp = entry.OriginalCodepoint();
      EXPECT_EQ(entry.UnicodeMapping(), cp >= 0 ? UnicodeNames().GetUnicodeCodePointInfo(cp) : nullptr) << i;
      aCodepoints.push_back(cp);
    }
  };
  const struct {
    std::vector<int32_t> Mapped, Expected;
  } cases[] = {{{'b'}, {'b', 'x', 'b'}},
               {{0x2022}, {0x2022, 'x', 0x2022}},
               {{}, {-1, 'x', -1}},
               {{0xE000, 'b'}, {'b', 'x', 'b'}}};
  for (const auto& c : cases) {
    b.CodePoints().Clear();
    for (const int32_t cp : c.Mapped)
      b.CodePoints().AddUnique(cp);
    std::vector<int32_t> codepoints;
    walk(codepoints);
    EXPECT_EQ(codepoints, c.Expected) << c.Mapped.size();
  }
}

// What a single substitution's subtable makes of a glyph is remembered
// through a walk: each subtable keeps its own answer (also "nothing") for
// the same glyph, every entry of the glyph takes the plain scan's
// substitute, and an item added between two walks is matched in the next.
TEST_F(GlyphIndexDejaVu, ASingleSubstitutionsAnswersFollowTheModel) {
  TOpenTypeFeatureSet& model = Font->FeatureSet();
  auto lookup = CreateLookupOfKind(model, 11);
  auto& first = dynamic_cast<TGSUBSingleLookupSub&>(lookup->AddSubTable());
  auto& second = dynamic_cast<TGSUBSingleLookupSub&>(lookup->AddSubTable());
  first.AddItem({&Single('a')}, {&Single('b')});
  second.AddItem({&Single('a')}, {&Single('e')});
  second.AddItem({&Single('c')}, {&Single('d')});
  auto walk = [&] {
    TGlyphRun run(*Font);
    run.AddString("acxac", *Font->FontMasters().DefaultMaster());
    lookup->ApplyToRunFull(run.Items(0), 0);
    std::string names;
    for (int32_t i = 0; i < run.Items(0).Count(); ++i)
      names += run.Items(0).Items(i).GlyphName() + " ";
    return names;
  };
  EXPECT_EQ(walk(), "b d x b d ");
  // The last matching item of a subtable wins.
  first.AddItem({&Single('a')}, {&Single('f')});
  first.AddItem({&Single('x')}, {&Single('y')});
  EXPECT_EQ(walk(), "f d y f d ");
  first.Items().Delete(2);
  first.Items().Delete(1);
  EXPECT_EQ(walk(), "b d x b d ");
}

// A glyph's place among ascending glyph indexes, across the words of bits.
TEST(GlyphRank, FindsEachGlyphsPlaceAcrossWords) {
  TGlyphRank rank;
  rank.Build({0, 5, 63, 64, 65, 127, 128, 1000});
  const struct {
    int32_t Glyph, Place;
  } cases[] = {{0, 0},   {5, 1},   {63, 2},   {64, 3},    {65, 4},    {127, 5},     {128, 6}, {1000, 7},
               {1, -1},  {62, -1}, {126, -1}, {129, -1},  {999, -1},  {1001, -1},   {-1, -1}, {100000, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(rank.Find(c.Glyph), c.Place) << c.Glyph;
  rank.Build({});
  EXPECT_EQ(rank.Find(0), -1);
  // A list with an index below 0 finds nothing.
  rank.Build({-1, 3});
  EXPECT_EQ(rank.Find(3), -1);
}

} // namespace
} // namespace glyphindex_test
} // namespace
} // namespace qv::fontengine
