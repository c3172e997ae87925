// Outline elements: the path commands of every glyph of DejaVu Sans (TrueType,
// composites drawn through their components) and of a CFF font against
// fontTools' pens, decomposition against DecomposingRecordingPen, and the
// list's behaviour on small fixtures: caches and notification, copying
// between glyphs, decomposition and flattening, point lookup, point
// matching, the decomposed copies of hit tests.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/pathdata.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/tests/outline_font.h"
#include "foundation/utils/garbagecollector.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {
namespace outlineelements_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// Builds outlines either from an exported font or from glyphs put together in memory, runs them
// through the list's operations and compares the recorded results. The font tests load a
// TExportedFont, whose glyphs and pen recordings share one index, and bring both sides to
// canonical contours before comparing them. The fixture tests build glyphs through TFixture,
// linking components straight to glyph objects, and check exact command text, boxes, offsets and
// notification counts. Both groups draw through AddToPath, which fills one path for closed
// contours and another for open ones. The glyphs belong to their font object, so that object has
// to outlive every reference taken from it.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbus = "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// The matrix is declared without a value and gets one only from IdentityMatrix, so that call has
// to come before the return.
TCM Identity() {
  TCM m;
  IdentityMatrix(m);
  return m;
}

// The returned object holds both the glyphs and the pen recordings they are compared with, so a
// test keeps it for as long as it uses a glyph reference from it.
std::unique_ptr<TExportedFont> Export(const std::filesystem::path& aFont) {
  return ExportGlyphElements(aFont, ::qv::testing::ScratchDir("elements") / "glyphs.bin");
}

// Draws with default options and turns the closed path into canonical contours. aReversed is true
// for quadratic outlines because those are drawn from their last point back to the first, while
// cubic ones run forwards. The open path must stay empty, since its contents would otherwise be
// lost from the comparison unnoticed.
std::vector<TCanonicalContour> Draw(const TOutlineElements& aElements, bool aReversed) {
  TRecordingPathData closed, open;
  aElements.AddToPath(closed, open, TOutlineDrawOptions{}, Identity());
  EXPECT_TRUE(open.Commands().empty());
  return CanonicalFromPath(closed, aReversed);
}

// The closed and the open path of an outline, one after the other.
std::string DrawnText(const TOutlineElements& aElements, const TCM& aMatrix = Identity()) {
  TRecordingPathData closed, open;
  aElements.AddToPath(closed, open, TOutlineDrawOptions{}, aMatrix);
  // The bar line marks where the closed path ends and the open one begins, so a contour that lands
  // in the wrong path changes the text even when its commands are the same.
  return closed.ToText() + "|\n" + open.ToText();
}

// Every glyph drawn by its elements and by its decomposed copy equals what
// fontTools draws of it, decomposed.
void CompareWithPens(TExportedFont& aFont, bool aQuadratic, int& aComposites) {
  // Counts every mismatch, but the conditions below print only the first ten, which keeps a broken
  // run over thousands of glyphs readable. The test still fails on the total at the end.
  int failures = 0;
  for (int32_t g = 0; g < aFont.Font.Count(); ++g) {
    TTestGlyph& glyph = aFont.Font[g];
    // The glyph number g indexes the font, the decomposed recordings and the plain recordings
    // alike, so the three must stay in the same order.
    const auto expected = CanonicalFromPen(aFont.Decomposed[size_t(g)]);
    std::string why;
    if (!SameDrawing(Draw(glyph.Outline(), aQuadratic), expected, 1e-2, why) && ++failures <= 10)
      ADD_FAILURE() << glyph.GlyphName() << ": " << why;
    // A glyph without components has nothing to decompose, so its plain and decomposed recordings
    // must agree with tolerance 0. This checks the expected data itself, and the rest of the loop
    // is only for composites.
    if (glyph.Outline().OutlineComponents().Count() == 0) {
      EXPECT_TRUE(SameDrawing(CanonicalFromPen(aFont.Plain[size_t(g)]), expected, 0, why)) << glyph.GlyphName();
      continue;
    }
    ++aComposites;
    // The copy is a separate list owned by the same glyph, so the glyph's own outline keeps its
    // components for the text comparison below.
    TOutlineElements decomposed(&glyph);
    glyph.Outline().Decompose(decomposed);
    EXPECT_EQ(decomposed.OutlineComponents().Count(), 0);
    // The comparison with the pens allows 0.01 per drawing, whereas the one between the composite
    // and its copy compares text and so has no tolerance at all.
    if (!SameDrawing(Draw(decomposed, aQuadratic), expected, 1e-2, why) && ++failures <= 10)
      ADD_FAILURE() << glyph.GlyphName() << " decomposed: " << why;
    // A composite draws straight from its components exactly what its
    // decomposed copy draws.
    if (DrawnText(glyph.Outline()) != DrawnText(decomposed) && ++failures <= 10)
      ADD_FAILURE() << glyph.GlyphName() << " draws otherwise than its decomposed copy";
  }
  EXPECT_EQ(failures, 0);
}

