/*
 * Opens the two named mutexes by which other processes see the proxy. The running mutex lives in a
 * TAppMutex that the unit initialiser's events create and free; the connected mutex goes to the
 * caller, whose pointer decides how long the name stays open. OpenMutex serves both and turns a
 * failed create into an exception.
 */
#include "proxy/relaydesk/mutex.h"

#include "clientlib/fontlib/exports.h"
#include "foundation/utils/exceptions.h"
#include "foundation/utils/initializer.h"
#include "platform/named_mutex.h"

namespace qv::relaydesk {

namespace {

std::unique_ptr<platform::NamedMutex> OpenMutex(const char* aName) {
  std::error_code ec;
  auto mutex = platform::NamedMutex::Create(aName, ec);
  if (!mutex)
    throw Exception(SafeFormat("Cannot create the mutex %s: %s", {std::string(aName), ec.message()}));
  return mutex;
}

std::unique_ptr<TAppMutex> gAppMutex;

void AppMutexUnit(TInitializerEvent aEvent) {
  if (aEvent == ieInitialize)
    gAppMutex = std::make_unique<TAppMutex>();
  else if (aEvent == ieFinalize)
    gAppMutex.reset();
}

} // namespace

TAppMutex::TAppMutex() : fMutex(OpenMutex(fontlib::kProxyRunningMutex)) {}

TAppMutex::~TAppMutex() = default;

void RegisterAppMutexUnit() { TUnitInitializer::Register(AppMutexUnit, 1); }

std::unique_ptr<platform::NamedMutex> CreateConnectedMutex() { return OpenMutex(fontlib::kProxyConnectedMutex); }

} // namespace qv::relaydesk
