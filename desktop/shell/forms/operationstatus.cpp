/*
 * Collects font operation issues and lists them in a window with name, operation and reason,
 * newest first. The font operator's feedback arrives in FeedbackReady, which shows the window,
 * appends the rows to one bounded queue and drops the oldest beyond the limit. The table model
 * keeps no copy: it reads that queue by reference, so whatever changes the queue must call
 * IssuesChanged afterwards to refresh the list and the count. The constructor hooks the feedback
 * and restores the saved placement, columns and sort indicator; the destructor unhooks it and
 * stores them again.
 */
#include "desktop/shell/forms/operationstatus.h"

#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>
#include <string_view>

namespace qv::forms {

namespace {

// RestoreState and StoreState must use the same section; with a different name on one side, the
// saved columns and sort indicator would not be found again.
constexpr const char* kSection = "fontstatus";
const TNumberSnippetRec kIssuesNumber{"TextIssuesNumber", "%d issue", "%d issues"};

// Column 0 of a feedback row is the font id.
constexpr std::size_t kStatusColumn = 1;
constexpr std::size_t kNameColumn = 2;
// The highest column read, so FeedbackReady also uses it as its length test: a row needs at least
// four cells.
constexpr std::size_t kOperationColumn = 3;

} // namespace

// Related operation codes share one text, for example all five delete variants give "Delete". A
// code with no case gives an empty string, which leaves the Operation cell blank.
std::string OperationIssueOperationText(std::uint32_t aOperation) {
  switch (aOperation) {
  case foInstall:
  case foInstallSmart:
    return "Install";
  case foLoad:
    return "Load";
  case foLoadTemp:
    return "Temporary load";
  case foUninstall:
    return "Uninstall";
  case foIgnoreFromGW:
    return "Ignore";
  case foDeleteFromFS:
  case foDeleteFromGW:
  case foDeleteFromAll:
  case foDeleteSelRes:
  case foDeleteSelResRec:
    return "Delete";
  case foRegistryFix:
    return "Fix registry issue";
  case foRemoveErrRes:
    return "Delete resource";
  case foMoveFonts:
  case foMoveFontsRec:
    return "Move";
  case foCopyFonts:
    return "Copy";
  default:
    return {};
  }
}

// The status is the index into the table, so the order of the texts must follow the status
// numbers. The 22 entries cover 0 to 21: status 10 gives "Not found", while 22 and above fall back
// to "Unknown". A negative number from the feedback becomes a huge unsigned one and ends there
// too.
std::string OperationIssueReasonText(std::uint32_t aStatus) {
  // 17 was never given a meaning; 18 is "client not allowed" on this side.
  static constexpr std::array<std::string_view, 22> kTexts = {
      "Processing...",     "Succeeded",         "Installation failed", "Uninstall failed", "Load failed",
      "Unload failed",     "System protected",  "User protected",      "Already exists",   "Not available",
      "Not found",         "Similar installed", "Access denied",       "Still active",     "Delete failed",
      "Similar loaded",    "Same collection",   "Unknown",             "Client not allowed", "Move failed",
      "Copy failed",       "No client available"};
  return std::string(aStatus < kTexts.size() ? kTexts[aStatus] : std::string_view("Unknown"));
}

// The issues newest first, read from the window's list when asked.
class TOperationStatusForm::TIssueModel : public QAbstractTableModel {
public:
  // Holds a reference to the window's queue, so the model must not be used after that queue is
  // gone.
  TIssueModel(const std::deque<TFontOperationIssue>& aIssues, QObject* aParent)
      : QAbstractTableModel(aParent), fIssues(aIssues) {}

