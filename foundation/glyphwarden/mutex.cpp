/*
 * Tries for the mutex at construction and releases it at destruction only if it was acquired.
 */
#include "foundation/glyphwarden/mutex.h"

namespace qv {

TMutexInstance::TMutexInstance() : TNamedMutex(kAppMutexName) { TryAcquire(); }

TMutexInstance::~TMutexInstance() {
  if (CallerAcquired())
    Release();
}

} // namespace qv
