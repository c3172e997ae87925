/*
 * Lists the font resources the service reports as faulty in a modal window, shows the findings of
 * a selected one, opens its folder and has chosen ones removed. Data runs in a circle: a view is
 * requested, the reply becomes the data set, tree items are built over its rows, and a finished
 * delete requests the view again. The items hold references into the data set, so the tree must be
 * emptied before the set is replaced or destroyed. One busy flag decides whether the actions are
 * enabled, and the buttons follow their actions. Placement, columns and sorting are read when the
 * window is built and stored when it is destroyed.
 */
#include "desktop/shell/forms/invalidresview.h"

#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/fontlist/treesorter.h"
#include "desktop/panels/integrity.h"
#include "desktop/shell/gui/fontviewhost.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/fontoperator.h"
#include "service/db/virtualset.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>

namespace qv::forms {

namespace {

namespace fs = std::filesystem;
using TInvalidResForm = TInvalidFontResourcesForm;

const TNumberSnippetRec kResErrorItemsNumber{"TextItemsNumber", "%d item", "%d items"};

struct TResErrorColumnDef {
  const char* Caption;
  int Width;
};
// The entries stand in the order of TColumn, because captions and widths are applied by position.
// A new column needs its entry at the same place here as in the enum.
constexpr std::array<TResErrorColumnDef, TInvalidResForm::kColumnCount> kResErrorColumns = {{{"File", 200},
                                                                  {"Path", 200},
                                                                  {"Error", 150},
                                                                  {"Info", 200},
                                                                  {"File Size", 75},
                                                                  {"Last Modified", 125},
                                                                  {"Added", 125}}};

// Relies on the enum order: from colFileSize on, the columns hold numbers or times, which
// TResErrorItem hands out as plain integers for sorting. A text column added behind colFileSize
// would be compared as a number.
desktop::TColumnSortType ResErrorColumnSortType(int aColumn) {
  return aColumn >= TInvalidResForm::colFileSize ? desktop::ctInteger : desktop::ctString;
}

// A folder as the service stores it, with one trailing "/".
std::string WithTrailingDelimiter(std::string aFolder) {
  // "/fonts" becomes "/fonts/", "/fonts/" stays as it is, and an empty folder becomes "/".
  if (aFolder.empty() || aFolder.back() != '/')
    aFolder += '/';
  return aFolder;
}

// The last line of a text (lines end at CR LF, LF or CR).
std::string LastReasonLine(const std::string& aText) {
  // Line ends at the very end are stepped over first, otherwise a text closing with CR LF would
  // give an empty last line.
  std::size_t end = aText.size();
  while (end > 0 && (aText[end - 1] == '\n' || aText[end - 1] == '\r'))
    --end;
  // The search runs backwards from the last character kept. For "a\r\nb\r\n" end is 4, the break
  // before "b" is found at 2, and one character from position 3 is returned: "b".
  const std::size_t start = aText.find_last_of("\r\n", end == 0 ? 0 : end - 1);
  // Without an earlier break the whole trimmed text is the line. A text that is empty or holds
  // nothing but line ends gives an empty string.
  return start == std::string::npos || end == 0 ? aText.substr(0, end) : aText.substr(start + 1, end - start - 1);
}

// Rows of the designed height.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    // kNodeHeight is a lower bound, so a larger font can still make the rows higher instead of
    // being clipped.
    size.setHeight(std::max(size.height(), TInvalidResForm::kNodeHeight));
    return size;
  }
};

// The sample rows of the documentation's screenshot.
struct TSampleRow {
  const char* File;
  const char* Folder;
  std::int32_t ErrorCode;
  // Should agree with the number of lines in the reason, since it decides how the Info column
  // picks its line: one finding is taken whole, several are cut down to the last.
  std::int32_t ErrorCount;
  std::int32_t FileSize;
  // nullptr stands for kSampleWarnings. Its 17 lines match the count of 17 in the first row, so
  // that row's Info column shows the last one, the OS/2 size mismatch.
  const char* Reason;
};

