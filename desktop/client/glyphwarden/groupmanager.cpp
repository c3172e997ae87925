/*
 * Sends group edits to the client library and hands each reply to the handler that asked for it.
 * Every public request goes through SendRequest, which runs the library call inside
 * fRequests.Send; ReplyReady later uses the request id to find the entry and fills its parameters.
 * Font ids and their options travel as one serialised number list, built by IdListWith. Load has
 * to bind fGroupManager first, as an unbound module sends nothing, and Stop abandons the requests
 * still pending.
 */
#include "desktop/client/glyphwarden/groupmanager.h"

#include "foundation/debug/logging.h"

namespace qv::desktop {

namespace {
std::uint32_t SizeOf(const std::string& aData) { return static_cast<std::uint32_t>(aData.size()); }
} // namespace

TGlyphwardenGroupManager::TGlyphwardenGroupManager()
    : fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw EGlyphwardenGroupManagerException(aMessage); }) {}

TGlyphwardenGroupManager::~TGlyphwardenGroupManager() {
  // Requests go before the interface they were sent through, the same order as Stop followed by
  // Unload.
  fRequests.AbortAllRequests();
  ReleaseFeature(fGroupManager);
}

void TGlyphwardenGroupManager::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenGroupManagerException(aMessage);
}

void TGlyphwardenGroupManager::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureGroupManager, fGroupManager);
}

void TGlyphwardenGroupManager::Stop() { fRequests.AbortAllRequests(); }

void TGlyphwardenGroupManager::Unload() { ReleaseFeature(fGroupManager); }

template <class F>
std::uint32_t TGlyphwardenGroupManager::SendRequest(TGroupManagerReadyCallBack aCallBack, F&& aCall) {
  if (fGroupManager == nullptr)
    return 0;  // not bound: nothing to send to
  // The id that aCall returns goes back through Send, which gets the handler along with it. The
  // lambda captures locals by reference, so it is valid only while this call runs.
  return fRequests.Send(aCallBack, [&] { return static_cast<std::uint32_t>(aCall(fGroupManager)); });
}

// The options follow the font ids in the same list, so their order is part of the request format.
// With fonts 7 and 9 and the tail 1, 3, 4 the string holds 7, 9, 1, 3, 4, and the caller's list is
// back to 7, 9 on return.
std::string TGlyphwardenGroupManager::IdListWith(TCardinalList& aFontIds, std::initializer_list<std::uint32_t> aTail) {
  const std::size_t count = aFontIds.size();
  // A guard rather than a plain resize at the end: its destructor also runs when Add or Serialize
  // throws, so the caller never keeps the tail.
  struct CutBack {
    TCardinalList& list;
    std::size_t count;
    ~CutBack() { list.resize(count); }
  } cutBack{aFontIds, count};
  for (std::uint32_t value : aTail)
    aFontIds.Add(value);
  // The string is built before cutBack's destructor runs, so it still contains the tail.
  return aFontIds.Serialize();
}

std::uint32_t TGlyphwardenGroupManager::AddGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aParentId,
                                                 TGroupItem& aItem) {
  // The call takes no separate parent argument: the parent's id travels inside the item, so it
  // must be set before Serialize.
  aItem.GroupID = aParentId;
  const std::string data = aItem.Serialize();
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    return aIntf->IAddGroup(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenGroupManager::DelGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId) {
  return SendRequest(aCallBack,
                     [&](fontlib::IFontLibGroupManager* aIntf) { return aIntf->IDelGroup(&ReplyReady, this, aGroupId); });
}

std::uint32_t TGlyphwardenGroupManager::ModGroup(TGroupManagerReadyCallBack aCallBack, const TGroupItem& aItem) {
  const std::string data = aItem.Serialize();
  // Unlike AddGroup, this sends the GroupID exactly as the caller set it.
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    return aIntf->IModGroup(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenGroupManager::MoveGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aSourceId,
                                                  std::uint32_t aDestId, TGroupMoveOp aPlacement) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    // The placement crosses the interface as one byte, so the values of TGroupMoveOp have to stay
    // within 0 to 255.
    return aIntf->IMoveGroup(&ReplyReady, this, aSourceId, aDestId, static_cast<std::uint8_t>(aPlacement));
  });
}

std::uint32_t TGlyphwardenGroupManager::AddToGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId,
                                                   TCardinalList& aFontIds) {
  const std::string data = IdListWith(aFontIds, {aGroupId});
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    return aIntf->IAddToGroup(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenGroupManager::MoveToGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aSourceId,
                                                    std::uint32_t aDestId, TCardinalList& aFontIds, bool aRecursive) {
  // The flag comes first after the font ids, then source, then destination.
  const std::string data = IdListWith(aFontIds, {aRecursive ? 1u : 0u, aSourceId, aDestId});
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    return aIntf->IMovToGroup(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenGroupManager::DelFromGroup(TGroupManagerReadyCallBack aCallBack, std::uint32_t aGroupId,
                                                     bool aRecursive, TCardinalList& aFontIds) {
  // Same layout as MoveToGroup without a destination: removing fonts 7 and 9 from group 3, not
  // recursively, sends 7, 9, 0, 3.
  const std::string data = IdListWith(aFontIds, {aRecursive ? 1u : 0u, aGroupId});
  return SendRequest(aCallBack, [&](fontlib::IFontLibGroupManager* aIntf) {
    return aIntf->IDelFromGroup(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

std::uint32_t TGlyphwardenGroupManager::RequestGroupList(TGroupManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack,
                     [&](fontlib::IFontLibGroupManager* aIntf) { return aIntf->IRequestList(&ReplyReady, this); });
}

void TGlyphwardenGroupManager::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                          std::uint32_t aSize) {
  // Each request passes this as its user data, so the cast holds only for callbacks registered by
  // this class.
  auto* self = static_cast<TGlyphwardenGroupManager*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TGlyphwardenGroupManagerReadyParms& aParms) {
    try {
      aParms.DataSet = ReadResultRows(aData, aSize);
      // Set last: if reading throws, Valid stays false, which lets the handler tell a failed reply
      // from a list that is really empty.
      aParms.Valid = true;
    } catch (const Exception& e) {
      TLogCollector::LogError("Modules.GroupManager: the group list could not be read: %s", {e.Message()});
    }
  });
}

} // namespace qv::desktop
