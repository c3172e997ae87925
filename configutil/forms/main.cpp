/*
 * Builds the utility's fixed-size window and keeps it current by polling: a timer runs
 * UpdateTimer, which refreshes the service controller, rereads the folders from the registry and
 * then repaints the version text, the safe mode switch and the three status groups. Later steps
 * use what earlier ones stored, so the order within a refresh matters. Click handlers seldom
 * update the display themselves; they disable a button or start an action and leave it to the next
 * refresh to show the real state. Labels, icons and the version text are written only when they
 * differ, which avoids needless repainting at each tick.
 */
#include "configutil/forms/main.h"

#include "clientlib/fontlib/exports.h"
#include "clientlib/utils/servicecontroller.h"
#include "configutil/forms/foldertabs.h"
#include "configutil/lmxcpl/invokinguser.h"
#include "foundation/glyphwarden/mutex.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/synchronisation.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/window_messages.h"
#include "proxy/qvapi/messages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

namespace qv::forms {

namespace {

// Same path as kServiceKey in foldertabs.h. Change both together, or the window and its folder
// tabs would work with different keys.
constexpr const char* kLettermillKey = "Software\\Quorvane\\Lettermill";
// Used under two roots: the machine's hive gives the install "Path", the user's hive holds the
// "SafeMode" switch.
constexpr const char* kGlyphwardenKey = "Software\\Quorvane\\Glyphwarden";
// The system's SQLite, as the service loads it by default.
constexpr const char* kSQLiteLibrary = "libsqlite3.so.0";
constexpr int kRefreshMs = 750;

// An empty path stays empty instead of becoming "/", so a missing folder later yields the bare
// name "Glyphwarden" and not "/Glyphwarden" in the root directory.
std::string IncludeTrailingDelimiter(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '/')
    aPath += '/';
  return aPath;
}

// The four status pictures, drawn for the screen's density: a green tick,
// a blue "i", a yellow "!" and a red cross, each on a disc.
QIcon MakeIcon(TStatusIcon aIcon) {
  // One pixmap is drawn per size, so the icon can pick a sharp one for the screen's scale: a
  // 16-pixel image at ratio 2 is served from the 32-pixel drawing.
  QIcon icon;
  for (const int size : {16, 24, 32, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Indexed by the enum's value, so the order must follow TStatusIcon: siWarning is 2 and takes
    // the third colour, yellow.
    const QColor colours[] = {QColor(0x2e, 0x9d, 0x3a), QColor(0x2a, 0x6f, 0xd6), QColor(0xf0, 0xb4, 0x00),
                              QColor(0xe0, 0x20, 0x20)};
    p.setPen(Qt::NoPen);
    p.setBrush(colours[aIcon]);
    // The half-pixel inset keeps the smoothed edge inside the pixmap: at size 16 the disc runs
    // from 0.5 to 15.5.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    // The stroke grows with the picture, 2 pixels wide at size 16 and 8 at size 64. The round cap
    // also matters for drawPoint below, which then leaves a round dot of that width for the "i"
    // and the "!".
    QPen pen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const double s = size;
    switch (aIcon) {
    case siTick: {
      QPainterPath path;
      path.moveTo(s * 0.27, s * 0.52);
      path.lineTo(s * 0.44, s * 0.68);
      path.lineTo(s * 0.73, s * 0.34);
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      break;
    }
    case siInformation:
      p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.74));
      p.drawPoint(QPointF(s * 0.5, s * 0.27));
      break;
    case siWarning:
      p.drawLine(QPointF(s * 0.5, s * 0.24), QPointF(s * 0.5, s * 0.56));
      p.drawPoint(QPointF(s * 0.5, s * 0.75));
      break;
    case siError:
      p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
      p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
      break;
    }
    // Ends painting before the pixmap is handed to the icon; the painter would otherwise stay
    // active on it until the end of the loop body.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// The parent widget owns the button, as with the labels and groups below, so the pointers kept in
// the form are never deleted by hand. The object name lets a test find the control.
QPushButton* Button(QWidget* aParent, const char* aName, const char* aCaption, int aX, int aY, int aW = 75) {
  auto* button = new QPushButton(QString::fromUtf8(aCaption), aParent);
  button->setObjectName(aName);
  button->setGeometry(aX, aY, aW, 25);
  return button;
}

QLabel* Label(QWidget* aParent, const char* aName, const char* aCaption, int aX, int aY, int aW) {
  auto* label = new QLabel(QString::fromUtf8(aCaption), aParent);
  label->setObjectName(aName);
  label->setGeometry(aX, aY, aW, 17);
  return label;
}

QGroupBox* Group(QWidget* aParent, const char* aName, const char* aCaption, int aX, int aY, int aW, int aH) {
  auto* group = new QGroupBox(QString::fromUtf8(aCaption), aParent);
  group->setObjectName(aName);
  group->setGeometry(aX, aY, aW, aH);
  return group;
}

// The HKEY_CURRENT_USER key of the desktop program, for the user this run
// acts for: as root on behalf of a user, that user's hive.
platform::LSTATUS OpenGlyphwardenUserKey(bool aCreate, platform::RegKey& aKey) {
  using namespace platform;
  // Without an invoking user the process's own hive is right. With one, say uid 1000, the key
  // becomes "1000\Software\Quorvane\Glyphwarden" under HKEY_USERS; otherwise a run as root would
  // read and change root's setting instead of that user's.
  RegKey root = HKEY_CURRENT_USER;
  std::string subKey = kGlyphwardenKey;
  if (const auto user = lmxcpl::InvokingUser()) {
    root = HKEY_USERS;
    subKey = std::to_string(user->Uid) + "\\" + subKey;
  }
  // Creating asks for full access, for writing the switch. Opening is read-only and reports a
  // missing key through its status, which the refresh relies on to leave the hive untouched.
  return aCreate ? RegCreateKeyEx(root, subKey, KEY_ALL_ACCESS, aKey) : RegOpenKeyEx(root, subKey, KEY_READ, aKey);
}

} // namespace

// The bitness comes from the pointer size of this build: 8 bytes times 8 gives "64-bit".
std::string TMainForm::Caption() {
  return "Lmx Service Configuration Utility (" + std::to_string(sizeof(void*) * 8) + "-bit)";
}

TMainForm::TMainForm(QWidget* aOwner) : TQVBaseForm(aOwner, Qt::Window | Qt::WindowTitleHint |
                                                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                                Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("MainForm");
  // Closing only hides the window; whoever created it still has to destroy it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromStdString(Caption()));
  setFixedSize(653, 419);
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  // The pictures must exist before the first refresh at the end of the constructor, since SetIcon
  // takes its pixmaps from this array. The count matches the four values of TStatusIcon.
  for (int i = 0; i < 4; ++i)
    fIcons[i] = MakeIcon(static_cast<TStatusIcon>(i));

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  pcMain->setGeometry(8, 8, 637, 370);
  // The calls add their pages in this order, which gives the tab order Status, Backup & Restore,
  // Settings, Version info. They also create the widgets that UpdateTimer uses without null
  // checks, so they must run before it.
  CreateStatusTab();
  CreateFolderTabs();
  CreateVersionTab();
  btnClose = Button(this, "btnClose", "Close", 570, 386);
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

  acShowAdvanced = new QAction(this);
  acShowAdvanced->setObjectName("acShowAdvanced");
  // Linux consoles and X servers keep Ctrl+Alt+F8 for switching to the
  // eighth virtual terminal, so the window also takes Ctrl+Shift+F8.
  acShowAdvanced->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F8), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F8)});
  acShowAdvanced->setShortcutContext(Qt::WindowShortcut);
  connect(acShowAdvanced, &QAction::triggered, this, [this] { acShowAdvancedExecute(); });
  addAction(acShowAdvanced);
  acSelectAll = new QAction(QStringLiteral("Select &All"), this);
  acSelectAll->setObjectName("EditSelectAll1");
  acSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  acSelectAll->setShortcutContext(Qt::WindowShortcut);
  // Works on whichever text field has the focus, a line edit or the version text; with the focus
  // elsewhere, or nowhere, it does nothing.
  connect(acSelectAll, &QAction::triggered, this, [] {
    QWidget* focus = QApplication::focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(focus))
      edit->selectAll();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(focus))
      memo->selectAll();
  });
  addAction(acSelectAll);

  // The marker that the window is open; nothing in the suite opens it.
  fMutex = std::make_unique<TNamedMutex>(kWindowOpenMutexName);
  // The file names are appended directly, so this relies on AppPath ending in a path delimiter.
  const std::string programFiles = TSystemUtils::AppPath();
  fSvcPath = programFiles + "Lettermill";
  fSQLPath = kSQLiteLibrary;
  fMillwrightPath = programFiles + "Millwright";
  // The client library lives beside the programs that load it.
  fNimbrelPath = programFiles + fontlib::kLibraryFileName;
  fCtrl = std::make_unique<TServiceController>(fSvcPath, kServiceName);
  // What the controller reports is shown as an error, through the same ShowMessage as the window's
  // own messages, so OnMessage catches these too.
  fCtrl->OnMessage = [this](const std::string& aText) { ShowMessage(aText, TMessageKind::Error); };
  pcMain->setCurrentIndex(0);

  tmrUpdate = new QTimer(this);
  tmrUpdate->setInterval(kRefreshMs);
  connect(tmrUpdate, &QTimer::timeout, this, [this] { UpdateTimer(); });
  tmrUpdate->start();
  AfterConstruction();
  // Fills the window at once; otherwise the status labels would stay blank until the first tick,
  // 750 ms after the event loop starts. Needs the controller, the paths and the tabs set up above.
  UpdateTimer();
  CenterOnScreen();
}

