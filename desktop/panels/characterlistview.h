#pragma once
// The character grid of the characters panel: every character of the
// selected font in a cell, grouped by Unicode block, or every glyph by its
// index. Cells are virtual: a group holds only its count, and a cell
// resolves its character and glyph when it is painted. The grid keeps the
// character size, a size factor for the cells, the fallback character (the
// last one the user chose, selected again in the next font) and the display
// options, and reports their changes through its events.
#include "foundation/fontlibrary.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLine;

namespace qv {
class TFontSummary;
namespace fontengine {
class TFontCharacterMappings;
class TAvailableUnicodeBlock;
} // namespace fontengine
} // namespace qv

namespace qv::desktop {

class TCharacterCellCache;
struct TCharacterCellContent;
struct TCharacterCellFonts;
struct TCharacterCellStyle;

enum TCharacterViewMode { vmCharacters, vmGlyphs };
enum TUpdateMode { upIdle, upUpdating };

// One cell: GlyphIndex negative and CharMapping -1 for none.
struct TCharacterCell {
  std::int32_t GlyphIndex = -1;
  std::int64_t CharMapping = -1;
};

class TCharacterListView : public QAbstractScrollArea {
public:
  static constexpr int kMinSize = 6;
  static constexpr int kMaxSize = 128;
  static constexpr double kMinFactor = 0.2;
  static constexpr double kMaxFactor = 5.0;
  static constexpr const char* kMeasureText = "1!_{]bdpqXHQPDByYjWgq\\|~',./";
  static constexpr const char* kGroupMeasureText = "VFIOGORTJ$tgkfdvs4~##)MF_=";

  explicit TCharacterListView(QWidget* aParent = nullptr);
  ~TCharacterListView() override;

  // A new font (or none); aFullNameLoad is the face name it is loaded under.
  void SetSummary(const TFontSummary* aSummary, TFontUsageStatus aStatus, const std::u16string& aFullNameLoad);
  void SetViewMode(TCharacterViewMode aMode);
  void SetGlyphCharacterSize(int aSize);
  void SetSizeFactor(double aFactor);
  void InitCellSize(int aSize, double aFactor);
  void ResetFontSize();
  void SetPreviewQuality(int aQuality);
  void SetOptionsShowValuesInHexNot(bool aValue);
  void SetShowCharacterCodePoint(bool aValue);
  void SetShowASCIICharacter(bool aValue);
  void SetFallbackCharacterCodePoint(std::int64_t aCodePoint);
  void SetSelectedCharacterCodePoint(std::int64_t aCodePoint);
  void SetActiveGroupIndex(int aIndex);
  // Shows the cells of a font too complex to show by default.
  void ForceShowFont();
  void StyleChanged();

  TCharacterCell GetGlyphIndexAndCharMapping() const;
  std::int64_t GetSelectedCharacterCodePoint() const;
  std::u16string GetSelectedCharacter() const;
  bool ContainsCodepoint(std::int64_t aCodePoint) const;
  // The next (or preceding) mapped code point whose name holds aText; -1.
  std::int64_t FindByName(const std::string& aText, bool aBackward, bool aFromCurrent) const;
  const fontengine::TAvailableUnicodeBlock& GetUnicodeBlock(int aIndex) const;
  int GetUnicodeBlockCount() const;
  int GetNumberOfGlyphs() const;

  int GlyphCharacterSize() const { return fGlyphCharacterSize; }
  double SizeFactor() const { return fSizeFactor; }
  std::int64_t FallbackCharacterCodePoint() const { return fSelectedByUser; }
  int ActiveGroupIndex() const { return fLastActiveGroupIndex; }
  bool ShowCharMappingCaptionInCell() const { return fShowCaption; }
  bool IsSymbol() const { return fIsSymbol; }
  TCharacterViewMode ViewMode() const { return fViewMode; }
  TFontUsageStatus FontStatus() const { return fFontStatus; }
  const QFont& GlyphFont() const { return fGlyphFont; }
  QSize CellSize() const { return fCellSize; }

