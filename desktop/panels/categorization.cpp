/*
 * Shows the tags in a sortable tree and a comma-separated editor, and applies them to the fonts
 * selected in the font list. The constructor builds the controls and registers for notifications;
 * Loaded must follow to read the settings and the first tag list. User actions go to the tag
 * manager or the font view and do not change fTagList directly: the list is refreshed when
 * TagListChanged or SelectedFontReady is called. Both end in Rebuild, which sorts fTagList, resets
 * the model and restores the selection.
 */
#include "desktop/panels/categorization.h"

#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/requests.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/tagtree.h"
#include "foundation/rtl/sysutils.h"

#include <QAction>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace qv::desktop {

namespace {

// The state names mislead here: 2 becomes tsIncluded, drawn with kIconAll, and 1 becomes
// tsExcluded, drawn with kIconSome. A tsExcluded tag is therefore one that some of the selected
// fonts carry, not one that is ruled out.
TTagState StateOf(int aStatus) { return aStatus == 2 ? tsIncluded : aStatus == 1 ? tsExcluded : tsNormal; }

// The editor's text split at commas, each name trimmed, empty ones dropped.
std::vector<std::string> SplitTags(const std::string& aText) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // A start equal to the size is still valid for substr and yields an empty name, which is
  // dropped; the next start lies beyond the size and ends the loop. "a, ,b," gives "a" and "b".
  while (start <= aText.size()) {
    std::size_t end = aText.find(',', start);
    if (end == std::string::npos)
      end = aText.size();
    const std::string_view name = Trim(std::string_view(aText).substr(start, end - start));
    if (!name.empty())
      names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& aNames) {
  std::string text;
  // The separator is written once there is text before it, so "a" and "b" become "a, b", the
  // single string ApplyEditorText hands to the tag manager.
  for (const std::string& name : aNames)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

} // namespace

TCategorizationFrame::TCategorizationFrame(TCategorizationFrameContext aContext, TFontViewFrame& aFontViews,
                                           QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)), fFontViews(aFontViews),
      fTagList(std::make_unique<TTagList>()) {
  setObjectName("CategorizationFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbViewsPanel = new QToolBar(this);
  tbViewsPanel->setObjectName("tbViewsPanel");
  tbViewsPanel->setMovable(false);
  layout->addWidget(tbViewsPanel);

  // The actions are made first, because the code below fetches them by object name through Action
  // and uses the result without a null test.
  NewAction("acToggleView", "Toggle Text &Editor", "Toggle text based tag editor")->setCheckable(true);
  NewAction("acNewTag", "&New Tag", "Add a new tag");
  NewAction("acAdd", "&Add", "Add selected tags to selected fonts");
  NewAction("acRemove", "&Remove", "Remove selected tags from selected fonts");
  // The character at index 6 follows "acSort" and tells the three names apart: S, N or C.
  for (const char* name : {"acSortState", "acSortName", "acSortCount"})
    NewAction(name, name[6] == 'S' ? "&State" : name[6] == 'N' ? "&Name" : "&Count", "")->setCheckable(true);
  NewAction("acReverseSort", "&Reverse Sorting", "Reverse sort direction");
  NewAction("acTagManager", "&Tag Manager", "Open the Tag Manager");
  const std::pair<const char*, int> icons[] = {{"acToggleView", 78}, {"acNewTag", 83}, {"acAdd", 75},
                                               {"acRemove", 73},     {"acReverseSort", 5}, {"acTagManager", 81}};
  if (fContext.Icon16)
    for (const auto& [name, icon] : icons)
      Action(name)->setIcon(fContext.Icon16(icon));

  auto* sortMenu = new QMenu(this);
  sortMenu->addAction(Action("acSortState"));
  sortMenu->addAction(Action("acSortName"));
  sortMenu->addAction(Action("acSortCount"));
  tbViewsPanel->addAction(Action("acAdd"));
  tbViewsPanel->addAction(Action("acRemove"));
  tbViewsPanel->addSeparator();
  tbViewsPanel->addAction(Action("acNewTag"));
  tbViewsPanel->addSeparator();
  tbViewsPanel->addAction(Action("acToggleView"));
  tbViewsPanel->addAction(Action("acReverseSort"));
  // A click on the button reverses the order, while its arrow opens the menu with the sort
  // columns.
  if (auto* button = qobject_cast<QToolButton*>(tbViewsPanel->widgetForAction(Action("acReverseSort")))) {
    button->setMenu(sortMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  tbViewsPanel->addSeparator();
  tbViewsPanel->addAction(Action("acTagManager"));

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName("pnlContent");
  layout->addWidget(Splitter1, 1);
  vstTree = new TTagTreeView(Splitter1);
  vstTree->setObjectName("vstTree");
  vstTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstTree->setEnabled(false);
  fModel = new TTagListModel(*fTagList, vstTree);
  fModel->CountText = [](const TTagListEntry& aEntry) {
    // A count of -1 leaves the cell blank instead of showing a number.
    return aEntry.Count == -1 ? QString() : QString::number(aEntry.Count);
  };
  fModel->Icon = [this](const TTagListEntry& aEntry) {
    if (!fContext.Icon16)
      return QIcon();
    return fContext.Icon16(aEntry.State == tsIncluded ? kIconAll : aEntry.State == tsExcluded ? kIconSome : kIconNone);
  };
  vstTree->setModel(fModel);
  vstTree->OnIconClick = [this](const QModelIndex& aIndex, Qt::KeyboardModifiers aKeys) {
    if (const TTagListEntry* entry = fModel->Entry(aIndex))
      IconClick(entry->TagId, (aKeys & Qt::ControlModifier) != 0);
  };
  // Key events reach the view itself and drag events its viewport, so the filter goes on both;
  // eventFilter tells them apart by the watched object.
  vstTree->installEventFilter(this);
  vstTree->setAcceptDrops(true);
  vstTree->viewport()->setAcceptDrops(true);
  vstTree->setDragDropMode(QAbstractItemView::DropOnly);
  vstTree->viewport()->installEventFilter(this);
  auto* popup = new QMenu(vstTree);
  popup->addAction(Action("acAdd"));
  popup->addAction(Action("acRemove"));
  popup->addSeparator();
  popup->addAction(Action("acNewTag"));
  popup->addSeparator();
  popup->addAction(Action("acToggleView"));
  QMenu* sorting = popup->addMenu("&Sorting");
  sorting->addAction(Action("acReverseSort"));
  sorting->addSeparator();
  sorting->addAction(Action("acSortState"));
  sorting->addAction(Action("acSortName"));
  sorting->addAction(Action("acSortCount"));
  popup->addSeparator();
  popup->addAction(Action("acTagManager"));
  vstTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstTree, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& aAt) { popup->popup(vstTree->viewport()->mapToGlobal(aAt)); });

  mmoTagsSet = new QPlainTextEdit(Splitter1);
  mmoTagsSet->setObjectName("mmoTagsSet");
  mmoTagsSet->setToolTip("Press Enter to apply tags");
  mmoTagsSet->setEnabled(false);
  // Hidden until UpdateControls applies the stored "showtext" setting.
  mmoTagsSet->hide();
  mmoTagsSet->installEventFilter(this);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setSizes({200, 105});

  connect(Action("acAdd"), &QAction::triggered, this, [this] { AddSelected(true); });
  connect(Action("acRemove"), &QAction::triggered, this, [this] { AddSelected(false); });
  connect(Action("acNewTag"), &QAction::triggered, this, [this] { NewTag(); });
  connect(Action("acTagManager"), &QAction::triggered, this, [this] { OpenTagManager(); });
  // The sort columns are 0 for state, 1 for name and 2 for count; -1 just reverses the direction.
  connect(Action("acSortState"), &QAction::triggered, this, [this] { Sort(0); });
  connect(Action("acSortName"), &QAction::triggered, this, [this] { Sort(1); });
  connect(Action("acSortCount"), &QAction::triggered, this, [this] { Sort(2); });
  connect(Action("acReverseSort"), &QAction::triggered, this, [this] { Sort(-1); });
  // triggered comes from user action and not from setChecked, so the setChecked call in
  // UpdateControls does not lead back here and save again.
  connect(Action("acToggleView"), &QAction::triggered, this, [this](bool aChecked) {
    fShowText = aChecked;
    UpdateControls();
    SaveSettings();
  });
  // Connected after setModel, which gives the view a new selection model; an earlier connection
  // would listen to the old one.
  connect(vstTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ActionsUpdate(); });

  // The collaborators in the context are optional. Each registration made here needs its
  // counterpart in Detach, as the handlers point to this frame.
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TCategorizationFrame::SelectedFontReady>(this));
  if (fContext.TagManager != nullptr)
    fContext.TagManager->AddChangeNotifier(
        TTagManagerChangedEventHandler::Of<&TCategorizationFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TCategorizationFrame::LoadSettings>(this));
  TGlobalRequestManager::Instance().Add(TGlobalRequestManager::TNotifyEvent::Of<&TCategorizationFrame::Detach>(this));
}