// The first one's warnings as the service words them for an old font.
const char* const kSampleWarnings =
    "[W] offset table searchRange not correct (found 48 but should be 128)\r\n"
    "[W] offset table entrySelector not correct (found 1 but should be 3)\r\n"
    "[W] offset table rangeShift not correct (found 0 but should be 48)\r\n"
    "[W] Table checksum for OS/2 failed. 0x4A1F0C2E expected but 0x4A1F0C2D found\r\n"
    "[W] Table checksum for cmap failed. 0x0F6D8A11 expected but 0x0F6D8A10 found\r\n"
    "[W] Table checksum for cvt  failed. 0x00A3019B expected but 0x00A3019A found\r\n"
    "[W] Table checksum for fpgm failed. 0x3C1D2B08 expected but 0x3C1D2B07 found\r\n"
    "[W] Table checksum for glyf failed. 0x7E5B1C40 expected but 0x7E5B1C3F found\r\n"
    "[W] Table checksum for hdmx failed. 0x1B2C3D4E expected but 0x1B2C3D4D found\r\n"
    "[W] Table checksum for hhea failed. 0x0A1B2C3D expected but 0x0A1B2C3C found\r\n"
    "[W] Table checksum for hmtx failed. 0x5F6E7D8C expected but 0x5F6E7D8B found\r\n"
    "[W] Table checksum for kern failed. 0x2D3C4B5A expected but 0x2D3C4B59 found\r\n"
    "[W] Table checksum for loca failed. 0x6A7B8C9D expected but 0x6A7B8C9C found\r\n"
    "[W] Table checksum for maxp failed. 0x04D2162E expected but 0x04D2162D found\r\n"
    "[W] Table checksum for name failed. 0x9C8B7A69 expected but 0x9C8B7A68 found\r\n"
    "[W] Table checksum for post failed. 0x3E4F5A6B expected but 0x3E4F5A6A found\r\n"
    "[W] OS/2 version (0) size mismatch; expected 78 read 68 table size: 68";

constexpr std::array<TSampleRow, 5> kSampleRows = {{
    {"CHALK.TTF", "H:\\Fonts", 4, 17, 31335, nullptr},
    {"MANSLEM.TTF", "H:\\Fonts", 4, 1, 48512, "[E] Table length is out of range: acol"},
    {"CHELSEABOLD.TTF", "H:\\Fonts", 2, 1, 0, "[E] Filesize is too small (0 bytes)"},
    {"N-GAGE.PFM", "C:\\Windows\\Fonts", 5, 1, 672, "[E] Cannot find PFB file"},
    {"REBECCA.TTF", "C:\\Windows\\Fonts", 6, 1, 982, "[E] Unknown magic byte signature \"00000100\""},
}};

void AddSampleText(TDBResultSet& aSet, const std::string& aText) {
  const std::u16string text = Utf8ToUtf16(aText);
  // The length is given in bytes, not characters: "CHALK.TTF" has 9 UTF-16 units and is added with
  // 18 bytes.
  aSet.AddValue(text.data(), static_cast<std::uint32_t>(text.size() * sizeof(char16_t)), ddtString);
}

void AddSampleInteger(TDBResultSet& aSet, std::int32_t aValue) { aSet.AddValue(&aValue, sizeof aValue, ddtInteger); }

void AddSampleInt64(TDBResultSet& aSet, std::int64_t aValue) { aSet.AddValue(&aValue, sizeof aValue, ddtInt64); }

} // namespace

std::string ResourceErrorText(std::int64_t aErrorCode) {
  switch (aErrorCode) {
    case 1: return "File not found";
    case 2: return "Empty file";
    case 3: return "Ancient font format";
    case 4: return "Integrity error";
    case 5: return "PFB file missing";
    case 6: return "Not a font file";
    default: return "<unknown>";
  }
}

std::string ResourceErrorInfo(std::int64_t aErrorCount, const std::string& aReason) {
  if (aErrorCount == 0)
    return {};
  // With exactly one finding the reason is not searched for line breaks. The text becomes a
  // QString before the cut, so that four characters are removed and not four UTF-8 bytes.
  const QString line = QString::fromStdString(aErrorCount == 1 ? aReason : LastReasonLine(aReason));
  // "[E] Cannot find PFB file" becomes "Cannot find PFB file". A line of four characters or fewer
  // gives an empty text.
  return line.mid(4).toStdString();
}

