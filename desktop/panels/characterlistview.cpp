/*
 * Draws a font's characters or glyphs as a scrolling grid of cells under group headers and tracks
 * one selected cell while fonts, modes and sizes change. SetSummary loads the mappings,
 * RebuildList turns them into fGroups, and Relayout gives each group its content y, on which
 * CellRect, HitTest, RowsIn and paintEvent rest. Mouse, keyboard and code point lookups end in
 * SelectCell, which raises the callbacks. While fUpdateMode is upUpdating, a restored selection
 * does not replace the remembered character or glyph. paintEvent blits cached row images where it
 * can and paints the selected cell over them.
 */
#include "desktop/panels/characterlistview.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/types/mapping.h"
#include "desktop/panels/utils/charactercellcache.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicodenames.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/format.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qv::desktop {

namespace {

constexpr std::int64_t kSymbolBase = 0xF000;

// Halves to the even neighbour, as the runtime's Round does: 47.5 is 48, 52.5 is 52.
int RoundEven(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

// Halves go away from zero here, unlike in RoundEven: MulDiv(1, 144, 96) is 1.5 and gives 2.
int MulDiv(int aValue, int aNumerator, int aDenominator) {
  return static_cast<int>(std::lround(static_cast<double>(aValue) * aNumerator / aDenominator));
}

// Group in the high half, row in the low half: group 2, row 5 is 0x0000000200000005. RowContent
// takes the key apart the same way, so the two must change together.
std::uint64_t RowKey(int aGroup, int aRow) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(aGroup)) << 32 | static_cast<std::uint32_t>(aRow);
}

// Neighbours share one grid line; the first column draws its left edge too.
// Each cell's lines lie inside it, over what it drew, so the frame draws them
// all in one go after the cells.
void PushGridLines(const QRect& aRect, std::vector<QLine>& aGridLines) {
  const QRect r = aRect.adjusted(0, 0, -1, -1);
  aGridLines.push_back(QLine(r.bottomLeft(), r.bottomRight()));
  aGridLines.push_back(QLine(r.topRight(), r.bottomRight()));
  aGridLines.push_back(QLine(r.topLeft(), r.topRight()));
  // Columns start at x 0 of the viewport and there is no horizontal scrolling, so a left edge of 0
  // identifies the first column.
  if (aRect.left() == 0)
    aGridLines.push_back(QLine(r.topLeft(), r.bottomLeft()));
}

} // namespace

TCharacterListView::TCharacterListView(QWidget* aParent)
    : QAbstractScrollArea(aParent),
      fFontCharacterMappings(std::make_unique<fontengine::TFontCharacterMappings>()),
      fCells(std::make_unique<TCharacterCellCache>(TCharacterCellCache::DefaultWorkers())) {
  setObjectName("CharacterListView");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without tracking, move events arrive only while a button is held, which is all that
  // mouseMoveEvent needs for dragging.
  viewport()->setMouseTracking(false);
  setAcceptDrops(false);
  const int ppi = PPI();
  fDPIValue1 = MulDiv(1, ppi, 96);
  fDPIValue2 = MulDiv(2, ppi, 96);
  // The margin has to be set before SetSummary, whose RebuildList lays the groups out with it.
  UpdateGroupMargin();
  SetSummary(nullptr, fsNoFontSelected, std::u16string());
}

// Defined here because the unique_ptr members need the complete types of what they delete.
TCharacterListView::~TCharacterListView() = default;

int TCharacterListView::PPI() const {
  const QScreen* shown = screen();
  return shown != nullptr ? static_cast<int>(std::lround(shown->logicalDotsPerInchY())) : 96;
}

void TCharacterListView::SetSummary(const TFontSummary* aSummary, TFontUsageStatus aStatus,
                                    const std::u16string& aFullNameLoad) {
  fFullNameLoad = aFullNameLoad;
  const TFontInformation* info = aSummary != nullptr ? aSummary->FontInfo() : nullptr;
  if (info != nullptr) {
    fCurrentFontFullFontName = info->fFullFontName;
    fCurrentFontWeight = info->fWeight;
    fCurrentFontItalic = info->fItalic == 'Y';
  }
  fFontStatus = aStatus;
  // Marks every selection made below as the program's own, so SelectionChanged leaves the
  // remembered character alone. The local struct sets the mode back on each way out, exceptions
  // included.
  fUpdateMode = upUpdating;
  struct TIdleAgain {
    TUpdateMode& Mode;
    ~TIdleAgain() { Mode = upIdle; }
  } idleAgain{fUpdateMode};
  // A font with status fsTooComplex gets its mappings too, although RebuildList shows only a
  // status caption for it. ForceShowFont can then show the cells without loading anything again.
  if (info == nullptr || (aStatus != fsAvailable && aStatus != fsTooComplex)) {
    fFontCharacterMappings->Clear();
  } else {
    fIsSymbol = info->fSymbol == 'Y';
    fFontCharacterMappings->Rebuild(aSummary->FontId(), info->fFullFontName, info->fFontType,
                                    static_cast<std::int32_t>(info->fGlyphCount), aSummary->CMAPData(),
                                    info->fEncodingId, info->fPlatformId);
  }
  fValidGlobalHeight = false;
  // No group counts as active any more, so the first selection in the new font raises
  // OnGroupChanged even if it falls in a group with the same index as before.
  fLastActiveGroupIndex = -1;
  RebuildList();
  if (OnMappingsChanged)
    OnMappingsChanged();
  // Must come before the selection is restored, since it settles the cell size and with it the
  // scroll range.
  UpdateGlyphFont();
  if (info != nullptr) {
    // From the end, so that selecting the fallback character scrolls it
    // into view from below and it lands near the top.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    RestoreSelection();
  }
}

