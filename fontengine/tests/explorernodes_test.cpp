// The layout explorer: the texts of its nodes on items built in the test,
// which items of each subtable kind concern a glyph or a class, and the
// model's view of real fonts' glyphs and classes.
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gposmarktobase.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/model/masters.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace explorernodes_test {

void Render(const TOTLFExplorerBase& aNode, int aDepth, std::vector<std::string>& aLines) {
  aLines.push_back(std::string(size_t(aDepth) * 2, ' ') + aNode.DisplayName());
  if (auto* group = dynamic_cast<const TOTLFExplorerGroup*>(&aNode))
    for (int32_t i = 0; i < group->Count(); ++i)
      Render(group->Items(i), aDepth + 1, aLines);
}

std::vector<std::string> Texts(const TOTLFExplorerGroup& aGroup) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < aGroup.Count(); ++i)
    texts.push_back(aGroup.Items(i).DisplayName());
  return texts;
}

// A font of the glyphs a b c x y V W and one item of every subtable kind.
class ExplorerModel : public ::testing::Test {
protected:
  void SetUp() override {
    Font = layertest::MakeFont(0);
    Font->AddGlyph(".notdef");
    for (const char* name : {"a", "b", "c", "x", "y", "V", "W"})
      Font->AddGlyph(name);
  }
  TOpenTypeFeatureSet& Set() { return Font->FeatureSet(); }
  TGlyphContainer& Glyph(const char* aName) {
    TGlyphContainer* glyph = nullptr;
    EXPECT_TRUE(Font->GlyphByName(aName, glyph));
    return *glyph;
  }
  TGlyphClass& Single(const char* aName) { return Set().GlyphClasses().ForceByGlyph(Glyph(aName)); }
  TGlyphClass& Named(const char* aName, std::initializer_list<const char*> aGlyphs) {
    TGlyphClass& cls = Set().GlyphClasses().Add(Set().GlyphClasses().AddGlyphClass(gcsUser, aName));
    for (const char* glyph : aGlyphs)
      cls.Glyphs().Add(Glyph(glyph));
    return cls;
  }
  template <class S>
  S& Sub(int32_t aKind) {
    return dynamic_cast<S&>(Set().AddLookup(aKind).AddSubTable());
  }
  static void Value(TGPOSValueLayers& aLayers, TFontMaster& aMaster, int16_t aXAdvance) {
    aLayers.AddMaster(aMaster).Value().XAdvance = aXAdvance;
  }
  // The texts of the nodes the subtable adds for the glyph and the class.
  static std::vector<std::string> Explore(TAbstractFeatureSetLookupSub& aSub, const TGlyphContainer* aGlyph,
                                          const TGlyphClass* aClass) {
    TOTLFExplorerGroup group(nullptr, "");
    aSub.BuildExplorer(group, aGlyph, aClass);
    for (int32_t i = 0; i < group.Count(); ++i)
      EXPECT_EQ(group.Items(i).Parent(), &group);
    return Texts(group);
  }
  std::unique_ptr<TFontContainer> Font;
};

