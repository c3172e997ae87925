/*
 * Tells the user about newly found registry issues and fetches the issue list on request.
 * TGlyphwardenRegistryFixer makes the issue notification in Load and starts it in SettingsChanged,
 * because the id of the last issue the user acted on comes from the settings. From then on change
 * events show or refresh one notification, and a click stores the current id so that the same
 * issues are not announced again. List and rescan requests run apart from this, through fRequests
 * and ReplyReady.
 */
#include "desktop/client/glyphwarden/registryfixer.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/shellservices.h"
#include "foundation/debug/logging.h"

namespace qv::desktop {

namespace {
constexpr const char* kSection = "registryfixer";
constexpr const char* kLastIssueId = "lastissueid";
} // namespace

TRegistryFixerIssueNotification::TRegistryFixerIssueNotification(const TRegistryFixerPeers& aPeers) : fPeers(aPeers) {
  // Subscribed from the start, but events are dropped until Initialize has run.
  fPeers.Notifier.AddRegistryIssuesChangeNotifier(
      TRegistryIssuesChangedEvent::Of<&TRegistryFixerIssueNotification::RegistryIssuesChanged>(this));
}

TRegistryFixerIssueNotification::~TRegistryFixerIssueNotification() {
  // Unsubscribed first, so that no new event brings up a notification while this object goes away.
  fPeers.Notifier.RemoveRegistryIssuesChangeNotifier(
      TRegistryIssuesChangedEvent::Of<&TRegistryFixerIssueNotification::RegistryIssuesChanged>(this));
  if (fNotification != nullptr)
    fNotification->Cancel();
}

std::string TRegistryFixerIssueNotification::MessageText(std::uint32_t aCount) {
  return "Glyphwarden has detected " + std::to_string(aCount) + (aCount == 1 ? " registry issue" : " registry issues");
}

void TRegistryFixerIssueNotification::Initialize() {
  // The settings hold a signed number, and the casts here and in Acted undo each other: 3000000000
  // is stored as -1294967296 and read back as 3000000000.
  fLastActionId = static_cast<std::uint32_t>(fPeers.Settings.ReadInteger(kSection, kLastIssueId, 0));
  fInitialized = true;
}

void TRegistryFixerIssueNotification::RegistryIssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues) {
  // With 41 stored as acted on, an event with id 41 is ignored, id 42 is announced, and a second
  // event with 42 is dropped even if its count differs.
  if (!fInitialized || aLastIssueId == fLastIssueId || aLastIssueId == fLastActionId || aTotalIssues == 0)
    return;
  fLastIssueId = aLastIssueId;
  fNewIssueCount = aTotalIssues;
  // A notification still held is given the new count and shown again, so there is one at most.
  if (fNotification != nullptr) {
    fNotification->Message = MessageText(fNewIssueCount);
    fNotification->Show();
  } else {
    CreateNotification();
  }
}

void TRegistryFixerIssueNotification::CreateNotification() {
  if (!fPeers.Settings.ReadBool("notifications", "registryissues", true)) {
    // Turning the setting on later therefore does not bring up these old issues.
    Acted();  // switched off: the issues count as seen
    return;
  }
  fNotification = fPeers.Notifications.CreateNotification(
      nsWarning, MessageText(fNewIssueCount), TAppNotificationClick::Of<&TRegistryFixerIssueNotification::Clicked>(this));
  fNotification->Buttons =
      ButtonBit(nbDefault) | ButtonBit(nbSettings) | ButtonBit(nbCancel) | ButtonBit(nbClose) | ButtonBit(nbBar);
  fNotification->CancelText = "Ignore";
  fNotification->DefaultText = "Fix Now...";
  // Event must be hooked up: without it fNotification would still point at the notification after
  // its destruction.
  fNotification->OnEvent = TAppNotificationEvent::Of<&TRegistryFixerIssueNotification::Event>(this);
  fNotification->Show();
}

