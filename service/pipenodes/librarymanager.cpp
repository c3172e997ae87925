/*
 * Lets clients edit, refresh and list the library's entries through the library manager module.
 * ADD and MOD carry a result set and go through HandleEntry, DEL and REFR carry an index and go
 * through HandleIndexed; both finish in HandleList, which answers with the full list under the
 * signature LIST. TOGR is the exception: it calls the module and sends nothing back. Each changing
 * call is given the requester taken from the command's connection, and this node makes no
 * authority decision itself.
 */
#include "service/pipenodes/librarymanager.h"

#include "foundation/debug/logging.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db/virtualset.h"
#include "service/lettermill/librarymanager.h"
#include "service/lettermill/requester.h"
#include "service/pipenodes/listreply.h"

namespace qv {

namespace {

// The trailing space is part of the signature, which has four characters like the others.
constexpr uint32_t cmdADD = QVLMXSig("ADD ");
constexpr uint32_t cmdMOD = QVLMXSig("MOD ");
constexpr uint32_t cmdDEL = QVLMXSig("DEL ");
constexpr uint32_t cmdREFR = QVLMXSig("REFR");
constexpr uint32_t cmdTOGR = QVLMXSig("TOGR");
constexpr uint32_t cmdLIST = QVLMXSig("LIST");
// Special for REFR only; DEL passes the same value on as entry index -1.
constexpr uint32_t kAllEntries = 0xFFFFFFFF;

// Reads a null column as 0, so a row without an interval, for example, hands the module an
// interval of 0.
int64_t Int(TDBRow& aRow, int aIndex) {
  TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? 0 : field->AsInt64();
}

} // namespace

void TQVLMXLibraryManagerNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "LibraryManager";
  aNodeId = QVLMXSig("LIBM");
  aForceOrder = true;
}

TQVLMXLibraryManagerNode::TQVLMXLibraryManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXLibraryManagerNode>(), aManager, aService),
      fLibraryManager(&aService.GetModule<TLibraryManager>()) {}

TQVLMXLibraryManagerNode::~TQVLMXLibraryManagerNode() {
  // Stops the node before the pointer its handlers use is cleared.
  Deactivate();
  fLibraryManager = nullptr;
}

int TQVLMXLibraryManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.LibraryManager"); }

void TQVLMXLibraryManagerNode::HandleEntry(const TQVLMXCommand& aCommand, bool aModify) {
  const char* operation = aModify ? "HandleMod" : "HandleAdd";
  const TNodeRequest request = ReadNodeRequest(aCommand, operation);
  TVirtualResultSet set;
  if (!set.DeSerialize(request.Data.data(), request.Data.size()))
    RaiseError("%s: Malformed result set", {operation});
  // Only the first row is used; further rows are not read.
  TDBRow* row = nullptr;
  if (!set.FetchRow(row))
    return;  // nothing asked, nothing answered
  // Has to precede the reads below, which go up to column 3. The columns are index, path, flags
  // and interval; ADD ignores the index.
  if (row->FieldCount() < 4)
    RaiseError("%s: expecting 4 columns, got %d", {operation, static_cast<int64_t>(row->FieldCount())});
  const int32_t index = static_cast<int32_t>(Int(*row, 0));
  const std::string path = row->FieldByIndex(1)->AsWideString();
  // Keeps the low 16 bits: 65537 arrives as 1.
  const auto flags = static_cast<uint16_t>(Int(*row, 2));
  const auto interval = static_cast<int32_t>(Int(*row, 3));
  const TRequester requester = RequesterOf(Router(), aCommand);
  // Mind the argument order: ModEntry takes interval before flags, AddEntry flags before interval.
  // Both are integers, so a swap would compile.
  const bool done = aModify ? fLibraryManager->ModEntry(index, path, interval, flags, requester)
                            : fLibraryManager->AddEntry(path, flags, interval, requester);
  if (!done)
    LogError("%s of \"%s\" changed nothing", {operation, path});
  // Also reached when nothing changed, so the client gets the list either way. HandleList takes
  // the request id from the command again.
  HandleList(aCommand);
}

void TQVLMXLibraryManagerNode::HandleIndexed(const TQVLMXCommand& aCommand, bool aRefresh) {
  const char* operation = aRefresh ? "HandleRefresh" : "HandleDel";
  const TNodeRequest request = ReadNodeRequest(aCommand, operation);
  // Exactly one 32-bit index is accepted; shorter or longer data raises an error before the module
  // is called.
  if (request.Data.size() != 4)
    RaiseError("TQVLMXLibraryManagerNode.%s expecting 4 bytes", {operation});
  const uint32_t index = RequestUInt32(request, 0, operation);
  const TRequester requester = RequesterOf(Router(), aCommand);
  // Testing for DEL first keeps kAllEntries from having its special meaning there.
  if (!aRefresh)
    fLibraryManager->RemoveEntry(static_cast<int32_t>(index), requester);
  else if (index == kAllEntries)
    fLibraryManager->RefreshFullLibrary(requester);
  else
    fLibraryManager->RefreshLibraryEntry(static_cast<int32_t>(index), requester);
  HandleList(aCommand);
}

void TQVLMXLibraryManagerNode::HandleList(const TQVLMXCommand& aCommand) {
  // The request id is read straight from the payload's first four bytes, so they must exist; a
  // plain LIST arrives here without any earlier check.
  if (aCommand.PayloadSize() < 4)
    RaiseError("TQVLMXLibraryManagerNode.HandleList: Invalid packet size, expecting atleast 4 bytes");
  std::unique_ptr<TDBResultSet> list = fLibraryManager->ListEntries();
  ReplyWithResultSet(*this, cmdLIST, aCommand, aCommand.ReadUInt32(0), *list);
}

void TQVLMXLibraryManagerNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdADD:
      HandleEntry(aCommand, false);
      break;
    case cmdMOD:
      HandleEntry(aCommand, true);
      break;
    case cmdDEL:
      HandleIndexed(aCommand, false);
      break;
    case cmdREFR:
      HandleIndexed(aCommand, true);
      break;
    // With no request id in the payload there is nothing to address a reply to, hence no
    // HandleList here. A payload of any other size is dropped without a log entry.
    case cmdTOGR:
      // The whole payload is the index; anything else is not this command.
      if (aCommand.PayloadSize() == 4)
        fLibraryManager->ConvertEntryToGroups(static_cast<int32_t>(aCommand.ReadUInt32(0)),
                                              RequesterOf(Router(), aCommand));
      break;
    case cmdLIST:
      HandleList(aCommand);
      break;
    default:
      UnknownCommand(aCommand);
      break;
  }
}

// ---------------------------------------------------------------------------

void PipeNodesLibraryManagerUnit(TInitializerEvent aEvent) {
  // The same procedure serves all three events: it enters itself at ieRegister, adds the node
  // class at ieInitialize and removes it at ieFinalize.
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesLibraryManagerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXLibraryManagerNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXLibraryManagerNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesLibraryManagerUnit);
} // namespace

} // namespace qv