// A font of named glyphs, each a square of side 100 at an offset, plus components.
struct TFixture {
  TTestFont Font;

  // Finds the glyph or adds it, so asking twice for one name gives the same object. Tests hold
  // references to glyphs and outlines while they add more glyphs, and so rely on those objects
  // staying where they are.
  TTestGlyph& Glyph(const std::string& aName) {
    TTestGlyph* g = Font.Find(aName);
    return g ? *g : Font.AddGlyph(aName);
  }
  // The corners go up the left side, across the top and down the right side: for a side of 100 at
  // the origin, point 0 is (0, 0), 1 is (0, 100), 2 is (100, 100) and 3 is (100, 0). Point
  // matching and the expected path texts depend on this order.
  static TContour& Square(TOutlineElements& aOutline, double x, double y, double aSide = 100) {
    TContour& c = aOutline.AddPath(bcQuadraticTTF).Contour();
    c.AddNewPointDouble(x, y, true);
    c.AddNewPointDouble(x, y + aSide, true);
    c.AddNewPointDouble(x + aSide, y + aSide, true);
    c.AddNewPointDouble(x + aSide, y, true);
    return c;
  }
  // Links the component to a glyph object directly, with no lookup by name and no check for
  // cycles, which is how a later test can make two glyphs refer to each other. The matrices come
  // from MakeMatrix with the X and Y offsets first, then the X and Y scales, then the two
  // remaining terms.
  static TCompositeMember& Component(TOutlineElements& aOutline, TTestGlyph& aGlyph, const TCM& aMatrix) {
    TCompositeMember& m = aOutline.AddComponent().Component();
    m.SetGlyph(&aGlyph);
    m.SetMatrix(aMatrix);
    return m;
  }
};

std::string Commands(const TRecordingPathData& aPath) { return aPath.ToText(); }

TEST(OutlineElementsFonts, EveryDejaVuSansGlyphDrawsAsFontToolsDrawsIt) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = Export(font);
  // The lower bounds on glyphs and composites keep the test from passing on an export that came
  // out empty or without components.
  ASSERT_GT(exported->Font.Count(), 5000);
  int composites = 0;
  CompareWithPens(*exported, true, composites);
  EXPECT_GT(composites, 500);
}

TEST(OutlineElementsFonts, CffGlyphsDrawForwardsAsFontToolsDrawsThem) {
  QV_CORPUS_FILE(font, "fonts-urw-base35", kNimbus);
  auto exported = Export(font);
  ASSERT_GT(exported->Font.Count(), 500);
  int composites = 0;
  // False means that the contours are compared in the direction they are drawn. No glyph of this
  // font may have components, so the composite branch is expected to stay unused.
  CompareWithPens(*exported, false, composites);
  EXPECT_EQ(composites, 0);
}

TEST(OutlineElementsFonts, CompositeConnectionsBindIndexesAndBoxesFollowTheComponents) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = Export(font);
  TTestGlyph& aacute = *exported->Font.Find("aacute");
  TOutlineElements& outline = aacute.Outline();
  ASSERT_EQ(outline.OutlineComponents().Count(), 2);
  EXPECT_EQ(outline.OutlineComponents()[0]->GetGlyph()->GlyphName(), "a");
  // FindFirst gives the index of the element that uses the named glyph, or -1 when there is none,
  // and tells upper from lower case. UsesGlyph asks by glyph index instead.
  EXPECT_EQ(outline.FindFirst("a"), 0);
  EXPECT_EQ(outline.FindFirst("A"), -1);
  EXPECT_TRUE(outline.UsesGlyph(exported->Font.Find("a")->GlyphIndex()));
  EXPECT_FALSE(outline.UsesGlyph(exported->Font.Find("b")->GlyphIndex()));
  // The ink box of the composite is the union of its placed components.
  TOutlineElements decomposed(&aacute);
  outline.Decompose(decomposed);
  // The ink box has to match the visual bounds of the decomposed contours and the point box their
  // glyf bounds. The two are calculated separately, so each is compared with its own counterpart.
  const TBoundingRects boxes = outline.CalcBoundings(0);
  EXPECT_EQ(boxes.BoundingBoxInk, decomposed.OutlineContours().CalculateContourVisualBoundings());
  EXPECT_EQ(boxes.BoundingBoxPoint, decomposed.OutlineContours().CalculateContourGlyfBoundings());
  // A component whose glyph number is not in the font leaves at InitCompositeConnections.
  TCompositeMember& stray = outline.AddComponent().Component();
  // Only the number is set, with no glyph linked, so InitCompositeConnections has to look it up.
  // It finds none, and the count goes from 3 back to 2 while the two real components stay.
  stray.GlyphIndexOrg = 65000;
  outline.InitCompositeConnections();
  EXPECT_EQ(outline.Count(), 2);
}

