/*
 * Shows the named views in a two-section tree and passes the focused one to the font list frame.
 * Lists are asked of the view generator; the answers arrive in ViewListReady, which lets
 * FillSection rebuild one section's nodes. Focus changes run through the tree's currentItemChanged
 * signal into FocusChanged, except while fFilling is set. Deleting and renaming only send a
 * request, so the tree changes when a new list comes back. The editor runs as a separate window
 * whose finished signal leads to EditorClosed. Callbacks registered in the constructor point at
 * the panel, so the destructor withdraws them before the tree goes.
 */
#include "desktop/panels/views.h"

#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/panels/fontviews.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv::desktop {

namespace {


// Caption left, count right-aligned when both fit or the cell reaches
// beyond 150 pixels; the panel draws every node itself.
class TViewsDelegate final : public QStyledItemDelegate {
public:
  TViewsDelegate(const TViewsPanel& aPanel, QObject* aParent) : QStyledItemDelegate(aParent), fPanel(aPanel) {}

  // The style draws background, selection and icon from an option whose text was emptied; caption
  // and count are then painted by hand on top. Left in the option, the caption would be drawn
  // twice.
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QStyleOptionViewItem option = aOption;
    initStyleOption(&option, aIndex);
    const QString caption = option.text;
    option.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr)
      style->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);
    const QRect rect = (style != nullptr ? style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget)
                                         : option.rect)
                           .adjusted(3, 0, -3, 0);
    // The cast is unchecked, so this delegate may only be installed on a QTreeWidget.
    const auto* tree = static_cast<const QTreeWidget*>(widget);
    const QTreeWidgetItem* item = tree != nullptr ? tree->itemFromIndex(aIndex) : nullptr;
    // The count is fetched at paint time and not stored in the item, so a repaint is enough to
    // show a new number.
    const QString count = item != nullptr ? fPanel.CountText(item) : QString();
    const QFontMetrics metrics(option.font);
    aPainter->save();
    aPainter->setPen(option.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    QRect captionRect = rect;
    if (!count.isEmpty()) {
      const int countWidth = metrics.horizontalAdvance(count);
      const int captionWidth = metrics.horizontalAdvance(caption);
      // With a cell from 40 to 139, a caption of 60 and a count of 20, 60 + 20 + 40 + 8 = 128 is
      // below 139, so the count gets 111 to 136 and the caption ends at 110. A caption of 80 gives
      // 148: the count is dropped and the caption keeps the whole cell. Beyond 150 the count stays
      // and the caption is elided instead.
      if (captionWidth + countWidth + rect.left() + 8 < rect.right() || rect.right() > 150) {
        const QRect countRect(rect.right() - countWidth - 8, rect.top(), countWidth + 6, rect.height());
        aPainter->drawText(countRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
        captionRect.setRight(countRect.left() - 1);
      }
    }
    aPainter->drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       metrics.elidedText(caption, Qt::ElideRight, captionRect.width()));
    aPainter->restore();
  }

  // Rows are at least 19 pixels high: a hint of 16 becomes 19, one of 24 stays.
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    size.setHeight(std::max(size.height(), 19));
    return size;
  }

private:
  // Borrowed; it stays valid because the delegate is a child of the tree, which the panel deletes
  // in its own destructor.
  const TViewsPanel& fPanel;
};

} // namespace

