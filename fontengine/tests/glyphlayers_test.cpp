// Glyph layers on small font models: outline classification and its box
// cache, instancing and the outline interpolator, metrics and metric
// expressions, making a layer compatible with another, and the layer
// pieces' round trips.
#include "fontengine/base/streams.h"
#include "fontengine/model/glyphlayerinterpolator.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::fontengine {
namespace {
namespace glyphlayers_test {

using layertest::AddPolygon;
using layertest::AddSquare;
using layertest::AddSquareLayer;
using layertest::MakeFont;
using layertest::Points;
using layertest::Tuple;

// Takes the whole stream from its start, whatever its position, so a stream can still be compared
// after a load has read it to the end.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// --- Outline ---------------------------------------------------------------------------------------

TEST(OutlineBase, TypesCountsAndDepthFollowTheElements) {
  // The counts are built up through three levels: "o" holds a square, "oo" refers to "o" twice,
  // and "ooo" refers to "oo". The order of the steps matters, because each group of checks reads
  // the outlines as the steps before it left them.
  auto font = MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  TGlyphContainer& simple = font->AddGlyph("o");
  AddSquareLayer(simple, master, 100, 500);
  TGlyphContainer& composite = font->AddGlyph("oo");
  TOutlineBase& outline = composite.Layers().AddMaster(master).Outline();
  EXPECT_EQ(outline.GlyphType(), gtEmpty);
  ASSERT_TRUE(outline.AddGlyphMember(simple));
  ASSERT_TRUE(outline.AddGlyphMember(simple));
  EXPECT_EQ(outline.GlyphType(), gtComposite);
  // Two references to a square of four points count as 2 contours and 8 points, though the outline
  // has no contour of its own. The same glyph may be a member more than once.
  EXPECT_EQ(outline.NumberOfComponentDepth(), 1);
  EXPECT_EQ(outline.NumberOfCompositeContours(), 2);
  EXPECT_EQ(outline.NumberOfCompositePoints(), 8);
  TGlyphContainer& nested = font->AddGlyph("ooo");
  TOutlineBase& outer = nested.Layers().AddMaster(master).Outline();
  ASSERT_TRUE(outer.AddGlyphMember(composite));
  // Depth counts the levels of reference below an outline: "ooo" to "oo" to "o" makes 2.
  EXPECT_EQ(outer.NumberOfComponentDepth(), 2);
  // A glyph that already refers to this one, or the glyph itself, is refused.
  EXPECT_FALSE(outline.AddGlyphMember(nested));
  EXPECT_FALSE(outline.AddGlyphMember(composite));
  // A refused member leaves no trace: the two references to "o" are still the only ones.
  EXPECT_EQ(outline.NumberOfComponentsElements(), 2);
  AddSquare(outline, 10);
  EXPECT_EQ(outline.GlyphType(), gtHybrid);
  EXPECT_TRUE(outline.HasContours());
  EXPECT_TRUE(outline.HasComposites());
  // Flattening puts the two references to "o" in the place of the one to "oo", so the depth falls
  // from 2 to 1. The 10 unit square that "oo" holds by now lies inside the 100 unit ones, so the
  // box check would not notice it.
  outer.FlattenComponents();
  EXPECT_EQ(outer.NumberOfComponentDepth(), 1);
  EXPECT_EQ(outer.NumberOfComponentsElements(), 2);
  EXPECT_EQ(outer.BoundingBox(), MakeDoubleRect(0, 0, 100, 100));
}

// Boxes are kept until the outline changes, and the calculation counter makes that visible. In the
// loading state a change does not replace the box that was set by hand.
TEST(OutlineBase, BoxesAreComputedOncePerChangeAndKeptWhileLoading) {
  auto font = MakeFont(0);
  TGlyphContainer& glyph = font->AddGlyph("a");
  TOutlineBase& outline = AddSquareLayer(glyph, *font->FontMasters().DefaultMaster(), 100, 500).Outline();
  EXPECT_EQ(outline.BoundingBoxInk(), MakeDoubleRect(0, 0, 100, 100));
  // Read after the first box request, so that the later checks count only what comes after it.
  // Asking again, also for the reverse slanted box, must not raise it.
  const int64_t calculations = outline.BoxCalculations();
  EXPECT_EQ(outline.BoundingBoxInk(), MakeDoubleRect(0, 0, 100, 100));
  EXPECT_EQ(outline.BoundingBoxRevSlanted(), outline.BoundingBoxInk());
  EXPECT_EQ(outline.BoxCalculations(), calculations);
  // The move makes the kept box stale, and the next request calculates exactly once more.
  outline.MoveOutline(10, 0);
  EXPECT_EQ(outline.BoundingBoxInk(), MakeDoubleRect(10, 0, 110, 100));
  EXPECT_EQ(outline.BoxCalculations(), calculations + 1);
  // The forced box matches none of the contours, so reading it back after AddSquare shows that
  // nothing was recalculated while gsLoading was set. Without the state, the box comes from the
  // squares again: 10 to 110 and 0 to 500 together give 0 to 500.
  outline.WOFF2ForceBoundingBox(1, 2, 3, 4);
  glyph.States.Include(gsLoading);
  AddSquare(outline, 500);
  EXPECT_EQ(outline.BoundingBox(), MakeDoubleRect(1, 2, 3, 4));
  glyph.States.Exclude(gsLoading);
  EXPECT_EQ(outline.BoundingBox(), MakeDoubleRect(0, 0, 500, 500));
}

// The outline has no owning layer here, so the missing glyph box must not depend on one.
TEST(OutlineBase, MissingGlyphBoxIsTwoRectangles) {
  TOutlineBase outline(nullptr);
  // Width 500, height 700 and line thickness 50. The outer rectangle runs from x 256 to 756 and
  // from y 0 to 700; the inner one is 50 units in on each side, 306 to 706 and 50 to 650. Points 0
  // and 2 of each contour are opposite corners.
  outline.AddMissingGlyphOutlines(500, 700, 50);
  ASSERT_EQ(outline.NumberOfContours(), 2);
  const auto points = Points(outline);
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[0], (TCoordinatePoint{256, 0}));
  EXPECT_EQ(points[2], (TCoordinatePoint{756, 700}));
  EXPECT_EQ(points[4], (TCoordinatePoint{306, 50}));
  EXPECT_EQ(points[6], (TCoordinatePoint{706, 650}));
}

// The probes run along a whole line and report its outermost crossing, over all contours together.
TEST(OutlineBase, LineProbesFindTheCrossings) {
  auto font = MakeFont(0);
  TGlyphContainer& glyph = font->AddGlyph("o");
  TOutlineBase& outline = AddSquareLayer(glyph, *font->FontMasters().DefaultMaster(), 100, 500).Outline();
  // The second square spans x 200 to 220 and y 0 to 20. The horizontal line at y 10 therefore
  // meets both squares, first at 0 and last at 220, while y 150 passes above both and finds
  // nothing. The vertical line at x 50 meets only the big square, whose top is at 100.
  AddSquare(outline, 20, 200);
  TCoordinatePoint p;
  ASSERT_TRUE(outline.HasPointOnOutlineMostLeft(10, p));
  EXPECT_NEAR(p.X, 0, 1e-6);
  ASSERT_TRUE(outline.HasPointOnOutlineMostRight(10, p));
  EXPECT_NEAR(p.X, 220, 1e-6);
  EXPECT_FALSE(outline.HasPointOnOutlineMostLeft(150, p));
  ASSERT_TRUE(outline.HasPointOnOutlineMostTop(50, p));
  EXPECT_NEAR(p.Y, 100, 1e-6);
  ASSERT_TRUE(outline.HasPointOnOutlineVertTopBot(50, p));
  EXPECT_NEAR(p.Y, 100, 1e-6);
}

TEST(OutlineBase, PointQueries) {
  TOutlineBase outline(nullptr);
  AddSquare(outline, 100);
  AddSquare(outline, 10, 200);
  // The tolerance is a distance to the contour, not to the filled area: half a unit above the top
  // edge is a hit within 1, but the middle of the square is 50 units from its nearest edge and is
  // none.
  EXPECT_TRUE(outline.PointOnOutline({50, 100.5}, 1));
  EXPECT_FALSE(outline.PointOnOutline({50, 50}, 1));
  TPointSelection selected;
  // The corners are given in reversed order on purpose: x 250 to -10 and y 150 to 50 must select
  // as -10 to 250 and 50 to 150 would. The small square ends at y 10 and stays outside.
  EXPECT_TRUE(outline.PointsInRectangle(MakeDoubleRect(250, 150, -10, 50), selected));
  EXPECT_EQ(selected.Count(), 2);  // the big square's top corners
  // The lasso covers x 150 to 250 and y -10 to 50. The small square, 200 to 210 by 0 to 10, lies
  // wholly in it, and the big one ends at x 100.
  TContour lasso(bcQuadraticTTF);
  for (TCoordinatePoint p : {TCoordinatePoint{150, -10}, {150, 50}, {250, 50}, {250, -10}})
    lasso.AddNewPointDouble(p.X, p.Y, true);
  TPointSelection inLasso;
  EXPECT_TRUE(outline.PointsInContour(lasso, inLasso));
  EXPECT_EQ(inLasso.Count(), 4);  // the small square
}

// Decomposing replaces only the marked glyph's component by its contours, at the same place in the
// element list; the other component stays a reference.
TEST(OutlineBase, ComponentsOfDeletedGlyphsAreDecomposedInPlace) {
  auto font = MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  TGlyphContainer& keep = font->AddGlyph("keep");
  TGlyphContainer& gone = font->AddGlyph("gone");
  AddSquareLayer(keep, master, 10, 500);
  AddSquareLayer(gone, master, 20, 500);
  TGlyphLayerMaster& layer = font->AddGlyph("both").Layers().AddMaster(master);
  ASSERT_TRUE(layer.Outline().AddGlyphMember(gone));
  ASSERT_TRUE(layer.Outline().AddGlyphMember(keep));
  // The state is only a mark: the glyph and its layer still exist, which is what lets its contours
  // be copied. Decomposing has to come before the glyph really goes.
  gone.States.Include(gsDeletePending);
  EXPECT_TRUE(layer.Owner()->HasComponentsMarkedForDeletion());
  layer.DecomposeComponentsMarkedForDeletion();
  TOutlineElements& elements = layer.Outline().Elements();
  ASSERT_EQ(elements.Count(), 2);
  // "gone" was added first, so its path must stand at index 0 and the component of "keep" still at
  // index 1. Element order matters to callers that address elements by index.
  EXPECT_EQ(elements[0].ElementType(), etPath);
  EXPECT_EQ(elements[1].ElementType(), etComponent);
  EXPECT_FALSE(layer.Owner()->HasComponentsMarkedForDeletion());
  EXPECT_EQ(layer.Outline().BoundingBox(), MakeDoubleRect(0, 0, 20, 20));
}

// --- Layers and instancing -----------------------------------------------------------------------

// One axis, masters at 0 (default), 0.5 and 1 with squares of 0, 100 and
// 300 units and advances 500, 600 and 800.
struct TThreeMasters {
  // Members are initialised in the order they are declared, so Font must stay first: the
  // references below are taken from it and are valid only while it lives. Default, Half and Full
  // must likewise precede the constructor body, which makes a layer for each.
  std::unique_ptr<TFontContainer> Font = MakeFont(1);
  TFontMaster& Default = *Font->FontMasters().DefaultMaster();
  TFontMaster& Half = Font->FontMasters().AddMaster(Tuple({0.5}));
  TFontMaster& Full = Font->FontMasters().AddMaster(Tuple({1}));
  TGlyphContainer& Glyph = Font->AddGlyph("a");

