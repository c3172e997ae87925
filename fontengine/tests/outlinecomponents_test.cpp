// Outline operations that look through components at their glyphs:
// decomposing the selected components (fixtures at two masters, and every
// composite of DejaVu Sans drawing as before), the generated ligature name,
// the used-by mark and what a selection holds.
#include "fontengine/base/glyphnames.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace outlinecomponents_test {

using layertest::AddSquare;
using layertest::AddSquareLayer;
using layertest::Points;
using layertest::Tuple;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A selection of the indexes (selections are not copied).
struct Select {
  Select(const std::vector<int32_t>& aIndexes) {
    for (int32_t i : aIndexes)
      Selection.AddSelection(i);
  }
  operator const TElementSelection&() const { return Selection; }
  TElementSelection Selection;
};

// A one-axis font with masters at 0 and 1; "box" is a square of 50 at the
// default and of 80 at the second master, "pair" holds a triangle and the
// box moved by 200, "target" is filled by each test.
struct ComponentFont {
  ComponentFont() : Font(layertest::MakeFont(1)), Full(Font->FontMasters().AddMaster(Tuple({1}))) {
    TFontMaster& origin = *Font->FontMasters().DefaultMaster();
    Box = &Font->AddGlyph("box");
    AddSquareLayer(*Box, origin, 50, 60);
    AddSquareLayer(*Box, Full, 80, 90);
    Pair = &Font->AddGlyph("pair");
    for (TFontMaster* m : {&origin, &Full}) {
      TOutlineBase& outline = Pair->Layers().AddMaster(*m).Outline();
      layertest::AddPolygon(outline, {{0, 0}, {10, 20}, {20, 0}});
      Member(outline, *Box, MakeMatrix(200, 0, 1, 1, 0, 0));
    }
    Target = &Font->AddGlyph("target");
    Default = &Target->Layers().AddMaster(origin).Outline();
    AtFull = &Target->Layers().AddMaster(Full).Outline();
  }
  static TCompositeMember& Member(TOutlineBase& aOutline, TGlyphContainer& aGlyph, const TCM& aMatrix) {
    TCompositeMember& m = aOutline.Elements().AddComponent().Component();
    m.SetGlyph(&aGlyph);
    m.SetMatrix(aMatrix);
    return m;
  }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster& Full;
  TGlyphContainer* Box = nullptr;
  TGlyphContainer* Pair = nullptr;
  TGlyphContainer* Target = nullptr;
  TOutlineBase* Default = nullptr;
  TOutlineBase* AtFull = nullptr;
};

std::vector<TCoordinatePoint> ContourPoints(TOutlineElement& aElement) {
  std::vector<TCoordinatePoint> out;
  TContour& c = aElement.AsPath()->Contour();
  for (int32_t i = 0; i < c.Count(); ++i)
    out.push_back(c.Items(i)->Coordinate);
  return out;
}

