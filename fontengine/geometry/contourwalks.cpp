/*
 * Handles the segments of a contour one at a time and gathers a result from them: path text, a
 * bounding box, crossings, a hit, suspicious points, a turning angle, a length, or a rebuilt
 * contour. Several handlers carry state from one call to the next, such as the previous type, a
 * count or a running index, so segments have to arrive in contour order. Some also look at the
 * neighbour segments to judge a corner. Handlers that rebuild a contour write a segment's start
 * and control points and generally leave its end to the segment that follows.
 */
#include "fontengine/geometry/contourwalks.h"

#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"
#include "fontengine/geometry/selection.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

// --- Path text -------------------------------------------------------------------------------

namespace {

// Whole units for the text; coordinates beyond any font's range (or not
// numbers at all) are held to the 32-bit range so that differences stay exact.
int64_t TextUnits(double v) {
  // The test is negated because a comparison with NaN is false, so NaN enters this branch too and
  // becomes 0. Infinities and huge values end at plus or minus 2147483647.
  if (!(std::fabs(v) < 2147483647.0))
    return std::isnan(v) ? 0 : (v < 0 ? -2147483647 : 2147483647);
  return RoundToInt(v);
}

// A number follows its command letter directly; later numbers get a
// separating space unless their minus sign separates them.
void AppendNumber(std::string& aPath, const std::string& aText, bool aFirst) {
  // After a first number 10, the number 5 gives "10 5" and -5 gives "10-5". The text must not be
  // empty, as its first character is read.
  if (!aFirst && aText[0] != '-')
    aPath += ' ';
  aPath += aText;
}

} // namespace

void TContourIterationPath::Process(const TContourSegment& aSegment) {
  auto absolute = [this](double v) {
    return RoundFloats ? std::to_string(TextUnits(v)) : FormatFloat("0.00", v, InvariantFormatSettings());
  };
  auto relative = [this](double v, double start) {
    // Both positions are rounded before the subtraction, so that the offsets add up to the rounded
    // absolute positions and no error builds up along the path. From 0.4 to 1.6 this gives 2 - 0 =
    // 2, while rounding the difference 1.2 would give 1.
    return RoundFloats ? std::to_string(TextUnits(v) - TextUnits(start))
                       : FormatFloat("0.00", v - start, InvariantFormatSettings());
  };
  const TCoordinatePoint p1 = aSegment.Point1();
  if (aSegment.fIsFirst) {
    Path.assign(1, 'M');
    AppendNumber(Path, absolute(p1.X), true);
    AppendNumber(Path, absolute(p1.Y), false);
  }
  const TCoordinatePoint points[3] = {aSegment.Point2(), aSegment.Point3(), aSegment.Point4()};
  int count = 0;
  char letter = 0;
  switch (aSegment.SegmentType) {
  case stLine: count = 1, letter = 'l'; break;
  case stQuadratic: count = 2, letter = 'q'; break;
  case stCubic: count = 3, letter = 'c'; break;
  default: break;
  }
  if (count > 0) {
    // A repeated command drops its letter, and its first number then needs a separator like the
    // later ones. Lines from (0, 0) to (10, 0) to (10, 5) give "M0 0l10 0 0 5" with RoundFloats
    // set.
    const bool repeat = aSegment.SegmentType == PreviousSegmentType;
    if (!repeat)
      Path += letter;
    bool first = !repeat;
    for (int i = 0; i < count; ++i) {
      // Control points and end are all measured from the segment's start, not from one another, as
      // relative path commands expect.
      AppendNumber(Path, relative(points[i].X, p1.X), first);
      AppendNumber(Path, relative(points[i].Y, p1.Y), false);
      first = false;
    }
  }
  PreviousSegmentType = aSegment.SegmentType;
  if (aSegment.fIsLast && Closed)
    Path += " z";
}

// --- Boxes ----------------------------------------------------------------------------------

