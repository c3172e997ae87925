// The outline checks and their repairs on fixtures made to show each
// finding (a repair leaves its fixture clean on a second check), the bulk
// contour operations, and making one outline follow another (fixtures and
// DejaVu Sans glyphs with shuffled contours).
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/tests/glyph_outlines.h"
#include "fontengine/tests/outline_font.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace outlinechecks_test {

using testing::TTestFont;
using testing::TTestGlyph;

// Two values in braces make an on-curve point, because On keeps its default; a third value of
// false makes a control point, as in {100, 0, false}.
struct TPt {
  double X, Y;
  bool On = true;
};

// The points go straight into the contour of the new element, so the returned reference lets a
// caller go on changing what the outline holds, for example opening it or flagging one of its
// points.
TContour& AddPath(TOutlineElements& aOutline, const std::vector<TPt>& aPoints, TBezierCurve aKind = bcQuadraticTTF) {
  TContour& c = aOutline.AddPath(aKind).Contour();
  for (const TPt& p : aPoints)
    c.AddNewPointDouble(p.X, p.Y, p.On);
  return c;
}

// Clockwise (Y up) unless aClockwise is false.
TContour& AddRect(TOutlineElements& aOutline, double x0, double y0, double x1, double y1, bool aClockwise = true,
                  TBezierCurve aKind = bcQuadraticTTF) {
  // Tests rely on this numbering: point 0 is (x0, y0), 1 is (x0, y1), 2 is (x1, y1) and 3 is (x1,
  // y0). Reversing the list also moves the start, so a counter-clockwise rectangle begins at (x1,
  // y0).
  std::vector<TPt> p = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  if (!aClockwise)
    std::reverse(p.begin(), p.end());
  return AddPath(aOutline, p, aKind);
}

// Keeps the selection's own order. A test that does not care about the order has to call
// SortByIndex before it compares.
std::vector<int32_t> Indexes(const TElementSelection& s) {
  std::vector<int32_t> out;
  for (const TElementSelectionItem& i : s)
    out.push_back(i.ElementIndex);
  return out;
}

// Packs element and point into one number, so point 3 of element 1 becomes 103. This stays
// unambiguous while a contour has fewer than 100 points.
std::vector<int32_t> Indexes(const TPointSelection& s) {
  std::vector<int32_t> out;
  for (const TPointSelectionItem& i : s)
    out.push_back(i.ElementIndex * 100 + i.PointIndex);
  return out;
}

// A glyph "target" to fill, with glyphs "box" (a square) and "empty" to refer to.
struct TFixtureFont {
  // Tests add further glyphs later and go on using Outline, so the font must keep its glyphs'
  // outlines at fixed addresses.
  TFixtureFont() {
    TTestGlyph& box = Font.AddGlyph("box");
    AddRect(box.Outline(), 0, 0, 50, 50);
    Font.AddGlyph("empty");
    Font.AddGlyph("other");
    Outline = &Font.AddGlyph("target").Outline();
  }
  // Places the glyph at scale 1, moved by x and y. The member comes back by reference so that a
  // caller can change its scale afterwards. The name must already be in Font, since it is looked
  // up here.
  TCompositeMember& AddComponent(TOutlineElements& aOutline, const char* aGlyph, double x, double y) {
    TCompositeMember& m = aOutline.AddComponent().Component();
    m.SetGlyph(Font.Find(aGlyph));
    m.SetMatrix(MakeMatrix(x, y, 1, 1, 0, 0));
    return m;
  }
  TTestFont Font;
  TOutlineElements* Outline = nullptr;
};

// --- Checks and repairs ---

// A check's answer, with what it selected into aIndexes.
template <class Selection>
bool Found(bool aAnswer, const Selection& aSelection, std::vector<int32_t>& aIndexes) {
  // The selection comes in by reference and is read here, after the check passed as aAnswer has
  // run, so the order in which a caller's arguments are evaluated does not matter.
  aIndexes = Indexes(aSelection);
  return aAnswer;
}

