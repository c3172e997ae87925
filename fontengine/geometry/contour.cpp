// The contour itself: construction, streams, index helpers, the segment walk,
// boxes, start points, direction, length, transformation and path text. The
// geometric queries, comparison and conversion are in contourqueries.cpp.
#include "fontengine/geometry/contour.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/contourwalks.h"
#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace qv::fontengine {

TContour::TContour(TBezierCurve aBezierCurve) : TPointObjectList<TTrueTypePoint>(aBezierCurve) {}

// Clearing here matters because the points go through FreeItem, and the base destructor can no
// longer reach this class's override.
TContour::~TContour() { Clear(); }

// Points are deleted only while fOwnsObjects is set. AddFromContour relies on this to empty its
// source without destroying the points it has just taken over.
void TContour::FreeItem(TTrueTypePoint* aPoint) {
  if (fOwnsObjects)
    delete aPoint;
}

// --- Construction ------------------------------------------------------------------------------

void TContour::Assign(const TContour& Source) {
  // Without this test Clear would destroy the very points about to be copied.
  if (&Source == this)
    return;
  // Takes over the curve kind, the closed flag and fresh copies of the points. The ownership rule
  // of this contour is not changed.
  Clear();
  fBezierCurve = Source.BezierCurve();
  fClosed = Source.Closed();
  fItems.reserve(Source.fItems.size());
  for (const TTrueTypePoint* p : Source)
    AddCopy(*p);
}

TTrueTypePoint* TContour::AddCopy(const TTrueTypePoint& Value) {
  // Makes a new point from coordinate, on-curve state and flags, so the caller keeps its own
  // object. LoadPoints depends on that when it refills one buffer for each record.
  return AddNewCoordinatePoint(Value.Coordinate, Value.OnCurve, Value.Flags);
}

void TContour::AddNewPoint(int32_t X, int32_t Y, bool OnCurve) {
  AddNewCoordinatePoint({double(X), double(Y)}, OnCurve, {});
}

void TContour::AddNewPointDouble(double X, double Y, bool OnCurve) { AddNewCoordinatePoint({X, Y}, OnCurve, {}); }

TTrueTypePoint* TContour::AddNewCoordinatePoint(const TCoordinatePoint& aPoint, bool OnCurve,
                                                TTrueTypePointFlags aFlags) {
  // The unique_ptr holds the point until Add has stored it; if Add throws, the point is freed
  // instead of leaking.
  auto p = std::make_unique<TTrueTypePoint>(aPoint, OnCurve, aFlags);
  Add(p.get());
  return p.release();
}

// PointA is left out: it is expected to be the contour's last on-curve point already, so
// consecutive cubics share their joint.
void TContour::AddCubic(const TBezierCubic& aCubic) {
  AddNewCoordinatePoint(aCubic.PointB, false, {});
  AddNewCoordinatePoint(aCubic.PointC, false, {});
  AddNewCoordinatePoint(aCubic.PointD, true, {});
}

// The counterpart of AddCubic: PointD is left out, and the next segment's first point, or the
// contour's start, has to supply it.
void TContour::AddCubicABC(const TBezierCubic& aCubic) {
  AddNewCoordinatePoint(aCubic.PointA, true, {});
  AddNewCoordinatePoint(aCubic.PointB, false, {});
  AddNewCoordinatePoint(aCubic.PointC, false, {});
}

TTrueTypePoint* TContour::InsertNewCoordinatePoint(int32_t Index, const TCoordinatePoint& aPoint, bool OnCurve) {
  auto p = std::make_unique<TTrueTypePoint>(aPoint, OnCurve);
  Insert(Index, p.get());
  return p.release();
}

void TContour::InsertNewOnCurveCoordinatePoint(int32_t Index, const TCoordinatePoint& aPoint) {
  InsertNewCoordinatePoint(Index, aPoint, true);
}

TTrueTypePoint* TContour::InsertNewPointDouble(int32_t Index, double X, double Y, bool OnCurve) {
  return InsertNewCoordinatePoint(Index, {X, Y}, OnCurve);
}

TTrueTypePoint* TContour::InsertNewCoordinatePointBefore(const TTrueTypePoint* aCurrentPoint,
                                                         const TCoordinatePoint& aPoint, bool OnCurve) {
  return InsertNewCoordinatePoint(IndexOf(aCurrentPoint), aPoint, OnCurve);
}

