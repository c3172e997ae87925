/*
 * Serves plug-in commands by passing them to the service's plug-in module. ProcessCommand sorts by
 * signature: a list request is answered at once through the shared result-set reply, while the
 * three changing commands share one handler that checks size and authority before it touches the
 * module. The module pointer is fetched at construction and not owned here.
 */
#include "service/pipenodes/pluginmanager.h"

#include "foundation/debug/logging.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db.h"
#include "service/lettermill/pluginmanager.h"
#include "service/lettermill/requester.h"
#include "service/pipenodes/listreply.h"

namespace qv {

namespace {
constexpr uint32_t cmdLIST = QVLMXSig("LIST");
constexpr uint32_t cmdINST = QVLMXSig("INST");
constexpr uint32_t cmdUNST = QVLMXSig("UNST");
constexpr uint32_t cmdUPDT = QVLMXSig("UPDT");
} // namespace

void TQVLMXPluginManagerNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "PluginManager";
  aNodeId = QVLMXSig("PMGR");
  aForceOrder = false;
}

TQVLMXPluginManagerNode::TQVLMXPluginManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXPluginManagerNode>(), aManager, aService),
      fPluginManager(&aService.GetModule<TPluginManager>()) {}

TQVLMXPluginManagerNode::~TQVLMXPluginManagerNode() {
  // Deactivate comes before the pointer is cleared, since the command handlers use fPluginManager
  // without a null check.
  Deactivate();
  fPluginManager = nullptr;
}

int TQVLMXPluginManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.PluginManager"); }

void TQVLMXPluginManagerNode::HandleList(const TQVLMXCommand& aCommand) {
  // A list request needs just its 4-byte id; unlike ReadNodeRequest, no byte count is demanded or
  // read.
  if (aCommand.PayloadSize() < 4)
    RaiseError("TQVLMXPluginManagerNode.HandleList: Invalid packet size, expecting atleast 4 bytes");
  std::unique_ptr<TDBResultSet> list = fPluginManager->ListEntries();
  ReplyWithResultSet(*this, cmdLIST, aCommand, aCommand.ReadUInt32(0), *list);
}

void TQVLMXPluginManagerNode::HandleChange(const TQVLMXCommand& aCommand) {
  const std::string operation = aCommand.CommandTagAsString();
  // Twelve bytes is the least that holds the id, which occupies offsets 8 to 11. The first 8 bytes
  // are not looked at.
  if (aCommand.PayloadSize() < 12)
    RaiseError("TQVLMXPluginManagerNode.Handle%s: Invalid packet size, expecting atleast 12 bytes", {operation});
  // The id is signed: FF FF FF FF arrives as -1 and is passed on without a range check here.
  const auto pluginId = static_cast<int32_t>(aCommand.ReadUInt32(8));
  const TRequester requester = RequesterOf(Router(), aCommand);
  // Authority is settled before any module call, so a refused request leaves the plug-ins as they
  // were. The sender gets no reply in that case.
  if (!HasServiceAuthority(Service(), requester)) {
    LogError("%s of plugin %d refused: %s may not change plugins", {operation, pluginId, requester.Describe()});
    LogRefusal(operation, requester, "plugins");
    return;
  }
  switch (aCommand.CommandSig()) {
    case cmdINST:
      fPluginManager->InstallPlugin(pluginId);
      break;
    case cmdUNST:
      fPluginManager->UnInstallPlugin(pluginId);
      break;
    // Stands for UPDT, because ProcessCommand lets just three signatures through. A new signature
    // routed here needs its own case, or it would run as an update.
    default:
      fPluginManager->UpdatePlugin(pluginId);
      break;
  }
}

void TQVLMXPluginManagerNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdLIST:
      HandleList(aCommand);
      break;
    case cmdINST:
    case cmdUNST:
    case cmdUPDT:
      HandleChange(aCommand);
      break;
    default:
      UnknownCommand(aCommand);
      break;
  }
}

void PipeNodesPluginManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesPluginManagerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXPluginManagerNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXPluginManagerNode>();
      break;
  }
}

namespace {
// Constructed during static initialisation, which hands over the unit procedure without an
// explicit call from elsewhere in this code.
const TUnitRegistration gRegistration(PipeNodesPluginManagerUnit);
} // namespace

} // namespace qv
