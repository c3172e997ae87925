/*
 * Shows the font list as a tree of categories, families and fonts, and turns clicks, keys and
 * drops on it into callbacks for its owner. New row sets go through BuildTree, which groups,
 * builds and sorts the model inside one reset; RethinkTreeVisibility then applies the filters and
 * counts what stays. Texts and cells are made on demand from the row pointers in the nodes, with
 * previews kept as bitmaps in a cache. A restartable timer asks the font cache for fonts near the
 * viewport once the list settles. Mouse handling is a small state machine held in fWorkingStatus.
 */
#include "desktop/fontlist/fonttreeview.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/fontlist/fonttreemodel.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/colors.h"
#include "foundation/utils/garbagecollector.h"
#include "platform/fontconfig.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace qv::desktop {

namespace {

// Milliseconds of quiet before CacheTimerFired runs; StartCacheTimer begins the count again, so
// steady scrolling puts the work off until it pauses.
constexpr int kCacheTimerInterval = 200;
// Preview sizes in points; SetPreviewSize and the wheel both clamp to this range.
constexpr int kMinPreviewSize = 5;
constexpr int kMaxPreviewSize = 256;
// Limits for Ctrl+Shift+wheel. SetSizeFactor itself does not check them.
constexpr double kMinSizeFactor = 0.2;
constexpr double kMaxSizeFactor = 5.0;
constexpr const char* kHeightSample = "VFIOGORTJ$tgkfdvs4~##)MF_=";
// Measured in the list's own font at preview size, not in the font being previewed, so font rows
// share one height.
constexpr const char* kPreviewHeightSample = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The product is formed as a double, so it cannot overflow an int, and the result is rounded to
// the nearest: MulDiv(14, 96, 72) is 18.67 and gives 19. c must not be zero.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// Converts UTF-8 by length, so an embedded zero byte does not cut the text short.
QString Q(const std::string& aText) { return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())); }

// A font's full name as the system's fonts know it: the family and style
// fontconfig gives for it, looked up once per name.
struct TResolvedFace {
  // Holds the full name itself when fontconfig finds no match.
  QString Family;
  // Empty when nothing was found; PaintPreview then leaves the face's style name unset.
  QString Style;
};

// One map for the whole process, shared by the views. InvalidateFull empties it, so a reference
// into it must not be kept beyond the use at hand.
std::unordered_map<std::string, TResolvedFace>& ResolvedFaces() {
  static std::unordered_map<std::string, TResolvedFace> faces;
  return faces;
}

// Starts from the full name as the family and replaces it with fontconfig's first match. A failed
// lookup is stored as well, so an unknown name costs one query until InvalidateFull clears the
// map.
const TResolvedFace& ResolveFullName(const std::string& aFullName) {
  auto& faces = ResolvedFaces();
  auto it = faces.find(aFullName);
  if (it == faces.end()) {
    TResolvedFace face{Q(aFullName), {}};
    const std::vector<platform::FontFace> found = platform::FindFontsByFullName(aFullName);
    if (!found.empty())
      face = {Q(found.front().family), Q(found.front().style)};
    it = faces.emplace(aFullName, std::move(face)).first;
  }
  return it->second;
}

// The application's style without the focus rectangle over the current
// row: the cells paint everything of a row.
class TNoFocusRectStyle : public QProxyStyle {
public:
  // Drops this one element and passes the rest on, so arrows and other primitives still look like
  // the application's style.
  void drawPrimitive(PrimitiveElement aElement, const QStyleOption* aOption, QPainter* aPainter,
                     const QWidget* aWidget) const override {
    if (aElement != PE_FrameFocusRect)
      QProxyStyle::drawPrimitive(aElement, aOption, aPainter, aWidget);
  }
};

// Orders the children of aParent: by the column's rule (none: -1, or a
// column without one), then the tie-break chain on keys read beforehand.
// The keys travel with the node numbers, so the sort reads neither rows nor
// node records for the chain.
void SortRange(TFontTreeModel& aModel, std::int32_t aParent, const std::vector<TChainKey>& aKeys, int aColumn,
               bool aDescending, const TTagTextConverter& aTags) {
  struct TItem {
    TChainKey Key;
    std::int32_t Node;
  };
  // Zero or one child is already in order, which also spares copying the keys.
  const std::uint32_t count = aModel.Node(aParent).AllCount;
  if (count < 2)
    return;
  std::int32_t* children = aModel.MutableAllChildren(aParent);
  std::vector<TItem> items;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    items.push_back({aKeys[static_cast<std::size_t>(children[i])], children[i]});
  const bool rule = aColumn >= 0 && aColumn != ctPreview && aColumn != ctFontFamilyName;
  // std::sort is not stable, so two nodes that are equal in both the rule and the chain may come
  // out either way round.
  std::sort(items.begin(), items.end(), [&](const TItem& a, const TItem& b) {
    int r = 0;
    if (rule) {
      TNodeInfo &x = aModel.Node(a.Node).Info, &y = aModel.Node(b.Node).Info;
      if (x.Data != nullptr && y.Data != nullptr)
        r = CompareColumn(*x.Data, *x.Info, *y.Data, *y.Info, aColumn, aTags);
    }
    // Equal under the column's rule, or no rule at all: the chain decides.
    if (r == 0)
      r = CompareChain(a.Key, b.Key);
    // Descending turns the whole result round, tie-break included. Testing r > 0 rather than
    // negating r < 0 keeps equal items unordered both ways, as std::sort demands of its
    // comparison.
    return aDescending ? r > 0 : r < 0;
  });
  // Writes the order back into the same range of the all-children array. The visible children live
  // in another array, which BuildTree refreshes with RebuildVisible afterwards.
  for (std::uint32_t i = 0; i < count; ++i)
    children[i] = items[i].Node;
}

// The chain keys of the font nodes, with their families ranked. The rows
// are read in their own order (the order of their memory), then handed to
// the nodes that point to them.
std::vector<TChainKey> ChainKeys(const TFontTreeModel& aModel, TDBResultSet& aRows) {
  std::vector<TChainKey> byRow(static_cast<std::size_t>(aRows.NumRows()));
  for (int i = 0; i < aRows.NumRows(); ++i)
    byRow[static_cast<std::size_t>(i)] = ChainKey(*aRows.Row(i));
  // Works on the keys of the whole row set at once, and before they are copied, so that the nodes
  // receive ranked keys.
  RankFamilies(byRow);
  // Indexed by node number. The root and the group nodes keep a default key here; BuildTree fills
  // in those of the families.
  std::vector<TChainKey> keys(static_cast<std::size_t>(aModel.NodeCount()));
  // Node 0 is the root and has no row, so the loop starts at 1.
  for (std::int32_t n = 1; n < aModel.NodeCount(); ++n) {
    const TFontTreeModel::TNode& node = aModel.Node(n);
    // RowIndex is -1 for a node without rows, and such a node keeps the default key.
    if (node.Info.Kind == nkFont && node.RowIndex >= 0 && node.RowIndex < aRows.NumRows())
      keys[static_cast<std::size_t>(n)] = byRow[static_cast<std::size_t>(node.RowIndex)];
  }
  return keys;
}

// Passes painting and row heights back to the view, where the node data, fonts and caches are. It
// keeps no state of its own beyond the view pointer.
class TFontTreeDelegate : public QStyledItemDelegate {
public:
  explicit TFontTreeDelegate(TVirtualFontTreeView* aView) : QStyledItemDelegate(aView), fView(aView) {}
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    fView->PaintCell(*aPainter, aOption, aIndex);
  }
  // Asked for every cell of a row when the view lays rows out: kept cheap.
  // Fitting a column to its contents asks the list (sizeHintForColumn).
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& aIndex) const override {
    // An invalid index reports column -1, which the clamp turns into 0 instead of reading outside
    // the table.
    return {kFontTreeViewColumns[static_cast<std::size_t>(std::clamp(aIndex.column(), 0, 28))].Width,
            fView->RowHeight(aIndex)};
  }

private:
  // Also the delegate's Qt parent, which deletes it.
  TVirtualFontTreeView* fView;
};

} // namespace

// ---- header popup ----

TVirtualTreeViewHeaderPopup::TVirtualTreeViewHeaderPopup(QWidget* aOwner)
    : fTree(qobject_cast<QTreeView*>(aOwner)), fMenu(std::make_unique<QMenu>()) {
  // The cast gives null both for a null owner and for a widget that is not a QTreeView.
  if (fTree == nullptr)
    throw EFontTreeViewException("TVirtualTreeViewHeaderPopup can only be used on TBaseVirtualTree and it's descendants!");
  // With this policy the header emits a signal for a right click instead of handling it itself.
  fTree->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is the context object, so the connection ends when fMenu is deleted and the captured
  // this is not used after that.
  QObject::connect(fTree->header(), &QWidget::customContextMenuRequested, fMenu.get(),
                   [this](const QPoint& aPos) { Popup(fTree->header()->mapToGlobal(aPos)); });
}

// Deleting fMenu also drops the connections that capture this, as the menu is their context
// object.
TVirtualTreeViewHeaderPopup::~TVirtualTreeViewHeaderPopup() = default;

