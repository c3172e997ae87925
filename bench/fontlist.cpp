// The font list on a view of 100,000 fonts in 8,000 families, in the wire
// form the view generator sends (the static result-set blob and the dynamic
// rows): the time from SetViewData to the first painted frame (without
// groups, with families, with weight categories and families), then the
// frame times while scrolling page by page and row by row (maximum and 99th
// percentile) and the resident memory the list added. Beside each figure the
// same for a plain QTreeView over a 100,000-row model in the same run.
// Offscreen; goals: first frame within 100 ms, no frame over 16 ms.
//
//   fontlist-bench [fonts [families [case]]]   case 0, 1 or 2: that one alone
#include "desktop/fontlist/fonttreeview.h"
#include "foundation/utils/serialization.h"
#include "service/db/virtualset.h"
#include "testing/process_memory.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::desktop;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds since aFrom. It leaves the start point alone, so one start can be read
// several times, as main does for the build and the first frame.
double Ms(Clock::time_point aFrom) { return std::chrono::duration<double, std::milli>(Clock::now() - aFrom).count(); }

// Two serialised tables over the same fonts: row i of both carries the font id i + 1. The strings
// hold binary data, so they have to be passed on with their size.
struct Blobs {
  std::string Static, Dynamic;
};

// Writes both tables in one pass over the fonts. aFamilies must be at least 1, because the family
// number is the remainder of a division by it.
Blobs MakeView(int aFonts, int aFamilies) {
  static const char* const kStatic[] = {
      "font_id", "fonttype_id", "fullfontname", "family_id", "family", "style", "regular", "italic", "symbol",
      "monospaced", "embedding", "glyphs", "chars", "width", "weight", "version", "created", "inserted",
      "modified", "original_size", "variation", "kerning", "features", "classification", "color", "sampletext"};
  static const char* const kDynamic[] = {"font_id", "collection_id", "available", "installed", "loaded", "foundry_id",
                                         "foundry", "rating", "grouped", "tags", "comment"};
  static const char* const kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic", "Light", "Medium",
                                        "Semibold", "Black", "Condensed", "Thin", "Extra Light", "Heavy"};
  // The fixed seed gives the same fonts on every run with the same arguments, so figures of two
  // runs compare. Adding, removing or moving a draw changes all data after it.
  std::mt19937 random(7);
  TBinarySerializer s, d;
  // Each table starts with its column count, its row count and the column names; the rows follow
  // without names. A new column therefore needs its name in the array, a higher count here and a
  // write at the same position in the row loop.
  s.WriteInteger(26);
  s.WriteInteger(aFonts);
  for (const char* c : kStatic)
    s.WriteString(std::string_view(c));
  d.WriteInteger(11);
  d.WriteInteger(aFonts);
  for (const char* c : kDynamic)
    d.WriteString(std::string_view(c));
  for (int i = 0; i < aFonts; ++i) {
    // Families are drawn at random, so the fonts of one family lie scattered over the rows and
    // grouping has to gather them. With 100,000 fonts in 8,000 families a family gets 12.5 fonts
    // on average.
    const int family = static_cast<int>(random() % static_cast<unsigned>(aFamilies));
    const std::string familyName = "Family " + std::to_string(family);
    const char* style = kStyles[random() % 12];
    s.WriteInteger(i + 1);
    s.WriteInteger(static_cast<int>(1 + random() % 7));
    s.WriteString(std::string_view(familyName + " " + style));
    s.WriteInteger(family + 1);
    s.WriteString(std::string_view(familyName));
    s.WriteString(std::string_view(style));
    // Columns regular, italic, symbol and monospaced: about one font in three is italic and one in
    // twenty monospaced, whatever the style name drawn above says.
    for (const char* flag : {"Y", random() % 3 ? "N" : "Y", "N", random() % 20 ? "N" : "Y"})
      s.WriteString(std::string_view(flag));
    // The ten integer columns from embedding to original_size, in the order of kStatic. Weight is
    // a multiple of 100 from 100 to 900, which gives the weight categories up to nine distinct
    // values.
    for (int value : {0, static_cast<int>(200 + random() % 3000), static_cast<int>(100 + random() % 2000),
                      static_cast<int>(1 + random() % 9), static_cast<int>(100 * (1 + random() % 9)),
                      static_cast<int>(1000 + random() % 3000), 1500000000, 1600000000, 1550000000,
                      static_cast<int>(10000 + random() % 1000000)})
      s.WriteInteger(value);
    for (const char* flag : {random() % 10 ? "N" : "Y", "H", "Y"})
      s.WriteString(std::string_view(flag));
    s.WriteInteger(static_cast<int>(1 + random() % 5));
    // The color column is null in every row, while the sample text after it is present but empty.
    s.WriteNull();
    s.WriteString(std::string_view(""));
    d.WriteInteger(i + 1);
    // The collection id equals the font id, so no two fonts share a collection.
    d.WriteInteger(i + 1);
    d.WriteString(std::string_view("Y"));
    d.WriteString(std::string_view(random() % 50 ? "N" : "Y"));
    d.WriteString(std::string_view("N"));
    d.WriteInteger(static_cast<int>(random() % 50));
    d.WriteString(std::string_view("Foundry " + std::to_string(random() % 50)));
    // One of six ratings: 0, 20, 40, 60, 80 or 100.
    d.WriteInteger(static_cast<int>(random() % 6) * 20);
    d.WriteString(std::string_view("N"));
    d.WriteString(std::string_view(""));
    d.WriteString(std::string_view(""));
  }
  return {s.AsRawByteString(), d.AsRawByteString()};
}

