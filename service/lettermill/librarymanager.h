#pragma once
// TLibraryManager: the library folders whose fonts the service indexes.
// Every operation goes to its worker. Changing an entry needs the service's
// authority (root, the service's own user or the administrators group, see
// requester.h); a folder is accepted only when the requester can list it,
// checked with the requester's own file-system identity.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TDBResultSet;
class TFontLocator;
class TLibraryWorker;
struct TRequester;

QV_DECLARE_EXCEPTION(TLibraryManagerException, ELettermillModuleException);

class TLibraryManager : public TLettermillModule {
  QV_OBJECT(TLibraryManager, TLibraryManagerException)

public:
  explicit TLibraryManager(TLettermillInstance& aService);
  ~TLibraryManager() override;

  void LoadModule() override;
  void ModulesStarted() override;
  void StopModule() override;
  void UnloadModule() override;

  // Every entry (open to every requester); the caller frees the set.
  std::unique_ptr<TDBResultSet> ListEntries();
  // The entry operations answer false, and change nothing, for a requester
  // who may not change the library. A folder the requester cannot list
  // fails like one no provider serves: "Could not find a suitable
  // fontlocator for "%s"".
  bool AddEntry(const std::string& aPath, uint16_t aFlags, int32_t aInterval,
                const TRequester& aRequester);
  bool ModEntry(int32_t aLibraryIndex, const std::string& aPath, int32_t aInterval, uint16_t aFlags,
                const TRequester& aRequester);
  bool RemoveEntry(int32_t aLibraryIndex, const TRequester& aRequester);
  bool RefreshLibraryEntry(int32_t aLibraryIndex, const TRequester& aRequester);
  bool RefreshFullLibrary(const TRequester& aRequester);
  bool ConvertEntryToGroups(int32_t aLibraryIndex, const TRequester& aRequester);
  // The session client that serves network paths changed.
  void ProviderAvail(char aProvider);
  void ProviderLost(char aProvider);

  TLibraryWorker& Worker() { return *fWorker; }

private:
  bool Authorised(const TRequester& aRequester, const char* aOperation);
  // The provider letter of a folder the requester can list; raises otherwise.
  char CheckedProvider(const std::string& aPath, const TRequester& aRequester);

  std::unique_ptr<TLibraryWorker> fWorker;
  TFontLocator* fFontLocator = nullptr;
};

// Registers TLibraryManager as a module at priority 50.
void LettermillLibraryManagerUnit(TInitializerEvent aEvent);

} // namespace qv
