/*
 * Shows the library's group tree beside the font view and turns user actions on its nodes into
 * requests. Rows from the group manager arrive in RequestReady; ProcessRequest rebuilds
 * TGroupTreeModel from them and puts expansion, selection and scroll position back by group id,
 * since the nodes are replaced. Selecting a node while the tree has the focus hands that group to
 * the font view through ApplyGroup. Moves, edits and additions go to the managers with the frame's
 * callback, and the tree follows when the new list comes in. Fonts dropped from the font list are
 * handled by the tree view itself, dragged group nodes by the model's CanDrop and Drop, and both
 * ask the frame what is allowed. Loaded must be called once after construction to fetch the first
 * list.
 */
#include "desktop/panels/groups.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/panels/fontviews.h"
#include "foundation/rtl/unicode.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QDragMoveEvent>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace qv::desktop {

namespace {

// The %s is filled in DeleteGroup, here with the folder's path and in the next text with the
// group's name.
const TSnippetRec kConfirmDeleteFolder{"Dialogs.ConfirmDeleteFolderMessage",
                                       "Are you sure you want to remove the folder '%s' from your library?"};
const TSnippetRec kConfirmDeleteVirtualGroup{"Dialogs.ConfirmDeleteVirtualGroupMessage",
                                             "Are you sure you want to delete the virtual group '%s'?"};
// Hands both texts to the snippet collection from a constructor, so that it happens during static
// initialisation, before any frame exists.
struct TRegisterGroupsSnippets {
  TRegisterGroupsSnippets() {
    CollectSnippet(kConfirmDeleteFolder);
    CollectSnippet(kConfirmDeleteVirtualGroup);
  }
};
// Must stay below the two snippets: objects of one source file are initialised in the order they
// are defined, and this constructor reads both.
const TRegisterGroupsSnippets kRegisterGroupsSnippets;

// A virtual group stores its icon as an offset into this image range, so valid offsets run from 0
// to 29 (153 - 124).
constexpr int kFirstGroupImage = 124;
constexpr int kLastGroupImage = 153;

// True for a network library folder at any depth, the root as well as its sub folders.
bool IsNetworkItem(const TGroupItem& aItem) {
  return aItem.ItemType == itLibPathNW || aItem.ItemType == itLibSubPathNW;
}
// Only the top folder of a library path counts, local or network. Roots can be dragged, moved and
// removed from the library; their sub folders cannot be dragged or moved.
bool IsLibraryRoot(const TGroupItem& aItem) { return aItem.ItemType == itLibPath || aItem.ItemType == itLibPathNW; }

// A null column and a column the row does not have both read as 0, so Rebuild can take short rows
// without checking each column first.
std::int64_t IntAt(const std::vector<TResultField>& aRow, std::size_t aColumn) {
  return aColumn < aRow.size() && !aRow[aColumn].IsNull ? aRow[aColumn].Int : 0;
}
std::string TextAt(const std::vector<TResultField>& aRow, std::size_t aColumn) {
  return aColumn < aRow.size() && !aRow[aColumn].IsNull ? aRow[aColumn].Text : std::string();
}

// The node's name with its count drawn right-aligned, like the library's
// entries.
class TGroupsDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The caption is taken out of the option before the style draws, so the style paints the
  // background, selection and icon but no text. The caption and the count are then drawn together
  // in the style's text rectangle, narrowed by 3 pixels on each side. Leaving the text in would
  // draw the name twice.
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QStyleOptionViewItem option = aOption;
    initStyleOption(&option, aIndex);
    const QString caption = option.text;
    option.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).adjusted(3, 0, -3, 0);
    aPainter->save();
    aPainter->setFont(option.font);
    aPainter->setPen(
        option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    DrawLibraryEntryText(*aPainter, caption, aIndex.data(TGroupTreeModel::kCountRole).toString(), rect);
    aPainter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    // Keeps rows at least 19 pixels high, even with a small font.
    size.setHeight(std::max(size.height(), 19));
    return size;
  }
};

} // namespace

// The tree takes fonts from the font list itself: Ctrl asks for a move,
// otherwise a copy, and the panel decides what the node allows.
class TGroupsTreeView final : public QTreeView {
public:
  using QTreeView::QTreeView;
  // Both are set by the frame. FontDropAction answers what a drop on a node would do, the flag
  // telling whether Ctrl is held; DropFonts carries it out. While FontDropAction is empty every
  // font drop is refused.
  std::function<Qt::DropAction(const QModelIndex&, bool)> FontDropAction;
  std::function<void(const QModelIndex&, Qt::DropAction, TCardinalList)> DropFonts;

protected:
  // A font drag is accepted for the whole view, since no node is chosen yet; dragMoveEvent then
  // decides node by node. Drags of other kinds, the tree's own nodes among them, go the normal way
  // through QTreeView to the model.
  void dragEnterEvent(QDragEnterEvent* aEvent) override {
    if (aEvent->mimeData()->hasFormat(kFontIdsMimeType)) {
      aEvent->accept();
      return;
    }
    QTreeView::dragEnterEvent(aEvent);
  }
  void dragMoveEvent(QDragMoveEvent* aEvent) override {
    if (!aEvent->mimeData()->hasFormat(kFontIdsMimeType)) {
      QTreeView::dragMoveEvent(aEvent);
      return;
    }
    const Qt::DropAction action = FontAction(aEvent);
    if (action == Qt::IgnoreAction) {
      aEvent->ignore();
      return;
    }
    // The action is set by hand, as the panel's choice can differ from the one Qt proposes; the
    // cursor then shows what the drop will do.
    aEvent->setDropAction(action);
    aEvent->accept();
  }
  void dropEvent(QDropEvent* aEvent) override {
    if (!aEvent->mimeData()->hasFormat(kFontIdsMimeType)) {
      QTreeView::dropEvent(aEvent);
      return;
    }
    // The node and the Ctrl key are looked at again, because either may have changed since the
    // last move event.
    const Qt::DropAction action = FontAction(aEvent);
    if (action == Qt::IgnoreAction || !DropFonts) {
      aEvent->ignore();
      return;
    }
    aEvent->setDropAction(action);
    aEvent->accept();
    DropFonts(indexAt(aEvent->position().toPoint()), action, FontIdsFromMimeData(*aEvent->mimeData()));
  }

private:
  // An invalid index, from a position below the last node, is passed on as it is; the frame
  // answers IgnoreAction for it.
  Qt::DropAction FontAction(QDropEvent* aEvent) const {
    if (!FontDropAction)
      return Qt::IgnoreAction;
    return FontDropAction(indexAt(aEvent->position().toPoint()),
                          (aEvent->modifiers() & Qt::ControlModifier) != 0);
  }
};

// ------------------------------------------------------------------- model