namespace {

// A point or an undefined segment yields the box of p1 alone, with no width or height.
TDoubleRect SegmentBox(TSegmentType aType, const TCoordinatePoint& p1, const TCoordinatePoint& p2,
                       const TCoordinatePoint& p3, const TCoordinatePoint& p4) {
  switch (aType) {
  case stLine: return TIntersecting::MakeBoundingBox(p1, p2);
  case stQuadratic: return TIntersecting::MakeBoundingBoxFromQuadratic({p1, p2, p3});
  case stCubic: return TIntersecting::MakeBoundingBoxFromCubic(p1, p2, p3, p4);
  default: return DoubleRectFromPoint(p1);
  }
}

void AddBox(TDoubleRect& aBox, int32_t& aCount, const TDoubleRect& aSegmentBox) {
  // The first box replaces the initial value instead of being joined to it; otherwise the starting
  // rectangle would become part of the result.
  aBox = aCount == 0 ? aSegmentBox : UnionDoubleRect(aBox, aSegmentBox);
  ++aCount;
}

} // namespace

void TContourIterationBounding::Process(const TContourSegment& s) {
  AddBox(BoundingBox, SegmentCount, SegmentBox(s.SegmentType, s.fPoint1, s.fPoint2, s.fPoint3, s.fPoint4));
}

// The points are transformed before the box is taken. An affine map of a Bézier's control points
// gives the mapped curve, so the box fits the skewed shape; skewing a finished box could make it
// too large.
void TContourIterationBoundingSkewed::Process(const TContourSegment& s) {
  AddBox(BoundingBox, SegmentCount,
         SegmentBox(s.SegmentType, TransformPoint(fMatrix, s.fPoint1), TransformPoint(fMatrix, s.fPoint2),
                    TransformPoint(fMatrix, s.fPoint3), TransformPoint(fMatrix, s.fPoint4)));
}

// --- Crossings ------------------------------------------------------------------------------

namespace {

// The points just before and after a crossing on one segment; none for a
// crossing inside a curve.
bool CrossArea(const TContourSegment& s, const TCoordinatePoint& aCross, TCrossArea& aArea) {
  const bool line = s.SegmentType == stLine;
  if (!line && s.SegmentType != stQuadratic && s.SegmentType != stCubic)
    return false;
  // At an end of the segment, the neighbour supplies the point on the other side of the crossing,
  // so the area describes the path through the corner. The ends are tested before the line case
  // because a crossing at a line's end must take in the neighbour's direction.
  if (s.PointIsFirst(aCross))
    aArea = {s.GetPrevSegment().PointCloseToEnd(), aCross, line ? s.Point2() : s.PointCloseToStart()};
  else if (s.PointIsLast(aCross))
    aArea = {s.PointCloseToEnd(), aCross, s.GetNextSegment().PointCloseToStart()};
  else if (line)
    aArea = {s.Point1(), aCross, s.Point2()};
  else
    return false;
  return true;
}

} // namespace

// A crossing counts as a mere touch only if both segments yield an area and the two areas touch.
// Touches go to their own list and leave Intersecting unchanged. A crossing inside a curve has no
// area and therefore counts as a real intersection. Either list may be null.
void TContourIterationIntersecting::ProcessMatch(const TCoordinatePoint& aCrossPoint,
                                                 const TContourSegment& aSegment1,
                                                 const TContourSegment& aSegment2) {
  TCrossArea area1, area2;
  if (CrossArea(aSegment1, aCrossPoint, area1) && CrossArea(aSegment2, aCrossPoint, area2) &&
      TIntersecting::TouchingCrossAreas(area1, area2)) {
    if (TouchingPoints)
      TouchingPoints->AddCoordinateUnique(aCrossPoint);
    return;
  }
  Intersecting = true;
  if (TheIntersectingPoints)
    TheIntersectingPoints->AddCoordinateUnique(aCrossPoint);
}

// The result places aPoint relative to the stored Point: a larger Y is plAbove. Equality within
// the tolerance is checked first, so tiny differences don't flip the side.
TPointLocation TContourIterationPointInContour::Location(const TCoordinatePoint& aPoint) const {
  if (SameValueFine(aPoint.Y, Point.Y))
    return plSame;
  return Point.Y < aPoint.Y ? plAbove : plBelow;
}

