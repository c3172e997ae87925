#include "service/pipenodes/cyclemanager.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/lettermill/cyclemanager.h"

namespace qv {

namespace {
constexpr uint32_t cmdCINF = QVLMXSig("CINF");
constexpr uint32_t cmdIRDY = QVLMXSig("IRDY");
} // namespace

void TPipeCycleManager::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "CycleManager";
  aNodeId = QVLMXSig("CMGR");
  aForceOrder = false;
}

TPipeCycleManager::TPipeCycleManager(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TPipeCycleManager>(), aManager, aService),
      fCycleManager(&aService.GetModule<TCycleManager>()) {}

TPipeCycleManager::~TPipeCycleManager() {
  Deactivate();
  fCycleManager = nullptr;
}

int TPipeCycleManager::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.CycleManagerNode"); }

void TPipeCycleManager::HandleStatusReport(const TQVLMXCommand& aCommand) {
  // Only the request id is read; a packet without one has nobody to answer.
  if (aCommand.PayloadSize() < 4)
    RaiseError("TPipeCycleManager.HandleStatusReport: Invalid packet size, expecting atleast 4 bytes");
  const std::string report = Utf8ToUtf16LE(fCycleManager->GetStatusReport());
  TQVLMXCommandRef reply(TQVLMXCommand::Create(static_cast<uint32_t>(report.size() + 9)));
  reply->WriteUInt32(0, aCommand.ReadUInt32(0));
  reply->WriteUInt32(4, static_cast<uint32_t>(report.size()));
  if (!report.empty())
    reply->WriteBytes(8, report.data(), report.size());
  reply->WriteUInt8(8 + report.size(), 0);
  Reply(cmdIRDY, aCommand, *reply);
}

void TPipeCycleManager::ProcessCommand(TQVLMXCommand& aCommand) {
  if (aCommand.CommandSig() == cmdCINF)
    HandleStatusReport(aCommand);
  else
    UnknownCommand(aCommand);
}

void PipeNodesCycleManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesCycleManagerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TPipeCycleManager>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TPipeCycleManager>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesCycleManagerUnit);
} // namespace

} // namespace qv