TTrueTypePoint* TContour::InsertNewCoordinatePointAfter(const TTrueTypePoint* aCurrentPoint,
                                                        const TCoordinatePoint& aPoint, bool OnCurve) {
  const int32_t index = IndexOf(aCurrentPoint);
  // A point that is not in the list gives a negative index; -1 + 1 would otherwise insert silently
  // at the front.
  if (index < 0)
    RaiseListIndexError();
  return InsertNewCoordinatePoint(index + 1, aPoint, OnCurve);
}

void TContour::AddFromContour(TContour& aContour) {
  if (&aContour == this)
    return;
  // Only the pointers move, in their order. This contour keeps its own curve kind and closed flag,
  // and its own fOwnsObjects now decides whether the points get deleted.
  fItems.insert(fItems.end(), aContour.fItems.begin(), aContour.fItems.end());
  // The points belong to this contour now; the source keeps its ownership
  // rule for whatever it holds next.
  const bool owns = aContour.fOwnsObjects;
  aContour.fOwnsObjects = false;
  aContour.Clear();
  aContour.fOwnsObjects = owns;
}

// Moves an inclusive range to the end of aContour. An aEnd below aStart means the range runs over
// the end of the list: with 6 points, 4 to 1 moves points 4, 5, 0 and 1 in that order.
void TContour::MoveRangeTo(TContour& aContour, int32_t aStart, int32_t aEnd) {
  // Extract closes the gap it leaves, so the next point of the range always stands at the same
  // index; i merely counts the moves.
  auto move = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i)
      aContour.Add(Extract(from));
  };
  if (aEnd >= aStart) {
    move(aStart, aEnd);
  } else {
    // The tail has to go first: removing it leaves indices 0 to aEnd as they are, whereas taking
    // the head first would shift aStart.
    move(aStart, Count() - 1);
    move(0, aEnd);
  }
}

// --- Index helpers ------------------------------------------------------------------------------

TTrueTypePoint* TContour::PointNear(int32_t aIndex, int32_t aOffset) const { return RealPoint(aIndex + aOffset); }

// Wraps by one step only, so aIndex has to be a real index; for 0 the result is the last point.
// PointNear is the one for larger offsets.
TTrueTypePoint* TContour::PointBefore(int32_t aIndex) const {
  const int32_t i = aIndex - 1;
  return Items(i == -1 ? Count() - 1 : i);
}

TTrueTypePoint* TContour::PointAfter(int32_t aIndex) const {
  const int32_t i = aIndex + 1;
  return Items(i == Count() ? 0 : i);
}

// Both ends count, and a range may run over the end: with 10 points, 8 to 1 gives 10 - 8 + 1 + 1 =
// 4, the points 8, 9, 0 and 1. Equal indices give 1.
int32_t TContour::NumberOfPointsInRange(int32_t aIndex1, int32_t aIndex2) const {
  const int32_t a = RealIndex(aIndex1), b = RealIndex(aIndex2);
  return b >= a ? b - a + 1 : Count() - a + b + 1;
}

// Walks backwards round the contour and stops on returning to the starting point, which is itself
// not tested. On failure aIndex is left as it was.
bool TContour::PreviousNotMarkedForDeletion(int32_t aIndexCur, int32_t& aIndex) const {
  if (Count() == 0)
    return false;
  const int32_t home = RealIndex(aIndexCur);
  for (int32_t i = aIndexCur - 1; RealIndex(i) != home; --i)
    if (!RealPoint(i)->Flags.Contains(ttpfMarkForDeletion)) {
      // The index is handed out unwrapped: starting from 0, the last point is reported as -1.
      // Callers must pass it through RealIndex or RealPoint before using it as a position.
      aIndex = i;
      return true;
    }
  return false;
}

bool TContour::NextNotMarkedForDeletion(int32_t aIndexCur, int32_t& aIndex) const {
  if (Count() == 0)
    return false;
  const int32_t home = RealIndex(aIndexCur);
  for (int32_t i = aIndexCur + 1; RealIndex(i) != home; ++i)
    if (!RealPoint(i)->Flags.Contains(ttpfMarkForDeletion)) {
      // Unwrapped as well, so going past the last point gives Count() or more.
      aIndex = i;
      return true;
    }
  return false;
}

