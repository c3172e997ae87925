/*
 * Stands between requesters and the library worker: it decides whether a call may go ahead and the
 * worker does the work. Each changing call first passes Authorised, and one that carries a path
 * then gets its provider letter from CheckedProvider before anything reaches the worker. The
 * worker is created with the module, set up in LoadModule, started in ModulesStarted, ended in
 * StopModule and finalised in UnloadModule.
 */
#include "service/lettermill/librarymanager.h"

#include "service/db.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/librarymanager/worker.h"
#include "service/lettermill/requester.h"

namespace qv {

TLibraryManager::TLibraryManager(TLettermillInstance& aService)
    : TLettermillModule(aService), fWorker(std::make_unique<TLibraryWorker>(*aService.MainDBSync())) {}

TLibraryManager::~TLibraryManager() { fWorker.reset(); }

void TLibraryManager::LoadModule() {
  fWorker->Initialize(*fService);
  fFontLocator = &fService->GetModule<TFontLocator>();
}

void TLibraryManager::ModulesStarted() { fWorker->StartWorking(); }

void TLibraryManager::StopModule() {
  fWorker->Terminate();
  // The wait has no time limit, so a worker that does not end keeps StopModule from returning.
  fWorker->WaitFor(INFINITE);
}

void TLibraryManager::UnloadModule() {
  fWorker->Finalize();
  fFontLocator = nullptr;
}

// A refusal is logged and answered with false; it does not raise, so callers must test the result.
bool TLibraryManager::Authorised(const TRequester& aRequester, const char* aOperation) {
  if (HasServiceAuthority(*fService, aRequester))
    return true;
  LogError("%s refused: %s may not change the library", {aOperation, aRequester.Describe()});
  LogRefusal(aOperation, aRequester, "the library");
  return false;
}

char TLibraryManager::CheckedProvider(const std::string& aPath, const TRequester& aRequester) {
  // Three cases end in the same error below: the module is not loaded, no provider serves the
  // path, or the requester cannot list a local folder.
  TAbstractFontLocatorProvider* provider = fFontLocator ? fFontLocator->GetProviderForPath(aPath) : nullptr;
  // A local folder the requester cannot list is one no provider serves for them.
  if (provider && provider->ProvidedLocation() == 'F' && !RequesterCanListFolder(aRequester, aPath))
    provider = nullptr;
  if (!provider)
    RaiseError("Could not find a suitable fontlocator for \"%s\"", {aPath});
  return provider->ProvidedLocation();
}

std::unique_ptr<TDBResultSet> TLibraryManager::ListEntries() { return fWorker->ListEntries(); }

bool TLibraryManager::AddEntry(const std::string& aPath, uint16_t aFlags, int32_t aInterval,
                               const TRequester& aRequester) {
  if (!Authorised(aRequester, "AddEntry"))
    return false;
  // This raises for an unsuitable folder, so the worker is not called and the library stays as it
  // was.
  const char provider = CheckedProvider(aPath, aRequester);
  fWorker->AddEntry(aPath, aFlags, aInterval, provider);
  return true;
}

bool TLibraryManager::ModEntry(int32_t aLibraryIndex, const std::string& aPath, int32_t aInterval, uint16_t aFlags,
                               const TRequester& aRequester) {
  if (!Authorised(aRequester, "ModEntry"))
    return false;
  const char provider = CheckedProvider(aPath, aRequester);
  // False can come from the refusal above or from the worker itself, unlike AddEntry, where it
  // means only a refusal.
  return fWorker->ModEntry(aLibraryIndex, aPath, aInterval, aFlags, provider);
}

bool TLibraryManager::RemoveEntry(int32_t aLibraryIndex, const TRequester& aRequester) {
  if (!Authorised(aRequester, "RemoveEntry"))
    return false;
  // The worker's call gives no result here, so true says that the requester was allowed and
  // nothing was raised.
  fWorker->RemoveEntry(aLibraryIndex);
  return true;
}

bool TLibraryManager::RefreshLibraryEntry(int32_t aLibraryIndex, const TRequester& aRequester) {
  if (!Authorised(aRequester, "RefreshLibraryEntry"))
    return false;
  fWorker->RefreshLibraryEntry(aLibraryIndex);
  return true;
}

bool TLibraryManager::RefreshFullLibrary(const TRequester& aRequester) {
  if (!Authorised(aRequester, "RefreshFullLibrary"))
    return false;
  fWorker->RefreshFullLibrary();
  return true;
}

bool TLibraryManager::ConvertEntryToGroups(int32_t aLibraryIndex, const TRequester& aRequester) {
  if (!Authorised(aRequester, "ConvertEntryToGroups"))
    return false;
  fWorker->ConvertEntryToGroups(aLibraryIndex);
  return true;
}

// Provider changes carry no requester and go to the worker without an authority check.
void TLibraryManager::ProviderAvail(char aProvider) { fWorker->ProviderAvail(aProvider); }

void TLibraryManager::ProviderLost(char aProvider) { fWorker->ProviderLost(aProvider); }

// ------------------------------------------------------------------ unit

void LettermillLibraryManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillLibraryManagerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TLibraryManager>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillLibraryManagerUnit);
} // namespace

} // namespace qv