TCategorizationFrame::~TCategorizationFrame() {
  // Removed first, so the request manager holds no handler to a frame that is being destroyed.
  TGlobalRequestManager::Instance().Remove(
      TGlobalRequestManager::TNotifyEvent::Of<&TCategorizationFrame::Detach>(this));
  Detach(nullptr);
}

void TCategorizationFrame::Detach(TGlobalRequestManager*) {
  // Both the global request manager and the destructor call this. Only the first call unregisters;
  // later ones return before they touch the context's objects again.
  if (std::exchange(fDetached, true))
    return;
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TCategorizationFrame::SelectedFontReady>(this));
  if (fContext.TagManager != nullptr)
    fContext.TagManager->RemoveChangeNotifier(
        TTagManagerChangedEventHandler::Of<&TCategorizationFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TCategorizationFrame::LoadSettings>(this));
}

QAction* TCategorizationFrame::NewAction(const char* aName, const char* aCaption, const char* aHint) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  // Without a hint Qt derives the tool tip from the caption, so an empty one is not set.
  if (*aHint != '\0') {
    action->setToolTip(aHint);
    action->setStatusTip(aHint);
  }
  addAction(action);
  return action;
}

// Returns null for an unknown name, so the strings used by callers must match those given to
// NewAction exactly.
QAction* TCategorizationFrame::Action(const char* aName) const { return findChild<QAction*>(aName); }

