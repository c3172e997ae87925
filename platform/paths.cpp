/*
 * Works out the folders that hold the program's state and creates some of them with fixed
 * permissions. One environment variable, QUORVANE_ROOT, moves the machine-wide folders and the
 * per-user data folders below a single root; without it the system folders and the user's XDG
 * folders apply. The variables are read anew at each call and nothing is cached. Most functions
 * only compute a path, while RuntimeSubDir and PrivateRuntimeSubDir also create folders and report
 * failure by exception; OpenOwnLockFile reports it through errno.
 */
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A relative value counts as unset, as the XDG rules demand: "data" leads to the fallback below
// the home folder, "/data" is taken as it stands.
fs::path XdgDir(const char* var, const char* fallbackBelowHome) {
  std::string v = Env(var);
  if (!v.empty() && v.front() == '/')
    return v;
  return UserHomeDir() / fallbackBelowHome;
}

fs::path UserDataBase() { return XdgDir("XDG_DATA_HOME", ".local/share") / "quorvane"; }

} // namespace

bool HasMachineRoot() { return !Env("QUORVANE_ROOT").empty(); }

fs::path MachineRootDir() { return fs::path(Env("QUORVANE_ROOT")); }

fs::path UserHomeDir() {
  std::string home = Env("HOME");
  if (!home.empty())
    return home;
  // Uses the effective user, as the ownership checks below do. The passwd record belongs to the C
  // library and is not freed; its folder is copied into the returned path.
  if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/";
}

fs::path MachineFolderPath(MachineFolder folder) {
  if (HasMachineRoot()) {
    fs::path root = MachineRootDir();
    switch (folder) {
    case MachineFolder::CommonAppData: return root / "ProgramData";
    case MachineFolder::Registry: return root / "registry";
    case MachineFolder::Runtime: return root / "run";
    case MachineFolder::Fonts: return root / "fonts";
    }
  } else {
    // Every program of every user meets the one installation root runs.
    switch (folder) {
    case MachineFolder::CommonAppData: return "/var/lib/quorvane";
    case MachineFolder::Registry: return "/var/lib/quorvane/registry";
    case MachineFolder::Runtime: return "/run/quorvane";
    case MachineFolder::Fonts: return "/usr/local/share/fonts";
    }
  }
  return {};
}

fs::path CommonAppDataDir() { return MachineFolderPath(MachineFolder::CommonAppData); }
fs::path RegistryDir() { return MachineFolderPath(MachineFolder::Registry); }
fs::path RuntimeDir() { return MachineFolderPath(MachineFolder::Runtime); }
fs::path FontsDir() { return MachineFolderPath(MachineFolder::Fonts); }

fs::path UserAppDataDir() {
  if (HasMachineRoot())
    return MachineRootDir() / "users" / std::to_string(::geteuid()) / "AppData" / "Roaming";
  return XdgDir("XDG_CONFIG_HOME", ".config") / "quorvane";
}

fs::path UserLocalAppDataDir() {
  if (HasMachineRoot())
    return MachineRootDir() / "users" / std::to_string(::geteuid()) / "AppData" / "Local";
  return UserDataBase() / "local";
}

void EnsureDir(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec))
    return;
  // Missing parents get 0755 whatever the leaf's mode is. The recursion ends at an existing
  // folder, at the root, whose parent is itself, or at the first part of a relative path, whose
  // parent is empty.
  if (dir.has_parent_path() && dir.parent_path() != dir)
    EnsureDir(dir.parent_path(), 0755);
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Another process may have made the folder since the test above; its mode is then left alone.
    if (errno == EEXIST && fs::is_directory(dir, ec))
      return;
    throw fs::filesystem_error("EnsureDir", dir, std::error_code(errno, std::generic_category()));
  }
  ::chmod(dir.c_str(), mode);
}

fs::path RuntimeSubDir(const std::string& name, mode_t mode) {
  fs::path dir = RuntimeDir() / name;
  EnsureDir(dir, mode);
  return dir;
}

namespace {

// A folder of the caller's only: made 0700 when missing, checked when not.
void EnsurePrivateDir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("PrivateRuntimeSubDir", dir, std::error_code(errno, std::generic_category()));
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0)
    throw fs::filesystem_error("PrivateRuntimeSubDir", dir, std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw fs::filesystem_error("PrivateRuntimeSubDir", dir, std::make_error_code(std::errc::permission_denied));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    throw fs::filesystem_error("PrivateRuntimeSubDir", dir, std::error_code(errno, std::generic_category()));
}

} // namespace

fs::path PrivateRuntimeSubDir(const std::string& name) {
  const fs::path run = RuntimeDir();
  EnsureDir(run, 0755);
  EnsurePrivateDir(run / "private");
  EnsurePrivateDir(run / "private" / name);
  return run / "private" / name;
}

int OpenOwnLockFile(const fs::path& file, bool create) {
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0)
    return -1;
  struct stat st{};
  // Checking the open descriptor rather than the path ties the answer to the very file that gets
  // returned.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if ((st.st_mode & 07777) != 0600)
    ::fchmod(fd, 0600);
  return fd;
}

fs::path FromWindowsRelative(const std::string& relative) {
  fs::path out;
  std::string part;
  for (char c : relative) {
    if (c == '\\' || c == '/') {
      if (!part.empty())
        out /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty())
    out /= part;
  return out;
}

} // namespace qv::platform