TEST(OutlineElements, ChangesNotifyOncePerElementAndCachesFollow) {
  TFixture f;
  TOutlineElements& outline = f.Glyph("a").Outline();
  int changes = 0;
  outline.OnChange = [&](TOutlineElements& aSender) {
    EXPECT_EQ(&aSender, &outline);
    ++changes;
  };
  TContour& square = TFixture::Square(outline, 0, 0);
  // Square adds one element and then four points, yet the count is 1: points added to the contour
  // afterwards raise no notification of their own.
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(outline.OutlineContours().Count(), 1);
  EXPECT_EQ(outline.OutlineContours()[0], &square);
  TFixture::Component(outline, f.Glyph("b"), Identity());
  TFixture::Square(outline, 200, 0);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(outline.OutlineContours().Count(), 2);
  EXPECT_EQ(outline.OutlineComponents().Count(), 1);
  // Move keeps quiet but the caches follow the new order.
  outline.Move(2, 0);
  // The order was square, component, second square. Moving index 2 to 0 puts the second square
  // first, so the original one becomes contour 1 although no contour was added or removed.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(outline.OutlineContours()[1], &square);
  outline.ClearPaths();
  // Two paths are removed with one notification each, taking the count from 3 to 5. The component
  // is left as the only element.
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(outline.OutlineContours().Count(), 0);
  EXPECT_EQ(outline.Count(), 1);
}

TEST(OutlineElements, CopiesOfComponentsAreBoundByNameAndNeverReferToTheirGlyph) {
  TFixture source, target;
  TTestGlyph& b = source.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0);
  TTestGlyph& a = source.Glyph("a");
  // The offset of 10 and the reversed direction differ from the defaults, so the checks on the
  // copy can tell kept values from fresh ones.
  TFixture::Component(a.Outline(), b, MakeMatrix(10, 0, 1, 1, 0, 0)).OppositeDirection = true;
  TFixture::Square(a.Outline(), 300, 0);
  a.Outline()[0].MarkSelected();

  // The target font has no "b": the component is dropped.
  TTestGlyph& x = target.Glyph("x");
  // A refused element gives a null pointer and leaves the list as it was, so callers of AddElement
  // have to test the result. AssignUniversal drops the same component and still copies the path
  // after it.
  EXPECT_EQ(x.Outline().AddElement(a.Outline()[0]), nullptr);
  x.Outline().AssignUniversal(a.Outline());
  ASSERT_EQ(x.Outline().Count(), 1);
  EXPECT_EQ(x.Outline()[0].ElementType(), etPath);

  // With a "b" it is bound to the target's glyph, flags and matrix kept.
  TTestGlyph& tb = target.Glyph("b");
  TOutlineElement* copy = x.Outline().AddElement(a.Outline()[0]);
  ASSERT_NE(copy, nullptr);
  // AddElement carries the selection over from the source, where element 0 was marked. The Assign
  // check at the end of the test expects the opposite for the same element.
  EXPECT_TRUE(copy->Selected());
  EXPECT_EQ(copy->AsComponent()->Component().GetGlyph(), &tb);
  EXPECT_EQ(copy->AsComponent()->Component().offsetX, 10);
  EXPECT_TRUE(copy->AsComponent()->Component().OppositeDirection);

  // A component of "x" itself, or of a glyph that uses "x", is refused in "x".
  TTestGlyph& y = target.Glyph("y");
  // In the target font \"y\" now uses \"x\". The component taken from sx names \"y\", so adding it
  // to \"x\" would close the loop x, y, x; the one taken from sy names \"x\" itself. The cycle in
  // the source font does not matter, as the names are resolved in the target.
  TFixture::Component(y.Outline(), x, Identity());
  TFixture source2;
  TTestGlyph& sy = source2.Glyph("y");
  TTestGlyph& sx = source2.Glyph("x");
  TFixture::Component(sx.Outline(), sy, Identity());
  TFixture::Component(sy.Outline(), sx, Identity());
  EXPECT_EQ(x.Outline().AddElement(sx.Outline()[0]), nullptr);
  EXPECT_EQ(x.Outline().AddElement(sy.Outline()[0]), nullptr);

  // Within one font Assign keeps the glyph objects and drops the flags.
  TOutlineElements same(&a);
  same.AssignUniversal(a.Outline());
  ASSERT_EQ(same.Count(), 2);
  EXPECT_EQ(same[0].AsComponent()->Component().GetGlyph(), &b);
  EXPECT_FALSE(same[0].Selected());
}

