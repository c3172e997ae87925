#pragma once
// TChangeNotifier: the module through which other modules announce that
// something clients display has changed. Listeners register one handler per
// kind; a broadcast calls the handlers registered at that moment, in order,
// on the broadcaster's thread, with that kind's list locked. A raising
// handler ends the broadcast and its exception reaches the broadcaster.
// Handlers must not add or remove handlers of the list being broadcast.
#include "foundation/lists/methodlist.h"
#include "service/lettermill/modules.h"

#include <cstdint>

namespace qv {

class TChangeNotificationList;

QV_DECLARE_EXCEPTION(EChangeNotifierException, ELettermillModuleException);

using TActiveChangedEvent = TMethod<>;
using TGroupChangedEvent = TMethod<uint32_t /*aSourceGroup*/, uint32_t /*aDestGroup*/>;
using TLibraryChangedEvent = TMethod<>;
using TLibraryManagerChangedEvent = TMethod<>;
using TPluginManagerChangedEvent = TMethod<>;
using TRegistryIssuesChangedEvent = TMethod<uint32_t /*aLastIssueId*/, uint32_t /*aTotalIssues*/>;
// The list stays the caller's and is valid only during the call.
using TUserDataChangedEvent = TMethod<const TChangeNotificationList& /*aChanges*/>;
using TTagManagerChangedEvent = TMethod<>;

class TActiveChangedEvents : public TThreadSafeMethodList<TActiveChangedEvent> {};
class TGroupChangeEvents : public TThreadSafeMethodList<TGroupChangedEvent> {};
class TLibraryChangedEvents : public TThreadSafeMethodList<TLibraryChangedEvent> {};
class TLibraryManagerChangedEvents : public TThreadSafeMethodList<TLibraryManagerChangedEvent> {};
class TPluginManagerChangedEvents : public TThreadSafeMethodList<TPluginManagerChangedEvent> {};
class TRegistryIssuesChangedEvents : public TThreadSafeMethodList<TRegistryIssuesChangedEvent> {};
class TUserDataChangedEvents : public TThreadSafeMethodList<TUserDataChangedEvent> {};
class TTagManagerChangedEvents : public TThreadSafeMethodList<TTagManagerChangedEvent> {};

class TChangeNotifier : public TLettermillModule {
  QV_OBJECT(TChangeNotifier, EChangeNotifierException)

public:
  explicit TChangeNotifier(TLettermillInstance& aService);
  ~TChangeNotifier() override;

  std::ptrdiff_t AddActiveChangeNotifier(const TActiveChangedEvent& aHandler);
  std::ptrdiff_t AddGroupChangeNotifier(const TGroupChangedEvent& aHandler);
  std::ptrdiff_t AddLibraryChangeNotifier(const TLibraryChangedEvent& aHandler);
  std::ptrdiff_t AddLibraryManagerChangeNotifier(const TLibraryManagerChangedEvent& aHandler);
  std::ptrdiff_t AddPluginManagerChangeNotifier(const TPluginManagerChangedEvent& aHandler);
  std::ptrdiff_t AddRegistryIssuesChangedNotifier(const TRegistryIssuesChangedEvent& aHandler);
  std::ptrdiff_t AddTagManagerChangedNotifier(const TTagManagerChangedEvent& aHandler);
  std::ptrdiff_t AddUserDataChangeNotifier(const TUserDataChangedEvent& aHandler);
  // -1 when the handler was not registered.
  std::ptrdiff_t RemoveActiveChangeNotifier(const TActiveChangedEvent& aHandler);
  std::ptrdiff_t RemoveGroupChangeNotifier(const TGroupChangedEvent& aHandler);
  std::ptrdiff_t RemoveLibraryChangeNotifier(const TLibraryChangedEvent& aHandler);
  std::ptrdiff_t RemoveLibraryManagerChangeNotifier(const TLibraryManagerChangedEvent& aHandler);
  std::ptrdiff_t RemovePluginManagerChangeNotifier(const TPluginManagerChangedEvent& aHandler);
  std::ptrdiff_t RemoveRegistryIssuesChangedNotifier(const TRegistryIssuesChangedEvent& aHandler);
  std::ptrdiff_t RemoveTagManagerChangedNotifier(const TTagManagerChangedEvent& aHandler);
  std::ptrdiff_t RemoveUserDataChangeNotifier(const TUserDataChangedEvent& aHandler);

  void BroadcastActiveChange();
  void BroadcastGroupChange(uint32_t aSourceGroup, uint32_t aDestGroup);
  void BroadcastLibraryChange();
  void BroadcastLibraryManagerChange();
  void BroadcastPluginmanagerChange();
  void BroadcastRegistryIssuesChange(uint32_t aLastIssueId, uint32_t aTotalIssues);
  void BroadcastTagManagerChanged();
  void BroadcastUserDataChange(const TChangeNotificationList& aChanges);

private:
  TActiveChangedEvents fActiveChangedEvents;
  TGroupChangeEvents fGroupChangeEvents;
  TLibraryChangedEvents fLibraryChangedEvents;
  TLibraryManagerChangedEvents fLibraryManagerChangedEvents;
  TPluginManagerChangedEvents fPluginManagerChangedEvents;
  TRegistryIssuesChangedEvents fRegistryIssuesChangedEvents;
  TUserDataChangedEvents fUserDataChangedEvents;
  TTagManagerChangedEvents fTagManagerChangedEvents;
};

} // namespace qv
