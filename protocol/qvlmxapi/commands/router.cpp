#include "protocol/qvlmxapi/commands/router.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "protocol/qvlmxapi/commands/packetsniffer.h"

#include <algorithm>
#include <vector>

namespace qv {

namespace {

int64_t I(std::uint32_t aValue) { return static_cast<int64_t>(aValue); }

// Holds a connection list's lock for a scope.
class TListLock {
public:
  explicit TListLock(TQVLMXCommandSocketList& aList) : fList(aList) { fList.Acquire(); }
  ~TListLock() { fList.Release(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;

private:
  TQVLMXCommandSocketList& fList;
};

} // namespace

// ---------------------------------------------------------------------------
// STAT

TQVLMXCommandRef BuildStatusPacket(std::uint32_t aCode, TQVLMXErrorCode aErrCode, std::string_view aMessage) {
  TQVLMXCommandRef packet(TQVLMXCommand::Create(kQVLMXStatusSize));
  packet->SetCommandSig(cmdSTAT);
  packet->SetDestNID(kQVLMXRouterNID);
  std::u16string text = Utf8ToUtf16(aMessage);
  if (text.size() > kQVLMXStatusMaxChars)
    text.resize(kQVLMXStatusMaxChars);
  packet->WriteUInt32(0, aCode);
  packet->WriteUInt32(4, aErrCode);
  packet->WriteUInt8(8, static_cast<std::uint8_t>(text.size()));
  packet->WriteUInt8(9, static_cast<std::uint8_t>(text.size() >> 8));
  const std::string bytes = Utf16ToUtf16LE(text);
  packet->WriteBytes(10, bytes.data(), bytes.size());
  return packet;
}

bool ReadStatusPacket(const TQVLMXCommand& aCommand, TQVLMXStatusCode& aStatus, TQVLMXErrorCode& aErrCode,
                      std::string& aMessage) {
  if (!aCommand.HasPayload(0, 10))
    return false;
  aStatus = static_cast<TQVLMXStatusCode>(aCommand.ReadUInt8(0));
  aErrCode = static_cast<TQVLMXErrorCode>(aCommand.ReadUInt32(4));
  std::size_t count = aCommand.ReadUInt8(8) | std::size_t(aCommand.ReadUInt8(9)) << 8;
  count = std::min<std::size_t>(count, (aCommand.PayloadSize() - 10) / 2);
  aMessage = Utf16LEToUtf8(aCommand.ReadBytes(10, count * 2).data(), count);
  return true;
}

// ---------------------------------------------------------------------------
// Route job: hands one packet to its node on a pool worker.

class TQVLMXCommandRoute : public TPoolJob {
  QV_OBJECT(TQVLMXCommandRoute, EPoolJobException)

public:
  // Made before its node is known (outside the node list's lock); SetNode
  // follows at once, by whoever found the node and raised its pending count.
  explicit TQVLMXCommandRoute(TQVLMXCommand& aCommand) : fCommand(TQVLMXCommandRef::Share(&aCommand)) {}
  void SetNode(TQVLMXCommandNode& aNode, bool aRouted) {
    fNode = &aNode;
    fRouted = aRouted;
  }
  ~TQVLMXCommandRoute() override {
    fCommand = {};
    if (!fNode)
      return;
    // While others are pending the node cannot go, so the count drops
    // without its lock; the last one drops it under the lock, so that a
    // node waiting in Deactivate cannot go on (and be freed) before this
    // has let go of it.
    TQVLMXCommandNode& node = *fNode;
    for (int pending = node.fRoutesPending.load(); pending > 1;)
      if (node.fRoutesPending.compare_exchange_weak(pending, pending - 1))
        return;
    std::lock_guard guard(node.fRoutesLock);
    if (--node.fRoutesPending == 0)
      node.fRoutesDone.notify_all();
  }

