#pragma once
// TServiceFoldersTabs: the main window's "Settings" and "Backup && Restore"
// tabs: the service's database, vault and cache folders, chosen or moved,
// and the backups of the databases and the vault. Everything is offered
// only while the service is stopped. The questions the handlers ask (the
// folder picker, messages, the confirmation) go through replaceable hooks.
#include "desktop/ncl/languagemanager.h"
#include "foundation/utils/exceptions.h"

#include <QObject>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qv::datamodule {
class TSharedModule;
}

namespace qv::forms {

QV_DECLARE_EXCEPTION(EServiceFoldersException, Exception);

// The service's key, opened (never created) to record a folder.
inline constexpr const char* kServiceKey = "Software\\Quorvane\\Lettermill";
// The utility's own key, created when missing, holding "BackupPath".
inline constexpr const char* kUtilityKey = "Software\\Quorvane\\Millwright";

// The status icons' roles, in the order of the window's icon lists.
enum TStatusIcon { siTick = 0, siInformation = 1, siWarning = 2, siError = 3 };

struct TFolderTabsHooks {
  // In: the start folder, out: the chosen one; false when nothing was chosen.
  std::function<bool(std::string& aFolder, const std::string& aTitle)> SelectFolder;
  std::function<void(const std::string& aText, TMsgDlgType aType)> ShowMessage;
  // A Yes/No confirmation; true for Yes.
  std::function<bool(const std::string& aText)> Confirm;
};

class TServiceFoldersTabs : public QObject {
  Q_OBJECT

public:
  // aOwner: the main window (parent of both tabs). aShared: the module whose
  // operations run the file work; null means the program's module
  // (TSharedModule::Instance) at the time of the click.
  explicit TServiceFoldersTabs(QWidget* aOwner, datamodule::TSharedModule* aShared = nullptr);
  ~TServiceFoldersTabs() override;

  QWidget* SettingsTab() const { return fSettingsTab; }
  QWidget* BackupTab() const { return fBackupTab; }

  // Sets the three folder edits from the service's registry values (the
  // service's default folder where a value is missing or empty).
  void ReadFolderSettings();
  // The service's state as the main window's refresh found it: the buttons
  // are enabled only while it is stopped; also the folders' status icons.
  void ServiceStateChanged(bool aStopped);

  TFolderTabsHooks& Hooks() { return fHooks; }

  void btnSelDataPathClick();
  void btnSelVaultPathClick();
  void btnSelCachePathClick();
  void btnMoveDataPathClick();
  void btnMoveVaultPathClick();
  void btnMoveCachePathClick();
  void btnCreateBackupClick();
  void btnRestoreBackupClick();

  int DataStatusIcon() const { return fDataIcon; }
  int VaultStatusIcon() const { return fVaultIcon; }
  int CacheStatusIcon() const { return fCacheIcon; }

  QFrame* pnlNoteBarSettings = nullptr;
  QFrame* pnlNoteBarBackupRestore = nullptr;
  QLineEdit* edDataPath = nullptr;
  QLineEdit* edVaultPath = nullptr;
  QLineEdit* edCachePath = nullptr;
  QLabel* imgDataPath = nullptr;
  QLabel* imgVaultPath = nullptr;
  QLabel* imgCachePath = nullptr;
  QPushButton* btnSelDataPath = nullptr;
  QPushButton* btnSelVaultPath = nullptr;
  QPushButton* btnSelCachePath = nullptr;
  QPushButton* btnMoveDataPath = nullptr;
  QPushButton* btnMoveVaultPath = nullptr;
  QPushButton* btnMoveCachePath = nullptr;
  QPushButton* btnCreateBackup = nullptr;
  QPushButton* btnRestoreBackup = nullptr;

private:
  enum TFolderKind { fkData, fkVault, fkCache };
  void SelectPath(TFolderKind aKind);
  void MovePath(TFolderKind aKind);
  void CreateBackup();
  void RestoreBackup();
  // Runs a handler's body; an error it raises becomes an error message.
  void Guarded(const std::function<void()>& aBody);
  datamodule::TSharedModule& Shared() const;
  void SetIcon(QLabel* aLabel, int& aSlot, int aIcon);

  QWidget* fOwner;
  datamodule::TSharedModule* fShared;
  QWidget* fSettingsTab = nullptr;
  QWidget* fBackupTab = nullptr;
  TFolderTabsHooks fHooks;
  int fDataIcon = -1;
  int fVaultIcon = -1;
  int fCacheIcon = -1;
};

// Records a service folder: opens the service's key without creating it
// ("Failed to open registry key" when it is missing).
void WriteServiceFolder(const std::string& aValueName, const std::string& aFolder);
std::string ReadBackupPath();
void WriteBackupPath(const std::string& aFolder);

} // namespace qv::forms
