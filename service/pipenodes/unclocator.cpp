/*
 * Lends the service a connected client's access to network folders by turning locator calls into
 * packets for the active socket and feeding the replies back. Index and abort calls return once
 * the packet is handed over, while a read blocks its caller on fResChanged until an answer, an
 * abort or the time-out settles it. When the active socket changes, ChangeMonitor lets
 * ActiveChanged abort the old client's pending work before the new one is told. fChangeLock is
 * taken before the other locks and held through those consequences; fLock is released first,
 * because the consequences call ActiveClient again.
 */
#include "service/pipenodes/unclocator.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "platform/registry.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/lettermill/folders.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/fontstatusmonitor.h"
#include "service/lettermill/librarymanager.h"

#include <chrono>

namespace qv {

namespace {

// SUNC and GETR travel both ways: SUNC comes in as an announcement and goes out to the client that
// became active, GETR goes out as a read request and comes in as its answer. IDXP, IDXF and ABRT
// are sent from here, IDXD is received.
constexpr std::uint32_t cmdSUNC = QVLMXSig("SUNC");
constexpr std::uint32_t cmdIDXP = QVLMXSig("IDXP");
constexpr std::uint32_t cmdIDXF = QVLMXSig("IDXF");
constexpr std::uint32_t cmdABRT = QVLMXSig("ABRT");
constexpr std::uint32_t cmdGETR = QVLMXSig("GETR");
constexpr std::uint32_t cmdIDXD = QVLMXSig("IDXD");

// A listing made from an IDXD packet, which it keeps until it goes.
class TUNCLocatorPipeUNCData : public TNetworkLocatorUNCData {
public:
  // The base class is built before fCommand, so the payload pointer and size are taken from
  // aCommand before the reference is moved out of it.
  explicit TUNCLocatorPipeUNCData(TQVLMXCommandRef aCommand)
      : TNetworkLocatorUNCData(aCommand->Payload().data(), aCommand->PayloadSize()), fCommand(std::move(aCommand)) {}

private:
  TQVLMXCommandRef fCommand;
};

} // namespace

// Runs once per node, in its constructor, so a changed setting takes effect with the next node
// that is built. A missing key or value leaves the default: 120 seconds become 120000 ms.
std::uint32_t UNCResourceTimeOut() {
  std::uint32_t seconds = kUNCResourceTimeOutDefault;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kLettermillRegistryKey, platform::KEY_READ, key) ==
        platform::ERROR_SUCCESS)
      if (std::optional<platform::RegValue> value = key.TryReadValue(kUNCResourceTimeOutValue))
        seconds = value->AsDword();
  } catch (...) {
    // An unreadable value keeps the default.
  }
  return seconds * 1000;
}

void TPipeUNCLocatorNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "UNCLocator";
  aNodeId = kNodeUNCL;
  aForceOrder = false;
}

// The locator and its network provider are required, and construction fails without them. The
// library manager and the font status monitor are optional: their pointers stay null after a
// logged failure, which is why ActiveChanged tests them before use.
TPipeUNCLocatorNode::TPipeUNCLocatorNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TPipeUNCLocatorNode>(), aManager, aService), fTimeOut(UNCResourceTimeOut()),
      fSocketMonitor(std::make_unique<TQVLMXActiveSocketMonitor>()) {
  // Called under the monitor's lock: only noted, acted on afterwards.
  fSocketMonitor->SetOnSocketChange(
      [this](std::uint32_t aOld, std::uint32_t aNew) { fChanges.emplace_back(aOld, aNew); });
  fLocator = &aService.GetModule<TFontLocator>();
  fUNCLocator = dynamic_cast<TNetworkLocatorProvider*>(fLocator->GetProvider(typeid(TNetworkLocatorProvider)));
  if (!fUNCLocator)
    RaiseError("Failed to find UNC Locator provider!");
  try {
    fFontLibrary = &aService.GetModule<TLibraryManager>();
  } catch (const Exception& e) {
    LogError("No library manager: %s", {e.Message()});
  }
  try {
    fFontStatusMonitor = &aService.GetModule<TFontStatusMonitor>();
  } catch (const Exception& e) {
    LogError("No font status monitor: %s", {e.Message()});
  }
  // Comes last because locator calls can arrive from here on, and they need the monitor and the
  // time-out in place.
  SetNetworkLocatorProxy(this);
}