// Rebuilds the menu from the header's present state. Columns are listed by logical number, so
// moving them about does not change the order of the items.
void TVirtualTreeViewHeaderPopup::Fill() {
  fMenu->clear();
  QHeaderView* header = fTree->header();
  for (int column = 0; column < header->count(); ++column) {
    QAction* item = fMenu->addAction(fTree->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    item->setCheckable(true);
    // Set before the toggled handler is connected, so that filling the menu does not count as a
    // change by the user.
    item->setChecked(!header->isSectionHidden(column));
    item->setData(column);
    // A column is hidden only while another one stays visible: with 5 sections of which 4 are
    // hidden, 5 - 4 > 1 fails and the last one stays. Without that there would be no header left
    // to right-click. The next Fill ticks such an item again.
    QObject::connect(item, &QAction::toggled, fMenu.get(), [this, header, column](bool aChecked) {
      if (aChecked) {
        header->showSection(column);
      } else if (header->count() - header->hiddenSectionCount() > 1) {
        header->hideSection(column);
      }
      if (OnColumnsChanged)
        OnColumnsChanged();
    });
  }
  // The restore item appears only when the owner has set a handler for it.
  if (OnRestoreColumns) {
    fMenu->addSeparator();
    QObject::connect(fMenu->addAction(QStringLiteral("Restore Columns")), &QAction::triggered, fMenu.get(),
                     [this] { OnRestoreColumns(); });
  }
}

// Filled anew on each call, so ticks and captions match the header at that moment. popup returns
// at once; the choices arrive later through the connected handlers.
void TVirtualTreeViewHeaderPopup::Popup(const QPoint& aGlobalPos) {
  Fill();
  fMenu->popup(aGlobalPos);
}

// ---- the list ----

TVirtualFontTreeView::TVirtualFontTreeView(QWidget* aParent)
    : QTreeView(aParent), fModel(std::make_unique<TFontTreeModel>()), fCacheTimer(std::make_unique<QTimer>()) {
  // Lets the model answer the view's questions without knowing how texts are made. PaintCell does
  // not come this way; it works out its own texts from the node.
  fModel->DataProvider = [this](const QModelIndex& aIndex, int aRole) -> QVariant {
    if (aRole == Qt::DisplayRole)
      return Q(CellText(aIndex));
    if (aRole == Qt::TextAlignmentRole)
      return QVariant::fromValue(kFontTreeViewColumns[static_cast<std::size_t>(aIndex.column())].CellAlignment |
                                 Qt::AlignVCenter);
    return {};
  };
  // Must come before SetupHeader: the header has no sections to size or hide until a model gives
  // it columns.
  setModel(fModel.get());
  setItemDelegate(new TFontTreeDelegate(this));
  fStyle = std::make_unique<TNoFocusRectStyle>();
  // setStyle does not take ownership; fStyle keeps the style alive and the destructor detaches it.
  setStyle(fStyle.get());
  setFrameShape(QFrame::NoFrame);
  // The tree's own indentation and arrows are off. PaintCell draws the arrows and mousePressEvent
  // tests for them at the same spots.
  setIndentation(0);
  setRootIsDecorated(false);
  setItemsExpandable(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  // Qt's own sorting would go through the model's sort method; here HeaderClicked orders the nodes
  // instead.
  setSortingEnabled(false);
  setAutoScroll(false);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  // Single shot and restarted on demand: a burst of scrolling or resizing ends in one run.
  fCacheTimer->setSingleShot(true);
  fCacheTimer->setInterval(kCacheTimerInterval);
  connect(fCacheTimer.get(), &QTimer::timeout, this, [this] { CacheTimerFired(); });
  // Needs the model for its sections and the timer for its resize handler, so it follows both.
  SetupHeader();
  fHeaderPopup = std::make_unique<TVirtualTreeViewHeaderPopup>(this);
  // Both hooks end in OnAfterColumnWidthTracking, so the owner hears of hidden, shown and restored
  // columns the same way.
  fHeaderPopup->OnRestoreColumns = [this] { ReInitializeColumns(); };
  fHeaderPopup->OnColumnsChanged = [this] {
    if (OnAfterColumnWidthTracking)
      OnAfterColumnWidthTracking();
  };
  // Opening or closing a group brings other rows into view, whose fonts may still have to be
  // cached.
  connect(this, &QTreeView::expanded, this, [this] { StartCacheTimer(); });
  connect(this, &QTreeView::collapsed, this, [this] { StartCacheTimer(); });
  // Replaces the provisional uniform-height setting above with one based on measured heights, and
  // starts the cache timer.
  UpdateRowHeights();
}

// The members fModel and fStyle are destroyed before the QTreeView base is, so the base must let
// go of both first or it would be left with dangling pointers.
TVirtualFontTreeView::~TVirtualFontTreeView() {
  setModel(nullptr);
  setStyle(nullptr);
}

// Turns a length meant for 96 dpi into one for the view's screen: 16 becomes 24 at 144 dpi.
// Without a screen the value is kept as it is.
int TVirtualFontTreeView::Scaled(int aValue) const {
  const QScreen* current = screen();
  const int dpi = current != nullptr ? static_cast<int>(std::lround(current->logicalDotsPerInchY())) : 96;
  return MulDiv(aValue, dpi, 96);
}

void TVirtualFontTreeView::SetupHeader() {
  QHeaderView* head = header();
  head->setSectionsClickable(true);
  head->setHighlightSections(true);
  head->setSectionsMovable(true);
  head->setStretchLastSection(false);
  head->setMinimumSectionSize(8);
  head->setMinimumHeight(21);
  head->setSortIndicatorShown(true);
  // Fills the captions first, so that the sections have their texts when they are shown.
  TranslateColumns();
  for (int column = 0; column < kFontTreeViewColumnCount; ++column) {
    const TFontTreeViewColumn& entry = kFontTreeViewColumns[static_cast<std::size_t>(column)];
    head->resizeSection(column, entry.Width);
    head->setSectionHidden(column, !entry.Visible);
  }
  // Shows the stored column and direction without sorting; the nodes are ordered when BuildTree
  // runs.
  head->setSortIndicator(fSortColumn, fSortDirection);
  // With Qt's sorting switched off, this click is what leads to a new order.
  connect(head, &QHeaderView::sectionClicked, this, [this](int aColumn) { HeaderClicked(aColumn); });
  connect(head, &QHeaderView::sectionResized, this, [this](int aColumn, int, int) {
    if (aColumn == ctPreview)
      StartCacheTimer();
  });
}

// Replaces the captions as a whole; without fTranslate the table's own text is used. The signal
// makes the header read them again, and its last section is inclusive, hence the count minus one.
void TVirtualFontTreeView::TranslateColumns() {
  fModel->Captions.clear();
  for (const TFontTreeViewColumn& column : kFontTreeViewColumns)
    fModel->Captions.push_back(Q(fTranslate ? fTranslate(column.Caption) : std::string(column.Caption)));
  emit fModel->headerDataChanged(Qt::Horizontal, 0, kFontTreeViewColumnCount - 1);
}

// Puts order, widths and visibility back to the column table, then tells the owner once at the end
// rather than per column.
void TVirtualFontTreeView::ReInitializeColumns() {
  QHeaderView* head = header();
  for (int column = 0; column < kFontTreeViewColumnCount; ++column) {
    const TFontTreeViewColumn& entry = kFontTreeViewColumns[static_cast<std::size_t>(column)];
    // Going up from 0, each move leaves the places already filled alone. From the order 2, 0, 1,
    // column 0 moves from place 1 to 0, giving 0, 2, 1; column 1 then moves from place 2 to 1,
    // giving 0, 1, 2.
    head->moveSection(head->visualIndex(column), column);
    head->resizeSection(column, Scaled(entry.Width));
    head->setSectionHidden(column, !entry.Visible);
  }
  if (OnAfterColumnWidthTracking)
    OnAfterColumnWidthTracking();
}

// ---- data ----

void TVirtualFontTreeView::SetViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic) {
  // Tells a rating handler still running in mouseReleaseEvent that the rows it started from are no
  // longer the list's.
  fNodeStillValid = false;
  // Rows a running handler still holds stay valid until the collector frees them.
  if (fDataSet && fDataSet != aStatic)
    TGarbageCollector::Collect(std::move(fDataSet));
  if (fInfoSet && fInfoSet != aDynamic)
    TGarbageCollector::Collect(std::move(fInfoSet));
  fDataSet = std::move(aStatic);
  fInfoSet = std::move(aDynamic);
  // Passes no remembered place, so the list opens at the top with nothing restored.
  BuildTree(nullptr);
}

void TVirtualFontTreeView::UpdateViewData(std::unique_ptr<TDBResultSet> aStatic,
                                          std::unique_ptr<TFontInfoSet> aDynamic) {
  fNodeStillValid = false;
  TFontTreeViewUpdate update;
  // Has to run before the old sets are handed over and the model is rebuilt: the keys are read
  // from the old rows, and the expansion and selection from the old nodes.
  RememberPlace(update, true);
  if (fDataSet)
    TGarbageCollector::Collect(std::move(fDataSet));
  if (fInfoSet)
    TGarbageCollector::Collect(std::move(fInfoSet));
  fDataSet = std::move(aStatic);
  fInfoSet = std::move(aDynamic);
  BuildTree(&update);
}

// Rebuilds the model from the two row sets and the grouping options, then applies spans, filters
// and the remembered place in that order. A null aUpdate means nothing is restored and the list
// scrolls to the top.
void TVirtualFontTreeView::BuildTree(TFontTreeViewUpdate* aUpdate) {
  // With either set missing the list is emptied and the owner is told of a count of 0.
  if (!fDataSet || !fInfoSet) {
    fModel->ResetWith([this] { fModel->Clear(); });
    fFontCount = 0;
    if (OnFontCountChange)
      OnFontCountChange(this, 0);
    return;
  }
  const bool categorised = Categorization();
  // Uniform heights let the view measure one row for the rest, which holds only if category rows
  // are as high as the others or there are none.
  setUniformRowHeights(!categorised || fCategoryNodeHeight == fFontNodeHeight);
  // Points into both row sets and serves only to build the nodes; it is emptied as soon as they
  // exist.
  auto sortSet = std::make_unique<TSortSet>(fDataSet.get(), fInfoSet.get());
  // Building and ordering share one reset, so the view does not see a half-sorted tree.
  fModel->ResetWith([&] {
    fModel->Clear();
    // Build reads the groups off the sorted entries, so the sort must come first and use the same
    // grouping.
    sortSet->Sort(fCategory, fFamilyGrouping);
    fModel->Build(*sortSet, categorised, fFamilyGrouping);
    sortSet->Clear();
    TFontTreeModel& m = *fModel;
    // Categories, then families, then the fonts, each level in its order.
    if (categorised) {
      // A negative column means that this kind of category has no row column to sort by, and the
      // captions are compared instead.
      const int column = CategorySortColumn(fCategory);
      const bool descending = fCatSortDir == Qt::DescendingOrder;
      const std::uint8_t kind = fCategory;
      const bool families = fFamilyGrouping, full = fFullSubCountCat;
      m.SortChildren(0, [&m, column, descending, kind, families, full](std::int32_t a, std::int32_t b) {
        const TNodeInfo &x = m.Node(a).Info, &y = m.Node(b).Info;
        int r = 0;
        if (column >= 0 && x.Data && y.Data)
          r = CompareFontRows(*x.Data, *x.Info, *y.Data, *y.Info, column);
        else
          r = CompareText(CategoryCaption(kind, x, families, full), CategoryCaption(kind, y, families, full));
        return descending ? r > 0 : r < 0;
      });
    }
    // The chain's values, read once per font; a family starts with the key
    // of the font it points to, its first.
    std::vector<TChainKey> keys = ChainKeys(m, *fDataSet);
    if (fFamilyGrouping) {
      // Families have a direction of their own, apart from the categories' and the fonts'.
      const bool descending = fFamGrpSortDir == Qt::DescendingOrder;
      // Must run before SortFontLevel, which can change the child that stands first and with it
      // the key the family would take.
      for (std::int32_t n = 1; n < m.NodeCount(); ++n)
        if (m.Node(n).Info.Kind == nkFamily && m.Node(n).AllCount > 0)
          keys[static_cast<std::size_t>(n)] = keys[static_cast<std::size_t>(m.AllChildren(n)[0])];
      // The family column has no rule of its own: the chain alone orders.
      if (categorised) {
        // With categories, families are ordered within each category; the root's children are the
        // categories themselves, ordered above.
        for (std::uint32_t i = 0; i < m.Node(0).AllCount; ++i)
          SortRange(m, m.AllChildren(0)[i], keys, -1, descending, {});
      } else {
        // Without categories the families hang directly under the root.
        SortRange(m, 0, keys, -1, descending, {});
      }
    }
    // The fonts come last, by the column chosen in the header.
    SortFontLevel(keys);
    // The visible ranges are copied from the full ones, so this waits until the last level is in
    // order.
    m.RebuildVisible();
  });
  // A model reset makes the view forget its spanned rows, so they are set again after each build.
  ApplySpans();
  // Runs before the place is restored, so that selection and scrolling meet the rows that really
  // remain.
  RethinkTreeVisibility();
  if (aUpdate != nullptr) {
    RestorePlace(*aUpdate);
  } else {
    verticalScrollBar()->setValue(0);
  }
  StartCacheTimer();
}

// A category's caption runs across the whole row instead of being cut at the first column.
// Categories are the root's children, so the top rows are enough.
void TVirtualFontTreeView::ApplySpans() {
  if (!Categorization())
    return;
  const int rows = fModel->rowCount();
  for (int row = 0; row < rows; ++row)
    setFirstColumnSpanned(row, QModelIndex(), true);
}

// Notes selection, expansion and focus by key rather than by node number, since a rebuild numbers
// the nodes afresh. RestorePlace is the counterpart.
void TVirtualFontTreeView::RememberPlace(TFontTreeViewUpdate& aUpdate, bool aWithOffset) {
  aUpdate.fHasOffset = aWithOffset;
  aUpdate.fOffsetY = verticalScrollBar()->value();
  const std::int32_t focused = fModel->NodeOf(currentIndex());
  // A set of node numbers, so that the loop below can test each node without searching the
  // selection again.
  std::set<std::int32_t> selected;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    selected.insert(fModel->NodeOf(index));
  for (std::int32_t n = 1; n < fModel->NodeCount(); ++n) {
    const TFontTreeModel::TNode& node = fModel->Node(n);
    const std::int64_t nodeKey = fModel->NodeKey(n);
    // Fonts with a negative key are left out of the selection and of the focus.
    if (node.Info.Kind == nkFont && nodeKey < 0)
      continue;
    const bool isSelected = selected.count(n) > 0;
    // Cut to 32 bits for the lists. RestorePlace cuts its keys the same way, so the two still
    // match.
    const auto key = static_cast<std::uint32_t>(nodeKey);
    switch (node.Info.Kind) {
    case nkFont:
      if (isSelected)
        aUpdate.fFontSelection.push_back(key);
      break;
    case nkFamily:
      if (isSelected)
        aUpdate.fFamilySelection.push_back(key);
      // A Row of -1 means the node is not among the visible children, and then there is no row
      // whose expansion could be asked for.
      if (node.Row >= 0 && isExpanded(fModel->IndexOf(n)))
        aUpdate.fFamilyExpand.push_back(key);
      break;
    case nkCategory:
      if (isSelected)
        aUpdate.fCategorySelection.push_back(key);
      if (node.Row >= 0 && isExpanded(fModel->IndexOf(n)))
        aUpdate.fCategoryExpand.push_back(key);
      break;
    }
    // The focus keeps the uncut key together with the kind, since a font and a family may bear the
    // same number.
    if (n == focused) {
      aUpdate.fFocused = nodeKey;
      aUpdate.fFocusType = node.Info.Kind;
    }
  }
}

// Finds the remembered nodes in the new tree by kind and key. Keys that no longer occur simply
// match nothing, and a key that occurs more than once is selected at each of its nodes.
void TVirtualFontTreeView::RestorePlace(const TFontTreeViewUpdate& aUpdate) {
  const std::set<std::uint32_t> fonts(aUpdate.fFontSelection.begin(), aUpdate.fFontSelection.end());
  const std::set<std::uint32_t> families(aUpdate.fFamilySelection.begin(), aUpdate.fFamilySelection.end());
  const std::set<std::uint32_t> familyExpand(aUpdate.fFamilyExpand.begin(), aUpdate.fFamilyExpand.end());
  const std::set<std::uint32_t> categories(aUpdate.fCategorySelection.begin(), aUpdate.fCategorySelection.end());
  const std::set<std::uint32_t> categoryExpand(aUpdate.fCategoryExpand.begin(), aUpdate.fCategoryExpand.end());
  // Collected first and applied in one call, so the owner hears of one change of selection instead
  // of one per row.
  QItemSelection selection;
  QModelIndex focus;
  for (std::int32_t n = 1; n < fModel->NodeCount(); ++n) {
    const TFontTreeModel::TNode& node = fModel->Node(n);
    const std::int64_t nodeKey = fModel->NodeKey(n);
    const auto key = static_cast<std::uint32_t>(nodeKey);
    bool select = false, expand = false;
    switch (node.Info.Kind) {
    case nkFont: select = fonts.count(key) > 0; break;
    case nkFamily:
      select = families.count(key) > 0;
      expand = familyExpand.count(key) > 0;
      break;
    case nkCategory:
      select = categories.count(key) > 0;
      expand = categoryExpand.count(key) > 0;
      break;
    }
    const bool focused = aUpdate.fFocusType == node.Info.Kind && aUpdate.fFocused == nodeKey;
    // Most of the work is skipped for nodes with nothing to restore.
    if (!select && !expand && !focused)
      continue;
    const QModelIndex index = fModel->IndexOf(n);
    // A node without a visible row can be neither selected nor opened.
    if (!index.isValid())
      continue;
    if (expand)
      setExpanded(index, true);
    // From the first to the last column, so that the whole row is selected.
    if (select)
      selection.select(index, fModel->IndexOf(n, kFontTreeViewColumnCount - 1));
    // The first match takes the focus; further nodes with the same key leave it alone.
    if (focused && !focus.isValid())
      focus = index;
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // Follows the expansions, because they change how far the list can scroll. Without an offset the
  // list starts from the top and the focus below decides the rest.
  verticalScrollBar()->setValue(aUpdate.fHasOffset ? aUpdate.fOffsetY : 0);
  if (focus.isValid()) {
    // Keeps currentChanged from scrolling by itself while the focus is put back.
    fScrollFocusChange = false;
    // NoUpdate leaves the selection restored above untouched.
    selectionModel()->setCurrentIndex(focus, QItemSelectionModel::NoUpdate);
    // Moves the list only if the focused row is out of view, so a restored offset usually
    // survives.
    scrollTo(focus, QAbstractItemView::EnsureVisible);
    fScrollFocusChange = true;
  }
}

// Applies the filters and recounts the groups in three passes: reset the group counts, judge each
// font and add it to its ancestors, then drop the groups left empty. The order matters, as the
// last pass relies on finished font counts.
void TVirtualFontTreeView::RethinkTreeVisibility() {
  TFontTreeModel& m = *fModel;
  // A tree holding at most its root has no rows to change, so the change bracket is left out; the
  // owner is still told the count.
  const bool live = m.NodeCount() > 1;
  if (live)
    m.BeginChange();
  fFontCount = 0;
  // Counts start again from the fonts that stay; a group once empty stays
  // deleted until the next view data.
  for (std::int32_t n = 1; n < m.NodeCount(); ++n) {
    TFontTreeModel::TNode& node = m.Node(n);
    if (node.Info.Kind != nkFont && node.Visible) {
      node.Info.FontCount = 0;
      node.Info.FamilyCount = 0;
    }
  }
  for (std::int32_t n = 1; n < m.NodeCount(); ++n) {
    TFontTreeModel::TNode& node = m.Node(n);
    if (node.Info.Kind != nkFont || node.Info.Info == nullptr)
      continue;
    const TFontInfoRow& info = *node.Info.Info;
    // Two independent filters. With both on, a font must be loaded and available to stay; with
    // both off, each font stays.
    node.Visible = !((fHideNotActive && !info.Loaded) || (!info.Available && fHideUnavailable));
    if (!node.Visible) {
      // "Not loaded" is logged even if the font is unavailable too. The other message is split in
      // two because two question marks before a closing bracket form a trigraph.
      if (!info.Loaded)
        TLogCollector::LogString("Not visibile font %d (reason: not loaded)", {info.FontId});
      else
        TLogCollector::LogString("Not visibile font %d (reason: ??" "?)", {info.FontId});
      continue;
    }
    // A font under a deleted group has no place in the list, so it is not counted although the
    // filters let it pass.
    bool alive = true;
    for (std::int32_t p = node.Parent; p > 0 && alive; p = m.Node(p).Parent)
      alive = m.Node(p).Visible;
    if (!alive)
      continue;
    // Adds the font to each group above it, so a category whose two families hold 3 and 4
    // remaining fonts ends up with 7.
    ++fFontCount;
    for (std::int32_t p = node.Parent; p > 0; p = m.Node(p).Parent)
      ++m.Node(p).Info.FontCount;
  }
  for (std::int32_t n = 1; n < m.NodeCount(); ++n) {
    TFontTreeModel::TNode& node = m.Node(n);
    if (node.Info.Kind == nkFont || !node.Visible)
      continue;
    // Once hidden, a group is passed over by the first loop of later calls as well.
    if (node.Info.FontCount == 0) {
      node.Visible = false;
      continue;
    }
    // Reached only by families that still hold fonts, so the category counts the families that are
    // really shown.
    if (node.Info.Kind == nkFamily && node.Parent > 0)
      ++m.Node(node.Parent).Info.FamilyCount;
  }
  if (live)
    m.EndChange();
  TLogCollector::LogString("TVirtualFontTreeView.RethinkTreeVisibility FontCount: %d", {fFontCount});
  // Called after EndChange, so a handler may already ask the list about its rows.
  if (OnFontCountChange)
    OnFontCountChange(this, fFontCount);
}

// The tree is filtered again only if a filter that depends on the changed state is switched on;
// otherwise rows stay as they are and just the font cache is asked anew.
void TVirtualFontTreeView::InfoSetChanged(bool aAvailabilityChanged, bool aActiveStateChanged) {
  if ((aAvailabilityChanged && fHideUnavailable) || (aActiveStateChanged && fHideNotActive))
    RethinkTreeVisibility();
  if (aAvailabilityChanged || aActiveStateChanged)
    StartCacheTimer();
}

void TVirtualFontTreeView::SetCategory(std::uint8_t aCategory) {
  if (aCategory == fCategory)
    return;
  fCategory = aCategory;
  TFontTreeViewUpdate update;
  // No scroll offset: after regrouping, the same offset would show unrelated rows. The focused
  // node is scrolled into view instead.
  RememberPlace(update, false);
  BuildTree(&update);
}

void TVirtualFontTreeView::SetFamilyGrouping(bool aValue) {
  if (aValue == fFamilyGrouping)
    return;
  fFamilyGrouping = aValue;
  TFontTreeViewUpdate update;
  // Regrouping moves the rows, so here too the offset is not kept.
  RememberPlace(update, false);
  BuildTree(&update);
}

// Reorders the fonts inside their groups without rebuilding; the order of categories and families
// is left alone.
void TVirtualFontTreeView::SortByColumn() {
  TFontTreeModel& m = *fModel;
  // Also covers missing data: BuildTree leaves a cleared model if either set is absent, so
  // fDataSet is not used below while null.
  if (m.NodeCount() <= 1)
    return;
  // The chain's values read once per font.
  const std::vector<TChainKey> keys = ChainKeys(m, *fDataSet);
  // The bracket keeps selection, expansion and focus on their nodes while the rows move.
  m.BeginChange();
  SortFontLevel(keys);
  m.EndChange();
}

// Sorts the children of each group that directly holds fonts. Called inside a reset by BuildTree
// and inside a change bracket by SortByColumn.
void TVirtualFontTreeView::SortFontLevel(const std::vector<TChainKey>& aKeys) {
  TFontTreeModel& m = *fModel;
  // The number of group levels above the fonts. With both groupings g is 2 and the parents are the
  // families at level 1; with one grouping g is 1 and they are the groups at level 0.
  const int g = (fFamilyGrouping ? 1 : 0) + (Categorization() ? 1 : 0);
  const bool descending = fSortDirection == Qt::DescendingOrder;
  const TTagTextConverter& tags = fCellContext.TagConverter;
  if (g == 0) {
    SortRange(m, 0, aKeys, fSortColumn, descending, tags);
  } else {
    for (std::int32_t n = 1; n < m.NodeCount(); ++n)
      if (m.Node(n).Info.Level == g - 1 && m.Node(n).Info.Kind != nkFont)
        SortRange(m, n, aKeys, fSortColumn, descending, tags);
  }
}

// For calls from code: unlike HeaderClicked it does not report through OnSortColumnChange and does
// not scroll.
void TVirtualFontTreeView::SetSortColumn(int aColumn, Qt::SortOrder aDirection) {
  fSortColumn = aColumn;
  fSortDirection = aDirection;
  header()->setSortIndicator(aColumn, aDirection);
  SortByColumn();
}

// A click on the current sort column turns the direction round; a click on another one starts with
// that column's first direction.
void TVirtualFontTreeView::HeaderClicked(int aColumn) {
  if (aColumn < 0)
    return;
  // The header reports left clicks only.
  if (aColumn == fSortColumn) {
    fSortDirection = fSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  } else {
    fSortColumn = aColumn;
    // Ratings start with the highest; the other columns start ascending.
    fSortDirection = aColumn == ctRating ? Qt::DescendingOrder : Qt::AscendingOrder;
  }
  // Makes the arrow follow the fields, whatever the header showed on its own after the click.
  header()->setSortIndicator(fSortColumn, fSortDirection);
  SortByColumn();
  // The focused row may have moved far away with the new order, so it is brought back into view.
  if (currentIndex().isValid())
    scrollTo(currentIndex());
  StartCacheTimer();
  if (OnSortColumnChange)
    OnSortColumnChange(this, fSortColumn, fSortDirection);
}

void TVirtualFontTreeView::ExpandCategories() {
  if (!Categorization())
    return;
  // Categories are the root's rows, so one level is enough.
  for (int row = 0; row < fModel->rowCount(); ++row)
    setExpanded(fModel->index(row, 0), true);
}

void TVirtualFontTreeView::CollapseCategories() {
  if (!Categorization())
    return;
  for (int row = 0; row < fModel->rowCount(); ++row) {
    const QModelIndex index = fModel->index(row, 0);
    setExpanded(index, false);
    // Takes the selection off the category's own row.
    selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
}

// Walks the nodes rather than the rows, as families may lie under the root or under categories.
// Families without a visible row have no valid index and are skipped.
void TVirtualFontTreeView::SetFamiliesExpanded(bool aExpanded) {
  if (!fFamilyGrouping)
    return;
  for (std::int32_t n = 1; n < fModel->NodeCount(); ++n)
    if (fModel->Node(n).Info.Kind == nkFamily) {
      const QModelIndex index = fModel->IndexOf(n);
      if (index.isValid())
        setExpanded(index, aExpanded);
    }
}

void TVirtualFontTreeView::ExpandFamilies() { SetFamiliesExpanded(true); }

void TVirtualFontTreeView::CollapseFamilies() { SetFamiliesExpanded(false); }

// Goes down through the first child of each level until it meets a font, or a family if families
// are grouped. With categories and families, that is the first family of the first category.
void TVirtualFontTreeView::SelectFirstFont() {
  if (fFontCount <= 0 || fModel->rowCount() == 0)
    return;
  QModelIndex index = fModel->index(0, 0);
  while (index.isValid()) {
    const TNodeInfo* node = NodeData(index);
    if (node == nullptr || node->Kind == nkFont || (node->Kind == nkFamily && fFamilyGrouping))
      break;
    // Becomes invalid when a group has no visible child, which ends the loop with nothing
    // selected.
    index = fModel->index(0, 0, index);
  }
  if (!index.isValid())
    return;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // scrollTo also opens collapsed parents, so the chosen row can be seen.
  scrollTo(index);
}

// Selects the fonts that SortDupes leaves in the set, replacing the present selection.
void TVirtualFontTreeView::SelectDuplicates() {
  if (!fDataSet || !fInfoSet)
    return;
  auto dupes = std::make_unique<TSortSet>(fDataSet.get(), fInfoSet.get());
  dupes->SortDupes();
  // Matched by font id, so a font that stands under several categories is selected in each of
  // them.
  std::set<std::int32_t> ids;
  for (const TSortSetEntry& entry : dupes->Input())
    ids.insert(entry.Info->FontId);
  QItemSelection selection;
  for (std::int32_t n = 1; n < fModel->NodeCount(); ++n) {
    const TFontTreeModel::TNode& node = fModel->Node(n);
    if (node.Info.Kind != nkFont || node.Info.Info == nullptr || ids.count(node.Info.Info->FontId) == 0)
      continue;
    const QModelIndex index = fModel->IndexOf(n);
    if (index.isValid())
      selection.select(index, fModel->IndexOf(n, kFontTreeViewColumnCount - 1));
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // Handed to the collector rather than deleted here.
  TGarbageCollector::Collect(std::move(dupes));
}

// Gives the fonts behind the selection, or the whole visible list with aAll; the public queries
// below build on it. A font counts if its own row is selected or, with aIncludeFamilies, if its
// family's row is. A selected category adds nothing. The pointers lead into the model's nodes and
// hold until the next build.
std::vector<const TNodeInfo*> TVirtualFontTreeView::CountedFonts(bool aAll, bool aIncludeFamilies,
                                                                 bool aIncludeNegative) const {
  std::set<std::int32_t> selected;
  // With aAll the selection is not looked at, and the set stays empty.
  if (!aAll)
    for (const QModelIndex& index : selectionModel()->selectedRows())
      selected.insert(fModel->NodeOf(index));
  std::vector<const TNodeInfo*> fonts;
  // Tree order: the visible children, depth first.
  std::vector<std::pair<std::int32_t, std::uint32_t>> stack{{0, 0}};
  while (!stack.empty()) {
    // The pair on top of the stack is a node and the position of its next child. When the
    // positions run out the node is popped and its parent goes on where it stopped.
    auto& [node, next] = stack.back();
    const TFontTreeModel::TNode& parent = fModel->Node(node);
    if (next >= parent.VisCount) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before a group is pushed below, because emplace_back may move the
    // stack's memory and leave node and next dangling.
    const std::int32_t child = fModel->VisibleChildren(node)[next++];
    const TFontTreeModel::TNode& c = fModel->Node(child);
    if (c.Info.Kind != nkFont) {
      stack.emplace_back(child, 0);
      continue;
    }
    // Fonts with a negative id are counted only for callers that ask for them.
    if (c.Info.Info == nullptr || (!aIncludeNegative && c.Info.Info->FontId < 0))
      continue;
    // One test per font node, so a font selected together with its family is still listed once.
    bool counted = aAll || selected.count(child) > 0;
    if (!counted && aIncludeFamilies && c.Parent > 0 && fModel->Node(c.Parent).Info.Kind == nkFamily)
      counted = selected.count(c.Parent) > 0;
    if (counted)
      fonts.push_back(&c.Info);
  }
  return fonts;
}

// Clears the list first, unlike the two list methods below, which append. A negative aLimit means
// no limit and 0 gives an empty list. Fonts with negative ids are left out, so the cast to
// unsigned is lossless.
void TVirtualFontTreeView::GetSelectedFontIds(TCardinalList* aList, int aLimit, bool aIncludeAllFontsInFamily) const {
  if (aList == nullptr)
    throw EFontTreeViewException("TVirtualFontTreeView.GetSelectedFontIds received null list");
  aList->clear();
  for (const TNodeInfo* font : CountedFonts(false, aIncludeAllFontsInFamily, false)) {
    if (aLimit >= 0 && aList->Count() >= aLimit)
      break;
    aList->push_back(static_cast<std::uint32_t>(font->Info->FontId));
  }
}

// Appends a new object per font, in tree order, with the fonts of selected families and those with
// negative ids included.
void TVirtualFontTreeView::GetSelectedFontList(TBasicFontList* aList) const {
  if (aList == nullptr)
    throw EFontTreeViewException("TVirtualFontTreeView.GetSelectedFontList received null list");
  for (const TNodeInfo* font : CountedFonts(false, true, true))
    aList->push_back(std::make_unique<TBasicFontInfo>(*font));
}

// Counts the fonts of selected families too. The second number covers those that belong to a
// collection, that is, whose CollectionId is 0 or more.
void TVirtualFontTreeView::GetSelectedFontCount(int& aSelected, int& aSelectedValid) const {
  aSelected = 0;
  aSelectedValid = 0;
  for (const TNodeInfo* font : CountedFonts(false, true, true)) {
    ++aSelected;
    if (font->Info->CollectionId >= 0)
      ++aSelectedValid;
  }
}

void TVirtualFontTreeView::GetSortedFontList(TBasicFontList* aList, bool aAll, bool aIncludeWithoutId, bool aSort,
                                             int aSortColumn) const {
  if (aList == nullptr)
    throw EFontTreeViewException("TVirtualFontTreeView.GetBasicFontList received null list");
  std::vector<const TNodeInfo*> fonts = CountedFonts(aAll, true, aIncludeWithoutId);
  // A stable sort, so fonts that are equal in aSortColumn keep their order in the tree. The
  // direction chosen in the header plays no part here.
  if (aSort)
    std::stable_sort(fonts.begin(), fonts.end(), [aSortColumn](const TNodeInfo* a, const TNodeInfo* b) {
      return CompareFontRows(*a->Data, *a->Info, *b->Data, *b->Info, aSortColumn) < 0;
    });
  for (const TNodeInfo* font : fonts)
    aList->push_back(std::make_unique<TBasicFontInfo>(*font));
}

// Null for the root and for an index without a node. The pointer leads into the model and is stale
// after the next build.
const TNodeInfo* TVirtualFontTreeView::NodeData(const QModelIndex& aIndex) const {
  const std::int32_t node = fModel->NodeOf(aIndex);
  return node > 0 ? &fModel->Node(node).Info : nullptr;
}

// ---- options ----

void TVirtualFontTreeView::ForceReload() { StartCacheTimer(); }

// Drops the preview bitmaps and the resolved names, so that a name which found no match before is
// looked up again on the next paint.
void TVirtualFontTreeView::InvalidateFull() {
  fFontPreviewCache.Clear();
  ResolvedFaces().clear();
  StartCacheTimer();
  viewport()->update();
}

void TVirtualFontTreeView::ResetFontSize() {
  fSizeFactor = 1.0;
  SetPreviewSize(14);
}

// A preview that PaintPreview had to refuse was not stored as a bitmap, so a repaint is enough to
// try it again with the font now cached.
void TVirtualFontTreeView::FontCacheReady() { viewport()->update(); }

// Categories are ordered only in BuildTree, so a new direction needs a full rebuild, with the
// place carried across.
void TVirtualFontTreeView::SetCategorySortDirection(Qt::SortOrder aValue) {
  if (aValue == fCatSortDir)
    return;
  fCatSortDir = aValue;
  TFontTreeViewUpdate update;
  RememberPlace(update, true);
  BuildTree(&update);
  if (currentIndex().isValid())
    scrollTo(currentIndex());
}

// Families, too, are ordered only in BuildTree, hence the rebuild.
void TVirtualFontTreeView::SetFamilyGroupingDirection(Qt::SortOrder aValue) {
  if (aValue == fFamGrpSortDir)
    return;
  fFamGrpSortDir = aValue;
  TFontTreeViewUpdate update;
  RememberPlace(update, true);
  BuildTree(&update);
  if (currentIndex().isValid())
    scrollTo(currentIndex());
}

void TVirtualFontTreeView::SetHideUnavailable(bool aValue) {
  fHideUnavailable = aValue;
  RethinkTreeVisibility();
  if (aValue)
    StartCacheTimer();
}

void TVirtualFontTreeView::SetHideNotActive(bool aValue) {
  fHideNotActive = aValue;
  viewport()->update();
}

// The colour is painted into the cached bitmaps, so a repaint alone would still show the old one.
void TVirtualFontTreeView::SetMissingInRed(bool aValue) {
  fMissingInRed = aValue;
  InvalidateFull();
}

// The quality goes into the font each bitmap was drawn with, so the bitmaps have to go.
void TVirtualFontTreeView::SetPreviewQuality(int aValue) {
  fPreviewQuality = aValue;
  InvalidateFull();
}

// Text of nothing but blanks falls back to the default; other text is kept as given, blanks at its
// ends included. The cache looks previews up by their text, so a repaint is enough.
void TVirtualFontTreeView::SetPreviewCustomText(const std::string& aValue) {
  fPreviewCustomText = Q(aValue).trimmed().isEmpty() ? std::string(kDefaultPreviewText) : aValue;
  viewport()->update();
}

void TVirtualFontTreeView::SetPreviewSize(int aValue) {
  // Clamped before the comparison, so asking for 300 while the size is already 256 changes
  // nothing.
  aValue = std::clamp(aValue, kMinPreviewSize, kMaxPreviewSize);
  if (aValue == fPreviewSize)
    return;
  // Noted before the row heights change and put back at the top afterwards, so that zooming does
  // not carry the reader elsewhere.
  const QModelIndex top = indexAt(QPoint(0, 0));
  fPreviewSize = aValue;
  UpdateRowHeights();
  if (top.isValid())
    scrollTo(top, QAbstractItemView::PositionAtTop);
  if (OnZoomChange)
    OnZoomChange(this);
  // The cache is asked by text, height and width, not by point size. Small sizes can share the
  // minimum row height, so old bitmaps could otherwise be taken for new ones.
  InvalidateFull();
}

// Changes the room given to a row, not the size of the glyphs: UpdateRowHeights uses the factor,
// PaintPreview does not.
void TVirtualFontTreeView::SetSizeFactor(double aValue) {
  if (aValue == fSizeFactor)
    return;
  fSizeFactor = aValue;
  if (OnSizeFactorChanged)
    OnSizeFactorChanged(this);
  UpdateRowHeights();
  InvalidateFull();
}

void TVirtualFontTreeView::SetPreviewVisible(bool aValue) {
  fPreviewVisible = aValue;
  // Rows go back to the ordinary text height when previews are off.
  UpdateRowHeights();
  viewport()->update();
}

void TVirtualFontTreeView::SetRowStriping(bool aValue) {
  // Read on each paint, and the background is part of what a cached preview is looked up by, so a
  // repaint is enough.
  fRowStriping = aValue;
  viewport()->update();
}

void TVirtualFontTreeView::SetForceShowTypeIcon(bool aValue) {
  fForceShowTypeIcon = aValue;
  viewport()->update();
}

void TVirtualFontTreeView::SetFullSubCountCat(bool aValue) {
  fFullSubCountCat = aValue;
  viewport()->update();
}

void TVirtualFontTreeView::SetFullSubCountFamily(bool aValue) {
  fFullSubCountFamily = aValue;
  viewport()->update();
}

// Measures the three row heights and the text margin, which painting, hit tests and fitting all
// use. It must run again whenever the font, the preview size, the factor or the preview switch
// changes.
void TVirtualFontTreeView::UpdateRowHeights() {
  const QFontMetrics metrics(font());
  // Two pixels of air at 96 dpi, and at least 20 in height; other screens scale both.
  fDefaultNodeHeight = std::max(metrics.boundingRect(QString::fromLatin1(kHeightSample)).height() + Scaled(2), Scaled(20));
  fTextMargin = Scaled(4);
  if (fPreviewVisible) {
    QFont preview = font();
    // At 20 points and a factor of 1.2 the row is measured for 24 points, while the preview is
    // still drawn at 20.
    preview.setPointSizeF(std::nearbyint(fPreviewSize * fSizeFactor));
    fFontNodeHeight = QFontMetrics(preview).boundingRect(QString::fromLatin1(kPreviewHeightSample)).height();
  } else {
    fFontNodeHeight = fDefaultNodeHeight;
  }
  fFontNodeHeight = std::max(fFontNodeHeight, Scaled(20));
  fFamilyNodeHeight = fFontNodeHeight;
  QFont category = font();
  // Two points larger than the list font; PaintCell enlarges the caption by the same amount, so
  // the two must change together.
  category.setPointSizeF(category.pointSizeF() + 2);
  fCategoryNodeHeight =
      std::max(QFontMetrics(category).boundingRect(QString::fromLatin1(kHeightSample)).height() + Scaled(2), Scaled(20));
  // The heights may have just come to differ or to agree, so the shortcut is judged again.
  setUniformRowHeights(!Categorization() || fCategoryNodeHeight == fFontNodeHeight);
  // The view asks the delegate again for every row.
  scheduleDelayedItemsLayout();
  StartCacheTimer();
}

void TVirtualFontTreeView::changeEvent(QEvent* aEvent) {
  QTreeView::changeEvent(aEvent);
  if (aEvent->type() == QEvent::FontChange) {
    // Comes first, since the header's height below is taken from the new fDefaultNodeHeight.
    UpdateRowHeights();
    header()->setMinimumHeight(fDefaultNodeHeight > 20 ? fDefaultNodeHeight : 21);
  }
}

// The delegate's size hint and the walks over visible rows both use this, so they agree on what
// fits in the viewport.
int TVirtualFontTreeView::RowHeight(const QModelIndex& aIndex) const {
  const TNodeInfo* node = NodeData(aIndex);
  if (node == nullptr)
    return fDefaultNodeHeight;
  switch (node->Kind) {
  case nkCategory: return fCategoryNodeHeight;
  case nkFamily: return fFamilyNodeHeight;
  default: return fFontNodeHeight;
  }
}

// Starting a running QTimer restarts its interval, which is what holds the work back during a
// burst.
void TVirtualFontTreeView::StartCacheTimer() { fCacheTimer->start(); }

// Walks down from the top visible row and asks the font cache for the fonts that are not loaded
// yet.
void TVirtualFontTreeView::CacheTimerFired() {
  fCacheTimer->stop();
  if (!fPreviewVisible || fFontCache == nullptr)
    return;
  // Looks two viewports ahead: with a height of 600 and rows of 30 it covers 1800 pixels, or 60
  // rows.
  const int limit = viewport()->height() * 3;
  QModelIndex index = indexAt(QPoint(0, 0));
  int covered = 0;
  while (index.isValid() && covered < limit) {
    const TNodeInfo* node = NodeData(index);
    // Categories have no preview. Families do, as they point to the rows of one of their fonts.
    if (node != nullptr && node->Kind != nkCategory && node->Info != nullptr && node->Data != nullptr) {
      const TFontInfoRow& info = *node->Info;
      // Loaded fonts need no private copy, unavailable ones cannot be read, and the request names
      // a collection, so an id is required.
      if (info.Available && !info.Loaded && info.CollectionId >= 0)
        fFontCache->Cache(static_cast<std::uint32_t>(info.CollectionId),
                          Utf8ToUtf16(StaticText(*node->Data, scFullFontName)),
                          static_cast<TFontType>(StaticInt(*node->Data, scFontType)));
    }
    covered += RowHeight(index);
    // indexBelow follows the rows as shown and so passes over the children of collapsed groups.
    index = indexBelow(index);
  }
}

// ---- texts ----

std::string TVirtualFontTreeView::NodePreviewText(const TNodeInfo& aNode) const {
  if (aNode.Data == nullptr || aNode.Info == nullptr)
    return {};
  return PreviewText(fPreviewCustomText, *aNode.Data, *aNode.Info, fCellContext);
}

// The text of one cell by the kind of its node; an empty string if the node has no rows. It serves
// the model's display role and the column fitting.
std::string TVirtualFontTreeView::CellText(const QModelIndex& aIndex) {
  const std::int32_t n = fModel->NodeOf(aIndex);
  if (n <= 0)
    return {};
  TFontTreeModel::TNode& node = fModel->Node(n);
  if (node.Info.Data == nullptr || node.Info.Info == nullptr)
    return {};
  switch (node.Info.Kind) {
  case nkCategory: return CategoryCaption(fCategory, node.Info, fFamilyGrouping, fFullSubCountCat);
  case nkFamily: {
    if (aIndex.column() == ctPreview)
      return NodePreviewText(node.Info);
    // Built from the visible children, so fonts hidden by a filter have no say in what the family
    // shares.
    std::vector<const TNodeInfo*> fonts;
    for (std::uint32_t i = 0; i < node.VisCount; ++i)
      fonts.push_back(&fModel->Node(fModel->VisibleChildren(n)[i]).Info);
    return SharedCellText(fonts, aIndex.column(), fCellContext);
  }
  default:
    if (aIndex.column() == ctPreview)
      return NodePreviewText(node.Info);
    return FontCellText(*node.Info.Data, *node.Info.Info, aIndex.column(), fCellContext);
  }
}

// The width at which this cell shows in full: the text plus a margin on both sides, or a fixed
// width where images or previews are drawn.
int TVirtualFontTreeView::FittedWidth(const QModelIndex& aIndex) {
  const int column = aIndex.column();
  if (column < 0 || column >= kFontTreeViewColumnCount)
    return 0;
  const int tableWidth = kFontTreeViewColumns[static_cast<std::size_t>(column)].Width;
  const TNodeInfo* node = NodeData(aIndex);
  // A category's caption spans the row and says nothing about one column, so the table's width
  // stands in.
  if (node == nullptr || node->Kind == nkCategory)
    return tableWidth;
  if (column == ctState)
    return 20;
  if (column == ctPreview && fPreviewVisible)
    return 2 * fTextMargin + 200;
  // Room for five stars of 16 pixels.
  if (column == ctRating)
    return 2 * fTextMargin + 80;
  QFont listFont = font();
  // Families are painted in bold, which is wider, so they are measured in bold.
  listFont.setBold(node->Kind == nkFamily);
  const int text = QFontMetrics(listFont).horizontalAdvance(Q(CellText(aIndex)));
  // The icon takes room beside the text only when it is forced to show.
  if (column == ctFontType)
    return 2 * fTextMargin + text + (fForceShowTypeIcon ? 20 : 0);
  return 2 * fTextMargin + text;
}

int TVirtualFontTreeView::sizeHintForColumn(int aColumn) const {
  // The rows in view decide, as the header's double click expects.
  auto* self = const_cast<TVirtualFontTreeView*>(this);
  int width = 0;
  QModelIndex index = indexAt(QPoint(0, 0));
  // Stops once the rows walked fill the viewport, so the cost does not grow with the length of the
  // list.
  for (int covered = 0; index.isValid() && covered < viewport()->height(); index = indexBelow(index)) {
    width = std::max(width, self->FittedWidth(index.siblingAtColumn(aColumn)));
    covered += RowHeight(index);
  }
  // An empty view yields 0, and Qt's own hint is used instead.
  return width > 0 ? width : QTreeView::sizeHintForColumn(aColumn);
}

// ---- painting ----

QColor TVirtualFontTreeView::RowBackground(const QModelIndex& aIndex) const {
  const QColor base = palette().color(QPalette::Base);
  // The row number counts within the parent, so the stripes start afresh with the plain colour in
  // each group.
  if (!fRowStriping || aIndex.row() % 2 == 0)
    return base;
  return QColor::fromRgb(ShiftColorContrast(base.rgb() & 0xFFFFFF, 15) | 0xFF000000u);
}

// Draws the font's sample from the cache, making the bitmap first if needed. False means nothing
// was drawn, and the caller then writes the sample as plain text. That covers missing rows, an
// empty rectangle, a font not usable yet and a bitmap that could not be made.
bool TVirtualFontTreeView::PaintPreview(QPainter& aPainter, const QRect& aRect, const TNodeInfo& aFont,
                                        bool aSelected, QColor aBack) {
  if (aFont.Data == nullptr || aFont.Info == nullptr || aRect.width() <= 0 || aRect.height() <= 0)
    return false;
  const TDBRow& row = *aFont.Data;
  const TFontInfoRow& info = *aFont.Info;
  const std::string text = NodePreviewText(aFont);
  // Looked up by size and background as well, so resizing the column or selecting the row leads to
  // another bitmap instead of a wrong one.
  TCachedFontPreview& entry = fFontPreviewCache.Force(info.FontId, text, aRect.height(), aRect.width(), aBack);
  if (entry.Draw(aPainter, aRect))
    return true;
  // Which face draws the font: a privately loaded one by its load name, a
  // loaded one by its full name.
  bool usable = true;
  bool byLoadName = false;
  std::u16string loadName;
  // A font without a collection (-1) is drawn by its full name. With collection 7 cached and not a
  // variation font, its load name is used; cached but a variation font, the full name. Not cached,
  // it is usable only if loaded.
  if (info.CollectionId != -1) {
    TFontCacheQueryInfo answer;
    if (fFontCache != nullptr)
      answer = fFontCache->QueryCache(static_cast<std::uint32_t>(info.CollectionId));
    if (answer.Status == cqrCached) {
      if (StaticFlag(row, scVariation) == u'N' && !answer.FullNameLoad.empty()) {
        byLoadName = true;
        loadName = answer.FullNameLoad;
      }
    } else {
      usable = info.Loaded;
    }
  }
  // Leaves before a bitmap is made, so a font still being cached leaves no blank one behind and is
  // tried again on the next paint.
  if (!usable)
    return false;
  entry.InitBitmap();
  if (entry.Bitmap().isNull())
    return false;
  const int weight = StaticInt(row, scWeight);
  const bool italic = StaticFlag(row, scItalic) == u'Y';
  QFont face;
  if (byLoadName) {
    face = CreateFontByPoints(loadName, fPreviewSize, weight, italic, fPreviewQuality);
  } else {
    const TResolvedFace& resolved = ResolveFullName(StaticText(row, scFullFontName));
    face = CreateFontByPoints(resolved.Family.toStdU16String(), fPreviewSize, weight, italic, fPreviewQuality);
    // The style name picks the exact face, where weight and slant alone might match a neighbouring
    // one.
    if (!resolved.Style.isEmpty())
      face.setStyleName(resolved.Style);
  }
  // The preview shows the font's own glyphs at their own advances, as the
  // system's plain text drawing does: no fallback faces, no pair kerning.
  face.setStyleStrategy(QFont::StyleStrategy(face.styleStrategy() | QFont::NoFontMerging));
  face.setKerning(false);
  const QString qtext = Q(text);
  // Follows the same focus rule as PaintCell, so the sample matches the other cells of the row.
  QColor color = aSelected ? palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                             QPalette::HighlightedText)
                           : palette().color(QPalette::Text);
  if (fMissingInRed) {
    // Asks the face itself which glyphs it has. Glyph 0 is a font's missing-glyph slot; one such
    // character colours the whole sample, as does a face that gives no raw font.
    const QRawFont raw = QRawFont::fromFont(face);
    const QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(qtext) : QList<quint32>();
    if (!raw.isValid() || std::any_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0 || g == 0xFFFF; }))
      color = fMissingInRedFontColor;
  }
  {
    // The enclosing block ends this painter before the bitmap is drawn from below.
    QPainter canvas(&entry.Bitmap());
    canvas.setFont(face);
    canvas.setPen(color);
    canvas.drawText(QRect(QPoint(0, 0), entry.Bitmap().size()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    qtext);
  }
  return entry.Draw(aPainter, aRect);
}

// The offset from a cell's left edge at which its images begin. Painting and mouse handling both
// use it, so a click lands on what is drawn. At 96 dpi and a width of 100, five centred stars of
// 16 start at 50 - 40 = 10 and a single icon at 50 - 8 = 42; aligned right with a margin of 4, the
// stars start at 100 - 4 - 80 = 16.
int TVirtualFontTreeView::ColumnStartX(int aColumn, int aImageWidth, bool aStars) const {
  const int width = header()->sectionSize(aColumn);
  const Qt::Alignment align = kFontTreeViewColumns[static_cast<std::size_t>(aColumn)].CellAlignment;
  if (align & Qt::AlignHCenter)
    return aStars ? width / 2 - aImageWidth * 5 / 2 : width / 2 - Scaled(8);
  if (align & Qt::AlignRight)
    return aStars ? width - fTextMargin - aImageWidth * 5 : width - fTextMargin - Scaled(16);
  return 0;
}

namespace {

void DrawStars(QPainter& aPainter, const QRect& aRect, int aStart, int aStarWidth, int aRating, bool aEmpty,
               const QColor& aColor) {
  // Rounds up to whole stars of 20 points: 0 gives none, 1 and 20 give one, 21 gives two and 100
  // gives five. The clamp holds values outside 0 to 100.
  const int full = std::clamp((aRating + 19) / 20, 0, 5);
  for (int i = 0; i < 5; ++i) {
    // Without aEmpty the rest of the row stays blank instead of showing outlines.
    if (i >= full && !aEmpty)
      break;
    const QRect star(aRect.left() + aStart + i * aStarWidth, aRect.top() + (aRect.height() - aStarWidth) / 2,
                     aStarWidth, aStarWidth);
    aPainter.setPen(aColor);
    aPainter.drawText(star, Qt::AlignCenter, i < full ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
  }
}

} // namespace

// Paints one cell completely, background included, and is reached through the delegate.
// Categories, previews and images finish early; the other cases set text and fall through to the
// common drawText at the end.
void TVirtualFontTreeView::PaintCell(QPainter& aPainter, const QStyleOptionViewItem& aOption,
                                     const QModelIndex& aIndex) {
  const std::int32_t n = fModel->NodeOf(aIndex);
  if (n <= 0)
    return;
  // Not const, because painting a family may point its node at another font.
  TFontTreeModel::TNode& node = fModel->Node(n);
  // A node whose rows were not found is never painted.
  if (node.Info.Data == nullptr || node.Info.Info == nullptr)
    return;
  const int column = aIndex.column();
  const bool selected = (aOption.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const QColor back = selected ? palette().color(group, QPalette::Highlight) : RowBackground(aIndex);
  const QColor textColor = selected ? palette().color(group, QPalette::HighlightedText) : palette().color(QPalette::Text);
  // Paired with a restore on each way out below; a missing one would leak the font and pen into
  // the next cell.
  aPainter.save();
  aPainter.fillRect(aOption.rect, back);
  aPainter.setPen(textColor);
  QRect cell = aOption.rect;
  QRect content = cell.adjusted(fTextMargin, 0, -fTextMargin, -1);
  const int align = static_cast<int>(kFontTreeViewColumns[static_cast<std::size_t>(column)].CellAlignment) |
                    Qt::AlignVCenter | Qt::TextSingleLine;
  // The column at the first visual place, whichever it is after the user has moved columns;
  // indents belong to it.
  const int leftmost = header()->logicalIndex(0);
  const int expander = Scaled(16);
  // Draws the arrow centred in the row. mousePressEvent repeats its horizontal place, so the two
  // have to be changed together.
  const auto drawExpander = [&](int aX, bool aExpanded) {
    QStyleOption arrow;
    arrow.rect = QRect(aX, cell.top() + (cell.height() - expander) / 2, expander, expander);
    arrow.palette = palette();
    style()->drawPrimitive(aExpanded ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow,
                           &aPainter, this);
  };
  std::string text;
  switch (node.Info.Kind) {
  case nkCategory: {
    drawExpander(content.left(), isExpanded(aIndex));
    content.setLeft(content.left() + expander + fTextMargin);
    QFont bigger = font();
    // The same two points as in UpdateRowHeights, which measured the category row for this size.
    bigger.setPointSizeF(bigger.pointSizeF() + 2);
    aPainter.setFont(bigger);
    aPainter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      Q(CategoryCaption(fCategory, node.Info, fFamilyGrouping, fFullSubCountCat)));
    aPainter.restore();
    return;
  }
  case nkFamily: {
    QFont bold = font();
    bold.setBold(true);
    aPainter.setFont(bold);
    std::vector<const TNodeInfo*> fonts;
    for (std::uint32_t i = 0; i < node.VisCount; ++i)
      fonts.push_back(&fModel->Node(fModel->VisibleChildren(n)[i]).Info);
    // The family shows its best font: pointed at before its row is painted.
    if (!fonts.empty() && node.VisCount > 1) {
      const TNodeInfo* best = fonts.front();
      // Moves on only when a later font is preferred to the best so far, so otherwise the earlier
      // one in the list stays.
      for (const TNodeInfo* later : fonts)
        if (later != best && PrefersAsRepresentative(*best, *later))
          best = later;
      // Stored in the node, so CellText and the cache timer work with the same font from now on.
      node.Info.Data = best->Data;
      node.Info.Info = best->Info;
    } else if (node.VisCount == 1 && !node.Represented) {
      node.Info.Data = fonts.front()->Data;
      node.Info.Info = fonts.front()->Info;
    }
    node.Represented = true;
    if (column == ctPreview) {
      // Sets families in below their category, but only where the preview leads the row; the hit
      // test makes the same shift.
      if (leftmost == ctPreview && Categorization()) {
        cell.setLeft(cell.left() + expander);
        content.setLeft(content.left() + expander);
      }
      drawExpander(content.left(), isExpanded(aIndex));
      content.setLeft(content.left() + expander);
      // Below 100 pixels the count is dropped, so that the sample keeps some room.
      if (cell.width() >= 100) {
        // Gives "(3 fonts)" in the full form, "(1 font)" for a single one and "(3)" in the short
        // form.
        const QString count = Q(fFullSubCountFamily
                                    ? (node.Info.FontCount == 1 ? std::string("1 font")
                                                                : std::to_string(node.Info.FontCount) + " fonts")
                                    : std::to_string(node.Info.FontCount));
        const QString shown = QStringLiteral("(") + count + QStringLiteral(")");
        aPainter.drawText(cell.adjusted(0, 0, -fTextMargin, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                          shown);
        // Ends the sample before the count, 7 pixels wider than its text: a count 40 pixels wide
        // takes 47 off.
        content.setRight(content.right() - 4 - aPainter.fontMetrics().horizontalAdvance(shown) - 3);
      } else {
        content.setRight(content.right() - 4);
      }
      if (fPreviewVisible && node.Info.Info->Available &&
          PaintPreview(aPainter, content, node.Info, selected, back)) {
        aPainter.restore();
        return;
      }
      // No preview could be drawn, so the sample is written in the bold list font.
      text = NodePreviewText(node.Info);
    } else {
      text = SharedCellText(fonts, column, fCellContext);
      if (column == ctRating) {
        // Stars appear only if the visible fonts agree: ratings of 60, 60 and 60 show three stars,
        // 60 and 80 show none.
        bool same = !fonts.empty();
        for (const TNodeInfo* f : fonts)
          same = same && f->Info->Rating == fonts.front()->Info->Rating;
        if (same)
          DrawStars(aPainter, cell, ColumnStartX(column, Scaled(16), true), Scaled(16), fonts.front()->Info->Rating,
                    false, textColor);
      }
    }
    break;
  }
  case nkFont: {
    const TFontInfoRow& info = *node.Info.Info;
    // A step in from the category's edge, for the leading column only.
    if (leftmost == column && Categorization())
      content.setLeft(content.left() + 16);
    if (column == ctState) {
      // A negative id decides first; after that Installed and Loaded choose. An installed font
      // that is not loaded gets 105.
      const int image = info.FontId < 0 ? 104
                        : info.Installed ? (info.Loaded ? 102 : 105)
                                         : (info.Loaded ? 103 : 101);
      if (fStateImages) {
        const QPixmap pixmap = fStateImages(image);
        const int x = cell.left() + ColumnStartX(column, pixmap.width(), false);
        aPainter.drawPixmap(x, cell.top() + (cell.height() - pixmap.height()) / 2, pixmap);
      }
      aPainter.restore();
      return;
    }
    if (column == ctPreview) {
      // One and a half icon widths, 24 pixels at 96 dpi, set the font in below its family's name.
      if (fFamilyGrouping)
        content.setLeft(content.left() + static_cast<int>(std::lround(1.5 * Scaled(16))));
      if (fPreviewVisible) {
        if (info.Available && PaintPreview(aPainter, content, node.Info, selected, back)) {
          aPainter.restore();
          return;
        }
        QFont greyed = font();
        // The sample in the list font at about the preview's size: 14 points at 96 pixels per inch
        // are 18.67, so 19 pixels. Qt takes no pixel size below 1, hence the max.
        greyed.setPixelSize(std::max(1, MulDiv(fPreviewSize, InitScreenPixelsPerInch(), 72)));
        aPainter.setFont(greyed);
        aPainter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
      }
      text = NodePreviewText(node.Info);
    } else if (column == ctRating) {
      // While a rating is being dragged, the pressed row shows the value under the mouse; the
      // stored one is untouched until release.
      const int rating = fWorkingStatus == wsRatingStarted && fWorkingNode.isValid() &&
                                 fModel->NodeOf(fWorkingNode) == n
                             ? fNewRating
                             : info.Rating;
      // Empty stars are drawn on selected rows, and those are the rows where a press starts
      // rating.
      DrawStars(aPainter, cell, ColumnStartX(column, Scaled(16), true), Scaled(16), rating, selected, textColor);
    } else {
      text = FontCellText(*node.Info.Data, *node.Info.Info, column, fCellContext);
      if (column == ctFontType && fFontTypeImages) {
        // Only the remainder counts, so 130 is handled like 2, and a variable font of that type
        // gets 45.
        const int type = StaticInt(*node.Info.Data, scFontType) % 128;
        const bool variable = StaticFlag(*node.Info.Data, scVariation) == u'Y';
        int image = -1;
        switch (type) {
        case 5: image = 42; break;
        case 1: image = 43; break;
        case 2: image = variable ? 45 : 44; break;
        case 3: image = variable ? 47 : 46; break;
        case 4: case 6: case 7: image = variable ? 49 : 48; break;
        default: break;
        }
        // Types outside the list keep -1 and show text without an icon.
        if (image >= 0) {
          const QPixmap pixmap = fFontTypeImages(image);
          // Too narrow for icon and text: with an icon of 16 and a margin of 4, cells under 36
          // pixels show just the icon, centred.
          if (cell.width() < 2 * pixmap.width() + fTextMargin) {
            aPainter.drawPixmap(cell.left() + (cell.width() - pixmap.width()) / 2,
                                cell.top() + (cell.height() - pixmap.height()) / 2, pixmap);
            aPainter.restore();
            return;
          }
          // In a wide cell the icon stands before the text only on request, and the text moves
          // right by the icon and one margin.
          if (fForceShowTypeIcon) {
            aPainter.drawPixmap(content.left(), cell.top() + (cell.height() - pixmap.height()) / 2, pixmap);
            content.setLeft(content.left() + pixmap.width() + fTextMargin);
          }
        }
      }
    }
    break;
  }
  }
  // Text is still empty for a font's stars, so nothing is written over them.
  aPainter.drawText(content, align, Q(text));
  aPainter.restore();
}

// ---- interaction ----

void TVirtualFontTreeView::wheelEvent(QWheelEvent* aEvent) {
  // Ctrl turns the wheel into a zoom, but only while there are previews to zoom; otherwise the
  // list scrolls.
  if (!fPreviewVisible || !(aEvent->modifiers() & Qt::ControlModifier)) {
    QTreeView::wheelEvent(aEvent);
    return;
  }
  const int delta = aEvent->angleDelta().y();
  // One event is one step of two points, however far the wheel turned.
  const int size = std::clamp(fPreviewSize + (delta >= 1 ? 2 : -2), kMinPreviewSize, kMaxPreviewSize);
  if (aEvent->modifiers() & Qt::ShiftModifier) {
    // With Shift the product of factor and size stays the same, so glyphs grow while rows keep
    // their height. From 20 points at 1.0 to 22, the factor becomes 20 / 22 = 0.909, and 22 times
    // that is 20 again.
    const double factor = fSizeFactor * fPreviewSize / size;
    // Beyond the limits neither value changes, but the event is still taken, so that the list does
    // not scroll instead.
    if (factor < kMinSizeFactor || factor > kMaxSizeFactor) {
      aEvent->accept();
      return;
    }
    if (factor != fSizeFactor)
      SetSizeFactor(factor);
  }
  SetPreviewSize(size);
  aEvent->accept();
}

// Decides what a left press begins: opening a group, toggling a font, rating it, or Qt's normal
// selection and dragging. The matching release handler finishes it.
void TVirtualFontTreeView::mousePressEvent(QMouseEvent* aEvent) {
  const QModelIndex index = indexAt(aEvent->position().toPoint());
  const TNodeInfo* node = NodeData(index);
  const bool left = aEvent->button() == Qt::LeftButton;
  if (node == nullptr || !left) {
    // Another button pressed during a toggle or rating calls it off.
    if (!left && fWorkingStatus != wsIdle)
      fWorkingStatus = wsIdle;
    QTreeView::mousePressEvent(aEvent);
    return;
  }
  const int column = index.column();
  const QRect cell = visualRect(index);
  const int x = static_cast<int>(aEvent->position().x()) - cell.left();
  // Expanders of family and category rows.
  const int expander = Scaled(16);
  if (node->Kind == nkFamily && column == ctPreview) {
    // At 96 dpi the arrow covers 4 to 19, or 20 to 35 where the preview leads the row under
    // categories, just as PaintCell places it.
    const int start = fTextMargin + (header()->logicalIndex(0) == ctPreview && Categorization() ? expander : 0);
    if (x >= start && x < start + expander) {
      // Returns without the base class, so working the arrow does not change the selection.
      setExpanded(index, !isExpanded(index));
      return;
    }
  }
  // For categories the margin left of the arrow counts as well.
  if (node->Kind == nkCategory && x < fTextMargin + expander) {
    setExpanded(index, !isExpanded(index));
    return;
  }
  if (fWorkingStatus == wsIdle) {
    // Asked before the base class handles the press, since that may select the row; what matters
    // is whether it was selected already.
    const bool rowSelected = selectionModel()->isSelected(index);
    // A press that starts nothing special stays in this state until release.
    fWorkingStatus = wsBusy;
    if (node->Kind == nkFont && column == ctState && node->Info != nullptr) {
      const int start = ColumnStartX(column, expander, false);
      // The icon's 16 pixels and nearly 4 more on either side, at 96 dpi. Fonts without a positive
      // id cannot be toggled.
      if (node->Info->FontId > 0 && x - start > -Scaled(4) && x - start < Scaled(20)) {
        fWorkingStatus = wsInstallTogglePending;
        fWorkingNode = index;
        // On a selected row the base class is left out, so a selection of several fonts survives
        // the click. On another row the toggle stays pending and the press also selects the row.
        if (rowSelected) {
          fWorkingStatus = wsInstallToggleStarted;
          return;  // the selection stays
        }
      }
    } else if (column == ctRating && node->Kind == nkFont && node->Info != nullptr && node->Info->FontId > 0 &&
               rowSelected) {
      // A first click on an unselected row merely selects it; rating needs a row selected
      // beforehand.
      fWorkingStatus = wsRatingStarted;
      fWorkingNode = index;
      fNewRating = node->Info->Rating;
      // Takes the value under the mouse at once, so a click without movement rates too.
      mouseMoveEvent(aEvent);
      return;
    }
  }
  QTreeView::mousePressEvent(aEvent);
}

// During a rating it follows the mouse, and during a toggle it does nothing, which keeps Qt from
// starting a drag or extending the selection.
void TVirtualFontTreeView::mouseMoveEvent(QMouseEvent* aEvent) {
  if (fWorkingStatus == wsRatingPending || fWorkingStatus == wsRatingStarted) {
    const QPoint pos = aEvent->position().toPoint();
    const int ratingLeft = columnViewportPosition(ctRating);
    const int ratingWidth = header()->sectionSize(ctRating);
    if (pos.x() >= ratingLeft && pos.x() < ratingLeft + ratingWidth) {
      const int w = Scaled(16);
      const int start = ColumnStartX(ctRating, w, true);
      // Counts stars begun, 20 points each. With w = 16 and start = 10, offset 10 gives 15 / 16 =
      // 0, offset 11 gives 16 / 16 = 1 and so 20, and offset 27 gives 32 / 16 = 2 and so 40.
      fNewRating = std::clamp(((pos.x() - ratingLeft + w - start - 1) / w) * 20, 0, 100);
    } else {
      // Past the column the value sticks to the nearer end.
      fNewRating = pos.x() >= ratingLeft + ratingWidth ? 100 : 0;
    }
    fWorkingStatus = wsRatingStarted;
    viewport()->update();
    return;
  }
  if (fWorkingStatus == wsInstallTogglePending || fWorkingStatus == wsInstallToggleStarted)
    return;
  QTreeView::mouseMoveEvent(aEvent);
}

// Completes a toggle or rating if the mouse is still on the row where it was pressed; letting go
// elsewhere drops it.
void TVirtualFontTreeView::mouseReleaseEvent(QMouseEvent* aEvent) {
  const QModelIndex index = indexAt(aEvent->position().toPoint());
  const bool sameRow = fWorkingNode.isValid() && index.isValid() &&
                       fModel->NodeOf(index) == fModel->NodeOf(fWorkingNode);
  const TWorkingStatus status = fWorkingStatus;
  // Set back before the callbacks run, so a handler that repaints or reloads the list finds no
  // work in progress.
  fWorkingStatus = wsIdle;
  if ((status == wsInstallTogglePending || status == wsInstallToggleStarted) && sameRow) {
    const TNodeInfo* node = NodeData(index);
    // Asks for the opposite of the present state; the view changes nothing itself.
    if (OnFontStateToggle && node != nullptr && node->Info != nullptr)
      OnFontStateToggle(this, node->Info->FontId, !node->Info->Loaded);
  } else if ((status == wsRatingPending || status == wsRatingStarted) && sameRow) {
    const TNodeInfo* node = NodeData(index);
    if (OnFontRateChange && node != nullptr && node->Info != nullptr) {
      // SetViewData and UpdateViewData set this to false, which shows below whether the handler
      // replaced the rows.
      fNodeStillValid = true;
      bool abort = false;
      OnFontRateChange(this, node->Info->FontId, fNewRating, abort);
      // A handler that set new data has invalidated the node.
      if (!abort && fNodeStillValid) {
        // The node is looked up again through the persistent index instead of using the earlier
        // pointer, since the handler may have changed the tree.
        if (const TNodeInfo* still = NodeData(fWorkingNode); still != nullptr && still->Info != nullptr)
          still->Info->Rating = fNewRating;
      }
    }
    viewport()->update();
  }
  fWorkingNode = QPersistentModelIndex();
  // In these two states the base class did not see the press, so it must not see the release. A
  // pending toggle did pass its press on.
  if (status == wsRatingStarted || status == wsInstallToggleStarted)
    return;
  QTreeView::mouseReleaseEvent(aEvent);
}

// Finds the next font whose family and style begin with the typed text, ignoring case, and focuses
// it.
void TVirtualFontTreeView::keyboardSearch(const QString& aSearch) {
  if (aSearch.isEmpty() || fModel->NodeCount() <= 1)
    return;
  // Begins after the focused node, or at the front without one, so the same key steps through the
  // matches.
  const std::int32_t start = std::max<std::int32_t>(fModel->NodeOf(currentIndex()), 0);
  const std::int32_t count = fModel->NodeCount();
  for (std::int32_t step = 1; step <= count; ++step) {
    // Wraps round: with 10 nodes and a start of 7 it tries 8, 9, 0 and then 1 to 7. Node 0 is the
    // root and is skipped, and the start itself comes last.
    const std::int32_t n = (start + step) % count;
    const TFontTreeModel::TNode& node = fModel->Node(n);
    if (n == 0 || node.Info.Kind != nkFont || node.Info.Data == nullptr)
      continue;
    const QString text = Q(StaticText(*node.Info.Data, scFamily) + " " + StaticText(*node.Info.Data, scStyle));
    if (text.left(aSearch.size()).compare(aSearch, Qt::CaseInsensitive) != 0)
      continue;
    const QModelIndex index = fModel->IndexOf(n);
    // A filtered font has no row, so the search goes on to the next match.
    if (!index.isValid())
      continue;
    // A match inside a collapsed group is made reachable by opening the groups above it.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
      setExpanded(p, true);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
    return;
  }
}

void TVirtualFontTreeView::scrollContentsBy(int aDx, int aDy) {
  QTreeView::scrollContentsBy(aDx, aDy);
  // Sideways scrolling brings no new rows, so the timer is left alone.
  if (aDy != 0)
    StartCacheTimer();
}

void TVirtualFontTreeView::resizeEvent(QResizeEvent* aEvent) {
  QTreeView::resizeEvent(aEvent);
  StartCacheTimer();
}

void TVirtualFontTreeView::currentChanged(const QModelIndex& aCurrent, const QModelIndex& aPrevious) {
  QTreeView::currentChanged(aCurrent, aPrevious);
  // RestorePlace switches this off while it sets the focus and does its own scrolling.
  if (aCurrent.isValid() && fScrollFocusChange)
    scrollTo(aCurrent);
  // During a left click the report is left to selectionChanged, so that one click does not notify
  // twice from here as well.
  if (!(QApplication::mouseButtons() & Qt::LeftButton) && OnSelectionChange)
    OnSelectionChange(this);
}

// Also runs for selections made in code, such as those of RestorePlace and SelectDuplicates.
void TVirtualFontTreeView::selectionChanged(const QItemSelection& aSelected, const QItemSelection& aDeselected) {
  QTreeView::selectionChanged(aSelected, aDeselected);
  if (OnSelectionChange)
    OnSelectionChange(this);
}

// Accepts whatever is dragged in; dropEvent sorts out what can be used.
void TVirtualFontTreeView::dragEnterEvent(QDragEnterEvent* aEvent) { aEvent->acceptProposedAction(); }

// The owner supplies the data, and null means there is nothing to drag. setMimeData passes
// ownership to the drag object.
void TVirtualFontTreeView::startDrag(Qt::DropActions aSupportedActions) {
  QMimeData* data = OnDragData ? OnDragData() : nullptr;
  if (data == nullptr)
    return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Narrows the actions to copy and move, with copy as the default.
  drag->exec(aSupportedActions & (Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
}

// Accepts at each position, where the base class would ask the model whether the row below takes
// the drop.
void TVirtualFontTreeView::dragMoveEvent(QDragMoveEvent* aEvent) { aEvent->acceptProposedAction(); }

// Gathers the local files of a drop, without repeats, and hands them over in a single call.
void TVirtualFontTreeView::dropEvent(QDropEvent* aEvent) {
  std::vector<std::string> files;
  // Compares paths without regard to case and keeps the first spelling, so an outline found
  // through its metrics file and also dropped itself is listed once.
  const auto add = [&files](const QString& aPath) {
    const std::string path = aPath.toStdString();
    for (const std::string& known : files)
      if (QString::fromStdString(known).compare(aPath, Qt::CaseInsensitive) == 0)
        return;
    files.push_back(path);
  };
  if (aEvent->mimeData() != nullptr && aEvent->mimeData()->hasUrls()) {
    for (const QUrl& url : aEvent->mimeData()->urls()) {
      // Links to anything but local files are passed over.
      if (!url.isLocalFile())
        continue;
      const QString path = url.toLocalFile().trimmed();
      add(path);
      // A metrics file brings its outline file along.
      if (QFileInfo(path).suffix().toUpper() == QStringLiteral("PFM")) {
        // Swaps the three letters of the suffix: Name.pfm becomes Name.PFB. It is added only if
        // such a file exists.
        const QString outline = path.left(path.size() - 3) + QStringLiteral("PFB");
        if (QFileInfo::exists(outline))
          add(outline);
      }
    }
  }
  aEvent->acceptProposedAction();
  // A drop without usable files is accepted but not reported.
  if (!files.empty() && OnFileDrop)
    OnFileDrop(this, files);
}

} // namespace qv::desktop