TGroupTreeModel::TGroupTreeModel(QObject* aParent) : QAbstractItemModel(aParent) {}
TGroupTreeModel::~TGroupTreeModel() = default;

// Library items carry a finished image number from Rebuild, while virtual groups carry an offset.
// Offset 5 gives image 129; offset 30 would give 154, past the last image, and answers -1, which
// data turns into no icon.
int TGroupTreeModel::ImageIndex(const TGroupItem& aItem) {
  if (IsLibraryItem(aItem))
    return aItem.IconIndex;
  const int image = kFirstGroupImage + aItem.IconIndex;
  return aItem.IconIndex >= 0 && image <= kLastGroupImage ? image : -1;
}

// Builds the tree from nested set rows in one pass. The rows must come parents before children,
// each with its right bound in column 2. The model reset invalidates every index and node pointer
// handed out before, so callers must keep group ids instead.
void TGroupTreeModel::Rebuild(const TResultRows& aRows, const TCardinalList& aExpanded) {
  beginResetModel();
  fRoot.Children.clear();
  std::vector<std::int64_t> rights;
  TNode* parent = &fRoot;
  const TGroupItem* libraryRoot = nullptr;
  for (const auto& row : aRows.Rows) {
    const std::int64_t right = IntAt(row, 2);
    // The stack holds the right bounds of the open ancestors; a bound below the new row's means
    // that subtree has ended. With a root row of bound 10, then A 5, B 4 and C 9: B keeps A open
    // and becomes its child, while C pops 4 and 5 and lands beside A. The walk up stops at fRoot,
    // which has no parent.
    while (!rights.empty() && rights.back() < right) {
      rights.pop_back();
      if (parent->Parent != nullptr)
        parent = parent->Parent;
    }
    // At most the root row is still open, so this row starts a new top level entry and no longer
    // belongs to the library folder before it.
    if (rights.size() <= 1)
      libraryRoot = nullptr;
    const std::int64_t id = IntAt(row, 0);
    // A row without a positive id makes no node, but its bound is still pushed below, so the stack
    // depth counts it.
    if (id > 0) {
      auto node = std::make_unique<TNode>();
      TGroupItem& item = node->Item;
      item.GroupID = static_cast<std::uint32_t>(id);
      item.Name = TextAt(row, 3);
      item.Comment = TextAt(row, 4);
      item.Count = static_cast<std::int32_t>(IntAt(row, 6));
      item.RCount = static_cast<std::int32_t>(IntAt(row, 7));
      item.Flags = row.size() > 11 ? static_cast<std::uint16_t>(IntAt(row, 11)) : 0;
      const bool hasLibrary = row.size() > 8 && !row[8].IsNull;
      // Sub folders have no library id of their own in column 8. They are known by the library
      // root open above them and take its id and its local or network kind; without such a root
      // the row is a virtual group.
      if (!hasLibrary) {
        if (libraryRoot != nullptr) {
          item.ItemType = libraryRoot->ItemType == itLibPath ? itLibSubPath : itLibSubPathNW;
          item.LibPathId = libraryRoot->LibPathId;
          item.GroupPath = TextAt(row, 9);
        } else {
          item.ItemType = itNormal;
        }
      } else {
        // "F" in column 10 marks a local library folder; any other value is taken as a network
        // one.
        item.ItemType = TextAt(row, 10) == "F" ? itLibPath : itLibPathNW;
        item.LibPathId = static_cast<std::uint32_t>(IntAt(row, 8));
        item.GroupPath = TextAt(row, 9);
      }
      if (item.ItemType == itNormal) {
        item.IconIndex = static_cast<std::int32_t>(IntAt(row, 5));
      } else {
        // A sub folder's icon follows the flags of its root, not its own. The pointer cannot be
        // null here: an item that is neither normal nor a root got its type from libraryRoot
        // above. Bit 0x80 picks the second image of a pair, so a network folder shows 123 with it
        // and 122 without.
        const std::uint16_t rootFlags = IsLibraryRoot(item) ? item.Flags : libraryRoot->Flags;
        const bool options = (rootFlags & 0x80) != 0;
        item.IconIndex = IsNetworkItem(item) ? (options ? 123 : 122) : (options ? 121 : 120);
      }
      // Expansion is carried over by group id, so a group that is new in the list starts
      // collapsed.
      node->Expanded = std::find(aExpanded.begin(), aExpanded.end(), item.GroupID) != aExpanded.end();
      node->Parent = parent;
      // The plain pointer is taken before ownership moves into the parent's list. The node becomes
      // the parent for the next row; if that row lies outside it, the loop at the top climbs back.
      TNode* made = node.get();
      parent->Children.push_back(std::move(node));
      parent = made;
      // The address stays good while the tree grows, because nodes live on the heap and only the
      // pointers to them move inside Children.
      if (IsLibraryRoot(item))
        libraryRoot = &made->Item;
    }
    rights.push_back(right);
  }
  // Library sub folders are shown by name, numbers by value; everything
  // else keeps the stored order.
  std::function<void(TNode&)> sortSubFolders = [&](TNode& aNode) {
    // One library sub folder among the children is enough to have the whole list sorted by name.
    const bool subFolders = std::any_of(aNode.Children.begin(), aNode.Children.end(), [](const auto& c) {
      return c->Item.ItemType == itLibSubPath || c->Item.ItemType == itLibSubPathNW;
    });
    if (subFolders)
      std::stable_sort(aNode.Children.begin(), aNode.Children.end(),
                       [](const auto& a, const auto& b) { return CompareGroupNames(a->Item.Name, b->Item.Name) < 0; });
    for (auto& child : aNode.Children)
      sortSubFolders(*child);
  };
  // Sorting swaps the owning pointers, not the nodes, so the Parent links stay right. It has to be
  // done before the reset ends, since the view may ask for rows from then on.
  sortSubFolders(fRoot);
  endResetModel();
}

// Both counts are already in each item, so switching needs no new request. Only the count role is
// announced, level by level, and selection and expansion stay as they are, which a model reset
// would lose.
void TGroupTreeModel::SetRecursive(bool aRecursive) {
  if (fRecursive == aRecursive)
    return;
  fRecursive = aRecursive;
  // Every node's count changes.
  std::function<void(const QModelIndex&)> changed = [&](const QModelIndex& aParent) {
    const int rows = rowCount(aParent);
    if (rows == 0)
      return;
    emit dataChanged(index(0, 0, aParent), index(rows - 1, 0, aParent), {kCountRole});
    for (int r = 0; r < rows; ++r)
      changed(index(r, 0, aParent));
  };
  changed({});
}

// An index carries its node's address. Indexes kept across Rebuild, or to a node taken out by
// RemoveNode, must not be passed in, as the node is gone by then.
TGroupTreeModel::TNode* TGroupTreeModel::Node(const QModelIndex& aIndex) const {
  return aIndex.isValid() ? static_cast<TNode*>(aIndex.internalPointer()) : nullptr;
}