TViewsPanel::TViewsPanel(TViewsPanelContext aContext, TFontViewFrame& aFontViews, QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)), fFontViews(aFontViews) {
  setObjectName("ViewsPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbViewsPanel = new QToolBar(this);
  tbViewsPanel->setObjectName("tbViewsPanel");
  tbViewsPanel->setMovable(false);
  layout->addWidget(tbViewsPanel);
  const struct {
    const char* Name;
    const char* Caption;
    const char* Hint;
  } actions[] = {{"acNewuserView", "&New View", "Create a custom view"},
                 {"acRenameView", "&Rename View", "Rename view"},
                 {"acEditView", "&Edit View", "Edit view"},
                 {"acDeleteView", "&Delete View", "Delete view"}};
  // The object name is the key by which Action() finds each action again, so it has to match the
  // strings used in the rest of the class.
  for (const auto& a : actions) {
    auto* action = new QAction(a.Caption, this);
    action->setObjectName(a.Name);
    action->setToolTip(a.Hint);
    action->setStatusTip(a.Hint);
    addAction(action);
  }
  // Creating, renaming and editing views come with the view editor.
  connect(Action("acRenameView"), &QAction::triggered, this, [this] { RenameView(); });
  connect(Action("acNewuserView"), &QAction::triggered, this, [this] { NewView(); });
  connect(Action("acEditView"), &QAction::triggered, this, [this] { EditView(); });
  tbViewsPanel->addAction(Action("acNewuserView"));
  tbViewsPanel->addSeparator();
  tbViewsPanel->addAction(Action("acRenameView"));
  tbViewsPanel->addAction(Action("acEditView"));
  tbViewsPanel->addSeparator();
  tbViewsPanel->addAction(Action("acDeleteView"));
  connect(Action("acDeleteView"), &QAction::triggered, this, [this] { DeleteView(); });

  vdtViews = new QTreeWidget(this);
  vdtViews->setObjectName("vdtViews");
  vdtViews->setHeaderHidden(true);
  vdtViews->setColumnCount(1);
  vdtViews->setRootIsDecorated(true);
  vdtViews->setIndentation(18);
  vdtViews->setSelectionBehavior(QAbstractItemView::SelectRows);
  vdtViews->setItemDelegate(new TViewsDelegate(*this, vdtViews));
  vdtViews->setContextMenuPolicy(Qt::ActionsContextMenu);
  vdtViews->addAction(Action("acNewuserView"));
  vdtViews->addAction(Action("acRenameView"));
  vdtViews->addAction(Action("acEditView"));
  vdtViews->addAction(Action("acDeleteView"));
  vdtViews->installEventFilter(this);
  layout->addWidget(vdtViews, 1);

  // The node shows the translated caption but keeps the untranslated one in kCaptionRole, so code
  // comparing captions does not depend on the language.
  const auto section = [this](const char* aCaption) {
    auto* item = new QTreeWidgetItem(vdtViews);
    item->setText(0, QString::fromStdString(fContext.TranslateViewName ? fContext.TranslateViewName(aCaption)
                                                                       : std::string(aCaption)));
    item->setData(0, kNodeTypeRole, ntSection);
    item->setData(0, kCaptionRole, QString(aCaption));
    return item;
  };
  fSysNode = section("Predefined Views");
  fUsrNode = section("Custom Views");
  // While FillSection rebuilds nodes, a focus change must not switch the font list; the actions
  // are still brought up to date.
  connect(vdtViews, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* aCurrent) {
    if (!fFilling)
      FocusChanged(aCurrent);
    ActionUpdate();
  });
  ActionUpdate();

  // Asked only now that both section nodes exist, since ViewListReady fills them. One callback
  // serves both lists.
  if (fContext.ViewGenerator != nullptr) {
    const auto callBack = TViewGeneratorReadyCallBack::Of<&TViewsPanel::ViewListReady>(this);
    fContext.ViewGenerator->RequestViewList(callBack, tglSystem);
    fContext.ViewGenerator->RequestViewList(callBack, tglUser);
  }
  if (fContext.Statistics != nullptr) {
    fContext.Statistics->AddEventListener(TGlyphwardenStatisticsChanged::Of<&TViewsPanel::StatisticsChanged>(this));
    fFontCountActive = fContext.Statistics->ActiveCount();
    fFontCountLibrary = fContext.Statistics->FontCount();
  }
  // The frame outlives the panel, so the destructor has to clear this handler, which captures the
  // panel.
  fFontViews.OnViewsPanelRefresh = [this] { Refresh(); };
}

TViewsPanel::~TViewsPanel() {
  fFontViews.OnViewsPanelRefresh = nullptr;
  if (fContext.Statistics != nullptr)
    fContext.Statistics->RemoveEventListener(
        TGlyphwardenStatisticsChanged::Of<&TViewsPanel::StatisticsChanged>(this));
  if (fContext.ViewGenerator != nullptr)
    fContext.ViewGenerator->AbortRequests(TViewGeneratorReadyCallBack::Of<&TViewsPanel::ViewListReady>(this));
  // The tree goes first: its items leaving must not reach a panel half gone.
  for (QObject* child : findChildren<QObject*>())
    disconnect(child, nullptr, this, nullptr);
  vdtViews->removeEventFilter(this);
  delete vdtViews;
  vdtViews = nullptr;
}

