/*
 * Keeps the font list's tree of categories, families and fonts and presents it to Qt as an item
 * model. Nodes are addressed by their number in fNodes, with 0 as the root, and that number
 * travels in the internal id of each model index. fAll holds the children of each node as one
 * contiguous run in sort order; RebuildVisible derives from it fVisible and the row numbers that
 * Qt sees. Sorting and visibility changes therefore show up after a rebuild, which ResetWith and
 * EndChange do along with the model signals.
 */
#include "desktop/fontlist/fonttreemodel.h"

#include "desktop/fontlist/columns.h"

#include <algorithm>

namespace qv::desktop {

// The parent must have had its slots reserved by ReserveChildren, and aIndex must lie within them.
// Returns the node's number instead of a reference, because a later emplace_back may move the
// nodes.
std::int32_t TFontTreeModel::AddNode(std::int32_t aParent, std::uint8_t aLevel, TNodeKind aKind,
                                     const TSortSetEntry* aEntry, std::int32_t aIndex) {
  TNode& node = fNodes.emplace_back();
  node.Parent = aParent;
  node.Index = aIndex;
  node.Info.Level = aLevel;
  node.Info.Kind = aKind;
  if (aEntry != nullptr) {
    node.Info.Data = aEntry->Data;
    node.Info.Info = aEntry->Info;
    node.RowIndex = aEntry->Index;
  }
  const auto self = static_cast<std::int32_t>(fNodes.size() - 1);
  fAll[Node(aParent).AllFirst + static_cast<std::uint32_t>(aIndex)] = self;
  return self;
}

// Appends a run of slots to fAll for the node's children, marked -1 until AddNode fills them.
// Reserving the whole run first keeps siblings together although their own children are added in
// between: with two families of 3 and 2 fonts, the families take slots 0 and 1, the fonts 2 to 4
// and 5 to 6.
void TFontTreeModel::ReserveChildren(std::int32_t aNode, std::uint32_t aCount) {
  TNode& node = Node(aNode);
  node.AllFirst = static_cast<std::uint32_t>(fAll.size());
  node.AllCount = aCount;
  fAll.resize(fAll.size() + aCount, -1);
}

// Emits no model signals itself, so a view that is attached needs a reset around it, as ResetWith
// provides.
void TFontTreeModel::Build(const TSortSet& aSortSet, bool aCategorization, bool aFamilyGrouping) {
  fNodes.clear();
  fAll.clear();
  fVisible.clear();
  // Kept for NodeKey, which needs it to form category keys.
  fCategory = aSortSet.Category();
  const auto fonts = static_cast<std::size_t>(aSortSet.Input().size());
  // Room for the fonts and the root; category and family nodes come on top and may make the
  // vectors grow.
  fNodes.reserve(fonts + 1);
  fAll.reserve(fonts + 1);
  fNodes.emplace_back();  // the root
  const auto roots = static_cast<std::uint32_t>(aSortSet.GetRootNodeCount());
  ReserveChildren(0, roots);
  // The fonts of one group under aParent, at aLevel.
  const auto addFonts = [&](std::int32_t aParent, std::uint8_t aLevel, int aCategory, int aFamily) {
    const int count = aSortSet.GetFontCount(aCategory, aFamily);
    ReserveChildren(aParent, static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i)
      AddNode(aParent, aLevel, nkFont, aSortSet.GetNode(aCategory, aFamily, i), i);
  };
  const auto addFamilies = [&](std::int32_t aParent, std::uint8_t aLevel, int aCategory) {
    const int count = aSortSet.GetFamilyCount(aCategory);
    ReserveChildren(aParent, static_cast<std::uint32_t>(count));
    for (int f = 0; f < count; ++f) {
      // A family borrows the rows of its first font, so its node has data to read from.
      const std::int32_t family = AddNode(aParent, aLevel, nkFamily, aSortSet.GetNode(aCategory, f, 0), f);
      // Looked up by number, as AddNode may have moved the nodes.
      Node(family).Info.FontCount = static_cast<std::uint32_t>(aSortSet.GetFontCount(aCategory, f));
      addFonts(family, static_cast<std::uint8_t>(aLevel + 1), aCategory, f);
    }
  };
  if (aCategorization) {
    for (std::uint32_t c = 0; c < roots; ++c) {
      const int category = static_cast<int>(c);
      // A category likewise takes the rows of the first font of its first family.
      const std::int32_t node =
          AddNode(0, 0, nkCategory, aSortSet.GetNode(category, 0, 0), category);
      Node(node).Info.FamilyCount = static_cast<std::uint32_t>(aSortSet.GetFamilyCount(category));
      Node(node).Info.FontCount = static_cast<std::uint32_t>(aSortSet.GetFontCount(category));
      if (aFamilyGrouping)
        addFamilies(node, 1, category);
      else
        addFonts(node, 1, category, 0);
    }
  } else if (aFamilyGrouping) {
    // The top families are the root's children.
    fAll.resize(fAll.size() - roots);
    // Reserves the root's children anew. The slots reserved above were just dropped, otherwise
    // they would stay in front as unused -1 entries.
    addFamilies(0, 0, 0);
  } else {
    // At this point fAll holds just the root's slots, so this empties it before addFonts reserves
    // them for the fonts. Without grouping, the fonts are read as family 0 of category 0.
    fAll.resize(fAll.size() - roots);
    addFonts(0, 0, 0, 0);
  }
  RebuildVisible();
}

// Leaves a lone root rather than no nodes, so that looking up node 0 keeps working.
void TFontTreeModel::Clear() {
  fNodes.clear();
  fAll.clear();
  fVisible.clear();
  fNodes.emplace_back();
  RebuildVisible();
}

void TFontTreeModel::ResetWith(const std::function<void()>& aWork) {
  beginResetModel();
  try {
    aWork();
  } catch (...) {
    // A half-built tree is discarded and the reset still closed before the exception goes on; a
    // view left inside an open reset would stay out of step with the model.
    Clear();
    endResetModel();
    throw;
  }
  // aWork may have changed order or visibility without rebuilding.
  RebuildVisible();
  endResetModel();
}

// Rows count visible siblings: visible, hidden, visible become 0, -1, 1. Children of a hidden node
// still get rows of their own, which is why IndexOf also checks the ancestors.
void TFontTreeModel::RebuildVisible() {
  fVisible.clear();
  fVisible.reserve(fAll.size());
  // Ranges follow the node numbering: a parent comes before its children.
  for (std::size_t n = 0; n < fNodes.size(); ++n) {
    TNode& node = fNodes[n];
    node.VisFirst = static_cast<std::uint32_t>(fVisible.size());
    node.VisCount = 0;
    for (std::uint32_t i = 0; i < node.AllCount; ++i) {
      const std::int32_t child = fAll[node.AllFirst + i];
      TNode& c = fNodes[static_cast<std::size_t>(child)];
      if (c.Visible) {
        c.Row = static_cast<std::int32_t>(node.VisCount++);
        fVisible.push_back(child);
      } else {
        c.Row = -1;
      }
    }
  }
}

void TFontTreeModel::BeginChange() {
  // Comes before the list is read, since views may create persistent indexes in response to this
  // signal.
  emit layoutAboutToBeChanged();
  fPersistentBefore = persistentIndexList();
  fPersistentNodes.clear();
  fPersistentNodes.reserve(static_cast<std::size_t>(fPersistentBefore.size()));
  // Rows may shift during the change but node numbers do not, so the numbers are what is
  // remembered. Nodes must not be added or removed before EndChange.
  for (const QModelIndex& index : fPersistentBefore)
    fPersistentNodes.push_back(NodeOf(index));
}

void TFontTreeModel::EndChange() {
  RebuildVisible();
  QModelIndexList after;
  after.reserve(fPersistentBefore.size());
  for (qsizetype i = 0; i < fPersistentBefore.size(); ++i) {
    const std::int32_t node = fPersistentNodes[static_cast<std::size_t>(i)];
    // A node that has left the view gets an invalid index, which drops it from selections and the
    // like.
    after.push_back(node > 0 ? IndexOf(node, fPersistentBefore[i].column()) : QModelIndex());
  }
  changePersistentIndexList(fPersistentBefore, after);
  fPersistentBefore.clear();
  fPersistentNodes.clear();
  emit layoutChanged();
}

// Reorders the child numbers in fAll and leaves the nodes in place, so indexes held by number
// still fit. Rows are out of date until the next RebuildVisible. aLess must be a strict weak
// ordering; children that compare equal end up in no particular order.
void TFontTreeModel::SortChildren(std::int32_t aNode, const std::function<bool(std::int32_t, std::int32_t)>& aLess) {
  const TNode& node = Node(aNode);
  std::int32_t* first = fAll.data() + node.AllFirst;
  std::sort(first, first + node.AllCount, aLess);
}

// Identifies a node by its data instead of its number, which depends on the build. 0 stands for a
// node without rows.
std::int64_t TFontTreeModel::NodeKey(std::int32_t aNode) const {
  const TNodeInfo& info = Node(aNode).Info;
  if (info.Data == nullptr || info.Info == nullptr)
    return 0;
  switch (info.Kind) {
  case nkFont: return info.Info->FontId;
  case nkFamily: return StaticInt(*info.Data, scFamilyId);
  default: return CategoryTreeKey(fCategory, *info.Data, *info.Info);
  }
}

// An invalid index, or one of another model, maps to the root, so top-level requests need no
// special case.
std::int32_t TFontTreeModel::NodeOf(const QModelIndex& aIndex) const {
  if (!aIndex.isValid() || aIndex.model() != this)
    return 0;
  return static_cast<std::int32_t>(aIndex.internalId());
}

QModelIndex TFontTreeModel::IndexOf(std::int32_t aNode, int aColumn) const {
  if (aNode <= 0 || aNode >= NodeCount())
    return {};
  const TNode& node = Node(aNode);
  if (node.Row < 0)
    return {};
  // A node inside a deleted or hidden group is not in the view either.
  for (std::int32_t p = node.Parent; p > 0; p = Node(p).Parent)
    if (Node(p).Row < 0)
      return {};
  return createIndex(node.Row, aColumn, static_cast<quintptr>(aNode));
}

QModelIndex TFontTreeModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  if (fNodes.empty() || aRow < 0 || aColumn < 0 || aColumn >= kFontTreeViewColumnCount)
    return {};
  const TNode& parent = Node(NodeOf(aParent));
  if (static_cast<std::uint32_t>(aRow) >= parent.VisCount)
    return {};
  // The row picks from the parent's visible run, so hidden children are never handed out.
  return createIndex(aRow, aColumn, static_cast<quintptr>(fVisible[parent.VisFirst + static_cast<std::uint32_t>(aRow)]));
}