// The row is searched for among the siblings, as nodes do not store it. The hidden root answers an
// invalid index, which is how Qt names the top level.
QModelIndex TGroupTreeModel::IndexOf(const TNode* aNode) const {
  if (aNode == nullptr || aNode == &fRoot || aNode->Parent == nullptr)
    return {};
  const auto& siblings = aNode->Parent->Children;
  const auto it =
      std::find_if(siblings.begin(), siblings.end(), [aNode](const auto& aChild) { return aChild.get() == aNode; });
  return createIndex(static_cast<int>(it - siblings.begin()), 0, const_cast<TNode*>(aNode));
}

// Searches depth first through the whole tree, collapsed nodes included. An unknown id ends in
// IndexOf(nullptr) and so in an invalid index.
QModelIndex TGroupTreeModel::FindGroup(std::uint32_t aGroupId) const {
  std::function<const TNode*(const TNode&)> find = [&](const TNode& aNode) -> const TNode* {
    for (const auto& child : aNode.Children) {
      if (child->Item.GroupID == aGroupId)
        return child.get();
      if (const TNode* found = find(*child))
        return found;
    }
    return nullptr;
  };
  return IndexOf(find(fRoot));
}

// Takes the node and its whole subtree out of the model only; asking the service to delete the
// group is up to the caller. The erase must stand between the begin and end calls for the view to
// keep its own indexes right.
void TGroupTreeModel::RemoveNode(const QModelIndex& aIndex) {
  TNode* node = Node(aIndex);
  if (node == nullptr)
    return;
  beginRemoveRows(aIndex.parent(), aIndex.row(), aIndex.row());
  node->Parent->Children.erase(node->Parent->Children.begin() + aIndex.row());
  endRemoveRows();
}

QModelIndex TGroupTreeModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  const TNode* parent = aParent.isValid() ? Node(aParent) : &fRoot;
  if (aColumn != 0 || aRow < 0 || aRow >= static_cast<int>(parent->Children.size()))
    return {};
  return createIndex(aRow, 0, parent->Children[static_cast<std::size_t>(aRow)].get());
}

// A top level node's parent is fRoot, which IndexOf turns into the invalid index that Qt expects
// there.
QModelIndex TGroupTreeModel::parent(const QModelIndex& aChild) const {
  const TNode* node = Node(aChild);
  return node == nullptr ? QModelIndex() : IndexOf(node->Parent);
}

int TGroupTreeModel::rowCount(const QModelIndex& aParent) const {
  // By Qt's convention only the first column has children.
  if (aParent.column() > 0)
    return 0;
  const TNode* parent = aParent.isValid() ? Node(aParent) : &fRoot;
  return static_cast<int>(parent->Children.size());
}

int TGroupTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TGroupTreeModel::data(const QModelIndex& aIndex, int aRole) const {
  const TNode* node = Node(aIndex);
  if (node == nullptr)
    return {};
  const TGroupItem& item = node->Item;
  switch (aRole) {
    case Qt::DisplayRole: return QString::fromStdString(item.Name);
    case Qt::ToolTipRole:
      return QString::fromStdString(IsLibraryItem(item) ? item.GroupPath : item.Comment);
    case Qt::DecorationRole: {
      const int image = ImageIndex(item);
      if (image < 0 || !fIcon16)
        return {};
      return fIcon16(image);
    }
    case kGroupIdRole: return item.GroupID;
    case kImageRole: return ImageIndex(item);
    // The count is handed out as text, ready for the delegate to draw; fRecursive chooses between
    // the group's own fonts and those counted with its sub groups.
    case kCountRole: return QString::number(fRecursive ? item.RCount : item.Count);
    default: return {};
  }
}

Qt::ItemFlags TGroupTreeModel::flags(const QModelIndex& aIndex) const {
  const TNode* node = Node(aIndex);
  // The area outside the nodes accepts drops too, which lets a group be dropped between top level
  // nodes.
  if (node == nullptr)
    return Qt::ItemIsDropEnabled;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  // Library sub folders cannot be dragged, the same rule that NodeMoveAllowed applies to the drop.
  if (node->Item.ItemType == itNormal || IsLibraryRoot(node->Item))
    result |= Qt::ItemIsDragEnabled;
  return result;
}

Qt::DropActions TGroupTreeModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

QStringList TGroupTreeModel::mimeTypes() const { return {TGroupsFrame::kGroupNodeMimeType, kFontIdsMimeType}; }

// Only the first index is used, as the tree allows a single selection. The group id travels as
// decimal text, which the drop handlers read back with toUInt; the caller takes over the returned
// object.
QMimeData* TGroupTreeModel::mimeData(const QModelIndexList& aIndexes) const {
  if (aIndexes.isEmpty() || Node(aIndexes.first()) == nullptr)
    return nullptr;
  auto* data = new QMimeData;
  data->setData(TGroupsFrame::kGroupNodeMimeType, QByteArray::number(Node(aIndexes.first())->Item.GroupID));
  return data;
}

// Leaves the decision to the frame's handler; without one nothing can be dropped.
bool TGroupTreeModel::canDropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int,
                                      const QModelIndex& aParent) const {
  return CanDrop && CanDrop(aData, aAction, aRow, aParent);
}

bool TGroupTreeModel::dropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int,
                                   const QModelIndex& aParent) {
  // The tree is rebuilt from the service's reply; Qt must not remove the
  // dragged node itself.
  if (Drop)
    Drop(aData, aAction, aRow, aParent);
  return false;
}

// ------------------------------------------------------------------- frame