void TCategorizationFrame::Loaded() {
  // The settings come first, because Rebuild sorts by the column and direction they supply.
  // Editing stays off until SelectedFontReady reports a selection.
  LoadSettings();
  if (fContext.TagManager != nullptr)
    fContext.TagManager->GetTagListFull(*fTagList);
  Rebuild();
  EnableEditing(false);
}

void TCategorizationFrame::LoadSettings() {
  // The flag blocks nested calls and the notifications caused by SaveSettings.
  if (fLoadingSettings || fContext.Settings == nullptr)
    return;
  fLoadingSettings = true;
  // Without stored values the editor is hidden and the sorting is by name, descending. The rows
  // are not reordered here; the next Rebuild does that.
  fShowText = fContext.Settings->ReadBool(kSection, "showtext", false);
  fSortColumn = fContext.Settings->ReadInteger(kSection, "sortcolumn", 1);
  fSortDirection = fContext.Settings->ReadBool(kSection, "sortasc", false) ? sdAscending : sdDescending;
  fLoadingSettings = false;
  UpdateControls();
}

void TCategorizationFrame::SaveSettings() {
  if (fContext.Settings == nullptr)
    return;
  fLoadingSettings = true;  // our own writes are not read back
  fContext.Settings->BeginUpdate();
  fContext.Settings->WriteBool(kSection, "showtext", fShowText);
  fContext.Settings->WriteInteger(kSection, "sortcolumn", fSortColumn);
  fContext.Settings->WriteBool(kSection, "sortasc", fSortDirection == sdAscending);
  // The update is closed while the flag is still set, so a change notification sent from within it
  // does not make LoadSettings read the values back.
  fContext.Settings->EndUpdate();
  fLoadingSettings = false;
}

