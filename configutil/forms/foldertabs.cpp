/*
 * Builds the settings page and the backup page for the service's three folders and turns their
 * button clicks into folder changes, moves, backups and restores. Each click runs inside Guarded,
 * asks for a folder through fHooks, checks the answer and then either writes the registry or hands
 * the file work to the shared module. The folder edits are the common state: ReadFolderSettings
 * fills them from the recorded settings, and the handlers and ServiceStateChanged take the current
 * folders from them. The action buttons start disabled, so ServiceStateChanged has to be called,
 * after the edits are filled, before anything can be clicked.
 */
#include "configutil/forms/foldertabs.h"

#include "configutil/datamodule/shared.h"
#include "configutil/lmxcpl/filecopy.h"
#include "desktop/filesystem/selectfolder.h"
#include "foundation/utils/filehelpers.h"
#include "platform/registry.h"
#include "service/lettermill/folders.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <initializer_list>

namespace qv::forms {

namespace {

// SelectPath fills the %s with the word of the folder's kind, so the vault gives "Select Vault
// Directory".
const TSnippetRec kSelectDirectory{"SelectDirectory", "Select %s Directory"};
const TSnippetRec kMoveDatabases{"MoveDatabases", "Move Databases"};
const TSnippetRec kMoveVault{"MoveVault", "Move Vault"};
const TSnippetRec kMoveCache{"MoveCache", "Move Cache"};
// The three refusals are shown by MovePath for the same drive types; only the noun differs, and
// Info ties each one to its kind.
const TSnippetRec kRefuseDatabases{
    "RefuseMoveDatabases",
    "The selected folder is a network path or a read-only drive and cannot be used to store the databases."};
const TSnippetRec kRefuseVault{
    "RefuseMoveVault",
    "The selected folder is a network path or a read-only drive and cannot be used to store the vault."};
const TSnippetRec kRefuseCache{
    "RefuseMoveCache",
    "The selected folder is a network path or a read-only drive and cannot be used to store the cache."};
const TSnippetRec kCreateBackup{"CreateBackupTitle", "Create Backup"};
const TSnippetRec kRestoreBackup{"RestoreBackupTitle", "Restore Backup"};
const TSnippetRec kBackupActive{
    "BackupActiveFolder",
    "The selected folder is the current active vault or database and cannot be used to store a backup."};
const TSnippetRec kBackupReadOnly{"BackupReadOnly",
                                  "The selected folder is on a read-only drive and cannot be used to store the backup."};
const TSnippetRec kBackupCreated{"BackupCreated", "Backup successfully created."};
const TSnippetRec kBackupInvalid{"BackupInvalid", "The selected folder does not contain a valid backup."};
const TSnippetRec kRestoreActive{"RestoreActiveFolder",
                                 "The selected folder contains the active vault and/or database."};
const TSnippetRec kRestoreUnknownDrive{
    "RestoreUnknownDrive",
    "The selected folder is on an unknown drive type and cannot be used to restore a backup."};
const TSnippetRec kRestoreConfirm{"RestoreConfirm",
                                  "Restoring a backup will remove all changes made after the backup was created. Are "
                                  "you sure you want to continue?"};
const TSnippetRec kBackupRestored{"BackupRestored", "Backup successfully restored."};

// Registers the texts during static initialisation, before any form exists. A new snippet must be
// added to this list as well as defined above, or it is never passed to CollectSnippet.
struct TRegisterSnippets {
  TRegisterSnippets() {
    for (const TSnippetRec* snippet :
         {&kSelectDirectory, &kMoveDatabases, &kMoveVault, &kMoveCache, &kRefuseDatabases, &kRefuseVault,
          &kRefuseCache, &kCreateBackup, &kRestoreBackup, &kBackupActive, &kBackupReadOnly, &kBackupCreated,
          &kBackupInvalid, &kRestoreActive, &kRestoreUnknownDrive, &kRestoreConfirm, &kBackupRestored})
      CollectSnippet(*snippet);
  }
};
// Has to stay below the records: objects of one source file are initialised in the order they are
// defined, so all of them are ready when this constructor passes them on.
const TRegisterSnippets kRegisterSnippets;

// The error_code overload makes a path that cannot be examined count as absent instead of raising.
// Links are followed, so a link to a regular file passes and a folder of that name does not.
bool FileExists(const std::string& aPath) {
  std::error_code ec;
  return std::filesystem::is_regular_file(aPath, ec);
}

bool FolderExists(const std::string& aPath) {
  std::error_code ec;
  return !aPath.empty() && std::filesystem::is_directory(aPath, ec);
}

// Used for the drive type checks, where the list names the types to refuse.
bool OneOf(int aValue, std::initializer_list<int> aValues) {
  for (int v : aValues)
    if (v == aValue)
      return true;
  return false;
}

std::string Text(const QLineEdit* aEdit) { return TextFromQString(aEdit->text()); }

// Builds a hint bar in tooltip colours. The object names of the parts derive from aName:
// "pnlNoteBarSettings" gives "pnlNoteBarSettingsIcon", "pnlNoteBarSettingsText" and
// "pnlNoteBarSettingsClose". The parts are children of the bar and the bar is a child of aParent,
// so Qt deletes them together.
QFrame* MakeNoteBar(QWidget* aParent, const char* aName, const char* aText) {
  auto* bar = new QFrame(aParent);
  bar->setObjectName(aName);
  // Without this a plain child frame does not paint its own background, and the Window colour set
  // below would not show.
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
  palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::ToolTipText));
  bar->setPalette(palette);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* icon = new QLabel(bar);
  icon->setObjectName(std::string(aName).append("Icon").c_str());
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  icon->setFixedSize(16, 16);
  layout->addWidget(icon);
  // The leading blanks of the text leave room for the icon drawn over them
  // in the original layout; the label beside it keeps them harmlessly.
  auto* label = new QLabel(QString::fromUtf8(aText), bar);
  label->setObjectName(std::string(aName).append("Text").c_str());
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  // The stretch of 1 gives the text all spare width, which keeps the close button at the right
  // edge.
  layout->addWidget(label, 1);
  auto* close = new QToolButton(bar);
  close->setObjectName(std::string(aName).append("Close").c_str());
  close->setText("X");
  close->setAutoRaise(true);
  layout->addWidget(close);
  return bar;
}

} // namespace

