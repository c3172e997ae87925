// The character grid's cell images, drawn by its worker threads: a cell
// blitted from them is, pixel for pixel, the cell the grid draws itself
// (the selected cell is always drawn directly: with the highlight in the
// grid's own colours the two can be compared), in character and glyph mode,
// and stays so after each change of the font, its size, the columns, the
// colours, the captions and the widget's font, and when a font's name is given to
// another font; scrolling the whole grid keeps the cache bounded.
#include "desktop/panels/characterlistview.h"
#include "desktop/panels/tests/cmap_fixture.h"
#include "desktop/panels/tests/private_font.h"
#include "desktop/panels/utils/charactercellcache.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace charactercellcache_test {

using ::qv::desktop::testing::TPrivateFont;

// Under 2^17 pixels: Qt's painting hands larger images to a thread pool of
// its own, which the thread sanitizer cannot follow.
constexpr int kWidth = 420, kHeight = 310;

// The grid in the plain Windows style: the default style's group headers
// are drawn through that pool too.
void PlainStyle(TCharacterListView& aView) {
  static QStyle* const style = QStyleFactory::create("Windows");
  ASSERT_NE(style, nullptr);
  aView.setStyle(style);
}


// The font's summary as the catalogue has it.
std::unique_ptr<TFontSummary> ReadSummary(const std::filesystem::path& aFile) {
  const ::qv::desktop::testing::TCmapSubtable cmap =
      ::qv::desktop::testing::ReadCmapSubtable(aFile, 0, "print(font['maxp'].numGlyphs, enc)\n");
  std::istringstream printed(cmap.Printed);
  int glyphs = 0, encoding = 0;
  printed >> glyphs >> encoding;
  return ::qv::desktop::testing::SummaryOf(
      ::qv::desktop::testing::SubtableInformation(cmap.Bytes, glyphs, encoding, aFile));
}

// The selected cell in the colours of the others.
void HighlightAsOthers(TCharacterListView& aView) {
  QPalette p = aView.palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Highlight, p.color(group, QPalette::Base));
    p.setColor(group, QPalette::HighlightedText, p.color(group, QPalette::Text));
  }
  aView.setPalette(p);
}

// The grid as the tests look at it: plain style, every row left to the
// workers, the selection drawn as the other cells, 20-pixel cells, shown
// with the font's summary.
void ShowGrid(TCharacterListView& aView, const TFontSummary* aSummary, const std::u16string& aFullName) {
  PlainStyle(aView);
  aView.CellCache().LeaveRowsToWorkers(60000);
  HighlightAsOthers(aView);
  aView.InitCellSize(20, 1.0);
  aView.resize(kWidth, kHeight);
  aView.show();
  aView.SetSummary(aSummary, fsAvailable, aFullName);
}

// Some cells wholly in view, from every column: each as blitted (another
// cell selected) and as the grid draws it (selected) must be the same image.
void ExpectBlittedCellsAsDrawn(TCharacterListView& aView) {
  std::vector<std::pair<int, int>> cells;
  const QRect shown = aView.viewport()->rect();
  for (int g = 0; g < aView.GroupCount(); ++g)
    for (int i = 0; i < aView.GroupItemCount(g); i += 2)
      if (shown.contains(aView.CellRect(g, i)))
        cells.emplace_back(g, i);
  ASSERT_GE(cells.size(), 6u);
  int differing = 0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto [group, item] = cells[k];
    const QRect r = aView.CellRect(group, item);
    // Another cell in view selected.
    const auto [otherGroup, otherItem] = cells[k == 0 ? 1 : k - 1];
    aView.SelectCell(otherGroup, otherItem);
    ASSERT_EQ(aView.CellRect(group, item), r);
    const QImage blitted = aView.viewport()->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    aView.SelectCell(group, item);
    ASSERT_EQ(aView.CellRect(group, item), r);
    const QImage drawn = aView.viewport()->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    if (blitted != drawn && ++differing <= 3)
      ADD_FAILURE() << "cell " << group << "/" << item << " as blitted differs from the cell as drawn";
  }
  EXPECT_EQ(differing, 0) << "of " << cells.size() << " cells";
}