void TCategorizationFrame::SelectedFontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus,
                                             const std::u16string&) {
  int selected = 0, valid = 0;
  fFontViews.Treeview().GetSelectedFontCount(selected, valid);
  // The states are read before Rebuild, as sorting by state depends on them. Without a summary or
  // a selected font the states and the editor are cleared and editing is switched off.
  if (aSummary != nullptr && selected > 0) {
    UpdateTagStates();
    Rebuild();
    EnableEditing(true);
  } else {
    fTagList->ClearStates();
    mmoTagsSet->setPlainText({});
    Rebuild();
    EnableEditing(false);
  }
}

void TCategorizationFrame::TagListChanged(TGlyphwardenTagManager* aSender) {
  // Taken before the list changes: the selection is kept as tag ids, which stay meaningful when
  // rows move or disappear.
  StoreSelection();
  aSender->UpdateTagListFull(*fTagList);
  // The states describe the selected fonts, so they are read again only while there is something
  // to edit.
  if (fEditing)
    UpdateTagStates();
  Rebuild();
}

void TCategorizationFrame::UpdateTagStates() {
  // The states come back by position in fTagList, so the list must not be sorted between this call
  // and the loop.
  const std::vector<int> states = fFontViews.GetTagStatus(*fTagList);
  for (std::size_t i = 0; i < fTagList->Count() && i < states.size(); ++i)
    fTagList->Items(i).State = StateOf(states[i]);
  // This replaces whatever was typed in the editor and not yet applied.
  mmoTagsSet->setPlainText(QString::fromStdString(fTagList->GetTagsStateString()));
}

void TCategorizationFrame::StoreSelection() { fSelectedIds = vstTree->SelectedTagIds(); }

// Sorting, reset and reselection have to run in this order, because the reset drops the view's
// selection. fSelectedIds serves one call: a caller that wants the selection kept calls
// StoreSelection first, otherwise nothing is reselected.
void TCategorizationFrame::Rebuild() {
  fTagList->Resort(fSortColumn, fSortDirection);
  fModel->Reset();
  vstTree->SelectTagIds(fSelectedIds);
  fSelectedIds.clear();
  vstTree->viewport()->update();
  // Called explicitly, since a model reset clears the selection without emitting selectionChanged.
  ActionsUpdate();
}

void TCategorizationFrame::EnableEditing(bool aEnabled) {
  fEditing = aEnabled;
  mmoTagsSet->setEnabled(aEnabled);
  vstTree->setEnabled(aEnabled);
  Action("acNewTag")->setEnabled(aEnabled);
  // Comes after the tree's setEnabled, because ActionsUpdate reads the enabled state of the tree.
  ActionsUpdate();
}

void TCategorizationFrame::ActionsUpdate() {
  const bool selection = vstTree->isEnabled() && !vstTree->SelectedRows().isEmpty();
  Action("acAdd")->setEnabled(selection);
  Action("acRemove")->setEnabled(selection);
}

void TCategorizationFrame::UpdateControls() {
  if (fContext.Icon16)
    Action("acReverseSort")->setIcon(fContext.Icon16(fSortDirection == sdDescending ? 5 : 6));
  mmoTagsSet->setVisible(fShowText);
  Action("acToggleView")->setChecked(fShowText);
  // A click on a sort action that is already ticked removes its tick; setting all three again
  // keeps the current column marked.
  Action("acSortState")->setChecked(fSortColumn == 0);
  Action("acSortName")->setChecked(fSortColumn == 1);
  Action("acSortCount")->setChecked(fSortColumn == 2);
}

void TCategorizationFrame::Sort(int aColumn) {
  StoreSelection();
  // From name ascending, Sort(1) gives name descending, Sort(2) then gives count ascending, and
  // Sort(-1) count descending.
  if (aColumn < 0 || aColumn == fSortColumn) {
    fSortDirection = fSortDirection == sdAscending ? sdDescending : sdAscending;
  } else {
    fSortColumn = aColumn;
    fSortDirection = sdAscending;
  }
  SaveSettings();
  Rebuild();
  UpdateControls();
}