// The plain tree's model: one text per cell, nothing else.
class PlainModel : public QAbstractTableModel {
public:
  explicit PlainModel(int aRows) : fRows(aRows) {}
  // A valid parent has no rows, which keeps the table flat: the tree finds nothing to nest below a
  // cell.
  int rowCount(const QModelIndex& aParent = {}) const override { return aParent.isValid() ? 0 : fRows; }
  int columnCount(const QModelIndex& = {}) const override { return 10; }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // Other roles get an invalid value, so the view falls back on its own font, colours and
    // alignment.
    if (aRole != Qt::DisplayRole)
      return {};
    // The text is made anew on every call. The model stores only its row count, so the memory
    // measured for the plain tree is not the model's data.
    return QStringLiteral("Row %1 column %2").arg(aIndex.row()).arg(aIndex.column());
  }

private:
  int fRows;
};

// Milliseconds per frame. Both stay 0 when the view had nothing to scroll.
struct Frames {
  double Max = 0, P99 = 0;
};

// Frame times of scrolling by aStep pixels aCount times (each frame painted).
Frames Scroll(QAbstractScrollArea& aView, int aStep, int aCount) {
  std::vector<double> times;
  QScrollBar* bar = aView.verticalScrollBar();
  bar->setValue(0);
  // Paints the top position before any clock starts, so work left over from showing or expanding
  // the view is not charged to the first scrolled frame.
  aView.viewport()->grab();
  // The bar clamps its value to the maximum, so the loop ends at the bottom instead of timing
  // frames that no longer move. With a maximum of 1000 and a step of 300 it stops at 300, 600, 900
  // and 1000: four frames, however large aCount is.
  for (int i = 0; i < aCount && bar->value() < bar->maximum(); ++i) {
    const auto start = Clock::now();
    bar->setValue(bar->value() + aStep);
    // grab() renders at once into a pixmap, so the frame is complete when the clock is read and no
    // event loop has to run.
    aView.viewport()->grab();
    times.push_back(Ms(start));
  }
  std::sort(times.begin(), times.end());
  Frames frames;
  if (!times.empty()) {
    frames.Max = times.back();
    // With 200 frames this is index 198, the second slowest; with 400 it is index 396, the fourth
    // slowest. Up to 100 frames it is the slowest one and equals Max.
    frames.P99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  return frames;
}

} // namespace

