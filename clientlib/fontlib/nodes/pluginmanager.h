#pragma once
// The client node of the service's plug-in manager (node PMGR, feature
// PLUGINMANAGER): the plug-in list is answered with LIST; install,
// uninstall and update carry the plug-in id and are not answered, so their
// records stay until the node goes and their callbacks are never called.
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibPluginManagerNode final : public TFontLibFeatureNode<IFontLibPluginManager, TFontLibRequestNode> {
  QV_OBJECT(TFontLibPluginManagerNode, EFontLibNodeException)

public:
  explicit TFontLibPluginManagerNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IUnInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                 void* aUserData) override;
  std::uint32_t IUpdatePlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack, void* aUserData) override;

  int GetLogTag() const override;
};

} // namespace qv::fontlib
