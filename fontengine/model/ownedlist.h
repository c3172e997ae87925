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

} // namespace qv::fontengine
