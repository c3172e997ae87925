#pragma once
// Click-to-sort headers for a plain string tree (a tree widget of texts):
// per column text or number ordering, with a default column that breaks
// ties.
#include <QtCore/qnamespace.h>

#include <functional>

class QString;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::desktop {

enum TColumnSortType { ctString, ctInteger, ctCustom };

// A cell may hold a text of its own for sorting in this role (a time shown
// as a date sorts by its number); the shown text counts otherwise.
inline constexpr int kSortTextRole = Qt::UserRole + 0x5354;

class TStringTreeSorter {
public:
  // Takes over the header's clicks; the sort column starts at 0, ascending.
  explicit TStringTreeSorter(QTreeWidget* aTree);

  // Sorts again by the current sort column and direction.
  void ReSort();
  // The ordering of two items for a column (negative, 0, positive).
  int Compare(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const;

  // The sort column and direction; SetSort is how a window restores its
  // stored sorting (it sorts again).
  int SortColumn() const { return fSortColumn; }
  bool SortAscending() const { return !fDescending; }
  void SetSort(int aColumn, bool aAscending);

  std::function<TColumnSortType(int)> OnGetColumnType;
  int DefaultSortColumn = -1;

private:
  void HeaderClicked(int aColumn);
  static QString SortText(const QTreeWidgetItem& aItem, int aColumn);
  int CompareTexts(const QTreeWidgetItem& aA, const QTreeWidgetItem& aB, int aColumn) const;

  QTreeWidget* fTree;
  // Kept here: the header turns its own indicator on a click before it
  // reports the click.
  int fSortColumn = 0;
  bool fDescending = false;
};

} // namespace qv::desktop
