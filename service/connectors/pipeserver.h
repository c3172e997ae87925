#pragma once
// The service's pipe server: the one connector through which clients reach
// the service.
//
// TPipeServerConnector owns the listening pipe server, the service-side
// router with its four workers and one instance of every registered service
// node class. It tells the handshake who the service is, accepts a client
// that passed the handshake only while the service is ready (every client is
// told the service's status first), and ends every connection when the
// service stops or fails.
//
// A service node derives from TPipeServerNode, states its name, id and
// ordered-delivery choice in a static GetNodeInfo, and registers its class
// from its unit's start-up code at priority 55 (after the class list exists):
//
//   class TFooNode : public TPipeServerNode {
//   public:
//     static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
//       aName = "Foo"; aNodeId = QVLMXSig("FOO "); aForceOrder = false;
//     }
//     TFooNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
//         : TPipeServerNode(NodeInfoOf<TFooNode>(), aManager, aService) {}
//     ~TFooNode() override { Deactivate(); }
//   protected:
//     void ProcessCommand(TQVLMXCommand& aCommand) override;
//   };
//   ... TPipeServerNode::Register<TFooNode>();
//
// The nodes are made after the modules are loaded (a node's constructor may
// look its modules up with GetModule) and freed after they are unloaded.
#include "protocol/qvlmxapi/commands/router.h"
#include "service/lettermill/connectors.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ELettermillNodeManagerException, ELettermillConnectorException);

class TPipeServerConnector;
class TPipeServerNode;

struct TPipeServerNodeInfo {
  std::string Name;
  std::uint32_t NodeId = 0;
  bool ForceOrder = false;
};

// A node class reference: its name, exact type, what it says of itself and
// how to make one.
struct TPipeServerNodeClass {
  const char* Name;
  const std::type_info* Type;
  void (*GetNodeInfo)(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);
  std::unique_ptr<TPipeServerNode> (*Create)(TPipeServerConnector& aManager, TLettermillInstance& aService);
};

template <class T>
const TPipeServerNodeClass* PipeServerNodeClassOf() {
  static const TPipeServerNodeClass info{
      T::StaticClassName(), &typeid(T), &T::GetNodeInfo,
      [](TPipeServerConnector& aManager, TLettermillInstance& aService) -> std::unique_ptr<TPipeServerNode> {
        return std::make_unique<T>(aManager, aService);
      }};
  return &info;
}

// The node classes of the process, in registration order; a class
// registered twice is there twice.
class TPipeServerNodeClassList {
public:
  void Add(const TPipeServerNodeClass* aClass);
  // Takes the last registration of aClass out; false when there is none.
  bool Remove(const TPipeServerNodeClass* aClass);
  std::vector<const TPipeServerNodeClass*> Snapshot() const;

private:
  mutable std::mutex fLock;
  std::vector<const TPipeServerNodeClass*> fClasses;
};

// Exists from priority 45 of the unit initialiser until its finalisation
// (null outside).
TPipeServerNodeClassList* PipeServerNodeClasses();

class TPipeServerNode : public TQVLMXCommandNode {
  QV_OBJECT(TPipeServerNode, EQVLMXNodeException)

public:
  // Adds T to the node class list, or takes one registration of it out.
  template <class T>
  static void Register() {
    RegisterClass(PipeServerNodeClassOf<T>());
  }
  template <class T>
  static void Unregister() {
    UnregisterClass(PipeServerNodeClassOf<T>());
  }
  static void RegisterClass(const TPipeServerNodeClass* aClass);
  static void UnregisterClass(const TPipeServerNodeClass* aClass);

  TPipeServerConnector& Manager() const { return *fManager; }
  TLettermillInstance& Service() const { return *fService; }

protected:
  // aInfo is what the node's own class states (NodeInfoOf<T>()); the node
  // joins the manager's router under that id.
  TPipeServerNode(const TPipeServerNodeInfo& aInfo, TPipeServerConnector& aManager, TLettermillInstance& aService);

  template <class T>
  static TPipeServerNodeInfo NodeInfoOf() {
    TPipeServerNodeInfo info;
    T::GetNodeInfo(info.Name, info.NodeId, info.ForceOrder);
    return info;
  }

  TPipeServerConnector* fManager;
  TLettermillInstance* fService;
};

// The nodes the connector made, in creation order (owned by the connector).
class TPipeServerNodeList : public TThreadList<TPipeServerNode*> {};

class TPipeServerConnector : public TLettermillConnector {
  QV_OBJECT(TPipeServerConnector, ELettermillNodeManagerException)

public:
  static constexpr std::uint32_t kRouterWorkers = 4;
  static constexpr std::uint32_t kListenWait = 10000;  // ms
  // At the stop, the longest wait (ms) for the nodes' work under way.
  static constexpr std::uint32_t kStopWait = 10000;

  explicit TPipeServerConnector(TLettermillInstance& aService);
  ~TPipeServerConnector() override;

  // Listening begins and ends.
  void Start() override;
  void Stop() override;
  // One node of every registered class, in registration order; freed last first.
  void ModulesLoaded() override;
  void ModulesUnloaded() override;
  // Keeps what clients are told in step with the service's status; on
  // stopping and on a fatal error every client gets a last STAT and is
  // disconnected.
  void StatusChanged(TLettermillStatus aStatus) override;

  // What clients are told now.
  TQVLMXStatusCode Status() const { return fStatus.load(); }
  TQVLMXCommandRouter& Router() { return *fRouter; }
  TQVLMXCommandSocketServer& SocketServer() { return *fSocketServer; }
  TPipeServerNodeList& Nodes() { return *fNodes; }

  int GetLogTag() const override;

private:
  void CanAcceptSocket(std::uint32_t& aCode, std::string& aMsg, TQVLMXErrorCode& aErrCode, bool& aCanAccept);
  void FreeNodes();

  std::atomic<TQVLMXStatusCode> fStatus{scUninitialized};
  std::unique_ptr<TQVLMXCommandRouter> fRouter;
  std::unique_ptr<TPipeServerNodeList> fNodes;
  std::unique_ptr<TQVLMXCommandSocketServer> fSocketServer;
};

// The DWORD value under HKLM "Software\Quorvane\Lettermill" that sets how many
// pipe connections one user (other than root) may have open at once; 0 takes
// the limit away. Read when the connector is made.
inline constexpr std::string_view kPipeConnectionsPerUserValue = "PipeConnectionsPerUser";
std::uint32_t PipeConnectionsPerUser();

// The initialisation procedure of this unit (priority 45): creates the node
// class list and registers TPipeServerConnector as a connector; at the end
// frees the list. Tests that run without the unit initialiser call it.
void PipeServerConnectorUnit(TInitializerEvent aEvent);

} // namespace qv
