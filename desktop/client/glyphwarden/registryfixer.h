#pragma once
// The font registry issues the service has found: their list for the
// registry fixer window and a new scan (answered once it has finished);
// and the notification that tells the user about new issues. The newest
// issue the user has acted on is kept in the settings ("registryfixer"/
// "lastissueid"), so a report of issues already seen stays silent across
// restarts.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/appnotifications.h"
#include "desktop/client/utils/resultrows.h"

#include <memory>

namespace qv::desktop {

class TGlyphwardenChangeNotifier;
class TGlyphwardenNotificationManager;
class TGlyphwardenSettings;

QV_DECLARE_EXCEPTION(ERegistryFixerException, EGlyphwardenClientModuleException);

struct TGlyphwardenRegistryFixerReadyParms : TReadyParms {
  TResultRows DataSet;
};

using TRegistryFixerReadyCallBack = TMethod<TGlyphwardenRegistryFixerReadyParms& /*aParms*/, bool& /*aAccepted*/>;

// The modules the registry fixer works with, created before it.
struct TRegistryFixerPeers {
  TGlyphwardenChangeNotifier& Notifier;
  TGlyphwardenNotificationManager& Notifications;
  TGlyphwardenSettings& Settings;
};

class TRegistryFixerIssueNotification : public TObjectEx {
  QV_OBJECT(TRegistryFixerIssueNotification, ERegistryFixerException)

public:
  explicit TRegistryFixerIssueNotification(const TRegistryFixerPeers& aPeers);
  ~TRegistryFixerIssueNotification() override;

  // Reads the newest issue the user has acted on; reports before this are
  // ignored.
  void Initialize();
  // A report of the change notifier (GUI thread).
  void RegistryIssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues);

  TAppNotification* Notification() const { return fNotification; }
  // "Glyphwarden has detected N registry issue(s)".
  static std::string MessageText(std::uint32_t aCount);

private:
  void CreateNotification();
  void Acted();
  void Clicked(TAppNotification* aNotification, TAppNotificationButton aButton, bool& aClose);
  void Event(TAppNotification* aNotification, TAppNotificationEventType aEvent);

  TRegistryFixerPeers fPeers;
  TAppNotification* fNotification = nullptr;
  std::uint32_t fNewIssueCount = 0;
  std::uint32_t fLastActionId = 0;
  std::uint32_t fLastIssueId = 0;
  bool fInitialized = false;
};

class TGlyphwardenRegistryFixer : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenRegistryFixer, ERegistryFixerException)

public:
  explicit TGlyphwardenRegistryFixer(const TRegistryFixerPeers& aPeers);
  ~TGlyphwardenRegistryFixer() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void SettingsChanged() override;
  void Stop() override;
  void Unload() override;

  // Each returns the request id (0 when not bound).
  std::uint32_t RequestIssueList(TRegistryFixerReadyCallBack aCallBack);
  std::uint32_t ReScanForIssues(TRegistryFixerReadyCallBack aCallBack);
  void AbortRequests(TRegistryFixerReadyCallBack aCallBack) { fRequests.AbortRequests(aCallBack); }
  std::size_t PendingRequests() const { return fRequests.PendingCount(); }

  TRegistryFixerIssueNotification* IssueNotification() const { return fIssueNotification.get(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TGlyphwardenRegistryFixerReadyParms>;
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  TRegistryFixerPeers fPeers;
  TRequests fRequests;
  fontlib::IFontLibRegistryFixer* fRegistryFixer = nullptr;
  std::unique_ptr<TRegistryFixerIssueNotification> fIssueNotification;
};

} // namespace qv::desktop