// Turns a member function into the form that TCheckCase::Check wants. Each run starts with a new
// selection, so what the check found before a repair cannot show up in the run after it.
auto ElementCheck(bool (TOutlineElements::*aCheck)(TElementSelection&)) {
  return [aCheck](TOutlineElements& o, std::vector<int32_t>& s) {
    TElementSelection d;
    return Found((o.*aCheck)(d), d, s);
  };
}

// The overlapping contours are needed for the call but dropped, so a case expects just those that
// run the wrong way.
bool DirectionCheck(TOutlineElements& o, std::vector<int32_t>& s) {
  TElementSelection wrong, overlapping;
  return Found(o.CheckContourDirection(wrong, overlapping), wrong, s);
}

// One row of the table that FindingsAndRepairs runs. Expected holds the indexes as they stand
// before the repair: element indexes for element checks, element * 100 + point for point checks.
struct TCheckCase {
  const char* Name;
  // Takes the whole fixture and not just the outline, because component cases look their glyphs up
  // in its font.
  std::function<void(TFixtureFont&)> Build;
  // Runs the check; returns its answer and what it selected.
  std::function<bool(TOutlineElements&, std::vector<int32_t>&)> Check;
  std::vector<int32_t> Expected;
  // Returns whether it changed something: the test wants true on the built outline and false once
  // that is repaired.
  std::function<bool(TOutlineElements&)> Repair;
};