// For changes to what the cells show that leave groups, layout and selection as they are, such as
// the caption switches. The raised fContents reaches the cell cache through CellStyle, where it
// marks a difference that fonts, colours and sizes would not reveal.
void TCharacterListView::ContentsChanged() {
  ++fContents;
  viewport()->update();
}

// Drops the selection and leaves at least one group on every path; a group that only carries a
// message has no items and shows as a bare header. Callers that want a selection call
// RestoreSelection afterwards.
void TCharacterListView::RebuildList() {
  ++fContents;
  fGroups.clear();
  fSelectedGroup = fSelectedItem = -1;
  if (fFontStatus == fsAvailable) {
    if (fViewMode == vmCharacters) {
      const int count = fFontCharacterMappings->GetUnicodeBlockCount();
      for (int i = 0; i < count; ++i) {
        const fontengine::TAvailableUnicodeBlock& block = fFontCharacterMappings->GetUnicodeBlock(i);
        // In character mode the group index equals the block index, which CellMapping and FindCell
        // rely on. The count is held at 0 or above for the row arithmetic, and the Top of 0 is a
        // placeholder until Relayout runs.
        fGroups.push_back({qv::Format("%s (%d of %d)", {block.Block().BlockName, block.fDisplayCount,
                                                         block.GetMaxSizeAndCharacterDisplayCount()}),
                           std::max(0, block.fDisplayCount), 0});
      }
      if (fGroups.empty())
        fGroups.push_back({"No characters defined.", 0, 0});
    } else {
      const int glyphs = std::max(0, fFontCharacterMappings->NumGlyphs());
      fGroups.push_back({qv::Format("%d glyphs", {glyphs}), glyphs, 0});
    }
  } else {
    fGroups.push_back({std::string(FontUsageText(fFontStatus)), 0, 0});
  }
  Relayout();
}

void TCharacterListView::UpdateGlyphFont() {
  if (fFontStatus == fsAvailable)
    fGlyphFont = CreateFontByPoints(fFullNameLoad, fGlyphCharacterSize, fCurrentFontWeight, fCurrentFontItalic,
                                    fPreviewQuality);
  else
    fGlyphFont = CreateFontByPoints(u"Arial", fGlyphCharacterSize, 0, false, fPreviewQuality);
  // Sizes the font by the view's own screen: 20 points at 96 ppi is 26.67, so 27 pixels. The pixel
  // size replaces the point size the font was created with.
  fGlyphFont.setPixelSize(MulDiv(fGlyphCharacterSize, PPI(), 72));
  fValidGlobalHeight = false;
  UpdateCellSize();
  // UpdateCellSize returns early when the size stays the same, for example after a change of
  // preview quality only, so the repaint is requested here as well.
  viewport()->update();
}

// Glyph size and factor enter only as a product, plus a fixed 10 units of padding, all scaled from
// 96 ppi. Size 20 with factor 1 at 96 ppi gives 47.5 by 52.5, rounded to 48 by 52; the caption
// adds 6, so the cell is 48 by 58.
void TCharacterListView::UpdateCellSize() {
  const int ppi = PPI();
  const double s = fGlyphCharacterSize, f = fSizeFactor;
  const int width = RoundEven(ppi * (s * 1.5 * 1.25 * f + 10) / 96);
  int height = RoundEven(ppi * (f * s * 1.7 * 1.25 + 10) / 96);
  // Set before the early return below, and read by CellContent: cells of 38 pixels or narrower get
  // neither the extra height nor any caption text.
  fShowCaption = width > 38;
  if (fShowCaption)
    height += MulDiv(6, ppi, 96);
  const QSize size(width, height);
  if (size == fCellSize)
    return;
  fCellSize = size;
  Relayout();
  // A new cell size moves every row, so the selected one is brought back to the top of the view.
  // CellRect is relative to the viewport; adding the scroll value turns it into a content y.
  if (fSelectedGroup >= 0)
    ScrollToContentY(CellRect(fSelectedGroup, fSelectedItem).top() + verticalScrollBar()->value());
}

// Follows the widget's font but never goes below 21 pixels. Relayout has to run afterwards for the
// groups to move.
void TCharacterListView::UpdateGroupMargin() {
  const int h = QFontMetrics(font()).boundingRect(kGroupMeasureText).height() + 2;
  fGroupTopMargin = h > 20 ? h : 21;
}

// At least 1, so that callers can divide by it and a viewport narrower than a cell still shows one
// column. A width of 500 with cells of 48 gives 10.
int TCharacterListView::Columns() const {
  return fCellSize.width() > 0 ? std::max(1, viewport()->width() / fCellSize.width()) : 1;
}

int TCharacterListView::GroupRows(int aGroup) const {
  const int count = fGroups[static_cast<size_t>(aGroup)].Count;
  // Rounds up: with 10 columns, 25 items take 24 / 10 + 1 = 3 rows and 20 items take 19 / 10 + 1 =
  // 2.
  return count > 0 ? (count - 1) / Columns() + 1 : 0;
}

// Stacks the groups in content coordinates, which do not depend on scrolling. With a margin of 21,
// cells 58 high and 10 columns, a group of 25 items takes 21 + 3 * 58 = 195, so the next Top is
// 195. It must run after any change to the groups, the margin, the cell size or the viewport.
void TCharacterListView::Relayout() {
  int y = 0;
  for (size_t g = 0; g < fGroups.size(); ++g) {
    fGroups[g].Top = y;
    y += fGroupTopMargin + GroupRows(static_cast<int>(g)) * fCellSize.height();
  }
  fContentHeight = y;
  QScrollBar* bar = verticalScrollBar();
  // A new range can show or hide the scroll bar, which changes the viewport's width and comes back
  // here through resizeEvent.
  bar->setRange(0, std::max(0, fContentHeight - viewport()->height()));
  bar->setPageStep(viewport()->height());
  bar->setSingleStep(std::max(1, fCellSize.height()));
  viewport()->update();
}