// Only opens the key and raises if that fails. MovePath uses this as the commit step of a move, so
// the exception is what makes the shared module take its copies back; returning quietly would let
// the sources be removed with the old folder still recorded.
void WriteServiceFolder(const std::string& aValueName, const std::string& aFolder) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kServiceKey, platform::KEY_READ | platform::KEY_WRITE,
                             key) != platform::ERROR_SUCCESS)
    throw EServiceFoldersException("Failed to open registry key", QV_CALLER_ADDRESS());
  key.WriteString(aValueName, aFolder);
}

// Gives an empty string when the key cannot be opened, the value is missing or reading it raises.
// The path is just a starting point for the folder dialog, so none of these cases may stop a
// backup or restore.
std::string ReadBackupPath() {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kUtilityKey, platform::KEY_READ, key) !=
      platform::ERROR_SUCCESS)
    return {};
  try {
    std::optional<platform::RegValue> value = key.TryReadValue("BackupPath");
    return value ? value->AsString() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// Goes through Create where ReadBackupPath only opens, because this may be the first value the
// utility stores under its key.
void WriteBackupPath(const std::string& aFolder) {
  platform::RegKey::Create(platform::HKEY_LOCAL_MACHINE, kUtilityKey).WriteString("BackupPath", aFolder);
}

// Both pages become children of aOwner. fShared may be null; Shared() then looks the module up at
// the time of use.
TServiceFoldersTabs::TServiceFoldersTabs(QWidget* aOwner, datamodule::TSharedModule* aShared)
    : QObject(aOwner), fOwner(aOwner), fShared(aShared) {
  setObjectName("ServiceFoldersTabs");
  // The hooks default to the real dialogs and can be replaced by a caller. aFolder goes both ways:
  // it holds the starting folder on entry and the chosen one when the result is true.
  fHooks.SelectFolder = [this](std::string& aFolder, const std::string& aTitle) {
    return filesystem::SelectFolder(aFolder, aTitle, fOwner);
  };
  fHooks.ShowMessage = [](const std::string& aText, TMsgDlgType aType) {
    LocalizedMessageDlg(aText, aType, {mbOK}, 0);
  };
  fHooks.Confirm = [](const std::string& aText) {
    return LocalizedMessageDlg(aText, mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
  };

  // "Settings"
  fSettingsTab = new QWidget(aOwner);
  fSettingsTab->setObjectName("tsSettings");
  auto* settings = new QVBoxLayout(fSettingsTab);
  pnlNoteBarSettings =
      MakeNoteBar(fSettingsTab, "pnlNoteBarSettings",
                  "         These options can only be changed if the Lettermill is not running");
  settings->addWidget(pnlNoteBarSettings);
  auto* group = new QGroupBox(" Service Settings ", fSettingsTab);
  group->setObjectName("gbServiceSettings");
  auto* grid = new QGridLayout(group);
  // Describes one line of the grid. The double pointers are addresses of this object's fields, so
  // the loop below both creates the widgets and stores them where the other methods find them.
  struct TRow {
    const char* caption;
    const char* name;
    QLineEdit** edit;
    QLabel** icon;
    QPushButton** select;
    QPushButton** move;
    void (TServiceFoldersTabs::*selectClick)();
    void (TServiceFoldersTabs::*moveClick)();
  };
  const TRow rows[] = {
      {"Databases:", "DataPath", &edDataPath, &imgDataPath, &btnSelDataPath, &btnMoveDataPath,
       &TServiceFoldersTabs::btnSelDataPathClick, &TServiceFoldersTabs::btnMoveDataPathClick},
      {"Vault:", "VaultPath", &edVaultPath, &imgVaultPath, &btnSelVaultPath, &btnMoveVaultPath,
       &TServiceFoldersTabs::btnSelVaultPathClick, &TServiceFoldersTabs::btnMoveVaultPathClick},
      {"Cache:", "CachePath", &edCachePath, &imgCachePath, &btnSelCachePath, &btnMoveCachePath,
       &TServiceFoldersTabs::btnSelCachePathClick, &TServiceFoldersTabs::btnMoveCachePathClick},
  };
  int line = 0;
  for (const TRow& row : rows) {
    grid->addWidget(new QLabel(row.caption, group), line, 0);
    *row.edit = new QLineEdit(group);
    (*row.edit)->setObjectName(QString("ed") + row.name);
    (*row.edit)->setReadOnly(true);
    grid->addWidget(*row.edit, line, 1);
    *row.icon = new QLabel(group);
    (*row.icon)->setObjectName(QString("img") + row.name);
    (*row.icon)->setFixedSize(16, 16);
    grid->addWidget(*row.icon, line, 2);
    *row.select = new QPushButton("Select...", group);
    (*row.select)->setObjectName(QString("btnSel") + row.name);
    (*row.select)->setEnabled(false);
    // The member pointer is copied into the lambda because the rows array is gone once the
    // constructor returns. Passing this as context ends the connection when this object is
    // destroyed.
    connect(*row.select, &QPushButton::clicked, this, [this, click = row.selectClick] { (this->*click)(); });
    grid->addWidget(*row.select, line, 3);
    *row.move = new QPushButton("Move...", group);
    (*row.move)->setObjectName(QString("btnMove") + row.name);
    (*row.move)->setEnabled(false);
    connect(*row.move, &QPushButton::clicked, this, [this, click = row.moveClick] { (this->*click)(); });
    grid->addWidget(*row.move, line, 4);
    ++line;
  }
  settings->addWidget(group);
  // Takes up the spare height so that the group stays at the top of the page.
  settings->addStretch(1);

  // "Backup && Restore"
  fBackupTab = new QWidget(aOwner);
  fBackupTab->setObjectName("tsBackupRestore");
  auto* backup = new QVBoxLayout(fBackupTab);
  pnlNoteBarBackupRestore =
      MakeNoteBar(fBackupTab, "pnlNoteBarBackupRestore",
                  "         Backup and restore is only available if the lettermill is not running");
  pnlNoteBarBackupRestore->setVisible(false);
  backup->addWidget(pnlNoteBarBackupRestore);
  auto* backupGroup = new QGroupBox(" Backup && Restore ", fBackupTab);
  backupGroup->setObjectName("gbBackupRestore");
  auto* buttons = new QHBoxLayout(backupGroup);
  btnCreateBackup = new QPushButton("Create backup", backupGroup);
  btnCreateBackup->setObjectName("btnCreateBackup");
  btnCreateBackup->setEnabled(false);
  connect(btnCreateBackup, &QPushButton::clicked, this, [this] { btnCreateBackupClick(); });
  buttons->addWidget(btnCreateBackup);
  btnRestoreBackup = new QPushButton("Restore backup", backupGroup);
  btnRestoreBackup->setObjectName("btnRestoreBackup");
  btnRestoreBackup->setEnabled(false);
  connect(btnRestoreBackup, &QPushButton::clicked, this, [this] { btnRestoreBackupClick(); });
  buttons->addWidget(btnRestoreBackup);
  buttons->addStretch(1);
  backup->addWidget(backupGroup);
  backup->addStretch(1);
}

TServiceFoldersTabs::~TServiceFoldersTabs() = default;

// Prefers the module given to the constructor over the program's own. Raises rather than returning
// null; in a click handler Guarded turns that into a message.
datamodule::TSharedModule& TServiceFoldersTabs::Shared() const {
  datamodule::TSharedModule* shared = fShared != nullptr ? fShared : datamodule::TSharedModule::Instance();
  if (shared == nullptr)
    throw EServiceFoldersException("No shared module", QV_CALLER_ADDRESS());
  return *shared;
}

// Shows the folders without their trailing delimiter, so each user of the edits that builds a file
// name must put it back first. If the service's key cannot be opened, the edits keep their
// previous text.
void TServiceFoldersTabs::ReadFolderSettings() {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kServiceKey, platform::KEY_READ, key) !=
      platform::ERROR_SUCCESS)
    return;
  // What the service will use: its defaults where nothing is recorded.
  const TServiceFolders folders = ReadServiceFolders();
  edDataPath->setText(QStringFromText(lmxcpl::ExcludeTrailingDelimiter(folders.Data)));
  edVaultPath->setText(QStringFromText(lmxcpl::ExcludeTrailingDelimiter(folders.Vault)));
  edCachePath->setText(QStringFromText(lmxcpl::ExcludeTrailingDelimiter(folders.Cache)));
}