// The order matters: fClosing is set before AbortAll empties the list, so a reader either is in
// the list and gets woken, or sees the flag and leaves. The provider is not told about pending
// files here. The monitor goes under fLock because ActiveClient and ChangeMonitor test it for null
// under the same lock.
TPipeUNCLocatorNode::~TPipeUNCLocatorNode() {
  Deactivate();
  {
    // Waiting readers return at once, and no new one waits.
    std::lock_guard guard(fResLock);
    fClosing = true;
  }
  AbortAll(false);
  SetNetworkLocatorProxy(nullptr);
  std::lock_guard guard(fLock);
  fSocketMonitor.reset();
}

// The result is a snapshot that can be outdated as soon as the lock is released; IGetResources
// therefore asks again after sending. Once the monitor is gone the answer is 0, which callers
// treat as no client.
std::uint32_t TPipeUNCLocatorNode::ActiveClient() const {
  std::lock_guard guard(fLock);
  return fSocketMonitor ? fSocketMonitor->ActiveSocket() : 0;
}

std::size_t TPipeUNCLocatorNode::PendingReads() const {
  std::lock_guard guard(fResLock);
  return fResRequests.size();
}

std::size_t TPipeUNCLocatorNode::PendingFiles() const {
  std::lock_guard guard(fFileLock);
  return fFileRequests.size();
}

// ------------------------------------------------------------ requests out

