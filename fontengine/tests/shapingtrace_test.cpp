// The shaping trace of real runs: DejaVu Sans and Noto Naskh Arabic shaped
// in layout mode record their segments, features, lookups, subtables,
// context rules and actions with their texts and icons, every action in
// the history of the entries it touched; break points stop shaping at a
// node; stores without a subtable to go under are reported; a feature
// variation of a fixture shows its substitution; a run that records no
// trace shapes every font's text as one that records it.
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "fontengine/tests/shaping_compare.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace shapingtrace_test {

// The tree as indented lines: "text [icon]".
void Render(const TOTLFDebugBase& aNode, int aDepth, std::vector<std::string>& aLines) {
  aLines.push_back(std::string(size_t(aDepth) * 2, ' ') + aNode.DisplayName() + " [" + std::to_string(aNode.GetIcon()) +
                   "]");
  if (auto* inner = dynamic_cast<const TOTLFDebugActions*>(&aNode))
    for (int32_t i = 0; i < inner->Count(); ++i)
      Render(inner->Items(i), aDepth + 1, aLines);
}

// The text shaped at aLayer in layout mode with the default features,
// recording the trace or not.
std::unique_ptr<TGlyphRun> ShapeAt(TFontContainer& aFont, const std::string& aText, const TBaseLayer& aLayer,
                                   bool aTrace) {
  auto run = std::make_unique<TGlyphRun>(aFont);
  run->SetTraceRecording(aTrace);
  run->AddString(aText, aLayer);
  run->Prepare(0);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  for (int32_t s = 0; s < run->Count(); ++s)
    aFont.FeatureSet().ApplyToRun(run->Items(s), tags, 0, true);
  return run;
}

std::unique_ptr<TGlyphRun> Shape(TFontContainer& aFont, const std::string& aText) {
  return ShapeAt(aFont, aText, *aFont.FontMasters().DefaultMaster(), true);
}

std::vector<std::string> Rendered(const TGlyphRun& aRun) {
  std::vector<std::string> lines;
  Render(aRun.DebugRoot(), 0, lines);
  return lines;
}

// Every node of the tree, depth first.
void Nodes(const TOTLFDebugBase& aNode, std::vector<const TOTLFDebugBase*>& aNodes) {
  aNodes.push_back(&aNode);
  if (auto* inner = dynamic_cast<const TOTLFDebugActions*>(&aNode))
    for (int32_t i = 0; i < inner->Count(); ++i)
      Nodes(inner->Items(i), aNodes);
}

template <class T>
std::vector<const T*> NodesOf(const TGlyphRun& aRun) {
  std::vector<const TOTLFDebugBase*> all;
  Nodes(aRun.DebugRoot(), all);
  std::vector<const T*> found;
  for (const TOTLFDebugBase* node : all)
    if (auto* typed = dynamic_cast<const T*>(node))
      found.push_back(typed);
  return found;
}

int32_t Icon(int32_t aKind) { return LookupKindInfo(aKind)->ImageIndex; }

std::string WithIcon(const std::string& aLine, int32_t aIcon) { return aLine + " [" + std::to_string(aIcon) + "]"; }

// The fixture font whose 'rvrn' a feature variation replaces above wght
// 650, made in aRoot; null when it could not be made.
std::unique_ptr<TFontContainer> VariationFixture(const qv::testing::TempRoot& aRoot) {
  const std::string file = (aRoot.Path() / "variation.ttf").string();
  int code = -1;
  const std::string made = qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_gsub_variation_font.py", file}, &code);
  EXPECT_EQ(code, 0) << made;
  return code == 0 ? shapingtest::ImportReadOnly(file) : nullptr;
}

class ShapingTraceDejaVu : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    Font = shapingtest::ImportReadOnly(file);
  }
  std::unique_ptr<TFontContainer> Font;
};