TEST(OutlineComponents, DecomposeSelectedComponentsAtTheLayersLocation) {
  ComponentFont f;
  for (TOutlineBase* outline : {f.Default, f.AtFull}) {
    AddSquare(*outline, 5, 500);                                   // 0: a path of its own
    f.Member(*outline, *f.Box, MakeMatrix(100, 0, 1, 1, 0, 0));    // 1: moved
    f.Member(*outline, *f.Box, MakeMatrix(0, 0, 1, 1, 0, 0));      // 2: not selected
    f.Member(*outline, *f.Pair, MakeMatrix(0, 300, 2, 2, 0, 0));   // 3: nested, scaled
    f.Member(*outline, *f.Box, MakeMatrix(0, 0, 1, 1, 0, 0)).OppositeDirection = true;  // 4: reversed
    outline->Elements()[2].MarkSelected();  // an old mark goes
  }
  const double size[] = {50, 80};
  int which = 0;
  for (TOutlineBase* outline : {f.Default, f.AtFull}) {
    const double s = size[which++];
    TOutlineElements& e = outline->Elements();
    // Index 9 names no element and 0 a path: both are passed over.
    e.DecomposeSelectedComponents(Select({1, 3, 4, 9, 0}));
    // Kept elements first, unselected; then the new ones, selected, in
    // selection order: the moved square, the pair's triangle and box, the
    // reversed square.
    ASSERT_EQ(e.Count(), 6);
    const std::vector<TElementType> types = {etPath, etComponent, etPath, etPath, etComponent, etPath};
    for (int32_t i = 0; i < e.Count(); ++i) {
      EXPECT_EQ(e[i].ElementType(), types[size_t(i)]) << i;
      EXPECT_EQ(e[i].Selected(), i >= 2) << i;
    }
    EXPECT_EQ(ContourPoints(e[2]), (std::vector<TCoordinatePoint>{{100, 0}, {100, s}, {100 + s, s}, {100 + s, 0}}));
    // The pair's triangle through the member matrix; its box stays a
    // component of the box glyph, placed by both matrices.
    EXPECT_EQ(ContourPoints(e[3]), (std::vector<TCoordinatePoint>{{0, 300}, {20, 340}, {40, 300}}));
    TCompositeMember& nested = e[4].AsComponent()->Component();
    EXPECT_EQ(nested.GetGlyph(), f.Box);
    const TCM m = nested.GetMatrix();
    EXPECT_DOUBLE_EQ(m[0][2], 400);
    EXPECT_DOUBLE_EQ(m[1][2], 300);
    EXPECT_DOUBLE_EQ(m[0][0], 2);
    // The reversed member's square runs the other way.
    EXPECT_EQ(ContourPoints(e[5]).size(), 4u);
    EXPECT_NE(e[5].AsPath()->Contour().ContourDirection(), e[2].AsPath()->Contour().ContourDirection());
  }
}

TEST(OutlineComponents, DecomposeSelectedComponentsLeavesOtherSelectionsAlone) {
  ComponentFont f;
  AddSquare(*f.Default, 5);
  TGlyphContainer& ghost = f.Font->AddGlyph("ghost");
  f.Member(*f.Default, ghost, MakeMatrix(0, 0, 1, 1, 0, 0)).SetGlyph(nullptr);  // unbound
  TOutlineElements& e = f.Default->Elements();
  for (const std::vector<int32_t>& s : {std::vector<int32_t>{}, {0}, {1}}) {
    e.DecomposeSelectedComponents(Select(s));
    EXPECT_EQ(e.Count(), 2);
    EXPECT_EQ(e[1].ElementType(), etComponent);
  }
}

TEST(OutlineComponents, SelectionInfoCountsPathsAndComponents) {
  ComponentFont f;
  AddSquare(*f.Default, 5);
  f.Member(*f.Default, *f.Box, MakeMatrix(0, 0, 1, 1, 0, 0));
  f.Member(*f.Default, *f.Pair, MakeMatrix(0, 0, 1, 1, 0, 0));
  struct Case {
    std::vector<int32_t> selection;
    int32_t contours, components;
  };
  const Case cases[] = {{{}, 0, 0}, {{0}, 1, 0}, {{2, 1}, 0, 2}, {{0, 1, 2, 3, -1}, 1, 2}};
  for (const Case& c : cases) {
    const TElementSelectionInfo info = f.Default->Elements().SelectionInfo(Select(c.selection));
    EXPECT_EQ(info.SelectedContours, c.contours);
    EXPECT_EQ(info.SelectedComponents, c.components);
  }
}

TEST(OutlineComponents, ContainsMarkedComponentFollowsTheUsedByMark) {
  ComponentFont f;
  TOutlineElements& e = f.Default->Elements();
  AddSquare(*f.Default, 5);
  EXPECT_FALSE(e.ContainsMarkedComponent());
  f.Member(*f.Default, *f.Pair, MakeMatrix(0, 0, 1, 1, 0, 0));
  f.Member(*f.Default, *f.Box, MakeMatrix(0, 0, 1, 1, 0, 0)).SetGlyph(nullptr);
  EXPECT_FALSE(e.ContainsMarkedComponent());
  // The box is used by the pair, but only direct components count.
  f.Box->DoFlagChange({gfUsedBy}, {});
  EXPECT_FALSE(e.ContainsMarkedComponent());
  f.Pair->DoFlagChange({gfUsedBy, gfMatch}, {});
  EXPECT_TRUE(e.ContainsMarkedComponent());
  f.Pair->DoFlagChange({}, {gfUsedBy});
  EXPECT_FALSE(e.ContainsMarkedComponent());
}