// Setting Abort on a hit makes the result the first segment within Margin, which need not be the
// nearest one. HitPoint and HitT are also written on a miss, so they mean something only when
// Found is true.
void TContourIterationPointOnOutline::Test(const TContourSegment& s, bool& Abort) {
  if ((Process || ProcessMove) && s.SameLocation())
    return;
  switch (s.SegmentType) {
  case stPoint:
    Found = PointDistance(s.Point1(), Point) <= Margin;
    HitPoint = s.Point1();
    HitT = 0;
    break;
  case stLine: {
    const TLineDouble line = s.ToLine();
    const TNearestPointOnLineResult r = TIntersecting::FindNearestPointOnLine(line, Point, Margin, {});
    Found = r.Found;
    HitPoint = r.PointOnCurve;
    const TCoordinatePoint d = SubtractPoints(line[1], line[0]);
    const double len2 = d.X * d.X + d.Y * d.Y;
    // Projects the hit onto the line as a fraction of its length: on a line from (0, 0) to (10,
    // 0), the point (4, 0) gives 40 / 100 = 0.4. A line without length gives 0 instead of a
    // division by zero.
    HitT = len2 > 0 ? ((HitPoint.X - line[0].X) * d.X + (HitPoint.Y - line[0].Y) * d.Y) / len2 : 0;
    break;
  }
  case stQuadratic: {
    const auto r = TIntersecting::FindNearestPointOnBezierMargin(s.ToBezierRecQuadratic(), Point, 0, 1, Margin, {});
    Found = r.Found;
    HitPoint = r.PointOnCurve;
    HitT = r.TPossible;
    break;
  }
  case stCubic: {
    const auto r = TIntersecting::FindNearestPointOnBezierCubicMargin(s.ToBezierRecCubic(), Point, 0, 1, Margin, {});
    Found = r.Found;
    HitPoint = r.PointOnCurve;
    HitT = r.T;
    break;
  }
  default: break;
  }
  if (Found)
    HitSegment = s;
  Abort = Found;
}

// --- Corner repair after offsetting ----------------------------------------------------------

namespace {

struct TSegmentCrossing {
  bool Found = false;
  double T1 = 0;  // on the first segment
  double T2 = 0;  // on the second
  TCoordinatePoint Point;
};

// The fraction is not clamped: a point before the line's start gives a negative value and one past
// its end gives more than 1.
double LineParameter(const TLineDouble& aLine, const TCoordinatePoint& aPoint) {
  const TCoordinatePoint d = SubtractPoints(aLine[1], aLine[0]);
  const double len2 = d.X * d.X + d.Y * d.Y;
  return len2 > 0 ? ((aPoint.X - aLine[0].X) * d.X + (aPoint.Y - aLine[0].Y) * d.Y) / len2 : 0;
}

bool IsCurve(const TContourSegment& s) { return s.SegmentType == stQuadratic || s.SegmentType == stCubic; }

// The crossings of a line or curve with a curve, as (t on the line or curve, t on aCurve).
std::vector<TSegmentCrossing> CurveCrossings(const TContourSegment& a, const TContourSegment& aCurve) {
  std::vector<TSegmentCrossing> found;
  if (a.SegmentType == stLine) {
    TIntersectingLineBezier m;
    if (aCurve.SegmentType == stQuadratic)
      TIntersecting::IntersectingBezierWithDoubleLine(aCurve.ToBezierRecQuadratic(), a.ToLine(), nullptr, nullptr, m);
    else
      TIntersecting::IntersectingBezierCubicWithDoubleLine(aCurve.ToBezierRecCubic(), a.ToLine(), nullptr, nullptr,
                                                           m);
    for (const auto& x : m.Match)
      found.push_back({true, LineParameter(a.ToLine(), x.CrossPoint), x.CrossT, x.CrossPoint});
    return found;
  }
  TIntersectingBeziers m;
  bool swapped = false;
  if (a.SegmentType == stQuadratic && aCurve.SegmentType == stQuadratic)
    TIntersecting::IntersectingBeziers(a.ToBezierRecQuadratic(), aCurve.ToBezierRecQuadratic(), nullptr, nullptr, m);
  else if (a.SegmentType == stCubic && aCurve.SegmentType == stCubic)
    TIntersecting::IntersectingBeziersCubic(a.ToBezierRecCubic(), aCurve.ToBezierRecCubic(), nullptr, nullptr, m);
  else if (a.SegmentType == stQuadratic)
    TIntersecting::IntersectingBezierQuadraticCubic(a.ToBezierRecQuadratic(), aCurve.ToBezierRecCubic(), nullptr,
                                                    nullptr, m);
  else {
    // The mixed intersection takes the quadratic first, so the arguments are exchanged when a is
    // the cubic. The swapped flag then puts the parameters back, so that T1 still belongs to a.
    TIntersecting::IntersectingBezierQuadraticCubic(aCurve.ToBezierRecQuadratic(), a.ToBezierRecCubic(), nullptr,
                                                    nullptr, m);
    swapped = true;
  }
  for (const auto& x : m.Match)
    found.push_back({true, swapped ? x.CrossT2 : x.CrossT1, swapped ? x.CrossT1 : x.CrossT2, x.CrossPoint});
  return found;
}

// The crossing of two lines or curves that comes first along a.
TSegmentCrossing FirstCrossing(const TContourSegment& a, const TContourSegment& b) {
  std::vector<TSegmentCrossing> found;
  if (a.SegmentType == stLine && b.SegmentType == stLine) {
    TCoordinatePoint p;
    if (TIntersecting::IntersectingLines(a.ToLine(), b.ToLine(), nullptr, p))
      found.push_back({true, LineParameter(a.ToLine(), p), LineParameter(b.ToLine(), p), p});
  } else if (IsCurve(b)) {
    found = CurveCrossings(a, b);
  } else if (b.SegmentType == stLine && IsCurve(a)) {
    // CurveCrossings wants the curve second, so the call is turned round and each pair of
    // parameters swapped to keep T1 on a.
    found = CurveCrossings(b, a);
    for (auto& x : found)
      std::swap(x.T1, x.T2);
  }
  // Found stays false if there is no crossing. On equal T1 the earlier entry is kept.
  TSegmentCrossing first;
  for (const auto& x : found)
    if (!first.Found || x.T1 < first.T1)
      first = x;
  return first;
}

} // namespace

