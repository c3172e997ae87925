/*
 * Runs a tag search over the font view: the user marks tags as included or excluded, the marks are
 * compiled into a filter text, and the font view is handed that text. Its answer, the tags found
 * with their counts, comes back through TagViewReady and refills the list. The list fView, the
 * flag fDirty (marks or list changed since the last compile) and the remembered selection
 * fSelectedId are shared by these steps. The constructor only builds and connects the controls;
 * Loaded must follow to read the sort order and fill the list.
 */
#include "desktop/panels/tags.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/tagtree.h"
#include "service/db.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::desktop {

// The font view frame is kept by reference and used until the destructor, so it must outlive this
// panel. The actions are created first because the toolbar, the menus and the connections all look
// them up by name.
TTagFrame::TTagFrame(TTagFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)), fFontViews(aFontViews), fView(std::make_unique<TTagList>()) {
  setObjectName("TagFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbTagsPanel = new QToolBar(this);
  tbTagsPanel->setObjectName("tbTagsPanel");
  tbTagsPanel->setMovable(false);
  layout->addWidget(tbTagsPanel);
  // The character at index 6, just after "acSort", picks the caption: S, N or C. A further sort
  // action needs its own case here, or it is captioned as Count.
  for (const char* name : {"acSortState", "acSortName", "acSortCount"})
    NewAction(name, name[6] == 'S' ? "&State" : name[6] == 'N' ? "&Name" : "&Count", "")->setCheckable(true);
  NewAction("acReverseSort", "Reverse Sorting", "Reverse sort direction");
  NewAction("acIncludeInSearch", "&Include tag in search", "Search for fonts that have this tag");
  NewAction("acExcludeFromSearch", "&Exclude tag from search", "Search for fonts that do not have this tag");
  NewAction("acDoNotSearch", "&Do not search", "Do not include this tag in the search");
  NewAction("acViewFromTags", "Create custom view from selection", "Create custom view based on selected tags");
  NewAction("acNewSearch", "&New Search", "Start new tag search");
  NewAction("acRefresh", "&Refresh", "Refresh the font view");
  const std::pair<const char*, int> icons[] = {{"acReverseSort", 5},      {"acIncludeInSearch", 75},
                                               {"acExcludeFromSearch", 76}, {"acDoNotSearch", 73},
                                               {"acViewFromTags", 92},    {"acNewSearch", 27},
                                               {"acRefresh", 0}};
  if (fContext.Icon16)
    for (const auto& [name, icon] : icons)
      Action(name)->setIcon(fContext.Icon16(icon));
  tbTagsPanel->addAction(Action("acNewSearch"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acRefresh"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acIncludeInSearch"));
  tbTagsPanel->addAction(Action("acDoNotSearch"));
  tbTagsPanel->addAction(Action("acExcludeFromSearch"));
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acReverseSort"));
  auto* sortMenu = new QMenu(this);
  sortMenu->addAction(Action("acSortState"));
  sortMenu->addAction(Action("acSortName"));
  sortMenu->addAction(Action("acSortCount"));
  // With MenuButtonPopup a click on the button itself reverses the order, while its arrow opens
  // the menu of sort columns.
  if (auto* button = qobject_cast<QToolButton*>(tbTagsPanel->widgetForAction(Action("acReverseSort")))) {
    button->setMenu(sortMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  tbTagsPanel->addSeparator();
  tbTagsPanel->addAction(Action("acViewFromTags"));

  vstTree = new TTagTreeView(this);
  vstTree->setObjectName("vstTree");
  vstTree->setSelectionMode(QAbstractItemView::SingleSelection);
  vstTree->setAcceptDrops(false);
  fModel = new TTagListModel(*fView, vstTree);
  // Marked tags show no count, and neither do tags whose count is -1, the value TagViewReady gives
  // to excluded tags that the result lacks.
  fModel->CountText = [](const TTagListEntry& aEntry) {
    return aEntry.State != tsNormal || aEntry.Count == -1 ? QString() : QString::number(aEntry.Count);
  };
  fModel->Icon = [this](const TTagListEntry& aEntry) {
    if (!fContext.Icon16)
      return QIcon();
    return fContext.Icon16(aEntry.State == tsExcluded   ? kIconExcluded
                           : aEntry.State == tsIncluded ? kIconIncluded
                                                        : kIconNormal);
  };
  vstTree->setModel(fModel);
  vstTree->OnIconClick = [this](const QModelIndex& aIndex, Qt::KeyboardModifiers aKeys) {
    if (const TTagListEntry* entry = fModel->Entry(aIndex))
      ToggleMark(entry->TagId, (aKeys & Qt::ControlModifier) != 0);
  };
  // The doubleClicked signal carries no modifier keys, so the Ctrl state is taken from the tree.
  connect(vstTree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& aIndex) {
    if (const TTagListEntry* entry = fModel->Entry(aIndex))
      ToggleMark(entry->TagId, (vstTree->TreeShift() & Qt::ControlModifier) != 0);
  });
  // This must come after setModel, which gives the view a new selection model; a connection made
  // earlier would listen to the old one.
  connect(vstTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ActionsUpdate(); });
  vstTree->installEventFilter(this);
  auto* popup = new QMenu(vstTree);
  popup->addAction(Action("acIncludeInSearch"));
  popup->addAction(Action("acDoNotSearch"));
  popup->addAction(Action("acExcludeFromSearch"));
  vstTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstTree, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& aAt) { popup->popup(vstTree->viewport()->mapToGlobal(aAt)); });
  layout->addWidget(vstTree, 1);

  pnlNoSearch = new QWidget(this);
  pnlNoSearch->setObjectName("pnlNoSearch");
  auto* noLayout = new QVBoxLayout(pnlNoSearch);
  noLayout->setContentsMargins(10, 10, 10, 10);
  lblNoTags = new QLabel(
      "You have not assigned tags to any fonts. As soon as some fonts have been tagged, the tag search will be "
      "available. Use the Font Tags panel to add tags to your selected fonts.",
      pnlNoSearch);
  lblNoTags->setObjectName("lblNoTags");
  lblNoTags->setWordWrap(true);
  lblNoTags->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  noLayout->addWidget(lblNoTags);
  noLayout->addStretch(1);
  layout->addWidget(pnlNoSearch, 1);

  // The entry is looked up when the action fires, not when it is connected. The lambdas below copy
  // onFirst because it is a local that is gone once the constructor returns.
  const auto onFirst = [this](TTagState aState) {
    if (const TTagListEntry* entry = FirstSelected())
      SetMark(entry->TagId, aState);
  };
  connect(Action("acIncludeInSearch"), &QAction::triggered, this, [onFirst] { onFirst(tsIncluded); });
  connect(Action("acExcludeFromSearch"), &QAction::triggered, this, [onFirst] { onFirst(tsExcluded); });
  connect(Action("acDoNotSearch"), &QAction::triggered, this, [onFirst] { onFirst(tsNormal); });
  connect(Action("acNewSearch"), &QAction::triggered, this, [this] { NewSearch(); });
  // Setting fDirty gets past the early return in ApplySearch, so the search runs again even when
  // no mark has changed.
  connect(Action("acRefresh"), &QAction::triggered, this, [this] {
    fDirty = true;
    ApplySearch();
  });
  connect(Action("acSortState"), &QAction::triggered, this, [this] { Sort(0); });
  connect(Action("acSortName"), &QAction::triggered, this, [this] { Sort(1); });
  connect(Action("acSortCount"), &QAction::triggered, this, [this] { Sort(2); });
  connect(Action("acReverseSort"), &QAction::triggered, this, [this] { Sort(-1); });
  connect(Action("acViewFromTags"), &QAction::triggered, this, [this] { ViewFromTags(); });
  Action("acViewFromTags")->setEnabled(static_cast<bool>(fContext.AskViewName));

  fFontViews.OnTagViewReady = [this](TDBResultSet& aTagSet) { TagViewReady(aTagSet); };
  if (fContext.TagManager != nullptr)
    fContext.TagManager->AddChangeNotifier(TTagManagerChangedEventHandler::Of<&TTagFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TTagFrame::ReadSettings>(this));
  ActionsUpdate();
}

