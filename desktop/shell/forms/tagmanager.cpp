/*
 * Lists the tags with their counts and lets the user add, rename, delete, merge and sort them. The
 * list sits in fView, which fModel presents to the tree. A command that changes tags shows the
 * busy bar and sends a request to the tag manager; the list is not edited here. The manager's
 * change notice arrives in TagListChanged, which reloads the list and ends the busy state. The bar
 * is itself the busy flag. As a reload resets the model, selected tags are carried across by id in
 * fSelectedIds.
 */
#include "desktop/shell/forms/tagmanager.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/panels/renametag.h"
#include "desktop/panels/tagtree.h"
#include "desktop/shell/forms/addtag.h"
#include "foundation/rtl/sysutils.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::forms {

using desktop::TTagListEntry;

// The tag manager and the settings are not owned, and the destructor uses both, so they must
// outlive the form. aSettings may be null; placement and sorting are then neither read nor stored.
TTagManagerForm::TTagManagerForm(desktop::TGlyphwardenTagManager& aTagManager,
                                 desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner)
    : TQVBaseForm(aOwner), fTagManager(aTagManager), fSettings(aSettings),
      fView(std::make_unique<desktop::TTagList>()) {
  setObjectName("TagManagerForm");
  setWindowTitle("Tag Manager");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setMinimumSize(240, 200);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbTagsPanel = new QToolBar(this);
  tbTagsPanel->setObjectName("tbTagsPanel");
  tbTagsPanel->setMovable(false);
  tbTagsPanel->setIconSize(QSize(16, 16));
  layout->addWidget(tbTagsPanel);

  NewAction("acNewTag", "&New Tag", "Ctrl+N");
  NewAction("acRename", "&Rename", "F2");
  NewAction("acDelete", "Delete", "Del");
  NewAction("acDeleteUnused", "Delete &Unused", "");
  NewAction("acMerge", "&Merge Tags", "Ctrl+M");
  NewAction("acReverseSort", "Reverse Sorting", "")->setToolTip("Reverse sort direction");
  NewAction("acSortName", "&Name", "")->setCheckable(true);
  NewAction("acSortCount", "&Count", "")->setCheckable(true);
  tbTagsPanel->addAction(Action("acNewTag"));
  tbTagsPanel->addAction(Action("acRename"));
  tbTagsPanel->addAction(Action("acDelete"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acDeleteUnused"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acMerge"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acReverseSort"));
  auto* sortMenu = new QMenu(this);
  sortMenu->addAction(Action("acSortName"));
  sortMenu->addAction(Action("acSortCount"));
  // The tool bar makes the button for the action, so it is looked up afterwards. Clicking the
  // button reverses the order, while its arrow opens the choice of column.
  if (auto* button = qobject_cast<QToolButton*>(tbTagsPanel->widgetForAction(Action("acReverseSort")))) {
    button->setMenu(sortMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }

  vstTree = new desktop::TTagTreeView(this);
  vstTree->setObjectName("vstTree");
  vstTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstTree->setFrameShape(QFrame::NoFrame);
  fModel = new desktop::TTagListModel(*fView, vstTree);
  // A count of 0 is shown as "0". A negative count, or an entry in another state than tsNormal,
  // leaves the cell blank.
  fModel->CountText = [](const TTagListEntry& aEntry) {
    return aEntry.Count >= 0 && aEntry.State == desktop::tsNormal ? QString::number(aEntry.Count) : QString();
  };
  vstTree->setModel(fModel);
  auto* popup = new QMenu(vstTree);
  popup->addAction(Action("acNewTag"));
  popup->addAction(Action("acRename"));
  popup->addSeparator();
  popup->addAction(Action("acMerge"));
  popup->addSeparator();
  popup->addAction(Action("acDelete"));
  popup->addAction(Action("acDeleteUnused"));
  vstTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstTree, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& aAt) { popup->popup(vstTree->viewport()->mapToGlobal(aAt)); });
  // A double click counts as Rename only while that action is enabled, which means one tag
  // selected and no request pending.
  connect(vstTree, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action("acRename")->isEnabled())
      Action("acRename")->trigger();
  });
  // Has to follow setModel(), which gives the view a new selection model; a connection made
  // earlier would be to the old one.
  connect(vstTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ActionsUpdate(); });
  layout->addWidget(vstTree, 1);

  pbLoading = new QProgressBar(vstTree);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);
  // Hidden explicitly, because a child that is not would appear along with the window, and Busy()
  // would then report a request that was never sent.
  pbLoading->hide();

  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(8, 6, 8, 6);
  auto* help = new QPushButton("&Help", this);
  help->setEnabled(false);
  auto* close = new QPushButton("&Close", this);
  close->setObjectName("btnClose");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(help);
  bottom->addStretch(1);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  layout->addWidget(StatusBar1);

  connect(Action("acNewTag"), &QAction::triggered, this, [this] { NewTag(); });
  connect(Action("acRename"), &QAction::triggered, this, [this] { Rename(); });
  connect(Action("acDelete"), &QAction::triggered, this, [this] { Delete(); });
  connect(Action("acDeleteUnused"), &QAction::triggered, this, [this] { DeleteUnused(); });
  connect(Action("acMerge"), &QAction::triggered, this, [this] { Merge(); });
  connect(Action("acSortName"), &QAction::triggered, this, [this] { Sort(1); });
  connect(Action("acSortCount"), &QAction::triggered, this, [this] { Sort(2); });
  connect(Action("acReverseSort"), &QAction::triggered, this, [this] { Sort(-1); });

  // The dialogs are reached through replaceable functions, so the commands do not depend on a
  // particular form. False means cancelled, and aName is then left unchanged. Names are checked by
  // the tag manager while the dialog is open.
  AskNewName = [this](std::string& aName) {
    TAddTagForm form(this);
    form.Initialize();
    form.fIsValidNameCheck = [this](const std::string& aText) { return NameCheck(aText); };
    if (form.exec() != QDialog::Accepted)
      return false;
    aName = form.TagName();
    return true;
  };
  // Works like AskNewName, but starts from the old name. aNew is written only when the dialog is
  // accepted.
  AskRename = [this](const std::string& aOld, std::string& aNew) {
    desktop::TRenameTagForm form(this);
    form.Initialize(aOld, "Tag");
    form.IsValidNameCheck = [this](const std::string& aText) { return NameCheck(aText); };
    if (form.exec() != QDialog::Accepted)
      return false;
    aNew = form.NewName();
    return true;
  };
  Confirm = [this](const std::string& aQuestion) {
    return QMessageBox::question(this, windowTitle(), QString::fromStdString(aQuestion),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  fTagManager.AddChangeNotifier(
      desktop::TTagManagerChangedEventHandler::Of<&TTagManagerForm::TagListChanged>(this));
  // FormCreate: the stored placement and sorting, the list.
  resize(244, 291);
  // Placement and sorting are read before Reload, whose Refresh sorts by them. Without stored
  // values the list starts on column 2, the count, in descending order.
  if (fSettings != nullptr) {
    if (!desktop::TLayoutManager::RestoreFormPlacement(*fSettings, "forms", "tagmanager", this, false))
      CenterOnScreen();
    fSortColumn = fSettings->ReadInteger(kSection, "sortcolumn", 2);
    fSortDirection = fSettings->ReadBool(kSection, "sortasc", false) ? desktop::sdAscending : desktop::sdDescending;
  } else {
    CenterOnScreen();
  }
  Reload();
  AfterConstruction();
}

// The notifier is removed first, so that no notice can reach a form that is being destroyed. The
// tree and the other child widgets still exist at this point.
TTagManagerForm::~TTagManagerForm() {
  fTagManager.RemoveChangeNotifier(
      desktop::TTagManagerChangedEventHandler::Of<&TTagManagerForm::TagListChanged>(this));
  StoreSettings();
}

// The object name is the key by which Action finds the action later. An empty shortcut string
// means none. The shortcut works while the focus is in the form or one of its children, which
// needs the action to be added to the form, not just to the tool bar.
QAction* TTagManagerForm::NewAction(const char* aName, const char* aCaption, const char* aShortCut) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  if (*aShortCut != '\0') {
    action->setShortcut(QKeySequence(QString::fromLatin1(aShortCut)));
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  addAction(action);
  return action;
}

// Gives null for a name that was not passed to NewAction. Callers use the result directly, so the
// names have to match exactly.
QAction* TTagManagerForm::Action(const char* aName) const { return findChild<QAction*>(aName); }

// A negative id means no preselection; 0 is taken as a real id. The id replaces any that were
// waiting, and Refresh selects it, so the list must already be loaded, which the constructor sees
// to.
void TTagManagerForm::Initialize(std::int32_t aPreselect) {
  if (aPreselect < 0)
    return;
  fSelectedIds.clear();
  fSelectedIds.Add(static_cast<std::uint32_t>(aPreselect));
  Refresh();
}

// Tests isHidden() and not isVisible(), because the bar also counts as not visible while the
// window itself is not shown, even with a request pending.
bool TTagManagerForm::Busy() const { return !pbLoading->isHidden(); }

// Any change notice ends the busy state, not just the answer to this window's own request. Refresh
// updates the actions while the bar is still showing, so they come out disabled; they have to be
// updated again once the bar is hidden.
void TTagManagerForm::TagListChanged(desktop::TGlyphwardenTagManager*) {
  Reload();
  pbLoading->hide();
  ActionsUpdate();
}

// The selected ids are read before the list is refilled, since they come from the tree's present
// rows. They are added to ids that may already be waiting, without duplicates. The model reads the
// same fView that is refilled here, so Refresh must follow directly.
void TTagManagerForm::Reload() {
  const TCardinalList selected = vstTree->SelectedTagIds();
  for (std::uint32_t id : selected)
    fSelectedIds.AddUnique(id);
  fTagManager.GetTagListFull(*fView);
  Refresh();
}

QString TTagManagerForm::StatusText() const {
  const auto count = static_cast<int>(fView->Count());
  return QString("%1 %2").arg(count).arg(count == 1 ? "Tag" : "Tags");
}

// The order counts: sort the list, reset the model so that the tree reads it anew, then select,
// because a model reset drops the selection. The ids are used once and cleared, or a later refresh
// would bring back an old selection.
void TTagManagerForm::Refresh() {
  fView->Resort(fSortColumn, fSortDirection);
  fModel->Reset();
  StatusBar1->showMessage(StatusText());
  vstTree->SelectTagIds(fSelectedIds);
  fSelectedIds.clear();
  vstTree->viewport()->update();
  ActionsUpdate();
}

// Call it before sending a request. If the notice came during the call and the bar were shown
// after it, nothing would hide the bar again.
void TTagManagerForm::ShowBusy() {
  pbLoading->move((vstTree->width() - pbLoading->width()) / 2, (vstTree->height() - pbLoading->height()) / 2);
  pbLoading->show();
  ActionsUpdate();
}

void TTagManagerForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  pbLoading->move((vstTree->width() - pbLoading->width()) / 2, (vstTree->height() - pbLoading->height()) / 2);
}

