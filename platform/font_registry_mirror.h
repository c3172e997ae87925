#pragma once
// The machine's installed fonts in the registry stand-in. On Linux a font is
// installed when fontconfig's system configuration finds it, so the machine
// Fonts and Type 1 Fonts keys hold, besides the values the suite writes, one
// value for every font file in the system font folders that no other value
// names: "<full name> (TrueType)" = the file's path for an sfnt file (the
// faces of a collection joined by " & "), and a Type 1 value "T", metrics
// file, outline file for a .pfm with its .pfb. The mirror keeps those values
// in step with the folders (inotify) and removes only values it wrote; it
// remembers them under HKLM "Software\Quorvane\FontMirror".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::platform {

inline constexpr const char* kFontsKeyPath = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
inline constexpr const char* kType1FontsKeyPath =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Type 1 Installer\\Type 1 Fonts";
inline constexpr const char* kFontMirrorKeyPath = "Software\\Quorvane\\FontMirror";

// The system font folders: /usr/share/fonts and /usr/local/share/fonts; under
// a machine root (QUORVANE_ROOT) only its fonts folder and the folders a test
// added.
std::vector<std::filesystem::path> SystemFontFolders();
// Adds a folder to SystemFontFolders; only under a machine root.
void AddSystemFontFolder(const std::filesystem::path& aFolder);

class FontRegistryMirror {
public:
  explicit FontRegistryMirror(std::vector<std::filesystem::path> aFolders = SystemFontFolders());
  ~FontRegistryMirror();
  FontRegistryMirror(const FontRegistryMirror&) = delete;
  FontRegistryMirror& operator=(const FontRegistryMirror&) = delete;

  // Brings the keys in step once, then watches the folders until Stop.
  void Start();
  void Stop();

  // One pass: reads the folders and brings the keys in step. The number of
  // values written and removed; -1 when the machine hive could not be changed.
  int Sync();

  // While held (the holds are counted) the watching passes change no value.
  // A writer that puts a file into a watched folder and names it in the
  // registry, or takes both away again, holds the mirror meanwhile, so that
  // the file is never named by a value of the mirror for the moment in
  // between. Hold returns once a pass under way has ended; the last Release
  // brings the keys in step before it returns.
  void Hold();
  void Release();

  // Passes run so far, and a bounded wait for more.
  std::uint64_t SyncCount();
  bool WaitForSyncs(std::uint64_t aCount, std::chrono::milliseconds aTimeout);

private:
  struct TFileFacts;
  struct TFound;

  void Run();
  int Pass(bool aEvenWhenHeld);
  void Scan(std::vector<TFound>& aFound);
  void WatchFolders();
  std::string NameOf(const std::filesystem::path& aFile, bool aType1);

  std::vector<std::filesystem::path> fFolders;
  std::mutex fSyncLock;  // one pass at a time
  int fHolds = 0;        // under fSyncLock
  std::map<std::string, std::unique_ptr<TFileFacts>> fFacts;  // under fSyncLock
  int fInotify = -1;
  int fStop = -1;
  std::thread fThread;
  std::mutex fCountLock;
  std::condition_variable fCountChanged;
  std::uint64_t fSyncCount = 0;
};

// Holds a mirror (when there is one) while it lives.
class FontRegistryMirrorHold {
public:
  explicit FontRegistryMirrorHold(std::shared_ptr<FontRegistryMirror> aMirror) : fMirror(std::move(aMirror)) {
    if (fMirror)
      fMirror->Hold();
  }
  ~FontRegistryMirrorHold() {
    if (fMirror)
      fMirror->Release();
  }
  FontRegistryMirrorHold(const FontRegistryMirrorHold&) = delete;
  FontRegistryMirrorHold& operator=(const FontRegistryMirrorHold&) = delete;

private:
  std::shared_ptr<FontRegistryMirror> fMirror;
};

} // namespace qv::platform