// The font view, the tag manager and the settings hold callbacks into this object, and each must
// be released before it is gone. The notifiers are removed with the same method and object they
// were added with.
TTagFrame::~TTagFrame() {
  fFontViews.OnTagViewReady = nullptr;
  if (fContext.TagManager != nullptr)
    fContext.TagManager->RemoveChangeNotifier(TTagManagerChangedEventHandler::Of<&TTagFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TTagFrame::ReadSettings>(this));
}

QAction* TTagFrame::NewAction(const char* aName, const char* aCaption, const char* aHint) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  if (*aHint != '\0') {
    action->setToolTip(aHint);
    action->setStatusTip(aHint);
  }
  addAction(action);
  return action;
}

// Finds an action by its object name. Callers use the result without a null check, so the names
// they pass must match those given to NewAction exactly.
QAction* TTagFrame::Action(const char* aName) const { return findChild<QAction*>(aName); }

// Called by Loaded and on settings changes. It takes over the sort values and the menu checks
// only; the rows are sorted by the next Rebuild. Without stored values the order is column 2, the
// count, descending.
void TTagFrame::ReadSettings() {
  if (fContext.Settings == nullptr)
    return;
  fSortColumn = fContext.Settings->ReadInteger(kSection, "sortcolumn", 2);
  fSortDirection = fContext.Settings->ReadBool(kSection, "sortasc", false) ? sdAscending : sdDescending;
  UpdateSortActions();
}

