/*
 * Mirrors the font entries of the registry in three sorted lists: the machine's fonts key, the
 * same key in one user's hive, and the Type 1 key. Update rereads all three; the add, restore and
 * delete methods then change the registry and the matching list together, so lookups need no
 * registry access. A list is ordered by file path and leads from a path to the value names that
 * refer to it. The user part depends on a SID that Update picks, and the Type 1 part on a key
 * handle that Update leaves open.
 */
#include "service/lettermill/fontoperator/registrycache.h"

#include "foundation/ncl/system.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/postscriptfont/sections.h"
#include "service/sfntfont/tables/dsig.h"

#include <algorithm>

namespace qv {

namespace {

// The Type 1 key: query, set, create sub key, enumerate, notify, read
// control and the 64-bit view.
constexpr platform::REGSAM kType1Access = 0x2011F;

// Value data compare without regard to ASCII case, as the catalogue's paths do.
std::string Folded(const std::string& aText) { return TDBResPathSQL::AsciiUpper(aText); }

// Inner blanks stay, and text of blanks only gives an empty string. For "  a.ttf " the first kept
// index is 2 and the last is 6, so 6 - 2 + 1 = 5 characters remain: "a.ttf".
std::string Trimmed(const std::string& aText) {
  const auto first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

// The path is relative to HKEY_USERS, where each hive is named by its SID.
std::string UserFontsKey(const std::string& aUserSID) { return aUserSID + "\\" + kRegFontsKey; }

} // namespace

// ---------------------------------------------------------------- TFontList

void TFontList::AddFont(const std::string& aSubKey, const std::string& aValueName, const std::string& aData) {
  const std::string data = Trimmed(aData);
  const std::string key = Folded(data);
  // After the equal ones: entries of one file keep the order they came in.
  auto at = std::upper_bound(fEntries.begin(), fEntries.end(), key,
                             [](const std::string& k, const TEntry& e) { return k < Folded(e.data); });
  // Inserting at this place keeps the list sorted by folded data, which the binary search in
  // GetKeys depends on. The key object is allocated separately, so pointers handed out earlier
  // stay valid when entries shift.
  fEntries.insert(at, TEntry{data, std::make_unique<TKeyObject>(aSubKey, aValueName)});
}

// Finds the first entry with equal data and walks on to the last, since several values may name
// one file. Results are appended to aKeys. The pointers still belong to the list and end with
// their entry.
void TFontList::GetKeys(const std::string& aData, TKeyObjects& aKeys) const {
  const std::string key = Folded(Trimmed(aData));
  auto first = std::lower_bound(fEntries.begin(), fEntries.end(), key,
                                [](const TEntry& e, const std::string& k) { return Folded(e.data) < k; });
  for (auto it = first; it != fEntries.end() && Folded(it->data) == key; ++it)
    aKeys.push_back(it->key.get());
}

// The list is sorted by data, not by value name, so this has to be a linear search.
int TFontList::IndexOfKey(const std::string& aValueName) const {
  for (std::size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].key->fKey == aValueName)
      return static_cast<int>(i);
  return -1;
}

// Removes every entry of the file and frees the key objects, so pointers obtained from GetKeys for
// it are dead afterwards.
void TFontList::RemoveFont(const std::string& aData) {
  const std::string key = Folded(Trimmed(aData));
  std::erase_if(fEntries, [&](const TEntry& e) { return Folded(e.data) == key; });
}

// aValueName must not refer to the string inside an entry, because that string may be freed while
// the remaining entries are still being compared.
void TFontList::RemoveKey(const std::string& aValueName) {
  std::erase_if(fEntries, [&](const TEntry& e) { return e.key->fKey == aValueName; });
}

// ------------------------------------------------------- TFontRegistryCache

TFontRegistryCache::TFontRegistryCache()
    : fRegTTF(platform::HKEY_LOCAL_MACHINE), fRegTTFUser(platform::HKEY_USERS) {}

TFontRegistryCache::~TFontRegistryCache() = default;

// Empties the lists only; the registry, the chosen user SID and the Type 1 key handle are left as
// they are.
void TFontRegistryCache::Clear() {
  fListTTF.Clear();
  fListTTFUser.Clear();
  fListType1.Clear();
}

void TFontRegistryCache::Update() {
  fListTTF.Clear();
  ReadFontsKey(fListTTF, fRegTTF, "", kRegFontsKey);

  fListTTFUser.Clear();
  // An explicitly requested user takes precedence over the last one reported. If neither is known,
  // the user list stays empty, the user deletes do nothing and a user restore raises.
  fUserSID = fRequestedUserSID.empty() ? LastReportedUserSID() : fRequestedUserSID;
  if (!fUserSID.empty())
    ReadFontsKey(fListTTFUser, fRegTTFUser, "", UserFontsKey(fUserSID));

  fListType1.Clear();
  // The handle is opened afresh on each update and then kept for AddType1 and DeleteType1. The
  // create call also makes the key if it does not exist yet; if it fails, the Type 1 list stays
  // empty.
  fRegType1.Close();
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kRegType1FontsKey, kType1Access, fRegType1) !=
      platform::ERROR_SUCCESS)
    return;
  std::vector<std::string> names;
  platform::RegGetValueNames(fRegType1, names);
  for (const std::string& name : names) {
    // Caught per value, so one unreadable entry is logged and the rest are still loaded.
    try {
      std::vector<std::string> strings;
      ReadRegMultiSz(fRegType1, name, &strings);
      std::string paired;
      if (!Type1RegValueToPairedPath(strings, paired, true)) {
        LogError("Registry integrity issue: Type1 value is not in proper format (%s)", {name});
        continue;
      }
      // The list holds the paired form, the same one AddType1 receives, so a lookup works for
      // entries from either source.
      fListType1.AddFont("", name, paired);
    } catch (const std::exception& e) {
      LogError("An exception occurred %s: %s", {"Exception", std::string(e.what())});
    }
  }
}