// The end is left out because the next segment writes it as its own start. An implied start is
// left out as well: it follows from the off-curve points on both sides, and writing it would turn
// it into a real on-curve point.
void TContourFixCorners::Append(const TContourSegment& s) {
  if (!(s.SegmentType == stQuadratic && s.FirstPointVirtual()))
    Contour->AddNewCoordinatePoint(s.Point1(), true, {});
  if (s.SegmentType == stQuadratic)
    Contour->AddNewCoordinatePoint(s.Point2(), false, {});
  else if (s.SegmentType == stCubic) {
    Contour->AddNewCoordinatePoint(s.Point2(), false, {});
    Contour->AddNewCoordinatePoint(s.Point3(), false, {});
  }
}

// Looks for an edge that ends at a ttpfCustom point without starting at one, followed by a bevel
// that also ends at such a point. If the edge and the bevel's successor cross, both are cut at the
// crossing and the bevel disappears. In all other cases the segment is copied unchanged.
void TContourFixCorners::Process(const TContourSegment& s) {
  if (SkipCount > 0) {
    --SkipCount;
    return;
  }
  if (s.FlagsLast.Contains(ttpfCustom) && !s.FlagsFirst.Contains(ttpfCustom)) {
    const TContourSegment bevel = s.GetNextSegment();
    const TContourSegment partner = bevel.GetNextSegment();
    // Only an edge that this walk has still to reach can be cut.
    const bool ahead = bevel.FirstIndex > s.FirstIndex && partner.FirstIndex > bevel.FirstIndex;
    const TSegmentCrossing x = ahead && bevel.FlagsLast.Contains(ttpfCustom) ? FirstCrossing(s, partner)
                                                                             : TSegmentCrossing{};
    if (x.Found) {
      switch (s.SegmentType) {
      case stQuadratic: {
        // Only the start and control point of the part before T1 are used. Its end is the crossing
        // itself, added once below for both edges, so the two parts meet in exactly one point.
        const TQuadraticSplit h = QuadraticSplit(s.ToBezierRecQuadratic(), x.T1);
        if (!s.FirstPointVirtual())
          Contour->AddNewCoordinatePoint(h[0], true, {});
        Contour->AddNewCoordinatePoint(h[1], false, {});
        break;
      }
      case stCubic: {
        const TCubicSplit h = CubicSplit(s.ToBezierRecCubic(), x.T1);
        Contour->AddNewCoordinatePoint(h[0], true, {});
        Contour->AddNewCoordinatePoint(h[1], false, {});
        Contour->AddNewCoordinatePoint(h[2], false, {});
        break;
      }
      default: Contour->AddNewCoordinatePoint(s.Point1(), true, {}); break;
      }
      Contour->AddNewCoordinatePoint(x.Point, true, {});
      // The partner keeps its part after T2, so only the control points of that second part are
      // added. A line partner needs none, and its end comes with the segment after it.
      if (partner.SegmentType == stQuadratic) {
        Contour->AddNewCoordinatePoint(QuadraticSplit(partner.ToBezierRecQuadratic(), x.T2)[3], false, {});
      } else if (partner.SegmentType == stCubic) {
        const TCubicSplit h = CubicSplit(partner.ToBezierRecCubic(), x.T2);
        Contour->AddNewCoordinatePoint(h[4], false, {});
        Contour->AddNewCoordinatePoint(h[5], false, {});
      }
      // The bevel and the partner are dealt with by now, so the next two calls must do nothing;
      // otherwise their points would be added again.
      SkipCount = 2;
      return;
    }
  }
  Append(s);
}

