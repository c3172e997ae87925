/*
 * Keeps registry values for font files in step with a set of folders. Start prepares the inotify
 * and eventfd descriptors, runs one pass on the caller's thread and then leaves the watching to a
 * thread in Run. Each pass goes through Pass, which first scans the disk into TFound entries and
 * then edits the hive inside one ModifyHive callback: it collects the files that foreign values
 * name, drops its own values that no longer fit, and adds values for what is left. A record stored
 * under the same name marks a value as the mirror's own. fSyncLock covers a pass, the hold count
 * and the name cache, while fCountLock guards just the pass counter, so that waiters are not
 * blocked by a running pass.
 */
#include "platform/font_registry_mirror.h"

#include "platform/fontconfig.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

// A file being copied in reports again when its writer closes it (IN_CLOSE_WRITE), so a
// half-written file seen on creation gets a second look. IN_ONLYDIR makes adding the watch fail if
// the path is no directory.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A burst of changes (a folder copied in) is taken as one once it has been
// quiet this long, or at the latest after kLongestBurst.
constexpr int kQuietMs = 150;
constexpr auto kLongestBurst = std::chrono::seconds(2);

// Guards ExtraFolders. Both are function-local statics, made on first use, so they work whatever
// the initialisation order of other globals.
std::mutex& ExtraFoldersLock() {
  static std::mutex lock;
  return lock;
}
std::vector<fs::path>& ExtraFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names stay as they are.
std::string Lower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// Empty parts are dropped, so doubled, leading or trailing backslashes do no harm. For "A\B" (size
// 3) the ends are 1 and 3; the min turns npos into the size, and start then becomes 4, which ends
// the loop.
std::vector<std::string> SplitKey(const std::string& aPath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= aPath.size()) {
    const std::size_t end = std::min(aPath.find('\\', start), aPath.size());
    if (end > start)
      parts.push_back(aPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Walks down from aRoot and creates what is missing on the way. An empty path gives aRoot itself.
reg::HiveKey& EnsureKey(reg::HiveKey& aRoot, const std::string& aPath) {
  reg::HiveKey* key = &aRoot;
  for (const std::string& part : SplitKey(aPath)) {
    bool created = false;
    key = &key->AddSubkey(part, created);
  }
  return *key;
}

// Names are matched with NamesEqual and the first match goes. The erase moves the later values, so
// a pointer from FindValue into the same key must not be used afterwards.
bool RemoveValue(reg::HiveKey& aKey, const std::string& aName) {
  auto it = std::find_if(aKey.values.begin(), aKey.values.end(),
                         [&](const reg::HiveValue& v) { return reg::NamesEqual(v.name, aName); });
  if (it == aKey.values.end())
    return false;
  aKey.values.erase(it);
  return true;
}

// A value's file as a full path: a bare name lies in the fonts folder.
std::string FullPath(std::string aText) {
  // The parameter is unsigned char because isspace is undefined for negative char values, which
  // UTF-8 bytes can be.
  const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  aText.erase(aText.begin(), std::find_if(aText.begin(), aText.end(), notBlank));
  aText.erase(std::find_if(aText.rbegin(), aText.rend(), notBlank).base(), aText.end());
  if (aText.empty())
    return aText;
  std::replace(aText.begin(), aText.end(), '\\', '/');
  // lexically_normal works on the text alone: the file need not exist and links are not resolved.
  // Scan normalises its paths the same way, which is what lets Pass compare them as strings. For
  // example, "sub\..\a.ttf" becomes a.ttf directly in the fonts folder.
  const fs::path path = aText.front() == '/' ? fs::path(aText) : FontsDir() / aText;
  return path.lexically_normal().string();
}

// A value that cannot be read as text counts as empty text, which FullPath passes on as an empty
// path and the callers skip.
std::string TextOf(const reg::HiveValue& aValue) {
  RegValue value{aValue.type, aValue.data};
  try {
    return value.AsString();
  } catch (const RegistryError&) {
    return {};
  }
}

std::vector<std::string> StringsOf(const reg::HiveValue& aValue) {
  RegValue value{aValue.type, aValue.data};
  try {
    return value.AsMultiString();
  } catch (const RegistryError&) {
    return {};
  }
}

// The two files of a Type 1 value ("T", metrics, outline; or the two alone).
bool Type1Files(const std::vector<std::string>& aStrings, std::string& aMetrics, std::string& aOutline) {
  // Index of the metrics entry, with the outline right behind it: two strings start at 0, three
  // with a leading "T" at 1.
  std::size_t first;
  if (aStrings.size() == 2)
    first = 0;
  else if (aStrings.size() == 3 && (aStrings[0] == "T" || aStrings[0] == "t"))
    first = 1;
  else
    return false;
  aMetrics = FullPath(aStrings[first]);
  aOutline = FullPath(aStrings[first + 1]);
  return !aMetrics.empty() && !aOutline.empty();
}

// Judges a file by its first four bytes and not by its extension, which spares other files the
// costlier fontconfig query. A file shorter than four bytes fails the read and is no font.
bool IsSfnt(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  char tag[4] = {};
  if (!in.read(tag, 4))
    return false;
  return std::memcmp(tag, "\x00\x01\x00\x00", 4) == 0 || std::memcmp(tag, "OTTO", 4) == 0 ||
         std::memcmp(tag, "true", 4) == 0 || std::memcmp(tag, "ttcf", 4) == 0;
}

// If "Foo (TrueType)" is taken, the next tries are "Foo (TrueType)(1)" and "Foo (TrueType)(2)",
// until FindValue finds none.
std::string UniqueName(const reg::HiveKey& aKey, const std::string& aName) {
  std::string name = aName;
  for (int n = 1; aKey.FindValue(name); ++n)
    name = aName + "(" + std::to_string(n) + ")";
  return name;
}

} // namespace

// What NameOf found for a file, valid while time and size stay the same. An empty name is kept
// too, so a file without a usable font is not queried again on each pass.
struct FontRegistryMirror::TFileFacts {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  int64_t size = -1;
  std::string name;  // empty: no font
};

struct FontRegistryMirror::TFound {
  bool type1 = false;
  std::string path;   // the sfnt file, or the metrics file
  std::string path2;  // the outline file of a Type 1 font
  std::string name;   // the value name an install would write
};

// Returns a copy taken under the lock. A mirror stores its folders when it is constructed, so a
// folder added later does not reach a mirror that already exists.
std::vector<fs::path> SystemFontFolders() {
  if (!HasMachineRoot())
    return {"/usr/share/fonts", "/usr/local/share/fonts"};
  std::vector<fs::path> folders{FontsDir()};
  std::lock_guard guard(ExtraFoldersLock());
  folders.insert(folders.end(), ExtraFolders().begin(), ExtraFolders().end());
  return folders;
}

void AddSystemFontFolder(const fs::path& aFolder) {
  if (!HasMachineRoot())
    return;
  std::lock_guard guard(ExtraFoldersLock());
  if (std::find(ExtraFolders().begin(), ExtraFolders().end(), aFolder) == ExtraFolders().end())
    ExtraFolders().push_back(aFolder);
}

FontRegistryMirror::FontRegistryMirror(std::vector<fs::path> aFolders) : fFolders(std::move(aFolders)) {}

// The thread must be joined before fThread is destroyed, since destroying a joinable std::thread
// ends the program.
FontRegistryMirror::~FontRegistryMirror() { Stop(); }

void FontRegistryMirror::Start() {
  // A running thread makes a second Start do nothing. After Stop the thread is no longer joinable
  // and Start works again.
  if (fThread.joinable())
    return;
  // The machine root's fonts folder is the suite's to make.
  if (HasMachineRoot()) {
    // The error is ignored: a folder that could not be made is passed over by WatchFolders and
    // Scan.
    std::error_code ec;
    fs::create_directories(FontsDir(), ec);
  }
  fInotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  fStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Watched before the first pass, so that nothing changes unseen in between.
  WatchFolders();
  Sync();
  // Without both descriptors there is no thread, and the keys are in step just from the one pass
  // above.
  if (fInotify >= 0 && fStop >= 0)
    fThread = std::thread([this] { Run(); });
}

void FontRegistryMirror::Stop() {
  if (fThread.joinable()) {
    const uint64_t one = 1;
    // Run does not read the eventfd, so it stays readable and ends whichever of the two polls
    // comes next. A pass under way finishes first, and join waits for it.
    [[maybe_unused]] const ssize_t n = ::write(fStop, &one, sizeof one);
    fThread.join();
  }
  // Closed after the join, so the thread cannot poll a closed descriptor. Setting -1 makes a
  // second Stop harmless.
  if (fInotify >= 0)
    ::close(std::exchange(fInotify, -1));
  if (fStop >= 0)
    ::close(std::exchange(fStop, -1));
}

void FontRegistryMirror::WatchFolders() {
  if (fInotify < 0)
    return;
  // An inotify watch covers one directory and not its subfolders, so each gets its own. Adding a
  // watch for a directory already watched updates the existing one, so this can run again after
  // every burst.
  for (const fs::path& folder : fFolders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      continue;
    ::inotify_add_watch(fInotify, folder.c_str(), kWatchMask);
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        ::inotify_add_watch(fInotify, it->path().c_str(), kWatchMask);
  }
}

void FontRegistryMirror::Run() {
  char buffer[16384];
  const auto drain = [&] {
    // The events are thrown away unread: a pass scans the folders anew and needs to know only that
    // something changed. The descriptor is non-blocking, so the loop ends once the queue is empty.
    while (::read(fInotify, buffer, sizeof buffer) > 0) {
    }
  };
  for (;;) {
    pollfd fds[2] = {{fInotify, POLLIN, 0}, {fStop, POLLIN, 0}};
    // After an interrupted poll both revents are still 0, so the loop comes round again through
    // the continue below.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR)
      return;
    if (fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    drain();
    // With a change every 100 ms the folder is never quiet for 150 ms, and this limit starts the
    // pass after about 2 seconds anyway.
    const auto burstEnd = std::chrono::steady_clock::now() + kLongestBurst;
    while (std::chrono::steady_clock::now() < burstEnd) {
      pollfd more[2] = {{fInotify, POLLIN, 0}, {fStop, POLLIN, 0}};
      const int ready = ::poll(more, 2, kQuietMs);
      if (ready > 0 && more[1].revents)
        return;
      if (ready <= 0)
        break;
      drain();
    }
    // Watches come before the pass: a file put into a new folder before its watch is found by the
    // scan, and a later one raises an event.
    WatchFolders();  // folders that came with the burst
    Pass(false);
  }
}

// Returns the value name for a font file, or an empty string if the file is gone or has no named
// face. It uses fFacts and so relies on Pass holding fSyncLock.
std::string FontRegistryMirror::NameOf(const fs::path& aFile, bool aType1) {
  struct stat st {};
  if (::stat(aFile.c_str(), &st) != 0)
    return {};
  // The first lookup of a path creates a null entry, hence the test of facts before its fields are
  // compared.
  std::unique_ptr<TFileFacts>& facts = fFacts[aFile.string()];
  if (facts && facts->seconds == st.st_mtim.tv_sec && facts->nanoseconds == st.st_mtim.tv_nsec &&
      facts->size == st.st_size)
    return facts->name;
  facts = std::make_unique<TFileFacts>();
  facts->seconds = st.st_mtim.tv_sec;
  facts->nanoseconds = st.st_mtim.tv_nsec;
  facts->size = st.st_size;
  std::vector<FontFace> faces = QueryFontFile(aFile.string());
  // Named instances of a variable font are no faces of their own here.
  std::erase_if(faces, [](const FontFace& f) { return (f.index >> 16) != 0; });
  // Orders the faces by their place in the collection and puts entries of one index side by side,
  // which the lastIndex test below needs.
  std::stable_sort(faces.begin(), faces.end(), [](const FontFace& a, const FontFace& b) { return a.index < b.index; });
  std::string name;
  int lastIndex = -1;
  for (const FontFace& face : faces) {
    if (face.index == lastIndex)
      continue;
    lastIndex = face.index;
    std::string faceName = face.fullName;
    if (faceName.empty())
      faceName = face.style.empty() ? face.family : face.family + " " + face.style;
    if (faceName.empty())
      continue;
    // A collection with the faces "Foo" and "Foo Bold" becomes "Foo & Foo Bold (TrueType)". A Type
    // 1 font stops after its first name and gets no suffix.
    name += (name.empty() ? "" : " & ") + faceName;
    if (aType1)
      break;
  }
  if (!name.empty() && !aType1)
    name += " (TrueType)";
  facts->name = name;
  return name;
}

void FontRegistryMirror::Scan(std::vector<TFound>& aFound) {
  for (const fs::path& folder : fFolders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      continue;
    // Files by folder, so that a metrics file finds its outline file.
    std::map<fs::path, std::vector<fs::path>> byFolder;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      // A separate error code, so that one file that cannot be examined does not end the walk,
      // which stops on ec.
      std::error_code fileEc;
      if (it->is_regular_file(fileEc))
        byFolder[it->path().parent_path()].push_back(it->path());
    }
    for (auto& [dir, files] : byFolder) {
      // Directory order is arbitrary. Sorting makes it repeatable which of two fonts with one name
      // gets the plain name and which the "(1)".
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        const std::string ext = Lower(file.extension().string());
        if (ext == ".pfm") {
          const std::string stem = Lower(file.stem().string());
          // The pair must lie in the same folder, but case does not matter: "FOO.PFM" finds
          // "foo.pfb". A metrics file without an outline is left out.
          auto outline = std::find_if(files.begin(), files.end(), [&](const fs::path& f) {
            return Lower(f.extension().string()) == ".pfb" && Lower(f.stem().string()) == stem;
          });
          if (outline == files.end())
            continue;
          std::string name = NameOf(*outline, true);
          if (!name.empty())
            aFound.push_back({true, file.lexically_normal().string(), outline->lexically_normal().string(), name});
        } else if (ext != ".pfb" && IsSfnt(file)) {
          // A .pfb does not get here; it counts only as the partner of a .pfm. For other
          // extensions the tag in the file decides.
          std::string name = NameOf(file, false);
          if (!name.empty())
            aFound.push_back({false, file.lexically_normal().string(), {}, name});
        }
      }
    }
  }
}

