// How fast the desktop's private font cache loads real fonts: every single
// sfnt font of the test corpus (scripts/corpus.sh) handed to the cache as
// the preview generator hands it a font's bytes, loaded by its four workers
// (renamed where the font allows it, added as an application font, trial
// rendered, guarded by a crash marker), against Qt adding the same bytes as
// application fonts one after the other in the same run. Prints fonts per
// second of both and their ratio; the best of three passes counts for each.
// The fonts' bytes are in memory before the clock starts for both: as Qt's
// byte arrays and as the previews the preview generator would deliver. Each
// pass is a new pool, whose first load writes its crash marker (one durable
// hive write for all its loads).
//
//   fontcache-bench [CORPUS_DIR]
#include "bench/timedrun.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "foundation/utils/initializer.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qv::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct FontBytes {
  std::string path;
  QByteArray bytes;
  TFontType type;
};

std::vector<FontBytes> SingleFonts(const fs::path& aDir) {
  std::vector<FontBytes> fonts;
  for (const qv::bench::Font& font : qv::bench::CorpusFonts(aDir)) {
    const std::string ext = fs::path(font.main).extension().string();
    if (ext != ".ttf" && ext != ".otf")
      continue;
    std::ifstream in(font.main, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    fonts.push_back({font.main, QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                     ext == ".otf" ? ftOpenTypeCFF : ftOpenTypeTT});
  }
  return fonts;
}

// Qt alone: every font added, then all removed; seconds of the adds.
double Baseline(const std::vector<FontBytes>& aFonts, int& aLoaded) {
  std::vector<int> ids;
  const auto start = Clock::now();
  for (const FontBytes& font : aFonts)
    ids.push_back(QFontDatabase::addApplicationFontFromData(font.bytes));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  aLoaded = 0;
  for (int id : ids)
    if (id >= 0) {
      ++aLoaded;
      QFontDatabase::removeApplicationFont(id);
    }
  return seconds;
}

// Through the cache: each font asked for and its bytes delivered, as the
// preview generator delivers them (the previews are made before the clock
// starts, as Qt's bytes are), then waited for until every load has ended;
// seconds until then.
double ThroughCache(const std::vector<FontBytes>& aFonts, int& aLoaded) {
  TFontCachePool pool(4, nullptr);
  pool.SetMaxSize(static_cast<int>(aFonts.size()) + 1);
  std::vector<std::unique_ptr<TFontPreview>> previews;
  for (std::size_t i = 0; i < aFonts.size(); ++i) {
    auto preview = std::make_unique<TFontPreview>();
    preview->SetCollectionId(static_cast<std::int32_t>(i + 1));
    preview->SetResBlob(aFonts[i].bytes.toStdString());
    previews.push_back(std::move(preview));
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < aFonts.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    pool.Cache(id, u"bench", aFonts[i].type);
    // Without a preview generator every item waits under request id 0; the
    // reply goes to the newest, the one just asked for.
    TGlyphwardenPreviewGeneratorReadyParms parms(nullptr, 0);
    parms.Previews().push_back(std::move(previews[i]));
    bool accepted = false;
    pool.PreviewReady(parms, accepted);
  }
  // Waits for the oldest pending load, then the next: each font is asked
  // about until its load has ended, not every font on every look.
  for (std::size_t i = 0; i < aFonts.size();) {
    if (pool.QueryCache(static_cast<std::uint32_t>(i + 1)).Status == cqrNotCachedPending)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    else
      ++i;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  aLoaded = 0;
  for (std::size_t i = 0; i < aFonts.size(); ++i)
    aLoaded += pool.QueryCache(static_cast<std::uint32_t>(i + 1)).Status == cqrCached;
  pool.Flush();
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : qv::testing::CorpusDir();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  qv::testing::TempRoot root;  // the crash markers go to a hive of its own
  TUnitInitializer::Initialize();

  const std::vector<FontBytes> fonts = SingleFonts(dir);
  if (fonts.empty()) {
    std::fprintf(stderr, "no fonts below %s (run scripts/corpus.sh)\n", dir.string().c_str());
    return 1;
  }
  double baseline = 1e9, cache = 1e9;
  int baselineLoaded = 0, cacheLoaded = 0;
  for (int pass = 0; pass < 3; ++pass) {
    baseline = std::min(baseline, Baseline(fonts, baselineLoaded));
    cache = std::min(cache, ThroughCache(fonts, cacheLoaded));
  }
  const double baselineRate = baselineLoaded / baseline, cacheRate = cacheLoaded / cache;
  std::printf("fonts: %zu single sfnt fonts from %s\n", fonts.size(), dir.string().c_str());
  std::printf("QFontDatabase::addApplicationFontFromData: %d loaded, %.1f fonts/s\n", baselineLoaded, baselineRate);
  std::printf("font cache (rename, load, trial render, 4 workers): %d loaded, %.1f fonts/s\n", cacheLoaded,
              cacheRate);
  std::printf("ratio cache / addApplicationFontFromData: %.4f\n", cacheRate / baselineRate);
  TUnitInitializer::Finalize();
  return 0;
}
