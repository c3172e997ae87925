/*
 * Shows the font registry issues as a flat, sortable list and sends the chosen ones off for
 * repair. RequestList and Rescan disable the actions and ask the registry fixer, whose answer
 * arrives in ListReady; that replaces fDataSet, rebuilds the tree and enables the actions again.
 * Tree items hold only an index into fDataSet, so the two must be replaced together. Repair
 * collects ids through that index and hands them to the font operator, and RepairReady then
 * fetches a fresh list. The pointers in the context may be null and are tested before use.
 * Callbacks are bound to the form, so its destructor withdraws them.
 */
#include "desktop/shell/forms/registryfixer.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/registryfixer.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/fontlist/treesorter.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "foundation/debug/logging.h"
#include "foundation/lists/cardinallist.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QAction>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <string_view>

namespace qv::forms {

namespace {

// Item data role on the name column that holds the row's index in fDataSet. Sorting moves the
// items but not the rows, so an item's position in the tree cannot be used to find its row.
constexpr int kRowRole = Qt::UserRole;
// The leading blank belongs to the ending, so cutting it off leaves no trailing space in the name.
constexpr std::string_view kTrueTypeEnding = " (TrueType)";

// The result refers either into aRow or to the shared null field, so it is valid only as long as
// the row is. The shared field has a zero Int and an empty Text, which lets callers read those
// without testing IsNull first.
const desktop::TResultField& Field(const std::vector<desktop::TResultField>& aRow, std::size_t aColumn) {
  // A row short of a column reads it as null.
  static const desktop::TResultField kNull{true, 0, {}};
  return aColumn < aRow.size() ? aRow[aColumn] : kNull;
}

// Logical column numbers of the tree, unlike the vc... values, which index a row of the service's
// list. tcCount has to stay last: it sets the column count and the size of the width table.
enum TTreeColumn { tcName, tcPath, tcError, tcSolution, tcFound, tcCount };

} // namespace

// Kinds without a case of their own give "<unknown>" rather than an error. Kind 4 is also the one
// Repair treats specially, so its text and the test there belong together.
std::string RegistryIssueSolutionText(std::int64_t aIssueType) {
  switch (aIssueType) {
    case 0:
    case 1:
    case 2:
    case 5: return "Remove from registry";
    case 3: return "Remove duplicate";
    case 4: return "Replace for local font";
    default: return "<unknown>";
  }
}

// Only a null font name falls back to the registry value; a name that is present but empty is
// returned as it is. For the value "Arial (TrueType)", 16 characters long, the last 11 match the
// ending and the key is cut to 5, "Arial". A key shorter than the ending is left alone.
std::string RegistryIssueNameText(const std::vector<desktop::TResultField>& aRow) {
  const desktop::TResultField& name = Field(aRow, vcFontName);
  if (!name.IsNull)
    return name.Text;
  std::string key = Field(aRow, vcRegKey).Text;
  if (key.size() >= kTrueTypeEnding.size() &&
      std::string_view(key).substr(key.size() - kTrueTypeEnding.size()) == kTrueTypeEnding)
    key.resize(key.size() - kTrueTypeEnding.size());
  return key;
}

// With no client the context keeps its null members. The form then still opens, but has nothing to
// ask and nowhere to store its state.
TRegistryFixerContext ProgramRegistryFixerContext() {
  TRegistryFixerContext context;
  if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient()) {
    context.Settings = client->Settings();
    context.RegistryFixer = client->RegistryFixer();
    context.FontOperator = client->FontOperator();
    context.ChangeNotifier = client->ChangeNotifier();
  }
  return context;
}