  // The square of size 0 still has its four points, so it matches the other two point by point and
  // can be interpolated with them.
  TThreeMasters() {
    AddSquareLayer(Glyph, Default, 0, 500);
    AddSquareLayer(Glyph, Half, 100, 600);
    AddSquareLayer(Glyph, Full, 300, 800);
  }
  // The request is made with a bare location, not with a master. Where the tuple equals a
  // master's, the instance must still find that master's layer by value.
  std::unique_ptr<TLayerInstance> At(double aValue) {
    TLayerInterpolated location(Tuple({aValue}));
    return Glyph.Layers().InstanceNeededEx(location);
  }
};

// Interpolation is piecewise between neighbouring masters: 0.25 is halfway from 0 to 100 units and
// gives 50, and 0.75 is halfway from 100 to 300 and gives 200. The advances follow in the same
// way, 550 and 700.
TEST(GlyphLayers, InterpolationBetweenThreeMastersGivesExactAverages) {
  TThreeMasters f;
  struct TCase {
    double Location, Size, Advance;
  };
  for (const TCase& c : {TCase{0, 0, 500}, TCase{0.25, 50, 550}, TCase{0.5, 100, 600}, TCase{0.75, 200, 700},
                         TCase{1, 300, 800}}) {
    auto instance = f.At(c.Location);
    // At a master's location the instance hands out the master's own layer and does not own it; in
    // between, it owns a layer made for it. Changing a layer that is not owned would change the
    // master.
    EXPECT_EQ(instance->OwnsLayer(), c.Location != 0 && c.Location != 0.5 && c.Location != 1) << c.Location;
    const auto points = Points(instance->Layer().Outline());
    ASSERT_EQ(points.size(), 4u);
    // Point 2 is the corner opposite the origin, so both its coordinates equal the size of the
    // square.
    EXPECT_DOUBLE_EQ(points[2].X, c.Size) << c.Location;
    EXPECT_DOUBLE_EQ(points[2].Y, c.Size) << c.Location;
    EXPECT_DOUBLE_EQ(instance->Layer().Metrics().ValueAW(), c.Advance) << c.Location;
  }
  // The default master has no region of its own, so three masters give two headers. At 0.75 both
  // regions apply by half: the full master's difference of 300 adds 150 and the half master's 100
  // adds 50, which is the 200 checked above.
  TTupleVariationHeaders& headers = f.Glyph.Layers().GetInterpolator().TupleVariationHeaders();
  ASSERT_EQ(headers.Count(), 2);
  // Farthest peak first: (0.5, 1, 1), then (0, 0.5, 1).
  const double regions[2][3] = {{0.5, 1, 1}, {0, 0.5, 1}};
  for (int32_t h = 0; h < 2; ++h) {
    EXPECT_DOUBLE_EQ(headers.Items(h).StartTuple()[0], regions[h][0]);
    EXPECT_DOUBLE_EQ(headers.Items(h).PeakTuple()[0], regions[h][1]);
    EXPECT_DOUBLE_EQ(headers.Items(h).EndTuple()[0], regions[h][2]);
  }
}

// An instance is returned in each case, never null: for a disabled master it is interpolated from
// the others, and for a glyph without layers it is empty with an advance of 0.
TEST(GlyphLayers, DisabledMasterAndMissingLayersGiveOwnedLayers) {
  TThreeMasters f;
  f.Half.SetEnabled(false);
  f.Glyph.Layers().InvalidateInstance();
  TLayerInterpolated half(Tuple({0.5}));
  // The request names a master that has a layer in this glyph, yet the result is owned, because a
  // disabled master's layer is not handed out.
  auto instance = f.Glyph.Layers().InstanceNeededEx(f.Half);
  ASSERT_TRUE(instance->OwnsLayer());
  // Without the middle master, 0.5 lies halfway between 0 and 300.
  EXPECT_DOUBLE_EQ(Points(instance->Layer().Outline())[2].X, 150);
  TGlyphContainer& empty = f.Font->AddGlyph("space");
  auto none = empty.Layers().InstanceNeededEx(half);
  EXPECT_TRUE(none->OwnsLayer());
  EXPECT_TRUE(none->Layer().Outline().IsEmpty());
  EXPECT_EQ(none->Layer().Metrics().ValueAW(), 0);
}

// The interpolator is kept between requests, and a change to a master's layer drops it so that no
// request is answered from old shapes. The lsInterpolating state suspends that.
TEST(GlyphLayers, MasterChangesDropTheInterpolatorUnlessInterpolating) {
  TThreeMasters f;
  // The result is not needed; the request at a place between masters is what builds the
  // interpolator.
  f.At(0.75);
  ASSERT_TRUE(f.Glyph.Layers().HasInterpolator());
  TGlyphLayerMaster& full = *f.Glyph.Layers().FindByMaster(f.Full);
  // The first set holds the states to enter and the second the states to leave. The move by 1
  // happens inside the state and keeps the interpolator.
  full.DoStateChange(TLayerStates::FromBits(1u << lsInterpolating), {});
  full.Outline().MoveOutline(1, 0);
  EXPECT_TRUE(f.Glyph.Layers().HasInterpolator());
  full.DoStateChange({}, TLayerStates::FromBits(1u << lsInterpolating));
  // Outside the state the same kind of change drops the interpolator. Moving back by 1 also
  // restores the shape, so the one built next must give 200 at 0.75 again.
  full.Outline().MoveOutline(-1, 0);
  EXPECT_FALSE(f.Glyph.Layers().HasInterpolator());
  EXPECT_DOUBLE_EQ(Points(f.At(0.75)->Layer().Outline())[2].X, 200);
}

TEST(GlyphLayers, ForcedAndReinterpolatedMastersTakeTheOthersShape) {
  TThreeMasters f;
  TGlyphLayers& layers = f.Glyph.Layers();
  // The middle master's own shape takes no part in its reinterpolation.
  TGlyphLayerMaster& half = layers.Reinterpolate(f.Half);
  EXPECT_FALSE(half.Ignore);
  EXPECT_DOUBLE_EQ(Points(half.Outline())[2].X, 150);
  EXPECT_DOUBLE_EQ(half.Metrics().ValueAW(), 650);
  // This builds on the reinterpolated middle master, now 150 units with advance 650. Halfway from
  // the default to it lie 75 and 575; with the old middle layer it would have been 50 and 550.
  TFontMaster& quarter = f.Font->FontMasters().AddMaster(Tuple({0.25}));
  TGlyphLayerMaster& forced = layers.ForceMaster(quarter, true);
  EXPECT_EQ(layers.Count(), 4);
  EXPECT_DOUBLE_EQ(Points(forced.Outline())[2].X, 75);
  EXPECT_DOUBLE_EQ(forced.Metrics().ValueAW(), 575);
  // A second call finds the layer and adds none, so callers may force a master repeatedly and keep
  // their reference.
  EXPECT_EQ(&layers.ForceMaster(quarter, true), &forced);
}

// SameTagColor answers true only when the layers all carry the same color, and then passes it out.
// It is false with no tags at all and also while just one layer of three is tagged.
TEST(GlyphLayers, TagsOfAllLayers) {
  TThreeMasters f;
  TGlyphLayers& layers = f.Glyph.Layers();
  uint32_t color = 0;
  EXPECT_FALSE(layers.HasTags());
  EXPECT_FALSE(layers.SameTagColor(color));
  layers.Items(0).TagObject().SetTagColor(0xFF00FF00);
  EXPECT_TRUE(layers.HasTags());
  EXPECT_FALSE(layers.SameTagColor(color));
  for (int32_t i = 1; i < layers.Count(); ++i)
    layers.Items(i).TagObject().SetTagColor(0xFF00FF00);
  EXPECT_TRUE(layers.SameTagColor(color));
  EXPECT_EQ(color, 0xFF00FF00);
  layers.ClearTags();
  EXPECT_FALSE(layers.HasTags());
}

TEST(GlyphLayers, DefaultMasterSkipsIgnoredLayers) {
  TThreeMasters f;
  TGlyphLayers& layers = f.Glyph.Layers();
  EXPECT_EQ(&layers.DefaultMaster()->Master(), &f.Default);
  // With the default master's layer ignored, the next layer in list order stands in for it.
  layers.Items(0).Ignore = true;
  EXPECT_EQ(&layers.DefaultMaster()->Master(), &f.Half);
  for (int32_t i = 0; i < layers.Count(); ++i)
    layers.Items(i).Ignore = true;
  EXPECT_EQ(layers.DefaultMaster(), nullptr);
  // A location whose tuple equals a master's finds that master's layer.
  TLayerInterpolated at(Tuple({1}));
  EXPECT_EQ(&layers.FindByLayer(at)->Master(), &f.Full);
}

// A layer follows the layer it is given, by default the default master's;
// the default master itself, and a layer of a glyph without masters, stay.
TEST(GlyphLayers, MakeCompatibleFollowsTheGivenLayerOrTheDefaultMaster) {
  std::unique_ptr<TFontContainer> font = MakeFont(1);
  TFontMaster& regular = *font->FontMasters().DefaultMaster();
  TFontMaster& bold = font->FontMasters().AddMaster(Tuple({1}));
  TFontMaster& light = font->FontMasters().AddMaster(Tuple({-1}));
  TGlyphContainer& glyph = font->AddGlyph("colon");
  // A big square, then a small one to its right; in the other order on the
  // bold and light masters.
  auto twoSquares = [&](TFontMaster& aMaster, double aGrow, bool aSwapped) -> TGlyphLayerMaster& {
    // aGrow is added to both sizes, so each master's contours can be told apart by point 2, the
    // far corner of the first contour: 100 + aGrow if the big square comes first, 250 + aGrow if
    // the small one does.
    TGlyphLayerMaster& layer = glyph.Layers().AddMaster(aMaster);
    if (aSwapped)
      AddSquare(layer.Outline(), 50 + aGrow, 200);
    AddSquare(layer.Outline(), 100 + aGrow, 0);
    if (!aSwapped)
      AddSquare(layer.Outline(), 50 + aGrow, 200);
    return layer;
  };
  TGlyphLayerMaster& main = twoSquares(regular, 0, false);
  TGlyphLayerMaster& heavy = twoSquares(bold, 20, true);
  TGlyphLayerMaster& thin = twoSquares(light, -20, true);
  const auto mainPoints = Points(main.Outline());
  const auto thinPoints = Points(thin.Outline());
  // The check comes before the first reordering: the squares match in number and points, so the
  // only sign of trouble is their order.
  EXPECT_TRUE(glyph.Layers().InterpolationIssuesExtended().Contains(lciOutlineContourSwapped));

  // Without an argument the reference is the default master's layer, which here is the layer
  // itself, so nothing may move.
  main.MakeCompatible();
  EXPECT_EQ(Points(main.Outline()), mainPoints);
  heavy.MakeCompatible();
  EXPECT_DOUBLE_EQ(Points(heavy.Outline())[2].X, 120);  // the big square first
  // The given layer takes precedence over the default master. The light layer still has its small
  // square first, so the bold one is turned back: 200 + 50 + 20 = 270.
  heavy.MakeCompatible(&thin);
  EXPECT_DOUBLE_EQ(Points(heavy.Outline())[2].X, 270);  // the small square first
  thin.MakeCompatible(&thin);
  EXPECT_EQ(Points(thin.Outline()), thinPoints);
  // Both layers now follow the default master, big square first: 100 + 20 = 120 and 100 - 20 = 80.
  // Only then are both sets of issues empty.
  heavy.MakeCompatible();
  thin.MakeCompatible();
  EXPECT_DOUBLE_EQ(Points(heavy.Outline())[2].X, 120);
  EXPECT_DOUBLE_EQ(Points(thin.Outline())[2].X, 80);
  EXPECT_EQ(Points(main.Outline()), mainPoints);
  EXPECT_TRUE(glyph.Layers().InterpolationIssues().Empty());
  EXPECT_TRUE(glyph.Layers().InterpolationIssuesExtended().Empty());

  TGlyphContainer& bare = font->AddGlyph("bare");
  // This glyph has no master layers, so there is no default to follow, and the temporary layer
  // must keep its order, small square first.
  TGlyphLayerTemp temp(&bare.Layers(), Tuple({0.5}));
  AddSquare(temp.Outline(), 10, 200);
  AddSquare(temp.Outline(), 20, 0);
  const auto tempPoints = Points(temp.Outline());
  temp.MakeCompatible();
  EXPECT_EQ(Points(temp.Outline()), tempPoints);
}

// Masters that do not match make no exception: the instance comes back with an empty outline and
// the default master's advance.
TEST(GlyphLayers, IncompatibleMasterMakesInterpolationFailWithDefaultMetrics) {
  TThreeMasters f;
  AddSquare(f.Glyph.Layers().FindByMaster(f.Full)->Outline(), 10, 500);
  EXPECT_TRUE(f.Glyph.Layers().InterpolationIssues().Contains(lciOutlineContourMismatch) ||
              f.Glyph.Layers().InterpolationIssues().Contains(lciOutlines));
  // The advance is 500, the default's, and not the 700 that interpolation would give at 0.75. The
  // metrics fall back together with the outline.
  auto instance = f.At(0.75);
  EXPECT_TRUE(instance->Layer().Outline().IsEmpty());
  EXPECT_DOUBLE_EQ(instance->Layer().Metrics().ValueAW(), 500);
}

// The composite has a layer at the default master only, so its own data does not vary. Its
// component is still resolved at the requested location, where "a" is 300 units wide instead of 0.
TEST(GlyphLayers, ComponentsFollowTheirGlyphAtTheLocation) {
  TThreeMasters f;
  TGlyphContainer& composite = f.Font->AddGlyph("aa");
  TOutlineBase& outline = composite.Layers().AddMaster(f.Default).Outline();
  ASSERT_TRUE(outline.AddGlyphMember(f.Glyph));
  EXPECT_TRUE(outline.HasOutlines());
  auto instance = composite.Layers().InstanceNeededEx(f.Full);
  ASSERT_TRUE(instance->OwnsLayer());
  EXPECT_EQ(instance->Layer().Outline().BoundingBoxInk(), MakeDoubleRect(0, 0, 300, 300));
}

// Elements are addressed by their index in the layer, so a selection can outlive what it points
// to. An index outside the list makes the copy to the mask throw, and PreventSelectionOutOfBounds
// clears such selections.
TEST(GlyphLayers, SelectionInfoMaskAndOutOfBoundsSelections) {
  TThreeMasters f;
  TGlyphLayerMaster& layer = *f.Glyph.Layers().FindByMaster(f.Full);
  TGlyphContainer& composite = f.Font->AddGlyph("aa");
  // The elements are now the 300 unit square, the component and, after the next line, a 5 unit
  // square: indexes 0, 1 and 2. The selection takes the first two.
  ASSERT_TRUE(layer.Outline().AddGlyphMember(composite));
  AddSquare(layer.Outline(), 5, 400);
  TGlyphLayerSelection& selection = layer.LayerSelection();
  selection.AddElementSelection(0);
  selection.AddElementSelection(1);
  selection.AddPointSelection(0, 2);
  const TOutlineSelectionInfo info = layer.GetSelectionInfo();
  EXPECT_EQ(info.NumberOfConctours, 1);
  EXPECT_EQ(info.NumberOfComponents, 1);
  EXPECT_EQ(info.NumberOfPoints, 1);
  EXPECT_EQ(layer.OutlineTypeString(), "Hybrid");
  layer.CopyToMask(false);
  EXPECT_EQ(layer.Mask().Outline().Elements().Count(), 2);
  // Index 9 is beyond the three elements. The copy throws and the mask keeps the two elements it
  // had, so a failed copy does not leave it half filled.
  selection.AddElementSelection(9);
  EXPECT_THROW(layer.CopyToMask(true), EArgumentOutOfRangeException);
  EXPECT_EQ(layer.Mask().Outline().Elements().Count(), 2);
  layer.Outline().Elements().Delete(2);
  // Element 2 has just been deleted, so this point has no element any more. One such entry empties
  // the whole selection: point 2 of element 0 and elements 0 and 1 go as well, though they are
  // still in range.
  selection.AddPointSelection(2, 0);
  layer.PreventSelectionOutOfBounds();
  EXPECT_EQ(selection.PointSelection().Count(), 0);
  EXPECT_EQ(selection.ElementSelection().Count(), 0);
}

// --- Metrics -------------------------------------------------------------------------------------

TEST(OutlineMetrics, ValuesSettersAndTargets) {
  auto font = MakeFont(0);
  TGlyphContainer& glyph = font->AddGlyph("a");
  TGlyphLayerMaster& layer = AddSquareLayer(glyph, *font->FontMasters().DefaultMaster(), 100, 0);
  TOutlineMetrics& m = layer.Metrics();
  int changes = 0;
  // Counts notifications, so the checks below can tell a real change from a set that leaves the
  // value as it was.
  m.OnChange = [&](TOutlineMetrics&) { ++changes; };
  // A negative advance is taken as 0, which is already the value, so no change is reported.
  m.InitAW(-5);
  EXPECT_EQ(m.ValueAW(), 0);
  EXPECT_EQ(changes, 0);
  m.InitAW(300);
  // A difference of 0.00001 is treated as equal: the two calls report one change between them.
  m.InitAW(300.00001);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m.ValueLSB(), 0);
  EXPECT_EQ(m.ValueRSB(), 200);
  // Setting the left bearing moves the outline and keeps the right bearing, so the advance
  // follows: 50 + 100 + 200 = 350. Setting the right bearing to 10 leaves the outline and changes
  // only the advance: 50 + 100 + 10 = 160.
  m.SetLSBValueRC14(50);
  EXPECT_EQ(layer.Outline().BoundingBoxInk().Left, 50);
  EXPECT_EQ(m.IntValueRSB(), 200);
  EXPECT_EQ(m.IntValueAW(), 350);
  m.SetRSBValueRC14(10);
  EXPECT_EQ(m.IntValueAW(), 160);
  // etReset differs from the stored etValue: a change, and etValue stays.
  changes = 0;
  m.SetTarget(edLSB, etReset);
  EXPECT_EQ(m.Target(edLSB), etValue);
  EXPECT_EQ(changes, 1);
  // The first call changes the target and is counted; the second sets what is already there and is
  // not, so the count goes from 1 to 2.
  m.SetTarget(edLSB, etLayer);
  m.SetTarget(edLSB, etLayer);
  EXPECT_EQ(changes, 2);
}

