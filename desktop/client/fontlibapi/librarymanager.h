#pragma once
// Checks of a folder before it becomes a library folder: whether it exists
// and what kind of drive holds it, in the drive type numbers the service
// and the dialogs share. The kind comes from the mount table: the mount
// that holds the path decides by its file system.
#include <cstdint>
#include <string_view>

namespace qv::desktop {

enum TDriveType : std::uint32_t {
  dtUnknown = 0,    // nothing to test (an empty path)
  dtNoRootDir = 1,  // the path does not exist
  dtRemovable = 2,
  dtFixed = 3,
  dtRemote = 4,     // network file systems
  dtCDRom = 5,      // iso9660, udf
  dtRamDisk = 6,    // tmpfs, ramfs
};

// A symbolic link counts as the folder it points to.
bool LibraryFolderExists(std::string_view aPath);
// Blanks and control characters at both ends are ignored.
std::uint32_t GetDriveTypeEx(std::string_view aPath);

} // namespace qv::desktop
