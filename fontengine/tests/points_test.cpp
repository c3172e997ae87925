// Outline points and point lists, and the coordinate list: wrapping indexes,
// rotation, equality, transformation, both stream forms, duplicate-aware
// adding, extremes and points spaced along a polygon.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/coordinatelist.h"
#include "foundation/lists/methodlist.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace points_test {

using namespace qv;
using namespace qv::fontengine;
using namespace std::string_literals;

// Points, contours and coordinate lists are checked on values small enough to work out by hand.
// Numbered gives each point its own index as X, so lookups, rotations and overwritten memory all
// show in the X values, and Order turns a contour into a string of them. Bytes returns everything
// a stream holds whatever its position, which allows comparison with literals that contain zero
// bytes; reading the stream back needs a rewind first. The thread test joins each thread before
// the shared vector is used again, so it needs no lock.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// A contour whose points are numbered by their X.
std::unique_ptr<TContour> Numbered(int aCount) {
  auto c = std::make_unique<TContour>(bcQuadraticTTF);
  for (int i = 0; i < aCount; ++i)
    c->AddNewPoint(i, 0, true);
  return c;
}

// The numbers are joined without a separator, so the result is unambiguous only for contours of up
// to ten points.
std::string Order(const TContour& c) {
  std::string s;
  for (const TTrueTypePoint* p : c)
    s += std::to_string(int(p->Coordinate.X));
  return s;
}

TEST(OutlinePoints, IndexesWrapAroundTheLoop) {
  const auto c = Numbered(5);
  const struct {
    int32_t index, real;
  } cases[] = {{-1, 4}, {5, 0}, {-6, 4}, {12, 2}, {0, 0}, {-5, 0}};
  // Negative indexes count back from the end: -6 + 2 * 5 = 4. The C++ remainder of -6 by 5 is -1,
  // so a bare % would not do.
  for (const auto& k : cases) {
    EXPECT_EQ(c->RealIndex(k.index), k.real) << k.index;
    EXPECT_EQ(c->RealPoint(k.index)->Coordinate.X, k.real) << k.index;
  }
  EXPECT_EQ(c->PreviousIndex(0), 4);
  EXPECT_EQ(c->NextIndex(4), 0);
  EXPECT_FALSE(c->ValidIndex(5));

  const TContour empty(bcQuadraticTTF);
  // Wrapping divides by the number of points, so an empty contour has no valid answer and raises
  // the division error.
  EXPECT_THROW(empty.RealIndex(0), EDivByZero);
  EXPECT_THROW(empty.PointNear(0, 1), EDivByZero);
  EXPECT_THROW(c->Items(5), EArgumentOutOfRangeException);
  // The index passed in must be valid here, unlike in RealPoint. Only the neighbour wraps, as the
  // next two checks show.
  EXPECT_THROW(c->PointBefore(-1), EArgumentOutOfRangeException);
  EXPECT_EQ(c->PointBefore(0)->Coordinate.X, 4);
  EXPECT_EQ(c->PointAfter(4)->Coordinate.X, 0);
}

TEST(OutlinePoints, SetFirstPointRotatesWithoutChangingTheCycle) {
  const struct {
    int32_t index;
    const char* order;
  } cases[] = {{7, "23401"}, {0, "01234"}, {-3, "01234"}, {4, "40123"}};
  // 7 wraps to 2 and puts point 2 first. A negative index leaves the order alone, although
  // RealIndex would turn -3 into 2.
  for (const auto& k : cases) {
    const auto c = Numbered(5);
    c->SetFirstPoint(k.index);
    EXPECT_EQ(Order(*c), k.order) << k.index;
  }
  TContour empty(bcQuadraticTTF);
  // Must return quietly and not raise the division error that RealIndex gives on an empty contour.
  empty.SetFirstPoint(3);
  EXPECT_EQ(empty.Count(), 0);
}

TEST(OutlinePoints, EqualityFlagsAndTransformations) {
  // a and b differ by 5e-8 in Y, which is within the tolerance; c differs only in being off-curve,
  // and that is enough to make it unequal.
  TTrueTypePoint a({100, 200.00000005}, true), b({100, 200}, true), c({100, 200}, false);
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(c));

  a.MarkVirtual();
  a.MarkForDeletion();
  EXPECT_TRUE(a.IsVirtual());
  a.MarkReal();
  // MarkReal removes the virtual flag alone and keeps the deletion mark.
  EXPECT_EQ(a.Flags, TTrueTypePointFlags{ttpfMarkForDeletion});
  b.Assign(a);
  EXPECT_EQ(b.Flags, a.Flags);

  TTrueTypePoint p({1, 1}, true);
  // Scale, then offset: 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23.
  p.Transform(10, 20, 2, 3, 0, 0);
  EXPECT_EQ(p.Coordinate, (TCoordinatePoint{12, 23}));
  // Transform changes the point in place, so it is reset. The next call adds X times 1 to Y,
  // giving 3 + 1 + 20 = 24.
  p.Coordinate = {1, 1};
  p.Transform(10, 20, 2, 3, 1, 0);
  EXPECT_EQ(p.Coordinate, (TCoordinatePoint{12, 24}));
  TCM m;
  IdentityMatrix(m);
  MatrixTranslate(m, 5, -5);
  p.TransMatrix(m);
  EXPECT_EQ(p.Coordinate, (TCoordinatePoint{17, 19}));
}

