#pragma once
// Shared helpers of the indexing tests: a real service instance in this
// process with every module of the indexing road (settings, vault, resource
// manager, change notifier, cycle manager, locator with the file-system
// provider, pre-indexer, resource grabber, indexer, statistics, library
// manager), corpus files copied into library folders, fc-scan as the
// reference for the faces a folder holds, and bounded waits on the
// library's change broadcasts.
#include "foundation/hashing/sha512.h"
#include "platform/session.h"
#include "service/fontlocators/filesystem.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontindexer.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/fontpreindexer.h"
#include "service/lettermill/librarymanager.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/resourcegrabber.h"
#include "service/lettermill/statistics.h"
#include "service/threading/mrewsync.h"
#include "service/tests/vault_fixture.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

#include <condition_variable>
#include <map>
#include <set>

namespace qv::testing {

// Broadcasts of the library manager (an entry's state changed), counted.
class TLibraryChangeWaiter {
public:
  explicit TLibraryChangeWaiter(TChangeNotifier& aNotifier) : fNotifier(aNotifier) {
    fNotifier.AddLibraryManagerChangeNotifier(TLibraryManagerChangedEvent::Of<&TLibraryChangeWaiter::Changed>(this));
  }
  ~TLibraryChangeWaiter() {
    fNotifier.RemoveLibraryManagerChangeNotifier(TLibraryManagerChangedEvent::Of<&TLibraryChangeWaiter::Changed>(this));
  }

  // Checks aCondition now and after every broadcast, until it holds or the
  // limit passes. The condition runs without the waiter's lock, so that a
  // broadcasting thread never waits for it.
  template <class F>
  bool WaitUntil(F&& aCondition, std::chrono::milliseconds aLimit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + aLimit;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard guard(fLock);
        seen = fCount;
      }
      if (aCondition())
        return true;
      std::unique_lock lock(fLock);
      if (!fChanged.wait_until(lock, end, [&] { return fCount != seen; })) {
        lock.unlock();
        return aCondition();
      }
    }
  }

  // How many broadcasts came so far.
  uint64_t Count() {
    std::lock_guard guard(fLock);
    return fCount;
  }

private:
  void Changed() {
    std::lock_guard guard(fLock);
    ++fCount;
    fChanged.notify_all();
  }

  TChangeNotifier& fNotifier;
  std::mutex fLock;
  std::condition_variable fChanged;
  uint64_t fCount = 0;
};

// What fc-scan reports for files: the faces a font manager lists (static
// faces, collection members, named instances), per file.
inline std::map<std::string, int> FcScanFaces(const std::vector<std::string>& aFiles) {
  std::map<std::string, int> faces;
  for (const std::string& file : aFiles)
    faces[file] = 0;
  for (size_t at = 0; at < aFiles.size(); at += 200) {
    std::vector<std::string> args = {"fc-scan", "--format", "%{file}\t%{variable}\n"};
    args.insert(args.end(), aFiles.begin() + static_cast<std::ptrdiff_t>(at),
                aFiles.begin() + static_cast<std::ptrdiff_t>(std::min(aFiles.size(), at + 200)));
    int code = 0;
    std::istringstream out(RunProgram(args, &code));
    for (std::string line; std::getline(out, line);) {
      const size_t tab = line.rfind('\t');
      if (tab != std::string::npos && line.substr(tab + 1) == "False")
        ++faces[line.substr(0, tab)];
    }
  }
  return faces;
}

// The font files of a folder tree as the file-system provider takes them
// (no links, no hidden folders): the main file, and for a metrics file the
// outline file it is read with (beside it, else one folder up).
struct TFoundFont {
  std::string Main;
  std::string Outline;
};

inline std::vector<TFoundFont> FoundFonts(const std::filesystem::path& aRoot) {
  namespace fs = std::filesystem;
  std::vector<TFoundFont> fonts;
  for (auto it = fs::recursive_directory_iterator(aRoot); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (name.front() == '.')
        it.disable_recursion_pending();
      continue;
    }
    std::string ext = it->path().extension().string();
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".ttf" && ext != ".otf" && ext != ".ttc" && ext != ".pfm")
      continue;
    TFoundFont font{it->path().string(), {}};
    if (ext == ".pfm") {
      // Beside it, else in the parent folder when that is inside the library folder too.
      std::vector<fs::path> folders = {it->path().parent_path()};
      if (fs::equivalent(it->path().parent_path(), aRoot) == false)
        folders.push_back(it->path().parent_path().parent_path());
      for (const fs::path& folder : folders) {
        const fs::path outline = folder / it->path().filename().replace_extension(".pfb");
        if (fs::is_regular_file(outline) && !fs::is_symlink(outline)) {
          font.Outline = outline.string();
          break;
        }
      }
    }
    fonts.push_back(font);
  }
  return fonts;
}

