/*
 * Checks a server for a newer version, downloads its installer, verifies it and leaves it to be
 * run later. Start opens the window or, in the background, decides whether a check is due; the
 * timer then runs Check, whose answer Render turns into text with links. An install link leads
 * through StartDownload and DownloadFinished to VerifyDownload, which records signature, version
 * and path. InstallPendingUpdate reads that record back and checks the file again before it is
 * run. fDownloadRecorded tells whether the file still belongs to the window, which deletes it, or
 * to the record.
 */
#include "desktop/shell/dialogs/update.h"

#include "desktop/fontlist/texthelpers.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/utils/downloader.h"
#include "desktop/shell/gui/richview.h"
#include "desktop/shell/utils/richviewubb.h"
#include "desktop/shell/utils/weblinks.h"
#include "foundation/hashing/sha256.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/settings.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/spawn.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qv::dialogs {

namespace fs = std::filesystem;

// Set by RestartClicked before it calls OnRestart, so the handler already sees it.
bool UpdateRestartRequested = false;

namespace {

constexpr const char* kProductName = "Glyphwarden";
// Upper limit for the server's answer, 1 << 20 = 1048576 bytes.
constexpr std::size_t kMaxAnswerSize = 1 << 20;
// The check waits on the GUI thread: it gives up sooner than a download.
constexpr long kCheckTimeOut = 60;
constexpr const char* kSignatureCheckFailed = "Signature check failed (0x0000004)";
const std::vector<std::string> kInstallerArguments = {"/SP-", "/SILENT", "/NOICONS"};

// Holds two placeholders: the constructor fills the first with the product name, and ShowFailure
// fills the last with the error. The text below has just the one for the error.
constexpr const char* kCheckFailedText =
    "[h2]Update check failed[/h2][br][br]Cannot check for updates. Please make sure that:[br] [li] You are "
    "connected to the internet [li] %s is allowed to make outgoing connections in your firewall.[br][br]The error "
    "was:[br][br]%s";
constexpr const char* kUpdateFailedText =
    "[h2]Update failed[/h2][br][br]The installation of the update failed.[br][br]Please download the update from "
    "[a=https://www.quorvane.example/download]our web site[/a] and install it yourself.[br][br]The error returned "
    "was:[br][br]%s";

bool StartsWithNoCase(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size())
    return false;
  // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
  for (std::size_t i = 0; i < aPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) != std::tolower(static_cast<unsigned char>(aPrefix[i])))
      return false;
  return true;
}

// The text with aValue in place of the first (or last) "%s"; the value is
// taken as it is, whatever it holds.
std::string ReplaceFirst(std::string aText, std::string_view aValue) {
  if (const std::size_t at = aText.find("%s"); at != std::string::npos)
    aText.replace(at, 2, aValue);
  return aText;
}
std::string ReplaceLast(std::string aText, std::string_view aValue) {
  if (const std::size_t at = aText.rfind("%s"); at != std::string::npos)
    aText.replace(at, 2, aValue);
  return aText;
}

// Today as the settings keep it: the local date and time as a day count,
// rounded.
std::int32_t Today() {
  // Rounding moves an afternoon to the next day: 45000.6 is stored as 45001. The difference from
  // Now() can therefore be slightly negative on the day of a check.
  return static_cast<std::int32_t>(std::lround(TSystemUtils::UnixTimeToLocalDateTime(TSystemUtils::NowUnixTime())));
}
double Now() { return TSystemUtils::UnixTimeToLocalDateTime(TSystemUtils::NowUnixTime()); }

// A value of a type other than text counts as missing and gives the default.
std::string ReadTextValue(const platform::RegKey& aKey, std::string_view aName, const std::string& aDefault) {
  if (const auto value = aKey.TryReadValue(aName);
      value && (value->type == platform::REG_SZ || value->type == platform::REG_EXPAND_SZ))
    return value->AsString();
  return aDefault;
}

// The user's language as two letters ("en" when the locale does not say).
std::string UserLanguage() {
  const QString name = QLocale::system().name();
  // "de_DE" gives "de"; a name that does not begin with two letters falls through to "en".
  if (name.size() >= 2 && name[0].isLetter() && name[1].isLetter() && name != "C")
    return name.left(2).toLower().toStdString();
  return "en";
}

