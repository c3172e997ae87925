// A stand-in of the client library for the desktop program's start-up:
// every export forwards to the real library named by QV_REAL_NIMBREL.
//   QV_STUB_STARTING_FILE=<path>  while the file holds a number above 0, a
//                                 connect lowers it and answers, as the
//                                 service does while it starts, "still
//                                 starting" and then the end of the connection
//   QV_STUB_LOAD_LOG=<path>       every load of this library adds a line
#include "clientlib/tests/stub/forwarding.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace qv::fontlib;
using qv::fontlib::stub::RealExport;

namespace {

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

class Wrapped final : public stub::TForwardingClient {
public:
  Wrapped(IQVLMXClient* aReal, IFontLibClient* aClient) : TForwardingClient(aReal), fReal(aReal), fClient(aClient) {}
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

private:
  ~Wrapped() override {
    if (fThread.joinable())
      fThread.join();
  }

  IQVLMXClient* fReal;
  IFontLibClient* fClient;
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
