/*
 * Connects the node classes registered in the process with the pipe clients of one service
 * instance. The unit procedure creates the process-wide class list; the connector's constructor
 * then wires the pipe server's new connections into the router, and ModulesLoaded makes and
 * activates one node for each registration. StatusChanged publishes the service status in an
 * atomic that CanAcceptSocket reads for each arriving client. Shutdown runs against the direction
 * of the traffic: the listener stops first, then the nodes leave the router, then the router
 * itself goes.
 */
#include "service/connectors/pipeserver.h"

#include "foundation/debug/logging.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/registry.h"
#include "service/lettermill/folders.h"
#include "service/services/qvlmx.h"

#include <cstdio>

namespace qv {

namespace {

// The lock guards the pointer only; the list has a lock of its own for its contents.
struct ClassListSlot {
  std::mutex lock;
  std::unique_ptr<TPipeServerNodeClassList> list;
};

// A function-local static is built at first use, so start-up code in another unit can ask for the
// list whatever order the statics are initialised in.
ClassListSlot& Slot() {
  static ClassListSlot slot;
  return slot;
}

const TUnitRegistration gRegistration(PipeServerConnectorUnit);

// The four words of the running program's file version ("3.0" gives 3.0.0.0).
TQVLMXIdentVersion ProgramVersion() {
  // Words the text does not give stay 0, because sscanf leaves unmatched arguments alone: "4.12"
  // gives 4, 12, 0, 0.
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(TSystemUtils::AppVersion().c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  return {static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]), static_cast<std::uint16_t>(v[2]),
          static_cast<std::uint16_t>(v[3])};
}

} // namespace

void PipeServerConnectorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
  case ieRegister:
    TUnitInitializer::Register(PipeServerConnectorUnit, 45);
    break;
  case ieInitialize: {
    {
      std::lock_guard guard(Slot().lock);
      // A second initialise keeps the existing list and the classes already in it.
      if (!Slot().list)
        Slot().list = std::make_unique<TPipeServerNodeClassList>();
    }
    TAbstractLettermillConnector::Register<TPipeServerConnector>();
    break;
  }
  case ieFinalize: {
    std::lock_guard guard(Slot().lock);
    Slot().list.reset();
    break;
  }
  }
}

// The lock is released on return, so a caller must not use the pointer after ieFinalize has freed
// the list.
TPipeServerNodeClassList* PipeServerNodeClasses() {
  std::lock_guard guard(Slot().lock);
  return Slot().list.get();
}

// ---------------------------------------------------------------------------
// TPipeServerNodeClassList

void TPipeServerNodeClassList::Add(const TPipeServerNodeClass* aClass) {
  std::lock_guard guard(fLock);
  fClasses.push_back(aClass);
}