TGroupsFrame::TGroupsFrame(TGroupsFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)), fFontViews(aFontViews),
      fModel(std::make_unique<TGroupTreeModel>()) {
  setObjectName("GroupsFrame");
  fModel->SetIcons(fContext.Icon16);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Each name is the key by which Action finds the action again, so the actions must be made
  // before the connections, the toolbar and the menu below. An image of -1 means no icon.
  NewAction("acAddFolder", "New &Font Folder...", "Add a new font folder to the library", 0);
  NewAction("acRefresh", "&Refresh Folder", "Refresh the selected library folder", 21);
  NewAction("acExpandAll", "&Expand Tree", "Expand entire tree", -1);
  NewAction("acCollapseAll", "&Collapse Tree", "Collapse entire tree", -1);
  NewAction("acAddGroup", "New Root &Group", "Add a new group", 9);
  NewAction("acRemoveFolder", "R&emove Folder", "Remove root folder from library", 41);
  NewAction("acAddSubGroup", "New &Subgroup", "Add a new subgroup", 9);
  NewAction("acEditGroup", "&Edit Group", "Edit group", 11);
  NewAction("acDeleteGroup", "&Delete Group", "Delete virtual group", 10);
  NewAction("acInstallGroup", "&Install Group", "Install group", 12);
  NewAction("acUninstallGroup", "&Uninstall Group", "Uninstall group", 13);
  NewAction("acLoadGroup", "&Load Group", "Load group", 14);
  QAction* recursive = NewAction("acShowRecursive", "Show Recursive", "Show groups recursively", 22);
  recursive->setCheckable(true);
  // Checked before toggled is connected, so the starting state does not run SetShowRecursive,
  // which would write the setting and needs the tree that is not made yet.
  recursive->setChecked(true);
  NewAction("acOpenInExplorer", "&Open in Explorer", "Open the selected font folder in explorer", 23);
  NewAction("acMoveUp", "&Move Up", "Move the selected group up", 79);
  NewAction("acMoveDown", "Move &Down", "Move the selected group down", 80);

  connect(Action("acAddFolder"), &QAction::triggered, this, [this] {
    if (fContext.Host != nullptr)
      fContext.Host->AddFolder();
  });
  connect(Action("acRefresh"), &QAction::triggered, this, [this] {
    const TGroupItem* item = GetCurrentGroup();
    if (item != nullptr && TGroupTreeModel::IsLibraryItem(*item) && fContext.LibraryManager != nullptr)
      fContext.LibraryManager->Refresh(item->LibPathId, {});
  });
  connect(Action("acExpandAll"), &QAction::triggered, this, [this] { vstTree->expandAll(); });
  connect(Action("acCollapseAll"), &QAction::triggered, this, [this] { vstTree->collapseAll(); });
  connect(Action("acAddGroup"), &QAction::triggered, this, [this] { AddGroup(false); });
  connect(Action("acAddSubGroup"), &QAction::triggered, this, [this] { AddGroup(true); });
  connect(Action("acEditGroup"), &QAction::triggered, this, [this] { EditGroup(); });
  connect(Action("acDeleteGroup"), &QAction::triggered, this, [this] { DeleteGroup(); });
  // Shares DeleteGroup with the action above; that method tells groups and folders apart by the
  // type of the selected node.
  connect(Action("acRemoveFolder"), &QAction::triggered, this, [this] { DeleteGroup(); });
  connect(Action("acInstallGroup"), &QAction::triggered, this, [this] { PerformSelectedGroupOperation(foInstall); });
  connect(Action("acLoadGroup"), &QAction::triggered, this, [this] { PerformSelectedGroupOperation(foLoad); });
  connect(Action("acUninstallGroup"), &QAction::triggered, this,
          [this] { PerformSelectedGroupOperation(foUninstall); });
  connect(recursive, &QAction::toggled, this, [this](bool aOn) { SetShowRecursive(aOn); });
  connect(Action("acOpenInExplorer"), &QAction::triggered, this, [this] { OpenInExplorer(); });
  connect(Action("acMoveUp"), &QAction::triggered, this, [this] { MoveUpDown(true); });
  connect(Action("acMoveDown"), &QAction::triggered, this, [this] { MoveUpDown(false); });

  tbGroupsFrame = new QToolBar(this);
  tbGroupsFrame->setObjectName("tbGroupsFrame");
  tbGroupsFrame->setIconSize(QSize(16, 16));
  tbGroupsFrame->addAction(Action("acAddFolder"));
  tbGroupsFrame->addSeparator();
  tbGroupsFrame->addAction(Action("acAddGroup"));
  tbGroupsFrame->addSeparator();
  tbGroupsFrame->addAction(Action("acInstallGroup"));
  tbGroupsFrame->addAction(Action("acLoadGroup"));
  tbGroupsFrame->addAction(Action("acUninstallGroup"));
  tbGroupsFrame->addSeparator();
  tbGroupsFrame->addAction(recursive);
  tbGroupsFrame->addSeparator();
  tbGroupsFrame->addAction(Action("acRefresh"));
  layout->addWidget(tbGroupsFrame);

  auto* tree = new TGroupsTreeView(this);
  tree->FontDropAction = [this](const QModelIndex& aIndex, bool aCtrl) { return FontDropAction(aIndex, aCtrl); };
  tree->DropFonts = [this](const QModelIndex& aIndex, Qt::DropAction aAction, TCardinalList aIds) {
    DropFonts(aIndex, aAction, std::move(aIds));
  };
  vstTree = tree;
  vstTree->setObjectName("vstTree");
  // The view does not own the model. The selection model used for the connection below exists only
  // from this call on.
  vstTree->setModel(fModel.get());
  vstTree->setHeaderHidden(true);
  vstTree->setFrameShape(QFrame::NoFrame);
  vstTree->setIndentation(18);
  // A view does not take ownership of its delegate; the parent given here deletes it.
  vstTree->setItemDelegate(new TGroupsDelegate(vstTree));
  vstTree->setSelectionMode(QAbstractItemView::SingleSelection);
  vstTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vstTree->setDragEnabled(true);
  vstTree->setAcceptDrops(true);
  vstTree->setDropIndicatorShown(true);
  vstTree->setDragDropMode(QAbstractItemView::DragDrop);
  vstTree->setDefaultDropAction(Qt::CopyAction);
  vstTree->setAutoExpandDelay(700);
  vstTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets eventFilter see when the tree gets the focus.
  vstTree->installEventFilter(this);
  layout->addWidget(vstTree);

  pmActions = new QMenu(this);
  for (const char* name : {"acInstallGroup", "acLoadGroup", "acUninstallGroup", "", "acAddFolder", "acAddGroup",
                           "acAddSubGroup", "", "acMoveUp", "acMoveDown", "", "acEditGroup", "acDeleteGroup",
                           "acRemoveFolder", "acRefresh", "acOpenInExplorer", "", "acExpandAll", "acCollapseAll"})
    if (*name == '\0')
      pmActions->addSeparator();
    else
      pmActions->addAction(Action(name));
  connect(vstTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
    // A right click first selects the node under the mouse, so that the menu acts on what was
    // clicked. A click on the empty area leaves the selection alone.
    const QModelIndex index = vstTree->indexAt(aPos);
    if (index.isValid())
      vstTree->setCurrentIndex(index);
    PopupUpdate();
    pmActions->popup(vstTree->viewport()->mapToGlobal(aPos));
  });
  // While fRebuilding is set, the current node changes because the code moves it, not the user,
  // and the font view must not follow. The actions are updated in either case.
  connect(vstTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& aCurrent) {
            if (!fRebuilding)
              FocusChanged(aCurrent);
            ActionsUpdate();
          });
  // The nodes keep their own record of being open, because the view forgets its expanded rows at a
  // model reset; ProcessRequest reads it before rebuilding.
  connect(vstTree, &QTreeView::expanded, this, [this](const QModelIndex& aIndex) {
    if (auto* node = fModel->Node(aIndex))
      node->Expanded = true;
  });
  connect(vstTree, &QTreeView::collapsed, this, [this](const QModelIndex& aIndex) {
    if (auto* node = fModel->Node(aIndex))
      node->Expanded = false;
  });

  // Turns Qt's drop place into a target node and a position for NodeMoveAllowed: 0 on the node, 1
  // above it, 2 below it. In a parent with three children, row 1 means above the second child, and
  // row 3 means below the third; row -1 means on the parent itself. Fonts can only be dropped on a
  // node, never between two.
  fModel->CanDrop = [this](const QMimeData* aData, Qt::DropAction aAction, int aRow, const QModelIndex& aParent) {
    if (aData->hasFormat(kGroupNodeMimeType)) {
      const QModelIndex dragged = fModel->FindGroup(aData->data(kGroupNodeMimeType).toUInt());
      if (aRow < 0)
        return NodeMoveAllowed(dragged, aParent, 0);
      const int rows = fModel->rowCount(aParent);
      if (aRow < rows)
        return NodeMoveAllowed(dragged, fModel->index(aRow, 0, aParent), 1);
      return rows > 0 && NodeMoveAllowed(dragged, fModel->index(rows - 1, 0, aParent), 2);
    }
    if (aData->hasFormat(kFontIdsMimeType) && aRow < 0)
      return FontDropAction(aParent, aAction == Qt::MoveAction) == aAction;
    return false;
  };
  // Checks the drop again and then names the target the same way as CanDrop. The tree is not
  // touched here; it changes when the manager's answer reaches RequestReady.
  fModel->Drop = [this](const QMimeData* aData, Qt::DropAction aAction, int aRow, const QModelIndex& aParent) {
    if (!fModel->CanDrop(aData, aAction, aRow, aParent))
      return false;
    if (aData->hasFormat(kFontIdsMimeType))
      return DropFonts(aParent, aAction, FontIdsFromMimeData(*aData));
    if (fContext.GroupManager == nullptr)
      return false;
    const std::uint32_t dragged = aData->data(kGroupNodeMimeType).toUInt();
    std::uint32_t target = 0;
    TGroupMoveOp op = gmoChild;
    if (aRow < 0) {
      target = fModel->data(aParent, TGroupTreeModel::kGroupIdRole).toUInt();
    } else if (aRow < fModel->rowCount(aParent)) {
      target = fModel->index(aRow, 0, aParent).data(TGroupTreeModel::kGroupIdRole).toUInt();
      op = gmoAbove;
    } else {
      // Past the last child the target is the child before the row. CanDrop has refused a parent
      // without children already.
      target = fModel->index(aRow - 1, 0, aParent).data(TGroupTreeModel::kGroupIdRole).toUInt();
      op = gmoBelow;
    }
    fContext.GroupManager->MoveGroup(ReadyCallBack(), dragged, target, op);
    return true;
  };

  // Whatever is registered here holds a pointer to this frame, so each registration has its
  // counterpart in the destructor.
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->AddGroupChangeNotifier(TGroupChangedEvent::Of<&TGroupsFrame::GroupChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TGroupsFrame::SettingsChanged>(this));
  ActionsUpdate();
}

