#pragma once
// Which contour lies inside or crosses which: the pairs that order contours
// for SVG output and judge contour directions.
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TContour;

// cmInside: Contour1 lies inside Contour2. The others: the two cross, decided
// by their directions (cmThroughDir), undecided (cmThroughMaybe), or
// undecided and confirmed by another containment (cmThroughFine).
enum TContourMatch : uint8_t { cmInside, cmThroughDir, cmThroughMaybe, cmThroughFine };

class TContourPair {
public:
  TContourPair(const TContour* aContour1, const TContour* aContour2, TContourMatch aContourMatch)
      : fContour1(aContour1), fContour2(aContour2), fContourMatch(aContourMatch) {}

  const TContour* Contour1() const { return fContour1; }
  const TContour* Contour2() const { return fContour2; }
  TContourMatch ContourMatch() const { return fContourMatch; }
  void SetContourMatch(TContourMatch aValue) { fContourMatch = aValue; }
  bool MarkedForRemoval() const { return fMarkedForRemoval; }
  void MarkForRemoval() { fMarkedForRemoval = true; }

private:
  const TContour* fContour1;
  const TContour* fContour2;
  TContourMatch fContourMatch;
  bool fMarkedForRemoval = false;
};

struct TContourPairCount {
  int32_t CountSure = 0;
  int32_t CountMaybe = 0;
};

class TContourPairs {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TContourPair& Items(int32_t aIndex) const;
  TContourPair& operator[](int32_t aIndex) const { return Items(aIndex); }

  void AddPair(const TContour* aContour1, const TContour* aContour2, TContourMatch aContourMatch);
  void Clear() { fItems.clear(); }
  TContourPairCount CountAsContour1(const TContour* aContour) const;
  bool SecondContains(const TContour* aContour) const;
  void MarkForRemovalFirstContains(const TContour* aContour);
  void RemoveMarked();
  // Crossings decided by direction stay so only while some containment is
  // known; an undecided crossing confirmed by a containment becomes fine.
  void FixCertains();

private:
  std::vector<std::unique_ptr<TContourPair>> fItems;
};

} // namespace qv::fontengine
