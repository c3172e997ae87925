// Contour sets: box unions and their ranges, compatibility for
// interpolation, nesting pairs and the SVG order, path elements, and the
// contour pairs list.
#include "fontengine/geometry/outlinecontours.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace outlinecontours_test {

using namespace qv;
using namespace qv::fontengine;

// A clockwise (outer, for quadratic contours) rectangle; reversed it runs
// counter-clockwise (a counter).
std::unique_ptr<TContour> Rect(double x0, double y0, double x1, double y1, bool aReversed = false) {
  auto c = std::make_unique<TContour>(bcQuadraticTTF);
  for (TCoordinatePoint p : {TCoordinatePoint{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}})
    c->AddNewCoordinatePoint(p, true, {});
  // Turning keeps point 0 at (x0, y0) and goes on to (x1, y0), as the path text in
  // PairsAndSvgOrder shows.
  if (aReversed)
    c->ChangeDirection();
  // Has to come last, so that the direction is worked out from the final order of the points.
  c->UpdateDirection();
  return c;
}

// Two points enclose no area, which makes this the short contour that some of the box calculations
// pass over.
std::unique_ptr<TContour> Line(double x0, double y0, double x1, double y1) {
  auto c = std::make_unique<TContour>(bcQuadraticTTF);
  c->AddNewPointDouble(x0, y0, true);
  c->AddNewPointDouble(x1, y1, true);
  return c;
}

TEST(OutlineContours, EmptySetAndRanges) {
  TOutlineContours empty;
  EXPECT_EQ(empty.CalculateContourGlyfBoundings(), TDoubleRect{});
  EXPECT_EQ(empty.CalculateContourVisualBoundings(), TDoubleRect{});
  EXPECT_EQ(empty.CalculateContourOnBoundings(), TDoubleRect{});
  // No contour contradicts it, so an empty set passes. The unions above likewise give a zero box,
  // whereas asking for the box of one contour by index throws.
  EXPECT_TRUE(empty.AllBezierCurves(bcCubicCFF));
  EXPECT_EQ(empty.ToPath(false, ""), "<path d=\"\" />");
  EXPECT_THROW(empty.CalculateGlyfBoundingBox(0), Exception);

  TOutlineContours set;
  set.Add(Rect(0, 0, 10, 10));
  set.Add(Rect(20, -5, 30, 5));
  TDoubleRect box{1, 2, 3, 4};
  // The two numbers are a first index and a count, and 0, 0 takes the whole set.
  EXPECT_TRUE(set.VisualBoundingBoxRange(box, 0, 0));
  EXPECT_EQ(box, (TDoubleRect{0, -5, 30, 10}));
  // The box still holds the larger union from the call before, so this also shows that the result
  // replaces it and is not merged into it.
  EXPECT_TRUE(set.VisualBoundingBoxRange(box, 1, 1));
  EXPECT_EQ(box, (TDoubleRect{20, -5, 30, 5}));
  EXPECT_FALSE(set.VisualBoundingBoxRange(box, 1, 2));  // its last index would be Count
  EXPECT_FALSE(set.VisualBoundingBoxRange(box, -1, 1));
  // A refused range leaves the caller's box as it was.
  EXPECT_EQ(box, (TDoubleRect{20, -5, 30, 5}));
  EXPECT_TRUE(set.VisualBoundingBoxRangeSkewed(box, 0, 0, 0));
  EXPECT_EQ(box, (TDoubleRect{0, -5, 30, 10}));
  // Skewed about the centre of the range (15, 2.5) by 45 degrees.
  EXPECT_TRUE(set.VisualBoundingBoxRangeSkewed(box, 0, 0, M_PI / 4));
  // Each x moves by (y - 2.5) * tan 45°. The corner (0, 0) goes to -2.5 and (30, 5) to 32.5, one
  // from each contour.
  EXPECT_NEAR(box.Left, -2.5, 1e-9);
  EXPECT_NEAR(box.Right, 32.5, 1e-9);
}

