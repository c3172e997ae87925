/*
 * Shows the plug-in list in a table and turns button or menu choices into requests. A request
 * leaves through RequestList or Send, and its answer comes back to ListReady, which swaps in the
 * new entries, resets the model, works out whether the window is blocked and lets UpdateActions
 * set the buttons. A change notice starts the same round through RequestList. The model reads the
 * window's own entry list by reference, so that list must outlive the view. Both the change
 * notifier and the plug-in manager hold callbacks into the window, which the destructor withdraws
 * before anything is freed.
 */
#include "desktop/shell/forms/plugins.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/pluginmanager.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/starter.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::forms {

using desktop::TPluginManagerEntry;

namespace {

// The order is shared with the caption array in headerData and the width array in the constructor,
// so a new column needs an entry in both, placed before pcCount.
enum TColumn { pcName, pcVersion, pcStatus, pcInfo, pcCount };

// Takes seconds since the Unix epoch and gives local time in the short format of the user's system
// locale.
std::string StatusDateText(std::uint64_t aStatusDate) {
  const QDateTime date = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(aStatusDate));
  return QLocale::system().toString(date, QLocale::ShortFormat).toStdString();
}

} // namespace

// The major number sits in the lowest 16 bits, so packed values don't sort as versions do.
// 0x000300020001 gives "1.2.3"; bits 48 to 63 are ignored.
std::string PluginVersionText(std::uint64_t aVersion) {
  return std::to_string(aVersion & 0xFFFF) + "." + std::to_string((aVersion >> 16) & 0xFFFF) + "." +
         std::to_string((aVersion >> 32) & 0xFFFF);
}

// Cases that return give a text without a date, and an unknown code gives an empty text. Cases
// that break must set the format first, because the last line builds a string from it and appends
// the date.
std::string PluginStatusText(const TPluginManagerEntry& aEntry) {
  const char* format = nullptr;
  switch (aEntry.StatusCode) {
    case desktop::pscStatusOk: return aEntry.ProdAvail ? std::string() : std::string("Product not installed");
    case desktop::pscStatusPluginNotDownloaded: format = "Plugin not downloaded"; break;
    case desktop::pscStatusFileNotFound: format = "Plugin installer not found"; break;
    case desktop::pscStatusSigCheckFailed: format = "Signature check failed"; break;
    case desktop::pscStatusInstallFailed: format = "Installation failed"; break;
    case desktop::pscStatusUninstallFailed: format = "Uninstall failed"; break;
    case desktop::pscStatusAppNotAvailable: format = "Application not available"; break;
    case desktop::pscStatusAppIsRunning: format = "Application is still running"; break;
    case desktop::pscStatusUninstallerNotFound: format = "Uninstaller not found"; break;
    case desktop::pscStatusInstalling: return "Installing...";
    case desktop::pscStatusUninstalling: return "Uninstalling...";
    default: return {};
  }
  return std::string(format) + " (" + StatusDateText(aEntry.StatusDate) + ")";
}

// Shows the installed version, while the Version column shows the one offered for download.
std::string PluginStatusCell(const TPluginManagerEntry& aEntry) {
  return aEntry.Installed ? "Installed (" + PluginVersionText(aEntry.VerInstalled) + ")" : "Not installed";
}

// The update hint appears just for a status of OK, so a failure is not hidden by it: an installed
// plug-in with an update and a failed uninstall shows "Uninstall failed" with its date.
std::string PluginInfoCell(const TPluginManagerEntry& aEntry) {
  if (aEntry.Installed && aEntry.StatusCode == desktop::pscStatusOk && aEntry.CanUpdate)
    return "Update available";
  return PluginStatusText(aEntry);
}

// Without a client both pointers stay null; the window tests each one before use and then opens
// with an empty list.
TPluginFormContext ProgramPluginFormContext() {
  TPluginFormContext context;
  if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient()) {
    context.PluginManager = client->PluginManager();
    context.ChangeNotifier = client->ChangeNotifier();
  }
  return context;
}

// The plug-ins as the list shows them, read from the window's list.
class TPluginForm::TPluginModel : public QAbstractTableModel {
public:
  // The view is also the model's parent, so deleting the view deletes the model.
  TPluginModel(const TEntries& aList, QTreeView* aView) : QAbstractTableModel(aView), fList(aList), fView(aView) {}

