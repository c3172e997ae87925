#pragma once
// The groups panel: the catalogue's virtual groups and the library folders
// with their sub folders as one tree, each with its font count. Choosing a
// node makes the font list show that group. The service owns the groups:
// every change goes to the group manager client, whose every reply carries
// the whole group list, from which the tree is rebuilt keeping the expanded
// nodes, the selected group and the scroll position.
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/panels/fontidsmime.h"
#include "foundation/lists/cardinallist.h"
#include "protocol/tanglewood/fontoperator.h"
#include "protocol/tanglewood/groupmanager.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QIcon;
class QMenu;
class QMimeData;
class QToolBar;
class QTreeView;

namespace qv::desktop {

class IFontViewHost;
class TFontViewFrame;
class TGlyphwardenChangeNotifier;
class TGlyphwardenFontOperator;
class TGlyphwardenLibraryManager;
class TGlyphwardenSettings;

// What the panel needs of the program beyond the font list's host.
class IGroupsHost {
public:
  // The group dialog on aItem (new or edit); false when cancelled.
  virtual bool EditGroupItem(TGroupItem& aItem, bool aNew) = 0;
  // A yes/no confirmation; true for yes.
  virtual bool ConfirmYesNo(const std::string& aText) = 0;
  // An error with OK and Cancel; true for OK.
  virtual bool ErrorOkCancel(const std::string& aText) = 0;
  // Opens a folder in the desktop's file manager.
  virtual void OpenFolder(const std::string& aPath) = 0;
  // The shared "add folder" command.
  virtual void AddFolder() = 0;

protected:
  ~IGroupsHost() = default;
};

struct TGroupsFrameContext {
  TGlyphwardenGroupManager* GroupManager = nullptr;
  TGlyphwardenLibraryManager* LibraryManager = nullptr;
  TGlyphwardenFontOperator* FontOperator = nullptr;
  TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  TGlyphwardenSettings* Settings = nullptr;
  // Also borrowed: the font list's host (bulk-operation guard, group
  // clipboard) and the panel's own.
  IFontViewHost* FontViewHost = nullptr;
  IGroupsHost* Host = nullptr;
  // The program's shared 16-pixel icons by index; none when not given.
  std::function<QIcon(int)> Icon16;
};

// The tree's model: one node per group, each owning its record.
class TGroupTreeModel : public QAbstractItemModel {
public:
  static constexpr int kGroupIdRole = Qt::UserRole + 1;
  static constexpr int kImageRole = Qt::UserRole + 2;
  static constexpr int kCountRole = Qt::UserRole + 3;

  struct TNode {
    TGroupItem Item;
    TNode* Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;
    bool Expanded = false;
  };

  explicit TGroupTreeModel(QObject* aParent = nullptr);
  ~TGroupTreeModel() override;

  // Rebuilds the tree from a group list; the nodes of aExpanded come back
  // expanded.
  void Rebuild(const TResultRows& aRows, const TCardinalList& aExpanded);
  void SetRecursive(bool aRecursive);
  bool Recursive() const { return fRecursive; }
  void SetIcons(std::function<QIcon(int)> aIcon16) { fIcon16 = std::move(aIcon16); }

  TNode* Node(const QModelIndex& aIndex) const;
  QModelIndex IndexOf(const TNode* aNode) const;
  QModelIndex FindGroup(std::uint32_t aGroupId) const;
  const TNode& Root() const { return fRoot; }
  // Removes a node at once (after a delete was sent).
  void RemoveNode(const QModelIndex& aIndex);
  // The shared image of a node: 124 + icon index for virtual groups (-1
  // beyond the group icons), the folder image for library items.
  static int ImageIndex(const TGroupItem& aItem);
  static bool IsLibraryItem(const TGroupItem& aItem) { return aItem.ItemType != itNormal; }

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
  QModelIndex parent(const QModelIndex& aChild) const override;
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& aIndexes) const override;
  bool canDropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int aColumn,
                       const QModelIndex& aParent) const override;
  bool dropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int aColumn,
                    const QModelIndex& aParent) override;

  // The panel's decisions on drops, set by the panel.
  std::function<bool(const QMimeData*, Qt::DropAction, int, const QModelIndex&)> CanDrop;
  std::function<bool(const QMimeData*, Qt::DropAction, int, const QModelIndex&)> Drop;