// --- Suspicious points ----------------------------------------------------------------------

void TContourIterationCheckRedundantPointsCubic::SetSuspiciousPoint(int32_t aIndex) {
  ++SuspiciousPointCount;
  if (SuspiciousPoints)
    SuspiciousPoints->AddSelection(ContourIndex, aIndex);
}

// Tells whether a line next to a curve runs back along the curve's handle. aHandleEnd is the point
// they share and aLineEnd the line's far end. With the shared point (0, 0) and the handle (100,
// 0), a far end (40, 0.1) passes the first tests, while (-40, 0) lies outside the handle's box, as
// in a smooth join. CheckLine and CheckPoint are stored even when the answer is false.
bool TContourIterationCheckRedundantPointsCubic::DoublesBack(const TContourSegment& aCurve,
                                                             const TCoordinatePoint& aLineEnd,
                                                             const TCoordinatePoint& aHandleEnd,
                                                             const TCoordinatePoint& aHandle) {
  CheckLine = {aHandleEnd, aHandle};
  CheckPoint = aLineEnd;
  ValidCheckLine = true;
  if (TIntersecting::DistancePointToLine(aLineEnd, CheckLine) > 0.2 ||
      !TIntersecting::PointInRectMargin(TIntersecting::MakeBoundingBox(aHandleEnd, aHandle), aLineEnd, 0.5))
    return false;
  TCoordinatePoint nearest;
  if (aCurve.SegmentType == stQuadratic) {
    const auto r = TIntersecting::FindNearestPointOnBezierMargin(aCurve.ToBezierRecQuadratic(), aLineEnd, 0, 1, 2, {});
    if (!r.Found)
      return false;
    nearest = r.PointOnCurve;
  } else {
    const auto r = TIntersecting::FindNearestPointOnBezierCubicMargin(aCurve.ToBezierRecCubic(), aLineEnd, 0, 1, 2, {});
    if (!r.Found)
      return false;
    nearest = r.PointOnCurve;
  }
  // The curve must pass near the far end yet leave the handle's line there. If the nearest point
  // lies on that line or at the shared end, line and curve don't form a separate fold.
  return TIntersecting::DistancePointToLine(nearest, CheckLine) > 0.001 &&
         PointDistance(nearest, aHandleEnd) > 0.001;
}

