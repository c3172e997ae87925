/*
 * Answers a request for the cycle manager's status with a text report. The node keeps no state
 * between commands: it checks the request, asks the service's cycle manager module for the report
 * and replies at once.
 */
#include "service/pipenodes/cyclemanager.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "service/lettermill/cyclemanager.h"

namespace qv {

void PipeNodesCycleManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(PipeNodesCycleManagerUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TPipeCycleManager>(); break;
    case ieFinalize: TPipeServerNode::Unregister<TPipeCycleManager>(); break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesCycleManagerUnit);
} // namespace

int TPipeCycleManager::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Nodes.CycleManagerNode");
  return tag;
}

void TPipeCycleManager::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "CycleManager";
  aNodeId = kCycleManagerNodeId;
  aForceOrder = false;
}

TPipeCycleManager::TPipeCycleManager(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TPipeCycleManager>(), aManager, aService),
      fCycleManager(&aService.GetModule<TCycleManager>()) {}

TPipeCycleManager::~TPipeCycleManager() { Deactivate(); }

void TPipeCycleManager::ProcessCommand(TQVLMXCommand& aCommand) {
  if (aCommand.CommandSig() != cmdCINF) {
    UnknownCommand(aCommand);
    return;
  }
  // Checked before the id is read below, and before any report is made; without an id there would
  // be nothing to echo in a reply.
  if (!aCommand.HasPayload(0, 4)) {
    LogError("Cycle info request of %d bytes has no request id; refused", {aCommand.PayloadSize()});
    return;
  }
  const std::string report = Utf8ToUtf16LE(fCycleManager->GetStatusReport());
  // The 9 extra bytes are the id (4), the length (4) and one trailing byte. The report "OK" takes
  // 4 bytes in UTF-16LE, so the packet has 13: text at 8 to 11, trailing byte at 12.
  TQVLMXCommandRef reply(TQVLMXCommand::Create(static_cast<std::uint32_t>(report.size() + 9)));
  reply->WriteUInt32(0, aCommand.ReadUInt32(0));
  reply->WriteUInt32(4, static_cast<std::uint32_t>(report.size()));
  reply->WriteBytes(8, report.data(), report.size());
  Reply(cmdIRDY, aCommand, *reply);
}

} // namespace qv
