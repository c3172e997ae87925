#pragma once
// The group tree's client: creates, changes, moves and deletes groups and
// puts fonts into them. The service answers every request with the whole
// group list (columns id, tree_l, tree_r, name, comment, icon, count,
// rcount, libraryid, path, provider, flags), which goes to the requester's
// handler on the GUI thread. The module keeps no group data of its own.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/resultrows.h"
#include "foundation/lists/cardinallist.h"
#include "protocol/tanglewood/groupmanager.h"

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenGroupManagerException, EGlyphwardenClientModuleException);

struct TGlyphwardenGroupManagerReadyParms : TReadyParms {
  TResultRows DataSet;
  bool Valid = false;  // false when the reply could not be read
};

using TGroupManagerReadyCallBack = TMethod<TGlyphwardenGroupManagerReadyParms& /*aParms*/, bool& /*aAccepted*/>;

class TGlyphwardenGroupManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenGroupManager, EGlyphwardenGroupManagerException)

public:
  TGlyphwardenGroupManager();
  ~TGlyphwardenGroupManager() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // Each returns the request id (0 when the module is not bound).
  // aItem.GroupID becomes the parent's id and keeps it.
  std::uint32_t AddGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aParentId, TGroupItem& aItem);
  std::uint32_t DelGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId);
  std::uint32_t ModGroup(TGroupManagerReadyCallBack aCallBack, const TGroupItem& aItem);
  std::uint32_t MoveGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aSourceId, std::uint32_t aDestId,
                          TGroupMoveOp aPlacement);
  // The font id lists are the caller's again afterwards, also on failure.
  std::uint32_t AddToGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId, TCardinalList& aFontIds);
  std::uint32_t MoveToGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aSourceId, std::uint32_t aDestId,
                            TCardinalList& aFontIds, bool aRecursive);
  std::uint32_t DelFromGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId, bool aRecursive,
                             TCardinalList& aFontIds);
  std::uint32_t RequestGroupList(TGroupManagerReadyCallBack aCallBack);
  // Abandons the pending requests of every handler with this code.
  void AbortRequests(TGroupManagerReadyCallBack aCallBack) { fRequests.AbortRequests(aCallBack); }

  std::size_t PendingRequests() const { return fRequests.PendingCount(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TGlyphwardenGroupManagerReadyParms>;

  template <class F>
  std::uint32_t SendRequest(TGroupManagerReadyCallBack aCallBack, F&& aCall);
  // aFontIds with aTail appended, serialised; the list is cut back afterwards.
  static std::string IdListWith(TCardinalList& aFontIds, std::initializer_list<std::uint32_t> aTail);
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  TRequests fRequests;
  fontlib::IFontLibGroupManager* fGroupManager = nullptr;
};

} // namespace qv::desktop