  void Execute(int) override {
    try {
      fNode->DeliverCommand(*fCommand, fRouted);
    } catch (const EQVLMXCommandException& e) {
      // A payload shorter than its reader needs: the sender's fault, noted
      // without an error report so that no client can fill the disk.
      LogError("Dropped a malformed packet for node %d, Tag: %s, Exception: %s",
               {I(fCommand->DestNID()), fCommand->CommandTagAsString(), e.Message()});
    } catch (const Exception& e) {
      TExceptionHandler::HandleApplicationException(e);
      LogError("Failed to deliver packet to node! Node: %d, Tag: %s, Exception: %s",
               {I(fCommand->DestNID()), fCommand->CommandTagAsString(), e.Message()});
    }
  }

private:
  TQVLMXCommandRef fCommand;
  TQVLMXCommandNode* fNode = nullptr;
  bool fRouted = false;  // its connection's queue expects it
};

// Frees the connections that ended, on a pool worker.
class TRemoveDeadSocketsJob : public TPoolJob {
  QV_OBJECT(TRemoveDeadSocketsJob, EPoolJobException)

public:
  explicit TRemoveDeadSocketsJob(TQVLMXCommandRouter& aRouter) : fRouter(aRouter) {}
  void Execute(int) override { fRouter.CleanDeadSockets(); }

private:
  TQVLMXCommandRouter& fRouter;
};

// The listener of connections the service refused, and of those whose
// handshake failed: it only has the connection cleaned once it ended.
class TQVLMXCommandRouter::TDeadSocketCleaner : public TIObjectExNonRef, public IQVLMXSocketEventHandler {
public:
  explicit TDeadSocketCleaner(TQVLMXCommandRouter& aRouter) : fRouter(aRouter) {}
  bool ISocketReadComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) override { return true; }
  bool ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) override { return true; }
  void ISocketDestroying(TQVLMXCommandSocket& aSocket) override { aSocket.RemoveHandler(this); }
  void ISocketDisconnected(TQVLMXCommandSocket& aSocket) override {
    aSocket.RemoveHandler(this);
    fRouter.FlagDeadSocket();
  }
  void ISocketPrimaryHandler(TQVLMXCommandSocket&) override {}
  void ISocketTimeOut(TQVLMXCommandSocket&, bool&, bool&) override {}

private:
  TQVLMXCommandRouter& fRouter;
};

// ---------------------------------------------------------------------------
// TQVLMXCommandNode

int TQVLMXCommandNode::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("# Nodes");
  return tag;
}

TQVLMXCommandNode::TQVLMXCommandNode(std::string aName, std::uint32_t aNodeID, bool aForceOrder,
                                     TQVLMXCommandRouter& aRouter)
    : fName(std::move(aName)),
      fNodeID(aNodeID),
      fForceOrder(aForceOrder),
      fRouter(&aRouter) {
  fRouter->RegisterNode(*this);
  fRegistered = true;
}

TQVLMXCommandNode::~TQVLMXCommandNode() {
  Deactivate();
  if (fRegistered)
    fRouter->Nodes().Remove(this);
}

void TQVLMXCommandNode::Activate() {
  TThreadListLock<TQVLMXCommandNode*> guard(fRouter->Nodes());
  fActive = true;
}

void TQVLMXCommandNode::Deactivate() {
  {
    TThreadListLock<TQVLMXCommandNode*> guard(fRouter->Nodes());
    fActive = false;
  }
  // Route jobs already made for this node run (or are cancelled) first; the
  // last of them says so. The node cannot go while one runs in it, so the
  // wait has no end, but a slow one is noted.
  std::unique_lock guard(fRoutesLock);
  for (int waited = 1; fRoutesPending.load() > 0; ++waited)
    if (!fRoutesDone.wait_for(guard, std::chrono::milliseconds(kRouteWaitNote),
                              [this] { return fRoutesPending.load() == 0; }))
      LogError("Node %s still has %d deliveries after %d ms",
               {fName, static_cast<int64_t>(fRoutesPending.load()), static_cast<int64_t>(waited * kRouteWaitNote)});
}

std::uint32_t TQVLMXCommandNode::Send(TQVLMXCommand& aCommand) {
  const std::uint32_t id = ++fPacketId;
  aCommand.SetSourcePID(id);
  aCommand.SetSourceNID(fNodeID);
  fRouter->SendCommand(aCommand);
  return id;
}

std::uint32_t TQVLMXCommandNode::SendEx(std::uint32_t aCommandSig, TQVLMXCommand& aCommand) {
  aCommand.SetCommandSig(aCommandSig);
  return Send(aCommand);
}

std::uint32_t TQVLMXCommandNode::Reply(std::uint32_t aCommandSig, const TQVLMXCommand& aSource,
                                       TQVLMXCommand& aReply) {
  aReply.SetCommandSig(aCommandSig);
  const std::uint32_t id = ++fPacketId;
  aReply.SetSourcePID(id);
  aReply.SetDestPID(aSource.SourcePID());
  aReply.SetDestCID(aSource.SourceCID());
  aReply.SetDestNID(aSource.SourceNID());
  aReply.SetSourceNID(fNodeID);
  fRouter->SendCommand(aReply);
  return id;
}

