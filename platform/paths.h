#pragma once
// Where machine-wide and per-user state lives. Everything is below one root
// so that tests and demos run side by side with a real installation.
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace qv::platform {

// The Windows known folders and object namespaces the suite relies on.
enum class MachineFolder {
  CommonAppData,  // ProgramData
  Registry,       // registry hives
  Runtime,        // pipes, mutexes, service state, session folders
  Fonts,          // the system fonts folder
};

// QUORVANE_ROOT when set and not empty.
bool HasMachineRoot();
std::filesystem::path MachineRootDir();

// The folder for one of the machine folders (not created).
std::filesystem::path MachineFolderPath(MachineFolder folder);

std::filesystem::path CommonAppDataDir();
std::filesystem::path RegistryDir();
std::filesystem::path RuntimeDir();
std::filesystem::path FontsDir();

// Per-user folders (Windows AppData and LocalAppData) of the calling user.
std::filesystem::path UserAppDataDir();
std::filesystem::path UserLocalAppDataDir();
// The home folder of the calling user.
std::filesystem::path UserHomeDir();

// A sub-folder of the run-time folder ("pipe", "mutex", "services", ...),
// created with the given mode when missing.
std::filesystem::path RuntimeSubDir(const std::string& name, mode_t mode = 01777);

// A sub-folder of "run/private", the part of the run-time folder that only
// the calling user (the service's: root in a system installation) can
// create, open or list: both folders are 0700 and must belong to the caller.
// Throws std::filesystem::filesystem_error (permission denied) when another
// user made either of them or one is not a real folder.
std::filesystem::path PrivateRuntimeSubDir(const std::string& name);

// Opens for reading and writing (creating when missing and asked to) a file
// that only the caller may open: mode 0600, never through a symbolic link,
// refused (EACCES) when it is not a regular file of the caller's. For lock
// files nobody else must be able to hold. -1 with errno set on failure.
int OpenOwnLockFile(const std::filesystem::path& file, bool create = true);

// Creates a folder and its parents; folders it makes get `mode` (umask aside
// for the leaf, which is chmod-ed so that shared folders really are shared).
// Throws std::filesystem::filesystem_error on failure.
void EnsureDir(const std::filesystem::path& dir, mode_t mode = 0755);

// Windows-style relative path ("Quorvane Lettermill\\data\\") to a native one.
std::filesystem::path FromWindowsRelative(const std::string& relative);

} // namespace qv::platform
