#pragma once
// A plain list of coordinates as the geometry code collects them: crossing
// and touching points, extreme points, points to exclude from a crossing
// test, samples along a polygon. Adds duplicate-aware adding, extremes and
// two sort orders to an ordinary list.
#include "fontengine/base/types.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TCoordinateList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool Empty() const { return fItems.empty(); }
  const TCoordinatePoint& operator[](int32_t i) const { return fItems[CheckIndex(i)]; }
  TCoordinatePoint& operator[](int32_t i) { return fItems[CheckIndex(i)]; }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }
  const std::vector<TCoordinatePoint>& Values() const { return fItems; }

  int32_t Add(const TCoordinatePoint& p) {
    fItems.push_back(p);
    return Count() - 1;
  }
  void Insert(int32_t i, const TCoordinatePoint& p);
  void Delete(int32_t i);
  void Clear() { fItems.clear(); }

  // Appends unless a point with the same X and Y bits is in the list.
  void AddCoordinateUnique(const TCoordinatePoint& aCoordinate);
  // Appends unless the last point lies within 0.1 of it in X and in Y.
  void AddCoordinateSpecial(const TCoordinatePoint& aCoordinate);
  // Some point equals it within 1e-7 in X and Y.
  bool HasEqual(const TCoordinatePoint& aCoordinate) const;
  void RemoveLastIfEqualToFirst();

  // By X, equal X by Y / by Y, equal Y by X.
  void SortHorizontal();
  void SortVertical();
  // These sort the list and leave it sorted; (0, 0) for an empty list.
  TCoordinatePoint PointMostLeft();
  TCoordinatePoint PointMostRight();
  TCoordinatePoint PointMostTop();
  TCoordinatePoint PointCenterLeft();

  // Perimeter of the closed polygon through the points in list order.
  double PointLength() const;
  // Points at equal distances along that polygon, added to aPoints with
  // AddCoordinateSpecial.
  void AddPointsByLength(TCoordinateList& aPoints, int32_t aCount) const;

private:
  size_t CheckIndex(int32_t i) const;

  std::vector<TCoordinatePoint> fItems;
};

} // namespace qv::fontengine