// One row of the view: its fields, its modification time and the reason it
// shows, read from the row when the item is made.
class TInvalidFontResourcesForm::TResErrorItem : public QTreeWidgetItem {
public:
  // The row is kept by reference and must outlive the item. It must also have all kViewColumnCount
  // fields, which SetDataSet checks before it makes an item.
  explicit TResErrorItem(const TDBRow& aRow)
      : fRow(aRow),
        fModified(static_cast<std::uint32_t>(RowInt(aRow, vcModified) & 0xFFFFFFFF)),
        fReason(ResourceErrorInfo(RowInt(aRow, vcErrorCount), RowText(aRow, vcErrorReason))) {}

  const TDBRow& Row() const { return fRow; }

  // Computes the cells on request instead of storing them in the item. Roles not handled here,
  // such as selection colours or fonts, go to the base class.
  QVariant data(int aColumn, int aRole) const override {
    switch (aRole) {
      case Qt::DisplayRole: return QString::fromStdString(CellText(aColumn));
      case desktop::kSortTextRole:
        // Sorting gets the bare number instead of the formatted cell: a size of 31335 is handed
        // out as "31335", without unit or rounding. Text columns return an empty value for this
        // role.
        if (aColumn >= colFileSize && aColumn <= colAdded)
          return QString::number(SortNumber(aColumn));
        return {};
      case Qt::TextAlignmentRole:
        // An empty QVariant leaves the alignment of the other columns to the view.
        return aColumn == colFileSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      default: return QTreeWidgetItem::data(aColumn, aRole);
    }
  }

private:
  std::int64_t SortNumber(int aColumn) const {
    switch (aColumn) {
      case colFileSize: return RowInt(fRow, vcFileSize);
      case colModified: return fModified;
      default: return RowInt(fRow, vcInserted);
    }
  }
  std::string CellText(int aColumn) const {
    switch (aColumn) {
      case colFile: return RowText(fRow, vcFileName);
      case colPath: return RowText(fRow, vcPath);
      case colError: return ResourceErrorText(RowInt(fRow, vcErrorCode));
      case colInfo: return fReason;
      case colFileSize:
        // A negative size is raised to 0 first, since the cast to an unsigned type would turn -1
        // into an enormous number.
        return FormatBytes("%.*f %sB", 2, busBinaryLetters, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                                                 0, RowInt(fRow, vcFileSize))));
      case colModified: return desktop::FormatOperatorDateTime(fModified, true);
      case colAdded:
        return desktop::FormatOperatorDateTime(static_cast<std::uint32_t>(RowInt(fRow, vcInserted) & 0xFFFFFFFF),
                                               true);
      default: return "<UNKNOWN>";
    }
  }

  // Points into the form's fDataSet. Replacing the set while items exist would leave this
  // reference dangling.
  const TDBRow& fRow;
  std::uint32_t fModified;
  std::string fReason;
};

