// A stand-in for the service as the client library meets it, for the client
// library's tests: a service program ("QVlmx") that serves the service pipe
// with the protocol's server router and one test node. The node "TEST"
// answers each request "TREQ" [id][size][data] with "TREP" [id][size][data].
// Stopping it tells every client scStopping and closes their connections.
//
// Parameters (passed by StartService):
//   --library-guid=GUID   expect another library identity than the default
//   --starting            tell clients scStarting and turn them away
#include "platform/service_host.h"
#include "protocol/qvlmxapi/commands/handshake.h"
#include "protocol/qvlmxapi/commands/router.h"
#include "protocol/qvlmxapi/commands/sockets.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

constexpr std::uint32_t kTestNode = QVLMXSig("TEST");
constexpr std::uint32_t kTestRequest = QVLMXSig("TREQ");
constexpr std::uint32_t kTestReply = QVLMXSig("TREP");

class TTestNode final : public TQVLMXCommandNode {
public:
  explicit TTestNode(TQVLMXCommandRouter& aRouter) : TQVLMXCommandNode("Test", kTestNode, false, aRouter) {}
  ~TTestNode() override { Deactivate(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override {
    if (aCommand.CommandSig() != kTestRequest || !aCommand.HasPayload(0, 8)) {
      UnknownCommand(aCommand);
      return;
    }
    const std::uint32_t size = aCommand.ReadUInt32(4);
    if (!aCommand.HasPayload(8, size))
      return;
    TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(aCommand.Payload().data(), 8 + size));
    Reply(kTestReply, aCommand, *reply);
  }
};

struct TTestService {
  TQVLMXStatusCode status = scReady;
  std::unique_ptr<TQVLMXCommandRouter> router;
  std::unique_ptr<TTestNode> node;
  std::unique_ptr<TQVLMXCommandSocketServer> server;

  void Start() {
    router = std::make_unique<TQVLMXCommandRouter>(true, 4, 0);
    router->OnCanAcceptSocket = [this](TQVLMXCommandSocket&, std::uint32_t& aCode, std::string& aMsg,
                                       TQVLMXErrorCode& aErrCode, bool& aCanAccept) {
      aCode = status;
      aErrCode = ecUnknown;
      aCanAccept = status == scReady;
      aMsg = aCanAccept ? "" : "Service is starting";
    };
    node = NewNode<TTestNode>(*router);
    server = std::make_unique<TQVLMXCommandSocketServer>();
    server->OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> aSocket) {
      router->AddSocket(std::move(aSocket));
    };
    server->Start();
    // Running means serving: a client that sees it running finds the pipe.
    if (!server->WaitUntilListening(10000))
      throw Exception("the pipe does not listen");
  }

  void Stop() {
    if (!server)
      return;
    server->Terminate();
    server->WaitFor();
    router->DisconnectAllSockets(scStopping, "Service is stopping", ecUnknown);
    // Clients get their last status before the connections close.
    for (int i = 0; i < 1000 && router->ActiveSockets().Count() > 0; ++i)
      TThreadEx::SleepFor(10);
    node.reset();
    router.reset();
    server.reset();
  }
};

std::string ParamValue(const platform::ServiceHost& aHost, std::string_view aPrefix) {
  for (const std::string& p : aHost.Params())
    if (p.rfind(aPrefix, 0) == 0)
      return p.substr(aPrefix.size());
  return {};
}

} // namespace

int main(int argc, char** argv) {
  TQVLMXIdentInfo ident;
  ident.Id = TQVLMXIdentInfoId::FromText("LMX ");
  ident.Version = {6, 0, 0, 1};
  ident.SetName("Nimbrel test service");
  ident.AppGUID = QVLMXHandshakeSettings().LibraryGUID;
  TQVLMXCommandSocketHandshake::SetLibIdent(ident);
  TQVLMXCommandSocketHandshake::SetAppIdent(ident);

  TTestService service;
  platform::ServiceHost host("QVlmx", "Nimbrel test service");
  host.OnStart = [&](platform::ServiceHost& aHost, bool&) {
    const std::string guid = ParamValue(aHost, "--library-guid=");
    if (!guid.empty()) {
      TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
      if (!StringToGUID(guid, settings.LibraryGUID))
        throw Exception("bad --library-guid");
      SetQVLMXHandshakeSettings(settings);
    }
    for (const std::string& p : aHost.Params())
      if (p == "--starting")
        service.status = scStarting;
    service.Start();
  };
  host.OnStop = [&](platform::ServiceHost&, bool&) { service.Stop(); };
  host.OnShutdown = [&](platform::ServiceHost&) { service.Stop(); };
  return host.Run(argc, argv);
}