// In viewport coordinates, so the result holds only for the current scroll position and may lie
// outside the view. An invalid cell gives a null rectangle, which EnsureVisible tests for. In 10
// columns, item 12 is row 1, column 2.
QRect TCharacterListView::CellRect(int aGroup, int aItem) const {
  if (aGroup < 0 || aGroup >= GroupCount() || aItem < 0 || aItem >= GroupItemCount(aGroup))
    return {};
  const int columns = Columns();
  const int y = fGroups[static_cast<size_t>(aGroup)].Top + fGroupTopMargin + (aItem / columns) * fCellSize.height();
  return {(aItem % columns) * fCellSize.width(), y - verticalScrollBar()->value(), fCellSize.width(),
          fCellSize.height()};
}

TCharacterCell TCharacterListView::CellMapping(int aGroup, int aItem) const {
  if (aGroup < 0 || aGroup >= GroupCount() || aItem < 0 || aItem >= GroupItemCount(aGroup))
    return {};
  // In glyph mode the item number is the glyph index itself, and -1 says that no character belongs
  // to it.
  if (fViewMode == vmGlyphs)
    return {aItem, -1};
  if (aGroup >= fFontCharacterMappings->GetUnicodeBlockCount())
    return {};
  fontengine::TGlyphIndexAndCharMapping mapping;
  // The block is named by its first code point, and aItem is the position within that block's
  // displayed characters, not an offset from the start code.
  fFontCharacterMappings->GetGlyphIndexFromGridUnicodeBlock(
      fFontCharacterMappings->GetUnicodeBlock(aGroup).Block().StartCode, aItem, mapping);
  return {mapping.GlyphIndex, mapping.CharMapping};
}

// Both texts are cleared first, so an invalid cell yields empty captions and not leftovers from
// the caller. Glyph mode shows the glyph index as the caption and has no Latin-1 text.
void TCharacterListView::CellCaptions(int aGroup, int aItem, std::string& aCodePoint, std::string& aLatin1) const {
  aCodePoint.clear();
  aLatin1.clear();
  if (fViewMode == vmGlyphs) {
    if (aGroup == 0 && aItem >= 0 && aItem < GroupItemCount(0))
      SymbolCodeToText(false, FOptionsShowValuesInHexNot, aCodePoint, aItem);
    return;
  }
  const TCharacterCell cell = CellMapping(aGroup, aItem);
  if (cell.CharMapping < 0)
    return;
  SymbolCodeToText(fIsSymbol, FOptionsShowValuesInHexNot, aCodePoint, cell.CharMapping);
  SymbolCodeToLatin1Text(fIsSymbol, aLatin1, cell.CharMapping);
}

bool TCharacterListView::HitTest(const QPoint& aPos, int& aGroup, int& aItem) const {
  const int y = aPos.y() + verticalScrollBar()->value();
  const int columns = Columns();
  // Going backwards, the first group whose Top is not below y is the one that contains it. For y
  // 100 in a group at 0 with a margin of 21, 79 pixels lie in the cells, which is row 1 at a
  // height of 58.
  for (int g = GroupCount() - 1; g >= 0; --g) {
    const TGroup& group = fGroups[static_cast<size_t>(g)];
    if (y < group.Top)
      continue;
    const int inCells = y - group.Top - fGroupTopMargin;
    const int column = aPos.x() / std::max(1, fCellSize.width());
    // A negative inCells is a hit on the header. A negative x needs its own test because the
    // division truncates towards zero: -5 / 48 would pass as column 0.
    if (inCells < 0 || column >= columns || aPos.x() < 0)
      return false;
    const int item = (inCells / fCellSize.height()) * columns + column;
    // The blank places after the last item of a group's final row are no hit.
    if (item >= group.Count)
      return false;
    aGroup = g;
    aItem = item;
    return true;
  }
  return false;
}

void TCharacterListView::ScrollToContentY(int aY) { verticalScrollBar()->setValue(aY); }

// Scrolls by the least amount that shows the whole cell. bottom() is the last pixel inside the
// rectangle, hence the 1: a cell 58 high at top 470 in a view of 500 has bottom 527 and scrolls by
// 28.
void TCharacterListView::EnsureVisible(int aGroup, int aItem) {
  const QRect r = CellRect(aGroup, aItem);
  if (r.isNull())
    return;
  QScrollBar* bar = verticalScrollBar();
  if (r.top() < 0)
    bar->setValue(bar->value() + r.top());
  else if (r.bottom() >= viewport()->height())
    bar->setValue(bar->value() + r.bottom() + 1 - viewport()->height());
}

// The path every selection takes. Invalid cells and the cell already selected are ignored, so
// callers need not check and no callback runs twice for one cell. The fields are set before
// SelectionChanged, because it and the handlers read them.
void TCharacterListView::SelectCell(int aGroup, int aItem) {
  if (aGroup < 0 || aGroup >= GroupCount() || aItem < 0 || aItem >= GroupItemCount(aGroup))
    return;
  if (aGroup == fSelectedGroup && aItem == fSelectedItem)
    return;
  fSelectedGroup = aGroup;
  fSelectedItem = aItem;
  SelectionChanged();
  viewport()->update();
}

void TCharacterListView::SelectionChanged() {
  // Only a choice made outside an update is remembered. A font without the wanted character can
  // thus show a neighbour, and the next font still starts from the original choice.
  if (fUpdateMode == upIdle) {
    if (fViewMode == vmCharacters) {
      std::int64_t codePoint = CellMapping(fSelectedGroup, fSelectedItem).CharMapping;
      // Stored without the symbol offset, so 0xF041 is kept as 0x41 and the same choice works for
      // symbol fonts and others.
      if (fIsSymbol && codePoint >= kSymbolBase)
        codePoint -= kSymbolBase;
      if (codePoint >= 0)
        SetFallbackCharacterCodePoint(codePoint);
    } else {
      fSelectedGlyphIndex = fSelectedItem;
    }
  }
  EnsureVisible(fSelectedGroup, fSelectedItem);
  if (fSelectedGroup != fLastActiveGroupIndex) {
    fLastActiveGroupIndex = fSelectedGroup;
    if (OnGroupChanged)
      OnGroupChanged();
  }
  if (OnSelectionChanged)
    OnSelectionChanged();
}