const TCheckCase kCheckCases[] = {
    {"counter-clockwise quadratic outer", [](TFixtureFont& f) { AddRect(*f.Outline, 0, 0, 100, 100, false); },
     DirectionCheck,
     {0}, [](TOutlineElements& o) { return o.CorrectContourDirections(0); }},
    {"clockwise hole and clockwise cubic outer",
     [](TFixtureFont& f) {
       // Quadratic outers run clockwise and cubic ones counter-clockwise, so 0 and 4 are right and
       // 1, 2 and 3 are reported. With both kinds in one outline, a repair that simply turned
       // every contour would fail the second check.
       AddRect(*f.Outline, 0, 0, 100, 100);                         // right
       AddRect(*f.Outline, 25, 25, 75, 75);                         // a hole running like its outer
       AddRect(*f.Outline, 200, 0, 300, 100, false);                // quadratic outer, counter-clockwise
       AddRect(*f.Outline, 400, 0, 500, 100, true, bcCubicCFF);     // cubic outer, clockwise
       AddRect(*f.Outline, 600, 0, 700, 100, false, bcCubicCFF);    // right
     },
     DirectionCheck,
     {1, 2, 3}, [](TOutlineElements& o) { return o.CorrectContourDirections(0); }},
    {"three equal paths",
     [](TFixtureFont& f) {
       // The first of the equal paths counts as the one to keep, so 1 and 2 are reported and 0 is
       // not.
       for (int i = 0; i < 3; ++i)
         AddRect(*f.Outline, 0, 0, 100, 100);
     },
     ElementCheck(&TOutlineElements::CheckDuplicateContours),
     {1, 2}, [](TOutlineElements& o) { return o.RemoveDuplicateContours(); }},
    {"equal components",
     [](TFixtureFont& f) {
       // The third component uses the same glyph at another offset, so it is no duplicate; just
       // the second one is reported.
       f.AddComponent(*f.Outline, "box", 10, 0);
       f.AddComponent(*f.Outline, "box", 10, 0);
       f.AddComponent(*f.Outline, "box", 90, 0);
     },
     ElementCheck(&TOutlineElements::CheckDuplicateComponents),
     {1}, [](TOutlineElements& o) { return o.RemoveDuplicateComponents(); }},
    {"twin control points",
     [](TFixtureFont& f) { AddPath(*f.Outline, {{0, 0}, {100, 0, false}, {100.2, 0, false}, {100, 100}}); },
     [](TOutlineElements& o, std::vector<int32_t>& s) {
       // The two control points lie 0.2 apart, which still counts as the same place. Here the
       // earlier of the two is reported, point 1, whereas equal paths and components report the
       // later ones.
       TPointSelection d;
       return Found(o.CheckDuplicateKnots(d), d, s);
     },
     {1}, [](TOutlineElements& o) { return o.FixDuplicateKnots(); }},
    {"point inside a straight run",
     [](TFixtureFont& f) { AddPath(*f.Outline, {{0, 0}, {0, 100}, {50, 100}, {100, 100}, {100, 0}}); },
     [](TOutlineElements& o, std::vector<int32_t>& s) {
       // Point 2 at (50, 100) lies on the straight line from (0, 100) to (100, 100). The check
       // sorts its findings into two selections, and the case compares the redundant one.
       TPointSelection redundant, suspicious;
       return Found(o.CheckRedundantPoints(redundant, suspicious, false, false, 0, 0), redundant, s);
     },
     {2}, [](TOutlineElements& o) { return o.RemoveRedundantPoints(false, false, 0, 0); }},
    {"paths of one and two points",
     [](TFixtureFont& f) {
       // The rectangle has enough points to stay, which shows that the repair goes by point count
       // and leaves the rest alone.
       AddRect(*f.Outline, 0, 0, 100, 100);
       AddPath(*f.Outline, {{0, 0}, {5, 5}});
       AddPath(*f.Outline, {{9, 9}});
     },
     ElementCheck(&TOutlineElements::NeedsRemoveContoursWithOneAndTwoPoints),
     {1, 2}, [](TOutlineElements& o) { return o.RemoveContoursWithOneAndTwoPoints(); }},
    {"component of an empty glyph",
     [](TFixtureFont& f) {
       // The first component refers to a glyph with a contour and must survive; the second refers
       // to one that has none.
       f.AddComponent(*f.Outline, "box", 0, 0);
       f.AddComponent(*f.Outline, "empty", 0, 0);
     },
     ElementCheck(&TOutlineElements::CheckEmptyComposites),
     {1}, [](TOutlineElements& o) { return o.RemoveEmptyComponents(); }},
    {"open path",
     [](TFixtureFont& f) {
       AddRect(*f.Outline, 0, 0, 100, 100);
       AddRect(*f.Outline, 200, 0, 300, 100).SetClosed(false);
     },
     [](TOutlineElements& o, std::vector<int32_t>& s) {
       // The test passes the same vector to both runs, so the old indexes have to go first. The
       // other checks get this from the assignment in Found.
       s.clear();
       for (int32_t i = 0; i < o.Count(); ++i)
         if (!o.Items(i).AsPath()->Contour().Closed())
           s.push_back(i);
       return !s.empty();
     },
     {1}, [](TOutlineElements& o) { return o.DeleteOpenContours(); }},
};

TEST(OutlineChecks, FindingsAndRepairs) {
  // Each case gets its own font, then goes through check, repair, check and repair again. The last
  // repair must answer false, which proves that the first one left nothing to do.
  for (const TCheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.Name);
    TFixtureFont f;
    c.Build(f);
    std::vector<int32_t> found;
    EXPECT_TRUE(c.Check(*f.Outline, found));
    EXPECT_EQ(found, c.Expected);
    EXPECT_TRUE(c.Repair(*f.Outline));
    EXPECT_FALSE(c.Check(*f.Outline, found));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(c.Repair(*f.Outline));
  }
}

