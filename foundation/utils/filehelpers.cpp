/*
 * Splits paths, finds free file names, moves files and classifies the drive a path lies on. Drive
 * questions share one route: the path is made absolute, reduced to its nearest existing part,
 * matched against the process's mount table, and typed by the device's removable flag or the file
 * system's name; statfs serves when no mount matches. ExpandUNCFileName uses the same mount lookup
 * to turn a local path into its share name. No state is kept between calls, so the mount table is
 * read anew for each lookup.
 */
#include "foundation/utils/filehelpers.h"

#include "foundation/utils/exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The cast matters for UTF-8: where char is signed, bytes from 0x80 up are negative and would
// count as blanks, so a name ending in "é" would lose that letter. Control characters do count as
// blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  return s;
}

// The extension of a file name as the runtime finds it: from the last dot.
std::string_view ExtensionOf(std::string_view aFullName) {
  // A leading dot counts too: ".profile" is all extension with an empty Name, while "a.tar.gz" has
  // the extension ".gz".
  const size_t dot = aFullName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : aFullName.substr(dot);
}

// lstat does not follow links, so a link whose target is gone still counts as a taken name.
bool Exists(const std::string& aPath) {
  struct stat st;
  return ::lstat(aPath.c_str(), &st) == 0;
}

int64_t NotBefore1970(int64_t aSeconds) { return aSeconds < 0 ? 0 : aSeconds; }

// "//server..." names a share; "///x" is just "/x".
bool IsShareName(std::string_view aPath) { return aPath.size() > 2 && aPath.substr(0, 2) == "//" && aPath[2] != '/'; }

} // namespace

// --- TPathInfo -------------------------------------------------------------

TPathInfo TPathInfo::FromPath(std::string_view aPath) {
  // "/tmp/a.txt" gives Path "/tmp/", FullName "a.txt", Name "a" and Extension ".txt". Path keeps
  // its slash, so Path and FullName join directly; a path ending in a slash has an empty FullName.
  const std::string_view path = TrimRight(aPath);
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  TPathInfo info;
  info.Path = std::string(path.substr(0, nameStart));
  info.FullName = std::string(path.substr(nameStart));
  info.Extension = std::string(ExtensionOf(info.FullName));
  info.Name = info.FullName.substr(0, info.FullName.size() - info.Extension.size());
  return info;
}

TPathInfo TPathInfo::FromPath(std::string_view aPath, std::string_view aFileName) {
  TPathInfo info;
  info.Path = std::string(aPath);
  info.FullName = std::string(TrimRight(aFileName));
  info.Extension = std::string(ExtensionOf(info.FullName));
  info.Name = info.FullName.substr(0, info.FullName.size() - info.Extension.size());
  return info;
}