// An empty result means either that no font is selected or that the user declined; callers stop in
// both cases.
TCardinalList TCategorizationFrame::ConfirmedFonts() {
  const TCardinalList fonts = fFontViews.SelectedFontIds();
  if (fonts.empty() || !fFontViews.ConfirmTagAction(static_cast<int>(fonts.size())))
    return {};
  return fonts;
}

void TCategorizationFrame::AddSelected(bool aAdd) {
  const TCardinalList tags = vstTree->SelectedTagIds();
  if (tags.empty() || fContext.TagManager == nullptr)
    return;
  // Asked after the tags are checked, so no confirmation appears when there is nothing to apply.
  const TCardinalList fonts = ConfirmedFonts();
  if (fonts.empty())
    return;
  if (aAdd)
    fContext.TagManager->TagFontsAdd(fonts, tags);
  else
    fContext.TagManager->TagFontsDel(fonts, tags);
}

// Decides per selected row: tags in state tsIncluded are removed, the others added, so a tag
// carried by some of the fonts is extended to the whole selection. Ids are collected before the
// manager is called, so a list refresh in between does no harm, and one confirmation covers both
// calls.
void TCategorizationFrame::ToggleSelectedTags() {
  if (fContext.TagManager == nullptr || !vstTree->isEnabled())
    return;
  TCardinalList add, remove;
  for (const QModelIndex& index : vstTree->SelectedRows())
    if (const TTagListEntry* entry = fModel->Entry(index))
      (entry->State == tsIncluded ? remove : add).Add(entry->TagId);
  if (add.empty() && remove.empty())
    return;
  const TCardinalList fonts = ConfirmedFonts();
  if (fonts.empty())
    return;
  if (!add.empty())
    fContext.TagManager->TagFontsAdd(fonts, add);
  if (!remove.empty())
    fContext.TagManager->TagFontsDel(fonts, remove);
}

void TCategorizationFrame::IconClick(std::uint32_t aTagId, bool aCtrl) {
  const TTagListEntry* entry = fTagList->GetItemByTagId(aTagId);
  if (entry == nullptr)
    return;
  // A plain click includes a tag that is not fully included yet; a click on an included one, or
  // any click with Ctrl, excludes it.
  if (entry->State != tsIncluded && !aCtrl)
    fFontViews.IncludeTag(aTagId);
  else
    fFontViews.ExcludeTag(aTagId);
}

void TCategorizationFrame::DropFontsOn(std::uint32_t aTagId) {
  if (fContext.TagManager == nullptr || fTagList->GetItemByTagId(aTagId) == nullptr)
    return;
  const TCardinalList fonts = ConfirmedFonts();
  if (fonts.empty())
    return;
  // A drop only adds: fonts that already carry the tag do not lose it, unlike with
  // ToggleSelectedTags.
  fContext.TagManager->TagFontsAdd(fonts, TCardinalList{aTagId});
}

bool TCategorizationFrame::DragEvent(QEvent* aEvent) {
  // Drag enter, drag move and drop events share this base class, so the cast fits the three types
  // eventFilter passes on.
  auto* drop = static_cast<QDropEvent*>(aEvent);
  // Only fonts of the font list, on a tag (not between two), while the list
  // has a font with a collection selected.
  const QModelIndex index = vstTree->indexAt(drop->position().toPoint());
  const TTagListEntry* entry = fModel->Entry(index);
  int selected = 0, valid = 0;
  // A drag from any other source leaves valid at 0 and is refused below.
  if (drop->source() == &fFontViews.Treeview())
    fFontViews.Treeview().GetSelectedFontCount(selected, valid);
  if (entry == nullptr || valid == 0 || !vstTree->isEnabled()) {
    drop->ignore();
    // True in each branch keeps the event from the view's own drag handling.
    return true;
  }
  if (aEvent->type() != QEvent::Drop) {
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    return true;
  }
  // The drop is accepted but reported as IgnoreAction, which tells the drag source that nothing
  // was copied or moved.
  drop->setDropAction(Qt::IgnoreAction);
  drop->accept();
  DropFontsOn(entry->TagId);
  return true;
}

