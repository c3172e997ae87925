// Contour editing: implied points, duplicate knots, redundant and suspicious
// points, smart deletion, constrained moves, strokes, thickness, corners,
// ellipses, segment splits and segment drags. Shape-keeping operations are
// checked by dense sampling of the outline before and after.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/tests/outline_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {
namespace contourediting_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

struct P {
  double X, Y;
  bool On;
};

std::unique_ptr<TContour> Make(TBezierCurve aKind, std::initializer_list<P> aPoints, bool aClosed = true) {
  auto c = std::make_unique<TContour>(aKind);
  c->SetClosed(aClosed);
  for (const P& p : aPoints)
    c->AddNewPointDouble(p.X, p.Y, p.On);
  return c;
}

std::vector<P> Points(const TContour& c) {
  std::vector<P> out;
  for (const TTrueTypePoint* p : c)
    out.push_back({p->Coordinate.X, p->Coordinate.Y, p->OnCurve});
  return out;
}

bool operator==(const P& a, const P& b) { return a.X == b.X && a.Y == b.Y && a.On == b.On; }

std::ostream& operator<<(std::ostream& s, const P& p) { return s << "(" << p.X << ", " << p.Y << (p.On ? " on)" : " off)"); }

std::unique_ptr<TContour> Copy(const TContour& c) {
  auto copy = std::make_unique<TContour>(c.BezierCurve());
  copy->Assign(c);
  return copy;
}

// No two off-curve points in a row beyond the curve kind's limit, no NaN.
bool Valid(const TContour& c) {
  int run = 0, worst = 0;
  for (int32_t i = 0; i < 2 * c.Count(); ++i) {
    const TTrueTypePoint* p = c.RealPoint(i);
    if (!std::isfinite(p->Coordinate.X) || !std::isfinite(p->Coordinate.Y))
      return false;
    run = p->OnCurve ? 0 : run + 1;
    worst = std::max(worst, run);
  }
  return c.BezierCurve() == bcQuadraticTTF || worst <= 2 || worst == 2 * c.Count();
}

TEST(ContourEditing, ImpliedAndAuxiliaryPoints) {
  auto q = Make(bcQuadraticTTF, {{0, 0, false}, {0, 100, false}, {100, 100, true}, {100, 0, false}});
  auto shape = Copy(*q);
  q->AddOnCurvesBetweenOffCurves();
  EXPECT_EQ(Points(*q), (std::vector<P>{{0, 0, false}, {0, 50, true}, {0, 100, false}, {100, 100, true},
                                        {100, 0, false}, {50, 0, true}}));
  EXPECT_LT(OutlineDeviation(*q, *shape), 1e-9);
  q->DeleteVirtualsEx();
  EXPECT_EQ(Points(*q), Points(*shape));
  q->FixOffOff();
  EXPECT_EQ(q->Count(), 6);
  EXPECT_TRUE(q->RealPoint(1)->Flags.Contains(ttpfMarkForDeletion) && q->RealPoint(1)->IsVirtual());
  q->DeleteByFlag(ttpfMarkForDeletion);
  EXPECT_EQ(Points(*q), Points(*shape));
  q->DeleteByFlag(ttpfMarkForDeletion);
  EXPECT_EQ(Points(*q), Points(*shape));

  auto lines = Make(bcCubicCFF, {{0, 0, true}, {90, 0, true}, {90, 90, true}});
  lines->AddOffCurvesBetweenOnCurves();
  ASSERT_EQ(lines->Count(), 9);
  // The 2/3 point comes first: the line stays straight, its handles cross.
  EXPECT_EQ(Points(*lines)[1], (P{60, 0, false}));
  EXPECT_EQ(Points(*lines)[2], (P{30, 0, false}));
  EXPECT_TRUE(lines->RealPoint(1)->IsVirtual());
  auto quadLines = Make(bcQuadraticTTF, {{0, 0, true}, {90, 0, true}});
  quadLines->AddOffCurvesBetweenOnCurves();
  EXPECT_EQ(Points(*quadLines), (std::vector<P>{{0, 0, true}, {45, 0, false}, {90, 0, true}, {45, 0, false}}));

  auto cubic = Make(bcCubicCFF, {{0, 0, true}, {10, 10, false}, {20, 0, true}, {30, 5, false}, {40, 5, false},
                                 {50, 5, false}});
  cubic->ForceValidCurve();
  // Walking from the end, each insertion is seen by the next triple.
  EXPECT_EQ(Points(*cubic), (std::vector<P>{{0, 0, true}, {10, 10, false}, {10, 10, false}, {20, 0, true},
                                            {30, 5, false}, {30, 5, false}, {40, 5, true}, {40, 5, false},
                                            {50, 5, false}}));
  EXPECT_TRUE(Valid(*cubic));
}