bool TPipeUNCLocatorNode::SendTo(std::uint32_t aSocketId, std::uint32_t aCommandSig, const std::string& aPayload) {
  // Id 0 stands for no active client, so callers may pass ActiveClient() unchecked. True means the
  // packet was handed to SendEx, not that the client has received or answered it.
  if (aSocketId == 0)
    return false;
  TQVLMXCommandRef command(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                            : TQVLMXCommand::CreateCopyBuffer(
                                                  aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
  command->SetDestCID(aSocketId);
  command->SetDestNID(kNodeUNCL);
  SendEx(aCommandSig, *command);
  return true;
}

std::string TPipeUNCLocatorNode::PathPayload(std::uint32_t aFirst, std::uint8_t aByte4, std::uint8_t aByte5,
                                             const std::string& aPath) {
  // The length field counts UTF-16 units, not bytes. A path of 7 units gives 14 text bytes, a 7 at
  // offset 6, and a payload of 10 + 14 + 1 = 25 bytes with the closing zero.
  const std::string text = Utf8ToUtf16LE(aPath);
  std::string payload(10, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(payload.data());
  platform::PutLE32(bytes, aFirst);
  bytes[4] = aByte4;
  bytes[5] = aByte5;
  platform::PutLE32(bytes + 6, static_cast<std::uint32_t>(text.size() / 2));
  payload += text;
  payload.push_back('\0');
  return payload;
}

bool TPipeUNCLocatorNode::IIndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles,
                                          uint32_t aLibEntry) {
  // The flags go out in the reverse of the parameter order: byte 4 carries aAllFiles and byte 5
  // carries aRecursive.
  return SendTo(ActiveClient(), cmdIDXP,
                PathPayload(aLibEntry, aAllFiles ? 1 : 0, aRecursive ? 1 : 0, aPath));
}

bool TPipeUNCLocatorNode::IIndexFile(const std::string& aFileName) {
  const std::uint32_t client = ActiveClient();
  if (client == 0)
    return false;
  // The counter is shared with the read requests, so a file request and a read request draw
  // different numbers from it.
  const auto id = static_cast<std::uint32_t>(++fRequestCounter);
  {
    // Filed before the packet goes out, since the answer can be handled on another thread before
    // SendTo returns. The entry stays until IFileRequestDone takes it or AbortAll empties the map.
    std::lock_guard guard(fFileLock);
    fFileRequests[id] = aFileName;
  }
  return SendTo(client, cmdIDXF, PathPayload(id, 0, 0, aFileName));
}

bool TPipeUNCLocatorNode::IAbortDirectory(uint32_t aLibEntry) {
  // These 11 bytes have the layout PathPayload gives an empty path: 4 for the entry, 2 flag bytes,
  // 4 for a zero length and the closing zero.
  std::string payload(11, '\0');
  platform::PutLE32(reinterpret_cast<std::uint8_t*>(payload.data()), aLibEntry);
  return SendTo(ActiveClient(), cmdABRT, payload);
}

bool TPipeUNCLocatorNode::IFileRequestDone(uint32_t aRequestId, std::string& aFileName) {
  // Looking up and erasing happen under one lock, so an id is redeemed once; a second answer with
  // the same id, or one after AbortAll, returns false and leaves aFileName untouched.
  std::lock_guard guard(fFileLock);
  auto it = fFileRequests.find(aRequestId);
  if (it == fFileRequests.end()) {
    LogText("Request %d has returned, >> BUT IS NOT IN THE LIST ! <<<  !!, remaining count: %d",
            {aRequestId, static_cast<int64_t>(fFileRequests.size())});
    return false;
  }
  aFileName = std::move(it->second);
  fFileRequests.erase(it);
  LogText("Request %d has returned, and has been removed from the requestlist, remaining count: %d",
          {aRequestId, static_cast<int64_t>(fFileRequests.size())});
  return true;
}

// Blocks the calling thread. The request lives on this stack frame and the list holds a bare
// pointer to it, so it must be out of the list before the method returns: whoever sets Done
// removes it, and the two paths that give up remove it themselves.
bool TPipeUNCLocatorNode::IGetResources(TFontIndexData& aIndexData) {
  const std::uint32_t client = ActiveClient();
  if (client == 0 || aIndexData.fResInfo.empty())
    return false;
  TResRequest request;
  request.RequestId = ++fRequestCounter;
  request.SocketId = client;
  request.IndexData = &aIndexData;
  {
    std::lock_guard guard(fResLock);
    // Tested under the lock that the destructor holds to set it, so no request can be filed after
    // its AbortAll has emptied the list.
    if (fClosing)
      return false;
    fResRequests.push_back(&request);
  }
  // The packet is the request id, the byte size of the path list, the list itself (a count, then
  // the strings) and a closing zero. The paths follow the order of fResInfo, and HandleResources
  // assigns the returned blocks by that order.
  TBinarySerializer paths;
  paths.WriteInteger(static_cast<int32_t>(aIndexData.fResInfo.size()));
  for (const auto& info : aIndexData.fResInfo)
    paths.WriteString(std::string_view(info->fPathInfo.Path + info->fPathInfo.FullName));
  std::string payload(8, '\0');
  platform::PutLE32(reinterpret_cast<std::uint8_t*>(payload.data()), static_cast<std::uint32_t>(request.RequestId));
  platform::PutLE32(reinterpret_cast<std::uint8_t*>(payload.data()) + 4, static_cast<std::uint32_t>(paths.Size()));
  payload += paths.AsRawByteString();
  payload.push_back('\0');
  SendTo(client, cmdGETR, payload);

  // A client that left before the request was filed took no abort with it;
  // one that leaves later aborts it.
  const bool stillActive = ActiveClient() == client;
  // Done is tested first because an answer may have come in before this lock was taken; it then
  // counts even if the client has left since. Nobody has to notify for that case, as wait_for
  // checks the predicate before it sleeps.
  std::unique_lock lock(fResLock);
  if (!request.Done && !stillActive) {
    std::erase(fResRequests, &request);
    return false;
  }
  if (!fResChanged.wait_for(lock, std::chrono::milliseconds(fTimeOut), [&] { return request.Done; })) {
    // Not answered in time: the file is not accessible, and the answer, if
    // it ever comes, finds no request.
    std::erase(fResRequests, &request);
    LogError("Read request %d for \"%s\" was not answered in time",
             {request.RequestId, aIndexData.fResInfo.front()->fPathInfo.FullName});
    return false;
  }
  // Result is true after an answer and still false after an abort, which sets Done alone.
  return request.Result;
}

void TPipeUNCLocatorNode::AbortAll(bool aTellProvider) {
  {
    // Done, the clearing and the wake-up share one locked section, because a woken reader returns
    // and its request on the stack ceases to exist. Nothing may touch these pointers after the
    // lock is released.
    std::lock_guard guard(fResLock);
    LogText("Aborting %d resource requests", {static_cast<int64_t>(fResRequests.size())});
    for (TResRequest* request : fResRequests)
      request->Done = true;
    fResRequests.clear();
    fResChanged.notify_all();
  }
  std::map<std::uint32_t, std::string> files;
  {
    std::lock_guard guard(fFileLock);
    // The map is swapped out so that AbortFile runs without fFileLock; a provider that calls back
    // into IIndexFile or IFileRequestDone would otherwise block on it.
    files.swap(fFileRequests);
  }
  if (aTellProvider)
    for (const auto& [id, name] : files)
      fUNCLocator->AbortFile(name);
}

// --------------------------------------------------------------- packets in

void TPipeUNCLocatorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdSUNC: HandleAnnounce(aCommand); break;
    case cmdIDXD: HandleListing(aCommand); break;
    case cmdGETR: HandleResources(aCommand); break;
    default: UnknownCommand(aCommand);
  }
}