// Builds the widgets, then the actions, then the sorter, and only then asks for the list. The
// order matters: ViewReady fills the tree through fSorter and switches the actions, so these must
// exist before a reply can arrive.
TInvalidFontResourcesForm::TInvalidFontResourcesForm(TInvalidFontResourcesContext aContext, QWidget* aOwner)
    : TAbstractSizeDialog(aOwner),
      CallFileManager(&gui::AskFileManager),
      OpenFolder(&TSystemUtils::LaunchFile),
      fContext(aContext) {
  setObjectName("InvalidFontResourcesForm");
  setWindowTitle("Invalid Font Resources");
  resize(kClientWidth, kClientHeight);
  // Public like the two callbacks above, so a caller can replace the modal box with something that
  // does not block.
  ShowError = [this](const std::string& aText) {
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(aText), QMessageBox::Ok);
  };

  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  spltIntegrity = new QSplitter(Qt::Vertical, ClientArea());
  spltIntegrity->setObjectName("spltIntegrity");
  spltIntegrity->setChildrenCollapsible(false);
  vstView = new QTreeWidget(spltIntegrity);
  vstView->setObjectName("vstView");
  vstView->setColumnCount(kColumnCount);
  vstView->setRootIsDecorated(false);
  vstView->setUniformRowHeights(true);
  vstView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstView->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstView->setAllColumnsShowFocus(true);
  vstView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstView->setSortingEnabled(false);
  vstView->setItemDelegate(new TRowHeightDelegate(vstView));
  QStringList captions;
  for (const TResErrorColumnDef& column : kResErrorColumns)
    captions << column.Caption;
  vstView->setHeaderLabels(captions);
  vstView->headerItem()->setTextAlignment(colFileSize, Qt::AlignRight | Qt::AlignVCenter);
  QHeaderView* header = vstView->header();
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Without this the last column would be widened to fill the view instead of keeping its own
  // width.
  header->setStretchLastSection(false);
  for (int i = 0; i < kColumnCount; ++i)
    header->resizeSection(i, kResErrorColumns[static_cast<std::size_t>(i)].Width);

  // A child of the tree and in no layout, so it floats over the rows. PlaceProgressBar has to
  // centre it whenever the size changes.
  pbLoading = new QProgressBar(vstView);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);

  desktop::TIntegrityFrameContext integrity;
  integrity.Host = fContext.IntegrityHost;
  fraIntegrityFrame = new desktop::TFontIntegrityFrame(integrity, spltIntegrity);
  fraIntegrityFrame->setObjectName("fraIntegrityFrame");
  // The order of these two calls fixes the splitter indexes used by the stretch factors below: 0
  // is the list, 1 the findings. Extra height is shared 3 to 1 in favour of the list.
  spltIntegrity->addWidget(vstView);
  spltIntegrity->addWidget(fraIntegrityFrame);
  spltIntegrity->setStretchFactor(0, 3);
  spltIntegrity->setStretchFactor(1, 1);
  layout->addWidget(spltIntegrity, 1);

  auto* buttons = new QHBoxLayout();
  btnHelp = new QPushButton("&Help", ClientArea());
  btnHelp->setObjectName("btnHelp");
  btnDeleteSingle = new QPushButton(ClientArea());
  btnDeleteSingle->setObjectName("btnDeleteSingle");
  btnDeleteAll = new QPushButton("Delete &All", ClientArea());
  btnDeleteAll->setObjectName("btnDeleteAll");
  btnClose = new QPushButton("&Close", ClientArea());
  btnClose->setObjectName("btnClose");
  // In a dialog, Enter presses an auto-default button. With the flag off, Enter in the list cannot
  // start a delete.
  for (QPushButton* button : {btnHelp, btnDeleteSingle, btnDeleteAll, btnClose})
    button->setAutoDefault(false);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnDeleteSingle);
  buttons->addWidget(btnDeleteAll);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  QAction* deleteFile = NewAction("acDeleteFile", "&Delete File(s)");
  QAction* deleteAll = NewAction("acDeleteAllFiles", "Delete All &Files");
  // The caption's key works in the whole window, not only in a menu.
  deleteAll->setShortcut(QKeySequence::mnemonic(deleteAll->text()));
  // The action's own caption gives the key, Alt+F from "Delete All &Files", while the button keeps
  // Alt+A from "Delete &All".
  deleteAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  QAction* openLocation = NewAction("acOpenFileLocation", "&Open File Location");
  btnDeleteSingle->setText(deleteFile->text());
  // Ties a button to an action in both directions: a click triggers the action, and a change of
  // the action's state is copied to the button. The state is copied only on a change, so the link
  // has to exist before SetBusy first disables the actions.
  const auto link = [this](QPushButton* aButton, QAction* aAction) {
    connect(aButton, &QPushButton::clicked, aAction, &QAction::trigger);
    connect(aAction, &QAction::changed, aButton, [aButton, aAction] { aButton->setEnabled(aAction->isEnabled()); });
  };
  link(btnDeleteSingle, deleteFile);
  link(btnDeleteAll, deleteAll);
  pmRightClick = new QMenu(this);
  pmRightClick->setObjectName("pmRightClick");
  pmRightClick->addAction(deleteFile);
  pmRightClick->addAction(openLocation);
  vstView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in viewport coordinates, so it is mapped from the viewport. Mapping from
  // the tree would be off by the height of the header.
  connect(vstView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aAt) { pmRightClick->popup(vstView->viewport()->mapToGlobal(aAt)); });

  connect(deleteFile, &QAction::triggered, this, [this] { DeleteRows(false); });
  connect(deleteAll, &QAction::triggered, this, [this] { DeleteRows(true); });
  connect(openLocation, &QAction::triggered, this, [this] { OpenFileLocation(); });
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  connect(btnClose, &QPushButton::clicked, this, [this] { done(1); });
  // Selection and current item change in separate signals, and SelectionChanged compares the two.
  // Both signals are connected so that the later one settles the result.
  connect(vstView, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(vstView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* aCurrent) {
    // The current item is null when the list is emptied.
    if (aCurrent != nullptr)
      vstView->scrollToItem(aCurrent);
    SelectionChanged();
  });

  // Create
  fraIntegrityFrame->SetEmptyIntegrityText(kNoSelectionText);
  fraIntegrityFrame->SetIntegrity({});
  fSorter = std::make_unique<desktop::TStringTreeSorter>(vstView);
  fSorter->DefaultSortColumn = colFile;
  fSorter->OnGetColumnType = &ResErrorColumnSortType;

  // FormCreate
  setFont(QApplication::font());
  // Needs the sorter made above, and runs before the request so that the first list is already
  // sorted by the stored column.
  RestoreState();
  // Set before the request, so that a reply delivered during the call can end the busy state
  // again. Without a view generator nothing is requested and the window stays busy.
  SetBusy(true);
  RequestView();
  AfterConstruction();
}

