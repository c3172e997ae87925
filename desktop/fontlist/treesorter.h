#pragma once
// Click-to-sort headers for a plain string tree (a tree widget of texts):
// per column text or number ordering, with a default column that breaks
// ties.
#include <QtCore/qnamespace.h>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace qv::desktop {

enum TColumnSortType { ctString, ctInteger, ctCustom };

// A cell that sorts by another text than the one it shows (a formatted size
// by its number) keeps that text as its data of this role.
inline constexpr int kSortTextRole = Qt::UserRole + 0x5354;

class TStringTreeSorter {
public:
  // Takes over the header's clicks; the sort column starts at 0, ascending.
  explicit TStringTreeSorter(QTreeWidget* aTree);

  // Sorts again by the current sort column and direction.
  void ReSort();
  // The column and direction sorted by; setting them sorts again.
  int SortColumn() const { return fSortColumn; }
  bool SortDescending() const { return fDescending; }
  void SetSort(int aColumn, bool aDescending);
  // The ordering of two items for a column (negative, 0, positive).
  int Compare(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const;

  std::function<TColumnSortType(int)> OnGetColumnType;
  int DefaultSortColumn = -1;

private:
  void HeaderClicked(int aColumn);
  int CompareTexts(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const;

  QTreeWidget* fTree;
  // Kept here: the header turns its own indicator on a click before it
  // reports the click.
  int fSortColumn = 0;
  bool fDescending = false;
};

} // namespace qv::desktop
