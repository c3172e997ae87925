#pragma once
// The client node of the service's registry fixer (node REGF, feature
// REGISTRYFIXER): the issue list and a rescan, both answered with LRDY and
// the issue list (a rescan once it has finished).
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibRegistryFixer final : public TFontLibFeatureNode<IFontLibRegistryFixer, TFontLibRequestNode> {
  QV_OBJECT(TFontLibRegistryFixer, EFontLibNodeException)

public:
  explicit TFontLibRegistryFixer(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IReScanForIssues(TFontLibRequestCallback aCallBack, void* aUserData) override;

  int GetLogTag() const override;
};

} // namespace qv::fontlib
