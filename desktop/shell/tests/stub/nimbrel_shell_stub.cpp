// A stand-in of the client library for the desktop program's start-up:
// every export forwards to the real library named by QV_REAL_NIMBREL.
//   QV_STUB_STARTING_FILE=<path>  while the file holds a number above 0, a
//                                 connect lowers it and answers, as the
//                                 service does while it starts, "still
//                                 starting" and then the end of the connection
//   QV_STUB_LOAD_LOG=<path>       every load of this library adds a line
#include "clientlib/fontlib/interfaces.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace qv::fontlib;

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* gReal = nullptr;

void* Real(const char* aName) {
  static const bool opened = [] {
    const char* path = std::getenv("QV_REAL_NIMBREL");
    gReal = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    return true;
  }();
  (void)opened;
  return gReal != nullptr ? ::dlsym(gReal, aName) : nullptr;
}

// The real library goes with this one, as a program's single library does.
__attribute__((destructor)) void CloseReal() {
  if (gReal != nullptr)
    ::dlclose(gReal);
}

template <class F>
F RealExport(const char* aName) {
  return reinterpret_cast<F>(Real(aName));
}

const char* Env(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// Takes one "still starting" answer from the file's count.
bool TakeStarting() {
  const char* path = Env("QV_STUB_STARTING_FILE");
  if (path == nullptr)
    return false;
  int count = 0;
  {
    std::ifstream in(path);
    in >> count;
  }
  if (count <= 0)
    return false;
  std::ofstream(path, std::ios::trunc) << count - 1;
  return true;
}

__attribute__((constructor)) void LogLoad() {
  if (const char* path = Env("QV_STUB_LOAD_LOG"))
    std::ofstream(path, std::ios::app) << "load\n";
}

class Wrapped final : public IQVLMXClient {
public:
  Wrapped(IQVLMXClient* aReal, IFontLibClient* aClient) : fReal(aReal), fClient(aClient) {}
  std::int32_t QueryInterface(const TGUID& aIID, void** aObj) override { return fReal->QueryInterface(aIID, aObj); }
  std::int32_t _AddRef() override { return ++fRefs; }
  std::int32_t _Release() override {
    const std::int32_t refs = --fRefs;
    if (refs == 0) {
      if (fThread.joinable())
        fThread.join();
      fReal->_Release();
      delete this;
    }
    return refs;
  }
  std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) override {
    return fReal->IGetInterface(aFeature, aIntf);
  }
  std::int32_t IHasInterface(TGUID aFeature) override { return fReal->IHasInterface(aFeature); }
  std::int32_t IConnect() override {
    if (!TakeStarting())
      return fReal->IConnect();
    fFake = true;
    // The answers come on a thread of the library, as the real ones do.
    fThread = std::thread([client = fClient] {
      client->IOnConnected();
      client->IOnServiceStarting();
      client->IOnDisconnected();
    });
    return kConnectStarted;
  }
  std::int32_t IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) override {
    if (!fFake)
      return fReal->IDisconnect(aMethod, aUserData);
    if (fThread.joinable())
      fThread.join();
    aMethod(aUserData);
    return 0;
  }
  void IForceCrash() override { fReal->IForceCrash(); }

private:
  IQVLMXClient* fReal;
  IFontLibClient* fClient;
  std::atomic<std::int32_t> fRefs{1};
  bool fFake = false;
  std::thread fThread;
};

} // namespace

STUB_EXPORT std::int32_t GetClientInterface(const TQVLMXAppInfo* aAppInfo, IFontLibClient* aClient,
                                            IQVLMXClient** aIntf) {
  auto real = RealExport<TGetClientInterface>("GetClientInterface");
  if (real == nullptr)
    return kClientCreateFailed;
  const std::int32_t result = real(aAppInfo, aClient, aIntf);
  if (result == kClientCreated && *aIntf != nullptr)
    *aIntf = new Wrapped(*aIntf, aClient);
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