TEST(OutlineElements, DecomposeElementAppendsTheContoursAtTheEnd) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0);
  TFixture::Square(b.Outline(), 20, 20, 10);
  TTestGlyph& a = f.Glyph("a");
  TFixture::Component(a.Outline(), b, MakeMatrix(100, 0, 2, 2, 0, 0));
  TContour& own = TFixture::Square(a.Outline(), -50, -50);
  // The component is removed and its two contours go to the end, so the glyph's own square moves
  // from index 1 to 0. With scale 2 and offset 100, the square from 0 to 100 spans 100 to 300 in
  // X, and the small one at 20 with side 10 spans 140 to 160 in X and 40 to 60 in Y.
  a.Outline().DecomposeElement(0);
  ASSERT_EQ(a.Outline().Count(), 3);
  EXPECT_EQ(&a.Outline()[0].AsPath()->Contour(), &own);
  const TDoubleRect box = a.Outline()[1].AsPath()->Contour().CalculateFullBoundingBox();
  EXPECT_EQ(box, MakeDoubleRect(100, 0, 300, 200));
  EXPECT_EQ(a.Outline()[2].AsPath()->Contour().CalculateFullBoundingBox(), MakeDoubleRect(140, 40, 160, 60));
}

TEST(OutlineElements, FlatteningLeavesOneLevelOfComponentsWithCombinedMatrices) {
  TFixture f;
  TTestGlyph& c = f.Glyph("c");
  TFixture::Square(c.Outline(), 0, 0);
  TTestGlyph& b = f.Glyph("b");
  TFixture::Component(b.Outline(), c, MakeMatrix(0, 0, 2, 2, 0, 0));
  TFixture::Square(b.Outline(), 500, 0);
  TTestGlyph& a = f.Glyph("a");
  TFixture::Component(a.Outline(), b, MakeMatrix(100, 0, 1, 1, 0, 0));
  TOutlineElements flat(&a);
  // The component on b is replaced by what b contains. Its component on c keeps scale 2 and takes
  // over the offset 0 + 100, and its square at 500 arrives as a path moved to 600.
  a.Outline().AddFlattened(flat, Identity());
  ASSERT_EQ(flat.Count(), 2);
  const TCompositeMember& m = flat[0].AsComponent()->Component();
  EXPECT_EQ(m.GetGlyph(), &c);
  EXPECT_EQ(m.xScale, 2);
  EXPECT_EQ(m.yScale, 2);
  EXPECT_EQ(m.offsetX, 100);
  EXPECT_EQ(flat[1].AsPath()->Contour().CalculateFullBoundingBox(), MakeDoubleRect(600, 0, 700, 100));
}

TEST(OutlineElements, RunningPointIndexesSkipComponents) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TOutlineElements& outline = f.Glyph("a").Outline();
  TFixture::Square(outline, 0, 0);
  TFixture::Component(outline, b, Identity());
  TContour& second = outline.AddPath(bcQuadraticTTF).Contour();
  for (int i = 0; i < 3; ++i)
    second.AddNewPointDouble(i, 7, true);
  TTrueTypePoint* node = nullptr;
  // The first square takes indexes 0 to 3, the component takes none, and the second contour takes
  // 4 to 6, so 5 is its second point. Index 7 is just past the end and gives false with a null
  // node, while a negative index throws.
  ASSERT_TRUE(outline.GetNode(5, node));
  EXPECT_EQ(node, second[1]);
  EXPECT_FALSE(outline.GetNode(7, node));
  EXPECT_EQ(node, nullptr);
  EXPECT_THROW(outline.GetNode(-1, node), EArgumentOutOfRangeException);
  // This form takes an element index and a point index. It gives false for a component, for a
  // point past the end of the contour and for an element that does not exist.
  EXPECT_TRUE(outline.GetNode(2, 0, node));
  EXPECT_FALSE(outline.GetNode(1, 0, node));
  EXPECT_FALSE(outline.GetNode(2, 3, node));
  EXPECT_FALSE(outline.GetNode(9, 0, node));
}

TEST(OutlineElements, PointMatchingPlacesComponentsByTheirPoints) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0, 10);
  TTestGlyph& a = f.Glyph("a");
  TFixture::Square(a.Outline(), 1000, 500);
  TCompositeMember& matched = TFixture::Component(a.Outline(), b, Identity());
  matched.AreXYValues = false;
  // The offset becomes point Match1 of the outline minus point Match2 of the component's glyph:
  // (1100, 600) - (0, 0) = (1100, 600).
  matched.Match1 = 2;  // (1100, 600) of the square
  matched.Match2 = 0;  // (0, 0) of b
  TCompositeMember& missing = TFixture::Component(a.Outline(), b, MakeMatrix(7, 8, 1, 1, 0, 0));
  missing.AreXYValues = false;
  // Neither 100 nor the negative number below names an existing point. Such a component keeps the
  // offset from its matrix and is still switched to XY values, so no unresolved match is left
  // behind.
  missing.Match1 = 100;
  TCompositeMember& negative = TFixture::Component(a.Outline(), b, MakeMatrix(9, 9, 1, 1, 0, 0));
  negative.AreXYValues = false;
  negative.Match1 = -3;
  a.Outline().FixAllNotAreXYValues();
  EXPECT_TRUE(matched.AreXYValues);
  EXPECT_EQ(matched.offsetX, 1100);
  EXPECT_EQ(matched.offsetY, 600);
  EXPECT_TRUE(missing.AreXYValues);
  EXPECT_EQ(missing.offsetX, 7);
  EXPECT_EQ(missing.offsetY, 8);
  EXPECT_TRUE(negative.AreXYValues);
  EXPECT_EQ(negative.offsetX, 9);
}