void TPipeUNCLocatorNode::HandleAnnounce(const TQVLMXCommand& aCommand) {
  const std::uint32_t socketId = aCommand.SourceCID();
  // Network folders are a user's: only a peer the kernel named may lend its access.
  bool known = false;
  TQVLMXCommandSocketList& sockets = Router().ActiveSockets();
  // The socket pointer is used between Acquire and Release and not kept. A connection that is
  // already gone yields null and is treated like an unknown peer.
  sockets.Acquire();
  if (TQVLMXCommandSocket* socket = sockets.SocketById(socketId))
    known = socket->Peer().Known;
  sockets.Release();
  if (!known) {
    LogError("SUNC from connection %d whose peer is unknown ignored", {socketId});
    return;
  }
  LogText("Client with ID %d is telling me it supports UNC locating!", {socketId});
  ChangeMonitor(true, socketId);
}

void TPipeUNCLocatorNode::SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) {
  if (aLeft)
    ChangeMonitor(false, aSocket.SocketID());
}

void TPipeUNCLocatorNode::ChangeMonitor(bool aAdd, std::uint32_t aSocketId) {
  // Held until the consequences have run, so two clients coming and going at once cannot have
  // their changes acted on in the wrong order. The monitor's callback fills fChanges during the
  // add or remove; the pairs are moved to a local list so that fLock can be dropped before
  // ActiveChanged runs.
  std::lock_guard order(fChangeLock);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
  {
    std::lock_guard guard(fLock);
    if (!fSocketMonitor)
      return;
    fChanges.clear();
    if (aAdd)
      fSocketMonitor->AddSocket(aSocketId);
    else
      fSocketMonitor->RemoveSocket(aSocketId);
    changes.swap(fChanges);
  }
  for (const auto& [oldId, newId] : changes)
    ActiveChanged(oldId, newId);
}

// Zero on either side means no client: (0, 5) starts work with 5, (5, 0) just ends it, and (5, 7)
// does both. The loss is handled completely before the new client is told, so that work filed for
// the old client is not mixed with new requests.
void TPipeUNCLocatorNode::ActiveChanged(std::uint32_t aOld, std::uint32_t aNew) {
  LogText("Active socket changing from SocketID %d to %d", {aOld, aNew});
  try {
    if (aOld != 0) {
      AbortAll(true);
      fUNCLocator->ProviderLost();
      if (fFontLibrary)
        fFontLibrary->ProviderLost('N');
    }
    if (aNew != 0) {
      // The new client hears that it is active before the providers are woken, because they may
      // start sending it listing requests at once.
      SendTo(aNew, cmdSUNC, {});
      if (fFontStatusMonitor)
        fFontStatusMonitor->Installed().ProviderAvailable('N');
      if (fFontLibrary)
        fFontLibrary->ProviderAvail('N');
    }
  } catch (const Exception& e) {
    LogError("Changing the active UNC client failed: %s", {e.Message()});
  }
}