// Stores the window's state, withdraws the callbacks bound to this object and empties the tree, in
// this order, because the state is read from the tree and the sorter.
TInvalidFontResourcesForm::~TInvalidFontResourcesForm() {
  try {
    // An exception leaving a destructor would end the program, therefore it is caught and logged
    // here.
    StoreState();
  } catch (const std::exception& e) {
    // The settings may be gone with the connection; the window still goes.
    TLogCollector::LogError("InvalidResView: the window's state was not stored: %s", {std::string(e.what())});
  }
  // Both clients may outlive the window. A callback left with them would call into a destroyed
  // object.
  if (fContext.ViewGenerator != nullptr)
    fContext.ViewGenerator->AbortRequests(
        desktop::TViewGeneratorReadyCallBack::Of<&TInvalidFontResourcesForm::ViewReady>(this));
  if (fContext.FontOperator != nullptr)
    fContext.FontOperator->AbortRequest(
        desktop::TFontOperatorReady::Of<&TInvalidFontResourcesForm::OperationDone>(this));
  // The items read the rows of the data set, which goes after them.
  disconnect(vstView, nullptr, this, nullptr);
  // The tree is a child widget and is deleted by the base class, after fDataSet is gone, so its
  // items have to go here. The signals are cut first to keep SelectionChanged from running during
  // the clearing.
  vstView->clear();
}

QAction* TInvalidFontResourcesForm::NewAction(const char* aName, const char* aCaption) {
  auto* action = new QAction(aCaption, this);
  action->setObjectName(aName);
  // Attaching the action to the form is what lets its shortcut work without an open menu.
  addAction(action);
  return action;
}

// Finds the action by its object name and returns nullptr for an unknown one. ActionsUpdate uses
// the result unchecked, so its names must match those given in the constructor.
QAction* TInvalidFontResourcesForm::Action(const char* aName) const { return findChild<QAction*>(aName); }

// Ends with the same result as the Close button, so exec does not tell the two apart.
void TInvalidFontResourcesForm::reject() { done(1); }

void TInvalidFontResourcesForm::RequestView() {
  if (fContext.ViewGenerator == nullptr)
    return;
  fContext.ViewGenerator->RequestResErrorView(
      desktop::TViewGeneratorReadyCallBack::Of<&TInvalidFontResourcesForm::ViewReady>(this));
}

