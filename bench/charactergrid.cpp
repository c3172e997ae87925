// The characters panel's grid on the first member of Noto Sans CJK (some
// 44,800 characters in 65 blocks), offscreen at 96 PPI and 20 points (cells
// with captions): the time from SetSummary (the mappings built from the
// font's Windows character map) to the first painted frame, for the first
// font of the process (which makes the Unicode block table) and for the
// font set again; then the frame times scrolling from the top to the bottom page by
// page, each frame painted into an image (maximum and 99th percentile).
// Beside it, a plain QListView in icon mode with as many items, each the
// character as its text, in the same font on the same cell grid, scrolled
// the same way. Each side runs in a process of its own and scrolls twice:
// first with every glyph drawn for the first time (rasterised into Qt's
// glyph cache), then again with the glyphs cached. Goal: no frame over
// 16 ms.
//
//   charactergrid-bench [size in points]
#include "desktop/panels/characterlistview.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::desktop;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point aFrom) { return std::chrono::duration<double, std::milli>(Clock::now() - aFrom).count(); }

std::uint32_t Be(const std::string& aBytes, std::size_t aAt, int aSize) {
  std::uint32_t value = 0;
  for (int i = 0; i < aSize; ++i)
    value = value << 8 | (aAt + i < aBytes.size() ? static_cast<unsigned char>(aBytes[aAt + i]) : 0u);
  return value;
}

// Where the first member's table aTag starts; 0 when it has none.
std::size_t TableOffset(const std::string& aFile, const char* aTag) {
  const std::size_t offsetTable = aFile.compare(0, 4, "ttcf") == 0 ? Be(aFile, 12, 4) : 0;
  for (std::uint32_t t = 0, tables = Be(aFile, offsetTable + 4, 2); t < tables; ++t) {
    const std::size_t record = offsetTable + 12 + 16 * t;
    if (aFile.compare(record, 4, aTag) == 0)
      return Be(aFile, record + 8, 4);
  }
  return 0;
}

// The first member's Windows Unicode subtable (3,10, else 3,1), as the
// catalogue keeps it, with its encoding; empty when there is none.
std::string WindowsSubtable(const std::string& aFile, int& aEncoding) {
  const std::size_t cmap = TableOffset(aFile, "cmap");
  if (cmap == 0)
    return {};
  std::size_t best = 0;
  aEncoding = -1;
  for (std::uint32_t s = 0, count = Be(aFile, cmap + 2, 2); s < count; ++s) {
    const std::size_t record = cmap + 4 + 8 * s;
    const std::uint32_t platform = Be(aFile, record, 2), encoding = Be(aFile, record + 2, 2);
    if (platform == 3 && (encoding == 10 || (encoding == 1 && aEncoding != 10))) {
      aEncoding = static_cast<int>(encoding);
      best = cmap + Be(aFile, record + 4, 4);
    }
  }
  if (aEncoding < 0)
    return {};
  const std::uint32_t format = Be(aFile, best, 2);
  const std::uint32_t length = format < 8 ? Be(aFile, best + 2, 2) : Be(aFile, best + 4, 4);
  return best + length <= aFile.size() ? aFile.substr(best, length) : std::string();
}

// The plain list's model: the characters as texts, nothing else.
class TCharacterModel : public QAbstractListModel {
public:
  explicit TCharacterModel(std::vector<char32_t> aCharacters) : fCharacters(std::move(aCharacters)) {}
  int rowCount(const QModelIndex& aParent = {}) const override {
    return aParent.isValid() ? 0 : static_cast<int>(fCharacters.size());
  }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    if (aRole != Qt::DisplayRole)
      return {};
    const char32_t c = fCharacters[static_cast<std::size_t>(aIndex.row())];
    return QString::fromUcs4(&c, 1);
  }

private:
  std::vector<char32_t> fCharacters;
};

struct TFrames {
  double Max = 0, P99 = 0;
  int Count = 0;
};