  // A reset clears the view's selection without a selectionChanged signal, so the caller has to
  // restore the row and refresh the actions itself.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  // Rows have no children; returning the list size for a valid parent would make the tree view
  // nest the list inside each row.
  int rowCount(const QModelIndex& aParent) const override {
    return aParent.isValid() ? 0 : static_cast<int>(fList.size());
  }
  int columnCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : pcCount; }

  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    if (!aIndex.isValid() || aIndex.row() < 0 || static_cast<std::size_t>(aIndex.row()) >= fList.size())
      return {};
    const TPluginManagerEntry& entry = *fList[static_cast<std::size_t>(aIndex.row())];
    switch (aRole) {
      case Qt::DisplayRole:
        switch (aIndex.column()) {
          case pcName: return QString::fromStdString(entry.Name);
          case pcVersion: return QString::fromStdString(PluginVersionText(entry.VerDownload));
          case pcStatus: return QString::fromStdString(PluginStatusCell(entry));
          default: return QString::fromStdString(PluginInfoCell(entry));
        }
      case Qt::TextAlignmentRole:
        return aIndex.column() == pcVersion || aIndex.column() == pcStatus
                   ? QVariant(Qt::AlignHCenter | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      case Qt::ForegroundRole:
        // A plug-in whose application is missing is greyed.
        return fView->palette().color(entry.ProdAvail ? QPalette::Active : QPalette::Disabled, QPalette::Text);
      default: return {};
    }
  }

  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal)
      return {};
    if (aRole == Qt::TextAlignmentRole)
      return aSection == pcVersion || aSection == pcStatus ? QVariant(Qt::AlignHCenter | Qt::AlignVCenter)
                                                           : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (aRole != Qt::DisplayRole)
      return {};
    static const char* const kCaptions[] = {"Name", "Version", "Status", "Info"};
    return aSection >= 0 && aSection < pcCount ? QString(kCaptions[aSection]) : QString();
  }

  // Rows greyed for a missing application stay selectable, so a plug-in left behind by it can
  // still be uninstalled.
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override {
    return aIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

private:
  const TEntries& fList;
  QTreeView* fView;
};

TPluginForm::TPluginForm(TPluginFormContext aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      fContext(aContext) {
  setObjectName("PluginForm");
  setWindowTitle("Glyphwarden Plugin Manager");
  // A dialog border: the window keeps its size.
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  lvPlugins = new QTreeView(this);
  lvPlugins->setObjectName("lvPlugins");
  lvPlugins->setRootIsDecorated(false);
  lvPlugins->setItemsExpandable(false);
  lvPlugins->setUniformRowHeights(true);
  lvPlugins->setSelectionMode(QAbstractItemView::SingleSelection);
  lvPlugins->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvPlugins->setAllColumnsShowFocus(true);
  lvPlugins->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fModel = new TPluginModel(fList, lvPlugins);
  lvPlugins->setModel(fModel);
  QHeaderView* header = lvPlugins->header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  // Together 660 pixels, within the 798 that the margins leave of the client width; the last
  // column is not stretched over the rest.
  const int widths[pcCount] = {285, 60, 125, 190};
  for (int column = 0; column < pcCount; ++column)
    header->resizeSection(column, widths[column]);
  layout->addWidget(lvPlugins, 1);

  acInstall = new QAction("Install", this);
  acInstall->setObjectName("acInstall");
  acUninstall = new QAction("Uninstall", this);
  acUninstall->setObjectName("acUninstall");
  acUpdate = new QAction("Update", this);
  acUpdate->setObjectName("acUpdate");
  pmPlugins = new QMenu(lvPlugins);
  pmPlugins->setObjectName("pmPlugins");
  for (QAction* action : {acInstall, acUninstall, acUpdate}) {
    addAction(action);
    pmPlugins->addAction(action);
  }
  lvPlugins->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvPlugins, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aAt) { pmPlugins->popup(lvPlugins->viewport()->mapToGlobal(aAt)); });

  // A child of the list and outside any layout, so it floats over the rows and PlaceBusyBar has to
  // position it. It shows with the window until the first accepted answer hides it.
  pbLoading = new QProgressBar(lvPlugins);
  pbLoading->setObjectName("pbLoading");
  pbLoading->setRange(0, 0);  // marquee
  pbLoading->setTextVisible(false);
  pbLoading->setFixedSize(150, 16);

  auto* buttons = new QHBoxLayout();
  const auto button = [this](const char* aName, const char* aCaption) {
    auto* result = new QPushButton(aCaption, this);
    result->setObjectName(aName);
    // Buttons in a dialog are auto-default otherwise, and Enter in the list could press one of
    // them.
    result->setAutoDefault(false);
    return result;
  };
  btnInstall = button("btnInstall", "Install");
  btnUninstall = button("btnUninstall", "Uninstall");
  btnUpdate = button("btnUpdate", "Update");
  btnClose = button("btnClose", "&Close");
  buttons->addWidget(btnInstall);
  buttons->addWidget(btnUninstall);
  buttons->addWidget(btnUpdate);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  connect(acInstall, &QAction::triggered, this, [this] { Send(rqInstall); });
  connect(acUninstall, &QAction::triggered, this, [this] { Send(rqUninstall); });
  connect(acUpdate, &QAction::triggered, this, [this] { Send(rqUpdate); });
  // Buttons go through the actions, so menu and buttons share one path to Send, and a disabled
  // action ignores the trigger.
  connect(btnInstall, &QPushButton::clicked, acInstall, &QAction::trigger);
  connect(btnUninstall, &QPushButton::clicked, acUninstall, &QAction::trigger);
  connect(btnUpdate, &QPushButton::clicked, acUpdate, &QAction::trigger);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  // Must follow setModel, which gives the view a new selection model; an earlier connection would
  // watch the old one.
  connect(lvPlugins->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });

  // FormCreate
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->AddPluginManagerChangeNotifier(
        desktop::TPluginManagerChangedEvent::Of<&TPluginForm::PluginsChanged>(this));
  UpdateActions();
  // Asked after the change notifier is connected, so a change reported from here on leads to a
  // fresh request.
  RequestList();
  AfterConstruction();
}

