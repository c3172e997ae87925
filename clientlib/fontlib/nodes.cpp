/*
 * Sends numbered requests from client nodes through a router, matches the replies to their
 * callbacks, and keeps the registry that builds nodes on demand. A tracked request goes from Ask
 * through Request to Send, leaving a record in fRequests; the reply enters at ProcessCommand,
 * which takes that record out and passes it to DeliverReply. SendData skips this bookkeeping and
 * files nothing. Registry, callers and TryAcquire share one atomic count per node, and the Release
 * that brings it to 0 deletes the node. CreateClientNodes has to run before ClientNodes returns a
 * list.
 */
#include "clientlib/fontlib/nodes.h"

#include "platform/clock.h"
#include "protocol/qvlmxapi/commands.h"

#include <cstdio>
#include <cstring>

namespace qv::fontlib {

std::string GuidToString(const TGUID& aGuid) {
  // The text takes 38 characters plus the terminator, 39 of the 40 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aGuid.D1, aGuid.D2, aGuid.D3,
                aGuid.D4[0], aGuid.D4[1], aGuid.D4[2], aGuid.D4[3], aGuid.D4[4], aGuid.D4[5], aGuid.D4[6],
                aGuid.D4[7]);
  return text;
}

// D1, D2 and D3 are split from the high byte down, so the bytes follow the order of the text form
// on any host. Zero bytes are skipped wherever they stand: a D1 of 0x41420000 with all else zero
// gives "AB".
std::string GuidToFeatureName(const TGUID& aGuid) {
  const std::uint8_t bytes[16] = {
      std::uint8_t(aGuid.D1 >> 24), std::uint8_t(aGuid.D1 >> 16), std::uint8_t(aGuid.D1 >> 8), std::uint8_t(aGuid.D1),
      std::uint8_t(aGuid.D2 >> 8),  std::uint8_t(aGuid.D2),       std::uint8_t(aGuid.D3 >> 8), std::uint8_t(aGuid.D3),
      aGuid.D4[0], aGuid.D4[1], aGuid.D4[2], aGuid.D4[3], aGuid.D4[4], aGuid.D4[5], aGuid.D4[6], aGuid.D4[7]};
  std::string name;
  for (std::uint8_t b : bytes)
    if (b != 0)
      name.push_back(static_cast<char>(b));
  return name;
}

// ---- TFontLibQVLMXClientNode ----

TFontLibQVLMXClientNode::TFontLibQVLMXClientNode(std::string_view aName, std::shared_ptr<TClientRouterLink> aRouter,
                                                 std::uint32_t aNodeID, bool aForceOrder)
    : fName(aName), fNodeID(aNodeID), fForceOrder(aForceOrder), fRouter(std::move(aRouter)) {
  // Comes last, when the fields of this class are set. fRefCount is still 0, so TryAcquire refuses
  // the node until a first AddRef.
  fRouter->RegisterNode(*this);
  LogText("Creating Node");
}

TFontLibQVLMXClientNode::~TFontLibQVLMXClientNode() {
  LogText("Destroying Node");
  // An exception leaving a destructor would end the process, so a failed unregistration is
  // swallowed here.
  try {
    fRouter->UnregisterNode(*this);
  } catch (const Exception&) {
    // Not registered: nothing can reach it anyway.
  }
}

std::int32_t TFontLibQVLMXClientNode::AddRef() { return fRefCount.fetch_add(1) + 1; }

std::int32_t TFontLibQVLMXClientNode::Release() {
  // fetch_sub returns the value before the subtraction, so exactly one thread sees the step from 1
  // to 0 and deletes. The result is kept in a local because fRefCount is gone after the delete.
  const std::int32_t count = fRefCount.fetch_sub(1) - 1;
  if (count == 0)
    delete this;
  return count;
}

// Takes a reference only while another still exists. A plain increment could revive a node whose
// last Release is already deleting it. A failed exchange reloads count, so the loop tests the
// fresh value and gives up at 0.
bool TFontLibQVLMXClientNode::TryAcquire() {
  std::int32_t count = fRefCount.load();
  while (count > 0)
    if (fRefCount.compare_exchange_weak(count, count + 1))
      return true;
  return false;
}

std::uint32_t TFontLibQVLMXClientNode::Send(TQVLMXCommand& aCommand) {
  // Packet numbers start at 1 and are separate from the request ids that TFontLibRequestNode
  // writes into the payload.
  const std::uint32_t id = fPacketId.fetch_add(1) + 1;
  aCommand.SetSourcePID(id);
  aCommand.SetSourceNID(fNodeID);
  fRouter->SendCommand(aCommand);
  return id;
}

std::uint32_t TFontLibQVLMXClientNode::SendEx(std::uint32_t aCommandSig, TQVLMXCommand& aCommand) {
  aCommand.SetCommandSig(aCommandSig);
  return Send(aCommand);
}

