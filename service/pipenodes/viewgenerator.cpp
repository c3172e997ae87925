/*
 * Passes view requests from clients to the view generator module and sends the finished views
 * back. ProcessCommand decodes a packet and CallModule wraps it in a reference-counted request,
 * which waits in fRequests until the module calls RequestReady. When a connection leaves, its
 * requests are marked as aborted and stay listed, so the module can finish and the result is
 * dropped. The node's fLock covers packet handling and connection changes, whereas RequestReady
 * does without it and relies on the lock inside the request list.
 */
#include "service/pipenodes/viewgenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/garbagecollector.h"
#include "protocol/tanglewood/viewgenerator.h"
#include "service/db/virtualset.h"
#include "service/lettermill/viewgenerator.h"

#include <algorithm>

namespace qv {

void ViewGeneratorNodeUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(ViewGeneratorNodeUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TQVLMXViewGeneratorNode>(); break;
    case ieFinalize: break;
  }
}

namespace {

const TUnitRegistration gRegistration(ViewGeneratorNodeUnit);

// Old and new name of a rename: exactly two non-empty parts split at line feeds.
bool SplitRename(const std::u16string& aText, std::string& aOld, std::string& aNew) {
  // "Old\nNew" has its feed at 3 and splits into "Old" and "New"; "A\nB\nC" and text without a
  // feed are refused before the outputs are written. "\nNew" is refused for its empty half, but by
  // then both outputs have been set.
  const size_t feed = aText.find(u'\n');
  if (feed == std::u16string::npos || aText.find(u'\n', feed + 1) != std::u16string::npos)
    return false;
  aOld = Utf16ToUtf8(std::u16string_view(aText).substr(0, feed));
  aNew = Utf16ToUtf8(std::u16string_view(aText).substr(feed + 1));
  return !aOld.empty() && !aNew.empty();
}

} // namespace

// ------------------------------------------------------------ requests

TQVLMXViewGeneratorNodeRequest::TQVLMXViewGeneratorNodeRequest(TViewGeneratorRequests& aList,
                                                               TViewGeneratorRequestReady aCallback,
                                                               TQVLMXCommand& aCommand, std::int32_t aViewId)
    : TViewGeneratorRequest(std::move(aCallback), aViewId), fCommand(TQVLMXCommandRef::Share(&aCommand)) {
  // Comes last, when fCommand is set, because AbortConnection on another thread may read the
  // command as soon as the request is listed.
  aList.Add(*this);
}

TViewGeneratorRequests::~TViewGeneratorRequests() { Clear(); }

// The list takes its own reference, which Remove or Clear gives back. It is what keeps the request
// listed and alive after NewRequest's caller has let go of its own.
void TViewGeneratorRequests::Add(TQVLMXViewGeneratorNodeRequest& aRequest) {
  aRequest._AddRef();
  std::lock_guard guard(fLock);
  fItems.push_back(&aRequest);
}

// False means the request was no longer listed, for instance because Clear took it; the reference
// is then not given back a second time. The release happens outside the lock since it can destroy
// the request.
bool TViewGeneratorRequests::Remove(TQVLMXViewGeneratorNodeRequest& aRequest) {
  {
    std::lock_guard guard(fLock);
    auto it = std::find(fItems.begin(), fItems.end(), &aRequest);
    if (it == fItems.end())
      return false;
    fItems.erase(it);
  }
  aRequest._Release();
  return true;
}

// Sets a mark and leaves the entries listed; RequestReady takes them out when the module is done
// and then sends nothing.
void TViewGeneratorRequests::AbortConnection(std::uint32_t aSocketId) {
  std::lock_guard guard(fLock);
  for (TQVLMXViewGeneratorNodeRequest* request : fItems)
    if (request->Command().SourceCID() == aSocketId)
      request->SetAborted(true);
}

void TViewGeneratorRequests::Clear() {
  // Swapping the list out lets the releases run without the lock, and a Remove that comes later
  // finds nothing and returns false.
  std::vector<TQVLMXViewGeneratorNodeRequest*> items;
  {
    std::lock_guard guard(fLock);
    items.swap(fItems);
  }
  for (TQVLMXViewGeneratorNodeRequest* request : items)
    request->_Release();
}

