#include "desktop/client/glyphwarden/proxymonitor.h"

#include "desktop/client/fontlibapi/loader.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/shellservices.h"
#include "foundation/ncl/system.h"

#include <QTimer>

namespace qv::desktop {

namespace {
constexpr const char* kNotifications = "notifications";
constexpr const char* kProxyNotAvailable = "proxynotavailable";

bool StartsWith(const std::string& aText, const char* aPrefix) {
  return aText.rfind(aPrefix, 0) == 0;
}
} // namespace

TGlyphwardenProxyMonitor::TGlyphwardenProxyMonitor(const TProxyMonitorPeers& aPeers)
    : fPeers(aPeers), fTimer(std::make_unique<QTimer>()) {
  fTimer->setInterval(kCheckInterval);
  QObject::connect(fTimer.get(), &QTimer::timeout, [this] { CheckProxy(); });
}

// The warning is left alone: the notification manager, made before this
// module, is freed before it and frees the notifications it still holds.
TGlyphwardenProxyMonitor::~TGlyphwardenProxyMonitor() = default;

void TGlyphwardenProxyMonitor::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenProxyMonitorException(aMessage);
}

void TGlyphwardenProxyMonitor::SettingsChanged() {
  LogText("Received ModuleSettingsChanged, so (re)starting the timer");
  fTimer->start();
}

void TGlyphwardenProxyMonitor::Stop() { fTimer->stop(); }

bool TGlyphwardenProxyMonitor::TimerActive() const { return fTimer->isActive(); }

void TGlyphwardenProxyMonitor::CheckProxy() {
  fTimer->setInterval(kCheckInterval);
  bool connected = false;
  try {
    connected = TFontLibraryLoader::IsProxyConnected();
  } catch (const Exception& e) {
    // No library loaded: the proxy counts as not connected.
    LogError("IsProxyConnected: %s", {e.Message()});
  }
  if (connected != fPrevState || fInitialCheck) {
    if (connected)
      CancelWarning();
    else
      ShowWarning();
    fPrevState = connected;
  }
  fInitialCheck = false;
}

void TGlyphwardenProxyMonitor::ShowWarning() {
  if (!fPeers.Settings.ReadBool(kNotifications, kProxyNotAvailable, true))
    return;
  // One warning at a time: a new state change replaces none that is shown.
  if (fNotification != nullptr)
    return;
  fNotification = fPeers.Notifications.CreateNotification(
      nsWarning, kWarningText, TAppNotificationClick::Of<&TGlyphwardenProxyMonitor::Clicked>(this));
  fNotification->Buttons =
      ButtonBit(nbDefault) | ButtonBit(nbSettings) | ButtonBit(nbCancel) | ButtonBit(nbClose) | ButtonBit(nbBar);
  fNotification->CancelText = "Close";
  fNotification->DefaultText = "More Info...";
  fNotification->OnEvent = TAppNotificationEvent::Of<&TGlyphwardenProxyMonitor::Event>(this);
  fNotification->Show();
}

void TGlyphwardenProxyMonitor::CancelWarning() {
  if (fNotification != nullptr)
    fNotification->Cancel();  // its neDestroying clears fNotification
  fNotification = nullptr;
}

std::string TGlyphwardenProxyMonitor::HelpUrl() {
  const std::string url = fPeers.Settings.ReadString("proxymonitor", "helpurl", kDefaultHelpUrl);
  // The address goes to the desktop's opener, which would open a local file
  // or program as well: only web addresses are taken from the settings.
  if (StartsWith(url, "https://") || StartsWith(url, "http://"))
    return url;
  if (!url.empty())
    LogError("The proxy help page \"%s\" is no web address; the default is opened", {url});
  return kDefaultHelpUrl;
}

void TGlyphwardenProxyMonitor::Clicked(TAppNotification*, TAppNotificationButton aButton, bool& aClose) {
  if (aButton == nbDefault) {
    const std::string url = HelpUrl();
    if (!TSystemUtils::LaunchFile(url))
      LogError("Opening \"%s\" failed", {url});
  } else if (aButton == nbSettings) {
    ShowShellOptions("WarningsAndNotifications");
    aClose = !fPeers.Settings.ReadBool(kNotifications, kProxyNotAvailable, true);
  }
}

void TGlyphwardenProxyMonitor::Event(TAppNotification* aNotification, TAppNotificationEventType aEvent) {
  if (aEvent == neDestroying && aNotification == fNotification)
    fNotification = nullptr;
}

} // namespace qv::desktop