TPointInfo TContour::GetPointInfo(int32_t aIndex) const {
  const TTrueTypePoint* p = RealPoint(aIndex);
  TPointInfo info{p->Coordinate, p->OnCurve, false};
  // With fewer than three points both neighbours would be the same point, so smoothness is not
  // asked for.
  info.IsSmooth = Count() > 2 && p->OnCurve &&
                  PointSmoothness(RealPoint(aIndex - 1)->Coordinate, p->Coordinate,
                                  RealPoint(aIndex + 1)->Coordinate) != 0;
  return info;
}

// --- Start point and closing -----------------------------------------------------------------------

bool TContour::EqualFirstLastOn() const {
  return Count() >= 2 && First()->OnCurve && Last()->OnCurve && SamePoint(First()->Coordinate, Last()->Coordinate);
}

void TContour::DeleteLastPointIfEqualToFirst() {
  if (EqualFirstLastOn())
    Delete(Count() - 1);
}

// Looks no further than the second and third points. In a cubic contour at most two off-curve
// points follow each other, so that is enough; a quadratic contour starting with three off-curve
// points stays as it is. With two points, RealPoint(2) is the first one again.
void TContour::StartWithON() {
  if (Count() < 2 || First()->OnCurve)
    return;
  if (RealPoint(1)->OnCurve)
    SetFirstPoint(1);
  else if (RealPoint(2)->OnCurve)
    SetFirstPoint(2);
}

// Any on-curve point beats an off-curve one, then the lowest Y wins, and at equal Y the larger X:
// of (10, 0) and (50, 0) the second becomes the start. Without an on-curve point the start stays
// at 0.
void TContour::StartWithOnAtBottomLeft() {
  if (Count() < 2)
    return;
  int32_t best = 0;
  for (int32_t i = 1; i < Count(); ++i) {
    const TTrueTypePoint* p = fItems[size_t(i)];
    const TTrueTypePoint* c = fItems[size_t(best)];
    if (!p->OnCurve)
      continue;
    // Compared in whole units, so points whose heights differ by a fraction that rounds away count
    // as level and X decides.
    const int64_t py = RoundToInt(p->Coordinate.Y), cy = RoundToInt(c->Coordinate.Y);
    if (!c->OnCurve || py < cy || (py == cy && RoundToInt(p->Coordinate.X) > RoundToInt(c->Coordinate.X)))
      best = i;
  }
  SetFirstPoint(best);
}

// --- Segments -------------------------------------------------------------------------------------

TContourSegment TContour::GetSegment(int32_t& aIndex) const {
  // Reads the segment that starts at aIndex and advances aIndex to where the next one starts. The
  // advanced index is not wrapped, which lets IterateSegmentRange recognise the end of the contour
  // by index >= n.
  TContourSegment s;
  s.Source = this;
  const int32_t n = Count();
  const int32_t i0 = RealIndex(aIndex);
  s.FirstIndex = i0;
  if (n == 1) {
    s.SegmentType = stPoint;
    s.fPoint1 = fItems[0]->Coordinate;
    s.FirstIndex = s.LastIndex = 0;
    aIndex += 1;
    return s;
  }
  // Wraps the look-ahead; in contours of two or three points some of the four entries are
  // therefore the same point.
  auto at = [&](int k) { return (i0 + k) % n; };
  const TTrueTypePoint* p[4] = {fItems[size_t(i0)], fItems[size_t(at(1))], fItems[size_t(at(2))],
                                fItems[size_t(at(3))]};
  const bool on0 = p[0]->OnCurve, on1 = p[1]->OnCurve, on2 = p[2]->OnCurve, on3 = p[3]->OnCurve;
  const bool cubic = BezierCurve() == bcCubicCFF;
  const TTrueTypePointFlags implied = {ttpfVirtual};
  int advance = 1;
  auto set = [&](TSegmentType aType, TCoordinatePoint a, TCoordinatePoint b, TCoordinatePoint c, TCoordinatePoint d,
                 TTrueTypePointFlags aFirst, TTrueTypePointFlags aLast, int aLastOffset, int aAdvance) {
    s.SegmentType = aType;
    s.fPoint1 = a, s.fPoint2 = b, s.fPoint3 = c, s.fPoint4 = d;
    s.FlagsFirst = aFirst, s.FlagsLast = aLast;
    s.LastIndex = at(aLastOffset);
    advance = aAdvance;
  };
  const TCoordinatePoint &c0 = p[0]->Coordinate, &c1 = p[1]->Coordinate, &c2 = p[2]->Coordinate,
                         &c3 = p[3]->Coordinate;
  // A quadratic on-off-off run ends at the implied midpoint and advances by one, so the next
  // segment starts on the off-curve point. On (0,0), off (0,10), off (10,10), on (10,0) gives a
  // curve ending at (5,10), advance 1, then one from (5,10) to (10,0), advance 2.
  if (on0 && on1)
    set(stLine, c0, c1, {}, {}, p[0]->Flags, p[1]->Flags, 1, 1);
  else if (on0 && on2) {
    if (!cubic)
      set(stQuadratic, c0, c1, c2, {}, p[0]->Flags, p[2]->Flags, 2, 2);
  } else if (on0) {
    if (!cubic)
      set(stQuadratic, c0, c1, MidPoint(c1, c2), {}, p[0]->Flags, implied, 1, 1);
    else if (on3)
      set(stCubic, c0, c1, c2, c3, p[0]->Flags, p[3]->Flags, 3, 3);
  } else if (!cubic && !on1) {
    if (on2)
      set(stQuadratic, MidPoint(c0, c1), c1, c2, {}, implied, p[2]->Flags, 2, 2);
    else
      set(stQuadratic, MidPoint(c0, c1), c1, MidPoint(c1, c2), {}, implied, implied, 1, 1);
  }
  aIndex += advance;
  return s;
}

