/*
 * Offers the Windows registry calls over hive files: one for the machine and one per user, named
 * by uid. A RegKey holds a root, a hive file and a path inside it, not a pointer into a loaded
 * tree, so operations look the key up again and notice when it has been deleted meanwhile. Reads
 * go through ReadHive and FindKey, changes run as a callback inside ModifyHive. The status
 * functions leave a detail text per thread by way of Done, and the throwing RegKey methods at the
 * end build their exception messages from it.
 */
#include "platform/registry.h"

#include "platform/byteorder.h"

#include "platform/paths.h"
#include "platform/registry_hive.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {

using reg::HiveKey;
using reg::HivePtr;
using reg::HiveValue;

namespace {

// Explains the last failure on this thread and is empty after a success. It must be read before
// the next registry call on the same thread replaces it.
thread_local std::string tLastDetail;

// Both limits count bytes: 1020 for one part of a key path, 65532 for a value name.
constexpr size_t kMaxKeyNameBytes = 255 * 4;       // 255 characters of up to 4 UTF-8 bytes
constexpr size_t kMaxValueNameBytes = 16383 * 4;

// Sets the status and its detail together, and drops the detail on success so that no old text is
// left to be read. A wrapper that passes on an inner call's failure returns that status directly,
// because a second Done without a text would erase the detail.
LSTATUS Done(LSTATUS status, std::string detail = {}) {
  tLastDetail = status == ERROR_SUCCESS ? std::string() : std::move(detail);
  return status;
}

std::string UsersDir() { return (RegistryDir() / "users").string(); }

// The checks run in this order for a reason: at most ten digits reach stoull, so it can neither
// throw nor overflow. 4294967295 passes, 4294967296 does not.
bool IsUidName(std::string_view name) {
  return !name.empty() && name.size() <= 10 && name.find_first_not_of("0123456789") == std::string_view::npos &&
         std::stoull(std::string(name)) <= 0xFFFFFFFFull;
}

// Also false when a directory on the way cannot be searched.
bool FileExists(const std::string& file) { return ::access(file.c_str(), F_OK) == 0; }

const char* RootName(RegRoot root) {
  switch (root) {
  case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
  case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
  case RegRoot::Users: return "HKEY_USERS";
  case RegRoot::None: break;
  }
  return "(closed key)";
}

// Key paths: '\' separated, empty parts ignored (so "\Software\X\" works);
// names with control characters are refused.
LSTATUS SplitPath(std::string_view path, std::vector<std::string>& out) {
  size_t start = 0;
  // After a trailing '\' start equals the size; substr allows that and gives an empty part, which
  // is skipped. An empty path yields no parts and succeeds, which callers take as the parent key
  // itself.
  while (start <= path.size()) {
    size_t sep = path.find('\\', start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!part.empty()) {
      if (part.size() > kMaxKeyNameBytes)
        return ERROR_INVALID_PARAMETER;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
      // negative and be refused as control characters.
      for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          return ERROR_INVALID_PARAMETER;
      out.emplace_back(part);
    }
    if (sep == std::string_view::npos)
      break;
    start = sep + 1;
  }
  return ERROR_SUCCESS;
}

std::string JoinPath(const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty())
      out += '\\';
    out += parts[i];
  }
  return out;
}

} // namespace

// Lets the free functions here read and build RegKey objects through a few helpers instead of
// touching the fields themselves.
struct RegKeyAccess {
  // HKEY_USERS itself has no hive file; it is just the list of the user hives. The empty fHive
  // marks it, and operations that need a hive must sort it out first.
  static bool IsUsersList(const RegKey& k) { return k.fRoot == RegRoot::Users && k.fHive.empty(); }
  static const std::string& Hive(const RegKey& k) { return k.fHive; }
  static const std::vector<std::string>& Components(const RegKey& k) { return k.fComponents; }

