/*
 * Answers questions about the running program and its machine: name, version, own file, data and
 * font folders, disk, locales, displays and date-times. Results build on one another: AppFileName
 * gives AppPath, and the registered identity gives the product folder on which settings and data
 * paths rest. The identity is shared state behind a mutex; it should be registered before names or
 * data paths are asked for, because a default made from the executable's name serves until then.
 * The version is a text record compiled into the binary, read by the same parser from memory or
 * from another program's file.
 */
#include "foundation/ncl/system.h"

#include "foundation/buildinfo.h"
#include "foundation/rtl/exception.h"
#include "platform/paths.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

// The version record of this build, kept in the binary so that the version of
// any of the suite's program files can be read back from its bytes.
extern "C" {
// The attribute makes the compiler emit the array even if it folds the reads below into constants.
// GetFileVersionEx searches for these bytes, so the text must keep the form prefix, four dotted
// numbers, NUL.
[[gnu::used]] const char qvFileVersionRecord[] = "QV-FILE-VERSION:" QV_VERSION_RECORD;
}

namespace qv {

namespace {

// Must equal the start of the record above: its length is the offset at which the version numbers
// are parsed.
constexpr std::string_view kVersionPrefix = "QV-FILE-VERSION:";

// The lock guards both the flag and the identity; the flag tells a registered identity from one
// never stated.
struct IdentityStore {
  std::mutex lock;
  bool set = false;
  TProgramIdentity identity;
};

// A function-local static, because QV_PROGRAM_IDENTITY registers from a static initialiser in
// another source file, which may run before the globals of this one are constructed.
IdentityStore& Identity() {
  static IdentityStore s;
  return s;
}

// Returns a copy, so callers hold no reference into the guarded store. The default is built anew
// on each call and not stored, so a later registration still takes effect. AppFileName runs here
// under the lock, which is not recursive; it must therefore not come to depend on the identity.
TProgramIdentity CurrentIdentity() {
  IdentityStore& s = Identity();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.set)
    return s.identity;
  TProgramIdentity id;
  id.Name = fs::path(TSystemUtils::AppFileName()).filename().string();
  id.FallbackVersion = std::to_string(QV_VERSION_MAJOR) + "." + std::to_string(QV_VERSION_MINOR);
  id.ProductFolder = "Quorvane\\" + id.Name + "\\" + id.FallbackVersion;
  return id;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/')
    path += '/';
  return path;
}

// Strips every byte up to the space, so tabs, line ends and other control characters go too. The
// unsigned cast keeps UTF-8 bytes from 0x80 up from counting as negative and being stripped.
std::string Trim(std::string_view text, bool left, bool right) {
  size_t b = 0, e = text.size();
  if (left)
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
      ++b;
  if (right)
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
      --e;
  return std::string(text.substr(b, e - b));
}

// Works byte by byte; the unsigned char parameter matters because std::tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Parses "a.b.c.d" at the start of `text`; the record ends at a NUL.
bool ParseVersion(std::string_view text, std::array<uint32_t, 4>& parts) {
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
      return false;
    uint64_t v = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      v = v * 10 + static_cast<unsigned>(text[pos] - '0');
      // Checked after every digit, so a long run of digits is refused before the 64-bit value
      // could overflow. The largest part accepted is 65535.
      if (v > 0xFFFF)
        return false;
      ++pos;
    }
    parts[i] = static_cast<uint32_t>(v);
    if (i < 3) {
      if (pos >= text.size() || text[pos] != '.')
        return false;
      ++pos;
    }
  }
  // Requiring the NUL refuses a record cut off at the end of the text, where the last number might
  // be missing digits.
  return pos < text.size() && text[pos] == '\0';
}

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of 0. A file that cannot be opened gives an empty string.
std::string ReadFileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of `key` in a shell-style assignment file ("LANG=de_DE.UTF-8").
std::string AssignedValue(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line, true, true);
    // The name must start the trimmed line, so "#LANG=..." and "export LANG=..." do not match. The
    // first match wins.
    if (t.rfind(key + "=", 0) != 0)
      continue;
    std::string v = t.substr(key.size() + 1);
    // Quotes are dropped just when the same kind stands at both ends; the length check keeps a
    // lone quote from matching itself.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// An unset variable and an empty one give the same result, which lets SystemFacts move on to the
