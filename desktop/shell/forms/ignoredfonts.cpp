/*
 * Lists the ignored fonts in a sortable tree and sends the ids of the chosen rows back to be
 * unignored. The constructor registers for library changes, restores the layout and sends the
 * first request; answers come in through ListReady, which replaces fDataSet and has ShowList
 * rebuild the tree from it. EnableGui is the one switch between waiting and ready: requests turn
 * it off and an accepted answer turns it on. The destructor stores the layout while the tree still
 * exists, then withdraws the callbacks.
 */
#include "desktop/shell/forms/ignoredfonts.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/fontlist/treesorter.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace qv::forms {

namespace {

const TNumberSnippetRec kIgnoredItemsNumber{"TextItemsNumber", "%d item", "%d items"};

// Columns of the service's list.
namespace ignored {
// Fields are found by position, so these numbers must match the order in which the rows carry
// them.
constexpr std::size_t vcIgnoreId = 0;
constexpr std::size_t vcName = 1;
constexpr std::size_t vcFontTypeId = 2;
constexpr std::size_t vcInserted = 3;
} // namespace ignored

// Times before 1980-01-01 00:00:01 are unset.
constexpr std::int64_t kFirstIgnoredTime = 315532801;
// The id sits under this role in the name column, so it stays with its row when the tree is
// sorted.
constexpr int kIgnoreIdRole = Qt::UserRole;

// Null for a row too short to have the column, which lets ShowList fall back to a default instead
// of reading past the end.
const desktop::TResultField* IgnoredField(const std::vector<desktop::TResultField>& aRow, std::size_t aColumn) {
  return aColumn < aRow.size() ? &aRow[aColumn] : nullptr;
}

} // namespace

std::string IgnoredFontTypeText(std::uint32_t aTypeId) {
  // Bits above the lower seven are dropped: 0x81 becomes 1 and reads "TrueType". Both 0 and 8 end
  // in "Unknown".
  switch (aTypeId & 0x7F) {
    case 1: return "TrueType";
    case 2: return "OpenType TT";
    case 3: return "OpenType CFF";
    case 4: return "OpenType Collection";
    case 5: return "Type 1";
    case 6: return "OpenType Collection TT";
    case 7: return "OpenType Collection CFF";
    default: return "Unknown";
  }
}

std::string IgnoredFontTimeText(std::int64_t aUnixTime) {
  // The limit is compared in UTC while the text is local, so a time just past it can read
  // 31-12-1979 in a zone west of Greenwich.
  if (aUnixTime < kFirstIgnoredTime)
    return "--";
  const std::time_t time = static_cast<std::time_t>(aUnixTime);
  std::tm local{};
  // Fills the caller's own struct, where localtime would use a buffer shared by the whole process.
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  return text;
}

// The "Ignored" cells hold the time itself, which the sorter compares as a
// number; they show it as a date.
class TIgnoredFontsForm::TTimeDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& aValue, const QLocale&) const override {
    // A cell text that is not a number converts to 0 and so shows as "--".
    return QString::fromStdString(IgnoredFontTimeText(aValue.toString().toLongLong()));
  }
};