// The context's pointers are kept but not owned. They are used up to the end of the destructor, so
// what they point to must outlive the form.
TRegistryFixerForm::TRegistryFixerForm(TRegistryFixerContext aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner), fContext(aContext) {
  setObjectName("RegistryFixerForm");
  setWindowTitle("Registry Fixer");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  resize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  vstView = new QTreeWidget(this);
  vstView->setObjectName("vstView");
  vstView->setColumnCount(tcCount);
  vstView->setHeaderLabels({"Name", "Path", "Error", "Info/Solution", "Found"});
  // The list is flat, so no room is set aside for expand marks.
  vstView->setRootIsDecorated(false);
  vstView->setUniformRowHeights(true);
  vstView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstView->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstView->setAllColumnsShowFocus(true);
  vstView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstView->setFrameShape(QFrame::NoFrame);
  QHeaderView* header = vstView->header();
  // Dragging a header section changes only its visual place. The logical numbers in TTreeColumn
  // stay valid, so the code can go on using them whatever order the user has chosen.
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  const int widths[tcCount] = {200, 200, 150, 150, 125};
  for (int column = 0; column < tcCount; ++column)
    header->resizeSection(column, widths[column]);
  layout->addWidget(vstView, 1);

  acRepairSelected = new QAction("&Repair selected", this);
  acRepairSelected->setObjectName("acRepairSelected");
  acRepairAll = new QAction("Repair &All", this);
  acRepairAll->setObjectName("acRepairAll");
  acRescan = new QAction("Re&scan for issues", this);
  acRescan->setObjectName("acRescan");
  // The actions are added to the form itself as well, so they belong to the window and not just to
  // the context menu or the buttons.
  for (QAction* action : {acRepairSelected, acRepairAll, acRescan})
    addAction(action);
  pmView = new QMenu(vstView);
  pmView->setObjectName("pmView");
  pmView->addAction(acRepairSelected);
  vstView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in the viewport's coordinates, because the tree is a scroll area, so the
  // viewport does the mapping to the screen.
  connect(vstView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aAt) { pmView->popup(vstView->viewport()->mapToGlobal(aAt)); });

  // A child of the tree and in no layout, so it floats over the rows; PlaceBusyBar has to position
  // it by hand.
  pbLoading = new QProgressBar(vstView);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(8, 6, 8, 6);
  const auto button = [this](const char* aName, const QString& aCaption) {
    auto* result = new QPushButton(aCaption, this);
    result->setObjectName(aName);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the list
    // would then press one of them.
    result->setAutoDefault(false);
    return result;
  };
  btnRepairSelected = button("btnRepairSelected", "&Repair Selected");
  btnRepairAll = button("btnRepairAll", acRepairAll->text());
  btnRescan = button("btnRescan", "Rescan (Debug only)");
  btnRescan->hide();
  btnHelp = button("btnHelp", "&Help");
  btnClose = button("btnClose", "&Close");
  buttons->addWidget(btnRepairSelected);
  buttons->addWidget(btnRepairAll);
  buttons->addWidget(btnRescan);
  buttons->addStretch(1);
  buttons->addWidget(btnHelp);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  layout->addWidget(StatusBar1);

  connect(acRepairSelected, &QAction::triggered, this, [this] { Repair(false); });
  connect(acRepairAll, &QAction::triggered, this, [this] { Repair(true); });
  connect(acRescan, &QAction::triggered, this, [this] { Rescan(); });
  // The buttons go through the actions, so a button and its menu entry run the same code and obey
  // the same enabled state.
  connect(btnRepairSelected, &QPushButton::clicked, acRepairSelected, &QAction::trigger);
  connect(btnRepairAll, &QPushButton::clicked, acRepairAll, &QAction::trigger);
  connect(btnRescan, &QPushButton::clicked, acRescan, &QAction::trigger);
  connect(btnHelp, &QPushButton::clicked, this, [] {
    TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)});
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(vstView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  connect(vstView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* aCurrent) {
    if (aCurrent != nullptr)
      vstView->scrollToItem(aCurrent);
  });

  fSorter = std::make_unique<desktop::TStringTreeSorter>(vstView);
  // The found column is compared as a number, using the raw value ShowList stores under
  // kSortTextRole. Its visible text is a formatted date, which would not sort by time.
  fSorter->OnGetColumnType = [](int aColumn) { return aColumn == tcFound ? desktop::ctInteger : desktop::ctString; };
  fSorter->DefaultSortColumn = tcName;
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->AddRegistryIssuesChangeNotifier(
        desktop::TRegistryIssuesChangedEvent::Of<&TRegistryFixerForm::IssuesChanged>(this));

  // FormCreate
  RestoreState();
  // From here on the order matters: RestoreState needs the sorter, and EnableGui and ShowList
  // touch the busy bar, the actions, the buttons and the status bar, so all of these must exist by
  // now. ShowList runs on the empty data set and shows "0 Issues" until the first answer comes.
  EnableGui(false);
  ShowList();
  RequestList();
  AfterConstruction();
}