// Two glyphs for metric expressions. "o" has a 100 unit square with bearings 30 and 70; "A", the
// glyph under test, has a 300 unit square with advance 400, so bearings 0 and 100. The members
// depend on one another in the order declared, with Font first and the layers last.
struct TExpressionFont {
  std::unique_ptr<TFontContainer> Font = MakeFont(0);
  TFontMaster& Master = *Font->FontMasters().DefaultMaster();
  TGlyphContainer& O = Font->AddGlyph("o");
  TGlyphContainer& A = Font->AddGlyph("A");
  TGlyphLayerMaster& LayerO = AddSquareLayer(O, Master, 100, 0);
  TGlyphLayerMaster& LayerA = AddSquareLayer(A, Master, 300, 400);

  TExpressionFont() {
    LayerO.Metrics().SetLSBValueRC14(30);
    LayerO.Metrics().SetRSBValueRC14(70);
    Master.Metrics().SetCapHeight(700);
  }
  TOutlineMetrics& Metrics() { return LayerA.Metrics(); }
  // Stores the text and makes the layer its target. Values and validity are read after a call of
  // UpdateLinkedMetrics, which the tests make once their expressions are set.
  void Set(TExpressionDestination aMetric, const std::string& aText) {
    Metrics().SetExpression(aMetric, aText);
    Metrics().SetTarget(aMetric, etLayer);
  }
};