// Walks the key and its sub keys. aSubKeyPath is relative to the fonts key and starts with a
// backslash at each level: "" at the top, then "\A", then "\A\B". Appending it to the fonts key
// gives the full path again, which RestoreTTF and DeleteFrom rely on. A key that cannot be opened
// adds nothing.
void TFontRegistryCache::ReadFontsKey(TFontList& aList, platform::RegRoot aRoot, const std::string& aSubKeyPath,
                                      const std::string& aKeyPath) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(aRoot, aKeyPath, platform::KEY_READ, key) != platform::ERROR_SUCCESS)
    return;
  std::vector<std::string> names;
  platform::RegGetValueNames(key, names);
  for (const std::string& name : names) {
    try {
      const std::string text = key.ReadString(name);
      // RestoreTTF passes its data through the same call, so entries read here and entries added
      // later compare alike.
      aList.AddFont(aSubKeyPath, name, TSystemUtils::IncludeFontsFolder(text));
    } catch (const std::exception& e) {
      LogError("An exception occurred %s: %s", {"Exception", std::string(e.what())});
    }
  }
  std::vector<std::string> subKeys;
  platform::RegGetSubKeyNames(key, subKeys);
  for (const std::string& sub : subKeys)
    ReadFontsKey(aList, aRoot, aSubKeyPath + "\\" + sub, aKeyPath + "\\" + sub);
}

// Leaves a free name unchanged, otherwise tries numbered ones: with "Foo" and "Foo(1)" taken, the
// result is "Foo(2)". Nothing is reserved, so the font has to be added before the next name is
// asked for.
void TFontRegistryCache::GetUniqueName(const TFontList& aList, std::string& aName) {
  if (aList.IndexOfKey(aName) < 0)
    return;
  for (int n = 1;; ++n) {
    const std::string candidate = aName + "(" + std::to_string(n) + ")";
    if (aList.IndexOfKey(candidate) < 0) {
      aName = candidate;
      return;
    }
  }
}

void TFontRegistryCache::GetUniqueTTFKeyName(std::string& aName) const { GetUniqueName(fListTTF, aName); }

void TFontRegistryCache::GetUniqueType1KeyName(std::string& aName) const { GetUniqueName(fListType1, aName); }

// Writes a machine-wide value directly under the fonts key, hence no user and an empty sub key.
void TFontRegistryCache::AddTTF(const std::string& aName, const std::string& aData) {
  RestoreTTF(false, "", aName, aData);
}