std::string TPathInfo::FullNameUpperCase() const {
  std::string upper = FullName;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// --- Paths -----------------------------------------------------------------

int32_t SplitPathComponents(std::string_view aPath, std::vector<std::string>& aList) {
  // The root comes first: "//srv/share/a//b" gives "//srv/share", "a" and "b" and returns 3.
  // Without a root to split off, as in "a/b/" or a bare "//srv/share", the whole path is one
  // component, less its trailing slashes; an empty path gives one empty component.
  aList.clear();
  size_t rest = std::string_view::npos;
  if (IsShareName(aPath)) {
    // "//server/share" followed by a separator.
    const size_t server = aPath.find('/', 2);
    const size_t share = server == std::string_view::npos ? server : aPath.find('/', server + 1);
    if (share != std::string_view::npos && share > server + 1) {
      aList.emplace_back(aPath.substr(0, share));
      rest = share + 1;
    }
  } else if (!aPath.empty() && aPath[0] == '/') {
    aList.emplace_back("/");
    rest = 1;
  }
  if (rest == std::string_view::npos) {
    std::string_view whole = aPath;
    while (whole.size() > 1 && whole.back() == '/')
      whole.remove_suffix(1);
    aList.emplace_back(whole);
    return 1;
  }
  for (size_t pos = rest; pos < aPath.size();) {
    size_t next = aPath.find('/', pos);
    if (next == std::string_view::npos)
      next = aPath.size();
    if (next > pos)
      aList.emplace_back(aPath.substr(pos, next - pos));
    pos = next + 1;
  }
  return static_cast<int32_t>(aList.size());
}

bool ReadFileInformation(const std::string& aFileName, TFileInformation& aInfo) {
  struct statx sx;
  if (::statx(AT_FDCWD, aFileName.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    TObjectEx::LogWarning("Failed to get file info for: %s : %s", {aFileName, std::strerror(errno)});
    return false;
  }
  aInfo.Size = static_cast<int64_t>(sx.stx_size);
  aInfo.Modified = NotBefore1970(sx.stx_mtime.tv_sec);
  // The mask tells whether the file system supplied a creation time; the modification time stands
  // in when it did not.
  aInfo.Created = (sx.stx_mask & STATX_BTIME) ? NotBefore1970(sx.stx_btime.tv_sec) : aInfo.Modified;
  return true;
}

std::string SanitizeFileName(std::string_view aText) {
  std::string clean;
  for (char c : Trim(aText))
    if (!std::strchr("\"*/:<>?\\|~", c) || c == '\0')
      clean += c;
  // Removing characters can bare new blanks: "? a ?" becomes " a " and needs this second trim. A
  // text with nothing left, such as "*?", becomes "file".
  clean = std::string(Trim(clean));
  return clean.empty() ? "file" : clean;
}

std::string UniqueFileName(const std::string& aFileName) {
  if (!Exists(aFileName))
    return aFileName;
  const TPathInfo info = TPathInfo::FromPath(aFileName);
  for (uint64_t n = 1;; ++n) {
    std::string candidate = info.Path + info.Name + "(" + std::to_string(n) + ")" + info.Extension;
    if (!Exists(candidate))
      return candidate;
  }
}

void UniqueFileNamePair(const std::string& aFolder, const std::string& aFileName1, const std::string& aFileName2,
                        std::string& aResult1, std::string& aResult2) {
  std::string folder = aFolder;
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  const TPathInfo one = TPathInfo::FromPath(folder, aFileName1);
  const TPathInfo two = TPathInfo::FromPath(folder, aFileName2);
  aResult1 = folder + one.FullName;
  aResult2 = folder + two.FullName;
  // Both names get the same number, even when only one is taken, so the two stay a pair. Each try
  // starts from the original Name, so marks do not pile up.
  for (uint64_t n = 1; Exists(aResult1) || Exists(aResult2); ++n) {
    const std::string mark = "(" + std::to_string(n) + ")";
    aResult1 = folder + one.Name + mark + one.Extension;
    aResult2 = folder + two.Name + mark + two.Extension;
  }
}

// Moves the sources to aTo; the unnamed parameters have no effect, and aConfirm refuses existing
// targets instead of asking. A failed source does not stop the others, but makes the result false.
bool ShellFileOperation(void*, const std::vector<std::string>& aFrom, const std::string& aTo, bool, bool aConfirm,
                        bool, bool) {
  if (aFrom.empty() || aTo.empty())
    return false;
  std::error_code ec;
  const bool intoFolder = fs::is_directory(aTo, ec) || aFrom.size() > 1;
  if (intoFolder) {
    fs::create_directories(aTo, ec);
    if (!fs::is_directory(aTo, ec))
      return false;
  }
  bool ok = true;
  for (const std::string& source : aFrom) {
    const fs::path from(source);
    const fs::path to = intoFolder ? fs::path(aTo) / from.filename() : fs::path(aTo);
    if (!fs::exists(fs::symlink_status(from, ec))) {
      ok = false;
      continue;
    }
    if (fs::exists(fs::symlink_status(to, ec))) {
      // rename() succeeds without doing anything when both names are links to one file, so that
      // case is refused beforehand.
      if (aConfirm || fs::equivalent(from, to, ec)) {
        ok = false;
        continue;
      }
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
      continue;
    if (errno != EXDEV) {
      ok = false;
      continue;
    }
    // The target is cleared first because fs::copy, given no overwrite option, treats an existing
    // file as an error. The source is deleted only if the copy reported none.
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || fs::remove_all(from, ec) == static_cast<std::uintmax_t>(-1) || ec)
      ok = false;
  }
  return ok;
}

// --- Drives ----------------------------------------------------------------

namespace detail {

namespace {
// Mount points in mountinfo escape blanks, tabs, newlines and backslashes
// as octal.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. The first digit stops at 3 because octal 377 is
    // the largest value a byte holds.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Contains(std::string_view aPath, std::string_view aMountPoint) {
  // The root needs its own case: the test below looks for a slash after the mount point, which
  // "/home" does not have after "/". That test keeps "/mnt/ab" from counting as inside "/mnt/a".
  if (aMountPoint == "/")
    return true;
  return aPath.substr(0, aMountPoint.size()) == aMountPoint &&
         (aPath.size() == aMountPoint.size() || aPath[aMountPoint.size()] == '/');
}
} // namespace

bool FindMount(std::string_view aMountInfo, std::string_view aPath, TMountEntry& aEntry) {
  bool found = false;
  size_t best = 0;
  std::istringstream lines{std::string(aMountInfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;)
      f.push_back(field);
    // The number of fields before the lone "-" varies, so type and source are found by their
    // distance from it.
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-")
      ++dash;
    if (f.size() < 5 || dash < 6 || dash + 2 >= f.size())
      continue;
    // The longest mount point wins: "/mnt/data/x" lies in both "/" and "/mnt/data" and gets the
    // latter.
    const std::string mountPoint = Unescape(f[4]);
    // Later mounts stack over earlier ones at the same place.
    if (Contains(aPath, mountPoint) && mountPoint.size() >= best) {
      best = mountPoint.size();
      aEntry = {mountPoint, f[dash + 1], Unescape(f[dash + 2])};
      found = true;
    }
  }
  return found;
}

int DriveTypeOfFileSystem(std::string_view aFsType) {
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph",
                                        "glusterfs", "lustre", "davfs", "fuse.sshfs", "sshfs", "fuse.gvfsd-fuse",
                                        "fuse.rclone", "fuse.davfs2", "fuse.s3fs", "fuse.glusterfs", "fuse.cephfs"};
  for (const char* name : kRemote)
    if (aFsType == name)
      return DRIVE_REMOTE;
  if (aFsType == "iso9660" || aFsType == "udf")
    return DRIVE_CDROM;
  if (aFsType == "tmpfs" || aFsType == "ramfs")
    return DRIVE_RAMDISK;
  return DRIVE_FIXED;
}

} // namespace detail