// The controller goes first, while the window its OnMessage callback points to is still whole.
// Left to the member order, the mutex would be released before the controller.
TMainForm::~TMainForm() {
  fCtrl.reset();
  fMutex.reset();
}

void TMainForm::CreateStatusTab() {
  auto* page = new QWidget;
  page->setObjectName("tsStatus");
  pcMain->addTab(page, QStringLiteral("Status"));

  auto* service = Group(page, "gbService", " Lettermill ", 8, 8, 400, 84);
  Label(service, "lblSvcStatusCaption", "Status:", 12, 26, 44);
  Image1 = Label(service, "Image1", "", 58, 26, 16);
  lblSvcStatus = Label(service, "lblSvcStatus", "", 80, 26, 300);
  btnStartService = Button(service, "btnStartService", "Start", 12, 50);
  btnStopService = Button(service, "btnStopService", "Stop", 93, 50);
  Label(page, "lblNote", "Note: You will need to restart Glyphwarden if you stop and start the Lettermill", 8, 96, 600);

  gbAdvanced = Group(page, "gbAdvanced", " Advanced ", 416, 8, 205, 84);
  btnUninstall = Button(gbAdvanced, "btnUninstall", "Uninstall", 12, 50);
  btnInstall = Button(gbAdvanced, "btnInstall", "Install", 93, 50);
  // Filled but hidden, like the error report group and the start buttons of the two programs;
  // acShowAdvancedExecute reveals them.
  gbAdvanced->hide();

  auto* glyphwarden = Group(page, "gbGlyphwarden", " Glyphwarden ", 8, 120, 400, 84);
  Label(glyphwarden, "lblGlyphwardenCaption", "Status:", 12, 26, 44);
  Image2 = Label(glyphwarden, "Image2", "", 58, 26, 16);
  lblGlyphwardenStatus = Label(glyphwarden, "lblGlyphwardenStatus", "", 80, 26, 300);
  btnStartGlyphwarden = Button(glyphwarden, "btnStartGlyphwarden", "Start Full", 12, 50);
  btnStartGlyphwarden->hide();
  tsSafeMode = new QCheckBox(QStringLiteral("Safe Mode"), glyphwarden);
  tsSafeMode->setObjectName("tsSafeMode");
  tsSafeMode->setGeometry(200, 52, 150, 21);
  // Checked before the signals are connected, so this sets the starting value without running a
  // handler. It stays checked when the registry holds no "SafeMode" value.
  tsSafeMode->setChecked(true);
  // The toggled signal also comes when the refresh calls setChecked, so the caption follows the
  // state whether the user or the registry changed it.
  connect(tsSafeMode, &QCheckBox::toggled, this,
          [this](bool aOn) { tsSafeMode->setText(aOn ? QStringLiteral("Safe Mode") : QStringLiteral("Normal")); });
  // Only the user's click writes the switch; the refresh only shows it.
  connect(tsSafeMode, &QCheckBox::clicked, this, [this] { tsSafeModeClick(); });

  auto* relaydesk = Group(page, "gbRelaydesk", " Relaydesk ", 8, 212, 400, 84);
  Label(relaydesk, "lblRelaydeskCaption", "Status:", 12, 26, 44);
  Image3 = Label(relaydesk, "Image3", "", 58, 26, 16);
  lblRelaydeskStatus = Label(relaydesk, "lblRelaydeskStatus", "", 80, 26, 300);
  btnStartRelaydesk = Button(relaydesk, "btnStartRelaydesk", "Start Full", 12, 50);
  btnStopRelaydesk = Button(relaydesk, "btnStopRelaydesk", "Stop", 93, 50);
  btnStartRelaydesk->hide();
  btnStopRelaydesk->hide();

  gbErrorReports = Group(page, "gbErrorReports", " Force Reports ", 416, 120, 205, 84);
  btnForceErrorReports = Button(gbErrorReports, "btnForceErrorReports", "Error", 12, 20, 85);
  btnForceCrashReports = Button(gbErrorReports, "btnForceCrashReports", "Crash", 105, 20, 85);
  btnCrashRelaydesk = Button(gbErrorReports, "btnCrashRelaydesk", "Crash Relaydesk", 12, 50, 178);
  gbErrorReports->hide();

  connect(btnStartService, &QPushButton::clicked, this, [this] { btnStartServiceClick(); });
  connect(btnStopService, &QPushButton::clicked, this, [this] { btnStopServiceClick(); });
  connect(btnInstall, &QPushButton::clicked, this, [this] { btnInstallClick(); });
  connect(btnUninstall, &QPushButton::clicked, this, [this] { btnUninstallClick(); });
  connect(btnStartGlyphwarden, &QPushButton::clicked, this, [this] { btnStartGlyphwardenClick(); });
  connect(btnStartRelaydesk, &QPushButton::clicked, this, [this] { btnStartRelaydeskClick(); });
  connect(btnStopRelaydesk, &QPushButton::clicked, this, [this] { btnStopRelaydeskClick(); });
  connect(btnCrashRelaydesk, &QPushButton::clicked, this, [this] { btnCrashRelaydeskClick(); });
  connect(btnForceErrorReports, &QPushButton::clicked, this, [this] { btnForceErrorReportsClick(); });
  connect(btnForceCrashReports, &QPushButton::clicked, this, [this] { btnForceCrashReportsClick(); });
}