// aSlot remembers which icon the label already shows, so repeated state changes do not render the
// same pixmap again. Any value other than siTick draws the error symbol.
void TServiceFoldersTabs::SetIcon(QLabel* aLabel, int& aSlot, int aIcon) {
  if (aSlot == aIcon)
    return;
  aSlot = aIcon;
  const QStyle::StandardPixmap pixmap = aIcon == siTick ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical;
  aLabel->setPixmap(QApplication::style()->standardIcon(pixmap).pixmap(16, 16));
}

void TServiceFoldersTabs::ServiceStateChanged(bool aStopped) {
  const std::string data = lmxcpl::IncludeTrailingDelimiter(Text(edDataPath));
  const std::string vault = lmxcpl::IncludeTrailingDelimiter(Text(edVaultPath));
  // The cache has no file that must exist, so the folder itself is enough.
  const bool cacheOk = FolderExists(Text(edCachePath));
  // Both databases are required. The check for an empty folder matters because a bare "fonts.db3"
  // would be looked up in the current directory.
  const bool dataOk = !data.empty() && FileExists(data + "fonts.db3") && FileExists(data + "views.db3");
  const bool vaultOk = !vault.empty() && FileExists(vault + "vault.vlt");

  pnlNoteBarSettings->setVisible(!aStopped);
  btnSelDataPath->setEnabled(aStopped);
  btnSelVaultPath->setEnabled(aStopped);
  btnSelCachePath->setEnabled(aStopped);
  btnMoveDataPath->setEnabled(aStopped && dataOk);
  btnMoveVaultPath->setEnabled(aStopped && vaultOk);
  btnMoveCachePath->setEnabled(aStopped && cacheOk);
  SetIcon(imgDataPath, fDataIcon, dataOk ? siTick : siError);
  SetIcon(imgVaultPath, fVaultIcon, vaultOk ? siTick : siError);
  SetIcon(imgCachePath, fCacheIcon, cacheOk ? siTick : siError);

  pnlNoteBarBackupRestore->setVisible(!aStopped);
  btnCreateBackup->setEnabled(aStopped);
  btnRestoreBackup->setEnabled(aStopped);
}

