/*
 * Cuts the character rows of a font into pages on a worker thread and paints one such page on
 * request. CalculateNumberOfPages fixes the column count and starts the worker, which fetches the
 * fonts through the renderer, adds up row heights and appends entries to the page list. PaintPage
 * looks up an entry and draws its rows. Counting and painting must agree on heights and columns,
 * so page bounds and sizes have to be set before CalculateNumberOfPages, and a later change needs
 * a new count.
 */
#include "desktop/printing/forms/printpreview/charactergrid.h"

#include "desktop/client/types/basicfontinfo.h"
#include "desktop/client/types/mapping.h"
#include "desktop/printing/preview.h"
#include "fontengine/base/unicodeblocks.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv::forms {

using preview::TPrintPreview;

namespace {

// HiMetric units are hundredths of a millimetre: 0.20 becomes 20. Rounding keeps a product that
// lands just under a whole number from losing a unit.
int MmX(double aMillimetres) { return TPrintPreview::HiMetricToX(static_cast<int>(std::lround(aMillimetres * 100))); }
int MmY(double aMillimetres) { return TPrintPreview::HiMetricToY(static_cast<int>(std::lround(aMillimetres * 100))); }

// At least 1, because Qt takes width 0 as a cosmetic pen that ignores scaling. The flat cap ends a
// line exactly at its end points.
QPen Pen(int aWidth) {
  QPen pen(Qt::black);
  pen.setWidth(std::max(1, aWidth));
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

// The font must have passed Usable, since neither the summary nor its font info is checked here.
void RebuildFrom(fontengine::TFontCharacterMappings& aMappings, const TPrintFont& aFont) {
  const TFontInformation& info = *aFont.Summary->FontInfo();
  aMappings.Rebuild(static_cast<std::int32_t>(aFont.FontId), info.fFullFontName, info.fFontType,
                    static_cast<std::int32_t>(info.fGlyphCount), aFont.Summary->CMAPData(), info.fEncodingId,
                    info.fPlatformId);
}

bool Usable(const TPrintFontPtr& aFont) { return aFont && aFont->Summary && aFont->Summary->FontInfo() != nullptr; }

} // namespace

// ---- the counting thread ----------------------------------------------------

TCalcNumberOfPagesThread::TCalcNumberOfPagesThread(TPreviewFontsCharacterGrid& aOwner, int aNumberOfColumns,
                                                   int aGridHeight, int aHeaderHeight, int aRowHeight)
    : TThreadEx("TCalcNumberOfPagesThread"),
      fOwner(aOwner),
      fNumberOfColumns(aNumberOfColumns),
      fGridHeight(aGridHeight),
      fHeaderHeight(aHeaderHeight),
      fRowHeight(aRowHeight),
      UpdateTime(std::chrono::steady_clock::now()),
      TheFontCharacterMappings(std::make_unique<fontengine::TFontCharacterMappings>()) {}

// Has to happen in this destructor: the mappings and handlers that Execute uses are destroyed
// right after its body.
TCalcNumberOfPagesThread::~TCalcNumberOfPagesThread() { Shutdown(); }

// Polls every 20 ms and returns null both on termination and after giving up. The data is looked
// for before the deadline is tested, so even a wait time of 0 gives the font one chance.
TPrintFontPtr TCalcNumberOfPagesThread::WaitForFont(int aIndex) {
  const desktop::TBasicFontInfo& font = *fOwner.Fonts()[static_cast<std::size_t>(aIndex)];
  const auto id = static_cast<std::uint32_t>(font.fFontId);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fOwner.FontWaitTime());
  while (!CheckTerminated()) {
    SleepFor(20);
    if (TPrintFontPtr data = fOwner.FontData(id))
      return data;
    // Without a record nobody has asked for the font yet, so it is requested here and the next
    // rounds look for the result.
    if (!fOwner.HasGrabRecord(id)) {
      fOwner.FlushOutdated();
      TLogCollector::LogString("TCalcNumberOfPagesThread but no vFontGrabInfo!");
      desktop::TBasicFontList one;
      one.push_back(std::make_unique<desktop::TBasicFontInfo>(font));
      fOwner.Collect(one);
    } else {
      TLogCollector::LogString("TCalcNumberOfPagesThread but vFontGrabInfo not Available!");
    }
    // A font that never comes would hold the count (and a print job that
    // waits for it) for good: it is given up on and gets no pages.
    if (std::chrono::steady_clock::now() >= deadline) {
      // From now on FontData answers null for this font, so painting does not wait for it either.
      fOwner.GiveUpFont(id);
      return nullptr;
    }
  }
  return nullptr;
}