inline std::string FileDigest(const std::string& aPath) {
  const std::string bytes = ReadAll(aPath);
  return TSHA512Hash::ToHex(TSHA512Hash::Digest(bytes.data(), bytes.size()));
}

// The faces a catalogue of these fonts holds by fc-scan: every distinct
// content once, files that failed (aFailed, by full path) left out.
inline int ExpectedFaces(const std::vector<TFoundFont>& aFonts, const std::set<std::string>& aFailed) {
  std::vector<std::string> scanned;
  for (const TFoundFont& f : aFonts)
    scanned.push_back(f.Outline.empty() ? f.Main : f.Outline);
  const std::map<std::string, int> faces = FcScanFaces(scanned);
  std::set<std::string> seen;
  int total = 0;
  for (size_t i = 0; i < aFonts.size(); ++i) {
    if (aFailed.count(aFonts[i].Main) || !seen.insert(FileDigest(aFonts[i].Main)).second)
      continue;
    total += faces.at(scanned[i]);
  }
  return total;
}

class IndexingServiceTest : public VaultServiceTest {
protected:
  bool WithResourceManager() const override { return true; }

  void SetUp() override {
    VaultServiceTest::SetUp();
    TAbstractLettermillModule::Register<TChangeNotifier>();
    LettermillCycleManagerUnit(ieInitialize);
    FileSystemProviderUnit(ieInitialize);
    LettermillFontLocatorUnit(ieInitialize);
    LettermillFontPreIndexerUnit(ieInitialize);
    LettermillResourceGrabberUnit(ieInitialize);
    LettermillFontIndexerUnit(ieInitialize);
    LettermillStatisticsUnit(ieInitialize);
    LettermillLibraryManagerUnit(ieInitialize);
  }
  void TearDown() override {
    // The waiter leaves the notifier's list before the service frees it.
    Stop();
    FileSystemProviderUnit(ieFinalize);
    VaultServiceTest::TearDown();
  }
  TVaultParameters Parameters() const override { return Sizes(8 << 20, 4 << 20, 64 << 20, 1 << 20); }

  RunningService& Start() {
    fService = std::make_unique<RunningService>();
    EXPECT_TRUE(fService->Started()) << fService->Instance().LastError();
    fWaiter = std::make_unique<TLibraryChangeWaiter>(Module<TChangeNotifier>());
    return *fService;
  }
  void Stop() {
    fWaiter.reset();
    if (fService)
      fService->Stop();
    fService.reset();
  }

  template <class T>
  T& Module() {
    return fService->Instance().GetModule<T>();
  }

  // Rows of a query read inside a read section of "DBMain".
  std::string Query(const std::string& aSQL) {
    auto client = fService->Instance().MainDBSync()->NewClient("test");
    TMREWSSection section(*client, TMREWSAction::acRead, 0, 0);
    auto conn = TMainDBMgr::NewConnection("test");
    std::string rows = Rows(*conn, aSQL);
    conn->Disconnect();
    return rows;
  }
  // One statement of the test's own, inside a write section of "DBMain".
  void Exec(const std::string& aSQL) {
    auto client = fService->Instance().MainDBSync()->NewClient("test");
    TMREWSSection section(*client, TMREWSAction::acWrite, 0, 0);
    auto conn = TMainDBMgr::NewConnection("test");
    EXPECT_TRUE(conn->Query(std::string_view(aSQL))) << aSQL << ": " << conn->GetLastError();
    conn->Disconnect();
  }
  int64_t Count(const std::string& aSQL) {
    const std::string rows = Query(aSQL);
    return rows.empty() ? -1 : std::stoll(rows);
  }

  // Every entry idle (no refresh pending, running or waiting) and refreshed.
  bool LibraryIdle() {
    return Count("SELECT COUNT(*) FROM library WHERE forcerefresh <> 'N' OR (flags & 7680) <> 0 OR refreshed = 0") ==
           0;
  }
  bool WaitForLibraryIdle() {
    return fWaiter->WaitUntil([this] { return LibraryIdle(); });
  }