// Takes the reply of the view generator, and reports through aAccepted whether it was used.
// Replies are ordered by view id: once view 7 has been seen, view 6 is turned down and neither the
// list nor the busy state changes.
void TInvalidFontResourcesForm::ViewReady(desktop::TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
  if (aParms.ViewId() < fCurrViewId) {
    aAccepted = false;
    return;
  }
  // A reply that could not be read, or one without the view's columns, is
  // no list: the one shown stays, and the window stops waiting.
  const bool usable = !aParms.Failed() && (aParms.StaticSet().NumRows() == 0 ||
                                           aParms.StaticSet().ColumnCount() >= kViewColumnCount);
  // Recorded for an unusable reply too, so that an older view arriving later cannot take its
  // place. An empty set counts as usable whatever its columns, since there is no row to read.
  fCurrViewId = aParms.ViewId();
  if (usable) {
    // Moves the set out of the reply, so the checks on it are done before this point.
    SetDataSet(aParms.TakeStaticSet());
    aAccepted = true;
  } else {
    TLogCollector::LogError("InvalidResView: view %d not usable: %s",
                            {aParms.ViewId(), aParms.Failed() ? aParms.FailReason() : std::string("columns missing")});
    aAccepted = false;
  }
  SetBusy(false);
}

void TInvalidFontResourcesForm::SetDataSet(std::unique_ptr<TVirtualResultSet> aDataSet) {
  // The old items go while the old set still exists. Replacing fDataSet first would leave them
  // reading freed rows, for instance in the selection signals sent by this very call.
  vstView->clear();
  fDataSet = std::move(aDataSet);
  // A null set is treated as an empty list. Rows that are missing or too short are left out below,
  // because the items read their fields by index without a check.
  const int rows = fDataSet ? fDataSet->NumRows() : 0;
  QList<QTreeWidgetItem*> items;
  items.reserve(rows);
  for (int i = 0; i < rows; ++i)
    if (const TDBRow* row = fDataSet->Row(i); row != nullptr && row->FieldCount() >= kViewColumnCount)
      items.push_back(new TResErrorItem(*row));
  vstView->addTopLevelItems(items);
  // Qt's own sorting is switched off, so new items stand in the order of the set until the sorter
  // arranges them.
  fSorter->ReSort();
  // Counted from the tree and not from the set, so that skipped rows are not included in the
  // status text.
  const auto count = static_cast<std::int64_t>(vstView->topLevelItemCount());
  sbStatusBarLabel->setText(QString::fromStdString(NumberSnippetFormat(kResErrorItemsNumber, count, {count})));
  // Clears the findings of the previous list and updates the actions, as Delete All depends on the
  // number of rows.
  SelectionChanged();
}

void TInvalidFontResourcesForm::SetBusy(bool aBusy) {
  // Must be set before ActionsUpdate, which reads it.
  fGUIEnabled = !aBusy;
  pbLoading->setVisible(aBusy);
  PlaceProgressBar();
  ActionsUpdate();
}

void TInvalidFontResourcesForm::ActionsUpdate() {
  const bool idle = fGUIEnabled;
  const bool selected = !vstView->selectedItems().isEmpty();
  Action("acDeleteFile")->setEnabled(idle && selected);
  Action("acOpenFileLocation")->setEnabled(idle && selected);
  // Needs rows but no selection, unlike the two actions above.
  Action("acDeleteAllFiles")->setEnabled(idle && vstView->topLevelItemCount() > 0);
}

void TInvalidFontResourcesForm::SelectionChanged() {
  const QList<QTreeWidgetItem*> selected = vstView->selectedItems();
  // Findings are shown for exactly one selected row that is also the current one. A row can stay
  // current after Ctrl+click has deselected it, and then the panel is emptied.
  if (selected.size() == 1 && selected.front() == vstView->currentItem())
    fraIntegrityFrame->SetIntegrity(RowText(static_cast<TResErrorItem*>(selected.front())->Row(), vcErrorReason));
  else
    fraIntegrityFrame->SetIntegrity({});
  ActionsUpdate();
  vstView->viewport()->update();
}

