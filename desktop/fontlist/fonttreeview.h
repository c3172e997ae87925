#pragma once
// The font list control: a tree view over the current view's fonts, as rows
// under optional category and family rows, in 29 columns. It keeps the
// view's two sets; its model holds one node record per row in flat arrays
// that point into them (no row copies), and a delegate paints every cell,
// the previews in each font's own face.
#include "desktop/client/glyphwarden/fontcache/types.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/fontlist/columns.h"
#include "desktop/fontlist/nodedata.h"
#include "desktop/fontlist/previewcache.h"
#include "desktop/fontlist/sortset.h"
#include "foundation/lists/cardinallist.h"

#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QMenu;
class QStyle;

class QMimeData;

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EFontTreeViewException, Exception);

class TFontTreeModel;

// What the list needs of the private font cache: the state of a font's
// collection with the name it was loaded under, and a load request. The
// owner calls FontCacheReady on the list when the cache reports a font.
class IFontListFontCache {
public:
  virtual ~IFontListFontCache() = default;
  virtual TFontCacheQueryInfo QueryCache(std::uint32_t aCollectionId) = 0;
  virtual void Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType) = 0;
};

enum TWorkingStatus {
  wsIdle,
  wsBusy,
  wsInstallTogglePending,
  wsInstallToggleStarted,
  wsRatingPending,
  wsRatingStarted,
};

// The user's place carried across a rebuild.
struct TFontTreeViewUpdate {
  TCardinalList fCategoryExpand, fCategorySelection, fFamilyExpand, fFamilySelection, fFontSelection;
  std::int64_t fFocused = 0;
  int fFocusType = -1;  // TNodeKind of the focused node; -1 none
  bool fHasOffset = false;
  int fOffsetY = 0;
};

// Popup of a tree's header: a ticked item per column that shows and hides
// it (the last visible column stays) and "Restore Columns".
class TVirtualTreeViewHeaderPopup {
public:
  // aOwner must be a tree view.
  explicit TVirtualTreeViewHeaderPopup(QWidget* aOwner);
  ~TVirtualTreeViewHeaderPopup();
  std::function<void()> OnRestoreColumns;
  std::function<void()> OnColumnsChanged;
  // Fills the menu as it is shown.
  void Popup(const QPoint& aGlobalPos);
  QMenu* Menu() const { return fMenu.get(); }
  void Fill();

private:
  QTreeView* fTree;
  std::unique_ptr<QMenu> fMenu;
};

// No Q_OBJECT: the list raises its events as callbacks, and without a meta
// object the program's other widgets do not drag the list (and the result
// sets it reads) into every binary that links the desktop library.
class TVirtualFontTreeView : public QTreeView {
public:
  explicit TVirtualFontTreeView(QWidget* aParent = nullptr);
  ~TVirtualFontTreeView() override;

