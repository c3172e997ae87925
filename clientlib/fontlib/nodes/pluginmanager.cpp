/*
 * Registers the plug-in manager's client node and turns each interface call into one command for
 * the service. The unit procedure enters a factory in the client node table, and the factory
 * builds nodes bound to a router link. Listing goes through Ask with no data, while install,
 * uninstall and update go through AskWithId with the plug-in's id; no answer is handled in this
 * code itself.
 */
#include "clientlib/fontlib/nodes/pluginmanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("PMGR");

// Acts on two events: ieRegister enters the procedure itself with priority 50, and ieInitialize
// adds the factory. If ClientNodes() is null at that point, the feature gets no factory from here.
void PluginManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(PluginManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeaturePluginManager, &TFontLibPluginManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(PluginManagerNodeUnit);

} // namespace

// LIST is both the request IRequestList sends and the answer signature given to the base class.
TFontLibPluginManagerNode::TFontLibPluginManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("pluginmanager", std::move(aRouter), kNodeId, QVLMXSig("LIST"), "plugin list") {}

TFontLibQVLMXClientNode* TFontLibPluginManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibPluginManagerNode(std::move(aRouter));
  // Taken before the raw pointer leaves, so the receiver takes over a counted reference.
  node->AddRef();
  return node;
}

int TFontLibPluginManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.PluginManager"); }

std::uint32_t TFontLibPluginManagerNode::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                        void* aUserData) {
  LogText("IInstallPlugin");
  return AskWithId(QVLMXSig("INST"), aPluginId, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IUnInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                          void* aUserData) {
  LogText("IUnInstallPlugin");
  return AskWithId(QVLMXSig("UNST"), aPluginId, aCallBack, aUserData);
}

std::uint32_t TFontLibPluginManagerNode::IUpdatePlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                                       void* aUserData) {
  LogText("IUpdatePlugin");
  return AskWithId(QVLMXSig("UPDT"), aPluginId, aCallBack, aUserData);
}

} // namespace qv::fontlib