// Expressions on "A" read the bearings of "o". The stored text loses its outer blanks, but is
// otherwise kept as written.
TEST(OutlineMetrics, LinkedMetricsResolveOtherGlyphs) {
  TExpressionFont f;
  f.Set(edLSB, " lsb(o) ");
  f.Set(edRSB, "rsb(o)+5");
  f.Set(edAW, "600");
  f.Metrics().UpdateLinkedMetrics();
  EXPECT_EQ(f.Metrics().Expression(edLSB), "lsb(o)");
  EXPECT_TRUE(f.Metrics().ExpressionValid(edLSB));
  EXPECT_TRUE(f.Metrics().ExpressionValid(edRSB));
  // With both bearings linked, the advance results from them and the ink: 30 + 300 + 75 = 405. The
  // expression asking for 600 is marked invalid instead of overruling a bearing.
  EXPECT_FALSE(f.Metrics().ExpressionValid(edAW));
  EXPECT_EQ(f.Metrics().IntValueLSB(), 30);
  EXPECT_EQ(f.Metrics().IntValueRSB(), 75);
  EXPECT_EQ(f.Metrics().IntValueAW(), 405);
}

TEST(OutlineMetrics, ExpressionCasesResolveOrFail) {
  struct TCase {
    TExpressionDestination Metric;
    std::string Text;
    bool AutoAttached;
    bool Valid;
  };
  // The same text can be valid for one metric and not for another: snap(capheight) works for the
  // top bearing but not for the left one. A metric that refers to itself, lsb(A) on "A", fails, as
  // do an unknown glyph, an unknown master and an unknown snap name.
  const TCase cases[] = {
      {edTSB, "snap(capheight)", false, true},
      {edLSB, "snap(capheight)", false, false},
      {edTSB, "snap(nothing)", false, false},
      {edLSB, "self()", false, false},
      {edLSB, "self()+1", true, true},
      {edLSB, "lsb(A)", false, false},
      {edLSB, "lsb(missing)", false, false},
      {edLSB, "bw(o)/2", false, true},
      {edLSB, "lsb(o, nomaster)", false, false},
  };
  for (const TCase& c : cases) {
    // Each case gets a font of its own, so no expression, target or glyph state carries over to
    // the next.
    TExpressionFont f;
    if (c.AutoAttached)
      f.A.States.Include(gsAutoAttachProcessed);
    f.Set(c.Metric, c.Text);
    f.Metrics().UpdateLinkedMetrics();
    EXPECT_EQ(f.Metrics().ExpressionValid(c.Metric), c.Valid) << c.Text;
  }
  TExpressionFont f;
  f.Metrics().InitVerticalMetricsOffset(800, 1000);
  f.Set(edTSB, "snap(capheight)");
  f.Metrics().UpdateLinkedMetrics();
  // The ink top (300) meets the cap height (700): the top side bearing is
  // the cap height above the ink top.
  EXPECT_EQ(f.Metrics().IntValueTSB(), 400);
  TExpressionFont g;
  // bw(o) is the width of the ink, 100, and not the advance of 200, so half of it gives a left
  // bearing of 50.
  g.Set(edLSB, "bw(o)/2");
  g.Metrics().UpdateLinkedMetrics();
  EXPECT_EQ(g.Metrics().IntValueLSB(), 50);
}

