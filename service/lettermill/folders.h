#pragma once
// The service's folders, decided once per process: defaults below the common
// application data folder, of which data, vault and cache can be moved by
// string values "DataPath", "VaultPath" and "CachePath" under HKLM
// "Software\Quorvane\Lettermill". A moved folder takes effect at the next
// start; nothing changes them while the process runs.
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kLettermillRegistryKey = "Software\\Quorvane\\Lettermill";

// Every folder ends with '/'.
struct TServiceFolders {
  std::string Data;     // fonts.db3, views.db3
  std::string Vault;    // vault.vlt and the container files
  std::string Cache;    // temporary font copies
  std::string Plugins;  // not movable
};

TServiceFolders DefaultServiceFolders();
// The defaults with the registry's values applied; a missing key, a missing
// or empty value, or one that cannot be read keeps the default.
TServiceFolders ReadServiceFolders();
// Hands the registry's choice to the database managers' folders, once per
// process, before anything opens a database (the program does it at start).
void ApplyRegistryServiceFolders();
// Creates the data, vault and cache folders in use, with their parents.
void EnsureServiceFolders();

} // namespace qv