TEST(OutlinePoints, StreamFormsKeepCoordinatesAndDropFlags) {
  TTrueTypePoint p({-1.5, 0.5}, true, {ttpfSelected, ttpfVirtual});
  TMemoryStream element, project;
  p.SaveToStream(element);
  p.SaveToProjectStream(project);
  // The element form is X, Y and then the on-curve byte, 17 in all. The project form has two bytes
  // in front of the coordinates, 18 in all. The s suffix keeps the zero bytes in the literals.
  EXPECT_EQ(Bytes(element), "\0\0\0\0\0\0\xF8\xBF\0\0\0\0\0\0\xE0\x3F\x01"s);
  EXPECT_EQ(Bytes(project), "\0\x01\0\0\0\0\0\0\xF8\xBF\0\0\0\0\0\0\xE0\x3F"s);

  for (TMemoryStream* s : {&element, &project}) {
    s->SetPosition(0);
    TTrueTypePoint q;
    if (s == &element)
      q.LoadFromStream(*s);
    else
      q.LoadFromProjectStream(*s);
    EXPECT_EQ(q.Coordinate, p.Coordinate);
    EXPECT_TRUE(q.OnCurve);
    // The saved point was selected and virtual, but neither form has room for flags.
    EXPECT_TRUE(q.Flags.Empty());
  }

  // Any non-zero byte is on-curve in the element form; only 1 in the project form.
  const struct {
    std::string bytes;
    bool project, onCurve;
  } flags[] = {{std::string(16, '\0') + "\x07", false, true},
               {"\0\x02"s + std::string(16, '\0'), true, false},
               {"\x01\x01"s + std::string(16, '\0'), true, false}};
  // The project form depends on both leading bytes: 01 01 loads as off-curve although its second
  // byte is 1.
  for (const auto& k : flags) {
    TMemoryStream s;
    s.WriteBuffer(k.bytes.data(), int64_t(k.bytes.size()));
    s.SetPosition(0);
    TTrueTypePoint q;
    k.project ? q.LoadFromProjectStream(s) : q.LoadFromStream(s);
    EXPECT_EQ(q.OnCurve, k.onCurve);
  }
}

TEST(OutlinePoints, ShortPointFailsWholeAndLeavesThePoint) {
  const TTrueTypePoint original({3, 4}, true, {ttpfCustom});
  for (const bool project : {false, true}) {
    TMemoryStream full;
    project ? original.SaveToProjectStream(full) : original.SaveToStream(full);
    // At 16 of the 17 element bytes both coordinates are already there, yet the point must stay as
    // it was, so nothing may be assigned before the whole record has been read.
    for (int64_t n = 0; n < full.Size(); ++n) {
      TMemoryStream s;
      s.WriteBuffer(full.Memory(), n);
      s.SetPosition(0);
      TTrueTypePoint q = original;
      try {
        project ? q.LoadFromProjectStream(s) : q.LoadFromStream(s);
        ADD_FAILURE() << "no error for " << n << " bytes";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
      }
      EXPECT_TRUE(q.IsEqual(original));
      EXPECT_EQ(q.Flags, original.Flags);
    }
  }
}

// Points are pooled per thread: points made by one thread and freed by
// another, and the lists of ended threads, must never hand one slot to two
// live points nor disturb a live point.
TEST(OutlinePoints, PooledPointsCrossThreadsIntact) {
  constexpr int kContours = 8, kPoints = 1500;
  std::vector<std::unique_ptr<TContour>> made;
  std::thread maker([&] {
    for (int c = 0; c < kContours; ++c)
      made.push_back(Numbered(kPoints));
  });
  maker.join();
  // Frees every second contour on a thread that did not make them, then allocates points of its
  // own, which go away when the thread ends.
  std::thread freer([&] {
    for (int c = 0; c < kContours; c += 2)
      made[size_t(c)].reset();
    std::vector<std::unique_ptr<TContour>> own;
    for (int c = 0; c < 2; ++c)
      own.push_back(Numbered(kPoints));
  });
  freer.join();
  for (int c = 0; c < kContours; c += 2)
    made[size_t(c)] = Numbered(kPoints);
  // Addresses of all live points. The final size of 8 * 1500 = 12000 proves that no two of them
  // share a slot.
  std::set<const TTrueTypePoint*> seen;
  for (const auto& contour : made) {
    ASSERT_EQ(contour->Count(), kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const TTrueTypePoint* p = contour->Items(i);
      EXPECT_EQ(p->Coordinate.X, i);
      EXPECT_EQ(p->Coordinate.Y, 0);
      EXPECT_TRUE(p->OnCurve);
      seen.insert(p);
    }
  }
  EXPECT_EQ(seen.size(), size_t(kContours * kPoints));
}

