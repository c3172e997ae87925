#pragma once
// The registry's storage: one hive is one text file. This header is the
// inside of the registry; callers use platform/registry.h.
//
// File layout (version 1), one record per line:
//   QVREG 1 <generation>
//   [Software\Quorvane\Lettermill]          a key, full path inside the hive ("[]" = the hive's root)
//   "DataPath"=sz:"/var/lib/quorvane"       a value of the key above
//   "Count"=dword:0000002a  "Big"=qword:<16 hex>  "Raw"=hex:00ff  "Odd"=hex(9):..
//   "List"=multi_sz:"T\0a.pfm\0a.pfb\0\0"  "Path"=expand_sz:"%HOME%\x0a"
//   end
// Strings are quoted with \\ \" \n \r \t \0 and \xHH escapes for other control
// bytes, so any bytes survive; key names may hold any byte but '\' and control
// characters. The generation grows by one with every write; the final "end"
// line tells a complete file from a cut one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::detail {
struct ChangeEventState;
}

namespace qv::platform::reg {

// Key and value names compare without regard to case (ASCII, Latin-1,
// Greek and Cyrillic letters) and keep the case they were created with.
int CompareNames(std::string_view a, std::string_view b);
inline bool NamesEqual(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

struct HiveValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

struct HiveKey {
  std::string name;
  std::vector<HiveValue> values;                  // in the order they were added
  std::vector<std::unique_ptr<HiveKey>> subkeys;  // sorted by CompareNames

  HiveKey* FindSubkey(std::string_view n) const;
  HiveValue* FindValue(std::string_view n);
  const HiveValue* FindValue(std::string_view n) const;
  // Returns the existing subkey or a new one (created = true).
  HiveKey& AddSubkey(std::string_view n, bool& created);
  bool RemoveSubkey(std::string_view n);
  std::unique_ptr<HiveKey> Clone() const;
};

// The key at `path` below `root`, or nullptr.
const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& path);
HiveKey* FindKey(HiveKey& root, const std::vector<std::string>& path);

std::string SerializeHive(const HiveKey& root, uint64_t generation);

struct ParseResult {
  std::unique_ptr<HiveKey> root;
  uint64_t generation = 0;
  std::string error;  // empty when the text was a sound hive
};
ParseResult ParseHive(std::string_view text);

// A canonical text of what a change notification with `filter` watches on the
// key at `path` (and below it when `subtree`); "" when the key is missing.
std::string WatchSnapshot(const HiveKey& root, const std::vector<std::string>& path, bool subtree,
                          uint32_t filter);

using HivePtr = std::shared_ptr<const HiveKey>;

// Reads a hive file under a shared lock, through a per-process cache. A
// missing file is an empty hive. Returns a registry status code and, on
// failure, a description in `detail`.
long ReadHive(const std::string& file, HivePtr& out, std::string& detail);

// Read-modify-write of a hive under an exclusive lock: the current file is
// read inside the lock, `change` edits a copy (setting `changed` when there
// is something to write), and the whole hive replaces the file through a
// temporary file and rename. `change` returns a status; anything but success
// leaves the file alone.
using HiveChange = std::function<long(HiveKey& root, bool& changed)>;
long ModifyHive(const std::string& file, const HiveChange& change, std::string& detail);

// Whether this process may replace the hive file (it need not exist yet).
bool CanWriteHive(const std::string& file);

// Arms a change notification on the key at `path` (see RegNotifyChangeKeyValue).
long ArmChangeNotification(const std::string& hive, const std::vector<std::string>& path, bool subtree,
                           uint32_t filter, const std::shared_ptr<detail::ChangeEventState>& event,
                           std::string& detail);

} // namespace qv::platform::reg