TPluginForm::~TPluginForm() {
  if (fContext.ChangeNotifier != nullptr)
    fContext.ChangeNotifier->RemovePluginManagerChangeNotifier(
        desktop::TPluginManagerChangedEvent::Of<&TPluginForm::PluginsChanged>(this));
  if (fContext.PluginManager != nullptr)
    fContext.PluginManager->AbortRequests(desktop::TPluginManagerReadyCallBack::Of<&TPluginForm::ListReady>(this));
  // The list view reads the entries, which go before the window's children do.
  delete lvPlugins;
  lvPlugins = nullptr;
  // The model went with the view, its parent, as did the busy bar and the context menu.
  fModel = nullptr;
}

void TPluginForm::RequestList() {
  if (fContext.PluginManager != nullptr)
    fContext.PluginManager->RequestPluginList(desktop::TPluginManagerReadyCallBack::Of<&TPluginForm::ListReady>(this));
}

void TPluginForm::PluginsChanged() { RequestList(); }

// The pointer is borrowed from the list and dies when the next accepted answer replaces the
// entries, so don't keep it.
const TPluginManagerEntry* TPluginForm::SelectedEntry() const {
  const QModelIndexList rows = lvPlugins->selectionModel()->selectedRows();
  if (rows.isEmpty())
    return nullptr;
  const int row = rows.front().row();
  return row >= 0 && static_cast<std::size_t>(row) < fList.size() ? fList[static_cast<std::size_t>(row)].get()
                                                                   : nullptr;
}