// Common frame of the click handlers. Qt does not support exceptions leaving a slot through its
// event loop, so failures end here as an error message. Exception is caught first in order to show
// its own Message() text.
void TServiceFoldersTabs::Guarded(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    fHooks.ShowMessage(e.Message(), mtError);
  } catch (const std::exception& e) {
    fHooks.ShowMessage(e.what(), mtError);
  }
}

void TServiceFoldersTabs::btnSelDataPathClick() { Guarded([this] { SelectPath(fkData); }); }
void TServiceFoldersTabs::btnSelVaultPathClick() { Guarded([this] { SelectPath(fkVault); }); }
void TServiceFoldersTabs::btnSelCachePathClick() { Guarded([this] { SelectPath(fkCache); }); }
void TServiceFoldersTabs::btnMoveDataPathClick() { Guarded([this] { MovePath(fkData); }); }
void TServiceFoldersTabs::btnMoveVaultPathClick() { Guarded([this] { MovePath(fkVault); }); }
void TServiceFoldersTabs::btnMoveCachePathClick() { Guarded([this] { MovePath(fkCache); }); }
void TServiceFoldersTabs::btnCreateBackupClick() { Guarded([this] { CreateBackup(); }); }
void TServiceFoldersTabs::btnRestoreBackupClick() { Guarded([this] { RestoreBackup(); }); }