TContourSegment TContour::GetSegmentAt(int32_t aIndex) const {
  // Negative indices count from the end, -1 being the last point. The advance made by GetSegment
  // ends in this local copy.
  int32_t index = aIndex < 0 ? Count() + aIndex : aIndex;
  return GetSegment(index);
}

// Calls back for the segments that start from aFrom to aTo, both inclusive; a segment may end
// beyond aTo. The first test also keeps an empty contour away from GetSegment.
void TContour::IterateSegmentRange(int32_t aFrom, int32_t aTo, TContourGetSegmentProc aCallback) const {
  const int32_t n = Count();
  if (aFrom >= n || aTo < aFrom)
    return;
  int32_t index = aFrom;
  bool first = aFrom == 0;
  bool abort = false;
  while (index <= aTo && !abort) {
    TContourSegment s = GetSegment(index);
    // GetSegment has already advanced the index, so skipping cannot loop forever. The first flag
    // survives the skip and goes to the first segment that is really delivered.
    if (s.SegmentType == stUndefined)
      continue;
    s.fIsFirst = first;
    // An index at or past n means that the segment runs back to the start. In an open contour this
    // closing segment is withheld, so its callbacks see no last segment, except for a single
    // point, which is delivered either way.
    s.fIsLast = index >= n;
    if (n == 1 || index < n || fClosed)
      aCallback(s, abort);
    first = false;
  }
}

void TContour::IterateSegments(TContourGetSegmentProc aCallback) const {
  IterateSegmentRange(0, Count() - 1, aCallback);
}

// --- Streams ---------------------------------------------------------------------------------------

namespace {

[[noreturn]] void ShortData() { throw EReadError("Stream read error"); }

// Any nonzero value reads as cubic, not just the one that the writer stores.
TBezierCurve CurveKind(uint16_t aValue) { return aValue != 0 ? bcCubicCFF : bcQuadraticTTF; }

} // namespace

void TContour::SaveToStream(TStream& StreamData) const {
  // Checked before the first write, so a contour that is too large leaves the stream untouched.
  if (Count() > 65535)
    RaiseFontExceptionFmt("SaveToStream: A contour of %d points does not fit the 16-bit point count", {Count()});
  WriteUInt16BE(StreamData, BezierCurve());
  WriteByteBool(StreamData, fClosed ? 1 : 0);
  WriteUInt16BE(StreamData, static_cast<uint32_t>(Count()));
  for (const TTrueTypePoint* p : *this)
    p->SaveToStream(StreamData);
}

void TContour::LoadFromStream(TStream& StreamData) {
  // Two bytes of curve kind, one closed flag and two bytes of point count.
  if (StreamRemaining(StreamData) < 5)
    ShortData();
  // Kind and flag are read in statements of their own because the order in which function
  // arguments are evaluated is not fixed; only the last read may stand inside the call.
  const TBezierCurve kind = CurveKind(ReadUInt16BE(StreamData));
  const bool closed = ReadByteBool(StreamData) != 0;
  LoadPoints(StreamData, kind, closed, ReadUInt16BE(StreamData), false);
}

