/*
 * Turns group commands from clients into calls on the group manager module and answers with the
 * group list as it then stands. ProcessCommand decodes the payload by signature, makes one module
 * call and leaves the switch for a shared tail that sends LRDY; LIST goes straight to that tail.
 * An unknown signature returns before it, and an exception on the way skips the reply as well.
 * Between commands the node itself holds nothing but the module pointer.
 */
#include "service/pipenodes/groupmanager.h"

#include "foundation/debug/logging.h"
#include "foundation/lists/cardinallist.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db.h"
#include "service/lettermill/groupmanager.h"
#include "service/pipenodes/listreply.h"

namespace qv {

namespace {

constexpr uint32_t cmdGADD = QVLMXSig("GADD");
constexpr uint32_t cmdGMOD = QVLMXSig("GMOD");
constexpr uint32_t cmdGDEL = QVLMXSig("GDEL");
constexpr uint32_t cmdGMOV = QVLMXSig("GMOV");
constexpr uint32_t cmdADTG = QVLMXSig("ADTG");
constexpr uint32_t cmdDLFG = QVLMXSig("DLFG");
constexpr uint32_t cmdMVTG = QVLMXSig("MVTG");
constexpr uint32_t cmdLIST = QVLMXSig("LIST");
constexpr uint32_t cmdLRDY = QVLMXSig("LRDY");

} // namespace

void TQVLMXGroupManagerNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "GroupManager";
  aNodeId = QVLMXSig("GMGR");
  aForceOrder = true;
}

// GetModule yields a reference and nothing is caught here, so an exception from it ends the
// construction and a constructed node has a module pointer that is not null.
TQVLMXGroupManagerNode::TQVLMXGroupManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXGroupManagerNode>(), aManager, aService),
      fGroupManager(&aService.GetModule<TGroupManager>()) {}

// Called here because in the base destructor ProcessCommand would no longer dispatch to this
// class.
TQVLMXGroupManagerNode::~TQVLMXGroupManagerNode() { Deactivate(); }

int TQVLMXGroupManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.GroupManager"); }

void TQVLMXGroupManagerNode::ProcessCommand(TQVLMXCommand& aCommand) {
  const uint32_t sig = aCommand.CommandSig();
  switch (sig) {
    case cmdGADD:
    case cmdGMOD: {
      const TNodeRequest request = ReadNodeRequest(aCommand, sig == cmdGADD ? "HandleAddGroup" : "HandleModGroup");
      TGroupItem item;
      item.DeSerialize(request.Data.data(), request.Data.size());
      if (sig == cmdGADD)
        fGroupManager->AddGroup(item.GroupID, item);
      else
        fGroupManager->ModGroup(item);
      break;
    }
    case cmdGDEL: {
      const TNodeRequest request = ReadNodeRequest(aCommand, "HandleDelGroup");
      fGroupManager->DelGroup(RequestUInt32(request, 0, "HandleDelGroup"));
      break;
    }
    case cmdGMOV: {
      const TNodeRequest request = ReadNodeRequest(aCommand, "HandleMoveGroup");
      // Nine bytes: 32-bit values at 0 and 4 and the operation at 8. The check must come first
      // because Data[8] is indexed directly.
      CheckRequestData(request, 0, 9, "HandleMoveGroup");
      fGroupManager->MoveGroup(RequestUInt32(request, 0, "HandleMoveGroup"), RequestUInt32(request, 4, "HandleMoveGroup"),
                               static_cast<TGroupMoveOp>(request.Data[8]));
      break;
    }
    case cmdADTG: {
      // The group travels behind the font ids: 7, 9, 3 puts 7 and 9 into group 3. Unless it is
      // popped first, it would be passed on as a font.
      TCardinalList list = ReadIdList(ReadNodeRequest(aCommand, "HandleAddToGroup").Data, "HandleAddToGroup");
      const uint32_t group = PopLastValue(list);
      fGroupManager->AddToGroup(group, list);
      break;
    }
    case cmdDLFG: {
      TCardinalList list = ReadIdList(ReadNodeRequest(aCommand, "HandleDelFromGroup").Data, "HandleDelFromGroup");
      // Values come off the back, so the group precedes the flag: 7, 9, 1, 3 takes 7 and 9 out of
      // group 3 with recursive true.
      const uint32_t group = PopLastValue(list);
      const bool recursive = PopLastValue(list) != 0;
      fGroupManager->DelFromGroup(group, recursive, list);
      break;
    }
    case cmdMVTG: {
      TCardinalList list = ReadIdList(ReadNodeRequest(aCommand, "HandleMoveToGroup").Data, "HandleMoveToGroup");
      // The order of these three pops is the wire format read backwards: 7, 9, 1, 4, 12 gives dest
      // 12, source 4 and recursive true, leaving 7 and 9.
      const uint32_t dest = PopLastValue(list);
      const uint32_t source = PopLastValue(list);
      const bool recursive = PopLastValue(list) != 0;
      fGroupManager->MoveToGroup(source, dest, list, recursive);
      break;
    }
    case cmdLIST:
      break;
    default:
      UnknownCommand(aCommand);
      return;
  }
  // Reads the same command again for its id, since the requests above are local to their cases.
  // The list is fetched after the change and therefore shows it.
  const TNodeRequest request = ReadNodeRequest(aCommand, "HandleList");
  std::unique_ptr<TDBResultSet> list = fGroupManager->GetGroupList();
  ReplyWithResultSet(*this, cmdLRDY, aCommand, request.Id, *list);
}

// ---------------------------------------------------------------------------

void PipeNodesGroupManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesGroupManagerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXGroupManagerNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXGroupManagerNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesGroupManagerUnit);
} // namespace

} // namespace qv
