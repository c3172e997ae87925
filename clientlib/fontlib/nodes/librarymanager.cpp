#include "clientlib/fontlib/nodes/librarymanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("LIBM");

void LibraryManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(LibraryManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureLibraryManager, &TFontLibLibraryManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(LibraryManagerNodeUnit);

} // namespace

TFontLibLibraryManagerNode::TFontLibLibraryManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("librarymanager", std::move(aRouter), kNodeId, QVLMXSig("LIST"), "library list") {}

TFontLibQVLMXClientNode* TFontLibLibraryManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibLibraryManagerNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibLibraryManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.LibraryManager"); }

std::uint32_t TFontLibLibraryManagerNode::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IAddEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                    const void* aData, std::uint32_t aSize) {
  LogText("IAddEntry - Size: %d", {aSize});
  return Ask(QVLMXSig("ADD "), aData, aSize, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRemoveEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                       std::uint32_t aEntryId) {
  LogText("IRemoveEntry - Entry: %d", {static_cast<std::int32_t>(aEntryId)});
  return AskWithId(QVLMXSig("DEL "), aEntryId, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRefresh(TFontLibRequestCallback aCallBack, void* aUserData,
                                                   std::uint32_t aEntryId) {
  LogText("IRefresh - Entry: %d  (-1 = all)", {static_cast<std::int32_t>(aEntryId)});
  return AskWithId(QVLMXSig("REFR"), aEntryId, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRefreshAll(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRefreshAll");
  return IRefresh(aCallBack, aUserData, 0xFFFFFFFFu);
}

void TFontLibLibraryManagerNode::IConvertToGroups(std::uint32_t aEntryId) {
  LogText("IConvertToGroups - EntryID: %d", {static_cast<std::int32_t>(aEntryId)});
  std::uint8_t data[4];
  PutUInt32(data, aEntryId);
  try {
    SendData(QVLMXSig("TOGR"), data, sizeof data);
  } catch (const std::exception& e) {
    LogError("IConvertToGroups: %s", {std::string(e.what())});
  }
}

std::uint32_t TFontLibLibraryManagerNode::IModifyEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                       const void* aData, std::uint32_t aSize) {
  LogText("IAddEntry - Size: %d", {aSize});
  return Ask(QVLMXSig("MOD "), aData, aSize, aCallBack, aUserData);
}

} // namespace qv::fontlib