// Runs even while the mirror is held, unlike the passes from Run and Release.
int FontRegistryMirror::Sync() { return Pass(true); }

void FontRegistryMirror::Hold() {
  // Pass keeps this lock from start to end, so getting it means that no pass is under way.
  std::lock_guard guard(fSyncLock);
  ++fHolds;
}

void FontRegistryMirror::Release() {
  {
    // The inner scope gives the lock back before Pass takes it again; std::mutex is not recursive.
    std::lock_guard guard(fSyncLock);
    // With two holds the first Release leaves 1 and returns, and the second goes on to the pass. A
    // Release without a Hold does nothing.
    if (fHolds == 0 || --fHolds > 0)
      return;
  }
  // What changed while held; a watching pass may come first, which is as good.
  Pass(false);
}

int FontRegistryMirror::Pass(bool aEvenWhenHeld) {
  std::unique_lock guard(fSyncLock);
  if (fHolds > 0 && !aEvenWhenHeld) {
    // The last release makes up for this pass.
    guard.unlock();
    {
      // A skipped pass is counted too, so that WaitForSyncs does not run into its timeout while
      // the mirror is held.
      std::lock_guard countGuard(fCountLock);
      ++fSyncCount;
    }
    fCountChanged.notify_all();
    return 0;
  }
  // The folders are read before ModifyHive is called, so the font queries do not run inside its
  // callback.
  std::vector<TFound> found;
  Scan(found);
  // Both sets hold the form that the records use: the path, or "metrics|outline" for Type 1.
  std::set<std::string> fontFiles, type1Files;
  for (const TFound& f : found)
    (f.type1 ? type1Files : fontFiles).insert(f.type1 ? f.path + "|" + f.path2 : f.path);

  int count = 0;
  const std::string recordFonts = std::string(kFontMirrorKeyPath) + "\\Fonts";
  const std::string recordType1 = std::string(kFontMirrorKeyPath) + "\\Type 1 Fonts";
  const auto change = [&](reg::HiveKey& aRoot, bool& aChanged) -> long {
    // Starts afresh on each call of the callback, so counts cannot add up. aChanged is set for
    // values written or removed, not for keys that EnsureKey creates.
    count = 0;
    reg::HiveKey& fonts = EnsureKey(aRoot, kFontsKeyPath);
    reg::HiveKey& type1 = EnsureKey(aRoot, kType1FontsKeyPath);
    reg::HiveKey& ownFonts = EnsureKey(aRoot, recordFonts);
    reg::HiveKey& ownType1 = EnsureKey(aRoot, recordType1);

    // A value is ours while it still holds what we wrote.
    const auto isOwn = [](const reg::HiveKey& aRecords, const reg::HiveValue& aValue, const std::string& aData) {
      // If someone points the value at another file, its text no longer equals the record and the
      // value counts as foreign.
      const reg::HiveValue* record = aRecords.FindValue(aValue.name);
      return record && TextOf(*record) == aData;
    };
    std::set<std::string> named;  // files other values name
    std::function<void(const reg::HiveKey&, bool)> collectFonts = [&](const reg::HiveKey& aKey, bool aTop) {
      for (const reg::HiveValue& value : aKey.values) {
        if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
          continue;
        const std::string path = FullPath(TextOf(value));
        // The mirror writes REG_SZ values directly in the key, so anything in a subkey or of type
        // REG_EXPAND_SZ is foreign, and its file is not to be mirrored.
        if (!path.empty() && !(aTop && value.type == REG_SZ && isOwn(ownFonts, value, path)))
          named.insert(path);
      }
      for (const auto& sub : aKey.subkeys)
        collectFonts(*sub, false);
    };
    collectFonts(fonts, true);
    for (const reg::HiveValue& value : type1.values) {
      std::string metrics, outline;
      if (value.type != REG_MULTI_SZ || !Type1Files(StringsOf(value), metrics, outline))
        continue;
      if (!isOwn(ownType1, value, metrics + "|" + outline)) {
        named.insert(metrics);
        named.insert(outline);
      }
    }

    // Our values: kept while their file is a font no other value names.
    std::set<std::string> mirrored;
    const auto review = [&](reg::HiveKey& aKey, reg::HiveKey& aRecords, const std::set<std::string>& aFiles,
                            bool aType1) {
      // A copy, because the loop removes entries from aRecords.values.
      std::vector<reg::HiveValue> records = aRecords.values;
      for (const reg::HiveValue& record : records) {
        const std::string data = TextOf(record);
        const reg::HiveValue* value = aKey.FindValue(record.name);
        std::string metrics, outline;
        // The same test as isOwn, seen from the record: the value must exist, have the type the
        // mirror writes and still name the same files. Otherwise just the record goes and the
        // value is left alone.
        const bool stillOurs =
            value && (aType1 ? value->type == REG_MULTI_SZ && Type1Files(StringsOf(*value), metrics, outline) &&
                                   metrics + "|" + outline == data
                             : value->type == REG_SZ && FullPath(TextOf(*value)) == data);
        if (!stillOurs) {
          RemoveValue(aRecords, record.name);  // someone else's now
          aChanged = true;
          continue;
        }
        const bool namedElsewhere = aType1 ? named.count(metrics) || named.count(outline) : named.count(data) != 0;
        // Three reasons to withdraw a value: its file is no longer a font in the folders, a
        // foreign value names it now, or an earlier value of the mirror already covers it.
        if (!aFiles.count(data) || namedElsewhere || mirrored.count(data)) {
          RemoveValue(aKey, record.name);
          RemoveValue(aRecords, record.name);
          aChanged = true;
          ++count;
          continue;
        }
        mirrored.insert(data);
      }
    };
    review(fonts, ownFonts, fontFiles, false);
    review(type1, ownType1, type1Files, true);

    for (const TFound& f : found) {
      const std::string data = f.type1 ? f.path + "|" + f.path2 : f.path;
      // Values kept by review are in mirrored, so a pass over unchanged folders adds nothing and
      // leaves aChanged as it was.
      if (mirrored.count(data) || named.count(f.path) || (f.type1 && named.count(f.path2)))
        continue;
      reg::HiveKey& key = f.type1 ? type1 : fonts;
      const std::string name = UniqueName(key, f.name);
      const RegValue value = f.type1 ? RegValue::MultiString({"T", f.path, f.path2}) : RegValue::String(f.path);
      key.values.push_back({name, value.type, value.data});
      const RegValue record = RegValue::String(data);
      // One name has one record, since review and isOwn look records up by name.
      RemoveValue(f.type1 ? ownType1 : ownFonts, name);
      (f.type1 ? ownType1 : ownFonts).values.push_back({name, record.type, record.data});
      // Overlapping folders can yield the same file twice; the second find is skipped by the test
      // above.
      mirrored.insert(data);
      aChanged = true;
      ++count;
    }
    return ERROR_SUCCESS;
  };
  std::string detail;
  const long status = reg::ModifyHive((RegistryDir() / "machine").string(), change, detail);
  {
    std::lock_guard countGuard(fCountLock);
    // Counted after the hive change, and also when that failed, so a waiter that sees the new
    // count finds the pass done.
    ++fSyncCount;
  }
  fCountChanged.notify_all();
  return status == ERROR_SUCCESS ? count : -1;
}

std::uint64_t FontRegistryMirror::SyncCount() {
  std::lock_guard guard(fCountLock);
  return fSyncCount;
}

// aCount is a total since construction, not an increment: read SyncCount, say 4, and wait for 5.
// Passes already run count at once; false means the timeout came first.
bool FontRegistryMirror::WaitForSyncs(std::uint64_t aCount, std::chrono::milliseconds aTimeout) {
  std::unique_lock guard(fCountLock);
  return fCountChanged.wait_for(guard, aTimeout, [&] { return fSyncCount >= aCount; });
}

} // namespace qv::platform
