/*
 * Turns each group operation into a four-letter command and passes it, with the caller's callback
 * and user data, to the request base. Edits whose data the caller has already serialised go out as
 * they are, while deleting and moving a group build their small payloads here. Each method returns
 * the request id it gets from the private Ask, and the outcome comes later through the callback.
 * The node class is registered at start-up, so nodes are made through CreateInstance.
 */
#include "clientlib/fontlib/nodes/groupmanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("GMGR");

// Registers itself for the later events first, then the factory on initialising; without a node
// list it does nothing.
void GroupManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(GroupManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureGroupManager, &TFontLibGroupManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(GroupManagerNodeUnit);

} // namespace

// The answer signature is given once here, so the methods below name only their request.
TFontLibGroupManagerNode::TFontLibGroupManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("groupmanager", std::move(aRouter), kNodeId, QVLMXSig("LRDY"), "group list") {}

TFontLibQVLMXClientNode* TFontLibGroupManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibGroupManagerNode(std::move(aRouter));
  // Hands the new node out with one reference held for the caller.
  node->AddRef();
  return node;
}

int TFontLibGroupManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.GroupManager"); }

std::int32_t TFontLibGroupManagerNode::Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                                           TFontLibRequestCallback aCallBack, void* aUserData) {
  // The base must be named, or this method would call itself. The cast keeps the bits of the id,
  // so ids from 0x80000000 up come out negative: 0xFFFFFFFF is returned as -1. A negative result
  // is therefore still an id.
  return static_cast<std::int32_t>(TFontLibRequestNode::Ask(aCommandSig, aData, aSize, aCallBack, aUserData));
}

std::int32_t TFontLibGroupManagerNode::IAddGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                 const void* aData, std::uint32_t aSize) {
  LogText("IAddGroup");
  // The size is passed on unchecked, here and in the other methods that take the caller's bytes.
  return Ask(QVLMXSig("GADD"), aData, aSize, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IDelGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                 std::uint32_t aGroupId) {
  LogText("IDelGroup");
  // The payload is the group id alone, four bytes.
  std::uint8_t data[4];
  PutUInt32(data, aGroupId);
  return Ask(QVLMXSig("GDEL"), data, sizeof data, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IModGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                 const void* aData, std::uint32_t aSize) {
  LogText("IModGroup");
  return Ask(QVLMXSig("GMOD"), aData, aSize, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IMoveGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                  std::uint32_t aSourceId, std::uint32_t aDestId,
                                                  std::uint8_t aPlacement) {
  LogText("IMoveGroup  SourceId: %d  DestId: %d", {aSourceId, aDestId});
  // Packed by hand into nine bytes, since a struct of these fields would usually be padded to
  // twelve. Moving group 3 to 7 with placement 1 puts 3 in bytes 0 to 3, 7 in bytes 4 to 7 and 1
  // in byte 8.
  std::uint8_t data[9];
  PutUInt32(data, aSourceId);
  PutUInt32(data + 4, aDestId);
  data[8] = aPlacement;
  return Ask(QVLMXSig("GMOV"), data, sizeof data, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IAddToGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                   const void* aData, std::uint32_t aSize) {
  LogText("IAddToGroup");
  return Ask(QVLMXSig("ADTG"), aData, aSize, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IMovToGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                   const void* aData, std::uint32_t aSize) {
  LogText("IMovToGroup");
  // Takes the same arguments as IAddToGroup; the signature alone tells the service to move instead
  // of add.
  return Ask(QVLMXSig("MVTG"), aData, aSize, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IDelFromGroup(TFontLibRequestCallback aCallBack, void* aUserData,
                                                     const void* aData, std::uint32_t aSize) {
  LogText("IDelFromGroup");
  return Ask(QVLMXSig("DLFG"), aData, aSize, aCallBack, aUserData);
}

std::int32_t TFontLibGroupManagerNode::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  // A request for the list has no payload, hence the null pointer and size 0.
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

} // namespace qv::fontlib
