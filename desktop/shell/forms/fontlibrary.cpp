/*
 * Shows the indexed font folders in a list and sends the user's commands to the library manager.
 * The window does not edit its list in place: most commands go out with ListCallBack, the answer
 * arrives in ListReady, and SetList swaps in the new entries and resets the model that reads them.
 * LibraryChanged asks for the list again when the change notifier fires. The busy bar doubles as
 * the busy state, and ActionsUpdate derives from it and from the selected entry which commands are
 * enabled.
 */
#include "desktop/shell/forms/fontlibrary.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/shell/forms/fontlibrarymodify.h"
#include "foundation/debug/logging.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <ctime>

namespace qv::forms {

namespace {

using desktop::TFontLibraryEntry;

// Tested against an entry's Flags. When set, the path cell gets the not-available icon and every
// cell of the row the tooltip.
constexpr std::uint16_t kLibNotAvailable = 0x400;
// Times before 1980-01-01 00:00:01 are unset.
constexpr std::uint32_t kFirstFolderTime = 315532801;

// Formats in local time, day first with a two-digit year. 315532800 still gives "--", while
// 315532801 is the first value formatted, in UTC as "01-01-80 00:00:01". That is 17 characters, so
// the 32-byte buffer has room to spare.
std::string FolderTimeText(std::uint32_t aUnixTime) {
  if (aUnixTime < kFirstFolderTime)
    return "--";
  const std::time_t time = static_cast<std::time_t>(aUnixTime);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d-%m-%y %H:%M:%S", &local);
  return text;
}

bool FolderRefreshPending(const TFontLibraryEntry& aEntry) { return (aEntry.Flags & desktop::kLibRescanPending) != 0; }

} // namespace

std::string FontLibraryCellText(const TFontLibraryEntry& aEntry, int aColumn) {
  switch (aColumn) {
    case flcPath: {
      // Works on a copy, so the entry keeps its separator: "/srv/fonts/" is shown as "/srv/fonts".
      // At most one trailing separator is cut.
      std::string path = aEntry.Path;
      // The root keeps its one separator.
      if (path.size() > 1 && path.back() == '/')
        path.pop_back();
      return path;
    }
    case flcSync:
      // The flag decides before the interval does, because an entry taken out of sync can still
      // carry its old interval. With the flag set, 60 reads "60 min" and 0 reads "Manual".
      if ((aEntry.Flags & desktop::kLibKeepInSync) == 0)
        return {};
      return aEntry.Interval > 0 ? std::to_string(aEntry.Interval) + " min" : "Manual";
    case flcRecursive:
      return (aEntry.Flags & desktop::kLibRecursive) != 0 ? "Yes" : "No";
    case flcLastRefresh:
      return FolderTimeText(aEntry.Refreshed);
    case flcAdded:
      return FolderTimeText(aEntry.Inserted);
    default:
      return {};
  }
}

// The window's entries, read from its list when asked.
class TFontLibraryForm::TLibraryModel : public QAbstractTableModel {
public:
  TLibraryModel(const desktop::TFontLibraryItemList& aList, const std::function<QIcon(int)>& aIcon16,
                QObject* aParent)
      : QAbstractTableModel(aParent), fList(aList), fIcon16(aIcon16) {}