bool StartInstaller(int aProgram, const std::string& aPath) {
  platform::SpawnOptions options;
  // The path serves as the first argument by convention and is what the log shows; the program
  // itself is passed as the descriptor aProgram.
  options.argv = {aPath};
  options.argv.insert(options.argv.end(), kInstallerArguments.begin(), kInstallerArguments.end());
  options.program = aProgram;
  std::error_code ec;
  if (platform::SpawnDetached(options, ec) < 0) {
    TObjectEx::LogError("Starting the update installer \"%s\" failed: %s", {aPath, ec.message()});
    return false;
  }
  TObjectEx::LogText("Started the update installer \"%s\"", {aPath});
  return true;
}

} // namespace

// ---- settings ---------------------------------------------------------------

TUpdateSettings TUpdateSettings::Read() {
  // Starts from the default values, so a key that cannot be opened or a value that is missing
  // leaves the default in place.
  TUpdateSettings settings;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kUpdateSettingsKey, platform::KEY_READ, key) !=
        platform::ERROR_SUCCESS)
      return settings;
    settings.Endpoint = ReadTextValue(key, kUpdateEndpointValue, settings.Endpoint);
    settings.CAFile = ReadTextValue(key, kUpdateCAFileValue, settings.CAFile);
    settings.MachineKey = ReadTextValue(key, kUpdateMachineKeyValue, settings.MachineKey);
  } catch (const std::exception&) {
    // A fresh object, so that values read before the exception are dropped and no half-read
    // mixture is returned.
    return TUpdateSettings();
  }
  return settings;
}

THttpOptions TUpdateSettings::HttpOptions() const {
  THttpOptions options;
  options.CAFile = CAFile;
  // A download takes as long as it takes while data flows.
  options.TransferTimeOut = 0;
  return options;
}

// ---- the pending update -----------------------------------------------------

std::string FileDigestText(const std::string& aFile) {
  // Reads the whole file into memory. An empty result means the file could not be read; an empty
  // file still has a digest, so the two cases stay apart.
  std::ifstream in(aFile, std::ios::binary);
  if (!in)
    return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return {};
  return TSHA256Hash::HexDigest(bytes);
}

bool FileMatchesSignature(const std::string& aFile, const std::string& aSignature) {
  // Text that is not a digest is refused before the file is read. The signature is put in lower
  // case because the comparison is exact, and an unreadable file gives an empty digest, which does
  // not match.
  if (!TSHA256Hash::IsDigestText(aSignature))
    return false;
  const std::string digest = FileDigestText(aFile);
  std::string signature = aSignature;
  for (char& c : signature)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !digest.empty() && digest == signature;
}

std::string UpdateTempFolder() {
  std::string folder;
  // A relative TMPDIR is ignored, since its meaning would change with the current directory.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/')
    folder = fs::path(tmp).lexically_normal().string();
  // Normalising keeps a trailing slash, so "/var/tmp/" is cut to "/var/tmp" here. IsDownloadPath
  // compares parent folders with this result and needs the same spelling; the size test keeps "/"
  // itself.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    folder = "/tmp";
  return folder;
}

platform::UniqueFd CreateDownloadFile(std::string& aPath, std::string& aError) {
  aPath.clear();
  // The six X are replaced in place by mkdtemp, so the string must be writable. IsDownloadPath
  // later expects exactly six letters or digits after the prefix.
  std::string folder = UpdateTempFolder() + "/" + kDownloadFolderPrefix + "XXXXXX";
  // mkdtemp makes a new folder of the caller's own, mode 0700, or fails.
  if (::mkdtemp(folder.data()) == nullptr) {
    aError = std::string("Cannot create the download folder: ") + std::strerror(errno);
    return {};
  }
  const std::string path = folder + "/" + kInstallerFileName;
  // O_EXCL insists on a new file and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    // The error text is made before rmdir, which may change errno.
    aError = std::string("Cannot create the download file: ") + std::strerror(errno);
    ::rmdir(folder.c_str());
    return {};
  }
  // Set on success alone: after a failure aPath is empty and there is nothing for the caller to
  // remove.
  aPath = path;
  return file;
}

