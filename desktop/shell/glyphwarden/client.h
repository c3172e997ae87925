#pragma once
// The desktop program's connection to the font service: loads the client
// library, introduces the program, connects, follows the connection through
// the library's callbacks, loads and starts the client modules once the
// service is ready, and turns fatal errors into the fatal-error window.
//
// The callbacks come on the library's threads; Connect, Disconnect and
// NotifyModuleSettingsChanged belong to the GUI thread. The status and the
// disconnect reason are single bytes the splash reads without a lock.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/fontlibapi/loader.h"
#include "desktop/client/windows/hooking/windowproc.h"
#include "foundation/rtl/varrec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv::desktop {
class TGlyphwardenChangeNotifier;
class TGlyphwardenClientModuleList;
class TGlyphwardenCycleManager;
class TGlyphwardenFontCache;
class TGlyphwardenFontGrabber;
class TGlyphwardenFontOperator;
class TGlyphwardenFontStatusMonitor;
class TGlyphwardenGroupManager;
class TGlyphwardenIgnoredFonts;
class TGlyphwardenLibraryManager;
class TGlyphwardenNotificationManager;
class TGlyphwardenPluginManager;
class TGlyphwardenPreviewGenerator;
class TGlyphwardenProxyMonitor;
class TGlyphwardenRegistryFixer;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TGlyphwardenStatistics;
class TGlyphwardenSummaryGenerator;
class TGlyphwardenTagManager;
class TGlyphwardenViewGenerator;
} // namespace qv::desktop

namespace qv::glyphwarden {

QV_DECLARE_EXCEPTION(EGlyphwardenClientException, Exception);

enum TClientStatus : std::uint8_t {
  csIdle, csDisconnectedInternal, csDisconnectedExternal, csDisconnecting, csConnecting, csConnected,
  csReadyToRock, csFatalError
};
enum TClientDisconnectReason : std::uint8_t { cdrUnknown, cdrStarting, cdrStopping, cdrFatalError };
enum TClientOperation : std::uint8_t { coLoadLibrary = 1, coLoadModules = 2, coStartModules = 4 };

// The program's identity towards the library and the service; fixed and its
// own (not the session proxy's), only written to the service's log.
inline constexpr fontlib::TGUID kGlyphwardenAppGUID = {
    0x3D9B5E21, 0x74C6, 0x4F0A, {0x8E, 0x2B, 0x61, 0xC4, 0x0F, 0x93, 0xA7, 0x58}};
fontlib::TQVLMXAppInfo GlyphwardenAppInfo();

// The end of the text shown when the connection is lost.
inline constexpr const char* kSupportAddress = "https://www.quorvane.example/support";

// Shows the fatal-error window for the stored error when message
// WM_USER + 0x1234 is posted to the application's window.
class TAppErrorHook : public windows::TWindowProcHook {
  QV_OBJECT(TAppErrorHook, windows::EWindowProcHookException)

public:
  static constexpr std::uint32_t kShowErrorMessage = windows::WM_USER + 0x1234;

  explicit TAppErrorHook(windows::THookableWindow* aWindow);
  ~TAppErrorHook() override;

  void SetError(desktop::TQVLMXErrorCode aCode, const std::string& aMessage);
  void WndProc(windows::TMessage& aMessage) override;

  // What shows the window; the fatal-error window's Report unless a test
  // puts something else here.
  static inline std::function<void(desktop::TQVLMXErrorCode, const std::string&)> ShowReport;

private:
  std::mutex fLock;
  std::string fLastError;
  desktop::TQVLMXErrorCode fLastErrorCode = desktop::TQVLMXErrorCode::ecUnknown;
};

class TGlyphwardenClient final : public TObjectEx, public fontlib::IFontLibClient {
  QV_OBJECT(TGlyphwardenClient, EGlyphwardenClientException)

public:
  // The error hook goes on aWindow, by default the application's window.
  explicit TGlyphwardenClient(std::string aLibraryPath = desktop::TFontLibraryLoader::DefaultLibraryPath(),
                              windows::THookableWindow* aWindow = nullptr);
  ~TGlyphwardenClient() override;
  TGlyphwardenClient(const TGlyphwardenClient&) = delete;
  TGlyphwardenClient& operator=(const TGlyphwardenClient&) = delete;

  bool LoadLibrary();
  bool Connect();
  void Disconnect();
  void NotifyModuleSettingsChanged();
  void SetFatalError(desktop::TQVLMXErrorCode aCode, const std::string& aMessage);
  void SetFatalError(desktop::TQVLMXErrorCode aCode, std::string_view aFormat, TVarArgs aArgs);

  TClientStatus Status() const { return fStatus.load(); }
  TClientDisconnectReason DisconnectReason() const { return fDisconnectReason.load(); }
  std::uint8_t Operations() const { return fOperations.load(); }
  std::string LastError() const;