void TTagFrame::Loaded() {
  ReadSettings();
  // Needed for a panel without settings, where ReadSettings returns before it updates the actions.
  UpdateSortActions();
  // If the tags are ready already, the next change notice is not treated as the first one, so
  // TagListChanged may then keep the marks.
  if (fContext.TagManager != nullptr && fContext.TagManager->TagsReady())
    fFirstTime = false;
  LoadUsedTags();
}

// Replaces the list with the tag manager's used tags. Without a manager the list is empty, and
// Rebuild shows the hint label in place of the tree.
void TTagFrame::LoadUsedTags() {
  if (fContext.TagManager != nullptr)
    fContext.TagManager->GetTagListUsed(*fView);
  else
    fView->Clear();
  fDirty = true;
  Rebuild();
}

// Brings the tree in line with fView. Sorting comes before the model reset so that the tree sees
// the final order, and the selection is restored by tag id because row numbers may have changed.
void TTagFrame::Rebuild() {
  fView->Resort(fSortColumn, fSortDirection);
  fModel->Reset();
  const bool empty = fView->Count() == 0;
  pnlNoSearch->setVisible(empty);
  vstTree->setVisible(!empty);
  TCardinalList selected;
  if (fSelectedId >= 0)
    selected.Add(static_cast<std::uint32_t>(fSelectedId));
  vstTree->SelectTagIds(selected);
  vstTree->viewport()->update();
  ActionsUpdate();
}

// Call this before the list is refilled or sorted, since Rebuild selects whatever id is stored
// here; -1 selects nothing.
void TTagFrame::RememberSelection() {
  const TCardinalList ids = vstTree->SelectedTagIds();
  fSelectedId = ids.empty() ? -1 : static_cast<std::int64_t>(ids.front());
}

const TTagListEntry* TTagFrame::FirstSelected() const {
  const QModelIndexList rows = vstTree->SelectedRows();
  return rows.isEmpty() ? nullptr : fModel->Entry(rows.front());
}

void TTagFrame::ActionsUpdate() {
  const bool selection = FirstSelected() != nullptr;
  for (const char* name : {"acIncludeInSearch", "acExcludeFromSearch", "acDoNotSearch"})
    Action(name)->setEnabled(selection);
}

