/*
 * Reads the distribution's os-release file and the kernel's figures once, in the constructor, and
 * keeps them in fields that ToIni later writes without gathering again. ReadOsRelease turns the
 * file into a map of unquoted values, and ValueOr picks a value or its fallback, so an unreadable
 * file and an empty value end in the same defaults. A static registration makes the class known to
 * the factory under the key "os".
 */
#include "desktop/client/sysinfo/os.h"

#include "desktop/client/helpers/inifiles.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/inifiles.h"
#include "platform/sysinfo.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace qv::desktop {

namespace {

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t'))
    aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t'))
    aText.remove_suffix(1);
  return aText;
}

// A value as the shell would read it: in double quotes a backslash keeps the
// next of $ " \ ` as it stands, in single quotes nothing is special; a quote
// without its partner keeps the rest as written.
std::string UnquoteValue(std::string_view aValue) {
  // Without an opening quote nothing is unescaped: backslashes and later quotes stay in the value.
  if (aValue.empty() || (aValue.front() != '"' && aValue.front() != '\''))
    return std::string(aValue);
  const char quote = aValue.front();
  std::string value;
  for (std::size_t i = 1; i < aValue.size(); ++i) {
    const char c = aValue[i];
    // The closing quote ends the value, and whatever follows it on the line is dropped.
    if (c == quote)
      return value;
    // In double quotes a\$b becomes a$b, while a\nb keeps its backslash because n is not in the
    // set. The bound on i keeps a backslash at the very end from reading past the text.
    if (quote == '"' && c == '\\' && i + 1 < aValue.size() && std::string_view("$\"\\`").find(aValue[i + 1]) != std::string_view::npos)
      value += aValue[++i];
    else
      value += c;
  }
  return std::string(aValue);
}

// A key with an empty value counts as missing, so VERSION_ID="" also falls back.
std::string ValueOr(const std::map<std::string, std::string>& aValues, const char* aKey, std::string_view aDefault) {
  const auto found = aValues.find(aKey);
  return found != aValues.end() && !found->second.empty() ? found->second : std::string(aDefault);
}

// A build identifier that is a plain decimal number within 32 bits; 0 otherwise.
std::uint32_t BuildNumberOf(std::string_view aBuildId) {
  // 4294967295 has ten digits, so longer text cannot fit unless it is padded with zeros; the limit
  // also keeps the 64-bit sum from overflowing.
  if (aBuildId.empty() || aBuildId.size() > 10)
    return 0;
  std::uint64_t number = 0;
  for (const char c : aBuildId) {
    if (c < '0' || c > '9')
      return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967296 passes the length test and gives 0 here.
  return number <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(number) : 0;
}

bool Is64BitMachine(std::string_view aMachine) {
  return aMachine == "s390x" || (aMachine.size() >= 2 && aMachine.substr(aMachine.size() - 2) == "64");
}

// "dd-mm-yy" of a date-time (days since 1899-12-30).
std::string FormatShortDate(double aDateTime) {
  using namespace std::chrono;
  // Floor drops the time of day. A date-time of 0 gives day -25569, which is 30 December 1899 and
  // is written as 30-12-99.
  const auto day = static_cast<int>(std::floor(aDateTime)) - 25569;  // 1970-01-01
  const year_month_day date{sys_days{days{day}}};
  const int year = static_cast<int>(date.year()) % 100;
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), year < 0 ? year + 100 : year);
  return text;
}

const char* ArchitectureName(int aArchitecture) {
  switch (aArchitecture) {
    case 32: return "x86";
    case 64: return "x64";
    default: return "N/A";
  }
}

} // namespace

// Constant initialization means the record is complete before the registration below, which runs
// at start-up, hands out its address.
constinit const TSystemInfoModuleClass TSysInfoOS::Class{"TSysInfoOS", &CreateSystemInfoModule<TSysInfoOS>};

