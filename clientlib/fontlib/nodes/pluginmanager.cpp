#include "clientlib/fontlib/nodes/pluginmanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("PMGR");

void PluginManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(PluginManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeaturePluginManager, &TFontLibPluginManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(PluginManagerNodeUnit);

void PutUInt32(std::uint8_t* aAt, std::uint32_t aValue) {
  for (int i = 0; i < 4; ++i)
    aAt[i] = static_cast<std::uint8_t>(aValue >> (8 * i));
}

} // namespace

TFontLibPluginManagerNode::TFontLibPluginManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("pluginmanager", std::move(aRouter), kNodeId, QVLMXSig("LIST"), "plugin list") {}

TFontLibQVLMXClientNode* TFontLibPluginManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibPluginManagerNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibPluginManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.PluginManager"); }

std::uint32_t TFontLibPluginManagerNode::Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                              TFontLibRequestCallback aCallBack, void* aUserData) {
  try {
    return Request(aCommandSig, aData, aData ? aSize : 0, aCallBack, aUserData);
  } catch (const std::exception& e) {
    LogError("Requesting %s failed: %s", {SignatureAsString(aCommandSig), std::string(e.what())});
    return 0;
  }
}

std::uint32_t TFontLibPluginManagerNode::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                        void* aUserData) {
  LogText("IInstallPlugin");
  std::uint8_t data[4];
  PutUInt32(data, aPluginId);
  return Ask(QVLMXSig("INST"), data, sizeof data, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IUnInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                          void* aUserData) {
  LogText("IUnInstallPlugin");
  std::uint8_t data[4];
  PutUInt32(data, aPluginId);
  return Ask(QVLMXSig("UNST"), data, sizeof data, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IUpdatePlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                       void* aUserData) {
  LogText("IUpdatePlugin");
  std::uint8_t data[4];
  PutUInt32(data, aPluginId);
  return Ask(QVLMXSig("UPDT"), data, sizeof data, aCallBack, aUserData);
}

} // namespace qv::fontlib
