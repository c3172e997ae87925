/*
 * Runs one boolean or cutting operation on contours and appends the results to OutlineContours.
 * Each operation strips redundant points from the source, copies its contours into a
 * TContourMSIList, lets the list compute, and passes the new contours through Append. The clock
 * starts in the constructor, so time spent before the operation is called already counts against
 * the limit.
 */
#include "fontengine/geometry/contourmsimanager.h"

namespace qv::fontengine {

TContourMSIManager::TContourMSIManager(TBezierCurve aBezierCurve, uint64_t aTimeout)
    : fClock(aTimeout), fBezierCurve(aBezierCurve) {}

void TContourMSIManager::Append(std::vector<std::unique_ptr<TContour>> aContours) {
  for (auto& c : aContours) {
    c->RemoveRedundantPoints(false, false, 0, 0);
    if (c->Count() >= 3)
      OutlineContours.Add(std::move(c));
  }
}

bool TContourMSIManager::OverlapAdd(TOutlineContours& aSource, TMSIOperation aOperation) {
  if (aSource.Count() == 0)
    return false;
  fClock.Check();
  aSource.RemoveRedundantPoints(false, false, 0, 0);
  // The list starts a clock of its own with the same limit; fClock is passed as well because it
  // has been running since construction.
  TContourMSIList list(fClock.Limit(), &fClock);
  for (int32_t i = 0; i < aSource.Count(); ++i)
    if (aSource[i]->Count() > 0)
      list.Add(*aSource[i]);
  Append(list.Combine(aOperation));
  return true;
}

bool TContourMSIManager::Cut(const std::vector<TContour*>& aContours, const TLineDouble& aCutLine) {
  fClock.Check();
  TContourMSIList list(fClock.Limit(), &fClock);
  for (TContour* c : aContours)
    list.Add(*c);
  std::vector<std::unique_ptr<TContour>> pieces;
  const bool crossed = list.PerformCutThroughContours(aCutLine, pieces);
  Append(std::move(pieces));
  return crossed;
}

bool TContourMSIManager::CutThroughContour(TContour& aSource, const TLineDouble& aCutLine) {
  if (aSource.Count() < 2)
    return false;
  aSource.RemoveRedundantPoints(false, false, 0, 0);
  if (aSource.Count() < 2)
    return false;
  return Cut({&aSource}, aCutLine);
}

bool TContourMSIManager::CutThroughContours(TOutlineContours& aSource, const TLineDouble& aCutLine) {
  if (aSource.Count() == 0)
    return false;
  aSource.RemoveRedundantPoints(false, false, 0, 0);
  std::vector<TContour*> contours;
  for (int32_t i = 0; i < aSource.Count(); ++i)
    if (aSource[i]->Count() > 0)
      contours.push_back(aSource[i]);
  return Cut(contours, aCutLine);
}

} // namespace qv::fontengine
