// A glyph's editing on all its master layers (masks, outlines, components,
// curve kinds, strokes), its use-my-metrics marks and expressions, its
// metric issues and its main selection; curve conversions across the
// masters of Karla's glyphs keep the masters point-compatible.
#include "fontengine/base/unicodenames.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace glyphediting_test {

using layertest::AddPolygon;
using layertest::AddSquare;
using layertest::AddSquareLayer;
using layertest::Tuple;

// The tests build small fonts by hand, run one editing method of TGlyphContainer on a glyph and
// then look at its layers one by one. AddContour and AddMember put paths and components into a
// layer's outline, and TwoMasters supplies a glyph with two such layers. Shape turns a layer's
// elements into a short text, so kinds, order and point counts can be compared in one step, while
// coordinates stay out of the comparison. Methods that change outlines get a fresh fixture for
// each table case or block. The last test does the same kind of check on a real variable font.
struct TPt {
  double X, Y;
  bool On = true;
};

// The contour is built on its own and then moved into the outline, which owns it from there on.
// The returned reference is to the stored contour.
TContour& AddContour(TOutlineBase& aOutline, TBezierCurve aKind, const std::vector<TPt>& aPoints, bool aClosed = true) {
  auto contour = std::make_unique<TContour>(aKind);
  for (const TPt& p : aPoints)
    contour->AddNewPointDouble(p.X, p.Y, p.On);
  contour->SetClosed(aClosed);
  return aOutline.Elements().AddPath(std::move(contour)).Contour();
}

// The caller gets the stored member back, so it can still change it, as the use-my-metrics test
// does with UseMetrics.
TCompositeMember& AddMember(TOutlineBase& aOutline, TGlyphContainer& aGlyph, const TCM& aMatrix) {
  TCompositeMember& m = aOutline.Elements().AddComponent().Component();
  m.SetGlyph(&aGlyph);
  m.SetMatrix(aMatrix);
  return m;
}

// The third argument is the scale that later tests raise from 1 to 2 to get a scaled member.
const TCM kIdentity = MakeMatrix(0, 0, 1, 1, 0, 0);

// A one-axis font with masters at 0 and 1, a "box" glyph (squares of 50
// and 80) and a glyph "g" with a layer at each master.
struct TwoMasters {
  // Full is a reference, so it has to be bound in the initialiser list, and that needs Font to
  // exist already. The layers of "g" are added in the order Origin, Full, so index 0 is the
  // default master and index 1 the master at 1 throughout the tests.
  TwoMasters() : Font(layertest::MakeFont(1)), Full(Font->FontMasters().AddMaster(Tuple({1}))) {
    Origin = Font->FontMasters().DefaultMaster();
    Box = &Font->AddGlyph("box");
    AddSquareLayer(*Box, *Origin, 50, 60);
    AddSquareLayer(*Box, Full, 80, 90);
    G = &Font->AddGlyph("g");
    G->Layers().AddMaster(*Origin);
    G->Layers().AddMaster(Full);
  }
  // aLayer is 0 for Origin or 1 for Full. The reference allows editing although the method is
  // const, because the glyph is only pointed to.
  TOutlineBase& Outline(int32_t aLayer) const { return G->Layers().Items(aLayer).Outline(); }
  TOutlineElements& Elements(int32_t aLayer) const { return Outline(aLayer).Elements(); }
  // Font owns what the reference and the pointers below refer to. It must stay declared before
  // Full, since members are initialised in declaration order and Full is taken from it.
  std::unique_ptr<TFontContainer> Font;
  TFontMaster& Full;
  TFontMaster* Origin = nullptr;
  TGlyphContainer* Box = nullptr;
  TGlyphContainer* G = nullptr;
};

// Per element: 'P' closed path, 'O' open path, 'C' component, with the
// path's curve kind ('q' or 'c') and point count.
std::string Shape(const TOutlineElements& aElements) {
  // A closed quadratic square followed by the box gives "Pq4 Cbox ". Each entry ends in a space,
  // the last one too, so expected texts need it as well. An outline without elements gives an
  // empty string.
  std::string out;
  for (int32_t i = 0; i < aElements.Count(); ++i) {
    // Components are handled first because they have no contour to read. The member must be bound
    // to a glyph here, since its name is read through the pointer.
    if (TOutlineComponent* c = aElements[i].AsComponent()) {
      out += "C" + c->Component().GetGlyph()->GlyphName() + " ";
      continue;
    }
    const TContour& contour = aElements[i].AsPath()->Contour();
    out += std::string(contour.Closed() ? "P" : "O") + (contour.BezierCurve() == bcCubicCFF ? "c" : "q") +
           std::to_string(contour.Count()) + " ";
  }
  return out;
}