TEST(OutlineElements, PathCommandsFollowTheCurveKindsRules) {
  struct TCase {
    const char* Name;
    TBezierCurve Kind;
    std::vector<std::array<double, 3>> Points;  // x, y, on
    bool Closed;
    TOpenContourMode Mode;
    const char* Closed_;  // commands in the closed path
    const char* Open;
  };
  // Quadratic contours are drawn from the last point backwards. If all points are off the curve,
  // drawing starts at the midpoint of the last and the first, here (100, 0) and (0, 0), giving
  // (50, 0), and each further midpoint ends a curve. A cubic contour starts at its first on-curve
  // point, so a leading control point such as (10, 0) goes into the closing curve. A lone point
  // gives a line to itself.
  const TCase cases[] = {
      {"closed quadratic square", bcQuadraticTTF, {{0, 0, 1}, {0, 100, 1}, {100, 100, 1}, {100, 0, 1}}, true,
       ocmOpen, "M 100 0\nL 100 100\nL 0 100\nL 0 0\nZ\n", ""},
      {"quadratic of off-curve points", bcQuadraticTTF, {{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, true,
       ocmOpen, "M 50 0\nQ 100 0 100 50\nQ 100 100 50 100\nQ 0 100 0 50\nQ 0 0 50 0\nZ\n", ""},
      {"quadratic ending off-curve", bcQuadraticTTF, {{0, 0, 1}, {0, 100, 0}, {100, 100, 1}, {100, 0, 0}}, true,
       ocmOpen, "M 0 0\nQ 100 0 100 100\nQ 0 100 0 0\nZ\n", ""},
      {"one quadratic point", bcQuadraticTTF, {{5, 6, 1}}, true, ocmOpen, "M 5 6\nL 5 6\nZ\n", ""},
      {"one cubic point", bcCubicCFF, {{5, 6, 1}}, false, ocmOpen, "", "M 5 6\nL 5 6\n"},
      {"cubic starting off-curve", bcCubicCFF, {{10, 0, 0}, {20, 0, 1}, {20, 10, 0}, {10, 10, 0}, {0, 10, 1},
       {0, 0, 0}}, true, ocmOpen, "M 20 0\nC 20 10 10 10 0 10\nC 0 0 10 0 20 0\nZ\n", ""},
      {"open contour", bcQuadraticTTF, {{0, 0, 1}, {10, 0, 1}}, false, ocmExclude, "", "M 10 0\nL 0 0\n"},
      {"open contour closed", bcQuadraticTTF, {{0, 0, 1}, {10, 0, 1}}, false, ocmClose, "M 10 0\nL 0 0\nZ\n", ""},
  };
  for (const TCase& c : cases) {
    // No glyph owns this list. That is enough here because the cases hold only contours and no
    // component that would need a font.
    TOutlineElements outline(nullptr);
    TContour& contour = outline.AddPath(c.Kind).Contour();
    contour.SetClosed(c.Closed);
    for (const auto& p : c.Points)
      contour.AddNewPointDouble(p[0], p[1], p[2] != 0);
    TRecordingPathData closed, open;
    TOutlineDrawOptions options;
    // The mode matters only for contours that are not closed: with ocmClose they go to the closed
    // path and end in Z, while in the other cases here they go to the open path without one.
    options.OpenContourMode = c.Mode;
    outline.AddToPath(closed, open, options, Identity());
    EXPECT_EQ(Commands(closed), c.Closed_) << c.Name;
    EXPECT_EQ(Commands(open), c.Open) << c.Name;
  }
}

TEST(OutlineElements, ComponentsDrawTheirGlyphPlacedAndReversedOnRequest) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0);
  TTestGlyph& a = f.Glyph("a");
  TOutlineComponent& component = a.Outline().AddComponent();
  component.Component().SetGlyph(&b);
  component.Component().SetMatrix(MakeMatrix(10, 20, 1, 1, 0, 0));
  TRecordingPathData closed, open;
  // The component's matrix applies first and the drawing matrix second: the last point (100, 0) of
  // the square moves to (110, 20) and then becomes (220, -40), where the path starts.
  a.Outline().AddToPath(closed, open, {}, MakeMatrix(0, 0, 2, -2, 0, 0));
  EXPECT_EQ(closed.ToText(), "M 220 -40\nL 220 -240\nL 20 -240\nL 20 -40\nZ\n");
  // Only a flag on the component changes, and b keeps its points. Reversal leaves the first point
  // in place, giving the order 0, 3, 2, 1, and drawing that backwards starts at point 1, which is
  // (0, 100) placed at (10, 120).
  component.ChangeContourDirection();
  EXPECT_TRUE(component.Component().OppositeDirection);
  closed.Clear();
  a.Outline().AddToPath(closed, open, {}, Identity());
  EXPECT_EQ(closed.ToText(), "M 10 120\nL 110 120\nL 110 20\nL 10 20\nZ\n");
  component.ChangeContourDirection();
  EXPECT_FALSE(component.Component().OppositeDirection);
}