// Cuts every way back into the frame before it goes: the two notifiers, the requests still open at
// the group manager and the font view's callback.
TGroupsFrame::~TGroupsFrame() {
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&TGroupsFrame::GroupChanged>(this));
  if (fContext.GroupManager != nullptr)
    fContext.GroupManager->AbortRequests(ReadyCallBack());
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TGroupsFrame::SettingsChanged>(this));
  // The callback is cleared only while it is still this frame's, so that one set by somebody else
  // in the meantime stays.
  if (fFontViews.OnGroupsReady == ReadyCallBack())
    fFontViews.OnGroupsReady = {};
  // The tree is a child widget and is deleted by the QWidget base after fModel is gone, so it has
  // to let go of the model first.
  vstTree->setModel(nullptr);
}

// The frame owns the action as its parent, and the object name set here is what Action searches
// for. addAction also ties the action to the frame as a widget.
QAction* TGroupsFrame::NewAction(const char* aName, const char* aCaption, const char* aHint, int aImage) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  action->setToolTip(aHint);
  if (aImage >= 0 && fContext.Icon16)
    action->setIcon(fContext.Icon16(aImage));
  addAction(action);
  return action;
}

// Answers null for an unknown name, and the callers use the result unchecked, so names must match
// those given in the constructor exactly.
QAction* TGroupsFrame::Action(const char* aName) const { return findChild<QAction*>(aName); }

// Built anew at each call from the same object and method. The destructor compares it with the one
// the font view holds and passes it to the manager to end this frame's requests.
TGroupManagerReadyCallBack TGroupsFrame::ReadyCallBack() {
  return TGroupManagerReadyCallBack::Of<&TGroupsFrame::RequestReady>(this);
}

// The settings come first, so that the counts are in the right mode when the rows arrive. The font
// view gets the same callback, so an answer given through it also lands in RequestReady.
void TGroupsFrame::Loaded() {
  SettingsChanged();
  fFontViews.OnGroupsReady = ReadyCallBack();
  if (fContext.GroupManager != nullptr)
    fContext.GroupManager->RequestGroupList(ReadyCallBack());
}

void TGroupsFrame::SettingsChanged() {
  if (fContext.Settings == nullptr)
    return;
  const bool on = fContext.Settings->ReadBool(kSection, kRecursive, true);
  QAction* recursive = Action("acShowRecursive");
  // Without the blocker, setting the check mark would run SetShowRecursive, which writes the
  // setting back and takes the keyboard focus. The model is switched by hand instead. A setting
  // that was never stored reads as on.
  const QSignalBlocker block(recursive);
  recursive->setChecked(on);
  fModel->SetRecursive(on);
}

// The selected node, which can differ from the view's current one. Single selection and one column
// leave at most one index.
QModelIndex TGroupsFrame::SelectedIndex() const {
  const QModelIndexList selected = vstTree->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QModelIndex() : selected.first();
}

// Null when nothing is selected. The pointer leads into the model's node and is dead after the
// next Rebuild or RemoveNode, so take copies of what is needed later.
const TGroupItem* TGroupsFrame::GetCurrentGroup() const {
  const TGroupTreeModel::TNode* node = fModel->Node(SelectedIndex());
  return node != nullptr ? &node->Item : nullptr;
}

// The answer is marked as accepted even when it is not valid; in that case the old tree simply
// stays.
void TGroupsFrame::RequestReady(TGlyphwardenGroupManagerReadyParms& aParms, bool& aAccepted) {
  aAccepted = true;
  if (aParms.Valid)
    ProcessRequest(aParms.DataSet);
}

