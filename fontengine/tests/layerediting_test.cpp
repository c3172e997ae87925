// Editing a glyph's layers: the contour boolean operation and overlap
// removal of one layer, layers forced for every master, decomposed
// instances, and the outline checks' findings of a layer with their cache.
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlineissues.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace layerediting_test {

using layertest::AddPolygon;
using layertest::AddSquare;
using layertest::Tuple;

// Places the component at (aDx, 0) with scale 1 in both directions. The member is returned so that
// a caller can replace the matrix, as the scaled component case below does.
TCompositeMember& AddMember(TOutlineBase& aOutline, TGlyphContainer& aGlyph, double aDx = 0) {
  TCompositeMember& m = aOutline.Elements().AddComponent().Component();
  m.SetGlyph(&aGlyph);
  m.SetMatrix(MakeMatrix(aDx, 0, 1, 1, 0, 0));
  return m;
}

// The selection holds exactly the indexes.
TElementSelection& Select(TElementSelection& aSelection, std::initializer_list<int32_t> aIndexes) {
  // Cleared first because callers reuse one selection for several calls: after {0}, a request for
  // {1, 2} would otherwise select 0, 1 and 2.
  aSelection.Clear();
  for (int32_t i : aIndexes)
    aSelection.AddSelection(i);
  return aSelection;
}

// Gives the outline two instruction bytes, so that a test can see through HasHintingData whether
// an operation kept or dropped them. What the bytes say plays no part.
void AddHinting(TOutlineBase& aOutline) {
  const uint8_t bytes[] = {0xB0, 0x01};
  aOutline.InstructionStream().WriteBuffer(bytes, 2);
}

// The fixture of most tests here: a font without axes, so with a single master, a glyph "base"
// holding a square of 100 for use as a component, and a glyph "g" whose layer starts empty. The
// raw pointers lead into objects held by Font and are good only as long as the fixture lives.
struct OneLayer {
  OneLayer() : Font(layertest::MakeFont(0)) {
    Master = Font->FontMasters().DefaultMaster();
    Base = &Font->AddGlyph("base");
    AddSquare(Base->Layers().AddMaster(*Master).Outline(), 100);
    G = &Font->AddGlyph("g");
    Layer = &G->Layers().AddMaster(*Master);
  }
  TOutlineBase& Outline() const { return Layer->Outline(); }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Master = nullptr;
  TGlyphContainer* Base = nullptr;
  TGlyphContainer* G = nullptr;
  TGlyphLayerMaster* Layer = nullptr;
};

TEST(LayerEditing, ContoursOperationOnSelectedPaths) {
  // One operation on two overlapping squares: whether their contours are made cubic first, how
  // many contours result, and the bounding box of the result.
  struct Case {
    const char* name;
    TMSIOperation operation;
    bool cubic;
    int32_t contours;
    TDoubleRect box;
  };
  // Squares (0,0)-(100,100) and (50,50)-(150,150).
  const Case cases[] = {
      {"union", opUnion, false, 1, {0, 0, 150, 150}},
      {"union of cubic contours", opUnion, true, 1, {0, 0, 150, 150}},
      {"intersection", opIntersection, false, 1, {50, 50, 100, 100}},
  };
  // The operation rewrites the layer, so each case builds a new fixture. Elements 0 and 1 are the
  // squares, 2 is the component and 3 the small square.
  for (const Case& c : cases) {
    OneLayer f;
    AddSquare(f.Outline(), 100);
    AddPolygon(f.Outline(), {{50, 50}, {50, 150}, {150, 150}, {150, 50}});
    AddMember(f.Outline(), *f.Base, 400);  // selected, but no part of the operation
    AddSquare(f.Outline(), 10, 1000);      // not selected: stays, first now
    // Done after all elements are added, so that every contour is cubic before the operation; the
    // result has to keep that curve type.
    if (c.cubic)
      f.Outline().Elements().SetAllBezierCurves(bcCubicCFF, 0.5);
    TElementSelection selection;
    ASSERT_TRUE(f.Layer->ContoursOperation(Select(selection, {0, 1, 2}), c.operation, 1000)) << c.name;
    TOutlineElements& elements = f.Outline().Elements();
    // Four elements become two: the small square moves from index 3 to 0 and the result follows at
    // index 1. The selected component is gone as well, although its shape adds nothing to the
    // result.
    ASSERT_EQ(elements.Count(), 1 + c.contours) << c.name;
    EXPECT_EQ(f.Outline().NumberOfComponentsElements(), 0) << c.name;
    // The layer's own selection, not the one passed in: after the operation it holds just the new
    // contours, which here start at index 1.
    const TElementSelection& selected = f.Layer->Selection().ElementSelection();
    ASSERT_EQ(selected.Count(), c.contours) << c.name;
    EXPECT_EQ(selected[0].ElementIndex, 1) << c.name;
    TOutlinePath* result = elements[1].AsPath();
    ASSERT_NE(result, nullptr) << c.name;
    EXPECT_EQ(result->Contour().BezierCurve(), c.cubic ? bcCubicCFF : bcQuadraticTTF) << c.name;
    // The union spans both squares, 0 to 150; the intersection only what they share, 50 to 100.
    EXPECT_EQ(f.Outline().ElementVisualBoundingBox(1), c.box) << c.name;
  }
  // Only components selected, or paths that do not meet for an
  // intersection: no result, nothing changes.
  OneLayer f;
  // Index 0 is the component; 1 and 2 are squares spanning 500 to 510 and 800 to 810, so their
  // intersection is empty.
  AddMember(f.Outline(), *f.Base);
  AddSquare(f.Outline(), 10, 500);
  AddSquare(f.Outline(), 10, 800);
  // An entry in the layer's own selection, there to show that a refused operation leaves that
  // selection as it was.
  f.Layer->Selection().AddElementSelection(0);
  TElementSelection selection;
  EXPECT_FALSE(f.Layer->ContoursOperation(Select(selection, {0}), opUnion, 1000));
  EXPECT_FALSE(f.Layer->ContoursOperation(Select(selection, {1, 2}), opIntersection, 1000));
  EXPECT_EQ(f.Outline().Elements().Count(), 3);
  EXPECT_EQ(f.Layer->Selection().ElementSelection().Count(), 1);
}

// Overlap removal must leave a glyph alone when there is nothing to merge. TrueType instructions
// address points by number, so they stay valid for untouched contours but not for a merged one;
// the hinting is kept or dropped accordingly.
TEST(LayerEditing, RemoveOverlapOnlyWithOverlappingContours) {
  OneLayer apart;
  AddSquare(apart.Outline(), 100);
  // Spans 300 to 400, clear of the first square's 0 to 100.
  AddSquare(apart.Outline(), 100, 300);
  AddHinting(apart.Outline());
  apart.G->Layers().RemoveOverlap();
  EXPECT_EQ(apart.Outline().NumberOfContours(), 2);
  EXPECT_TRUE(apart.Outline().HasHintingData());

  OneLayer overlapping;
  AddSquare(overlapping.Outline(), 100);
  AddPolygon(overlapping.Outline(), {{50, 50}, {50, 150}, {150, 150}, {150, 50}});
  AddHinting(overlapping.Outline());
  overlapping.G->Layers().RemoveOverlap();
  EXPECT_EQ(overlapping.Outline().NumberOfContours(), 1);
  EXPECT_FALSE(overlapping.Outline().HasHintingData());
  EXPECT_EQ(overlapping.Outline().BoundingBox(), (TDoubleRect{0, 0, 150, 150}));
}

// One axis with masters at 0, 1 and 0.5. Glyphs get layers at the two ends only, so whatever
// appears at the half master has to be interpolated.
TEST(LayerEditing, LayersForEveryMasterAndDecomposedInstances) {
  auto font = layertest::MakeFont(1);
  TFontMaster& origin = *font->FontMasters().DefaultMaster();
  TFontMaster& full = font->FontMasters().AddMaster(Tuple({1}));
  TFontMaster& half = font->FontMasters().AddMaster(Tuple({0.5}));
  TGlyphContainer& base = font->AddGlyph("base");
  layertest::AddSquareLayer(base, origin, 100, 200);
  layertest::AddSquareLayer(base, full, 300, 400);
  TGlyphContainer& g = font->AddGlyph("g");
  AddSquare(g.Layers().AddMaster(origin).Outline(), 100);
  AddSquare(g.Layers().AddMaster(full).Outline(), 200);
  // Clears what building the layers may have flagged, so that the outline change seen below comes
  // from ForceIntersections.
  g.Layers().ResetStates();
  g.Layers().ForceIntersections();
  ASSERT_EQ(g.Layers().Count(), 3);
  // The added layer comes last. Halfway between the squares of 100 and 200 the right edge lies at
  // 150.
  EXPECT_EQ(g.Layers().Items(2).Outline().BoundingBox().Right, 150);  // interpolated
  EXPECT_TRUE(g.Layers().States().Contains(lsOutlineChanged));
  // A glyph with a layer for every master only reports the change.
  g.Layers().ResetStates();
  g.Layers().ForceIntersections();
  EXPECT_EQ(g.Layers().Count(), 3);
  EXPECT_TRUE(g.Layers().States().Contains(lsOutlineChanged));
  // A composite decomposed at every master, with a layer forced for the half one.
  TGlyphContainer& c = font->AddGlyph("c");
  AddMember(c.Layers().AddMaster(origin).Outline(), base);
  AddMember(c.Layers().AddMaster(full).Outline(), base);
  // With no masters named, no layer is added and the composite keeps its two.
  c.Layers().ForceDecomposedInstances({});
  EXPECT_EQ(c.Layers().Count(), 2);
  c.Layers().ForceDecomposedInstances({&half});
  ASSERT_EQ(c.Layers().Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.Layers().Items(i).Outline().NumberOfComponentsElements(), 0) << i;
    EXPECT_EQ(c.Layers().Items(i).Outline().NumberOfContours(), 1) << i;
  }
  // The base has no layer at the half master either: its squares of 100 and 300 give 200 at 0.5.
  EXPECT_EQ(c.Layers().FindByMaster(half)->Outline().BoundingBox().Right, 200);
}