// Components inside components, each with its own matrix and direction,
// over contours of every kind: drawing the composite gives the very path
// its decomposed copy gives.
TEST(OutlineElements, NestedComponentsDrawAsTheirDecomposedCopy) {
  struct TCase {
    // The two flags cover every combination, since a reversal on the outer level also acts on what
    // the inner one has already reversed.
    const char* Name;
    bool OuterReversed, InnerReversed;
  };
  const TCase cases[] = {
      {"as they are", false, false},
      {"outer reversed", true, false},
      {"inner reversed", false, true},
      {"both reversed", true, true},
  };
  for (const TCase& c : cases) {
    TFixture f;
    TTestGlyph& leaf = f.Glyph("leaf");
    // A quadratic contour with runs of off-curve points and one starting
    // off the curve, a cubic one, an open one, two points and a lone point.
    TContour& q = leaf.Outline().AddPath(bcQuadraticTTF).Contour();
    for (const auto& [x, y, on] : {std::tuple{10.0, 0.0, false}, {50.0, 0.0, true}, {90.0, 10.0, false},
                                   {95.5, 60.25, false}, {60.0, 90.0, true}, {0.0, 80.0, false}})
      q.AddNewPointDouble(x, y, on);
    TContour& k = leaf.Outline().AddPath(bcCubicCFF).Contour();
    for (const auto& [x, y, on] : {std::tuple{200.0, 0.0, true}, {230.0, 10.0, false}, {260.0, 40.0, false},
                                   {270.0, 90.0, true}, {240.0, 120.0, true}})
      k.AddNewPointDouble(x, y, on);
    TContour& o = leaf.Outline().AddPath(bcQuadraticTTF).Contour();
    o.AddNewPointDouble(300, 0, true);
    o.AddNewPointDouble(320, 30, false);
    o.AddNewPointDouble(340, 0, true);
    o.ToggleOpenContour();
    TContour& two = leaf.Outline().AddPath(bcQuadraticTTF).Contour();
    two.AddNewPointDouble(400, 0, true);
    two.AddNewPointDouble(410, 50, true);
    leaf.Outline().AddPath(bcQuadraticTTF).Contour().AddNewPointDouble(500, 5, true);
    TTestGlyph& middle = f.Glyph("middle");
    TFixture::Square(middle.Outline(), -30, -30, 20);
    TFixture::Component(middle.Outline(), leaf, MakeMatrix(7.25, -3, 0.75, 1.5, 0.2, -0.1)).OppositeDirection =
        c.InnerReversed;
    TTestGlyph& top = f.Glyph("top");
    // The matrix has determinant -1 * 0.5 - 0 * 0.3 = -0.5, so it mirrors the glyph as well as
    // scaling it. The direction flag is separate from that and is varied on its own.
    TFixture::Component(top.Outline(), middle, MakeMatrix(-11, 13.5, -1, 0.5, 0, 0.3)).OppositeDirection =
        c.OuterReversed;
    TFixture::Square(top.Outline(), 600, 600);
    TOutlineElements decomposed(&top);
    top.Outline().Decompose(decomposed);
    // Fractional scales with Y turned downwards make rounding visible. As the texts must be
    // identical, drawing through the components and drawing the copy have to arrive at the same
    // printed coordinates.
    const TCM device = MakeMatrix(12.5, 80, 0.048, -0.048, 0, 0);
    EXPECT_EQ(DrawnText(top.Outline(), device), DrawnText(decomposed, device)) << c.Name;
    // The leaf's open contour stays open through both levels.
    EXPECT_NE(DrawnText(top.Outline()).find("|\nM"), std::string::npos) << c.Name;
  }
}