void TCharacterListView::SetViewMode(TCharacterViewMode aMode) {
  if (aMode == fViewMode)
    return;
  // As in SetSummary, the cell restored in the new mode must not count as the user's choice.
  fUpdateMode = upUpdating;
  struct TIdleAgain {
    TUpdateMode& Mode;
    ~TIdleAgain() { Mode = upIdle; }
  } idleAgain{fUpdateMode};
  fViewMode = aMode;
  RebuildList();
  RestoreSelection();
}

void TCharacterListView::SetGlyphCharacterSize(int aSize) {
  if (aSize == fGlyphCharacterSize)
    return;
  fGlyphCharacterSize = std::clamp(aSize, kMinSize, kMaxSize);
  // The handler sees the new size, but the glyph font and cell size still belong to the old one
  // until UpdateGlyphFont runs.
  if (OnCharacterSizeChanged)
    OnCharacterSizeChanged();
  UpdateGlyphFont();
}

// The factor stretches the cell and not the glyph, so the font stays as it is. The value is taken
// unclamped; InitCellSize clamps it and wheelEvent tests the range before calling.
void TCharacterListView::SetSizeFactor(double aFactor) {
  if (aFactor == fSizeFactor)
    return;
  fSizeFactor = aFactor;
  if (OnSizeFactorChanged)
    OnSizeFactorChanged();
  UpdateCellSize();
}

void TCharacterListView::InitCellSize(int aSize, double aFactor) {
  SetSizeFactor(std::clamp(aFactor, kMinFactor, kMaxFactor));
  SetGlyphCharacterSize(aSize);
}

void TCharacterListView::ResetFontSize() {
  SetSizeFactor(1.0);
  SetGlyphCharacterSize(20);
}

void TCharacterListView::SetPreviewQuality(int aQuality) {
  fPreviewQuality = aQuality;
  UpdateGlyphFont();
}

void TCharacterListView::SetOptionsShowValuesInHexNot(bool aValue) {
  FOptionsShowValuesInHexNot = aValue;
  ContentsChanged();
}

void TCharacterListView::SetShowCharacterCodePoint(bool aValue) {
  fShowCharacterCodePoint = aValue;
  ContentsChanged();
}

void TCharacterListView::SetShowASCIICharacter(bool aValue) {
  fShowASCIICharacter = aValue;
  ContentsChanged();
}

// Only remembers the code point and reports the change; the selection does not move until
// RestoreSelection uses the value.
void TCharacterListView::SetFallbackCharacterCodePoint(std::int64_t aCodePoint) {
  if (aCodePoint == fSelectedByUser)
    return;
  fSelectedByUser = aCodePoint;
  if (OnFallbackCharacterCodePointChanged)
    OnFallbackCharacterCodePointChanged();
}

// With only 0x41 and 0x61 mapped, 0x50 gives 0x61 and 0x70 gives 0x41. A negative result means
// there is nothing to select.
std::int64_t TCharacterListView::MappedNear(std::int64_t aCodePoint) const {
  fontengine::TCharacterMappingInfo info;
  fFontCharacterMappings->GetGlyphIndexFromStream(aCodePoint, info);
  if (info.UnicodeMappingIndex >= 0)
    return aCodePoint;
  // Not mapped: the nearest following mapped character, else the preceding one.
  if (info.NextCharacterValue >= 0)
    return info.NextCharacterValue;
  return info.PreviousCharacterValue;
}

bool TCharacterListView::FindCell(std::int64_t aCodePoint, int& aGroup, int& aItem) const {
  if (fViewMode == vmCharacters) {
    fontengine::TCharacterMappingInfo info;
    fFontCharacterMappings->GetGlyphIndexFromStream(aCodePoint, info);
    std::int64_t index = info.UnicodeMappingIndex;
    if (index < 0)
      return false;
    // The mapping index runs through all blocks in order, so each group's count is taken off until
    // the rest fits. With counts of 95 and 96, index 100 is item 5 of group 1.
    for (int g = 0; g < fFontCharacterMappings->GetUnicodeBlockCount() && g < GroupCount(); ++g) {
      const int count = GroupItemCount(g);
      if (index < count) {
        aGroup = g;
        aItem = static_cast<int>(index);
        return true;
      }
      index -= count;
    }
    return false;
  }
  fontengine::TCharacterMappingInfo info;
  fFontCharacterMappings->GetGlyphIndexFromStream(aCodePoint, info);
  if (info.GlyphIndex < 0 || GroupCount() != 1 || info.GlyphIndex >= GroupItemCount(0))
    return false;
  aGroup = 0;
  aItem = info.GlyphIndex;
  return true;
}

// Selects the nearest mapped character when the font lacks the one asked for, and does nothing
// when there is no mapped neighbour either. Plain codes are moved into the symbol range first, so
// 65 becomes 0xF041 for a symbol font.
void TCharacterListView::SetSelectedCharacterCodePoint(std::int64_t aCodePoint) {
  if (aCodePoint < 0)
    return;
  if (fIsSymbol && aCodePoint <= kSymbolBase)
    aCodePoint += kSymbolBase;
  const std::int64_t mapped = MappedNear(aCodePoint);
  int group = -1, item = -1;
  if (mapped < 0 || !FindCell(mapped, group, item) || Columns() <= 0)
    return;
  // For a cell in the first row this scrolls the group's header to the top; SelectCell alone would
  // bring only the cell into view. The group's first cell is selected on the way, so callbacks can
  // run for it too.
  if (item < Columns())
    SetActiveGroupIndex(group);
  SelectCell(group, item);
}