// Collects the resource ids of the selected rows, or of every row if aAll is set, and sends them
// as one operation. The rows stay in the list until OperationDone has asked for a new view and
// that view has arrived.
void TInvalidFontResourcesForm::DeleteRows(bool aAll) {
  // While busy, a second delete is refused, as the rows shown may already be on their way out.
  if (!fGUIEnabled || fContext.FontOperator == nullptr)
    return;
  TCardinalList ids;
  for (int i = 0; i < vstView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = vstView->topLevelItem(i);
    if (aAll || item->isSelected())
      ids.Add(static_cast<std::uint32_t>(RowInt(static_cast<TResErrorItem*>(item)->Row(), vcResId)));
  }
  if (ids.empty())
    return;
  // Set before sending, so that the completion callback finds the window already waiting.
  SetBusy(true);
  desktop::TGlyphwardenFontOperator& fontOperator = *fContext.FontOperator;
  try {
    fontOperator.BeginUpdate(foRemoveErrRes);
    fontOperator.AddErrResIds(ids);
    fontOperator.EndUpdateCallback(
        desktop::TFontOperatorReady::Of<&TInvalidFontResourcesForm::OperationDone>(this));
  } catch (const std::exception& e) {
    // Abandoned without a word; the window waits until it is closed.
    TLogCollector::LogError("InvalidResView: the delete was not sent: %s", {std::string(e.what())});
    // Aborting can throw as well, and the exception must not escape into the Qt signal that
    // started the delete.
    try {
      fontOperator.EndUpdateAbort();
    } catch (const std::exception&) {
    }
  }
}

// Gets no result, so the new view alone shows which files are left. The window stays busy until
// ViewReady.
void TInvalidFontResourcesForm::OperationDone() {
  SetBusy(true);
  RequestView();
}

void TInvalidFontResourcesForm::OpenFileLocation() {
  // Works on the current item, so with several rows selected just one folder is opened.
  const auto* item = static_cast<TResErrorItem*>(vstView->currentItem());
  if (item == nullptr)
    return;
  const std::string folder = WithTrailingDelimiter(RowText(item->Row(), vcPath));
  const std::string file = folder + RowText(item->Row(), vcFileName);
  std::error_code ec;
  // The overload with an error code does not throw. A path that cannot be examined counts as
  // missing.
  if (!fs::is_directory(folder, ec)) {
    if (ShowError)
      ShowError("Folder no longer exists");
    return;
  }
  // The file selected in its folder; a file that is gone: the folder
  // itself, selected in its parent.
  gui::TFileManagerRequest request;
  request.Method = "ShowItems";
  request.Folder = folder;
  const bool fileThere = fs::exists(file, ec);
  request.Uri = QUrl::fromLocalFile(QString::fromStdString(fileThere ? file : folder.substr(0, folder.size() - 1)))
                    .toString(QUrl::FullyEncoded)
                    .toStdString();
  // Calling an empty std::function throws, hence the test before each call. If the request is not
  // answered, the plain folder is opened below without a selected file.
  if (CallFileManager && CallFileManager(request))
    return;
  if (OpenFolder && !OpenFolder(folder))
    TObjectEx::LogText("Opening the folder %s failed", {folder});
}