  // A new view; both sets are taken over.
  void SetViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic);
  // New data of the same view: keeps selection, expansion, focus and scroll.
  void UpdateViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic);
  void InfoSetChanged(bool aAvailabilityChanged, bool aActiveStateChanged);
  void SetCategory(std::uint8_t aCategory);
  void SortByColumn();
  void ExpandCategories();
  void CollapseCategories();
  void ExpandFamilies();
  void CollapseFamilies();
  void SelectFirstFont();
  void SelectDuplicates();
  void GetSelectedFontIds(TCardinalList* aList, int aLimit, bool aIncludeAllFontsInFamily) const;
  void GetSelectedFontList(TBasicFontList* aList) const;
  void GetSelectedFontCount(int& aSelected, int& aSelectedValid) const;
  void GetSortedFontList(TBasicFontList* aList, bool aAll, bool aIncludeWithoutId, bool aSort, int aSortColumn) const;
  void ForceReload();
  void InvalidateFull();
  void ResetFontSize();
  void TranslateColumns();
  void ReInitializeColumns();
  // The font cache reported a font ready.
  void FontCacheReady();

  // Properties.
  std::uint8_t Category() const { return fCategory; }
  bool Categorization() const { return fCategory != ckNone; }
  bool FamilyGrouping() const { return fFamilyGrouping; }
  void SetFamilyGrouping(bool aValue);
  Qt::SortOrder CategorySortDirection() const { return fCatSortDir; }
  void SetCategorySortDirection(Qt::SortOrder aValue);
  Qt::SortOrder FamilyGroupingDirection() const { return fFamGrpSortDir; }
  void SetFamilyGroupingDirection(Qt::SortOrder aValue);
  bool HideUnavailable() const { return fHideUnavailable; }
  void SetHideUnavailable(bool aValue);
  bool HideNotActive() const { return fHideNotActive; }
  void SetHideNotActive(bool aValue);
  bool MissingInRed() const { return fMissingInRed; }
  void SetMissingInRed(bool aValue);
  int PreviewQuality() const { return fPreviewQuality; }
  void SetPreviewQuality(int aValue);
  const std::string& PreviewCustomText() const { return fPreviewCustomText; }
  void SetPreviewCustomText(const std::string& aValue);
  int PreviewSize() const { return fPreviewSize; }
  void SetPreviewSize(int aValue);
  double SizeFactor() const { return fSizeFactor; }
  void SetSizeFactor(double aValue);
  bool PreviewVisible() const { return fPreviewVisible; }
  void SetPreviewVisible(bool aValue);
  bool RowStriping() const { return fRowStriping; }
  void SetRowStriping(bool aValue);
  bool ForceShowTypeIcon() const { return fForceShowTypeIcon; }
  void SetForceShowTypeIcon(bool aValue);
  bool FullSubCountCat() const { return fFullSubCountCat; }
  void SetFullSubCountCat(bool aValue);
  bool FullSubCountFamily() const { return fFullSubCountFamily; }
  void SetFullSubCountFamily(bool aValue);
  int FontCount() const { return fFontCount; }
  TFontInfoSet* InfoSet() const { return fInfoSet.get(); }
  TDBResultSet* DataSet() const { return fDataSet.get(); }
  int SortColumn() const { return fSortColumn; }
  Qt::SortOrder SortDirection() const { return fSortDirection; }
  void SetSortColumn(int aColumn, Qt::SortOrder aDirection);
  TWorkingStatus WorkingStatus() const { return fWorkingStatus; }
  int FontNodeHeight() const { return fFontNodeHeight; }
  int CategoryNodeHeight() const { return fCategoryNodeHeight; }
  TFontPreviewCache& PreviewCache() { return fFontPreviewCache; }
  QTimer* CacheTimer() const { return fCacheTimer.get(); }
  TVirtualTreeViewHeaderPopup& HeaderPopup() { return *fHeaderPopup; }

  void SetFontCache(IFontListFontCache* aCache) { fFontCache = aCache; }
  void SetTagConverter(TTagTextConverter aConverter) { fCellContext.TagConverter = std::move(aConverter); }
  // The English caption's translation for the header.
  void SetColumnTranslator(std::function<std::string(const std::string&)> aTranslator) {
    fTranslate = std::move(aTranslator);
  }
  void SetStateImages(std::function<QPixmap(int)> aImages) { fStateImages = std::move(aImages); }
  void SetFontTypeImages(std::function<QPixmap(int)> aImages) { fFontTypeImages = std::move(aImages); }

  // The node data of a model index; none for an invalid one.
  const TNodeInfo* NodeData(const QModelIndex& aIndex) const;
  TFontTreeModel* FontModel() const { return fModel.get(); }
  // The preview text of a font row's rows.
  std::string NodePreviewText(const TNodeInfo& aNode) const;
  // The text a cell shows (family rows: the shared text; category rows: the caption).
  std::string CellText(const QModelIndex& aIndex);

  // Events.
  std::function<void(TVirtualFontTreeView*)> OnSelectionChange;
  std::function<void(TVirtualFontTreeView*, int)> OnFontCountChange;
  std::function<void(TVirtualFontTreeView*, int, Qt::SortOrder)> OnSortColumnChange;
  std::function<void(TVirtualFontTreeView*)> OnZoomChange;
  std::function<void(TVirtualFontTreeView*)> OnSizeFactorChanged;
  std::function<void(TVirtualFontTreeView*, std::int32_t, int, bool&)> OnFontRateChange;
  std::function<void(TVirtualFontTreeView*, std::int32_t, bool)> OnFontStateToggle;
  std::function<void(TVirtualFontTreeView*, const std::vector<std::string>&)> OnFileDrop;
  // What a drag out of the list carries (the caller's new object); without
  // it, or when it gives none, nothing is dragged.
  std::function<QMimeData*()> OnDragData;
  std::function<void()> OnAfterColumnWidthTracking;

  // Incremental search: font rows only, by family and style.
  void keyboardSearch(const QString& aSearch) override;

  // Painting, from the delegate.
  void PaintCell(QPainter& aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex);
  int RowHeight(const QModelIndex& aIndex) const;
  // The width a cell asks for when its column is fitted to its contents.
  int FittedWidth(const QModelIndex& aIndex);
  int sizeHintForColumn(int aColumn) const override;