void TCharacterListView::SetActiveGroupIndex(int aIndex) {
  if (aIndex < 0 || aIndex >= GroupCount())
    return;
  if (GroupItemCount(aIndex) == 0) {
    fLastActiveGroupIndex = 0;
    return;
  }
  // Scrolling first puts the header at the top, so the first cell is normally in view already when
  // SelectCell ensures it.
  ScrollToContentY(fGroups[static_cast<size_t>(aIndex)].Top);
  SelectCell(aIndex, 0);
}

// Tries the remembered character, then 'A' (65), then the first group. Both callers set
// fUpdateMode to upUpdating, so a fallback chosen here does not become the remembered one. In
// glyph mode an index beyond the font's glyphs leaves nothing selected.
void TCharacterListView::RestoreSelection() {
  if (fViewMode == vmCharacters) {
    if (fSelectedByUser > 0)
      SetSelectedCharacterCodePoint(fSelectedByUser);
    if (GetSelectedCharacterCodePoint() <= 0)
      SetSelectedCharacterCodePoint(65);
    if (fSelectedGroup < 0 && GroupCount() > 0)
      SetActiveGroupIndex(0);
  } else if (GetNumberOfGlyphs() > 0 && fSelectedGlyphIndex < GroupItemCount(0)) {
    SelectCell(0, fSelectedGlyphIndex);
  }
}

void TCharacterListView::ForceShowFont() {
  fFontStatus = fsAvailable;
  RebuildList();
  if (OnMappingsChanged)
    OnMappingsChanged();
  UpdateGlyphFont();
}

void TCharacterListView::StyleChanged() {
  QPalette p = viewport()->palette();
  p.setColor(QPalette::Window, palette().color(QPalette::Base));
  viewport()->setPalette(p);
  viewport()->update();
}

TCharacterCell TCharacterListView::GetGlyphIndexAndCharMapping() const {
  if (fSelectedGroup < 0)
    return {-1, -1};
  if (fViewMode == vmGlyphs)
    return {fSelectedItem, -1};
  return CellMapping(fSelectedGroup, fSelectedItem);
}

// Returns the code as the font maps it, with the 0xF000 offset in a symbol font, unlike
// fSelectedByUser. It is -1 in glyph mode or without a selection.
std::int64_t TCharacterListView::GetSelectedCharacterCodePoint() const {
  if (fViewMode != vmCharacters || fSelectedGroup < 0)
    return -1;
  return CellMapping(fSelectedGroup, fSelectedItem).CharMapping;
}

std::u16string TCharacterListView::GetSelectedCharacter() const {
  const std::int64_t codePoint = GetSelectedCharacterCodePoint();
  std::u16string text;
  if (codePoint > 0)
    CodePointToText(false, text, codePoint);
  return text;
}

// Exact test, with the same symbol shift as SetSelectedCharacterCodePoint but no fallback to a
// neighbour.
bool TCharacterListView::ContainsCodepoint(std::int64_t aCodePoint) const {
  if (fIsSymbol && aCodePoint <= kSymbolBase)
    aCodePoint += kSymbolBase;
  fontengine::TCharacterMappingInfo info;
  fFontCharacterMappings->GetGlyphIndexFromStream(aCodePoint, info);
  return info.UnicodeMappingIndex >= 0;
}

// Finds the next character in the font whose Unicode name contains the text, or -1. Names are
// searched over all of Unicode and each hit is checked against the font's mappings. A fresh
// backward search starts at 0x110000, one past the last code point.
std::int64_t TCharacterListView::FindByName(const std::string& aText, bool aBackward, bool aFromCurrent) const {
  std::int64_t at = aFromCurrent ? GetSelectedCharacterCodePoint() : aBackward ? 0x110000 : -1;
  const fontengine::TUnicodeNames& names = fontengine::UnicodeNames();
  for (;;) {
    const std::int64_t found = names.SearchPartOfName(aText, false, aBackward, false, at);
    if (found < 0)
      return -1;
    fontengine::TCharacterMappingInfo info;
    fFontCharacterMappings->GetGlyphIndexFromStream(found, info);
    if (info.UnicodeMappingIndex >= 0)
      return found;
    // Past the unmapped stretch: just before the next mapped code point
    // (just after the preceding one backward).
    const std::int64_t next = aBackward ? info.PreviousCharacterValue : info.NextCharacterValue;
    if (next < 0)
      return -1;
    // The search excludes its starting point, so stopping one short lets the mapped character
    // itself be found: if 0x400 is next, at becomes 0x3FF. It always moves past the last hit, so
    // the loop ends.
    at = aBackward ? next + 1 : next - 1;
  }
}

const fontengine::TAvailableUnicodeBlock& TCharacterListView::GetUnicodeBlock(int aIndex) const {
  return fFontCharacterMappings->GetUnicodeBlock(aIndex);
}

int TCharacterListView::GetUnicodeBlockCount() const { return fFontCharacterMappings->GetUnicodeBlockCount(); }

int TCharacterListView::GetNumberOfGlyphs() const { return fFontCharacterMappings->NumGlyphs(); }

void TCharacterListView::resizeEvent(QResizeEvent* aEvent) {
  QAbstractScrollArea::resizeEvent(aEvent);
  // The number of columns depends on the width, so the rows and Tops of all groups can change.
  Relayout();
}

void TCharacterListView::changeEvent(QEvent* aEvent) {
  QAbstractScrollArea::changeEvent(aEvent);
  if (aEvent->type() == QEvent::FontChange) {
    UpdateGroupMargin();
    Relayout();
  }
}

void TCharacterListView::focusInEvent(QFocusEvent* aEvent) {
  QAbstractScrollArea::focusInEvent(aEvent);
  // The selected cell has other colours with the focus than without it, so both focus events
  // repaint.
  viewport()->update();
}