// Null for an unknown name. Callers use the result unchecked, so they may pass only names from the
// constructor's table.
QAction* TViewsPanel::Action(const char* aName) const { return findChild<QAction*>(aName); }

// Exact, case-sensitive match: "%library%" gives 72, while an unlisted name falls through to 77,
// the index FillSection also uses for saved views.
int TViewsPanel::ViewIconIndex(const std::string& aViewName) {
  static const std::pair<const char*, int> kIcons[] = {{"%active%", 15},  {"%library%", 72}, {"%toprated%", 16},
                                                       {"%unrated%", 18}, {"%untagged%", 73}, {"%usedtoday%", 71}};
  for (const auto& [name, index] : kIcons)
    if (aViewName == name)
      return index;
  return 77;
}

void TViewsPanel::Refresh() {
  if (fContext.ViewGenerator != nullptr)
    fContext.ViewGenerator->RequestViewList(TViewGeneratorReadyCallBack::Of<&TViewsPanel::ViewListReady>(this),
                                            tglUser);
}

void TViewsPanel::ViewListReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
  aAccepted = false;
  // A failed list leaves the section as it is.
  if (aParms.Failed()) {
    // Otherwise the flag of a failed delete would survive, and the next list to arrive would move
    // the focus for no reason.
    fDeletingView = false;
    return;
  }
  // The first parameter tells which list this is; answers to deleting and renaming come through
  // here too.
  switch (static_cast<TViewGeneratorList>(aParms.Params().BParams[0])) {
    case tglSystem:
      FillSection(fSysNode, ntSysView, aParms.StaticSet());
      // A focus the user already has elsewhere is kept. If it was on a built-in view, FillSection
      // has just cleared it, so the first view takes over.
      if (vdtViews->currentItem() == nullptr)
        FocusFirstSysView();
      break;
    case tglDynamic: break;
    case tglUser: FillSection(fUsrNode, ntUserView, aParms.StaticSet()); break;
  }
}

void TViewsPanel::FillSection(QTreeWidgetItem* aSection, TViewPanelNodeType aType, TVirtualResultSet& aRows) {
  // The focus leaves a node that goes without showing anything.
  fFilling = true;
  vdtViews->setUpdatesEnabled(false);
  // Left to itself, the tree would move the current item to a neighbour as the nodes go. Clearing
  // it leaves no current item, which is what ViewListReady tests for.
  const bool focusGoes = vdtViews->currentItem() != nullptr && vdtViews->currentItem()->parent() == aSection;
  if (focusGoes)
    vdtViews->setCurrentItem(nullptr);
  // takeChildren hands over ownership, so the old nodes are deleted here; item pointers into this
  // section are invalid from now on.
  qDeleteAll(aSection->takeChildren());
  for (int r = 0; r < aRows.NumRows(); ++r) {
    TDBRow* row = aRows.Row(r);
    // Both name and caption are needed; a row without them gets no node.
    if (row == nullptr || row->FieldCount() < 2)
      continue;
    const std::string viewName = row->FieldByIndex(0)->AsWideString();
    const std::string caption = row->FieldByIndex(1)->AsWideString();
    auto* item = new QTreeWidgetItem(aSection);
    item->setData(0, kNodeTypeRole, aType);
    item->setData(0, kCaptionRole, QString::fromStdString(caption));
    // The view name identifies the view in requests and to the font list; the caption is what the
    // user knows it by.
    item->setData(0, kData1Role, QString::fromStdString(viewName));
    item->setText(0, QString::fromStdString(fContext.TranslateViewName ? fContext.TranslateViewName(caption) : caption));
    if (fContext.Icon16)
      item->setIcon(0, fContext.Icon16(aType == ntSysView ? ViewIconIndex(viewName) : 77));
  }
  aSection->setExpanded(true);
  vdtViews->setUpdatesEnabled(true);
  // Has to be reset before the focus moves below, or the signal handler would swallow the change
  // and the font list would keep the deleted view.
  fFilling = false;
  if (fDeletingView) {
    fDeletingView = false;
    FocusFirstSysView();
  }
  ActionUpdate();
}

