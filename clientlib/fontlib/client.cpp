#include "clientlib/fontlib/client.h"

#include "clientlib/fontlib/nodes.h"
#include "clientlib/utils/servicecontroller.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/methodthread.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/versioninfo.h"
#include "foundation/utils/watchdog.h"
#include "protocol/namedpipes.h"

#include <cstring>
#include <limits>
#include <mutex>

namespace qv::fontlib {

namespace {

std::atomic<TFontLibQVLMXClient*> gClient{nullptr};
std::unique_ptr<TServiceController> gServiceController;

void ClientUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
  case ieRegister:
    TUnitInitializer::Register(ClientUnit, 40);
    break;
  case ieInitialize:
    CreateClientNodes();
    // Without a service control manager the library has no controller and
    // answers "not installed".
    gServiceController = std::make_unique<TServiceController>(kServiceName);
    gServiceController->Refresh();
    break;
  case ieFinalize:
    FreeClientNodeList();
    gServiceController.reset();
    break;
  }
}

const TUnitRegistration gRegistration(ClientUnit);

// Ident offsets: Valid, Id, Version, Name, AppGUID, SessGUID.
constexpr std::size_t kIdentId = 1;
constexpr std::size_t kIdentVersion = 9;
constexpr std::size_t kIdentName = 17;
constexpr std::size_t kIdentAppGuid = 147;
constexpr std::size_t kIdentNameChars = 65;

void PutU16(TIdentBytes& aIdent, std::size_t aOffset, std::uint16_t aValue) {
  aIdent[aOffset] = static_cast<std::uint8_t>(aValue);
  aIdent[aOffset + 1] = static_cast<std::uint8_t>(aValue >> 8);
}

void PutGuid(TIdentBytes& aIdent, std::size_t aOffset, const TGUID& aGuid) {
  for (int i = 0; i < 4; ++i)
    aIdent[aOffset + i] = static_cast<std::uint8_t>(aGuid.D1 >> (8 * i));
  PutU16(aIdent, aOffset + 4, aGuid.D2);
  PutU16(aIdent, aOffset + 6, aGuid.D3);
  std::memcpy(&aIdent[aOffset + 8], aGuid.D4, 8);
}

TVersionRec LibraryVersion() {
  static const TVersionRec version = [] {
    TVersionInfo info;
    GetFileVersionStrings(TSystemUtils::ModuleFileName(), info);
    return info.FileVersionEx;
  }();
  return version;
}

} // namespace

TIdentBytes BuildApplicationIdent(const TQVLMXAppInfo& aAppInfo) {
  TIdentBytes ident{};
  // Valid to AppGUID of the record, byte for byte; SessGUID stays zero.
  std::memcpy(ident.data(), reinterpret_cast<const std::uint8_t*>(&aAppInfo) + 4, sizeof(TQVLMXAppInfo) - 4);
  return ident;
}

TIdentBytes BuildLibraryIdent() {
  TIdentBytes ident{};
  const char16_t id[4] = {u'L', u'M', u'X', u'L'};
  for (std::size_t i = 0; i < 4; ++i)
    PutU16(ident, kIdentId + 2 * i, id[i]);
  const TVersionRec v = LibraryVersion();
  PutU16(ident, kIdentVersion, v.Major);
  PutU16(ident, kIdentVersion + 2, v.Minor);
  PutU16(ident, kIdentVersion + 4, v.Release);
  PutU16(ident, kIdentVersion + 6, v.Build);
  const std::u16string_view title(kLibraryTitle);
  for (std::size_t i = 0; i < title.size() && i < kIdentNameChars - 1; ++i)
    PutU16(ident, kIdentName + 2 * i, title[i]);
  PutGuid(ident, kIdentAppGuid, kLibraryIdentityGuid);
  return ident;
}

TFontLibQVLMXClient* CurrentClient() { return gClient.load(); }
TServiceController* ServiceController() { return gServiceController.get(); }

int TFontLibQVLMXClient::LogTagId() {
  static const int tag = RegLogTag("FontLib.Client");
  return tag;
}

TFontLibQVLMXClient::TFontLibQVLMXClient(const TQVLMXAppInfo& aAppInfo, IFontLibClient* aLibClient)
    : fLibClient(aLibClient) {
  SetHandshakeIdentities(BuildLibraryIdent(), BuildApplicationIdent(aAppInfo));
  fLibClient->_AddRef();
  try {
    fRouter = CreateClientRouter();
    fRouter->RegisterSocketEvent([this](TRouterSocketEvent aEvent) { OnSocketEvent(aEvent); });
    fRouter->SetStatusHandler([this](TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg) {
      OnRouterStatus(aStatus, aErrCode, aMsg);
    });
    fStopThread = std::make_unique<TMethodThread>(
        "TFontLibQVLMXClient.fStopMethod",
        [this](TAbstractMethodThread&) {
          LogText("Invoking fStopMethod");
          if (fStopMethod.fMethod)
            fStopMethod.fMethod(fStopMethod.fUserData);
          LogText("fStopMethod invoked");
        },
        [this] {
          LogText("Stopping router");
          fRouter->Stop();
          TThreadEx::SleepFor(100);
          LogText("Router stopped");
        });
  } catch (...) {
    if (fRouter)
      fRouter->Stop();
    fLibClient->_Release();
    throw;
  }
  gClient.store(this);
}

