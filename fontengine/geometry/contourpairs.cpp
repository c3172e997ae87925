/*
 * Keeps a list of contour relations and answers counts and lookups by comparing pointers; the
 * contours are not owned. FixCertains judges by the pairs present at the time, so it belongs after
 * the last AddPair. Removal takes two steps: marked pairs still count until RemoveMarked erases
 * them.
 */
#include "fontengine/geometry/contourpairs.h"

#include "fontengine/geometry/points.h"

#include <algorithm>

namespace qv::fontengine {

TContourPair& TContourPairs::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseListIndexError();
  return *fItems[static_cast<size_t>(aIndex)];
}

void TContourPairs::AddPair(const TContour* aContour1, const TContour* aContour2, TContourMatch aContourMatch) {
  fItems.push_back(std::make_unique<TContourPair>(aContour1, aContour2, aContourMatch));
}

TContourPairCount TContourPairs::CountAsContour1(const TContour* aContour) const {
  TContourPairCount count;
  for (const auto& pair : fItems)
    if (pair->Contour1() == aContour)
      ++(pair->ContourMatch() == cmThroughMaybe ? count.CountMaybe : count.CountSure);
  return count;
}

bool TContourPairs::SecondContains(const TContour* aContour) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const auto& p) { return p->Contour2() == aContour; });
}

void TContourPairs::MarkForRemovalFirstContains(const TContour* aContour) {
  for (const auto& pair : fItems)
    if (pair->Contour1() == aContour)
      pair->MarkForRemoval();
}

void TContourPairs::RemoveMarked() {
  std::erase_if(fItems, [](const auto& p) { return p->MarkedForRemoval(); });
}

void TContourPairs::FixCertains() {
  const bool anyInside =
      std::any_of(fItems.begin(), fItems.end(), [](const auto& p) { return p->ContourMatch() == cmInside; });
  // Say A crosses B by direction, B lies inside C, and A crosses C undecided: the loops over q and
  // r turn the A-C pair into cmThroughFine. Without any cmInside pair, the A-B crossing itself
  // falls back to cmThroughMaybe.
  for (const auto& p : fItems) {
    if (p->ContourMatch() != cmThroughDir)
      continue;
    p->SetContourMatch(anyInside ? cmThroughDir : cmThroughMaybe);
    for (const auto& q : fItems) {
      if (q->ContourMatch() != cmInside || q->Contour1() != p->Contour2())
        continue;
      for (const auto& r : fItems)
        if (r->ContourMatch() == cmThroughMaybe && r->Contour1() == p->Contour1() && r->Contour2() == q->Contour2())
          r->SetContourMatch(cmThroughFine);
    }
  }
}

} // namespace qv::fontengine