TEST(GlyphEditing, DelegationsReachEveryMasterLayer) {
  // Each layer: a closed square, an open line, the box, a path beyond the
  // 16-bit range; the element selection holds the first element.
  auto fill = [](TwoMasters& f) {
    // Both layers get the same elements in the same order, "Pq4 Oq3 Cbox Pq4 ". The first square
    // is 10 on one and 11 on the other, which Shape does not show.
    for (int32_t l = 0; l < 2; ++l) {
      TOutlineBase& o = f.Outline(l);
      AddSquare(o, 10 + l);
      AddContour(o, bcQuadraticTTF, {{0, 0}, {10, 10}, {20, 0}}, false);
      AddMember(o, *f.Box, kIdentity);
      AddSquare(o, 10, 40000);
      // Something has to be selected beforehand, or a cleared selection could not be told from one
      // that was never set.
      f.G->Layers().Items(l).Selection().ElementSelection().AddSelection(0);
    }
  };
  struct Case {
    const char* name;
    std::function<void(TGlyphContainer&)> run;
    // The expected Shape per layer. A "?" asks only that the shape differ from the one before the
    // call, for strokes whose exact point counts are not fixed here.
    std::string layer0, layer1;
    int selectionCleared;  // 0 kept, 1 cleared, 2 left to the layer's own change handling
  };
  const Case cases[] = {
      {"DeleteOpenContours", [](TGlyphContainer& g) { g.DeleteOpenContours(); }, "Pq4 Cbox Pq4 ", "Pq4 Cbox Pq4 ", 0},
      {"ProcessElementsOutOfBounds", [](TGlyphContainer& g) { g.ProcessElementsOutOfBounds(); }, "Pq4 Oq3 Cbox ",
       "Pq4 Oq3 Cbox ", 1},
      // The box's contours at each master go to the end.
      {"DecomposeHybrids", [](TGlyphContainer& g) { g.DecomposeHybrids(); }, "Pq4 Oq3 Pq4 Pq4 ", "Pq4 Oq3 Pq4 Pq4 ",
       1},
      {"RemoveAllOutlines", [](TGlyphContainer& g) { g.RemoveAllOutlines(); }, "", "", 2},
      // Only the default master strokes singly.
      {"PerformSingleStroke", [](TGlyphContainer& g) { g.PerformSingleStroke(); }, "?", "Pq4 Oq3 Cbox Pq4 ", 2},
      {"PerformDoubleStroke", [](TGlyphContainer& g) { g.PerformDoubleStroke(); }, "?", "?", 2},
  };
  for (const Case& c : cases) {
    TwoMasters f;
    fill(f);
    // Layer 0 can stand for both layers, because fill gives them equal shapes.
    const std::string before = Shape(f.Elements(0));
    c.run(*f.G);
    for (int32_t l = 0; l < 2; ++l) {
      const std::string& expected = l == 0 ? c.layer0 : c.layer1;
      if (expected == "?")
        EXPECT_NE(Shape(f.Elements(l)), before) << c.name << " layer " << l;
      else
        EXPECT_EQ(Shape(f.Elements(l)), expected) << c.name << " layer " << l;
      if (c.selectionCleared != 2) {
        EXPECT_EQ(f.G->Layers().Items(l).Selection().ElementSelection().Empty(), c.selectionCleared == 1) << c.name;
      }
    }
  }
}