  // The key `subKey` names below `parent` (not checked for existence).
  static LSTATUS Resolve(const RegKey& parent, std::string_view subKey, RegKey& target) {
    if (!parent.IsOpen())
      return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LSTATUS st = SplitPath(subKey, parts); st != ERROR_SUCCESS)
      return st;
    // Clears the target before the parent's fields are read below, so parent and target must be
    // different objects. The callers pass a local key for that reason.
    target = RegKey();
    target.fRoot = parent.fRoot;
    if (IsUsersList(parent)) {
      if (parts.empty()) {
        target = parent;
        return ERROR_SUCCESS;
      }
      // Below HKEY_USERS the first part picks the hive file and the others lead into it:
      // "1000\Software" gives the file users/1000 and the single component "Software".
      target.fHive = UsersDir() + "/" + parts.front();
      target.fComponents.assign(parts.begin() + 1, parts.end());
      // fPath keeps the uid because it is meant for messages; fComponents leaves it out because it
      // is relative to the hive's root.
      target.fPath = JoinPath(parts);
      return ERROR_SUCCESS;
    }
    target.fHive = parent.fHive;
    target.fComponents = parent.fComponents;
    target.fComponents.insert(target.fComponents.end(), parts.begin(), parts.end());
    target.fPath = parent.fPath;
    for (const auto& p : parts) {
      if (!target.fPath.empty())
        target.fPath += '\\';
      target.fPath += p;
    }
    return ERROR_SUCCESS;
  }

  // Sets name to the hive's file name, but returns true only under HKEY_USERS, where the caller's
  // path chose that name. The other roots fix it themselves, so the uid rule does not apply to
  // them.
  static bool HiveName(const RegKey& k, std::string& name) {
    size_t slash = k.fHive.rfind('/');
    name = k.fHive.substr(slash + 1);
    return k.fRoot == RegRoot::Users;
  }

  // Loads the hive of an open key and finds the key in it.
  static LSTATUS Load(const RegKey& key, HivePtr& hive, const HiveKey*& found, std::string& detail) {
    if (!key.IsOpen())
      return ERROR_INVALID_HANDLE;
    // The key was open once, so a user hive whose file has since gone is reported as a deleted
    // key, not as a missing file.
    if (key.fRoot == RegRoot::Users && !FileExists(key.fHive))
      return ERROR_KEY_DELETED;
    if (LSTATUS st = reg::ReadHive(key.fHive, hive, detail); st != ERROR_SUCCESS)
      return st;
    // The result points into the loaded tree, so the caller must hold on to hive for as long as it
    // uses found.
    found = reg::FindKey(*hive, key.fComponents);
    return found ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }

  static void SetAccess(RegKey& k, REGSAM access) { k.fAccess = access; }

  static std::string Describe(const RegKey& k) {
    std::string s = RootName(k.fRoot);
    if (!k.fPath.empty())
      s += "\\" + k.fPath;
    return s;
  }
};