  // The list has already been replaced when this runs, so there is nothing to do between begin and
  // end. A reset drops the view's selection, which is why SetList notes the selected ID
  // beforehand.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  // Rows exist only below the invalid root index. Answering 0 for a valid parent keeps this a flat
  // table instead of a tree that repeats itself under each row.
  int rowCount(const QModelIndex& aParent) const override {
    return aParent.isValid() ? 0 : static_cast<int>(fList.size());
  }
  int columnCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : flcCount; }

  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // The row is checked against the list as it is now, since the list can shrink independently of
    // an index somebody still holds.
    if (!aIndex.isValid() || aIndex.row() < 0 || static_cast<std::size_t>(aIndex.row()) >= fList.size())
      return {};
    const TFontLibraryEntry& entry = *fList[static_cast<std::size_t>(aIndex.row())];
    switch (aRole) {
      case Qt::DisplayRole:
        return QString::fromStdString(FontLibraryCellText(entry, aIndex.column()));
      case Qt::DecorationRole:
        if (aIndex.column() != flcPath || !fIcon16)
          return {};
        // Not available wins over refresh pending when an entry carries both flags.
        if ((entry.Flags & kLibNotAvailable) != 0)
          return fIcon16(kIconNotAvailable);
        if (FolderRefreshPending(entry))
          return fIcon16(kIconRefreshPending);
        return {};
      case Qt::ToolTipRole:
        if ((entry.Flags & kLibNotAvailable) != 0)
          return QString("The folder is currently not available. Please make sure Relaydesk is running.");
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole)
      return {};
    // The captions follow the order of TFontLibraryColumn; a new column needs its text here, a
    // width in the constructor and a case in FontLibraryCellText.
    static const char* const kCaptions[] = {"Path", "Sync", "Recursive", "Last Refresh", "Added"};
    return aSection >= 0 && aSection < flcCount ? QString(kCaptions[aSection]) : QString();
  }

private:
  // Both are references to members of the form, not copies. The form must therefore call Reset
  // after replacing the list, and the model must be gone before those members are.
  const desktop::TFontLibraryItemList& fList;
  const std::function<QIcon(int)>& fIcon16;
};

