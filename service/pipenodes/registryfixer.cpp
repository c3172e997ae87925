/*
 * Answers requests for registry issues, optionally after a fresh scan. Both commands run through
 * HandleList, which differs just in whether it scans before fetching the list, and both answers go
 * out through the shared result-set reply. The issue service is looked up once at construction and
 * may be absent, so it is tested on each request.
 */
#include "service/pipenodes/registryfixer.h"

#include "foundation/debug/logging.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db/virtualset.h"
#include "service/pipenodes/listreply.h"
#include "service/tanglewood/registryfixer.h"

namespace qv {

namespace {
constexpr uint32_t cmdLIST = QVLMXSig("LIST");
constexpr uint32_t cmdSCAN = QVLMXSig("SCAN");
constexpr uint32_t cmdLRDY = QVLMXSig("LRDY");
} // namespace

void TQVLMXRegistryFixerNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "RegistryFixer";
  aNodeId = QVLMXSig("REGF");
  aForceOrder = false;
}

// The lookup may yield null; the node is still created and registered, and HandleList turns
// requests down instead.
TQVLMXRegistryFixerNode::TQVLMXRegistryFixerNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXRegistryFixerNode>(), aManager, aService),
      fRegistryFixer(FindRegistryIssueService(aService)) {}

TQVLMXRegistryFixerNode::~TQVLMXRegistryFixerNode() {
  // Stops the node before the pointer is cleared, so that the clearing is not mistaken for an
  // absent module by a command still being handled.
  Deactivate();
  fRegistryFixer = nullptr;
}

int TQVLMXRegistryFixerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.RegistryFixer"); }

void TQVLMXRegistryFixerNode::HandleList(const TQVLMXCommand& aCommand, bool aRescan) {
  // The packet is checked before the module, so a malformed request raises the size error even
  // when no module exists. The operation name goes into that error's text.
  const TNodeRequest request = ReadNodeRequest(aCommand, aRescan ? "HandleScan" : "HandleList");
  if (!fRegistryFixer)
    RaiseError("No registry fixer module: %s not answered", {aCommand.CommandTagAsString()});
  // The scan has to finish before the list is fetched, or the answer would show the earlier state.
  // The call blocks the handling thread meanwhile.
  if (aRescan)
    fRegistryFixer->UpdateNowAndWaitFor();
  std::unique_ptr<TDBResultSet> list = fRegistryFixer->GetIssueList();
  // The request id is echoed because LRDY answers both commands; the signature alone does not tell
  // a client which request was served.
  ReplyWithResultSet(*this, cmdLRDY, aCommand, request.Id, *list);
}

void TQVLMXRegistryFixerNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdLIST:
      HandleList(aCommand, false);
      break;
    case cmdSCAN:
      HandleList(aCommand, true);
      break;
    default:
      UnknownCommand(aCommand);
      break;
  }
}

void PipeNodesRegistryFixerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesRegistryFixerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXRegistryFixerNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXRegistryFixerNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesRegistryFixerUnit);
} // namespace

} // namespace qv
