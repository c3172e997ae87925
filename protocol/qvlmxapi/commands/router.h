#pragma once
// The switchboard of one protocol end, and the nodes it serves.
//
// TQVLMXCommandRouter takes connections (AddSocket), runs their handshake,
// keeps them in a handshake list and an active list, and delivers every
// received packet to the node named by the packet's DestNID as a job on its
// own worker pool. Nodes send through it to the connection named by DestCID.
// The service's router (server mode) tells each new client its status
// (STAT); a client router makes its connection active when STAT scReady
// arrives. Connections whose thread ended are freed by a job on the router's
// pool, which hands each job straight to an idle worker.
//
// A node is one feature's endpoint: derive from TQVLMXCommandNode, handle
// packets in ProcessCommand (on a pool worker), and create it with
// NewNode<T>(...), which activates it once fully built:
//
//   class TEchoNode : public TQVLMXCommandNode {
//   public:
//     explicit TEchoNode(TQVLMXCommandRouter& r) : TQVLMXCommandNode("Echo", QVLMXSig("ECHO"), false, r) {}
//     ~TEchoNode() override { Deactivate(); }
//   protected:
//     void ProcessCommand(TQVLMXCommand& aCommand) override {
//       TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(aCommand.Payload().data(), aCommand.PayloadSize()));
//       Reply(QVLMXSig("ECHO"), aCommand, *reply);
//     }
//   };
//   auto node = NewNode<TEchoNode>(router);
//
// Nodes are freed before their router; a node's own destructor calls
// Deactivate() first, so that no packet reaches a half-destroyed node.
#include "foundation/threading/threadpool.h"
#include "protocol/qvlmxapi/commands/handshake.h"
#include "protocol/qvlmxapi/commands/queue.h"
#include "protocol/qvlmxapi/commands/sockets.h"
#include "protocol/qvlmxapi/status.h"
#include "protocol/tanglewood/errorcodes.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

QV_DECLARE_EXCEPTION(EQVLMXRouterException, EThreadPoolException);
QV_DECLARE_EXCEPTION(EQVLMXNodeException, Exception);

class TQVLMXCommandRouter;
class TQVLMXCommandSniffer;

inline constexpr std::uint32_t cmdSTAT = QVLMXSig("STAT");
inline constexpr std::size_t kQVLMXStatusSize = kQVLMXStatusPayloadSize;
inline constexpr std::size_t kQVLMXStatusMaxChars = 2048;

enum TQVLMXSocketEventType : std::uint32_t { setAdd = 0, setRemove = 1 };

using TOnRouterCanAcceptSocket = std::function<void(TQVLMXCommandSocket& aSocket, std::uint32_t& aCode,
                                                    std::string& aMsg, TQVLMXErrorCode& aErrCode, bool& aCanAccept)>;
using TOnRouterSocketEvent = std::function<void(TQVLMXCommandSocket& aSocket, TQVLMXSocketEventType aEventType)>;
using TOnQVLMXRouterStatus =
    std::function<void(TQVLMXStatusCode aStatus, TQVLMXErrorCode aErrCode, const std::string& aMsg)>;

// A STAT packet (to the other end's router).
TQVLMXCommandRef BuildStatusPacket(std::uint32_t aCode, TQVLMXErrorCode aErrCode, std::string_view aMessage);
// Reads a STAT payload, never beyond the bytes that arrived; false when it
// is too short to carry one.
bool ReadStatusPacket(const TQVLMXCommand& aCommand, TQVLMXStatusCode& aStatus, TQVLMXErrorCode& aErrCode,
                      std::string& aMessage);

class TQVLMXCommandNode : public TIObjectExNonRef {
  QV_OBJECT(TQVLMXCommandNode, EQVLMXNodeException)

public:
  // Registers with the router under aNodeID ("A node with this same signature
  // already exists!" for a second one). Packets reach the node once it is
  // activated.
  TQVLMXCommandNode(std::string aName, std::uint32_t aNodeID, bool aForceOrder, TQVLMXCommandRouter& aRouter);
  ~TQVLMXCommandNode() override;
  TQVLMXCommandNode(const TQVLMXCommandNode&) = delete;
  TQVLMXCommandNode& operator=(const TQVLMXCommandNode&) = delete;

  // Gives the packet the node's next packet number (from 1) as SourcePID and
  // the node's id as SourceNID, and hands it to the router; the caller has set
  // Command, DestNID and DestCID and keeps its reference. The packet number.
  std::uint32_t Send(TQVLMXCommand& aCommand);
  std::uint32_t SendEx(std::uint32_t aCommandSig, TQVLMXCommand& aCommand);
  // Addresses aReply back to the connection, node and packet of aSource.
  std::uint32_t Reply(std::uint32_t aCommandSig, const TQVLMXCommand& aSource, TQVLMXCommand& aReply);