TEST(LayerEditing, OutlineFindingsOnFixtures) {
  // A fixture to build, the finding to read from it as a number, and the number expected.
  struct Case {
    const char* name;
    std::function<void(OneLayer&)> build;
    std::function<int32_t(TOutlineIssues&)> finding;
    int32_t count;
  };
  const Case cases[] = {
      {"crossing contours",
       [](OneLayer& f) {
         // The outlines cross at (50, 100) and (100, 50). The finding packs two counts into one
         // number: 2 elements times 10 plus 2 points is 22.
         AddSquare(f.Outline(), 100);
         AddPolygon(f.Outline(), {{50, 50}, {50, 150}, {150, 150}, {150, 50}});
       },
       [](TOutlineIssues& i) { return i.IntersectingElements().Count() * 10 + i.IntersectingContoursPoints().Count(); },
       22},
      {"twin control points",
       [](OneLayer& f) {
         // The two control points lie 0.2 units apart: near twins count as duplicates, not just
         // points at equal coordinates.
         auto contour = std::make_unique<TContour>(bcQuadraticTTF);
         contour->AddNewPointDouble(0, 0, true);
         contour->AddNewPointDouble(100, 0, false);
         contour->AddNewPointDouble(100.2, 0, false);
         contour->AddNewPointDouble(100, 100, true);
         f.Outline().Elements().AddPath(std::move(contour));
       },
       [](TOutlineIssues& i) { return i.DuplicateKnots().Count(); }, 1},
      {"redundant point on a straight line",
       [](OneLayer& f) { AddPolygon(f.Outline(), {{0, 0}, {0, 50}, {0, 100}, {100, 100}, {100, 0}}); },
       [](TOutlineIssues& i) { return i.RedundantPoints().Count(); }, 1},
      {"two-point contour",
       [](OneLayer& f) {
         // The square is there as a contour that must not be counted.
         AddSquare(f.Outline(), 100);
         AddPolygon(f.Outline(), {{300, 0}, {300, 100}});
       },
       [](TOutlineIssues& i) { return i.OneAndTwoPointsContours().Count(); }, 1},
      {"outer contour the wrong way round",
       [](OneLayer& f) { AddPolygon(f.Outline(), {{0, 0}, {100, 0}, {100, 100}, {0, 100}}); },
       [](TOutlineIssues& i) { return i.ContoursWrongDirection().Count(); }, 1},
      {"duplicate contour",
       [](OneLayer& f) {
         // Of two equal contours one counts as the duplicate, so the finding is 1 and not 2. The
         // same holds for the two components in the next case.
         AddSquare(f.Outline(), 100);
         AddSquare(f.Outline(), 100);
       },
       [](TOutlineIssues& i) { return i.DuplicateContours().Count(); }, 1},
      {"duplicate component",
       [](OneLayer& f) {
         AddMember(f.Outline(), *f.Base);
         AddMember(f.Outline(), *f.Base);
       },
       [](TOutlineIssues& i) { return i.DuplicateGlyphs().Count(); }, 1},
      {"scaled component",
       [](OneLayer& f) { AddMember(f.Outline(), *f.Base).SetMatrix(MakeMatrix(0, 0, 2, 2, 0, 0)); },
       [](TOutlineIssues& i) { return i.ScaledComponents().Count(); }, 1},
      {"empty component",
       [](OneLayer& f) {
         // The glyph has a layer at the master, but that layer holds no outline.
         TGlyphContainer& empty = f.Font->AddGlyph("empty");
         empty.Layers().AddMaster(*f.Master);
         AddMember(f.Outline(), empty);
       },
       [](TOutlineIssues& i) { return i.EmptyComposites().Count(); }, 1},
      {"clean square",
       [](OneLayer& f) { AddSquare(f.Outline(), 100); },
       [](TOutlineIssues& i) {
         // Counts cannot be negative, so a sum of 0 means that each of these lists is empty.
         return i.IntersectingElements().Count() + i.DuplicateKnots().Count() + i.RedundantPoints().Count() +
                i.OneAndTwoPointsContours().Count() + i.ContoursWrongDirection().Count() +
                i.ContoursOverlapping().Count() + i.DuplicateContours().Count() + i.OffCurveExtremePoints().Count();
       },
       0},
  };
  for (const Case& c : cases) {
    OneLayer f;
    c.build(f);
    EXPECT_EQ(c.finding(f.Layer->Issues()), c.count) << c.name;
  }
}

