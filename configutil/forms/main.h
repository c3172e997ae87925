#pragma once
// TMainForm: the configuration utility's only window. Every 750 ms it shows
// whether the font service is installed and in which state it is, whether
// the desktop program runs and whether the session proxy runs and is
// connected; its buttons install, uninstall, start and stop the service,
// start the desktop program and the proxy, post commands to the proxy and
// switch the desktop program's safe mode. The service's folders and its
// backups have tabs of their own.
#include "configutil/forms/foldertabs.h"  // TStatusIcon
#include "desktop/vcl/forms/qvbase.h"

#include <QIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace qv {
class TNamedMutex;
class TServiceController;
}

namespace qv::forms {

// The font service's name with the service control manager.
inline constexpr const char* kServiceName = "QVlmx";
// Created with the window and closed with it; nothing else opens it.
inline constexpr const char* kWindowOpenMutexName = "Global\\{398C9E61-8614-41FE-820F-6B614F0B22B0}";


class TMainForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TMainForm(QWidget* aOwner = nullptr);
  ~TMainForm() override;

  // "Lmx Service Configuration Utility (64-bit)", with this program's bitness.
  static std::string Caption();

  // One version block per (title, file); SQLite's is asked of its library.
  // Each block: "[ title ]", "File location : path", then "Version       : "
  // + the version or "Failed to retrieve version information!".
  static std::string VersionText(const std::vector<std::pair<std::string, std::string>>& aFiles,
                                 const std::string& aSQLiteLibrary);
  // The system's SQLite library as the process would load it: its file and
  // the version it reports; false when it cannot be loaded.
  static bool SQLiteVersion(const std::string& aLibrary, std::string& aFile, std::string& aVersion);

  // Shows an error, warning or information; tests and the program replace it.
  enum class TMessageKind { Error, Warning, Information };
  std::function<void(const std::string& aText, TMessageKind aKind)> OnMessage;
  // Told every status label's new text when it changes: the group's name
  // ("Lettermill", "Glyphwarden", "Relaydesk") and the text.
  std::function<void(const std::string& aGroup, const std::string& aText)> OnStatusText;

  // The refresh the timer runs.
  void UpdateTimer();

  // The program files the window works with.
  const std::string& SvcPath() const { return fSvcPath; }
  const std::string& GlyphwardenPath() const { return fGlyphwardenPath; }
  const std::string& RelaydeskPath() const { return fRelaydeskPath; }
  // The service's folders as the registry last gave them.
  const std::string& DataPath() const { return fDataPath; }
  const std::string& VaultPath() const { return fVaultPath; }
  const std::string& CachePath() const { return fCachePath; }

  // Widgets, by their names, for tests.
  QLabel* lblSvcStatus = nullptr;
  QLabel* lblGlyphwardenStatus = nullptr;
  QLabel* lblRelaydeskStatus = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* Image3 = nullptr;
  QPushButton* btnStartService = nullptr;
  QPushButton* btnStopService = nullptr;
  QGroupBox* gbAdvanced = nullptr;
  QPushButton* btnUninstall = nullptr;
  QPushButton* btnInstall = nullptr;
  QPushButton* btnStartGlyphwarden = nullptr;
  QCheckBox* tsSafeMode = nullptr;
  QPushButton* btnStartRelaydesk = nullptr;
  QPushButton* btnStopRelaydesk = nullptr;
  QGroupBox* gbErrorReports = nullptr;
  QPushButton* btnForceErrorReports = nullptr;
  QPushButton* btnForceCrashReports = nullptr;
  QPushButton* btnCrashRelaydesk = nullptr;
  QPushButton* btnClose = nullptr;
  QTabWidget* pcMain = nullptr;
  QWidget* tsBackupRestore = nullptr;
  QWidget* tsSettings = nullptr;
  // The two tabs' controls and handlers.
  TServiceFoldersTabs& FolderTabs() { return *fFolderTabs; }
  QPlainTextEdit* mmVersionInfo = nullptr;
  QAction* acShowAdvanced = nullptr;
  QAction* acSelectAll = nullptr;
  QTimer* tmrUpdate = nullptr;
  // Which icon each status image shows now.
  TStatusIcon ImageIcon(const QLabel* aImage) const;

  void btnStartServiceClick();
  void btnStopServiceClick();
  void btnInstallClick();
  void btnUninstallClick();
  void btnStartGlyphwardenClick();
  void btnStartRelaydeskClick();
  void btnStopRelaydeskClick();
  void btnCrashRelaydeskClick();
  void btnForceErrorReportsClick();
  void btnForceCrashReportsClick();
  void acShowAdvancedExecute();
  void tsSafeModeClick();
  void btnCloseClick();

protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  // The service's stopped state as the last refresh saw it: the folder and
  // backup tabs offer their work only while the service is stopped.
  virtual void ServiceStateChanged(bool aStopped);

private:
  void CreateStatusTab();
  // The "Backup && Restore" and "Settings" tabs.
  void CreateFolderTabs();
  void CreateVersionTab();
  void ReadFolderSettings();
  void UpdateVersionInfo();
  void UpdateSafeModeState();
  void UpdateServiceState();
  void UpdateGlyphwardenState();
  void UpdateRelaydeskState();
  void SetStatus(QLabel* aLabel, const char* aGroup, const std::string& aText, bool aRed);
  void SetIcon(QLabel* aImage, TStatusIcon aIcon);
  void OpenProgram(const std::string& aPath, QPushButton* aButton);
  void ShowMessage(const std::string& aText, TMessageKind aKind);
  void PostCommand(uint32_t aTarget, uint32_t aCommand);

  std::unique_ptr<TServiceController> fCtrl;
  std::string fSvcPath;
  std::string fSQLPath;
  std::string fRelaydeskPath;
  std::string fMillwrightPath;
  std::string fGlyphwardenPath;
  std::string fNimbrelPath;
  std::unique_ptr<TNamedMutex> fMutex;
  std::unique_ptr<TServiceFoldersTabs> fFolderTabs;

  std::string fDataPath;
  std::string fVaultPath;
  std::string fCachePath;
  QIcon fIcons[4];
};

} // namespace qv::forms