// Replaces the whole tree while the user's view of it stays the same. Open nodes and the selected
// one are remembered as group ids, since no node survives the rebuild. A remembered group that is
// missing from the new rows is dropped without notice.
void TGroupsFrame::ProcessRequest(const TResultRows& aRows) {
  fUpdateExpanded.clear();
  std::function<void(const TGroupTreeModel::TNode&)> remember = [&](const TGroupTreeModel::TNode& aNode) {
    for (const auto& child : aNode.Children) {
      if (child->Expanded)
        fUpdateExpanded.push_back(child->Item.GroupID);
      remember(*child);
    }
  };
  remember(fModel->Root());
  const TGroupItem* selected = GetCurrentGroup();
  fSelectedGroup = selected != nullptr ? selected->GroupID : 0;
  const int scroll = vstTree->verticalScrollBar()->value();
  // Raised until the selection is back, so that restoring it does not make the font view load the
  // group again.
  fRebuilding = true;
  vstTree->setUpdatesEnabled(false);
  fModel->Rebuild(aRows, fUpdateExpanded);
  std::function<void(const TGroupTreeModel::TNode&)> expand = [&](const TGroupTreeModel::TNode& aNode) {
    for (const auto& child : aNode.Children) {
      if (child->Expanded)
        vstTree->setExpanded(fModel->IndexOf(child.get()), true);
      expand(*child);
    }
  };
  // The model only carries the Expanded marks over; the view has to be told about each open node.
  // This must come after Rebuild, as the indexes are made from the new nodes.
  expand(fModel->Root());
  if (fSelectedGroup != 0) {
    const QModelIndex index = fModel->FindGroup(fSelectedGroup);
    if (index.isValid())
      vstTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  // Set after expanding and selecting, because the scroll range depends on the open rows and
  // selecting can scroll the tree.
  vstTree->verticalScrollBar()->setValue(scroll);
  vstTree->setUpdatesEnabled(true);
  fRebuilding = false;
  fUpdateExpanded.clear();
  ActionsUpdate();
}

// The font view follows only while the tree has the focus. A selection set by the program while
// the user works elsewhere does not switch the view.
void TGroupsFrame::FocusChanged(const QModelIndex& aIndex) {
  if (aIndex.isValid() && vstTree->hasFocus())
    ApplyGroup(aIndex);
}

// Describes the node to the font view. KeepInSync is set for library folders of either kind,
// Networked only for network ones; FontDropAction later reads both to tell whether the fonts shown
// come from a library folder.
void TGroupsFrame::ApplyGroup(const QModelIndex& aIndex) {
  const TGroupTreeModel::TNode* node = fModel->Node(aIndex);
  if (node == nullptr)
    return;
  TGroupViewData data;
  data.GroupId = node->Item.GroupID;
  data.Recursive = Action("acShowRecursive")->isChecked();
  data.KeepInSync = TGroupTreeModel::IsLibraryItem(node->Item);
  data.Networked = IsNetworkItem(node->Item);
  fFontViews.SetGroupView(node->Item.Name, data, false);
}

// Answers false and keeps the old selection when the group is not in the tree. Through
// currentChanged the font view follows too, but only under FocusChanged's condition.
bool TGroupsFrame::SelectGroup(std::uint32_t aGroupId) {
  const QModelIndex index = fModel->FindGroup(aGroupId);
  if (!index.isValid())
    return false;
  vstTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  return true;
}

// The font view is refreshed only if the group it shows took part: with group 7 shown, a change
// from 7 to 12 refreshes it, one from 3 to 12 does not. An id of 0 stands for no group, and a
// source of 0xFFFFFFFF refreshes any group shown. The list is requested in each case, as counts
// may differ anywhere in the tree.
void TGroupsFrame::GroupChanged(std::uint32_t aSource, std::uint32_t aDestination) {
  const bool groupShown = fFontViews.ViewStyle() == cvsGroup;
  const std::uint32_t shown = fFontViews.GroupData().GroupId;
  if (groupShown && ((aSource != 0 && aSource == shown) || (aDestination != 0 && aDestination == shown) ||
                     aSource == static_cast<std::uint32_t>(-1)))
    fFontViews.Refresh();
  if (fContext.GroupManager != nullptr)
    fContext.GroupManager->RequestGroupList(ReadyCallBack());
}

void TGroupsFrame::AddGroup(bool aSubGroup) {
  if (fContext.Host == nullptr || fContext.GroupManager == nullptr)
    return;
  // Parent 0 puts the new group at the top level. For a subgroup the id is copied before the
  // host's dialog opens, so the pointer into the model is not needed afterwards.
  std::uint32_t parent = 0;
  if (aSubGroup) {
    const TGroupItem* selected = GetCurrentGroup();
    if (selected == nullptr)
      return;
    parent = selected->GroupID;
  }
  TGroupItem item;
  if (!fContext.Host->EditGroupItem(item, true))
    return;
  fContext.GroupManager->AddGroup(ReadyCallBack(), parent, item);
}

void TGroupsFrame::EditGroup() {
  const TGroupTreeModel::TNode* node = fModel->Node(vstTree->currentIndex());
  if (node == nullptr || fContext.Host == nullptr || fContext.GroupManager == nullptr)
    return;
  // The host edits a separate item, so a cancelled dialog leaves the tree's node as it was.
  TGroupItem item;
  item.Assign(node->Item);
  if (!fContext.Host->EditGroupItem(item, false))
    return;
  fContext.GroupManager->ModGroup(ReadyCallBack(), item);
  vstTree->viewport()->update();
  fFontViews.Refresh();
}

// Asks first, sends the removal, then takes the node out of the model at once instead of waiting
// for the new list. A virtual group goes to the group manager, a library item to the library
// manager by its library id.
void TGroupsFrame::DeleteGroup() {
  const QModelIndex index = SelectedIndex();
  const TGroupTreeModel::TNode* node = fModel->Node(index);
  if (node == nullptr || fContext.Host == nullptr)
    return;
  const TGroupItem& item = node->Item;
  if (item.ItemType == itNormal) {
    if (!fContext.Host->ConfirmYesNo(
            SnippetFormat(kConfirmDeleteVirtualGroup, {item.Name})) ||
        fContext.GroupManager == nullptr)
      return;
    fContext.GroupManager->DelGroup(ReadyCallBack(), item.GroupID);
  } else {
    if (!fContext.Host->ConfirmYesNo(
            SnippetFormat(kConfirmDeleteFolder, {item.GroupPath})) ||
        fContext.LibraryManager == nullptr)
      return;
    fContext.LibraryManager->RemoveEntry(item.LibPathId, {});
  }
  // The next sibling takes the selection, or else the node above.
  QModelIndex next = index.sibling(index.row() + 1, 0);
  const std::uint32_t nextId = next.isValid() ? next.data(TGroupTreeModel::kGroupIdRole).toUInt() : 0;
  const QModelIndex above = vstTree->indexAbove(index);
  const std::uint32_t aboveId = above.isValid() ? above.data(TGroupTreeModel::kGroupIdRole).toUInt() : 0;
  // Removing the current node makes Qt move to another one by itself; the flag keeps the font view
  // from loading that one in passing. SelectGroup below then makes the real choice, with the flag
  // down again.
  fRebuilding = true;
  fModel->RemoveNode(index);
  fRebuilding = false;
  const std::uint32_t target = nextId != 0 ? nextId : aboveId;
  if (target != 0)
    SelectGroup(target);
  else
    vstTree->selectionModel()->clear();
}

void TGroupsFrame::MoveUpDown(bool aUp) {
  const QModelIndex index = SelectedIndex();
  if (!index.isValid() || fContext.GroupManager == nullptr)
    return;
  // Moves stay among siblings: the node in row 2 moves up by going above row 1. At either end the
  // sibling index is invalid and nothing is sent.
  const QModelIndex other = index.sibling(index.row() + (aUp ? -1 : 1), 0);
  if (!other.isValid())
    return;
  fContext.GroupManager->MoveGroup(ReadyCallBack(), index.data(TGroupTreeModel::kGroupIdRole).toUInt(),
                                   other.data(TGroupTreeModel::kGroupIdRole).toUInt(), aUp ? gmoAbove : gmoBelow);
}

// The host tells where the fonts came from: origin 1 moves them out of the source group, origin 2
// only adds them. With another origin no request is sent.
void TGroupsFrame::Paste() {
  const TGroupItem* selected = GetCurrentGroup();
  if (selected == nullptr || selected->GroupID == 0 || fContext.FontViewHost == nullptr ||
      fContext.GroupManager == nullptr)
    return;
  TCardinalList ids;
  std::uint8_t origin = 0;
  TGroupViewData source;
  fContext.FontViewHost->PasteGetGroupFonts(ids, origin, source);
  if (ids.empty())
    return;
  if (origin == 1)
    fContext.GroupManager->MoveToGroup(ReadyCallBack(), source.GroupId, selected->GroupID, ids,
                                       fFontViews.GroupData().Recursive);
  else if (origin == 2)
    fContext.GroupManager->AddToGroup(ReadyCallBack(), selected->GroupID, ids);
  fFontViews.Refresh();
}

void TGroupsFrame::OpenInExplorer() {
  const TGroupItem* item = GetCurrentGroup();
  if (item == nullptr || !TGroupTreeModel::IsLibraryItem(*item) || fContext.Host == nullptr)
    return;
  std::error_code error;
  // With the error code given, is_directory does not throw. A path that cannot be reached answers
  // false like a missing one, and the user is offered a refresh instead.
  if (!item->GroupPath.empty() && std::filesystem::is_directory(item->GroupPath, error)) {
    fContext.Host->OpenFolder(item->GroupPath);
    return;
  }
  if (fContext.Host->ErrorOkCancel(
          "The folder does not exist and probably needs to be refreshed. Do you want to refresh now?") &&
      fContext.LibraryManager != nullptr)
    fContext.LibraryManager->Refresh(item->LibPathId, {});
}

void TGroupsFrame::SetShowRecursive(bool aOn) {
  // Giving the tree the focus can run eventFilter before the lines below. If the font view shows
  // no group, that clears the selection, so there is no index left to apply and the font view
  // keeps what it shows.
  vstTree->setFocus();
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteBool(kSection, kRecursive, aOn);
  fModel->SetRecursive(aOn);
  QModelIndex index = vstTree->currentIndex();
  if (!index.isValid())
    index = SelectedIndex();
  if (index.isValid())
    ApplyGroup(index);
  vstTree->viewport()->update();
}

// Runs the operation on the selected group, with its sub groups if Show Recursive is on. That is
// expressed by the negated id in 32 bits: group 7 becomes 4294967289.
void TGroupsFrame::PerformSelectedGroupOperation(TFontOperation aOperation) {
  const TGroupItem* item = GetCurrentGroup();
  if (item == nullptr || fContext.FontOperator == nullptr)
    return;
  const bool recursive = Action("acShowRecursive")->isChecked();
  // The number to be verified must cover the same fonts as the operation, so it follows the
  // recursive switch just like the id.
  const std::int32_t count = recursive ? item->RCount : item->Count;
  // The font operator takes a group's sub groups along for a negative id.
  const std::uint32_t id = recursive ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(item->GroupID))
                                     : item->GroupID;
  if (fContext.FontViewHost != nullptr && !fContext.FontViewHost->VerifyFontOperation(count, aOperation))
    return;
  fContext.FontOperator->BeginUpdate(aOperation);
  // BeginUpdate needs its EndUpdate even when adding the group throws; the exception goes on to
  // the caller afterwards.
  try {
    fContext.FontOperator->AddGroupId(id);
  } catch (...) {
    fContext.FontOperator->EndUpdate();
    throw;
  }
  fContext.FontOperator->EndUpdate();
}