namespace {

using KA = RegKeyAccess;

// The users with a hive, as HKEY_USERS lists them.
std::vector<std::string> ListUserHives() {
  // Takes regular files with a uid for a name and passes over anything else in the directory. If
  // the directory cannot be opened, the list is empty.
  std::vector<std::string> names;
  std::string dir = UsersDir();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (!IsUidName(e->d_name))
        continue;
      struct stat st{};
      if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting gives the index of RegEnumKeyEx a steady meaning from call
  // to call.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return reg::CompareNames(a, b) < 0; });
  return names;
}

// Compares with the rights asked for at open time, and wants every requested bit. A key opened
// with KEY_QUERY_VALUE alone is refused for writing before its hive is touched.
LSTATUS NeedAccess(const RegKey& key, REGSAM rights) {
  if (!key.IsOpen())
    return ERROR_INVALID_HANDLE;
  return (key.Access() & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Sizes are checked just for the two fixed-size types; text is stored as given, with or without a
// terminator.
LSTATUS CheckValue(std::string_view name, uint32_t type, size_t size) {
  if (name.size() > kMaxValueNameBytes)
    return ERROR_INVALID_PARAMETER;
  if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8))
    return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Keeps the hive layer's own explanation when there is one, else names the key concerned.
std::string DetailOr(const std::string& detail, const RegKey& key) {
  return detail.empty() ? KA::Describe(key) : detail;
}

// Applies `edit` to the key (which must exist) in its hive.
LSTATUS EditKey(const RegKey& key, const std::function<LSTATUS(HiveKey&, bool&)>& edit) {
  // The key must be open; the callers check that, and the rights they need, before coming here.
  if (KA::IsUsersList(key))
    return Done(ERROR_ACCESS_DENIED, "HKEY_USERS itself holds no values");
  // Without this test a vanished user hive would reach ModifyHive, which RegCreateKeyEx also uses
  // to start a hive that has no file yet.
  if (key.Root() == RegRoot::Users && !FileExists(KA::Hive(key)))
    return Done(ERROR_KEY_DELETED, KA::Describe(key));
  std::string detail;
  const auto& comps = KA::Components(key);
  LSTATUS st = reg::ModifyHive(
      KA::Hive(key),
      [&](HiveKey& root, bool& changed) {
        // Looked up afresh in the tree ModifyHive hands over, since the key may have been removed
        // after it was opened. The edit reports through changed whether it altered anything.
        HiveKey* k = reg::FindKey(root, comps);
        return k ? edit(*k, changed) : ERROR_KEY_DELETED;
      },
      detail);
  return Done(st, DetailOr(detail, key));
}

std::string ValueMismatch(uint32_t actual, const char* expected) {
  return std::string("registry value is ") + RegTypeName(actual) + ", not " + expected;
}

} // namespace

// ---- status texts --------------------------------------------------------

std::string RegStatusText(LSTATUS status) {
  switch (status) {
  case ERROR_SUCCESS: return "The operation completed successfully.";
  case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
  case ERROR_ACCESS_DENIED: return "Access is denied.";
  case ERROR_INVALID_HANDLE: return "The handle is invalid.";
  case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
  case ERROR_MORE_DATA: return "More data is available.";
  case ERROR_NO_MORE_ITEMS: return "No more data is available.";
  case ERROR_CANTREAD: return "The configuration registry key could not be read.";
  case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
  case ERROR_REGISTRY_CORRUPT: return "The registry is corrupted.";
  case ERROR_KEY_DELETED: return "Illegal operation attempted on a registry key that has been marked for deletion.";
  case ERROR_KEY_HAS_CHILDREN: return "The key has subkeys.";
  case ERROR_DATATYPE_MISMATCH: return "The data type of the registry value does not match.";
  }
  return "Registry error " + std::to_string(status) + ".";
}

std::string RegLastErrorDetail() { return tLastDetail; }

const char* RegTypeName(uint32_t type) {
  switch (type) {
  case REG_NONE: return "REG_NONE";
  case REG_SZ: return "REG_SZ";
  case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
  case REG_BINARY: return "REG_BINARY";
  case REG_DWORD: return "REG_DWORD";
  case REG_MULTI_SZ: return "REG_MULTI_SZ";
  case REG_QWORD: return "REG_QWORD";
  }
  // Per thread, so the returned pointer holds until this thread asks for another unlisted type.
  // The longest text, "REG_4294967295", takes 15 bytes with its terminator.
  thread_local char buf[24];
  std::snprintf(buf, sizeof buf, "REG_%u", type);
  return buf;
}

// ---- values ----------------------------------------------------------------

RegValue RegValue::String(std::string_view text) { return {REG_SZ, std::string(text)}; }
// Text is held without a terminating NUL; the buffer form of RegQueryValueEx adds one on the way
// out.
RegValue RegValue::ExpandString(std::string_view text) { return {REG_EXPAND_SZ, std::string(text)}; }

// Each string is followed by a NUL and the list by one more: {"a", "bc"} becomes the 6 bytes a, 0,
// b, c, 0, 0, and an empty list a single 0. Since an empty string reads back as the end of the
// list, the strings should not be empty.
RegValue RegValue::MultiString(const std::vector<std::string>& strings) {
  RegValue v{REG_MULTI_SZ, {}};
  for (const auto& s : strings) {
    v.data += s;
    v.data += '\0';
  }
  v.data += '\0';
  return v;
}

// The data gets its final four bytes first, because PutLE writes into the existing buffer.
RegValue RegValue::Dword(uint32_t value) {
  RegValue v{REG_DWORD, std::string(4, '\0')};
  PutLE(v.data.data(), value);
  return v;
}

RegValue RegValue::Qword(uint64_t value) {
  RegValue v{REG_QWORD, std::string(8, '\0')};
  PutLE(v.data.data(), value);
  return v;
}

RegValue RegValue::Binary(std::string_view bytes) { return {REG_BINARY, std::string(bytes)}; }

// Stops at the first NUL, so data stored with a terminator and data stored without one read the
// same. Throws RegistryError for types other than REG_SZ and REG_EXPAND_SZ.
std::string RegValue::AsString() const {
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    throw RegistryError(ERROR_DATATYPE_MISMATCH, ValueMismatch(type, "REG_SZ"));
  return data.substr(0, data.find('\0'));
}

std::vector<std::string> RegValue::AsMultiString() const {
  if (type != REG_MULTI_SZ)
    throw RegistryError(ERROR_DATATYPE_MISMATCH, ValueMismatch(type, "REG_MULTI_SZ"));
  std::vector<std::string> out;
  size_t pos = 0;
  // An empty string marks the end of the list. Data that lacks the closing NULs is accepted too:
  // the last string then runs to the end of the data.
  while (pos < data.size()) {
    size_t nul = data.find('\0', pos);
    std::string s = data.substr(pos, nul == std::string::npos ? std::string::npos : nul - pos);
    if (s.empty())
      break;
    out.push_back(std::move(s));
    if (nul == std::string::npos)
      break;
    pos = nul + 1;
  }
  return out;
}

// The size is checked along with the type, because a RegValue can be built with any data and GetLE
// needs four bytes to read.
uint32_t RegValue::AsDword() const {
  if (type != REG_DWORD || data.size() != 4)
    throw RegistryError(ERROR_DATATYPE_MISMATCH, ValueMismatch(type, "REG_DWORD"));
  return GetLE<uint32_t>(data.data());
}

uint64_t RegValue::AsQword() const {
  if (type != REG_QWORD || data.size() != 8)
    throw RegistryError(ERROR_DATATYPE_MISMATCH, ValueMismatch(type, "REG_QWORD"));
  return GetLE<uint64_t>(data.data());
}

// Returns a reference into this value, so it must not outlive it.
const std::string& RegValue::AsBinary() const {
  if (type != REG_BINARY)
    throw RegistryError(ERROR_DATATYPE_MISMATCH, ValueMismatch(type, "REG_BINARY"));
  return data;
}

// ---- keys -------------------------------------------------------------------

RegKey::RegKey(RegRoot root) : fRoot(root), fAccess(KEY_ALL_ACCESS) {
  // A root key starts with full rights; whether its hive can really be written is tested when a
  // key below is opened or created. The current user is the effective uid at this moment, and a
  // later change of uid does not move the key. HKEY_USERS gets no hive, which makes it the list.
  switch (root) {
  case RegRoot::LocalMachine: fHive = (RegistryDir() / "machine").string(); break;
  case RegRoot::CurrentUser: fHive = UsersDir() + "/" + std::to_string(::geteuid()); break;
  case RegRoot::Users: break;
  case RegRoot::None: fAccess = 0; break;
  }
}

LSTATUS RegOpenKeyEx(const RegKey& parent, std::string_view subKey, REGSAM access, RegKey& result) {
  // Built in a local and copied to result at the very end, so a failure leaves result as it was,
  // and parent and result may be the same object.
  RegKey target;
  if (LSTATUS st = KA::Resolve(parent, subKey, target); st != ERROR_SUCCESS)
    return Done(st, std::string(subKey));
  KA::SetAccess(target, access);
  if (KA::IsUsersList(target)) {
    result = target;
    return Done(ERROR_SUCCESS);
  }
  // At open time a user without a hive file is simply "not found"; calls on a key that is already
  // open report ERROR_KEY_DELETED for the same state.
  if (target.Root() == RegRoot::Users && !FileExists(KA::Hive(target)))
    return Done(ERROR_FILE_NOT_FOUND, KA::Describe(target));
  HivePtr hive;
  std::string detail;
  if (LSTATUS st = reg::ReadHive(KA::Hive(target), hive, detail); st != ERROR_SUCCESS)
    return Done(st, detail);
  if (!reg::FindKey(*hive, KA::Components(target)))
    return Done(ERROR_FILE_NOT_FOUND, KA::Describe(target));
  // Asking for any modifying right on a hive that cannot be written fails here, not at the first
  // write. Opening for reading still works then.
  if ((access & KEY_MODIFY_RIGHTS) && !reg::CanWriteHive(KA::Hive(target)))
    return Done(ERROR_ACCESS_DENIED, KA::Describe(target) + ": the hive " + KA::Hive(target) + " is not writable");
  result = target;
  return Done(ERROR_SUCCESS);
}

// Tries a plain open first and turns to ModifyHive when the key is not there. The checks in
// between concern creation alone: a uid as hive name, the parent's right to create subkeys, and a
// writable hive.
LSTATUS RegCreateKeyEx(const RegKey& parent, std::string_view subKey, REGSAM access, RegKey& result,
                       RegDisposition* disposition) {
  RegKey target;
  if (LSTATUS st = KA::Resolve(parent, subKey, target); st != ERROR_SUCCESS)
    return Done(st, std::string(subKey));
  if (KA::IsUsersList(target)) {
    KA::SetAccess(target, access);
    result = target;
    if (disposition)
      *disposition = REG_OPENED_EXISTING_KEY;
    return Done(ERROR_SUCCESS);
  }
  // An existing key opens without touching the hive.
  if (LSTATUS st = RegOpenKeyEx(parent, subKey, access, result); st != ERROR_FILE_NOT_FOUND) {
    // Errors other than "not found" go back as they are, with the detail that RegOpenKeyEx has
    // just set.
    if (st == ERROR_SUCCESS && disposition)
      *disposition = REG_OPENED_EXISTING_KEY;
    return st;
  }
  std::string hiveName;
  if (KA::HiveName(target, hiveName) && !IsUidName(hiveName))
    return Done(ERROR_ACCESS_DENIED, "HKEY_USERS holds only user hives named by uid");
  if (NeedAccess(parent, KEY_CREATE_SUB_KEY) != ERROR_SUCCESS)
    return Done(ERROR_ACCESS_DENIED, KA::Describe(parent) + " was not opened for creating subkeys");
  if (!reg::CanWriteHive(KA::Hive(target)))
    return Done(ERROR_ACCESS_DENIED, KA::Describe(target) + ": the hive " + KA::Hive(target) + " is not writable");

  // Has to be taken before ModifyHive runs, as the file may exist afterwards.
  const bool hiveMissing = !FileExists(KA::Hive(target));
  const std::vector<std::string>& comps = KA::Components(target);
  // The part of the path that must already exist: the parent key in the same hive.
  const size_t parentDepth = KA::IsUsersList(parent) ? 0 : KA::Components(parent).size();
  bool createdNew = false;
  std::string detail;
  LSTATUS st = reg::ModifyHive(
      KA::Hive(target),
      [&](HiveKey& root, bool& changed) {
        HiveKey* k = &root;
        for (size_t i = 0; i < comps.size(); ++i) {
          bool created = false;
          // With the parent at "Software" and the subkey "A\B", the depth is 1: "Software" is
          // looked up, "A" and "B" are added where missing. A parent deleted meanwhile gives
          // ERROR_KEY_DELETED and is not quietly brought back.
          if (i < parentDepth) {
            k = k->FindSubkey(comps[i]);
            if (!k)
              return ERROR_KEY_DELETED;
            continue;
          }
          k = &k->AddSubkey(comps[i], created);
          // Overwritten at each level, so it ends up telling about the last key, the one the
          // disposition describes, while changed gathers the news of all levels. If another
          // process made the key after the failed open, the answer is REG_OPENED_EXISTING_KEY.
          createdNew = created;
          changed = changed || created;
        }
        // A hive without a file counts as a change even when no subkey was added, as when "1000"
        // is created directly below HKEY_USERS. In that case the path inside the hive is empty and
        // the root itself is the new key.
        changed = changed || hiveMissing;
        createdNew = createdNew || (comps.empty() && hiveMissing);
        return ERROR_SUCCESS;
      },
      detail);
  if (st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, target));
  KA::SetAccess(target, access);
  result = target;
  if (disposition)
    *disposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return Done(ERROR_SUCCESS);
}