TEST(OutlineChecks, ScaledAndIntersectingElements) {
  TFixtureFont f;
  TOutlineElements& o = *f.Outline;
  AddRect(o, 0, 0, 100, 100);
  AddRect(o, 50, 50, 150, 150);
  // The edge from (300, 100) to (400, 0) and the closing edge from (400, 100) to (300, 0) cross at
  // (350, 50), so this contour is found although it touches no other.
  AddPath(o, {{300, 0}, {300, 100}, {400, 0}, {400, 100}});  // a figure eight
  AddRect(o, 0, 0, 100, 100);                                 // a duplicate: left out
  f.AddComponent(o, "box", 500, 0);
  // The box is 50 wide, so at double width it covers x 520 to 620 and y 20 to 70, and overlaps the
  // component before it, which covers 500 to 550 and 0 to 50.
  f.AddComponent(o, "box", 520, 20).xScale = 2;
  TElementSelection elements, components, scaled;
  TCoordinateList contourPoints, componentPoints;
  EXPECT_TRUE(o.CheckIntersectingElements(elements, components, &contourPoints, &componentPoints));
  // Sorting makes the comparison independent of the order in which the crossings were found.
  elements.SortByIndex();
  EXPECT_EQ(Indexes(elements), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Indexes(components), (std::vector<int32_t>{4, 5}));
  EXPECT_GT(contourPoints.Count(), 0);
  EXPECT_TRUE(o.CheckScaledComponents(&scaled));
  EXPECT_EQ(Indexes(scaled), std::vector<int32_t>{5});
  EXPECT_TRUE(o.ContainsScaledComponent());
  TElementSelection wrong, overlapping;
  o.CheckContourDirection(wrong, overlapping);
  overlapping.SortByIndex();
  // After sorting, the front is the lowest index, so this asserts no more than that contour 0 is
  // among the overlapping ones.
  EXPECT_EQ(Indexes(overlapping).front(), 0);
}

TEST(OutlineChecks, MarksAndSelections) {
  TFixtureFont f;
  TOutlineElements& o = *f.Outline;
  AddRect(o, 0, 0, 100, 100);
  AddRect(o, 200, 0, 300, 100);
  TPointSelection points;
  // The corners are given from right to left and from top to bottom, and two sides of the second
  // square lie on the rectangle's edge. The call must put the corners in order and count edge
  // points as inside. The first square ends at x 100, left of the range.
  EXPECT_TRUE(o.PointsInRectangle(MakeDoubleRect(300, 100, 150, -10), points));
  EXPECT_EQ(Indexes(points), (std::vector<int32_t>{100, 101, 102, 103}));
  // This point is 0.5 above the top edge, within the tolerance of 1; the next one is 50 away from
  // both squares.
  EXPECT_TRUE(o.PointOnOutline({250, 100.5}, 1));
  EXPECT_FALSE(o.PointOnOutline({150, 50}, 1));
  // Marking sets a flag on the element itself; UpdateSelection then gathers the flagged elements
  // into a selection.
  o.Items(1).MarkSelected();
  TElementSelection selection;
  o.UpdateSelection(selection);
  EXPECT_EQ(Indexes(selection), std::vector<int32_t>{1});
  TElementSelection bad;
  bad.AddSelection(7);
  // A selection accepts an index that names no element, but deleting by it throws. The count of 1
  // at the end shows that the refused call removed nothing.
  EXPECT_THROW(o.DeleteElements(bad), EArgumentOutOfRangeException);
  o.DeleteElements(selection);
  EXPECT_EQ(o.Count(), 1);
}

// --- Point editing ---

