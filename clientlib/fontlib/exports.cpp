#include "clientlib/fontlib/exports.h"

#include "clientlib/fontlib/client.h"
#include "clientlib/utils/servicecontroller.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/synchronisation.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/named_mutex.h"

#include <atomic>
#include <memory>

namespace qv::fontlib {

namespace {

// Set when the library is loaded; the units' start-up waits for the first
// call that needs it, so that loading alone does no work.
std::atomic<bool> gPendingInitialization{true};

// Marks that the library is loaded in some process of the machine; nothing
// queries it.
class TLoadedLibraryMarker {
public:
  TLoadedLibraryMarker() {
    try {
      fMutex = std::make_unique<TNamedMutex>(kLibraryLoadedMutex);
    } catch (const std::exception&) {
      // Loading must not fail over a marker.
    }
  }

private:
  std::unique_ptr<TNamedMutex> fMutex;
};

const TLoadedLibraryMarker gLoadedMarker;

} // namespace

void RunPendingInitialization() {
  if (gPendingInitialization.exchange(false))
    TUnitInitializer::Initialize();
}

namespace {

// Units and singletons back in their first state, the initialisation
// pending, as a fresh load of the library finds them.
void ReturnToFirstState() {
  TUnitInitializer::ResetForTesting(true);
  ResetFreedSingletonsForTesting();
  gPendingInitialization = true;
}

} // namespace

void ReloadLibraryForTesting() {
  if (TUnitInitializer::State() == 3)
    TUnitInitializer::Finalize();
  ReturnToFirstState();
}

} // namespace qv::fontlib

using namespace qv;
using namespace qv::fontlib;

std::int32_t GetClientInterface(const TQVLMXAppInfo* aAppInfo, IFontLibClient* aClient, IQVLMXClient** aIntf) {
  if (aIntf)
    *aIntf = nullptr;
  try {
    RunPendingInitialization();
    TObjectEx::LogText("GetClientInterface (%.8x, %.8x, %.8x)",
                       {static_cast<const void*>(aAppInfo), static_cast<const void*>(aClient),
                        static_cast<const void*>(aIntf)});
    if (CurrentClient())
      return kClientExists;
    if (!aAppInfo || aAppInfo->Size != kQVLMXAppInfoSize || !aClient || !aIntf)
      return kClientBadArguments;
    // The object starts with one reference, which goes to the caller.
    *aIntf = new TFontLibQVLMXClient(*aAppInfo, aClient);
    return kClientCreated;
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(e.what());
    if (aIntf)
      *aIntf = nullptr;
    return kClientCreateFailed;
  }
}

void FinalizeLibrary() {
  try {
    TUnitInitializer::Finalize();
    // A host unloads the library after this, but the system may keep it
    // mapped (its idle platform threads hold it): the next load then finds
    // this copy, which must start again as a fresh one would.
    ReturnToFirstState();
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(e.what());
  }
}

bool IsServiceInstalled() {
  try {
    RunPendingInitialization();
    TServiceController* controller = ServiceController();
    if (!controller)
      return false;
    controller->Refresh();
    return controller->Installed();
  } catch (const std::exception&) {
    return false;
  }
}

bool IsServiceRunning() {
  try {
    RunPendingInitialization();
    TServiceController* controller = ServiceController();
    if (!controller)
      return false;
    controller->Refresh();
    return controller->Installed() && controller->Running();
  } catch (const std::exception&) {
    return false;
  }
}

// The proxy never owns its mutexes, it only keeps them open: the name
// existing is the answer.
bool IsProxyRunning() { return platform::NamedMutex::Exists(kProxyRunningMutex); }

bool IsProxyConnected() { return platform::NamedMutex::Exists(kProxyConnectedMutex); }

std::int32_t StartProxy() { return 0; }
