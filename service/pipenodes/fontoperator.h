#pragma once
// TPipeFontOperator (OPER): the pipe face of the font operator.
//
// It takes font operations from clients (PERF), hands them to the module,
// relays the failed items (FEED) and answers once the operation ended
// (PERD). Every operation but foLoad needs the service's authority; a
// refused one is answered with PERD ifsClientNotAllowed and changes nothing.
// Who asked is the connection's peer as the kernel recorded it.
//
// It is also the module's way into a user session (IFontLoaderInterface):
// session clients volunteer with SLOD; in every session the first of them
// still connected is that session's active loader, told so with SLOD. A
// job's session work goes to the active loader of its requester's session
// (the service's own requests: the first loader that announced itself of
// all) and only that connection's answer is taken. When a session's loader
// changes or leaves, its pending work completes with false.
#include "protocol/qvlmxapi/commands/sockets/monitor.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/fontoperator/loaderinterface.h"
#include "service/lettermill/fontoperator/request.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qv {

class TFontOperator;

// The PERD result of an operation refused to its requester: the failure the
// operation itself reports (a refused install "Installation failed", a
// refused delete "Access denied", ...), so that every client reads it.
TWorkItemStatus RefusedOperationStatus(uint32_t aOperation);

class TPipeFontOperatorNodeRequest : public TFontOperatorRequest {
  QV_OBJECT(TPipeFontOperatorNodeRequest, EFontOperatorException)

public:
  TPipeFontOperatorNodeRequest(TQVLMXCommand& aCommand, int32_t aRequestId, TFontOperatorPeer aPeer,
                               TQVLMXClientType aClientType, TFontOperatorItemType aItemType,
                               TFontOperation aOperation, TFontOperatorRequestReady aCallback);

  TQVLMXCommand& Command() const { return *fCommand; }
  int32_t RequestId() const { return fRequestId; }

private:
  TQVLMXCommandRef fCommand;
  int32_t fRequestId;
};

class TPipeFontOperator : public TPipeServerNode, public IFontLoaderInterface {
  QV_OBJECT(TPipeFontOperator, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TPipeFontOperator(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TPipeFontOperator() override;

  uint32_t QueueLoad(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                     TIFontLoaderIntfRequestReady aCallback) override;
  uint32_t QueueUnload(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                       TIFontLoaderIntfRequestReady aCallback) override;
  uint32_t QueueDelete(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                       TIFontLoaderIntfRequestReady aCallback) override;
  uint32_t QueueSave(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                     TIFontLoaderIntfRequestReady aCallback) override;
  void Cancel(uint32_t aRemoteId) override;

  // The active loader of a session (0: none), and the first of all.
  uint32_t SessionLoader(uint32_t aSessionId) const;
  uint32_t FirstLoader() const;
  std::size_t PendingRemoteCount() const;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override;

private:
  struct TRemoteRequest {
    TIFontLoaderIntfRequestReady Callback;
    uint32_t RequestId = 0;
    TFontOperatorWorkQueue* WorkQueue = nullptr;
    uint32_t SocketId = 0;
  };

  void HandlePerform(TQVLMXCommand& aCommand);
  void HandleAnnounce(const TQVLMXCommand& aCommand);
  void HandleAnswer(const TQVLMXCommand& aCommand);
  void Leave(uint32_t aSocketId);
  uint32_t ProcessRemoteOperation(uint32_t aCommandSig, TFontOperatorWorkQueue& aQueue, uint64_t aSession,
                                  TIFontLoaderIntfRequestReady aCallback);
  // Under fLock: fails every request sent to a connection that stopped
  // being its session's loader.
  void LoaderChanged(uint32_t aOldSocket, uint32_t aNewSocket);
  TQVLMXActiveSocketMonitor& SessionMonitor(uint32_t aSessionId);
  void ReplyPerformed(const TQVLMXCommand& aCommand, int32_t aRequestId, uint32_t aResult);
  void RequestReady(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aFaultItems, bool aAborted);
  void Feedback(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aItems);
  static bool MergeQueue(TFontOperatorWorkQueue& aQueue, const std::string& aList);

  TFontOperator* fFontOperator = nullptr;
  std::atomic<uint32_t> fRequestCounter{0};
  mutable std::mutex fLock;  // every field below
  std::vector<std::unique_ptr<TRemoteRequest>> fRemoteRequests;
  std::unique_ptr<TQVLMXActiveSocketMonitor> fAllLoaders;  // every loader, in announcement order
  std::map<uint32_t, std::unique_ptr<TQVLMXActiveSocketMonitor>> fSessions;
  std::map<uint32_t, uint32_t> fLoaderSessions;  // socket -> session
  std::set<uint32_t> fMadeActive;                // set by a change under fLock
};

// Registers the node class with the pipe server connector at priority 55.
void PipeNodeFontOperatorUnit(TInitializerEvent aEvent);

} // namespace qv