// Fills pages greedily. With a grid of 100, rows of 20 and headers of 10, a block's rows reach 30,
// 50, 70 and 90; the fifth would make 110, so rows 0 to 3 form a page and row 4 opens the next. A
// font without rows gets the entry 0 to -1, a page with only its title.
void TCalcNumberOfPagesThread::CountFont(int aIndex, const TPrintFont& aFont) {
  RebuildFrom(*TheFontCharacterMappings, aFont);
  std::int32_t rows = 0, characters = 0;
  TheFontCharacterMappings->GetGridCounts(fNumberOfColumns, rows, characters);
  int used = 0;
  int first = 0;
  for (int row = 0; row < rows && !Terminated(); ++row) {
    // PaintRow makes the same test, so a block that continues on a new page gets no second header
    // and none is counted.
    const int height = fRowHeight + (TheFontCharacterMappings->IsBlockStartRow(fNumberOfColumns, row) ? fHeaderHeight : 0);
    // A page holds at least one row, also when the grid is lower than one.
    if (used > 0 && used + height > fGridHeight) {
      AddPage(aIndex, first, row - 1);
      used = 0;
      first = row;
    }
    used += height;
  }
  AddPage(aIndex, first, rows - 1);
}

void TCalcNumberOfPagesThread::AddPage(int aIndex, int aFirst, int aLast) {
  fOwner.AppendPage({aIndex, aFirst, aLast});
  fNumberOfPages = fOwner.NumberOfPages();
  const auto now = std::chrono::steady_clock::now();
  // Pages found within the interval are not announced one by one; the call of SendCount at the end
  // of Execute delivers the total. Pages at 800, 1200 and 1600 ms give notices at 800 and 1600.
  if (now - UpdateTime > kNotifyInterval) {
    SendCount();
    UpdateTime = now;
  }
}

void TCalcNumberOfPagesThread::SendCount() {
  if (Terminated() || !OnNumberOfPagesChange)
    return;
  try {
    Synchronize("NumberOfPagesChange", [this] {
      // Tested again on the GUI thread, because the thread can be terminated while this call waits
      // its turn.
      if (!Terminated() && OnNumberOfPagesChange)
        OnNumberOfPagesChange(this, fNumberOfPages.load());
    });
  } catch (...) {
    // The handler's failure does not stop the count.
  }
}

void TCalcNumberOfPagesThread::Execute() {
  const int count = static_cast<int>(fOwner.Fonts().size());
  for (int index = 0; index < count && !CheckTerminated(); ++index) {
    const TPrintFontPtr font = WaitForFont(index);
    if (Usable(font))
      CountFont(index, *font);
  }
  fOwner.FlushOutdated();
  if (Terminated())
    return;
  // The final count goes out before OnFinished, so the owner has the full number when it marks the
  // calculation completed.
  SendCount();
  try {
    Synchronize("DoFinished", [this] {
      if (!Terminated() && OnFinished)
        OnFinished(this);
    });
  } catch (...) {
  }
}

// ---- the renderer -----------------------------------------------------------

namespace {

// Runs inside the base class's initializer, so the base already sees the shortened list.
desktop::TBasicFontList& AtMostTen(desktop::TBasicFontList& aIds) {
  while (aIds.size() > TPreviewFontsCharacterGrid::kMaxFonts)
    aIds.pop_back();
  return aIds;
}

} // namespace

TPreviewFontsCharacterGrid::TPreviewFontsCharacterGrid(desktop::TBasicFontList& aIds, TPrintPreview& aPrintPreview,
                                                       const TPrintingContext& aContext)
    : TPreviewFonts(AtMostTen(aIds), aPrintPreview, aContext),
      TheFontCharacterMappings(std::make_unique<fontengine::TFontCharacterMappings>()) {}

TPreviewFontsCharacterGrid::~TPreviewFontsCharacterGrid() {
  // An exception that left a destructor would end the program.
  try {
    StopCounting();
  } catch (...) {
  }
}

void TPreviewFontsCharacterGrid::StopCounting() {
  if (TheThread) {
    // The order matters: the flag makes the worker leave its loops, the wait lets it finish, and
    // only then may the object go.
    TheThread->Terminate();
    TheThread->WaitFor();
    TheThread.reset();
  }
}

std::string TPreviewFontsCharacterGrid::PageTitle() const {
  if (vIds.size() == 1)
    return Utf16ToUtf8(vIds.front()->fFullFontName) + " Character Set";
  return "Character Set";
}

int TPreviewFontsCharacterGrid::NumberOfPages() const {
  std::lock_guard guard(fPageListLock);
  return static_cast<int>(PageList.size());
}