  // Adds a library folder (with its subfolders) as root and waits until it is indexed.
  void AddFolder(const std::filesystem::path& aFolder, uint16_t aFlags = 2) {
    ASSERT_TRUE(Module<TLibraryManager>().AddEntry(aFolder.string(), aFlags, 0, ServiceRequester()));
    ASSERT_TRUE(WaitForLibraryIdle()) << Query("SELECT * FROM library");
  }
  void Refresh(int32_t aEntry) {
    ASSERT_TRUE(Module<TLibraryManager>().RefreshLibraryEntry(aEntry, ServiceRequester()));
    ASSERT_TRUE(WaitForLibraryIdle()) << Query("SELECT * FROM library");
  }

  // The report as section.key -> value.
  std::map<std::string, std::string> Report() {
    std::map<std::string, std::string> values;
    std::string section;
    std::istringstream in(Module<TCycleManager>().GetStatusReport());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (!line.empty() && line.front() == '[')
        section = line.substr(1, line.size() - 2);
      else if (auto eq = line.find('='); eq != std::string::npos)
        values[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  // Every catalogued file (by full path) with the faces of its collection.
  std::map<std::string, int> CataloguedFaces() {
    std::map<std::string, int> faces;
    std::istringstream rows(Query(
        "SELECT P.path || R.file_name || R.file_extension, (SELECT COUNT(*) FROM fonts AS F WHERE F.collection_id = "
        "R.collection_id) FROM resources AS R, resource_paths AS P WHERE P.id = R.file_path_id AND R.parent_id = -1 AND "
        "R.available = 'Y'"));
    for (std::string line; std::getline(rows, line);)
      faces[line.substr(0, line.rfind('|'))] = std::stoi(line.substr(line.rfind('|') + 1));
    return faces;
  }

  // The same as fc-scan reads the files (a metrics file by its outline
  // file), failed files left out.
  static std::map<std::string, int> ScannedFaces(const std::vector<TFoundFont>& aFonts,
                                                 const std::set<std::string>& aFailed) {
    std::vector<std::string> scanned;
    for (const TFoundFont& f : aFonts)
      scanned.push_back(f.Outline.empty() ? f.Main : f.Outline);
    const std::map<std::string, int> byScan = FcScanFaces(scanned);
    std::map<std::string, int> faces;
    for (size_t i = 0; i < aFonts.size(); ++i)
      if (!aFailed.count(aFonts[i].Main))
        faces[aFonts[i].Main] = byScan.at(scanned[i]);
    return faces;
  }

  // The files with an error row, by full path.
  std::set<std::string> FailedFiles() {
    std::set<std::string> failed;
    std::istringstream rows(Query("SELECT P.path || E.file_name || E.file_extension FROM resources_error AS E, "
                                  "resource_paths AS P WHERE P.id = E.file_path_id AND E.available = 'Y'"));
    for (std::string line; std::getline(rows, line);)
      failed.insert(line);
    return failed;
  }

  // Top-level resources whose collection has no faces (and is not ignored).
  int64_t ResourcesWithoutFaces() {
    return Count(
        "SELECT COUNT(*) FROM resources AS R WHERE R.parent_id = -1 AND NOT EXISTS (SELECT 1 FROM fonts AS F WHERE "
        "F.collection_id = R.collection_id) AND NOT EXISTS (SELECT 1 FROM fonts_ignored AS I WHERE I.id = "
        "R.collection_id)");
  }

  // Faces whose family (as the font names it, or its Windows family) has no
  // row, and family rows beyond one per upper-case name.
  int64_t FacesWithoutFamilies() {
    return Count(
        "SELECT COUNT(*) FROM fonts_data AS D WHERE (D.family_id <> 0 AND NOT EXISTS (SELECT 1 FROM families AS F "
        "WHERE F.id = D.family_id)) OR (D.win_family_id <> 0 AND NOT EXISTS (SELECT 1 FROM families AS F WHERE "
        "F.id = D.win_family_id))");
  }
  int64_t RepeatedFamilies() { return Count("SELECT COUNT(*) - COUNT(DISTINCT upname) FROM families"); }

  // A scratch folder of this test's own.
  static std::filesystem::path TestDir(const std::string& aName) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::filesystem::path dir = ScratchDir(test.c_str()) / aName;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // A corpus file copied into aFolder (made when missing) under aName.
  static std::filesystem::path CopyCorpus(const std::filesystem::path& aFolder, std::string_view aPackage,
                                          std::string_view aPath, std::string aName = {}) {
    const std::filesystem::path source = CorpusFile(aPackage, aPath);
    if (source.empty())
      return {};
    std::filesystem::create_directories(aFolder);
    const std::filesystem::path target = aFolder / (aName.empty() ? source.filename().string() : aName);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }

  std::unique_ptr<RunningService> fService;
  std::unique_ptr<TLibraryChangeWaiter> fWaiter;
};

} // namespace qv::testing