void TCharacterListView::focusOutEvent(QFocusEvent* aEvent) {
  QAbstractScrollArea::focusOutEvent(aEvent);
  viewport()->update();
}

void TCharacterListView::wheelEvent(QWheelEvent* aEvent) {
  const Qt::KeyboardModifiers shift = aEvent->modifiers();
  const int delta = aEvent->angleDelta().y();
  // Only Ctrl with a vertical turn changes the size; anything else scrolls as usual.
  if ((shift & Qt::ControlModifier) == 0 || delta == 0) {
    QAbstractScrollArea::wheelEvent(aEvent);
    return;
  }
  aEvent->accept();
  const int oldSize = fGlyphCharacterSize;
  const int newSize = std::clamp(oldSize + (delta > 0 ? 1 : -1), kMinSize, kMaxSize);
  if ((shift & Qt::ShiftModifier) != 0) {
    // The cells keep their size: the factor takes the change back.
    const double factor = fSizeFactor / (static_cast<double>(newSize) / oldSize);
    if (factor >= kMinFactor && factor <= kMaxFactor) {
      SetSizeFactor(factor);
      SetGlyphCharacterSize(newSize);
    }
  } else {
    SetGlyphCharacterSize(newSize);
  }
}

void TCharacterListView::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton && aEvent->button() != Qt::RightButton) {
    QAbstractScrollArea::mousePressEvent(aEvent);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  int group = -1, item = -1;
  fPressedGroup = fPressedItem = -1;
  if (HitTest(aEvent->position().toPoint(), group, item)) {
    // The right button selects too, and the selection is made before OnMouseDown, so a handler
    // finds the cell under the pointer selected.
    SelectCell(group, item);
    fPressedGroup = group;
    fPressedItem = item;
  }
  aEvent->accept();
  if (OnMouseDown)
    OnMouseDown(*aEvent);
}

void TCharacterListView::mouseReleaseEvent(QMouseEvent* aEvent) {
  aEvent->accept();
  if (OnMouseUp)
    OnMouseUp(*aEvent);
  int group = -1, item = -1;
  const bool onPressed = HitTest(aEvent->position().toPoint(), group, item) && group == fPressedGroup &&
                         item == fPressedItem;
  // A click needs press and release on the same cell. The pressed cell is forgotten before OnClick
  // runs, so nothing carries over to a later release.
  fPressedGroup = fPressedItem = -1;
  if (onPressed && OnClick)
    OnClick(*aEvent);
}

// The second press of a double click comes here and not to mousePressEvent. No pressed cell is
// recorded, so the release that follows raises no second OnClick.
void TCharacterListView::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  aEvent->accept();
  if (OnDoubleClick)
    OnDoubleClick(*aEvent);
}

bool TCharacterListView::event(QEvent* aEvent) {
  const bool handled = QAbstractScrollArea::event(aEvent);
  if (aEvent->type() == QEvent::ScreenChangeInternal)
    ChangeScale();
  return handled;
}

// Recomputes what derives from PPI, for instance after a move to another screen. At 144 ppi the
// two offsets become 2 and 3.
void TCharacterListView::ChangeScale() {
  const int ppi = PPI();
  fDPIValue1 = MulDiv(1, ppi, 96);
  fDPIValue2 = MulDiv(2, ppi, 96);
  UpdateGroupMargin();
  UpdateCellSize();
  UpdateGlyphFont();
}

bool TCharacterListView::viewportEvent(QEvent* aEvent) {
  // The pointer leaves the viewport and not the frame around it, so the event has to be caught
  // here.
  if (aEvent->type() == QEvent::Leave && OnMouseLeave)
    OnMouseLeave();
  return QAbstractScrollArea::viewportEvent(aEvent);
}

// The arrow keys move the selection by a cell or a row through the groups
// in their order; Home and End go to the first and the last cell.
void TCharacterListView::keyPressEvent(QKeyEvent* aEvent) {
  if (GroupCount() == 0) {
    QAbstractScrollArea::keyPressEvent(aEvent);
    return;
  }
  // Without a selection the start is just before the first cell, so one step to the right reaches
  // item 0.
  int group = std::max(0, fSelectedGroup), item = fSelectedGroup < 0 ? -1 : fSelectedItem;
  const int columns = Columns();
  // Counts cells on across group borders, passing empty groups. From item 22 of 25, a step of 10
  // gives 32, which is item 7 of the next group. Past the end it stops at the last group's last
  // item.
  const auto forward = [&](int aSteps) {
    item += aSteps;
    while (group < GroupCount() && item >= GroupItemCount(group)) {
      item -= std::max(0, GroupItemCount(group));
      if (group + 1 >= GroupCount()) {
        item = GroupItemCount(group) - 1;
        return;
      }
      ++group;
    }
  };
  // The mirror of forward: from item 3, a step of 10 gives -7, and a previous group of 25 makes
  // that item 18. In group 0 it stops at the first cell, or at -1 if the group is empty.
  const auto backward = [&](int aSteps) {
    item -= aSteps;
    while (item < 0) {
      if (group == 0) {
        item = GroupItemCount(0) > 0 ? 0 : -1;
        return;
      }
      --group;
      item += std::max(0, GroupItemCount(group));
    }
  };
  switch (aEvent->key()) {
  case Qt::Key_Right: forward(1); break;
  case Qt::Key_Left: backward(1); break;
  case Qt::Key_Down: forward(columns); break;
  case Qt::Key_Up: backward(columns); break;
  case Qt::Key_Home: group = 0; item = 0; break;
  case Qt::Key_End: group = GroupCount() - 1; item = GroupItemCount(group) - 1; break;
  default: QAbstractScrollArea::keyPressEvent(aEvent); return;
  }
  aEvent->accept();
  // Empty groups can leave item at -1 or past the end; SelectCell ignores such a cell and the
  // selection stays.
  SelectCell(group, item);
}