TEST(OutlineChecks, PointMovesAndDeletionsUndo) {
  TFixtureFont f;
  TOutlineElements& o = *f.Outline;
  AddRect(o, 0, 0, 100, 100);
  AddRect(o, 200, 0, 300, 100);
  TPointSelection one;
  one.AddSelection(0, 1);
  one.AddSelection(9, 0);  // no such element: passed over
  TMemoryStream moved;
  o.DoMovePoints(one, 10, 0, {}, &moved);
  EXPECT_EQ(o.Items(0).AsPath()->Contour()[1]->Coordinate, (TCoordinatePoint{10, 100}));
  // Writing leaves the stream at its end, so it must be rewound before the undo can read it.
  moved.SetPosition(0);
  o.RestoreMovedPointsUndo(moved);
  EXPECT_EQ(o.Items(0).AsPath()->Contour()[1]->Coordinate, (TCoordinatePoint{0, 100}));

  TPointSelection all;
  for (int32_t k = 0; k < 4; ++k)
    all.AddSelection(1, k);
  TMemoryStream deleted;
  // Deleting all four points takes the whole element away, so the undo has to bring back the
  // element as well as its points.
  o.DoDeletePoints(all, false, 1, &deleted);
  EXPECT_EQ(o.Count(), 1);
  deleted.SetPosition(0);
  o.RestoreDeletedPointsUndo(deleted);
  ASSERT_EQ(o.Count(), 2);
  EXPECT_EQ(o.Items(1).AsPath()->Contour().Count(), 4);

  TPointSelection split;
  // (50, 100) lies on the edge between points 1 and 2, so the new point becomes number 2 and the
  // old points 2 and 3 move up by one.
  o.SplitContourSegmentAtPos({50, 100}, 1, split);
  EXPECT_EQ(Indexes(split), std::vector<int32_t>{2});
  EXPECT_EQ(o.Items(0).AsPath()->Contour().Count(), 5);
}

TEST(OutlineChecks, ForceSupportedComponents) {
  TFixtureFont f;
  TOutlineElements& o = *f.Outline;
  // A TrueType component stores its scale as F2Dot14, which stays below 2, so 2.5 cannot be kept
  // and the component has to become a path.
  f.AddComponent(o, "box", 0, 0).xScale = 2.5;
  f.AddComponent(o, "empty", 0, 0);
  f.AddComponent(o, "box", 100, 0);
  AddRect(o, 500, 0, 600, 100);
  o.ForceSupportedComponents();
  ASSERT_EQ(o.Count(), 3);
  EXPECT_NE(o.Items(0).AsComponent(), nullptr);
  // The elements that stay come first, the unscaled box at 0 and the rectangle at 1, and the
  // decomposed box follows at 2. Its right edge is 50 * 2.5 = 125. The component of the empty
  // glyph leaves nothing behind.
  EXPECT_EQ(o.Items(2).AsPath()->Contour().CalculateVisualBoundingBox().Right, 125);
}

// --- Bulk operations ---

TEST(OutlineChecks, MakeHollow) {
  // Each outline moves by half the size in whole units, in opposite directions. Size 10 gives a
  // copy from -5 to 105 and a source from 5 to 95; size -3 gives 1 to 99 and -1 to 101, as half of
  // 3 is cut to 1.
  const struct {
    int32_t Size;
    double CopyGrowth, SourceGrowth;
  } cases[] = {{10, 5, -5}, {-3, -1, 1}};
  for (const auto& c : cases) {
    TFixtureFont f;
    TOutlineElements& o = *f.Outline;
    AddRect(o, 0, 0, 100, 100);
    o.MakeHollow(c.Size, c.Size);
    ASSERT_EQ(o.Count(), 2);
    const TContour& copy = o.Items(0).AsPath()->Contour();
    const TContour& source = o.Items(1).AsPath()->Contour();
    // The two must run opposite ways, or the inner one would be filled instead of cutting a hole.
    EXPECT_NE(copy.ContourDirection(), source.ContourDirection());
    const TDoubleRect a = copy.CalculateVisualBoundingBox(), b = source.CalculateVisualBoundingBox();
    EXPECT_NEAR(a.Left, -c.CopyGrowth, 1e-6) << c.Size;
    EXPECT_NEAR(a.Right, 100 + c.CopyGrowth, 1e-6) << c.Size;
    EXPECT_NEAR(b.Left, -c.SourceGrowth, 1e-6) << c.Size;
    EXPECT_NEAR(b.Right, 100 + c.SourceGrowth, 1e-6) << c.Size;
  }
}