  // Packets reach the node from now on.
  void Activate();
  // No packet reaches the node any more; waits for deliveries under way.
  // The first statement of a node's destructor.
  void Deactivate();

  const std::string& Name() const { return fName; }
  std::uint32_t NodeId() const { return fNodeID; }
  bool ForceOrder() const { return fForceOrder; }
  TQVLMXCommandRouter& Router() const { return *fRouter; }

  // A delivery that keeps Deactivate waiting this long (ms) is noted.
  static constexpr std::uint32_t kRouteWaitNote = 10000;

  // Called by the router. A packet read for an ordered node is announced to
  // its connection's queue as it is routed (true when a queue took note),
  // and delivered with that answer: a connection that ends while packets
  // are on their way keeps its queue until they have been delivered.
  bool PacketRouted(std::uint32_t aSourceCID, std::uint32_t aPacketId = 0);
  // An ordered node made while connections are up takes them in: what they
  // send it from now on is delivered in order (a connection it does not
  // know reaches it with nothing).
  void JoinActiveSockets();
  void DeliverCommand(TQVLMXCommand& aCommand, bool aRouted = false);
  void NotifySocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft);
  void SocketCleanedUp(std::uint32_t aSocketId);
  // The connections' queues of an ordered node; for tests.
  std::size_t ClientQueues() { return fClients.Count(); }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  // One received packet, on a pool worker; dispatch on its Command.
  virtual void ProcessCommand(TQVLMXCommand& aCommand) = 0;
  // A connection joined (aLeft false) or left; on that connection's thread.
  virtual void SocketChanged(TQVLMXCommandSocket& /*aSocket*/, bool /*aLeft*/) {}
  // For ProcessCommand: a command the node does not know is ignored.
  void UnknownCommand(const TQVLMXCommand& aCommand);
  // In the constructor of an ordered node: its packets are delivered in the
  // order the router read them, not by their numbers (for a peer whose node
  // numbers its packets across all its connections).
  void DeliverInArrivalOrder() { fByArrival = true; }

private:
  friend class TQVLMXCommandRouter;
  friend class TQVLMXCommandRoute;
  friend class TQVLMXCommandNodeList;

  std::string fName;
  std::uint32_t fNodeID;
  std::atomic<std::uint32_t> fPacketId{0};
  TQVLMXNodeClientList fClients;
  bool fForceOrder;
  bool fByArrival = false;
  TQVLMXCommandRouter* fRouter;
  bool fActive = false;             // under the router's node list lock
  std::atomic<int> fRoutesPending{0};
  std::mutex fRoutesLock;                 // the last pending route tells Deactivate under it
  std::condition_variable fRoutesDone;
  bool fRegistered = false;
};

// Constructs a node and activates it.
template <class T, class... Args>
std::unique_ptr<T> NewNode(Args&&... aArgs) {
  auto node = std::make_unique<T>(std::forward<Args>(aArgs)...);
  node->Activate();
  return node;
}

class TQVLMXCommandNodeList : public TThreadList<TQVLMXCommandNode*> {
public:
  // The first active node with that id, or null.
  TQVLMXCommandNode* NodeBySig(std::uint32_t aSig);
  // Any node with that id, active or not.
  bool NodeExists(std::uint32_t aSig);
};

class TQVLMXCommandRouter : public TThreadPool, public IQVLMXSocketEventHandler {
  QV_OBJECT(TQVLMXCommandRouter, EQVLMXRouterException)

public:
  // The time-out of an active connection's wait (only logged when it runs out).
  static constexpr std::uint32_t kActiveSocketTimeOut = 30000;
  // A connection whose thread takes this long (ms) to end after it left is
  // noted (and waited for further).
  static constexpr std::uint32_t kSocketEndNote = 10000;

  TQVLMXCommandRouter(bool aServerRouter, std::uint32_t aPoolSize, std::int32_t aPriority);
  ~TQVLMXCommandRouter() override;