void TRegistryFixerIssueNotification::Acted() {
  fLastActionId = fLastIssueId;
  fPeers.Settings.WriteInteger(kSection, kLastIssueId, static_cast<std::int32_t>(fLastActionId));
  // Saved at once: what the user dismissed stays dismissed even when the
  // program ends without saving its settings.
  fPeers.Settings.SaveChanges();
}

void TRegistryFixerIssueNotification::Clicked(TAppNotification* aNotification, TAppNotificationButton aButton,
                                         bool& aClose) {
  // Whichever button is reported, the issues count as acted on, "Ignore" included.
  Acted();
  if (aButton == nbDefault) {
    aNotification->Cancel();
    RunShellAction("RegistryFixer");
  } else if (aButton == nbSettings) {
    ShowShellOptions("WarningsAndNotifications");
    // Read after the options call: the notification closes if the setting is off by then and
    // otherwise stays.
    aClose = !fPeers.Settings.ReadBool("notifications", "registryissues", true);
  }
}

void TRegistryFixerIssueNotification::Event(TAppNotification* aNotification, TAppNotificationEventType aEvent) {
  // The comparison keeps the end of another notification from clearing the current one.
  if (aEvent == neDestroying && aNotification == fNotification)
    fNotification = nullptr;
}

TGlyphwardenRegistryFixer::TGlyphwardenRegistryFixer(const TRegistryFixerPeers& aPeers)
    : fPeers(aPeers),
      fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw ERegistryFixerException(aMessage); }) {}

TGlyphwardenRegistryFixer::~TGlyphwardenRegistryFixer() {
  // Does the work of Stop and Unload again, for an owner that skipped them; the requests are
  // aborted before the feature is released.
  fIssueNotification.reset();
  fRequests.AbortAllRequests();
  ReleaseFeature(fRegistryFixer);
}

void TGlyphwardenRegistryFixer::RaiseModuleError(const std::string& aMessage) const {
  throw ERegistryFixerException(aMessage);
}

void TGlyphwardenRegistryFixer::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureRegistryFixer, fRegistryFixer);
  // Made without a look at fRegistryFixer, since it depends on the change notifier and not on the
  // feature.
  fIssueNotification = std::make_unique<TRegistryFixerIssueNotification>(fPeers);
}

void TGlyphwardenRegistryFixer::SettingsChanged() {
  // Null before Load and after Unload.
  if (fIssueNotification)
    fIssueNotification->Initialize();
}

// The issue notification keeps listening until Unload.
void TGlyphwardenRegistryFixer::Stop() { fRequests.AbortAllRequests(); }

void TGlyphwardenRegistryFixer::Unload() {
  fIssueNotification.reset();
  ReleaseFeature(fRegistryFixer);
}

std::uint32_t TGlyphwardenRegistryFixer::RequestIssueList(TRegistryFixerReadyCallBack aCallBack) {
  if (fRegistryFixer == nullptr)
    return 0;
  return fRequests.Send(aCallBack, [&] { return fRegistryFixer->IRequestList(&ReplyReady, this); });
}

std::uint32_t TGlyphwardenRegistryFixer::ReScanForIssues(TRegistryFixerReadyCallBack aCallBack) {
  if (fRegistryFixer == nullptr)
    return 0;
  // The answer takes the same way as the one to RequestIssueList, through ReplyReady.
  return fRequests.Send(aCallBack, [&] { return fRegistryFixer->IReScanForIssues(&ReplyReady, this); });
}

void TGlyphwardenRegistryFixer::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                           std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenRegistryFixer*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TGlyphwardenRegistryFixerReadyParms& aParms) {
    try {
      aParms.DataSet = ReadResultRows(aData, aSize);
    } catch (const Exception& e) {
      // An unreadable reply leaves an empty DataSet; the log entry is what tells it from a list
      // without issues.
      aParms.DataSet = {};
      TLogCollector::LogError("RegistryFixer: the issue list could not be read: %s", {e.Message()});
    }
  });
}

} // namespace qv::desktop
