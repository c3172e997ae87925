// How fast a library folder fills a fresh catalogue and vault: N font files
// of the test corpus (scripts/corpus.sh; sfnt fonts and Type 1 pairs, as
// hard links) indexed by a running service in this process, from the
// library entry's request until it is idle again, against `fc-cache -f` on
// the same folder (with a cache folder of its own) in the same run. Prints
// fonts per second of both and their ratio; the best of the passes counts
// for each, every pass of the service on a fresh machine root.
//
// The scale case does the same with N small synthetic TrueType fonts
// written for the run (varied families, styles, weights, widths and
// vendors, a thousand to a folder), and also prints the process's peak
// resident size while indexing and the faces fc-scan finds in the folder
// beside the fonts catalogued.
//
//   indexing-bench [N [CORPUS_DIR]]         N default: every font of the corpus; three passes
//   indexing-bench --synthetic N [PASSES]   PASSES default 1
#include "bench/synthfonts.h"
#include "bench/timedrun.h"
#include "platform/session.h"
#include "service/db/sqlite3.h"
#include "service/db/sqlite3/api/loader.h"
#include "service/fontlocators/filesystem.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/fontindexer.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/fontpreindexer.h"
#include "service/lettermill/librarymanager.h"
#include "service/lettermill/main.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/resourcegrabber.h"
#include "service/lettermill/resourcemanager.h"
#include "service/lettermill/resourcevault.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/statistics.h"
#include "service/threading/mrewsync.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/watchdog.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

// Up to aCount fonts of the corpus linked into aFolder, package folders kept
// so that metrics and outline files stay together; the number linked.
int LinkCorpus(const fs::path& aCorpus, const fs::path& aFolder, int aCount) {
  std::vector<qv::bench::Font> fonts = qv::bench::CorpusFonts(aCorpus);
  if (aCount > 0 && static_cast<size_t>(aCount) < fonts.size())
    fonts.resize(static_cast<size_t>(aCount));
  const auto link = [&](const fs::path& aSource) {
    const fs::path target = aFolder / fs::relative(aSource, aCorpus);
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::create_hard_link(aSource, target, ec);
    if (ec)
      fs::copy_file(aSource, target, fs::copy_options::overwrite_existing);
  };
  for (const qv::bench::Font& font : fonts) {
    link(font.main);
    if (!font.outline.empty())
      link(font.outline);
  }
  return static_cast<int>(fonts.size());
}

// Waits for the library manager's broadcasts until every entry is idle. The
// entry is read inside a read section of "DBMain": a broadcast may come
// before the worker's transaction commits, and the section waits for it.
class TIdleWaiter {
public:
  TIdleWaiter(TLettermillInstance& aInstance, TChangeNotifier& aNotifier)
      : fClient(aInstance.MainDBSync()->NewClient("bench")), fNotifier(aNotifier) {
    fNotifier.AddLibraryManagerChangeNotifier(TLibraryManagerChangedEvent::Of<&TIdleWaiter::Changed>(this));
  }
  ~TIdleWaiter() {
    fNotifier.RemoveLibraryManagerChangeNotifier(TLibraryManagerChangedEvent::Of<&TIdleWaiter::Changed>(this));
  }

  bool Wait(std::chrono::seconds aLimit) {
    const auto end = Clock::now() + aLimit;
    auto conn = TMainDBMgr::NewConnection("bench");
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard guard(fLock);
        seen = fCount;
      }
      bool idle = false;
      {
        TMREWSSection section(*fClient, TMREWSAction::acRead, 0, 0);
        auto rows = conn->NewResultSet();
        TDBRow* row = nullptr;
        idle = conn->Query(std::string_view("SELECT COUNT(*) FROM library WHERE forcerefresh <> 'N' OR "
                                            "(flags & 7680) <> 0 OR refreshed = 0"),
                           rows.get()) &&
               rows->FetchRow(row) && row->FieldByIndex(0)->AsInt64() == 0;
      }
      if (idle)
        return true;
      std::unique_lock lock(fLock);
      if (!fChanged.wait_until(lock, end, [&] { return fCount != seen; }))
        return false;
    }
  }

private:
  void Changed() {
    std::lock_guard guard(fLock);
    ++fCount;
    fChanged.notify_all();
  }

  std::unique_ptr<TMREWSClient> fClient;
  TChangeNotifier& fNotifier;
  std::mutex fLock;
  std::condition_variable fChanged;
  uint64_t fCount = 0;
};

