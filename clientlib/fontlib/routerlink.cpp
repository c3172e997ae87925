#include "clientlib/fontlib/routerlink.h"

#include "foundation/rtl/exception.h"
#include "protocol/namedpipes.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/router.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace qv::fontlib {

namespace {

struct Factory {
  std::mutex lock;
  TClientRouterFactory factory;
};

Factory& Fact() {
  static Factory f;
  return f;
}

// The protocol's client router behind the link. The router delivers to its
// own nodes; each client node id gets one forwarding node, which hands the
// packet to whichever client node holds the id at that moment. Forwarders
// live until the router stops, so that a client node freed on a worker (its
// last reference dropped after a delivery) never waits for that delivery.
class TPipeRouterLink final : public TClientRouterLinkBase {
public:
  TPipeRouterLink() : fRouter(std::make_shared<TQVLMXCommandRouter>(false, kClientWorkers, 0)) {
    fRouter->RegisterSocketEvent([this](TQVLMXCommandSocket&, TQVLMXSocketEventType aType) {
      RaiseSocketEvent(aType == setAdd ? rseAdd : rseRemove);
    });
    fRouter->OnRouterStatus = [this](TQVLMXStatusCode aStatus, TQVLMXErrorCode aErrCode, const std::string& aMsg) {
      RaiseStatus(aStatus, aErrCode, aMsg);
    };
  }
  ~TPipeRouterLink() override { Stop(); }

  void AddSocket(std::unique_ptr<TNamedPipeClientSocket> aSocket) override {
    // Added outside the lock: adding takes the new socket's handler list,
    // whose holder (the socket's thread) may register a node under the lock.
    std::shared_ptr<TQVLMXCommandRouter> router;
    {
      std::shared_lock guard(fLock);
      router = fRouter;
    }
    if (!router)
      throw Exception("AddSocket: the router has stopped");
    router->AddSocket(std::make_unique<TQVLMXCommandSocket>(0, std::move(aSocket)));
  }

  void RegisterNode(TClientLinkNode& aNode) override {
    TClientRouterLinkBase::RegisterNode(aNode);
    try {
      std::unique_lock guard(fLock);
      if (!fRouter || fForwarders.count(aNode.NodeId()))
        return;
      auto forwarder = NewNode<TForwarder>(*this, aNode.NodeId(), aNode.ForceOrder());
      // An ordered node keeps a queue per connection: the connection
      // already up is taken in now.
      forwarder->JoinActiveSockets();
      fForwarders.emplace(aNode.NodeId(), std::move(forwarder));
    } catch (...) {
      // The node's construction fails with this: it must not stay listed.
      TClientRouterLinkBase::UnregisterNode(aNode);
      throw;
    }
  }

  void SendCommand(TQVLMXCommand& aCommand) override {
    std::shared_lock guard(fLock);
    if (fRouter)
      fRouter->SendCommand(aCommand);
  }

  void Stop() override {
    std::shared_ptr<TQVLMXCommandRouter> router;
    std::map<std::uint32_t, std::unique_ptr<TForwarder>> forwarders;
    {
      std::unique_lock guard(fLock);
      router = std::move(fRouter);
      forwarders.swap(fForwarders);
    }
    // Outside the lock: deliveries still running may send. A connect still
    // adding its socket holds the router until it is done; the router goes
    // with the last holder.
    forwarders.clear();
    router.reset();
  }

private:
  static constexpr std::uint32_t kClientWorkers = 4;

  class TForwarder final : public TQVLMXCommandNode {
  public:
    TForwarder(TPipeRouterLink& aLink, std::uint32_t aNodeID, bool aForceOrder)
        : TQVLMXCommandNode("Client", aNodeID, aForceOrder, *aLink.fRouter), fLink(aLink) {
      // The service's nodes number their packets across all connections.
      DeliverInArrivalOrder();
    }
    ~TForwarder() override { Deactivate(); }

  protected:
    void ProcessCommand(TQVLMXCommand& aCommand) override { fLink.DeliverToNode(aCommand); }

  private:
    TPipeRouterLink& fLink;
  };