// With requests 4 and 5 under way and 5 answered first, the later answer 4 is dropped and changes
// nothing, not even the busy bar or the block. An equal id is accepted.
void TPluginForm::ListReady(desktop::TPluginManagerReadyParams& aParms, bool&) {
  // Lists asked one after the other may be answered out of order; request
  // ids grow with every request, so one older than the list shown is stale.
  if (aParms.RequestId < fShownRequestId)
    return;
  fShownRequestId = aParms.RequestId;
  // The selected row stays selected, as in a list whose row count is set
  // again.
  const QModelIndexList selected = lvPlugins->selectionModel()->selectedRows();
  const int row = selected.isEmpty() ? -1 : selected.front().row();
  // Takes over the new entries and frees the old ones. The selected row was read before this
  // because the reset below clears it.
  fList = std::move(aParms.ItemList);
  fModel->Reset();
  // Restored by position, not by plug-in: row index 3 is dropped when the new list has three rows,
  // and nothing is selected then.
  if (row >= 0 && row < fModel->rowCount({}))
    lvPlugins->selectionModel()->select(fModel->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  pbLoading->hide();
  // One entry still installing or uninstalling blocks requests for the whole list, and a later
  // list without such an entry lifts the block. This also replaces the block set by Send.
  fGUIBlocked = std::any_of(fList.begin(), fList.end(), [](const auto& aEntry) {
    return aEntry->StatusCode == desktop::pscStatusInstalling || aEntry->StatusCode == desktop::pscStatusUninstalling;
  });
  // Needed even though selecting a row above already signals: that call ran with the old block
  // state, and no signal comes when no row is restored.
  UpdateActions();
  lvPlugins->viewport()->update();
}

// While blocked, the entry counts as none and all three actions go off. An installed plug-in with
// an update gets Uninstall and Update; Install needs the application present, the plug-in not
// installed and no update flagged.
void TPluginForm::UpdateActions() {
  const TPluginManagerEntry* entry = fGUIBlocked ? nullptr : SelectedEntry();
  acInstall->setEnabled(entry != nullptr && entry->ProdAvail && !entry->Installed && !entry->CanUpdate);
  acUninstall->setEnabled(entry != nullptr && entry->Installed);
  acUpdate->setEnabled(entry != nullptr && entry->CanUpdate);
  btnInstall->setEnabled(acInstall->isEnabled());
  btnUninstall->setEnabled(acUninstall->isEnabled());
  btnUpdate->setEnabled(acUpdate->isEnabled());
}

void TPluginForm::Send(TRequest aRequest) {
  const TPluginManagerEntry* entry = SelectedEntry();
  if (entry == nullptr || fGUIBlocked || fContext.PluginManager == nullptr)
    return;
  // Requests carry the number rather than the entry, which the answer will free.
  const auto id = static_cast<std::uint32_t>(entry->ID);
  pbLoading->show();
  // Set before the request goes out, so that an answer finds the block in place and can lift it;
  // setting it afterwards could undo what a prompt answer decided.
  fGUIBlocked = true;
  UpdateActions();
  const auto callback = desktop::TPluginManagerReadyCallBack::Of<&TPluginForm::ListReady>(this);
  switch (aRequest) {
    case rqInstall: fContext.PluginManager->InstallPlugin(id, callback); break;
    case rqUninstall: fContext.PluginManager->UnInstallPlugin(id, callback); break;
    case rqUpdate: fContext.PluginManager->UpdatePlugin(id, callback); break;
  }
}

void TPluginForm::PrepareScreenShot() {
  QElapsedTimer waited;
  waited.start();
  // This loop holds up the caller's event handling, so it processes events itself to let a list
  // come in. It checks the time every 100 ms or so, and if no rows arrive, nothing is selected and
  // the focus stays put.
  while (fList.empty() && waited.elapsed() < kScreenShotWaitMs) {
    QThread::msleep(100);
    QCoreApplication::processEvents();
  }
  if (fList.empty())
    return;
  lvPlugins->selectionModel()->select(fModel->index(static_cast<int>(fList.size()) - 1, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  btnClose->setFocus();
}

void TPluginForm::PlaceBusyBar() {
  // Centred by hand: in a list 798 pixels wide the 150 pixel bar starts at 324.
  pbLoading->move((lvPlugins->width() - pbLoading->width()) / 2, (lvPlugins->height() - pbLoading->height()) / 2);
}

void TPluginForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  PlaceBusyBar();
}

void TPluginForm::showEvent(QShowEvent* aEvent) {
  // Centred at the first show alone, so a window hidden and shown again stays where the user moved
  // it.
  if (!fShownOnce)
    CenterOnScreen();
  fShownOnce = true;
  TQVBaseForm::showEvent(aEvent);
  PlaceBusyBar();
}

void ShowPluginManager(TPluginFormContext aContext, QWidget* aOwner) {
  // Lives on the stack for the length of the modal loop; its destructor then withdraws the
  // callbacks, including those of requests not yet answered.
  TPluginForm form(aContext, aOwner);
  form.exec();
}

} // namespace qv::forms