// One pass of the service with fresh databases and vault (the service
// folders of a process stay where they were first decided, so each pass
// empties them): seconds from the request to the idle entry, or -1.
double IndexOnce(const fs::path& aFolder, int64_t& aFaces) {
  fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
  LettermillMainUnit(ieInitialize);
  for (TInitializerProc unit : {LettermillSettingsUnit, LettermillResourceVaultUnit, LettermillResourceManagerUnit})
    unit(ieInitialize);
  TAbstractLettermillModule::Register<TChangeNotifier>();
  for (TInitializerProc unit : {LettermillCycleManagerUnit, FileSystemProviderUnit, LettermillFontLocatorUnit,
                                LettermillFontPreIndexerUnit, LettermillResourceGrabberUnit, LettermillFontIndexerUnit,
                                LettermillStatisticsUnit, LettermillLibraryManagerUnit})
    unit(ieInitialize);
  double seconds = -1;
  {
    auto instance = std::make_unique<TLettermillInstance>();
    std::mutex lock;
    std::condition_variable settled;
    bool done = false;
    instance->SetStatusObserver([&](TLettermillInstance&, TLettermillStatus aStatus) {
      std::lock_guard guard(lock);
      done = done || aStatus == lmsStarted || aStatus == lmsFatalError;
      settled.notify_all();
    });
    instance->StartService();
    {
      std::unique_lock guard(lock);
      settled.wait_for(guard, std::chrono::seconds(60), [&] { return done; });
    }
    if (instance->Status() == lmsStarted) {
      TIdleWaiter waiter(*instance, instance->GetModule<TChangeNotifier>());
      const auto start = Clock::now();
      if (instance->GetModule<TLibraryManager>().AddEntry(aFolder.string(), 2, 0, ServiceRequester()) &&
          waiter.Wait(std::chrono::seconds(900)))
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
      auto conn = TMainDBMgr::NewConnection("bench");
      auto rows = conn->NewResultSet();
      TDBRow* row = nullptr;
      if (conn->Query(std::string_view("SELECT COUNT(*) FROM fonts"), rows.get()) && rows->FetchRow(row))
        aFaces = row->FieldByIndex(0)->AsInt64();
    } else {
      std::fprintf(stderr, "the service did not start: %s\n", instance->LastError().c_str());
    }
    instance->StopService();
    TWatchDog::Disarm();
  }
  FileSystemProviderUnit(ieFinalize);
  LettermillMainUnit(ieFinalize);
  return seconds;
}

// The peak resident size of this process in KiB since the last ResetPeak.
long PeakKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The faces fc-scan finds below a folder; -1 when it cannot run.
int64_t ScannedFaces(const fs::path& aFolder) {
  int exitCode = -1;
  const std::string out = qv::testing::RunProgram({"fc-scan", "--format", "x\n", aFolder.string()}, &exitCode);
  if (exitCode != 0)
    return -1;
  return static_cast<int64_t>(std::count(out.begin(), out.end(), '\n'));
}

// fc-cache -f over a folder with its own, fresh cache folder; seconds or -1.
double FcCache(const fs::path& aFolder, const fs::path& aCache) {
  fs::remove_all(aCache);
  return qv::bench::TimedRun({"/usr/bin/fc-cache", "-f", aFolder.string()}, {"XDG_CACHE_HOME=" + aCache.string()});
}

} // namespace

int main(int argc, char** argv) {
  const bool synthetic = argc > 1 && std::string(argv[1]) == "--synthetic";
  const int count = argc > (synthetic ? 2 : 1) ? std::atoi(argv[synthetic ? 2 : 1]) : 0;
  const int passes = synthetic ? (argc > 3 ? std::max(1, std::atoi(argv[3])) : 1) : 3;
  const fs::path corpus = !synthetic && argc > 2 ? fs::path(argv[2]) : qv::testing::CorpusDir();
  if (synthetic && count <= 0) {
    std::fprintf(stderr, "usage: indexing-bench --synthetic N [PASSES]\n");
    return 1;
  }
  if (!synthetic && !fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s (run scripts/corpus.sh)\n", corpus.c_str());
    return 1;
  }
  if (!TSQLite3ModuleLoader::LoadLibrary(cSQLite3DefaultLibrary)) {
    std::fprintf(stderr, "SQLite: %s\n", TSQLite3ModuleLoader::LastError().c_str());
    return 1;
  }
  qv::testing::TempRoot root;
  const fs::path folder = root.Path() / "library";
  int fonts = 0;
  if (synthetic) {
    const auto start = Clock::now();
    fonts = qv::bench::WriteSyntheticFonts(folder, count);
    std::printf("wrote %d synthetic fonts in %.1f s\n", fonts,
                std::chrono::duration<double>(Clock::now() - start).count());
  } else {
    fonts = LinkCorpus(corpus, folder, count);
  }
  double service = 1e9, cache = 1e9;
  int64_t faces = 0;
  long peak = 0;
  for (int pass = 0; pass < passes; ++pass) {
    ResetPeak();
    const double s = IndexOnce(folder, faces);
    peak = std::max(peak, PeakKiB());
    const double c = FcCache(folder, root.Path() / "fc-cache");
    if (s < 0 || c < 0) {
      std::fprintf(stderr, "%s failed\n", s < 0 ? "indexing" : "fc-cache");
      return 1;
    }
    service = std::min(service, s);
    cache = std::min(cache, c);
  }
  const double n = fonts;
  std::printf("font files: %d, faces catalogued: %lld\n", fonts, static_cast<long long>(faces));
  if (synthetic)
    std::printf("faces fc-scan finds: %lld\npeak resident size while indexing: %.1f MiB\n",
                static_cast<long long>(ScannedFaces(folder)), static_cast<double>(peak) / 1024.0);
  std::printf("indexing:  %8.1f ms  %8.0f fonts/s\n", service * 1000, n / service);
  std::printf("fc-cache:  %8.1f ms  %8.0f fonts/s\n", cache * 1000, n / cache);
  std::printf("indexing / fc-cache: %.2fx the time\n", service / cache);
  // The units were started and stopped by hand for each pass, not through
  // the unit list, whose end-of-process check would complain.
  TUnitInitializer::ResetForTesting();
  return 0;
}