bool TPipeServerNodeClassList::Remove(const TPipeServerNodeClass* aClass) {
  std::lock_guard guard(fLock);
  // Searching from the back takes out the newest registration: with A, B, A, removing A leaves A,
  // B. The test before the decrement ends the loop at once on an empty list, where an unsigned
  // index would otherwise wrap.
  for (std::size_t i = fClasses.size(); i-- > 0;)
    if (fClasses[i] == aClass) {
      fClasses.erase(fClasses.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  return false;
}

// Returns a copy, so the caller can run node constructors without holding the lock; a class added
// meanwhile is not in it.
std::vector<const TPipeServerNodeClass*> TPipeServerNodeClassList::Snapshot() const {
  std::lock_guard guard(fLock);
  return fClasses;
}

// ---------------------------------------------------------------------------
// TPipeServerNode

TPipeServerNode::TPipeServerNode(const TPipeServerNodeInfo& aInfo, TPipeServerConnector& aManager,
                                 TLettermillInstance& aService)
    : TQVLMXCommandNode(aInfo.Name, aInfo.NodeId, aInfo.ForceOrder, aManager.Router()),
      fManager(&aManager),
      fService(&aService) {}

// Raises outside the list's lifetime, since the class would otherwise silently never get a node.
// UnregisterClass just does nothing then, which lets a unit call it after the list is gone.
void TPipeServerNode::RegisterClass(const TPipeServerNodeClass* aClass) {
  TPipeServerNodeClassList* list = PipeServerNodeClasses();
  if (!list)
    RaiseError("Registering node %s: the node class list does not exist", {aClass->Name});
  list->Add(aClass);
}

void TPipeServerNode::UnregisterClass(const TPipeServerNodeClass* aClass) {
  if (TPipeServerNodeClassList* list = PipeServerNodeClasses())
    list->Remove(aClass);
}

// ---------------------------------------------------------------------------
// TPipeServerConnector

std::uint32_t PipeConnectionsPerUser() {
  // A missing key, a missing value or an exception while reading leaves this default, as count is
  // assigned only after AsDword has returned.
  std::uint32_t count = TQVLMXCommandSocketServer::kDefaultMaxConnectionsPerUser;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kLettermillRegistryKey, platform::KEY_READ, key) ==
        platform::ERROR_SUCCESS)
      if (std::optional<platform::RegValue> value = key.TryReadValue(kPipeConnectionsPerUserValue))
        count = value->AsDword();
  } catch (...) {
    // An unreadable value keeps the default.
  }
  return count;
}

TPipeServerConnector::TPipeServerConnector(TLettermillInstance& aService) : TLettermillConnector(aService) {
  fSocketServer = std::make_unique<TQVLMXCommandSocketServer>(kQVLMXServicePipeName);
  fSocketServer->SetMaxConnectionsPerUser(PipeConnectionsPerUser());
  // The callback looks fRouter up when a client connects, not here, where it is still null. The
  // router must therefore exist before Start opens the pipe.
  fSocketServer->OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> aSocket) {
    fRouter->AddSocket(std::move(aSocket));
  };
  fRouter = std::make_unique<TQVLMXCommandRouter>(true, kRouterWorkers, 0);
  fRouter->OnCanAcceptSocket = [this](TQVLMXCommandSocket&, std::uint32_t& aCode, std::string& aMsg,
                                      TQVLMXErrorCode& aErrCode, bool& aCanAccept) {
    CanAcceptSocket(aCode, aMsg, aErrCode, aCanAccept);
  };

  TQVLMXIdentInfo ident;
  ident.Id = TQVLMXIdentInfoId::FromText("LMX ");
  ident.Version = ProgramVersion();
  ident.SetName(kLettermillDisplayName);
  StringToGUID(kLettermillGUID, ident.AppGUID);
  TQVLMXCommandSocketHandshake::SetLibIdent(ident);

  fNodes = std::make_unique<TPipeServerNodeList>();
}

// Each step has its own try block: a failure is logged and the next step still runs, and no
// Exception leaves the destructor. The nodes go before the router because they were constructed
// with a reference to it.
TPipeServerConnector::~TPipeServerConnector() {
  // The listener hands new connections to the router: it ends before the
  // router goes, also when the service never got to stop it.
  try {
    Stop();
  } catch (const Exception& e) {
    LogError("Destroy: stopping the listener failed: %s", {e.Message()});
  }
  try {
    FreeNodes();
    fNodes.reset();
  } catch (const Exception& e) {
    LogError("Destroy: freeing the nodes failed: %s", {e.Message()});
  }
  try {
    fRouter.reset();
  } catch (const Exception& e) {
    LogError("Destroy: freeing the router failed: %s", {e.Message()});
  }
  try {
    fSocketServer.reset();
  } catch (const Exception& e) {
    LogError("Destroy: freeing the pipe server failed: %s", {e.Message()});
  }
}

int TPipeServerConnector::GetLogTag() const { return TLogCollector::RegLogTag("Connectors.PipeServer"); }

// A pipe that is not up within kListenWait is logged, not raised, so the service start goes on.
void TPipeServerConnector::Start() {
  fSocketServer->Start();
  // The service reports itself running after its connectors started: by then
  // a client must find the pipe.
  if (!fSocketServer->WaitUntilListening(kListenWait))
    LogError("TPipeServerConnector.Start: the pipe is not listening after %d ms", {kListenWait});
}