// The order of the steps matters. The actions are created first because the menu and the buttons
// look them up by name, and the notifier and the first request come after the widgets their
// callbacks touch.
TFontLibraryForm::TFontLibraryForm(TFontLibraryContext aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner), fContext(std::move(aContext)) {
  setObjectName("FontLibraryForm");
  setWindowTitle("Font Folders");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  NewAction("acAdd", "&Add");
  NewAction("acRemove", "&Remove");
  NewAction("acModify", "&Modify");
  NewAction("acRefresh", "Refresh");
  NewAction("acRefreshAll", "R&efresh All");
  NewAction("acCreateGroups", "Create Groups from Path");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  lvLibrary = new QTreeView(this);
  lvLibrary->setObjectName("lvLibrary");
  lvLibrary->setRootIsDecorated(false);
  lvLibrary->setUniformRowHeights(true);
  lvLibrary->setItemsExpandable(false);
  lvLibrary->setSelectionMode(QAbstractItemView::SingleSelection);
  lvLibrary->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvLibrary->setAllColumnsShowFocus(true);
  lvLibrary->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvLibrary->setIconSize(QSize(16, 16));
  // The view is the model's parent, so deleting the view in the destructor takes the model along.
  fModel = new TLibraryModel(fList, fContext.Icon16, lvLibrary);
  lvLibrary->setModel(fModel);
  QHeaderView* header = lvLibrary->header();
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  const int widths[flcCount] = {200, 70, 75, 125, 125};
  for (int column = 0; column < flcCount; ++column)
    header->resizeSection(column, widths[column]);
  layout->addWidget(lvLibrary, 1);

  auto* popup = new QMenu(lvLibrary);
  popup->addAction(Action("acAdd"));
  popup->addAction(Action("acRemove"));
  popup->addAction(Action("acModify"));
  popup->addSeparator();
  popup->addAction(Action("acRefresh"));
  popup->addAction(Action("acRefreshAll"));
  popup->addSeparator();
  popup->addAction(Action("acCreateGroups"));
  lvLibrary->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvLibrary, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& aAt) { popup->popup(lvLibrary->viewport()->mapToGlobal(aAt)); });
  // A double click goes through the action, so it follows the same enabling rules as the menu and
  // the button.
  connect(lvLibrary, &QAbstractItemView::doubleClicked, this, [this] {
    if (Action("acModify")->isEnabled())
      Action("acModify")->trigger();
  });
  // Connected after setModel, because setting a model gives the view a new selection model and a
  // connection to the earlier one would be lost.
  connect(lvLibrary->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ActionsUpdate(); });

  // A child of the list view, so it floats over the rows and its position is in the view's
  // coordinates. Its hidden state is what Busy reads.
  pbLoading = new QProgressBar(lvLibrary);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);

  auto* buttons = new QVBoxLayout();
  // Creates a button that triggers the named action and copies the action's enabled state whenever
  // the action changes. Both start enabled, so they agree from the beginning. A null action name
  // leaves the click for the caller to connect, as Help and Close do.
  const auto button = [this, buttons](const char* aName, const char* aCaption, const char* aAction) {
    auto* b = new QPushButton(aCaption, this);
    b->setObjectName(aName);
    b->setAutoDefault(false);
    buttons->addWidget(b);
    if (aAction != nullptr) {
      QAction* action = Action(aAction);
      connect(b, &QPushButton::clicked, action, &QAction::trigger);
      connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    }
    return b;
  };
  btnAdd = button("btnAdd", "&Add", "acAdd");
  btnRemove = button("btnRemove", "&Remove", "acRemove");
  btnModify = button("btnModify", "&Modify", "acModify");
  buttons->addSpacing(12);
  btnRefresh = button("btnRefresh", "Refresh", "acRefresh");
  btnRefreshAll = button("btnRefreshAll", "R&efresh All", "acRefreshAll");
  buttons->addStretch(1);
  btnHelp = button("btnHelp", "&Help", nullptr);
  btnClose = button("btnClose", "&Close", nullptr);
  layout->addLayout(buttons);
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  connect(Action("acAdd"), &QAction::triggered, this, [this] { Add(); });
  connect(Action("acModify"), &QAction::triggered, this, [this] { Modify(); });
  connect(Action("acRemove"), &QAction::triggered, this, [this] { Remove(); });
  connect(Action("acRefresh"), &QAction::triggered, this, [this] { Refresh(); });
  connect(Action("acRefreshAll"), &QAction::triggered, this, [this] { RefreshAll(); });
  connect(Action("acCreateGroups"), &QAction::triggered, this, [this] { CreateGroups(); });

  // EditEntry and Confirm are plain function members with the real dialogs as defaults, so they
  // can be replaced once the window is constructed.
  EditEntry = [this](TFontLibraryEntry& aEntry) { return EditLibraryEntry(aEntry, fContext.Settings, this); };
  Confirm = [this](const std::string& aQuestion) {
    return QMessageBox::question(this, windowTitle(), QString::fromStdString(aQuestion),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  // FormCreate: the change handler, the list, the stored widths.
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->AddLibraryManagerChangeNotifier(
        desktop::TLibraryManagerChangedEvent::Of<&TFontLibraryForm::LibraryChanged>(this));
  // The bar is shown before the request goes out, so that an answer arriving during the call still
  // finds it up and can hide it. The commands below keep the same order.
  ShowBusy();
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->RequestLibrary(ListCallBack());
  // Loaded after the default widths were set above, so stored widths replace them.
  if (fContext.Settings != nullptr)
    desktop::TLayoutManager::LoadColumns2(*fContext.Settings, lvLibrary, kColumnsSection, desktop::cfWidth);
  ActionsUpdate();
  CenterOnScreen();
  AfterConstruction();
}

// The notifier goes first, so LibraryChanged can't start another request after the pending ones
// are aborted. The widths are saved while the list view still exists.
TFontLibraryForm::~TFontLibraryForm() {
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->RemoveLibraryManagerChangeNotifier(
        desktop::TLibraryManagerChangedEvent::Of<&TFontLibraryForm::LibraryChanged>(this));
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->AbortRequests(ListCallBack());
  // An exception leaving a destructor would end the program, so a failed save is caught and
  // logged.
  if (fContext.Settings != nullptr)
    try {
      desktop::TLayoutManager::SaveColumns2(*fContext.Settings, lvLibrary, kColumnsSection, desktop::cfWidth);
    } catch (const std::exception& e) {
      // The settings may be gone with the connection; the window still goes.
      TLogCollector::LogError("FontLibrary: the column widths were not stored: %s", {std::string(e.what())});
    }
  // The list view reads the entries, which go before the window's children;
  // what it reports while it goes no longer reaches the window.
  disconnect(lvLibrary->selectionModel(), nullptr, this, nullptr);
  delete lvLibrary;
  // With the pointer null, SelectedEntry answers that nothing is selected instead of touching the
  // deleted view.
  lvLibrary = nullptr;
  fModel = nullptr;
}

QAction* TFontLibraryForm::NewAction(const char* aName, const char* aCaption) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  addAction(action);
  return action;
}

