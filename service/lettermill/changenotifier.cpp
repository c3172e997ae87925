/*
 * Passes change announcements on to registered handlers. Each kind of change has its own handler
 * list, and the Add, Remove and Broadcast methods forward to the list of their kind. The lists do
 * their own locking, so no method here takes a lock. A broadcast writes its log line before it
 * calls the list, so the announcement is in the log even when a handler raises.
 */
#include "service/lettermill/changenotifier.h"

#include "protocol/tanglewood/changenotifier.h"

namespace qv {

namespace {

// Answers two events: on ieRegister it enters itself with the unit initializer, and on
// ieInitialize it registers the module class. Other events pass without effect.
void ChangeNotifierUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(ChangeNotifierUnit, 50);
  else if (aEvent == ieInitialize)
    TAbstractLettermillModule::Register<TChangeNotifier>();
}

// Built during static initialization. Nothing else refers to the unit function from outside, so
// without this object the module class would not be registered.
const TUnitRegistration gRegistration(ChangeNotifierUnit);

} // namespace

TChangeNotifier::TChangeNotifier(TLettermillInstance& aService) : TLettermillModule(aService) {}

TChangeNotifier::~TChangeNotifier() = default;

// The result is what the list's Add returns, passed on unchanged; the other Add methods do the
// same.
std::ptrdiff_t TChangeNotifier::AddActiveChangeNotifier(const TActiveChangedEvent& aHandler) {
  return fActiveChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddGroupChangeNotifier(const TGroupChangedEvent& aHandler) {
  return fGroupChangeEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddLibraryChangeNotifier(const TLibraryChangedEvent& aHandler) {
  return fLibraryChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddLibraryManagerChangeNotifier(const TLibraryManagerChangedEvent& aHandler) {
  return fLibraryManagerChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddPluginManagerChangeNotifier(const TPluginManagerChangedEvent& aHandler) {
  return fPluginManagerChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddRegistryIssuesChangedNotifier(const TRegistryIssuesChangedEvent& aHandler) {
  return fRegistryIssuesChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddTagManagerChangedNotifier(const TTagManagerChangedEvent& aHandler) {
  return fTagManagerChangedEvents.Add(aHandler);
}
std::ptrdiff_t TChangeNotifier::AddUserDataChangeNotifier(const TUserDataChangedEvent& aHandler) {
  return fUserDataChangedEvents.Add(aHandler);
}

// Removal goes by the handler itself and not by the number Add returned, so a listener must be
// able to present the same handler again.
std::ptrdiff_t TChangeNotifier::RemoveActiveChangeNotifier(const TActiveChangedEvent& aHandler) {
  return fActiveChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveGroupChangeNotifier(const TGroupChangedEvent& aHandler) {
  return fGroupChangeEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveLibraryChangeNotifier(const TLibraryChangedEvent& aHandler) {
  return fLibraryChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveLibraryManagerChangeNotifier(const TLibraryManagerChangedEvent& aHandler) {
  return fLibraryManagerChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemovePluginManagerChangeNotifier(const TPluginManagerChangedEvent& aHandler) {
  return fPluginManagerChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveRegistryIssuesChangedNotifier(const TRegistryIssuesChangedEvent& aHandler) {
  return fRegistryIssuesChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveTagManagerChangedNotifier(const TTagManagerChangedEvent& aHandler) {
  return fTagManagerChangedEvents.Remove(aHandler);
}
std::ptrdiff_t TChangeNotifier::RemoveUserDataChangeNotifier(const TUserDataChangedEvent& aHandler) {
  return fUserDataChangedEvents.Remove(aHandler);
}

// Carries no data: a handler learns that something changed and has to fetch the new state itself.
void TChangeNotifier::BroadcastActiveChange() {
  LogText("Broadcasting active change");
  fActiveChangedEvents.Broadcast();
}

// Both groups have the same type, so swapping them would compile; keep source before destination,
// as the event type declares them.
void TChangeNotifier::BroadcastGroupChange(uint32_t aSourceGroup, uint32_t aDestGroup) {
  LogText("Broadcasting group change source %d dest %d", {aSourceGroup, aDestGroup});
  fGroupChangeEvents.Broadcast(aSourceGroup, aDestGroup);
}

void TChangeNotifier::BroadcastLibraryChange() {
  LogText("Broadcasting library change");
  fLibraryChangedEvents.Broadcast();
}

void TChangeNotifier::BroadcastLibraryManagerChange() {
  LogText("Broadcasting library manager change");
  fLibraryManagerChangedEvents.Broadcast();
}

// Separate from the library manager's list: a listener interested in both has to register for
// both.
void TChangeNotifier::BroadcastPluginmanagerChange() {
  LogText("Broadcasting plugin manager change");
  fPluginManagerChangedEvents.Broadcast();
}

// The two numbers reach the handlers but not the log line.
void TChangeNotifier::BroadcastRegistryIssuesChange(uint32_t aLastIssueId, uint32_t aTotalIssues) {
  LogText("Broadcasting registry issues change");
  fRegistryIssuesChangedEvents.Broadcast(aLastIssueId, aTotalIssues);
}

void TChangeNotifier::BroadcastTagManagerChanged() {
  LogText("Broadcasting tag manager change");
  fTagManagerChangedEvents.Broadcast();
}

// There is no test for an empty list, so handlers must cope with one that has no items.
void TChangeNotifier::BroadcastUserDataChange(const TChangeNotificationList& aChanges) {
  LogText("Broadcasting userdata changes %d items", {static_cast<int64_t>(aChanges.Count())});
  fUserDataChangedEvents.Broadcast(aChanges);
}

} // namespace qv
