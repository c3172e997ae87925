#pragma once
// Where the files of one stored resource lie, as the vault index records it.
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct TVaultEntryFile {
  int32_t ArchiveIndex = 0;  // 0-based container number
  uint32_t Offset = 0;       // of the data in the container
  uint32_t FileSize = 0;
  std::string Available;     // "2": deleted
  bool Deleted() const { return Available == "2"; }
};

using TVaultEntryFiles = std::vector<TVaultEntryFile>;

struct TVaultEntryInfo {
  int32_t VaultId = 0;
  TVaultEntryFiles fFiles;
};

} // namespace qv