void TViewsPanel::FocusFirstSysView() {
  if (fSysNode->childCount() == 0)
    return;
  QTreeWidgetItem* first = fSysNode->child(0);
  vdtViews->clearSelection();
  // The tree emits currentItemChanged only on a real change, so a node that is already current has
  // to be shown by a direct call.
  if (vdtViews->currentItem() == first)
    FocusChanged(first);
  else
    vdtViews->setCurrentItem(first);
  first->setSelected(true);
}

// Section headers and an empty focus leave the font list on the view it had.
void TViewsPanel::FocusChanged(QTreeWidgetItem* aItem) {
  if (aItem == nullptr)
    return;
  const int type = aItem->data(0, kNodeTypeRole).toInt();
  if (type != ntSysView && type != ntUserView)
    return;
  fFontViews.SetNamedView(aItem->data(0, kCaptionRole).toString().toStdString(),
                          aItem->data(0, kData1Role).toString().toStdString(), false);
}

void TViewsPanel::DeleteView() {
  QTreeWidgetItem* item = vdtViews->currentItem();
  if (item == nullptr || item->data(0, kNodeTypeRole).toInt() != ntUserView || fContext.ViewGenerator == nullptr)
    return;
  if (fContext.ConfirmDelete && !fContext.ConfirmDelete())
    return;
  // Set before the request, so the flag is in place whenever the answer reaches FillSection, which
  // then focuses the first built-in view.
  fDeletingView = true;
  fContext.ViewGenerator->DeleteView(TViewGeneratorReadyCallBack::Of<&TViewsPanel::ViewListReady>(this),
                                     item->data(0, kData1Role).toString().toStdString());
}

// Without a current item, or on a section or built-in view, the three actions on saved views go
// off; creating a view stays available.
void TViewsPanel::ActionUpdate() {
  const QTreeWidgetItem* item = vdtViews->currentItem();
  const bool userView = item != nullptr && item->data(0, kNodeTypeRole).toInt() == ntUserView;
  Action("acDeleteView")->setEnabled(userView);
  Action("acEditView")->setEnabled(userView);
  Action("acRenameView")->setEnabled(userView && fContext.AskRename != nullptr);
}

// The view being renamed is skipped, so "serif" may become "Serif", while " SERIF " is refused if
// another view is called "Serif". An empty name is not refused here; RenameView drops it.
std::string TViewsPanel::RenameRefusal(const QTreeWidgetItem* aItem, const std::string& aName) const {
  const QString name = QString::fromStdString(aName).trimmed();
  for (int i = 0; i < fUsrNode->childCount(); ++i) {
    const QTreeWidgetItem* other = fUsrNode->child(i);
    if (other != aItem &&
        other->data(0, kCaptionRole).toString().trimmed().compare(name, Qt::CaseInsensitive) == 0)
      return "\"" + aName + "\" already exists, please choose a different name.";
  }
  return {};
}

void TViewsPanel::RenameView() {
  QTreeWidgetItem* item = vdtViews->currentItem();
  if (item == nullptr || item->data(0, kNodeTypeRole).toInt() != ntUserView || fContext.ViewGenerator == nullptr ||
      !fContext.AskRename)
    return;
  const std::string caption = item->data(0, kCaptionRole).toString().toStdString();
  std::string typed;
  if (!fContext.AskRename(caption, [this, item](const std::string& aName) { return RenameRefusal(item, aName); },
                          typed))
    return;
  const std::string newName = QString::fromStdString(typed).trimmed().toStdString();
  // The same name: nothing to wait for.
  if (newName.empty() || newName == caption)
    return;
  // The generator gets the old caption here, not the view name that DeleteView sends.
  fContext.ViewGenerator->RenameView(TViewGeneratorReadyCallBack::Of<&TViewsPanel::ViewListReady>(this), caption,
                                     newName);
}

// Null while an editor is open, so there is one at a time. The new editor is a child of the panel.
TViewEditorForm* TViewsPanel::OpenEditor() {
  if (fEditor != nullptr)
    return nullptr;
  // The closed editor goes first: the client drops pending requests by
  // their handler's code, which every editor shares.
  delete fClosedEditor;
  fEditor = new TViewEditorForm(fContext.ViewGenerator, &fFontViews, fContext.AskEditor, this);
  fEditor->setWindowModality(Qt::WindowModal);
  return fEditor;
}

