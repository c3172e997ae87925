// A stand-in of the client library for failure cases: it forwards every
// export to the real library named by QV_REAL_NIMBREL, and either lacks one
// export or hands out a client that serves no cycle manager.
#include "clientlib/tests/stub/forwarding.h"

using namespace qv::fontlib;
using namespace qv::fontlib::stub;

namespace {

// The real client with the cycle manager taken away.
class WithoutCycleManager final : public TForwardingClient {
public:
  using TForwardingClient::TForwardingClient;
  std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) override {
    if (aFeature == kFeatureCycleManager) {
      *aIntf = nullptr;
      return 0;
    }
    return TForwardingClient::IGetInterface(aFeature, aIntf);
  }
  std::int32_t IHasInterface(TGUID aFeature) override {
    return aFeature == kFeatureCycleManager ? 0 : TForwardingClient::IHasInterface(aFeature);
  }
};

} // namespace

STUB_EXPORT std::int32_t GetClientInterface(const TQVLMXAppInfo* aAppInfo, IFontLibClient* aClient,
                                            IQVLMXClient** aIntf) {
  auto real = RealExport<TGetClientInterface>("GetClientInterface");
  if (real == nullptr)
    return kClientCreateFailed;
  const std::int32_t result = real(aAppInfo, aClient, aIntf);
#ifdef QV_STUB_WITHOUT_CYCLEMANAGER
  if (result == kClientCreated && *aIntf != nullptr)
    *aIntf = new WithoutCycleManager(*aIntf);
#endif
  return result;
}