// Frame times of scrolling page by page from the top to the bottom, each
// frame painted into an image.
TFrames Scroll(QAbstractScrollArea& aView) {
  std::vector<double> times;
  QScrollBar* bar = aView.verticalScrollBar();
  bar->setValue(0);
  aView.viewport()->grab();
  const int page = aView.viewport()->height();
  while (bar->value() < bar->maximum()) {
    const auto start = Clock::now();
    bar->setValue(bar->value() + page);
    aView.viewport()->grab();
    times.push_back(Ms(start));
  }
  std::sort(times.begin(), times.end());
  TFrames frames;
  frames.Count = static_cast<int>(times.size());
  if (!times.empty()) {
    frames.Max = times.back();
    frames.P99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  return frames;
}

struct TSide {
  double First = 0, Again = 0;
  TFrames Cold, Warm;
};

// The grid's side, or with aPlain the plain list's, each in a process of
// its own, so that each draws every glyph for the first time in its first
// pass.
TSide Run(bool aPlain, int aSize, std::string& aHeadline) {
  const std::filesystem::path file =
      qv::testing::CorpusFile("fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int encoding = -1;
  const std::string subtable = WindowsSubtable(bytes, encoding);
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
  if (subtable.empty() || families.isEmpty()) {
    std::fprintf(stderr, "charactergrid-bench: %s could not be read (run scripts/corpus.sh)\n", file.c_str());
    std::exit(1);
  }
  // The first member's family, the name the grid loads it under.
  const QString family = families.front();
  auto info = std::make_unique<TFontInformation>();
  info->fCMAPData = subtable;
  info->fFontType = ftOpenTypeCollectionCFF;
  info->fGlyphCount = Be(bytes, TableOffset(bytes, "maxp") + 4, 2);
  info->fPlatformId = 3;
  info->fEncodingId = encoding;
  info->fFullFontName = family.toStdString();
  info->fWeight = 400;
  TFontSummary summary;
  summary.SetFontId(1);
  summary.SetFontInfo(std::move(info));

  TSide side;
  TCharacterListView grid;
  grid.resize(1200, 800);
  grid.InitCellSize(aSize, 1.0);
  if (!aPlain)
    grid.show();
  const auto start = Clock::now();
  grid.SetSummary(&summary, fsAvailable, family.toStdU16String());
  if (!aPlain) {
    grid.verticalScrollBar()->setValue(0);
    grid.viewport()->grab();
    side.First = Ms(start);
    if (QFontInfo(grid.GlyphFont()).family() != family) {
      std::fprintf(stderr, "charactergrid-bench: the grid draws in %s, not %s\n",
                   QFontInfo(grid.GlyphFont()).family().toUtf8().constData(), family.toUtf8().constData());
      std::exit(1);
    }
    side.Cold = Scroll(grid);
    side.Warm = Scroll(grid);
    // The font set again, as a font change shows it, with the process-wide
    // Unicode block table made and the top page's glyphs cached.
    const auto again = Clock::now();
    grid.SetSummary(&summary, fsAvailable, family.toStdU16String());
    grid.verticalScrollBar()->setValue(0);
    grid.viewport()->grab();
    side.Again = Ms(again);
    int cells = 0;
    for (int g = 0; g < grid.GroupCount(); ++g)
      cells += grid.GroupItemCount(g);
    char headline[256];
    std::snprintf(headline, sizeof headline, "%s, %d characters in %d blocks, %d points, cells %d x %d, %d columns",
                  family.toUtf8().constData(), cells, grid.GroupCount(), aSize, grid.CellSize().width(),
                  grid.CellSize().height(), grid.Columns());
    aHeadline = headline;
    return side;
  }

  // The plain list: the same characters in the same font on the same grid.
  std::vector<char32_t> characters;
  for (int g = 0; g < grid.GroupCount(); ++g)
    for (int i = 0; i < grid.GroupItemCount(g); ++i)
      characters.push_back(static_cast<char32_t>(grid.CellMapping(g, i).CharMapping));
  QListView list;
  list.resize(grid.size());
  list.setViewMode(QListView::IconMode);
  list.setMovement(QListView::Static);
  list.setResizeMode(QListView::Adjust);
  list.setUniformItemSizes(true);
  list.setGridSize(grid.CellSize());
  list.setFont(grid.GlyphFont());
  list.show();
  TCharacterModel model(characters);
  const auto plainStart = Clock::now();
  list.setModel(&model);
  // Laid out at once, not on the list's timer.
  list.doItemsLayout();
  list.viewport()->grab();
  side.First = Ms(plainStart);
  side.Cold = Scroll(list);
  side.Warm = Scroll(list);
  return side;
}

void Print(const char* aName, const TSide& aSide) {
  std::printf("%-26s %12.1f %8d %12.2f %12.2f %12.2f %12.2f\n", aName, aSide.First, aSide.Cold.Count, aSide.Cold.Max,
              aSide.Cold.P99, aSide.Warm.Max, aSide.Warm.P99);
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool plainSide = argc > 1 && std::string(argv[1]) == "--plain";
  const int size = std::max(1, std::atoi(argc > (plainSide ? 2 : 1) ? argv[plainSide ? 2 : 1] : "20"));
  std::string headline;
  if (plainSide) {
    QApplication application(argc, argv);
    const TSide side = Run(true, size, headline);
    std::printf("%f %d %f %f %f %f\n", side.First, side.Cold.Count, side.Cold.Max, side.Cold.P99, side.Warm.Max,
                side.Warm.P99);
    return 0;
  }
  // The plain list first, in a child of its own: it is the baseline.
  TSide plain;
  const std::string command =
      std::filesystem::read_symlink("/proc/self/exe").string() + " --plain " + std::to_string(size) + " 2>/dev/null";
  if (FILE* child = ::popen(command.c_str(), "r")) {
    if (std::fscanf(child, "%lf %d %lf %lf %lf %lf", &plain.First, &plain.Cold.Count, &plain.Cold.Max, &plain.Cold.P99,
                    &plain.Warm.Max, &plain.Warm.P99) != 6)
      plain = {};
    ::pclose(child);
  }
  QApplication application(argc, argv);
  const TSide grid = Run(false, size, headline);

  std::printf("charactergrid-bench: %s\n", headline.c_str());
  std::printf("%-26s %12s %8s %12s %12s %12s %12s\n", "", "first ms", "frames", "first max", "first p99", "again max",
              "again p99");
  Print("plain QListView", plain);
  Print("character grid", grid);
  const auto ratio = [](double a, double b) { return a / std::max(b, 0.001); };
  std::printf("%-26s %11.2fx %8s %11.2fx %11.2fx %11.2fx %11.2fx\n", "  against the plain list",
              ratio(grid.First, plain.First), "", ratio(grid.Cold.Max, plain.Cold.Max),
              ratio(grid.Cold.P99, plain.Cold.P99), ratio(grid.Warm.Max, plain.Warm.Max),
              ratio(grid.Warm.P99, plain.Warm.P99));
  std::printf("%-26s %12.1f\n", "  first frame, font again", grid.Again);
  std::printf("goal (no frame over 16 ms): %s\n", std::max(grid.Cold.Max, grid.Warm.Max) <= 16 ? "met" : "missed");
  return 0;
}
