/*
 * Lists, installs, updates and removes plug-ins through the client library, and tells the user
 * once after loading when updates are available. Load binds the interface and creates a
 * TPluginManagerNotification, whose timer requests the list a single time. The reply passes
 * through ReplyReady, which builds the entries and works out CanUpdate, to ListReady and
 * CheckList, which show the notification. The checker holds a reference to the manager and
 * registers itself as a request handler, so it must be destroyed while the manager's request list
 * is still alive.
 */
#include "desktop/client/glyphwarden/pluginmanager.h"

#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/client/utils/shellservices.h"
#include "foundation/debug/logging.h"

#include <charconv>

namespace qv::desktop {

namespace {

// The four 16-bit words in reverse order, so that Major is the highest.
std::uint64_t SwapQWord(std::uint64_t aValue) {
  // Example: 0x0004000300020001 becomes 0x0001000200030004. The last shift needs no mask, as the
  // value is unsigned and only the top word is left.
  return (aValue & 0xFFFF) << 48 | ((aValue >> 16) & 0xFFFF) << 32 | ((aValue >> 32) & 0xFFFF) << 16 | aValue >> 48;
}

} // namespace

// The stored form has Major in the lowest word, so comparing it directly would rank versions by
// their last part. Version 1.9 is stored as 0x00090001 and 2.0 as 0x00000002; only after the swap
// is 2.0 the larger. Equal versions are not later.
bool VersionIsLater(std::uint64_t aLeft, std::uint64_t aRight) { return SwapQWord(aLeft) > SwapQWord(aRight); }

std::unique_ptr<TPluginManagerEntry> TPluginManagerEntry::CreateFromRow(const std::vector<TResultField>& aRow) {
  // Stands in for columns a short row does not have. It is static so that the references handed
  // out by the lambda below stay valid.
  static const TResultField kNone;
  const auto at = [&](std::size_t aColumn) -> const TResultField& { return aColumn < aRow.size() ? aRow[aColumn] : kNone; };
  auto entry = std::make_unique<TPluginManagerEntry>();
  entry->ID = static_cast<std::int32_t>(at(0).Int);
  entry->Name = at(1).Text;
  entry->Description = at(2).Text;
  entry->ShortName = at(3).Text;
  entry->Author = at(4).Text;
  // The icon column is text; anything but a whole decimal number is 0.
  const std::string& icon = at(5).Text;
  std::int32_t iconIndex = 0;
  const auto [end, error] = std::from_chars(icon.data(), icon.data() + icon.size(), iconIndex);
  // The text counts only if it parsed without error and was used up to its end: "12" gives 12. For
  // "12a" or an empty text the column's Int value is taken instead.
  entry->IconIndex = error == std::errc() && end == icon.data() + icon.size() ? iconIndex : static_cast<std::int32_t>(at(5).Int);
  entry->VerInstalled = static_cast<std::uint64_t>(at(6).Int);
  entry->VerInternet = static_cast<std::uint64_t>(at(7).Int);
  entry->VerDownload = static_cast<std::uint64_t>(at(8).Int);
  // Only a capital Y counts as yes; any other text, or a missing column, is no.
  entry->Installed = at(11).Text == "Y";
  entry->ProdAvail = at(18).Text == "Y";
  entry->StatusCode = static_cast<TPluginStatusCode>(at(20).Int);
  entry->StatusDate = static_cast<std::uint64_t>(at(21).Int);
  // Worked out here, not read from the row, so the fields it uses must be set first. It compares
  // the downloadable version with the installed one; VerInternet plays no part.
  entry->CanUpdate = entry->Installed && entry->ProdAvail && VersionIsLater(entry->VerDownload, entry->VerInstalled);
  return entry;
}

TPluginManagerNotification::TPluginManagerNotification(TGlyphwardenPluginManager& aManager,
                                                       TGlyphwardenNotificationManager& aNotifications,
                                                       std::uint32_t aDelay)
    : fManager(aManager), fNotifications(aNotifications) {
  fTimer.SetInterval(aDelay);
  // The handler is in place before the timer is enabled, so the first tick finds it.
  fTimer.SetOnTimer(TNotifyEvent::Of<&TPluginManagerNotification::OnTimer>(this));
  fTimer.SetEnabled(true);
}

TPluginManagerNotification::~TPluginManagerNotification() {
  // The timer goes first: a tick after the abort below would send a request whose handler points
  // to this object.
  Stop();
  fManager.AbortRequests(TPluginManagerReadyCallBack::Of<&TPluginManagerNotification::ListReady>(this));
  if (fNotification != nullptr)
    fNotification->Cancel();  // its destroying event forgets it
}

void TPluginManagerNotification::Stop() {
  // Only the timer is stopped here. A notification already on screen stays until the user or the
  // destructor closes it.
  fTimer.SetOnTimer({});
  fTimer.SetEnabled(false);
}

void TPluginManagerNotification::OnTimer(TThreadedTimer* aTimer) {
  aTimer->SetEnabled(false);  // once per load
  fManager.RequestPluginList(TPluginManagerReadyCallBack::Of<&TPluginManagerNotification::ListReady>(this));
}

void TPluginManagerNotification::ListReady(TPluginManagerReadyParams& aParms, bool&) {
  ++fAnswered;
  CheckList(aParms.ItemList);
}

void TPluginManagerNotification::CheckList(const TPluginManagerItemList& aList) {
  bool canUpdate = false;
  for (const auto& entry : aList)
    canUpdate = canUpdate || entry->CanUpdate;
  // One notification at a time: while one is still up, a further list does not add a second. An
  // empty list shows nothing.
  if (!canUpdate || fNotification != nullptr)
    return;
  fNotification = fNotifications.CreateNotification(
      nsInfo, "There are updates available for one or more installed plugins.",
      TAppNotificationClick::Of<&TPluginManagerNotification::Clicked>(this));
  fNotification->Buttons = ButtonBit(nbDefault) | ButtonBit(nbClose);
  fNotification->DefaultText = "More info...";
  // Set before Show, because Event is what resets fNotification; without it the pointer would
  // outlive the notification.
  fNotification->OnEvent = TAppNotificationEvent::Of<&TPluginManagerNotification::Event>(this);
  ++fShown;
  fNotification->Show();
}

void TPluginManagerNotification::Clicked(TAppNotification* aNotification, TAppNotificationButton aButton, bool&) {
  // Other buttons, such as close, need no action from this handler.
  if (aButton != nbDefault)
    return;
  aNotification->Cancel();
  RunShellAction("PluginManager");
}

void TPluginManagerNotification::Event(TAppNotification* aNotification, TAppNotificationEventType aEvent) {
  // The comparison keeps the end of some other notification from clearing the pointer to the
  // current one.
  if (aEvent == neDestroying && aNotification == fNotification)
    fNotification = nullptr;
}

TGlyphwardenPluginManager::TGlyphwardenPluginManager(TGlyphwardenNotificationManager& aNotifications)
    : fNotifications(aNotifications),
      fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw EGlyphwardenPluginManagerException(aMessage); }) {}