TEST(ContourEditing, DuplicateKnotsAreFoundAndStraightened) {
  struct TCase {
    const char* Name;
    std::unique_ptr<TContour> Contour;
    std::vector<int32_t> Found;
  };
  TCase cases[] = {
      // Two off-curve points in one place: the first is found (the window
      // after a find keeps its start, so the second is not).
      {"twin controls", Make(bcQuadraticTTF, {{0, 0, true}, {100, 0, false}, {100.2, 0, false}, {100, 100, true}}),
       {1}},
      // The same across the start of the contour.
      {"twins across the start",
       Make(bcQuadraticTTF, {{100, 0, false}, {100, 100, true}, {0, 0, true}, {100, 0.2, false}}), {0, 3}},
      // A control point on its start, and one on its end.
      {"control on its start", Make(bcQuadraticTTF, {{0, 0, true}, {0.2, 0, false}, {50, 60, false}, {100, 0, true}}),
       {1}},
      {"control on its end", Make(bcQuadraticTTF, {{0, 0, true}, {50, 60, false}, {99.8, 0, false}, {100, 0, true}}),
       {2}},
      {"none", Make(bcQuadraticTTF, {{0, 0, true}, {50, 80, false}, {100, 0, true}}), {}},
  };
  for (TCase& c : cases) {
    TPointSelection found;
    c.Contour->CheckDuplicateKnots(7, found);
    std::vector<int32_t> indexes;
    for (const TPointSelectionItem& i : found) {
      EXPECT_EQ(i.ElementIndex, 7);
      indexes.push_back(i.PointIndex);
    }
    EXPECT_EQ(indexes, c.Found) << c.Name;
    auto before = Copy(*c.Contour);
    EXPECT_EQ(c.Contour->FixDuplicateKnots(), !c.Found.empty()) << c.Name;
    EXPECT_LT(OutlineDeviation(*c.Contour, *before), 0.5) << c.Name;
    TPointSelection again;
    c.Contour->CheckDuplicateKnots(7, again);
    EXPECT_TRUE(again.Empty()) << c.Name;
  }
}

TEST(ContourEditing, RedundantPointsOfStraightRuns) {
  auto run = Make(bcQuadraticTTF, {{0, 0, true}, {100, 0, true}, {200, 0, true}, {300, 0, true}});
  EXPECT_TRUE(run->RemoveRedundantPoints(false, false, 0, 0));
  EXPECT_EQ(Points(*run), (std::vector<P>{{0, 0, true}, {300, 0, true}}));

  auto same = Make(bcQuadraticTTF, {{5, 5, true}, {5, 5, true}, {5.2, 5, true}});
  EXPECT_TRUE(same->RemoveRedundantPoints(false, false, 0, 0));
  EXPECT_EQ(same->Count(), 1);

  // A square with a point on an edge, an off-curve point on an edge and a
  // point just off an edge that only the diagonal permission lets go.
  auto square = Make(bcQuadraticTTF, {{0, 0, true}, {0, 50, true}, {0, 100, true}, {50, 100, false}, {100, 100, true},
                                     {100, 80, true}, {100.6, 60, true}, {100, 0, true}});
  TPointSelection redundant;
  EXPECT_TRUE(square->CheckRedundantPoints(3, &redundant, nullptr, false, false, 0, 0));
  redundant.SortByIndex();
  std::vector<int32_t> found;
  for (const auto& i : redundant)
    found.push_back(i.PointIndex);
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
  redundant.Clear();
  square->CheckRedundantPoints(3, &redundant, nullptr, true, false, 0.7, 0);
  EXPECT_EQ(redundant.Count(), 4);
  EXPECT_TRUE(redundant.PointSelectionExists(3, 6));
  auto before = Copy(*square);
  EXPECT_TRUE(square->DeleteRedundantPoints(0.7, 0.7));
  EXPECT_EQ(square->Count(), 4);
  EXPECT_LT(OutlineDeviation(*square, *before), 0.7);

  // A curve is never a run: its control point stays.
  auto curve = Make(bcQuadraticTTF, {{0, 0, true}, {50, 80, false}, {100, 0, true}});
  EXPECT_FALSE(curve->RemoveRedundantPoints(true, true, 0.25, 0.25));
  EXPECT_EQ(curve->Count(), 3);
}