// Closing a key that is already closed fails with ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(RegKey& key) {
  if (!key.IsOpen())
    return Done(ERROR_INVALID_HANDLE);
  key.Close();
  return Done(ERROR_SUCCESS);
}

namespace {

// Shared by RegDeleteKey and RegDeleteTree; tree decides whether a key that still has subkeys may
// go.
LSTATUS DeleteKeyImpl(const RegKey& parent, std::string_view subKey, bool tree) {
  RegKey target;
  if (LSTATUS st = KA::Resolve(parent, subKey, target); st != ERROR_SUCCESS)
    return Done(st, std::string(subKey));
  if (KA::IsUsersList(target) || KA::Components(target).empty())
    return Done(ERROR_ACCESS_DENIED, "a hive's root key cannot be deleted");
  if (target.Root() == RegRoot::Users && !FileExists(KA::Hive(target)))
    return Done(ERROR_FILE_NOT_FOUND, KA::Describe(target));
  // A key is removed through its parent, so the path is split: "Software\A\B" gives the parent
  // "Software\A" and the name "B".
  std::vector<std::string> parentPath = KA::Components(target);
  const std::string name = parentPath.back();
  parentPath.pop_back();
  std::string detail;
  LSTATUS st = reg::ModifyHive(
      KA::Hive(target),
      [&](HiveKey& root, bool& changed) {
        HiveKey* p = reg::FindKey(root, parentPath);
        HiveKey* k = p ? p->FindSubkey(name) : nullptr;
        if (!k)
          return ERROR_FILE_NOT_FOUND;
        // Tested inside the callback, on the same tree the key is then removed from, so the answer
        // fits what is deleted.
        if (!tree && !k->subkeys.empty())
          return ERROR_KEY_HAS_CHILDREN;
        // k must not be used after this call.
        p->RemoveSubkey(name);
        changed = true;
        return ERROR_SUCCESS;
      },
      detail);
  return Done(st, DetailOr(detail, target));
}

} // namespace

