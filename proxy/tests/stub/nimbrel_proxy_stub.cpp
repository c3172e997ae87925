// A stand-in of the client library for the proxy's failure cases: every
// export forwards to the real library named by QV_REAL_NIMBREL; variables of
// the environment change single answers:
//   QV_STUB_GETCLIENT_RESULT=<n>  GetClientInterface answers n, no client
//   QV_STUB_CONNECT_RESULT=<n>    IConnect answers n without connecting
//   QV_STUB_WITHOUT_UNCLOCATOR=1  the client serves no UNC locator
//   QV_STUB_THROW_ONCE=1          the next GetClientInterface raises (once)
#include "clientlib/fontlib/interfaces.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

using namespace qv::fontlib;

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* Real(const char* aName) {
  static void* handle = [] {
    const char* path = std::getenv("QV_REAL_NIMBREL");
    return path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  return handle != nullptr ? ::dlsym(handle, aName) : nullptr;
}

template <class F>
F RealExport(const char* aName) {
  return reinterpret_cast<F>(Real(aName));
}

const char* Env(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != 0 ? value : nullptr;
}

class Wrapped final : public IQVLMXClient {
public:
  explicit Wrapped(IQVLMXClient* aReal) : fReal(aReal) {}
  std::int32_t QueryInterface(const TGUID& aIID, void** aObj) override { return fReal->QueryInterface(aIID, aObj); }
  std::int32_t _AddRef() override { return ++fRefs; }
  std::int32_t _Release() override {
    const std::int32_t refs = --fRefs;
    if (refs == 0) {
      fReal->_Release();
      delete this;
    }
    return refs;
  }
  std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) override {
    if (aFeature == kFeatureUNCLocator && Env("QV_STUB_WITHOUT_UNCLOCATOR")) {
      *aIntf = nullptr;
      return 0;
    }
    return fReal->IGetInterface(aFeature, aIntf);
  }
  std::int32_t IHasInterface(TGUID aFeature) override { return fReal->IHasInterface(aFeature); }
  std::int32_t IConnect() override {
    if (const char* result = Env("QV_STUB_CONNECT_RESULT"))
      return std::atoi(result);
    return fReal->IConnect();
  }
  std::int32_t IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) override {
    return fReal->IDisconnect(aMethod, aUserData);
  }
  void IForceCrash() override { fReal->IForceCrash(); }

private:
  IQVLMXClient* fReal;
  std::atomic<std::int32_t> fRefs{1};
};

} // namespace

STUB_EXPORT std::int32_t GetClientInterface(const TQVLMXAppInfo* aAppInfo, IFontLibClient* aClient,
                                            IQVLMXClient** aIntf) {
  if (Env("QV_STUB_THROW_ONCE")) {
    ::unsetenv("QV_STUB_THROW_ONCE");
    throw std::runtime_error("injected failure");
  }
  if (const char* result = Env("QV_STUB_GETCLIENT_RESULT")) {
    *aIntf = nullptr;
    return std::atoi(result);
  }
  auto real = RealExport<TGetClientInterface>("GetClientInterface");
  if (real == nullptr)
    return kClientCreateFailed;
  const std::int32_t result = real(aAppInfo, aClient, aIntf);
  if (result == kClientCreated && *aIntf != nullptr)
    *aIntf = new Wrapped(*aIntf);
  return result;
}
STUB_EXPORT void FinalizeLibrary() {
  if (auto real = RealExport<TFinalizeLibrary>("FinalizeLibrary"))
    real();
}
STUB_EXPORT bool IsServiceInstalled() {
  auto real = RealExport<TIsServiceInstalled>("IsServiceInstalled");
  return real != nullptr && real();
}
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
