#pragma once
// The proxy's client object: identifies the proxy to the client library,
// connects, follows the library's connection callbacks in a status byte
// and owns the three modules that bind the session's feature interfaces.
// Reference counted: the connection thread holds one reference per attempt,
// the library another while its client exists.
#include "clientlib/fontlib/interfaces.h"
#include "proxy/relaydesk/modules.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv::platform {
class Event;
}
namespace qv::windows {
class THookableWindow;
}

namespace qv::relaydesk {

class TRelaydeskUNCLocator;
class TRelaydeskFontStatusMonitor;
class TRelaydeskFontOperator;

enum class TClientStatus : std::uint8_t { csDisconnected = 0, csConnecting, csConnected, csReadyToRock, csFatalError };

QV_DECLARE_EXCEPTION(ERelaydeskClientException, Exception);

// The proxy's identity towards the library and the service.
inline constexpr const char16_t* kProxyAppId = u"LMXP";
inline constexpr const char16_t* kProxyAppName = u"Quorvane Lmx Proxy";
// Fixed and the proxy's own; nothing compares it.
inline constexpr fontlib::TGUID kProxyAppGUID = {0x6A1F3C52, 0x9E07, 0x4B8D, {0xA3, 0x51, 0x2C, 0x7E, 0x90, 0x14, 0xD6, 0x3B}};

fontlib::TQVLMXAppInfo ProxyAppInfo();

class TRelaydeskClient final : public TObjectEx, public fontlib::IFontLibClient {
  QV_OBJECT(TRelaydeskClient, ERelaydeskClientException)

public:
  // One reference, the creator's. The font status monitor's notifier sits on
  // aWindow, by default the application's window.
  explicit TRelaydeskClient(windows::THookableWindow* aWindow = nullptr);
  TRelaydeskClient(const TRelaydeskClient&) = delete;
  TRelaydeskClient& operator=(const TRelaydeskClient&) = delete;

  // Gets the client interface and starts the connection; false with the
  // last error set when either fails.
  bool Connect();
  // Ends the connection, waiting (bounded) for the library's confirmation;
  // stops and unloads the modules when they were started.
  void Disconnect();
  void ForceCrash();

  TClientStatus Status() const { return fStatus.load(); }
  // Set on every status change (auto-reset).
  platform::Event& StatusChanged() const { return *fStatusChanged; }
  std::string GetLastError() const;
  bool HadConnection() const { return fHadConnection.load(); }
  TRelaydeskClientModuleList& Modules() { return *fModules; }
  TRelaydeskUNCLocator* UNCLocator() const { return fUNCLocator; }
  TRelaydeskFontStatusMonitor* FontStatusMonitor() const { return fFontStatusMonitor; }
  TRelaydeskFontOperator* FontOperator() const { return fFontOperator; }

  // IInterface
  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override;
  std::int32_t _AddRef() override;
  std::int32_t _Release() override;

  // IFontLibClient, on library threads
  void IOnConnectFailed(std::int32_t aErrorCode) override;
  void IOnConnected() override;
  void IOnReadyToRock() override;
  void IOnDisconnected() override;
  void IOnServiceStarting() override;
  void IOnServiceStopping() override;
  void IOnReceiveError(std::int32_t aErrorCode, const char16_t* aMessage, std::int32_t aLength) override;

private:
  ~TRelaydeskClient() override;
  void SetStatus(TClientStatus aStatus);
  void SetLastError(const std::string& aText);
  void SetFatalError(const std::string& aMsg);
  void ReleaseClient();

  std::atomic<std::int32_t> fRefs{1};
  std::mutex fLock;  // guards fIClient and fLastError
  fontlib::IQVLMXClient* fIClient = nullptr;
  std::string fLastError;
  std::atomic<TClientStatus> fStatus{TClientStatus::csDisconnected};
  std::unique_ptr<platform::Event> fStatusChanged;
  std::atomic<bool> fHadConnection{false};
  std::unique_ptr<TRelaydeskClientModuleList> fModules;
  TRelaydeskUNCLocator* fUNCLocator = nullptr;
  TRelaydeskFontStatusMonitor* fFontStatusMonitor = nullptr;
  TRelaydeskFontOperator* fFontOperator = nullptr;
};

} // namespace qv::relaydesk
