#pragma once
// The client node of the service's library manager (node LIBM, feature
// LIBRARYMANAGER): every request is answered with LIST and the folder list
// after the change; TOGR (turn a folder into groups) is a plain send of the
// entry id alone, without a request record or an answer.
//
// The node keeps the folders of the newest list it was answered with, for
// the session work of the font operator: a list reaches the caller's
// callback only after it was taken in, and a list answered to an older
// request never replaces one answered to a newer.
#include "clientlib/fontlib/nodes.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qv::fontlib {

// The folder paths of a serialised library list (the "path" column), as the
// service wrote them; raises EReadException for a malformed list.
std::vector<std::string> LibraryFoldersOfList(const void* aData, std::size_t aSize);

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

  // The folders of the newest list; false while no list has arrived.
  bool LibraryFolders(std::vector<std::string>& aFolders) const;
  // Asks the service for the list, without a callback: its answer only
  // replaces the folders known.
  void RefreshLibraryFolders();

protected:
  bool DeliverReply(const TFontLibRequest& aRequest, const TQVLMXCommand& aCommand) override;

private:
  mutable std::mutex fFoldersLock;
  bool fFoldersKnown = false;
  std::uint32_t fFoldersRequestId = 0;  // the request the known list answered
  std::vector<std::string> fFolders;
};

} // namespace qv::fontlib
