/*
 * Shows a tag list as flat rows and turns clicks and selections on them back into rows and tag
 * ids. The model answers each role straight from the borrowed list and caches nothing, so a change
 * of the list must be followed by Reset before views read it again. The delegate and the mouse
 * handler take the icon's place from the same function, which keeps the drawn icon and its click
 * area together. Selections go in and out as tag ids, so one can be read before a reset and
 * restored after it, wherever the rows have moved.
 */
#include "desktop/panels/tagtree.h"

#include "desktop/client/glyphwarden/librarymanager.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace qv::desktop {

namespace {

constexpr int kRowHeight = 19;
constexpr int kIndent = 18;
constexpr int kInset = 3;
constexpr int kIcon = 16;

// Centred vertically in the cell by whole pixels: in a 19 pixel row the offset is (19 - 16) / 2 =
// 1.
QRect IconArea(const QRect& aCell) {
  return QRect(aCell.left() + kInset, aCell.top() + (aCell.height() - kIcon) / 2, kIcon, kIcon);
}

// Icon, then the name with its count right-aligned; 3 pixels inset on
// either side; no horizontal scrolling (the measured width is fixed).
class TTagDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QStyleOptionViewItem option = aOption;
    initStyleOption(&option, aIndex);
    const QString name = option.text;
    const QIcon icon = option.icon;
    // Text and icon leave the option before the style draws it, so the style paints just the
    // background and the selection; left in, both would be painted a second time below.
    option.text.clear();
    option.icon = QIcon();
    option.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr)
      style->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);
    QRect text = option.rect.adjusted(kInset, 0, -kInset, 0);
    if (!icon.isNull()) {
      icon.paint(aPainter, IconArea(option.rect));
      // With an icon the text starts 3 + 16 + 4 = 23 pixels from the cell's left edge, without one
      // at 3.
      text.setLeft(text.left() + kIcon + 4);
    }
    aPainter->save();
    aPainter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    aPainter->setFont(option.font);
    DrawLibraryEntryText(*aPainter, name, aIndex.data(TTagListModel::kCountRole).toString(), text);
    aPainter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {10, kRowHeight}; }
};

} // namespace

TTagListModel::TTagListModel(TTagList& aList, QObject* aParent) : QAbstractListModel(aParent), fList(aList) {}

// The pair has nothing between it because the rows live in the borrowed list; it makes views drop
// their indexes and the selection.
void TTagListModel::Reset() {
  beginResetModel();
  endResetModel();
}

const TTagListEntry* TTagListModel::Entry(const QModelIndex& aIndex) const {
  // A row past the end can come from an index taken before the list shrank.
  if (!aIndex.isValid() || aIndex.row() < 0 || static_cast<std::size_t>(aIndex.row()) >= fList.Count())
    return nullptr;
  return &fList.GetItem(static_cast<std::size_t>(aIndex.row()));
}

int TTagListModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(fList.Count());
}

QVariant TTagListModel::data(const QModelIndex& aIndex, int aRole) const {
  const TTagListEntry* entry = Entry(aIndex);
  if (entry == nullptr)
    return {};
  switch (aRole) {
  case Qt::DisplayRole: return QString::fromStdString(entry->Name);
  case kCountRole: return CountText ? CountText(*entry) : QString();
  case kTagIdRole: return static_cast<qulonglong>(entry->TagId);
  case Qt::DecorationRole: return Icon ? QVariant(Icon(*entry)) : QVariant();
  default: return {};
  }
}

TTagTreeView::TTagTreeView(QWidget* aParent) : QTreeView(aParent) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(kIndent);
  setUniformRowHeights(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setContentsMargins(3, 3, 3, 3);
  setItemDelegate(new TTagDelegate(this));
  header()->setStretchLastSection(true);
}

QRect TTagTreeView::IconRect(const QModelIndex& aIndex) const { return IconArea(visualRect(aIndex)); }

void TTagTreeView::mousePressEvent(QMouseEvent* aEvent) {
  fTreeShift = aEvent->modifiers();
  const QModelIndex index = indexAt(aEvent->position().toPoint());
  // The base class goes first, so the selection is up to date when OnIconClick runs.
  QTreeView::mousePressEvent(aEvent);
  // A right click on an icon is no click on it.
  if (index.isValid() && aEvent->button() == Qt::LeftButton && OnIconClick &&
      !index.data(Qt::DecorationRole).value<QIcon>().isNull() &&
      IconRect(index).contains(aEvent->position().toPoint()))
    OnIconClick(index, aEvent->modifiers());
}

QModelIndexList TTagTreeView::SelectedRows() const {
  QModelIndexList rows = selectionModel() != nullptr ? selectionModel()->selectedRows() : QModelIndexList();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  return rows;
}

void TTagTreeView::SelectTagIds(const TCardinalList& aIds) {
  if (model() == nullptr || selectionModel() == nullptr)
    return;
  // Collected first and applied in one call, so listeners hear of one change; ids without a row
  // are skipped.
  QItemSelection selection;
  for (int row = 0; row < model()->rowCount(); ++row) {
    const QModelIndex index = model()->index(row, 0);
    if (aIds.IndexOf(static_cast<std::uint32_t>(index.data(TTagListModel::kTagIdRole).toULongLong())) >= 0)
      selection.select(index, index);
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

TCardinalList TTagTreeView::SelectedTagIds() const {
  TCardinalList ids;
  for (const QModelIndex& index : SelectedRows())
    ids.Add(static_cast<std::uint32_t>(index.data(TTagListModel::kTagIdRole).toULongLong()));
  return ids;
}

} // namespace qv::desktop