void TContourIterationCheckRedundantPointsCubic::Process(const TContourSegment& aSegment) {
  if (!IsCurve(aSegment))
    return;
  // Works on a copy, so the walk's own segment stays unrounded. The neighbours are rounded the
  // same way, so that shared points still match.
  auto rounded = [&](TContourSegment s) {
    if (PointsRounded)
      s.RoundAll();
    return s;
  };
  const TContourSegment s = rounded(aSegment);
  const bool cubic = s.SegmentType == stCubic;
  const TCoordinatePoint start = s.Point1(), end = s.LastPoint();
  const double chord = PointDistance(start, end);
  // Finds a control point that lies along the chord but beyond one of its ends. For a chord from
  // (0, 0) to (100, 0), the control point (120, 0) is 120 from the start, more than 100.5, and is
  // reported; (80, 0) is not.
  auto overshoots = [&](const TCoordinatePoint& c) {
    return TIntersecting::DistancePointToLine(c, {start, end}) <= 0.5 &&
           chord + 0.5 < std::max(PointDistance(c, start), PointDistance(c, end));
  };
  if (overshoots(s.Point2()))
    SetSuspiciousPoint(s.OffsetFromFirstIndex(1));
  if (cubic && overshoots(s.Point3()))
    SetSuspiciousPoint(s.OffsetFromFirstIndex(2));
  const TContourSegment before = rounded(aSegment.GetPrevSegment());
  // A line without length is left out: its far end is the shared point itself, which would pass
  // the distance and box tests without any fold.
  if (before.SegmentType == stLine && !SamePoint(before.Point1(), before.Point2()) &&
      DoublesBack(s, before.Point1(), start, s.Point2()))
    SetSuspiciousPoint(before.FirstIndex);
  const TContourSegment after = rounded(aSegment.GetNextSegment());
  if (after.SegmentType == stLine && !SamePoint(after.Point1(), after.Point2()) &&
      DoublesBack(s, after.Point2(), end, s.PointBeforeLast()))
    SetSuspiciousPoint(s.OffsetFromFirstIndex(cubic ? 2 : 1));
}

// --- Direction and length ---------------------------------------------------------------------

void TContourIterationContourDirection::AddAngle(double aAngle) {
  if (Done)
    return;
  if (FirstAngle) {
    FirstAngle = false;
  } else {
    // Brings the turn into the range above -180 up to 180, so the short way round is counted: from
    // 170 to -170 the difference -340 becomes 20.
    double delta = aAngle - PreviousAngle;
    if (delta > 180)
      delta -= 360;
    else if (delta <= -180)
      delta += 360;
    // A turn of nearly 180 degrees is a reversal whose direction can't be told, so it adds
    // nothing. The new angle still becomes the reference for the next turn.
    if (std::fabs(delta) < 179.95)
      ContourAngle += delta;
  }
  PreviousAngle = aAngle;
  // LastAngle has to be set before the closing angle is passed in: that angle is still counted,
  // and later calls are ignored.
  if (LastAngle)
    Done = true;
}

void TContourIterationContourLength::Process(const TContourSegment& s) {
  switch (s.SegmentType) {
  case stLine: ContourLength += PointDistance(s.Point1(), s.Point2()); break;
  case stQuadratic: ContourLength += QuadraticLength(s.ToBezierRecQuadratic()); break;
  case stCubic: ContourLength += CubicLength(s.ToBezierRecCubic()); break;
  default: break;
  }
}

// --- Extremes --------------------------------------------------------------------------------

void TContourIterationExtremes::AddToExtremeList(const TCoordinatePoint& aPoint) {
  ++ExtremesCount;
  if (ExtremePoints)
    ExtremePoints->AddCoordinateUnique(aPoint);
}

// Without PerformMethod the walk only reports extremes and leaves Contour untouched.
void TContourIterationExtremes::PerformAddToContour(const TCoordinatePoint& aPoint, bool OnCurve) {
  if (!PerformMethod)
    return;
  // A piece that ends at an implied point adds it, and the next segment
  // starts there: one on-curve point is enough.
  if (OnCurve && Contour->Count() > 0 && Contour->Last()->OnCurve && SamePoint(Contour->Last()->Coordinate, aPoint))
    return;
  Contour->AddNewCoordinatePoint(aPoint, OnCurve, {});
}

bool TContourIterationExtremes::Outside(const TCoordinatePoint& aPoint) const {
  return !TIntersecting::PointInRect(BoundingBox, aPoint);
}

