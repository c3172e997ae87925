#pragma once
// The software update: the window that asks the maker's update endpoint
// for a newer version, shows its marked-up answer, downloads the installer
// the user picks and records it as the pending update; and the start of a
// pending update, at the program's start or right after it ended.
//
// Downloaded code runs only after its SHA-256 digest matches the one the
// endpoint gave ("signature"), checked after the download and again over
// the very bytes that run (a sealed private copy). A download goes to a
// fresh private folder (0700, created exclusively) in the user's temporary
// folder under a fixed file name; a recorded "Path" anywhere else never
// runs. The endpoint is spoken to over https only, its certificate and
// host verified. Links of the endpoint's text open only as https or
// mailto addresses (and "$install$N" chooses an installer).
//
// The endpoint, an extra CA file and the key the machine's identifier is
// hashed with are the user's own values under HKCU
// "Software\Quorvane\Glyphwarden".
#include "desktop/shell/dialogs/update/helper.h"
#include "desktop/threading/progresstypes.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/utils/httpclient.h"
#include "platform/unique_fd.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::gui {
class TRichView;
}

class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QTextEdit;
class QTimer;

namespace qv {
class TAbstractSettings;
}
namespace qv::utils {
class TDownloadThreadEx;
}

namespace qv::dialogs {

QV_DECLARE_EXCEPTION(EUpdateDialogException, Exception);

inline constexpr std::string_view kUpdateSettingsKey = "Software\\Quorvane\\Glyphwarden";
inline constexpr std::string_view kUpdateEndpointValue = "UpdateEndpoint";      // REG_SZ
inline constexpr std::string_view kUpdateCAFileValue = "UpdateCAFile";          // REG_SZ
inline constexpr std::string_view kUpdateMachineKeyValue = "UpdateMachineKey";  // REG_SZ
// "process.php" is asked below this address.
inline constexpr const char* kDefaultUpdateEndpoint = "https://update.quorvane.example/";
inline constexpr const char* kDefaultUpdateMachineKey = "Quorvane Glyphwarden update check";
inline constexpr const char* kMakerDownloadPage = "https://www.quorvane.example/download";

struct TUpdateSettings {
  std::string Endpoint = kDefaultUpdateEndpoint;
  std::string CAFile;
  std::string MachineKey = kDefaultUpdateMachineKey;

  // The calling user's values; defaults for what is missing or unreadable.
  static TUpdateSettings Read();
  THttpOptions HttpOptions() const;
};

// Set by the update window's "Restart ... Now": the program starts the
// pending update once it has ended.
extern bool UpdateRestartRequested;

// The pending update is valid when it is recorded ("Signature" and
// "Version"), its version is newer than this program's (12.0.0.0), and the file at
// "Path" is a download of ours whose SHA-256 digest is the recorded one.
// With aRun it is then started from its checked bytes with the arguments
// "/SP-" "/SILENT" "/NOICONS". An invalid record (or one whose installer
// cannot start) loses its "Path", and its download is removed. The answer:
// whether the update is valid (and, with aRun, runs).
bool InstallPendingUpdate(bool aRun);

// The SHA-256 digest of the whole file as 64 lower-case hexadecimal
// characters; empty when it cannot be read.
std::string FileDigestText(const std::string& aFile);
// Whether the file's digest is the signature (case ignored).
bool FileMatchesSignature(const std::string& aFile, const std::string& aSignature);

// Downloads: "<temporary folder>/glyphwarden-update-XXXXXX/GlyphwardenSetup".
inline constexpr const char* kDownloadFolderPrefix = "glyphwarden-update-";
inline constexpr const char* kInstallerFileName = "GlyphwardenSetup";
// TMPDIR when it names an absolute folder, else /tmp (no trailing '/').
std::string UpdateTempFolder();
// A fresh private folder with the empty installer file in it, open for
// writing; an invalid descriptor (aError set) when it cannot be made.
platform::UniqueFd CreateDownloadFile(std::string& aPath, std::string& aError);
// Whether a path has the form of a download of ours.
bool IsDownloadPath(const std::string& aPath);
// The installer of a download of ours as a sealed private copy, when its
// folder is the caller's own private folder and the copy's digest is
// aSignature; an invalid descriptor otherwise.
platform::UniqueFd OpenDownloadedInstaller(const std::string& aPath, const std::string& aSignature);
// Removes a download of ours and its folder; anything else stays.
void RemoveDownload(const std::string& aPath);

// The values the update check sends.
struct TUpdateCheckRequest {
  std::string Endpoint;
  std::string ProductCode;
  bool InBackground = false;
  std::string Language;    // the program's language ("appearance"/"lang")
  std::string MachineKey;  // what the machine's identifier is hashed with
};
// "process.php" below the endpoint with the query keys plt, pltver,
// pltverbld, pltversp, pltlng, app, ver, tar, arc, lng, sid, mod, hash.
std::string BuildUpdateCheckURL(const TUpdateCheckRequest& aRequest);
// The program's own architecture and the system's ("x86", "x64", "arm32",
// "arm64").
std::string ProgramArchitecture();
std::string SystemArchitecture();
// HMAC-SHA256 of the machine's identifier (machine-id(5)) under aKey, in
// hexadecimal; empty when the machine has none.
std::string MachineIdentifier(const std::string& aKey);

class TAbstractUpdateDialog : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  enum TPage { tsUpdateCheck = 0, tsUpdateAvailable = 1, tsDownloadUpdate = 2, tsDownloadFinished = 3 };

