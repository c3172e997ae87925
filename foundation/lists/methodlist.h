#pragma once
// Lists of bound event handlers for fan-out. A handler is a TMethod: an
// object and one of its member functions, compared by both, so the same
// handler can be found and removed again. TThreadSafeMethodList holds its
// lock while a caller walks it (Acquire/Release); Add, Remove and Delete
// take it themselves.
#include "foundation/threading/synchronisation.h"
#include "foundation/utils/exceptions.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace qv {

template <class... Args>
struct TMethod {
  using TCode = void (*)(void* aObject, Args... aArgs);
  TCode Code = nullptr;
  void* Data = nullptr;

  // The handler that calls aObject->*Method.
  template <auto Method, class C>
  static TMethod Of(C* aObject) {
    return {[](void* aSelf, Args... aArgs) { (static_cast<C*>(aSelf)->*Method)(aArgs...); }, aObject};
  }

  void operator()(Args... aArgs) const { Code(Data, aArgs...); }
  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TMethod&) const = default;
};

template <class T>
class TMethodList : public TObjectEx {
public:
  using ExceptionClass = Exception;
  using TInternalMethodList = std::vector<T>;

  TMethodList() = default;
  ~TMethodList() override = default;
  TMethodList(const TMethodList&) = delete;
  TMethodList& operator=(const TMethodList&) = delete;

  virtual T GetItem(std::size_t aIndex) const {
    Check(aIndex);
    return fList[aIndex];
  }
  virtual void SetItem(std::size_t aIndex, const T& aValue) {
    Check(aIndex);
    fList[aIndex] = aValue;
  }
  // The same handler may be added twice; it is then called twice.
  virtual std::ptrdiff_t Add(const T& aItem) {
    fList.push_back(aItem);
    return static_cast<std::ptrdiff_t>(fList.size()) - 1;
  }
  // Removes the first equal entry; its index, or -1 when none.
  virtual std::ptrdiff_t Remove(const T& aItem) {
    std::ptrdiff_t index = IndexOf(aItem);
    if (index >= 0)
      Delete(static_cast<std::size_t>(index));
    return index;
  }
  virtual std::ptrdiff_t IndexOf(const T& aItem) const {
    for (std::size_t i = 0; i < fList.size(); ++i)
      if (fList[i] == aItem)
        return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  virtual void Delete(std::size_t aIndex) {
    Check(aIndex);
    fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(aIndex));
  }
  std::size_t Count() const { return fList.size(); }

private:
  void Check(std::size_t aIndex) const {
    if (aIndex >= fList.size())
      throw EArgumentOutOfRangeException("Argument out of range");
  }

  TInternalMethodList fList;
};

template <class T>
class TThreadSafeMethodList : public TMethodList<T> {
public:
  std::ptrdiff_t Add(const T& aItem) override {
    std::lock_guard guard(fLock);
    return TMethodList<T>::Add(aItem);
  }
  std::ptrdiff_t Remove(const T& aItem) override {
    std::lock_guard guard(fLock);
    return TMethodList<T>::Remove(aItem);
  }
  void Delete(std::size_t aIndex) override {
    std::lock_guard guard(fLock);
    TMethodList<T>::Delete(aIndex);
  }

  void Acquire() { fLock.Acquire(); }
  void Release() { fLock.Release(); }
  bool TryAcquire() { return fLock.TryAcquire(); }

  // Calls every handler in order under the lock; the count is read once.
  // A raising handler ends the walk and the lock is released.
  template <class... CallArgs>
  void Broadcast(CallArgs&&... aArgs) {
    std::lock_guard guard(fLock);
    const std::size_t count = this->Count();
    for (std::size_t i = 0; i < count; ++i)
      this->GetItem(i)(aArgs...);
  }

private:
  TCriticalSection fLock;
};

} // namespace qv
