#pragma once
// Outline points and the generic point list that every contour derives from.
//
// A point carries its coordinate, its on-curve flag and transient working
// flags that the editing and conversion passes set; the flags never reach a
// stream. The list knows its curve kind and treats its indexes as wrapping
// around a closed loop.
//
// Two stream forms of one point:
// - element stream (undo and copy data): X, Y as little-endian doubles, then
//   one byte on-curve (any non-zero byte reads as on-curve): 17 bytes;
// - project stream: on-curve as a big-endian 16-bit value (only 1 reads as
//   on-curve), then X, Y as little-endian doubles: 18 bytes.
// A point is read whole or not at all: when fewer bytes remain than its form
// needs, the stream read error is raised and the point is left unchanged.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::fontengine {

// The platform's integer division error: wrapping an index on an empty list.
QV_DECLARE_EXCEPTION(EDivByZero, Exception);

enum TTrueTypePointFlag : uint8_t {
  ttpfOriginal,
  ttpfPrevIsOff,
  ttpfNextIsOff,
  ttpfMarkForDeletion,
  ttpfProcessed,
  ttpfVirtual,
  ttpfExtendCorners,
  ttpfCornerStart,
  ttpfCornerEnd,
  ttpIsSmooth,
  ttpfSelected,
  ttpfG1,
  ttpfC1,
  ttpfC1BS,
  ttpfG1BS,
  ttpfAlign,
  ttpfCustom
};
using TTrueTypePointFlags = TEnumSet<TTrueTypePointFlag>;

inline constexpr int kPointElementStreamSize = 17;
inline constexpr int kPointProjectStreamSize = 18;

class TAbstractPoint {
public:
  TCoordinatePoint Coordinate;
  bool OnCurve = false;
};

class TTrueTypePoint : public TAbstractPoint {
public:
  TTrueTypePointFlags Flags;

  TTrueTypePoint() = default;
  TTrueTypePoint(const TCoordinatePoint& aCoordinate, bool aOnCurve, TTrueTypePointFlags aFlags = {}) {
    Coordinate = aCoordinate;
    OnCurve = aOnCurve;
    Flags = aFlags;
  }

  // A font's outlines hold hundreds of thousands of points, each made and
  // freed on its own: they come from a pool (points.cpp).
  static void* operator new(std::size_t aSize);
  static void operator delete(void* aPoint, std::size_t aSize) noexcept;

  void Assign(const TTrueTypePoint& aPoint) { *this = aPoint; }
  // Same on-curve flag and coordinates within 1e-7.
  bool IsEqual(const TTrueTypePoint& aPoint) const;
  bool IsVirtual() const { return Flags.Contains(ttpfVirtual); }
  void MarkForDeletion() { Flags.Include(ttpfMarkForDeletion); }
  void MarkProcessed() { Flags.Include(ttpfProcessed); }
  void MarkVirtual() { Flags.Include(ttpfVirtual); }
  void MarkReal() { Flags.Exclude(ttpfVirtual); }

  // The component transformation of a composite glyph, from the old X and Y at once.
  void Transform(double CompOffsetX, double CompOffsetY, double Compxscale, double Compyscale, double Compscale01,
                 double Compscale10);
  void TransMatrix(const TCM& aTransformationMatrix);

  void SaveToStream(TStream& StreamData) const;
  void LoadFromStream(TStream& StreamData);
  void SaveToProjectStream(TStream& StreamData) const;
  void LoadFromProjectStream(TStream& StreamData);
};

[[noreturn]] void RaiseListIndexError();
[[noreturn]] void RaiseDivByZero();

// An ordered list of point objects. It refers to its points; whether it owns
// and frees them is the derived class's choice (FreeItem).
template <class T>
class TPointObjectList {
public:
  explicit TPointObjectList(TBezierCurve aBezierCurve) : fBezierCurve(aBezierCurve) {}
  virtual ~TPointObjectList() = default;
  TPointObjectList(const TPointObjectList&) = delete;
  TPointObjectList& operator=(const TPointObjectList&) = delete;

  TBezierCurve BezierCurve() const { return fBezierCurve; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  T* Items(int32_t aIndex) const { return fItems[CheckIndex(aIndex)]; }
  T* operator[](int32_t aIndex) const { return Items(aIndex); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

  // Any integer wrapped into 0..Count-1; -1 is the last point.
  int32_t RealIndex(int32_t aIndex) const {
    const int32_t n = Count();
    if (n == 0)
      RaiseDivByZero();
    return (n + aIndex % n) % n;
  }
  T* RealPoint(int32_t aIndex) const { return fItems[static_cast<size_t>(RealIndex(aIndex))]; }
  int32_t PreviousIndex(int32_t Index) const { return RealIndex(Index - 1); }
  int32_t NextIndex(int32_t Index) const { return RealIndex(Index + 1); }
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }

  // Rotates so that the point at Index (modulo Count) comes first; the cyclic
  // order stays.
  void SetFirstPoint(int32_t Index) {
    if (fItems.empty() || Index <= 0)
      return;
    std::rotate(fItems.begin(), fItems.begin() + Index % Count(), fItems.end());
  }

  int32_t Add(T* aPoint) {
    fItems.push_back(aPoint);
    return Count() - 1;
  }
  // Room for aCount points in all, for a reader that knows the count.
  void Reserve(int32_t aCount) {
    if (aCount > 0)
      fItems.reserve(static_cast<size_t>(aCount));
  }
  void Insert(int32_t aIndex, T* aPoint) {
    if (aIndex < 0 || aIndex > Count())
      RaiseListIndexError();
    fItems.insert(fItems.begin() + aIndex, aPoint);
  }
  // Removes the point from the list and lets the derived class free it.
  void Delete(int32_t aIndex) {
    T* p = fItems[CheckIndex(aIndex)];
    fItems.erase(fItems.begin() + aIndex);
    FreeItem(p);
  }
  // Removes the point without freeing it; the caller takes it.
  T* Extract(int32_t aIndex) {
    T* p = fItems[CheckIndex(aIndex)];
    fItems.erase(fItems.begin() + aIndex);
    return p;
  }
  int32_t IndexOf(const T* aPoint) const {
    for (size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i] == aPoint)
        return static_cast<int32_t>(i);
    return -1;
  }
  void Move(int32_t aCurIndex, int32_t aNewIndex) {
    if (aCurIndex == aNewIndex)
      return;
    T* p = Extract(aCurIndex);
    Insert(aNewIndex, p);
  }
  void Exchange(int32_t i, int32_t j) { std::swap(fItems[CheckIndex(i)], fItems[CheckIndex(j)]); }
  void Reverse() { std::reverse(fItems.begin(), fItems.end()); }
  void Clear() {
    std::vector<T*> items;
    items.swap(fItems);
    for (T* p : items)
      FreeItem(p);
  }

protected:
  virtual void FreeItem(T*) {}
  size_t CheckIndex(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
      RaiseListIndexError();
    return static_cast<size_t>(aIndex);
  }

  TBezierCurve fBezierCurve;
  std::vector<T*> fItems;
};

} // namespace qv::fontengine