TEST_F(ExplorerModel, EverySubtableKindShowsTheItemsOfAGlyphOrAClass) {
  TFontMaster& master = *Font->FontMasters().DefaultMaster();
  TGlyphClass& round = Named("Round", {"a", "b"});
  TGlyphClass& marks = Named("Marks", {"x", "y"});

  auto& simple = Sub<TGSUBLigatureLookupSub>(14);
  simple.AddItem({&Single("a"), &Single("b")}, {&Single("c")});
  simple.AddItem({&round}, {&Single("c")});

  auto& single = Sub<TGPOSSingleLookupSub>(1);
  Value(single.Items().Add(std::make_unique<TGPOSSingle>(Set(), &round)).Layers(), master, -40);

  auto& pair = Sub<TGPOSPairLookupSub>(2);
  TGPOSPair& kern = pair.Items().Add(std::make_unique<TGPOSPair>(Set(), &round, &Single("V")));
  Value(kern.LayersFirst(), master, -50);
  kern.LayersSecond().AddMaster(master);

  auto& context = Sub<TGSUBChainedContextLookupSub>(15);
  TContextRule& rule = context.Rules().Add(std::make_unique<TContextRule>(Set()));
  rule.SetName("Rule 1");
  rule.BackTrack().AddRef(Single("x"));
  rule.BackTrack().AddRef(Single("y"));
  rule.Input().AddRef(round);
  rule.LookAhead().AddRef(Single("W"));

  auto& mark = Sub<TGPOSMarkToXXXLookupSub>(3);
  mark.Base().AddRef(round);
  mark.Mark().AddRef(marks);

  struct TCase {
    TAbstractFeatureSetLookupSub* Sub;
    const char* Glyph;
    TGlyphClass* Class;
    std::vector<std::string> Texts;
  };
  const TCase cases[] = {
      {&simple, "a", nullptr, {"a b -> c", "@Round -> c"}},
      {&simple, "c", &round, {"a b -> c", "@Round -> c", "@Round -> c"}},
      {&simple, "x", nullptr, {}},
      // An item of the class that holds the glyph shows twice.
      {&single, "b", &round, {"Round - wh (-40, 0)", "Round - wh (-40, 0)"}},
      {&single, "c", nullptr, {}},
      {&pair, "V", nullptr, {"Round _V - wh (-50, 0) no change"}},
      {&pair, nullptr, &Single("V"), {"Round _V - wh (-50, 0) no change"}},
      {&context, "y", nullptr, {"Rule 1 -> Backtrack: y x Input: @Round Lookahead: W"}},
      {&context, nullptr, &round, {"Rule 1 -> Backtrack: y x Input: @Round Lookahead: W"}},
      {&context, "c", nullptr, {}},
      // Bases show as the first side, marks as the second.
      {&mark, "a", nullptr, {"Round - ..."}},
      {&mark, "x", &round, {"Round - ...", "... - Marks"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Explore(*c.Sub, c.Glyph ? &Glyph(c.Glyph) : nullptr, c.Class), c.Texts)
        << c.Sub->Parent().LookupTypeDescription() << " " << (c.Glyph ? c.Glyph : "-");
  // A node of an attachment with both classes shows the second only.
  EXPECT_EQ(TOTLFExplorerGPOSXXX(nullptr, &round, nullptr, &marks, nullptr).DisplayName(), "... - Marks");
  EXPECT_EQ(TOTLFExplorerGPOSXXX(nullptr, nullptr, nullptr, nullptr, nullptr).DisplayName(), "");
  EXPECT_EQ(TOTLFExplorerClass(nullptr, round).DisplayName(), "@Round");
  EXPECT_EQ(TOTLFExplorerClass(nullptr, Single("a")).DisplayName(), "a");
  // Neither a glyph nor a class: nothing.
  EXPECT_TRUE(Explore(simple, nullptr, nullptr).empty());
}

// The reverse chaining rule shows for the glyphs of its context and of its
// substitutions; for a class only when its context uses the class.
TEST_F(ExplorerModel, AReverseChainingRuleShowsForItsContextAndItsInputs) {
  auto& reverse = Sub<TGSUBRevChainingContextLookupSub>(17);
  TAbstractFeatureSetLookup& called = Set().AddLookup(11);
  dynamic_cast<TAbstractGSUBSimpleLookupSub&>(called.AddSubTable()).AddItem({&Single("a")}, {&Single("b")});
  reverse.Rule().BackTrack().AddRef(Single("x"));
  reverse.Rule().SubstTables().Add(called, 0);
  const std::string text = "Rule -> Backtrack: x Input:  Lookahead: ";
  reverse.Rule().SetName("Rule");
  EXPECT_EQ(Explore(reverse, &Glyph("a"), nullptr), std::vector<std::string>{text});
  EXPECT_EQ(Explore(reverse, &Glyph("x"), nullptr), std::vector<std::string>{text});
  EXPECT_TRUE(Explore(reverse, &Glyph("c"), nullptr).empty());
  EXPECT_EQ(Explore(reverse, nullptr, &Single("x")), std::vector<std::string>{text});
  EXPECT_TRUE(Explore(reverse, &Glyph("a"), &Single("y")).empty());
}

TEST_F(ExplorerModel, ASubtableKindWithoutItemsOfItsOwnIsAnError) {
  TAbstractFeatureSetLookup& lookup = Set().AddLookup(11);
  TAbstractGSUBLookupSub bare(Set(), lookup);
  TOTLFExplorerGroup group(nullptr, "");
  try {
    bare.BuildExplorer(group, &Glyph("a"), nullptr);
    FAIL();
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), "Abstract Error");
  }
}

// DejaVu Sans, imported for editing: the glyph f in its classes, its
// ligatures and its kerning; a kerning class in its pairs only.
TEST(ExplorerRealFonts, DejaVuShowsAGlyphsClassesLigaturesAndKerning) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  const TOpenTypeFeatureSet& model = font->FeatureSet();
  TGlyphContainer* f = nullptr;
  ASSERT_TRUE(font->GlyphByCodepoint('f', f));
  TOTLFExplorerGroup root(nullptr, "f");
  model.BuildExplorer(root, f, nullptr);
  std::vector<std::string> lines;
  Render(root, 0, lines);
  auto has = [&](const std::string& aLine) { return std::find(lines.begin(), lines.end(), aLine) != lines.end(); };
  for (const char* line : {"  @KernClass_f", "  Ligature6 (5/5)", "    Subtable 1 (5/5)", "      f i -> fi",
                           "      f f l -> uniFB04", "      KernClass_f KernClass_t - wh (-36, 0) no change"})
    EXPECT_TRUE(has(line)) << line;
  // Only lookups with items of f are there; each has a subtable with nodes.
  for (int32_t i = 0; i < root.Count(); ++i)
    EXPECT_FALSE(root.Items(i).IsEmpty()) << root.Items(i).DisplayName();

  TGlyphClass* kern = model.GlyphClasses().GetClassByName("KernClass_f");
  ASSERT_NE(kern, nullptr);
  TOTLFExplorerGroup byClass(nullptr, "KernClass_f");
  model.BuildExplorer(byClass, nullptr, kern);
  lines.clear();
  Render(byClass, 0, lines);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[1], "  PairAdjustment1 (801/2707)");
  for (size_t i = 3; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find("KernClass_f "), std::string::npos) << lines[i];
}

} // namespace explorernodes_test
} // namespace
} // namespace qv::fontengine