// Moving a glyph's ink to a new bearing would carry along the glyphs that use it as a component;
// the first call here makes up for that in the composite.
TEST(OutlineMetrics, MovingTheLeftSideBearingKeepsCompositesInPlace) {
  TExpressionFont f;
  TGlyphLayerMaster& composite = f.A.Font().AddGlyph("Acomp").Layers().AddMaster(f.Master);
  ASSERT_TRUE(composite.Outline().AddGlyphMember(f.A));
  // The square of "A" moves from 0 to 40, yet the composite's ink still starts at 0.
  f.Metrics().InitMetrics(40, 400, true);
  EXPECT_EQ(f.LayerA.Outline().BoundingBoxInk().Left, 40);
  EXPECT_EQ(composite.Outline().BoundingBoxInk().Left, 0);
  // The ink is at 40 and the new bearing says 50; the gap of 10 is held in HorDiff, and
  // ProcessHorDiff brings the ink to 50.
  f.Metrics().InitHmtxMetrics(50, 400);
  EXPECT_DOUBLE_EQ(f.Metrics().HorDiff(), 10);
  f.LayerA.ProcessHorDiff();
  EXPECT_EQ(f.LayerA.Outline().BoundingBoxInk().Left, 50);
}

TEST(OutlineMetrics, BaseAndComponentExpressionsFollowTheMember) {
  TExpressionFont f;
  TGlyphLayerMaster& layer = f.A.Font().AddGlyph("Acomp").Layers().AddMaster(f.Master);
  ASSERT_TRUE(layer.Outline().AddGlyphMember(f.A));
  // The offset is written straight into the component, so Changed has to follow for the outline to
  // give up its kept box. The bearing then reads 50.
  layer.Outline().Elements().OutlineComponents()[0]->offsetX = 50;
  layer.Outline().Changed();
  EXPECT_EQ(layer.Metrics().IntValueLSB(), 50);
  // base() and comp(A) both lead to the composite's only member, once without naming it and once
  // by name.
  for (auto [metric, text] : {std::pair{edLSB, "base()"}, std::pair{edRSB, "comp(A)"}}) {
    layer.Metrics().SetExpression(metric, text);
    layer.Metrics().SetTarget(metric, etLayer);
  }
  EXPECT_TRUE(layer.Metrics().UseBaseLeft());
  layer.Metrics().UpdateLinkedMetrics();
  EXPECT_TRUE(layer.Metrics().ExpressionValid(edLSB));
  EXPECT_TRUE(layer.Metrics().ExpressionValid(edRSB));
  // A's own bearings: 0 on the left, 100 on the right of its 300 units.
  EXPECT_EQ(layer.Metrics().IntValueLSB(), 0);
  EXPECT_EQ(layer.Metrics().IntValueRSB(), 100);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 400);
  // "o" exists in the font but is no component of this glyph, so comp(o) is invalid.
  layer.Metrics().SetExpression(edRSB, "comp(o)");
  layer.Metrics().UpdateLinkedMetrics();
  EXPECT_FALSE(layer.Metrics().ExpressionValid(edRSB));
}