  // Tells the view to drop its indexes and ask for the row count again; it changes no data itself.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  // The tree view also asks for the children of each row; zero for a valid parent keeps the list
  // flat.
  int rowCount(const QModelIndex& aParent) const override {
    return aParent.isValid() ? 0 : static_cast<int>(fIssues.size());
  }
  int columnCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : 3; }

  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // The row is checked against the current queue size because the subtraction below is unsigned:
    // a row past the end would wrap to a huge index.
    if (!aIndex.isValid() || aIndex.row() < 0 || static_cast<std::size_t>(aIndex.row()) >= fIssues.size())
      return {};
    if (aRole == Qt::TextAlignmentRole)
      return aIndex.column() == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (aRole != Qt::DisplayRole)
      return {};
    // New issues are appended at the back, so rows count backwards from there. With three issues,
    // row 0 reads index 2 and row 2 reads index 0.
    const TFontOperationIssue& issue = fIssues[fIssues.size() - 1 - static_cast<std::size_t>(aIndex.row())];
    switch (aIndex.column()) {
    case 0:
      return QString::fromStdString(issue.fFontName);
    case 1:
      return QString::fromStdString(OperationIssueOperationText(issue.fOperation));
    default:
      return QString::fromStdString(OperationIssueReasonText(issue.fStatus));
    }
  }

  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal)
      return {};
    if (aRole == Qt::TextAlignmentRole)
      return aSection == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (aRole != Qt::DisplayRole)
      return {};
    static const char* const kCaptions[] = {"Name", "Operation", "Reason"};
    return aSection >= 0 && aSection < 3 ? QString(kCaptions[aSection]) : QString();
  }

private:
  const std::deque<TFontOperationIssue>& fIssues;
};

