#pragma once
// The plug-ins' client: lists the plug-ins the service keeps installers for
// and asks for an install, update or uninstall. Only the list is answered;
// the outcome of the others comes as the change notifier's plug-in event,
// after which the dialog asks for the list again. Once per load, a while
// after loading, an update check tells the user through a notification
// when an installed plug-in can be updated.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/appnotifications.h"
#include "desktop/client/utils/timermanager.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::desktop {

struct TResultField;
class TGlyphwardenNotificationManager;
class TGlyphwardenPluginManager;

QV_DECLARE_EXCEPTION(EGlyphwardenPluginManagerException, EGlyphwardenClientModuleException);

enum TPluginStatusCode : std::uint8_t {
  pscStatusOk = 0,
  pscStatusPluginNotDownloaded = 1,
  pscStatusFileNotFound = 2,
  pscStatusSigCheckFailed = 3,
  pscStatusInstallFailed = 4,
  pscStatusUninstallFailed = 5,
  pscStatusAppNotAvailable = 6,
  pscStatusAppIsRunning = 7,
  pscStatusUninstallerNotFound = 8,
  pscStatusInstalling = 9,
  pscStatusUninstalling = 10,
  pscStatusUpdating = 12,
  pscUnknownError = 13,
};

// A version in 64 bits: Major in the lowest 16-bit word, then Minor,
// Release and Build.
inline std::uint64_t MakeVersion(std::uint16_t aMajor, std::uint16_t aMinor, std::uint16_t aRelease,
                                 std::uint16_t aBuild) {
  return aMajor | std::uint64_t{aMinor} << 16 | std::uint64_t{aRelease} << 32 | std::uint64_t{aBuild} << 48;
}
// True when aLeft is the later version: Major decides first.
bool VersionIsLater(std::uint64_t aLeft, std::uint64_t aRight);

class TPluginManagerEntry {
public:
  std::int32_t ID = 0;
  std::int32_t IconIndex = 0;
  std::string Name;
  std::string Description;
  std::string ShortName;
  std::string Author;
  std::uint64_t VerInstalled = 0;
  std::uint64_t VerInternet = 0;
  std::uint64_t VerDownload = 0;
  bool Installed = false;
  bool CanUpdate = false;
  bool ProdAvail = false;  // the host application is present
  TPluginStatusCode StatusCode = pscStatusOk;
  std::uint64_t StatusDate = 0;  // Unix seconds

  // A row of the service's plug-in list (the plugins table's columns).
  static std::unique_ptr<TPluginManagerEntry> CreateFromRow(const std::vector<TResultField>& aRow);
};

using TPluginManagerItemList = std::vector<std::unique_ptr<TPluginManagerEntry>>;

struct TPluginManagerReadyParams : TReadyParms {
  TPluginManagerItemList ItemList;
};

using TPluginManagerReadyCallBack = TMethod<TPluginManagerReadyParams& /*aParms*/, bool& /*aAccepted*/>;

// The once-per-load update check and its notification.
class TPluginManagerNotification : public TObjectEx {
  QV_OBJECT(TPluginManagerNotification, EGlyphwardenPluginManagerException)

public:
  TPluginManagerNotification(TGlyphwardenPluginManager& aManager, TGlyphwardenNotificationManager& aNotifications,
                             std::uint32_t aDelay);
  ~TPluginManagerNotification() override;
  void Stop();
  // Shows the update notification when an entry can be updated and none is
  // shown; what the list-ready handler does with the list.
  void CheckList(const TPluginManagerItemList& aList);

  TAppNotification* Notification() const { return fNotification; }
  int ShownCount() const { return fShown; }
  int ChecksAnswered() const { return fAnswered; }

private:
  void OnTimer(TThreadedTimer* aTimer);
  void ListReady(TPluginManagerReadyParams& aParms, bool& aAccepted);
  void Clicked(TAppNotification* aNotification, TAppNotificationButton aButton, bool& aClose);
  void Event(TAppNotification* aNotification, TAppNotificationEventType aEvent);

  TGlyphwardenPluginManager& fManager;
  TGlyphwardenNotificationManager& fNotifications;
  TThreadedTimer fTimer;
  TAppNotification* fNotification = nullptr;
  int fShown = 0;
  int fAnswered = 0;  // GUI thread
};

class TGlyphwardenPluginManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenPluginManager, EGlyphwardenPluginManagerException)

public:
  // The notification manager module is created before this one and outlives it.
  explicit TGlyphwardenPluginManager(TGlyphwardenNotificationManager& aNotifications);
  ~TGlyphwardenPluginManager() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // Each returns the request id (0 when not bound). Only the list is
  // answered; the others stay pending until Stop.
  std::uint32_t RequestPluginList(TPluginManagerReadyCallBack aCallBack);
  std::uint32_t InstallPlugin(std::uint32_t aPluginId, TPluginManagerReadyCallBack aCallBack);
  std::uint32_t UnInstallPlugin(std::uint32_t aPluginId, TPluginManagerReadyCallBack aCallBack);
  std::uint32_t UpdatePlugin(std::uint32_t aPluginId, TPluginManagerReadyCallBack aCallBack);
  void AbortRequests(TPluginManagerReadyCallBack aCallBack) { fRequests.AbortRequests(aCallBack); }

  std::size_t PendingRequests() const { return fRequests.PendingCount(); }
  TPluginManagerNotification* UpdateChecker() const { return fNotification.get(); }
  // The delay of the update check after Load (15 s).
  void SetUpdateCheckDelay(std::uint32_t aMilliseconds) { fCheckDelay = aMilliseconds; }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TPluginManagerReadyParams>;

  template <class F>
  std::uint32_t SendRequest(TPluginManagerReadyCallBack aCallBack, F&& aCall);
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  TGlyphwardenNotificationManager& fNotifications;
  TRequests fRequests;
  fontlib::IFontLibPluginManager* fPlgManager = nullptr;
  std::unique_ptr<TPluginManagerNotification> fNotification;
  std::uint32_t fCheckDelay = 15000;
};

} // namespace qv::desktop