LSTATUS RegDeleteKey(const RegKey& parent, std::string_view subKey) {
  std::vector<std::string> parts;
  // A path without parts, such as "" or "\", would mean the parent itself and is refused.
  if (SplitPath(subKey, parts) != ERROR_SUCCESS || parts.empty())
    return Done(ERROR_INVALID_PARAMETER, "no subkey to delete");
  return DeleteKeyImpl(parent, subKey, false);
}

// With a subkey, removes that key and all that lies below it. With an empty path, it empties the
// key itself but leaves it in place, which also works on a hive's root.
LSTATUS RegDeleteTree(const RegKey& key, std::string_view subKey) {
  std::vector<std::string> parts;
  if (SplitPath(subKey, parts) != ERROR_SUCCESS)
    return Done(ERROR_INVALID_PARAMETER, std::string(subKey));
  if (!parts.empty())
    return DeleteKeyImpl(key, subKey, true);
  if (!key.IsOpen())
    return Done(ERROR_INVALID_HANDLE);
  return EditKey(key, [](HiveKey& k, bool& changed) {
    // Must be worked out before the lists are cleared; an already empty key then counts as
    // unchanged.
    changed = !k.subkeys.empty() || !k.values.empty();
    k.subkeys.clear();
    k.values.clear();
    return ERROR_SUCCESS;
  });
}

// The list is cleared first, so after a failure it is empty and holds no names from an earlier
// call. Below HKEY_USERS itself the names are the uids that have a hive.
LSTATUS RegGetSubKeyNames(const RegKey& key, std::vector<std::string>& names) {
  names.clear();
  if (LSTATUS st = NeedAccess(key, KEY_ENUMERATE_SUB_KEYS); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key));
  if (KA::IsUsersList(key)) {
    names = ListUserHives();
    return Done(ERROR_SUCCESS);
  }
  HivePtr hive;
  const HiveKey* k = nullptr;
  std::string detail;
  if (LSTATUS st = KA::Load(key, hive, k, detail); st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, key));
  for (const auto& s : k->subkeys)
    names.push_back(s->name);
  return Done(ERROR_SUCCESS);
}