void TContour::LoadPoints(TStream& StreamData, TBezierCurve aKind, bool aClosed, int64_t aCount, bool aProjectForm) {
  // Tests the size of all points before Clear, so a short stream leaves the contour unchanged. The
  // 64-bit product cannot overflow even for the largest 32-bit count.
  if (aCount * (aProjectForm ? kPointProjectStreamSize : kPointElementStreamSize) > StreamRemaining(StreamData))
    ShortData();
  Clear();
  fBezierCurve = aKind;
  fClosed = aClosed;
  fItems.reserve(static_cast<size_t>(aCount));
  TTrueTypePoint point;
  for (int64_t i = 0; i < aCount; ++i) {
    aProjectForm ? point.LoadFromProjectStream(StreamData) : point.LoadFromStream(StreamData);
    AddCopy(point);
  }
}

void TContour::SaveToProjectStream(TStream& StreamData) const {
  WriteUInt16BE(StreamData, BezierCurve());
  WriteByteBool(StreamData, fClosed ? 1 : 0);
  WriteUInt32BE(StreamData, static_cast<uint32_t>(Count()));
  for (const TTrueTypePoint* p : *this)
    p->SaveToProjectStream(StreamData);
}

void TContour::LoadFromProjectStream(TStream& StreamData, uint32_t aVersion) {
  const bool hasClosed = aVersion > 2;
  // Two bytes of kind and four of count, plus the closed flag, which is present only above version
  // 2.
  if (StreamRemaining(StreamData) < (hasClosed ? 7 : 6))
    ShortData();
  const TBezierCurve kind = CurveKind(ReadUInt16BE(StreamData));
  // Without a stored flag the contour keeps the closed state it had before loading.
  const bool closed = hasClosed ? ReadByteBool(StreamData) != 0 : fClosed;
  // The count is taken as signed, and a negative one loads as an empty contour: 0xFFFFFFFF becomes
  // -1 and then 0.
  LoadPoints(StreamData, kind, closed, std::max<int64_t>(0, static_cast<int32_t>(ReadUInt32BE(StreamData))), true);
}

// --- Transformation --------------------------------------------------------------------------------

void TContour::TransMatrix(const TCM& aTransformationMatrix) {
  for (TTrueTypePoint* p : *this)
    p->TransMatrix(aTransformationMatrix);
}

void TContour::MovePoints(double DiffX, double DiffY) {
  for (TTrueTypePoint* p : *this)
    p->Coordinate = {p->Coordinate.X + DiffX, p->Coordinate.Y + DiffY};
}

void TContour::RoundCoordinates() {
  for (TTrueTypePoint* p : *this)
    p->Coordinate = RoundCoordinatePoint(p->Coordinate);
}

void TContour::RoundCoordinatesEx(int32_t aDecimals) {
  if (aDecimals <= 0) {
    RoundCoordinates();
    return;
  }
  // Scales, rounds to a whole number and scales back: 12.346 with two decimals becomes 1234.6,
  // 1235 and then 12.35.
  const double f = std::pow(10.0, aDecimals);
  for (TTrueTypePoint* p : *this)
    p->Coordinate = {double(RoundToInt(p->Coordinate.X * f)) / f, double(RoundToInt(p->Coordinate.Y * f)) / f};
}

void TContour::ChangeDirection() {
  // One or two points have the same cyclic order either way.
  if (Count() <= 2)
    return;
  Reverse();
  // Reversing puts the start point last; this brings it back to the front. A B C D becomes D C B A
  // and then A D C B.
  std::rotate(fItems.rbegin(), fItems.rbegin() + 1, fItems.rend());
}

// --- Measures --------------------------------------------------------------------------------------

TDoubleRect TContour::CalculateFullBoundingBox() const {
  if (fItems.empty())
    return {};
  // Starts from a real point, since an empty rectangle at the origin would wrongly pull (0, 0)
  // into the box. Control points count too, so the box can be larger than the visible shape.
  TDoubleRect r = DoubleRectFromPoint(fItems[0]->Coordinate);
  for (const TTrueTypePoint* p : *this)
    r = {std::min(r.Left, p->Coordinate.X), std::min(r.Top, p->Coordinate.Y), std::max(r.Right, p->Coordinate.X),
         std::max(r.Bottom, p->Coordinate.Y)};
  return r;
}