// Decides what a font drop on the node does. Nothing can be dropped on the group already shown. A
// copy is allowed on any other node, a move only between two virtual groups or two library
// folders. With a library folder shown, a drop on a virtual group copies, and the same drop with
// Ctrl is refused.
Qt::DropAction TGroupsFrame::FontDropAction(const QModelIndex& aTarget, bool aCtrl) const {
  const TGroupTreeModel::TNode* node = fModel->Node(aTarget);
  if (node == nullptr || node->Item.GroupID == 0)
    return Qt::IgnoreAction;
  const TGroupViewData& shown = fFontViews.GroupData();
  if (fFontViews.ViewStyle() == cvsGroup && shown.GroupId == node->Item.GroupID)
    return Qt::IgnoreAction;
  // A font view that shows something other than a group counts as virtual, so its fonts can be
  // moved to a virtual group with Ctrl.
  const bool sourceVirtual = !(fFontViews.ViewStyle() == cvsGroup && (shown.Networked || shown.KeepInSync));
  const bool targetVirtual = node->Item.ItemType == itNormal;
  const bool copy = true;
  const bool move = sourceVirtual == targetVirtual;
  if (aCtrl)
    return move ? Qt::MoveAction : Qt::IgnoreAction;
  return copy ? Qt::CopyAction : Qt::IgnoreAction;
}

