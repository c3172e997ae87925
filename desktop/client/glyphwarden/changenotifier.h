#pragma once
// The service's change broadcasts fanned out to the program's windows: the
// client library calls one handler per kind on its threads; every event
// reaches the kind's subscribers on the GUI thread in subscription order.
// Group, user data and registry issue events pass their data through one
// field each, so two events of such a kind are delivered one after the
// other. A subscriber that unsubscribes (itself or another) during a
// broadcast is not called afterwards.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "foundation/lists/methodlist.h"

#include <mutex>

namespace qv {
class TChangeNotificationList;
}

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenExampleException, EGlyphwardenClientModuleException);

struct TGroupChangeNotification {
  std::uint32_t SourceGroup = 0;
  std::uint32_t DestinationGroup = 0;
};
struct TRegistryFixerNotification {
  std::uint32_t LastIssueId = 0;
  std::uint32_t TotalIssues = 0;
};

using TActiveChangedEvent = TMethod<>;
using TGroupChangedEvent = TMethod<std::uint32_t /*aSourceGroup*/, std::uint32_t /*aDestGroup*/>;
using TLibraryChangedEvent = TMethod<>;
using TLibraryManagerChangedEvent = TMethod<>;
using TPluginManagerChangedEvent = TMethod<>;
using TUserDataChangedEvent = TMethod<const TChangeNotificationList& /*aChanges*/>;
using TRegistryIssuesChangedEvent = TMethod<std::uint32_t /*aLastIssueId*/, std::uint32_t /*aTotalIssues*/>;
using TTagManagerChangedEvent = TMethod<>;

class TGlyphwardenChangeNotifier : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenChangeNotifier, EGlyphwardenExampleException)

public:
  TGlyphwardenChangeNotifier() = default;
  ~TGlyphwardenChangeNotifier() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  void AddActiveChangeNotifier(TActiveChangedEvent aHandler) { fActiveChangedEvents.Add(aHandler); }
  void AddGroupChangeNotifier(TGroupChangedEvent aHandler) { fGroupChangeEvents.Add(aHandler); }
  void AddLibraryChangeNotifier(TLibraryChangedEvent aHandler) { fLibraryChangedEvents.Add(aHandler); }
  void AddLibraryManagerChangeNotifier(TLibraryManagerChangedEvent aHandler) {
    fLibraryManagerChangedEvents.Add(aHandler);
  }
  void AddPluginManagerChangeNotifier(TPluginManagerChangedEvent aHandler) {
    fPluginManagerChangedEvents.Add(aHandler);
  }
  void AddUserDataChangeNotifier(TUserDataChangedEvent aHandler) { fUserDataChangedEvents.Add(aHandler); }
  void AddRegistryIssuesChangeNotifier(TRegistryIssuesChangedEvent aHandler) {
    fRegistryIssuesChangedEvents.Add(aHandler);
  }
  // Only the tag manager client subscribes here.
  void AddTagManagerChangeNotifier(TTagManagerChangedEvent aHandler) { fTagManagerChangedEvents.Add(aHandler); }

  void RemoveActiveChangeNotifier(TActiveChangedEvent aHandler) { fActiveChangedEvents.Remove(aHandler); }
  void RemoveGroupChangeNotifier(TGroupChangedEvent aHandler) { fGroupChangeEvents.Remove(aHandler); }
  void RemoveLibraryChangeNotifier(TLibraryChangedEvent aHandler) { fLibraryChangedEvents.Remove(aHandler); }
  void RemoveLibraryManagerChangeNotifier(TLibraryManagerChangedEvent aHandler) {
    fLibraryManagerChangedEvents.Remove(aHandler);
  }
  void RemovePluginManagerChangeNotifier(TPluginManagerChangedEvent aHandler) {
    fPluginManagerChangedEvents.Remove(aHandler);
  }
  void RemoveUserDataChangeNotifier(TUserDataChangedEvent aHandler) { fUserDataChangedEvents.Remove(aHandler); }
  void RemoveRegistryIssuesChangeNotifier(TRegistryIssuesChangedEvent aHandler) {
    fRegistryIssuesChangedEvents.Remove(aHandler);
  }
  void RemoveTagManagerChangeNotifier(TTagManagerChangedEvent aHandler) {
    fTagManagerChangedEvents.Remove(aHandler);
  }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  // Receiving operations, on library threads.
  static void ActiveChanged(void* aSelf);
  static void LibraryChanged(void* aSelf);
  static void LibraryManagerChanged(void* aSelf);
  static void PluginManagerChanged(void* aSelf);
  static void TagManagerChanged(void* aSelf);
  static void GroupChanged(void* aSelf, std::uint32_t aSource, std::uint32_t aDestination);
  static void RegistryIssuesChanged(void* aSelf, std::uint32_t aLastIssueId, std::uint32_t aTotalIssues);
  static void UserDataChanged(void* aSelf, const void* aData, std::uint32_t aSize);

  void SetHandlers(bool aOn);

  // Calls each subscriber still subscribed, in order, on a copy taken under
  // the list's lock; a raising subscriber ends the broadcast.
  template <class E, class... Args>
  static void Broadcast(TThreadSafeMethodList<E>& aList, Args&&... aArgs);

  fontlib::IFontLibChangeNotifier* fIntf = nullptr;
  TThreadSafeMethodList<TActiveChangedEvent> fActiveChangedEvents;
  TThreadSafeMethodList<TGroupChangedEvent> fGroupChangeEvents;
  TThreadSafeMethodList<TLibraryChangedEvent> fLibraryChangedEvents;
  TThreadSafeMethodList<TLibraryManagerChangedEvent> fLibraryManagerChangedEvents;
  TThreadSafeMethodList<TPluginManagerChangedEvent> fPluginManagerChangedEvents;
  TThreadSafeMethodList<TUserDataChangedEvent> fUserDataChangedEvents;
  TThreadSafeMethodList<TRegistryIssuesChangedEvent> fRegistryIssuesChangedEvents;
  TThreadSafeMethodList<TTagManagerChangedEvent> fTagManagerChangedEvents;
  std::mutex fGroupSyncLock;
  TGroupChangeNotification fGroupSyncData;
  std::mutex fUserDataSyncLock;
  const TChangeNotificationList* fUserDataSyncData = nullptr;
  std::mutex fRegIssueSyncLock;
  TRegistryFixerNotification fRegIssueSyncData;
};

} // namespace qv::desktop
