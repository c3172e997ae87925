/*
 * Counts references atomically and deletes the object in the release that brings the count to 0.
 */
#include "foundation/types/managedresource.h"

namespace qv {

TManagedResource::~TManagedResource() {
  LogTagged(fRefCount.load() == 0, "Do not free Managed resources yourself, use _Release instead");
}

int32_t TManagedResource::_AddRef() { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TManagedResource::_Release() {
  // Acquire-release so the freeing thread sees every holder's writes.
  const int32_t count = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0)
    ManageObject(this);
  // Only the local count is used here, because the object may already be deleted.
  return count;
}

void TManagedResource::ManageObject(TManagedResource* aObject) { delete aObject; }

} // namespace qv
