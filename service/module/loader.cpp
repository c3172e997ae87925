#include "service/module/loader.h"

#include <dlfcn.h>

namespace qv::detail {

void* OpenModule(const std::string& aPath, std::string& aError) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so a
  // copy linked elsewhere into the process is never mixed with this one.
  void* handle = dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    aError = text ? text : "unknown error";
  }
  return handle;
}

void CloseModule(void* aHandle) {
  if (aHandle)
    dlclose(aHandle);
}

void* ModuleSymbol(void* aHandle, const char* aName) {
  if (!aHandle)
    return nullptr;
  return dlsym(aHandle, aName);
}

} // namespace qv::detail