TEST(OutlineElements, ElementQueriesOfBothKinds) {
  TFixture f;
  TTestGlyph& empty = f.Glyph("space");
  TTestGlyph& b = f.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0);
  TOutlineElements& outline = f.Glyph("a").Outline();
  TFixture::Square(outline, 0, 0);
  TFixture::Component(outline, empty, Identity());
  TFixture::Component(outline, b, MakeMatrix(200, 0, 1, 1, 0, 0));
  // This component never gets a glyph. That differs from the one that refers to the empty glyph
  // \"space\", which is valid and merely has nothing to draw.
  TOutlineComponent& unbound = outline.AddComponent();
  const TOutlineElement &path = outline[0], &toEmpty = outline[1], &toB = outline[2];

  EXPECT_TRUE(toEmpty.IsEmpty());
  EXPECT_FALSE(toB.IsEmpty());
  EXPECT_TRUE(unbound.IsInvalid());
  EXPECT_FALSE(toB.IsInvalid());
  // IsEmpty needs the linked glyph and throws without one, so IsInvalid has to be asked first when
  // a component may be unbound.
  EXPECT_THROW(unbound.IsEmpty(), EInvalidCast);
  // Only the unbound component goes, from 4 elements to 3, and the one on the empty glyph stays.
  // The reference named unbound is not used after this call, while the other three still are.
  outline.DeleteInvalidElements();
  EXPECT_EQ(outline.Count(), 3);
  EXPECT_FALSE(path.CompatibleBasic(toB));
  EXPECT_FALSE(toB.CompatibleBasic(path));
  EXPECT_TRUE(toB.CompatibleBasic(toB));
  EXPECT_EQ(toB.VisualBoundingBox(), MakeDoubleRect(200, 0, 300, 100));

  // Hit tests on a component use its glyph placed in the outline.
  TElementSelection hits;
  // The point lies in b's square only once that is placed at X 200 to 300. The path at 0 to 100 is
  // not hit, so the single hit has to be element 2.
  EXPECT_TRUE(outline.ElementsAtPos({250, 50}, 1, hits, {etPath, etComponent}));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_EQ(hits[0].ElementIndex, 2);
  TContour probe(bcQuadraticTTF);
  // The probe runs at height 50 from X 190 to 310 and so crosses the placed square at its left
  // side, 200, and its right side, 300, without reaching the path at 0 to 100.
  probe.AddNewPointDouble(190, 50, true);
  probe.AddNewPointDouble(310, 50, true);
  TCoordinateList crossings;
  EXPECT_TRUE(outline.IntersectsWithContour(probe, &crossings));
  EXPECT_EQ(crossings.Count(), 2);
}

TEST(OutlineElements, ADecomposedCopyPreparedTwiceReleasesTheFirst) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TFixture::Square(b.Outline(), 0, 0);
  TOutlineElements& outline = f.Glyph("a").Outline();
  TOutlineComponent& component = outline.AddComponent();
  component.Component().SetGlyph(&b);
  // The collector is one shared instance that other tests may have used already, so the check
  // compares with its earlier total. The second preparation adds exactly one object, the replaced
  // copy.
  const int64_t collected = TGarbageCollector::Instance().Total();
  component.PrepareDecomposed();
  const TOutlineElements* first = component.Decomposed();
  ASSERT_NE(first, nullptr);
  component.PrepareDecomposed();
  EXPECT_NE(component.Decomposed(), nullptr);
  EXPECT_EQ(TGarbageCollector::Instance().Total(), collected + 1);
  // The bracket stays open: the list frees the copy with the element (the
  // sanitizer run of the fuzz program checks that nothing leaks).
  outline.Clear();
}

TEST(OutlineElements, NestingBeyondTheLimitFailsInsteadOfOverflowing) {
  TFixture f;
  TTestGlyph& a = f.Glyph("a");
  TTestGlyph& b = f.Glyph("b");
  // A cycle that only damaged data can make.
  TFixture::Component(a.Outline(), b, Identity());
  TFixture::Component(b.Outline(), a, Identity());
  TRecordingPathData closed, open;
  // Drawing and flattening follow components recursively and would never end on this cycle, so
  // both must stop with an exception. UsesGlyph has to cope with the same cycle and still give an
  // answer.
  EXPECT_THROW(a.Outline().AddToPath(closed, open, {}, Identity()), FontException);
  TOutlineElements flat(&a);
  EXPECT_THROW(a.Outline().AddFlattened(flat, Identity()), FontException);
  EXPECT_TRUE(a.Outline().UsesGlyph(a.GlyphIndex()));
}

TEST(OutlineElements, DependencyQueriesAskTheReferencedGlyphs) {
  TFixture f;
  TTestGlyph& b = f.Glyph("b");
  TTestGlyph& c = f.Glyph("c");
  TOutlineElements& outline = f.Glyph("a").Outline();
  TCompositeMember& mb = TFixture::Component(outline, b, Identity());
  TFixture::Component(outline, c, Identity());
  int changes = 0;
  outline.OnChange = [&](TOutlineElements&) { ++changes; };
  EXPECT_FALSE(outline.HasChangedDependancy());
  c.ChangedDependancy = true;
  EXPECT_TRUE(outline.HasChangedDependancy());
  b.States = {gsChanging};
  c.States = {gsNew};
  EXPECT_EQ(outline.HasChangingDependancy(), (TGlyphContainerStates{gsChanging, gsNew}));
  b.MemberChanges = c.MemberChanges = true;
  EXPECT_TRUE(outline.HasMemberChanges());
  // All the queries so far have raised a single notification between them, so asking about several
  // changed members does not notify once for each.
  EXPECT_EQ(changes, 1);
  b.HorizontalShift = 12;
  c.HorizontalShift = 0.00001;
  // The member's shift is taken off the component's offset, 0 - 12 = -12, so the drawing stays in
  // place when the referenced glyph has moved. The whole call raises one more notification.
  outline.ProcessMemberHorDiff();
  EXPECT_EQ(mb.offsetX, -12);
  EXPECT_EQ(changes, 2);
  c.AutoAttached = true;
  outline.ComponentsAutoAttach();
  EXPECT_EQ(b.PositionCalls, 0);
  EXPECT_EQ(c.PositionCalls, 1);
  // Moves every use of b by the given distance on top of the present offset: -12 + 5 = -7 and 0 +
  // 6 = 6.
  outline.MoveGlyph(&b, 5, 6);
  EXPECT_EQ(mb.offsetX, -7);
  EXPECT_EQ(mb.offsetY, 6);
  mb.UseMetrics = true;
  outline.ResetComposites();
  EXPECT_FALSE(mb.UseMetrics);
  EXPECT_EQ(mb.offsetX, 0);
}

