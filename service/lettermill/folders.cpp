/*
 * Builds the folder paths from the public path, lets three registry values replace data, vault and
 * cache, and passes those three on through SetServiceFolder. EnsureServiceFolders creates whatever
 * ServiceFolder then returns, so ApplyRegistryServiceFolders has to run before it for a moved
 * folder to be the one created.
 */
#include "service/lettermill/folders.h"

#include "foundation/ncl/system.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/lettermill/dbmgr.h"

#include <mutex>

namespace qv {

namespace {

std::string WithDelimiter(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

void ApplyValue(const platform::RegKey& aKey, std::string_view aName, std::string& aFolder) {
  try {
    std::optional<platform::RegValue> value = aKey.TryReadValue(aName);
    if (!value)
      return;
    // aFolder is assigned only after the value has been read and found non-empty, so an exception
    // on the way leaves the default whole.
    std::string text = value->AsString();
    if (!text.empty())
      aFolder = WithDelimiter(std::move(text));
  } catch (...) {
    // An unreadable value keeps its folder's default.
  }
}

} // namespace

TServiceFolders DefaultServiceFolders() {
  const std::string base = WithDelimiter(TSystemUtils::GetPublicPath()) + "Quorvane Lettermill/";
  return {base + "data/", base + "vault/", base + "cache/", base + "plugins/"};
}

TServiceFolders ReadServiceFolders() {
  TServiceFolders folders = DefaultServiceFolders();
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kLettermillRegistryKey, platform::KEY_READ, key) !=
      platform::ERROR_SUCCESS)
    return folders;
  ApplyValue(key, "DataPath", folders.Data);
  ApplyValue(key, "VaultPath", folders.Vault);
  ApplyValue(key, "CachePath", folders.Cache);
  return folders;
}

void ApplyRegistryServiceFolders() {
  static std::once_flag once;
  // Concurrent callers wait for the first; if it raises, the flag stays unset and the next call
  // tries again.
  std::call_once(once, [] {
    const TServiceFolders folders = ReadServiceFolders();
    SetServiceFolder(TServiceFolder::sfData, folders.Data);
    SetServiceFolder(TServiceFolder::sfVault, folders.Vault);
    SetServiceFolder(TServiceFolder::sfCache, folders.Cache);
  });
}

void EnsureServiceFolders() {
  for (TServiceFolder folder : {TServiceFolder::sfData, TServiceFolder::sfVault, TServiceFolder::sfCache})
    platform::EnsureDir(ServiceFolder(folder));
}

} // namespace qv