TGlyphwardenPluginManager::~TGlyphwardenPluginManager() {
  // The checker's destructor calls AbortRequests on this manager, so it has to run before the
  // manager's own members are torn down.
  fNotification.reset();
  fRequests.AbortAllRequests();
  ReleaseFeature(fPlgManager);
}

void TGlyphwardenPluginManager::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenPluginManagerException(aMessage);
}

void TGlyphwardenPluginManager::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeaturePluginManager, fPlgManager);
  // Each Load makes a new checker, and with it a new single check. The delay is passed on here, so
  // a later change of fCheckDelay takes effect at the next Load.
  fNotification = std::make_unique<TPluginManagerNotification>(*this, fNotifications, fCheckDelay);
}

void TGlyphwardenPluginManager::Stop() {
  // Null before the first Load and after Unload. The timer is stopped before the requests are
  // abandoned, so that it does not add a new one afterwards.
  if (fNotification)
    fNotification->Stop();
  fRequests.AbortAllRequests();
}

void TGlyphwardenPluginManager::Unload() {
  ReleaseFeature(fPlgManager);
  // This also cancels an update notification that is still showing, through the checker's
  // destructor.
  fNotification.reset();
}

template <class F>
std::uint32_t TGlyphwardenPluginManager::SendRequest(TPluginManagerReadyCallBack aCallBack, F&& aCall) {
  if (fPlgManager == nullptr)
    return 0;
  // Send receives the id returned by the library, the same one that ReplyReady later gets to find
  // the handler.
  return fRequests.Send(aCallBack, [&] { return static_cast<std::uint32_t>(aCall(fPlgManager)); });
}

std::uint32_t TGlyphwardenPluginManager::RequestPluginList(TPluginManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibPluginManager* aIntf) { return aIntf->IRequestList(&ReplyReady, this); });
}

std::uint32_t TGlyphwardenPluginManager::InstallPlugin(std::uint32_t aPluginId, TPluginManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibPluginManager* aIntf) {
    // In the install, uninstall and update calls the plug-in id comes before the callback and its
    // user data.
    return aIntf->IInstallPlugin(aPluginId, &ReplyReady, this);
  });
}

std::uint32_t TGlyphwardenPluginManager::UnInstallPlugin(std::uint32_t aPluginId,
                                                         TPluginManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibPluginManager* aIntf) {
    return aIntf->IUnInstallPlugin(aPluginId, &ReplyReady, this);
  });
}

std::uint32_t TGlyphwardenPluginManager::UpdatePlugin(std::uint32_t aPluginId, TPluginManagerReadyCallBack aCallBack) {
  return SendRequest(aCallBack, [&](fontlib::IFontLibPluginManager* aIntf) {
    return aIntf->IUpdatePlugin(aPluginId, &ReplyReady, this);
  });
}

void TGlyphwardenPluginManager::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                           std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenPluginManager*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TPluginManagerReadyParams& aParms) {
    try {
      for (const auto& row : ReadResultRows(aData, aSize).Rows)
        aParms.ItemList.push_back(TPluginManagerEntry::CreateFromRow(row));
    } catch (const Exception& e) {
      // Entries converted before the failure are dropped, so CheckList never judges a partial
      // list.
      aParms.ItemList.clear();
      TLogCollector::LogError("Modules.PluginManager: the plug-in list could not be read: %s", {e.Message()});
    }
  });
}

} // namespace qv::desktop