void TQVLMXCommandNode::UnknownCommand(const TQVLMXCommand& aCommand) {
  LogError("## Node \"%s\" received an unknown command \"%s\"", {fName, aCommand.CommandTagAsString()});
}

bool TQVLMXCommandNode::PacketRouted(std::uint32_t aSourceCID, std::uint32_t aPacketId) {
  if (!fForceOrder)
    return false;
  std::lock_guard list(fClients);
  std::shared_ptr<TQVLMXNodeClient> client = fClients.FindClient(aSourceCID);
  if (!client)
    return false;
  std::lock_guard queue(*client);
  client->Expect(aPacketId);
  return true;
}

void TQVLMXCommandNode::DeliverCommand(TQVLMXCommand& aCommand, bool aRouted) {
  if (!fForceOrder) {
    ProcessCommand(aCommand);
    return;
  }
  std::shared_ptr<TQVLMXNodeClient> client;
  {
    std::lock_guard list(fClients);
    client = fClients.FindClient(aCommand.SourceCID());
    if (!client)
      return;  // the connection never joined this node
    std::lock_guard queue(*client);
    if (aRouted)
      client->Arrived();
    aCommand.RefInc();
    client->QueuePacket(&aCommand);
    if (client->IsBusy())
      return;  // the worker that is delivering takes it
    client->SetIsBusy(true);
  }
  // A packet whose handling fails does not hold back those queued behind it:
  // the run goes on, and the first failure is passed on afterwards.
  std::exception_ptr failure;
  bool done = false;  // the connection left and this was its last packet
  for (;;) {
    TQVLMXCommand* next = nullptr;
    {
      std::lock_guard queue(*client);
      next = client->GetNextCommand();
      if (!next) {
        client->SetIsBusy(false);
        done = client->Left() && client->Idle();
        break;
      }
    }
    TQVLMXCommandRef held(next);
    try {
      ProcessCommand(*next);
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (done) {
    std::lock_guard list(fClients);
    std::lock_guard queue(*client);
    if (client->Idle())
      fClients.UnRegisterClient(client);
  }
  if (failure)
    std::rethrow_exception(failure);
}

void TQVLMXCommandNode::NotifySocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  SocketChanged(aSocket, aLeft);
  if (fForceOrder && !aLeft) {
    // Taken in already when the node joined the active connections.
    std::lock_guard list(fClients);
    if (!fClients.FindClient(aSocket.SocketID()))
      fClients.RegisterClient(aSocket.SocketID(), fByArrival);
  }
}

void TQVLMXCommandNode::JoinActiveSockets() {
  if (!fForceOrder)
    return;
  std::vector<std::uint32_t> ids;
  TQVLMXCommandSocketList& sockets = fRouter->ActiveSockets();
  sockets.Acquire();
  for (std::size_t i = 0; i < sockets.Count(); ++i)
    ids.push_back(sockets.Items(i)->SocketID());
  sockets.Release();
  std::lock_guard list(fClients);
  for (const std::uint32_t id : ids)
    if (!fClients.FindClient(id))
      fClients.RegisterClient(id, fByArrival);
}

void TQVLMXCommandNode::SocketCleanedUp(std::uint32_t aSocketId) {
  std::lock_guard list(fClients);
  std::shared_ptr<TQVLMXNodeClient> client = fClients.FindClient(aSocketId);
  if (!client)
    return;
  std::lock_guard queue(*client);
  // Packets read before the connection ended may still be on their way (a
  // settings save sent just before a program quits): their queue stays
  // until the last of them has been delivered.
  if (client->Idle())
    fClients.UnRegisterClient(client);
  else
    client->SetLeft();
}

// ---------------------------------------------------------------------------
// TQVLMXCommandNodeList

TQVLMXCommandNode* TQVLMXCommandNodeList::NodeBySig(std::uint32_t aSig) {
  TThreadListLock<TQVLMXCommandNode*> guard(*this);
  for (std::size_t i = 0; i < Count(); ++i)
    if (Items(i)->NodeId() == aSig && Items(i)->fActive)
      return Items(i);
  return nullptr;
}

bool TQVLMXCommandNodeList::NodeExists(std::uint32_t aSig) {
  TThreadListLock<TQVLMXCommandNode*> guard(*this);
  for (std::size_t i = 0; i < Count(); ++i)
    if (Items(i)->NodeId() == aSig)
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// TQVLMXCommandRouter

int TQVLMXCommandRouter::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Router");
  return tag;
}

TQVLMXCommandRouter::TQVLMXCommandRouter(bool aServerRouter, std::uint32_t aPoolSize, std::int32_t aPriority)
    : TThreadPool(static_cast<int>(aPoolSize), aPriority, "TQVLMXCommandRouter"),
      fCommandSniffer(std::make_unique<TQVLMXCommandSniffer>()),
      fIsServerRouter(aServerRouter),
      fDeadSocketCleaner(std::make_unique<TDeadSocketCleaner>(*this)) {
  SetAutoStart(true);
  // One request, one thread switch: no detour through the dispatcher.
  SetHandOff(true);
}

TQVLMXCommandRouter::~TQVLMXCommandRouter() {
  fDestroying = true;
  TThreadPool::Shutdown();
  // Connections go last first, the active ones before those in the handshake.
  for (auto* list : {&fActiveSockets, &fHandshakeSockets}) {
    std::vector<std::unique_ptr<TQVLMXCommandSocket>> all = list->ExtractAll();
    for (auto& socket : all)
      socket.reset();
  }
}

void TQVLMXCommandRouter::RegisterNode(TQVLMXCommandNode& aNode) {
  TThreadListLock<TQVLMXCommandNode*> guard(fNodes);
  if (fNodes.NodeExists(aNode.NodeId()))
    throw EQVLMXNodeException("A node with this same signature already exists!", QV_CALLER_ADDRESS());
  fNodes.Add(&aNode);
}

void TQVLMXCommandRouter::UnRegisterNode(TQVLMXCommandNode& aNode) {
  if (!fNodes.Remove(&aNode))
    throw EQVLMXNodeException("This node is not registered", QV_CALLER_ADDRESS());
}

void TQVLMXCommandRouter::AddSocket(std::unique_ptr<TQVLMXCommandSocket> aSocket) {
  TQVLMXCommandSocket& socket = *aSocket;
  auto handshake = std::make_unique<TQVLMXCommandSocketHandshake>(socket, fLocalIdent, fSettings);
  if (fIsServerRouter) {
    handshake->OnFinished = [this](TQVLMXCommandSocketHandshake& h) { ServerHandshakeFinished(h); };
  } else {
    handshake->OnFinished = [this](TQVLMXCommandSocketHandshake& h) { CliSocketHandshakeFinished(h); };
  }
  handshake->OnAbort = [this](TQVLMXCommandSocketHandshake& h) { HandshakeAborted(h); };
  TQVLMXCommandSocketHandshake* started = handshake.get();
  if (SniffConnections) {
    // First, so that it sees the handshake's packets before the handshake takes them.
    socket.RemoveHandler(started);
    socket.AddHandler(fCommandSniffer.get());
    socket.AddHandler(started);
  }
  socket.AttachOwned(std::move(handshake));
  // A client's INIT is queued before the socket starts: once started, the
  // connection may end and be cleaned away at any moment, so starting it is
  // the last thing done with it here.
  if (!fIsServerRouter)
    started->Start();
  fHandshakeSockets.Add(std::move(aSocket));
  socket.Start();
}

void TQVLMXCommandRouter::ServerHandshakeFinished(TQVLMXCommandSocketHandshake& aHandshake) {
  TQVLMXCommandSocket& socket = aHandshake.Socket();
  if (aHandshake.Status() == hssCompleted) {
    std::unique_ptr<TQVLMXCommandSocket> owned = fHandshakeSockets.Extract(&socket);
    std::uint32_t code = 0;
    std::string message = "Fatal error, no OnCanAcceptSocket event assigned!";
    TQVLMXErrorCode errCode = ecUnknown;
    bool accept = false;
    if (OnCanAcceptSocket)
      OnCanAcceptSocket(socket, code, message, errCode, accept);
    if (accept) {
      socket.AddHandler(this);
      socket.SetTimeOut(kActiveSocketTimeOut);
      socket.LiftMessageLimit();
      {
        // The client's first packet after its handshake is its status: a
        // node's broadcast (sent under this lock) finds the connection only
        // once that is queued.
        TListLock lock(fActiveSockets);
        if (owned)
          fActiveSockets.Add(std::move(owned));
        SendStatus(socket, code, errCode, message);
      }
      AnnounceSocketEvent(socket, setAdd);
      BroadcastNodeChange(socket, false);
    } else {
      socket.AddHandler(fDeadSocketCleaner.get());
      if (owned)
        fActiveSockets.Add(std::move(owned));
      DropSocketWithError(socket, code, message, errCode);
    }
  } else {
    LogError("Handshake with connection %d failed: %s", {I(socket.SocketID()), aHandshake.FailMessage()});
    socket.AddHandler(fDeadSocketCleaner.get());
  }
  socket.HandshakeBugFix(&aHandshake);
  socket.RemoveHandler(&aHandshake);
}

void TQVLMXCommandRouter::CliSocketHandshakeFinished(TQVLMXCommandSocketHandshake& aHandshake) {
  TQVLMXCommandSocket& socket = aHandshake.Socket();
  if (aHandshake.Status() == hssCompleted) {
    socket.AddHandler(this);
    socket.SetTimeOut(kActiveSocketTimeOut);
  } else {
    TExceptionHandler::StoreException(
        "TQVLMXCommandRouter.CliSocketHandshakeFinished -> Handshake for a socket failed : " +
        aHandshake.FailMessage());
    socket.AddHandler(fDeadSocketCleaner.get());
    if (OnRouterStatus)
      OnRouterStatus(scFatalError, ecUnknown, aHandshake.FailMessage());
  }
  socket.HandshakeBugFix(&aHandshake);
  socket.RemoveHandler(&aHandshake);
}

void TQVLMXCommandRouter::HandshakeAborted(TQVLMXCommandSocketHandshake& aHandshake) {
  if (!fIsServerRouter)
    AnnounceSocketEvent(aHandshake.Socket(), setRemove);
  // A connection that never finished its handshake is cleaned now, not only
  // when another one ends.
  FlagDeadSocket();
}

void TQVLMXCommandRouter::SendStatus(TQVLMXCommandSocket& aSocket, std::uint32_t aCode, TQVLMXErrorCode aErrCode,
                                     const std::string& aMessage) {
  if (aSocket.Status() != cssActive)
    return;
  TQVLMXCommandRef packet = BuildStatusPacket(aCode, aErrCode, aMessage);
  aSocket.SendCommand(packet.Get());
}

void TQVLMXCommandRouter::DropSocketWithError(TQVLMXCommandSocket& aSocket, std::uint32_t aCode,
                                              const std::string& aMessage, TQVLMXErrorCode aErrCode) {
  if (!fIsServerRouter)
    return;
  SendStatus(aSocket, aCode, aErrCode, aMessage);
  aSocket.DisconnectAfterQueueIsEmpty();
}

void TQVLMXCommandRouter::DisconnectAllSockets(std::uint32_t aCode, const std::string& aMessage,
                                               TQVLMXErrorCode aErrCode) {
  TListLock lock(fActiveSockets);
  for (std::size_t i = 0; i < fActiveSockets.Count(); ++i)
    DropSocketWithError(*fActiveSockets.Items(i), aCode, aMessage, aErrCode);
}

void TQVLMXCommandRouter::FlagDeadSocket() {
  if (fDestroying)
    return;
  fDeadSocketFlag = true;
  AddJob(std::make_unique<TRemoveDeadSocketsJob>(*this));
}

void TQVLMXCommandRouter::CloseAllSockets() {
  for (auto* list : {&fActiveSockets, &fHandshakeSockets}) {
    TListLock lock(*list);
    for (std::size_t i = 0; i < list->Count(); ++i)
      list->Items(i)->Abort();
  }
}

int TQVLMXCommandRouter::RegisterSocketEvent(TOnRouterSocketEvent aEvent) {
  std::lock_guard guard(fSocketEventsLock);
  const int id = ++fNextSocketEventId;
  fOnSocketEvents.emplace(id, std::move(aEvent));
  return id;
}

void TQVLMXCommandRouter::UnRegisterSocketEvent(int aId) {
  std::lock_guard guard(fSocketEventsLock);
  fOnSocketEvents.erase(aId);
}

void TQVLMXCommandRouter::AnnounceSocketEvent(TQVLMXCommandSocket& aSocket, TQVLMXSocketEventType aType) {
  std::lock_guard guard(fSocketEventsLock);
  for (auto& [id, handler] : fOnSocketEvents)
    handler(aSocket, aType);
}

TQVLMXClientType TQVLMXCommandRouter::GetQVLMXClientType(const TQVLMXCommand& aCommand) {
  TListLock lock(fActiveSockets);
  TQVLMXCommandSocket* socket = fActiveSockets.SocketById(aCommand.SourceCID());
  return socket ? socket->ClientType() : sctUnknown;
}

bool TQVLMXCommandRouter::Busy() const { return InFlight() > 0 || JobCount() > 0; }

bool TQVLMXCommandRouter::WaitUntilIdle(std::uint32_t aTimeOut) { return WaitIdle(aTimeOut); }

void TQVLMXCommandRouter::SendCommand(TQVLMXCommand& aCommand) {
  // The packet is queued under the active list's lock and written once the
  // lock is let go, so that writing to one connection (a system call that
  // wakes its peer) never holds up a sender to another. Each connection
  // written to is held through its send gate meanwhile.
  struct Writers {
    TQVLMXCommandSocket* one = nullptr;
    std::vector<TQVLMXCommandSocket*> more;
    void Add(TQVLMXCommandSocket* aSocket) {
      if (!one) {
        aSocket->EnterSendGate();
        one = aSocket;
      } else {
        more.push_back(aSocket);
        aSocket->EnterSendGate();
      }
    }
    ~Writers() {
      if (one)
        one->LeaveSendGate();
      for (TQVLMXCommandSocket* socket : more)
        socket->LeaveSendGate();
    }
  } writers;
  {
    TListLock lock(fActiveSockets);
    if (aCommand.DestCID() == kQVLMXBroadcastCID) {
      for (std::size_t i = 0; i < fActiveSockets.Count(); ++i) {
        TQVLMXCommandSocket* socket = fActiveSockets.Items(i);
        if (socket->Status() == cssActive && socket->QueueCommand(&aCommand))
          writers.Add(socket);
      }
    } else {
      TQVLMXCommandSocket* socket = fActiveSockets.SocketById(aCommand.DestCID());
      if (!socket)
        LogText("Trying to send a packet to a socket that does not exist!!");
      else if (socket->Status() != cssActive)
        LogText("Trying to send a packet to a socket that is not in the active state!!");
      else if (socket->QueueCommand(&aCommand))
        writers.Add(socket);
    }
  }
  if (writers.one)
    writers.one->WriteQueued();
  for (TQVLMXCommandSocket* socket : writers.more)
    socket->WriteQueued();
}

void TQVLMXCommandRouter::BroadcastNodeChange(TQVLMXCommandSocket& aSocket, bool aLeft) {
  TThreadListLock<TQVLMXCommandNode*> guard(fNodes);
  for (std::size_t i = 0; i < fNodes.Count(); ++i) {
    TQVLMXCommandNode* node = fNodes.Items(i);
    // A node that was deactivated (under this lock) hears nothing more: its
    // destructor may be under way.
    if (!node->fActive)
      continue;
    try {
      node->NotifySocketChanged(aSocket, aLeft);
    } catch (const std::exception&) {
      LogError(aLeft ? "BroadcastSocketLeft caught exception while trying to dispatch event to Node: %s"
                     : "BroadcaseNodeChange caught exception while trying to dispatch event to Node: %s",
               {node->Name()});
    }
  }
}

void TQVLMXCommandRouter::BroadcastSocketCleaned(std::uint32_t aSocketId) {
  TThreadListLock<TQVLMXCommandNode*> guard(fNodes);
  for (std::size_t i = 0; i < fNodes.Count(); ++i) {
    try {
      fNodes.Items(i)->SocketCleanedUp(aSocketId);
    } catch (const std::exception&) {
      LogError("BroadcastSocketLeft caught exception while trying to dispatch event to Node: %s",
               {fNodes.Items(i)->Name()});
    }
  }
}

void TQVLMXCommandRouter::CleanDeadSockets() {
  // One cleaner at a time; one that finds another at work leaves the flag
  // to it, and the one at work looks at the flag again after it let go.
  while (fDeadSocketFlag.load()) {
    std::unique_lock clean(fCleanLock, std::try_to_lock);
    if (!clean)
      return;
    while (fDeadSocketFlag.exchange(false))
      CleanDeadSocketsOnce();
  }
}

void TQVLMXCommandRouter::CleanDeadSocketsOnce() {
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> handshaking = fHandshakeSockets.ExtractEnded();
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> active = fActiveSockets.ExtractEnded();
  // Outside the lists' locks: a connection's thread may still be telling its
  // listeners that it left, and a node that hears it may send.
  for (auto* ended : {&handshaking, &active})
    for (auto& socket : *ended)
      while (!socket->WaitFor(kSocketEndNote))
        LogError("Connection %d is slow to end", {I(socket->SocketID())});
  for (auto& socket : active)
    BroadcastSocketCleaned(socket->SocketID());
  handshaking.clear();
  active.clear();
}

void TQVLMXCommandRouter::JobFinished(std::unique_ptr<TPoolJob> aJob) { aJob.reset(); }

bool TQVLMXCommandRouter::ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand,
                                              bool& aHandled) {
  aHandled = true;
  const std::uint32_t dest = aCommand.DestNID();
  if (dest == kQVLMXEveryNID)
    throw EQVLMXProtocolViolation("Untested code!", QV_CALLER_ADDRESS());
  if (dest != kQVLMXRouterNID) {
    // Made before the node list is locked: every connection's thread
    // looks its packets' nodes up in that list.
    auto route = std::make_unique<TQVLMXCommandRoute>(aCommand);
    bool found = false;
    {
      TThreadListLock<TQVLMXCommandNode*> guard(fNodes);
      if (TQVLMXCommandNode* node = fNodes.NodeBySig(dest)) {
        ++node->fRoutesPending;
        route->SetNode(*node, node->PacketRouted(aCommand.SourceCID(), aCommand.SourcePID()));
        found = true;
      }
    }
    if (found)
      AddJob(std::move(route));
    else
      LogText("Asking me to deliver a command to a node that does not exist!");
    return true;
  }
  if (aCommand.CommandSig() == cmdSTAT)
    HandleQVLMXStatus(aSocket, aCommand);
  else
    LogText("## Router received an unknown command \"%s\"", {aCommand.CommandTagAsString()});
  return true;
}