// Rename needs one selected tag, Delete at least one and Merge exactly two. Sorting stays
// available while a request is pending, since it only rearranges the list already held here.
void TTagManagerForm::ActionsUpdate() {
  const bool idle = !Busy();
  const int selected = static_cast<int>(vstTree->SelectedRows().size());
  Action("acNewTag")->setEnabled(idle);
  Action("acRename")->setEnabled(idle && selected == 1);
  Action("acDelete")->setEnabled(idle && selected >= 1);
  Action("acDeleteUnused")->setEnabled(idle && fView->Count() > 0);
  Action("acMerge")->setEnabled(idle && selected == 2);
  // Clicking a checkable action flips its mark by itself, so the marks are set from fSortColumn
  // each time. Choosing the current column again thus leaves it checked.
  Action("acSortName")->setChecked(fSortColumn == 1);
  Action("acSortCount")->setChecked(fSortColumn == 2);
}

// The two sort values are written as one update. The placement follows after EndUpdate, under the
// same names the constructor restores it from.
void TTagManagerForm::StoreSettings() {
  if (fSettings == nullptr)
    return;
  fSettings->BeginUpdate();
  fSettings->WriteInteger(kSection, "sortcolumn", fSortColumn);
  fSettings->WriteBool(kSection, "sortasc", fSortDirection == desktop::sdAscending);
  fSettings->EndUpdate();
  desktop::TLayoutManager::StoreFormPlacement(*fSettings, "forms", "tagmanager", this);
}

