#pragma once
// The system information module "os": the operating system the program runs
// on, from the distribution's os-release file and the kernel's uname.
//
// | field          | from                                                  |
// |----------------|-------------------------------------------------------|
// | manufacturer   | NAME ("Linux" when missing)                           |
// | major name     | VERSION_ID, else BUILD_ID ("Unknown" when missing)    |
// | minor name     | VARIANT (the edition), else VERSION_CODENAME          |
// | service pack   | the kernel's release ("(default)" when empty)         |
// | build number   | BUILD_ID when it is a number, else 0                  |
// | build info     | the kernel's version text ("N/A" when empty)          |
// | architecture   | 64 for a 64-bit machine, else 32                      |
// | install date   | the birth time of the root folder, 0 when not known   |
#include "desktop/client/sysinfo.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace qv::desktop {

// Where the module looks; tests name files of their own.
struct TSysInfoOSSources {
  // Empty: "/etc/os-release", else "/usr/lib/os-release".
  std::filesystem::path OsRelease;
  // The folder whose birth time is the installation's date.
  std::filesystem::path InstallRoot = "/";
};

class TSysInfoOS final : public TSystemInfoModule {
  QV_OBJECT(TSysInfoOS, ESystemInfoException)

public:
  static const TSystemInfoModuleClass Class;

  // Gathers everything at once.
  TSysInfoOS() : TSysInfoOS(TSysInfoOSSources{}) {}
  explicit TSysInfoOS(const TSysInfoOSSources& aSources);

  // Section "os".
  void ToIni(TMemIniFile& aIniFile) const override;

  // Manufacturer, a blank, major name, a blank, minor name.
  std::string ComposeFullName() const;

  int Architecture() const { return fArchitecture; }
  std::uint32_t BuildNumber() const { return fBuildNumber; }
  const std::string& BuildInfo() const { return fBuildInfo; }
  const std::string& MajorName() const { return fMajorName; }
  const std::string& Manufacturer() const { return fManufacturer; }
  const std::string& MinorName() const { return fMinorName; }
  const std::string& ServicePack() const { return fServicePack; }
  // Days since 30 December 1899 (UTC), 0 when not known.
  double InstallDate() const { return fInstallDate; }

  // The assignments of an os-release file, quotes and escapes removed;
  // empty when the file cannot be read.
  static std::map<std::string, std::string> ReadOsRelease(const std::filesystem::path& aFile);

private:
  int fArchitecture = 32;
  std::uint32_t fBuildNumber = 0;
  std::string fBuildInfo, fMajorName = "Unknown", fManufacturer, fMinorName, fServicePack;
  double fInstallDate = 0;
};

} // namespace qv::desktop