  // The groups as shown: caption and number of cells.
  int GroupCount() const { return static_cast<int>(fGroups.size()); }
  const std::string& GroupCaption(int aGroup) const { return fGroups.at(static_cast<size_t>(aGroup)).Caption; }
  int GroupItemCount(int aGroup) const { return fGroups.at(static_cast<size_t>(aGroup)).Count; }
  int Columns() const;
  // The cell's rectangle in viewport coordinates at the present scroll position.
  QRect CellRect(int aGroup, int aItem) const;
  TCharacterCell CellMapping(int aGroup, int aItem) const;
  // The corner captions of a cell: its code point (or glyph index) and, for
  // a character, its Latin-1 character; a symbol font's codes shifted down.
  void CellCaptions(int aGroup, int aItem, std::string& aCodePoint, std::string& aLatin1) const;
  int SelectedGroup() const { return fSelectedGroup; }
  int SelectedItem() const { return fSelectedItem; }
  void SelectCell(int aGroup, int aItem);
  // The cells drawn ahead of the frames that show them (tests look in).
  TCharacterCellCache& CellCache() const { return *fCells; }

  std::function<void()> OnCharacterSizeChanged, OnSizeFactorChanged, OnFallbackCharacterCodePointChanged,
      OnGroupChanged, OnMappingsChanged, OnSelectionChanged;
  // The pointer over the cells: pressed, released, a press and release on
  // one cell, a double click, and the pointer leaving the grid.
  std::function<void(QMouseEvent&)> OnMouseDown, OnMouseUp, OnClick, OnDoubleClick;
  std::function<void()> OnMouseLeave;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  bool viewportEvent(QEvent* aEvent) override;
  bool event(QEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  void focusInEvent(QFocusEvent* aEvent) override;
  void focusOutEvent(QFocusEvent* aEvent) override;

private:
  struct TGroup {
    std::string Caption;
    int Count = 0;
    int Top = 0;  // content y of the header
  };

  int PPI() const;
  void RebuildList();
  void UpdateGlyphFont();
  void UpdateCellSize();
  void UpdateGroupMargin();
  // The window moved to a screen of another density.
  void ChangeScale();
  void Relayout();
  void RestoreSelection();
  void SelectionChanged();
  void ScrollToContentY(int aY);
  void EnsureVisible(int aGroup, int aItem);
  int GroupRows(int aGroup) const;
  bool HitTest(const QPoint& aPos, int& aGroup, int& aItem) const;
  int CharacterHeight();
  // A cell drawn directly (selected, or not in the cache) in the style and
  // fonts of the frame.
  void PaintCell(QPainter& aCanvas, const TCharacterCellStyle& aStyle, const TCharacterCellFonts& aFonts, int aGroup,
                 int aItem, const QRect& aRect, std::vector<QLine>& aGridLines);
  bool CellContent(int aGroup, int aItem, TCharacterCellContent& aContent) const;
  TCharacterCellStyle CellStyle();
  // The rows of cells that meet content lines aTop to aBottom (excluded), in order.
  void RowsIn(int aTop, int aBottom, std::vector<std::uint64_t>& aKeys) const;
  bool RowContent(std::uint64_t aKey, std::vector<TCharacterCellContent>& aCells) const;
  // The cells' contents changed: their cached images are stale.
  void ContentsChanged();
  void PaintHeader(QPainter& aCanvas, const TGroup& aGroup, const QRect& aRect);
  std::int64_t MappedNear(std::int64_t aCodePoint) const;
  bool FindCell(std::int64_t aCodePoint, int& aGroup, int& aItem) const;

  std::unique_ptr<fontengine::TFontCharacterMappings> fFontCharacterMappings;
  QFont fGlyphFont;
  TFontUsageStatus fFontStatus = fsNoFontSelected;
  std::u16string fFullNameLoad;
  std::string fCurrentFontFullFontName;
  int fCurrentFontWeight = 0;
  bool fCurrentFontItalic = false;
  bool fIsSymbol = false;
  TCharacterViewMode fViewMode = vmCharacters;
  TUpdateMode fUpdateMode = upIdle;
  int fGlyphCharacterSize = 20;
  double fSizeFactor = 1.0;
  std::int64_t fSelectedByUser = 0;
  int fSelectedGlyphIndex = 0;
  int fLastActiveGroupIndex = -1;
  int fGlobalHeight = 0;
  bool fValidGlobalHeight = false;
  bool fShowCaption = false;
  int fDPIValue1 = 1, fDPIValue2 = 2;
  int fPreviewQuality = 0;
  bool FOptionsShowValuesInHexNot = true;
  bool fShowCharacterCodePoint = true;
  bool fShowASCIICharacter = true;

  std::vector<TGroup> fGroups;
  QSize fCellSize;
  int fGroupTopMargin = 21;
  int fContentHeight = 0;
  int fSelectedGroup = -1, fSelectedItem = -1;
  int fPressedGroup = -1, fPressedItem = -1;
  std::uint64_t fContents = 0;
  std::unique_ptr<TCharacterCellCache> fCells;
};

} // namespace qv::desktop