// --- Streams -------------------------------------------------------------------------------------

TEST(LayerStreams, PiecesRoundTripByteIdentically) {
  TThreeMasters f;
  TGlyphLayers& layers = f.Glyph.Layers();
  TGlyphLayerMaster& half = *layers.FindByMaster(f.Half);
  // The expression, target, mask and instructions give the pieces below something to lose; on bare
  // layers a piece left out by a load could go unnoticed.
  half.Metrics().SetExpression(edLSB, "lsb(o)");
  half.Metrics().SetTarget(edRSB, etGlyph);
  half.Mask().Outline().Elements().AddElements(half.Outline().Elements());
  half.Outline().InstructionStream().WriteBuffer("\x01\x02", 2);
  TGlyphContainer& composite = f.Font->AddGlyph("aa");
  ASSERT_TRUE(composite.Layers().AddMaster(f.Default).Outline().AddGlyphMember(f.Glyph));

  // Saves, loads back into the same object and saves again. The load must consume the stream to
  // its last byte and replace the old content: leftovers or additions would make the second save
  // differ from the first.
  auto roundTrip = [](auto aSave, auto aLoad, const char* aWhat) {
    TMemoryStream first, second;
    aSave(first);
    first.SetPosition(0);
    aLoad(first);
    EXPECT_EQ(first.Position(), first.Size()) << aWhat;
    aSave(second);
    EXPECT_EQ(Bytes(first), Bytes(second)) << aWhat;
  };
  roundTrip([&](TStream& s) { layers.SaveToStreamRC14(s); },
            [&](TStream& s) { layers.LoadGlyphFromStreamRC14(s, 20); }, "RC14 layers");
  roundTrip([&](TStream& s) { layers.OutlinesSaveToStream(s); }, [&](TStream& s) { layers.OutlinesLoadFromStream(s); },
            "outlines");
  roundTrip([&](TStream& s) { composite.Layers().SaveToStreamRC14(s); },
            [&](TStream& s) { composite.Layers().LoadGlyphFromStreamRC14(s, 20); }, "RC14 composite");
  // The enum values are bit numbers, so each is shifted into its place before the set is made.
  const TGlyphPropertyFlags all = TGlyphPropertyFlags::FromBits((1u << gpOutline) | (1u << gpMask) |
                                                                (1u << gpNoteTagExport) | (1u << gpExpressions));
  roundTrip([&](TStream& s) { layers.SaveToUniversalStream(s); },
            [&](TStream& s) { layers.LoadFromUniversalStream(s, true, 1, all, {}); }, "universal layers");
  // Equal bytes alone would also come from two empty saves, so the content is checked once after
  // all the loads.
  EXPECT_EQ(layers.Count(), 3);
  EXPECT_EQ(layers.FindByMaster(f.Half)->Metrics().Expression(edLSB), "lsb(o)");

  f.Full.MarkForDeletion();
  TMemoryStream undo;
  layers.SaveToUndoStreamMasters(undo);
  // Copied out before the layer is removed, as the reference for the save made after the restore.
  const std::string before = Bytes(undo);
  layers.DeleteMaster(f.Full);
  EXPECT_EQ(layers.Count(), 2);
  undo.SetPosition(0);
  layers.LoadFromUndoStreamMasters(undo);
  ASSERT_EQ(layers.Count(), 3);
  TMemoryStream again;
  layers.SaveToUndoStreamMasters(again);
  EXPECT_EQ(Bytes(again), before);
}