protected:
  void wheelEvent(QWheelEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void scrollContentsBy(int aDx, int aDy) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void currentChanged(const QModelIndex& aCurrent, const QModelIndex& aPrevious) override;
  void selectionChanged(const QItemSelection& aSelected, const QItemSelection& aDeselected) override;
  void changeEvent(QEvent* aEvent) override;
  void dragEnterEvent(QDragEnterEvent* aEvent) override;
  void dragMoveEvent(QDragMoveEvent* aEvent) override;
  void dropEvent(QDropEvent* aEvent) override;
  void startDrag(Qt::DropActions aSupportedActions) override;

private:
  void SetFamiliesExpanded(bool aExpanded);
  void BuildTree(TFontTreeViewUpdate* aUpdate);
  // Orders the font level by the sort column, without telling the view.
  void SortFontLevel(const std::vector<TChainKey>& aKeys);
  void RememberPlace(TFontTreeViewUpdate& aUpdate, bool aWithOffset);
  void RestorePlace(const TFontTreeViewUpdate& aUpdate);
  void RethinkTreeVisibility();
  void UpdateRowHeights();
  void HeaderClicked(int aColumn);
  void CacheTimerFired();
  void StartCacheTimer();
  void SetupHeader();
  int Scaled(int aValue) const;
  void ApplySpans();
  // Counted fonts in tree order.
  std::vector<const TNodeInfo*> CountedFonts(bool aAll, bool aIncludeFamilies, bool aIncludeNegative) const;
  bool PaintPreview(QPainter& aPainter, const QRect& aRect, const TNodeInfo& aFont, bool aSelected, QColor aBack);
  QColor RowBackground(const QModelIndex& aIndex) const;
  int ColumnStartX(int aColumn, int aImageWidth, bool aStars) const;

  std::unique_ptr<TDBResultSet> fDataSet;
  std::unique_ptr<TFontInfoSet> fInfoSet;
  std::unique_ptr<TFontTreeModel> fModel;
  std::uint8_t fCategory = ckNone;
  bool fFamilyGrouping = false;
  Qt::SortOrder fCatSortDir = Qt::AscendingOrder, fFamGrpSortDir = Qt::AscendingOrder;
  int fSortColumn = ctPreview;
  Qt::SortOrder fSortDirection = Qt::AscendingOrder;
  int fFontCount = 0;
  int fDefaultNodeHeight = 24, fFontNodeHeight = 24, fFamilyNodeHeight = 24, fCategoryNodeHeight = 24;
  int fTextMargin = 4;
  bool fFullSubCountCat = true;
  bool fFullSubCountFamily = false;
  bool fHideNotActive = false;
  bool fHideUnavailable = true;
  bool fScrollFocusChange = true;
  bool fMissingInRed = false;
  std::string fPreviewCustomText = kDefaultPreviewText;
  int fPreviewQuality = 0;
  int fPreviewSize = 14;
  double fSizeFactor = 1.0;
  bool fRowStriping = true;
  bool fPreviewVisible = true;
  bool fForceShowTypeIcon = false;
  TWorkingStatus fWorkingStatus = wsIdle;
  QPersistentModelIndex fWorkingNode;
  int fNewRating = 0;
  bool fNodeStillValid = false;
  TFontPreviewCache fFontPreviewCache;
  std::unique_ptr<QTimer> fCacheTimer;
  std::unique_ptr<QStyle> fStyle;
  std::unique_ptr<TVirtualTreeViewHeaderPopup> fHeaderPopup;
  IFontListFontCache* fFontCache = nullptr;
  TCellContext fCellContext;
  std::function<std::string(const std::string&)> fTranslate;
  std::function<QPixmap(int)> fStateImages, fFontTypeImages;
  QColor fMissingInRedFontColor = QColor(255, 0, 0);
};

} // namespace qv::desktop
