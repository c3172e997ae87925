/*
 * Grows, searches, sorts and samples a vector of points. The adding methods differ in how they
 * recognise a duplicate: by bits against the whole list, or by a distance of 0.1 against the last
 * point only. The PointMost methods and PointCenterLeft reorder the list itself, so an index taken
 * before such a call may name another point after it. PointLength and AddPointsByLength read the
 * stored order as a closed outline, so they belong before those sorts wherever the outline
 * matters.
 */
#include "fontengine/geometry/coordinatelist.h"

#include "fontengine/geometry/points.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::fontengine {

size_t TCoordinateList::CheckIndex(int32_t i) const {
  if (i < 0 || i >= Count())
    RaiseListIndexError();
  return static_cast<size_t>(i);
}

void TCoordinateList::Insert(int32_t i, const TCoordinatePoint& p) {
  // i equal to Count() is allowed and appends, which CheckIndex would reject.
  if (i < 0 || i > Count())
    RaiseListIndexError();
  fItems.insert(fItems.begin() + i, p);
}

void TCoordinateList::Delete(int32_t i) { fItems.erase(fItems.begin() + static_cast<ptrdiff_t>(CheckIndex(i))); }

void TCoordinateList::AddCoordinateUnique(const TCoordinatePoint& aCoordinate) {
  // Comparing bits keeps 0.0 and -0.0 apart, and a value that differs only in its last bit is
  // added too.
  for (const TCoordinatePoint& p : fItems)
    if (std::memcmp(&p.X, &aCoordinate.X, sizeof(double)) == 0 &&
        std::memcmp(&p.Y, &aCoordinate.Y, sizeof(double)) == 0)
      return;
  fItems.push_back(aCoordinate);
}

namespace {
bool Within(const TCoordinatePoint& p, const TCoordinatePoint& q, double d) {
  return std::fabs(p.X - q.X) < d && std::fabs(p.Y - q.Y) < d;
}
} // namespace

void TCoordinateList::AddCoordinateSpecial(const TCoordinatePoint& aCoordinate) {
  if (!fItems.empty() && Within(fItems.back(), aCoordinate, 0.1))
    return;
  fItems.push_back(aCoordinate);
}

bool TCoordinateList::HasEqual(const TCoordinatePoint& aCoordinate) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TCoordinatePoint& p) { return SamePoint(p, aCoordinate); });
}

void TCoordinateList::RemoveLastIfEqualToFirst() {
  if (fItems.size() >= 2 && Within(fItems.back(), fItems.front(), 0.1))
    fItems.pop_back();
}

void TCoordinateList::SortHorizontal() {
  std::sort(fItems.begin(), fItems.end(), [](const TCoordinatePoint& a, const TCoordinatePoint& b) {
    return a.X < b.X || (a.X == b.X && a.Y < b.Y);
  });
}

void TCoordinateList::SortVertical() {
  std::sort(fItems.begin(), fItems.end(), [](const TCoordinatePoint& a, const TCoordinatePoint& b) {
    return a.Y < b.Y || (a.Y == b.Y && a.X < b.X);
  });
}

TCoordinatePoint TCoordinateList::PointMostLeft() {
  SortHorizontal();
  return fItems.empty() ? TCoordinatePoint{} : fItems.front();
}

TCoordinatePoint TCoordinateList::PointMostRight() {
  SortHorizontal();
  return fItems.empty() ? TCoordinatePoint{} : fItems.back();
}

TCoordinatePoint TCoordinateList::PointMostTop() {
  SortVertical();
  return fItems.empty() ? TCoordinatePoint{} : fItems.back();
}

TCoordinatePoint TCoordinateList::PointCenterLeft() {
  SortHorizontal();
  if (fItems.empty())
    return {};
  if (fItems.size() == 1)
    return fItems.front();
  // The middle of the two leftmost points: (0, 0) and (0, 10) give (0, 5).
  return MidPoint(fItems[0], fItems[1]);
}

double TCoordinateList::PointLength() const {
  double length = 0;
  for (size_t i = 0; i < fItems.size(); ++i)
    length += PointDistance(fItems[i], fItems[(i + 1) % fItems.size()]);
  return length;
}

void TCoordinateList::AddPointsByLength(TCoordinateList& aPoints, int32_t aCount) const {
  if (fItems.empty() || aCount <= 0)
    return;
  const double step = PointLength() / aCount;
  // next and walked are both measured from the first point and run on across corners, so the
  // spacing does not restart at each edge. A square of side 10 with aCount 4 has step 10 and
  // yields its four corners and then the start again, because the duplicate check looks only at
  // the last sample.
  double next = step;
  double walked = 0;
  aPoints.AddCoordinateSpecial(fItems[0]);
  const size_t n = fItems.size();
  for (size_t i = 1; i <= n; ++i) {
    const TCoordinatePoint& a = fItems[i - 1];
    const TCoordinatePoint& b = fItems[i % n];
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // A zero step (a polygon of coincident points) would never advance.
    if (dx * dx + dy * dy > 1e-10 && step > 0) {
      while (next - walked <= len) {
        const double f = (next - walked) / len;
        aPoints.AddCoordinateSpecial({a.X + f * dx, a.Y + f * dy});
        next += step;
      }
    }
    walked += len;
  }
}

} // namespace qv::fontengine