void TCharacterListView::mouseMoveEvent(QMouseEvent* aEvent) {
  QAbstractScrollArea::mouseMoveEvent(aEvent);
  if ((aEvent->buttons() & Qt::LeftButton) == 0)
    return;
  int group = -1, item = -1;
  if (HitTest(aEvent->position().toPoint(), group, item))
    SelectCell(group, item);
}

int TCharacterListView::CharacterHeight() {
  if (fValidGlobalHeight)
    return fGlobalHeight;
  const int h = QFontMetrics(fGlyphFont).boundingRect(kMeasureText).height();
  // The fallback is not stored, so the font is measured again on the next call.
  if (h <= 0)
    return MulDiv(fGlyphCharacterSize, InitScreenPixelsPerInch(), 72);
  fGlobalHeight = h;
  fValidGlobalHeight = true;
  return h;
}

void TCharacterListView::PaintHeader(QPainter& aCanvas, const TGroup& aGroup, const QRect& aRect) {
  QStyleOptionHeader option;
  option.initFrom(this);
  option.rect = aRect.adjusted(0, 0, 0, 1);
  // The style draws only the section; the caption is drawn below with the widget's font and its
  // own margins.
  option.text = QString();
  style()->drawControl(QStyle::CE_HeaderSection, &option, &aCanvas, this);
  aCanvas.setFont(font());
  aCanvas.setPen(palette().color(QPalette::WindowText));
  aCanvas.drawText(aRect.adjusted(fDPIValue2 * 2, 0, -fDPIValue2, 0),
                   static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                   QString::fromStdString(aGroup.Caption));
}

// Gathers what a cell shows, for PaintCell and for the cached rows alike, so both look the same.
// False means that no character belongs to the cell: PaintCell then logs it, and RowContent gives
// up the whole row.
bool TCharacterListView::CellContent(int aGroup, int aItem, TCharacterCellContent& aContent) const {
  const TCharacterCell cell = CellMapping(aGroup, aItem);
  if (fViewMode == vmCharacters && (fFontCharacterMappings->GetUnicodeBlockCount() == 0 || cell.CharMapping < 0))
    return false;
  std::string caption, latin1;
  CellCaptions(aGroup, aItem, caption, latin1);
  std::uint32_t flags = 0;
  aContent.Shown.clear();
  if (fFontStatus == fsAvailable) {
    // Glyph mode has no character and passes 0 in place of -1; the second argument of DisplayText
    // tells the modes apart.
    TGlyphIndexAndCharMapping mapping{cell.GlyphIndex, cell.CharMapping < 0 ? 0 : cell.CharMapping};
    DisplayText(mapping, fViewMode == vmGlyphs, aContent.Shown, flags);
  } else {
    CodePointToText(fIsSymbol, aContent.Shown, cell.CharMapping);
  }
  // Tells the painter whether Shown holds glyph indexes or characters.
  aContent.ByIndex = (flags & kTextOutGlyphIndex) != 0;
  aContent.CodePoint.clear();
  aContent.Latin1.clear();
  if (fShowCaption) {
    if (fShowCharacterCodePoint)
      aContent.CodePoint = QString::fromStdString(caption);
    if (fViewMode == vmCharacters && fShowASCIICharacter)
      aContent.Latin1 = QString::fromStdString(latin1);
  }
  return true;
}

// Collects everything a cell's look depends on apart from the selection. A new setting that
// affects the look has to go in here or raise fContents, or cached rows would not follow it. Not
// const, because CharacterHeight stores its measurement.
TCharacterCellStyle TCharacterListView::CellStyle() {
  TCharacterCellStyle style;
  style.GlyphFont = fGlyphFont;
  QFont small = font();
  small.setPointSizeF(std::max(1.0, small.pointSizeF() - 1));
  style.CaptionFont = small;
  style.Background = palette().color(QPalette::Base);
  style.Text = palette().color(QPalette::Text);
  style.CellSize = fCellSize;
  style.Columns = Columns();
  style.CharacterHeight = CharacterHeight();
  style.CaptionVertical = fDPIValue1;
  style.CaptionHorizontal = fDPIValue2;
  style.LogicalDpiX = viewport()->logicalDpiX();
  style.LogicalDpiY = viewport()->logicalDpiY();
  style.Contents = fContents;
  return style;
}

// Draws one cell directly: the selected one, whose colours the row images lack, and any cell of a
// row without an image.
void TCharacterListView::PaintCell(QPainter& aCanvas, const TCharacterCellStyle& aStyle,
                                   const TCharacterCellFonts& aFonts, int aGroup, int aItem, const QRect& aRect,
                                   std::vector<QLine>& aGridLines) {
  const bool selected = aGroup == fSelectedGroup && aItem == fSelectedItem;
  const bool focused = hasFocus();
  const QPalette& p = palette();
  QColor background = p.color(QPalette::Base), text = p.color(QPalette::Text);
  if (selected) {
    background = p.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    text = p.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText);
  }
  TCharacterCellContent content;
  if (!CellContent(aGroup, aItem, content)) {
    aCanvas.fillRect(aRect, background);
    TLogCollector::LogFatal(qv::Format(
        fFontCharacterMappings->GetUnicodeBlockCount() == 0
            ? "TCharacterListView.DoItemImageDraw is called, but there are no Unicode blocks in this font! (%s - %d)"
            : "TCharacterListView.DoItemImageDraw is called, but invalid item for this font! (%s - %d)",
        {fCurrentFontFullFontName, static_cast<int>(fFontStatus)}));
    return;
  }
  PaintCharacterCell(aCanvas, aStyle, aFonts, background, text, content, aRect);
  PushGridLines(aRect, aGridLines);
}

