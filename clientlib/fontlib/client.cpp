/*
 * Links a caller's callback object to the service through a router, and keeps the process-wide
 * state this needs. Unit start-up creates the node registry and the service controller; a client
 * built after that sets the handshake identities, creates its router and wires two handlers into
 * it. IConnect hands the router a connected pipe socket, and from then on news reaches the caller
 * through the socket and status handlers. IDisconnect silences those handlers and leaves stopping
 * to the stop thread, while the last _Release tears everything down in a fixed order.
 */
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
#include "protocol/qvlmxapi/commands/handshake.h"

#include <cstring>
#include <limits>
#include <mutex>

namespace qv::fontlib {

namespace {

// Written as the constructor's last step and emptied near the end of the destructor.
// GetClientInterface answers kClientExists while it is set.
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
    // IConnect tests Installed and Running without a Refresh of its own, so the state has to be
    // read here first.
    gServiceController->Refresh();
    break;
  case ieFinalize:
    FreeClientNodeList();
    gServiceController.reset();
    break;
  }
}

const TUnitRegistration gRegistration(ClientUnit);

// The version is read from the module's file once, on the first call; later calls copy the stored
// record. If reading throws, the static stays uninitialised and the next call tries again.
TVersionRec LibraryVersion() {
  static const TVersionRec version = [] {
    TVersionInfo info;
    GetFileVersionStrings(TSystemUtils::ModuleFileName(), info);
    return info.FileVersionEx;
  }();
  return version;
}

} // namespace

TQVLMXIdentInfo BuildApplicationIdent(const TQVLMXAppInfo& aAppInfo) {
  // The record from Valid to AppGUID is the ident's wire form up to its
  // session id, which stays zero.
  std::uint8_t wire[TQVLMXIdentInfo::kWireSize] = {};
  // 167 - 4 + 16 = 179 bytes: the record without Size, plus the 16-byte session id. A field added
  // to either side alone stops the build here.
  static_assert(sizeof(TQVLMXAppInfo) - 4 + 16 == TQVLMXIdentInfo::kWireSize);
  // Starting at offset 4 skips Size. The record is packed, so the 163 bytes copied are Valid 1, Id
  // 8, Version 8, Name 130 and AppGUID 16, without gaps.
  std::memcpy(wire, reinterpret_cast<const std::uint8_t*>(&aAppInfo) + 4, sizeof(TQVLMXAppInfo) - 4);
  return TQVLMXIdentInfo::Decode(wire);
}

TQVLMXIdentInfo BuildLibraryIdent() {
  TQVLMXIdentInfo ident;
  ident.Id = TQVLMXIdentInfoId::FromText("LMXL");
  const TVersionRec v = LibraryVersion();
  ident.Version = {v.Major, v.Minor, v.Release, v.Build};
  ident.SetName(kLibraryTitle);
  ident.AppGUID = QVLMXHandshakeSettings().LibraryGUID;
  return ident;
}

// Borrowed pointer: no reference is added for the reader.
TFontLibQVLMXClient* CurrentClient() { return gClient.load(); }
TServiceController* ServiceController() { return gServiceController.get(); }

int TFontLibQVLMXClient::LogTagId() {
  static const int tag = RegLogTag("FontLib.Client");
  return tag;
}

