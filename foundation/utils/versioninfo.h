#pragma once
// A program file's version information. On this platform a file's version is
// the record compiled into each of the suite's programs and libraries (see
// TSystemUtils::GetFileVersionEx); there is no string table, so the texts are
// derived from the numbers and the file's own name.
#include <cstdint>
#include <string>

namespace qv {

union TVersionRec {
  struct {
    uint16_t Major;
    uint16_t Minor;
    uint16_t Release;
    uint16_t Build;
  };
  uint64_t Version;  // Major in the lowest word
};
static_assert(sizeof(TVersionRec) == 8);

struct TFileFlagsEx {
  bool Debug = false;
  bool Patched = false;
  bool PreRelease = false;
  bool PrivateBuild = false;
  bool SpecialBuild = false;
};

struct TVersionInfo {
  uint32_t FileType = 0;
  uint32_t FileSubType = 0;
  uint32_t FileFlagsMask = 0;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  std::u16string Comments;
  std::u16string CompanyName;
  std::u16string FileDescription;
  std::u16string FileVersion;
  std::u16string InternalName;
  std::u16string LegalCopyright;
  std::u16string LegalTrademakrs;  // the "LegalTrademarks" entry
  std::u16string OriginalFilename;
  std::u16string PrivateBuild;
  std::u16string ProductName;
  std::u16string ProductVersion;
  std::u16string SpecialBuild;
  TFileFlagsEx FileFlagsEx;
  TVersionRec FileVersionEx{};
  TVersionRec ProductVersionEx{};
};

// False, with the record left as it was, when the file carries no version
// record. Otherwise fills both versions (the suite versions its files and
// its product alike), their texts, OriginalFilename (the file name) and
// InternalName (the file name without extension), and answers true.
bool GetFileVersionStrings(const std::string& aFilePath, TVersionInfo& aInfo);

// "%u.%u.%u.%u" of Major, Minor, Release, Build.
std::string VersionRecToString(const TVersionRec& aVersion);

} // namespace qv