// Decides by spelling alone whether a path could have come from CreateDownloadFile. Recorded paths
// pass through here before they are opened or deleted, so a damaged record cannot point either
// step at some other file.
bool IsDownloadPath(const std::string& aPath) {
  const fs::path path(aPath);
  // A path that normalising would change, such as one with ".." or a doubled slash, is refused, so
  // the comparisons below see the real components.
  if (!path.is_absolute() || path.lexically_normal() != path || path.filename() != kInstallerFileName)
    return false;
  const fs::path folder = path.parent_path();
  const std::string name = folder.filename().string();
  const std::string_view prefix = kDownloadFolderPrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i])))
      return false;
  // Depends on the current TMPDIR: a download recorded under another temporary folder is no longer
  // recognised.
  return folder.parent_path() == fs::path(UpdateTempFolder());
}

platform::UniqueFd OpenDownloadedInstaller(const std::string& aPath, const std::string& aSignature) {
  if (!IsDownloadPath(aPath) || !TSHA256Hash::IsDigestText(aSignature))
    return {};
  // The folder itself, not a link to one: ours alone, as mkdtemp made it.
  const std::string folder = fs::path(aPath).parent_path().string();
  // The folder is opened once, and both the checks and openat use that descriptor. Renaming or
  // replacing the path in between cannot swap in a folder that was not checked.
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly 0700 and the
  // owner the effective user.
  if (!dir || ::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700)
    return {};
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting if the name
  // turns out to be a pipe.
  platform::UniqueFd file(
      ::openat(dir.Get(), kInstallerFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file)
    return {};
  std::string bytes;
  std::error_code ec;
  // The digest is checked on the bytes delivered with the copy, and the caller gets the copy
  // rather than the file. What was verified is then what runs, even if the file on disk changes
  // afterwards.
  platform::UniqueFd copy = platform::PrivateProgramCopyOf(file.Get(), bytes, ec);
  if (!copy || !TSHA256Hash::Matches(bytes, aSignature))
    return {};
  return copy;
}

void RemoveDownload(const std::string& aPath) {
  // An empty path is not absolute and ends here, so callers need not test for one. rmdir removes
  // only an empty folder, so a folder with other files in it stays.
  if (!IsDownloadPath(aPath))
    return;
  const fs::path path(aPath);
  ::unlink(path.c_str());
  ::rmdir(path.parent_path().c_str());
}

// With aRun false this only tells whether a verified, newer installer is waiting, which Start uses
// to skip the check. With aRun true it also starts the installer. Whatever fails, the record and
// its file are removed, so the same bad update is not tried at every start.
bool InstallPendingUpdate(bool aRun) {
  const TUpdateRegistry registry;
  std::string signature, version, path;
  // The recorded version must be newer than the running one. Once the update is installed the two
  // are equal, and the next call clears the record and the file.
  bool valid = registry.GetUpdateInformation(signature, version, path) &&
               desktop::CompareVersionStrings(version, glyphwarden::kVersionText) > 0;
  platform::UniqueFd program;
  if (valid) {
    program = OpenDownloadedInstaller(path, signature);
    valid = static_cast<bool>(program);
  }
  // An installer that cannot start must not keep the program from starting.
  if (valid && aRun)
    valid = StartInstaller(program.Get(), path);
  if (!valid) {
    registry.Reset();
    RemoveDownload(path);
  }
  return valid;
}

// ---- the request ------------------------------------------------------------

std::string ProgramArchitecture() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm32";
#else
  return "other";
#endif
}

