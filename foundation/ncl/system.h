#pragma once
// TSystemUtils: who the running program is, where its files live, and a few
// file helpers. Each program states its own name, fallback version and
// product folder once (QV_PROGRAM_IDENTITY in its main source); a program
// that states nothing is known by its executable's file name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TProgramIdentity {
  std::string Name;             // "Lettermill"
  std::string FallbackVersion;  // "3.0"
  std::string ProductFolder;    // Windows-style relative: "Quorvane\\Lettermill\\3.0"
};

// Facts of the machine that error reports describe.
struct TSystemFacts {
  uint64_t DiskTotal = 0;   // the file system holding "/"
  uint64_t DiskFree = 0;    // bytes available to the caller there
  int64_t UpTimeSeconds = 0;
  std::string SystemLocale; // the machine's default locale ("en_US.UTF-8")
  std::string UserLocale;   // the caller's message locale
  struct Monitor {
    bool Primary = false;
    int PixelsPerInch = 0;  // 0 when the display does not tell
  };
  std::vector<Monitor> Monitors;
};

class TSystemUtils {
public:
  TSystemUtils() = delete;

  static void SetProgramIdentity(TProgramIdentity aIdentity);

  static std::string AppName();
  // The program file: /proc/self/exe resolved, or where the kernel reports a
  // path that does not lead to the program (a chroot inside another mount
  // namespace), the name it was started by (AT_EXECFN, then argv[0]).
  static std::string AppFileName();
  // The first of aReported and then aOtherNames that leads to the same file
  // as aFile does (made absolute and canonical), else aReported.
  static std::string PathOfSameFile(const std::string& aFile, const std::string& aReported,
                                    const std::vector<std::string>& aOtherNames);
  static std::string AppPath();           // its folder, with trailing '/'
  static std::string AppVersion();        // "%d.%d.%d.%d"
  static std::string AppNameVersion();    // "%s %d.%d", or "%s %d" when minor is 0
  // Reads the version record compiled into one of the suite's program files.
  static bool GetFileVersionEx(const std::string& aFileName, uint32_t& aMajor, uint32_t& aMinor, uint32_t& aRelease,
                               uint32_t& aBuild);
  static std::string ModuleFileName();    // the shared library this code lives in, else the program
  static std::string ModuleHash();        // MD5 of ModuleFileName's bytes, lower-case hex; empty when unreadable
  static std::chrono::system_clock::time_point LinkerTimestamp();  // when this build was made

  static std::string GetValidFileName(std::string_view aFileName);
  static bool GetAppResourceFolder(const std::string& aFolder, std::string& aPath);

  static std::string GetPublicPath();           // common application data, trailing '/'
  static std::string GetUserAppDataFolder();    // trailing '/'
  static std::string GetProductDataFolder();    // trailing '/'
  static std::string GetSettingsFolder() { return GetProductDataFolder(); }
  static bool GetDataPath(const std::string& aFolder, const std::string& aFileName, bool aMustExist,
                          std::string& aPath);
  static bool GetBestDataPath(const std::string& aFolder, const std::string& aFileName, std::string& aPath);

  static std::string FontsFolderEx();           // no trailing '/', empty on failure
  static std::string FontsFolderPath(const std::string& aFileName);
  static std::string IncludeFontsFolder(const std::string& aValue);
  static std::string ExcludeFontsFolder(const std::string& aValue);
  static bool IsFontsFolder(const std::string& aFolder);
  static std::string PersonalFontsFolder();

  // Sibling programs of the suite, installed beside the running one; empty when absent.
  static std::string GetGlyphwardenExeFileName();
  static std::string GetRunecarverExeFileName();

  static std::string ExtractFileNameFromURL(const std::string& aURL);
  // Hands a file to the desktop's opener (xdg-open), never through a shell.
  static bool LaunchFile(const std::string& aFilePath);
  // The user manual of the program's folder ("<AppName>.pdf"), and opening
  // it with its associated program; false when it is missing or did not open.
  static std::string UserManualPDF();
  static bool OpenUserManualPDF();

  static TSystemFacts SystemFacts();
  // The English name of a locale's language ("English"), else its language code.
  static std::string LocaleLanguageName(const std::string& aLocale);
  // The program's command-line parameters, without the program itself.
  static std::vector<std::string> CommandLineParams();
  static bool DebuggerAttached();

  // Date-times as OLE automation dates: days since 1899-12-30, the time as fraction.
  static int64_t NowUnixTime();
  static double UnixTimeToLocalDateTime(int64_t aSeconds);
  static double UnixSecondsToDateTime(int64_t aSeconds);
  static int64_t DateTimeToUnixTime(double aDateTime);
};

namespace detail {
struct TProgramIdentityRegistration {
  explicit TProgramIdentityRegistration(const char* aName, const char* aFallbackVersion, const char* aProductFolder) {
    TSystemUtils::SetProgramIdentity({aName, aFallbackVersion, aProductFolder});
  }
};
} // namespace detail

} // namespace qv

// Put once in a program's main source.
#define QV_PROGRAM_IDENTITY(name, fallbackVersion, productFolder)                                    \
  static const ::qv::detail::TProgramIdentityRegistration qvProgramIdentityRegistration_{name, fallbackVersion, \
                                                                                         productFolder}
