#pragma once
// A Windows-shaped registry on hive files below RegistryDir():
//   HKEY_LOCAL_MACHINE -> registry/machine
//   HKEY_CURRENT_USER  -> registry/users/<uid of the calling process>
//   HKEY_USERS         -> one subkey per registry/users/<uid> file
// Operations return Windows status codes; RegKey adds throwing conveniences.
// Every change is a whole-hive replacement under an exclusive lock, so
// several processes may write at once and a crash never leaves half a hive.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

using LSTATUS = long;
using REGSAM = uint32_t;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_CANTREAD = 1012;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;
inline constexpr LSTATUS ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr LSTATUS ERROR_DATATYPE_MISMATCH = 1629;

// Access rights, with Windows' numbers so that masks pass through unchanged.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;  // accepted, no effect
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;  // accepted, no effect
inline constexpr REGSAM KEY_DELETE = 0x00010000;
inline constexpr REGSAM KEY_READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_WRITE_DAC = 0x00040000;
inline constexpr REGSAM KEY_WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
// The rights that need a writable hive.
inline constexpr REGSAM KEY_MODIFY_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | KEY_DELETE | KEY_WRITE_DAC | KEY_WRITE_OWNER;

enum RegType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};
const char* RegTypeName(uint32_t type);  // "REG_SZ", ...; "REG_<n>" for others

enum RegDisposition : uint32_t {
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Notify filter flags.
inline constexpr uint32_t REG_NOTIFY_CHANGE_NAME = 0x1;        // subkeys added or removed
inline constexpr uint32_t REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;  // no such changes here
inline constexpr uint32_t REG_NOTIFY_CHANGE_LAST_SET = 0x4;    // values set or deleted
inline constexpr uint32_t REG_NOTIFY_CHANGE_SECURITY = 0x8;    // no such changes here
inline constexpr uint32_t REG_LEGAL_CHANGE_FILTER = 0xF;

// Text of a status code ("The system cannot find the file specified.").
std::string RegStatusText(LSTATUS status);
// Details of the last failure on this thread (file, line of a damaged hive,
// system error), empty after a success.
std::string RegLastErrorDetail();

class RegistryError : public std::runtime_error {
public:
  RegistryError(LSTATUS status, const std::string& message)
      : std::runtime_error(message), fStatus(status) {}
  LSTATUS Status() const { return fStatus; }

private:
  LSTATUS fStatus;
};

// A value as stored. `data` holds:
//   REG_SZ, REG_EXPAND_SZ  UTF-8 text (a terminating NUL is optional)
//   REG_MULTI_SZ           UTF-8 strings, each followed by NUL, then one more NUL
//   REG_DWORD / REG_QWORD  4 / 8 bytes, little-endian
//   REG_BINARY, others     the bytes
struct RegValue {
  uint32_t type = REG_NONE;
  std::string data;

  static RegValue String(std::string_view text);
  static RegValue ExpandString(std::string_view text);
  static RegValue MultiString(const std::vector<std::string>& strings);
  static RegValue Dword(uint32_t value);
  static RegValue Qword(uint64_t value);
  static RegValue Binary(std::string_view bytes);

  // Typed reads throw RegistryError(ERROR_DATATYPE_MISMATCH) on another type.
  std::string AsString() const;                   // REG_SZ or REG_EXPAND_SZ, up to the first NUL
  std::vector<std::string> AsMultiString() const; // up to the first empty string
  uint32_t AsDword() const;
  uint64_t AsQword() const;
  const std::string& AsBinary() const;            // REG_BINARY

  bool operator==(const RegValue&) const = default;
};

enum class RegRoot : uint8_t { None, LocalMachine, CurrentUser, Users };
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
inline constexpr RegRoot HKEY_USERS = RegRoot::Users;

struct RegKeyInfo {
  uint32_t subKeys = 0;
  uint32_t maxSubKeyLen = 0;    // bytes
  uint32_t values = 0;
  uint32_t maxValueNameLen = 0; // bytes
  uint32_t maxValueLen = 0;     // bytes of data
};

// An open key: which hive, the path inside it and the access it was opened
// with. Copyable; a closed key (default) answers ERROR_INVALID_HANDLE. A key
// removed by anyone after it was opened answers ERROR_KEY_DELETED.
class RegKey {
public:
  RegKey() = default;
  RegKey(RegRoot root);  // a predefined key (implicit, like HKEY constants), all access

  bool IsOpen() const { return fRoot != RegRoot::None; }
  RegRoot Root() const { return fRoot; }
  const std::string& Path() const { return fPath; }  // below the root, '\' separated
  REGSAM Access() const { return fAccess; }
  void Close() { *this = RegKey(); }

