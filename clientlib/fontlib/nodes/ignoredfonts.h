#pragma once
// The client node of the service's ignored fonts (node IGNF, feature
// IGNOREDFONTS): the list of ignored fonts and un-ignoring, both answered
// with LRDY and the list. The node's name is that of the registry fixer
// node; its id tells the two apart, so both may live side by side.
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibIgnoredFonts final : public TFontLibFeatureNode<IFontLibIgnoredFonts, TFontLibRequestNode> {
  QV_OBJECT(TFontLibIgnoredFonts, EFontLibNodeException)

public:
  explicit TFontLibIgnoredFonts(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IUnIgnoreItems(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                               std::uint32_t aSize) override;

  int GetLogTag() const override;
};

} // namespace qv::fontlib