void TMainForm::CreateFolderTabs() {
  fFolderTabs = std::make_unique<TServiceFoldersTabs>(this);
  tsBackupRestore = fFolderTabs->BackupTab();
  tsBackupRestore->setObjectName("tsBackupRestore");
  // The doubled ampersand shows as a single "&"; one alone would be taken as the mark of a
  // shortcut letter.
  pcMain->addTab(tsBackupRestore, QStringLiteral("Backup && Restore"));
  tsSettings = fFolderTabs->SettingsTab();
  tsSettings->setObjectName("tsSettings");
  pcMain->addTab(tsSettings, QStringLiteral("Settings"));
}

void TMainForm::CreateVersionTab() {
  auto* page = new QWidget;
  page->setObjectName("tsVersionInfo");
  pcMain->addTab(page, QStringLiteral("Version info"));
  mmVersionInfo = new QPlainTextEdit(page);
  mmVersionInfo->setObjectName("mmVersionInfo");
  mmVersionInfo->setReadOnly(true);
  // Long file paths stay on one line and scroll sideways, which keeps the "name : value" columns
  // readable.
  mmVersionInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmVersionInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont courier("Courier New");
  // Lets Qt fall back to another fixed-width font where Courier New is not installed.
  courier.setStyleHint(QFont::Monospace);
  courier.setPointSize(8);
  mmVersionInfo->setFont(courier);
  mmVersionInfo->setGeometry(8, 8, 613, 320);
}