TOperationStatusForm::TOperationStatusForm(TOperationStatusContext aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Window), fContext(std::move(aContext)) {
  setObjectName("OperationStatusForm");
  setWindowTitle("Font Operation Status");
  setModal(false);
  resize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(8, 8, 8, 8);
  vstStatus = new QTreeView(body);
  vstStatus->setObjectName("vstStatus");
  vstStatus->setRootIsDecorated(false);
  // Lets the view measure one row for all of them instead of each one, which holds because each
  // row is plain text of the same kind.
  vstStatus->setUniformRowHeights(true);
  vstStatus->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstStatus->setAllColumnsShowFocus(true);
  vstStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fModel = new TIssueModel(fIssues, vstStatus);
  // The model has to be set before the widths below, since the header has no sections to resize
  // until a model supplies the columns.
  vstStatus->setModel(fModel);
  QHeaderView* header = vstStatus->header();
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setSortIndicatorShown(true);
  header->resizeSection(0, 300);
  header->resizeSection(1, 125);
  header->resizeSection(2, 150);
  bodyLayout->addWidget(vstStatus, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnClear = new QPushButton("Clear", body);
  btnClear->setObjectName("btnClear");
  // Auto-default is off for both buttons so that Enter in the dialog does not press Clear or Close
  // by itself.
  btnClear->setAutoDefault(false);
  btnClose = new QPushButton("Close", body);
  btnClose->setObjectName("btnClose");
  btnClose->setAutoDefault(false);
  buttons->addWidget(btnClear);
  buttons->addWidget(btnClose);
  bodyLayout->addLayout(buttons);
  layout->addWidget(body, 1);

  sbStatus = new QStatusBar(this);
  sbStatus->setObjectName("sbStatus");
  sbStatus->setSizeGripEnabled(true);
  lblIssueCount = new QLabel(sbStatus);
  lblIssueCount->setObjectName("lblIssueCount");
  sbStatus->addWidget(lblIssueCount, 1);
  layout->addWidget(sbStatus);

  connect(btnClear, &QPushButton::clicked, this, [this] { ClearIssues(); });
  // Cancel (Escape) closes as the button does: the window only hides.
  connect(btnClose, &QPushButton::clicked, this, [this] { hide(); });

  if (fContext.FontOperator != nullptr)
    fContext.FontOperator->OnFeedback =
        desktop::TFontOperatorFeedback::Of<&TOperationStatusForm::FeedbackReady>(this);
  // Runs after the default widths are set, so that stored columns override them.
  RestoreState();
  IssuesChanged();
  AfterConstruction();
}

TOperationStatusForm::~TOperationStatusForm() {
  // The hook is cleared only if it still points at this window; a handler that someone else set in
  // the meantime stays in place.
  if (fContext.FontOperator != nullptr &&
      fContext.FontOperator->OnFeedback ==
          desktop::TFontOperatorFeedback::Of<&TOperationStatusForm::FeedbackReady>(this))
    fContext.FontOperator->OnFeedback = {};
  try {
    // The state is read from the list's header, so this must come before the list is deleted. An
    // exception must not leave the destructor, as that would end the program.
    StoreState();
  } catch (const std::exception& e) {
    // The settings may be gone with the connection; the window still goes.
    TLogCollector::LogError("OperationStatus: the window's state was not stored: %s", {std::string(e.what())});
  }
  // The list reads the issues, which go before the window's children do.
  delete vstStatus;
  vstStatus = nullptr;
  fModel = nullptr;
}

// Shows the window again if it was hidden, and turns the issues label on even when no row is
// usable.
void TOperationStatusForm::FeedbackReady(const desktop::TResultRows& aFeedback) {
  if (!isVisible())
    show();
  if (fContext.ShowIssuesLabel)
    fContext.ShowIssuesLabel(true);
  for (const auto& row : aFeedback.Rows) {
    // A row without the columns the service sends is no issue.
    if (row.size() <= kOperationColumn)
      continue;
    TFontOperationIssue issue;
    issue.fStatus = static_cast<std::uint32_t>(row[kStatusColumn].Int);
    issue.fFontName = row[kNameColumn].Text;
    issue.fOperation = static_cast<std::uint32_t>(row[kOperationColumn].Int);
    fIssues.push_back(std::move(issue));
  }
  // Trimming follows the whole batch, so a batch larger than the limit keeps only its last
  // kMaxIssues rows.
  while (fIssues.size() > kMaxIssues)
    fIssues.pop_front();
  IssuesChanged();
}

// Empties the queue and turns the label off; the window stays as it is.
void TOperationStatusForm::ClearIssues() {
  fIssues.clear();
  if (fContext.ShowIssuesLabel)
    fContext.ShowIssuesLabel(false);
  IssuesChanged();
}

// Adds two sample issues to the queue without touching the label. Arial is added last and so
// appears on top.
void TOperationStatusForm::PrepareScreenShot() {
  fIssues.push_back({"Verdana", foLoad, ifsSimilarLoaded});
  fIssues.push_back({"Arial", foUninstall, ifsSysProtected});
  IssuesChanged();
  btnClose->setFocus();
}

// Needs the model, the list and the count label, so the constructor calls it only once all three
// exist.
void TOperationStatusForm::IssuesChanged() {
  fModel->Reset();
  vstStatus->viewport()->update();
  // The count is passed twice: once to choose between the singular and plural text, once to fill
  // its %d.
  lblIssueCount->setText(QString::fromStdString(
      NumberSnippetFormat(kIssuesNumber, static_cast<int64_t>(fIssues.size()), {static_cast<int64_t>(fIssues.size())})));
}

void TOperationStatusForm::showEvent(QShowEvent* aEvent) {
  // Without a stored placement the window opens in the middle of the screen.
  if (!fShownOnce && !fPlacementRestored)
    CenterOnScreen();
  // Closing only hides the window, so this flag keeps a later show from centering it again after
  // the user has moved it.
  fShownOnce = true;
  TQVBaseForm::showEvent(aEvent);
}

// Without settings nothing is restored, and the first show centers the window. With nothing stored
// for the sort, the indicator defaults to column 0, descending.
void TOperationStatusForm::RestoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  fPlacementRestored = desktop::TLayoutManager::RestoreFormPlacement(settings, "forms", kSection, this, false);
  desktop::TLayoutManager::LoadColumns(settings, vstStatus, kSection, desktop::kAllColumnFlags);
  const int column = settings.ReadInteger(kSection, "sortcolumn", 0);
  const int ascending = settings.ReadInteger(kSection, "sortasc", 0);
  vstStatus->header()->setSortIndicator(column, ascending != 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Saves what RestoreState reads back, with the sort column and direction taken from the header's
// indicator.
void TOperationStatusForm::StoreState() {
  if (fContext.Settings == nullptr)
    return;
  desktop::TLayoutManager::StoreListFormState(*fContext.Settings, kSection, kSection, this, vstStatus,
                                              vstStatus->header()->sortIndicatorSection(),
                                              vstStatus->header()->sortIndicatorOrder() == Qt::AscendingOrder);
}

} // namespace qv::forms
