#pragma once
// Boolean operations on the closed contours of one glyph layer: union (also
// overlap removal), intersection and exclusion, and cutting contours along a
// straight line. A manager serves one operation: create it (its run-time
// clock starts), call one operation, read OutlineContours, free it. The
// work is done on private copies (fontengine/geometry/contourmsi.h); the
// errors are the fixed texts declared there, raised as Exception.
#include "fontengine/base/types.h"
#include "fontengine/geometry/contourmsi.h"
#include "fontengine/geometry/outlinecontours.h"

#include <cstdint>

namespace qv::fontengine {

class TContourMSIManager {
public:
  // aTimeout in ms, 1..4999; 0 and 5000 or more give 5000.
  TContourMSIManager(TBezierCurve aBezierCurve, uint64_t aTimeout);

  // The results; every operation appends to it.
  TOutlineContours OutlineContours;

  uint64_t Timeout() const { return fClock.Limit(); }
  TBezierCurve BezierCurve() const { return fBezierCurve; }

  // Runs the operation over all contours of aSource together. The
  // redundant points of aSource's contours are removed first (the caller's
  // contours change). False for an empty source.
  bool OverlapAdd(TOutlineContours& aSource, TMSIOperation aOperation);
  // False when the contour has fewer than 2 points (before or after its
  // redundant points are removed).
  bool CutThroughContour(TContour& aSource, const TLineDouble& aCutLine);
  // False for an empty source; else true when the line crossed some contour.
  // Contours the line does not cross are appended whole.
  bool CutThroughContours(TOutlineContours& aSource, const TLineDouble& aCutLine);

private:
  bool Cut(const std::vector<TContour*>& aContours, const TLineDouble& aCutLine);
  // Redundant points removed, contours of fewer than 3 points dropped.
  void Append(std::vector<std::unique_ptr<TContour>> aContours);

  TMSIClock fClock;
  TBezierCurve fBezierCurve;
};

} // namespace qv::fontengine