// A negative column or the current one reverses the direction; another column starts ascending.
// From column 2 descending, Sort(1) gives column 1 ascending, a second Sort(1) makes it descending
// and Sort(-1) ascending again. The selection is saved first because Refresh resets the model.
void TTagManagerForm::Sort(int aColumn) {
  fSelectedIds = vstTree->SelectedTagIds();
  if (aColumn < 0 || aColumn == fSortColumn) {
    fSortDirection = fSortDirection == desktop::sdAscending ? desktop::sdDescending : desktop::sdAscending;
  } else {
    fSortColumn = aColumn;
    fSortDirection = desktop::sdAscending;
  }
  StoreSettings();
  Refresh();
}

bool TTagManagerForm::NameCheck(const std::string& aName) { return fTagManager.TagIsValid(aName); }

// The new tag is not added to the list here; it appears with the reload that follows the manager's
// notice. Blanks around the name are trimmed before it is sent.
void TTagManagerForm::NewTag() {
  if (Busy() || !AskNewName)
    return;
  std::string name;
  if (!AskNewName(name))
    return;
  ShowBusy();
  fTagManager.TagAddNew(std::string(Trim(name)));
}

void TTagManagerForm::Rename() {
  const QModelIndexList rows = vstTree->SelectedRows();
  if (Busy() || rows.size() != 1 || !AskRename)
    return;
  const TTagListEntry* entry = fModel->Entry(rows.front());
  if (entry == nullptr)
    return;
  // Id and name are copied before the dialog opens. The dialog runs its own event loop, in which a
  // change notice can refill the list and leave the entry pointer dangling.
  const std::uint32_t id = entry->TagId;
  const std::string old = entry->Name;
  std::string name;
  if (!AskRename(old, name))
    return;
  name = std::string(Trim(name));
  // The same name: nothing to send, and no reload to wait for.
  if (name == old)
    return;
  ShowBusy();
  fTagManager.TagRename(id, name);
}

