/*
 * Tracks which client connections report font changes and lets at most one of them at a time feed
 * the module's loaded-font table. An announcing connection is recorded in fReporters and enters
 * two monitors, its session's and the one for all sessions; whichever connection a monitor makes
 * active is collected in fMadeActive and told so once fLock is released. Update requests from the
 * module go to the active reporter of each session, but a returning dump reaches the module only
 * from the active one of all. A disconnect undoes the announcement and may promote another
 * connection.
 */
#include "service/pipenodes/fontstatusmonitor.h"

#include "platform/byteorder.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db/virtualset.h"
#include "service/fontstatusmonitor/loaded.h"
#include "service/lettermill/fontstatusmonitor.h"

#include <string>
#include <vector>

namespace qv {

namespace {
constexpr std::uint32_t kNodeFSMN = QVLMXSig("FSMN");
constexpr std::uint32_t cmdSCHG = QVLMXSig("SCHG");
constexpr std::uint32_t cmdBRDC = QVLMXSig("BRDC");
constexpr std::uint32_t cmdLFLS = QVLMXSig("LFLS");
} // namespace

void TQVLMXFontStatusMonitorNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "FontStatusMonitor";
  aNodeId = kNodeFSMN;
  aForceOrder = false;
}

TQVLMXFontStatusMonitorNode::TQVLMXFontStatusMonitorNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXFontStatusMonitorNode>(), aManager, aService),
      fSocketMonitor(std::make_unique<TQVLMXActiveSocketMonitor>()) {
  // Runs while a caller changes the monitor under fLock, which is not recursive, so it must not
  // lock again and only notes the id for SendActive. A new id of 0 means nobody is active and is
  // not noted.
  fSocketMonitor->SetOnSocketChange([this](std::uint32_t, std::uint32_t aNew) {
    if (aNew != 0)
      fMadeActive.insert(aNew);
  });
  // Without the module the node still constructs: fFontStatusMonitor stays null, reporters are
  // tracked as usual and HandleLoadedFonts drops their dumps.
  try {
    fFontStatusMonitor = &aService.GetModule<TFontStatusMonitor>();
  } catch (const Exception& e) {
    LogError("No font status monitor: %s", {e.Message()});
  }
  if (fFontStatusMonitor)
    fFontStatusMonitor->SetOnBroadcastNeeded([this](std::uint32_t aUpdateId) { BroadcastNeeded(aUpdateId); });
}

TQVLMXFontStatusMonitorNode::~TQVLMXFontStatusMonitorNode() {
  // Comes first, while the members and this class's overrides still exist; from the base
  // destructor a virtual call would no longer reach them.
  Deactivate();
  // The callback holds this, so it is taken back before the maps it walks are cleared.
  if (fFontStatusMonitor)
    fFontStatusMonitor->SetOnBroadcastNeeded(nullptr);
  std::lock_guard guard(fLock);
  fSessions.clear();
  fSocketMonitor.reset();
}

std::uint32_t TQVLMXFontStatusMonitorNode::ActiveReporter() const {
  std::lock_guard guard(fLock);
  return fSocketMonitor->ActiveSocket();
}

std::uint32_t TQVLMXFontStatusMonitorNode::SessionReporter(std::uint32_t aSessionId) const {
  std::lock_guard guard(fLock);
  // Uses find because operator[] would add an entry with a null monitor for a session that was
  // merely asked about.
  auto it = fSessions.find(aSessionId);
  return it == fSessions.end() ? 0 : it->second->ActiveSocket();
}

// Call with fLock held. For a new session operator[] yields a null pointer, which is filled at
// once, so code walking fSessions can dereference what it finds. The reference is good until Leave
// erases the session.
TQVLMXActiveSocketMonitor& TQVLMXFontStatusMonitorNode::SessionMonitor(std::uint32_t aSessionId) {
  std::unique_ptr<TQVLMXActiveSocketMonitor>& monitor = fSessions[aSessionId];
  if (!monitor) {
    monitor = std::make_unique<TQVLMXActiveSocketMonitor>();
    monitor->SetOnSocketChange([this](std::uint32_t, std::uint32_t aNew) {
      if (aNew != 0)
        fMadeActive.insert(aNew);
    });
  }
  return *monitor;
}

void TQVLMXFontStatusMonitorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdSCHG: HandleAnnounce(aCommand); break;
    case cmdLFLS: HandleLoadedFonts(aCommand); break;
    default: UnknownCommand(aCommand);
  }
}

void TQVLMXFontStatusMonitorNode::HandleAnnounce(const TQVLMXCommand& aCommand) {
  const std::uint32_t socketId = aCommand.SourceCID();
  // Who the sender is, as the kernel recorded it when it connected.
  TReporter reporter;
  bool known = false;
  TQVLMXCommandSocketList& sockets = Router().ActiveSockets();
  // The socket pointer is used only between Acquire and Release; what is needed later is copied
  // into reporter.
  sockets.Acquire();
  if (TQVLMXCommandSocket* socket = sockets.SocketById(socketId)) {
    const TQVLMXPeerIdentity& peer = socket->Peer();
    if (peer.Known) {
      reporter.SessionId = peer.SessionId;
      reporter.User = std::to_string(peer.Uid);
      known = true;
    }
  }
  sockets.Release();
  if (!known) {
    LogError("SCHG from connection %d whose peer is unknown ignored", {socketId});
    return;
  }
  std::set<std::uint32_t> madeActive;
  {
    std::lock_guard guard(fLock);
    if (fReporters.count(socketId))
      return;  // announced already
    fReporters[socketId] = reporter;
    // Both additions below may note the same id, which the set keeps once. If connection 7 is the
    // first reporter anywhere, it leads both monitors and gets one SCHG; if 9 then announces from
    // another session, it leads that session only and gets one too.
    fMadeActive.clear();
    SessionMonitor(reporter.SessionId).AddSocket(socketId);
    fSocketMonitor->AddSocket(socketId);
    madeActive.swap(fMadeActive);
  }
  SendActive(madeActive);
}