TEST(OutlineChecks, AddOverlapJoinsMarkedContours) {
  TFixtureFont f;
  TOutlineElements& o = *f.Outline;
  // The marks sit on (100, 100) in A and on (150, 100) in B, the two corners that face each other
  // across the gap.
  AddRect(o, 0, 0, 100, 100)[2]->Flags.Include(ttpfCornerStart);
  AddRect(o, 150, 0, 250, 100)[1]->Flags.Include(ttpfCornerStart);
  o.AddOverlap();
  ASSERT_EQ(o.Count(), 1);
  const TContour& c = o.Items(0).AsPath()->Contour();
  // The joined order is A0, A1, A2, B2, B3, B0, B1, A3: all of B is inserted after A's marked
  // point, and no point is lost or added.
  ASSERT_EQ(c.Count(), 8);
  // B's contour from the point after B round to B itself, after A.
  EXPECT_EQ(c[3]->Coordinate, (TCoordinatePoint{250, 100}));
  EXPECT_EQ(c[6]->Coordinate, (TCoordinatePoint{150, 100}));
  for (int32_t i = 0; i < c.Count(); ++i)
    EXPECT_FALSE(c[i]->Flags.Contains(ttpfCornerStart));
}

// --- Making outlines compatible ---

std::vector<std::string> ComponentGlyphs(const TOutlineElements& o) {
  // Writes each element as glyph name and whole x offset, such as "box@500", so that one
  // comparison covers order, glyph and placement.
  std::vector<std::string> out;
  for (int32_t i = 0; i < o.Count(); ++i)
    if (const TOutlineComponent* c = o.Items(i).AsComponent())
      out.push_back(c->Component().GetGlyph()->GlyphName() + "@" + std::to_string(int(c->Component().offsetX)));
    else
      out.push_back("path");
  return out;
}