// The segment's features in the order they ran, each with the lookups it
// applied, their subtables and what those did; subtables tried without
// effect go once the tree is cleaned up for display.
TEST_F(ShapingTraceDejaVu, ARunRecordsFeaturesLookupsSubtablesAndActions) {
  auto run = Shape(*Font, "fi AV q\xCC\x81");
  const std::vector<std::string> raw = Rendered(*run);
  run->DebugRoot().RemoveUnused();
  const std::vector<std::string> expected = {
      "Glyph Run [-1]",
      "  Cluster: Latin - using features from Latin (latn) Default [181]",
      "    Input: /f/i/space/A/V/space/q/acutecomb [-1]",
      "    Standard Ligatures (liga) [182]",
      "      " + WithIcon("Lookup (Ligature)", Icon(14)),
      "        Subtable 1 [-1]",
      "          Index 0 : f i -> fi [-1]",
      "    Mark Positioning (mark) [182]",
      "      " + WithIcon("Lookup (MarkToBase)", Icon(3)),
      "        Subtable 5 [-1]",
      "          Index 5 6 : q acutecomb -> (1135, 0) [-1]",
      "    Kerning (kern) [182]",
      "      " + WithIcon("Lookup (PairAdjustment)", Icon(2)),
      "        Subtable 1 [-1]",
      "          Index 2 3 : A V -> kern value (-131) [-1]",
      "          Info: Class based match for first @RO - Index 3 : V [-1]",
      "      " + WithIcon("Lookup (PairAdjustment)", Icon(2)),
      "        Subtable 1 [-1]",
      "          Output: /fi/space/A/V/space/q/acutecomb [-1]",
  };
  EXPECT_EQ(Rendered(*run), expected);
  EXPECT_GT(raw.size(), expected.size());

  // Each action names what applied and joined the history of the entries it touched.
  const TScriptSegment& segment = run->Items(0);
  const auto substitutions = NodesOf<TOTLFDebugActionSubstitution>(*run);
  ASSERT_EQ(substitutions.size(), 1u);
  EXPECT_NE(substitutions[0]->GSUBSimpleItem(), nullptr);
  EXPECT_TRUE(segment.Items(0).Actions().Involve(*substitutions[0]));
  const auto pairs = NodesOf<TOTLFDebugActionPair>(*run);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_NE(pairs[0]->GPOSPair(), nullptr);
  EXPECT_TRUE(segment.Items(2).Actions().Involve(*pairs[0]));
  EXPECT_TRUE(segment.Items(3).Actions().Involve(*pairs[0]));
  EXPECT_FALSE(segment.Items(0).Actions().Involve(*pairs[0]));
  const auto marks = NodesOf<TOTLFDebugActionMark>(*run);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks[0]->GroupFirst() && marks[0]->GroupSecond());
  EXPECT_TRUE(segment.Items(6).Actions().Involve(*marks[0]));
  // Nodes are numbered as they were made: a child after its parent.
  std::vector<const TOTLFDebugBase*> all;
  Nodes(run->DebugRoot(), all);
  for (const TOTLFDebugBase* node : all)
    EXPECT_TRUE(!node->Parent() || node->Parent() == &run->DebugRoot() ||
                node->InternalIndex() > node->Parent()->InternalIndex())
        << node->DisplayName();
}

