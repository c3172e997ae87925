/*
 * Carries font operations between clients, the service's font operator module and the connections
 * that load fonts inside a user session. A PERF command becomes a request for the module, whose
 * progress and result go back as FEED and PERD. When the module needs work done in a session, it
 * calls the Queue methods, which send the work to that session's active loader and remember it
 * until an answer, a cancel or the loss of the loader. Loaders announce themselves with SLOD. The
 * loader maps, monitors and pending requests are shared under fLock, while packets are sent after
 * it is released.
 */
#include "service/pipenodes/fontoperator.h"

#include "foundation/debug/logging.h"
#include "platform/byteorder.h"
#include "protocol/qvlmxapi/nodes/fontoperator.h"
#include "service/lettermill/fontoperator.h"
#include "service/lettermill/requester.h"

#include <algorithm>

namespace qv {

void PipeNodeFontOperatorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(PipeNodeFontOperatorUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TPipeFontOperator>(); break;
    case ieFinalize: break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodeFontOperatorUnit);
} // namespace

// ------------------------------------------------------------ request

TPipeFontOperatorNodeRequest::TPipeFontOperatorNodeRequest(TQVLMXCommand& aCommand, int32_t aRequestId,
                                                           TFontOperatorPeer aPeer, TQVLMXClientType aClientType,
                                                           TFontOperatorItemType aItemType, TFontOperation aOperation,
                                                           TFontOperatorRequestReady aCallback)
    : TFontOperatorRequest(std::move(aPeer), std::move(aCallback), aClientType, aItemType, aOperation),
      fCommand(TQVLMXCommandRef::Share(&aCommand)), fRequestId(aRequestId) {}

// ------------------------------------------------------------ node

int TPipeFontOperator::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Nodes.FontOperator");
  return tag;
}

void TPipeFontOperator::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "FontOperator";
  aNodeId = kFontOperatorNodeId;
  aForceOrder = true;
}

TPipeFontOperator::TPipeFontOperator(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TPipeFontOperator>(), aManager, aService),
      fAllLoaders(std::make_unique<TQVLMXActiveSocketMonitor>()) {
  fFontOperator = &aService.GetModule<TFontOperator>();
  // Hands this node to the module as its loader; from here on the Queue methods can be called.
  fFontOperator->SetLoaderInterface(this);
}

TPipeFontOperator::~TPipeFontOperator() {
  Deactivate();
  // The module's pointer to this node is withdrawn before the pending requests are failed, so it
  // does not outlive the node.
  fFontOperator->SetLoaderInterface(nullptr);
  std::vector<std::unique_ptr<TRemoteRequest>> pending;
  {
    std::lock_guard guard(fLock);
    // The list is emptied by the swap before the callbacks run, so each pending request is failed
    // once and none stays listed.
    pending.swap(fRemoteRequests);
    for (auto& request : pending)
      request->Callback(false);
    fSessions.clear();
    fAllLoaders.reset();
  }
}

uint32_t TPipeFontOperator::SessionLoader(uint32_t aSessionId) const {
  std::lock_guard guard(fLock);
  // Uses find, not the index operator, so that asking about a session without loaders does not
  // create an entry for it. 0 means no loader.
  auto it = fSessions.find(aSessionId);
  return it == fSessions.end() ? 0 : it->second->ActiveSocket();
}

uint32_t TPipeFontOperator::FirstLoader() const {
  std::lock_guard guard(fLock);
  return fAllLoaders->ActiveSocket();
}

std::size_t TPipeFontOperator::PendingRemoteCount() const {
  std::lock_guard guard(fLock);
  return fRemoteRequests.size();
}

// Finds or creates the monitor of a session; the caller must hold fLock, as this may insert into
// fSessions. The change handler captures this node, which is why the destructor clears the
// sessions. fAllLoaders gets no such handler, so only changes within a session reach
// LoaderChanged.
TQVLMXActiveSocketMonitor& TPipeFontOperator::SessionMonitor(uint32_t aSessionId) {
  std::unique_ptr<TQVLMXActiveSocketMonitor>& monitor = fSessions[aSessionId];
  if (!monitor) {
    monitor = std::make_unique<TQVLMXActiveSocketMonitor>();
    monitor->SetOnSocketChange([this](uint32_t aOld, uint32_t aNew) { LoaderChanged(aOld, aNew); });
  }
  return *monitor;
}