TEST(GlyphEditing, MasksAndCompositeRecursion) {
  TwoMasters f;
  for (int32_t l = 0; l < 2; ++l) {
    AddSquare(f.Outline(l), 10);
    AddMember(f.Outline(l), *f.Box, kIdentity);
  }
  // Copying and then removing the outlines shows that the mask holds elements of its own: they are
  // still there after the outline is emptied.
  f.G->CopyToMask();
  f.G->RemoveAllOutlines();
  for (int32_t l = 0; l < 2; ++l)
    EXPECT_EQ(Shape(f.G->Layers().Items(l).Mask().Outline().Elements()), "Pq4 Cbox ");
  // The outlines are empty at this point, so a true exchange must leave the masks empty, while a
  // mere copy back would leave them filled.
  f.G->SwapWithMask();
  for (int32_t l = 0; l < 2; ++l) {
    EXPECT_EQ(Shape(f.Elements(l)), "Pq4 Cbox ");
    EXPECT_EQ(f.G->Layers().Items(l).Mask().Outline().Elements().Count(), 0);
  }
  f.G->CopyToMask();
  // The mask was filled again just before, so the zero count comes from this call. The outlines
  // must survive it, as the recursion check below expects them unchanged on layer 0.
  f.G->ClearMask();
  EXPECT_EQ(f.G->Layers().Items(1).Mask().Outline().Elements().Count(), 0);

  // A layer whose outline refers back to the glyph loses its outline.
  AddMember(f.Outline(1), *f.G, kIdentity);
  // Only layer 1 refers back to "g". Layer 0 keeping its square and box shows that the layers are
  // judged one at a time.
  f.G->FixCompositeRecursion();
  EXPECT_EQ(Shape(f.Elements(0)), "Pq4 Cbox ");
  EXPECT_EQ(f.Elements(1).Count(), 0);

  // Connections found again after the members were unbound.
  f.Elements(0)[1].AsComponent()->Component().SetGlyphObject(nullptr);
  // Element 1 is the box, as the square was added first. Shape must not be called between the
  // unbinding and this call, because it reads the member's glyph.
  f.G->InitCompositeConnections();
  EXPECT_EQ(f.Elements(0)[1].AsComponent()->Component().GetGlyph(), f.Box);
}

TEST(GlyphEditing, VariableCompositesAreDecomposed) {
  for (bool sameScale : {true, false}) {
    TwoMasters f;
    AddMember(f.Outline(0), *f.Box, MakeMatrix(0, 0, 1, 1, 0, 0));
    // The shift of 5 differs from the other master in both rounds and is allowed to vary. Only the
    // scale, 1 against 2, turns the component into contours, and then on both layers, even though
    // layer 0 holds a plain identity member.
    AddMember(f.Outline(1), *f.Box, MakeMatrix(5, 0, sameScale ? 1 : 2, 1, 0, 0));
    f.G->ConvertVariableComposites();
    for (int32_t l = 0; l < 2; ++l)
      EXPECT_EQ(Shape(f.Elements(l)), sameScale ? "Cbox " : "Pq4 ") << sameScale;
  }
}

// An S-shaped cubic segment (one inflection) closed by two lines; the
// second master's bends further.
void AddSCurve(TOutlineBase& aOutline, double aBend) {
  // Six points, two of them off the curve, so Shape gives "Pc6 ". The control points lie at aBend
  // and -aBend, which puts the inflection at the middle of the segment whatever the bend. Masters
  // with different bends can therefore be split at the same place.
  AddContour(aOutline, bcCubicCFF,
             {{0, 0}, {100, aBend, false}, {200, -aBend, false}, {300, 0}, {300, -300}, {0, -300}});
}

