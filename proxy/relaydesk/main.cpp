/*
 * Keeps the proxy connected: a thread makes an attempt, follows it until the connection ends or
 * the thread is told to stop, pauses and tries again. An attempt loads the font library, creates a
 * client, connects and holds a mutex while the connection lasts. Local objects undo these steps in
 * reverse order, on early returns and exceptions too. fTermEvent cuts the waits short, and the
 * globals let other threads reach the current client and its last error.
 */
#include "proxy/relaydesk/main.h"

#include "desktop/client/fontlibapi/loader.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"
#include "platform/named_mutex.h"
#include "proxy/relaydesk/client.h"
#include "proxy/relaydesk/mutex.h"

#include <array>
#include <atomic>
#include <mutex>

namespace qv::relaydesk {

namespace {

constexpr const char* kInfoName = "TRelaydesk.Execute";

// One set per process, as there is one connection thread.
std::atomic<bool> gLibraryLoaded{false};
std::mutex gClientLock;  // guards gClient and gLastError
TRelaydeskClient* gClient = nullptr;
std::string gLastError;
std::atomic<std::uint32_t> gAttempts{0};

void SetCurrentClient(TRelaydeskClient* aClient) {
  std::lock_guard guard(gClientLock);
  gClient = aClient;
}

void RecordClientError(const std::string& aText) {
  std::lock_guard guard(gClientLock);
  gLastError = aText;
}

// Runs a clean-up step; what it raises is recorded and does not keep the
// other steps from running.
template <class F>
void CleanUp(const char* aStep, F&& aStep_) {
  // The callers are destructors, from which an escaping exception would end the program.
  try {
    aStep_();
  } catch (const std::exception& e) {
    TExceptionHandler::StoreInfo(kInfoName, std::string("clean-up failed: ") + aStep);
    TExceptionHandler::StoreException(SafeFormat("Relaydesk %s raised an exception: %s", {std::string(aStep), std::string(e.what())}));
  }
}

} // namespace

void FinalizeFontLib() {
  if (gLibraryLoaded.load())
    desktop::TFontLibraryLoader::FinalizeLibrary();
  desktop::TFontLibraryLoader::UnLoadLibrary();
  gLibraryLoaded.store(false);
}

TRelaydesk::TRelaydesk(std::string aLibraryPath)
    : TThreadEx("Relaydesk"), fLibraryPath(std::move(aLibraryPath)),
      // Manual reset: once terminated, every later wait ends at once.
      fTermEvent(std::make_unique<platform::Event>(true, false)) {}

TRelaydesk::~TRelaydesk() {
  // The thread calls into the library and waits on fTermEvent, so it must have ended before either
  // goes away.
  Shutdown();
  FinalizeFontLib();
}

void TRelaydesk::TerminateRequested() { fTermEvent->Set(); }

bool TRelaydesk::WaitTerminated(std::uint32_t aMilliseconds) {
  return fTermEvent->Wait(aMilliseconds) == platform::WaitResult::Signaled;
}

void TRelaydesk::ForceCrash() {
  TRelaydeskClient* client;
  {
    std::lock_guard guard(gClientLock);
    client = gClient;
    // Attempt clears gClient under the same lock before it drops its own reference, so a client
    // found here is still alive when the extra one is taken.
    if (client != nullptr)
      client->_AddRef();
  }
  if (client == nullptr) {
    LogText("ForceCrash: no client between attempts");
    return;
  }
  client->ForceCrash();
  client->_Release();
}

std::uint32_t TRelaydesk::AttemptCount() { return gAttempts.load(); }

std::string TRelaydesk::LastClientError() {
  std::lock_guard guard(gClientLock);
  return gLastError;
}

bool TRelaydesk::LoadFontLib() {
  LogText("Loading font library");
  // A library that is still loaded is used again; after a normal attempt the finalizer has cleared
  // the flag and it is loaded anew.
  if (!gLibraryLoaded.load()) {
    Synchronize("DoLoadFontLib", [this] {
      const bool loaded = fLibraryPath.empty() ? desktop::TFontLibraryLoader::SmartLoad()
                                               : desktop::TFontLibraryLoader::LoadLibrary(fLibraryPath);
      gLibraryLoaded.store(loaded);
    });
  }
  return gLibraryLoaded.load();
}

void TRelaydesk::Attempt() {
  if (!LoadFontLib())
    return;
  // Declared before the client and so destroyed after it: the library must stay loaded until the
  // client has disconnected and released its interface.
  struct TFinalizer {
    ~TFinalizer() {
      CleanUp("FinalizeFontlib", [] { Synchronize("FinalizeFontlib", [] { FinalizeFontLib(); }); });
    }
  } finalizer;

  TRelaydeskClient* client = new TRelaydeskClient();
  SetCurrentClient(client);
  struct TDropClient {
    TRelaydeskClient* fClient;
    ~TDropClient() {
      // The order matters: the error text is read after Disconnect but while this reference still
      // holds the client, and gClient is cleared before the release so that ForceCrash cannot pick
      // up a deleted object.
      CleanUp("Disconnect", [this] { fClient->Disconnect(); });
      RecordClientError(fClient->GetLastError());
      SetCurrentClient(nullptr);
      fClient->_Release();
    }
  } dropClient{client};

  TExceptionHandler::StoreInfo(kInfoName, "connection to lettermill");
  LogText("Attempting connection to lettermill");
  if (!client->Connect())
    return;

  TExceptionHandler::StoreInfo(kInfoName, "connected to lettermill");
  LogText("Connect successful!");
  std::unique_ptr<platform::NamedMutex> connected = CreateConnectedMutex();
  // Declared last, so the mutex is gone before dropClient begins to disconnect.
  struct TFreeMutex {
    std::unique_ptr<platform::NamedMutex>& fMutex;
    ~TFreeMutex() { fMutex.reset(); }
  } freeMutex{connected};

  std::array<platform::Event*, 2> events{fTermEvent.get(), &client->StatusChanged()};
  while (!CheckTerminated()) {
    // Read before each wait. A change that falls between the two leaves the auto-reset event set,
    // so the wait returns at once. Connecting, connected and ready all keep the loop going.
    const TClientStatus status = client->Status();
    if (status == TClientStatus::csDisconnected) {
      TExceptionHandler::StoreInfo(kInfoName, "connection disconnected");
      LogText("Connection disconnected!");
      break;
    }
    if (status == TClientStatus::csFatalError) {
      TExceptionHandler::StoreInfo(kInfoName, "service reports fatal error");
      LogText("Service is reporting a fatal error!");
      break;
    }
    // A status change or the termination wakes it; the slice only bounds
    // the wait.
    platform::WaitForAny(events, 1000);
  }
}

void TRelaydesk::Execute() {
  TExceptionHandler::StoreInfo(kInfoName, "Proxy started");
  LogText("Proxy execute started");
  // The first attempt comes after two of these delays, this one and the one in the loop. Later
  // attempts follow kReconnectPauseMs plus one delay.
  WaitTerminated(kAttemptDelayMs);
  while (!CheckTerminated()) {
    WaitTerminated(kAttemptDelayMs);
    if (Terminated())
      break;
    // Counts attempts begun, whether or not they connect.
    gAttempts.fetch_add(1);
    try {
      Attempt();
    } catch (const std::exception& e) {
      // The attempt's clean-up has run; the next attempt follows the pause.
      TExceptionHandler::StoreInfo(kInfoName, "attempt failed");
      TExceptionHandler::StoreException(
          SafeFormat("Relaydesk connection attempt raised an exception: %s", {std::string(e.what())}));
    }
    TExceptionHandler::StoreInfo(kInfoName, "wait to reconnect");
    // Also follows an attempt that failed at once, so a missing library or service is not retried
    // without a break.
    WaitTerminated(kReconnectPauseMs);
  }
  TExceptionHandler::StoreInfo(kInfoName, "ended");
  LogText("Proxy execute ended");
}

} // namespace qv::relaydesk