TEST(OutlineContours, BoxesSkipShortContours) {
  TOutlineContours lines;
  lines.Add(Line(0, 0, 10, 10));
  lines.Add(Line(20, 0, 30, -10));
  EXPECT_EQ(lines.CalculateContourVisualBoundings(), (TDoubleRect{0, -10, 30, 10}));
  // The plain union above takes in two-point contours, but this box and the range box leave them
  // out, so nothing remains and the range call answers false.
  EXPECT_EQ(lines.CalculateContourRevSlantedBoundings(0.3), TDoubleRect{});
  TDoubleRect box;
  EXPECT_FALSE(lines.VisualBoundingBoxRange(box, 0, 0));

  TOutlineContours set;
  set.Add(Rect(0, 0, 100, 200));
  // So small an angle counts as none, and the two boxes are equal exactly, not just nearly.
  const TBoundingRects same = set.CalcBoundings(0.00005);
  EXPECT_EQ(same.BoundingBoxRevSlanted, same.BoundingBoxInk);
  const TBoundingRects slanted = set.CalcBoundings(45);
  // The angle is in degrees here, unlike the radians of the skewed range. The corner (100, 200)
  // moves right by 200 * tan 45°, which gives 300. The other boxes ignore the angle.
  EXPECT_NEAR(slanted.BoundingBoxRevSlanted.Right, 300, 1e-9);
  EXPECT_EQ(slanted.BoundingBoxPoint, (TDoubleRect{0, 0, 100, 200}));
  EXPECT_EQ(slanted.BoundingBoxOn, (TDoubleRect{0, 0, 100, 200}));
}