// Reacts to a session's active loader changing, where 0 stands for none. It takes no lock because
// the monitors are altered by HandleAnnounce and Leave, which hold fLock. On a change from 7 to 9,
// the requests waiting on 7 fail and 9 is noted in fMadeActive, to be told once the lock is
// released.
void TPipeFontOperator::LoaderChanged(uint32_t aOldSocket, uint32_t aNewSocket) {
  LogText("Active socket changing from SocketID %d to %d", {aOldSocket, aNewSocket});
  if (aOldSocket != 0)
    for (auto it = fRemoteRequests.begin(); it != fRemoteRequests.end();) {
      if ((*it)->SocketId == aOldSocket) {
        (*it)->Callback(false);
        // erase returns the next element, so the iterator advances here and must not be
        // incremented as well.
        it = fRemoteRequests.erase(it);
      } else {
        ++it;
      }
    }
  if (aNewSocket != 0)
    fMadeActive.insert(aNewSocket);
}

void TPipeFontOperator::ProcessCommand(TQVLMXCommand& aCommand) {
  const uint32_t command = aCommand.CommandSig();
  if (command == cmdPERF)
    HandlePerform(aCommand);
  else if (command == cmdSLOD)
    HandleAnnounce(aCommand);
  else if (command == cmdQLOD || command == cmdQUNL || command == cmdQDEL || command == cmdQSAV)
    HandleAnswer(aCommand);
  else
    UnknownCommand(aCommand);
}

void TPipeFontOperator::SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  if (aLeft)
    Leave(aSocket.SocketID());
}

void TPipeFontOperator::HandleAnnounce(const TQVLMXCommand& aCommand) {
  const uint32_t socketId = aCommand.SourceCID();
  LogText("Client with ID %d is telling me it supports font loading!", {socketId});
  uint32_t session = 0;
  bool known = false;
  TQVLMXCommandSocketList& sockets = Router().ActiveSockets();
  // The socket pointer is used only between Acquire and Release. The session id is copied out, so
  // nothing below depends on the socket still existing.
  sockets.Acquire();
  if (TQVLMXCommandSocket* socket = sockets.SocketById(socketId); socket && socket->Peer().Known) {
    session = socket->Peer().SessionId;
    known = true;
  }
  sockets.Release();
  if (!known) {
    LogError("SLOD from connection %d whose peer is unknown ignored", {socketId});
    return;
  }
  std::set<uint32_t> madeActive;
  {
    std::lock_guard guard(fLock);
    // A repeated announcement from a listed loader ends here, so it is neither added to the
    // monitors twice nor told again.
    if (fLoaderSessions.count(socketId))
      return;
    // Leave looks the session up in this map, so it does not have to ask the departing socket for
    // it.
    fLoaderSessions[socketId] = session;
    // Cleared first, so that after the two AddSocket calls it holds just the connections this
    // announcement made active.
    fMadeActive.clear();
    SessionMonitor(session).AddSocket(socketId);
    fAllLoaders->AddSocket(socketId);
    madeActive.swap(fMadeActive);
  }
  // Sent without the lock, from the local copy. SLOD sent back to a connection tells it that it is
  // now the active loader of its session.
  for (uint32_t active : madeActive) {
    TQVLMXCommandRef told(TQVLMXCommand::CreateEmpty());
    told->SetDestCID(active);
    told->SetDestNID(kFontOperatorNodeId);
    SendEx(cmdSLOD, *told);
  }
}

void TPipeFontOperator::Leave(uint32_t aSocketId) {
  std::set<uint32_t> madeActive;
  {
    std::lock_guard guard(fLock);
    // Work sent to the connection fails, whatever its role was.
    for (auto it = fRemoteRequests.begin(); it != fRemoteRequests.end();) {
      if ((*it)->SocketId == aSocketId) {
        (*it)->Callback(false);
        it = fRemoteRequests.erase(it);
      } else {
        ++it;
      }
    }
    auto it = fLoaderSessions.find(aSocketId);
    // A connection that never announced itself as a loader has no monitor entries to undo.
    if (it == fLoaderSessions.end())
      return;
    const uint32_t session = it->second;
    fLoaderSessions.erase(it);
    fMadeActive.clear();
    if (auto monitor = fSessions.find(session); monitor != fSessions.end()) {
      monitor->second->RemoveSocket(aSocketId);
      // A session without an active loader is dropped, so a lookup finds nothing and answers 0.
      // The next announcement creates a fresh monitor through SessionMonitor.
      if (monitor->second->ActiveSocket() == 0)
        fSessions.erase(monitor);
    }
    fAllLoaders->RemoveSocket(aSocketId);
    madeActive.swap(fMadeActive);
  }
  for (uint32_t active : madeActive) {
    TQVLMXCommandRef told(TQVLMXCommand::CreateEmpty());
    told->SetDestCID(active);
    told->SetDestNID(kFontOperatorNodeId);
    SendEx(cmdSLOD, *told);
  }
}