  // Shared by senders and node registration; Stop takes it alone.
  std::shared_mutex fLock;
  std::shared_ptr<TQVLMXCommandRouter> fRouter;
  std::map<std::uint32_t, std::unique_ptr<TForwarder>> fForwarders;
};

} // namespace

void SetClientRouterFactory(TClientRouterFactory aFactory) {
  std::lock_guard guard(Fact().lock);
  Fact().factory = std::move(aFactory);
}

std::unique_ptr<TClientRouterLink> CreateClientRouter() {
  TClientRouterFactory factory;
  {
    std::lock_guard guard(Fact().lock);
    factory = Fact().factory;
  }
  if (factory)
    return factory();
  return std::make_unique<TPipeRouterLink>();
}

struct TClientRouterLinkBase::State {
  std::mutex nodesLock;
  std::vector<TClientLinkNode*> nodes;
  // Held while a handler runs, so that unregistering waits for a running
  // event; recursive because a handler may unregister itself.
  std::recursive_mutex handlersLock;
  TStatusHandler status;
  TSocketEventHandler socketEvent;
};

std::shared_ptr<TClientRouterLinkBase::State> TClientRouterLinkBase::MakeState() { return std::make_shared<State>(); }

void TClientRouterLinkBase::SetStatusHandler(TStatusHandler aHandler) {
  std::lock_guard guard(fState->handlersLock);
  fState->status = std::move(aHandler);
}

void TClientRouterLinkBase::RegisterSocketEvent(TSocketEventHandler aHandler) {
  std::lock_guard guard(fState->handlersLock);
  fState->socketEvent = std::move(aHandler);
}

void TClientRouterLinkBase::UnRegisterSocketEvent() {
  std::lock_guard guard(fState->handlersLock);
  fState->socketEvent = nullptr;
}

void TClientRouterLinkBase::RegisterNode(TClientLinkNode& aNode) {
  std::lock_guard guard(fState->nodesLock);
  for (TClientLinkNode* node : fState->nodes)
    if (node->NodeId() == aNode.NodeId())
      throw Exception("A node with this same signature already exists!");
  fState->nodes.push_back(&aNode);
}

void TClientRouterLinkBase::UnregisterNode(TClientLinkNode& aNode) {
  std::lock_guard guard(fState->nodesLock);
  auto it = std::find(fState->nodes.begin(), fState->nodes.end(), &aNode);
  if (it == fState->nodes.end())
    throw Exception("This node is not registered");
  fState->nodes.erase(it);
}

bool TClientRouterLinkBase::DeliverToNode(TQVLMXCommand& aCommand) {
  TClientLinkNode* target = nullptr;
  {
    std::lock_guard guard(fState->nodesLock);
    for (TClientLinkNode* node : fState->nodes)
      if (node->NodeId() == aCommand.DestNID()) {
        if (node->TryAcquire())
          target = node;
        break;
      }
  }
  if (!target)
    return false;
  struct Release {
    TClientLinkNode* node;
    ~Release() { node->ReleaseAcquired(); }
  } release{target};
  target->ProcessCommand(aCommand);
  return true;
}

void TClientRouterLinkBase::RaiseStatus(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg) {
  std::lock_guard guard(fState->handlersLock);
  if (fState->status)
    fState->status(aStatus, aErrCode, aMsg);
}

void TClientRouterLinkBase::RaiseSocketEvent(TRouterSocketEvent aEvent) {
  {
    std::lock_guard guard(fState->handlersLock);
    if (fState->socketEvent)
      fState->socketEvent(aEvent);
  }
  std::vector<TClientLinkNode*> acquired;
  {
    std::lock_guard guard(fState->nodesLock);
    for (TClientLinkNode* node : fState->nodes)
      if (node->TryAcquire())
        acquired.push_back(node);
  }
  for (TClientLinkNode* node : acquired) {
    try {
      node->SocketChanged(aEvent == rseRemove);
    } catch (const Exception&) {
      // One node's failure must not keep the others from hearing of it.
    }
    node->ReleaseAcquired();
  }
}

} // namespace qv::fontlib