TIgnoredFontsForm::TIgnoredFontsForm(TIgnoredFontsContext aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner), fContext(std::move(aContext)), fDataSet(std::make_unique<desktop::TResultRows>()) {
  setObjectName("IgnoredFontsForm");
  setWindowTitle("Ignored Fonts");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setMinimumSize(400, 240);
  resize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(8, 8, 8, 8);
  vstView = new QTreeWidget(body);
  vstView->setObjectName("vstView");
  vstView->setColumnCount(icCount);
  vstView->setHeaderLabels({QString(), "Type", "Ignored"});
  vstView->setRootIsDecorated(false);
  vstView->setUniformRowHeights(true);
  vstView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstView->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstView->setAllColumnsShowFocus(true);
  vstView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Only this column gets the delegate, since its cells hold raw seconds. CellText makes the same
  // conversion for callers that read the cells directly.
  vstView->setItemDelegateForColumn(icIgnored, new TTimeDelegate(vstView));
  QHeaderView* header = vstView->header();
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->resizeSection(icName, 290);
  header->resizeSection(icType, 100);
  header->resizeSection(icIgnored, 125);
  bodyLayout->addWidget(vstView, 1);

  // A child of the tree and in no layout, so that it floats over the rows; EnableGui and
  // resizeEvent have to centre it by hand.
  pbLoading = new QProgressBar(vstView);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);

  auto* buttons = new QHBoxLayout();
  btnUnignoreSelected = new QPushButton("Unignore Selected", body);
  btnUnignoreSelected->setObjectName("btnUnignoreSelected");
  btnUnignoreAll = new QPushButton("Unignore All", body);
  btnUnignoreAll->setObjectName("btnUnignoreAll");
  btnHelp = new QPushButton("&Help", body);
  btnHelp->setObjectName("btnHelp");
  btnClose = new QPushButton("&Close", body);
  btnClose->setObjectName("btnClose");
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the list could then
  // press one of them.
  for (QPushButton* button : {btnUnignoreSelected, btnUnignoreAll, btnHelp, btnClose})
    button->setAutoDefault(false);
  buttons->addWidget(btnUnignoreSelected);
  buttons->addWidget(btnUnignoreAll);
  buttons->addStretch(1);
  buttons->addWidget(btnHelp);
  buttons->addWidget(btnClose);
  bodyLayout->addLayout(buttons);
  layout->addWidget(body, 1);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  fCount = new QLabel(StatusBar1);
  fCount->setObjectName("lblCount");
  StatusBar1->addWidget(fCount, 1);
  layout->addWidget(StatusBar1);

  auto* popup = new QMenu(vstView);
  QAction* unignoreSelected = popup->addAction("Unignore Selected");
  unignoreSelected->setObjectName("miUnignoreSelected");
  vstView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstView, &QWidget::customContextMenuRequested, this, [this, popup, unignoreSelected](const QPoint& aAt) {
    // The menu entry copies the button's state at the moment of opening and is not updated while
    // the menu stays open.
    unignoreSelected->setEnabled(btnUnignoreSelected->isEnabled());
    popup->popup(vstView->viewport()->mapToGlobal(aAt));
  });
  connect(unignoreSelected, &QAction::triggered, this, [this] { Unignore(false); });
  connect(btnUnignoreSelected, &QPushButton::clicked, this, [this] { Unignore(false); });
  connect(btnUnignoreAll, &QPushButton::clicked, this, [this] { Unignore(true); });
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(vstView, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Passes the current state back in, so the button follows the selection but a click during a
    // wait does not enable it.
    EnableGui(fGuiEnabled);
    if (QTreeWidgetItem* focused = vstView->currentItem())
      vstView->scrollToItem(focused);
  });

  // Create
  fSorter = std::make_unique<desktop::TStringTreeSorter>(vstView);
  fSorter->DefaultSortColumn = icName;
  // Times must compare as numbers: as text, "1000000000" would sort before "999999999".
  fSorter->OnGetColumnType = [](int aColumn) { return aColumn == icIgnored ? desktop::ctInteger : desktop::ctString; };
  if (fContext.ChangeNotifier != nullptr) {
    fContext.ChangeNotifier->AddLibraryChangeNotifier(
        desktop::TLibraryChangedEvent::Of<&TIgnoredFontsForm::LibraryChanged>(this));
    // Remembers that there is a registration to take back, so Detach removes it once only.
    fAttached = true;
  }
  // FormCreate
  RestoreState();
  EnableGui(false);
  // fDataSet is still empty here; this puts the count of zero into the status bar until the first
  // answer comes.
  ShowList();
  RequestList();
  AfterConstruction();
}

TIgnoredFontsForm::~TIgnoredFontsForm() {
  // An exception that leaves a destructor ends the program, so a failure to store is logged and
  // the clean-up below still runs.
  try {
    StoreState();
  } catch (const std::exception& e) {
    // The settings may be gone with the connection; the window still goes.
    TLogCollector::LogError("IgnoredFonts: the window's state was not stored: %s", {std::string(e.what())});
  }
  // The notifier and the client outlive the window; without this they could call into a destroyed
  // object.
  Detach();
  // What the tree reports while it goes no longer reaches the window; the
  // sorter works on the tree, which goes with the window's children.
  disconnect(vstView, nullptr, this, nullptr);
  fSorter.reset();
}

desktop::TIgnoredFontsReadyCallBack TIgnoredFontsForm::ListCallBack() {
  // Requests, unignore calls and aborts all build their callback here, so each names the same
  // method and object and an abort can be matched to earlier requests.
  return desktop::TIgnoredFontsReadyCallBack::Of<&TIgnoredFontsForm::ListReady>(this);
}

