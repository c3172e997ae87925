/*
 * Turns events broadcast inside the service into packets for the connections that asked for them.
 * The constructor hooks one handler per event kind into the change notifier module and the
 * destructor unhooks them. Each handler builds its payload and passes it to FanOut, which walks
 * the list of connection ids. Commands add to that list and departing connections are taken off
 * it, so fLock guards it wherever it is read or changed.
 */
#include "service/pipenodes/changenotifier.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/changenotifier.h"
#include "protocol/tanglewood/changenotifier.h"

#include <algorithm>

namespace qv {

void PipeNodesChangeNotifierUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(PipeNodesChangeNotifierUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TPipeChangeNotifierNode>(); break;
    case ieFinalize: TPipeServerNode::Unregister<TPipeChangeNotifierNode>(); break;
  }
}

namespace {

const TUnitRegistration gRegistration(PipeNodesChangeNotifierUnit);

// Packs two numbers into eight bytes, lowest byte first whatever the machine's own order.
// TwoValues(2, 5) gives 02 00 00 00 05 00 00 00.
std::string TwoValues(std::uint32_t aFirst, std::uint32_t aSecond) {
  std::string payload(8, '\0');
  for (int i = 0; i < 4; ++i) {
    // Shifting by 8 * i brings byte i to the bottom and the cast to char keeps just that byte: for
    // 0x01020304, i = 0 stores 04 and i = 3 stores 01.
    payload[static_cast<std::size_t>(i)] = static_cast<char>(aFirst >> (8 * i));
    payload[static_cast<std::size_t>(4 + i)] = static_cast<char>(aSecond >> (8 * i));
  }
  return payload;
}

} // namespace

int TPipeChangeNotifierNode::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Nodes.ChangeNotifier");
  return tag;
}

void TPipeChangeNotifierNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "ChangeNotifier";
  aNodeId = kChangeNotifierNodeId;
  aForceOrder = true;
}

TPipeChangeNotifierNode::TPipeChangeNotifierNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TPipeChangeNotifierNode>(), aManager, aService),
      fChangeNotifier(&aService.GetModule<TChangeNotifier>()) {
  // Hooked up in the body, when the lock and the socket list are already constructed, because a
  // handler uses both as soon as an event comes in.
  TChangeNotifier& n = *fChangeNotifier;
  n.AddActiveChangeNotifier(TActiveChangedEvent::Of<&TPipeChangeNotifierNode::ActiveChanged>(this));
  n.AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&TPipeChangeNotifierNode::LibraryChanged>(this));
  n.AddLibraryManagerChangeNotifier(
      TLibraryManagerChangedEvent::Of<&TPipeChangeNotifierNode::LibraryManagerChanged>(this));
  n.AddPluginManagerChangeNotifier(
      TPluginManagerChangedEvent::Of<&TPipeChangeNotifierNode::PluginManagerChanged>(this));
  n.AddGroupChangeNotifier(TGroupChangedEvent::Of<&TPipeChangeNotifierNode::GroupChanged>(this));
  n.AddUserDataChangeNotifier(TUserDataChangedEvent::Of<&TPipeChangeNotifierNode::UserDataChanged>(this));
  n.AddRegistryIssuesChangedNotifier(
      TRegistryIssuesChangedEvent::Of<&TPipeChangeNotifierNode::RegistryIssuesChanged>(this));
  n.AddTagManagerChangedNotifier(TTagManagerChangedEvent::Of<&TPipeChangeNotifierNode::TagManagerChanged>(this));
}