// Runs on each refresh, not only when the state changes, so the folder edits are refilled from the
// registry at every tick.
void TMainForm::ServiceStateChanged(bool aStopped) {
  fFolderTabs->ReadFolderSettings();
  fFolderTabs->ServiceStateChanged(aStopped);
}

void TMainForm::keyPressEvent(QKeyEvent* aEvent) {
  // The only window: Escape does not close it as it would a dialog.
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier)
    return;
  TQVBaseForm::keyPressEvent(aEvent);
}

// A label that never got an icon has no such property, and toInt then gives 0, the same as siTick.
// SetIcon therefore checks that the property is valid first.
TStatusIcon TMainForm::ImageIcon(const QLabel* aImage) const {
  return static_cast<TStatusIcon>(aImage->property("iconIndex").toInt());
}

void TMainForm::SetIcon(QLabel* aImage, TStatusIcon aIcon) {
  // Without the validity check, a label whose first icon is the tick would look up to date and
  // stay empty.
  if (aImage->property("iconIndex").isValid() && ImageIcon(aImage) == aIcon)
    return;
  aImage->setProperty("iconIndex", static_cast<int>(aIcon));
  aImage->setPixmap(fIcons[aIcon].pixmap(QSize(16, 16), devicePixelRatioF()));
}