TFontLibQVLMXClient::~TFontLibQVLMXClient() {
  LogText("QVLMXClient destroying");
  if (TClientNodeList* nodes = ClientNodes())
    nodes->ClearInterfaces();
  LogText("Interfaces cleared!");
  // A stop thread that was never triggered stops the router as it ends.
  fStopThread.reset();
  // Nodes a caller still holds keep the router; it must not call back here.
  fRouter->UnRegisterSocketEvent();
  fRouter->SetStatusHandler(nullptr);
  fRouter.reset();
  LogText("Router has been freed");
  LogText("Clearing fLibClient");
  fLibClient->_Release();
  LogText("Clearing gClient");
  TFontLibQVLMXClient* self = this;
  gClient.compare_exchange_strong(self, nullptr);
  LogText("QVLMXClient destroyed");
}

std::int32_t TFontLibQVLMXClient::QueryInterface(const TGUID&, void** aObj) {
  if (aObj)
    *aObj = nullptr;
  return kE_NOINTERFACE;
}

std::int32_t TFontLibQVLMXClient::_AddRef() { return fRefCount.fetch_add(1) + 1; }

std::int32_t TFontLibQVLMXClient::_Release() {
  const std::int32_t count = fRefCount.fetch_sub(1) - 1;
  if (count == 0)
    delete this;
  return count;
}

std::int32_t TFontLibQVLMXClient::IGetInterface(TGUID aFeature, IInterface** aIntf) {
  if (!aIntf)
    return 0;
  *aIntf = nullptr;
  try {
    LogText("Received request for an interface with guid \"%s\"", {GuidToString(aFeature)});
    TClientNodeList* nodes = ClientNodes();
    IInterface* intf = nullptr;
    if (!nodes || !nodes->GetInterface(aFeature, fRouter, intf))
      return 0;
    *aIntf = intf;
    return 1;
  } catch (const std::exception& e) {
    LogError("IGetInterface failed: %s", {std::string(e.what())});
    return 0;
  }
}

std::int32_t TFontLibQVLMXClient::IHasInterface(TGUID aFeature) {
  TClientNodeList* nodes = ClientNodes();
  return nodes && nodes->HasInterface(aFeature) ? 1 : 0;
}

std::int32_t TFontLibQVLMXClient::IConnect() {
  TServiceController* controller = ServiceController();
  if (!controller || !controller->Installed()) {
    LogError("Client tried to connect, but service is not installed!");
    return kConnectNotInstalled;
  }
  if (!controller->Running()) {
    LogError("Client tried to connect, but service is not running!");
    return kConnectNotRunning;
  }
  try {
    auto socket = std::make_unique<TNamedPipeClientSocket>();
    if (!socket->Connect(kServicePipeName)) {
      LogError("Socket failed to connect (Pipe server does not exist?!)");
      return kConnectNoPipe;
    }
    LogText("Socket successfully connected!");
    fRouter->AddSocket(std::move(socket));
    return kConnectStarted;
  } catch (const std::exception& e) {
    LogError("IConnect failed: %s", {std::string(e.what())});
    return kConnectFailed;
  }
}

std::int32_t TFontLibQVLMXClient::IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) {
  LogText("IDisconnect");
  try {
    // The caller is expected to finalise the library soon; a report tells
    // when it never does.
    TWatchDog::WatchIt(false, 10);
  } catch (const std::exception&) {
    // Without the watchdog the disconnect still goes ahead.
  }
  fDisconnnecting = true;
  fRouter->UnRegisterSocketEvent();
  fStopMethod = TThunkRec{aMethod, aUserData};
  fStopThread->Run();
  return 0;
}

void TFontLibQVLMXClient::IForceCrash() {
  if (!fCrash)
    fCrash = std::make_unique<TCrashInstance>("FontLib Forced Crash", 0);
}

void TFontLibQVLMXClient::ReceiveError(std::int32_t aErrCode, const std::string& aMsg) {
  const std::u16string text = Utf8ToUtf16(aMsg);
  fLibClient->IOnReceiveError(aErrCode, text.c_str(), static_cast<std::int32_t>(text.size()));
}

void TFontLibQVLMXClient::OnRouterStatus(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg) {
  LogText("QVLMXClient received status: (%d) \"%s\"", {static_cast<std::uint32_t>(aStatus), aMsg});
  if (fDisconnnecting)
    return;
  switch (aStatus) {
  case scUninitialized:
    TExceptionHandler::StoreException("TFontLibQVLMXClient.OnRouterStatus -> RECEIVED > UNKNOWN < status! : " + aMsg);
    fDisconnnecting = true;
    ReceiveError(aErrCode, aMsg);
    break;
  case scFatalError:
    fDisconnnecting = true;
    ReceiveError(aErrCode, aMsg);
    break;
  case scStarting:
    LogText("Received router status that service is still starting");
    fDisconnnecting = true;
    fLibClient->IOnServiceStarting();
    break;
  case scStopping:
    LogText("Received router status that service is stopping");
    fDisconnnecting = true;
    fLibClient->IOnServiceStopping();
    break;
  case scReady:
    fLibClient->IOnReadyToRock();
    break;
  }
  LogText("QVLMXClient received status: (%d) \"%s\"", {static_cast<std::uint32_t>(aStatus), aMsg});
}

void TFontLibQVLMXClient::OnSocketEvent(TRouterSocketEvent aEvent) {
  if (aEvent == rseAdd)
    fLibClient->IOnConnected();
  else if (aEvent == rseRemove)
    fLibClient->IOnDisconnected();
}

} // namespace qv::fontlib
