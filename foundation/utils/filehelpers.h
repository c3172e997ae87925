#pragma once
// File-system routines shared by the locators, the resource manager, the
// vault and the font operations. Paths use "/" as separator; a network share
// is named "//server/share/...".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A file name split into its parts.
struct TPathInfo {
  std::string Name;       // file name without extension
  std::string Extension;  // with its leading dot, or empty
  std::string Path;       // folder with its trailing separator
  std::string FullName;   // file name with extension

  // From a full file name; trailing blanks and control characters removed.
  static TPathInfo FromPath(std::string_view aPath);
  // From a folder as given and a file name (trailing blanks removed).
  static TPathInfo FromPath(std::string_view aPath, std::string_view aFileName);
  // FullName with ASCII letters in upper case.
  std::string FullNameUpperCase() const;
};

struct TFileInformation {
  int64_t Size = 0;
  // Seconds since 1970-01-01 00:00 UTC; 0 for a time before 1970. Creation
  // is the birth time where the file system records one, else the last write.
  int64_t Created = 0;
  int64_t Modified = 0;
};

// Windows drive types, as the callers compare them.
enum TDriveType : int {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Root first: "/" or "//server/share", then each folder, then the last name
// (a trailing separator adds no part). A path without such a root is one
// part, without its trailing separator. Returns the number of parts.
int32_t SplitPathComponents(std::string_view aPath, std::vector<std::string>& aList);

// Size and times of a file or folder (symbolic links followed); false, with
// a logged warning, when it cannot be read.
bool ReadFileInformation(const std::string& aFileName, TFileInformation& aInfo);

// Trimmed, without " * / : < > ? \ | ~, trimmed again; "file" when empty.
std::string SanitizeFileName(std::string_view aText);

// The name itself when free, else name(n).ext with the first free n from 1.
std::string UniqueFileName(const std::string& aFileName);
// aFolder + each name, with the same "(n)" before both extensions until
// neither exists: for a font file and its companion file.
void UniqueFileNamePair(const std::string& aFolder, const std::string& aFileName1, const std::string& aFileName2,
                        std::string& aResult1, std::string& aResult2);

// Moves the files (or folders) in aFrom to aTo: into aTo when it is a folder
// or when several are moved (the folder is then made), else onto the name
// aTo. An existing target is replaced only without aConfirm, since there is
// nobody to ask. Across file systems the data is copied, then removed.
// aWindow, aAllowUndo, aShowErrors and aShowProgress have no effect here.
bool ShellFileOperation(void* aWindow, const std::vector<std::string>& aFrom, const std::string& aTo,
                        bool aAllowUndo, bool aConfirm, bool aShowErrors, bool aShowProgress);

// The drive type of the file system that holds the path: 0 for a blank
// path; network shares and network file systems are remote; a path whose
// folders cannot be reached (a dead network mount) has no root.
int GetDriveTypeEx(std::string_view aPath);
// The same, logged.
int GetDriveTypeLogged(std::string_view aPath);
// The share form of a path on a mounted network share, else the absolute path.
std::string ExpandUNCFileName(std::string_view aPath);
bool IsRemovableDrive(std::string_view aPath);
bool IsNetworkPath(std::string_view aPath);

namespace detail {
struct TMountEntry {
  std::string MountPoint;
  std::string FsType;
  std::string Source;
};
// The mount that holds an absolute, resolved path, from mountinfo text.
bool FindMount(std::string_view aMountInfo, std::string_view aPath, TMountEntry& aEntry);
int DriveTypeOfFileSystem(std::string_view aFsType);
} // namespace detail

} // namespace qv