TEST(CoordinateList, AddingComparesAsEachOperationSays) {
  TCoordinateList l;
  l.AddCoordinateUnique({0, 0});
  // The uniqueness check compares bits, so -0.0 is added beside 0, while HasEqual works with a
  // tolerance that accepts 5e-8 and rejects 2e-7.
  l.AddCoordinateUnique({-0.0, 0});
  l.AddCoordinateUnique({0, 0});
  EXPECT_EQ(l.Count(), 2);  // 0 and -0 differ in their bits
  EXPECT_TRUE(l.HasEqual({0, 5e-8}));
  EXPECT_FALSE(l.HasEqual({0, 2e-7}));

  TCoordinateList s;
  s.Add({10.05, 9.95});
  // Off by 0.05 on both axes, which counts as the same point; the next one is 0.15 away in X and
  // is added.
  s.AddCoordinateSpecial({10, 10});
  EXPECT_EQ(s.Count(), 1);
  s.AddCoordinateSpecial({10.2, 10});
  EXPECT_EQ(s.Count(), 2);
  s.AddCoordinateSpecial({10.05, 9.95});  // only the last point is compared
  EXPECT_EQ(s.Count(), 3);

  // The third point repeats the first and goes. The second call finds (10.2, 10) at the end, which
  // differs from the first, and removes nothing.
  s.RemoveLastIfEqualToFirst();
  EXPECT_EQ(s.Count(), 2);
  s.RemoveLastIfEqualToFirst();
  EXPECT_EQ(s.Count(), 2);
  EXPECT_THROW(s[2], EArgumentOutOfRangeException);
}

TEST(CoordinateList, ExtremesSortTheList) {
  TCoordinateList l;
  EXPECT_EQ(l.PointMostTop(), (TCoordinatePoint{0, 0}));
  EXPECT_EQ(l.PointCenterLeft(), (TCoordinatePoint{0, 0}));
  l.Add({1, 5});
  l.Add({2, 5});
  // Both points have the same Y, and the one further right wins.
  EXPECT_EQ(l.PointMostTop(), (TCoordinatePoint{2, 5}));

  TCoordinateList c;
  for (TCoordinatePoint p : {TCoordinatePoint{5, 1}, {0, 0}, {0, 4}})
    c.Add(p);
  // Two points share the smallest X, and the result lies halfway between their Y values of 0 and
  // 4, so it need not be a point of the list.
  EXPECT_EQ(c.PointCenterLeft(), (TCoordinatePoint{0, 2}));
  // These queries reorder the list itself, so an index taken before such a call may mean another
  // point after it.
  EXPECT_EQ(c.PointMostLeft(), (TCoordinatePoint{0, 0}));
  EXPECT_EQ(c.PointMostRight(), (TCoordinatePoint{5, 1}));
  EXPECT_EQ(c[1], (TCoordinatePoint{0, 4}));  // left sorted
  c.SortVertical();
  EXPECT_EQ(c[2], (TCoordinatePoint{0, 4}));
}

TEST(CoordinateList, PointsByLengthAlongTheClosedPolygon) {
  TCoordinateList square;
  for (TCoordinatePoint p : {TCoordinatePoint{0, 0}, {100, 0}, {100, 100}, {0, 100}})
    square.Add(p);
  // The closing side from the last point back to the first is included, making four sides of 100.
  EXPECT_EQ(square.PointLength(), 400);
  const struct {
    int32_t count;
    std::vector<TCoordinatePoint> points;
  } cases[] = {
      {4, {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},
      {8, {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}, {0, 0}}},
      {0, {}},
  };
  // A count of 8 gives steps of 400 / 8 = 50 and nine points, because the start is repeated at the
  // end; a count of 0 gives none.
  for (const auto& k : cases) {
    TCoordinateList out;
    square.AddPointsByLength(out, k.count);
    EXPECT_EQ(out.Values(), k.points) << k.count;
  }
  // Coincident points: no step to walk, and no endless loop.
  TCoordinateList same, out;
  same.Add({3, 3});
  same.Add({3, 3});
  // The perimeter is 0 and so is the step, so only a single point comes out.
  same.AddPointsByLength(out, 5);
  EXPECT_EQ(out.Count(), 1);
}

} // namespace points_test
} // namespace