// With the break point at a node, that node is at the break point, those
// made before are processed, those after ignored, and shaping changes
// nothing once it exists.
TEST_F(ShapingTraceDejaVu, TheBreakPointStopsShapingAtItsNode) {
  int32_t markAction = 0;
  {
    auto run = Shape(*Font, "fi AV q\xCC\x81");
    markAction = NodesOf<TOTLFDebugActionMark>(*run).at(0)->InternalIndex();
  }
  TGlyphRun run(*Font);
  run.ClearAndInit(true);
  run.SetBreakPoint(markAction);
  run.AddString("fi AV q\xCC\x81", *Font->FontMasters().DefaultMaster());
  run.Prepare(0);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  Font->FeatureSet().ApplyToRun(run.Items(0), tags, 0, true);
  const auto marks = NodesOf<TOTLFDebugActionMark>(run);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]->BreakPointState(), bpsAtBreakPoint);
  EXPECT_TRUE(NodesOf<TOTLFDebugActionPair>(run).empty());
  std::vector<const TOTLFDebugBase*> all;
  Nodes(run.DebugRoot(), all);
  int32_t processed = 0, ignored = 0;
  for (const TOTLFDebugBase* node : all) {
    if (node == &run.DebugRoot())
      continue;
    const TBreakPointState expected = node->InternalIndex() < markAction    ? bpsProcessed
                                      : node->InternalIndex() == markAction ? bpsAtBreakPoint
                                                                            : bpsIgnored;
    EXPECT_EQ(node->BreakPointState(), expected) << node->DisplayName();
    processed += expected == bpsProcessed;
    ignored += expected == bpsIgnored;
  }
  EXPECT_GT(processed, 5);
  EXPECT_GT(ignored, 0);
  // The mark attachment made the last node; the kerning after it did not apply.
  EXPECT_EQ(run.Items(0).Items(6).XPlacementMrk(), 1135);
  EXPECT_EQ(run.Items(0).Items(2).XAdvance(), 0);
  // Without a break point no node has a state.
  auto free = Shape(*Font, "fi");
  EXPECT_EQ(NodesOf<TOTLFDebugActionSubstitution>(*free).at(0)->BreakPointState(), bpsNone);
}

// A store with no subtable being tried (here before any shaping) records
// nothing on the entries and says so on the segment node.
TEST_F(ShapingTraceDejaVu, StoresWithoutASubtableAreReported) {
  TGlyphRun run(*Font);
  run.AddString("AVA", *Font->FontMasters().DefaultMaster());
  run.Prepare(0);
  TScriptSegment& s = run.Items(0);
  TGlyphContainer& a = s.Items(0).Glyph();
  TOTGPOSAnchor anchor;
  struct TCase {
    std::function<void()> Store;
    const char* Line;
  };
  const TCase cases[] = {
      {[&] { s.StoreSubstitutionSingle(0, a); }, "Error: Failed to store substitution"},
      {[&] { s.StoreSubstitutionMultiple(0, {&a, &a}); }, "Error: Failed to store substitution"},
      {[&] { s.StoreSubstitutionLigature(2, {2, 3}, false, a); }, "Error: Failed to store substitution"},
      {[&] { s.StoreSingle(0, {0, 0, -20, 0}, ""); }, "Error: Failed to store single"},
      {[&] { s.StorePair(0, 1, {0, 0, -50, 0}, {}, "", "", false); }, "Error: Failed to store pair"},
      {[&] { s.StoreMark(0, 1, 0, &anchor, &anchor, false, false); }, "Error: Failed to store mark"},
  };
  const TOTLFDebugData& node = *s.DebugData();
  auto lines = [&](const std::string& aLine) {
    int32_t n = 0;
    for (int32_t i = 0; i < node.Count(); ++i)
      n += node.Items(i).DisplayName() == aLine ? 1 : 0;
    return n;
  };
  for (const TCase& c : cases) {
    const int32_t before = lines(c.Line);
    c.Store();
    EXPECT_EQ(lines(c.Line), before + 1) << c.Line;
  }
  for (int32_t i = 0; i < s.Count(); ++i)
    EXPECT_TRUE(s.Items(i).Actions().empty());
  EXPECT_TRUE(NodesOf<TOTLFDebugActionBase>(run).empty());
}

