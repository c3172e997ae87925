#pragma once
// The client side of the pipe protocol as the client object and its nodes use
// it: one connection to the service with its handshake, the service's status
// reports, the connection's add and remove events, and a pool of workers that
// hands every received packet to the node whose id the packet names.
//
// The client object never builds the router itself: it asks the factory
// below, so that the protocol's client router and, in tests, an in-process
// stand-in can serve it.
#include "protocol/qvlmxapi/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {
class TQVLMXCommand;
class TNamedPipeClientSocket;
} // namespace qv

namespace qv::fontlib {

enum TRouterSocketEvent { rseAdd = 0, rseRemove = 1 };

// What the router delivers to. A delivery holds the node alive: the router
// calls TryAcquire first and skips a node that is already being destroyed.
class TClientLinkNode {
public:
  virtual ~TClientLinkNode() = default;
  virtual std::uint32_t NodeId() const = 0;
  virtual bool TryAcquire() = 0;
  virtual void ReleaseAcquired() = 0;
  // On a router worker; several at once for one node, unless it is ordered.
  virtual void ProcessCommand(TQVLMXCommand& aCommand) = 0;
  // An ordered node gets its packets one at a time, in the order they came;
  // asked once, when the node registers.
  virtual bool ForceOrder() const { return false; }
  // The connection joined (false) or left (true).
  virtual void SocketChanged(bool /*aLeft*/) {}
};

class TClientRouterLink {
public:
  using TStatusHandler = std::function<void(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg)>;
  using TSocketEventHandler = std::function<void(TRouterSocketEvent aEvent)>;

  virtual ~TClientRouterLink() = default;

  // Set before the first connection; called on the router's threads.
  virtual void SetStatusHandler(TStatusHandler aHandler) = 0;
  virtual void RegisterSocketEvent(TSocketEventHandler aHandler) = 0;
  // No socket event is raised after this returns.
  virtual void UnRegisterSocketEvent() = 0;

  // Takes over a connected pipe end and starts the client handshake.
  virtual void AddSocket(std::unique_ptr<TNamedPipeClientSocket> aSocket) = 0;

  // A second node with the same id is refused (raises).
  virtual void RegisterNode(TClientLinkNode& aNode) = 0;
  // After this returns the node receives nothing more.
  virtual void UnregisterNode(TClientLinkNode& aNode) = 0;

  // Writes the packet to the connection when it is active, else drops it;
  // the caller keeps its reference.
  virtual void SendCommand(TQVLMXCommand& aCommand) = 0;

  // Ends the connection and the workers and waits for them.
  virtual void Stop() = 0;
};

using TClientRouterFactory = std::function<std::unique_ptr<TClientRouterLink>()>;

// Replaces the factory (empty: back to the built-in one).
void SetClientRouterFactory(TClientRouterFactory aFactory);
std::unique_ptr<TClientRouterLink> CreateClientRouter();

} // namespace qv::fontlib

namespace qv::fontlib {

// The bookkeeping every router keeps for the client: its nodes and its two
// handlers. Routers derive from it and call the protected operations from
// their own threads.
class TClientRouterLinkBase : public TClientRouterLink {
public:
  void SetStatusHandler(TStatusHandler aHandler) override;
  void RegisterSocketEvent(TSocketEventHandler aHandler) override;
  void UnRegisterSocketEvent() override;
  void RegisterNode(TClientLinkNode& aNode) override;
  void UnregisterNode(TClientLinkNode& aNode) override;

protected:
  // Hands the packet to the node it names, on the calling thread. False when
  // no live node has that id (the packet is dropped).
  bool DeliverToNode(TQVLMXCommand& aCommand);
  void RaiseStatus(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg);
  // Raises the event, then tells every node that the connection joined or left.
  void RaiseSocketEvent(TRouterSocketEvent aEvent);

private:
  struct State;
  std::shared_ptr<State> fState = MakeState();
  static std::shared_ptr<State> MakeState();
};

} // namespace qv::fontlib