LSTATUS RegGetValueNames(const RegKey& key, std::vector<std::string>& names) {
  names.clear();
  if (LSTATUS st = NeedAccess(key, KEY_QUERY_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key));
  // HKEY_USERS holds no values, which is an empty list here and not an error.
  if (KA::IsUsersList(key))
    return Done(ERROR_SUCCESS);
  HivePtr hive;
  const HiveKey* k = nullptr;
  std::string detail;
  if (LSTATUS st = KA::Load(key, hive, k, detail); st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, key));
  for (const auto& v : k->values)
    names.push_back(v.name);
  return Done(ERROR_SUCCESS);
}

// Fetches the whole list again for each index, so a caller that deletes or adds subkeys between
// calls sees the later indexes shift. RegGetSubKeyNames gives one consistent list in a single
// call.
LSTATUS RegEnumKeyEx(const RegKey& key, uint32_t index, std::string& name) {
  std::vector<std::string> names;
  if (LSTATUS st = RegGetSubKeyNames(key, names); st != ERROR_SUCCESS)
    return st;
  if (index >= names.size())
    return Done(ERROR_NO_MORE_ITEMS);
  name = names[index];
  return Done(ERROR_SUCCESS);
}

// Values come in the order in which the hive holds them; RegSetValueEx appends new ones at the
// end. value may be null when just the name is wanted.
LSTATUS RegEnumValue(const RegKey& key, uint32_t index, std::string& name, RegValue* value) {
  if (LSTATUS st = NeedAccess(key, KEY_QUERY_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key));
  if (KA::IsUsersList(key))
    return Done(ERROR_NO_MORE_ITEMS);
  HivePtr hive;
  const HiveKey* k = nullptr;
  std::string detail;
  if (LSTATUS st = KA::Load(key, hive, k, detail); st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, key));
  if (index >= k->values.size())
    return Done(ERROR_NO_MORE_ITEMS);
  const HiveValue& v = k->values[index];
  name = v.name;
  if (value)
    *value = RegValue{v.type, v.data};
  return Done(ERROR_SUCCESS);
}

// Lengths are in bytes of the stored form, not in characters, and include no added terminator.
// After a failure the fields keep their fresh defaults.
LSTATUS RegQueryInfoKey(const RegKey& key, RegKeyInfo& info) {
  info = RegKeyInfo();
  if (LSTATUS st = NeedAccess(key, KEY_QUERY_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key));
  if (KA::IsUsersList(key)) {
    for (const auto& n : ListUserHives()) {
      ++info.subKeys;
      info.maxSubKeyLen = std::max<uint32_t>(info.maxSubKeyLen, static_cast<uint32_t>(n.size()));
    }
    return Done(ERROR_SUCCESS);
  }
  HivePtr hive;
  const HiveKey* k = nullptr;
  std::string detail;
  if (LSTATUS st = KA::Load(key, hive, k, detail); st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, key));
  info.subKeys = static_cast<uint32_t>(k->subkeys.size());
  info.values = static_cast<uint32_t>(k->values.size());
  for (const auto& s : k->subkeys)
    info.maxSubKeyLen = std::max<uint32_t>(info.maxSubKeyLen, static_cast<uint32_t>(s->name.size()));
  for (const auto& v : k->values) {
    info.maxValueNameLen = std::max<uint32_t>(info.maxValueNameLen, static_cast<uint32_t>(v.name.size()));
    info.maxValueLen = std::max<uint32_t>(info.maxValueLen, static_cast<uint32_t>(v.data.size()));
  }
  return Done(ERROR_SUCCESS);
}

LSTATUS RegQueryValueEx(const RegKey& key, std::string_view name, RegValue& value) {
  if (LSTATUS st = NeedAccess(key, KEY_QUERY_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key));
  if (KA::IsUsersList(key))
    return Done(ERROR_FILE_NOT_FOUND, std::string(name));
  HivePtr hive;
  const HiveKey* k = nullptr;
  std::string detail;
  if (LSTATUS st = KA::Load(key, hive, k, detail); st != ERROR_SUCCESS)
    return Done(st, DetailOr(detail, key));
  // A missing value gives ERROR_FILE_NOT_FOUND, a missing key ERROR_KEY_DELETED; TryReadValue
  // relies on this difference.
  const HiveValue* v = k->FindValue(name);
  if (!v)
    return Done(ERROR_FILE_NOT_FOUND, KA::Describe(key) + " has no value \"" + std::string(name) + "\"");
  value = RegValue{v->type, v->data};
  return Done(ERROR_SUCCESS);
}