void TTagFrame::UpdateSortActions() {
  if (fContext.Icon16)
    Action("acReverseSort")->setIcon(fContext.Icon16(fSortDirection == sdDescending ? 5 : 6));
  // A checkable action flips its own check when clicked. Setting all three from fSortColumn keeps
  // the current column checked when it is chosen again.
  Action("acSortState")->setChecked(fSortColumn == 0);
  Action("acSortName")->setChecked(fSortColumn == 1);
  Action("acSortCount")->setChecked(fSortColumn == 2);
}

// A negative column, or the current one, only reverses the direction; another column starts
// ascending. From column 2 descending, Sort(2) gives 2 ascending, and Sort(1) after that gives 1
// ascending.
void TTagFrame::Sort(int aColumn) {
  RememberSelection();
  if (aColumn < 0 || aColumn == fSortColumn) {
    fSortDirection = fSortDirection == sdAscending ? sdDescending : sdAscending;
  } else {
    fSortColumn = aColumn;
    fSortDirection = sdAscending;
  }
  // Both writes belong in one update, because this panel listens to the settings itself: a
  // ReadSettings between them would replace the new fSortDirection with the stored one.
  if (fContext.Settings != nullptr) {
    fContext.Settings->BeginUpdate();
    fContext.Settings->WriteInteger(kSection, "sortcolumn", fSortColumn);
    fContext.Settings->WriteBool(kSection, "sortasc", fSortDirection == sdAscending);
    fContext.Settings->EndUpdate();
  }
  Rebuild();
  UpdateSortActions();
}

// Sets the state outright, whatever it was, and searches again even if it is unchanged.
void TTagFrame::SetMark(std::uint32_t aTagId, TTagState aState) {
  TTagListEntry* entry = fView->GetItemByTagId(aTagId);
  if (entry == nullptr)
    return;
  entry->State = aState;
  MarksChanged();
}

// Repeating the same click clears the mark; the other kind of click switches it. A plain click
// takes a normal tag to included, a Ctrl click then makes it excluded, and a second Ctrl click
// makes it normal.
void TTagFrame::ToggleMark(std::uint32_t aTagId, bool aCtrl) {
  TTagListEntry* entry = fView->GetItemByTagId(aTagId);
  if (entry == nullptr)
    return;
  const TTagState target = aCtrl ? tsExcluded : tsIncluded;
  entry->State = entry->State == target ? tsNormal : target;
  // The search may refill fView, so the entry pointer must not be used after this call.
  MarksChanged();
}

void TTagFrame::MarksChanged() {
  fDirty = true;
  vstTree->viewport()->update();
  ApplySearch();
}

// Builds the filter text, included names first and each excluded name with a leading minus. Serif
// and Bold included with Script and Old excluded give "tags=Serif, Bold,-Script,-Old"; with only
// the excluded two it is "tags=-Script,-Old". Without marks the tag list is empty.
std::string TTagFrame::CompileText(const TTagList& aList) {
  std::string included, excluded;
  for (std::size_t i = 0; i < aList.Count(); ++i) {
    const TTagListEntry& e = aList.Items(i);
    if (e.State == tsIncluded)
      included += (included.empty() ? "" : ", ") + e.Name;
    else if (e.State == tsExcluded)
      excluded += (excluded.empty() ? "-" : ",-") + e.Name;
  }
  std::string text = "[fields]\r\ntags=" + included;
  if (!excluded.empty())
    text += (included.empty() ? "" : ",") + excluded;
  return text;
}

void TTagFrame::ApplySearch() {
  // While updates are held back, fDirty stays set, so a later call still compiles the changed
  // marks.
  if (fUpdateCount != 0)
    return;
  // Nothing to do if the marks are unchanged and the tag view is showing. If another view has
  // taken its place, the last compiled text is sent again.
  if (!fDirty && fFontViews.ViewStyle() == cvsTag)
    return;
  if (fDirty) {
    fCompileData = CompileText(*fView);
    fDirty = false;
    // With no mark left, the list returns to the used tags instead of those of the last result.
    // The selection is remembered first because the reload rebuilds the tree.
    if (!fView->HasStateItems()) {
      RememberSelection();
      LoadUsedTags();
    }
  }
  fFontViews.SetTagView(kDisplayName, fCompileData);
}