TPipeChangeNotifierNode::~TPipeChangeNotifierNode() {
  Deactivate();
  // Each Remove call names the same method and object as its Add call in the constructor, so a
  // handler added there needs its line here too. A handler left behind would be called on a
  // destroyed node and lock a destroyed mutex.
  TChangeNotifier& n = *fChangeNotifier;
  n.RemoveActiveChangeNotifier(TActiveChangedEvent::Of<&TPipeChangeNotifierNode::ActiveChanged>(this));
  n.RemoveLibraryChangeNotifier(TLibraryChangedEvent::Of<&TPipeChangeNotifierNode::LibraryChanged>(this));
  n.RemoveLibraryManagerChangeNotifier(
      TLibraryManagerChangedEvent::Of<&TPipeChangeNotifierNode::LibraryManagerChanged>(this));
  n.RemovePluginManagerChangeNotifier(
      TPluginManagerChangedEvent::Of<&TPipeChangeNotifierNode::PluginManagerChanged>(this));
  n.RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&TPipeChangeNotifierNode::GroupChanged>(this));
  n.RemoveUserDataChangeNotifier(TUserDataChangedEvent::Of<&TPipeChangeNotifierNode::UserDataChanged>(this));
  n.RemoveRegistryIssuesChangedNotifier(
      TRegistryIssuesChangedEvent::Of<&TPipeChangeNotifierNode::RegistryIssuesChanged>(this));
  n.RemoveTagManagerChangedNotifier(TTagManagerChangedEvent::Of<&TPipeChangeNotifierNode::TagManagerChanged>(this));
}

std::vector<std::uint32_t> TPipeChangeNotifierNode::NotifierSockets() const {
  std::lock_guard guard(fLock);
  // The copy is made before the guard releases the lock, so the caller can walk it while
  // registrations go on.
  return fNotifierSockets;
}

void TPipeChangeNotifierNode::ProcessCommand(TQVLMXCommand& aCommand) {
  if (aCommand.CommandSig() != cmdREGN) {
    UnknownCommand(aCommand);
    return;
  }
  std::lock_guard guard(fLock);
  // The id of the sending connection is kept, not a socket pointer; FanOut later uses it as the
  // destination.
  fNotifierSockets.push_back(aCommand.SourceCID());
}

void TPipeChangeNotifierNode::SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  if (!aLeft)
    return;
  std::lock_guard guard(fLock);
  // A connection that never sent REGN is not found, and its leaving changes nothing.
  auto it = std::find(fNotifierSockets.begin(), fNotifierSockets.end(), aSocket.SocketID());
  if (it != fNotifierSockets.end())
    fNotifierSockets.erase(it);
}

void TPipeChangeNotifierNode::FanOut(std::uint32_t aCommandSig, std::string_view aPayload) {
  std::lock_guard guard(fLock);
  for (std::uint32_t socket : fNotifierSockets) {
    // Every recipient gets a packet of its own, since the destination connection is written into
    // the packet. With no listed connections nothing is built or sent.
    TQVLMXCommandRef packet(
        TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetDestNID(kChangeNotifierNodeId);
    packet->SetDestCID(socket);
    SendEx(aCommandSig, *packet);
  }
}

// These five events carry no data: the command code alone says what changed.
void TPipeChangeNotifierNode::ActiveChanged() { FanOut(cmdACHG, {}); }
void TPipeChangeNotifierNode::LibraryChanged() { FanOut(cmdLCHG, {}); }
void TPipeChangeNotifierNode::LibraryManagerChanged() { FanOut(cmdLMCH, {}); }
void TPipeChangeNotifierNode::PluginManagerChanged() { FanOut(cmdPMCH, {}); }
void TPipeChangeNotifierNode::TagManagerChanged() { FanOut(cmdTMCH, {}); }

void TPipeChangeNotifierNode::GroupChanged(std::uint32_t aSourceGroup, std::uint32_t aDestGroup) {
  LogText("Group changed S: %d D: %d", {aSourceGroup, aDestGroup});
  // The temporary string lives until FanOut returns, so the view passed to it stays valid for the
  // whole loop.
  FanOut(cmdGCHG, TwoValues(aSourceGroup, aDestGroup));
}

void TPipeChangeNotifierNode::RegistryIssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues) {
  LogText("Registry issues changed L: %d T: %d", {aLastIssueId, aTotalIssues});
  FanOut(cmdFCHG, TwoValues(aLastIssueId, aTotalIssues));
}

void TPipeChangeNotifierNode::UserDataChanged(const TChangeNotificationList& aChanges) {
  FanOut(cmdUCHG, aChanges.Serialize());
}

} // namespace qv