void TViewsPanel::NewView() {
  TViewEditorForm* editor = OpenEditor();
  if (editor == nullptr)
    return;
  // The section header is no view, so the font list stays as it is while the three actions on
  // saved views are disabled.
  vdtViews->setCurrentItem(fUsrNode);
  connect(editor, &QDialog::finished, this, [this] { EditorClosed(true); });
  editor->show();
}

void TViewsPanel::EditView() {
  QTreeWidgetItem* item = vdtViews->currentItem();
  if (item == nullptr || item->data(0, kNodeTypeRole).toInt() != ntUserView || fContext.ViewGenerator == nullptr)
    return;
  TViewEditorForm* editor = OpenEditor();
  if (editor == nullptr)
    return;
  // The wait state comes before the request, so it cannot override what SourceReady does when the
  // source arrives. That answer goes straight to the editor, not through the panel.
  editor->SetWaitState(true);
  fContext.ViewGenerator->RequestViewSource(TViewGeneratorReadyCallBack::Of<&TViewEditorForm::SourceReady>(editor),
                                            item->data(0, kData1Role).toString().toStdString());
  connect(editor, &QDialog::finished, this, [this] { EditorClosed(false); });
  editor->show();
}

void TViewsPanel::EditorClosed(bool aNew) {
  // Read first, because the editor is given up below.
  const std::string saved = fEditor != nullptr ? fEditor->EditingView() : std::string();
  // The editor aborts its pending source request as it goes.
  if (fEditor != nullptr) {
    fClosedEditor = fEditor;
    // This runs inside the editor's own finished signal, so deleting it at once would destroy the
    // sender. fClosedEditor remembers it for OpenEditor, and turns null by itself once the
    // deferred delete has happened.
    fEditor->deleteLater();
  }
  fEditor = nullptr;
  if (!aNew)
    return;
  // Nothing was saved: the focused node's view, if it is one, is shown again.
  if (saved.empty()) {
    FocusChanged(vdtViews->currentItem());
    return;
  }
  // Looks for the saved caption exactly, letter case included. If the list does not hold it yet,
  // the focus stays where it is.
  for (int i = 0; i < fUsrNode->childCount(); ++i)
    if (fUsrNode->child(i)->data(0, kCaptionRole).toString().toStdString() == saved) {
      vdtViews->clearSelection();
      vdtViews->setCurrentItem(fUsrNode->child(i));
      fUsrNode->child(i)->setSelected(true);
      break;
    }
}

// The type test comes first, so a saved view never gets a count, even if named "%active%". A count
// of zero gives "0", which is drawn.
QString TViewsPanel::CountText(const QTreeWidgetItem* aItem) const {
  if (aItem->data(0, kNodeTypeRole).toInt() != ntSysView)
    return {};
  const QString name = aItem->data(0, kData1Role).toString();
  if (name == "%active%")
    return QString::number(fFontCountActive);
  if (name == "%library%")
    return QString::number(fFontCountLibrary);
  return {};
}

// Runs only as a listener registered when Statistics is set, hence no null test. No item changes,
// so the viewport is repainted to make the delegate ask again.
void TViewsPanel::StatisticsChanged(TObjectEx*) {
  fFontCountActive = fContext.Statistics->ActiveCount();
  fFontCountLibrary = fContext.Statistics->FontCount();
  vdtViews->viewport()->update();
}

// Covers focus landing on the panel itself; focus going to the tree is seen by eventFilter.
void TViewsPanel::focusInEvent(QFocusEvent* aEvent) {
  QWidget::focusInEvent(aEvent);
  FocusChanged(vdtViews->currentItem());
}

bool TViewsPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Entering the panel shows the focused view again.
  if (aWatched == vdtViews && aEvent->type() == QEvent::FocusIn)
    FocusChanged(vdtViews->currentItem());
  // The event is only observed: the base class lets it go on to the tree.
  return QWidget::eventFilter(aWatched, aEvent);
}

} // namespace qv::desktop