TEST(MakeCompatible, Components) {
  using V = std::vector<std::string>;
  // A component that is missing is added with the main outline's offset, and one that has no
  // partner is removed, while a path stays. In the last case both components use one glyph, so
  // just their offsets tell them apart. A null name stands for a rectangle.
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, double>> Main, Other;
    V Expected;
  } cases[] = {
      {"order", {{"box", 0}, {"other", 0}}, {{"other", 0}, {"box", 0}}, V{"box@0", "other@0"}},
      {"missing", {{"box", 0}, {"other", 7}}, {{"box", 0}}, V{"box@0", "other@7"}},
      {"surplus", {{"box", 0}}, {{"box", 0}, {nullptr, 0}, {"other", 0}}, V{"box@0", "path"}},
      {"swapped uses", {{"box", 0}, {"box", 500}}, {{"box", 500}, {"box", 0}}, V{"box@0", "box@500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixtureFont f;
    TOutlineElements& main = f.Font.AddGlyph(std::string("main-") + c.Name).Outline();
    for (const auto& [glyph, x] : c.Main)
      f.AddComponent(main, glyph, x, 0);
    for (const auto& [glyph, x] : c.Other)
      if (glyph)
        f.AddComponent(*f.Outline, glyph, x, 0);
      else
        AddRect(*f.Outline, 0, 0, 10, 10);
    // The outline it is called on is changed to follow the argument.
    f.Outline->PerformMakeCompatible(main);
    EXPECT_EQ(ComponentGlyphs(*f.Outline), c.Expected);
  }
}

TEST(MakeCompatible, ContoursInOrderStartAndDirection) {
  TFixtureFont f;
  TOutlineElements& main = f.Font.AddGlyph("main").Outline();
  AddRect(main, 0, 0, 100, 100);
  AddPath(main, {{300, 0}, {300, 200}, {350, 250, false}, {400, 200}, {400, 0}});
  // Swapped, the second starting at its former point 3, the first reversed.
  AddPath(*f.Outline, {{400, 200}, {400, 0}, {300, 0}, {300, 200}, {350, 250, false}});
  AddRect(*f.Outline, 0, 0, 100, 100, false);
  // Passes if at least one of the two checks reports something, which proves that the fixture
  // needs the work done next.
  EXPECT_FALSE(f.Outline->CompatibleEx(main).Empty() && f.Outline->Compatible(main).Empty());
  f.Outline->PerformMakeCompatible(main);
  EXPECT_TRUE(f.Outline->Compatible(main).Empty());
  EXPECT_TRUE(f.Outline->CompatibleEx(main).Empty());
  for (int32_t i = 0; i < 2; ++i) {
    const TContour& a = main.Items(i).AsPath()->Contour();
    const TContour& b = f.Outline->Items(i).AsPath()->Contour();
    ASSERT_EQ(a.Count(), b.Count());
    // Both outlines hold the same coordinates, so equality point by point proves order, start and
    // direction at once.
    for (int32_t k = 0; k < a.Count(); ++k)
      EXPECT_EQ(a[k]->Coordinate, b[k]->Coordinate) << i << "/" << k;
  }
  // Outlines that cannot match keep their findings.
  TOutlineElements& fewer = f.Font.AddGlyph("fewer").Outline();
  // One contour against two: unlike a missing component, a missing contour is not added, so the
  // finding remains.
  AddRect(fewer, 0, 0, 100, 100);
  fewer.PerformMakeCompatible(main);
  EXPECT_TRUE(fewer.Compatible(main).Contains(lciOutlines));
}

TEST(MakeCompatible, DejaVuGlyphsWithShuffledContours) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const auto glyphs = testing::ExportGlyphOutlines(font, {0, 400, 0, false},
                                                   ::qv::testing::ScratchDir("compatible") / "g.bin");
  int tested = 0;
  for (const auto& g : glyphs) {
    // Contours too small to compare (a point, a hairline) cannot be matched.
    bool comparable = g.Contours->Count() >= 2;
    // A contour that gives no valid comparison even with itself could never be matched, so its
    // glyph is passed over. Glyphs with one contour are too, as there is no order to restore.
    for (int32_t i = 0; i < g.Contours->Count() && comparable; ++i)
      comparable = (*g.Contours)[i]->CompareEx(*(*g.Contours)[i]).Valid;
    if (!comparable)
      continue;
    TFixtureFont f;
    TOutlineElements& main = f.Font.AddGlyph("main").Outline();
    main.AddContours(*g.Contours);
    const int32_t n = g.Contours->Count();
    for (int32_t i = n - 1; i >= 0; --i) {  // reversed order, each start moved on
      TContour& c = f.Outline->AddPath(bcQuadraticTTF).Contour();
      c.Assign(*(*g.Contours)[i]);
      // The start moves by a different amount in each contour: for three contours, number 2 is
      // added first and starts at 3, then 1 at 2, then 0 at 1.
      c.SetFirstPoint(i + 1);
    }
    f.Outline->PerformMakeCompatible(main);
    EXPECT_TRUE(f.Outline->Compatible(main).Empty()) << g.GlyphId;
    EXPECT_TRUE(f.Outline->CompatibleEx(main).Empty()) << g.GlyphId;
    for (int32_t i = 0; i < n; ++i) {
      const TContour& a = main.Items(i).AsPath()->Contour();
      const TContour& b = f.Outline->Items(i).AsPath()->Contour();
      for (int32_t k = 0; k < a.Count(); ++k)
        ASSERT_EQ(a[k]->Coordinate, b[k]->Coordinate) << g.GlyphId << ": contour " << i << ", point " << k;
    }
    ++tested;
  }
  // Guards against a run that passes because nearly all glyphs were skipped.
  EXPECT_GT(tested, 30);
}

} // namespace outlinechecks_test
} // namespace
} // namespace qv::fontengine