namespace {
// The module is known to the factory while its unit is loaded.
const TSystemInfoFactory::TUnitRegistration gSysInfoOSUnit{{"os", &TSysInfoOS::Class}};
} // namespace

std::map<std::string, std::string> TSysInfoOS::ReadOsRelease(const std::filesystem::path& aFile) {
  std::map<std::string, std::string> values;
  std::ifstream in(aFile, std::ios::binary);
  if (!in)
    return values;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A carriage return ends a line as well, so no value carries one into
  // the report, where it would start a line of its own.
  std::size_t start = 0;
  // The last line needs no line end: end is then the text's size, and start moves one past it,
  // which stops the loop. The empty line between a carriage return and its line feed is skipped
  // below.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line = TrimBlanks(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#')
      continue;
    // Only the first equals sign splits the line, so a value may contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
      continue;
    // As the shell that sources the file: a later assignment wins.
    values[std::string(TrimBlanks(line.substr(0, equals)))] = UnquoteValue(TrimBlanks(line.substr(equals + 1)));
  }
  return values;
}

TSysInfoOS::TSysInfoOS(const TSysInfoOSSources& aSources) {
  std::map<std::string, std::string> release;
  if (!aSources.OsRelease.empty()) {
    release = ReadOsRelease(aSources.OsRelease);
  } else {
    // The error code overload reports a failed check as false instead of throwing, and the second
    // path is then read. A path given by the caller has no such fallback.
    std::error_code ec;
    release = ReadOsRelease(std::filesystem::exists("/etc/os-release", ec) ? "/etc/os-release"
                                                                            : "/usr/lib/os-release");
  }
  fManufacturer = ValueOr(release, "NAME", "Linux");
  // BUILD_ID can serve twice: with BUILD_ID=20240101 and no VERSION_ID, it is both the major name
  // and the build number.
  fMajorName = ValueOr(release, "VERSION_ID", ValueOr(release, "BUILD_ID", "Unknown"));
  fMinorName = ValueOr(release, "VARIANT", ValueOr(release, "VERSION_CODENAME", ""));
  fBuildNumber = BuildNumberOf(ValueOr(release, "BUILD_ID", ""));

  const platform::KernelInfo kernel = platform::GetKernelInfo();
  fServicePack = kernel.Release.empty() ? "(default)" : kernel.Release;
  fBuildInfo = kernel.Version.empty() ? "N/A" : kernel.Version;
  fArchitecture = Is64BitMachine(kernel.Machine) ? 64 : 32;

  // A birth time of 0 means not known and leaves the date at its initial 0.
  if (const std::int64_t born = platform::FileBirthTime(aSources.InstallRoot); born != 0)
    fInstallDate = TSystemUtils::UnixSecondsToDateTime(born);
}

std::string TSysInfoOS::ComposeFullName() const { return fManufacturer + " " + fMajorName + " " + fMinorName; }

void TSysInfoOS::ToIni(TMemIniFile& aIniFile) const {
  constexpr const char* kSection = "os";
  aIniFile.WriteString(kSection, "class", "linux");
  aIniFile.WriteString(kSection, "manufacturer", fManufacturer);
  aIniFile.WriteString(kSection, "majorname", fMajorName);
  aIniFile.WriteString(kSection, "minorname", fMinorName);
  aIniFile.WriteString(kSection, "servicepack", fServicePack);
  // The build number uses all 32 bits unsigned, so values above 2147483647 need the 64-bit write.
  WriteInt64(aIniFile, kSection, "build", fBuildNumber);
  aIniFile.WriteString(kSection, "buildinfo", fBuildInfo);
  aIniFile.WriteString(kSection, "fullname", ComposeFullName());
  aIniFile.WriteString(kSection, "architecture", ArchitectureName(fArchitecture));
  aIniFile.WriteString(kSection, "installdate", FormatShortDate(fInstallDate));
}

} // namespace qv::desktop
