// A stand-in of the client library for the proxy's failure cases: every
// export forwards to the real library named by QV_REAL_NIMBREL; variables of
// the environment change single answers:
//   QV_STUB_GETCLIENT_RESULT=<n>  GetClientInterface answers n, no client
//   QV_STUB_CONNECT_RESULT=<n>    IConnect answers n without connecting
//   QV_STUB_WITHOUT_UNCLOCATOR=1  the client serves no UNC locator
//   QV_STUB_THROW_ONCE=1          the next GetClientInterface raises (once)
#include "clientlib/tests/stub/forwarding.h"

#include <cstdlib>
#include <stdexcept>

using namespace qv::fontlib;
using namespace qv::fontlib::stub;

namespace {

const char* Env(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != 0 ? value : nullptr;
}

class Wrapped final : public TForwardingClient {
public:
  using TForwardingClient::TForwardingClient;
  std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) override {
    if (aFeature == kFeatureUNCLocator && Env("QV_STUB_WITHOUT_UNCLOCATOR")) {
      *aIntf = nullptr;
      return 0;
    }
    return TForwardingClient::IGetInterface(aFeature, aIntf);
  }
  std::int32_t IConnect() override {
    if (const char* result = Env("QV_STUB_CONNECT_RESULT"))
      return std::atoi(result);
    return TForwardingClient::IConnect();
  }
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
