#pragma once
// The font list's model: one record per node in one flat array, the
// children of each node as a range of a second flat array (all children,
// in their sorted order) and of a third (the visible ones, which the view
// sees). Records point into the view's two result sets and copy no row.
// Rows are never materialised as items: the view asks by index and the
// delegate paints from the record.
#include "desktop/fontlist/nodedata.h"
#include "desktop/fontlist/sortset.h"

#include <QAbstractItemModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv::desktop {

class TFontTreeModel : public QAbstractItemModel {
public:
  struct TNode {
    TNodeInfo Info;
    std::int32_t Parent = -1;    // 0: a top node; -1: the root itself
    std::int32_t Row = -1;       // position among the visible children
    std::int32_t Index = 0;      // position among all children when built
    std::int32_t RowIndex = -1;  // the rows' position in the sets
    std::uint32_t AllFirst = 0, AllCount = 0;
    std::uint32_t VisFirst = 0, VisCount = 0;
    bool Visible = true;         // fonts: the filters; groups: not deleted
    bool Represented = false;    // a family's representative was chosen
  };

  TFontTreeModel() { Clear(); }

  // Builds every node from the sort set (the categories, families and fonts
  // as the list groups them); inside ResetWith.
  void Build(const TSortSet& aSortSet, bool aCategorization, bool aFamilyGrouping);
  void Clear();
  // Runs aWork (building, ordering, filtering) inside one model reset; what
  // it raises leaves an empty model.
  void ResetWith(const std::function<void()>& aWork);
  // Brings the visible children up to date (after ordering or filtering
  // inside ResetWith, or between BeginChange and EndChange).
  void RebuildVisible();

  // Changes of order or visibility: made between BeginChange and EndChange,
  // which keep the view's selection, expansion and focus on their nodes.
  void BeginChange();
  void EndChange();
  // Orders the children of a node (all of them) by aLess on node numbers.
  void SortChildren(std::int32_t aNode, const std::function<bool(std::int32_t, std::int32_t)>& aLess);

  std::int32_t NodeCount() const { return static_cast<std::int32_t>(fNodes.size()); }
  TNode& Node(std::int32_t aNode) { return fNodes[static_cast<std::size_t>(aNode)]; }
  const TNode& Node(std::int32_t aNode) const { return fNodes[static_cast<std::size_t>(aNode)]; }
  // The children of a node, all or the visible ones (0 is the root).
  const std::int32_t* AllChildren(std::int32_t aNode) const { return fAll.data() + Node(aNode).AllFirst; }
  // For reordering between BeginChange and EndChange (or inside ResetWith).
  std::int32_t* MutableAllChildren(std::int32_t aNode) { return fAll.data() + Node(aNode).AllFirst; }
  const std::int32_t* VisibleChildren(std::int32_t aNode) const { return fVisible.data() + Node(aNode).VisFirst; }
  std::int32_t NodeOf(const QModelIndex& aIndex) const;
  // The key the list keeps a node by across rebuilds: the font id, the
  // family id or the category's key (read when asked: building never
  // touches the rows for it).
  std::int64_t NodeKey(std::int32_t aNode) const;
  QModelIndex IndexOf(std::int32_t aNode, int aColumn = 0) const;

  std::function<QVariant(const QModelIndex&, int)> DataProvider;
  std::vector<QString> Captions;

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
  QModelIndex parent(const QModelIndex& aIndex) const override;
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  bool hasChildren(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
  std::int32_t AddNode(std::int32_t aParent, std::uint8_t aLevel, TNodeKind aKind, const TSortSetEntry* aEntry,
                       std::int32_t aIndex);
  void ReserveChildren(std::int32_t aNode, std::uint32_t aCount);

  std::vector<TNode> fNodes;
  std::vector<std::int32_t> fAll;
  std::vector<std::int32_t> fVisible;
  std::uint8_t fCategory = ckNone;
  QModelIndexList fPersistentBefore;
  std::vector<std::int32_t> fPersistentNodes;
};

} // namespace qv::desktop