// State is stored first, while the tree and the sorter are still there to be read. An exception
// must not leave a destructor, hence the catch. After that the pending list request, the pending
// repair and the change notifier are released, each named by the same method and object it was
// registered with; one left behind would call into a destroyed form.
TRegistryFixerForm::~TRegistryFixerForm() {
  try {
    StoreState();
  } catch (const std::exception& e) {
    // The settings may be gone with the connection; the window still goes.
    TLogCollector::LogError("RegistryFixer: the window's state was not stored: %s", {std::string(e.what())});
  }
  if (fContext.RegistryFixer != nullptr)
    fContext.RegistryFixer->AbortRequests(
        desktop::TRegistryFixerReadyCallBack::Of<&TRegistryFixerForm::ListReady>(this));
  if (fContext.FontOperator != nullptr)
    fContext.FontOperator->AbortRequest(desktop::TFontOperatorReady::Of<&TRegistryFixerForm::RepairReady>(this));
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->RemoveRegistryIssuesChangeNotifier(
        desktop::TRegistryIssuesChangedEvent::Of<&TRegistryFixerForm::IssuesChanged>(this));
}

// Null for a null item, for an item without a stored index and for an index past the end of the
// list. The pointer leads into fDataSet and is good only until the next list replaces it.
const std::vector<desktop::TResultField>* TRegistryFixerForm::RowOf(const QTreeWidgetItem* aItem) const {
  if (aItem == nullptr)
    return nullptr;
  bool ok = false;
  const int row = aItem->data(tcName, kRowRole).toInt(&ok);
  return ok && row >= 0 && static_cast<std::size_t>(row) < fDataSet.Rows.size()
             ? &fDataSet.Rows[static_cast<std::size_t>(row)]
             : nullptr;
}

// Disabling comes before the request, so that no repair can be started on a list about to be
// replaced. ListReady is what enables the window again.
void TRegistryFixerForm::RequestList() {
  EnableGui(false);
  if (fContext.RegistryFixer != nullptr)
    fContext.RegistryFixer->RequestIssueList(
        desktop::TRegistryFixerReadyCallBack::Of<&TRegistryFixerForm::ListReady>(this));
}

// Asks for a new scan instead of the known list. The answer comes through the same callback as
// RequestList's, so ListReady handles both alike.
void TRegistryFixerForm::Rescan() {
  EnableGui(false);
  if (fContext.RegistryFixer != nullptr)
    fContext.RegistryFixer->ReScanForIssues(
        desktop::TRegistryFixerReadyCallBack::Of<&TRegistryFixerForm::ListReady>(this));
}

// With answer 7 on screen, a late answer 6 is dropped, while 7 or 8 is taken. The tree is rebuilt
// before EnableGui(true), because UpdateActions enables "Repair All" by the number of items in it.
// The parameters' data set is moved out and must not be read afterwards.
void TRegistryFixerForm::ListReady(desktop::TGlyphwardenRegistryFixerReadyParms& aParms, bool&) {
  // Request ids grow with every request, so they order the answers: one
  // to an older request than the list shown is stale.
  if (aParms.RequestId < fCurrViewId)
    return;
  fCurrViewId = aParms.RequestId;
  fDataSet = std::move(aParms.DataSet);
  ShowList();
  EnableGui(true);
}

// Rebuilds the tree from fDataSet. Items are gathered first and added in one go, then sorted by
// the sorter's current column, so a reload keeps the user's sorting. The selection does not
// survive, since the old items are deleted.
void TRegistryFixerForm::ShowList() {
  vstView->clear();
  QList<QTreeWidgetItem*> items;
  for (std::size_t index = 0; index < fDataSet.Rows.size(); ++index) {
    const auto& row = fDataSet.Rows[index];
    auto* item = new QTreeWidgetItem();
    item->setData(tcName, kRowRole, static_cast<int>(index));
    item->setText(tcName, QString::fromStdString(RegistryIssueNameText(row)));
    item->setText(tcPath, QString::fromStdString(Field(row, vcRegPath).Text));
    item->setText(tcError, QString::fromStdString(Field(row, vcErrorMsg).Text));
    item->setText(tcSolution, QString::fromStdString(RegistryIssueSolutionText(Field(row, vcIssueType).Int)));
    const std::int64_t found = Field(row, vcInserted).Int;
    const std::string foundText = desktop::FormatOperatorDateTime(static_cast<std::uint32_t>(found), true);
    item->setText(tcFound, QString::fromStdString(foundText));
    // The raw number goes beside the formatted text as the sort key. It is passed as a string and
    // compared as an integer, as OnGetColumnType says for this column.
    item->setData(tcFound, desktop::kSortTextRole, QString::number(found));
    items.push_back(item);
  }
  vstView->addTopLevelItems(items);
  fSorter->ReSort();
  const auto count = static_cast<unsigned>(fDataSet.Rows.size());
  StatusBar1->showMessage(QString("%1 %2").arg(count).arg(count == 1 ? "Issue" : "Issues"));
}

