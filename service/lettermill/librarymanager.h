#pragma once
// TLibraryManager: the library folders whose fonts the service indexes.
// Every operation goes to its worker. Changing an entry is for root, the
// service's own user and the administrators group (the setting
// [Security] AdministratorsGroup, by default "sudo"); a folder is accepted
// only when the requester can list it, checked with the requester's own
// file-system identity.
#include "foundation/utils/initializer.h"
#include "platform/session.h"
#include "service/lettermill/modules.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TDBResultSet;
class TFontLocator;
class TLibraryWorker;
class TServiceSettings;

QV_DECLARE_EXCEPTION(TLibraryManagerException, ELettermillModuleException);

class TLibraryManager : public TLettermillModule {
  QV_OBJECT(TLibraryManager, TLibraryManagerException)

public:
  static constexpr std::string_view kSecuritySection = "Security";
  static constexpr std::string_view kAdministratorsGroupName = "AdministratorsGroup";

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
                const platform::PeerCredentials& aRequester);
  bool ModEntry(int32_t aLibraryIndex, const std::string& aPath, int32_t aInterval, uint16_t aFlags,
                const platform::PeerCredentials& aRequester);
  bool RemoveEntry(int32_t aLibraryIndex, const platform::PeerCredentials& aRequester);
  bool RefreshLibraryEntry(int32_t aLibraryIndex, const platform::PeerCredentials& aRequester);
  bool RefreshFullLibrary(const platform::PeerCredentials& aRequester);
  bool ConvertEntryToGroups(int32_t aLibraryIndex, const platform::PeerCredentials& aRequester);
  // The session client that serves network paths changed.
  void ProviderAvail(char aProvider);
  void ProviderLost(char aProvider);

  TLibraryWorker& Worker() { return *fWorker; }

private:
  bool Authorised(const platform::PeerCredentials& aRequester, const char* aOperation);
  // The provider letter of a folder the requester can list; raises otherwise.
  char CheckedProvider(const std::string& aPath, const platform::PeerCredentials& aRequester);

  std::unique_ptr<TLibraryWorker> fWorker;
  TFontLocator* fFontLocator = nullptr;
  TServiceSettings* fSettings = nullptr;
};

// Registers TLibraryManager as a module at priority 50.
void LettermillLibraryManagerUnit(TInitializerEvent aEvent);

} // namespace qv