// Appends the keys of the rows that touch aTop up to but not including aBottom, in content
// coordinates and from top to bottom. With cells starting at 21 and 58 high, an aTop of 100 begins
// at 79 / 58 = row 1, which is partly in range.
void TCharacterListView::RowsIn(int aTop, int aBottom, std::vector<std::uint64_t>& aKeys) const {
  const int height = std::max(1, fCellSize.height());
  for (int g = 0; g < GroupCount(); ++g) {
    const int cellsTop = fGroups[static_cast<size_t>(g)].Top + fGroupTopMargin;
    const int rows = GroupRows(g);
    if (cellsTop + rows * height <= aTop)
      continue;
    // Groups are ordered by Top, so no later one can reach the range either.
    if (cellsTop >= aBottom)
      break;
    for (int row = std::max(0, (aTop - cellsTop) / height); row < rows && cellsTop + row * height < aBottom; ++row)
      aKeys.push_back(RowKey(g, row));
  }
}

bool TCharacterListView::RowContent(std::uint64_t aKey, std::vector<TCharacterCellContent>& aCells) const {
  const int group = static_cast<int>(aKey >> 32), row = static_cast<int>(aKey & 0xFFFFFFFFu);
  const int columns = Columns();
  // The last row may be short: 25 items in 10 columns leave items 20 to 24 for row 2.
  const int end = std::min(GroupItemCount(group), (row + 1) * columns);
  for (int item = row * columns; item < end; ++item) {
    aCells.emplace_back();
    if (!CellContent(group, item, aCells.back()))
      return false;
  }
  return !aCells.empty();
}

void TCharacterListView::paintEvent(QPaintEvent*) {
  QPainter canvas(viewport());
  const QRect visible = viewport()->rect();
  canvas.fillRect(visible, palette().color(QPalette::Base));
  const int scroll = verticalScrollBar()->value();
  const int columns = Columns();
  const TCharacterCellStyle style = CellStyle();
  // The cache must know the style of this frame before Prepare and Find are asked for rows.
  fCells->SetStyle(style);
  // The frame's own fonts for the cells it draws itself, made once it needs them.
  std::unique_ptr<TCharacterCellFonts> fonts;
  const auto ownFonts = [&]() -> const TCharacterCellFonts& {
    if (!fonts)
      fonts = std::make_unique<TCharacterCellFonts>(style.GlyphFont, style.CaptionFont);
    return *fonts;
  };
  // Cell images are blitted where the canvas maps them pixel for pixel
  // onto the device and their colours cover what is below.
  const QTransform device = canvas.deviceTransform();
  // Any scaling, a fractional offset or a translucent colour turns the row images off, and the
  // loop below then paints every cell itself.
  const bool blit = device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                    device.dy() == std::floor(device.dy()) && style.Background.alpha() == 255 &&
                    style.Text.alpha() == 255 && fFontStatus == fsAvailable;
  if (blit) {
    // The page, then the page below and the one above for the frames to come.
    std::vector<std::uint64_t> shown, ahead;
    const int page = visible.height();
    RowsIn(scroll, scroll + page, shown);
    RowsIn(scroll + page, scroll + 2 * page, ahead);
    RowsIn(scroll - page, scroll, ahead);
    // The pages queued ahead and two pages in view: a page scrolled back to
    // is still there (some 16 MB of rows at 1200 x 800).
    fCells->SetCapacity(2 * shown.size() + ahead.size() + 1);
    fCells->Prepare(shown, ahead, [this](std::uint64_t aKey, std::vector<TCharacterCellContent>& aCells) {
      return RowContent(aKey, aCells);
    });
  }
  std::vector<QLine> gridLines;
  for (int g = 0; g < GroupCount(); ++g) {
    const TGroup& group = fGroups[static_cast<size_t>(g)];
    const int top = group.Top - scroll;
    const int bottom = top + fGroupTopMargin + GroupRows(g) * fCellSize.height();
    if (bottom <= 0)
      continue;
    if (top >= visible.height())
      break;
    PaintHeader(canvas, group, QRect(0, top, visible.width(), fGroupTopMargin));
    // Only the rows in view are resolved.
    const int cellsTop = top + fGroupTopMargin;
    // With cells starting 100 pixels above the view and 58 high, this is row 1, drawn at -42 and
    // partly visible. Cells starting inside the view give a value of 0 or less and begin at row 0.
    const int firstRow = std::max(0, -cellsTop / std::max(1, fCellSize.height()));
    for (int row = firstRow; row < GroupRows(g); ++row) {
      const int y = cellsTop + row * fCellSize.height();
      if (y >= visible.height())
        break;
      // The row's image, with the selected cell drawn over it.
      const QImage* image = blit ? fCells->Find(RowKey(g, row)) : nullptr;
      if (image != nullptr)
        canvas.drawImage(QPoint(0, y), *image);
      for (int c = 0; c < columns; ++c) {
        const int item = row * columns + c;
        if (item >= group.Count)
          break;
        const QRect rect(c * fCellSize.width(), y, fCellSize.width(), fCellSize.height());
        // These cells are already in the image and need only their grid lines.
        if (image != nullptr && (g != fSelectedGroup || item != fSelectedItem)) {
          PushGridLines(rect, gridLines);
          continue;
        }
        // Caught per cell, so one failure does not cost the rest of the frame.
        try {
          PaintCell(canvas, style, ownFonts(), g, item, rect, gridLines);
        } catch (const std::exception&) {
          // A cell that cannot be painted keeps its background.
        }
      }
    }
  }
  // One pixel wide, level lines: without a scale, each is the rectangle of
  // its pixels, which the raster engine fills far faster than it draws lines.
  const QColor lineColor(204, 204, 204);
  if (canvas.deviceTransform().isIdentity()) {
    for (const QLine& line : gridLines)
      canvas.fillRect(QRect(line.p1(), line.p2()), lineColor);
  } else {
    canvas.setPen(lineColor);
    canvas.drawLines(gridLines.data(), static_cast<int>(gridLines.size()));
  }
}

} // namespace qv::desktop