  desktop::TGlyphwardenClientModuleList& Modules() { return *fModules; }
  // The modules, made with the object and owned by the module list.
  desktop::TGlyphwardenTagManager* TagManager() const { return fTagManager; }
  desktop::TGlyphwardenNotificationManager* NotificationManager() const { return fNotificationManager; }
  desktop::TGlyphwardenLibraryManager* LibraryManager() const { return fLibraryManager; }
  desktop::TGlyphwardenPluginManager* PluginManager() const { return fPluginManager; }
  desktop::TGlyphwardenPreviewGenerator* PreviewGenerator() const { return fPreviewGenerator; }
  desktop::TGlyphwardenSettings* Settings() const { return fSettings; }
  desktop::TGlyphwardenViewGenerator* ViewGenerator() const { return fViewGenerator; }
  desktop::TGlyphwardenCycleManager* CycleManager() const { return fCycleManager; }
  desktop::TGlyphwardenStatistics* Statistics() const { return fStatistics; }
  desktop::TGlyphwardenGroupManager* GroupManager() const { return fGroupManager; }
  desktop::TGlyphwardenFontStatusMonitor* StatusMonitor() const { return fStatusMonitor; }
  desktop::TGlyphwardenIgnoredFonts* IgnoredFonts() const { return fIgnoredFonts; }
  desktop::TGlyphwardenFontOperator* FontOperator() const { return fFontOperator; }
  desktop::TGlyphwardenSummaryGenerator* SummaryGenerator() const { return fSummaryGenerator; }
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier() const { return fChangeNotifier; }
  desktop::TGlyphwardenRegistryFixer* RegistryFixer() const { return fRegistryFixer; }
  desktop::TGlyphwardenProxyMonitor* ProxyMonitor() const { return fProxyMonitor; }
  desktop::TGlyphwardenFontCache* FontCache() const { return fFontCache; }
  desktop::TGlyphwardenSelectedFontHandler* SelectedFontHandler() const { return fSelectedFontHandler; }
  desktop::TGlyphwardenFontGrabber* FontGrabber() const { return fFontGrabber; }
  TAppErrorHook& AppHook() { return *fAppHook; }

  // IInterface: not counted; the program owns the object.
  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override;
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  // IFontLibClient
  void IOnConnectFailed(std::int32_t aErrorCode) override;
  void IOnConnected() override;
  void IOnReadyToRock() override;
  void IOnDisconnected() override;
  void IOnServiceStarting() override;
  void IOnServiceStopping() override;
  void IOnReceiveError(std::int32_t aErrorCode, const char16_t* aMessage, std::int32_t aLength) override;

private:
  void CreateModules();
  void SetLastError(const std::string& aText);

  // Serialises loading and starting the modules, the reset and the switch
  // to the fatal state. Never held while this program calls or waits for
  // the library: the library's threads hold their own locks when they call
  // back into it.
  std::recursive_mutex fFatalSection;
  std::string fLibraryPath;
  std::unique_ptr<desktop::TGlyphwardenClientModuleList> fModules;
  std::unique_ptr<TAppErrorHook> fAppHook;
  fontlib::IQVLMXClient* fClient = nullptr;  // under fFatalSection
  std::atomic<TClientStatus> fStatus{csIdle};
  std::atomic<std::uint8_t> fOperations{0};
  std::atomic<TClientDisconnectReason> fDisconnectReason{cdrUnknown};
  bool fFatalReported = false;  // under fFatalSection
  mutable std::mutex fErrorLock;
  std::string fLastError;

  desktop::TGlyphwardenTagManager* fTagManager = nullptr;
  desktop::TGlyphwardenNotificationManager* fNotificationManager = nullptr;
  desktop::TGlyphwardenLibraryManager* fLibraryManager = nullptr;
  desktop::TGlyphwardenPluginManager* fPluginManager = nullptr;
  desktop::TGlyphwardenPreviewGenerator* fPreviewGenerator = nullptr;
  desktop::TGlyphwardenSettings* fSettings = nullptr;
  desktop::TGlyphwardenViewGenerator* fViewGenerator = nullptr;
  desktop::TGlyphwardenCycleManager* fCycleManager = nullptr;
  desktop::TGlyphwardenStatistics* fStatistics = nullptr;
  desktop::TGlyphwardenGroupManager* fGroupManager = nullptr;
  desktop::TGlyphwardenFontStatusMonitor* fStatusMonitor = nullptr;
  desktop::TGlyphwardenIgnoredFonts* fIgnoredFonts = nullptr;
  desktop::TGlyphwardenFontOperator* fFontOperator = nullptr;
  desktop::TGlyphwardenSummaryGenerator* fSummaryGenerator = nullptr;
  desktop::TGlyphwardenChangeNotifier* fChangeNotifier = nullptr;
  desktop::TGlyphwardenRegistryFixer* fRegistryFixer = nullptr;
  desktop::TGlyphwardenProxyMonitor* fProxyMonitor = nullptr;
  desktop::TGlyphwardenFontCache* fFontCache = nullptr;
  desktop::TGlyphwardenSelectedFontHandler* fSelectedFontHandler = nullptr;
  desktop::TGlyphwardenFontGrabber* fFontGrabber = nullptr;
};

} // namespace qv::glyphwarden