// Describes the kernel, not this build: a 32-bit x86 program on a 64-bit system reports "x86" as
// its own architecture and "x64" here.
std::string SystemArchitecture() {
  struct utsname name {};
  if (::uname(&name) != 0)
    return ProgramArchitecture();
  const std::string machine = name.machine;
  if (machine == "x86_64" || machine == "amd64")
    return "x64";
  // Matches i386 to i686: the second character is free, and "86" must follow it.
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
    return "x86";
  if (machine == "aarch64" || machine == "arm64")
    return "arm64";
  // Comes after the "arm64" test, which this prefix would also match; "armv7l" ends up here as
  // "arm32". Names matched by none of the tests are returned unchanged.
  if (machine.compare(0, 3, "arm") == 0)
    return "arm32";
  return machine;
}

std::string MachineIdentifier(const std::string& aKey) {
  // The first file with a non-blank first line decides. Its content is not returned, only a keyed
  // digest of it; without either file the result is empty.
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id)) {
      const std::string_view trimmed = Trim(id);
      if (!trimmed.empty())
        return TSHA256Hash::HmacHexDigest(aKey, trimmed);
    }
  }
  return {};
}

std::string BuildUpdateCheckURL(const TUpdateCheckRequest& aRequest) {
  std::string url = aRequest.Endpoint;
  if (url.empty() || url.back() != '/')
    url += '/';
  url += "process.php";
  // This platform is neither of the two the endpoint knows by name; it then
  // leaves the platform's version out.
  const std::pair<const char*, std::string> query[] = {
      {"plt", "other"},
      {"pltver", ""},
      {"pltverbld", ""},
      {"pltversp", ""},
      {"pltlng", UserLanguage()},
      {"app", aRequest.ProductCode},
      {"ver", glyphwarden::kVersionText},
      {"tar", ProgramArchitecture()},
      {"arc", SystemArchitecture()},
      {"lng", aRequest.Language},
      {"sid", MachineIdentifier(aRequest.MachineKey)},
      {"mod", aRequest.InBackground ? "1" : "0"},
      {"hash", TSystemUtils::ModuleHash()},
  };
  // The first pair follows '?', later ones '&'. Values are escaped because they may hold reserved
  // characters; the keys are plain literals.
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    url += key;
    url += '=';
    url += THttpClient::Escape(value);
    separator = '&';
  }
  return url;
}

// ---- the window -------------------------------------------------------------

