// Contours: the segment walk, path text, start points, direction and length,
// boxes, both stream forms with their short-data errors, comparison, the
// point and overlap queries, curve-kind conversion, extremes and inflections,
// the segment helpers and walk objects, and contours of coincident points.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourwalks.h"
#include "fontengine/geometry/coordinatelist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {
namespace contour_test {

using namespace qv;
using namespace qv::fontengine;
using namespace std::string_literals;

struct P {
  double x, y;
  // Defaulting to on-curve lets the tables below write a plain corner as {x, y} and flag just the
  // control points.
  bool on = true;
};

// The closed flag is set before any point goes in, and points keep the order of the list, so an
// index in a test is a position in its braces.
std::unique_ptr<TContour> Make(TBezierCurve aKind, std::initializer_list<P> aPoints, bool aClosed = true) {
  auto c = std::make_unique<TContour>(aKind);
  c->SetClosed(aClosed);
  for (const P& p : aPoints)
    c->AddNewPointDouble(p.x, p.y, p.on);
  return c;
}

std::unique_ptr<TContour> Quadratic(std::initializer_list<P> aPoints, bool aClosed = true) {
  return Make(bcQuadraticTTF, aPoints, aClosed);
}

// Clockwise with Y up: left side up, top to the right.
std::unique_ptr<TContour> Square(double aSize = 100) {
  return Quadratic({{0, 0}, {0, aSize}, {aSize, aSize}, {aSize, 0}});
}

// Collects the walk's segments by value, in walk order, so tests can index them. The callback's
// bool is left untouched, which lets the walk run through the whole contour.
std::vector<TContourSegment> Segments(const TContour& c) {
  std::vector<TContourSegment> list;
  c.IterateSegments([&](const TContourSegment& s, bool&) { list.push_back(s); });
  return list;
}

// The explicit length keeps embedded zero bytes, which a C-string constructor would stop at.
// Comparisons against the "..."s literals depend on this.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// Each point prints as its rounded x,y, with an apostrophe for off-curve, then a space. The space
// follows the last point too, so expected strings must end with one.
std::string Points(const TContour& c) {
  std::string s;
  for (const TTrueTypePoint* p : c)
    s += std::to_string(std::lround(p->Coordinate.X)) + "," + std::to_string(std::lround(p->Coordinate.Y)) +
         (p->OnCurve ? " " : "' ");
  return s;
}

TEST(Contour, SegmentWalkFollowsTheTable) {
  const TTrueTypePointFlags implied{ttpfVirtual};
  // Only off-curve points: every end is an implied midpoint.
  const auto offs = Quadratic({{0, 0, false}, {100, 0, false}, {100, 100, false}});
  // The walk begins at the midpoint of points 0 and 1, (50,0), and uses point 1 as its first
  // control point. The ends that follow are (100,50), (50,50) and (50,0) again, so the last
  // segment bends around point 0 and closes the loop.
  const auto s = Segments(*offs);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Point1(), (TCoordinatePoint{50, 0}));
  EXPECT_EQ(s[0].Point3(), (TCoordinatePoint{100, 50}));
  EXPECT_EQ(s[2].Point3(), (TCoordinatePoint{50, 0}));
  for (const auto& seg : s) {
    EXPECT_EQ(seg.SegmentType, stQuadratic);
    EXPECT_EQ(seg.FlagsFirst, implied);
    EXPECT_EQ(seg.FlagsLast, implied);
  }
  EXPECT_TRUE(s[2].fIsLast);

  // A closed contour adds a segment back to its start; an open one does not. With an off-curve
  // first point the walk starts at the first on-curve one: the line (10,0)-(20,0) comes first,
  // then a quadratic through (0,0) back to (10,0). A cubic needs two handles in a row, so a lone
  // handle gives no curve, and those four points yield just two lines.
  const struct {
    const char* what;
    std::unique_ptr<TContour> contour;
    std::vector<TSegmentType> types;
  } cases[] = {
      {"three on-curve, open", Quadratic({{0, 0}, {10, 0}, {10, 10}}, false), {stLine, stLine}},
      {"three on-curve, closed", Quadratic({{0, 0}, {10, 0}, {10, 10}}), {stLine, stLine, stLine}},
      {"one point", Quadratic({{5, 5}}), {stPoint}},
      {"quadratic starting off-curve", Quadratic({{0, 0, false}, {10, 0}, {20, 0}}), {stLine, stQuadratic}},
      {"cubic", Make(bcCubicCFF, {{0, 0}, {0, 50, false}, {50, 100, false}, {100, 100}}), {stCubic, stLine}},
      {"cubic with a misplaced handle",
       Make(bcCubicCFF, {{0, 0}, {0, 50, false}, {50, 100}, {100, 100}}),
       {stLine, stLine}},
  };
  for (const auto& k : cases) {
    std::vector<TSegmentType> types;
    for (const auto& seg : Segments(*k.contour))
      types.push_back(seg.SegmentType);
    EXPECT_EQ(types, k.types) << k.what;
  }
  // The closed triangle. Its third segment runs from index 2 to index 0, which is why LastIndex is
  // smaller than FirstIndex there and why stepping forward or back has to wrap.
  const auto closed = Segments(*cases[1].contour);
  EXPECT_TRUE(closed[0].fIsFirst);
  EXPECT_TRUE(closed[2].fIsLast);
  EXPECT_EQ(closed[2].LastIndex, 0);
  EXPECT_TRUE(closed[2].IsLastIndex());
  EXPECT_EQ(closed[2].GetNextSegment().FirstIndex, 0);  // the last leads back to the first
  EXPECT_EQ(closed[0].GetPrevSegment().FirstIndex, 2);
  // A line segment has no quadratic form, so asking for one throws instead of returning made-up
  // control points.
  EXPECT_THROW(closed[0].ToBezierRecQuadratic(), Exception);
}