// The last issue id and the total together tell whether the list has changed. After (17, 3), a
// second (17, 3) is ignored, while (17, 2) or (18, 3) causes a reload. The pair is remembered
// before asking, so repeated notices do not each start a request.
void TRegistryFixerForm::IssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues) {
  if (aLastIssueId == fLastIssueId && aTotalIssues == fLastCount)
    return;
  fLastIssueId = aLastIssueId;
  fLastCount = aTotalIssues;
  RequestList();
}

// The one place that changes fGuiEnabled, so the busy bar and the actions cannot get out of step
// with it. The bar is placed again each time, as the tree may have been resized.
void TRegistryFixerForm::EnableGui(bool aFlag) {
  fGuiEnabled = aFlag;
  pbLoading->setVisible(!aFlag);
  PlaceBusyBar();
  UpdateActions();
}

// Depends on the flag, the selection and the item count, so it has to run after a change to any of
// them. The buttons copy their action's state because a QPushButton does not follow an action by
// itself.
void TRegistryFixerForm::UpdateActions() {
  acRepairSelected->setEnabled(fGuiEnabled && !vstView->selectedItems().isEmpty());
  acRepairAll->setEnabled(fGuiEnabled && vstView->topLevelItemCount() > 0);
  acRescan->setEnabled(fGuiEnabled);
  btnRepairSelected->setEnabled(acRepairSelected->isEnabled());
  btnRepairAll->setEnabled(acRepairAll->isEnabled());
  btnRescan->setEnabled(acRescan->isEnabled());
}

// Sends the issues as one registry fix and, for kind 4 rows with a collection id, a second batch
// that installs those fonts. Only the fix has a callback, so its answer alone brings the new list.
// The enabled flag is tested here too, which keeps a second repair from starting while one is
// pending.
void TRegistryFixerForm::Repair(bool aAll) {
  if (!fGuiEnabled || fContext.FontOperator == nullptr)
    return;
  TCardinalList issues;
  TCardinalList collections;
  const auto collect = [&](const QTreeWidgetItem* aItem) {
    const auto* row = RowOf(aItem);
    if (row == nullptr)
      return;
    // Each row found adds its issue id, whatever its kind. A kind 4 row with collection id 12
    // therefore puts its issue in the first batch and 12 in the second; with a null collection id
    // it is only in the first.
    issues.Add(static_cast<std::uint32_t>(Field(*row, vcIssueId).Int));
    // A network font with a local one in the catalogue: that one is
    // installed in its place.
    const desktop::TResultField& collection = Field(*row, vcCollectionId);
    if (Field(*row, vcIssueType).Int == 4 && !collection.IsNull)
      collections.Add(static_cast<std::uint32_t>(collection.Int));
  };
  if (aAll) {
    for (int i = 0; i < vstView->topLevelItemCount(); ++i)
      collect(vstView->topLevelItem(i));
  } else {
    for (const QTreeWidgetItem* item : vstView->selectedItems())
      collect(item);
  }
  // Nothing selected, or no item that maps to a row: return before the window is disabled, since
  // no answer would come to enable it.
  if (issues.empty())
    return;
  EnableGui(false);
  desktop::TGlyphwardenFontOperator& fontOperator = *fContext.FontOperator;
  // Stays false if an exception is thrown or EndUpdateCallback returns a negative number. Either
  // way RepairReady is not to be waited for, and the list is requested at the end instead.
  bool answered = false;
  try {
    fontOperator.BeginUpdate(foRegistryFix);
    fontOperator.AddRegIssueIds(issues);
    answered = fontOperator.EndUpdateCallback(
                   desktop::TFontOperatorReady::Of<&TRegistryFixerForm::RepairReady>(this)) >= 0;
  } catch (const Exception& e) {
    TLogCollector::LogError("RegistryFixer: the repair was not sent: %s", {e.Message()});
    // An update that was begun must be closed before the operator can be used for the next batch.
    // A failure of the abort itself is swallowed, as the cause has already been logged.
    try {
      fontOperator.EndUpdateAbort();
    } catch (const Exception&) {
    }
  }
  // A batch of its own with its own error handling, so a failed install does not undo or hide the
  // result of the fix. It is begun only after the first update has been ended or aborted.
  if (!collections.empty()) {
    try {
      fontOperator.BeginUpdate(foInstall);
      fontOperator.AddCollectionIds(collections);
      fontOperator.EndUpdate();
    } catch (const Exception& e) {
      TLogCollector::LogError("RegistryFixer: the local fonts' install was not sent: %s", {e.Message()});
      try {
        fontOperator.EndUpdateAbort();
      } catch (const Exception&) {
      }
    }
  }
  // A repair that was not sent reports nothing back: the list is asked at
  // once, so the window does not stay disabled.
  if (!answered)
    RequestList();
}