TAbstractUpdateDialog::TAbstractUpdateDialog(QWidget* aOwner)
    : TQVBaseForm(aOwner,
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      fUpdateInfo(std::make_unique<TUpdateInfo>()),
      fRegSettings(std::make_unique<TUpdateRegistry>(kProductName)) {
  setObjectName("UpdateForm");
  setWindowTitle("Software Update");
  setFixedSize(544, 473);
  // Must be done here, before ShowFailure replaces the last placeholder: the one left over is then
  // the error's.
  fCheckFailedText = ReplaceFirst(kCheckFailedText, kProductName);
  fUpdateFailedText = kUpdateFailedText;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* panel = new QFrame(this);
  panel->setObjectName("pnlTop");
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  panel->setPalette(white);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  Image1 = new QLabel(panel);
  Image1->setObjectName("Image1");
  Image1->setScaledContents(true);
  Image1->setFixedHeight(80);
  panelLayout->addWidget(Image1);

  PageControl1 = new QStackedWidget(panel);
  PageControl1->setObjectName("PageControl1");
  panelLayout->addWidget(PageControl1, 1);

  // Pages are selected by index through the ts constants, so they must be added in the order of
  // those constants: check, available, download, finished.
  auto* check = new QWidget(PageControl1);
  check->setObjectName("tsUpdateCheck");
  auto* checkLayout = new QVBoxLayout(check);
  checkLayout->setContentsMargins(24, 24, 24, 24);
  checkLayout->addStretch(1);
  lblCheckStatus = new QLabel("Connecting to update server", check);
  lblCheckStatus->setObjectName("lblCheckStatus");
  checkLayout->addWidget(lblCheckStatus);
  pbCheck = new QProgressBar(check);
  pbCheck->setObjectName("pbCheck");
  pbCheck->setRange(0, 0);  // a marquee
  pbCheck->setTextVisible(false);
  checkLayout->addWidget(pbCheck);
  checkLayout->addStretch(1);
  PageControl1->addWidget(check);

  auto* available = new QWidget(PageControl1);
  available->setObjectName("tsUpdateAvailable");
  auto* availableLayout = new QVBoxLayout(available);
  availableLayout->setContentsMargins(8, 8, 5, 8);
  rvContent = new gui::TRichView(available);
  rvContent->setObjectName("rvContent");
  rvContent->setFrameShape(QFrame::NoFrame);
  rvContent->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  if (const datamodule::TResourceModule* resources = glyphwarden::ResourceModule()) {
    rvContent->TextStyles = resources->rvStyleGlobal.TextStyles;
    rvContent->BackgroundColor = resources->rvStyleGlobal.Color;
  }
  availableLayout->addWidget(rvContent);
  PageControl1->addWidget(available);
  connect(rvContent, &gui::TRichView::Jump, this, [this](int aId) { LinkClicked(aId); });

  auto* download = new QWidget(PageControl1);
  download->setObjectName("tsDownloadUpdate");
  auto* downloadLayout = new QVBoxLayout(download);
  downloadLayout->setContentsMargins(24, 24, 24, 24);
  downloadLayout->addStretch(1);
  lblDownloadStatus = new QLabel("Downloading installation file", download);
  lblDownloadStatus->setObjectName("lblDownloadStatus");
  downloadLayout->addWidget(lblDownloadStatus);
  pbDownload = new QProgressBar(download);
  pbDownload->setObjectName("pbDownload");
  pbDownload->setRange(0, 100);
  pbDownload->setValue(0);
  downloadLayout->addWidget(pbDownload);
  lblDownloadProgress = new QLabel(download);
  lblDownloadProgress->setObjectName("lblDownloadProgress");
  lblDownloadProgress->hide();
  downloadLayout->addWidget(lblDownloadProgress);
  downloadLayout->addStretch(1);
  PageControl1->addWidget(download);

  auto* finished = new QWidget(PageControl1);
  finished->setObjectName("tsDownloadFinished");
  auto* finishedLayout = new QVBoxLayout(finished);
  finishedLayout->setContentsMargins(24, 16, 24, 16);
  memFinished = new QTextEdit(finished);
  memFinished->setObjectName("memFinished");
  memFinished->setReadOnly(true);
  memFinished->setFrameShape(QFrame::NoFrame);
  const std::string product = kProductName;
  memFinished->setPlainText(QString::fromStdString(
      "The installer was downloaded successfully and is ready to be installed.\n" +
      SafeFormat("Click the 'Restart %0:s Now' button to restart %0:s and begin the installation.", {product}) +
      "\n\n\n\n\n\n" +
      SafeFormat("If you click the 'Cancel' button %0:s will be updated next time you run it.", {product})));
  // setAlignment affects the paragraphs in the selection, so the whole text is selected first.
  // Moving the cursor afterwards removes the selection again.
  memFinished->selectAll();
  memFinished->setAlignment(Qt::AlignCenter);
  memFinished->moveCursor(QTextCursor::Start);
  finishedLayout->addWidget(memFinished, 1);
  btnRestart = new QPushButton(QString::fromStdString(SafeFormat("Restart %s Now", {product})), finished);
  btnRestart->setObjectName("btnRestart");
  auto* restartRow = new QHBoxLayout();
  restartRow->addStretch(1);
  restartRow->addWidget(btnRestart);
  restartRow->addStretch(1);
  finishedLayout->addLayout(restartRow);
  PageControl1->addWidget(finished);
  connect(btnRestart, &QPushButton::clicked, this, [this] { RestartClicked(); });

  layout->addWidget(panel, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch(1);
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setObjectName("btnCancel");
  // Keeps Return from pressing Cancel; ShowFinishedPage later makes the restart button the
  // default.
  btnCancel->setAutoDefault(false);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClicked(); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // Gives the window a second to appear, as Check then blocks the GUI thread until the server
  // answers or the time is up.
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Check(); });

  PageControl1->setCurrentIndex(tsUpdateCheck);
  AfterConstruction();
}

TAbstractUpdateDialog::~TAbstractUpdateDialog() {
  // The worker goes before the file it writes to, and DiscardDownload then deletes the file unless
  // it was recorded.
  Timer1->stop();
  FreeDownloadThread();
  DiscardDownload();
}