TFontLibQVLMXClient::TFontLibQVLMXClient(const TQVLMXAppInfo& aAppInfo, IFontLibClient* aLibClient)
    : fLibClient(aLibClient) {
  // Both identities are set on the handshake class, not on a socket, and before a router exists
  // that could start a handshake.
  TQVLMXCommandSocketHandshake::SetLibIdent(BuildLibraryIdent());
  TQVLMXCommandSocketHandshake::SetAppIdent(BuildApplicationIdent(aAppInfo));
  fLibClient->_AddRef();
  try {
    fRouter = CreateClientRouter();
    // Both handlers capture the bare this pointer, and the router is shared, so the destructor has
    // to detach them before the object goes.
    fRouter->RegisterSocketEvent([this](TRouterSocketEvent aEvent) { OnSocketEvent(aEvent); });
    fRouter->SetStatusHandler([this](TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg) {
      OnRouterStatus(aStatus, aErrCode, aMsg);
    });
    fStopThread = std::make_unique<TMethodThread>(
        "TFontLibQVLMXClient.fStopMethod",
        [this](TAbstractMethodThread&) {
          LogText("Invoking fStopMethod");
          // Empty when the caller passed no method or never called IDisconnect; the router is
          // stopped all the same.
          if (fStopMethod.fMethod)
            fStopMethod.fMethod(fStopMethod.fUserData);
          LogText("fStopMethod invoked");
        },
        [this] {
          // Stop returns once the connection and the workers have ended:
          // nothing is left to wait for.
          LogText("Stopping router");
          fRouter->Stop();
          LogText("Router stopped");
        });
  } catch (...) {
    // A constructor that throws gets no destructor call, so the router and the caller's reference
    // are given up by hand. fRouter is null when CreateClientRouter itself threw.
    if (fRouter)
      fRouter->Stop();
    fLibClient->_Release();
    throw;
  }
  // Published last, so a failed construction never shows up in the slot.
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
  // Only after the router's handlers are detached, because they call through fLibClient.
  fLibClient->_Release();
  LogText("Clearing gClient");
  TFontLibQVLMXClient* self = this;
  // Empties the slot only if it still holds this object. The local copy is needed because a failed
  // exchange writes the value found into its first argument.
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
  // fetch_sub returns the old value: with one reference left it gives 1, count becomes 0 and the
  // object deletes itself. The return then uses only the local count.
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
    // The node gets the shared router, so a feature interface can outlive this client. A missing
    // registry and an unserved feature both answer 0, with *aIntf left null.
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
    if (!socket->Connect(kQVLMXServicePipeName)) {
      LogError("Socket failed to connect (Pipe server does not exist?!)");
      return kConnectNoPipe;
    }
    LogText("Socket successfully connected!");
    fRouter->AddSocket(std::move(socket));
    // Means only that the router has taken over the socket; the caller learns from IOnReadyToRock
    // that the service is ready.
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
  // Set before the router stops, so that statuses arriving during the stop are logged but not
  // passed on.
  fDisconnnecting = true;
  fRouter->UnRegisterSocketEvent();
  // Stored before Run, because the stop thread reads it.
  fStopMethod = TThunkRec{aMethod, aUserData};
  fStopThread->Run();
  return 0;
}

void TFontLibQVLMXClient::IForceCrash() {
  if (!fCrash)
    fCrash = std::make_unique<TCrashInstance>("FontLib Forced Crash", 0);
}

void TFontLibQVLMXClient::ReceiveError(std::int32_t aErrCode, const std::string& aMsg) {
  // The local text keeps the pointer valid during the callback only. The length counts UTF-16
  // units without the terminator, so a character outside the basic plane counts as 2.
  const std::u16string text = Utf8ToUtf16(aMsg);
  fLibClient->IOnReceiveError(aErrCode, text.c_str(), static_cast<std::int32_t>(text.size()));
}

void TFontLibQVLMXClient::OnRouterStatus(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg) {
  LogText("QVLMXClient received status: (%d) \"%s\"", {static_cast<std::uint32_t>(aStatus), aMsg});
  // Nothing clears this flag, so after an error, starting or stopping status a later scReady is
  // only logged. scReady itself leaves it unset, and a later status still gets through.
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
  // The second entry shows that the callback has returned; a status dropped above is logged once.
  LogText("QVLMXClient received status: (%d) \"%s\"", {static_cast<std::uint32_t>(aStatus), aMsg});
}

// Does not test fDisconnnecting: after a fatal error the caller can still get IOnDisconnected,
// whereas IDisconnect unregisters this handler.
void TFontLibQVLMXClient::OnSocketEvent(TRouterSocketEvent aEvent) {
  if (aEvent == rseAdd)
    fLibClient->IOnConnected();
  else if (aEvent == rseRemove)
    fLibClient->IOnDisconnected();
}

} // namespace qv::fontlib