bool TPreviewFontsCharacterGrid::PageEntry(int aPage, TPageCharacterGrid& aEntry) const {
  std::lock_guard guard(fPageListLock);
  if (aPage < 1 || aPage > static_cast<int>(PageList.size()))
    return false;
  // Copied under the lock, since an append by the worker can move the vector's storage and would
  // leave a reference dangling.
  aEntry = PageList[static_cast<std::size_t>(aPage - 1)];
  return true;
}

// A page not counted yet gives an empty list, which PageInitialized takes as ready and Collect
// ignores.
void TPreviewFontsCharacterGrid::GetPageFonts(int aPage, desktop::TBasicFontList& aList) const {
  aList.clear();
  TPageCharacterGrid entry;
  if (PageEntry(aPage, entry) && entry.Index >= 0 && entry.Index < static_cast<int>(vIds.size()))
    aList.push_back(std::make_unique<desktop::TBasicFontInfo>(*vIds[static_cast<std::size_t>(entry.Index)]));
}

void TPreviewFontsCharacterGrid::AppendPage(const TPageCharacterGrid& aPage) {
  std::lock_guard guard(fPageListLock);
  PageList.push_back(aPage);
}

void TPreviewFontsCharacterGrid::Clear() {
  std::lock_guard guard(fPageListLock);
  PageList.clear();
}

void TPreviewFontsCharacterGrid::CalculateNumberOfPages() {
  // The worker must be gone before the list is cleared, or it would append pages of the old layout
  // to the new count.
  StopCounting();
  Clear();
  FCalculationCompleted = false;
  // As many columns as fit at the minimum width: 1000 / 90 gives 11, and PaintRow spreads the
  // remainder over them. Zero columns make PaintRow draw nothing.
  FNumberOfColumns =
      FPageBounds.width() > 0 && FMinColumnWidth > 0 ? FPageBounds.width() / FMinColumnWidth : 0;
  // The 12 mm are what PaintTitle takes from the page, 10 at the top and 2 at the bottom; the two
  // must change together.
  TheThread = std::make_unique<TCalcNumberOfPagesThread>(*this, FNumberOfColumns, FPageBounds.height() - MmY(12.00),
                                                         FHeaderHeight, FRowHeight);
  TheThread->OnNumberOfPagesChange = [this](TCalcNumberOfPagesThread*, int aPages) {
    if (OnNumberOfPagesChange)
      OnNumberOfPagesChange(this, aPages);
  };
  TheThread->OnFinished = [this](TCalcNumberOfPagesThread* aSender) {
    // Ignores a finish notice that comes from a thread other than the current one.
    if (aSender == TheThread.get())
      FCalculationCompleted = true;
  };
  // Started last, because the worker reads the handlers without a lock.
  TheThread->Start();
}

void TPreviewFontsCharacterGrid::PaintPage(int aPage) {
  QPainter* canvas = PrintPreview.Canvas();
  TPageCharacterGrid entry;
  if (canvas == nullptr || !PageEntry(aPage, entry) || entry.Index < 0 || entry.Index >= static_cast<int>(vIds.size()))
    return;
  const TPrintFontPtr font = FontData(static_cast<std::uint32_t>(vIds[static_cast<std::size_t>(entry.Index)]->fFontId));
  if (!Usable(font))
    return;
  // Held from the rebuild to the last row, as PaintRow reads the shared mappings and another
  // thread's rebuild would switch them to a different font.
  std::lock_guard guard(fPaintLock);
  try {
    QPainter& c = *canvas;
    RebuildFrom(*TheFontCharacterMappings, *font);
    ResetPen(c);
    PaintHeader(c, aPage);
    PaintFooter(c, aPage);
    TPageRect rect = TPageRect::From(FPageBounds);
    PaintTitle(c, rect, font->Summary->FontInfo()->fFullFontName);
    for (int row = entry.FirstRow; row <= entry.LastRow; ++row)
      PaintRow(c, rect, *font, row);
  } catch (const std::exception& e) {
    TLogCollector::LogString("TPreviewFontsCharacterGrid.PaintPage failed %d", {aPage});
    LogText(e.what());
  }
}