  // Throwing forms of the operations below.
  static RegKey Open(const RegKey& parent, std::string_view subKey, REGSAM access = KEY_READ);
  static RegKey Create(const RegKey& parent, std::string_view subKey, REGSAM access = KEY_ALL_ACCESS,
                       RegDisposition* disposition = nullptr);
  bool KeyExists(std::string_view subKey) const;
  bool ValueExists(std::string_view name) const;
  RegValue ReadValue(std::string_view name) const;
  std::optional<RegValue> TryReadValue(std::string_view name) const;  // nullopt when missing
  std::string ReadString(std::string_view name) const;
  std::vector<std::string> ReadMultiString(std::string_view name) const;
  uint32_t ReadDword(std::string_view name) const;
  uint64_t ReadQword(std::string_view name) const;
  std::string ReadBinary(std::string_view name) const;
  void WriteValue(std::string_view name, const RegValue& value) const;
  void WriteString(std::string_view name, std::string_view text) const;
  void WriteMultiString(std::string_view name, const std::vector<std::string>& strings) const;
  void WriteDword(std::string_view name, uint32_t value) const;
  void WriteQword(std::string_view name, uint64_t value) const;
  void WriteBinary(std::string_view name, std::string_view bytes) const;
  void DeleteValue(std::string_view name) const;  // a missing value is not an error
  std::vector<std::string> SubKeyNames() const;
  std::vector<std::string> ValueNames() const;

private:
  friend struct RegKeyAccess;
  RegRoot fRoot = RegRoot::None;
  std::string fHive;                    // hive file; empty for the HKEY_USERS list itself
  std::vector<std::string> fComponents; // path inside the hive
  std::string fPath;
  REGSAM fAccess = 0;
};

LSTATUS RegOpenKeyEx(const RegKey& parent, std::string_view subKey, REGSAM access, RegKey& result);
LSTATUS RegCreateKeyEx(const RegKey& parent, std::string_view subKey, REGSAM access, RegKey& result,
                       RegDisposition* disposition = nullptr);
LSTATUS RegCloseKey(RegKey& key);
// Removes a key without subkeys (ERROR_KEY_HAS_CHILDREN otherwise).
LSTATUS RegDeleteKey(const RegKey& parent, std::string_view subKey);
// Removes a key and everything below it; an empty subKey removes the
// subkeys and values of `key` itself.
LSTATUS RegDeleteTree(const RegKey& key, std::string_view subKey);

LSTATUS RegEnumKeyEx(const RegKey& key, uint32_t index, std::string& name);
LSTATUS RegEnumValue(const RegKey& key, uint32_t index, std::string& name, RegValue* value = nullptr);
LSTATUS RegGetSubKeyNames(const RegKey& key, std::vector<std::string>& names);
LSTATUS RegGetValueNames(const RegKey& key, std::vector<std::string>& names);
LSTATUS RegQueryInfoKey(const RegKey& key, RegKeyInfo& info);

LSTATUS RegQueryValueEx(const RegKey& key, std::string_view name, RegValue& value);
// Buffer form: copies the data (strings get a terminating NUL) when it fits,
// else ERROR_MORE_DATA; *size becomes the bytes needed. data may be null to
// ask for the size.
LSTATUS RegQueryValueEx(const RegKey& key, std::string_view name, uint32_t* type, void* data,
                        uint32_t* size);
LSTATUS RegSetValueEx(const RegKey& key, std::string_view name, const RegValue& value);
LSTATUS RegSetValueEx(const RegKey& key, std::string_view name, uint32_t type, const void* data,
                      uint32_t size);
LSTATUS RegDeleteValue(const RegKey& key, std::string_view name);

namespace detail { struct ChangeEventState; }

// The event a change notification signals: auto-reset, pollable through Fd().
class RegChangeEvent {
public:
  RegChangeEvent();
  ~RegChangeEvent();  // cancels the notifications armed on it
  RegChangeEvent(const RegChangeEvent&) = delete;
  RegChangeEvent& operator=(const RegChangeEvent&) = delete;

  int Fd() const;  // readable while signalled
  // Waits until signalled and resets; false on time-out.
  bool Wait(std::chrono::milliseconds timeout);
  void Set();
  void Reset();

  std::shared_ptr<detail::ChangeEventState> State() const { return fState; }

private:
  std::shared_ptr<detail::ChangeEventState> fState;
};

// Arms one notification: `event` is signalled once when, after this call,
// the key (its subtree when watchSubtree) changes as `filter` selects, or the
// key is deleted. Call again after each signal to keep watching: re-arming
// the same event on the same key compares with the content it reported, so
// changes made between the report and the re-arming are reported at once.
// Needs a key opened with KEY_NOTIFY.
LSTATUS RegNotifyChangeKeyValue(const RegKey& key, bool watchSubtree, uint32_t filter,
                                RegChangeEvent& event);

} // namespace qv::platform
