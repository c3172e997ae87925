/*
 * Forwards payloads that the caller has already serialised, each under its own command signature,
 * without parsing or checking them. Calls that expect no answer go through SendRecord; requests go
 * through Ask, which passes the callback to the base class and returns the request's number.
 * IRateFont is the exception and builds its own eight bytes. A standard exception raised while
 * sending ends in the log, and a request reports it by returning 0.
 */
#include "clientlib/fontlib/nodes/userdatamanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

#include <cstring>

namespace qv::fontlib {

namespace {

// The router link refuses a second node with an id already listed, so one link carries at most one
// node of this class at a time.
constexpr std::uint32_t kNodeId = QVLMXSig("UDMG");

// Without a node list nothing is registered. The finalize event matches neither branch, so the
// registration is not undone here.
void UserdataManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(UserdataManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureUserDataManager, &TFontLibUserdataManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(UserdataManagerNodeUnit);

} // namespace

// The base class gets the single answer signature LRDY, so an answer is matched by its request
// number and not by the command that asked for it.
TFontLibUserdataManagerNode::TFontLibUserdataManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("userdatamanager", std::move(aRouter), kNodeId, QVLMXSig("LRDY"), "tag list") {}

// Unlike plain construction, this returns the node with a reference already taken, which the
// receiver has to release.
TFontLibQVLMXClientNode* TFontLibUserdataManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibUserdataManagerNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibUserdataManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.UserdataManagerNode"); }

void TFontLibUserdataManagerNode::SendRecord(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                                             const char* aLogLine) {
  // The log call stands inside the try as well: if it raises, the command is not sent and the
  // error line below reports it.
  try {
    LogText(aLogLine, {aSize});
    // A null pointer sends an empty payload whatever the size says: null with a size of 40 logs 40
    // but sends 0 bytes. With any other pointer, aSize bytes must be readable.
    SendData(aCommandSig, aData, aData ? aSize : 0);
  } catch (const std::exception& e) {
    LogError("Sending %s failed: %s", {SignatureAsString(aCommandSig), std::string(e.what())});
  }
}

// The answer arrives on a router worker, so the callback may already have run before the caller
// gets the number returned here. Whatever the callback needs through aUserData must therefore be
// ready before the call.
std::uint32_t TFontLibUserdataManagerNode::Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                                               TFontLibRequestCallback aCallBack, void* aUserData,
                                               const char* aLogLine) {
  try {
    LogText(aLogLine);
    return Request(aCommandSig, aData, aData ? aSize : 0, aCallBack, aUserData);
  } catch (const std::exception& e) {
    LogError("Requesting %s failed: %s", {SignatureAsString(aCommandSig), std::string(e.what())});
    return 0;
  }
}

void TFontLibUserdataManagerNode::INoteFonts(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("NOTE"), aData, aSize, "Sending note for multiple fonts. Datasize %d");
}

// Font id in bytes 0 to 3, rating in bytes 4 to 7, lowest byte first on any host: id 0x01020304 is
// sent as 04 03 02 01.
void TFontLibUserdataManagerNode::IRateFont(std::uint32_t aFontId, std::int32_t aRating) {
  std::uint8_t payload[8];
  for (int i = 0; i < 4; ++i) {
    payload[i] = static_cast<std::uint8_t>(aFontId >> (8 * i));
    // The rating becomes unsigned before the shift, which keeps its two's complement bits: -2
    // turns into 0xFFFFFFFE and is sent as FE FF FF FF.
    payload[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(aRating) >> (8 * i));
  }
  // SendRecord can log only a size; this line shows id and rating, so the send has its own try
  // block.
  try {
    LogText("Sending rating for fontid %d \"%d\"", {aFontId, aRating});
    SendData(QVLMXSig("RFNT"), payload, sizeof payload);
  } catch (const std::exception& e) {
    LogError("Sending RFNT failed: %s", {std::string(e.what())});
  }
}

void TFontLibUserdataManagerNode::IRateFonts(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("RFTS"), aData, aSize, "Sending rating for multiple fonts. Datasize %d");
}

void TFontLibUserdataManagerNode::IRandomRatings() {
  SendRecord(QVLMXSig("RRND"), nullptr, 0, "Sending random ratings");
}