// Colour and text are compared separately, so a change of colour alone still takes effect, while
// OnStatusText fires only for a new text and not at each tick.
void TMainForm::SetStatus(QLabel* aLabel, const char* aGroup, const std::string& aText, bool aRed) {
  const QString text = QString::fromStdString(aText);
  const QString style = aRed ? QStringLiteral("color: #ff0000;") : QString();
  if (aLabel->styleSheet() != style)
    aLabel->setStyleSheet(style);
  if (aLabel->text() == text)
    return;
  aLabel->setText(text);
  if (OnStatusText)
    OnStatusText(aGroup, aText);
}

// Refresh comes first because the steps below ask the controller for its state. ReadFolderSettings
// must precede UpdateVersionInfo, which uses the Glyphwarden and Relaydesk paths it sets.
void TMainForm::UpdateTimer() {
  fCtrl->Refresh();
  ReadFolderSettings();
  const bool stopped = fCtrl->IsStopped();
  ServiceStateChanged(stopped);
  UpdateVersionInfo();
  UpdateSafeModeState();
  UpdateServiceState();
  UpdateGlyphwardenState();
  UpdateRelaydeskState();
}

void TMainForm::ReadFolderSettings() {
  using namespace platform;
  RegKey key;
  // When the key cannot be opened, the folders keep their last values. When it opens but a value
  // is missing or cannot be read as a string, that folder becomes empty.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kLettermillKey, KEY_READ, key) == ERROR_SUCCESS) {
    auto read = [&key](const char* aName) {
      const auto value = key.TryReadValue(aName);
      try {
        return value ? value->AsString() : std::string();
      } catch (const RegistryError&) {
        return std::string();
      }
    };
    fDataPath = read("DataPath");
    fVaultPath = read("VaultPath");
    fCachePath = read("CachePath");
  }
  RegKey glyphwarden;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGlyphwardenKey, KEY_READ, glyphwarden) == ERROR_SUCCESS) {
    std::string path;
    try {
      if (const auto value = glyphwarden.TryReadValue("Path"))
        path = value->AsString();
    } catch (const RegistryError&) {
    }
    // A "Path" of "/opt/suite" or "/opt/suite/" gives "/opt/suite/Glyphwarden" either way. A
    // missing value leaves the bare program name; a missing key leaves both paths as they were.
    const std::string folder = IncludeTrailingDelimiter(path);
    fGlyphwardenPath = folder + "Glyphwarden";
    fRelaydeskPath = folder + "Relaydesk";
  }
}