// The findings are worked out on the first question and kept. Calculations() counts the passes,
// which shows when the cache is used and when it is dropped.
TEST(LayerEditing, FindingsAreComputedOnceUntilTheOutlineChanges) {
  OneLayer f;
  AddPolygon(f.Outline(), {{0, 0}, {0, 50}, {0, 100}, {100, 100}, {100, 0}});
  TOutlineIssues& issues = f.Layer->Issues();
  EXPECT_EQ(issues.RedundantPoints().Count(), 1);
  EXPECT_EQ(issues.RedundantPoints().Count(), 1);
  // Another kind of finding costs no second pass: one calculation fills both lists.
  EXPECT_EQ(issues.DuplicateKnots().Count(), 0);
  EXPECT_EQ(issues.Calculations(), 1);
  // Invalidating at the font reaches the issues of the layer. It only drops the findings; the next
  // question recalculates them, through the same reference.
  f.Font->InvalidateValidationIssues();
  EXPECT_FALSE(issues.Calculated());
  EXPECT_EQ(issues.RedundantPoints().Count(), 1);
  EXPECT_EQ(issues.Calculations(), 2);
  // A change of the main outline invalidates; the point goes, so does the finding.
  f.Outline().Elements().RemoveRedundantPoints(false, false, 0, 0);
  f.Outline().Changed();
  EXPECT_FALSE(issues.Calculated());
  EXPECT_EQ(issues.RedundantPoints().Count(), 0);
  EXPECT_EQ(issues.Calculations(), 3);
}