// Masters are matched by their place on the axes, not by object. The target font starts with the
// default only, so loading three layers must add masters at 0.5 and 1.
TEST(LayerStreams, UniversalLayersIntoAnotherFontCreateTheMissingMasters) {
  TThreeMasters source;
  TMemoryStream s;
  source.Glyph.Layers().SaveToUniversalStream(s);
  auto target = MakeFont(1);
  TGlyphContainer& glyph = target->AddGlyph("a");
  s.SetPosition(0);
  glyph.Layers().LoadFromUniversalStream(s, false, 1, TGlyphPropertyFlags::FromBits(1u << gpOutline), {});
  EXPECT_EQ(target->FontMasters().Count(), 3);
  ASSERT_EQ(glyph.Layers().Count(), 3);
  // The source font's master objects mean nothing in the target font, so the new one is looked up
  // by its tuple.
  TFontMaster* full = nullptr;
  ASSERT_TRUE(target->FontMasters().FindByTuple(Tuple({1}), full));
  EXPECT_EQ(glyph.Layers().FindByMaster(*full)->Outline().BoundingBox(), MakeDoubleRect(0, 0, 300, 300));
}

TEST(LayerStreams, UniversalLayerCanCarryItsComponentsDecomposed) {
  TThreeMasters f;
  TGlyphContainer& composite = f.Font->AddGlyph("aa");
  TGlyphLayerMaster& layer = composite.Layers().AddMaster(f.Full);
  ASSERT_TRUE(layer.Outline().AddGlyphMember(f.Glyph));
  TMemoryStream s;
  layer.SaveToUniversalStream(s);
  TGlyphContainer& copy = f.Font->AddGlyph("copy");
  TGlyphLayerMaster& target = copy.Layers().AddMaster(f.Full);
  s.SetPosition(0);
  // The layer was saved with a component, and the flags ask for its contours instead. The scale of
  // 2 turns the 300 unit square into one of 600. The load must also read past the pieces that the
  // flags leave out, so that the position ends at the end of the stream.
  target.LoadFromUniversalStream(
      s, true, 2, TGlyphPropertyFlags::FromBits((1u << gpOutline) | (1u << gpOutlineDecomposed)), {});
  EXPECT_EQ(target.Outline().GlyphType(), gtSimple);
  EXPECT_EQ(target.Outline().BoundingBox(), MakeDoubleRect(0, 0, 600, 600));
  EXPECT_EQ(s.Position(), s.Size());
}