// next variable in both cases.
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Pixels per inch of a display from its EDID: the preferred mode's width over
// the screen's width in centimetres.
int EdidPixelsPerInch(const std::string& edid) {
  // 128 bytes is the EDID base block; a shorter or empty read means that the display told nothing,
  // reported as 0.
  if (edid.size() < 128)
    return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(edid[i]); };
  unsigned widthCm = b(21);
  // The width in pixels has 12 bits: the low eight in byte 56, the high four in the upper half of
  // byte 58. With 0x80 and 0x70 this is 0x80 | 0x700 = 1920; on a screen 53 cm wide the result is
  // 1920 * 2.54 / 53, rounded to 92.
  unsigned hActive = b(56) | ((b(58) & 0xF0u) << 4);
  if (widthCm == 0 || hActive == 0)
    return 0;
  return static_cast<int>(std::lround(hActive * 2.54 / widthCm));
}

// Carries the search through the untyped data pointer of dl_iterate_phdr. The index counts the
// modules passed so far, and found stays -1 when none holds the address.
struct ModuleLookup {
  const void* address;
  int index = 0;
  int found = -1;
  std::string name;
};

} // namespace

void TSystemUtils::SetProgramIdentity(TProgramIdentity aIdentity) {
  IdentityStore& s = Identity();
  std::lock_guard<std::mutex> guard(s.lock);
  s.identity = std::move(aIdentity);
  s.set = true;
}

std::string TSystemUtils::AppName() { return CurrentIdentity().Name; }

std::string TSystemUtils::PathOfSameFile(const std::string& aFile, const std::string& aReported,
                                         const std::vector<std::string>& aOtherNames) {
  // Following aFile to its target works for /proc/self/exe even when the path text in that link
  // leads nowhere from this process's root.
  struct stat target {};
  if (::stat(aFile.c_str(), &target) != 0)
    return aReported;
  // Two names lead to the same file when device and inode agree, whatever their spelling or links.
  // The path is filled in just for a match.
  const auto leads = [&](const std::string& aName, std::string& aPath) {
    struct stat st {};
    if (aName.empty() || ::stat(aName.c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino)
      return false;
    std::error_code ec;
    fs::path path = fs::canonical(aName, ec);
    if (ec)
      path = fs::absolute(aName, ec).lexically_normal();
    aPath = path.string();
    return true;
  };
  std::string path;
  // A reported path that matches is returned as it stands; the resolved form serves the other
  // names, which may be relative.
  if (leads(aReported, path))
    return aReported;
  for (const std::string& name : aOtherNames)
    if (leads(name, path))
      return path;
  return aReported;
}

std::string TSystemUtils::AppFileName() {
  std::error_code ec;
  const fs::path reported = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  // The kernel names the file from the root of the mount namespace it was
  // opened in; a process chrooted inside another namespace may not reach
  // that path. The names it was started by are relative to its own root
  // (and a relative one to the folder it was started in).
  std::vector<std::string> others;
  // getauxval gives 0 when the entry is absent, which becomes a null pointer and is skipped. This
  // name and argv[0] are mere candidates: PathOfSameFile passes over one that does not reach the
  // running file.
  if (const auto* execName = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)))
    others.emplace_back(execName);
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  if (std::getline(cmdline, argv0, '\0'))
    others.push_back(argv0);
  return PathOfSameFile("/proc/self/exe", reported.string(), others);
}

// An unknown program file stays an empty string; adding the slash regardless would turn it into
// the root folder.
std::string TSystemUtils::AppPath() {
  std::string file = AppFileName();
  return file.empty() ? std::string() : WithSlash(fs::path(file).parent_path().string());
}

std::string TSystemUtils::AppVersion() {
  std::array<uint32_t, 4> v{};
  // sizeof counts the terminating NUL, which ParseVersion needs to accept the record.
  std::string_view record(qvFileVersionRecord, sizeof qvFileVersionRecord);
  if (!ParseVersion(record.substr(kVersionPrefix.size()), v))
    return CurrentIdentity().FallbackVersion;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return buf;
}

std::string TSystemUtils::AppNameVersion() {
  std::array<uint32_t, 4> v{};
  std::string_view record(qvFileVersionRecord, sizeof qvFileVersionRecord);
  // Replaces all four parts, since the failed parse may have filled some of them. Version 3.0 then
  // shows as "3" after the name, and 3.1 as "3.1".
  if (!ParseVersion(record.substr(kVersionPrefix.size()), v))
    v = {QV_VERSION_MAJOR, QV_VERSION_MINOR, 0, 0};
  std::string text = AppName() + " " + std::to_string(v[0]);
  if (v[1] != 0)
    text += "." + std::to_string(v[1]);
  return text;
}