TEST(OutlineContours, CompatibilityPassesInOrder) {
  // Each set: two rectangles, then one change.
  auto make = [](auto aChange) {
    auto set = std::make_unique<TOutlineContours>();
    set->Add(Rect(0, 0, 10, 10));
    set->Add(Rect(20, 0, 30, 10));
    aChange(*set);
    return set;
  };
  const auto base = make([](TOutlineContours&) {});
  EXPECT_EQ(base->Compatible(*base), TInterpolationIssues{});
  const struct {
    const char* what;
    std::unique_ptr<TOutlineContours> other;
    TInterpolationIssues issues;
  } cases[] = {
      {"contour count", make([](TOutlineContours& s) { s.Delete(1); }), {lciOutlines}},
      {"point count before closed flag", make([](TOutlineContours& s) {
         // Two changes on two contours. The mismatch comes from the point count, as the last case
         // shows that an opened contour alone gives just lciOutlines.
         s[0]->Delete(0);
         s[1]->SetClosed(false);
       }),
       {lciOutlines, lciOutlineContourMismatch}},
      {"node type", make([](TOutlineContours& s) { s[1]->Items(1)->OnCurve = false; }), {lciOutlineNodeType}},
      {"curve kind", make([](TOutlineContours& s) {
         // Copies contour 1 point by point into a cubic one, so that the curve kind is the
         // difference tested. The copy must be finished before Delete(1), which takes away the
         // contour being read.
         auto cubic = std::make_unique<TContour>(bcCubicCFF);
         for (const TTrueTypePoint* p : *s[1])
           cubic->AddCopy(*p);
         s.Delete(1);
         s.Add(std::move(cubic));
       }),
       {lciOutlines, lciOutlineContourFlavour}},
      {"closed flag", make([](TOutlineContours& s) { s[1]->SetClosed(false); }), {lciOutlines}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(base->Compatible(*k.other), k.issues) << k.what;
}

TEST(OutlineContours, ExtendedCompatibilityRecommends) {
  TOutlineContours own, other;
  own.Add(Rect(0, 0, 100, 100));
  own.Add(Rect(300, 0, 400, 150));
  // Contour 0 runs the other way and starts elsewhere: only the direction is
  // reported, both recommendations are set.
  auto turned = Rect(0, 0, 100, 100, true);
  // The reversed contour runs from (0, 0) to (100, 0), so this makes it start at (100, 0).
  turned->SetFirstPoint(1);
  other.Add(std::move(turned));
  other.Add(Rect(300, 0, 400, 150));
  EXPECT_EQ(own.CompatibleExtended(other), TInterpolationIssuesExtended{lciOutlineContourDirection});
  // The recommendations are written to the contours of the set the method is called on, not to
  // those of the argument.
  EXPECT_TRUE(own[0]->RecommendedChangeDirection);
  EXPECT_NE(own[0]->RecommendedStartPoint, 0);
  EXPECT_FALSE(own[1]->RecommendedChangeDirection);

  // The same contours in the other order: swapped.
  TOutlineContours swapped;
  swapped.Add(Rect(300, 0, 400, 150));
  swapped.Add(Rect(0, 0, 100, 100));
  EXPECT_EQ(own.CompatibleExtended(swapped), TInterpolationIssuesExtended{lciOutlineContourSwapped});
  EXPECT_TRUE(own[0]->RecommendedSwap);
  EXPECT_EQ(own.CompatibleExtended(own), TInterpolationIssuesExtended{});
  // Each comparison sets the recommendations afresh, so the swap advised by the one before is
  // gone.
  EXPECT_FALSE(own[0]->RecommendedSwap);
}

TEST(OutlineContours, PairsAndSvgOrder) {
  // A ring stored counter first, and a separate square.
  TOutlineContours ring;
  ring.Add(Rect(25, 25, 75, 75, true));
  ring.Add(Rect(0, 0, 100, 100));
  ring.Add(Rect(200, 0, 300, 100));
  // The pointers are taken before the sort because the indexes change there. Sorting moves the
  // contours without copying them, so the pointers still identify them.
  TContour* counter = ring[0];
  TContour* outer = ring[1];
  TContourPairs pairs;
  std::vector<int32_t> overlapping;
  ring.FindContourPairs(pairs, &overlapping);
  ASSERT_EQ(pairs.Count(), 1);
  // In an inside pair the contained contour is the first and the one around it the second. The
  // separate square touches neither and is in no pair.
  EXPECT_EQ(pairs[0].Contour1(), counter);
  EXPECT_EQ(pairs[0].Contour2(), outer);
  EXPECT_EQ(pairs[0].ContourMatch(), cmInside);
  EXPECT_TRUE(overlapping.empty());
  // Each pass puts the contours that contain nothing left in front: the
  // counter and the square first, the ring's outer contour last, so it ends
  // in front.
  ring.OrderBySVG();
  EXPECT_EQ(ring[0], outer);
  EXPECT_EQ(ring[2], counter);
  // The counter is drawn after its outer contour and runs the other way. A minus sign doubles as
  // the separator between two numbers.
  EXPECT_EQ(ring.ToPath(true, "fill=\"#000\""),
            "<path d=\"M0 0l0 100 100 0 0-100-100 0 z M200 0l0 100 100 0 0-100-100 0 z "
            "M25 25l50 0 0 50-50 0 0-50 z\" fill=\"#000\"/>");

  // Two crossing outer contours: undecided both ways; the order still ends.
  TOutlineContours crossing;
  crossing.Add(Rect(0, 0, 100, 100));
  crossing.Add(Rect(50, 50, 150, 150));
  TContourPairs through;
  crossing.FindContourPairs(through, &overlapping);
  // Both run the same way, so each is paired with the other, once in each order.
  ASSERT_EQ(through.Count(), 2);
  EXPECT_EQ(through[0].ContourMatch(), cmThroughMaybe);
  EXPECT_EQ(overlapping, (std::vector<int32_t>{0, 1}));
  crossing.OrderBySVG();
  EXPECT_EQ(crossing.Count(), 2);

  // An outer contour crossed by a counter: decided by the directions.
  TOutlineContours decided;
  decided.Add(Rect(0, 0, 100, 100));
  decided.Add(Rect(50, 50, 150, 150, true));
  TContourPairs dir;
  decided.FindContourPairs(dir);
  // With opposite directions one pair is left instead of two, and it starts from the outer
  // contour.
  ASSERT_EQ(dir.Count(), 1);
  EXPECT_EQ(dir[0].Contour1(), decided[0]);
  EXPECT_EQ(dir[0].ContourMatch(), cmThroughMaybe);  // no containment known: undecided
}

TEST(OutlineContours, ContourPairsList) {
  // The contours stay empty, since the list tells them apart by address and does not look at their
  // points here.
  TContour a(bcQuadraticTTF), b(bcQuadraticTTF), c(bcQuadraticTTF);
  TContourPairs pairs;
  pairs.AddPair(&a, &b, cmThroughDir);
  pairs.AddPair(&b, &c, cmInside);
  pairs.AddPair(&a, &c, cmThroughMaybe);
  pairs.AddPair(&c, &a, cmThroughMaybe);
  // As first contour, a has one pair decided by direction, which counts as sure, and one that is
  // undecided.
  EXPECT_EQ(pairs.CountAsContour1(&a).CountSure, 1);
  EXPECT_EQ(pairs.CountAsContour1(&a).CountMaybe, 1);
  pairs.FixCertains();
  EXPECT_EQ(pairs[0].ContourMatch(), cmThroughDir);
  // Pair 3 holds the same two contours the other way round and stays undecided, because c crosses
  // nothing for certain.
  EXPECT_EQ(pairs[2].ContourMatch(), cmThroughFine);  // a crosses b, which lies inside c
  EXPECT_EQ(pairs[3].ContourMatch(), cmThroughMaybe);
  EXPECT_TRUE(pairs.SecondContains(&c));
  EXPECT_TRUE(pairs.SecondContains(&a));
  EXPECT_EQ(pairs.CountAsContour1(&c).CountMaybe, 1);
  // Marks the pairs that start with a, numbers 0 and 2. They leave the list in RemoveMarked, so b
  // with c and c with a remain.
  pairs.MarkForRemovalFirstContains(&a);
  pairs.RemoveMarked();
  ASSERT_EQ(pairs.Count(), 2);
  EXPECT_EQ(pairs[0].Contour1(), &b);

  TContourPairs noInside;
  noInside.AddPair(&a, &b, cmThroughDir);
  noInside.FixCertains();
  // Without a pair that lies inside another contour, a decision by direction has nothing to
  // support it and falls back to undecided.
  EXPECT_EQ(noInside[0].ContourMatch(), cmThroughMaybe);
  EXPECT_EQ(noInside.CountAsContour1(&b).CountSure + noInside.CountAsContour1(&b).CountMaybe, 0);
}

TEST(OutlineContours, ConversionTransformationAndCopies) {
  TOutlineContours set;
  set.Add(Rect(0, 0, 10, 10));
  auto cubic = std::make_unique<TContour>(bcCubicCFF);
  cubic->AddNewPoint(0, 0, true);
  cubic->AddNewPoint(0, 50, false);
  cubic->AddNewPoint(50, 100, false);
  cubic->AddNewPoint(100, 100, true);
  set.Add(std::move(cubic));
  EXPECT_FALSE(set.AllBezierCurves(bcQuadraticTTF));
  TContour* untouched = set[0];
  // Remembers the address of a point, to show that the conversion leaves a contour of the wanted
  // kind alone instead of rebuilding it.
  const TTrueTypePoint* first = (*untouched)[0];
  set.SetAllBezierCurves(bcQuadraticTTF, 1);
  EXPECT_TRUE(set.AllBezierCurves(bcQuadraticTTF));
  EXPECT_EQ((*set[0])[0], first);

  TCM m;
  IdentityMatrix(m);
  MatrixScale(m, 2, 2);
  set.TransMatrix(m);
  EXPECT_EQ(set.CalculateGlyfBoundingBox(0), (TDoubleRect{0, 0, 20, 20}));

  TOutlineContours copy;
  copy.Assign(set);
  copy.AddContours(set);
  // Assign gives two contours and AddContours appends two more, so copy[2] matches set[0]. They
  // are separate objects with equal content.
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_NE(copy[0], set[0]);
  EXPECT_TRUE(copy[2]->Equals(*set[0]));
}

} // namespace outlinecontours_test
} // namespace
