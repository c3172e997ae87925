// Composite auto-positioning with a stand-in layout model that holds
// anchors, anchor classes and kerning pairs: spacing members side by side
// and kerned, right-to-left runs, marks on their base's anchors or reset,
// and the layers a composite keeps for its members' masters.
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/autopositioning.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <tuple>
#include <vector>

namespace qv::fontengine {
namespace {
namespace autopositioning_test {

using layertest::AddSquare;
using layertest::Tuple;

// Anchors by glyph, class, kind and component, the same at every master.
class TDoubleLayout : public IAutoPositionLayout {
public:
  using TKey = std::tuple<const TGlyphContainer*, int32_t, bool, int32_t>;
  std::map<TKey, TOTGPOSAnchor> Anchors;
  std::map<std::pair<const TGlyphContainer*, const TGlyphContainer*>, int32_t> Kerning;
  std::map<std::pair<const TGlyphContainer*, const TGlyphContainer*>, int32_t> Classes;
  std::vector<TFontMaster*> AnchorMasters;
  int32_t KernCalls = 0;

  void SetAnchor(const TGlyphContainer& aGlyph, int32_t aClass, bool aMark, int16_t x, int16_t y) {
    TOTGPOSAnchor& a = Anchors[{&aGlyph, aClass, aMark, 0}];
    a.fXCoord = x;
    a.fYCoord = y;
  }
  void CollectMasters(TGlyphContainer&, TFontMasterReferenceList& aMasters) override {
    for (TFontMaster* m : AnchorMasters)
      aMasters.AddUnique(m);
  }
  bool EntryAnchor(TGlyphContainer&, const TBaseLayer&, TOTGPOSAnchor&) override { return false; }
  bool ExitAnchor(TGlyphContainer&, const TBaseLayer&, TOTGPOSAnchor&) override { return false; }
  bool ClassAnchor(TGlyphContainer& aGlyph, int32_t aClass, bool aMark, const TBaseLayer&,
                   TOTGPOSAnchor& aAnchor) override {
    auto it = Anchors.find({&aGlyph, aClass, aMark, 0});
    if (it == Anchors.end())
      return false;
    aAnchor = it->second;
    return true;
  }
  TOTGPOSAnchor* FindAnchor(TGlyphContainer& aGlyph, int32_t aClass, bool aMark, int32_t aComponent,
                            const TBaseLayer&) override {
    auto it = Anchors.find({&aGlyph, aClass, aMark, aComponent});
    return it == Anchors.end() ? nullptr : &it->second;
  }
  TOTGPOSAnchor& ForceAnchor(TGlyphContainer& aGlyph, int32_t aClass, bool aMark, int32_t aComponent,
                             const TBaseLayer&) override {
    return Anchors[{&aGlyph, aClass, aMark, aComponent}];
  }
  int32_t GetBestMarkAnchorClass(int64_t, TGlyphContainer& aBase, TGlyphContainer& aMark) override {
    auto it = Classes.find({&aBase, &aMark});
    return it == Classes.end() ? -1 : it->second;
  }
  void AssignKnownBaseMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember, int32_t aComponent,
                            const TBaseLayer&, int32_t aDx, int32_t aDy) override {
    std::vector<std::pair<TKey, TOTGPOSAnchor>> copies;
    for (const auto& [key, anchor] : Anchors)
      if (std::get<0>(key) == &aMember && !std::get<2>(key)) {
        TOTGPOSAnchor moved = anchor;
        moved.Move(aDx, aDy);
        copies.push_back({{&aComposite, std::get<1>(key), false, aComponent}, moved});
      }
    for (const auto& [key, anchor] : copies)
      Anchors[key] = anchor;
  }
  void AssignKnownMarkMarks(TGlyphContainer&, TGlyphContainer&, int32_t, int32_t) override {}
  void AssignKnownCursiveEntry(TGlyphContainer&, TGlyphContainer&, const TBaseLayer&, int32_t, int32_t) override {}
  void AssignKnownCursiveExit(TGlyphContainer&, TGlyphContainer&, const TBaseLayer&, int32_t, int32_t) override {}
  bool KernPair(TGlyphContainer& aFirst, TGlyphContainer& aSecond, const TBaseLayer&, int32_t& aXAdvance,
                int32_t& aXPlacement) override {
    ++KernCalls;
    aXPlacement = 0;
    auto it = Kerning.find({&aFirst, &aSecond});
    aXAdvance = it == Kerning.end() ? 0 : it->second;
    return true;
  }
};

struct Composites {
  Composites() : Font(layertest::MakeFont(1)) { Master = Font->FontMasters().DefaultMaster(); }
  // A glyph mapped to aCodePoint: a square of aSize and the advance.
  TGlyphContainer& Glyph(const char* aName, int32_t aCodePoint, double aSize, double aAdvance,
                         TGlyphOpenTypeType aType = gotBase) {
    TGlyphContainer& g = Font->AddGlyph(aName);
    layertest::AddSquareLayer(g, *Master, aSize, aAdvance);
    Font->Characters().Add(aCodePoint, g.GlyphIndex());
    g.SetOTType(aType);
    return g;
  }
  TGlyphContainer& Composite(std::vector<TGlyphContainer*> aMembers) {
    TGlyphContainer& g = Font->AddGlyph("composite");
    TOutlineElements& elements = g.Layers().AddMaster(*Master).Outline().Elements();
    for (TGlyphContainer* member : aMembers) {
      TCompositeMember& m = elements.AddComponent().Component();
      m.SetGlyph(member);
      m.SetMatrix(MakeMatrix(77, 33, 1.5, 1.5, 0, 0));  // what positioning replaces
    }
    return g;
  }
  static TCompositeMember& Member(TGlyphContainer& aGlyph, int32_t aIndex, int32_t aLayer = 0) {
    return aGlyph.Layers().Items(aLayer).Outline().Elements()[aIndex].AsComponent()->Component();
  }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Master = nullptr;
};

TEST(AutoPositioning, SpacingMembersSideBySideKernedAndRightToLeft) {
  struct Case {
    const char* name;
    int32_t first, second;  // code points
    int32_t kern;
    double firstX, secondX;
    int32_t advance;
  };
  const Case cases[] = {
      {"side by side", 'A', 'B', 0, 0, 500, 1100},
      {"kerned 50 to the left", 'A', 'B', -50, 0, 450, 1050},
      // Right to left: the first member on the right, the run shifted to start at 0.
      {"right to left", 0x628, 0x62A, 0, 600, 0, 1100},
  };
  for (const Case& c : cases) {
    Composites f;
    TGlyphContainer& a = f.Glyph("a", c.first, 100, 500);
    TGlyphContainer& b = f.Glyph("b", c.second, 100, 600);
    TGlyphContainer& composite = f.Composite({&a, &b});
    TDoubleLayout layout;
    layout.Kerning[{&a, &b}] = c.kern;
    composite.Layers().DoPositionGlyphMembers(&layout);
    EXPECT_EQ(layout.KernCalls, 1) << c.name;
    EXPECT_EQ(Composites::Member(composite, 0).offsetX, c.firstX) << c.name;
    EXPECT_EQ(Composites::Member(composite, 1).offsetX, c.secondX) << c.name;
    EXPECT_EQ(Composites::Member(composite, 1).offsetY, 0) << c.name;
    EXPECT_FALSE(Composites::Member(composite, 1).IsScaled()) << c.name;
    EXPECT_EQ(composite.Layers().Items(0).Metrics().IntValueAW(), c.advance) << c.name;
  }
}

// The font's own layout model kerns real members: DejaVu's A V by what the
// 'kern' feature alone gives hb-shape for the first glyph's advance.
TEST(AutoPositioning, RealPairKerningEqualsHbShapeWithKernAlone) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  auto firstAdvance = [&](const char* aFeatures) {
    const std::string out = ::qv::testing::RunProgram(
        {"hb-shape", "--no-glyph-names", "--no-clusters", "--features=" + std::string(aFeatures), file.string(), "AV"});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex(R"(\[\d+(?:@-?\d+,-?\d+)?\+(-?\d+))"))) << out;
    return m.empty() ? 0 : std::stoi(m[1]);
  };
  const int32_t expected = firstAdvance("-liga,-ccmp,kern") - firstAdvance("-liga,-ccmp,-kern");
  TGlyphContainer *a = nullptr, *v = nullptr;
  ASSERT_TRUE(font.GlyphByCodepoint('A', a));
  ASSERT_TRUE(font.GlyphByCodepoint('V', v));
  TFontAutoPositionLayout layout(font);
  int32_t advance = 0, placement = -1;
  EXPECT_TRUE(layout.KernPair(*a, *v, *font.FontMasters().DefaultMaster(), advance, placement));
  EXPECT_LT(expected, 0);
  EXPECT_EQ(advance, expected);
  EXPECT_EQ(placement, 0);
}