namespace {

std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file system's own type when mountinfo is not available.
int DriveTypeOfMagic(long aMagic) {
  // Where f_type is a signed 32-bit number, a value such as 0xFF534D42 arrives negative; the mask
  // drops the extended sign bits so that it still matches.
  switch (static_cast<unsigned long>(aMagic) & 0xFFFFFFFFul) {
  case 0x6969: case 0x517B: case 0xFF534D42: case 0xFE534D42: case 0x564C: case 0x5346414F: case 0x01021997:
    return DRIVE_REMOTE;
  case 0x9660: case 0x15013346:
    return DRIVE_CDROM;
  case 0x01021994: case 0x858458F6:
    return DRIVE_RAMDISK;
  default:
    return DRIVE_FIXED;
  }
}

// A block device the kernel marks removable (a partition asks its disk).
bool IsRemovableDevice(const std::string& aSource) {
  if (aSource.rfind("/dev/", 0) != 0)
    return false;
  std::error_code ec;
  const fs::path device = fs::canonical(aSource, ec);
  if (ec)
    return false;
  const fs::path block = fs::path("/sys/class/block") / device.filename();
  // The entry in /sys/class/block is itself a link, so ".." followed by the kernel leads from a
  // partition such as sdb1 to its disk sdb. Normalising the path as text would break this. The
  // first flag that can be read decides.
  for (const fs::path& flag : {block / "removable", block / ".." / "removable"}) {
    std::ifstream in(flag);
    int removable = 0;
    if (in >> removable)
      return removable == 1;
  }
  return false;
}

// The nearest existing folder of a path; empty when a folder on the way
// cannot be reached at all (a dead network mount, for example).
std::string NearestExisting(fs::path aPath) {
  for (;;) {
    struct stat st;
    if (::stat(aPath.c_str(), &st) == 0) {
      std::error_code ec;
      // Links are resolved because mount points are compared as text, and a link may lead onto
      // another mount.
      const fs::path real = fs::canonical(aPath, ec);
      return ec ? aPath.string() : real.string();
    }
    if (errno != ENOENT && errno != ENOTDIR)
      return {};
    // At the root parent_path returns the root again, so the loop has to end here.
    if (!aPath.has_relative_path())
      return {};
    aPath = aPath.parent_path();
  }
}

} // namespace

