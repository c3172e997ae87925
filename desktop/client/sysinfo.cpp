/*
 * Creates a module by calling the function in its class reference.
 */
#include "desktop/client/sysinfo.h"

namespace qv::desktop {

std::unique_ptr<TSystemInfoModule> TSystemInfoFactory::DoCreateInstance(TSystemInfoModuleClassRef aClass) {
  return aClass->Create();
}

} // namespace qv::desktop