// Checks for an extreme exactly at an implied start, where two quadratics meet. Both control
// points must share the start's X, or its Y, and both far ends must lie on the same side. For
// start (0, 0), controls (0, -5) and (0, 5) and far ends at X = 10, the product 10 * 10 is
// positive, so it is an extreme; with one far end at X = -10 the outline passes straight through.
bool TContourIterationExtremes::ImpliedStartIsExtreme(const TContourSegment& s) {
  if (!s.FirstPointVirtual() || !(Local || Outside(s.Point1())))
    return false;
  const TContourSegment prev = s.GetPrevSegment();
  if (prev.SegmentType == stUndefined)
    return false;
  // With Round set, positions are compared in whole units, so 9.9 and 10.2 count as the same
  // coordinate.
  auto v = [this](double x) { return Round ? double(RoundToInt(x)) : x; };
  const TCoordinatePoint p1 = s.Point1(), p2 = s.Point2(), p3 = s.LastPoint();
  const TCoordinatePoint q1 = prev.Point1(), q2 = prev.Point2();
  const bool horizontal = v(p1.X) == v(p2.X) && v(p1.X) == v(q2.X) && (v(p3.X) - v(p1.X)) * (v(q1.X) - v(p1.X)) > 0;
  const bool vertical = v(p1.Y) == v(p2.Y) && v(p1.Y) == v(q2.Y) && (v(p3.Y) - v(p1.Y)) * (v(q1.Y) - v(p1.Y)) > 0;
  if (!horizontal && !vertical)
    return false;
  AddToExtremeList(p1);
  return true;
}

void TContourIterationExtremes::Process(const TContourSegment& s) {
  switch (s.SegmentType) {
  case stPoint:
  case stLine: PerformAddToContour(s.Point1(), true); return;
  case stQuadratic:
  case stCubic: break;
  default: return;
  }
  const bool cubic = s.SegmentType == stCubic;
  const bool startExtreme = !cubic && ImpliedStartIsExtreme(s);
  TExtremes extremes;
  if (cubic)
    TIntersecting::CalcExtremesCubic(extremes, s.Point1(), s.Point2(), s.Point3(), s.Point4());
  else
    TIntersecting::CalcExtremesQuadratic(extremes, s.ToBezierRecQuadratic());
  // A curve that needs no split is copied. Its implied start stays implied unless it is itself an
  // extreme, in which case it becomes a real on-curve point.
  if (extremes.empty()) {
    if (!s.FirstPointVirtual() || startExtreme)
      PerformAddToContour(s.Point1(), true);
    PerformAddToContour(s.Point2(), false);
    if (cubic)
      PerformAddToContour(s.Point3(), false);
    return;
  }
  // The added 1 closes the last piece. Extremes at 0.3 and 0.7 give the pieces 0 to 0.3, 0.3 to
  // 0.7 and 0.7 to 1, which relies on the list being in ascending order.
  extremes.push_back(1);
  double from = 0;
  for (size_t i = 0; i < extremes.size(); ++i) {
    const double t = extremes[i];
    const bool last = i + 1 == extremes.size();
    // Unless Local is set, an extreme inside BoundingBox is passed over. As from is not moved, the
    // next piece takes in the skipped stretch: without 0.3, the first piece runs from 0 to 0.7.
    if (!last && !Local) {
      const TCoordinatePoint p = cubic ? CubicPoint(s.ToBezierRecCubic(), t) : QuadraticPoint(s.ToBezierRecQuadratic(), t);
      if (!Outside(p))
        continue;
    }
    TCoordinatePoint start, end;
    if (cubic) {
      const TBezierCubic piece = CubicSubCurve(s.fPoint1, s.fPoint2, s.fPoint3, s.fPoint4, t, from);
      start = piece.PointA, end = piece.PointD;
      const bool allSame = SamePoint(piece.PointA, piece.PointB) && SamePoint(piece.PointA, piece.PointC) &&
                           SamePoint(piece.PointA, piece.PointD);
      auto atEnd = [&](const TCoordinatePoint& c) { return SamePoint(c, piece.PointA) || SamePoint(c, piece.PointD); };
      if (!allSame) {
        PerformAddToContour(piece.PointA, true);
        // If both handles coincide with the piece's ends, the piece is straight, and its start
        // alone is enough to make a line.
        if (!(atEnd(piece.PointB) && atEnd(piece.PointC))) {
          PerformAddToContour(piece.PointB, false);
          PerformAddToContour(piece.PointC, false);
        }
      }
    } else {
      const TBezierQuadratic piece = QuadraticSubCurve(s.fPoint1, s.fPoint2, s.fPoint3, t, from);
      start = piece.PointA, end = piece.PointC;
      const bool allSame = SamePoint(piece.PointA, piece.PointB) && SamePoint(piece.PointB, piece.PointC);
      if (!allSame) {
        PerformAddToContour(piece.PointA, true);
        if (!SamePoint(piece.PointB, piece.PointA) && !SamePoint(piece.PointB, piece.PointC))
          PerformAddToContour(piece.PointB, false);
      }
    }
    if (from != 0)
      AddToExtremeList(start);
    if (!last)
      AddToExtremeList(end);
    // Splitting changes the last control point, so the midpoint to the next one would no longer be
    // the old implied end. Writing the end as an on-curve point keeps the shape.
    if (last && s.LastPointVirtual())
      PerformAddToContour(end, true);
    from = t;
  }
}

