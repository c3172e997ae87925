#pragma once
// The client node of the service's library manager (node LIBM, feature
// LIBRARYMANAGER): every request is answered with LIST and the folder list
// after the change; TOGR (turn a folder into groups) is a plain send of the
// entry id alone, without a request record or an answer.
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibLibraryManagerNode final : public TFontLibFeatureNode<IFontLibLibraryManager, TFontLibRequestNode> {
  QV_OBJECT(TFontLibLibraryManagerNode, EFontLibNodeException)

public:
  explicit TFontLibLibraryManagerNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IAddEntry(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                          std::uint32_t aSize) override;
  std::uint32_t IRemoveEntry(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aEntryId) override;
  std::uint32_t IRefresh(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aEntryId) override;
  std::uint32_t IRefreshAll(TFontLibRequestCallback aCallBack, void* aUserData) override;
  void IConvertToGroups(std::uint32_t aEntryId) override;
  std::uint32_t IModifyEntry(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                             std::uint32_t aSize) override;

  int GetLogTag() const override;
};

} // namespace qv::fontlib