void TPipeUNCLocatorNode::HandleListing(TQVLMXCommand& aCommand) {
  const std::uint32_t sender = aCommand.SourceCID();
  if (sender == 0 || sender != ActiveClient()) {
    LogError("Listing from connection %d, which is not the active UNC client, ignored", {sender});
    return;
  }
  try {
    // The listing shares the command rather than copying the payload, so the packet outlives this
    // handler for as long as the listing exists.
    fUNCLocator->AddLocatorUNCData(
        std::make_unique<TUNCLocatorPipeUNCData>(TQVLMXCommandRef::Share(&aCommand)));
  } catch (const Exception& e) {
    LogError("Listing from connection %d dropped: %s", {sender, e.Message()});
  }
}

// Parsing is finished before fResLock is taken, so a malformed answer is dropped without settling
// a request; its reader goes on waiting until a good answer, an abort or the time-out.
void TPipeUNCLocatorNode::HandleResources(const TQVLMXCommand& aCommand) {
  const std::uint32_t sender = aCommand.SourceCID();
  if (sender == 0 || sender != ActiveClient()) {
    LogError("GETR answer from connection %d, which is not the active UNC client, ignored", {sender});
    return;
  }
  // The blocks are read before any request is touched; every length is
  // checked against the bytes that arrived.
  std::string blocks[2];
  bool second = false;
  std::int32_t requestId = 0;
  try {
    if (!aCommand.HasPayload(0, 8))
      RaiseError("GETR answer of %d bytes", {aCommand.PayloadSize()});
    requestId = static_cast<std::int32_t>(aCommand.ReadUInt32(0));
    const std::uint32_t size = aCommand.ReadUInt32(4);
    if (!aCommand.HasPayload(8, size))
      RaiseError("GETR answer claims %d bytes, %d arrived", {size, aCommand.PayloadSize() - 8});
    TBinaryDeSerializer reader(aCommand.Payload().data() + 8, size);
    // The data holds one block, a flag, and a second block if the flag is true. Each block must
    // have the size given by the number in front of it.
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t claimed = reader.ReadCardinal();
      blocks[i] = reader.ReadDataBlock();
      if (blocks[i].size() != claimed)
        RaiseError("GETR block of %d bytes claims %d", {static_cast<int64_t>(blocks[i].size()), claimed});
      if (i == 0 && !(second = reader.ReadBoolean()))
        break;
    }
  } catch (const Exception& e) {
    LogError("GETR answer from connection %d dropped: %s", {sender, e.Message()});
    return;
  }
  std::lock_guard guard(fResLock);
  // Both the id and the sender must match, so a client cannot settle a read that was sent to
  // another one.
  auto it = std::find_if(fResRequests.begin(), fResRequests.end(), [&](const TResRequest* aRequest) {
    return aRequest->RequestId == requestId && aRequest->SocketId == sender;
  });
  if (it == fResRequests.end()) {
    LogError("Errm... got a view while not requesting one ?! - Removed from queue ?");
    return;
  }
  TResRequest& request = **it;
  fResRequests.erase(it);
  auto& infos = request.IndexData->fResInfo;
  // Copying under fResLock keeps the reader, and with it IndexData, in place until Done is set.
  // Surplus blocks are ignored and entries without a block stay as they were. An empty block still
  // gets a one-byte buffer, so fData is non-null with a size of 0.
  for (int i = 0; i < (second ? 2 : 1) && i < static_cast<int>(infos.size()); ++i) {
    const std::size_t size = blocks[i].size();
    auto data = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
    std::copy(blocks[i].begin(), blocks[i].end(), data.get());
    infos[i]->fData = std::move(data);
    infos[i]->fDataSize = static_cast<uint32_t>(size);
  }
  request.Result = true;
  request.Done = true;
  fResChanged.notify_all();
}

// ------------------------------------------------------------------ unit

void PipeNodeUNCLocatorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodeUNCLocatorUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TPipeUNCLocatorNode>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
// Constructed during static initialisation, before any node exists; the node class itself is
// registered later, at ieInitialize.
const TUnitRegistration gRegistration(PipeNodeUNCLocatorUnit);
} // namespace

} // namespace qv