// The ids are taken before the question is asked, so what is deleted is what was selected at that
// moment, even if the list reloads meanwhile. The busy and empty tests come first, so the user is
// not asked in vain.
void TTagManagerForm::Delete() {
  const TCardinalList ids = vstTree->SelectedTagIds();
  if (Busy() || ids.empty() || !Confirm("Are you sure you want to remove all selected tags?"))
    return;
  ShowBusy();
  fTagManager.TagDelete(ids);
}

// Works on the whole list and ignores the selection. Which tags count as unused is left to the tag
// manager.
void TTagManagerForm::DeleteUnused() {
  if (Busy() || fView->Count() == 0 || !Confirm("Are you sure you want to delete all unused tags?"))
    return;
  ShowBusy();
  fTagManager.TagCleanUnused();
}

// TagMerge receives the two ids in the order the tree shows them, so the current sorting decides
// which one comes first.
void TTagManagerForm::Merge() {
  const TCardinalList ids = vstTree->SelectedTagIds();  // in tree order
  if (Busy() || ids.size() != 2 || !Confirm("Are you sure you want to merge the selected tags?"))
    return;
  ShowBusy();
  fTagManager.TagMerge(ids);
}

// The constructor has loaded the list by the time Initialize selects a tag in it. The call returns
// when the window is closed, and the form's destructor then stores the settings.
void ShowTagManager(desktop::TGlyphwardenTagManager& aTagManager, desktop::TGlyphwardenSettings* aSettings,
                    std::int32_t aPreselect, QWidget* aOwner) {
  TTagManagerForm form(aTagManager, aSettings, aOwner);
  form.Initialize(aPreselect);
  form.exec();
}

} // namespace qv::forms
