#pragma once
// The client node of the service's group manager (node GMGR, feature
// GROUPMANAGER): numbers each group request, sends it, and hands the LRDY
// answer (the whole group list) to the caller's callback on a router worker.
// The node does not look into the caller's bytes.
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibGroupManagerNode final : public TFontLibFeatureNode<IFontLibGroupManager, TFontLibRequestNode> {
  QV_OBJECT(TFontLibGroupManagerNode, EFontLibNodeException)

public:
  explicit TFontLibGroupManagerNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::int32_t IAddGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                         std::uint32_t aSize) override;
  std::int32_t IDelGroup(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aGroupId) override;
  std::int32_t IModGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                         std::uint32_t aSize) override;
  std::int32_t IMoveGroup(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aSourceId,
                          std::uint32_t aDestId, std::uint8_t aPlacement) override;
  std::int32_t IAddToGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override;
  std::int32_t IMovToGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override;
  std::int32_t IDelFromGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                             std::uint32_t aSize) override;
  std::int32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) override;

  int GetLogTag() const override;

private:
  // The request base's Ask, answered with this interface's signed ids.
  std::int32_t Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                   TFontLibRequestCallback aCallBack, void* aUserData);
};

} // namespace qv::fontlib