TEST(AutoPositioning, MarksOnTheirBaseOrReset) {
  Composites f;
  TGlyphContainer& base = f.Glyph("a", 'a', 400, 500);
  TGlyphContainer& acute = f.Glyph("acutecomb", 0x301, 100, 0, gotMark);
  TGlyphContainer& grave = f.Glyph("gravecomb", 0x300, 100, 0, gotMark);
  TGlyphContainer& dot = f.Glyph("dotbelowcomb", 0x323, 100, 0, gotMark);
  TDoubleLayout layout;
  layout.SetAnchor(base, 0, false, 250, 700);  // top
  layout.SetAnchor(acute, 0, true, 50, 480);
  layout.Classes[{&base, &acute}] = 0;
  {
    // The mark's anchor meets the base's anchor copied onto the composite.
    TGlyphContainer& composite = f.Composite({&base, &acute});
    composite.Layers().DoPositionGlyphMembers(&layout);
    EXPECT_EQ(Composites::Member(composite, 0).offsetX, 0);
    EXPECT_EQ(Composites::Member(composite, 1).offsetX, 200);
    EXPECT_EQ(Composites::Member(composite, 1).offsetY, 220);
    EXPECT_EQ(composite.Layers().Items(0).Metrics().IntValueAW(), 500);
  }
  {
    // No anchor class for the pair: the mark is reset, unscaled at (0, 0).
    TGlyphContainer& composite = f.Composite({&base, &grave});
    composite.Layers().DoPositionGlyphMembers(&layout);
    const TCompositeMember& mark = Composites::Member(composite, 1);
    EXPECT_EQ(mark.offsetX, 0);
    EXPECT_EQ(mark.offsetY, 0);
    EXPECT_FALSE(mark.IsScaled());
  }
  {
    // A class the composite has no base anchor for: the composite takes
    // the mark's mark anchor, and a following mark attaches to the mark.
    layout.SetAnchor(dot, 1, true, 50, 0);
    layout.SetAnchor(dot, 1, false, 50, -150);
    layout.Classes[{&base, &dot}] = 1;
    layout.SetAnchor(acute, 1, true, 40, 10);
    layout.Classes[{&dot, &acute}] = 1;
    TGlyphContainer& composite = f.Composite({&base, &dot, &acute});
    composite.Layers().DoPositionGlyphMembers(&layout);
    TOTGPOSAnchor* taken = layout.FindAnchor(composite, 1, true, 0, *f.Master);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->fXCoord, 50);
    EXPECT_EQ(taken->fYCoord, 0);
    EXPECT_EQ(Composites::Member(composite, 1).offsetX, 500);  // the pen's end
    // The second mark: the composite's base anchor of class 1 now exists
    // (copied from the dot), so the acute sits on it.
    EXPECT_EQ(Composites::Member(composite, 2).offsetX, 10);
    EXPECT_EQ(Composites::Member(composite, 2).offsetY, -160);
  }
}

