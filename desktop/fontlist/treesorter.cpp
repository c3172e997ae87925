/*
 * Sorts a tree widget level by level when a header section is clicked or a sorting is set from
 * code. Both routes store the column and direction in fSortColumn and fDescending and end in
 * ReSort, which updates the header's arrow and passes a comparison built on Compare to SortLevel.
 */
#include "desktop/fontlist/treesorter.h"

#include "desktop/fontlist/columns.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <vector>

namespace qv::desktop {

namespace {

// A text that is no integer sorts after every number ascending.
long long IntegerOf(const QString& aText) {
  bool ok = false;
  const long long value = aText.toLongLong(&ok);
  return ok ? value : INT_MAX;
}

void SortLevel(QTreeWidgetItem* aParent, const std::function<bool(QTreeWidgetItem*, QTreeWidgetItem*)>& aLess) {
  // The children are detached, sorted with their own subtrees and put back in one go; the stable
  // sort keeps equal siblings in their previous order.
  QList<QTreeWidgetItem*> children = aParent->takeChildren();
  std::stable_sort(children.begin(), children.end(), aLess);
  for (QTreeWidgetItem* child : children)
    SortLevel(child, aLess);
  aParent->addChildren(children);
}

} // namespace

TStringTreeSorter::TStringTreeSorter(QTreeWidget* aTree) : fTree(aTree) {
  QHeaderView* header = fTree->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  // The connection lasts as long as the tree and the lambda holds this, so the sorter has to stay
  // alive at the same address while the header can be clicked.
  QObject::connect(header, &QHeaderView::sectionClicked, fTree, [this](int aColumn) { HeaderClicked(aColumn); });
}

void TStringTreeSorter::HeaderClicked(int aColumn) {
  if (aColumn < 0)
    return;
  if (fSortColumn == aColumn) {
    fDescending = !fDescending;
  } else {
    fSortColumn = aColumn;
    fDescending = false;
  }
  ReSort();
}

void TStringTreeSorter::SetSort(int aColumn, bool aAscending) {
  // A stored column the tree does not have falls back to column 0, with the requested direction
  // kept.
  if (aColumn < 0 || aColumn >= fTree->columnCount())
    aColumn = 0;
  fSortColumn = aColumn;
  fDescending = !aAscending;
  ReSort();
}

QString TStringTreeSorter::SortText(const QTreeWidgetItem& aItem, int aColumn) {
  const QVariant own = aItem.data(aColumn, kSortTextRole);
  return own.isValid() ? own.toString() : aItem.text(aColumn);
}

int TStringTreeSorter::CompareTexts(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const {
  const int r = CompareText(SortText(aA, aColumn).toStdString(), SortText(aB, aColumn).toStdString());
  // The default column is consulted on a tie, unless it is the column just compared.
  if (r != 0 || DefaultSortColumn < 0 || DefaultSortColumn == aColumn)
    return r;
  return CompareText(SortText(aA, DefaultSortColumn).toStdString(), SortText(aB, DefaultSortColumn).toStdString());
}

int TStringTreeSorter::Compare(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const {
  // Without a callback the column sorts as text, and so does ctCustom.
  const TColumnSortType type = OnGetColumnType ? OnGetColumnType(aColumn) : ctString;
  if (type != ctInteger)
    return CompareTexts(aA, aB, aColumn);
  const long long a = IntegerOf(SortText(aA, aColumn)), b = IntegerOf(SortText(aB, aColumn));
  // Compared rather than subtracted, because the difference of two long long values can overflow.
  if (a != b)
    return a < b ? -1 : 1;
  if (DefaultSortColumn >= 0 && DefaultSortColumn != aColumn)
    return CompareTexts(aA, aB, DefaultSortColumn);
  return 0;
}

void TStringTreeSorter::ReSort() {
  const int column = fSortColumn;
  const bool descending = fDescending;
  fTree->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  SortLevel(fTree->invisibleRootItem(), [this, column, descending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int r = Compare(*a, *b, column);
    // Equal items answer false in both directions, as the strict ordering of stable_sort demands;
    // negating the ascending test would break that.
    return descending ? r > 0 : r < 0;
  });
}

} // namespace qv::desktop