// The first well-formed record in the file wins. The four outputs are written on success alone and
// keep their old values when false is returned.
bool TSystemUtils::GetFileVersionEx(const std::string& aFileName, uint32_t& aMajor, uint32_t& aMinor,
                                    uint32_t& aRelease, uint32_t& aBuild) {
  std::ifstream in(aFileName, std::ios::binary);
  if (!in)
    return false;
  // Scan in blocks that overlap by one record, so a record on a block border is seen.
  constexpr size_t kBlock = 1 << 20;
  // Must be at least the length of a whole record: 16 bytes of prefix, up to 23 for
  // "65535.65535.65535.65535" and the NUL make 40.
  constexpr size_t kKeep = 64;
  std::string window;
  std::vector<char> block(kBlock);
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(kBlock));
    std::streamsize got = in.gcount();
    if (got <= 0)
      break;
    window.append(block.data(), static_cast<size_t>(got));
    for (size_t pos = window.find(kVersionPrefix); pos != std::string::npos;
         pos = window.find(kVersionPrefix, pos + 1)) {
      std::array<uint32_t, 4> v{};
      // The bare prefix also occurs in program files, as the search constant does here; with no
      // digits after it, it fails to parse and the search goes on.
      if (ParseVersion(std::string_view(window).substr(pos + kVersionPrefix.size()), v)) {
        aMajor = v[0];
        aMinor = v[1];
        aRelease = v[2];
        aBuild = v[3];
        return true;
      }
    }
    // Keeps the tail for the next round. A record cut by the block's end failed for want of its
    // NUL and is found again once the next block is appended.
    if (window.size() > kKeep)
      window.erase(0, window.size() - kKeep);
  }
  return false;
}

std::string TSystemUtils::ModuleFileName() {
  // The function's own address serves as the probe: the module whose loaded segments contain it is
  // the one this code was linked into.
  ModuleLookup lookup{reinterpret_cast<const void*>(&TSystemUtils::ModuleFileName)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* l = static_cast<ModuleLookup*>(data);
        auto addr = reinterpret_cast<ElfW(Addr)>(l->address);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD)
            continue;
          // Segment addresses in the headers are relative to the module's load base, so the base
          // is added before comparing.
          ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
          if (addr >= start && addr < start + ph.p_memsz) {
            l->found = l->index;
            l->name = info->dlpi_name ? info->dlpi_name : "";
            // A non-zero result ends the iteration, leaving found and name at the match.
            return 1;
          }
        }
        ++l->index;
        return 0;
      },
      &lookup);
  // The program itself is listed first and without a name.
  if (lookup.found <= 0 || lookup.name.empty())
    return AppFileName();
  std::error_code ec;
  fs::path p = fs::canonical(lookup.name, ec);
  return ec ? lookup.name : p.string();
}

// The lock is held through the whole computation, so simultaneous first callers wait and the file
// is read once. A failure returns empty without being cached, so the next call tries again.
std::string TSystemUtils::ModuleHash() {
  static std::mutex lock;
  static std::string cached;
  std::lock_guard<std::mutex> guard(lock);
  if (!cached.empty())
    return cached;
  std::ifstream in(ModuleFileName(), std::ios::binary);
  if (!in)
    return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    return {};
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and fails the stream, yet gcount still tells how many
    // bytes arrived; they must be hashed before the loop condition ends it.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(in.gcount())) != 1)
      return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < len; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  cached = text;
  return text;
}

std::chrono::system_clock::time_point TSystemUtils::LinkerTimestamp() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(QV_BUILD_UNIX_TIME));
}

// Bytes from 128 up are kept, so UTF-8 names survive. " a:b?.txt " becomes "ab.txt", and a name
// with nothing left becomes "file".
std::string TSystemUtils::GetValidFileName(std::string_view aFileName) {
  static constexpr std::string_view kInvalid = "\"*/:<>?\\|~";
  std::string text = Trim(aFileName, true, true);
  std::string kept;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32 && kInvalid.find(c) == std::string_view::npos)
      kept += c;
  // Trimmed again because removed characters can expose spaces: "* report" is " report" at this
  // point.
  kept = Trim(kept, true, true);
  return kept.empty() ? std::string("file") : kept;
}

// aPath is set even when the folder does not exist; the result tells which.
bool TSystemUtils::GetAppResourceFolder(const std::string& aFolder, std::string& aPath) {
  aPath = (fs::path(AppPath()) / aFolder).string();
  std::error_code ec;
  return fs::is_directory(aPath, ec);
}

std::string TSystemUtils::GetPublicPath() { return WithSlash(platform::CommonAppDataDir().string()); }

std::string TSystemUtils::GetUserAppDataFolder() { return WithSlash(platform::UserAppDataDir().string()); }