void TInvalidFontResourcesForm::PrepareScreenshot() {
  // A reply still under way would otherwise replace the sample rows.
  if (fContext.ViewGenerator != nullptr)
    fContext.ViewGenerator->AbortRequests(
        desktop::TViewGeneratorReadyCallBack::Of<&TInvalidFontResourcesForm::ViewReady>(this));
  TDBResultSet rows;
  // Columns here and values below follow TViewColumn one for one, since the items read fields by
  // position. Adding a view column means extending both.
  for (const char* name : {"vcResId", "vcFileName", "vcPath", "vcFileSize", "vcModified", "vcErrorCount",
                           "vcErrorReason", "vcErrorCode", "vcInserted"})
    rows.AddColumn(name, ddtUnknown);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (const TSampleRow& sample : kSampleRows) {
    rows.BeginRow(kViewColumnCount);
    AddSampleInteger(rows, 0);
    AddSampleText(rows, sample.File);
    AddSampleText(rows, sample.Folder);
    AddSampleInteger(rows, sample.FileSize);
    AddSampleInt64(rows, now);
    AddSampleInteger(rows, sample.ErrorCount);
    AddSampleText(rows, sample.Reason != nullptr ? sample.Reason : kSampleWarnings);
    AddSampleInteger(rows, sample.ErrorCode);
    AddSampleInt64(rows, now);
    rows.EndRow();
  }
  rows.Rewind();
  std::string blob;
  // The list works on a TVirtualResultSet, so the rows are serialized and read back into one.
  SerializeResultSet(rows, blob);
  auto dataSet = std::make_unique<TVirtualResultSet>();
  if (!dataSet->DeSerialize(blob.data(), blob.size()))
    return;
  SetDataSet(std::move(dataSet));
  // Taken after sorting, so the sort column in force decides which sample is first. It is made
  // both current and selected, as SelectionChanged requires for showing findings.
  if (QTreeWidgetItem* first = vstView->topLevelItem(0)) {
    vstView->setCurrentItem(first);
    first->setSelected(true);
  }
  SelectionChanged();
  // A widget cannot be resized below its minimum height, so the minimum is lowered first: 400
  // becomes 350, while 300 stays.
  setMinimumHeight(std::min(minimumHeight(), kScreenshotHeight));
  resize(width(), kScreenshotHeight);
  // The withdrawn request will not end the busy state, so it is ended here.
  SetBusy(false);
  btnClose->setFocus();
}

void TInvalidFontResourcesForm::PlaceProgressBar() {
  // Relative to the tree, the bar's parent: in a view 900 wide, the bar of 150 starts at 375.
  pbLoading->move((vstView->width() - pbLoading->width()) / 2, (vstView->height() - pbLoading->height()) / 2);
  pbLoading->raise();
}

void TInvalidFontResourcesForm::resizeEvent(QResizeEvent* aEvent) {
  TAbstractSizeDialog::resizeEvent(aEvent);
  PlaceProgressBar();
}

void TInvalidFontResourcesForm::showEvent(QShowEvent* aEvent) {
  // The base centres a tool window on the main window; this one opens in
  // the middle of the screen, or where it was last.
  TAbstractSizeDialog::showEvent(aEvent);
  // The exchange returns the old value, so the placement happens on the first show only. Later
  // shows do not undo a move by the user.
  if (!std::exchange(fShownOnce, true)) {
    if (fPlacementRestored)
      setGeometry(fRestoredGeometry);
    else
      CenterOnScreen();
  }
  PlaceProgressBar();
}

void TInvalidFontResourcesForm::RestoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  fPlacementRestored = desktop::TLayoutManager::RestoreFormPlacement(settings, "forms", kSection, this, false);
  // For a maximized window the normal geometry is kept, because its current one is the full
  // screen.
  if (fPlacementRestored)
    fRestoredGeometry = isMaximized() ? normalGeometry() : geometry();
  // The earlier state is put back at the end instead of plain true, in case updates were already
  // off.
  const bool updates = vstView->updatesEnabled();
  vstView->setUpdatesEnabled(false);
  desktop::TLayoutManager::LoadColumns(settings, vstView, kSection, desktop::kAllColumnFlags);
  const int column = settings.ReadInteger(kSection, "sortcolumn", 0);
  const int ascending = settings.ReadInteger(kSection, "sortasc", 0);
  // A stored column outside the list falls back to 0: 6 is accepted, 7 is not. With nothing
  // stored, the sort is column 0 with the ascending flag off.
  fSorter->SetSort(column >= 0 && column < kColumnCount ? column : 0, ascending != 0);
  vstView->setUpdatesEnabled(updates);
}

void TInvalidFontResourcesForm::StoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TLayoutManager::StoreListFormState(*fContext.Settings, kSection, kSection, this, vstView, fSorter->SortColumn(),
                                              fSorter->SortAscending());
}

void ShowInvalidFontResources(TInvalidFontResourcesContext aContext, QWidget* aOwner) {
  // The objects in aContext must outlive this call, because the form's destructor still stores
  // settings and withdraws its requests after exec has returned.
  TInvalidFontResourcesForm form(aContext, aOwner);
  form.exec();
}

} // namespace qv::forms