TEST(ContourEditing, SuspiciousPointsAreOnlyReported) {
  // A control point beyond the end of its chord, and a line that comes back
  // along the handle of the curve after it.
  auto c = Make(bcQuadraticTTF, {{0, 0, true}, {150, 0.2, false}, {100, 0, true}, {100, 100, true}});
  TPointSelection redundant, suspicious;
  c->CheckRedundantPoints(0, &redundant, &suspicious, false, false, 0, 0);
  EXPECT_TRUE(suspicious.PointSelectionExists(0, 1));
  EXPECT_EQ(c->Count(), 4);

  auto back = Make(bcCubicCFF, {{0, 0, true}, {0, 100, true}, {0, 50, true}, {0, 400, false}, {10, 400, false},
                                {200, 400, true}});
  suspicious.Clear();
  back->CheckRedundantPoints(0, nullptr, &suspicious, false, false, 0, 0);
  EXPECT_TRUE(suspicious.PointSelectionExists(0, 1)) << suspicious.Count();
}

TEST(ContourEditing, OtherRepairs) {
  auto close = Make(bcQuadraticTTF, {{0, 0, true}, {50, 50, true}, {52, 53, false}, {55, 55, true}, {100, 0, true}});
  close->RemoveCloseOnOffOn();
  EXPECT_EQ(Points(*close), (std::vector<P>{{0, 0, true}, {52.5, 52.5, true}, {100, 0, true}}));

  // An on-curve point that the curves run through as if it were implied.
  auto smooth = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, false}, {50, 120, true}, {100, 140, false},
                                      {200, 140, true}, {300, -200, false}});
  auto before = Copy(*smooth);
  smooth->DeleteRedundantOnBetweenOffs();
  EXPECT_EQ(smooth->Count(), 5);
  EXPECT_EQ(Points(*smooth)[1], (P{0, 100, false}));
  EXPECT_EQ(Points(*smooth)[2], (P{100, 140, false}));
  EXPECT_LT(OutlineDeviation(*smooth, *before), 1);
}

TEST(ContourEditing, SmartDeletionKeepsTheCurve) {
  // One curve split in two, the joint deleted: a smart deletion joins the
  // halves into the original curve, a plain one leaves the other points.
  const TQuadraticSplit q = QuadraticSplit({0, 0}, {100, 200}, {200, 0}, 0.3);
  auto quadratic = Make(bcQuadraticTTF, {{0, 0, true}, {100, 200, false}, {200, 0, true}, {100, -100, true}});
  auto quadraticSplit = Make(bcQuadraticTTF, {{q[0].X, q[0].Y, true}, {q[1].X, q[1].Y, false}, {q[2].X, q[2].Y, true},
                                              {q[3].X, q[3].Y, false}, {q[4].X, q[4].Y, true}, {100, -100, true}});
  // (Curves are only joined where the joined curve has no extreme.)
  const TCubicSplit k = CubicSplit({0, 0}, {50, 150}, {150, 200}, {300, 250}, 0.4);
  auto cubic = Make(bcCubicCFF, {{0, 0, true}, {50, 150, false}, {150, 200, false}, {300, 250, true}, {100, -100, true}});
  auto cubicSplit = Make(bcCubicCFF, {{k[0].X, k[0].Y, true}, {k[1].X, k[1].Y, false}, {k[2].X, k[2].Y, false},
                                      {k[3].X, k[3].Y, true}, {k[4].X, k[4].Y, false}, {k[5].X, k[5].Y, false},
                                      {k[6].X, k[6].Y, true}, {100, -100, true}});
  for (auto [whole, split, joint] : {std::tuple{quadratic.get(), quadraticSplit.get(), 2},
                                     std::tuple{cubic.get(), cubicSplit.get(), 3}}) {
    for (bool smart : {false, true}) {
      auto work = Copy(*split);
      work->InitFlags();
      (*work)[joint]->MarkForDeletion();
      work->DeleteSelectedPointsPrepare();
      work->DeleteSelectedPointsPerform(smart, 2);
      EXPECT_TRUE(Valid(*work));
      const double deviation = OutlineDeviation(*work, *whole);
      if (smart) {
        EXPECT_EQ(work->Count(), whole->Count()) << int(whole->BezierCurve());
        EXPECT_LT(deviation, 1) << int(whole->BezierCurve());
      } else {
        EXPECT_GT(deviation, 5) << int(whole->BezierCurve());
      }
    }
  }

  // A cubic that loses one handle gets its second one back at the end that lost it.
  auto s = Make(bcCubicCFF, {{0, 0, true}, {30, 60, false}, {70, 60, false}, {100, 0, true}, {50, -50, true}});
  s->InitFlags();
  (*s)[1]->MarkForDeletion();
  s->DeleteSelectedPointsPrepare();
  s->DeleteSelectedPointsPerform(false, 1);
  EXPECT_EQ(Points(*s), (std::vector<P>{{0, 0, true}, {70, 60, false}, {100, 0, false}, {100, 0, true},
                                        {50, -50, true}}));
  // A handle that sits on its point goes with the deleted point before it.
  auto t = Make(bcCubicCFF, {{0, 0, true}, {50, 50, true}, {100, 0, false}, {100, 0, false}, {100, 0, true}});
  t->InitFlags();
  (*t)[1]->MarkForDeletion();
  t->DeleteSelectedPointsPrepare();
  EXPECT_TRUE((*t)[2]->Flags.Contains(ttpfMarkForDeletion));
}