TEST(AutoPositioning, LayersFollowTheMembersMastersAndSimpleGlyphsStay) {
  Composites f;
  TFontMaster& bold = f.Font->FontMasters().AddMaster(Tuple({1}));
  TFontMaster& unused = f.Font->FontMasters().AddMaster(Tuple({0.5}));
  TGlyphContainer& a = f.Glyph("a", 'A', 100, 500);
  layertest::AddSquareLayer(a, bold, 150, 700);
  TGlyphContainer& b = f.Glyph("b", 'B', 100, 600);
  TGlyphContainer& composite = f.Composite({&a, &b});
  composite.Layers().AddMaster(unused);
  TDoubleLayout layout;
  composite.Layers().DoPositionGlyphMembers(&layout);
  ASSERT_EQ(composite.Layers().Count(), 2);
  EXPECT_EQ(composite.Layers().FindByMaster(unused), nullptr);
  TGlyphLayerMaster* boldLayer = composite.Layers().FindByMaster(bold);
  ASSERT_NE(boldLayer, nullptr);
  EXPECT_EQ(boldLayer->Outline().NumberOfComponentsElements(), 2);
  // At the bold master "b" is interpolated from its only layer: 600 wide.
  EXPECT_EQ(boldLayer->Outline().Elements()[1].AsComponent()->Component().offsetX, 700);
  EXPECT_EQ(boldLayer->Metrics().IntValueAW(), 1300);

  // A simple glyph is left as it is.
  TGlyphContainer& simple = f.Font->AddGlyph("simple");
  TGlyphLayerMaster& layer = simple.Layers().AddMaster(*f.Master);
  AddSquare(layer.Outline(), 100);
  layer.Metrics().InitAW(321);
  simple.Layers().DoPositionGlyphMembers(&layout);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 321);
  EXPECT_EQ(simple.Layers().Count(), 1);
}