void TQVLMXCommandRouter::HandleQVLMXStatus(TQVLMXCommandSocket& aSocket, const TQVLMXCommand& aCommand) {
  if (fIsServerRouter) {
    LogError("Server router receiving a client status... that can't be right!");
    return;
  }
  TQVLMXStatusCode status = scUninitialized;
  TQVLMXErrorCode errCode = ecUnknown;
  std::string text;
  if (!ReadStatusPacket(aCommand, status, errCode, text)) {
    LogError("Dropped a status packet of %d bytes", {I(aCommand.TotalSize())});
    return;
  }
  switch (status) {
    case scUninitialized:
      TExceptionHandler::StoreException("TQVLMXCommandRouter.HandleQVLMXStatus -> RECEIVED > UNKNOWN < status! : " +
                                        text);
      break;
    case scFatalError:
      TExceptionHandler::StoreException("TQVLMXCommandRouter.HandleQVLMXStatus -> RECEIVED > FATAL < status! : " +
                                        text);
      break;
    case scReady:
      if (std::unique_ptr<TQVLMXCommandSocket> owned = fHandshakeSockets.Extract(&aSocket)) {
        aSocket.LiftMessageLimit();
        fActiveSockets.Add(std::move(owned));
        AnnounceSocketEvent(aSocket, setAdd);
        BroadcastNodeChange(aSocket, false);
      }
      break;
    default: LogText("Service status %d: %s", {I(status), text}); break;
  }
  if (OnRouterStatus)
    OnRouterStatus(status, errCode, text);
}

bool TQVLMXCommandRouter::ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) { return true; }

void TQVLMXCommandRouter::ISocketDestroying(TQVLMXCommandSocket& aSocket) { aSocket.RemoveHandler(this); }

void TQVLMXCommandRouter::ISocketDisconnected(TQVLMXCommandSocket& aSocket) {
  AnnounceSocketEvent(aSocket, setRemove);
  BroadcastNodeChange(aSocket, true);
  FlagDeadSocket();
}

void TQVLMXCommandRouter::ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) {
  LogText("Router is the primary handler of connection %d", {I(aSocket.SocketID())});
}

void TQVLMXCommandRouter::ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool&, bool&) {
  LogText("Connection %d idle", {I(aSocket.SocketID())});
}

} // namespace qv