void TAbstractUpdateDialog::FreeDownloadThread() {
  if (!fDownloadThreadEx)
    return;
  // What the worker still reports no longer reaches the window.
  fDownloadThreadEx->OnProgress = nullptr;
  fDownloadThreadEx->OnFinished = nullptr;
  fDownloadThreadEx->Abort();
  fDownloadThreadEx.reset();
}

void TAbstractUpdateDialog::ShowModal() { exec(); }

void TAbstractUpdateDialog::showEvent(QShowEvent* aEvent) {
  CenterOnScreen();
  TQVBaseForm::showEvent(aEvent);
}

void TAbstractUpdateDialog::LanguageChange(const std::string& aLanguage) {
  TQVBaseForm::LanguageChange(aLanguage);
  // Before the first status text there is nothing to render again.
  if (!fStatusText.empty())
    Render();
}

int TAbstractUpdateDialog::CurrentPage() const { return PageControl1->currentIndex(); }

void TAbstractUpdateDialog::Start(bool aInBackground, TAbstractSettings* aCustomSettings) {
  fInBackground = aInBackground;
  fSettings = aCustomSettings;
  SetHeaderPicture();
  // Opened by the user, the window shows either a waiting download or the check. The timer is
  // started before ShowModal, which does not return until the window closes; the timer fires
  // inside its event loop.
  if (!aInBackground) {
    if (InstallPendingUpdate(false))
      ShowFinishedPage();
    else
      Timer1->start();
    ShowModal();
    return;
  }
  if (fSettings == nullptr)
    return;
  const std::int32_t interval = fSettings->ReadInteger("auto.update", "interval", 7);
  // An interval of 0 or less turns background checks off.
  if (interval < 1)
    return;
  std::int32_t lastCheck = 0;
  // Without a recorded check, today's date is stored and the first background check waits for a
  // full interval.
  if (!fSettings->ReadIntegerEx("auto.update", "last.check", lastCheck)) {
    fSettings->WriteInteger("auto.update", "last.check", Today());
    return;
  }
  // Due as soon as the full interval has passed: with 7 days and a last check of 45000, 45006.9
  // does nothing and 45007.0 starts the timer.
  if (!(interval > Now() - lastCheck))
    Timer1->start();
}

void TAbstractUpdateDialog::Check() {
  // The timer repeats by nature; stopping it makes the check run once.
  Timer1->stop();
  bool showWindow = false;
  try {
    const TUpdateSettings settings = TUpdateSettings::Read();
    TUpdateCheckRequest request;
    request.Endpoint = settings.Endpoint;
    request.ProductCode = GetProductCode();
    request.InBackground = fInBackground;
    request.Language = fSettings != nullptr ? fSettings->ReadString("appearance", "lang", "en") : "en";
    request.MachineKey = settings.MachineKey;
    THttpOptions options = settings.HttpOptions();
    // HttpOptions sets no limit on the transfer, which suits a download; this request blocks the
    // window and needs one.
    options.TransferTimeOut = kCheckTimeOut;
    std::string body;
    const THttpResponse response = THttpClient(options).Get(BuildUpdateCheckURL(request), body, kMaxAnswerSize);
    if (!response.Completed)
      throw EUpdateDialogException(response.Error);
    // Any other answer is no version information: it fails the check as a
    // broken connection does, rather than leaving the window connecting.
    if (response.Status != 200)
      throw EUpdateDialogException(SafeFormat("HTTP status %d", {static_cast<int64_t>(response.Status)}));
    lblCheckStatus->setText("Checking for new versions");
    fUpdateInfo->LoadFromString(body);
    // Reached only after the answer was loaded. A failed request throws past it, so the old date
    // stays and the check remains due.
    if (fSettings != nullptr)
      fSettings->WriteInteger("auto.update", "last.check", Today());
    // In the background, an answer without updates is dropped silently; a user who asked gets the
    // text in either case.
    if (fUpdateInfo->HasUpdates() || !fInBackground)
      ShowStatusText(fUpdateInfo->UpdateText());
    showWindow = fUpdateInfo->HasUpdates() && fInBackground;
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    // This fills the page but leaves showWindow false, so a failed background check does not open
    // the window.
    ShowFailure(fCheckFailedText, own != nullptr ? own->Message() : std::string(e.what()));
  }
  // Outside the try block, so an exception from the open window is not reported as a failed check.
  if (showWindow)
    ShowModal();
}