TEST(GlyphEditing, CurveKindsAcrossMasters) {
  {
    // Compatible masters: split at the same inflection and cut into the
    // same pieces, so the point counts stay equal.
    TwoMasters f;
    AddSCurve(f.Outline(0), 200);
    AddSCurve(f.Outline(1), 450);
    AddSquare(f.Outline(0), 10);
    AddSquare(f.Outline(1), 20);
    // Converted separately, bends of 200 and 450 could end up with different numbers of quadratic
    // pieces. Equal shapes below show that the cuts are shared.
    f.G->ForceQuadraticBezierCurves();
    const std::string shape = Shape(f.Elements(0));
    // Only the kind is fixed here, as the number of points depends on how finely the curve is cut.
    EXPECT_EQ(shape.substr(0, 2), "Pq");
    EXPECT_EQ(Shape(f.Elements(1)), shape);
    EXPECT_TRUE(f.G->Layers().InterpolationIssues().Empty());
    // Back to cubic: decomposed, every contour cubic, single points gone.
    AddMember(f.Outline(0), *f.Box, kIdentity);
    AddMember(f.Outline(1), *f.Box, kIdentity);
    AddContour(f.Outline(0), bcQuadraticTTF, {{5, 5}});
    AddContour(f.Outline(1), bcQuadraticTTF, {{6, 6}});
    f.G->ForceCubicBezierCurves();
    EXPECT_EQ(Shape(f.Elements(0)).find('q'), std::string::npos);
    EXPECT_EQ(Shape(f.Elements(0)), Shape(f.Elements(1)));
    // Three contours remain: the S-curve, the square and the box's square from the decomposed
    // component. The one-point contour is the fourth and must be gone.
    EXPECT_EQ(f.Elements(0).Count(), 3);
  }
  {
    // Only the selected contour changes kind.
    TwoMasters f;
    for (int32_t l = 0; l < 2; ++l) {
      AddSCurve(f.Outline(l), 200 + 100 * l);
      AddSCurve(f.Outline(l), 150);
    }
    TElementSelection second;
    second.AddSelection(1);
    // One selection of element indexes serves both layers, so index 1 means the second contour in
    // each.
    f.G->SetAllBezierCurvesSel(second, bcQuadraticTTF);
    for (int32_t l = 0; l < 2; ++l) {
      // The first five characters cover the whole first contour, still cubic with 6 points, and
      // the start of the second. The second's point count is left to the comparison between the
      // layers.
      EXPECT_EQ(Shape(f.Elements(l)).substr(0, 5), "Pc6 P") << l;
      EXPECT_EQ(f.Elements(l)[1].AsPath()->Contour().BezierCurve(), bcQuadraticTTF) << l;
    }
    EXPECT_EQ(Shape(f.Elements(0)), Shape(f.Elements(1)));
  }
  {
    // A master whose contour kinds differ converts on its own.
    TwoMasters f;
    AddSCurve(f.Outline(0), 200);
    // Quadratic with five points against the other master's cubic with six, so there are no
    // matching segments to convert together.
    AddContour(f.Outline(1), bcQuadraticTTF, {{0, 0}, {100, 200, false}, {300, 0}, {300, -300}, {0, -300}});
    f.G->SetAllBezierCurves(bcQuadraticTTF, 0.5, true);
    EXPECT_EQ(f.Elements(0)[0].AsPath()->Contour().BezierCurve(), bcQuadraticTTF);
    EXPECT_EQ(f.Elements(1)[0].AsPath()->Contour().BezierCurve(), bcQuadraticTTF);
    // Without keeping compatibility every layer converts and is optimised.
    f.G->SetAllBezierCurves(bcCubicCFF, 0.5, false);
    for (int32_t l = 0; l < 2; ++l)
      EXPECT_EQ(f.Elements(l)[0].AsPath()->Contour().BezierCurve(), bcCubicCFF) << l;
  }
}

TEST(GlyphEditing, UseMyMetricsMarksTheFirstFittingComponent) {
  struct Member {
    const char* glyph;  // "wide" (advance 600), "narrow" (500), "bare" (no layers)
    bool scaled;
  };
  // In the second case member 0 is scaled, member 1 has advance 500 instead of 600, and members 2
  // and 3 both fit, so the earlier one, 2, is marked. That case expects no expressions, so a mark
  // alone does not bring them.
  struct Case {
    std::vector<Member> members;
    int32_t marked;  // -1: none
    bool expressions;
  };
  const Case cases[] = {
      {{{"wide", false}, {"wide", false}}, 0, true},
      {{{"wide", true}, {"narrow", false}, {"wide", false}, {"wide", false}}, 2, false},
      {{{"bare", false}, {"narrow", false}}, -1, false},
      {{}, -1, false},
  };
  for (const Case& c : cases) {
    auto font = layertest::MakeFont(0);
    TFontMaster& master = *font->FontMasters().DefaultMaster();
    AddSquareLayer(font->AddGlyph("wide"), master, 100, 600);
    AddSquareLayer(font->AddGlyph("narrow"), master, 100, 500);
    font->AddGlyph("bare");
    TGlyphContainer& g = font->AddGlyph("g");
    TGlyphLayerMaster& layer = g.Layers().AddMaster(master);
    // This advance is what a member's glyph has to match: 600 fits "wide" and not "narrow".
    layer.Metrics().InitAW(600);
    for (const Member& m : c.members)
      AddMember(layer.Outline(), *font->FindGlyph(m.glyph), MakeMatrix(0, 0, m.scaled ? 2 : 1, 1, 0, 0)).UseMetrics =
          true;  // stale marks go
    g.UpdateUseMyMetrics();
    TOutlineComponents& members = layer.Outline().Elements().OutlineComponents();
    // With marked at -1 no index matches, so each member must have lost the mark it was given
    // above.
    for (int32_t i = 0; i < members.Count(); ++i)
      EXPECT_EQ(members[i]->UseMetrics, i == c.marked) << i;
    // States are cleared after the marks are updated, so the final check covers
    // SetUseMetricsExpressions alone: it must not flag the glyph as changed, even when it writes
    // expressions.
    g.ResetStates();
    g.SetUseMetricsExpressions();
    EXPECT_EQ(g.Expressions[geLSB], c.expressions ? "base()" : "");
    EXPECT_EQ(g.Expressions[geAW], c.expressions ? "base()" : "");
    EXPECT_EQ(layer.Metrics().Target(edAW), c.expressions ? etGlyph : etValue);
    EXPECT_EQ(layer.Metrics().Target(edLSB), c.expressions ? etGlyph : etValue);
    EXPECT_TRUE(g.States.Empty());
  }
}