std::size_t TViewGeneratorRequests::Count() const {
  std::lock_guard guard(fLock);
  return fItems.size();
}

// ------------------------------------------------------------ the node

int TQVLMXViewGeneratorNode::LogTagId() {
  // The static local registers the tag on first use and once, even when several threads ask at the
  // same time.
  static const int tag = TLogCollector::RegLogTag("Nodes.ViewGenerator");
  return tag;
}

void TQVLMXViewGeneratorNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "ViewGenerator";
  aNodeId = kViewGeneratorNodeId;
  aForceOrder = false;
}

TQVLMXViewGeneratorNode::TQVLMXViewGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXViewGeneratorNode>(), aManager, aService),
      fViewGenerator(&aService.GetModule<TViewGenerator>()) {}

TQVLMXViewGeneratorNode::~TQVLMXViewGeneratorNode() {
  Deactivate();
  fRequests.Clear();
}

void TQVLMXViewGeneratorNode::SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  // Under the packet lock: a packet being handled may be using the counter.
  std::lock_guard guard(fLock);
  if (!aLeft) {
    // Each connection has its own counter, so the view ids of one client do not make those of
    // another look outdated.
    fSocketData.AddSocket(aSocket.SocketID(), std::make_unique<TViewIDCounter>());
    return;
  }
  // Under fLock this pairs with NewRequest: a request made earlier is in the list and gets marked
  // here, and one made later finds no counter and is marked there.
  fRequests.AbortConnection(aSocket.SocketID());
  fSocketData.RemoveSocket(aSocket.SocketID());
}

TViewGeneratorRequestRef TQVLMXViewGeneratorNode::NewRequest(TQVLMXCommand& aCommand, std::int32_t aViewId) {
  // Adopt takes over the reference that comes with creation, while the constructor has already
  // added the list's own.
  auto request = TViewGeneratorRequestRef::Adopt(new TQVLMXViewGeneratorNodeRequest(
      fRequests, [this](TViewGeneratorRequest& aRequest) { RequestReady(aRequest); }, aCommand, aViewId));
  // A connection that left before its packet was handled gets nothing.
  TViewIDCounter* counter = nullptr;
  if (!fSocketData.GetSocketData(aCommand.SourceCID(), counter))
    request->SetAborted(true);
  return request;
}

// If the module throws, the request is taken out of the list before the exception goes on, as it
// would otherwise stay there with no reply to remove it. Should RequestReady already have removed
// it, Remove merely returns false. The local reference keeps the object valid through the handler.
template <class F>
void TQVLMXViewGeneratorNode::CallModule(TQVLMXCommand& aCommand, std::int32_t aViewId, F&& aCall) {
  TViewGeneratorRequestRef request = NewRequest(aCommand, aViewId);
  try {
    aCall(*request);
  } catch (...) {
    fRequests.Remove(static_cast<TQVLMXViewGeneratorNodeRequest&>(*request));
    throw;
  }
}

void TQVLMXViewGeneratorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  std::lock_guard guard(fLock);
  // A compile request carries source text of varying length, so it has to branch off before the
  // check for the fixed header size.
  if (aCommand.CommandSig() == cmdVCMP) {
    HandleCompileView(aCommand);
    return;
  }
  if (aCommand.PayloadSize() != TViewRequestHeader::kSize) {
    LogError("INVALID parameter received for RecvCommand");
    return;
  }
  const TViewRequestHeader header = TViewRequestHeader::Decode(aCommand.Payload().data());
  const std::string name = Utf16ToUtf8(header.ViewName);
  TViewGenerator& module = *fViewGenerator;
  switch (aCommand.CommandSig()) {
    case cmdACTI:
      CallModule(aCommand, header.ViewID, [&](TViewGeneratorRequest& r) { module.GetActiveView(r); });
      break;
    case cmdVDEL:
      CallModule(aCommand, header.ViewID, [&](TViewGeneratorRequest& r) { module.DeleteView(r, name); });
      break;
    case cmdVNAM:
      CallModule(aCommand, header.ViewID, [&](TViewGeneratorRequest& r) { module.GetNamedView(r, name); });
      break;
    case cmdVREN: {
      std::string oldName, newName;
      if (!SplitRename(header.ViewName, oldName, newName)) {
        LogError("Rename request without an old and a new name ignored");
        // No request has been created at this point, so nothing needs to be taken back and the
        // client gets no reply.
        break;
      }
      CallModule(aCommand, header.ViewID,
                 [&](TViewGeneratorRequest& r) { module.RenameView(r, oldName, newName); });
      break;
    }
    case cmdVGRP: {
      // The group number and the recursion flag share the header's parameter bytes; the flag is
      // byte 4, and any value but 0 turns it on.
      const std::uint32_t group = header.DWParam(0);
      const bool recursive = header.Params[4] != 0;
      CallModule(aCommand, header.ViewID,
                 [&](TViewGeneratorRequest& r) { module.GetGroupView(r, group, recursive); });
      break;
    }
    case cmdVRER:
      CallModule(aCommand, header.ViewID, [&](TViewGeneratorRequest& r) { module.GetResErrorView(r); });
      break;
    case cmdVLST:
      CallModule(aCommand, header.ViewID,
                 [&](TViewGeneratorRequest& r) { module.GetViewList(r, header.Params[0]); });
      break;
    case cmdVSRC:
      CallModule(aCommand, header.ViewID, [&](TViewGeneratorRequest& r) { module.GetViewSource(r, name); });
      break;
    default: UnknownCommand(aCommand); break;
  }
}

void TQVLMXViewGeneratorNode::HandleCompileView(TQVLMXCommand& aCommand) {
  std::int32_t viewId = 0;
  std::u16string source;
  // A count beyond the characters that arrived is no request.
  if (!ReadCompileRequest(aCommand, viewId, source)) {
    LogError("INVALID parameter received for RecvCommand");
    return;
  }
  LogText("HandleCompileView vHeader.ViewID %d", {viewId});
  TViewIDCounter* counter = nullptr;
  if (!fSocketData.GetSocketData(aCommand.SourceCID(), counter)) {
    LogError("Unable to find appropriate socket data for ViewGenerator! ID: %d", {aCommand.SourceCID()});
    return;
  }
  // An older compile request that arrived late is not answered.
  if (viewId < counter->ViewId)
    return;
  // An equal id passes: after 7, another 7 or an 8 is compiled and a 6 is dropped. The id is
  // stored before the module is called, so it counts even if that call throws.
  counter->ViewId = viewId;
  const std::string text = Utf16ToUtf8(source);
  CallModule(aCommand, viewId, [&](TViewGeneratorRequest& r) { fViewGenerator->GetCompileView(r, text); });
}

void TQVLMXViewGeneratorNode::RequestReady(TViewGeneratorRequest& aRequest) {
  // The cast holds because this callback is attached in NewRequest, which creates requests of
  // exactly this class.
  auto& request = static_cast<TQVLMXViewGeneratorNodeRequest&>(aRequest);
  // The module's job still holds a reference while this runs.
  fRequests.Remove(request);
  if (request.Aborted()) {
    LogText("Request ready, but aborted");
    return;
  }
  std::string blocks[3];
  // The order static, dynamic, tag is the order of the blocks in the reply. A missing set leaves
  // its block empty, so the positions of the others do not shift.
  std::unique_ptr<TDBResultSet> sets[3] = {request.TakeStaticSet(), request.TakeDynamicSet(), request.TakeTagSet()};
  for (int i = 0; i < 3; ++i)
    if (sets[i]) {
      SerializeResultSet(*sets[i], blocks[i]);
      // Handed over once its content is in the block; the set is not used again here.
      TGarbageCollector::Collect(std::move(sets[i]));
    }
  // The view id is copied from the first four bytes of the original packet, which lets the client
  // match the reply; a packet with fewer bytes would give 0.
  TQVLMXCommandRef reply = BuildViewReady(request.Command().HasPayload(0, 4) ? request.Command().ReadUInt32(0) : 0,
                                          blocks[0], blocks[1], blocks[2]);
  // Counted before it goes: a peer that has read the reply finds it counted.
  ++fRepliesSent;
  Reply(cmdVRDY, request.Command(), *reply);
}

} // namespace qv