// Expects the mappings rebuilt for this font and the paint lock held. It moves the rectangle's top
// down by the heights CountFont added up for the row.
void TPreviewFontsCharacterGrid::PaintRow(QPainter& c, TPageRect& aRect, const TPrintFont& aFont, int aRow) const {
  const fontengine::TFontCharacterMappings& mappings = *TheFontCharacterMappings;
  const int columns = FNumberOfColumns;
  if (columns <= 0)
    return;
  // 1. The block header.
  if (mappings.IsBlockStartRow(columns, aRow)) {
    const TPageRect band{aRect.Left, aRect.Top, aRect.Right, aRect.Top + FHeaderHeight};
    c.save();
    c.setPen(QColor(0xE0, 0xE0, 0xE0));
    c.setBrush(QColor(0xE0, 0xE0, 0xE0));
    c.drawRect(band.ToQRect());
    c.setBrush(Qt::NoBrush);
    c.setPen(Pen(MmX(0.20)));
    c.drawLine(band.Left, band.Top, band.Right + 1, band.Top);
    c.drawLine(band.Left, band.Bottom, band.Right + 1, band.Bottom);
    c.setPen(Pen(MmY(0.20)));
    // Inset by half the line width, so the stroke's outer edge lies on the band's edge.
    c.drawLine(band.Left + MmX(0.10), band.Top, band.Left + MmX(0.10), band.Bottom);
    c.drawLine(band.Right - MmX(0.10), band.Top, band.Right - MmX(0.10), band.Bottom);
    c.setPen(Qt::black);
    c.setFont(ArialFont(9));
    const TPageRect caption{band.Left + MmX(1.00), band.Top, band.Right - MmX(1.00), band.Bottom};
    c.drawText(caption.ToQRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(mappings.GetBlockCaption(columns, aRow)));
    c.restore();
    aRect.Top += FHeaderHeight;
  }
  // 2. The cells.
  const int innerLeft = aRect.Left + MmX(0.10);
  const int innerWidth = aRect.Width() - 2 * MmX(0.10);
  // Each edge is computed from the full width, so rounding does not add up: 1000 over 7 columns
  // gives 143, 286, 429 and ends at 1000, while seven steps of 142 would end at 994.
  const auto edge = [&](int aColumn) {
    return innerLeft + static_cast<int>(std::lround(static_cast<double>(aColumn) * innerWidth / columns));
  };
  const int rowTop = aRect.Top;
  const int rowBottom = rowTop + FRowHeight;
  // 3. The glyphs.
  c.save();
  c.setPen(Qt::black);
  c.setFont(CreatePrintFont(aFont, 18));
  static const QString kReference = QStringLiteral("1!_{]bdpqXHQPDByYjWgq\\|~',./");
  const int referenceHeight = c.fontMetrics().boundingRect(kReference).height();
  // One top for the whole row keeps the glyphs on a common baseline. Below the 1 mm offset, 45% of
  // the spare height goes above: a row of 60 and a reference of 40 give 9.
  const int glyphTop = rowTop + MmY(1.00) + static_cast<int>(std::lround((FRowHeight - referenceHeight) * 0.45));
  std::vector<fontengine::TGlyphIndexAndCharMapping> cells(static_cast<std::size_t>(columns));
  for (int col = 0; col < columns; ++col) {
    mappings.GetGlyphAtGridCell(columns, col, aRow, cells[static_cast<std::size_t>(col)]);
    DrawGlyph(c, {edge(col), rowTop, edge(col + 1), rowBottom}, cells[static_cast<std::size_t>(col)], glyphTop);
  }
  c.restore();
  // 4. The captions.
  const TPrintCharacterGridOptions& options = fSettings.CharacterGrid;
  const bool symbol = aFont.Summary->FontInfo()->fSymbol == 'Y';
  c.save();
  c.setPen(Qt::black);
  c.setFont(ArialFont(6));
  for (int col = 0; col < columns; ++col) {
    // Cells without a positive code get no caption, though DrawGlyph may still draw an outline for
    // a negative one.
    std::int64_t code = cells[static_cast<std::size_t>(col)].CharMapping;
    if (code <= 0)
      continue;
    const TPageRect cell{edge(col) + MmX(0.50), rowTop + MmY(0.20), edge(col + 1) - MmX(0.50), rowBottom - MmY(0.20)};
    // Symbol fonts keep their characters in the private range from 0xF000; 0xF041 is captioned as
    // 0x41.
    if (symbol && code >= 0xF000)
      code -= 0xF000;
    if (options.ShowCharCodePoint)
      c.drawText(cell.ToQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                 QString::fromStdString(FormatNumberOrHex(options.ValuesInHex, code)));
    if (options.ShowAsciiChar) {
      std::string character;
      SymbolCodeToLatin1Text(false, character, code);
      if (!character.empty())
        c.drawText(cell.ToQRect(), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(character));
    }
  }
  c.restore();
  // 5. The lines.
  c.save();
  // Drawn last, so that glyphs reaching the cell border do not cover the lines.
  c.setPen(Pen(MmX(0.20)));
  c.drawLine(aRect.Left, rowTop, aRect.Right + 1, rowTop);
  c.drawLine(aRect.Left, rowBottom, aRect.Right + 1, rowBottom);
  for (int col = 0; col <= columns; ++col)
    c.drawLine(edge(col), rowTop, edge(col), rowBottom + 1);
  c.restore();
  // 6.
  aRect.Top += FRowHeight;
}

} // namespace qv::forms