// The buffer form, used in one or two steps: with data null it reports just the type and size,
// then the caller passes a buffer of that size.
LSTATUS RegQueryValueEx(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size) {
  if (data && !size)
    return Done(ERROR_INVALID_PARAMETER, "a data buffer needs a size");
  RegValue value;
  if (LSTATUS st = RegQueryValueEx(key, name, value); st != ERROR_SUCCESS)
    return st;
  if (type)
    *type = value.type;
  std::string bytes = value.data;
  const bool text = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
  // Callers of this form expect terminated text, so "abc" stored as 3 bytes is reported and copied
  // as 4. Data that already ends in NUL gets no second one.
  if (text && (bytes.empty() || bytes.back() != '\0'))
    bytes += '\0';
  if (!size)
    return Done(ERROR_SUCCESS);
  const auto needed = static_cast<uint32_t>(bytes.size());
  // Saved because *size is overwritten next, even on failure. With room for 2 and 4 needed, the
  // caller gets ERROR_MORE_DATA, *size is 4 and the buffer stays untouched.
  const uint32_t room = *size;
  *size = needed;
  if (!data)
    return Done(ERROR_SUCCESS);
  if (room < needed)
    return Done(ERROR_MORE_DATA);
  std::memcpy(data, bytes.data(), bytes.size());
  return Done(ERROR_SUCCESS);
}

