/*
 * Serves the list of ignored fonts and takes fonts off it. Both commands run through HandleList,
 * which optionally applies the removal, then fetches the list and sends it as LRDY. The removal
 * depends on the authority of the connection's peer; a refused one is logged and the unchanged
 * list still goes back.
 */
#include "service/pipenodes/ignoredfonts.h"

#include "foundation/debug/logging.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db/virtualset.h"
#include "service/lettermill/requester.h"
#include "service/pipenodes/listreply.h"
#include "service/tanglewood/ignoredfonts.h"

namespace qv {

namespace {
constexpr uint32_t cmdLIST = QVLMXSig("LIST");
constexpr uint32_t cmdUNIG = QVLMXSig("UNIG");
constexpr uint32_t cmdLRDY = QVLMXSig("LRDY");
} // namespace

void TQVLMXIgnoredFontsNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "IgnoredFonts";
  aNodeId = QVLMXSig("IGNF");
  aForceOrder = false;
}

// Construction does not depend on finding the module; HandleList tests the pointer on each
// request.
TQVLMXIgnoredFontsNode::TQVLMXIgnoredFontsNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXIgnoredFontsNode>(), aManager, aService),
      fIgnoredFonts(FindIgnoredFontsService(aService)) {}

TQVLMXIgnoredFontsNode::~TQVLMXIgnoredFontsNode() {
  // Must precede clearing the pointer, which HandleList reads.
  Deactivate();
  fIgnoredFonts = nullptr;
}

int TQVLMXIgnoredFontsNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.IgnoredFonts"); }

void TQVLMXIgnoredFontsNode::HandleList(const TQVLMXCommand& aCommand, bool aUnIgnore) {
  const char* operation = aUnIgnore ? "HandleUnIgnore" : "HandleList";
  const TNodeRequest request = ReadNodeRequest(aCommand, operation);
  // Tested before either command touches the module; the error leaves the method, so no LRDY is
  // sent.
  if (!fIgnoredFonts)
    RaiseError("No ignored fonts module: %s not answered", {aCommand.CommandTagAsString()});
  if (aUnIgnore) {
    const TCardinalList ids = ReadIdList(request.Data, operation);
    const TRequester requester = RequesterOf(Router(), aCommand);
    // A refusal is answered like any request, with the list as it stays.
    if (HasServiceAuthority(Service(), requester)) {
      fIgnoredFonts->UnIngoreItems(ids);
    } else {
      LogError("%s refused: %s may not change the ignored fonts", {operation, requester.Describe()});
      LogRefusal("UNIG", requester, "the ignored fonts");
    }
  }
  // Fetched after any removal: if 4, 5 and 6 are ignored and an authorised UNIG names 5, the reply
  // holds 4 and 6.
  std::unique_ptr<TDBResultSet> list = fIgnoredFonts->GetIgnoredList();
  ReplyWithResultSet(*this, cmdLRDY, aCommand, request.Id, *list);
}

void TQVLMXIgnoredFontsNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdLIST:
      HandleList(aCommand, false);
      break;
    case cmdUNIG:
      HandleList(aCommand, true);
      break;
    default:
      UnknownCommand(aCommand);
      break;
  }
}

void PipeNodesIgnoredFontsUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesIgnoredFontsUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXIgnoredFontsNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXIgnoredFontsNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesIgnoredFontsUnit);
} // namespace

} // namespace qv