namespace {

// What differs between the three kinds of folder: the word for the select title, the registry
// value name, and the snippets for the move title and the refusal.
struct TFolderInfo {
  const char* word;
  const char* value;
  const TSnippetRec* moveTitle;
  const TSnippetRec* refusal;
};

// The kind is used directly as index without a range check, so the order of the entries must match
// the values of TFolderKind, and a new kind needs an entry here.
const TFolderInfo& Info(int aKind) {
  static const TFolderInfo infos[] = {
      {"Databases", "DataPath", &kMoveDatabases, &kRefuseDatabases},
      {"Vault", "VaultPath", &kMoveVault, &kRefuseVault},
      {"Cache", "CachePath", &kMoveCache, &kRefuseCache},
  };
  return infos[aKind];
}

} // namespace

// Changes only the recorded folder; no file is moved or checked. Cancelling the dialog leaves the
// record alone. The edits are refreshed from the registry rather than from the dialog, so they
// show what is really recorded.
void TServiceFoldersTabs::SelectPath(TFolderKind aKind) {
  QLineEdit* edit = aKind == fkData ? edDataPath : aKind == fkVault ? edVaultPath : edCachePath;
  std::string folder = Text(edit);
  if (!fHooks.SelectFolder(folder, SafeFormat(SnippetText(kSelectDirectory), {Info(aKind).word})))
    return;
  WriteServiceFolder(Info(aKind).value, folder);
  ReadFolderSettings();
}

// Moves the files of one kind and records their new folder. The drive check comes before the
// shared module is involved, so a refused folder has neither files copied to it nor a registry
// entry.
void TServiceFoldersTabs::MovePath(TFolderKind aKind) {
  QLineEdit* edit = aKind == fkData ? edDataPath : aKind == fkVault ? edVaultPath : edCachePath;
  const std::string from = lmxcpl::IncludeTrailingDelimiter(Text(edit));
  std::string folder = Text(edit);
  if (!fHooks.SelectFolder(folder, SnippetText(*Info(aKind).moveTitle)))
    return;
  // Network drives are refused here but accepted by CreateBackup: live files may not be kept on
  // one, while a backup may.
  if (OneOf(GetDriveTypeLogged(folder), {DRIVE_UNKNOWN, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK})) {
    fHooks.ShowMessage(SnippetText(*Info(aKind).refusal), mtError);
    return;
  }
  const std::string to = lmxcpl::IncludeTrailingDelimiter(folder);
  const char* value = Info(aKind).value;
  // Holds copies of the value name pointer and the folder; the pointer stays valid because it
  // refers to a string literal. The folder is recorded as the dialog returned it, while the file
  // operation gets the form with a delimiter. The shared module decides when this runs, so the
  // registry must not be written here beforehand.
  const auto commit = [value, folder] { WriteServiceFolder(value, folder); };
  datamodule::TSharedModule& shared = Shared();
  bool moved = false;
  switch (aKind) {
    case fkData: moved = shared.MoveDatabaseFiles(from, to, commit); break;
    case fkVault: moved = shared.MoveVaultFiles(from, to, commit); break;
    case fkCache: moved = shared.MoveCacheFiles(from, to, commit); break;
  }
  // After a cancelled or failed move the recorded folder is still the old one, which the edit
  // already shows.
  if (moved)
    ReadFolderSettings();
}

