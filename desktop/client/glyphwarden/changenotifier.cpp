/*
 * Passes change events from the client library on to subscribers. Load binds the interface and
 * registers a static handler for each kind, with this object as the user pointer; Stop clears the
 * handlers and Unload releases the interface. A handler gets the object back from that pointer and
 * runs Broadcast over its kind's list through TThreadEx::Synchronize. Stop has to come before
 * Unload, because clearing the handlers goes through the interface.
 */
#include "desktop/client/glyphwarden/changenotifier.h"

#include "foundation/threading/threadex.h"
#include "protocol/tanglewood/changenotifier.h"

#include <vector>

namespace qv::desktop {

TGlyphwardenChangeNotifier::~TGlyphwardenChangeNotifier() { ReleaseFeature(fIntf); }

void TGlyphwardenChangeNotifier::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenExampleException(aMessage);
}

void TGlyphwardenChangeNotifier::Load(fontlib::IQVLMXClient* aClient) {
  // Binding comes first, since SetHandlers calls through fIntf.
  BindFeature(aClient, fontlib::kFeatureChangeNotifier, fIntf);
  SetHandlers(true);
}

void TGlyphwardenChangeNotifier::Stop() {
  if (fIntf != nullptr)
    SetHandlers(false);
}

void TGlyphwardenChangeNotifier::Unload() { ReleaseFeature(fIntf); }

// Sets or clears all eight handlers in one place, so a new kind of event needs one line here for
// both directions. Clearing passes null for the object as well as the function.
void TGlyphwardenChangeNotifier::SetHandlers(bool aOn) {
  void* self = aOn ? this : nullptr;
  fIntf->ISetActiveChangedHandler(self, aOn ? &ActiveChanged : nullptr);
  fIntf->ISetLibraryChangedHandler(self, aOn ? &LibraryChanged : nullptr);
  fIntf->ISetLibraryManagerChangedHandler(self, aOn ? &LibraryManagerChanged : nullptr);
  fIntf->ISetPluginManagerChangedHandler(self, aOn ? &PluginManagerChanged : nullptr);
  fIntf->ISetGroupChangedHandler(self, aOn ? &GroupChanged : nullptr);
  fIntf->ISetUserDataChangedHandler(self, aOn ? &UserDataChanged : nullptr);
  fIntf->ISetRegistryFixerChangedHandler(self, aOn ? &RegistryIssuesChanged : nullptr);
  fIntf->ISetTagManagerChangedHandler(self, aOn ? &TagManagerChanged : nullptr);
}

template <class E, class... Args>
void TGlyphwardenChangeNotifier::Broadcast(TThreadSafeMethodList<E>& aList, Args&&... aArgs) {
  aList.Acquire();
  // Gives the lock back on every way out, also when a subscriber throws.
  struct Release {
    TThreadSafeMethodList<E>& list;
    ~Release() { list.Release(); }
  } release{aList};
  // A copy keeps the positions steady while the list changes. With A, B and C copied, if A removes
  // B and adds D, B fails the IndexOf test and is skipped, C is called, and D waits for the next
  // broadcast.
  std::vector<E> subscribers;
  for (std::size_t i = 0; i < aList.Count(); ++i)
    subscribers.push_back(aList.GetItem(i));
  // The lock is re-entrant: a subscriber may subscribe or unsubscribe here.
  for (const E& subscriber : subscribers)
    if (aList.IndexOf(subscriber) >= 0)
      subscriber(aArgs...);
}

namespace {
TGlyphwardenChangeNotifier& Self(void* aSelf) { return *static_cast<TGlyphwardenChangeNotifier*>(aSelf); }
} // namespace

void TGlyphwardenChangeNotifier::ActiveChanged(void* aSelf) {
  auto& self = Self(aSelf);
  TThreadEx::Synchronize("DoBroadcastActiveChange", [&] { Broadcast(self.fActiveChangedEvents); });
}

void TGlyphwardenChangeNotifier::LibraryChanged(void* aSelf) {
  auto& self = Self(aSelf);
  TThreadEx::Synchronize("DoBroadcastLibraryChange", [&] { Broadcast(self.fLibraryChangedEvents); });
}

void TGlyphwardenChangeNotifier::LibraryManagerChanged(void* aSelf) {
  auto& self = Self(aSelf);
  TThreadEx::Synchronize("DoBroadcastLibraryManagerChange", [&] { Broadcast(self.fLibraryManagerChangedEvents); });
}

void TGlyphwardenChangeNotifier::PluginManagerChanged(void* aSelf) {
  auto& self = Self(aSelf);
  TThreadEx::Synchronize("DoBroadcastPluginManagerChange", [&] { Broadcast(self.fPluginManagerChangedEvents); });
}

void TGlyphwardenChangeNotifier::TagManagerChanged(void* aSelf) {
  auto& self = Self(aSelf);
  TThreadEx::Synchronize("DoBroadcastTagManagerChange", [&] { Broadcast(self.fTagManagerChangedEvents); });
}

void TGlyphwardenChangeNotifier::GroupChanged(void* aSelf, std::uint32_t aSource, std::uint32_t aDestination) {
  auto& self = Self(aSelf);
  // Held until Synchronize is done, so a group event on another thread cannot overwrite the pair
  // before the subscribers have read it.
  std::lock_guard sync(self.fGroupSyncLock);
  self.fGroupSyncData = {aSource, aDestination};
  TThreadEx::Synchronize("DoBroadcastGroupChange", [&] {
    Broadcast(self.fGroupChangeEvents, self.fGroupSyncData.SourceGroup, self.fGroupSyncData.DestinationGroup);
  });
}

void TGlyphwardenChangeNotifier::RegistryIssuesChanged(void* aSelf, std::uint32_t aLastIssueId,
                                                       std::uint32_t aTotalIssues) {
  auto& self = Self(aSelf);
  std::lock_guard sync(self.fRegIssueSyncLock);
  self.fRegIssueSyncData = {aLastIssueId, aTotalIssues};
  TThreadEx::Synchronize("DoBroadcastRegistryIssuesChanged", [&] {
    Broadcast(self.fRegistryIssuesChangedEvents, self.fRegIssueSyncData.LastIssueId,
              self.fRegIssueSyncData.TotalIssues);
  });
}

void TGlyphwardenChangeNotifier::UserDataChanged(void* aSelf, const void* aData, std::uint32_t aSize) {
  auto& self = Self(aSelf);
  // Valid only during the broadcast: freed right after it.
  TChangeNotificationList changes;
  // Parsed before the lock is taken, so only the delivery is serialised, not the decoding.
  changes.DeSerialize(aData, aSize);
  std::lock_guard sync(self.fUserDataSyncLock);
  self.fUserDataSyncData = &changes;
  // Declared after the lock, so it runs first: the slot is null again before another event can
  // fill it and before changes is destroyed, even if the broadcast throws.
  struct Clear {
    const TChangeNotificationList*& slot;
    ~Clear() { slot = nullptr; }
  } clear{self.fUserDataSyncData};
  TThreadEx::Synchronize("DoBroadcastUserDataChange",
                         [&] { Broadcast(self.fUserDataChangedEvents, *self.fUserDataSyncData); });
}

} // namespace qv::desktop