// Quadratics are passed over because a parabola has no inflection. Abort ends the search at the
// first cubic that has one, and the first entry of its list is stored with the segment's index.
void TContourIterationFirstInflection::Process(const TContourSegment& s, bool& Abort) {
  if (s.SegmentType != stCubic)
    return;
  std::vector<double> list;
  if (CubicInflections(s.ToBezierRecCubic(), list)) {
    Inflection = {true, s.FirstIndex, list.front()};
    Abort = true;
  }
}

// --- Conversion ---------------------------------------------------------------------------------

namespace {

// Appends a curve segment in the target's curve kind; a segment that already
// has it is copied as it is.
void AppendCurve(TContour& aTarget, const TContourSegment& s, double aTolerance, int aPieces) {
  // Adds the start as an on-curve point even where it was implied. A positive aPieces sets the
  // number of quadratics for a cubic, while 0 leaves the number to the tolerance; other segment
  // types ignore it. An undefined segment adds nothing.
  TContour& c = aTarget;
  if (s.SegmentType == stQuadratic) {
    if (c.BezierCurve() == bcQuadraticTTF) {
      c.AddNewCoordinatePoint(s.Point1(), true, {});
      c.AddNewCoordinatePoint(s.Point2(), false, {});
    } else {
      c.AddCubicABC(QuadraticToCubic(s.Point1(), s.Point2(), s.Point3()));
    }
  } else if (s.SegmentType == stCubic) {
    if (c.BezierCurve() == bcCubicCFF)
      c.AddCubicABC(s.ToBezierRecCubic());
    else if (aPieces > 0)
      AppendCubicAsQuadraticsFixed(c, s.ToBezierRecCubic(), aPieces, aTolerance);
    else
      AppendCubicAsQuadratics(c, s.ToBezierRecCubic(), aTolerance);
  } else if (s.SegmentType == stPoint || s.SegmentType == stLine) {
    c.AddNewCoordinatePoint(s.Point1(), true, {});
  }
}

} // namespace

void TContourIterationConvertBezier::Process(const TContourSegment& s) { AppendCurve(*Contour, s, Tolerance, 0); }

// Records for each segment position the largest number of quadratics that a contour needs there.
// If one contour needs 2 and its counterpart 3, the entry becomes 3. This needs contours whose
// segments correspond in order, and Index must start from the same value for each.
void TContourIterationCompatConvertInit::Process(const TContourSegment& s) {
  const int32_t n = s.SegmentType == stCubic ? QuadraticCountForCubic(s.ToBezierRecCubic(), Tolerance) : 1;
  const size_t k = static_cast<size_t>(Index++);
  if (k >= MaxSegments->size())
    MaxSegments->resize(k + 1, 0);
  (*MaxSegments)[k] = std::max((*MaxSegments)[k], n);
}

void TContourIterationCompatConvertApply::Process(const TContourSegment& s) {
  const size_t k = static_cast<size_t>(Index++);
  // Runs after the counts of all matching contours have been gathered, so each is cut into the
  // same number of pieces. The lower limit of 1 matters: a 0 would make AppendCurve choose by
  // tolerance, and the contours could end up with different point counts.
  const int32_t pieces = k < MaxSegments->size() ? std::max(1, (*MaxSegments)[k]) : 1;
  AppendCurve(*Contour, s, Tolerance, pieces);
}

} // namespace qv::fontengine