TEST(ContourEditing, MovingSelectedPointsUnderConstraints) {
  // paSetPosX puts every selected point at X = 100.
  auto c = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  (*c)[0]->Flags.Include(ttpfSelected);
  (*c)[1]->Flags.Include(ttpfSelected);
  c->TransformSelectedPointsPerform(100, 7, {paSetPosX});
  EXPECT_EQ(Points(*c), (std::vector<P>{{100, 0, true}, {100, 100, true}, {100, 100, true}, {100, 0, true}}));

  // A smooth cubic point moves its handles along when asked to keep G1.
  auto smooth = Make(bcCubicCFF, {{0, 0, true}, {0, 50, false}, {50, 100, false}, {100, 100, true},
                                  {150, 100, false}, {200, 50, false}, {200, 0, true}});
  auto moveQ = Copy(*smooth);
  moveQ->InitFlags();
  (*moveQ)[3]->Flags.Include(ttpfSelected);
  moveQ->TransformSelectedPointsPrepare({paKeepG1});
  moveQ->TransformSelectedPointsPerform(10, 20, {paKeepG1});
  EXPECT_EQ(Points(*moveQ)[2], (P{60, 120, false}));
  EXPECT_EQ(Points(*moveQ)[3], (P{110, 120, true}));
  EXPECT_EQ(Points(*moveQ)[4], (P{160, 120, false}));

  // One handle moved with C1 forced: the other mirrors it.
  auto moveH = Copy(*smooth);
  moveH->InitFlags();
  (*moveH)[2]->Flags.Include(ttpfSelected);
  moveH->TransformSelectedPointsPrepare({paMoveForceC1});
  moveH->TransformSelectedPointsPerform(0, 30, {paMoveForceC1});
  EXPECT_EQ(Points(*moveH)[2], (P{50, 130, false}));
  EXPECT_EQ(Points(*moveH)[4], (P{150, 70, false}));

  // With G1 kept by force the other handle turns but keeps its length.
  auto turn = Copy(*smooth);
  turn->InitFlags();
  (*turn)[2]->Flags.Include(ttpfSelected);
  turn->TransformSelectedPointsPrepare({paMoveForceG1});
  turn->TransformSelectedPointsPerform(0, 30, {paMoveForceG1});
  const TCoordinatePoint q = (*turn)[3]->Coordinate, h = (*turn)[4]->Coordinate;
  EXPECT_NEAR(PointDistance(q, h), 50, 1e-9);
  EXPECT_NEAR(CornerAngle((*turn)[2]->Coordinate, q, h), 0, 1e-9);

  // 180 for a straight continuation, 270 for a right turn.
  EXPECT_NEAR(smooth->AngleAtIndex(3), 180, 1e-9);
  auto corner = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {200, 100, true}});
  EXPECT_NEAR(corner->AngleAtIndex(1), 270, 1e-9);
  EXPECT_NEAR(corner->AngleAtIndex(2), 180, 1e-9);
  EXPECT_FALSE(corner->AlmostHorizontalOrVerticalAtIndex(1));
  EXPECT_TRUE(corner->AlmostHorizontalOrVerticalAtIndex(2));
}