TEST(OutlineElements, EachElementScalesAboutItsOwnCorner) {
  TOutlineElements outline(nullptr);
  TFixture::Square(outline, 0, 0);
  TFixture::Square(outline, 500, 500);
  TCM scale;
  IdentityMatrix(scale);
  MatrixScale(scale, 2, 2);
  // Each element is scaled about its own lower left corner. The square at 500 grows to 700 and
  // keeps its corner; scaled by 2 about the outline's common corner (0, 0), it would reach from
  // 1000 to 1200.
  outline.TransMatrixSolo(scale, ckLeftBottom);  // the smallest X and Y
  EXPECT_EQ(outline[0].AsPath()->Contour().CalculateFullBoundingBox(), MakeDoubleRect(0, 0, 200, 200));
  EXPECT_EQ(outline[1].AsPath()->Contour().CalculateFullBoundingBox(), MakeDoubleRect(500, 500, 700, 700));
  EXPECT_EQ(outline.CalcBoundings(0).BoundingBoxInk, MakeDoubleRect(0, 0, 700, 700));
  TOutlineElements none(nullptr);
  // With no elements there is nothing to measure, and the boxes stay zero whatever argument is
  // passed.
  const TBoundingRects empty = none.CalcBoundings(12);
  EXPECT_EQ(empty.BoundingBoxInk, TDoubleRect{});
  EXPECT_EQ(empty.BoundingBoxRevSlanted, TDoubleRect{});
}

TEST(OutlineElements, CompatibilityOfTwoMastersJoinsContoursAndComponents) {
  TFixture f;
  TTestGlyph &a = f.Glyph("a"), &b = f.Glyph("b");
  // A master: a square and two uses of "b" at (0, 0) and (500, 0).
  auto master = [&](double aShift, double aFirstUseX, double aSecondUseX, double aScale, bool aExtraPoint) {
    auto outline = std::make_unique<TOutlineElements>(&a);
    TContour& c = TFixture::Square(*outline, aShift, 0);
    if (aExtraPoint)
      c.AddNewPointDouble(aShift + 50, 0, true);
    TFixture::Component(*outline, b, MakeMatrix(aFirstUseX, 0, aScale, aScale, 0, 0));
    TFixture::Component(*outline, b, MakeMatrix(aSecondUseX, 0, 1, 1, 0, 0));
    return outline;
  };
  auto base = master(0, 0, 500, 1, false);
  struct TCase {
    const char* Name;
    std::unique_ptr<TOutlineElements> Other;
    TInterpolationIssues Issues;
    TInterpolationIssuesExtended Extended;
  };
  // Offsets may differ between masters, so the moved one raises nothing. A further point or
  // another scale is an issue for Compatible. Uses of one glyph in the opposite order, 500 before
  // 0 instead of 0 before 500, pass Compatible and are found only by CompatibleEx.
  TCase cases[] = {
      {"moved", master(30, 10, 520, 1, false), {}, {}},
      {"a point more", master(0, 0, 500, 1, true), {lciOutlines, lciOutlineContourMismatch}, {}},
      {"a component scaled", master(0, 0, 500, 1.5, false), {lciOutlineGlyphMatrix}, {}},
      {"point more and component scaled", master(0, 0, 500, 1.5, true),
       {lciOutlines, lciOutlineContourMismatch, lciOutlineGlyphMatrix}, {}},
      {"uses of one glyph swapped", master(0, 500, 0, 1, false), {}, {lciOutlineGlyphSwapped}},
  };
  for (TCase& c : cases) {
    EXPECT_EQ(base->Compatible(*c.Other), c.Issues) << c.Name;
    // CompatibleEx is asked only when Compatible reports nothing, so the Extended value of the
    // other rows is never compared.
    if (c.Issues.Empty()) {
      EXPECT_EQ(base->CompatibleEx(*c.Other), c.Extended) << c.Name;
    }
  }
}

} // namespace outlineelements_test
} // namespace
