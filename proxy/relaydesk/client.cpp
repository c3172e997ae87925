/*
 * Carries one connection from the library's client interface to its release, and turns the
 * library's callbacks into a status that another thread can wait on. Connect stores the interface
 * before it calls IConnect, because IOnConnected reads it to load and start the modules.
 * Disconnect ends the connection first, then stops the modules and releases the interface last.
 * fLock covers the interface pointer and the last error, while the status and the connection flag
 * are atomics.
 */
#include "proxy/relaydesk/client.h"

#include "desktop/client/fontlibapi/loader.h"
#include "desktop/client/glyphwarden/disconnecter.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/versioninfo.h"
#include "foundation/buildinfo.h"
#include "platform/event.h"
#include "proxy/relaydesk/fontoperator.h"
#include "proxy/relaydesk/fontstatusmonitor.h"
#include "proxy/relaydesk/unclocator.h"

#include <unistd.h>

#include <climits>
#include <utility>

namespace qv::relaydesk {

namespace {

// The product version of the program's own file, read once.
TVersionRec ProductVersion() {
  static const TVersionRec version = [] {
    TVersionInfo info;
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0 && GetFileVersionStrings(std::string(path, static_cast<std::size_t>(length)), info))
      return info.ProductVersionEx;
    // Reached when the link cannot be read or the file yields no version; the numbers set at build
    // time are used instead.
    TVersionRec fallback{};
    fallback.Major = QV_VERSION_MAJOR;
    fallback.Minor = QV_VERSION_MINOR;
    fallback.Release = QV_VERSION_PATCH;
    fallback.Build = QV_VERSION_TWEAK;
    return fallback;
  }();
  return version;
}

} // namespace

fontlib::TQVLMXAppInfo ProxyAppInfo() {
  fontlib::TQVLMXAppInfo info{};
  info.Size = fontlib::kQVLMXAppInfoSize;
  info.Valid = 1;
  for (int i = 0; i < 4; ++i)
    info.Id[i] = kProxyAppId[i];
  const TVersionRec version = ProductVersion();
  info.Version[0] = version.Major;
  info.Version[1] = version.Minor;
  info.Version[2] = version.Release;
  info.Version[3] = version.Build;
  // Copies at most 64 characters and not the terminator. As info starts zeroed, the 18 characters
  // of the present name leave Name[18] at 0.
  for (int i = 0; i < 64 && kProxyAppName[i] != 0; ++i)
    info.Name[i] = kProxyAppName[i];
  info.AppGUID = kProxyAppGUID;
  return info;
}

TRelaydeskClient::TRelaydeskClient(windows::THookableWindow* aWindow)
    : fStatusChanged(NewObjectEvent(this, "fStatusChanged")), fModules(std::make_unique<TRelaydeskClientModuleList>()) {
  // The list takes ownership; the pointers kept here are borrowed and valid only as long as
  // fModules is.
  fUNCLocator = fModules->Add(std::make_unique<TRelaydeskUNCLocator>());
  fFontStatusMonitor = fModules->Add(std::make_unique<TRelaydeskFontStatusMonitor>(aWindow));
  fFontOperator = fModules->Add(std::make_unique<TRelaydeskFontOperator>());
}

TRelaydeskClient::~TRelaydeskClient() = default;

std::int32_t TRelaydeskClient::QueryInterface(const fontlib::TGUID&, void** aObj) {
  *aObj = nullptr;
  return fontlib::kE_NOINTERFACE;
}

std::int32_t TRelaydeskClient::_AddRef() { return ++fRefs; }

std::int32_t TRelaydeskClient::_Release() {
  // The count is kept in a local because fRefs no longer exists after delete this.
  const std::int32_t refs = --fRefs;
  if (refs == 0)
    delete this;
  return refs;
}

void TRelaydeskClient::SetStatus(TClientStatus aStatus) {
  // Stored before the event is set, so a thread woken by it reads the new status. Two quick
  // changes may wake the waiter once, and it then sees only the later one.
  fStatus.store(aStatus);
  fStatusChanged->Set();
}

std::string TRelaydeskClient::GetLastError() const {
  std::lock_guard guard(const_cast<std::mutex&>(fLock));
  return fLastError;
}

void TRelaydeskClient::SetLastError(const std::string& aText) {
  LogText("SetLastError: " + aText);
  std::lock_guard guard(fLock);
  fLastError = aText;
}

void TRelaydeskClient::SetFatalError(const std::string& aMsg) {
  LogText("SetFatalError: " + aMsg);
  SetStatus(TClientStatus::csFatalError);
}