void TQVLMXFontStatusMonitorNode::SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  if (aLeft)
    Leave(aSocket.SocketID());
}

void TQVLMXFontStatusMonitorNode::Leave(std::uint32_t aSocketId) {
  std::set<std::uint32_t> madeActive;
  {
    std::lock_guard guard(fLock);
    auto it = fReporters.find(aSocketId);
    if (it == fReporters.end())
      return;
    // Copied before the erase, which invalidates the iterator.
    const std::uint32_t session = it->second.SessionId;
    fReporters.erase(it);
    fMadeActive.clear();
    if (auto monitor = fSessions.find(session); monitor != fSessions.end()) {
      monitor->second->RemoveSocket(aSocketId);
      // With no active socket the session has no reporter left, so its entry goes; SessionMonitor
      // makes a new one when somebody announces there again.
      if (monitor->second->ActiveSocket() == 0)
        fSessions.erase(monitor);
    }
    fSocketMonitor->RemoveSocket(aSocketId);
    madeActive.swap(fMadeActive);
  }
  SendActive(madeActive);
}

void TQVLMXFontStatusMonitorNode::SendActive(const std::set<std::uint32_t>& aSocketIds) {
  // Each SCHG makes the client send a dump: one per connection, also when it
  // became its session's reporter and the catalogue's at once.
  for (std::uint32_t socketId : aSocketIds)
    SendTo(socketId, cmdSCHG, nullptr, 0);
}

void TQVLMXFontStatusMonitorNode::SendTo(std::uint32_t aSocketId, std::uint32_t aCommandSig, const void* aData,
                                         std::uint32_t aSize) {
  // A size of 0 takes the empty command, so the null data that SendActive passes is not used.
  TQVLMXCommandRef command(aSize ? TQVLMXCommand::CreateCopyBuffer(aData, aSize) : TQVLMXCommand::CreateEmpty());
  command->SetDestCID(aSocketId);
  command->SetDestNID(kNodeFSMN);
  SendEx(aCommandSig, *command);
}

void TQVLMXFontStatusMonitorNode::BroadcastNeeded(std::uint32_t aUpdateId) {
  std::vector<std::uint32_t> reporters;
  {
    // Only ids are gathered under fLock; the sending happens after its release. A session adds one
    // id, however many reporters it has.
    std::lock_guard guard(fLock);
    for (const auto& [session, monitor] : fSessions)
      if (const std::uint32_t active = monitor->ActiveSocket())
        reporters.push_back(active);
  }
  std::uint8_t payload[4];
  platform::PutLE32(payload, aUpdateId);
  for (std::uint32_t socketId : reporters)
    SendTo(socketId, cmdBRDC, payload, sizeof payload);
}

void TQVLMXFontStatusMonitorNode::HandleLoadedFonts(const TQVLMXCommand& aCommand) {
  const std::uint32_t sender = aCommand.SourceCID();
  std::string user;
  std::uint32_t active = 0;
  {
    std::lock_guard guard(fLock);
    // The active id and the sender's user are read under one lock, so they belong to the same
    // moment. The user comes from the record made at the announcement, not from the dump.
    active = fSocketMonitor->ActiveSocket();
    if (auto it = fReporters.find(sender); it != fReporters.end())
      user = it->second.User;
  }
  LogText("Received a WM_FontChange dump from client %d, active = %d", {sender, active});
  // The test for 0 is needed because a sender id of 0 would otherwise equal "none active".
  if (sender != active || active == 0 || !fFontStatusMonitor)
    return;
  // Also protects the subtraction below: a payload of 20 bytes leaves 16 for the table, one under
  // 4 bytes has no valid remainder.
  if (!aCommand.HasPayload(0, 4)) {
    LogError("LFLS without an update id ignored");
    return;
  }
  // The table fills the rest of the bytes that arrived.
  TVirtualResultSet dump;
  if (!dump.DeSerialize(aCommand.Payload().data() + 4, aCommand.PayloadSize() - 4)) {
    LogError("LFLS from client %d is no result table; ignored", {sender});
    return;
  }
  fFontStatusMonitor->Loaded().SetLoadedFonts(aCommand.ReadUInt32(0), dump, user);
}

void PipeNodeFontStatusMonitorUnit(TInitializerEvent aEvent) {
  // ieRegister only enters this procedure with the initializer; the node class itself is
  // registered at ieInitialize.
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodeFontStatusMonitorUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXFontStatusMonitorNode>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodeFontStatusMonitorUnit);
} // namespace

} // namespace qv
