#pragma once
// The views panel: the built-in views under "Predefined Views" and the
// user's saved views under "Custom Views". Focusing a view shows it in the
// font list panel; the first built-in view is shown as soon as the built-in
// list arrives and nothing is focused, which is how the font list gets its
// first view. The active and library font counts stand beside "%active%"
// and "%library%".
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/panels/vieweditor.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QIcon;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::desktop {

class TFontViewFrame;
class TGlyphwardenStatistics;

enum TViewPanelNodeType { ntUnknown, ntSection, ntSysView, ntUserView, ntDynView, ntDynViewEntry };

struct TViewsPanelContext {
  TGlyphwardenViewGenerator* ViewGenerator = nullptr;
  TGlyphwardenStatistics* Statistics = nullptr;
  // The program's translation of the views' names; the name itself when
  // not given.
  std::function<std::string(const std::string&)> TranslateViewName;
  // Asks the user before a saved view is deleted; yes when not given.
  std::function<bool()> ConfirmDelete;
  // The program's shared 16-pixel icons by index; no icons when not given.
  std::function<QIcon(int)> Icon16;
  // The view editor's questions; the program's message box when not given.
  TViewEditorAsk AskEditor;
  // The rename dialog on a saved view's caption: aCheck gives the refusal
  // text for a name (empty when the name may be taken); true with the new
  // name on OK. Renaming stays off without it.
  std::function<bool(const std::string& aCaption, const std::function<std::string(const std::string&)>& aCheck,
                     std::string& aNewName)>
      AskRename;
};

class TViewsPanel : public QWidget {
public:
  // Item data roles of the tree's nodes.
  static constexpr int kNodeTypeRole = Qt::UserRole + 1;
  static constexpr int kCaptionRole = Qt::UserRole + 2;
  static constexpr int kData1Role = Qt::UserRole + 3;

  // The shared icon of a built-in view, by its view name.
  static int ViewIconIndex(const std::string& aViewName);

  // aFontViews is borrowed and outlives the panel.
  TViewsPanel(TViewsPanelContext aContext, TFontViewFrame& aFontViews, QWidget* aParent = nullptr);
  ~TViewsPanel() override;

  // Asks for the user views again.
  void Refresh();
  // Deletes the focused saved view after the user confirmed.
  void DeleteView();
  // Renames the focused saved view through the rename dialog. The same
  // name (blanks around it aside) sends nothing; a change of letter case is
  // sent.
  void RenameView();
  // Why a saved view may not be renamed to aName: another saved view has
  // that name (blanks around it and letter case aside). Empty when it may.
  std::string RenameRefusal(const QTreeWidgetItem* aItem, const std::string& aName) const;
  // Opens the view editor (window-modal) for a new view, or on the focused
  // saved view's source.
  void NewView();
  void EditView();
  // The open view editor, if any.
  TViewEditorForm* Editor() const { return fEditor; }

  QTreeWidget* Tree() const { return vdtViews; }
  QTreeWidgetItem* SysNode() const { return fSysNode; }
  QTreeWidgetItem* UsrNode() const { return fUsrNode; }
  QAction* Action(const char* aName) const;
  std::int32_t FontCountActive() const { return fFontCountActive; }
  std::int32_t FontCountLibrary() const { return fFontCountLibrary; }
  // The count beside a node; empty for most.
  QString CountText(const QTreeWidgetItem* aItem) const;

protected:
  void focusInEvent(QFocusEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  void ViewListReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted);
  void FillSection(QTreeWidgetItem* aSection, TViewPanelNodeType aType, TVirtualResultSet& aRows);
  void FocusFirstSysView();
  void FocusChanged(QTreeWidgetItem* aItem);
  void StatisticsChanged(TObjectEx* aSender);
  void ActionUpdate();
  TViewEditorForm* OpenEditor();
  void EditorClosed(bool aNew);

  TViewsPanelContext fContext;
  TFontViewFrame& fFontViews;
  QToolBar* tbViewsPanel = nullptr;
  QTreeWidget* vdtViews = nullptr;
  QTreeWidgetItem* fSysNode = nullptr;
  QTreeWidgetItem* fUsrNode = nullptr;
  TViewEditorForm* fEditor = nullptr;
  QPointer<TViewEditorForm> fClosedEditor;
  bool fDeletingView = false;
  bool fFilling = false;
  std::int32_t fFontCountActive = 0;
  std::int32_t fFontCountLibrary = 0;
};

} // namespace qv::desktop