TEST(ContourEditing, StrokesThicknessCornersAndEllipses) {
  auto open = Make(bcQuadraticTTF, {{0, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, true}}, false);
  auto single = Copy(*open);
  single->PerformSingleStroke();
  EXPECT_EQ(single->Count(), 4);
  open->PerformDoubleStroke();
  EXPECT_EQ(Points(*open), (std::vector<P>{{0, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, true}, {2, 0, true},
                                           {1, 0, true}}));
  auto closed = Make(bcQuadraticTTF, {{0, 0, true}, {1, 0, true}, {2, 0, true}});
  closed->PerformSingleStroke();
  EXPECT_EQ(closed->Count(), 4);

  auto square = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  square->ChangeThickness(10, 10);
  ASSERT_EQ(square->Count(), 4);
  const std::vector<P> expected = {{-10, -10, true}, {-10, 110, true}, {110, 110, true}, {110, -10, true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(Points(*square)[size_t(i)].X, expected[size_t(i)].X, 1e-9) << i;
    EXPECT_NEAR(Points(*square)[size_t(i)].Y, expected[size_t(i)].Y, 1e-9) << i;
  }

  // A sharp corner would spike far out: outside it is cut flat between the
  // feet of the corner on the two offset edges (each 10 units from it);
  // inside, the cut edges are crossed again at the corner of the offset
  // lines. The two curve kinds offset opposite ways for the same sizes.
  const std::vector<P> bevel = {{-10.5124922, -10, true}, {40.0124766, 1000.49938, true},
                                {59.9875234, 1000.49938, true}, {110.512492, -10, true}};
  const std::vector<P> inner = {{10.5124922, 10, true}, {50, 799.750156, true}, {89.4875078, 10, true}};
  for (const auto& [kind, size, expected] : {std::tuple{bcQuadraticTTF, 10, bevel}, std::tuple{bcQuadraticTTF, -10, inner},
                                             std::tuple{bcCubicCFF, -10, bevel}, std::tuple{bcCubicCFF, 10, inner}}) {
    auto sharp = Make(kind, {{0, 0, true}, {50, 1000, true}, {100, 0, true}});
    sharp->ChangeThickness(size, size);
    const std::vector<P> got = Points(*sharp);
    ASSERT_EQ(got.size(), expected.size()) << int(kind) << " " << size;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].X, expected[i].X, 1e-6) << int(kind) << " " << size << " point " << i;
      EXPECT_NEAR(got[i].Y, expected[i].Y, 1e-5) << int(kind) << " " << size << " point " << i;
      EXPECT_TRUE(got[i].On);
    }
  }

  auto corners = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  auto untouched = Copy(*corners);
  corners->ExtendCorners();
  EXPECT_EQ(Points(*corners), Points(*untouched));
  (*corners)[2]->Flags.Include(ttpfExtendCorners);
  corners->ExtendCorners();
  ASSERT_EQ(corners->Count(), 5);
  // Both edges overshoot the corner by 40 units.
  EXPECT_EQ(Points(*corners)[2], (P{140, 100, true}));
  EXPECT_EQ(Points(*corners)[3], (P{100, 140, true}));
  EXPECT_TRUE((*corners)[2]->Flags.Contains(ttpfCornerStart));
  EXPECT_TRUE((*corners)[3]->Flags.Contains(ttpfCornerEnd));

  TContour circle(bcQuadraticTTF);
  circle.AsEllipse(0, 0, 50, 50);
  ASSERT_EQ(circle.Count(), 16);
  EXPECT_NEAR(circle[0]->Coordinate.X, 0, 1e-12);
  EXPECT_NEAR(circle[0]->Coordinate.Y, -50, 1e-12);
  for (const TTrueTypePoint* p : circle) {
    if (p->OnCurve) {
      EXPECT_NEAR(PointDistance(p->Coordinate, {0, 0}), 50, 1e-9);
    }
  }
  for (const TCoordinatePoint& p : SampleContour(circle))
    EXPECT_NEAR(PointDistance(p, {0, 0}), 50, 0.5);
  TContour ellipse(bcCubicCFF);
  ellipse.AsEllipse(10, 20, 30, 40);
  ASSERT_EQ(ellipse.Count(), 12);
  EXPECT_EQ(ellipse.CalculateVisualBoundingBox(), MakeDoubleRect(-20, -20, 40, 60));
}

