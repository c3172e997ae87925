#include "fontengine/geometry/contourwalks.h"

#include "fontengine/geometry/coordinatelist.h"
#include "fontengine/geometry/intersecting.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

// --- Path text -------------------------------------------------------------------------------

namespace {

// Whole units for the text; coordinates beyond any font's range (or not
// numbers at all) are held to the 32-bit range so that differences stay exact.
int64_t TextUnits(double v) {
  if (!(std::fabs(v) < 2147483647.0))
    return std::isnan(v) ? 0 : (v < 0 ? -2147483647 : 2147483647);
  return RoundToInt(v);
}

// A number follows its command letter directly; later numbers get a
// separating space unless their minus sign separates them.
void AppendNumber(std::string& aPath, const std::string& aText, bool aFirst) {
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
    const bool repeat = aSegment.SegmentType == PreviousSegmentType;
    if (!repeat)
      Path += letter;
    bool first = !repeat;
    for (int i = 0; i < count; ++i) {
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
  aBox = aCount == 0 ? aSegmentBox : UnionDoubleRect(aBox, aSegmentBox);
  ++aCount;
}

} // namespace

void TContourIterationBounding::Process(const TContourSegment& s) {
  AddBox(BoundingBox, SegmentCount, SegmentBox(s.SegmentType, s.fPoint1, s.fPoint2, s.fPoint3, s.fPoint4));
}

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

TPointLocation TContourIterationPointInContour::Location(const TCoordinatePoint& aPoint) const {
  if (SameValueFine(aPoint.Y, Point.Y))
    return plSame;
  return Point.Y < aPoint.Y ? plAbove : plBelow;
}

void TContourIterationPointOnOutline::Test(const TContourSegment& s, bool& Abort) {
  switch (s.SegmentType) {
  case stPoint: Found = PointDistance(s.Point1(), Point) <= Margin; break;
  case stLine: Found = TIntersecting::FindNearestPointOnLine(s.ToLine(), Point, Margin, {}).Found; break;
  case stQuadratic:
    Found = TIntersecting::FindNearestPointOnBezierMargin(s.ToBezierRecQuadratic(), Point, 0, 1, Margin, {}).Found;
    break;
  case stCubic:
    Found = TIntersecting::FindNearestPointOnBezierCubicMargin(s.ToBezierRecCubic(), Point, 0, 1, Margin, {}).Found;
    break;
  default: break;
  }
  Abort = Found;
}

// --- Direction and length ---------------------------------------------------------------------

void TContourIterationContourDirection::AddAngle(double aAngle) {
  if (Done)
    return;
  if (FirstAngle) {
    FirstAngle = false;
  } else {
    double delta = aAngle - PreviousAngle;
    if (delta > 180)
      delta -= 360;
    else if (delta <= -180)
      delta += 360;
    if (std::fabs(delta) < 179.95)
      ContourAngle += delta;
  }
  PreviousAngle = aAngle;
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

bool TContourIterationExtremes::ImpliedStartIsExtreme(const TContourSegment& s) {
  if (!s.FirstPointVirtual() || !(Local || Outside(s.Point1())))
    return false;
  const TContourSegment prev = s.GetPrevSegment();
  if (prev.SegmentType == stUndefined)
    return false;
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
  if (extremes.empty()) {
    if (!s.FirstPointVirtual() || startExtreme)
      PerformAddToContour(s.Point1(), true);
    PerformAddToContour(s.Point2(), false);
    if (cubic)
      PerformAddToContour(s.Point3(), false);
    return;
  }
  extremes.push_back(1);
  double from = 0;
  for (size_t i = 0; i < extremes.size(); ++i) {
    const double t = extremes[i];
    const bool last = i + 1 == extremes.size();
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
    if (last && s.LastPointVirtual())
      PerformAddToContour(end, true);
    from = t;
  }
}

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

void TContourIterationCompatConvertInit::Process(const TContourSegment& s) {
  const int32_t n = s.SegmentType == stCubic ? QuadraticCountForCubic(s.ToBezierRecCubic(), Tolerance) : 1;
  const size_t k = static_cast<size_t>(Index++);
  if (k >= MaxSegments->size())
    MaxSegments->resize(k + 1, 0);
  (*MaxSegments)[k] = std::max((*MaxSegments)[k], n);
}

void TContourIterationCompatConvertApply::Process(const TContourSegment& s) {
  const size_t k = static_cast<size_t>(Index++);
  const int32_t pieces = k < MaxSegments->size() ? std::max(1, (*MaxSegments)[k]) : 1;
  AppendCurve(*Contour, s, Tolerance, pieces);
}

} // namespace qv::fontengine