// Setting, adding and removing take the same arguments and differ here only in signature and log
// text, so the signature alone tells the service which one is meant.
void TFontLibUserdataManagerNode::ITagFontsSet(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TFST"), aData, aSize, "Sending tags for one or multiple fonts. Datasize %d");
}

void TFontLibUserdataManagerNode::ITagFontsAdd(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TFAD"), aData, aSize, "Sending ADD tags for one or multiple fonts. Datasize %d");
}

void TFontLibUserdataManagerNode::ITagFontsDel(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TFRM"), aData, aSize, "Sending REMOVE tags for one or multiple fonts. Datasize %d");
}

// The signature is the whole request; the null data makes Ask send no payload.
std::uint32_t TFontLibUserdataManagerNode::IRequestTagList(TFontLibRequestCallback aCallBack, void* aUserData) {
  return Ask(QVLMXSig("TAGL"), nullptr, 0, aCallBack, aUserData, "IRequestList");
}

std::uint32_t TFontLibUserdataManagerNode::IRequestFullTagList(TFontLibRequestCallback aCallBack, void* aUserData) {
  return Ask(QVLMXSig("FTGL"), nullptr, 0, aCallBack, aUserData, "IRequestList");
}

// The interface puts callback and user data first, whereas Ask expects the payload first. Keep
// that swap in mind when adding a request.
std::uint32_t TFontLibUserdataManagerNode::ITagDelete(TFontLibRequestCallback aCallBack, void* aUserData,
                                                      const void* aData, std::uint32_t aSize) {
  return Ask(QVLMXSig("TAGD"), aData, aSize, aCallBack, aUserData, "ITagDelete");
}

std::uint32_t TFontLibUserdataManagerNode::ITagRename(TFontLibRequestCallback aCallBack, void* aUserData,
                                                      const void* aData, std::uint32_t aSize) {
  return Ask(QVLMXSig("TAGR"), aData, aSize, aCallBack, aUserData, "ITagRename");
}

// No tags are listed in the request, so finding the unused ones is left to the service.
std::uint32_t TFontLibUserdataManagerNode::ITagCleanUnused(TFontLibRequestCallback aCallBack, void* aUserData) {
  return Ask(QVLMXSig("CLUN"), nullptr, 0, aCallBack, aUserData, "IRequestList");
}

std::uint32_t TFontLibUserdataManagerNode::ITagAddNew(TFontLibRequestCallback aCallBack, void* aUserData,
                                                      const void* aData, std::uint32_t aSize) {
  return Ask(QVLMXSig("TAGN"), aData, aSize, aCallBack, aUserData, "ITagAddNew");
}

std::uint32_t TFontLibUserdataManagerNode::ITagMerge(TFontLibRequestCallback aCallBack, void* aUserData,
                                                     const void* aData, std::uint32_t aSize) {
  return Ask(QVLMXSig("TAGM"), aData, aSize, aCallBack, aUserData, "ITagMerge");
}

// The by-id commands have signatures of their own. Nothing here compares payload and command, so a
// buffer built for the other family would be sent as it is.
void TFontLibUserdataManagerNode::ITagFontsSetById(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TIST"), aData, aSize, "Sending SET tags by ID for one or multiple fonts. Datasize %d");
}

void TFontLibUserdataManagerNode::ITagFontsAddById(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TIAD"), aData, aSize, "Sending ADD tags by ID for one or multiple fonts. Datasize %d");
}

void TFontLibUserdataManagerNode::ITagFontsDelById(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("TIRM"), aData, aSize, "Sending DEL tags by ID for one or multiple fonts. Datasize %d");
}

// There is neither a result nor a callback, so a caller learns of a failed send only from the log;
// the same holds for the import.
void TFontLibUserdataManagerNode::IDataExport(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("XEAD"), aData, aSize, "Sending data export request. Datasize %d");
}

void TFontLibUserdataManagerNode::IDataImport(const void* aData, std::uint32_t aSize) {
  SendRecord(QVLMXSig("MIAD"), aData, aSize, "Sending data import request. Datasize %d");
}

} // namespace qv::fontlib
