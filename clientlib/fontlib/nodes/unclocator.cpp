/*
 * Turns the service's commands into work for a scanning worker and a pool of file readers, and
 * sends the results back as packets. ProcessCommand decodes the fixed fields of a packet and hands
 * folder, file and abort commands to the worker, whose batches leave as IDXD. GETR goes to the
 * pool instead, whose callback builds the reply in SendResources. Both callbacks hold the bare
 * node pointer, so the node has to outlive the provider that owns worker and pool.
 */
#include "clientlib/fontlib/nodes/unclocator.h"

#include "clientlib/tanglewood/unclocator.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {
// SUNC and GETR travel in both directions: the node sends SUNC as an offer and receives it as the
// assignment, and a GETR request is answered by a GETR packet.
constexpr std::uint32_t cmdSUNC = QVLMXSig("SUNC");
constexpr std::uint32_t cmdIDXP = QVLMXSig("IDXP");
constexpr std::uint32_t cmdIDXF = QVLMXSig("IDXF");
constexpr std::uint32_t cmdABRT = QVLMXSig("ABRT");
constexpr std::uint32_t cmdGETR = QVLMXSig("GETR");
constexpr std::uint32_t cmdIDXD = QVLMXSig("IDXD");
} // namespace

// ------------------------------------------------------------ provider

TUNCLocatorProvider::TUNCLocatorProvider()
    : fPool(std::make_unique<TUNCLocatorGrabberPool>()), fWorker(std::make_unique<TUNCLocatorWorker>()) {}

// The explicit resets end the worker before the pool, whatever order the members are declared in.
TUNCLocatorProvider::~TUNCLocatorProvider() {
  fWorker.reset();
  fPool.reset();
}

// ---------------------------------------------------------------- node

TFontLibUNCLocatorNode::TFontLibUNCLocatorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("examplenode", std::move(aRouter), kNodeUNCLocator),
      fModule(std::make_unique<TUNCLocatorProvider>()) {
  // Set before SUNC goes out, so that a batch from the very first request already has its way back
  // to the service.
  fModule->Worker().SetOnDataReady([this](const std::string& aBatch) {
    SendData(cmdIDXD, aBatch.data(), static_cast<std::uint32_t>(aBatch.size()));
  });
  try {
    LogText("Letting service know that I can support UNC locating");
    SendData(cmdSUNC, nullptr, 0);
  } catch (const Exception& e) {
    LogError("Announcing UNC locating failed: %s", {e.Message()});
  }
}

TFontLibUNCLocatorNode::~TFontLibUNCLocatorNode() {
  // The threads end before the node they send through.
  fModule.reset();
}

// Takes one reference on the receiver's behalf before handing over the raw pointer; the private
// destructor keeps callers from deleting the node directly.
TFontLibQVLMXClientNode* TFontLibUNCLocatorNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibUNCLocatorNode(std::move(aRouter));
  node->AddRef();
  return node;
}

bool TFontLibUNCLocatorNode::ReadPath(const TQVLMXCommand& aCommand, std::string& aPath) {
  if (!aCommand.HasPayload(0, 10))
    return false;
  const std::uint32_t length = aCommand.ReadUInt32(6);
  // The length counts UTF-16 units. Halving the bytes that remain, instead of doubling the length,
  // avoids a wrap: a 30-byte payload allows (30 - 10) / 2 = 10 units, while a length of 0x80000000
  // doubled in 32 bits would come out as 0 and pass.
  if (length > (aCommand.PayloadSize() - 10) / 2)
    return false;
  aPath = Utf16LEToUtf8(aCommand.Payload().data() + 10, length);
  return true;
}

void TFontLibUNCLocatorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  try {
    switch (aCommand.CommandSig()) {
      case cmdSUNC:
        LogText("Service is telling me i'm responsible for UNC locating !");
        // Only recorded for Responsible(); the commands below are carried out whether or not it is
        // set.
        fResponsible = true;
        break;
      case cmdIDXP: {
        std::string path;
        if (!ReadPath(aCommand, path)) {
          LogError("IDXP of %d bytes ignored", {aCommand.PayloadSize()});
          break;
        }
        // ReadPath has already proved that ten bytes are present, so these fixed offsets need no
        // check of their own. The two flags are passed in reverse of their order in the packet:
        // byte 5 first, then byte 4.
        fModule->Worker().IndexDirectory(path, aCommand.ReadUInt8(5) != 0, aCommand.ReadUInt8(4) != 0,
                                         aCommand.ReadUInt32(0));
        break;
      }
      case cmdIDXF: {
        std::string path;
        if (!ReadPath(aCommand, path)) {
          LogError("IDXF of %d bytes ignored", {aCommand.PayloadSize()});
          break;
        }
        fModule->Worker().IndexFile(path, aCommand.ReadUInt32(0));
        break;
      }
      case cmdABRT:
        if (!aCommand.HasPayload(0, 4)) {
          LogError("ABRT of %d bytes ignored", {aCommand.PayloadSize()});
          break;
        }
        fModule->Worker().AbortDirectory(aCommand.ReadUInt32(0));
        break;
      case cmdGETR:
        HandleGetResources(aCommand);
        break;
      default:
        UnknownCommand(aCommand);
    }
  } catch (const Exception& e) {
    LogError("UNC locator command \"%s\" failed: %s", {aCommand.CommandTagAsString(), e.Message()});
  }
}

