#pragma once
// TQVLMXViewGeneratorNode: the service's pipe node VGEN. Each request for
// the rows of a view, a list of views or a view's source becomes a request
// of the view generator module; when the module calls back, the node sends
// the three result blobs in one VRDY. Per connection it keeps the id of the
// newest compile request, so that a client typing a query is answered only
// for its latest text, and it drops the results of connections that left.
//
// Every request the node makes is in its request list (one reference) from
// its packet's handling until the module calls back, or until the node
// drops it: a request the node does not hand to the module is never listed,
// and a request that ends without results (aborted, skipped by the pool or
// failed) leaves the list without a reply.
#include "protocol/qvlmxapi/commands/sockets/monitor.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/viewgenerator/request.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qv {

class TViewGenerator;
class TViewGeneratorRequests;

// The newest compile request id of one connection.
class TViewIDCounter : public TObjectEx {
  QV_OBJECT(TViewIDCounter, Exception)

public:
  std::int32_t ViewId = 0;
};

using TViewGeneratorSocketData = TQVLMXSocketDataList<TViewIDCounter>;

class TQVLMXViewGeneratorNodeRequest : public TViewGeneratorRequest {
  QV_OBJECT(TQVLMXViewGeneratorNodeRequest, EViewGeneratorException)

public:
  // Keeps a reference on the packet and appends itself to aList.
  TQVLMXViewGeneratorNodeRequest(TViewGeneratorRequests& aList, TViewGeneratorRequestReady aCallback,
                                 TQVLMXCommand& aCommand, std::int32_t aViewId);

  TQVLMXCommand& Command() const { return *fCommand; }

private:
  TQVLMXCommandRef fCommand;
};

// The node's pending requests, each with one reference of the list's.
class TViewGeneratorRequests {
public:
  TViewGeneratorRequests() = default;
  ~TViewGeneratorRequests();
  TViewGeneratorRequests(const TViewGeneratorRequests&) = delete;
  TViewGeneratorRequests& operator=(const TViewGeneratorRequests&) = delete;

  void Add(TQVLMXViewGeneratorNodeRequest& aRequest);
  // Takes the request out and releases the list's reference; false when it
  // was not listed.
  bool Remove(TQVLMXViewGeneratorNodeRequest& aRequest);
  // Marks every request whose packet came from that connection aborted.
  void AbortConnection(std::uint32_t aSocketId);
  void Clear();
  std::size_t Count() const;

private:
  mutable std::mutex fLock;
  std::vector<TQVLMXViewGeneratorNodeRequest*> fItems;
};

class TQVLMXViewGeneratorNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXViewGeneratorNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXViewGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXViewGeneratorNode() override;

  // Requests waiting for the module, and the VRDY packets sent so far.
  std::size_t PendingCount() const { return fRequests.Count(); }
  std::uint64_t RepliesSent() const { return fRepliesSent.load(); }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override;

private:
  void HandleCompileView(TQVLMXCommand& aCommand);
  // A listed request for the packet; the caller holds the returned reference.
  TViewGeneratorRequestRef NewRequest(TQVLMXCommand& aCommand, std::int32_t aViewId);
  // Hands the request to the module; a call that fails takes it out again.
  template <class F>
  void CallModule(TQVLMXCommand& aCommand, std::int32_t aViewId, F&& aCall);
  void RequestReady(TViewGeneratorRequest& aRequest);

  TViewGenerator* fViewGenerator;
  TViewGeneratorSocketData fSocketData;
  TViewGeneratorRequests fRequests;
  std::mutex fLock;  // one packet at a time; joins and leaves wait for it
  std::atomic<std::uint64_t> fRepliesSent{0};
};

// The unit's initialisation procedure (priority 55): registers the node class.
void ViewGeneratorNodeUnit(TInitializerEvent aEvent);

} // namespace qv