// The findings are read before the repairs on purpose: with the cache filled, the zeros at the end
// show that the repairs themselves invalidate it, without a call to Changed() here.
TEST(LayerEditing, RepairsClearTheirFindings) {
  OneLayer f;
  AddSquare(f.Outline(), 100);
  AddSquare(f.Outline(), 100);
  AddMember(f.Outline(), *f.Base, 300);
  AddMember(f.Outline(), *f.Base, 300);
  // AddSquare goes up first, which is clockwise; these points go right first, so the contour runs
  // counterclockwise.
  AddPolygon(f.Outline(), {{500, 0}, {600, 0}, {600, 100}, {500, 100}});  // the wrong way round
  TOutlineIssues& issues = f.Layer->Issues();
  EXPECT_EQ(issues.DuplicateContours().Count(), 1);
  EXPECT_EQ(issues.DuplicateGlyphs().Count(), 1);
  EXPECT_EQ(issues.ContoursWrongDirection().Count(), 1);
  EXPECT_TRUE(f.Layer->RemoveDuplicateElements());
  // The result tells whether anything was removed; a second pass finds no more duplicates.
  EXPECT_FALSE(f.Layer->RemoveDuplicateElements());
  EXPECT_TRUE(f.Layer->CorrectContourDirections());
  // Of five elements one square and one component were removed. Correcting the direction keeps the
  // contour, so three remain.
  EXPECT_EQ(f.Outline().Elements().Count(), 3);
  EXPECT_EQ(issues.DuplicateContours().Count(), 0);
  EXPECT_EQ(issues.DuplicateGlyphs().Count(), 0);
  EXPECT_EQ(issues.ContoursWrongDirection().Count(), 0);
}

