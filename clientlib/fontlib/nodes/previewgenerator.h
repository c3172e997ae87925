#pragma once
// The client nodes of the service's preview generator (PGEN, feature
// PREVIEWGENERATOR) and cycle manager (CMGR, feature CYCLEMANAGER): each
// files a request, sends [id][size][data][0] and hands the answer (PRDY:
// the serialised preview list; IRDY: the cycle report in UTF-16LE) to the
// caller's callback on a router worker. An answer whose announced size
// does not fit its payload is logged and dropped.
#include "clientlib/fontlib/nodes.h"
#include "foundation/utils/initializer.h"

namespace qv::fontlib {

class TFontLibPreviewGeneratorNode final
    : public TFontLibFeatureNode<IFontLibPreviewGenerator, TFontLibRequestNode> {
  QV_OBJECT(TFontLibPreviewGeneratorNode, EFontLibNodeException)

public:
  explicit TFontLibPreviewGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestPreviews(TPreviewGeneratorReadyCallback aCallBack, void* aUserData, const void* aData,
                                 std::uint32_t aDataSize) override;

  int GetLogTag() const override;
};

class TFontLibCycleManagerNode final : public TFontLibFeatureNode<IFontLibCycleManager, TFontLibRequestNode> {
  QV_OBJECT(TFontLibCycleManagerNode, EFontLibNodeException)

public:
  explicit TFontLibCycleManagerNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestCycleInfo(TOnCycleManagerInfoReady aCallBack, void* aUserData) override;

  int GetLogTag() const override;
};

// The unit's initialisation procedure (priority 50): registers the node class (and the cycle manager's).
void PreviewGeneratorNodeUnit(TInitializerEvent aEvent);

} // namespace qv::fontlib
