#pragma once
// TThreadList<T>: a list guarded by its own critical section. Changes take the
// lock themselves; reads (Count, Items, First, IndexOf, Sort) belong between
// Acquire and Release so that a caller sees one consistent list. The lock is
// recursive, so a change made while the caller holds it does not deadlock.
// Not the thread registry (qv::threading::TThreadList).
#include "foundation/utils/exceptions.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EThreadListException, Exception);

enum TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

template <class T>
class TThreadList : public TObjectEx {
  QV_OBJECT(TThreadList, EThreadListException)

public:
  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;
  ~TThreadList() override = default;

  void Acquire() { fSection.lock(); }
  bool TryAcquire() { return fSection.try_lock(); }
  void Release() { fSection.unlock(); }

  // Index of the new item.
  std::size_t Add(const T& aItem) {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    fList.push_back(aItem);
    Notify(aItem, cnAdded);
    return fList.size() - 1;
  }

  // Adds the item unless an equal one is present; true when it was added.
  bool AddUnique(const T& aItem) {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    if (std::find(fList.begin(), fList.end(), aItem) != fList.end())
      return false;
    fList.push_back(aItem);
    Notify(aItem, cnAdded);
    return true;
  }

  void Insert(std::size_t aIndex, const T& aItem) {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    if (aIndex > fList.size())
      RaiseError("Insert: Index out of bounds (%d)", {static_cast<int64_t>(aIndex)});
    fList.insert(fList.begin() + static_cast<std::ptrdiff_t>(aIndex), aItem);
    Notify(aItem, cnAdded);
  }

  // Takes the first equal item out of the list; true when one was there.
  // Observers learn that it left the list without being disposed of.
  bool Extract(const T& aItem) { return Take(aItem, cnExtracted); }

  // Removes the first equal item; true when one was there.
  bool Remove(const T& aItem) { return Take(aItem, cnRemoved); }

  void Delete(std::size_t aIndex) {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    if (aIndex >= fList.size())
      RaiseError("Delete: Index out of bounds (%d)", {static_cast<int64_t>(aIndex)});
    T item = fList[aIndex];
    fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(aIndex));
    Notify(item, cnRemoved);
  }

  void Clear() {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    std::vector<T> old;
    old.swap(fList);
    for (const T& item : old)
      Notify(item, cnRemoved);
  }

  // Between Acquire and Release.
  std::size_t Count() const { return fList.size(); }
  const T& Items(std::size_t aIndex) const {
    if (aIndex >= fList.size())
      RaiseError("Items: Index out of bounds (%d)", {static_cast<int64_t>(aIndex)});
    return fList[aIndex];
  }
  const T& First() const {
    if (fList.empty())
      RaiseError("First: List is empty");
    return fList.front();
  }
  // -1 when absent.
  std::ptrdiff_t IndexOf(const T& aItem) const {
    auto it = std::find(fList.begin(), fList.end(), aItem);
    return it == fList.end() ? -1 : it - fList.begin();
  }
  void Sort(const std::function<bool(const T&, const T&)>& aLess = std::less<T>()) {
    std::sort(fList.begin(), fList.end(), aLess);
  }

protected:
  // Called under the lock on every change.
  virtual void Notify(const T& /*aItem*/, TCollectionNotification /*aAction*/) {}

private:
  bool Take(const T& aItem, TCollectionNotification aAction) {
    std::lock_guard<std::recursive_mutex> guard(fSection);
    auto it = std::find(fList.begin(), fList.end(), aItem);
    if (it == fList.end())
      return false;
    T item = *it;
    fList.erase(it);
    Notify(item, aAction);
    return true;
  }

  mutable std::recursive_mutex fSection;
  std::vector<T> fList;
};

// Holds a TThreadList<T> between Acquire and Release for one scope.
template <class T>
class TThreadListLock {
public:
  explicit TThreadListLock(TThreadList<T>& aList) : fList(aList) { fList.Acquire(); }
  ~TThreadListLock() { fList.Release(); }
  TThreadListLock(const TThreadListLock&) = delete;
  TThreadListLock& operator=(const TThreadListLock&) = delete;

private:
  TThreadList<T>& fList;
};

} // namespace qv