// The font's own layout model: the acute's mark anchor meets the base's top
// anchor, the composite inherits the base's anchor, and the acute's own top
// anchor (for a further mark) follows the acute into the composite.
TEST(AutoPositioning, MarksAttachThroughTheFontsOwnAnchors) {
  Composites f;
  TGlyphContainer& base = f.Glyph("a", 'a', 400, 500);
  TGlyphContainer& acute = f.Glyph("acutecomb", 0x301, 100, 0, gotMark);
  TGlyphContainer& grave = f.Glyph("gravecomb", 0x300, 100, 0, gotMark);
  TOpenTypeFeatureSet& layout = f.Font->FeatureSet();
  TAnchorClass& top = layout.AnchorClasses().CreateClass("top");
  TAnchorClass& bottom = layout.AnchorClasses().CreateClass("bottom");
  TGlyphAnchors& anchors = layout.GlyphAnchors();
  auto put = [&](TGlyphContainer& aGlyph, TAnchorClass& aClass, bool aMark, int16_t x, int16_t y) {
    TOTGPOSAnchor& a = anchors.ForceAnchor(aGlyph, aClass, nullptr, 0, aMark);
    a.fXCoord = x;
    a.fYCoord = y;
  };
  put(base, top, false, 250, 700);
  put(base, bottom, false, 250, 0);
  put(acute, top, true, 50, 480);
  put(acute, top, false, 50, 700);
  put(grave, bottom, false, 60, -20);  // no mark anchor: nothing attaches it

  TGlyphContainer& composite = f.Composite({&base, &acute});
  composite.Layers().DoPositionGlyphMembers();
  EXPECT_EQ(Composites::Member(composite, 1).offsetX, 200);
  EXPECT_EQ(Composites::Member(composite, 1).offsetY, 220);
  EXPECT_EQ(composite.Layers().Items(0).Metrics().IntValueAW(), 500);
  TOTGPOSAnchor* inherited = anchors.FindAnchor(composite, bottom, nullptr, 0, false);
  ASSERT_NE(inherited, nullptr);
  EXPECT_TRUE(inherited->SameCoord(250, 0));
  EXPECT_TRUE(inherited->AutoAttach());
  EXPECT_TRUE(anchors.FindAnchor(base, bottom, nullptr, 0, false)->UsedBy());
  // The composite's top anchor is the acute's own, moved with the acute.
  TOTGPOSAnchor* stacked = anchors.FindAnchor(composite, top, nullptr, 0, false);
  ASSERT_NE(stacked, nullptr);
  EXPECT_TRUE(stacked->SameCoord(250, 920)) << stacked->XCoord() << "," << stacked->YCoord();

  TGlyphContainer& unattached = f.Composite({&base, &grave});
  unattached.Layers().DoPositionGlyphMembers();
  EXPECT_EQ(Composites::Member(unattached, 1).offsetX, 0);
  EXPECT_EQ(Composites::Member(unattached, 1).offsetY, 0);
}

} // namespace autopositioning_test
} // namespace
} // namespace qv::fontengine
