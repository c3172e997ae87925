/*
 * Tests whether a folder exists and classifies the drive beneath it. GetDriveTypeEx trims and
 * resolves the path, scans the process's mount table for the mount that holds it, and hands that
 * mount's file system type to TypeOfFileSystem. Neither check keeps state between calls.
 */
#include "desktop/client/fontlibapi/librarymanager.h"

#include "foundation/rtl/sysutils.h"

#include <mntent.h>

#include <array>
#include <filesystem>
#include <string>

namespace qv::desktop {

namespace {

// Compares whole names, case-sensitively; a type in none of the lists, such as ext4, counts as
// dtFixed.
std::uint32_t TypeOfFileSystem(const std::string& aType) {
  static constexpr std::array<std::string_view, 12> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs",
                                                               "afs", "9p", "fuse.sshfs", "davfs", "ceph", "glusterfs"};
  for (std::string_view remote : kRemote)
    if (aType == remote)
      return dtRemote;
  if (aType == "iso9660" || aType == "udf")
    return dtCDRom;
  if (aType == "tmpfs" || aType == "ramfs")
    return dtRamDisk;
  return dtFixed;
}

} // namespace

bool LibraryFolderExists(std::string_view aPath) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(aPath), error);
}

std::uint32_t GetDriveTypeEx(std::string_view aPath) {
  const std::string_view trimmed = Trim(aPath);
  if (trimmed.empty())
    return dtUnknown;
  std::error_code error;
  // Links and relative parts must be resolved before comparing with absolute mount points; any
  // failure here ends as dtNoRootDir.
  const std::filesystem::path path = std::filesystem::canonical(std::filesystem::path(trimmed), error);
  if (error)
    return dtNoRootDir;
  // The longest mount point that holds the path; later mounts over the
  // same point win.
  FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (table == nullptr)
    return dtFixed;
  const std::string text = path.string();
  std::size_t best = 0;
  std::string type;
  mntent entry{};
  std::array<char, 4096> buffer{};
  while (::getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
    const std::string dir = entry.mnt_dir;
    // The slash test stops /mnt/a from claiming /mnt/ab, where character 6 is b; the root needs
    // its own case because its name already ends in the slash.
    const bool holds = dir == "/" || text == dir || (text.starts_with(dir) && text[dir.size()] == '/');
    if (holds && dir.size() >= best) {
      best = dir.size();
      type = entry.mnt_type;
    }
  }
  ::endmntent(table);
  return type.empty() ? dtFixed : TypeOfFileSystem(type);
}

} // namespace qv::desktop