void TFontLibQVLMXClientNode::SendData(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize) {
  TQVLMXCommandRef command(aData && aSize ? TQVLMXCommand::CreateCopyBuffer(aData, aSize) : TQVLMXCommand::CreateEmpty());
  // The node's own id serves as destination here and as source in Send, since both ends of the
  // pipe use the same id.
  command->SetDestNID(fNodeID);
  SendEx(aCommandSig, *command);
}

void TFontLibQVLMXClientNode::UnknownCommand(const TQVLMXCommand& aCommand) const {
  LogError("## Node \"%s\" received an unknown command \"%s\"", {fName, aCommand.CommandTagAsString()});
}

bool TFontLibQVLMXClientNode::ReplyId(const TQVLMXCommand& aCommand, std::uint32_t aReplySig,
                                      std::uint32_t& aId) const {
  if (aCommand.CommandSig() != aReplySig) {
    UnknownCommand(aCommand);
    return false;
  }
  if (!aCommand.HasPayload(0, 4)) {
    LogError("Reply without a request id dropped");
    return false;
  }
  aId = aCommand.ReadUInt32(0);
  return true;
}

// ---- TFontLibRequestNode ----

TFontLibRequestNode::TFontLibRequestNode(std::string_view aName, std::shared_ptr<TClientRouterLink> aRouter,
                                         std::uint32_t aNodeID, std::uint32_t aReplySig, std::string aNoun)
    : TFontLibQVLMXClientNode(aName, std::move(aRouter), aNodeID), fReplySig(aReplySig), fNoun(std::move(aNoun)) {}

TFontLibRequestNode::~TFontLibRequestNode() { fRequests.Clear(); }

std::uint32_t TFontLibRequestNode::Request(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                                           TFontLibRequestCallback aCallBack, void* aUserData) {
  const auto id = static_cast<std::uint32_t>(fRequestCounter.fetch_add(1) + 1);
  auto record = std::make_unique<TFontLibRequest>();
  record->fRequestId = id;
  record->fRequestTime = platform::GetTickCount();
  record->fCallBack = aCallBack;
  record->fUserData = aUserData;
  // Filed before Send, because the reply may arrive on another thread before Send returns and
  // would then find no record.
  fRequests.Add(std::move(record));
  // The sum aSize + 9 is formed in 32 bits. The largest size let through, 0xFFFFFFF6, gives
  // 0xFFFFFFFF; one more would wrap to 0.
  if (aSize > 0xFFFFFFFFu - 9)
    RaiseError("Request: data of %u bytes does not fit a packet", {aSize});
  TQVLMXCommandRef command(TQVLMXCommand::Create(aSize + 9));
  // Zeroing supplies the closing 0 byte, and the data area too when aData is null but aSize is
  // not. For 5 data bytes the payload is 14 long: id at 0, size at 4, data at 8 to 12, zero at 13.
  std::memset(command->MutablePayload().data(), 0, command->PayloadSize());
  command->WriteUInt32(0, id);
  command->WriteUInt32(4, aSize);
  if (aSize > 0 && aData)
    command->WriteBytes(8, aData, aSize);
  command->SetCommandSig(aCommandSig);
  command->SetDestNID(NodeId());
  Send(*command);
  return id;
}

std::uint32_t TFontLibRequestNode::Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                                       TFontLibRequestCallback aCallBack, void* aUserData) {
  try {
    // Null data forces the size to 0; Request alone would send aSize zero bytes.
    return Request(aCommandSig, aData, aData ? aSize : 0, aCallBack, aUserData);
  } catch (const std::exception& e) {
    LogError("Requesting %s failed: %s", {SignatureAsString(aCommandSig), std::string(e.what())});
    return 0;
  }
}

std::uint32_t TFontLibRequestNode::AskWithId(std::uint32_t aCommandSig, std::uint32_t aId,
                                             TFontLibRequestCallback aCallBack, void* aUserData) {
  std::uint8_t data[4];
  PutUInt32(data, aId);
  return Ask(aCommandSig, data, sizeof data, aCallBack, aUserData);
}

// Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void PutUInt32(std::uint8_t* aAt, std::uint32_t aValue) {
  for (int i = 0; i < 4; ++i)
    aAt[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}

std::size_t TFontLibRequestNode::PendingCount() const { return fRequests.Count(); }

void TFontLibRequestNode::ProcessCommand(TQVLMXCommand& aCommand) {
  std::uint32_t id = 0;
  if (!ReplyId(aCommand, fReplySig, id))
    return;
  // Extract removes the record before the callback runs, so a second reply with the same id finds
  // nothing and the callback runs at most once. The lock of fRequests is free again by then, so a
  // callback may file a new request. A malformed reply uses up its request as well.
  std::unique_ptr<TFontLibRequest> record = fRequests.Extract(id);
  if (!record) {
    LogError("Errm... got a %s while not requesting one ?! - Removed from queue ?", {fNoun});
    return;
  }
  try {
    if (!DeliverReply(*record, aCommand))
      LogError("Reply to request %u is malformed and was dropped", {record->fRequestId});
  } catch (const Exception& e) {
    LogError("HandleListReady callback raised exception! \"%s\"", {e.Message()});
  }
}

