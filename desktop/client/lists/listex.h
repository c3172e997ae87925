#pragma once
// A pointer list whose sort hands the comparison the list as well, so that a
// comparison can look at the list's own state (sort column, direction).
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class TListEx {
public:
  // Negative, zero or positive, as aItem1 sorts before, with or after aItem2.
  using TCompareEx = std::function<int(const TListEx& aList, T* aItem1, T* aItem2)>;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  T* Items(int32_t aIndex) const { return fItems.at(static_cast<size_t>(aIndex)); }
  int32_t Add(T* aItem) {
    fItems.push_back(aItem);
    return Count() - 1;
  }
  void Clear() { fItems.clear(); }

  // Quick sort with the middle item as pivot; not stable. An item compared
  // with itself counts as equal without a call.
  void SortEx(const TCompareEx& aCompareEx) {
    if (fItems.size() > 1)
      QuickSort(0, Count() - 1, aCompareEx);
  }

private:
  int Compare(const TCompareEx& aCompareEx, T* a, T* b) const { return a == b ? 0 : aCompareEx(*this, a, b); }

  void QuickSort(int32_t aLeft, int32_t aRight, const TCompareEx& aCompareEx) {
    while (aLeft < aRight) {
      int32_t i = aLeft, j = aRight;
      T* const pivot = fItems[static_cast<size_t>(aLeft + (aRight - aLeft) / 2)];
      while (i <= j) {
        while (Compare(aCompareEx, fItems[static_cast<size_t>(i)], pivot) < 0)
          ++i;
        while (Compare(aCompareEx, fItems[static_cast<size_t>(j)], pivot) > 0)
          --j;
        if (i <= j) {
          if (i != j)
            std::swap(fItems[static_cast<size_t>(i)], fItems[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      }
      // Recurse into the smaller half so that the depth stays logarithmic.
      if (j - aLeft < aRight - i) {
        if (aLeft < j)
          QuickSort(aLeft, j, aCompareEx);
        aLeft = i;
      } else {
        if (i < aRight)
          QuickSort(i, aRight, aCompareEx);
        aRight = j;
      }
    }
  }

  std::vector<T*> fItems;
};

} // namespace qv