// Sends an empty tag list directly, without the checks in ApplySearch.
void TTagFrame::NewSearch() {
  fCompileData = "[fields]\r\ntags=";
  fFontViews.SetTagView(kDisplayName, fCompileData);
}

// Refills the list from the search result, where column 0 is the tag id and column 1 the count. An
// empty result, or no tag manager, drops the selection and brings back the used tags.
void TTagFrame::TagViewReady(TDBResultSet& aTagSet) {
  if (aTagSet.NumRows() > 0 && fContext.TagManager != nullptr) {
    RememberSelection();
    // The marks live in the entries that Clear removes, so the states and the excluded ids must be
    // saved before it.
    fView->StoreStates();
    TCardinalList excluded;
    fView->StoreIdsWithState(excluded, tsExcluded);
    fView->Clear();
    const TTagList& master = fContext.TagManager->TagList();
    for (int i = 0; i < aTagSet.NumRows(); ++i) {
      const TDBRow* row = aTagSet.Row(i);
      if (row == nullptr || row->FieldCount() < 2)
        continue;
      const auto id = static_cast<std::uint32_t>(RowInt(*row, 0));
      // Ids unknown to the tag manager are skipped, and a repeated id keeps its first row.
      if (const TTagListEntry* known = master.GetItemByTagId(id); known != nullptr && !fView->GetItemByTagId(id)) {
        auto copy = TTagListEntry::CreateFrom(*known);
        copy->Count = static_cast<std::int32_t>(RowInt(*row, 1));
        fView->Add(std::move(copy));
      }
    }
    // Excluded tags stay in the list although no found font carries them.
    for (std::uint32_t id : excluded)
      if (const TTagListEntry* known = master.GetItemByTagId(id); known != nullptr && !fView->GetItemByTagId(id)) {
        auto copy = TTagListEntry::CreateFrom(*known);
        // Keeps the count column blank even after the tag is set back to normal, until the list is
        // refilled.
        copy->Count = -1;
        fView->Add(std::move(copy));
      }
    // Comes after both loops, so that re-added excluded tags get their mark back too, and before
    // Rebuild sorts the entries.
    fView->RestoreStates();
  } else {
    fSelectedId = -1;
    LoadUsedTags();
    return;
  }
  Rebuild();
}

void TTagFrame::TagListChanged(TGlyphwardenTagManager* aSender) {
  // While marks are set, the entries are updated in place, since a reload would replace them. The
  // first notice, or a list without marks, loads the used tags afresh.
  if (!fFirstTime && fView->HasStateItems()) {
    aSender->UpdateItems(*fView);
    // A tag the catalogue no longer has cannot be searched for.
    fView->DeleteMarkForDelete();
  } else {
    fFirstTime = false;
    LoadUsedTags();
  }
  // No search is started here; the flag makes the next ApplySearch, such as when the tree gains
  // focus, compile the list again.
  fDirty = true;
  Rebuild();
}

void TTagFrame::ViewFromTags() {
  std::string name;
  // A missing callback must be tested before the call, as calling an empty std::function throws. A
  // false result creates no view.
  if (!fContext.AskViewName || !fContext.AskViewName(name))
    return;
  // Puts a name section before the current filter text: the name Mine with Serif included gives
  // "[ident]", "dispname=Mine", "[fields]" and "tags=Serif" on four lines.
  fFontViews.SetCompileView(name, "[ident]\r\ndispname=" + name + "\r\n" + fCompileData, {}, true);
}

bool TTagFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == vstTree) {
    // Space acts like a click on the icon, with Ctrl for exclude. It is consumed even without a
    // selection, so the tree never handles it itself.
    if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Space) {
      if (const TTagListEntry* entry = FirstSelected())
        ToggleMark(entry->TagId, (static_cast<QKeyEvent*>(aEvent)->modifiers() & Qt::ControlModifier) != 0);
      return true;
    }
    // Entering the tree brings the tag view back if another view was showing. The event is passed
    // on, so normal focus handling still takes place.
    if (aEvent->type() == QEvent::FocusIn)
      ApplySearch();
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

} // namespace qv::desktop
