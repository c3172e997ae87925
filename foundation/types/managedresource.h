#pragma once
// Reference-counted base of the request objects that pass from a pipe node
// into a module's job pool and are worked on by several threads: holders add
// a reference, release it when done, and the last release frees the object.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>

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

} // namespace qv
