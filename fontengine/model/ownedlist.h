#pragma once
// An owning list of engine objects: freeing the list frees its items; an
// index outside it is the list's index error.
#include "fontengine/base/lists.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

template <class T>
class TOwnedList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  T& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  void Clear() { fItems.clear(); }
  T& Add(std::unique_ptr<T> aItem) {
    fItems.push_back(std::move(aItem));
    return *fItems.back();
  }
  // A new item, default-constructed, appended.
  T& Add() { return Add(std::make_unique<T>()); }
  void Delete(int32_t aIndex) {
    Items(aIndex);
    fItems.erase(fItems.begin() + aIndex);
  }

protected:
  std::vector<std::unique_ptr<T>> fItems;
};

// An editor selection exchanged as item positions (the items are numbered
// by position): with aToList written to the list, else taken from it, every
// position checked before any flag changes. aSelected gives an item's flag.
template <class T, class F>
void SyncSelectionOf(const std::vector<std::unique_ptr<T>>& aItems, TIntegerList& aSelection, bool aToList,
                     F aSelected) {
  if (aToList) {
    aSelection.Clear();
    for (size_t i = 0; i < aItems.size(); ++i)
      if (aSelected(*aItems[i]))
        aSelection.Add(static_cast<int32_t>(i));
    return;
  }
  for (int32_t index : aSelection.Values())
    OwnedItemAt(aItems, index);
  for (const auto& item : aItems)
    aSelected(*item) = false;
  for (int32_t index : aSelection.Values())
    aSelected(OwnedItemAt(aItems, index)) = true;
}

} // namespace qv::fontengine