// Finds the action by its object name. The callers in this window use the result unchecked, so the
// name must match one given to NewAction exactly.
QAction* TFontLibraryForm::Action(const char* aName) const { return findChild<QAction*>(aName); }

// Builds the callback from the same method and object each time, so the destructor can pass
// AbortRequests the callback the requests were made with.
desktop::TLibraryManagerReadyCallBack TFontLibraryForm::ListCallBack() {
  return desktop::TLibraryManagerReadyCallBack::Of<&TFontLibraryForm::ListReady>(this);
}

// Asks isHidden rather than isVisible, because a child of a window not yet shown is not visible
// even after show(). This way the window already counts as busy during construction.
bool TFontLibraryForm::Busy() const { return !pbLoading->isHidden(); }

// Takes the list over by move. The bar is hidden last, and the ActionsUpdate in HideBusy then
// enables the commands for the new rows.
void TFontLibraryForm::ListReady(desktop::TLibraryManagerReadyParams& aParms, bool& aAccepted) {
  aAccepted = true;
  SetList(std::move(aParms.ItemList));
  HideBusy();
}

// Asks again without the busy bar, so the shown list stays usable until ListReady replaces it.
void TFontLibraryForm::LibraryChanged() {
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->RequestLibrary(ListCallBack());
}

void TFontLibraryForm::SetList(desktop::TFontLibraryItemList aList) {
  // The selected folder stays selected when the new list still has it.
  const TFontLibraryEntry* selected = SelectedEntry();
  // The ID is copied now because the entry belongs to fList and is destroyed by the assignment
  // below. 0 stands for no selection. If ID 7 was selected in row 2 and comes back in row 0, row 0
  // is selected; if it is gone, nothing is.
  const std::uint32_t selectedId = selected != nullptr ? selected->ID : 0;
  fList = std::move(aList);
  fModel->Reset();
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (selectedId != 0 && fList[i]->ID == selectedId)
      SelectRow(static_cast<int>(i));
  lvLibrary->viewport()->update();
  ActionsUpdate();
}

// The pointer is borrowed from fList and is valid until SetList next replaces the list. Callers
// that open a dialog in between must copy what they need first.
const TFontLibraryEntry* TFontLibraryForm::SelectedEntry() const {
  if (lvLibrary == nullptr)
    return nullptr;
  const QModelIndexList rows = lvLibrary->selectionModel()->selectedRows();
  if (rows.isEmpty())
    return nullptr;
  const int row = rows.front().row();
  return row >= 0 && static_cast<std::size_t>(row) < fList.size() ? fList[static_cast<std::size_t>(row)].get()
                                                                    : nullptr;
}

// A row outside the list, such as -1, clears the selection. Otherwise the row becomes both current
// and selected across all columns, and is scrolled into view.
void TFontLibraryForm::SelectRow(int aRow) {
  if (aRow < 0 || aRow >= fModel->rowCount({})) {
    lvLibrary->selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = fModel->index(aRow, 0);
  lvLibrary->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvLibrary->scrollTo(index);
}

void TFontLibraryForm::ShowBusy() {
  // Centres the bar in the list view: a list 600 wide and a bar 150 wide give x = 225.
  pbLoading->move((lvLibrary->width() - pbLoading->width()) / 2, (lvLibrary->height() - pbLoading->height()) / 2);
  pbLoading->show();
  ActionsUpdate();
}

void TFontLibraryForm::HideBusy() {
  pbLoading->hide();
  ActionsUpdate();
}

void TFontLibraryForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  // Centred again here because the constructor places the bar before the window's layout has
  // settled the size of the list.
  pbLoading->move((lvLibrary->width() - pbLoading->width()) / 2, (lvLibrary->height() - pbLoading->height()) / 2);
}