TEST(CharacterCellCache, CellsFromTheWorkersMatchTheCellsDrawnDirectlyThroughEveryChange) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(naskh, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  TPrivateFont dejavuFont(dejavu, u"TMPCellCacheA");
  TPrivateFont naskhFont(naskh, u"TMPCellCacheB");
  const std::unique_ptr<TFontSummary> dejavuSummary = ReadSummary(dejavu);
  const std::unique_ptr<TFontSummary> naskhSummary = ReadSummary(naskh);
  TCharacterListView view;
  ShowGrid(view, dejavuSummary.get(), u"TMPCellCacheA");
  ASSERT_TRUE(view.ShowCharMappingCaptionInCell());

  const auto colours = [&](QPalette::ColorRole aRole, QPalette::ColorRole aSelected, QColor aColour) {
    QPalette p = view.palette();
    p.setColor(aRole, aColour);
    p.setColor(aSelected, aColour);
    view.setPalette(p);
  };
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"characters", [] {}},
      {"glyph mode", [&] { view.SetViewMode(vmGlyphs); }},
      {"characters again", [&] { view.SetViewMode(vmCharacters); }},
      {"a larger size", [&] { view.SetGlyphCharacterSize(26); }},
      {"fewer columns", [&] { view.resize(kWidth - 70, kHeight); }},
      {"another text colour", [&] { colours(QPalette::Text, QPalette::HighlightedText, QColor(150, 20, 40)); }},
      {"another background", [&] { colours(QPalette::Base, QPalette::Highlight, QColor(250, 240, 200)); }},
      {"decimal codes", [&] { view.SetOptionsShowValuesInHexNot(false); }},
      {"no Latin-1 caption", [&] { view.SetShowASCIICharacter(false); }},
      {"a larger widget font", [&] {
         QFont f = view.font();
         f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() + 3 : 12);
         view.setFont(f);
       }},
      {"another font", [&] { view.SetSummary(naskhSummary.get(), fsAvailable, u"TMPCellCacheB"); }},
      {"its glyphs", [&] { view.SetViewMode(vmGlyphs); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    view.verticalScrollBar()->setValue(0);
    ExpectBlittedCellsAsDrawn(view);
  }
  // The workers drew the rows; the GUI thread left them to the workers.
  if (view.CellCache().Workers() > 0) {
    EXPECT_GT(view.CellCache().DrawnByWorkers(), 0u);
    EXPECT_EQ(view.CellCache().DrawnHere(), 0u);
  }

  // Through the whole of DejaVu Sans's characters, page by page, the cache
  // keeps about the rows of three pages.
  view.SetSummary(dejavuSummary.get(), fsAvailable, u"TMPCellCacheA");
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  view.viewport()->grab();
  const int page = view.viewport()->height();
  const std::size_t pageRows = static_cast<std::size_t>(page / view.CellSize().height() + 2);
  int frames = 0;
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + page);
    view.viewport()->grab();
    ++frames;
  }
  ASSERT_GT(frames, 20);
  EXPECT_GT(view.CellCache().Size(), pageRows);
  EXPECT_LE(view.CellCache().Size(), 6 * pageRows + 1);
}

// One font name on two fonts in turn, each shown by a grid of its own: the
// workers' threads (the process keeps threads for the next workers) still
// find the first font under the name in their own font caches, and must not
// draw the second's cells with it.
TEST(CharacterCellCache, AFontNameGivenToAnotherFontIsNotDrawnInTheOldOne) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(naskh, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  const std::unique_ptr<TFontSummary> summary = ReadSummary(dejavu);
  for (const std::filesystem::path& file : {dejavu, naskh}) {
    SCOPED_TRACE(file.filename().string());
    TPrivateFont font(file, u"TMPCellCacheSame");
    TCharacterListView view;
    ShowGrid(view, summary.get(), u"TMPCellCacheSame");
    view.verticalScrollBar()->setValue(0);
    ExpectBlittedCellsAsDrawn(view);
  }
}

} // namespace charactercellcache_test
} // namespace
} // namespace qv::desktop