  explicit TAbstractUpdateDialog(QWidget* aOwner = nullptr);
  ~TAbstractUpdateDialog() override;

  // Foreground: opens on the downloaded update when one is pending, else
  // checks; shown modally. Background: checks when the interval is over,
  // shown (modally) only when an update is found. aCustomSettings borrowed.
  void Start(bool aInBackground, TAbstractSettings* aCustomSettings);

  // The product code of the request.
  virtual std::string GetProductCode() const = 0;

  // The timer's first tick: asks the endpoint.
  void Check();
  // A click on the link of that id.
  void LinkClicked(int aLinkId);
  void ShowStatusText(const std::string& aText);
  int CurrentPage() const;

  const std::string& StatusText() const { return fStatusText; }
  const TUpdateInfo& UpdateInfo() const { return *fUpdateInfo; }
  const std::vector<std::string>& URLs() const { return fURLs; }
  const std::string& TempName() const { return fTempName; }
  utils::TDownloadThreadEx* DownloadThread() const { return fDownloadThreadEx.get(); }
  bool InBackground() const { return fInBackground; }

  // Closes the program's main window at "Restart ... Now".
  std::function<void()> OnRestart;
  // Opens an https or mailto address; TSystemUtils::LaunchFile unless set.
  std::function<void(const std::string& aURL)> OpenURL;

  QLabel* Image1;
  QStackedWidget* PageControl1;
  QLabel* lblCheckStatus;
  QProgressBar* pbCheck;
  gui::TRichView* rvContent;
  QLabel* lblDownloadStatus;
  QLabel* lblDownloadProgress;
  QProgressBar* pbDownload;
  QTextEdit* memFinished;
  QPushButton* btnRestart;
  QPushButton* btnCancel;
  QTimer* Timer1;

protected:
  // Shows the window modally (tests show it without waiting).
  virtual void ShowModal();
  // The header picture; none in the base.
  virtual void SetHeaderPicture() {}
  void LanguageChange(const std::string& aLanguage) override;
  void showEvent(QShowEvent* aEvent) override;
  // Esc and the window's close are "Cancel".
  void reject() override;

private:
  void StartDownload();
  void DownloadProgress(const std::string& aTitle, int aPercentage);
  void DownloadFinished(threading::TProgressThreadState aState, const std::string& aText);
  void VerifyDownload();
  void ShowFinishedPage();
  void Render();
  void CancelClicked();
  void RestartClicked();
  void ShowFailure(const std::string& aFormat, const std::string& aError);
  void DiscardDownload();
  void FreeDownloadThread();

  TAbstractSettings* fSettings = nullptr;
  std::string fTempName;
  bool fInBackground = false;
  std::unique_ptr<TUpdateInfo> fUpdateInfo;
  std::vector<std::string> fURLs;
  std::unique_ptr<TInstallerInfo> fInstallerInfo;  // a copy of the chosen one
  std::unique_ptr<TUpdateRegistry> fRegSettings;
  std::string fStatusText;
  std::unique_ptr<utils::TDownloadThreadEx> fDownloadThreadEx;
  // The download became the pending update: it stays when the window goes.
  bool fDownloadRecorded = false;
  std::string fCheckFailedText;
  std::string fUpdateFailedText;
};

} // namespace qv::dialogs