private:
  TNode fRoot;
  bool fRecursive = true;
  std::function<QIcon(int)> fIcon16;
};

class TGroupsFrame : public QWidget {
public:
  static constexpr const char* kSection = "groups";
  static constexpr const char* kRecursive = "recursive";
  static constexpr const char* kGroupNodeMimeType = "application/x-glyphwarden-groupnode";

  // aFontViews is borrowed and outlives the panel.
  TGroupsFrame(TGroupsFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent = nullptr);
  ~TGroupsFrame() override;

  // Reads the setting and asks for the group list.
  void Loaded();

  const TGroupItem* GetCurrentGroup() const;
  void RequestReady(TGlyphwardenGroupManagerReadyParms& aParms, bool& aAccepted);
  void PerformSelectedGroupOperation(TFontOperation aOperation);

  // The commands behind the actions.
  void AddGroup(bool aSubGroup);
  void EditGroup();
  void DeleteGroup();
  void MoveUpDown(bool aUp);
  void Paste();
  void OpenInExplorer();
  void SetShowRecursive(bool aOn);
  // Makes aGroupId the selected and focused node.
  bool SelectGroup(std::uint32_t aGroupId);

  // The drop effect fonts from the font list get on a node: MoveAction
  // with aCtrl when a move is allowed, CopyAction without it when a copy
  // is, IgnoreAction otherwise.
  Qt::DropAction FontDropAction(const QModelIndex& aTarget, bool aCtrl) const;
  // Copies or moves the font list's selected fonts into the target.
  bool DropFonts(const QModelIndex& aTarget, Qt::DropAction aAction, TCardinalList aFontIds);
  // Whether a dragged node may go onto (aPosition 0), above (1) or below
  // (2) the target.
  bool NodeMoveAllowed(const QModelIndex& aDragged, const QModelIndex& aTarget, int aPosition) const;

  // The shared edit commands the tree offers now (Paste with group fonts
  // on the clipboard and a group selected; Delete for a virtual group or a
  // library folder), as the font list's EditActionBit bits.
  std::uint8_t SupportedEditActions() const;
  void DoEditAction(std::uint8_t aAction);

  // Every node as indented text: "name [id]" per line, two blanks a level.
  std::string DumpTree() const;

  QTreeView* Tree() const { return vstTree; }
  TGroupTreeModel& Model() const { return *fModel; }
  QAction* Action(const char* aName) const;
  QMenu* Popup() const { return pmActions; }
  // The popup's and the actions' states.
  void ActionsUpdate();
  void PopupUpdate();

protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  TGroupManagerReadyCallBack ReadyCallBack();
  void ProcessRequest(const TResultRows& aRows);
  void FocusChanged(const QModelIndex& aIndex);
  void ApplyGroup(const QModelIndex& aIndex);
  void GroupChanged(std::uint32_t aSource, std::uint32_t aDestination);
  void SettingsChanged();
  QModelIndex SelectedIndex() const;
  QAction* NewAction(const char* aName, const char* aCaption, const char* aHint, int aImage);

  TGroupsFrameContext fContext;
  TFontViewFrame& fFontViews;
  std::unique_ptr<TGroupTreeModel> fModel;
  TCardinalList fUpdateExpanded;
  std::uint32_t fSelectedGroup = 0;
  bool fRebuilding = false;
  QToolBar* tbGroupsFrame = nullptr;
  QTreeView* vstTree = nullptr;
  QMenu* pmActions = nullptr;
};

} // namespace qv::desktop