std::string TSystemUtils::GetProductDataFolder() {
  return WithSlash(
      (platform::UserAppDataDir() / platform::FromWindowsRelative(CurrentIdentity().ProductFolder)).string());
}

// The folder is ensured even when the file itself must exist. If that raises, aPath is left
// untouched; if just the file is missing, aPath still holds the path where it would be.
bool TSystemUtils::GetDataPath(const std::string& aFolder, const std::string& aFileName, bool aMustExist,
                               std::string& aPath) {
  fs::path folder = fs::path(GetSettingsFolder()) / aFolder;
  try {
    platform::EnsureDir(folder);
  } catch (const std::exception&) {
    return false;
  }
  aPath = (folder / aFileName).string();
  std::error_code ec;
  return !aMustExist || fs::exists(aPath, ec);
}

// A file in the settings folder takes precedence over one installed beside the program. When
// nothing is found, aPath is left at the path beside the program.
bool TSystemUtils::GetBestDataPath(const std::string& aFolder, const std::string& aFileName, std::string& aPath) {
  std::error_code ec;
  fs::path settings = fs::path(GetSettingsFolder()) / aFolder / aFileName;
  if (fs::exists(settings, ec)) {
    aPath = settings.string();
    return true;
  }
  aPath = (fs::path(AppPath()) / aFolder / aFileName).string();
  if (fs::exists(aPath, ec))
    return true;
  std::string editor = GetRunecarverExeFileName();
  if (!editor.empty()) {
    fs::path candidate = fs::path(editor).parent_path() / aFolder / aFileName;
    if (fs::exists(candidate, ec)) {
      aPath = candidate.string();
      return true;
    }
  }
  return false;
}