void TAbstractUpdateDialog::ShowFailure(const std::string& aFormat, const std::string& aError) {
  ShowStatusText(ReplaceLast(aFormat, aError));
}

void TAbstractUpdateDialog::ShowStatusText(const std::string& aText) {
  // Kept so that LanguageChange can render the same text again.
  fStatusText = aText;
  Render();
  PageControl1->setCurrentIndex(tsUpdateAvailable);
  btnCancel->setText(QString::fromStdString(SnippetText(MsgDlgButtonSnippet(mbClose))));
}

void TAbstractUpdateDialog::Render() {
  // Ids count from 0 in every rendering, as the targets are registered anew.
  fURLs.clear();
  rvContent->Tag = 0;
  utils::TRichUBBParser parser(*rvContent);
  parser.OnRegisterURL = [this](utils::TRichUBBParser&, int aId, const std::string& aTarget) {
    if (aId < 0)
      return;
    // Ids may leave gaps; LinkClicked ignores an entry that stayed empty.
    if (static_cast<std::size_t>(aId) >= fURLs.size())
      fURLs.resize(static_cast<std::size_t>(aId) + 1);
    fURLs[static_cast<std::size_t>(aId)] = aTarget;
  };
  parser.LoadFromString(fStatusText);
  parser.Parse();
  rvContent->Format();
}

void TAbstractUpdateDialog::LinkClicked(int aLinkId) {
  if (aLinkId < 0 || static_cast<std::size_t>(aLinkId) >= fURLs.size())
    return;
  // A copy, because StartDownload can end in ShowFailure, whose rendering clears fURLs while the
  // target is still in use.
  const std::string target = fURLs[static_cast<std::size_t>(aLinkId)];
  if (target.empty())
    return;
  if (StartsWithNoCase(target, "$install")) {
    // "$install" is 8 characters long, so "$install$12" leaves "$12" and gives id 12. Text without
    // the second '$' is ignored, and a part that is no number becomes -1.
    const std::string rest = target.substr(8);
    if (rest.empty() || rest.front() != '$')
      return;
    std::int32_t id = -1;
    if (!TryStrToInt(rest.substr(1), id))
      id = -1;
    const TInstallerInfo* installer = fUpdateInfo->GetInstallerInfo(id);
    if (installer == nullptr)
      return;
    // The download keeps its own copy, so the later steps do not depend on the list in
    // fUpdateInfo.
    fInstallerInfo = std::make_unique<TInstallerInfo>(*installer);
    StartDownload();
    return;
  }
  // The endpoint's text names web pages and mail addresses; files, paths
  // and programs are nothing to open from it.
  if (!utils::IsOpenableLink(target)) {
    TObjectEx::LogError("Not opening the update text's link \"%s\"", {target});
    return;
  }
  if (OpenURL)
    OpenURL(target);
  else
    TSystemUtils::LaunchFile(target);
}

void TAbstractUpdateDialog::StartDownload() {
  // One download at a time: a second click while a worker exists does nothing.
  if (fDownloadThreadEx || !fInstallerInfo)
    return;
  PageControl1->setCurrentIndex(tsDownloadUpdate);
  lblDownloadProgress->show();
  std::string url = fInstallerInfo->URL;
  if (!fInstallerInfo->NoCache.empty())
    url += "?nocache=" + fInstallerInfo->NoCache;
  std::string error;
  platform::UniqueFd file = CreateDownloadFile(fTempName, error);
  if (!file) {
    ShowFailure(fCheckFailedText, error);
    return;
  }
  // Cleared before the worker starts, so that an aborted or failed download is deleted by
  // DiscardDownload.
  fDownloadRecorded = false;
  // The open descriptor moves to the worker; the window keeps only the path in fTempName, for
  // verifying and deleting. The handlers are set before Start so that no report is missed.
  fDownloadThreadEx =
      std::make_unique<utils::TDownloadThreadEx>(url, std::move(file), TUpdateSettings::Read().HttpOptions());
  fDownloadThreadEx->OnProgress = [this](TObjectEx*, const std::string& aTitle, int aPercentage) {
    DownloadProgress(aTitle, aPercentage);
  };
  fDownloadThreadEx->OnFinished = [this](TObjectEx*, threading::TProgressThreadState aState,
                                         const std::string& aText) { DownloadFinished(aState, aText); };
  fDownloadThreadEx->Start();
}