// What the lookups and the context engine report, on DejaVu's lookups: one
// node per lookup of a feature (a repeat adds none); a rule nested in a
// rule goes under the outer rule's match, and the outer rule is current
// again once the inner one ends.
TEST_F(ShapingTraceDejaVu, LookupsAndNestedRulesFindTheirPlaces) {
  TGlyphRun run(*Font);
  run.AddString("x", *Font->FontMasters().DefaultMaster());
  run.Prepare(0);
  TOTLFDebugData& d = *run.Items(0).DebugData();
  TFeatureSetLookupList& lookups = Font->FeatureSet().Lookups();
  const TAbstractFeatureSetLookup& first = lookups.Items(0);
  const TAbstractFeatureSetLookup& second = lookups.Items(1);
  const TOpenTypeFeature* feature = Font->FeatureSet().Features().FindByTag(TOpenTypeFeatureTagRec::FromTag("liga"));
  ASSERT_NE(feature, nullptr);
  d.StoreFeature(feature, nullptr);
  d.StoreLookup(&first, -1);
  d.StoreLookup(&first, -1);
  d.StoreLookupSub(&first.SubTables().Items(0));
  d.StoreLookupSub(&first.SubTables().Items(0));
  d.StoreBeginContextRule(nullptr);
  d.StoreRuleMatch([] { return std::string("Match index 0 : Input: x"); });
  d.StoreLookup(&second, 0);
  d.StoreLookupSub(&second.SubTables().Items(0));
  d.StoreBeginContextRuleRev();
  d.StoreRuleMatch([] { return std::string("Match index 0 : Input: x"); });
  d.StoreLookup(&first, 1);
  d.StoreLookupSub(&first.SubTables().Items(0));
  d.StoreWarning("inner");
  d.StoreEndContextRule();
  d.StoreLookup(&second, 2);
  d.StoreWarning("outer");
  d.StoreEndContextRule();
  d.StoreLookup(&second, -1);
  d.StoreLookupDone();
  d.StoreWarning("feature");
  const std::string lookup1 = first.DisplayName().empty() ? "Lookup" : first.DisplayName();
  const std::string type1 = " (" + first.LookupTypeDescription() + ")";
  const std::string type2 = " (" + second.LookupTypeDescription() + ")";
  // Outside every rule a rule match has no place.
  d.StoreRuleMatch([] { return std::string("Match"); });
  std::vector<std::string> lines;
  for (int32_t i = 0; i < d.Count(); ++i)
    Render(d.Items(i), 0, lines);
  for (std::string& line : lines)
    line = line.substr(0, line.rfind(" ["));
  const std::vector<std::string> expected = {
      feature->DisplayName(),
      "  " + lookup1 + type1,
      "    Subtable 1",
      "      Rule",
      "        Match index 0 : Input: x",
      "          Lookup" + type2 + " (SequenceIndex = 0)",
      "            Subtable 1",
      "              Rule",
      "                Match index 0 : Input: x",
      "                  Lookup" + type1 + " (SequenceIndex = 1)",
      "                    Subtable 1",
      "                      Warning: inner",
      "          Lookup" + type2 + " (SequenceIndex = 2)",
      "            Warning: outer",
      "  Lookup" + type2,
      "  Warning: feature",
      "  Error: Failed to store substitution",
  };
  EXPECT_EQ(lines, expected);
}

