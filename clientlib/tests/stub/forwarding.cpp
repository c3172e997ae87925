/*
 * Looks up each export in the real library when it is called and passes the call on. If the
 * library or the export cannot be found, the questions answer false, StartProxy returns 0 and
 * FinalizeLibrary does nothing.
 */
#include "clientlib/tests/stub/forwarding.h"

#include <dlfcn.h>

#include <cstdlib>

namespace qv::fontlib::stub {

void* RealSymbol(const char* aName) {
  // Runs once, on the first lookup, and a failed load is remembered too, so the variable must be
  // set before then. RTLD_LOCAL keeps the real library's exports, which have the same names as
  // these, out of the global symbol lookup.
  static void* handle = [] {
    const char* path = std::getenv("QV_REAL_NIMBREL");
    return path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  return handle != nullptr ? ::dlsym(handle, aName) : nullptr;
}

} // namespace qv::fontlib::stub

using namespace qv::fontlib;
using qv::fontlib::stub::RealExport;

STUB_EXPORT void FinalizeLibrary() {
  if (auto real = RealExport<TFinalizeLibrary>("FinalizeLibrary"))
    real();
}
#ifndef QV_STUB_WITHOUT_IS_SERVICE_INSTALLED
STUB_EXPORT bool IsServiceInstalled() {
  auto real = RealExport<TIsServiceInstalled>("IsServiceInstalled");
  return real != nullptr && real();
}
#endif
STUB_EXPORT bool IsServiceRunning() {
  auto real = RealExport<TIsServiceRunning>("IsServiceRunning");
  return real != nullptr && real();
}
STUB_EXPORT bool IsProxyRunning() {
  auto real = RealExport<TIsProxyRunning>("IsProxyRunning");
  return real != nullptr && real();
}
STUB_EXPORT bool IsProxyConnected() {
  auto real = RealExport<TIsProxyConnected>("IsProxyConnected");
  return real != nullptr && real();
}
STUB_EXPORT std::int32_t StartProxy() {
  auto real = RealExport<TStartProxy>("StartProxy");
  return real != nullptr ? real() : 0;
}