TDoubleRect TContour::CalculateBoundingBoxOn() const {
  TDoubleRect r;
  bool any = false;
  auto add = [&](const TCoordinatePoint& p) {
    r = any ? ExtendDoubleRect(r, p) : DoubleRectFromPoint(p);
    any = true;
  };
  const size_t n = fItems.size();
  for (size_t i = 0; i < n; ++i) {
    const TTrueTypePoint* p = fItems[i];
    const TTrueTypePoint* q = fItems[(i + 1) % n];
    // The outline also passes through the midpoint between two off-curve quadratic points, so that
    // counts as on-curve. The n > 1 test keeps a single off-curve point from being paired with
    // itself.
    if (p->OnCurve)
      add(p->Coordinate);
    else if (BezierCurve() == bcQuadraticTTF && !q->OnCurve && n > 1)
      add(MidPoint(p->Coordinate, q->Coordinate));
  }
  return r;
}

// Measures the delivered segments instead of the points, so an open contour is boxed without its
// closing segment. A walk without segments gives the default rectangle.
TDoubleRect TContour::CalculateVisualBoundingBox() const {
  TContourIterationBounding walk;
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  return walk.SegmentCount ? walk.BoundingBox : TDoubleRect{};
}

TDoubleRect TContour::VisualBoundingBoxSkewed(const TSkewRecord& aSkewRecord) const {
  TContourIterationBoundingSkewed walk(aSkewRecord);
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  return walk.SegmentCount ? walk.BoundingBox : TDoubleRect{};
}

bool TContour::IsTiny() const {
  const TDoubleRect r = CalculateFullBoundingBox();
  // Both sides must be short; a hairline 0.05 wide and 100 high is not tiny.
  return DoubleRectWidth(r) < 0.1 && DoubleRectHeight(r) < 0.1;
}

// The mean of all points, control points and repeated points included, so it is not the centre of
// the area.
TCoordinatePoint TContour::CalcCenter() const {
  if (fItems.empty())
    return {};
  double x = 0, y = 0;
  for (const TTrueTypePoint* p : *this)
    x += p->Coordinate.X, y += p->Coordinate.Y;
  return {x / Count(), y / Count()};
}

int32_t TContour::DiverseCount() const {
  int32_t n = 0;
  // Counts the points that differ from their cyclic predecessor: A A B gives 2. The result is at
  // least 1, even for an empty contour.
  for (size_t i = 0; i < fItems.size(); ++i)
    if (!SamePoint(fItems[i]->Coordinate, fItems[(i + fItems.size() - 1) % fItems.size()]->Coordinate))
      ++n;
  return std::max(n, 1);
}

double TContour::CalcContourLength() const {
  TContourIterationContourLength walk;
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  IterateSegmentRange(0, 0, [&](const TContourSegment& s, bool&) { walk.Process(s); });
  return walk.ContourLength;
}

TContourDeletionState TContour::ContourDeletionState() const {
  const auto marked = std::count_if(fItems.begin(), fItems.end(), [](const TTrueTypePoint* p) {
    return p->Flags.Contains(ttpfMarkForDeletion);
  });
  // An empty contour also ends here, as 0 equals 0, and reports cdsAll.
  if (size_t(marked) == fItems.size())
    return cdsAll;
  return marked > 0 ? cdsSome : cdsNone;
}

bool TContour::OutOfBounds() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const TTrueTypePoint* p) {
    for (double v : {p->Coordinate.X, p->Coordinate.Y}) {
      // Written as a negated comparison so that NaN is caught as well; huge values leave here
      // before the conversion to an integer.
      if (!(std::fabs(v) < 1e9))
        return true;
      const int64_t i = RoundToInt(v);
      if (i < -32768 || i > 32767)
        return true;
    }
    return false;
  });
}

bool TContour::CoordinateExists(const TCoordinatePoint& TheCoordinate, bool OnCurveOnly) const {
  const TCoordinatePoint r = RoundCoordinatePoint(TheCoordinate);
  return std::any_of(fItems.begin(), fItems.end(), [&](const TTrueTypePoint* p) {
    return (!OnCurveOnly || p->OnCurve) && RoundCoordinatePoint(p->Coordinate) == r;
  });
}