// The four Queue methods differ only in the command code they send. The loader answers under the
// same codes, which ProcessCommand passes to HandleAnswer.
uint32_t TPipeFontOperator::QueueLoad(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                                      TIFontLoaderIntfRequestReady aCallback) {
  return ProcessRemoteOperation(cmdQLOD, aLoadQueue, aSession, std::move(aCallback));
}

uint32_t TPipeFontOperator::QueueUnload(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                                        TIFontLoaderIntfRequestReady aCallback) {
  return ProcessRemoteOperation(cmdQUNL, aLoadQueue, aSession, std::move(aCallback));
}

uint32_t TPipeFontOperator::QueueDelete(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                                        TIFontLoaderIntfRequestReady aCallback) {
  return ProcessRemoteOperation(cmdQDEL, aLoadQueue, aSession, std::move(aCallback));
}

uint32_t TPipeFontOperator::QueueSave(TFontOperatorWorkQueue& aLoadQueue, uint64_t aSession,
                                      TIFontLoaderIntfRequestReady aCallback) {
  return ProcessRemoteOperation(cmdQSAV, aLoadQueue, aSession, std::move(aCallback));
}

// Sends a work list to a loader and returns the id that Cancel takes. The queue is kept by pointer
// and written to when the answer comes, so it must stay alive until the callback has run or the
// request is cancelled.
uint32_t TPipeFontOperator::ProcessRemoteOperation(uint32_t aCommandSig, TFontOperatorWorkQueue& aQueue,
                                                   uint64_t aSession, TIFontLoaderIntfRequestReady aCallback) {
  const std::string list = aQueue.Serialize();
  uint32_t id = 0;
  uint32_t socketId = 0;
  {
    std::lock_guard guard(fLock);
    // kAnySession has to be tested on the full 64-bit value, before the cast narrows it to a
    // session id.
    if (aSession == kAnySession) {
      socketId = fAllLoaders->ActiveSocket();
    } else if (auto it = fSessions.find(static_cast<uint32_t>(aSession)); it != fSessions.end()) {
      socketId = it->second->ActiveSocket();
    }
    // Without a loader nothing is listed or sent and the callback is not called: the returned 0 is
    // the only sign.
    if (socketId == 0)
      return 0;
    // 0 is reserved for "no loader", so when the counter wraps from 0xFFFFFFFF to 0 the loop steps
    // on to 1.
    do
      id = ++fRequestCounter;
    while (id == 0);
    auto request = std::make_unique<TRemoteRequest>();
    request->Callback = std::move(aCallback);
    request->RequestId = id;
    request->WorkQueue = &aQueue;
    request->SocketId = socketId;
    // Listed before the packet is sent below: an answer that found no entry would be dropped by
    // HandleAnswer.
    fRemoteRequests.push_back(std::move(request));
  }
  TQVLMXCommandRef packet = BuildSessionWorkPacket(id, list);
  packet->SetDestCID(socketId);
  packet->SetDestNID(kFontOperatorNodeId);
  SendEx(aCommandSig, *packet);
  return id;
}

void TPipeFontOperator::Cancel(uint32_t aRemoteId) {
  std::lock_guard guard(fLock);
  // The callback is dropped without being called, and an id that is already finished or unknown
  // changes nothing.
  std::erase_if(fRemoteRequests, [&](const auto& r) { return r->RequestId == aRemoteId; });
}