void TRelaydeskClient::ReleaseClient() {
  fontlib::IQVLMXClient* client;
  {
    std::lock_guard guard(fLock);
    // Taken out under the lock but released outside it, so library code does not run with fLock
    // held. A second call finds null and does nothing.
    client = std::exchange(fIClient, nullptr);
  }
  if (client != nullptr)
    client->_Release();
}

bool TRelaydeskClient::Connect() {
  const fontlib::TQVLMXAppInfo info = ProxyAppInfo();
  ReleaseClient();
  fontlib::IQVLMXClient* client = nullptr;
  const std::int32_t result = desktop::TFontLibraryLoader::GetClientInterface(&info, this, &client);
  // A null interface counts as a failure even with result 0, and an interface that comes with an
  // error is given back.
  if (result != 0 || client == nullptr) {
    if (client != nullptr)
      client->_Release();
    // The cast prints a negative code as eight hex digits: -1 becomes ffffffff.
    SetLastError(SafeFormat("Failed to get client interface, errorcode: %.8x", {static_cast<uint32_t>(result)}));
    return false;
  }
  {
    std::lock_guard guard(fLock);
    fIClient = client;
  }
  // Set before IConnect, since callbacks come on library threads and may arrive while that call
  // runs. Set afterwards, csConnecting could overwrite their status.
  SetStatus(TClientStatus::csConnecting);
  const std::int32_t connect = client->IConnect();
  switch (connect) {
  case fontlib::kConnectStarted:
    return true;
  case fontlib::kConnectNotInstalled:
    SetLastError("Service not installed");
    break;
  case fontlib::kConnectNotRunning:
    SetLastError("Service not running");
    break;
  case fontlib::kConnectNoPipe:
    SetLastError("Pipe not open");
    break;
  default:
    SetLastError(SafeFormat("Error: %d", {connect}));
    break;
  }
  // The interface stays in fIClient after a failed start; Disconnect or the next Connect releases
  // it.
  return false;
}

void TRelaydeskClient::Disconnect() {
  fontlib::IQVLMXClient* client;
  {
    std::lock_guard guard(fLock);
    client = fIClient;
  }
  // The library confirms within moments; a bound keeps a hung one from
  // holding the proxy.
  if (client != nullptr)
    desktop::DisconnectClient(client, std::chrono::seconds(30));
  // The exchange lets the modules be stopped once for each time IOnConnected started them. An
  // attempt that never got that far skips this.
  if (fHadConnection.exchange(false)) {
    fModules->Stop();
    fModules->Unload();
  }
  ReleaseClient();
  SetStatus(TClientStatus::csDisconnected);
}

void TRelaydeskClient::ForceCrash() {
  fontlib::IQVLMXClient* client;
  {
    std::lock_guard guard(fLock);
    client = fIClient;
    // The extra reference keeps the interface alive if another thread runs ReleaseClient during
    // the call.
    if (client != nullptr)
      client->_AddRef();
  }
  if (client == nullptr) {
    LogText("ForceCrash: no client interface");
    return;
  }
  client->IForceCrash();
  client->_Release();
}

void TRelaydeskClient::IOnConnectFailed(std::int32_t aErrorCode) {
  LogText("IOnConnectFailed");
  SetLastError(SafeFormat("Got IOnConnectFailed on the interface, errorcode: %.8x", {static_cast<uint32_t>(aErrorCode)}));
  SetStatus(TClientStatus::csDisconnected);
}

void TRelaydeskClient::IOnConnected() {
  LogText("IOnConnected");
  fontlib::IQVLMXClient* client;
  {
    std::lock_guard guard(fLock);
    client = fIClient;
  }
  fModules->Load(client);
  fModules->Start();
  fHadConnection.store(true);
  // Comes last, so a thread that sees csConnected finds the modules already loaded and started.
  SetStatus(TClientStatus::csConnected);
}

void TRelaydeskClient::IOnReadyToRock() {
  LogText("IOnReadyToRock");
  SetStatus(TClientStatus::csReadyToRock);
}

void TRelaydeskClient::IOnDisconnected() {
  LogText("IOnDisconnected");
  SetStatus(TClientStatus::csDisconnected);
}

void TRelaydeskClient::IOnServiceStarting() {
  LogText("IOnServiceStarting");
  // A starting service is reported as disconnected, which ends the current attempt; the connection
  // thread then pauses and makes a new one.
  SetStatus(TClientStatus::csDisconnected);
}

void TRelaydeskClient::IOnServiceStopping() {
  LogText("IOnServiceStopping");
  SetStatus(TClientStatus::csDisconnected);
}

void TRelaydeskClient::IOnReceiveError(std::int32_t, const char16_t*, std::int32_t) {
  LogText("IOnReceiveError");
  SetFatalError("The service reported a fatal error");
}

} // namespace qv::relaydesk