int GetDriveTypeEx(std::string_view aPath) {
  const std::string_view path = Trim(aPath);
  if (path.empty())
    return DRIVE_UNKNOWN;
  if (IsShareName(path))
    return DRIVE_REMOTE;
  std::error_code ec;
  const std::string existing = NearestExisting(fs::absolute(fs::path(std::string(path)), ec).lexically_normal());
  if (existing.empty())
    return DRIVE_NO_ROOT_DIR;
  detail::TMountEntry mount;
  if (detail::FindMount(ReadMountInfo(), existing, mount)) {
    // The device is asked first, as a memory stick's file system, vfat for example, would count as
    // fixed.
    if (IsRemovableDevice(mount.Source))
      return DRIVE_REMOVABLE;
    return detail::DriveTypeOfFileSystem(mount.FsType);
  }
  struct statfs sf;
  if (::statfs(existing.c_str(), &sf) != 0)
    return DRIVE_NO_ROOT_DIR;
  return DriveTypeOfMagic(static_cast<long>(sf.f_type));
}

std::string ExpandUNCFileName(std::string_view aPath) {
  const std::string path(Trim(aPath));
  if (path.empty() || IsShareName(path))
    return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  const std::string existing = NearestExisting(absolute);
  detail::TMountEntry mount;
  // With "//srv/share" mounted at "/mnt/s", "/mnt/s/a.txt" becomes "//srv/share/a.txt". Sources of
  // another form, such as NFS's "host:/dir", leave the absolute path.
  if (!existing.empty() && detail::FindMount(ReadMountInfo(), existing, mount) &&
      mount.Source.rfind("//", 0) == 0 && detail::DriveTypeOfFileSystem(mount.FsType) == DRIVE_REMOTE) {
    const std::string text = absolute.string();
    // The mount was found for the path with its links resolved, but this text still has them. A
    // path that reaches the mount through a link may not begin with the mount point, and then the
    // absolute path is returned.
    if (text.rfind(mount.MountPoint, 0) == 0) {
      std::string rest = text.substr(mount.MountPoint == "/" ? 0 : mount.MountPoint.size());
      return mount.Source + (rest.empty() || rest[0] == '/' ? rest : "/" + rest);
    }
  }
  return absolute.string();
}

int GetDriveTypeLogged(std::string_view aPath) {
  if (Trim(aPath).empty())
    return DRIVE_UNKNOWN;
  const int type = GetDriveTypeEx(aPath);
  TObjectEx::LogWarning("GetDriveTypeEx for: %s : %d", {aPath, type});
  TObjectEx::LogWarning("ExpandUNCFileName for: %s : %s", {aPath, ExpandUNCFileName(aPath)});
  return type;
}

bool IsRemovableDrive(std::string_view aPath) {
  const int type = GetDriveTypeLogged(aPath);
  return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

bool IsNetworkPath(std::string_view aPath) {
  if (IsShareName(aPath))
    return true;
  const int type = GetDriveTypeLogged(aPath);
  // A path that cannot be reached, such as one on a dead network mount, comes back as
  // DRIVE_NO_ROOT_DIR and is treated as a network path; a blank one gives DRIVE_UNKNOWN and is
  // not.
  return type == DRIVE_REMOTE || type == DRIVE_NO_ROOT_DIR;
}

} // namespace qv