// True when the points agree in whole units from some starting point, in either direction. The
// closed flags are not compared, and an empty contour equals nothing, not even another empty one.
bool TContour::Equals(const TContour& OtherContour) const {
  const int32_t n = Count();
  if (BezierCurve() != OtherContour.BezierCurve() || n == 0 || n != OtherContour.Count())
    return false;
  auto same = [&](int32_t i, int32_t k) {
    const TTrueTypePoint* a = fItems[size_t(i)];
    const TTrueTypePoint* b = OtherContour.fItems[size_t(k)];
    return a->OnCurve == b->OnCurve && RoundCoordinatePoint(a->Coordinate) == RoundCoordinatePoint(b->Coordinate);
  };
  for (int backwards = 0; backwards < 2; ++backwards)
    for (int32_t s = 0; s < n; ++s) {
      bool match = true;
      for (int32_t k = 0; k < n && match; ++k)
        match = same(backwards ? (n + s - k) % n : (s + k) % n, k);
      if (match)
        return true;
    }
  return false;
}

bool TContour::EqualCoordinates(TCoordinateList* TheIntersectingPoints) const {
  const int32_t n = Count();
  // Among three points every pair is adjacent, and adjacent points are not what is being looked
  // for.
  if (n < 4)
    return false;
  bool found = false;
  for (int32_t i = 0; i < n; ++i) {
    if (!fItems[size_t(i)]->OnCurve)
      continue;
    const TCoordinatePoint a = RoundCoordinatePoint(fItems[size_t(i)]->Coordinate);
    // Starting at i + 2 skips the direct neighbour; the test for i == 0 with the last point skips
    // the pair that is adjacent across the end.
    for (int32_t j = i + 2; j < n; ++j) {
      if (!fItems[size_t(j)]->OnCurve || (i == 0 && j == n - 1))
        continue;
      if (RoundCoordinatePoint(fItems[size_t(j)]->Coordinate) == a) {
        found = true;
        if (TheIntersectingPoints)
          TheIntersectingPoints->AddCoordinateUnique(a);
      }
    }
  }
  return found;
}

// --- Direction ---------------------------------------------------------------------------------------

namespace {

// Brings a turn into the range above -180 up to 180: bearings 350 and 10 differ by -340, which
// folds to 20. One correction is enough for differences within a full turn either way.
double FoldTurn(double d) {
  if (d <= -180)
    return d + 360;
  if (d > 180)
    return d - 360;
  return d;
}

// Bearings of the tangents at the start and at the end of a segment.
void SegmentBearings(const TContourSegment& s, double& aStart, double& aEnd) {
  switch (s.SegmentType) {
  case stQuadratic: {
    const TBezierQuadratic q = s.ToBezierRecQuadratic();
    aStart = PointsAngle(q.PointA, QuadraticNearStart(q));
    aEnd = PointsAngle(QuadraticNearEnd(q), q.PointC);
    break;
  }
  case stCubic: {
    const TBezierCubic c = s.ToBezierRecCubic();
    aStart = PointsAngle(c.PointA, CubicNearStart(c));
    aEnd = PointsAngle(CubicNearEnd(c), c.PointD);
    break;
  }
  // A straight piece has one bearing, so it turns only at its joints.
  default: aStart = aEnd = PointsAngle(s.Point1(), s.Point2()); break;
  }
}

} // namespace

// Sums the turns inside curves and at the joints between segments. A square going clockwise gives
// four times 90, so 360; the opposite direction gives -360.
double TContour::CalcContourAngleInternal() const {
  if (Count() < 3)
    return 0;
  // A segment is the same wherever the walk meets it: its end bearings are
  // computed once, by its first point.
  std::vector<std::array<double, 2>> bearings(fItems.size());
  std::vector<bool> known(fItems.size());
  auto of = [&](const TContourSegment& s) -> const std::array<double, 2>& {
    const size_t i = size_t(s.FirstIndex);
    if (!known[i]) {
      SegmentBearings(s, bearings[i][0], bearings[i][1]);
      known[i] = true;
    }
    return bearings[i];
  };
  double angle = 0;
  IterateSegments([&](const TContourSegment& s, bool&) {
    const TContourSegment next = s.GetNextSegment();
    if (next.SegmentType == stUndefined)
      return;
    const std::array<double, 2> own = of(s);
    // Only the end bearings are compared, so a curve turning by 200 degrees would count as -160.
    // Splitting curves at their extremes beforehand keeps the turn of each piece small.
    if (s.SegmentType == stQuadratic || s.SegmentType == stCubic)
      angle += FoldTurn(own[1] - own[0]);
    angle += FoldTurn(of(next)[0] - own[1]);
  });
  return angle;
}