TEST(GlyphEditing, MetricIssues) {
  // Some of the numbers: the square of 1750 tops out 950 above the ascent of 800; an advance of
  // 1200 over a drawing 10 wide leaves 1190, more than the em of 1000; a left side of -1000 is
  // below the limit of -900. The "unused" glyph reaches further right than the one beyond 16 bits,
  // 16394 against 16390, yet passes because it has no code point.
  struct Case {
    const char* name;
    std::vector<int32_t> codePoints;
    double x0, size, advance;
    // With gotAuto the code point decides: 0x301 counts as a mark and 0x41 as a letter. An
    // explicit gotMark overrides that, so a letter with no advance then passes.
    TGlyphOpenTypeType type;
    bool issue;
  };
  // Windows ascent 800 and descent -200 at 1000 units per em.
  const Case cases[] = {
      {"plain letter", {0x41}, 50, 500, 600, gotAuto, false},
      {"unused", {}, 16384, 10, 600, gotAuto, false},
      {"beyond 16 bits", {0x41}, 16380, 10, 600, gotAuto, true},
      {"far above the ascent", {0x41}, 50, 1750, 600, gotAuto, true},
      {"advance an em wider than the drawing", {0x41}, 50, 10, 1200, gotAuto, true},
      {"left side bearing below -0.9 em", {0x41}, -1000, 1100, 600, gotAuto, true},
      {"mark with an advance", {0x301}, -300, 200, 500, gotAuto, true},
      {"mark without one", {0x301}, -300, 200, 0, gotAuto, false},
      {"letter without an advance", {0x41}, 0, 100, 0, gotAuto, true},
      {"letter classed as a mark", {0x41}, 0, 100, 0, gotMark, false},
      {"no-break space as wide as the space", {0xA0}, 0, 0, 300, gotAuto, false},
      {"no-break space wider than the space", {0xA0}, 0, 0, 301, gotAuto, true},
  };
  for (const Case& c : cases) {
    auto font = layertest::MakeFont(0);
    font->GlobalMetrics().UnitsPerEm = 1000;
    TFontMaster& master = *font->FontMasters().DefaultMaster();
    master.Metrics().SetWinAscent(800);
    master.Metrics().SetWinDescent(-200);
    // Taking index 0 for .notdef gives the space and "g" indexes above zero.
    font->AddGlyph(".notdef");
    TGlyphContainer& space = font->AddGlyph("space");
    space.Layers().AddMaster(master).Metrics().InitAW(300);
    // The no-break space cases are measured against the glyph mapped here, whose advance is 300:
    // 300 passes and 301 does not.
    font->Characters().Add(0x20, space.GlyphIndex());
    TGlyphContainer& g = font->AddGlyph("g");
    TGlyphLayerMaster& layer = g.Layers().AddMaster(master);
    // A size of 0 leaves the layer without an outline, as a space has.
    if (c.size > 0)
      AddPolygon(layer.Outline(), {{c.x0, 0}, {c.x0, c.size}, {c.x0 + c.size, c.size}, {c.x0 + c.size, 0}});
    layer.Metrics().InitAW(c.advance);
    for (int32_t cp : c.codePoints)
      font->Characters().Add(cp, g.GlyphIndex());
    g.SetOTType(c.type);
    EXPECT_EQ(g.HasOutlineMetricsIssues(), c.issue) << c.name;
    EXPECT_FALSE(g.HasColorMetricsIssues()) << c.name;
  }
}

