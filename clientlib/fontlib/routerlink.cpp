#include "clientlib/fontlib/routerlink.h"

#include "foundation/rtl/exception.h"
#include "protocol/qvlmxapi/commands.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qv::fontlib {

namespace {

struct Identities {
  std::mutex lock;
  TIdentBytes lib{};
  TIdentBytes app{};
};

Identities& Idents() {
  static Identities i;
  return i;
}

struct Factory {
  std::mutex lock;
  TClientRouterFactory factory;
};

Factory& Fact() {
  static Factory f;
  return f;
}

// Until the protocol's client router serves this build, a connection cannot
// be taken over: nodes can be made and requests filed, nothing is sent.
class TUnconnectedRouterLink final : public TClientRouterLinkBase {
public:
  void AddSocket(std::unique_ptr<TNamedPipeClientSocket>) override {
    throw Exception("AddSocket: no client router is available to take the connection");
  }
  void SendCommand(TQVLMXCommand&) override {}
  void Stop() override {}
};

} // namespace

void SetHandshakeIdentities(const TIdentBytes& aLibIdent, const TIdentBytes& aAppIdent) {
  std::lock_guard guard(Idents().lock);
  Idents().lib = aLibIdent;
  Idents().app = aAppIdent;
}

TIdentBytes HandshakeLibIdent() {
  std::lock_guard guard(Idents().lock);
  return Idents().lib;
}

TIdentBytes HandshakeAppIdent() {
  std::lock_guard guard(Idents().lock);
  return Idents().app;
}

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
  return std::make_unique<TUnconnectedRouterLink>();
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
