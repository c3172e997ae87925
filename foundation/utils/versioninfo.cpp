/*
 * Fills a version record from the four numbers the system reports for a file and from the file's
 * path. The numbers are fetched first, so a failure returns before aInfo is touched. Texts with no
 * source here, such as CompanyName, keep what the caller had in them.
 */
#include "foundation/utils/versioninfo.h"

#include "foundation/ncl/system.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"

#include <filesystem>

namespace qv {

namespace {

// Windows' fixed-info constants for an application file on NT.
constexpr uint32_t kVftApp = 1;
constexpr uint32_t kVosNtWindows32 = 0x00040004;
constexpr uint32_t kVsFfiFileFlagsMask = 0x3F;

} // namespace

bool GetFileVersionStrings(const std::string& aFilePath, TVersionInfo& aInfo) {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  if (!TSystemUtils::GetFileVersionEx(aFilePath, major, minor, release, build))
    return false;
  TVersionRec v{};
  // Each part keeps only its low 16 bits, so 65537 would become 1.
  v.Major = static_cast<uint16_t>(major);
  v.Minor = static_cast<uint16_t>(minor);
  v.Release = static_cast<uint16_t>(release);
  v.Build = static_cast<uint16_t>(build);
  aInfo.FileVersionEx = v;
  aInfo.ProductVersionEx = v;
  aInfo.FileVersion = Utf8ToUtf16(VersionRecToString(v));
  aInfo.ProductVersion = aInfo.FileVersion;
  aInfo.FileType = kVftApp;
  aInfo.FileSubType = 0;
  aInfo.FileOS = kVosNtWindows32;
  aInfo.FileFlagsMask = kVsFfiFileFlagsMask;
  aInfo.FileFlags = 0;
  aInfo.FileFlagsEx = TFileFlagsEx{};
  // For "/opt/tool.bin" the names are "tool.bin" and "tool"; stem drops only the last extension.
  const std::filesystem::path path(aFilePath);
  aInfo.OriginalFilename = Utf8ToUtf16(path.filename().string());
  aInfo.InternalName = Utf8ToUtf16(path.stem().string());
  return true;
}

std::string VersionRecToString(const TVersionRec& aVersion) {
  return SafeFormat("%u.%u.%u.%u", {aVersion.Major, aVersion.Minor, aVersion.Release, aVersion.Build});
}

} // namespace qv