int main(int argc, char** argv) {
  // Has to happen before QApplication is constructed, which picks the platform then. A platform
  // set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const int fonts = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int families = argc > 2 ? std::atoi(argv[2]) : 8000;
  QApplication application(argc, argv);
  const Blobs blobs = MakeView(fonts, families);
  std::printf("fontlist-bench: %d fonts, %d families; static set %zu bytes, dynamic %zu bytes\n", fonts, families,
              blobs.Static.size(), blobs.Dynamic.size());

  // The plain tree first: its figures are the baseline.
  const long plainBefore = qv::testing::ResidentKiB(static_cast<std::uint32_t>(getpid()));
  double plainFirst = 0;
  Frames plainPage, plainRow;
  long plainGrowth = 0;
  {
    QTreeView plain;
    plain.resize(1200, 800);
    // Lets the tree take one row's height for all instead of measuring rows one by one, so the
    // baseline is a QTreeView set up for a long list.
    plain.setUniformRowHeights(true);
    plain.show();
    PlainModel model(fonts);
    const auto start = Clock::now();
    plain.setModel(&model);
    plain.viewport()->grab();
    plainFirst = Ms(start);
    plainPage = Scroll(plain, plain.viewport()->height(), 200);
    plainRow = Scroll(plain, 24, 400);
    // Read while the view and its model are still alive; the end of the block destroys both.
    plainGrowth = qv::testing::ResidentKiB(static_cast<std::uint32_t>(getpid())) - plainBefore;
  }

  struct Case {
    const char* Name;
    std::uint8_t Category;
    bool Families;
  };
  // Each case adds one level of grouping to the one before, so the difference between neighbouring
  // results shows what that level costs.
  const Case cases[] = {{"fonts only", ckNone, false},
                        {"families", ckNone, true},
                        {"weight categories and families", ckWeight, true}};
  bool goals = true;
  std::printf("%-32s %12s %12s %12s %12s %12s %12s\n", "", "first ms", "page max", "page p99", "row max",
              "row p99", "memory KiB");
  std::printf("%-32s %12.1f %12.2f %12.2f %12.2f %12.2f %12ld\n", "plain QTreeView", plainFirst, plainPage.Max,
              plainPage.P99, plainRow.Max, plainRow.P99, plainGrowth);
  // A negative number runs all cases. A case run alone is not affected by memory that earlier
  // cases left in the process.
  const int only = argc > 3 ? std::atoi(argv[3]) : -1;
  for (int index = 0; index < 3; ++index) {
    if (only >= 0 && index != only)
      continue;
    const Case& c = cases[index];
    // Taken before the view and the result sets exist, so the growth includes the deserialised
    // rows as well as the tree. The blobs were made earlier and are not counted.
    const long before = qv::testing::ResidentKiB(static_cast<std::uint32_t>(getpid()));
    TVirtualFontTreeView view;
    view.resize(1200, 800);
    // Grouping is chosen while the view is still empty, so no regrouping of a filled list escapes
    // the clock.
    view.SetFamilyGrouping(c.Families);
    view.SetCategory(c.Category);
    view.show();
    auto staticSet = std::make_unique<TVirtualResultSet>();
    auto dynamicSet = std::make_unique<TFontInfoSet>();
    // Decoding the blobs stays outside the timing; the clock below starts with sets that are ready
    // to hand over.
    if (!staticSet->DeSerialize(blobs.Static.data(), blobs.Static.size()) ||
        !dynamicSet->DeSerialize(blobs.Dynamic.data(), blobs.Dynamic.size())) {
      std::fprintf(stderr, "fontlist-bench: the view could not be read\n");
      return 1;
    }
    const auto start = Clock::now();
    view.SetViewData(std::move(staticSet), std::move(dynamicSet));
    // Read from the same start as the first frame, so the build time is a part of that figure and
    // not an addition to it.
    const double build = Ms(start);
    view.viewport()->grab();
    const double first = Ms(start);
    // Expanded only after the first frame has been timed, so that scrolling passes over the font
    // rows; the cost of expanding appears in no figure.
    view.ExpandCategories();
    view.ExpandFamilies();
    const Frames page = Scroll(view, view.viewport()->height(), 200);
    const Frames row = Scroll(view, view.FontNodeHeight(), 400);
    const long growth = qv::testing::ResidentKiB(static_cast<std::uint32_t>(getpid())) - before;
    std::printf("%-32s %12.1f %12.2f %12.2f %12.2f %12.2f %12ld\n", c.Name, first, page.Max, page.P99, row.Max,
                row.P99, growth);
    std::printf("%-32s %12.1f\n", "  of which building the tree", build);
    // The floor of 0.001 ms avoids a division by zero when the plain tree was too short to scroll.
    std::printf("%-32s %12.2fx %11.2fx %11.2fx %11.2fx %11.2fx\n", "  against the plain tree", first / plainFirst,
                page.Max / std::max(plainPage.Max, 0.001), page.P99 / std::max(plainPage.P99, 0.001),
                row.Max / std::max(plainRow.Max, 0.001), row.P99 / std::max(plainRow.P99, 0.001));
    // One miss in any case that ran clears the flag for good. The plain tree's times do not count,
    // and the result is only printed: a missed goal still exits with 0.
    goals = goals && first <= 100 && page.Max <= 16 && row.Max <= 16;
  }
  std::printf("goals (first frame within 100 ms, no frame over 16 ms): %s\n", goals ? "met" : "missed");
  return 0;
}
