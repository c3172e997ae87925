#pragma once
// What the tag panels and the tag manager window share: a flat model over a
// TTagList in its display order (row i is GetItem(i)), the tree view with
// the panels' look that draws each tag's name with its count right-aligned,
// a state icon in front, and reports clicks on that icon.
#include "desktop/client/glyphwarden/tagmanager/taglist.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QTreeView>

#include <functional>

namespace qv::desktop {

class TTagListModel : public QAbstractListModel {
public:
  static constexpr int kCountRole = Qt::UserRole + 1;
  static constexpr int kTagIdRole = Qt::UserRole + 2;

  // aList borrowed; it outlives the model.
  explicit TTagListModel(TTagList& aList, QObject* aParent = nullptr);

  // The text beside a tag (empty: none) and its icon (none: no icon).
  std::function<QString(const TTagListEntry&)> CountText;
  std::function<QIcon(const TTagListEntry&)> Icon;

  // The list changed: every row read again.
  void Reset();
  const TTagListEntry* Entry(const QModelIndex& aIndex) const;

  int rowCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;

private:
  TTagList& fList;
};

class TTagTreeView : public QTreeView {
public:
  explicit TTagTreeView(QWidget* aParent = nullptr);

  // Where a row's state icon is drawn (and clicked).
  QRect IconRect(const QModelIndex& aIndex) const;
  // A left click on a row's icon, with the keys held.
  std::function<void(const QModelIndex&, Qt::KeyboardModifiers)> OnIconClick;
  // The keys of the last mouse press.
  Qt::KeyboardModifiers TreeShift() const { return fTreeShift; }
  // The selected rows, top to bottom.
  QModelIndexList SelectedRows() const;
  // Selects the rows whose tag ids are given (none: nothing selected).
  void SelectTagIds(const TCardinalList& aIds);
  TCardinalList SelectedTagIds() const;

protected:
  void mousePressEvent(QMouseEvent* aEvent) override;

private:
  Qt::KeyboardModifiers fTreeShift;
};

} // namespace qv::desktop