// Older outline pieces must still load, and a contour count that does not fit the glyph type is
// refused with an exception.
TEST(LayerStreams, OlderOutlinePiecesAndTheirImpossibleCounts) {
  // Despite its name this contour has three points and spans 0 to 10. That differs from each box
  // stored below, so a recalculated box could not pass for a stored one.
  TContour square(bcQuadraticTTF);
  for (TCoordinatePoint p : {TCoordinatePoint{0, 0}, {0, 10}, {10, 10}})
    square.AddNewPointDouble(p.X, p.Y, true);
  auto rect = [](TStream& s, double v) {
    for (double x : {v, v, v + 1, v + 1})
      WriteDouble(s, x);
  };
  // Version 7 carries four boxes and the overlap state, kept as stored.
  TMemoryStream v7;
  // The order of the writes is the layout the load expects: type, four boxes, overlap state, a
  // flag, the contour count, the contour and a closing 32-bit zero. The first box comes back as
  // BoundingBox and the fourth as BoundingBoxRevSlanted.
  WriteByte(v7, 1);
  for (double v : {1.0, 2.0, 3.0, 4.0})
    rect(v7, v);
  WriteByte(v7, hoYes);
  WriteBoolean(v7, false);
  WriteInt16BE(v7, 1);
  square.SaveToStream(v7);
  WriteUInt32BE(v7, 0);
  TThreeMasters f;
  TGlyphLayerMaster& layer = *f.Glyph.Layers().FindByMaster(f.Half);
  v7.SetPosition(0);
  layer.LoadOutlineFromStream(v7, 7);
  EXPECT_EQ(v7.Position(), v7.Size());
  EXPECT_EQ(layer.Outline().NumberOfPoints(), 3);
  EXPECT_EQ(layer.Outline().HasOverlap2(), hoYes);
  EXPECT_EQ(layer.Outline().BoundingBox(), MakeDoubleRect(1, 1, 2, 2));
  EXPECT_EQ(layer.Outline().BoundingBoxRevSlanted(), MakeDoubleRect(4, 4, 5, 5));

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Version;
    bool RC13;
    const char* Exception;
  };
  // The bytes are zero except for the type, 1 for a simple glyph, so the contour count reads as 0,
  // which a simple glyph may not have. The composite piece below has type 2 and the opposite
  // fault, a count of 3.
  std::vector<uint8_t> rc13(2 + 32 + 4, 0);
  rc13[1] = 1;
  std::vector<uint8_t> v6(1 + 2, 0);
  v6[0] = 1;
  std::vector<uint8_t> composite = {2, 0, 3};
  const TCase cases[] = {
      {"RC13 without contours", rc13, 4, true, "Simple Glyph with 0 number of contours"},
      {"version 6 without contours", v6, 6, false, "Simple Glyph with 0 number of contours"},
      {"composite with 3 contours", composite, 8, false, "Composite Glyph with 3 number of contours"},
  };
  for (const TCase& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(0);
    // Reaching the line after the load means that nothing was thrown, which is a failure too. The
    // message is compared in full, so a FontException raised for another reason does not pass.
    try {
      if (c.RC13)
        layer.Outline().LoadFromProjectStream(s, c.Version);
      else
        layer.Outline().PreciseLoadFromStreamEx(s, c.Version);
      ADD_FAILURE() << c.Name;
    } catch (const FontException& e) {
      EXPECT_STREQ(e.what(), c.Exception) << c.Name;
    }
  }
}

TEST(MetricStreams, RC14AndUniversalPieces) {
  TExpressionFont f;
  TOutlineMetrics& m = f.Metrics();
  // The advance height expression serves as a marker: version 5 does not take it from the stream,
  // version 6 does.
  m.SetExpression(edAH, "ah(o)");
  TMemoryStream rc14;
  m.SaveToStreamRC14(rc14);
  rc14.SetPosition(0);
  // Emptied first, so that only a load can bring the text back. The same bytes are then read
  // twice, as version 5 and as version 6.
  m.SetExpression(edAH, "");
  m.LoadFromStreamRC14(rc14, 5);
  EXPECT_EQ(m.Expression(edAH), "");
  rc14.SetPosition(0);
  m.LoadFromStreamRC14(rc14, 6);
  EXPECT_EQ(m.Expression(edAH), "ah(o)");
  EXPECT_EQ(rc14.Position(), rc14.Size());

  // LSB 20.5 at scale 2 applies 41.
  TMemoryStream universal;
  // The piece holds six values, six expressions and six targets, one of each per metric. The left
  // bearing is the first value and the advance the third.
  for (double v : {20.5, 0.0, 400.0, 0.0, 0.0, 0.0})
    WriteDouble(universal, v);
  for (int i = 0; i < 6; ++i)
    WriteUnicodeString(universal, "");
  for (int i = 0; i < 6; ++i)
    WriteByte(universal, etValue);
  universal.SetPosition(0);
  // Only the metrics named in the last set are taken: 20.5 x 2 = 41 and 400 x 2 = 800. The
  // stream's empty expressions are read but not applied, so the advance height keeps its text.
  m.LoadFromUniversalStream(universal, 2, TGlyphPropertyFlags::FromBits(1u << gpMetrics),
                            TMetricsPropertyFlags::FromBits((1u << mpLSB) | (1u << mpAW)));
  EXPECT_EQ(m.IntValueLSB(), 41);
  EXPECT_EQ(m.IntValueAW(), 800);
  EXPECT_EQ(m.Expression(edAH), "ah(o)");
}

} // namespace glyphlayers_test
} // namespace
} // namespace qv::fontengine