void TAbstractUpdateDialog::DownloadProgress(const std::string& aTitle, int aPercentage) {
  pbDownload->setValue(aPercentage);
  lblDownloadProgress->setText(QString::fromStdString(aTitle));
}

// Runs inside the worker's own OnFinished call, so deleting the worker here would destroy the
// object that is still calling. The queued call does it from the event loop, and Qt drops that
// call if the window is gone by then.
void TAbstractUpdateDialog::DownloadFinished(threading::TProgressThreadState aState, const std::string& aText) {
  // The worker is freed once its report is over.
  QMetaObject::invokeMethod(this, [this] { FreeDownloadThread(); }, Qt::QueuedConnection);
  switch (aState) {
    case threading::tfCompleted:
      VerifyDownload();
      break;
    case threading::tfAbortedByUser:
      DiscardDownload();
      done(mrCancel);
      break;
    case threading::tfError:
      // A partial download is no update.
      DiscardDownload();
      ShowFailure(fCheckFailedText, aText);
      break;
    case threading::tfBusy:
      break;
  }
}

void TAbstractUpdateDialog::VerifyDownload() {
  // The file is hashed again from disk, so a complete transfer with the wrong content is still
  // rejected and deleted.
  if (!fInstallerInfo || !FileMatchesSignature(fTempName, fInstallerInfo->Signature)) {
    DiscardDownload();
    ShowFailure(fUpdateFailedText, kSignatureCheckFailed);
    return;
  }
  // A download recorded before is replaced: its file goes.
  std::string oldSignature, oldVersion, oldPath;
  // The old record is read before the new one overwrites it, as its path would otherwise be lost
  // and its file left behind.
  fRegSettings->GetUpdateInformation(oldSignature, oldVersion, oldPath);
  fRegSettings->SetUpdateInformation(fInstallerInfo->Signature, fInstallerInfo->Version, fTempName);
  // From here on DiscardDownload leaves the file alone, so closing the window or choosing Cancel
  // keeps the update.
  fDownloadRecorded = true;
  // Without this test a record that already held the same path would delete the new file.
  if (oldPath != fTempName)
    RemoveDownload(oldPath);
  ShowFinishedPage();
}

void TAbstractUpdateDialog::ShowFinishedPage() {
  PageControl1->setCurrentIndex(tsDownloadFinished);
  // Return restarts now.
  btnRestart->setDefault(true);
  btnRestart->setFocus();
}

void TAbstractUpdateDialog::DiscardDownload() {
  if (!fTempName.empty() && !fDownloadRecorded)
    RemoveDownload(fTempName);
  // A recorded path is kept in fTempName; a discarded one is cleared, so a repeated call has
  // nothing to delete.
  if (!fDownloadRecorded)
    fTempName.clear();
}

void TAbstractUpdateDialog::CancelClicked() {
  // Abort only asks the worker to stop. The partial file is removed by its report or, at the
  // latest, by the destructor.
  if (fDownloadThreadEx)
    fDownloadThreadEx->Abort();
  done(mrAbort);
}

// Escape and the window's close button arrive here, so they abort a running download just as
// Cancel does.
void TAbstractUpdateDialog::reject() { CancelClicked(); }

void TAbstractUpdateDialog::RestartClicked() {
  UpdateRestartRequested = true;
  if (OnRestart)
    OnRestart();
  done(mrOk);
}

} // namespace qv::dialogs
