#pragma once
// Reference-counted base of the request objects that pass from a pipe node
// into a module's job pool and are worked on by several threads: holders add
// a reference, release it when done, and the last release frees the object.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace qv {

class TManagedResource : public TObjectEx {
public:
  // Starts with one reference, owned by the creator.
  TManagedResource() = default;
  // Freeing directly while references are held is a mistake that is only
  // reported to the log hook; holders must release instead.
  ~TManagedResource() override;
  TManagedResource(const TManagedResource&) = delete;
  TManagedResource& operator=(const TManagedResource&) = delete;

  int32_t _AddRef();
  // The caller whose release took the count to 0 frees the object.
  int32_t _Release();
  int32_t RefCount() const { return fRefCount.load(); }

  // Disposes of an object whose count reached zero.
  static void ManageObject(TManagedResource* aObject);

private:
  std::atomic<int32_t> fRefCount{1};
};

// Holds one reference on a managed resource for a scope: Adopt takes over a
// reference the caller has (as from creation), Share adds one; the holder
// releases its reference when it goes.
template <class T>
class TManagedRef {
public:
  TManagedRef() = default;
  static TManagedRef Adopt(T* aObject) { return TManagedRef(aObject); }
  static TManagedRef Share(T* aObject) {
    if (aObject)
      aObject->_AddRef();
    return TManagedRef(aObject);
  }
  TManagedRef(const TManagedRef& aOther) : fObject(aOther.fObject) {
    if (fObject)
      fObject->_AddRef();
  }
  TManagedRef(TManagedRef&& aOther) noexcept : fObject(std::exchange(aOther.fObject, nullptr)) {}
  TManagedRef& operator=(TManagedRef aOther) noexcept {
    std::swap(fObject, aOther.fObject);
    return *this;
  }
  ~TManagedRef() { Reset(); }

  void Reset() {
    if (T* object = std::exchange(fObject, nullptr))
      object->_Release();
  }
  T* Get() const { return fObject; }
  T* operator->() const { return fObject; }
  T& operator*() const { return *fObject; }
  explicit operator bool() const { return fObject != nullptr; }

private:
  explicit TManagedRef(T* aObject) : fObject(aObject) {}
  T* fObject = nullptr;
};

} // namespace qv