// A packet too short for id and size is dropped, as there is no complete head to answer. With a
// complete head the request reaches the pool even if its names cannot be read.
void TFontLibUNCLocatorNode::HandleGetResources(const TQVLMXCommand& aCommand) {
  if (!aCommand.HasPayload(0, 8)) {
    LogError("GETR of %d bytes ignored", {aCommand.PayloadSize()});
    return;
  }
  const auto requestId = static_cast<std::int32_t>(aCommand.ReadUInt32(0));
  const std::uint32_t size = aCommand.ReadUInt32(4);
  std::string files[2];
  try {
    // Checked before the reader is set on the bytes, so that it cannot run past the packet: a
    // 20-byte payload leaves room for at most 12 bytes of names.
    if (!aCommand.HasPayload(8, size))
      RaiseError("GETR claims %d bytes, %d arrived", {size, aCommand.PayloadSize() - 8});
    TBinaryDeSerializer reader(aCommand.Payload().data() + 8, size);
    const std::uint32_t count = reader.ReadCount(TBinaryDeSerializer::kMinValueSize);
    // Names after the second are left unread; with a count of 1 the second stays empty.
    for (std::uint32_t i = 0; i < count && i < 2; ++i)
      files[i] = reader.ReadString();
  } catch (const Exception& e) {
    // Still answered, as a file that cannot be read, so that nobody waits.
    LogError("GETR %d unreadable: %s", {requestId, e.Message()});
    // The second name may fail after the first was stored, so both are cleared and no half-read
    // request is served.
    files[0].clear();
    files[1].clear();
  }
  fModule->Pool().GetResources(requestId, files[0], files[1],
                               [this](std::int32_t aId, const std::string* aFile1, const std::string* aFile2) {
                                 SendResources(aId, aFile1, aFile2);
                               });
}

void TFontLibUNCLocatorNode::SendResources(std::int32_t aRequestId, const std::string* aFile1,
                                           const std::string* aFile2) {
  TBinarySerializer blocks;
  const std::string empty;
  const std::string& first = aFile1 ? *aFile1 : empty;
  blocks.WriteCardinal(static_cast<std::uint32_t>(first.size()));
  blocks.WriteData(first.data(), first.size());
  // Tells the receiver whether a second block follows. Without a first file the flag is false and
  // the second is left out, even if it was read.
  blocks.WriteBoolean(aFile1 && aFile2);
  if (aFile1 && aFile2) {
    blocks.WriteCardinal(static_cast<std::uint32_t>(aFile2->size()));
    blocks.WriteData(aFile2->data(), aFile2->size());
  }
  std::string payload(8, '\0');
  platform::PutLE32(reinterpret_cast<std::uint8_t*>(payload.data()), static_cast<std::uint32_t>(aRequestId));
  // The size covers the blocks alone, neither this 8-byte head nor the closing zero: blocks of 20
  // bytes give a field of 20 and a payload of 8 + 20 + 1 = 29 bytes.
  platform::PutLE32(reinterpret_cast<std::uint8_t*>(payload.data()) + 4, static_cast<std::uint32_t>(blocks.Size()));
  payload.append(reinterpret_cast<const char*>(blocks.Data()), blocks.Size());
  payload.push_back('\0');
  SendData(cmdGETR, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

namespace {

void UNCLocatorNodeUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(UNCLocatorNodeUnit, 50);
      break;
    // If there is no node list, the class is left unregistered without an error.
    case ieInitialize:
      if (TClientNodeList* nodes = ClientNodes())
        nodes->RegisterNodeClass(kFeatureUNCLocator, &TFontLibUNCLocatorNode::CreateInstance);
      break;
    case ieFinalize:
      break;
  }
}

const TUnitRegistration gRegistration(UNCLocatorNodeUnit);

} // namespace

} // namespace qv::fontlib