TEST(ContourEditing, SplittingASegmentKeepsTheShape) {
  auto square = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  int32_t index = -1;
  EXPECT_FALSE(square->SplitContourSegmentAtPos({50, 3}, 1, index));
  EXPECT_FALSE(square->SplitContourSegmentAtPos({500, 0}, 1, index));
  ASSERT_TRUE(square->SplitContourSegmentAtPos({50, 0.5}, 1, index));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(Points(*square)[4], (P{50, 0, true}));

  TContour cubic(bcCubicCFF);
  cubic.AsEllipse(0, 0, 100, 100);
  TContour quadratic(bcQuadraticTTF);
  quadratic.AsEllipse(0, 0, 100, 100);
  auto allOff = Make(bcQuadraticTTF, {{0, 0, false}, {0, 100, false}, {100, 100, false}, {100, 0, false}});
  for (TContour* c : {&cubic, &quadratic, allOff.get()}) {
    auto before = Copy(*c);
    const TCoordinatePoint at = c == allOff.get() ? TCoordinatePoint{12.5, 87.5} : TCoordinatePoint{-92.4, 38.3};
    ASSERT_TRUE(c->SplitContourSegmentAtPos(at, 2, index)) << int(c->BezierCurve());
    EXPECT_TRUE((*c)[index]->OnCurve) << int(c->BezierCurve()) << " " << index;
    EXPECT_LT(PointDistance((*c)[index]->Coordinate, at), 2);
    EXPECT_TRUE(Valid(*c));
    // Within what the samples' chords leave.
    EXPECT_LT(OutlineDeviation(*c, *before), 0.05) << int(c->BezierCurve());
  }
  // Both implied ends of the split curve became real points.
  EXPECT_EQ(allOff->Count(), 8);
}

TEST(ContourEditing, DraggingASegmentBendsItThroughTheNewPosition) {
  // A line of a quadratic contour becomes a curve through the dragged point.
  auto q = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  ASSERT_TRUE(q->PerformSegmentMove({25, 100}, {25, 140}, 1));
  ASSERT_EQ(q->Count(), 5);
  const TCoordinatePoint a = (*q)[1]->Coordinate, control = (*q)[2]->Coordinate, b = (*q)[3]->Coordinate;
  const TCoordinatePoint through = QuadraticPoint(a, control, b, 0.25);
  EXPECT_NEAR(through.X, 25, 1e-9);
  EXPECT_NEAR(through.Y, 140, 1e-9);

  // A cubic line gets two handles; a cubic curve moves its handles.
  auto c = Make(bcCubicCFF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  ASSERT_TRUE(c->PerformSegmentMove({50, 100}, {50, 130}, 1));
  ASSERT_EQ(c->Count(), 6);
  EXPECT_EQ(Points(*c)[2], (P{25, 136, false}));
  EXPECT_EQ(Points(*c)[3], (P{75, 136, false}));
  ASSERT_TRUE(c->PerformSegmentMove(CubicPoint((*c)[1]->Coordinate, (*c)[2]->Coordinate, (*c)[3]->Coordinate,
                                               (*c)[4]->Coordinate, 0.5),
                                    {50, 100}, 2));
  EXPECT_EQ(c->Count(), 6);
  EXPECT_TRUE(Valid(*c));

  // Grabbing a segment at its very end gives no lever: refused, nothing changes.
  for (TBezierCurve kind : {bcQuadraticTTF, bcCubicCFF}) {
    auto s = Make(kind, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
    auto before = Copy(*s);
    EXPECT_FALSE(s->PerformSegmentMove({0, 100}, {-30, 130}, 1));
    EXPECT_EQ(Points(*s), Points(*before));
  }
  // Far-off targets are held to the design range.
  auto far = Make(bcQuadraticTTF, {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}});
  ASSERT_TRUE(far->PerformSegmentMove({0, 0.001}, {0, 1e9}, 1));
  EXPECT_TRUE(Valid(*far));
  for (const TTrueTypePoint* p : *far)
    EXPECT_LE(p->Coordinate.Y, 16383);
}

} // namespace contourediting_test
} // namespace