std::string TSystemUtils::FontsFolderEx() {
  std::string folder = platform::FontsDir().string();
  // Stops at one character so that a root folder "/" is not reduced to an empty string.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

std::string TSystemUtils::FontsFolderPath(const std::string& aFileName) {
  return (fs::path(FontsFolderEx()) / aFileName).string();
}

// A bare "arial.ttf" gets the fonts folder in front; a value starting with '/' keeps its path.
// Trailing blanks are cut, and a blank value becomes empty rather than the folder itself.
std::string TSystemUtils::IncludeFontsFolder(const std::string& aValue) {
  std::string trimmed = Trim(aValue, true, true);
  std::string result = aValue;
  if (!trimmed.empty() && trimmed.front() != '/')
    result = WithSlash(FontsFolderEx()) + aValue;
  return Trim(result, false, true);
}

// Strips the folder just from files lying directly in it, ignoring case; a file in a subfolder of
// it keeps its full path.
std::string TSystemUtils::ExcludeFontsFolder(const std::string& aValue) {
  size_t slash = aValue.rfind('/');
  if (slash == std::string::npos)
    return aValue;
  if (Lower(aValue.substr(0, slash + 1)) == Lower(WithSlash(FontsFolderEx())))
    return aValue.substr(slash + 1);
  return aValue;
}

// aFolder needs its trailing '/', since it is compared with the slashed form.
bool TSystemUtils::IsFontsFolder(const std::string& aFolder) {
  return Lower(aFolder) == Lower(WithSlash(FontsFolderEx()));
}

std::string TSystemUtils::PersonalFontsFolder() { return (platform::UserHomeDir() / "Documents" / "Fonts").string(); }

std::string TSystemUtils::GetGlyphwardenExeFileName() {
  std::error_code ec;
  fs::path p = fs::path(AppPath()) / "Glyphwarden";
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

std::string TSystemUtils::GetRunecarverExeFileName() {
  std::error_code ec;
  fs::path p = fs::path(AppPath()) / "Runecarver";
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

// Without a slash the whole text is returned; a text ending in '/' gives an empty name.
std::string TSystemUtils::ExtractFileNameFromURL(const std::string& aURL) {
  size_t slash = aURL.rfind('/');
  return slash == std::string::npos ? aURL : aURL.substr(slash + 1);
}

bool TSystemUtils::LaunchFile(const std::string& aFilePath) {
  // posix_spawnp takes pointers to mutable characters, so both arguments are copied into local
  // strings that outlive the call.
  std::string opener = "xdg-open";
  std::string file = aFilePath;
  char* argv[] = {opener.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    return false;
  int status = 0;
  // Waits for the opener to exit, so the caller blocks until then; a signal that interrupts the
  // wait merely restarts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TSystemUtils::UserManualPDF() { return AppPath() + AppName() + ".pdf"; }

bool TSystemUtils::OpenUserManualPDF() {
  const std::string manual = UserManualPDF();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(manual, ec))
    return false;
  return LaunchFile(manual);
}

// Each source is asked independently, and one that fails leaves its fields at their defaults, so a
// report can still be made from the rest.
TSystemFacts TSystemUtils::SystemFacts() {
  TSystemFacts f;
  struct statvfs vfs {};
  if (::statvfs("/", &vfs) == 0) {
    f.DiskTotal = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail leaves out the blocks reserved for the superuser, and both counts are in units of
    // f_frsize.
    f.DiskFree = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  struct sysinfo si {};
  if (::sysinfo(&si) == 0)
    f.UpTimeSeconds = si.uptime;

  f.SystemLocale = AssignedValue("/etc/default/locale", "LANG");
  if (f.SystemLocale.empty())
    f.SystemLocale = AssignedValue("/etc/locale.conf", "LANG");
  if (f.SystemLocale.empty())
    f.SystemLocale = "C";
  // The order follows POSIX precedence for message locales: LC_ALL overrides LC_MESSAGES, which
  // overrides LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    f.UserLocale = EnvValue(var);
    if (!f.UserLocale.empty())
      break;
  }
  if (f.UserLocale.empty())
    f.UserLocale = f.SystemLocale;

  // Connected displays as the kernel's DRM connectors report them.
  std::error_code ec;
  std::vector<fs::path> connectors;
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", ec))
    if (fs::exists(entry.path() / "status", ec))
      connectors.push_back(entry.path());
  // Directory order is unspecified; sorting makes the result repeatable, which matters because the
  // first connected display is marked primary.
  std::sort(connectors.begin(), connectors.end());
  for (const fs::path& c : connectors) {
    std::string status = Trim(ReadFileText((c / "status").c_str()), true, true);
    if (status != "connected")
      continue;
    TSystemFacts::Monitor m;
    m.Primary = f.Monitors.empty();
    m.PixelsPerInch = EdidPixelsPerInch(ReadFileText((c / "edid").c_str()));
    f.Monitors.push_back(m);
  }
  return f;
}

std::string TSystemUtils::LocaleLanguageName(const std::string& aLocale) {
  // "de_DE.UTF-8" gives "de"; a locale without a separator is taken whole.
  std::string code = aLocale.substr(0, aLocale.find_first_of("_.@"));
  if (code.empty() || code == "C" || code == "POSIX")
    return code.empty() ? std::string("C") : code;
  // Fails when the locale is not installed on this machine; the bare language code is then the
  // answer.
  locale_t loc = ::newlocale(LC_ALL_MASK, aLocale.c_str(), nullptr);
  if (!loc)
    return code;
  const char* name = ::nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc);
  // Copied before the locale is freed, because the name points into its data.
  std::string text = name ? name : "";
  ::freelocale(loc);
  return text.empty() ? code : text;
}

std::vector<std::string> TSystemUtils::CommandLineParams() {
  std::string raw = ReadFileText("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t pos = 0;
  // Arguments are separated by NULs, and empty ones are kept: "prog", "-a", "", "x" gives "-a",
  // "", "x" once the program's own name is dropped.
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos)
      end = raw.size();
    args.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!args.empty())
    args.erase(args.begin());
  return args;
}

// The kernel writes the tracing process's id after the ten characters of "TracerPid:", and 0 when
// there is none. Any ptrace user counts, not just a debugger.
bool TSystemUtils::DebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0)
      return std::atoi(line.c_str() + 10) != 0;
  return false;
}

int64_t TSystemUtils::NowUnixTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double TSystemUtils::UnixTimeToLocalDateTime(int64_t aSeconds) {
  std::time_t t = static_cast<std::time_t>(aSeconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // tm_gmtoff is the offset valid at that moment, daylight saving included, so dates in summer and
  // winter are each shifted correctly.
  return UnixSecondsToDateTime(aSeconds + tm.tm_gmtoff);
}

// 25569 is the number of days from 1899-12-30 to 1970-01-01; 43200 seconds therefore gives
// 25569.5, noon of that day.
double TSystemUtils::UnixSecondsToDateTime(int64_t aSeconds) { return static_cast<double>(aSeconds) / 86400.0 + 25569.0; }

// Inverse of UnixSecondsToDateTime. It rounds because a second is not an exact binary fraction of
// a day, and truncation could lose one. The input is taken as UTC: a local date-time comes back
// shifted by its offset.
int64_t TSystemUtils::DateTimeToUnixTime(double aDateTime) {
  return static_cast<int64_t>(std::llround((aDateTime - 25569.0) * 86400.0));
}

} // namespace qv