// Compares the text with the tags the fonts have now. Take A in state tsIncluded, B in tsExcluded
// and C in tsIncluded: the text "A, B, D" leaves A alone, adds B to the remaining fonts, adds D as
// new and removes C. Writing "*B" instead would leave B on the fonts that have it.
void TCategorizationFrame::ApplyEditorText() {
  if (fContext.TagManager == nullptr)
    return;
  TTagList scratch;
  fTagList->GetItemsWithState(scratch);
  // Everything starts out marked, and a name found in the text clears its mark, so what is still
  // marked after the loop was deleted by the user.
  scratch.MarkForDelete();
  std::vector<std::string> add, remove;
  for (std::string item : SplitTags(mmoTagsSet->toPlainText().toStdString())) {
    // "*Name" leaves the tag where it is.
    const bool keep = item.front() == '*';
    // The name is trimmed again, so "* Name" works like "*Name"; a lone "*" becomes empty and is
    // skipped.
    if (keep)
      item = std::string(Trim(std::string_view(item).substr(1)));
    if (item.empty())
      continue;
    if (TTagListEntry* entry = scratch.FindByName(item)) {
      entry->Delete = false;
      // A tag in state tsIncluded needs no call, as the fonts already have it.
      if (entry->State == tsExcluded && !keep)
        add.push_back(item);
    } else if (!keep) {
      // A name not in scratch is added; with a star there is nothing to keep, so it is ignored.
      add.push_back(item);
    }
  }
  // An emptied editor leaves the marks untouched, so the tags in scratch are removed once the user
  // confirms.
  for (std::size_t i = 0; i < scratch.Count(); ++i)
    if (scratch.Items(i).Delete)
      remove.push_back(scratch.Items(i).Name);
  if (add.empty() && remove.empty())
    return;
  const TCardinalList fonts = ConfirmedFonts();
  if (fonts.empty())
    return;
  if (!add.empty())
    fContext.TagManager->TagFontsAdd(fonts, JoinNames(add));
  if (!remove.empty())
    fContext.TagManager->TagFontsDel(fonts, JoinNames(remove));
}

void TCategorizationFrame::NewTag() {
  if (!fContext.AskNewTag || fContext.TagManager == nullptr)
    return;
  std::string name;
  if (!fContext.AskNewTag(name))
    return;
  // Read after the dialog has closed, so the tag goes to the fonts selected at that point. With no
  // font selected the entered name is dropped.
  const TCardinalList fonts = fFontViews.SelectedFontIds();
  if (!fonts.empty())
    fContext.TagManager->TagFontsAdd(fonts, std::string(Trim(name)));
}

void TCategorizationFrame::OpenTagManager() {
  if (!fContext.ShowTagManager)
    return;
  const QModelIndexList rows = vstTree->SelectedRows();
  // The id is passed on when exactly one row is selected; with none or several the tag manager
  // opens with -1.
  const TTagListEntry* entry = rows.size() == 1 ? fModel->Entry(rows.front()) : nullptr;
  fContext.ShowTagManager(entry != nullptr ? static_cast<std::int32_t>(entry->TagId) : -1);
}

bool TCategorizationFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == vstTree->viewport() &&
      (aEvent->type() == QEvent::DragEnter || aEvent->type() == QEvent::DragMove || aEvent->type() == QEvent::Drop))
    return DragEvent(aEvent);
  if (aWatched == mmoTagsSet && aEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(aEvent);
    // Covers the main and the keypad Enter, with or without modifiers, so Enter cannot start a new
    // line in the editor.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      ApplyEditorText();
      return true;  // no line break
    }
  }
  // Acting on the release and skipping auto-repeat makes a held Space bar toggle the tags once
  // instead of repeatedly.
  if (aWatched == vstTree && aEvent->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Space && !static_cast<QKeyEvent*>(aEvent)->isAutoRepeat()) {
    ToggleSelectedTags();
    return true;
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

} // namespace qv::desktop