TEST(OutlineComponents, GenerateGlyphNameJoinsStandardNames) {
  auto list = std::make_unique<TAdobeGlyphList>();
  list->Add(0x66, "f");
  list->Add(0x301, "acutecomb");
  InstallGlyphNameList(std::move(list));
  TFontContainer font;
  TFontMaster& master = *font.FontMasters().DefaultMaster();
  auto glyph = [&](const std::string& aName, int32_t aCodePoint) -> TGlyphContainer& {
    TGlyphContainer& g = font.AddGlyph(aName);
    if (aCodePoint >= 0)
      g.CodePoints().Add(aCodePoint);
    return g;
  };
  glyph("ff", 0x66);  // named by its code point: f
  glyph("i", 0x69);   // no standard name in the list: its own
  glyph("i.sc", -1);
  glyph("f.sc", -1);
  glyph("acute.case", 0x301);
  glyph("a", 0x61);
  glyph("be-cy", -1);
  glyph("alpha-gr", -1);
  glyph("ve-cy.alt", -1);
  struct Case {
    std::vector<std::string> components;
    std::string name;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"ff", "ff", "i"}, "f_f_i"},
      {{"f.sc", "i.sc"}, "f_i.sc"},
      {{"a", "acute.case"}, "a_acutecomb"},
      {{"be-cy", "ve-cy.alt"}, "be_ve-cy.alt"},
      {{"a", "be-cy"}, "a_be-cy"},
      {{"be-cy", "alpha-gr"}, ""},  // two scripts
  };
  int n = 0;
  for (const Case& c : cases) {
    TGlyphContainer& g = font.AddGlyph("composite" + std::to_string(n++));
    TOutlineBase& outline = g.Layers().AddMaster(master).Outline();
    AddSquare(outline, 10);  // paths do not count
    for (const std::string& name : c.components)
      outline.Elements().AddComponent().Component().SetGlyph(font.FindGlyph(name));
    EXPECT_EQ(outline.Elements().GenerateGlyphName(), c.name) << n;
  }
  InstallGlyphNameList(nullptr);
}

// Every composite of DejaVu Sans with all its components selected and
// decomposed draws as before: nested components stay components, so the
// drawing goes through them as it did.
TEST(OutlineComponents, DejaVuCompositesDecomposeToTheSameDrawing) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
  probe::TProbeFont probe(file);
  TFontContainer& font = probe.Font();
  int composites = 0, nested = 0;
  for (int32_t g = 0; g < font.Count(); ++g) {
    TOutlineBase& outline = font.Glyphs(g).Layers().Items(0).Outline();
    if (!outline.HasComposites())
      continue;
    ++composites;
    const std::string before = outline.ToPath(false, "");
    // Components remain exactly where a member glyph is itself composite
    // (members decomposed earlier in the loop no longer are).
    bool memberComposite = false;
    TElementSelection all;
    for (int32_t i = 0; i < outline.Elements().Count(); ++i) {
      all.AddSelection(i);
      if (TOutlineComponent* c = outline.Elements()[i].AsComponent())
        memberComposite = memberComposite || c->Component().GetGlyph()->MainOutline()->OutlineComponents().Count() > 0;
    }
    outline.Elements().DecomposeSelectedComponents(all);
    nested += memberComposite;
    EXPECT_EQ(outline.HasComposites(), memberComposite) << g;
    EXPECT_EQ(outline.ToPath(false, ""), before) << g;
  }
  EXPECT_GT(composites, 2000);
  EXPECT_GT(nested, 100);
}

} // namespace outlinecomponents_test
} // namespace
} // namespace qv::fontengine