// Copies a loader's answer into the work queue and returns false only when a list of equal length
// names other fonts. That result goes straight to the request's callback.
bool TPipeFontOperator::MergeQueue(TFontOperatorWorkQueue& aQueue, const std::string& aList) {
  TRemoteFontOpList list;
  list.DeSerialize(aList);  // the items read before an error are merged
  const auto merge = [](TFontOperatorWorkQueueItem& aItem, const TRemoteFontOpItem& aAnswer) {
    // Flags add up while the status is replaced: performed flags 1 and an answer of 4 give 5.
    aItem.fPerformedFlags |= aAnswer.fOpFlags;
    aItem.fStatus = aAnswer.fStatus;
  };
  // Equal counts are matched by position. All ids are compared before anything is merged, so with
  // three fonts and a wrong second id even the first stays as it was.
  if (list.Items.size() == aQueue.Count()) {
    // An answer for other fonts changes nothing.
    for (std::size_t i = 0; i < list.Items.size(); ++i)
      if (list.Items[i]->fFontOpId != aQueue.Items(i).fFontId) {
        LogError("TQVLMXFontOperatorNode.MergeQueue: Font ID mismatch ?!");
        return false;
      }
    for (std::size_t i = 0; i < list.Items.size(); ++i)
      merge(aQueue.Items(i), *list.Items[i]);
    return true;
  }
  // With differing counts the items are matched by font id instead. If two of three fonts are
  // answered, those two are updated and the third keeps its flags and status; an id not in the
  // queue is skipped.
  LogError("Workqueue count %d does not match loadlist count %d!", {aQueue.Count(), list.Items.size()});
  for (const auto& answer : list.Items) {
    TFontOperatorWorkQueueItem* item = nullptr;
    if (aQueue.FindItemByFontId(answer->fFontOpId, 0, item))
      merge(*item, *answer);
  }
  return true;
}

void TPipeFontOperator::HandleAnswer(const TQVLMXCommand& aCommand) {
  uint32_t id = 0;
  std::string_view bytes;
  if (!ReadSessionWorkPacket(aCommand, id, bytes)) {
    LogError("A session answer too short for its fields ignored");
    return;
  }
  const std::string list(bytes);
  std::lock_guard guard(fLock);
  // Both the id and the sending connection must match, so a right id from another connection does
  // not complete the request.
  auto it = std::find_if(fRemoteRequests.begin(), fRemoteRequests.end(),
                         [&](const auto& r) { return r->RequestId == id && r->SocketId == aCommand.SourceCID(); });
  if (it == fRemoteRequests.end()) {
    LogText("Errm... got a queue load ready while not requesting one ?! - Removed from queue ?, weird client ?");
    return;
  }
  // Taken out of the list before the callback, so that a second answer with the same id finds
  // nothing.
  std::unique_ptr<TRemoteRequest> request = std::move(*it);
  fRemoteRequests.erase(it);
  // Under the lock: once a waiting job cancelled, nothing touches its queue.
  request->Callback(MergeQueue(*request->WorkQueue, list));
}

// Sends the closing PERD: the request id at 0 and the result at 4, both little-endian. The id is
// signed but travels bit for bit, so -1 goes out as FF FF FF FF.
void TPipeFontOperator::ReplyPerformed(const TQVLMXCommand& aCommand, int32_t aRequestId, uint32_t aResult) {
  uint8_t payload[8];
  platform::PutLE32(payload, static_cast<uint32_t>(aRequestId));
  platform::PutLE32(payload + 4, aResult);
  TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(payload, sizeof payload));
  Reply(cmdPERD, aCommand, *reply);
}

// Picks the failure that fits the kind of work refused, so a refused foCopyFonts reports
// ifsCopyUnknown. It takes a plain number because HandlePerform calls it before the operation's
// range is checked; unknown values end in the default.
TWorkItemStatus RefusedOperationStatus(uint32_t aOperation) {
  switch (aOperation) {
    case foInstall:
    case foInstallSmart:
      return ifsInstallFailed;
    case foLoad:
    case foLoadTemp:
      return ifsLoadFailed;
    case foUninstall:
      return ifsUninstallFailed;
    case foDeleteFromFS:
    case foDeleteFromGW:
    case foDeleteFromAll:
    case foDeleteSelRes:
    case foDeleteSelResRec:
      return ifsDeleteAccessDenied;
    case foMoveFonts:
    case foMoveFontsRec:
      return ifsMoveUnknown;
    case foCopyFonts:
      return ifsCopyUnknown;
    default:
      return ifsNotAvailable;
  }
}