LSTATUS RegSetValueEx(const RegKey& key, std::string_view name, const RegValue& value) {
  if (LSTATUS st = NeedAccess(key, KEY_SET_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key) + " was not opened for writing");
  // Comes before EditKey, so a misfit such as a 3-byte REG_DWORD never enters a hive through this
  // function.
  if (LSTATUS st = CheckValue(name, value.type, value.data.size()); st != ERROR_SUCCESS)
    return Done(st, "value \"" + std::string(name) + "\" does not fit its type");
  return EditKey(key, [&](HiveKey& k, bool& changed) {
    if (HiveValue* v = k.FindValue(name)) {
      // Compared before the assignment below; writing the same type and data again counts as no
      // change. The value keeps its place and the spelling of its stored name.
      changed = v->type != value.type || v->data != value.data;
      v->type = value.type;
      v->data = value.data;
    } else {
      k.values.push_back(HiveValue{std::string(name), value.type, value.data});
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueEx(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
  // Null data is allowed with size 0 and stores an empty value, unless the type demands a fixed
  // size.
  if (!data && size)
    return Done(ERROR_INVALID_PARAMETER, "no data");
  return RegSetValueEx(key, name, RegValue{type, std::string(static_cast<const char*>(data), data ? size : 0)});
}

LSTATUS RegDeleteValue(const RegKey& key, std::string_view name) {
  if (LSTATUS st = NeedAccess(key, KEY_SET_VALUE); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key) + " was not opened for writing");
  return EditKey(key, [&](HiveKey& k, bool& changed) {
    for (auto it = k.values.begin(); it != k.values.end(); ++it) {
      if (reg::NamesEqual(it->name, name)) {
        k.values.erase(it);
        changed = true;
        // Leaves at once, because erase invalidates the iterator.
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegNotifyChangeKeyValue(const RegKey& key, bool watchSubtree, uint32_t filter, RegChangeEvent& event) {
  if (LSTATUS st = NeedAccess(key, KEY_NOTIFY); st != ERROR_SUCCESS)
    return Done(st, KA::Describe(key) + " was not opened for notification");
  // Refuses a filter with unknown bits as well as an empty one, which could not report anything.
  if ((filter & ~REG_LEGAL_CHANGE_FILTER) || filter == 0)
    return Done(ERROR_INVALID_PARAMETER, "bad notify filter");
  if (KA::IsUsersList(key))
    return Done(ERROR_INVALID_PARAMETER, "HKEY_USERS itself cannot be watched");
  if (key.Root() == RegRoot::Users && !FileExists(KA::Hive(key)))
    return Done(ERROR_KEY_DELETED, KA::Describe(key));
  std::string detail;
  // Nothing is waited for in this function; it hands the event's state to the hive layer together
  // with the key's place in the hive.
  LSTATUS st = reg::ArmChangeNotification(KA::Hive(key), KA::Components(key), watchSubtree, filter, event.State(), detail);
  return Done(st, DetailOr(detail, key));
}

// ---- throwing conveniences ----------------------------------------------------

namespace {

// Must follow the failed call with no other registry call in between, or the detail would belong
// to that one. A message reads: Cannot open registry key HKEY_LOCAL_MACHINE "Software\X": The
// system cannot find the file specified. (HKEY_LOCAL_MACHINE\Software\X)
[[noreturn]] void Throw(LSTATUS status, const std::string& what) {
  std::string message = what + ": " + RegStatusText(status);
  std::string detail = RegLastErrorDetail();
  if (!detail.empty())
    message += " (" + detail + ")";
  throw RegistryError(status, message);
}

// Turns a status into an exception; on success it returns without building any text. An empty
// name, as for a key's unnamed value, is left out of the message.
void Check(LSTATUS status, const char* op, const RegKey& key, std::string_view name = {}) {
  if (status == ERROR_SUCCESS)
    return;
  std::string what = std::string(op) + " " + KA::Describe(key);
  if (!name.empty())
    what += " \"" + std::string(name) + "\"";
  Throw(status, what);
}

} // namespace

RegKey RegKey::Open(const RegKey& parent, std::string_view subKey, REGSAM access) {
  RegKey key;
  Check(RegOpenKeyEx(parent, subKey, access, key), "Cannot open registry key", parent, subKey);
  return key;
}

RegKey RegKey::Create(const RegKey& parent, std::string_view subKey, REGSAM access, RegDisposition* disposition) {
  RegKey key;
  Check(RegCreateKeyEx(parent, subKey, access, key, disposition), "Cannot create registry key", parent, subKey);
  return key;
}

// Asks for the reading right alone, so it also works on a hive that cannot be written. Just "not
// found" gives false; other failures throw, so that an unreadable hive is not taken for a missing
// key.
bool RegKey::KeyExists(std::string_view subKey) const {
  RegKey key;
  LSTATUS st = RegOpenKeyEx(*this, subKey, KEY_QUERY_VALUE, key);
  if (st == ERROR_FILE_NOT_FOUND)
    return false;
  Check(st, "Cannot open registry key", *this, subKey);
  return true;
}

// Gives nullopt just for a value that does not exist; a deleted key or a missing right throws.
std::optional<RegValue> RegKey::TryReadValue(std::string_view name) const {
  RegValue value;
  LSTATUS st = RegQueryValueEx(*this, name, value);
  if (st == ERROR_FILE_NOT_FOUND)
    return std::nullopt;
  Check(st, "Cannot read registry value of", *this, name);
  return value;
}

bool RegKey::ValueExists(std::string_view name) const { return TryReadValue(name).has_value(); }

// Unlike TryReadValue, this throws for a missing value too.
RegValue RegKey::ReadValue(std::string_view name) const {
  RegValue value;
  Check(RegQueryValueEx(*this, name, value), "Cannot read registry value of", *this, name);
  return value;
}

namespace {
template <typename F>
auto ReadAs(const RegKey& key, std::string_view name, F convert) {
  // Kept outside the try block because ReadValue's own message already names the key and the
  // value; the conversions know neither, so their errors are wrapped below with the status
  // unchanged.
  RegValue v = key.ReadValue(name);
  try {
    return convert(v);
  } catch (const RegistryError& e) {
    throw RegistryError(e.Status(), "Cannot read registry value of " + KA::Describe(key) + " \"" + std::string(name) +
                                        "\": " + e.what());
  }
}
} // namespace

std::string RegKey::ReadString(std::string_view name) const {
  return ReadAs(*this, name, [](const RegValue& v) { return v.AsString(); });
}
std::vector<std::string> RegKey::ReadMultiString(std::string_view name) const {
  return ReadAs(*this, name, [](const RegValue& v) { return v.AsMultiString(); });
}
uint32_t RegKey::ReadDword(std::string_view name) const {
  return ReadAs(*this, name, [](const RegValue& v) { return v.AsDword(); });
}
uint64_t RegKey::ReadQword(std::string_view name) const {
  return ReadAs(*this, name, [](const RegValue& v) { return v.AsQword(); });
}
std::string RegKey::ReadBinary(std::string_view name) const {
  // The lambda returns a copy, although AsBinary gives a reference; the value it refers to ends
  // with ReadAs.
  return ReadAs(*this, name, [](const RegValue& v) { return v.AsBinary(); });
}

// The typed writers below build a RegValue and come through here, so they share its checks and its
// error text.
void RegKey::WriteValue(std::string_view name, const RegValue& value) const {
  Check(RegSetValueEx(*this, name, value), "Cannot write registry value of", *this, name);
}
void RegKey::WriteString(std::string_view name, std::string_view text) const { WriteValue(name, RegValue::String(text)); }
void RegKey::WriteMultiString(std::string_view name, const std::vector<std::string>& strings) const {
  WriteValue(name, RegValue::MultiString(strings));
}
void RegKey::WriteDword(std::string_view name, uint32_t value) const { WriteValue(name, RegValue::Dword(value)); }
void RegKey::WriteQword(std::string_view name, uint64_t value) const { WriteValue(name, RegValue::Qword(value)); }
void RegKey::WriteBinary(std::string_view name, std::string_view bytes) const { WriteValue(name, RegValue::Binary(bytes)); }

void RegKey::DeleteValue(std::string_view name) const {
  LSTATUS st = RegDeleteValue(*this, name);
  // A value that is already gone counts as deleted, so calling this twice does no harm.
  if (st != ERROR_FILE_NOT_FOUND)
    Check(st, "Cannot delete registry value of", *this, name);
}

// Throws on failure, so an empty list really means that there are no subkeys.
std::vector<std::string> RegKey::SubKeyNames() const {
  std::vector<std::string> names;
  Check(RegGetSubKeyNames(*this, names), "Cannot list the subkeys of", *this);
  return names;
}

std::vector<std::string> RegKey::ValueNames() const {
  std::vector<std::string> names;
  Check(RegGetValueNames(*this, names), "Cannot list the values of", *this);
  return names;
}

} // namespace qv::platform