bool TFontLibRequestNode::DeliverReply(const TFontLibRequest& aRequest, const TQVLMXCommand& aCommand) {
  // Both header fields must be present before the size is read. With 13 payload bytes a size of 5
  // passes, as 8 + 5 = 13, while 6 is refused. The closing 0 byte is not required, and a null
  // callback still counts as delivered.
  if (!aCommand.HasPayload(0, 8))
    return false;
  const std::uint32_t size = aCommand.ReadUInt32(4);
  // The size comes from the peer: it must lie within the bytes that arrived.
  if (!aCommand.HasPayload(8, size))
    return false;
  if (aRequest.fCallBack)
    aRequest.fCallBack(aRequest.fUserData, aRequest.fRequestId, aCommand.Payload().data() + 8, size);
  return true;
}

// ---- TClientNodeList ----

TClientNodeList::~TClientNodeList() { FreeClientNodes(); }

void TClientNodeList::RegisterNodeClass(const TGUID& aGuid, TCreateNodeInstance aClass) {
  std::lock_guard guard(fLock);
  LogText("Node with guid \"%s\" = \"%s\" is registering", {GuidToString(aGuid), GuidToFeatureName(aGuid)});
  fList.push_back(TClientNodeEntry{aClass, aGuid, nullptr});
}

bool TClientNodeList::GetInterface(const TGUID& aGuid, const std::shared_ptr<TClientRouterLink>& aRouter,
                                   IInterface*& aIntf) {
  aIntf = nullptr;
  std::lock_guard guard(fLock);
  for (TClientNodeEntry& entry : fList) {
    if (!(entry.fGuid == aGuid))
      continue;
    // aRouter matters only for the first request; later calls return the existing node whatever
    // router they pass. fClass runs with fLock held and may look up features again on this thread,
    // but it must not register classes: growing fList could move the entry in use. If it throws,
    // Intf stays null and the next call tries again.
    if (!entry.Intf) {
      LogText("  Interface found, but has no instance. Creating...");
      entry.Intf = entry.fClass(aRouter);
    } else {
      LogText("  Interface found. Returning instance...");
    }
    // Done under the lock, so ClearInterfaces cannot drop the registry's reference first. A new
    // node goes from 1 to 2 here, and outlives the registry's Release until the caller lets go.
    entry.Intf->AddRef();
    aIntf = entry.Intf->FeatureInterface();
    return true;
  }
  return false;
}

// True for a registered class even when no instance has been made yet.
bool TClientNodeList::HasInterface(const TGUID& aGuid) const {
  std::lock_guard guard(fLock);
  for (const TClientNodeEntry& entry : fList)
    if (entry.fGuid == aGuid)
      return true;
  return false;
}

void TClientNodeList::ClearInterfaces() {
  std::vector<TFontLibQVLMXClientNode*> instances;
  {
    std::lock_guard guard(fLock);
    LogText("TFontLibQVLMXClient.ClearInterfaces %d nodes", {fList.size()});
    // Nulling Intf moves the reference into the local vector, so no second call can release it
    // again. The classes stay registered, and a later GetInterface makes a new node.
    for (TClientNodeEntry& entry : fList)
      if (entry.Intf)
        instances.push_back(std::exchange(entry.Intf, nullptr));
  }
  // Released outside the lock: a node's destruction leaves the router, which
  // may wait for a delivery that is asking the registry for something.
  for (TFontLibQVLMXClientNode* node : instances)
    node->Release();
  LogText("TFontLibQVLMXClient.ClearInterfaces done.");
}

void TClientNodeList::FreeClientNodes() {
  LogText("TFontLibQVLMXClient.FreeClientNodes %d nodes", {Count()});
  // Must be called before fLock is taken: the mutex is recursive, so an outer guard would stay
  // held while the nodes are released.
  ClearInterfaces();
  std::lock_guard guard(fLock);
  fList.clear();
  LogText("TFontLibQVLMXClient.FreeClientNodes done.");
}

std::size_t TClientNodeList::Count() const {
  std::lock_guard guard(fLock);
  return fList.size();
}

namespace {
std::unique_ptr<TClientNodeList>& NodesSlot() {
  // Built on first use, so it does not depend on the initialisation order of other units' statics.
  static std::unique_ptr<TClientNodeList> slot;
  return slot;
}
} // namespace

TClientNodeList* ClientNodes() { return NodesSlot().get(); }
void CreateClientNodes() { NodesSlot() = std::make_unique<TClientNodeList>(); }
// reset stores null before destroying the list, so ClientNodes already returns null while nodes
// are being released. Pointers fetched earlier dangle afterwards.
void FreeClientNodeList() { NodesSlot().reset(); }

} // namespace qv::fontlib