// Checks a PERF command and starts its operation. A packet that cannot be read or has an unknown
// data type is only logged; every later refusal is answered with PERD, since the request id is
// known by then.
void TPipeFontOperator::HandlePerform(TQVLMXCommand& aCommand) {
  TFontOperatorPacket packet;
  if (!TFontOperatorPacket::Read(aCommand.Payload(), packet)) {
    LogError("PERF too short for its fields ignored");
    return;
  }
  if (packet.DataType > kMaxFontOperatorDataType) {
    LogError("Unknown datatype in TQVLMXFontOperatorNodeRequest.Create");
    return;
  }
  const TRequester requester = RequesterOf(Router(), aCommand);
  TFontOperatorPeer peer;
  TQVLMXClientType clientType = sctUnknown;
  TQVLMXCommandSocketList& sockets = Router().ActiveSockets();
  // Client type and peer are copied while the list is held. If the socket is already gone, the
  // peer stays unknown and the request is refused below.
  sockets.Acquire();
  if (TQVLMXCommandSocket* socket = sockets.SocketById(aCommand.SourceCID())) {
    clientType = socket->ClientType();
    if (socket->Peer().Known) {
      peer.Known = true;
      peer.SessionId = socket->Peer().SessionId;
      peer.User = std::to_string(socket->Peer().Uid);
    }
  }
  sockets.Release();
  // Activation in one's own session is everybody's; the rest changes the machine.
  if (!peer.Known || !requester.Known ||
      (packet.Operation != foLoad && !HasServiceAuthority(Service(), requester))) {
    LogRefusal("font operation", requester, std::string(FontOperationReportName(packet.Operation)));
    ReplyPerformed(aCommand, packet.RequestId, RefusedOperationStatus(packet.Operation));
    return;
  }
  // The upper bound must be tested before the number is cast to TFontOperation below; the data
  // type had its own check above.
  if (packet.Operation > foRemoveFromGroupRec) {
    ReplyPerformed(aCommand, packet.RequestId, ifsNotAvailable);
    return;
  }
  auto* created = new TPipeFontOperatorNodeRequest(
      aCommand, packet.RequestId, peer, clientType, static_cast<TFontOperatorItemType>(packet.DataType),
      static_cast<TFontOperation>(packet.Operation),
      [this](TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aFaults, bool aAborted) {
        RequestReady(aRequest, aFaults, aAborted);
      });
  TFontOperatorRequestRef request = TFontOperatorRequestRef::Adopt(created);
  try {
    // PostScript and group names come as a string list, every other data type as a list of ids. A
    // failed id list is raised as an exception, so both forms end in the same handler and get one
    // reply.
    if (packet.DataType == dtPostScriptNames || packet.DataType == dtGroupNames)
      DeSerializeStringList(packet.Data.data(), packet.Data.size(), request->ItemNames());
    else if (!request->ItemIds().DeSerialize(packet.Data.data(), packet.Data.size()))
      RaiseError("PERF: the id list cannot be read");
  } catch (const Exception& e) {
    LogError("PERF with unreadable items: %s", {e.Message()});
    ReplyPerformed(aCommand, packet.RequestId, ifsNotAvailable);
    return;
  }
  // Set before the operation starts, so that early progress already finds its handler.
  request->SetOnFeedback(
      [this](TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aItems) { Feedback(aRequest, aItems); });
  fFontOperator->PerformOperation(*request);
}

// Sends progress as FEED, in reply to the original PERF. The cast holds because HandlePerform
// attaches this handler only to requests of that class.
void TPipeFontOperator::Feedback(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aItems) {
  auto& request = static_cast<TPipeFontOperatorNodeRequest&>(aRequest);
  const std::string record = aItems.SerializeForFeedback();
  TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(record.data(), static_cast<uint32_t>(record.size())));
  Reply(cmdFEED, request.Command(), *reply);
}

void TPipeFontOperator::RequestReady(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aFaultItems,
                                     bool aAborted) {
  auto& request = static_cast<TPipeFontOperatorNodeRequest&>(aRequest);
  // An operation that ended by an error of its own reports the first failed
  // item, else "not available": never success.
  const uint32_t result =
      aFaultItems.Count() > 0 ? aFaultItems.Items(0).fStatus : aAborted ? uint32_t{ifsNotAvailable} : ifsSucceeded;
  // The request carries the original command and its id, so the reply needs no lookup in the node.
  ReplyPerformed(request.Command(), request.RequestId(), result);
}

} // namespace qv