// Checks the action again with FontDropAction, so a caller cannot force a move that the node does
// not allow. The work itself is left to the font view, which gets the ids with a description of
// both ends.
bool TGroupsFrame::DropFonts(const QModelIndex& aTarget, Qt::DropAction aAction, TCardinalList aFontIds) {
  const TGroupTreeModel::TNode* node = fModel->Node(aTarget);
  if (node == nullptr || aFontIds.empty() || aAction == Qt::IgnoreAction ||
      FontDropAction(aTarget, aAction == Qt::MoveAction) != aAction)
    return false;
  TGroupViewData target;
  target.GroupId = node->Item.GroupID;
  target.Recursive = fFontViews.GroupData().Recursive;
  target.KeepInSync = node->Item.ItemType == itLibPath || node->Item.ItemType == itLibSubPath;
  target.Networked = IsNetworkItem(node->Item);
  // If no group is shown, there is no group to take the fonts from, and the source stays at its
  // default values.
  TGroupViewData source = fFontViews.ViewStyle() == cvsGroup ? fFontViews.GroupData() : TGroupViewData{};
  fFontViews.SelectedFontsOp(aAction == Qt::MoveAction ? foMoveFonts : foCopyFonts, aFontIds, source, target);
  return true;
}

// The position is 0 for on the target, 1 for above and 2 for below. An invalid index on either
// side refuses the move, and so does a library sub folder being dragged, since its place follows
// its library root.
bool TGroupsFrame::NodeMoveAllowed(const QModelIndex& aDragged, const QModelIndex& aTarget, int aPosition) const {
  const TGroupTreeModel::TNode* dragged = fModel->Node(aDragged);
  const TGroupTreeModel::TNode* target = fModel->Node(aTarget);
  if (dragged == nullptr || target == nullptr)
    return false;
  if (!(dragged->Item.ItemType == itNormal || IsLibraryRoot(dragged->Item)))
    return false;
  // As soon as a library folder is involved, only reordering at the top level is left: nothing
  // goes into a folder, and a folder does not go into a group.
  if (TGroupTreeModel::IsLibraryItem(dragged->Item) || TGroupTreeModel::IsLibraryItem(target->Item))
    return aPosition != 0 && target->Parent == &fModel->Root();
  // The group is a child of this target already.
  if (aPosition == 0 && target == dragged->Parent)
    return false;
  // Walks from the target up to the root. Meeting the dragged group on the way means it would end
  // up inside itself or one of its own sub groups.
  for (const TGroupTreeModel::TNode* up = target; up != nullptr; up = up->Parent)
    if (up == dragged)
      return false;
  return true;
}

// Sets the actions by the selected node. It has to run after each change of selection, tree or
// order, as the move actions depend on the node's row among its siblings.
void TGroupsFrame::ActionsUpdate() {
  const TGroupItem* item = GetCurrentGroup();
  const bool one = item != nullptr;
  const bool library = one && TGroupTreeModel::IsLibraryItem(*item);
  // Stays enabled without a selection; DeleteGroup returns at once in that case.
  Action("acDeleteGroup")->setEnabled(true);
  Action("acAddSubGroup")->setEnabled(one && !library);
  Action("acEditGroup")->setEnabled(one && !library);
  for (const char* name : {"acInstallGroup", "acLoadGroup", "acUninstallGroup"})
    Action(name)->setEnabled(one);
  Action("acRefresh")->setEnabled(library);
  Action("acRemoveFolder")->setEnabled(one && IsLibraryRoot(*item));
  Action("acOpenInExplorer")->setEnabled(library);
  const QModelIndex index = SelectedIndex();
  // The same kinds of node that flags allows to be dragged.
  const bool movable = one && vstTree->currentIndex().isValid() && (item->ItemType == itNormal || IsLibraryRoot(*item));
  Action("acMoveUp")->setEnabled(movable && index.row() > 0);
  Action("acMoveDown")->setEnabled(movable && index.row() + 1 < fModel->rowCount(index.parent()));
}

// Shows either the entries for groups or those for library folders. With nothing selected the
// group entries are shown. The visibility belongs to the shared action, so it holds until the next
// popup and wherever else the action is used.
void TGroupsFrame::PopupUpdate() {
  ActionsUpdate();
  const TGroupItem* item = GetCurrentGroup();
  const bool library = item != nullptr && TGroupTreeModel::IsLibraryItem(*item);
  for (const char* name : {"acAddSubGroup", "acEditGroup", "acDeleteGroup"})
    Action(name)->setVisible(!library);
  for (const char* name : {"acRemoveFolder", "acRefresh", "acOpenInExplorer"})
    Action(name)->setVisible(library);
  // The toolbar shows the refresh button always.
  Action("acRefresh")->setVisible(true);
}

bool TGroupsFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == vstTree && aEvent->type() == QEvent::FocusIn) {
    // Entering the panel: a group shown goes on with the selected node;
    // any other view clears the selection so that the next click switches.
    if (fFontViews.ViewStyle() == cvsGroup) {
      const QModelIndex index = SelectedIndex();
      if (index.isValid())
        ApplyGroup(index);
    } else {
      // With the signals blocked, neither the font view nor the tree hears of the cleared
      // selection, so the repaint has to be asked for below.
      const QSignalBlocker block(vstTree->selectionModel());
      vstTree->selectionModel()->clear();
      vstTree->viewport()->update();
    }
  }
  // The event is only watched and still goes on to the tree.
  return QWidget::eventFilter(aWatched, aEvent);
}

// Answers a bit set. Paste needs fonts waiting at the font view's host, and delete is offered for
// virtual groups and library roots, not for sub folders.
std::uint8_t TGroupsFrame::SupportedEditActions() const {
  const TGroupItem* item = GetCurrentGroup();
  if (item == nullptr)
    return 0;
  std::uint8_t actions = 0;
  if (item->GroupID != 0 && fContext.FontViewHost != nullptr && fContext.FontViewHost->HasGroupFonts())
    actions |= EditActionBit(fePaste);
  if (item->ItemType == itNormal || IsLibraryRoot(*item))
    actions |= EditActionBit(feDelete);
  return actions;
}

void TGroupsFrame::DoEditAction(std::uint8_t aAction) {
  if (aAction == fePaste)
    Paste();
  else if (aAction == feDelete)
    DeleteGroup();
}

// Writes one line for each node, collapsed ones included, indented by two spaces a level: name, id
// in brackets, image number. A group "Serif" with id 12 and image 129 one level down gives "
// Serif [12] 129".
std::string TGroupsFrame::DumpTree() const {
  std::string text;
  std::function<void(const TGroupTreeModel::TNode&, int)> dump = [&](const TGroupTreeModel::TNode& aNode,
                                                                      int aDepth) {
    for (const auto& child : aNode.Children) {
      text += std::string(static_cast<std::size_t>(aDepth) * 2, ' ') + child->Item.Name + " [" +
              std::to_string(child->Item.GroupID) + "] " + std::to_string(TGroupTreeModel::ImageIndex(child->Item)) +
              "\n";
      dump(*child, aDepth + 1);
    }
  };
  dump(fModel->Root(), 0);
  return text;
}

} // namespace qv::desktop