TEST(GlyphEditing, ColorMetricIssuesAndMainSelection) {
  TwoMasters f;
  // The main selection is that of layer 0. A glyph without layers has none and returns null, so
  // callers must check for it.
  EXPECT_EQ(f.G->MainSelection(), &f.G->Layers().Items(0).Selection());
  EXPECT_EQ(f.Box->MainSelection(), &f.Box->Layers().Items(0).Selection());
  EXPECT_EQ(f.Font->AddGlyph("empty").MainSelection(), nullptr);
  // The box's advance is 60 and 90; the glyph's follows it, then not.
  f.G->Layers().Items(0).Metrics().InitAW(60);
  f.G->Layers().Items(1).Metrics().InitAW(90);
  EXPECT_FALSE(f.G->HasColorMetricsIssues());
  f.G->ColorGlyphs().Add(*f.Box, 0);
  // Glyph and box agree at both masters, 60 with 60 and 90 with 90, so adding the colour layer
  // raises no issue.
  EXPECT_FALSE(f.G->HasColorMetricsIssues());
  // A difference of 1 at the second master alone is enough, so the check cannot stop at the
  // default master.
  f.G->Layers().Items(1).Metrics().InitAW(91);
  EXPECT_TRUE(f.G->HasColorMetricsIssues());
}

// Karla's glyphs with a layer per master of its variations: to cubic and
// back to quadratic, every contour keeps one point count and one curve
// kind across the masters.
TEST(GlyphEditing, KarlaCurveConversionsKeepMastersCompatible) {
  QV_CORPUS_FILE(file, "fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf");
  probe::TProbeFont probe(file);
  probe.GenerateMasters();
  TFontContainer& font = probe.Font();
  int converted = 0;
  // Layer 0 is the reference for the others. The element counts are compared first, so that
  // other[i] stays in range. Elements are read as paths without a test, which relies on the
  // conversion having decomposed any components before.
  auto sameAcrossMasters = [](TGlyphLayers& aLayers, TBezierCurve aKind) {
    const TOutlineElements& main = aLayers.Items(0).Outline().Elements();
    for (int32_t l = 1; l < aLayers.Count(); ++l) {
      const TOutlineElements& other = aLayers.Items(l).Outline().Elements();
      if (other.Count() != main.Count())
        return false;
      for (int32_t i = 0; i < main.Count(); ++i) {
        const TContour& a = main[i].AsPath()->Contour();
        const TContour& b = other[i].AsPath()->Contour();
        if (a.Count() != b.Count() || a.BezierCurve() != aKind || b.BezierCurve() != aKind)
          return false;
      }
    }
    return true;
  };
  for (int32_t g = 0; g < font.Count(); ++g) {
    TGlyphContainer& glyph = font.Glyphs(g);
    TGlyphLayers& layers = glyph.Layers();
    // Glyphs whose masters do not match beforehand are left out, since the conversions can only be
    // held to keeping a compatibility that was there.
    if (layers.Count() < 2 || !layers.CompatibleLayers() || !glyph.MainOutlineBase()->HasContours())
      continue;
    glyph.ForceCubicBezierCurves();
    EXPECT_TRUE(sameAcrossMasters(layers, bcCubicCFF)) << g;
    // This starts from the cubic result and not from the font's own curves, so errors of the first
    // conversion would carry over into this check.
    glyph.ForceQuadraticBezierCurves();
    EXPECT_TRUE(sameAcrossMasters(layers, bcQuadraticTTF)) << g;
    EXPECT_TRUE(layers.CompatibleLayers()) << g;
    ++converted;
  }
  // Without this bound the test would also pass if the filter above skipped the whole font.
  EXPECT_GT(converted, 200);
}

} // namespace glyphediting_test
} // namespace
} // namespace qv::fontengine