// Must run after every change of the busy state, the list or the selection. A folder waiting for
// its refresh can still be removed but not modified, refreshed or turned into groups; with such a
// row selected in an idle window, Add, Remove and Refresh All are the enabled commands.
void TFontLibraryForm::ActionsUpdate() {
  const bool idle = !Busy();
  const TFontLibraryEntry* entry = SelectedEntry();
  const bool changeable = idle && entry != nullptr && !FolderRefreshPending(*entry);
  Action("acAdd")->setEnabled(idle);
  Action("acRefreshAll")->setEnabled(idle);
  Action("acRemove")->setEnabled(idle && entry != nullptr);
  Action("acModify")->setEnabled(changeable);
  Action("acRefresh")->setEnabled(changeable);
  Action("acCreateGroups")->setEnabled(changeable);
}

void TFontLibraryForm::Add() {
  if (Busy() || !EditEntry)
    return;
  // The dialog fills a local entry. The new folder appears in the window when the manager's answer
  // brings the whole list, not before.
  TFontLibraryEntry entry;
  if (!EditEntry(entry))
    return;
  ShowBusy();
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->AddEntry(entry, ListCallBack());
}

void TFontLibraryForm::Modify() {
  const TFontLibraryEntry* selected = SelectedEntry();
  if (Busy() || selected == nullptr || FolderRefreshPending(*selected) || !EditEntry)
    return;
  // Editing a copy keeps the shown entry unchanged on Cancel. It also outlasts the dialog: events
  // still run while it is open, and a list arriving then destroys the entry that selected points
  // to.
  TFontLibraryEntry copy;
  copy.Assign(*selected);
  if (!EditEntry(copy))
    return;
  ShowBusy();
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->ModifyEntry(copy, ListCallBack());
}

void TFontLibraryForm::Remove() {
  const TFontLibraryEntry* selected = SelectedEntry();
  if (Busy() || selected == nullptr)
    return;
  // Taken before the question for the same reason: a new list may arrive while it is open, and
  // selected is not used after it.
  const std::uint32_t id = selected->ID;
  if (!Confirm || !Confirm("Are you sure you want to remove this folder from your library?"))
    return;
  ShowBusy();
  if (fContext.LibraryManager != nullptr)
    fContext.LibraryManager->RemoveEntry(id, ListCallBack());
}

void TFontLibraryForm::Refresh() {
  const TFontLibraryEntry* selected = SelectedEntry();
  if (Busy() || selected == nullptr || FolderRefreshPending(*selected) || fContext.LibraryManager == nullptr)
    return;
  // No busy bar here, so the other commands stay available. Once a returned list marks the folder
  // as pending, ActionsUpdate disables a further refresh of it.
  fContext.LibraryManager->Refresh(*selected, ListCallBack());
}

void TFontLibraryForm::RefreshAll() {
  if (Busy() || fContext.LibraryManager == nullptr)
    return;
  fContext.LibraryManager->RefreshAll(ListCallBack());
}

void TFontLibraryForm::CreateGroups() {
  const TFontLibraryEntry* selected = SelectedEntry();
  if (Busy() || selected == nullptr || FolderRefreshPending(*selected) || fContext.LibraryManager == nullptr)
    return;
  // Passes no callback, so the window expects no answer and its list stays as it is unless a
  // change is reported.
  fContext.LibraryManager->ConvertToGroups(*selected);
}

void TFontLibraryForm::PrepareScreenShot() {
  desktop::TFontLibraryItemList list;
  for (const char* path : {"D:\\My Font Groups", "D:\\Uninstalled Fonts", "H:\\MyFonts", "C:\\Windows\\Fonts"}) {
    auto entry = std::make_unique<TFontLibraryEntry>();
    entry->Path = path;
    list.push_back(std::move(entry));
  }
  SetList(std::move(list));
  // Hides the bar directly instead of through HideBusy, whose ActionsUpdate would disable Remove
  // again as no row is selected. The two states forced below last until the next ActionsUpdate.
  pbLoading->hide();
  Action("acAdd")->setEnabled(true);
  Action("acRemove")->setEnabled(true);
  btnClose->setFocus();
}

void ShowFontLibrary(TFontLibraryContext aContext, QWidget* aOwner) {
  // The form lives on the stack, so by the time this returns its destructor has unregistered the
  // handler and saved the widths.
  TFontLibraryForm form(std::move(aContext), aOwner);
  form.exec();
}

} // namespace qv::forms