// Noto Naskh Arabic: the joining forms, then the lam-alef ligature made by a
// chained context rule whose lookups apply at the input positions.
TEST(ShapingTraceRealFonts, NaskhContextRulesApplyTheirLookupsAtTheirPositions) {
  QV_CORPUS_FILE(file, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  auto font = shapingtest::ImportReadOnly(file);
  auto run = Shape(*font, "\xD8\xA8\xD8\xB3\xD9\x85 \xD9\x84\xD8\xA7");
  run->DebugRoot().RemoveUnused();
  const std::vector<std::string> expected = {
      "Glyph Run [-1]",
      "  Cluster: Arabic - using features from Arabic (arab) Default [181]",
      "    Input: /uni0628/uni0633/uni0645/uni0020/uni0644/uni0627 [-1]",
      "    Terminal Forms (fina) [182]",
      "      " + WithIcon("Lookup (SingleSubstitution)", Icon(11)),
      "        Subtable 1 [-1]",
      "          Index 2 : uni0645 -> uniFEE2 [-1]",
      "          Index 5 : uni0627 -> uniFE8E [-1]",
      "    Medial Forms (medi) [182]",
      "      " + WithIcon("Lookup (SingleSubstitution)", Icon(11)),
      "        Subtable 1 [-1]",
      "          Index 1 : uni0633 -> uniFEB4 [-1]",
      "    Initial Forms (init) [182]",
      "      " + WithIcon("Lookup (SingleSubstitution)", Icon(11)),
      "        Subtable 1 [-1]",
      "          Index 0 : uni0628 -> uniFE91 [-1]",
      "          Index 4 : uni0644 -> uniFEDF [-1]",
      "    Required Ligatures (rlig) [182]",
      "      " + WithIcon("Lookup (ChainingContext)", Icon(15)),
      "        Subtable 1 [-1]",
      "          Rule [-1]",
      "            Match index 4 : Input: uniFEDF uniFE8E [-1]",
      "              " + WithIcon("Lookup (SingleSubstitution) (SequenceIndex = 0)", Icon(11)),
      "                Subtable 1 [-1]",
      "                  Index 4 : uniFEDF -> uniFEDF.rlig [-1]",
      "              " + WithIcon("Lookup (SingleSubstitution) (SequenceIndex = 1)", Icon(11)),
      "                Subtable 1 [-1]",
      "                  Index 5 : uniFE8E -> uniFE8E.rlig [-1]",
      "    Mark to Mark Positioning (mkmk) [182]",
      "      " + WithIcon("Lookup (MarkToMark)", Icon(4)),
      "        Subtable 1 [-1]",
      "          Output: /uniFE91/uniFEB4/uniFEE2/uni0020/uniFEDF.rlig/uniFE8E.rlig [-1]",
  };
  EXPECT_EQ(Rendered(*run), expected);
  const auto rules = NodesOf<TOTLFDebugContextRule>(*run);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_NE(rules[0]->ContextRule(), nullptr);
  // The lam's entry went through its initial form and the rule's substitution.
  const TScriptSegment& segment = run->Items(0);
  EXPECT_EQ(segment.Items(4).Actions().size(), 2u);
}

// A feature variation puts its feature in the place of the language
// system's: the variation, its substitution and the substitute's lookup.
TEST(ShapingTraceFixture, AFeatureVariationShowsItsSubstitution) {
  qv::testing::TempRoot root;
  auto font = VariationFixture(root);
  ASSERT_NE(font, nullptr);
  TVarTuple heavy;
  heavy.Add(0.8);
  const TLayerInterpolated layer(heavy);
  const auto shaped = ShapeAt(*font, "a", layer, true);
  TGlyphRun& run = *shaped;
  run.DebugRoot().RemoveUnused();
  const std::vector<std::string> expected = {
      "Glyph Run [-1]",
      "  Cluster: Latin - using features from Default (DFLT) Default [181]",
      "    Instance: 0.8 |  [-1]",
      "    Input: /a [-1]",
      "    Variation (wght: 650 to 900) [-1]",
      "      Required Variation Alternates (rvrn) -> Required Variation Alternates (rvrn) [-1]",
      "    Required Variation Alternates (rvrn) [182]",
      "      " + WithIcon("Lookup (SingleSubstitution)", Icon(11)),
      "        Subtable 1 [-1]",
      "          Index 0 : a -> a.alt [-1]",
      "          Output: /a.alt [-1]",
  };
  EXPECT_EQ(Rendered(run), expected);
  // The feature node is of the language system's feature and its substitute.
  const auto features = NodesOf<TOTLFDebugFeature>(run);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_NE(features[0]->TargetFeature(), nullptr);
  EXPECT_NE(features[0]->TargetFeature(), features[0]->SourceFeature());
  EXPECT_EQ(run.Items(0).Items(0).GlyphName(), "a.alt");
}

// What shaping leaves in a run's entries, entry by entry.
std::vector<std::string> ShapedEntries(const TGlyphRun& aRun) {
  std::vector<std::string> lines;
  for (int32_t s = 0; s < aRun.Count(); ++s) {
    const TScriptSegment& segment = aRun.Items(s);
    for (int32_t i = 0; i < segment.Count(); ++i) {
      const TGlyphPositioning& e = segment.Items(i);
      lines.push_back(std::to_string(e.Glyph().GlyphIndex()) + " x" + std::to_string(e.XPlacementVal()) + "+" +
                      std::to_string(e.XPlacementMrk()) + " y" + std::to_string(e.YPlacement()) + " a" +
                      std::to_string(e.AdvanceWidth() + e.XAdvance()) + " lig" +
                      std::to_string(e.LigatureIndex()) + "/" + std::to_string(e.ComponentIndex()));
    }
  }
  return lines;
}

// Shaping without the trace takes the same steps: marks, ligatures, pair
// kerning, joining forms, context rules, cursive chains and the feature a
// variation puts in place come out as with it, and no trace node or entry
// history is made.
TEST(ShapingTraceRecording, ARunWithoutTheTraceShapesAsOneWithIt) {
  struct TCase {
    const char* Package;
    const char* File;
    const char* Text;
  };
  const TCase cases[] = {
      {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
       "fi ffl AVATAR To. x\xCC\xA3 q\xCC\x81 a\xCC\x81\xCC\x88\xCC\xA3"},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
       "\xD8\xA8\xD9\x90\xD8\xB3\xD9\x92\xD9\x85\xD9\x90 \xD9\x84\xD8\xA7 \xD9\x84\xD9\x8E\xD8\xA7\xD9\x8B "
       "\xD8\xA7\xD9\x84\xD9\x84\xD9\x87"},
      {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf",
       "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85"},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
       "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xBF \xE0\xA4\xA6\xE0\xA5\x8D\xE0\xA4\xA7 "
       "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7"},
      {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", "1:2 -> 3x4 (A-Z) 12:30"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    QV_CORPUS_FILE(file, c.Package, c.File);
    auto font = shapingtest::ImportReadOnly(file);
    const TBaseLayer& layer = *font->FontMasters().DefaultMaster();
    auto traced = ShapeAt(*font, c.Text, layer, true);
    auto plain = ShapeAt(*font, c.Text, layer, false);
    EXPECT_GT(NodesOf<TOTLFDebugActionBase>(*traced).size(), 0u);
    EXPECT_EQ(ShapedEntries(*plain), ShapedEntries(*traced));
    EXPECT_EQ(plain->DebugRoot().Count(), 0);
    EXPECT_EQ(plain->LastInternalIndex(), 0);
    for (int32_t s = 0; s < plain->Count(); ++s) {
      EXPECT_EQ(plain->Items(s).DebugData(), nullptr);
      for (int32_t i = 0; i < plain->Items(s).Count(); ++i)
        EXPECT_TRUE(plain->Items(s).Items(i).Actions().empty());
    }
  }
  qv::testing::TempRoot root;
  auto font = VariationFixture(root);
  ASSERT_NE(font, nullptr);
  for (double at : {0.0, 0.8}) {
    TVarTuple tuple;
    tuple.Add(at);
    const TLayerInterpolated layer(tuple);
    auto plain = ShapeAt(*font, "aa", layer, false);
    EXPECT_EQ(ShapedEntries(*plain), ShapedEntries(*ShapeAt(*font, "aa", layer, true)));
    EXPECT_EQ(plain->Items(0).Items(0).GlyphName(), at > 0.5 ? "a.alt" : "a");
  }
}

// A break point counts the trace's nodes, so a run cleared with its break
// point enabled records the trace even when told not to, and stops there.
TEST_F(ShapingTraceDejaVu, ABreakPointKeepsTheTraceOn) {
  TGlyphRun run(*Font);
  run.SetTraceRecording(false);
  run.ClearAndInit(true);
  run.SetBreakPoint(3);
  EXPECT_TRUE(run.TraceRecording());
  run.AddString("fi AV", *Font->FontMasters().DefaultMaster());
  run.Prepare(0);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  Font->FeatureSet().ApplyToRun(run.Items(0), tags, 0, true);
  ASSERT_NE(run.Items(0).DebugData(), nullptr);
  EXPECT_GE(run.LastInternalIndex(), 3);
  // Stopped before the ligature: f and i stay apart.
  EXPECT_EQ(run.Items(0).Items(0).GlyphName(), "f");
  run.ClearAndInit(false);
  EXPECT_FALSE(run.TraceRecording());
}

} // namespace shapingtrace_test
} // namespace
} // namespace qv::fontengine