// The repaired rows are not taken out here; the service's new list shows what is left.
void TRegistryFixerForm::RepairReady() { RequestList(); }

// Fills the window with fixed rows in place of the service's. The pending request is aborted
// first, or its answer would overwrite the samples.
void TRegistryFixerForm::PrepareScreenshot() {
  if (fContext.RegistryFixer != nullptr)
    fContext.RegistryFixer->AbortRequests(
        desktop::TRegistryFixerReadyCallBack::Of<&TRegistryFixerForm::ListReady>(this));
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  struct TSample {
    int Kind;
    const char* Error;
    const char* Name;
    const char* Path;
  };
  static const TSample kSamples[] = {
      {1, "File not found", "Aachen", "C:\\Windows\\Fonts\\aachen.pfb|C:\\Windows\\Fonts\\aachen.pfm"},
      {3, "Duplicate installed", "Algerian", "H:\\Fonts\\ALGER.TTF"},
      {4, "Located on network", "AmarilloUSAF", "\\\\fileserver\\fonts\\AmarilloUSAF.ttf"},
      {5, "Located on network", "Barber shop", "\\\\fileserver\\fonts\\Barber shop.ttf"},
      {0, "Corrupt font", "Fairydust", "H:\\Fonts\\Fairydust.ttf"},
  };
  desktop::TResultRows rows;
  rows.Columns = {"id",       "status", "issuetype", "errormsg", "collection_id",
                  "fontname", "regkey", "regpath",   "inserted"};
  for (const TSample& sample : kSamples) {
    // One field for each of the nine columns named above, indexed by the vc... values up to
    // vcInserted, 8. A new column means changing the enum, the names and this size together.
    std::vector<desktop::TResultField> row(9);
    row[vcIssueType].Int = sample.Kind;
    row[vcErrorMsg].Text = sample.Error;
    row[vcFontName].Text = sample.Name;
    row[vcRegKey].IsNull = true;
    row[vcRegPath].Text = sample.Path;
    row[vcInserted].Int = now;
    rows.Rows.push_back(std::move(row));
  }
  fDataSet = std::move(rows);
  ShowList();
  btnRescan->hide();
  resize(width(), 350);
  EnableGui(true);
  btnClose->setFocus();
}

// Centres the bar in the tree: in a tree 948 wide the 150 wide bar starts at x = 399. No layout
// does this, so it is repeated on resizing, on showing and whenever EnableGui runs.
void TRegistryFixerForm::PlaceBusyBar() {
  pbLoading->move((vstView->width() - pbLoading->width()) / 2, (vstView->height() - pbLoading->height()) / 2);
}

void TRegistryFixerForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  PlaceBusyBar();
}

// Show events also come when a hidden window is shown again. fShownOnce limits the centring to the
// first, so a window the user has moved stays where it is.
void TRegistryFixerForm::showEvent(QShowEvent* aEvent) {
  // Without a stored placement the window opens in the middle of the screen.
  if (!fShownOnce && !fPlacementRestored)
    CenterOnScreen();
  fShownOnce = true;
  TQVBaseForm::showEvent(aEvent);
  PlaceBusyBar();
}

// Called from the constructor before the first show, because showEvent reads fPlacementRestored.
// Without settings the flag stays false and the window is centred.
void TRegistryFixerForm::RestoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  fPlacementRestored = desktop::TLayoutManager::RestoreFormPlacement(settings, "forms", kFormName, this, false);
  desktop::TLayoutManager::LoadColumns(settings, vstView, kSection, desktop::kAllColumnFlags);
  // Missing values read as 0, which means the name column with the ascending flag off. Any stored
  // number other than 0 sets the flag.
  fSorter->SetSort(settings.ReadInteger(kSection, "sortcolumn", 0), settings.ReadInteger(kSection, "sortasc", 0) != 0);
}

// Uses the same form name and section as RestoreState; the two must change together or the stored
// state is no longer found.
void TRegistryFixerForm::StoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TLayoutManager::StoreListFormState(*fContext.Settings, kFormName, kSection, this, vstView, fSorter->SortColumn(),
                                              fSorter->SortAscending());
}

// The form lives on the stack and exec() blocks until it is closed. The state is stored by the
// destructor, on return from here.
void ShowRegistryFixer(TRegistryFixerContext aContext, QWidget* aOwner) {
  TRegistryFixerForm form(aContext, aOwner);
  form.exec();
}

} // namespace qv::forms
