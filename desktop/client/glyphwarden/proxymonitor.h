#pragma once
// Watches whether the session's proxy (Relaydesk) is connected to the
// service, every 5 seconds on the GUI thread from the first settings change
// on, and shows a warning notification while it is not: network folders
// depend on it. Only a change of state (or the first check) shows or cancels
// the warning, so a warning the user closed stays closed while nothing
// changes. Settings: "notifications"/"proxynotavailable" (show the warning,
// default on) and "proxymonitor"/"helpurl" (the help page "More Info..."
// opens; only http and https addresses are opened).
#include "desktop/client/gwmodule.h"
#include "desktop/client/utils/appnotifications.h"

#include <memory>
#include <string>

class QTimer;

namespace qv::desktop {

class TGlyphwardenNotificationManager;
class TGlyphwardenSettings;

QV_DECLARE_EXCEPTION(EGlyphwardenProxyMonitorException, EGlyphwardenClientModuleException);

// The modules the proxy monitor works with, created before it.
struct TProxyMonitorPeers {
  TGlyphwardenNotificationManager& Notifications;
  TGlyphwardenSettings& Settings;
};

class TGlyphwardenProxyMonitor : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenProxyMonitor, EGlyphwardenProxyMonitorException)

public:
  static constexpr int kCheckInterval = 5000;  // ms
  static constexpr const char* kWarningText = "There is an issue with Relaydesk. Network support might be unavailable.";
  static constexpr const char* kDefaultHelpUrl = "https://www.quorvane.com/help/relaydesk";

  // Made on the GUI thread; the timer starts disabled.
  explicit TGlyphwardenProxyMonitor(const TProxyMonitorPeers& aPeers);
  ~TGlyphwardenProxyMonitor() override;

  void SettingsChanged() override;
  void Stop() override;

  // One check, as the timer runs it (GUI thread).
  void CheckProxy();
  // The help page's address from the settings, or the default when the
  // setting is empty or no http(s) address.
  std::string HelpUrl();

  bool TimerActive() const;
  TAppNotification* Notification() const { return fNotification; }

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;

private:
  void ShowWarning();
  void CancelWarning();
  void Clicked(TAppNotification* aNotification, TAppNotificationButton aButton, bool& aClose);
  void Event(TAppNotification* aNotification, TAppNotificationEventType aEvent);

  TProxyMonitorPeers fPeers;
  std::unique_ptr<QTimer> fTimer;
  bool fPrevState = false;
  bool fInitialCheck = true;
  TAppNotification* fNotification = nullptr;
};

} // namespace qv::desktop
