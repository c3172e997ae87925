/*
 * Tries for the mutex once on construction and releases it on destruction only if it was acquired.
 */
#include "configutil/lmxcpl/mutex.h"

namespace qv::lmxcpl {

TMutexInstance::TMutexInstance() : TNamedMutex(kUtilityMutexName) { TryAcquire(); }

TMutexInstance::~TMutexInstance() {
  if (CallerAcquired())
    Release();
}

} // namespace qv::lmxcpl
