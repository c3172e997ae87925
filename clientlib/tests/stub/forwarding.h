#pragma once
// What every stand-in of the client library for failure tests shares: the
// real library, named by QV_REAL_NIMBREL, and a client that forwards every
// call to the real one. forwarding.cpp forwards the exports a stand-in keeps
// as they are: all but GetClientInterface, which each stand-in writes itself,
// and IsServiceInstalled where QV_STUB_WITHOUT_IS_SERVICE_INSTALLED leaves it out.
#include "clientlib/fontlib/interfaces.h"

#include <atomic>
#include <cstdint>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace qv::fontlib::stub {

// The real library's export aName; null when the library or the export is missing.
void* RealSymbol(const char* aName);

template <class F>
F RealExport(const char* aName) {
  return reinterpret_cast<F>(RealSymbol(aName));
}

// The real client behind a stand-in's own, holding one reference to it;
// a stand-in overrides the calls whose answers it changes.
class TForwardingClient : public IQVLMXClient {
public:
  explicit TForwardingClient(IQVLMXClient* aReal) : fReal(aReal) {}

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
    return fReal->IGetInterface(aFeature, aIntf);
  }
  std::int32_t IHasInterface(TGUID aFeature) override { return fReal->IHasInterface(aFeature); }
  std::int32_t IConnect() override { return fReal->IConnect(); }
  std::int32_t IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) override {
    return fReal->IDisconnect(aMethod, aUserData);
  }
  void IForceCrash() override { fReal->IForceCrash(); }

protected:
  virtual ~TForwardingClient() = default;

private:
  IQVLMXClient* fReal;
  std::atomic<std::int32_t> fRefs{1};
};

} // namespace qv::fontlib::stub