// Asks for a folder, remembers it, refuses unsuitable ones and then lets the shared module write
// the backup. The comparison uses subfolders because a backup has "data" and "vault" inside the
// chosen folder: with the live vault in "/srv/lm/vault/", choosing "/srv/lm" gives "/srv/lm/vault"
// and is refused.
void TServiceFoldersTabs::CreateBackup() {
  std::string folder = ReadBackupPath();
  // With no remembered path the dialog starts at a folder below the user's personal folder. This
  // is only a suggestion; the user can pick another.
  if (folder.empty())
    folder = filesystem::ShellFolder(filesystem::TShellFolder::sfPersonal) + "Glyphwarden";
  if (!fHooks.SelectFolder(folder, SnippetText(kCreateBackup)))
    return;
  const std::string chosen = lmxcpl::IncludeTrailingDelimiter(folder);
  // Stored before the checks below, so the next dialog starts at this folder even if it is refused
  // now.
  WriteBackupPath(chosen);
  const std::string data = lmxcpl::IncludeTrailingDelimiter(Text(edDataPath));
  const std::string vault = lmxcpl::IncludeTrailingDelimiter(Text(edVaultPath));
  // The same folders however they are spelled (links, doubled separators).
  if (lmxcpl::SameFile(chosen + "vault", vault) || lmxcpl::SameFile(chosen + "data", data)) {
    fHooks.ShowMessage(SnippetText(kBackupActive), mtError);
    return;
  }
  // DRIVE_REMOTE is left out on purpose of the refused types, so a backup can go to a network
  // folder.
  if (OneOf(GetDriveTypeLogged(chosen), {DRIVE_UNKNOWN, DRIVE_CDROM, DRIVE_RAMDISK})) {
    fHooks.ShowMessage(SnippetText(kBackupReadOnly), mtError);
    return;
  }
  if (Shared().CreateBackup(data, vault, chosen))
    fHooks.ShowMessage(SnippetText(kBackupCreated), mtInformation);
}

// The checks run from the folder's content to its location and drive, and each one returns before
// a live file is touched. Unlike CreateBackup, this offers no default folder: with no remembered
// path the dialog gets an empty one.
void TServiceFoldersTabs::RestoreBackup() {
  std::string folder = ReadBackupPath();
  if (!fHooks.SelectFolder(folder, SnippetText(kRestoreBackup)))
    return;
  const std::string chosen = lmxcpl::IncludeTrailingDelimiter(folder);
  WriteBackupPath(chosen);
  // The same three files that ServiceStateChanged looks for in the live folders. Only their
  // presence is tested here; the shared module checks the databases themselves during the restore.
  if (!FileExists(chosen + "data/fonts.db3") || !FileExists(chosen + "data/views.db3") ||
      !FileExists(chosen + "vault/vault.vlt")) {
    fHooks.ShowMessage(SnippetText(kBackupInvalid), mtError);
    return;
  }
  const std::string data = lmxcpl::IncludeTrailingDelimiter(Text(edDataPath));
  const std::string vault = lmxcpl::IncludeTrailingDelimiter(Text(edVaultPath));
  // Restoring from a live folder would make source and destination the same files.
  if (lmxcpl::SameFile(chosen + "vault", vault) || lmxcpl::SameFile(chosen + "data", data)) {
    fHooks.ShowMessage(SnippetText(kRestoreActive), mtError);
    return;
  }
  // Fewer drive types are refused than for a backup, because the chosen folder is only read: a
  // CD-ROM or a network drive will do.
  if (GetDriveTypeLogged(chosen) == DRIVE_UNKNOWN) {
    fHooks.ShowMessage(SnippetText(kRestoreUnknownDrive), mtError);
    return;
  }
  // Asked last, so the user confirms only a restore whose folder has passed the checks above.
  if (!fHooks.Confirm(SnippetText(kRestoreConfirm)))
    return;
  // False gives no success message. A failed swap raises instead, and Guarded shows its text.
  if (Shared().RestoreBackup(data, vault, chosen))
    fHooks.ShowMessage(SnippetText(kBackupRestored), mtInformation);
}

} // namespace qv::forms