// aSubKey is either empty or starts with a backslash, as ReadFontsKey records it. The registry is
// written first, so a failed write raises before the list is changed.
void TFontRegistryCache::RestoreTTF(bool aUser, const std::string& aSubKey, const std::string& aName,
                                    const std::string& aData) {
  if (aUser && fUserSID.empty())
    RaiseError("RestoreTTF: no user hive");
  const std::string path = (aUser ? UserFontsKey(fUserSID) : std::string(kRegFontsKey)) + aSubKey;
  platform::RegKey key;
  // Creates the path if needed, so a value can be restored even after its sub key has gone.
  if (const platform::LSTATUS status =
          platform::RegCreateKeyEx(aUser ? fRegTTFUser : fRegTTF, path, platform::KEY_ALL_ACCESS, key);
      status != platform::ERROR_SUCCESS)
    RaiseError("AddTTF: cannot open %s (%d)", {path, static_cast<int32_t>(status)});
  try {
    key.WriteString(aName, aData);
  } catch (const platform::RegistryError& e) {
    RaiseError("AddTTF: %s", {std::string(e.what())});
  }
  (aUser ? fListTTFUser : fListTTF).AddFont(aSubKey, aName, TSystemUtils::IncludeFontsFolder(aData));
}

void TFontRegistryCache::AddType1(const std::string& aName, const std::string& aPairedPath) {
  fListType1.AddFont("", aName, aPairedPath);
  std::vector<std::string> strings;
  // The registry stores the pair as a multi-string value, so the paired path is split up before it
  // is written.
  if (!PairedPathToType1RegValue(aPairedPath, strings))
    RaiseError("AddType1: \"%s\" is no pair of files", {aPairedPath});
  if (!fRegType1.IsOpen())
    RaiseError("AddType1: the Type 1 Fonts key is not open");
  try {
    WriteRegMultiSz(fRegType1, aName, &strings);
  } catch (const std::exception& e) {
    RaiseError("AddType1: %s", {std::string(e.what())});
  }
}

// Shared by the machine and user deletes, which differ in list, root and fonts key. A key that
// cannot be opened ends the call without an error, while a registry error from deleting the value
// is raised.
void TFontRegistryCache::DeleteFrom(TFontList& aList, platform::RegRoot aRoot, const std::string& aFontsKey,
                                    const std::string& aSubKey, const std::string& aName) {
  aList.RemoveKey(aName);
  platform::RegKey key;
  if (platform::RegOpenKeyEx(aRoot, aFontsKey + aSubKey, platform::KEY_ALL_ACCESS, key) != platform::ERROR_SUCCESS)
    return;
  try {
    key.DeleteValue(aName);
  } catch (const platform::RegistryError& e) {
    RaiseError("Delete: %s", {std::string(e.what())});
  }
}

void TFontRegistryCache::DeleteTTF(const TKeyObject& aKey) {
  // The key object may belong to an entry that goes now.
  const std::string subKey = aKey.fSubKey;
  const std::string name = aKey.fKey;
  DeleteFrom(fListTTF, fRegTTF, kRegFontsKey, subKey, name);
}

// An empty sub key limits the registry delete to a value directly under the fonts key.
void TFontRegistryCache::DeleteTTFByName(const std::string& aName) {
  DeleteFrom(fListTTF, fRegTTF, kRegFontsKey, "", aName);
}

void TFontRegistryCache::DeleteTTFUser(const TKeyObject& aKey) {
  if (fUserSID.empty())
    return;
  // Copied for the same reason as in DeleteTTF: removing the entry may free aKey.
  const std::string subKey = aKey.fSubKey;
  const std::string name = aKey.fKey;
  DeleteFrom(fListTTFUser, fRegTTFUser, UserFontsKey(fUserSID), subKey, name);
}

void TFontRegistryCache::DeleteTTFUserByName(const std::string& aName) {
  if (fUserSID.empty())
    return;
  DeleteFrom(fListTTFUser, fRegTTFUser, UserFontsKey(fUserSID), "", aName);
}

// Uses the handle that Update opened; while it is closed, only the list entry is removed.
void TFontRegistryCache::DeleteType1(const std::string& aName) {
  fListType1.RemoveKey(aName);
  if (!fRegType1.IsOpen())
    return;
  try {
    fRegType1.DeleteValue(aName);
  } catch (const platform::RegistryError& e) {
    RaiseError("DeleteType1: %s", {std::string(e.what())});
  }
}

} // namespace qv