// Waits until the listener has ended. The destructor calls this again after a regular stop, so it
// has to bear being repeated.
void TPipeServerConnector::Stop() {
  if (!fSocketServer)
    return;
  fSocketServer->Terminate();
  fSocketServer->WaitFor();
}

void TPipeServerConnector::ModulesLoaded() {
  TPipeServerNodeClassList* classes = PipeServerNodeClasses();
  if (!classes)
    return;
  for (const TPipeServerNodeClass* nodeClass : classes->Snapshot()) {
    LogText("Creating node %s", {nodeClass->Name});
    // The unique_ptr owns the node until Add has succeeded. Activate comes last, when the node is
    // fully constructed and listed, so FreeNodes still finds it if activation raises.
    std::unique_ptr<TPipeServerNode> node = nodeClass->Create(*this, *fService);
    fNodes->Add(node.get());
    TPipeServerNode* added = node.release();
    added->Activate();
  }
}

// Takes nodes off the end one at a time, so 1, 2, 3 are freed as 3, 2, 1. The list lock covers
// only the removal; deactivating and destroying happen outside it. A second call finds the list
// empty and returns.
void TPipeServerConnector::FreeNodes() {
  if (!fNodes)
    return;
  for (;;) {
    TPipeServerNode* last = nullptr;
    {
      TThreadListLock<TPipeServerNode*> guard(*fNodes);
      if (fNodes->Count() == 0)
        return;
      last = fNodes->Items(fNodes->Count() - 1);
      fNodes->Delete(fNodes->Count() - 1);
    }
    std::unique_ptr<TPipeServerNode> node(last);
    // No packet may reach a node whose own destructor has already run.
    node->Deactivate();
    node.reset();
  }
}

void TPipeServerConnector::ModulesUnloaded() { FreeNodes(); }

void TPipeServerConnector::CanAcceptSocket(std::uint32_t& aCode, std::string& aMsg, TQVLMXErrorCode& aErrCode,
                                           bool& aCanAccept) {
  // Read once, so that the code sent to the client and the decision to accept it cannot disagree
  // when the status changes in between.
  const TQVLMXStatusCode status = fStatus.load();
  aCode = status;
  aMsg = fService->LastError();
  aErrCode = fService->LastErrorCode();
  aCanAccept = status == scReady;
}

void TPipeServerConnector::StatusChanged(TLettermillStatus aStatus) {
  // The range tests rely on the order of the TLettermillStatus values, and each branch relies on
  // the ones before it having taken their values out.
  if (aStatus <= lmsStarting) {
    fStatus = scStarting;
  } else if (aStatus == lmsStarted) {
    fStatus = scReady;
  } else if (aStatus == lmsStopping) {
    // Set before the sockets are cut, so a client arriving during the disconnect is told
    // scStopping and refused.
    fStatus = scStopping;
    // Every client gets its last STAT (written at once where its pipe has
    // room), then every connection ends at once: one that does not read, or
    // that is still in its handshake, cannot hold the stop up.
    fRouter->DisconnectAllSockets(scStopping, fService->LastError(), fService->LastErrorCode());
    fRouter->CloseAllSockets();
    if (!fRouter->WaitUntilIdle(kStopWait))
      LogError("TPipeServerConnector.StatusChanged: the router is still busy after %d ms", {kStopWait});
  } else if (aStatus <= lmsDestroyed) {
    fStatus = scStopping;
  } else if (aStatus == lmsFatalError) {
    fStatus = scFatalError;
    // Copied once, so the stored exception and the last STAT carry the same text.
    const std::string error = fService->LastError();
    TExceptionHandler::StoreException("TPipeServerConnector.StatusChanged lmsFatalError : " + error);
    fRouter->DisconnectAllSockets(scFatalError, error, fService->LastErrorCode());
  }
}

} // namespace qv