// Coordinates after M are relative to the previous end point, and Y is not flipped. In the fixture
// the curve from (100,0) has its control point at +0 +100 and its end at -100 +100.
TEST(Contour, PathText) {
  const auto fixture = Quadratic({{0, 0}, {100, 0}, {100, 100, false}, {0, 100}});
  EXPECT_EQ(fixture->ToPath(false), "M0 0l100 0q0 100-100 100l0-100 z");
  // Absolute coordinates are rounded first and then subtracted, with halves going to the even
  // number: 5.5 gives 6, -4.5 gives -4, 10.5 gives 10. In the last row the start rounds to (0,1)
  // and the control point to (10,0), hence "q10-1"; rounding the differences would give 0 for that
  // y. A minus sign doubles as the separator, and z appears for closed contours only.
  const struct {
    std::unique_ptr<TContour> contour;
    const char* path;
  } cases[] = {
      {Square(), "M0 0l0 100 100 0 0-100-100 0 z"},
      {Quadratic({{5.5, -4.5}}), "M6-4 z"},
      {Quadratic({{0, 0}, {10, 0}, {10, 10}}, false), "M0 0l10 0 0 10"},
      {Make(bcCubicCFF, {{0, 0}, {0, 50, false}, {50, 100, false}, {100, 100}, {100, 50, false}, {50, 0, false}}),
       "M0 0c0 50 50 100 100 100 0-50-50-100-100-100 z"},
      {Quadratic({{0.4, 0.6}, {10.5, 0.5, false}, {20.49, 0}}), "M0 1q10-1 20-1l-20 1 z"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(k.contour->ToPath(true), k.path);
}

TEST(Contour, StartPointsAndDirectionChange) {
  auto c = Quadratic({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
  // The first point stays in place and the others are reversed behind it, so a contour of two
  // points comes out unchanged.
  c->ChangeDirection();
  EXPECT_EQ(Points(*c), "1,0 4,0 3,0 2,0 ");
  auto two = Quadratic({{1, 0}, {2, 0}});
  two->ChangeDirection();
  EXPECT_EQ(Points(*two), "1,0 2,0 ");

  // The contour is rotated, not reordered: the first on-curve point, index 2, moves to the front
  // and the two points before it go to the end.
  auto a = Quadratic({{1, 0, false}, {2, 0, false}, {3, 0}, {4, 0}});
  a->StartWithON();
  EXPECT_EQ(Points(*a), "3,0 4,0 1,0' 2,0' ");
  // Here the sole on-curve point is already the last one, and the order is left as it was.
  auto b = Quadratic({{1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0}});
  b->StartWithON();
  EXPECT_EQ(Points(*b), "1,0' 2,0' 3,0' 4,0 ");

  // Off-curve points are no candidates, so the lowest point, at y -1, is passed over. Two on-curve
  // points share y 0, and the one at x 50 becomes the start.
  auto d = Quadratic({{10, 0}, {50, 0}, {0, 10}, {60, -1, false}});
  d->StartWithOnAtBottomLeft();
  EXPECT_EQ(Points(*d), "50,0 0,10 60,-1' 10,0 ");

  // The last point is 0.00000001 away from the first. The comparison has a tolerance, so it counts
  // as a duplicate and is removed, leaving three points.
  auto e = Quadratic({{0, 0}, {10, 0}, {10, 10}, {0.00000001, 0}});
  EXPECT_TRUE(e->EqualFirstLastOn());
  e->DeleteLastPointIfEqualToFirst();
  EXPECT_EQ(e->Count(), 3);
}

TEST(Contour, DirectionAngleAndLength) {
  const auto square = Square();
  // Turning is summed in degrees, positive for clockwise: four right-angle corners give 360, and
  // the same square walked backwards gives -360.
  EXPECT_DOUBLE_EQ(square->CalcContourAngleInternal(), 360);
  EXPECT_EQ(square->ContourDirection(), cdClockwise);
  EXPECT_TRUE(square->CommonDirection());
  // The perimeter is 400; counting the first side of 100 again makes 500.
  EXPECT_DOUBLE_EQ(square->CalcContourLength(), 500);  // the first side counts twice
  auto reversed = Square();
  reversed->ChangeDirection();
  EXPECT_DOUBLE_EQ(reversed->CalcContourAngleInternal(), -360);
  EXPECT_EQ(reversed->ContourDirection(), cdCounterClockwise);
  EXPECT_EQ(reversed->ContourDirectionSure(), cdCounterClockwise);
  reversed->UpdateDirection();
  EXPECT_EQ(reversed->ContourDirectionTmp(), cdCounterClockwise);

  // The two loops of a figure eight turn opposite ways and cancel to about 0. The two queries
  // report this differently: ContourDirection answers cdUnknown, ContourDirectionSure answers
  // cdNotCalculated.
  const auto eight = Quadratic({{0, 0}, {100, 100}, {100, 0}, {0, 100}});
  EXPECT_NEAR(eight->CalcContourAngleInternal(), 0, 1e-9);
  EXPECT_EQ(eight->ContourDirection(), cdUnknown);
  EXPECT_EQ(eight->ContourDirectionSure(), cdNotCalculated);

  // A circle of four quadratics, and of four cubics (whose common direction
  // is counter-clockwise).
  const auto circle = Quadratic({{100, 0, false}, {100, 100, false}, {0, 100, false}, {0, 0, false}});
  EXPECT_EQ(circle->ContourDirection(), cdCounterClockwise);
  const auto cubic = Make(bcCubicCFF, {{50, 0}, {77, 0, false}, {100, 23, false}, {100, 50}, {100, 77, false},
                                       {77, 100, false}, {50, 100}, {23, 100, false}, {0, 77, false}, {0, 50},
                                       {0, 23, false}, {23, 0, false}});
  EXPECT_EQ(cubic->ContourDirection(), cdCounterClockwise);
  // What counts as common depends on the curve kind: clockwise for the quadratic square above,
  // counter-clockwise for this cubic circle.
  EXPECT_TRUE(cubic->CommonDirection());
  EXPECT_EQ(cubic->TryGetContourDirection(), cdCounterClockwise);

  // Points repeated in place carry no direction.
  const auto repeated = Quadratic({{0, 0}, {0, 0}, {0, 100}, {0, 100}, {100, 100}, {100, 0}, {100, 0}});
  EXPECT_EQ(repeated->ContourDirection(), cdClockwise);
}

TEST(Contour, MeasuresAndBoxes) {
  // The rectangles read left, top, right, bottom, with top holding the smaller Y. The full box
  // includes the control point at y 100. The on-curve box still reaches -50, because the two
  // off-curve points imply an on-curve one at (50,-50). The visual box stops at 50, where the arch
  // peaks halfway between its ends.
  const auto q = Quadratic({{0, 0}, {50, 100, false}, {100, 0}, {100, -50, false}, {0, -50, false}});
  EXPECT_EQ(q->CalculateFullBoundingBox(), (TDoubleRect{0, -50, 100, 100}));
  EXPECT_EQ(q->CalculateBoundingBoxOn(), (TDoubleRect{0, -50, 100, 0}));
  EXPECT_EQ(q->CalculateVisualBoundingBox(), (TDoubleRect{0, -50, 100, 50}));  // -50 at an implied point
  // Skewing shifts x in proportion to y and leaves y alone, so Bottom stays at the arch's peak of
  // 50 while Right moves past 100.
  const TDoubleRect skewed = q->VisualBoundingBoxSkewed({{0, 0}, M_PI / 4, 0});
  EXPECT_NEAR(skewed.Bottom, 50, 1e-9);
  EXPECT_GT(skewed.Right, 100);
  // An empty contour yields a default rectangle, not limits left over from a search that found no
  // points.
  EXPECT_EQ(TContour(bcQuadraticTTF).CalculateVisualBoundingBox(), TDoubleRect{});
  EXPECT_EQ(TContour(bcQuadraticTTF).CalculateBoundingBoxOn(), TDoubleRect{});
  EXPECT_EQ(q->CalcCenter(), (TCoordinatePoint{50, 0}));

  EXPECT_EQ(Quadratic({{3, 3}, {3, 3}, {3, 3}})->DiverseCount(), 1);
  // An empty contour reports 1, the same as one whose points all coincide, so this result cannot
  // be used to detect emptiness.
  EXPECT_EQ(TContour(bcQuadraticTTF).DiverseCount(), 1);
  EXPECT_EQ(Square()->DiverseCount(), 4);
  EXPECT_EQ(TContour(bcQuadraticTTF).ContourDeletionState(), cdsAll);
  auto marked = Square();
  (*marked)[1]->MarkForDeletion();
  EXPECT_EQ(marked->ContourDeletionState(), cdsSome);
  // The start value -9 is no valid index, so the checks show that the call wrote its result. With
  // point 1 marked, the search from 0 skips to 2 and the search back from 2 skips to 0.
  int32_t index = -9;
  EXPECT_TRUE(marked->NextNotMarkedForDeletion(0, index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(marked->PreviousNotMarkedForDeletion(2, index));
  EXPECT_EQ(index, 0);

  // The limits are those of a signed 16-bit number after rounding: 32767.4 rounds to 32767 and
  // fits, 32767.6 rounds to 32768 and does not. NaN counts as out of bounds.
  EXPECT_FALSE(Quadratic({{32767.4, -32768}})->OutOfBounds());
  EXPECT_TRUE(Quadratic({{32767.6, 0}})->OutOfBounds());
  EXPECT_TRUE(Quadratic({{0, NAN}})->OutOfBounds());
  EXPECT_TRUE(Square(0.05)->IsTiny());
  EXPECT_TRUE(Square()->CoordinateExists({99.6, 0.4}, true));
  // The range wraps past the end and includes both ends: indexes 3, 0 and 1.
  EXPECT_EQ(Square()->NumberOfPointsInRange(3, 1), 3);

  // (10,10) occurs at indexes 1 and 3 but is listed once.
  TCoordinateList crossings;
  EXPECT_TRUE(Quadratic({{0, 0}, {10, 10}, {20, 0}, {10, 10}, {10, 20}})->EqualCoordinates(&crossings));
  EXPECT_EQ(crossings.Values(), (std::vector<TCoordinatePoint>{{10, 10}}));
}

TEST(Contour, EqualsFromAnyStartInEitherDirection) {
  const auto a = Square();
  auto rotated = Square();
  rotated->SetFirstPoint(2);
  auto reversed = Square();
  reversed->ChangeDirection();
  auto moved = Square();
  // A shift of 0.4 on both axes still compares equal, so equality is looser than exact
  // coordinates.
  moved->MovePoints(0.4, -0.4);
  auto different = Square();
  (*different)[1]->OnCurve = false;
  EXPECT_TRUE(a->Equals(*rotated));
  EXPECT_TRUE(a->Equals(*reversed));
  EXPECT_TRUE(a->Equals(*moved));
  EXPECT_FALSE(a->Equals(*different));
  // The curve kind is part of equality even when no point is off-curve and both outlines look the
  // same.
  EXPECT_FALSE(a->Equals(*Make(bcCubicCFF, {{0, 0}, {0, 100}, {100, 100}, {100, 0}})));
  // Two empty contours do not compare equal, so Equals must not be used to test for "both empty".
  EXPECT_FALSE(TContour(bcQuadraticTTF).Equals(TContour(bcQuadraticTTF)));
}

TEST(Contour, StreamFormsAndShortData) {
  const auto c = Quadratic({{1, 2}, {3, 4, false}});
  (*c)[0]->MarkVirtual();
  TMemoryStream element, project;
  c->SaveToStream(element);
  c->SaveToProjectStream(project);
  // Coordinates are 8-byte doubles with the low byte first, while counts are stored high byte
  // first. The element form has a 5-byte header with a 16-bit count and puts the on-curve byte
  // after each point; the project form has a 7-byte header with a 32-bit count and puts two bytes
  // before each point.
  const std::string point1 = "\0\0\0\0\0\0\xF0\x3F\0\0\0\0\0\0\0\x40"s, point2 = "\0\0\0\0\0\0\x08\x40\0\0\0\0\0\0\x10\x40"s;
  EXPECT_EQ(Bytes(element), "\0\0\x01\0\x02"s + point1 + "\x01"s + point2 + "\0"s);
  EXPECT_EQ(Bytes(project), "\0\0\x01\0\0\0\x02"s + "\0\x01"s + point1 + "\0\0"s + point2);

  // Starts as the other kind, so the check below proves that the kind comes from the stream.
  TContour read(bcCubicCFF);
  element.SetPosition(0);
  read.LoadFromStream(element);
  EXPECT_EQ(read.BezierCurve(), bcQuadraticTTF);
  EXPECT_EQ(Points(read), "1,2 3,4' ");
  EXPECT_TRUE((*&read)[0]->Flags.Empty());

  // Version 2 has no closed byte and keeps the contour's flag; a count that is
  // negative as a signed number means no points.
  const std::string v2 = "\0\x01\0\0\0\x01\0\x01"s + point1;
  TMemoryStream old;
  old.WriteBuffer(v2.data(), int64_t(v2.size()));
  old.SetPosition(0);
  TContour open(bcQuadraticTTF);
  // Set to open beforehand because a new closed flag could otherwise go unnoticed; the version 2
  // data has nothing to override it with.
  open.SetClosed(false);
  open.LoadFromProjectStream(old, 2);
  EXPECT_EQ(open.BezierCurve(), bcCubicCFF);
  EXPECT_FALSE(open.Closed());
  EXPECT_EQ(open.Count(), 1);
  // The closed byte is 1 and the count reads as -2. The load succeeds with no points, and the
  // contour, open until now, becomes closed.
  const std::string negative = "\0\0\x01\xFF\xFF\xFF\xFE"s;
  TMemoryStream n;
  n.WriteBuffer(negative.data(), int64_t(negative.size()));
  n.SetPosition(0);
  open.LoadFromProjectStream(n, 3);
  EXPECT_EQ(open.Count(), 0);
  EXPECT_TRUE(open.Closed());

  // Every truncation fails with the stream read error and leaves the contour.
  for (TMemoryStream* full : {&element, &project})
    for (int64_t size = 0; size < full->Size(); ++size) {
      TMemoryStream s;
      s.WriteBuffer(full->Memory(), size);
      s.SetPosition(0);
      // The target already holds a square, so a load that fails halfway and has changed anything
      // shows up in the comparison after the catch.
      auto target = Square();
      try {
        full == &element ? target->LoadFromStream(s) : target->LoadFromProjectStream(s, 3);
        ADD_FAILURE() << "no error for " << size << " bytes";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
      }
      EXPECT_TRUE(target->Equals(*Square())) << size;
    }
  // A count that the remaining bytes cannot hold fails before anything is allocated.
  const std::string huge = "\0\0\x01\x7F\xFF\xFF\xFF"s;
  TMemoryStream h;
  h.WriteBuffer(huge.data(), int64_t(huge.size()));
  h.SetPosition(0);
  EXPECT_THROW(read.LoadFromProjectStream(h, 3), EReadError);

  // The element form counts in 16 bits: a larger contour is refused before
  // anything is written.
  TContour big(bcQuadraticTTF);
  // 65536 is one more than a 16-bit count can hold.
  for (int i = 0; i < 65536; ++i)
    big.AddNewPoint(i, 0, true);
  TMemoryStream refused;
  EXPECT_THROW(big.SaveToStream(refused), FontException);
  EXPECT_EQ(refused.Size(), 0);
  big.SaveToProjectStream(refused);
  // A header of 7 bytes, then 18 per point: two single bytes and two 8-byte coordinates.
  EXPECT_EQ(refused.Size(), 7 + 18 * 65536);
}

TEST(Contour, ConstructionAndOwnership) {
  auto a = Square();
  a->RecommendedStartPoint = 3;
  TContour copy(bcCubicCFF);
  // Assign takes over the curve kind and makes new point objects, as the differing pointers show,
  // but does not carry the recommended start point across.
  copy.Assign(*a);
  EXPECT_EQ(copy.BezierCurve(), bcQuadraticTTF);
  EXPECT_EQ(copy.RecommendedStartPoint, 0);
  EXPECT_NE(copy[0], (*a)[0]);

  TContour target(bcQuadraticTTF);
  // This moves the points instead of copying them, so the source ends up empty.
  target.AddFromContour(*a);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(target.Count(), 4);
  EXPECT_TRUE(a->OwnsObjects());  // it still frees what it holds next
  a->AddNewPoint(1, 1, true);

  auto range = Quadratic({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  TContour moved(bcQuadraticTTF);
  // The range 3 to 1 wraps: indexes 3, 4, 0 and 1 leave in that order, and only point 2 stays
  // behind.
  range->MoveRangeTo(moved, 3, 1);
  EXPECT_EQ(Points(moved), "3,0 4,0 0,0 1,0 ");
  EXPECT_EQ(Points(*range), "2,0 ");

  // The contour holds pointers, so p still refers to (0,100) after the first insertion shifts
  // positions, and the second can use it as its anchor.
  TTrueTypePoint* p = target[1];
  target.InsertNewCoordinatePointAfter(p, {7, 7}, false);
  target.InsertNewCoordinatePointBefore(p, {8, 8}, true);
  EXPECT_EQ(Points(target), "0,0 8,8 0,100 7,7' 100,100 100,0 ");
  // Four points go in but the count grows by three, from 6 to 9, because a curve's start is not
  // stored again.
  target.AddCubic({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  EXPECT_EQ(target.Count(), 9);
  EXPECT_TRUE(target.GetPointInfo(0).OnCurve);
}

TEST(Contour, PointsInsideAndOnTheOutline) {
  const auto square = Square();
  EXPECT_TRUE(square->PointInContourInternally({50, 50}, 0));
  EXPECT_FALSE(square->PointInContourInternally({150, 50}, 0));
  // With no tolerance, a point exactly on an edge is not inside. PointInContour with a tolerance
  // of 1 accepts the same point.
  EXPECT_FALSE(square->PointInContourInternally({50, 100}, 0));  // on the top edge
  EXPECT_TRUE(square->PointInContour({50, 100}, 1));
  EXPECT_TRUE(square->PointOnOutline({100.5, 30}, 1));
  EXPECT_FALSE(square->PointOnOutline({50, 50}, 1));

  // Level with a vertex: a V only touches the ray there, a slanted side passes.
  const auto v = Quadratic({{0, 100}, {50, 0}, {100, 100}, {100, 200}, {0, 200}});
  EXPECT_FALSE(v->PointInContourInternally({20, 0}, 0));
  EXPECT_TRUE(v->PointInContourInternally({50, 150}, 0));
  // From (20,50) a ray to the right meets the vertex (50,50), where the outline passes from one
  // side of the ray to the other, and then the edge at x 100. The vertex must count exactly once,
  // which makes two crossings: outside.
  const auto slanted = Quadratic({{0, 0}, {50, 50}, {0, 100}, {100, 100}, {100, 0}});
  EXPECT_TRUE(slanted->PointInContourInternally({70, 50}, 0));
  EXPECT_FALSE(slanted->PointInContourInternally({20, 50}, 0));

  // Curves with extremes inside their segments.
  const auto circle = Quadratic({{100, 0, false}, {100, 100, false}, {0, 100, false}, {0, 0, false}});
  EXPECT_TRUE(circle->PointInContourInternally({50, 50}, 0));
  EXPECT_FALSE(circle->PointInContourInternally({5, 95}, 0));
  EXPECT_TRUE(circle->PointInContourInternally({50, 74}, 0));

  TCoordinatePoint free;
  TCoordinateList taken;
  taken.Add({0, 0});
  EXPECT_TRUE(square->GetPointNotInList(taken, free));
  // (0,0) is taken, so the next point of the square is returned.
  EXPECT_EQ(free, (TCoordinatePoint{0, 100}));
}

TEST(Contour, OverlapSelfIntersectionAndContainment) {
  const auto outer = Square(100);
  auto inner = Square(20);
  inner->MovePoints(40, 40);
  auto crossing = Square(100);
  crossing->MovePoints(50, 50);
  auto corner = Square(100);
  corner->MovePoints(100, 100);

  EXPECT_TRUE(inner->InContour(*outer));
  EXPECT_FALSE(outer->InContour(*inner));
  EXPECT_FALSE(crossing->InContour(*outer));

  TCoordinateList points, touching;
  EXPECT_TRUE(outer->OverlapsWithContourInternaly(*crossing, true, &points, nullptr));
  EXPECT_EQ(points.Count(), 2);
  // The two crossings are looked up individually, so their order in the list does not matter.
  EXPECT_TRUE(points.HasEqual({100, 50}) && points.HasEqual({50, 100}));
  // Two squares that share one corner touch without crossing.
  points.Clear();
  // A shared corner goes into the separate touching list and does not make the call return true.
  EXPECT_FALSE(outer->OverlapsWithContourInternaly(*corner, true, &points, &touching));
  EXPECT_EQ(touching.Values(), (std::vector<TCoordinatePoint>{{100, 100}}));

  TCoordinateList self;
  EXPECT_TRUE(Quadratic({{0, 0}, {100, 100}, {100, 0}, {0, 100}})->SelfIntersecting(&self));
  EXPECT_EQ(self.Values(), (std::vector<TCoordinatePoint>{{50, 50}}));
  // Neighbouring sides meet at every corner, and those meetings do not count as intersections. The
  // result list is optional.
  EXPECT_FALSE(outer->SelfIntersecting(nullptr));
}

TEST(Contour, CompareExMatchesStartAndDirection) {
  const auto a = Square();
  const TComparedContours same = a->CompareEx(*a);
  EXPECT_TRUE(same.Valid && same.SameDirection);
  EXPECT_EQ(same.StartIndex, 0);
  EXPECT_EQ(same.Score, 0);

  auto rotated = Square();
  rotated->SetFirstPoint(2);
  const TComparedContours r = a->CompareEx(*rotated);
  EXPECT_TRUE(r.Valid && r.SameDirection);
  // The rotated square runs (100,100), (100,0), (0,0), (0,100), so the partner of the first point
  // here is at index 2 there.
  EXPECT_EQ(r.StartIndex, 2);
  EXPECT_NEAR(a->ContourPairDistance(*rotated, r, {0, 0}, {0, 0}), 0, 1e-9);

  auto reversed = Square();
  reversed->ChangeDirection();
  const TComparedContours d = a->CompareEx(*reversed);
  EXPECT_TRUE(d.Valid);
  EXPECT_FALSE(d.SameDirection);
  // ChangeDirection keeps the first point, so the reversed square still matches from index 0.
  EXPECT_EQ(d.StartIndex, 0);

  EXPECT_FALSE(a->CompareEx(*Square(1)).Valid);  // smaller than 1.5 units
  EXPECT_FALSE(a->CompareEx(*Quadratic({{0, 0}, {0, 100}, {100, 100}})).Valid);
  EXPECT_TRUE(a->CompatibleNodes(*rotated));
  EXPECT_TRUE(a->CompatibleAngles(*rotated));
  EXPECT_FALSE(a->CompatibleFlavour(*Make(bcCubicCFF, {{0, 0}})));
}

TEST(Contour, CurveKindConversion) {
  // A circle of four cubics to quadratics and back: the point order is
  // reversed by each conversion, so the start moves.
  const auto circle = Make(bcCubicCFF, {{50, 0}, {77.6, 0, false}, {100, 22.4, false}, {100, 50}, {100, 77.6, false},
                                        {77.6, 100, false}, {50, 100}, {22.4, 100, false}, {0, 77.6, false}, {0, 50},
                                        {0, 22.4, false}, {22.4, 0, false}});
  TContour c(bcCubicCFF);
  c.Assign(*circle);
  c.SetBezierCurve(bcQuadraticTTF, 0.5);
  EXPECT_EQ(c.BezierCurve(), bcQuadraticTTF);
  EXPECT_EQ(c.ContourDirection(), cdClockwise);
  // Each of the four cubics becomes at least one quadratic, with an end and a control point each,
  // so eight is the minimum.
  EXPECT_GE(c.Count(), 8);
  c.SetBezierCurve(bcCubicCFF, 0.5);
  EXPECT_EQ(c.BezierCurve(), bcCubicCFF);
  EXPECT_EQ(c.ContourDirection(), cdCounterClockwise);
  // Reversed twice: the former first point now ends the contour's first cubic.
  EXPECT_FALSE(c[0]->OnCurve);
  for (const TDoubleRect box : {c.CalculateVisualBoundingBox()}) {
    EXPECT_NEAR(box.Left, 0, 0.5);
    EXPECT_NEAR(box.Top, 0, 0.5);
    EXPECT_NEAR(box.Right, 100, 0.5);
    EXPECT_NEAR(box.Bottom, 100, 0.5);
  }

  // An open contour keeps its last point.
  auto open = Make(bcCubicCFF, {{0, 0}, {0, 50, false}, {50, 100, false}, {100, 100}}, false);
  open->SetBezierCurve(bcQuadraticTTF, 1);
  // The conversion reverses the order here as well, so what was the last point now comes first.
  EXPECT_EQ((*open)[0]->Coordinate, (TCoordinatePoint{100, 100}));

  // Two masters: one segment needs 1 piece in the first and 3 in the second;
  // both get 3.
  auto gentle = Make(bcCubicCFF, {{0, 0}, {30, 10, false}, {70, 10, false}, {100, 0}});
  auto steep = Make(bcCubicCFF, {{0, 0}, {0, 300, false}, {100, 300, false}, {100, 0}});
  std::vector<int32_t> pieces;
  // The list has one entry per segment, here the curve and the closing line, and each master
  // raises the entries to what it needs. All masters must pass through Init before any Apply, or
  // an early one would be cut into too few pieces and no longer match.
  gentle->CompatConvertToQuadraticInit(pieces, 1);
  EXPECT_EQ(pieces, (std::vector<int32_t>{1, 1}));
  steep->CompatConvertToQuadraticInit(pieces, 1);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_GT(pieces[0], 1);
  gentle->CompatConvertToQuadraticApply(pieces, 1);
  steep->CompatConvertToQuadraticApply(pieces, 1);
  EXPECT_EQ(gentle->Count(), steep->Count());
  // The two end points plus one control point per piece. The joints between pieces are implied
  // midpoints and take no stored point, so 3 pieces give 5 points.
  EXPECT_EQ(gentle->Count(), 2 + pieces[0]);
  EXPECT_TRUE(gentle->CompatibleNodes(*steep));
}

TEST(Contour, ExtremesInflectionsAndAddPoint) {
  // Off-curve points only: the extremes become on-curve points.
  auto circle = Quadratic({{100, 0, false}, {100, 100, false}, {0, 100, false}, {0, 0, false}});
  TCoordinateList extremes;
  EXPECT_TRUE(circle->InsertOnCurveExtremePoints(true, &extremes, true, false, {}));
  EXPECT_EQ(Points(*circle), "100,50 100,100' 50,100 0,100' 0,50 0,0' 50,0 100,0' ");
  EXPECT_EQ(extremes.Count(), 4);
  EXPECT_FALSE(Square()->InsertOnCurveExtremePoints(true, nullptr, true, false, {}));
  // An arch with its top inside the segment.
  auto arch = Quadratic({{0, 0}, {50, 100, false}, {100, 0}});
  EXPECT_TRUE(arch->InsertOnCurveExtremePoints(true, nullptr, true, false, {}));
  // Splitting at the middle halves the handles: (0,0)-(50,100) gives (25,50), (50,100)-(100,0)
  // gives (75,50), and their midpoint (50,50) is the new on-curve top.
  EXPECT_EQ(Points(*arch), "0,0 25,50' 50,50 75,50' 100,0 ");
  // Outside the given box only: the top lies inside it.
  auto kept = Quadratic({{0, 0}, {50, 100, false}, {100, 0}});
  EXPECT_FALSE(kept->InsertOnCurveExtremePoints(true, nullptr, false, false, {0, 0, 100, 60}));
  EXPECT_EQ(kept->Count(), 3);

  // The curve is symmetric about (50,0), so its bend changes sign at T 0.5. Splitting there turns
  // four points into seven, with the joint at index 3.
  auto s = Make(bcCubicCFF, {{0, 0}, {50, 100, false}, {50, -100, false}, {100, 0}});
  const TInflectionItem inflection = s->FindFirstInflection();
  EXPECT_TRUE(inflection.Found);
  EXPECT_EQ(inflection.Index, 0);
  EXPECT_NEAR(inflection.T, 0.5, 1e-9);
  s->SplitCubicCurve(inflection);
  EXPECT_EQ(s->Count(), 7);
  EXPECT_EQ((*s)[3]->Coordinate, (TCoordinatePoint{50, 0}));
  EXPECT_FALSE(Square()->FindFirstInflection().Found);

  auto q = Quadratic({{0, 0}, {50, 100, false}, {100, 0}});
  // Positions this close to either end add nothing, which avoids pieces of almost no length. At
  // 0.5 the arch splits just as it does at its extreme.
  q->AddPoint(0.0005);
  q->AddPoint(0.9995);
  EXPECT_EQ(q->Count(), 3);
  q->AddPoint(0.5);
  EXPECT_EQ(Points(*q), "0,0 25,50' 50,50 75,50' 100,0 ");
}

TEST(Contour, SegmentHelpersAndWalkObjects) {
  TContourIterationContourDirection walk;
  walk.Init();
  // The first angle only sets the starting heading. Each later one adds its turn the short way
  // round, so 270 to 0 counts as +90 and the total reaches 360.
  for (double a : {0, 90, 180, 270, 0})
    walk.AddAngle(a);
  EXPECT_EQ(walk.ContourAngle, 360);
  TContourIterationContourDirection reversal;
  reversal.Init();
  // A full reversal from 0 to 180 has no side to turn to and adds nothing, so only the step from
  // 180 to 170 is left: -10.
  for (double a : {0, 180, 170})
    reversal.AddAngle(a);
  EXPECT_EQ(reversal.ContourAngle, -10);

  // On a segment this small, the point near the start is taken at the middle of the curve.
  const auto tiny = Quadratic({{0, 0}, {0.005, 0.01, false}, {0.01, 0}});
  const TContourSegment t = Segments(*tiny)[0];
  EXPECT_EQ(t.PointCloseToStart(), QuadraticPoint(t.ToBezierRecQuadratic(), 0.5));
  // The temporary contour is gone after this statement, so Pull has to work on the coordinates the
  // segment itself holds.
  TContourSegment pulled = Segments(*Quadratic({{0, 0}, {50, 100, false}, {100, 0}}))[0];
  pulled.Pull();
  EXPECT_EQ(pulled.Point2(), (TCoordinatePoint{50, 50}));
  // The end is the implied midpoint of the two off-curve points, (1, 0.75). RoundAll skips it
  // since it is no stored point; the second call rounds it to (1,1).
  const auto source = Quadratic({{0, 0}, {0.5, 1.5, false}, {1.5, 0, false}});
  TContourSegment rounded = Segments(*source)[0];
  rounded.RoundAll();
  EXPECT_EQ(rounded.Point3(), (TCoordinatePoint{1, 0.75}));  // the implied end stays
  rounded.RoundAllIncludingVirtual();
  EXPECT_EQ(rounded.Point3(), (TCoordinatePoint{1, 1}));
  // The contour has three points, so index 4 wraps around to 1.
  EXPECT_EQ(rounded.OffsetFromFirstIndex(4), 1);
}

TEST(Contour, CoincidentPointsGiveDefinedAnswers) {
  for (const TBezierCurve kind : {bcQuadraticTTF, bcCubicCFF}) {
    // The same five points suit both kinds: one cubic for cubic outlines, two quadratics joined at
    // an implied point for quadratic ones. Every length and angle is zero-sized, so a division by
    // length would show up here as NaN.
    const auto dot = Make(kind, {{5, 5}, {5, 5, false}, {5, 5, false}, {5, 5}, {5, 5}});
    EXPECT_EQ(dot->CalculateVisualBoundingBox(), (TDoubleRect{5, 5, 5, 5}));
    EXPECT_EQ(dot->CalcContourLength(), 0);
    EXPECT_TRUE(std::isfinite(dot->CalcContourAngleInternal()));
    EXPECT_EQ(dot->ContourDirection(), cdUnknown);
    EXPECT_FALSE(dot->PointInContourInternally({5, 5}, 0));
    EXPECT_TRUE(dot->PointOnOutline({5, 5}, 0.5));
    EXPECT_FALSE(dot->SelfIntersecting(nullptr));
    EXPECT_FALSE(dot->InsertOnCurveExtremePoints(true, nullptr, true, false, {}));
    // Only the start of the path is compared, since the rest depends on the curve kind.
    EXPECT_EQ(dot->ToPath(false).substr(0, 4), "M5 5");
    TContour converted(kind);
    converted.Assign(*dot);
    // Converts to the other kind; the number of points may change, but none may leave (5,5).
    converted.SetBezierCurve(kind == bcQuadraticTTF ? bcCubicCFF : bcQuadraticTTF, 1);
    for (const TTrueTypePoint* p : converted)
      EXPECT_EQ(p->Coordinate, (TCoordinatePoint{5, 5}));
  }
}

} // namespace contour_test
} // namespace