  // Takes the connection over, runs its handshake (a client router sends INIT).
  void AddSocket(std::unique_ptr<TQVLMXCommandSocket> aSocket);
  // Every active connection gets a last STAT and ends after it.
  void DisconnectAllSockets(std::uint32_t aCode, const std::string& aMessage, TQVLMXErrorCode aErrCode);
  void FlagDeadSocket();
  // Returns an id for UnRegisterSocketEvent.
  int RegisterSocketEvent(TOnRouterSocketEvent aEvent);
  void UnRegisterSocketEvent(int aId);
  TQVLMXClientType GetQVLMXClientType(const TQVLMXCommand& aCommand);
  // Jobs are running or waiting.
  bool Busy() const;
  // Waits until no job runs or waits; false when aTimeOut ms passed first.
  bool WaitUntilIdle(std::uint32_t aTimeOut);
  // Ends every connection at once, active or still in its handshake, without
  // waiting (packets already written still reach their peers).
  void CloseAllSockets();
  void StopCallFromClientsOnly() {}

  // Queues a node's packet on the connection named by its DestCID (every
  // active connection for 0xFFFFFFFF); dropped when there is none.
  void SendCommand(TQVLMXCommand& aCommand);

  // Asked once per completed handshake (server mode).
  TOnRouterCanAcceptSocket OnCanAcceptSocket;
  // STAT received (client mode), and the failure of a client handshake.
  TOnQVLMXRouterStatus OnRouterStatus;

  // Attach the router's sniffer to every new connection, before its handshake.
  std::atomic<bool> SniffConnections{false};

  // The ident this router's handshakes present, instead of the process's.
  void SetLocalIdent(std::optional<TQVLMXClientAppIdentInfo> aIdent) { fLocalIdent = std::move(aIdent); }
  void SetHandshakeSettings(std::optional<TQVLMXHandshakeSettings> aSettings) { fSettings = std::move(aSettings); }

  bool IsServerRouter() const { return fIsServerRouter; }
  TQVLMXCommandNodeList& Nodes() { return fNodes; }
  TQVLMXCommandSocketList& ActiveSockets() { return fActiveSockets; }
  TQVLMXCommandSocketList& HandshakeSockets() { return fHandshakeSockets; }
  TQVLMXCommandSniffer& Sniffer() { return *fCommandSniffer; }

  // Node registration, from the node's constructor and destructor.
  void RegisterNode(TQVLMXCommandNode& aNode);
  void UnRegisterNode(TQVLMXCommandNode& aNode);

  // As the listener of active connections.
  bool ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  bool ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  void ISocketDestroying(TQVLMXCommandSocket& aSocket) override;
  void ISocketDisconnected(TQVLMXCommandSocket& aSocket) override;
  void ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) override;
  void ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool& aFlag) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  // Route jobs hold a packet each: freed at once, not deferred.
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;

private:
  class TDeadSocketCleaner;

  void ServerHandshakeFinished(TQVLMXCommandSocketHandshake& aHandshake);
  void CliSocketHandshakeFinished(TQVLMXCommandSocketHandshake& aHandshake);
  void HandshakeAborted(TQVLMXCommandSocketHandshake& aHandshake);
  void HandleQVLMXStatus(TQVLMXCommandSocket& aSocket, const TQVLMXCommand& aCommand);
  void SendStatus(TQVLMXCommandSocket& aSocket, std::uint32_t aCode, TQVLMXErrorCode aErrCode,
                  const std::string& aMessage);
  void DropSocketWithError(TQVLMXCommandSocket& aSocket, std::uint32_t aCode, const std::string& aMessage,
                           TQVLMXErrorCode aErrCode);
  void AnnounceSocketEvent(TQVLMXCommandSocket& aSocket, TQVLMXSocketEventType aType);
  void BroadcastNodeChange(TQVLMXCommandSocket& aSocket, bool aLeft);
  void BroadcastSocketCleaned(std::uint32_t aSocketId);
  // Frees the connections that ended; the dead-socket job runs it.
  void CleanDeadSockets();
  void CleanDeadSocketsOnce();
  friend class TRemoveDeadSocketsJob;

  TQVLMXCommandNodeList fNodes;
  TQVLMXCommandSocketList fActiveSockets;
  TQVLMXCommandSocketList fHandshakeSockets;
  std::unique_ptr<TQVLMXCommandSniffer> fCommandSniffer;
  bool fIsServerRouter;
  std::atomic<bool> fDeadSocketFlag{false};
  std::unique_ptr<TDeadSocketCleaner> fDeadSocketCleaner;
  std::recursive_mutex fSocketEventsLock;
  std::map<int, TOnRouterSocketEvent> fOnSocketEvents;
  int fNextSocketEventId = 0;
  std::atomic<bool> fDestroying{false};
  std::mutex fCleanLock;
  std::optional<TQVLMXClientAppIdentInfo> fLocalIdent;
  std::optional<TQVLMXHandshakeSettings> fSettings;
};

} // namespace qv