// Loads the library, asks it for its version and unloads it again. It can return false with aFile
// already set, when the library loaded but gave no version text.
bool TMainForm::SQLiteVersion(const std::string& aLibrary, std::string& aFile, std::string& aVersion) {
  void* library = ::dlopen(aLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return false;
  using TLibVersion = const char* (*)();
  auto version = reinterpret_cast<TLibVersion>(::dlsym(library, "sqlite3_libversion"));
  bool ok = false;
  if (version != nullptr) {
    Dl_info info{};
    // The loader was given a bare library name, so the address of the function found is mapped
    // back to the file it came from, and links are resolved to show the real file.
    if (::dladdr(reinterpret_cast<void*>(version), &info) != 0 && info.dli_fname != nullptr)
      aFile = std::filesystem::weakly_canonical(info.dli_fname).string();
    const char* text = version();
    if (text != nullptr && *text != '\0') {
      // Copied before dlclose, since the text lives in the library and may vanish with it.
      aVersion = text;
      ok = true;
    }
  }
  ::dlclose(library);
  return ok;
}

std::string TMainForm::VersionText(const std::vector<std::pair<std::string, std::string>>& aFiles,
                                   const std::string& aSQLiteLibrary) {
  std::string text;
  for (const auto& [title, path] : aFiles) {
    // Each block ends in a newline, so one more in front of the next leaves a blank line between
    // blocks.
    if (!text.empty())
      text += "\n";
    // Stays the given path unless SQLiteVersion replaces it with the file actually loaded, so a
    // failed lookup still shows what was asked for.
    std::string location = path;
    std::string version;
    bool ok = false;
    if (!aSQLiteLibrary.empty() && path == aSQLiteLibrary) {
      ok = SQLiteVersion(path, location, version);
    } else {
      uint32_t major = 0, minor = 0, release = 0, build = 0;
      ok = !path.empty() && TSystemUtils::GetFileVersionEx(path, major, minor, release, build);
      if (ok)
        version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
                  std::to_string(build);
    }
    text += "[ " + title + " ]\n";
    text += "File location : " + location + "\n";
    text += ok ? "Version       : " + version + "\n" : std::string("Failed to retrieve version information!\n");
  }
  return text;
}

void TMainForm::UpdateVersionInfo() {
  const std::string text = VersionText({{"Quorvane Lmx Service", fSvcPath},
                                        {"Quorvane Glyphwarden", fGlyphwardenPath},
                                        {"Quorvane Proxy", fRelaydeskPath},
                                        {"Quorvane Lmx Service Configuration Utility", fMillwrightPath},
                                        {"Quorvane Lmx Service Support Library", fSQLPath},
                                        {"Quorvane Lettermill Library", fNimbrelPath}},
                                       fSQLPath);
  // Replaced only when it changed, so that scrolling and selection survive.
  const QString shown = QString::fromStdString(text);
  if (mmVersionInfo->toPlainText() != shown)
    mmVersionInfo->setPlainText(shown);
}

void TMainForm::UpdateSafeModeState() {
  // Only read here: a refresh never writes the user's hive.
  platform::RegKey key;
  try {
    // A missing key or value, or one that cannot be read as a number, leaves the switch as it is.
    // Calling setChecked emits toggled but not clicked, so showing the stored value never writes
    // it back.
    if (OpenGlyphwardenUserKey(false, key) != platform::ERROR_SUCCESS)
      return;
    if (const auto value = key.TryReadValue("SafeMode"))
      tsSafeMode->setChecked(value->AsDword() != 0);
  } catch (const std::exception&) {
  }
}

void TMainForm::UpdateServiceState() {
  const uint32_t state = fCtrl->Status();
  if (fCtrl->IsInstalled()) {
    SetStatus(lblSvcStatus, "Lettermill", "Installed, " + TServiceController::StatusText(state), false);
    btnUninstall->setEnabled(true);
    btnInstall->setEnabled(false);
    SetIcon(Image1, state == platform::SERVICE_RUNNING ? siTick : siWarning);
  } else {
    SetStatus(lblSvcStatus, "Lettermill", "Not installed!", true);
    btnStartService->setEnabled(false);
    btnStopService->setEnabled(false);
    btnUninstall->setEnabled(false);
    btnInstall->setEnabled(true);
    SetIcon(Image1, siError);
  }
  const bool stopped = state == platform::SERVICE_STOPPED, paused = state == platform::SERVICE_PAUSED,
             running = state == platform::SERVICE_RUNNING;
  // Stopped allows Start, running allows Stop and paused allows both; a state in between, such as
  // start pending, allows neither. This also undoes the disabling done by the click handlers once
  // the service has settled.
  btnStartService->setEnabled(stopped || paused);
  btnStopService->setEnabled(running || paused);
}

// The program counts as running while its named mutex exists. The button that OpenProgram disabled
// comes back here if the program has not appeared by the next refresh.
void TMainForm::UpdateGlyphwardenState() {
  if (platform::NamedMutex::Exists(kAppMutexName)) {
    SetIcon(Image2, siTick);
    SetStatus(lblGlyphwardenStatus, "Glyphwarden", "Running", false);
    btnStartGlyphwarden->setEnabled(false);
  } else {
    SetIcon(Image2, siWarning);
    SetStatus(lblGlyphwardenStatus, "Glyphwarden", "Not running", false);
    btnStartGlyphwarden->setEnabled(true);
  }
}

void TMainForm::UpdateRelaydeskState() {
  if (platform::NamedMutex::Exists(fontlib::kProxyRunningMutex)) {
    // Asked only while the proxy runs. Running without a connection gets the same warning icon as
    // not running, so the text tells the two apart.
    const bool connected = platform::NamedMutex::Exists(fontlib::kProxyConnectedMutex);
    SetIcon(Image3, connected ? siTick : siWarning);
    SetStatus(lblRelaydeskStatus, "Relaydesk", connected ? "Running, Connected" : "Running, Not Connected", false);
    btnStartRelaydesk->setEnabled(false);
    btnStopRelaydesk->setEnabled(true);
  } else {
    SetIcon(Image3, siWarning);
    SetStatus(lblRelaydeskStatus, "Relaydesk", "Not running", false);
    btnStartRelaydesk->setEnabled(true);
    btnStopRelaydesk->setEnabled(false);
  }
}

// With OnMessage set, no box opens, so tests do not block. The boxes are modal but keep the event
// loop going, so the refresh timer can tick while one is open.
void TMainForm::ShowMessage(const std::string& aText, TMessageKind aKind) {
  if (OnMessage) {
    OnMessage(aText, aKind);
    return;
  }
  const QString title = QApplication::applicationName();
  const QString text = QString::fromStdString(aText);
  switch (aKind) {
  case TMessageKind::Error: QMessageBox::critical(this, title, text); break;
  case TMessageKind::Warning: QMessageBox::warning(this, title, text); break;
  case TMessageKind::Information: QMessageBox::information(this, title, text); break;
  }
}

void TMainForm::btnStartServiceClick() {
  // Disabled before the request, so a second click cannot send it again; the next refresh sets the
  // button by the service's actual state.
  btnStartService->setEnabled(false);
  fCtrl->StartService();
}

void TMainForm::btnStopServiceClick() {
  btnStopService->setEnabled(false);
  fCtrl->StopService();
}

void TMainForm::btnInstallClick() {
  // No refresh while the service's program records it.
  tmrUpdate->stop();
  try {
    fCtrl->Install();
  } catch (...) {
    // The timer must run again on failure too, or the window would stop updating for good; the
    // error then goes on to the caller. Restarting begins a full interval, so the result shows up
    // to 750 ms later.
    tmrUpdate->start();
    throw;
  }
  tmrUpdate->start();
}

// Pauses the refresh around the removal in the same way as btnInstallClick does around the
// installation.
void TMainForm::btnUninstallClick() {
  tmrUpdate->stop();
  try {
    fCtrl->Uninstall();
  } catch (...) {
    tmrUpdate->start();
    throw;
  }
  tmrUpdate->start();
}

void TMainForm::OpenProgram(const std::string& aPath, QPushButton* aButton) {
  // Stays disabled on the failure paths as well; the next refresh enables it again if the program
  // is not running.
  aButton->setEnabled(false);
  std::error_code ec;
  // The error code overload does not throw: a path that cannot be examined counts as not existing
  // and gets the same message.
  if (aPath.empty() || !std::filesystem::exists(aPath, ec)) {
    ShowMessage("File not found.", TMessageKind::Error);
    return;
  }
  if (!lmxcpl::StartProgram(aPath))
    ShowMessage("File not found.", TMessageKind::Error);
}

void TMainForm::btnStartGlyphwardenClick() { OpenProgram(fGlyphwardenPath, btnStartGlyphwarden); }
void TMainForm::btnStartRelaydeskClick() { OpenProgram(fRelaydeskPath, btnStartRelaydesk); }

void TMainForm::PostCommand(uint32_t aTarget, uint32_t aCommand) {
  // Registered once, then kept; nothing is reported when nobody listens.
  static uint32_t message = 0;
  // Zero means not registered, so a failed registration is tried again at the next command.
  if (message == 0)
    message = platform::RegisterWindowMessage(qvapi::kAppMessageName);
  // A broadcast is not addressed to one program, so the target's id travels as the first parameter
  // and the command as the second.
  if (message != 0)
    platform::PostMessage(platform::HWND_BROADCAST, message, aTarget, aCommand);
}

void TMainForm::btnStopRelaydeskClick() { PostCommand(qvapi::kAppIdProxy, qvapi::kAppCmdShutdown); }
void TMainForm::btnCrashRelaydeskClick() { PostCommand(qvapi::kAppIdProxy, qvapi::kAppCmdCrash); }
void TMainForm::btnForceErrorReportsClick() { PostCommand(qvapi::kAppIdEveryProgram, qvapi::kAppCmdErrorReport); }
// The same command as for btnCrashRelaydeskClick, but with the id for every program instead of the
// proxy's alone.
void TMainForm::btnForceCrashReportsClick() { PostCommand(qvapi::kAppIdEveryProgram, qvapi::kAppCmdCrash); }

// Only reveals controls, so repeating the shortcut changes nothing; no action here hides them
// again. Install, Uninstall and the force buttons appear along with their groups.
void TMainForm::acShowAdvancedExecute() {
  gbAdvanced->show();
  gbErrorReports->show();
  btnStartGlyphwarden->show();
  btnStartRelaydesk->show();
  btnStopRelaydesk->show();
}

void TMainForm::tsSafeModeClick() {
  platform::RegKey key;
  const platform::LSTATUS rc = OpenGlyphwardenUserKey(true, key);
  try {
    // Thrown inside the try so that a failed open and a failed write end in the same message.
    // After a failure the switch keeps the clicked position until a refresh reads a stored value.
    if (rc != platform::ERROR_SUCCESS)
      throw platform::RegistryError(rc, "Failed to open registry key: " + platform::RegStatusText(rc));
    // By the time clicked arrives the box already has its new state, so checked is stored as 1 and
    // unchecked as 0, which UpdateSafeModeState reads back.
    key.WriteDword("SafeMode", tsSafeMode->isChecked() ? 1 : 0);
  } catch (const platform::RegistryError& e) {
    ShowMessage(e.what(), TMessageKind::Error);
  }
}

void TMainForm::btnCloseClick() { close(); }

} // namespace qv::forms