QModelIndex TFontTreeModel::parent(const QModelIndex& aIndex) const {
  const std::int32_t node = NodeOf(aIndex);
  if (node <= 0)
    return {};
  const std::int32_t parent = Node(node).Parent;
  // Top-level nodes have the root as parent, which Qt expects as an invalid index.
  if (parent <= 0)
    return {};
  // Parents are given in column 0, the one column under which rowCount reports children.
  return createIndex(Node(parent).Row, 0, static_cast<quintptr>(parent));
}

int TFontTreeModel::rowCount(const QModelIndex& aParent) const {
  // An invalid index has column -1 and passes, giving the count of top-level rows.
  if (fNodes.empty() || aParent.column() > 0)
    return 0;
  return static_cast<int>(Node(NodeOf(aParent)).VisCount);
}

int TFontTreeModel::columnCount(const QModelIndex&) const { return kFontTreeViewColumnCount; }

bool TFontTreeModel::hasChildren(const QModelIndex& aParent) const { return rowCount(aParent) > 0; }

QVariant TFontTreeModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!aIndex.isValid() || !DataProvider)
    return {};
  return DataProvider(aIndex, aRole);
}

QVariant TFontTreeModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= kFontTreeViewColumnCount)
    return {};
  // A caption missing from Captions falls back to the English one of the column table.
  if (aRole == Qt::DisplayRole)
    return static_cast<std::size_t>(aSection) < Captions.size() ? Captions[static_cast<std::size_t>(aSection)]
                                                                 : QString::fromUtf8(kFontTreeViewColumns[static_cast<std::size_t>(aSection)].Caption);
  if (aRole == Qt::TextAlignmentRole)
    return QVariant::fromValue(kFontTreeViewColumns[static_cast<std::size_t>(aSection)].CaptionAlignment |
                               Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TFontTreeModel::flags(const QModelIndex& aIndex) const {
  // The invalid index stands for the empty area of the view, where drops are accepted too.
  if (!aIndex.isValid())
    return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

} // namespace qv::desktop