// A component whose glyph is about to be deleted has to become contours at every master where that
// glyph has a layer, even where the composite has none, or its shape there would be lost.
// Components of other glyphs stay components.
TEST(LayerEditing, ComponentsOfDeletedGlyphsDecomposedAtTheirMasters) {
  auto font = layertest::MakeFont(1);
  TFontMaster& origin = *font->FontMasters().DefaultMaster();
  TFontMaster& full = font->FontMasters().AddMaster(Tuple({1}));
  TGlyphContainer& leaving = font->AddGlyph("leaving");
  layertest::AddSquareLayer(leaving, origin, 100, 200);
  layertest::AddSquareLayer(leaving, full, 300, 400);
  TGlyphContainer& staying = font->AddGlyph("staying");
  // This glyph has no layer at the full master, so the need for one in "c" comes from the leaving
  // glyph alone.
  layertest::AddSquareLayer(staying, origin, 50, 60);
  TGlyphContainer& c = font->AddGlyph("c");
  TOutlineBase& outline = c.Layers().AddMaster(origin).Outline();
  AddMember(outline, leaving);
  AddMember(outline, staying, 500);
  // Nothing marked: nothing changes.
  c.Layers().DecomposedComponentsMarkedForDeletion();
  EXPECT_EQ(c.Layers().Count(), 1);
  EXPECT_EQ(outline.NumberOfComponentsElements(), 2);
  leaving.MarkForDeletion();
  TFontMasterReferenceList masters;
  EXPECT_TRUE(c.Layers().NeedsSimplification(masters, false));
  // Both masters are reported although "c" has a layer only at the origin: the leaving glyph is
  // drawn at both.
  EXPECT_EQ(masters.Count(), 2);
  c.Layers().DecomposedComponentsMarkedForDeletion();
  ASSERT_EQ(c.Layers().Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    // The component left is the staying glyph, the contour is the leaving one's square.
    EXPECT_EQ(c.Layers().Items(i).Outline().NumberOfComponentsElements(), 1) << i;
    EXPECT_EQ(c.Layers().Items(i).Outline().NumberOfContours(), 1) << i;
  }
  // At the full master the contour is the leaving glyph's own there.
  TOutlineContours& contours = c.Layers().FindByMaster(full)->Outline().Elements().OutlineContours();
  ASSERT_EQ(contours.Count(), 1);
  EXPECT_EQ(contours[0]->Count(), 4);
  // The bounds cover contours only; the staying glyph, placed at 500, is a component and does not
  // widen them. So 300 is the leaving glyph's own size at this master.
  EXPECT_EQ(contours.CalculateContourGlyfBoundings().Right, 300);
}

} // namespace layerediting_test
} // namespace
} // namespace qv::fontengine