// May run twice, first from PrepareScreenShot and then from the destructor: fAttached skips the
// second removal, and the abort is simply repeated.
void TIgnoredFontsForm::Detach() {
  if (fAttached && fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->RemoveLibraryChangeNotifier(
        desktop::TLibraryChangedEvent::Of<&TIgnoredFontsForm::LibraryChanged>(this));
  fAttached = false;
  if (fContext.IgnoredFonts != nullptr)
    fContext.IgnoredFonts->AbortRequests(ListCallBack());
}

void TIgnoredFontsForm::RequestList() {
  // Comes before the request, so that an answer delivered within the call would still leave the
  // commands enabled.
  EnableGui(false);
  if (fContext.IgnoredFonts != nullptr)
    fContext.IgnoredFonts->RequestIgnoredList(ListCallBack());
}

// May come while an answer is still awaited; a further request goes out, and the id check in
// ListReady keeps an older answer from replacing a newer one.
void TIgnoredFontsForm::LibraryChanged() { RequestList(); }

void TIgnoredFontsForm::ListReady(desktop::TGlyphwardenIgnoredFontsReadyParms& aParms, bool& aAccepted) {
  // Request ids grow: an answer to an older request than the one shown is stale.
  if (aParms.RequestId < fCurrViewId)
    return;
  fCurrViewId = aParms.RequestId;
  aAccepted = true;
  fDataSet = std::make_unique<desktop::TResultRows>(std::move(aParms.DataSet));
  ShowList();
  // Must follow ShowList, because EnableGui looks at the row count and the selection of the new
  // tree.
  EnableGui(true);
}

void TIgnoredFontsForm::ShowList() {
  // Deletes the old items and their selection with them, so a selection does not survive a new
  // answer.
  vstView->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& row : fDataSet->Rows) {
    auto* item = new QTreeWidgetItem();
    const desktop::TResultField* id = IgnoredField(row, ignored::vcIgnoreId);
    const desktop::TResultField* name = IgnoredField(row, ignored::vcName);
    const desktop::TResultField* type = IgnoredField(row, ignored::vcFontTypeId);
    const desktop::TResultField* inserted = IgnoredField(row, ignored::vcInserted);
    // Missing fields get defaults: id 0, an empty name, type 0 shown as "Unknown" and time 0 shown
    // as "--".
    const auto ignoreId = id != nullptr ? static_cast<qulonglong>(id->Int) : 0;
    item->setData(icName, kIgnoreIdRole, QVariant::fromValue<qulonglong>(ignoreId));
    item->setText(icName, name != nullptr ? QString::fromStdString(name->Text) : QString());
    item->setText(icType, QString::fromStdString(IgnoredFontTypeText(
                              type != nullptr ? static_cast<std::uint32_t>(type->Int) : 0)));
    // Kept as plain digits for the sorter; a formatted date here would break both the numeric
    // order and the delegate.
    item->setText(icIgnored, QString::number(inserted != nullptr ? inserted->Int : 0));
    items.push_back(item);
  }
  // The items were made without a parent; from here the tree owns them.
  vstView->addTopLevelItems(items);
  // The rows were added in the order of the answer, so the user's chosen sorting has to be applied
  // again.
  fSorter->ReSort();
  fCount->setText(StatusText());
}

QString TIgnoredFontsForm::StatusText() const {
  // Counts the data rather than the tree, so the text in the status bar is current only if
  // ShowList has run since fDataSet changed.
  const auto count = static_cast<std::int64_t>(fDataSet->Rows.size());
  return QString::fromStdString(NumberSnippetFormat(kIgnoredItemsNumber, count, {count}));
}

QString TIgnoredFontsForm::CellText(const QTreeWidgetItem& aItem, int aColumn) const {
  if (aColumn == icIgnored)
    return QString::fromStdString(IgnoredFontTimeText(aItem.text(aColumn).toLongLong()));
  return aItem.text(aColumn);
}

void TIgnoredFontsForm::EnableGui(bool aEnabled) {
  fGuiEnabled = aEnabled;
  // Ready alone is not enough: this command also needs a selection, and the one below needs at
  // least one row.
  btnUnignoreSelected->setEnabled(aEnabled && !vstView->selectedItems().isEmpty());
  btnUnignoreAll->setEnabled(aEnabled && vstView->topLevelItemCount() > 0);
  // Centres the bar each time, as the tree may have changed size: in a tree 500 wide it starts at
  // (500 - 150) / 2 = 175.
  pbLoading->move((vstView->width() - pbLoading->width()) / 2, (vstView->height() - pbLoading->height()) / 2);
  pbLoading->setVisible(!aEnabled);
}

void TIgnoredFontsForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  pbLoading->move((vstView->width() - pbLoading->width()) / 2, (vstView->height() - pbLoading->height()) / 2);
}

void TIgnoredFontsForm::Unignore(bool aAll) {
  // A context menu opened before a request began can still fire during the wait; this stops it.
  if (!fGuiEnabled)
    return;
  // The list is flat, so the top-level items are all the rows. Their ids are copied out, and the
  // call below does not depend on the items.
  TCardinalList ids;
  for (int i = 0; i < vstView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = vstView->topLevelItem(i);
    if (aAll || item->isSelected())
      ids.push_back(static_cast<std::uint32_t>(item->data(icName, kIgnoreIdRole).toULongLong()));
  }
  // Leaves before EnableGui(false): with nothing sent, no answer would come to end the wait.
  if (ids.empty())
    return;
  EnableGui(false);
  // The rows stay in the tree for now; the answer arrives in ListReady like any other and replaces
  // them.
  if (fContext.IgnoredFonts != nullptr)
    fContext.IgnoredFonts->UnIgnoreFonts(ids, ListCallBack());
}

void TIgnoredFontsForm::RestoreState() {
  if (fContext.Settings == nullptr) {
    CenterOnScreen();
    return;
  }
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  if (!desktop::TLayoutManager::RestoreFormPlacement(settings, "forms", kSection, this, false))
    CenterOnScreen();
  desktop::TLayoutManager::LoadColumns(settings, vstView, kSection, desktop::kAllColumnFlags);
  const int column = settings.ReadInteger(kSection, "sortcolumn", 0);
  const bool ascending = settings.ReadInteger(kSection, "sortasc", 0) != 0;
  // The sorter starts on the first column ascending and turns as the
  // header's clicks turn it.
  QHeaderView* header = vstView->header();
  // Column 0 needs no click, being where the sorter starts, and a stored value outside the list,
  // such as 3, is ignored.
  if (column > 0 && column < icCount)
    emit header->sectionClicked(column);
  // With column 2 and sortasc 0 stored, the first click goes to column 2 and this one to the
  // section the indicator then marks. With nothing stored, sortasc is 0 as well, so this click is
  // sent.
  if (!ascending)
    emit header->sectionClicked(header->sortIndicatorSection());
}

void TIgnoredFontsForm::StoreState() {
  if (fContext.Settings == nullptr)
    return;
  // The sorting is read from the header's indicator, the only place where this window finds the
  // current column and direction.
  desktop::TLayoutManager::StoreListFormState(*fContext.Settings, kSection, kSection, this, vstView,
                                              vstView->header()->sortIndicatorSection(),
                                              vstView->header()->sortIndicatorOrder() == Qt::AscendingOrder);
}

void TIgnoredFontsForm::PrepareScreenShot() {
  // Comes first, so that neither a pending answer nor a library change replaces the sample rows.
  Detach();
  pbLoading->hide();
  fDataSet = std::make_unique<desktop::TResultRows>();
  fDataSet->Columns = {"id", "description", "fonttype_id", "inserted"};
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& [name, type] : {std::pair<const char*, int>{"Aachen Bold", 5}, {"GiantTigers", 1},
                                   {"Niagara Solid", 1}}) {
    std::vector<desktop::TResultField> row(4);
    row[ignored::vcName].Text = name;
    row[ignored::vcFontTypeId].Int = type;
    // The three rows share one time, taken once before the loop.
    row[ignored::vcInserted].Int = now;
    fDataSet->Rows.push_back(std::move(row));
  }
  ShowList();
  setMinimumHeight(0);
  resize(width(), 300);
  // No row is selected after ShowList, so only "Unignore All" becomes available.
  EnableGui(true);
  btnClose->setFocus();
}

void ShowIgnoredFonts(TIgnoredFontsContext aContext, QWidget* aOwner) {
  TIgnoredFontsForm form(std::move(aContext), aOwner);
  // Returns when the window closes; the form then leaves scope, and its destructor stores the
  // layout and detaches.
  form.exec();
}

} // namespace qv::forms