double TContour::DirectionAngle(bool aExtremes) const {
  TContour copy(BezierCurve());
  copy.Assign(*this);
  if (aExtremes)
    copy.InsertOnCurveExtremePoints(true, nullptr, true, false, {});
  // The form the boolean operations measure: implied quadratic on-curve
  // points made explicit, points repeated in place removed, a start on an
  // on-curve point; then the implied points dropped again.
  std::vector<TTrueTypePoint> points;
  const size_t n = copy.fItems.size();
  const bool quadratic = BezierCurve() == bcQuadraticTTF;
  points.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const TTrueTypePoint& p = *copy.fItems[i];
    const TTrueTypePoint& q = *copy.fItems[(i + 1) % n];
    // Flags are not copied, so the midpoints added below are the only points here that carry
    // ttpfVirtual.
    points.push_back(TTrueTypePoint(p.Coordinate, p.OnCurve));
    if (quadratic && !p.OnCurve && !q.OnCurve)
      points.push_back(TTrueTypePoint(MidPoint(p.Coordinate, q.Coordinate), true, {ttpfVirtual}));
  }
  if (quadratic)
    for (size_t i = points.size(); i-- > 0;)
      if (points.size() > 1 && points[i].IsEqual(points[(i + 1) % points.size()]))
        points.erase(points.begin() + ptrdiff_t(i));
  if (points.size() >= 2 && !points[0].OnCurve && points[1].OnCurve)
    std::rotate(points.begin(), points.begin() + 1, points.end());
  TContour measured(BezierCurve());
  // The closed flag has to be carried over, because the angle walk leaves out the closing segment
  // of an open contour.
  measured.SetClosed(fClosed);
  for (const TTrueTypePoint& p : points)
    if (!p.IsVirtual())
      measured.AddNewCoordinatePoint(p.Coordinate, p.OnCurve, {});
  return measured.CalcContourAngleInternal();
}

TContourDirection TContour::ContourDirection() const {
  // A simple loop turns by about 360 either way. In a figure of eight the two halves cancel, and
  // the small remainder is reported as cdUnknown.
  const double a = DirectionAngle(true);
  if (a >= 180)
    return cdClockwise;
  if (a <= -180)
    return cdCounterClockwise;
  return cdUnknown;
}

TContourDirection TContour::ContourDirectionSure() const {
  // Only a contour that does not cross itself stays one piece when split at
  // its crossings; its turning angle then decides.
  if (Count() < 3 || SelfIntersecting(nullptr))
    return cdNotCalculated;
  const double a = DirectionAngle(false);
  // So small a total gives no dependable sign.
  if (std::fabs(a) <= 30)
    return cdNotCalculated;
  return a >= 0 ? cdClockwise : cdCounterClockwise;
}

// Gives an answer in every case, an angle of 0 counting as clockwise. Unlike ContourDirection it
// has no threshold and does not remove repeated points before measuring.
TContourDirection TContour::TryGetContourDirection() const {
  TContour copy(BezierCurve());
  copy.Assign(*this);
  copy.InsertOnCurveExtremePoints(true, nullptr, true, false, {});
  return copy.CalcContourAngleInternal() >= 0 ? cdClockwise : cdCounterClockwise;
}

bool TContour::CommonDirection() const {
  // The expected direction depends on the curve kind: clockwise for quadratic, counter-clockwise
  // for cubic. An unknown direction counts as not common.
  return ContourDirection() == (BezierCurve() == bcQuadraticTTF ? cdClockwise : cdCounterClockwise);
}

// --- Text ------------------------------------------------------------------------------------------------

std::string TContour::ToPath(bool) const {
  TContourIterationPath walk;
  walk.RoundFloats = true;
  // The walk sees segments only, so it has to be told whether the path is closed.
  walk.Closed = fClosed;
  IterateSegments([&](const TContourSegment& s, bool&) { walk.Process(s); });
  return walk.Path;
}

} // namespace qv::fontengine
