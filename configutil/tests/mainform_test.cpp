// The configuration utility's main window on the offscreen platform, against
// the service control stand-in, the registry and the named mutexes of the
// test's own machine root: what each refresh shows for the service, the
// desktop program and the proxy, the hidden controls Ctrl+Alt+F8 reveals,
// the proxy's commands on the session's bus, the safe-mode switch and the
// version memo.
#include "configutil/forms/main.h"

#include "clientlib/fontlib/exports.h"
#include "foundation/glyphwarden/mutex.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "platform/window_messages.h"
#include "proxy/qvapi/messages.h"
#include "testing/eventually.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace mainform_test {

namespace fs = std::filesystem;
using namespace platform;
using namespace std::chrono_literals;

// Puts a service record into the test's own service database. The program it names does not exist,
// which is enough here because the tests publish states instead of starting a process. A failed
// ASSERT returns from this helper only, so the calling test goes on.
void RecordService() {
  ScManagerHandle manager;
  ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
  ServiceConfig config;
  config.serviceName = kServiceName;
  config.binaryPathName = "/nonexistent/Lettermill";
  ScServiceHandle service;
  ASSERT_EQ(CreateService(manager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
}

// The window with its messages collected in a list instead of shown, so that a test can compare
// their texts and is not held up by a box. The callback captures this, so a Form has to stay where
// it was built.
struct Form {
  Form() {
    form.OnMessage = [this](const std::string& aText, TMainForm::TMessageKind) { messages.push_back(aText); };
    // With the timer stopped, running the event loop, as qWaitForWindowExposed does, brings no
    // timed refresh between a test's step and its check.
    form.tmrUpdate->stop();  // the tests refresh when they want to
  }
  TMainForm form;
  std::vector<std::string> messages;
};

// Looks for the literal colour in the label's own style sheet; a red that came from a palette or
// from the word "red" would not count.
bool IsRed(const QLabel* aLabel) { return aLabel->styleSheet().contains("#ff0000"); }

// No service is recorded, and UpdateTimer is not called either: the window has to show the right
// state as soon as it is built.
TEST(MainForm, NotInstalledShowsRedAndOffersOnlyInstall) {
  Form f;
  TMainForm& form = f.form;
  // The number comes from the pointer size of the test's own build: 8 bytes give "64-bit".
  EXPECT_EQ(form.windowTitle().toStdString(), "Lmx Service Configuration Utility (" +
                                                  std::to_string(sizeof(void*) * 8) + "-bit)");
  EXPECT_EQ(form.size(), QSize(653, 419));
  ASSERT_EQ(form.pcMain->count(), 4);
  // Qt takes a single ampersand in a tab's text as a shortcut mark, so a visible one is written
  // twice, and tabText gives the text back with both.
  const char* tabs[] = {"Status", "Backup && Restore", "Settings", "Version info"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(form.pcMain->tabText(i).toStdString(), tabs[i]);
  EXPECT_EQ(form.pcMain->currentIndex(), 0);
  EXPECT_EQ(form.lblSvcStatus->text().toStdString(), "Not installed!");
  EXPECT_TRUE(IsRed(form.lblSvcStatus));
  EXPECT_EQ(form.ImageIcon(form.Image1), siError);
  EXPECT_FALSE(form.btnStartService->isEnabled());
  EXPECT_FALSE(form.btnStopService->isEnabled());
  EXPECT_FALSE(form.btnUninstall->isEnabled());
  EXPECT_TRUE(form.btnInstall->isEnabled());
  // This test writes no SafeMode value, so this is what the switch shows without one: on.
  EXPECT_TRUE(form.tsSafeMode->isChecked());
  EXPECT_EQ(form.tsSafeMode->text().toStdString(), "Safe Mode");
}

// The service's states as the refresh shows them: label, icon and which of
// "Start" and "Stop" is offered.
TEST(MainForm, ServiceStatesShowTheirTextIconAndButtons) {
  RecordService();
  Form f;
  TMainForm& form = f.form;
  form.UpdateTimer();
  // Nobody publishes a state yet; a service that is recorded but has no running process counts as
  // stopped.
  EXPECT_EQ(form.lblSvcStatus->text().toStdString(), "Installed, Stopped");
  EXPECT_FALSE(IsRed(form.lblSvcStatus));
  EXPECT_TRUE(form.btnUninstall->isEnabled());
  EXPECT_FALSE(form.btnInstall->isEnabled());

  // Only the running state earns the tick. The two pending states offer neither button, and paused
  // is the one state that offers both, since a paused service can be continued or stopped.
  struct Case {
    uint32_t state;
    const char* text;
    TStatusIcon icon;
    bool start, stop;
  } cases[] = {
      {SERVICE_START_PENDING, "Installed, Start pending", siWarning, false, false},
      {SERVICE_RUNNING, "Installed, Running", siTick, false, true},
      {SERVICE_PAUSED, "Installed, Paused", siWarning, true, true},
      {SERVICE_STOP_PENDING, "Installed, Stop pending", siWarning, false, false},
      {SERVICE_STOPPED, "Installed, Stopped", siWarning, true, false},
  };
  // Plays the part of the service process, which reports its state under the service's name. It
  // lives outside the loop, so one publisher reports all the states in turn.
  ServiceStatePublisher publisher;
  LSTATUS status = 0;
  std::error_code ec;
  ASSERT_TRUE(publisher.Acquire(kServiceName, status, ec)) << ec.message();
  for (const Case& c : cases) {
    // The braces set the other fields to zero; the state is the only thing that differs from case
    // to case.
    SERVICE_STATUS_PROCESS st{};
    st.dwCurrentState = c.state;
    ASSERT_TRUE(publisher.Publish(st));
    form.UpdateTimer();
    EXPECT_EQ(form.lblSvcStatus->text().toStdString(), c.text);
    EXPECT_EQ(form.ImageIcon(form.Image1), c.icon) << c.text;
    EXPECT_EQ(form.btnStartService->isEnabled(), c.start) << c.text;
    EXPECT_EQ(form.btnStopService->isEnabled(), c.stop) << c.text;
  }
}

// The window learns about the other programs only by probing for their named mutexes, so creating
// a mutex is enough to make a program seem to run.
TEST(MainForm, TheProbedMutexesShowTheDesktopProgramAndTheProxy) {
  Form f;
  TMainForm& form = f.form;
  struct Case {
    bool glyphwarden, proxy, connected;
    const char* glyphwardenText;
    const char* proxyText;
    TStatusIcon proxyIcon;
  } cases[] = {
      {false, false, false, "Not running", "Not running", siWarning},
      {true, true, false, "Running", "Running, Not Connected", siWarning},
      {false, true, true, "Not running", "Running, Connected", siTick},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Declared inside the loop so that the mutexes are released at the end of each case. Held any
    // longer, the desktop program's mutex of the second case would still show "Running" in the
    // third.
    std::unique_ptr<NamedMutex> app, proxy, connected;
    if (c.glyphwarden)
      app = NamedMutex::Create(kAppMutexName, ec);
    if (c.proxy)
      proxy = NamedMutex::Create(fontlib::kProxyRunningMutex, ec);
    if (c.connected)
      connected = NamedMutex::Create(fontlib::kProxyConnectedMutex, ec);
    form.UpdateTimer();
    EXPECT_EQ(form.lblGlyphwardenStatus->text().toStdString(), c.glyphwardenText);
    EXPECT_EQ(form.ImageIcon(form.Image2), c.glyphwarden ? siTick : siWarning);
    EXPECT_EQ(form.btnStartGlyphwarden->isEnabled(), !c.glyphwarden);
    EXPECT_EQ(form.lblRelaydeskStatus->text().toStdString(), c.proxyText);
    EXPECT_EQ(form.ImageIcon(form.Image3), c.proxyIcon) << c.proxyText;
    // The proxy's two buttons follow its running mutex alone; whether it is connected changes only
    // the text and the icon.
    EXPECT_EQ(form.btnStartRelaydesk->isEnabled(), !c.proxy) << c.proxyText;
    EXPECT_EQ(form.btnStopRelaydesk->isEnabled(), c.proxy) << c.proxyText;
  }
}

// Ctrl+Shift+F8 too, since Linux keeps Ctrl+Alt+F8 for its virtual terminals.
TEST(MainForm, CtrlAltF8RevealsTheHiddenControlsForGood) {
  for (const Qt::KeyboardModifiers modifiers : {Qt::ControlModifier | Qt::AltModifier,
                                                Qt::ControlModifier | Qt::ShiftModifier}) {
    // A window that has revealed its controls keeps them, so each key combination needs a new one.
    Form f;
    TMainForm& form = f.form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    std::vector<QWidget*> hidden = {form.gbAdvanced, form.gbErrorReports, form.btnStartGlyphwarden,
                                    form.btnStartRelaydesk, form.btnStopRelaydesk};
    // isVisibleTo asks whether the control would be seen with the form shown, so it tells a hidden
    // control from one that is merely disabled.
    for (QWidget* w : hidden)
      EXPECT_FALSE(w->isVisibleTo(&form)) << w->objectName().toStdString();
    // F8 with one modifier must do nothing; only the pair counts.
    QTest::keyClick(&form, Qt::Key_F8, Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_F8, Qt::ControlModifier);
    for (QWidget* w : hidden)
      EXPECT_FALSE(w->isVisibleTo(&form)) << w->objectName().toStdString();
    QTest::keyClick(&form, Qt::Key_F8, modifiers);
    for (QWidget* w : hidden)
      EXPECT_TRUE(w->isVisibleTo(&form)) << w->objectName().toStdString();
    form.UpdateTimer();
    // Leaving the Status page and coming back hides and shows it as a whole, and the refresh
    // before this sets the buttons anew. Neither may hide the controls again.
    form.pcMain->setCurrentIndex(3);
    form.pcMain->setCurrentIndex(0);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible()) << "Escape does not close the only window";
    for (QWidget* w : hidden)
      EXPECT_TRUE(w->isVisibleTo(&form)) << w->objectName().toStdString();
  }
}

// The commands reach every window of the session as posted messages with
// the addressee in wParam and the four letters in lParam.
TEST(MainForm, CommandButtonsPostTheApplicationMessage) {
  // Filled by the window's handler and read by the test, both under the lock, so it does not
  // matter on which thread the handler runs.
  struct Received {
    std::mutex lock;
    std::vector<std::pair<uint64_t, int64_t>> list;
  } received;
  // The same name gives the same number to everyone who registers it, which is how sender and
  // listener agree on the message; 0 means failure.
  const uint32_t id = RegisterWindowMessage(qvapi::kAppMessageName);
  ASSERT_NE(id, 0u);
  // Made before the first click, since a posted message reaches only windows that exist by then.
  // It is declared after the list it fills and so is destroyed before it.
  MessageWindow window("TListener", [&](const WindowMessage& aMessage) -> std::intptr_t {
    if (aMessage.message == id) {
      std::lock_guard guard(received.lock);
      received.list.emplace_back(aMessage.wParam, aMessage.lParam);
    }
    return 0;
  });
  Form f;
  TMainForm& form = f.form;
  // The handlers are called directly, so it does not matter that the buttons are still hidden.
  form.btnStopRelaydeskClick();
  form.btnCrashRelaydeskClick();
  form.btnForceErrorReportsClick();
  form.btnForceCrashReportsClick();
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard guard(received.lock);
    return received.list.size() == 4;
  }, 30s));
  // Taken only after the wait above, whose condition locks the same mutex: held across that wait,
  // it would block for good.
  std::lock_guard guard(received.lock);
  const std::vector<std::pair<uint64_t, int64_t>> expected = {
      {qvapi::FourCC("LMXP"), qvapi::FourCC("SHTD")},
      {qvapi::FourCC("LMXP"), qvapi::FourCC("CRSH")},
      {0x5050EEEE, qvapi::FourCC("RERE")},
      {0x5050EEEE, qvapi::FourCC("CRSH")},
  };
  EXPECT_EQ(received.list, expected);
  // The first letter goes into the lowest byte: S is 0x53, H 0x48, T 0x54 and D 0x44, which read
  // from the top byte down gives 0x44544853.
  EXPECT_EQ(qvapi::FourCC("SHTD"), 0x44544853u);
}

fs::path UserHive(uid_t aUid) { return RegistryDir() / "users" / std::to_string(aUid); }

// Reads the stored switch past the window. The prefix is empty for the current user and "65534\\"
// for another one below HKEY_USERS. A missing key and a missing value both give nullopt, which is
// not the same as a stored 0.
std::optional<uint32_t> SafeMode(RegRoot aRoot, const std::string& aPrefix) {
  RegKey key;
  if (RegOpenKeyEx(aRoot, aPrefix + "Software\\Quorvane\\Glyphwarden", KEY_READ, key) != ERROR_SUCCESS)
    return std::nullopt;
  const auto value = key.TryReadValue("SafeMode");
  return value ? std::optional<uint32_t>(value->AsDword()) : std::nullopt;
}

// The refresh only reads the switch; a click writes it, for the user the
// run acts for.
TEST(MainForm, SafeModeIsReadByTheRefreshAndWrittenByAClick) {
  ::unsetenv("SUDO_UID");
  ::unsetenv("PKEXEC_UID");
  Form f;
  TMainForm& form = f.form;
  form.UpdateTimer();
  EXPECT_FALSE(SafeMode(HKEY_CURRENT_USER, "").has_value());
  EXPECT_FALSE(fs::exists(UserHive(::geteuid()))) << "a refresh wrote the user's hive";

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The click goes near the left edge, onto the box and its text. A check box reacts only there,
  // so the middle of a wide one could miss.
  QTest::mouseClick(form.tsSafeMode, Qt::LeftButton, {}, QPoint(8, form.tsSafeMode->height() / 2));
  EXPECT_FALSE(form.tsSafeMode->isChecked());
  EXPECT_EQ(form.tsSafeMode->text().toStdString(), "Normal");
  EXPECT_EQ(SafeMode(HKEY_CURRENT_USER, ""), std::optional<uint32_t>(0));

  // Written behind the window's back, so the tick can only return if the refresh reads the
  // registry.
  RegKey::Create(HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);
  form.UpdateTimer();
  EXPECT_TRUE(form.tsSafeMode->isChecked());
  EXPECT_EQ(form.tsSafeMode->text().toStdString(), "Safe Mode");

  if (::geteuid() != 0)
    GTEST_SKIP() << "acting for another user needs root";
  ::setenv("SUDO_UID", "65534", 1);
  form.UpdateTimer();
  EXPECT_TRUE(form.tsSafeMode->isChecked()) << "the other user has no switch yet: the shown one stays";
  // The switch still shows on, so this click turns it off: 0 has to land in the hive of user
  // 65534, while the 1 written above for root stays.
  QTest::mouseClick(form.tsSafeMode, Qt::LeftButton, {}, QPoint(8, form.tsSafeMode->height() / 2));
  ::unsetenv("SUDO_UID");
  EXPECT_EQ(SafeMode(HKEY_USERS, "65534\\"), std::optional<uint32_t>(0));
  EXPECT_EQ(SafeMode(HKEY_CURRENT_USER, ""), std::optional<uint32_t>(1)) << "root's own switch was changed";
  // Root creates this hive, but it has to belong to the user it is for, or that user's own
  // programs could not write to it.
  struct stat st {};
  ASSERT_EQ(::stat(UserHive(65534).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// Counts how often the memo's text changes while aAction runs. The connection is cut before
// returning because its lambda refers to the local counter.
int TextChanges(QPlainTextEdit* aMemo, const std::function<void()>& aAction) {
  int changes = 0;
  const auto connection = QObject::connect(aMemo, &QPlainTextEdit::textChanged, [&] { ++changes; });
  aAction();
  QObject::disconnect(connection);
  return changes;
}

// Empty lines are kept, and a text that ends in a line break yields one last empty line. The
// version test's line count relies on both.
std::vector<std::string> Lines(const QString& aText) {
  std::vector<std::string> lines;
  for (const QString& line : aText.split('\n'))
    lines.push_back(line.toStdString());
  return lines;
}

TEST(MainForm, VersionMemoHasSixBlocksAndIsRewrittenOnlyWhenItChanges) {
  Form f;
  TMainForm& form = f.form;
  const std::vector<std::string> lines = Lines(form.mmVersionInfo->toPlainText());
  std::vector<std::string> titles;
  for (const std::string& line : lines)
    if (line.rfind("[ ", 0) == 0)
      titles.push_back(line);
  const std::vector<std::string> expected = {
      "[ Quorvane Lmx Service ]", "[ Quorvane Glyphwarden ]", "[ Quorvane Proxy ]",
      "[ Quorvane Lmx Service Configuration Utility ]", "[ Quorvane Lmx Service Support Library ]",
      "[ Quorvane Lettermill Library ]"};
  EXPECT_EQ(titles, expected);
  // Blocks are parted by one empty line; each has its location and version.
  ASSERT_EQ(lines.size(), 6u * 4u);
  for (std::size_t block = 0; block < 6; ++block) {
    EXPECT_EQ(lines[block * 4 + 1].rfind("File location : ", 0), 0u) << lines[block * 4 + 1];
    const std::string& version = lines[block * 4 + 2];
    EXPECT_TRUE(version.rfind("Version       : ", 0) == 0 || version == "Failed to retrieve version information!")
        << version;
    EXPECT_EQ(lines[block * 4 + 3], "");
  }
  // No desktop program is recorded: its file is unknown and has no version.
  EXPECT_EQ(lines[4 + 1], "File location : ");
  EXPECT_EQ(lines[4 + 2], "Failed to retrieve version information!");
  // SQLite's version as its library reports it.
  EXPECT_NE(lines[16 + 1].find("libsqlite3"), std::string::npos) << lines[16 + 1];
  EXPECT_EQ(lines[16 + 2].rfind("Version       : 3.", 0), 0u) << lines[16 + 2];

  // A selection from 3 to 10 stands for a user who is copying text: setting the memo's text again
  // would lose it, even if the text were the same.
  QTextCursor cursor = form.mmVersionInfo->textCursor();
  cursor.setPosition(3);
  cursor.setPosition(10, QTextCursor::KeepAnchor);
  form.mmVersionInfo->setTextCursor(cursor);
  EXPECT_EQ(TextChanges(form.mmVersionInfo, [&] {
              for (int i = 0; i < 3; ++i)
                form.UpdateTimer();
            }),
            0);
  EXPECT_EQ(form.mmVersionInfo->textCursor().selectionStart(), 3);
  EXPECT_EQ(form.mmVersionInfo->textCursor().selectionEnd(), 10);

  // Recording the desktop program's folder changes the text once.
  const std::string bin = fs::path(QV_RELAYDESK_EXE).parent_path().string();
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Glyphwarden").WriteString("Path", bin);
  // The first of the three refreshes finds the new folder and rewrites the text; the other two
  // arrive at the same text and must leave it alone.
  EXPECT_EQ(TextChanges(form.mmVersionInfo, [&] {
              for (int i = 0; i < 3; ++i)
                form.UpdateTimer();
            }),
            1);
  EXPECT_EQ(form.RelaydeskPath(), bin + "/Relaydesk");
  EXPECT_EQ(form.GlyphwardenPath(), bin + "/Glyphwarden");
  const std::vector<std::string> after = Lines(form.mmVersionInfo->toPlainText());
  EXPECT_EQ(after[8 + 1], "File location : " + bin + "/Relaydesk");
  EXPECT_EQ(after[8 + 2].rfind("Version       : ", 0), 0u) << after[8 + 2];

  // A key that goes away keeps the paths the window had.
  RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Glyphwarden");
  RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Glyphwarden");
  form.UpdateTimer();
  EXPECT_EQ(form.RelaydeskPath(), bin + "/Relaydesk");
}

// Needs no window, as VersionText is static. The empty line stands before each block but the
// first, so the text ends in a single line break.
TEST(MainForm, VersionTextNamesAMissingFileAndAMissingLibrary) {
  const std::string text = TMainForm::VersionText(
      {{"One", "/nonexistent/one"}, {"Two", "/nonexistent/libnothing.so.0"}}, "/nonexistent/libnothing.so.0");
  EXPECT_EQ(text, "[ One ]\nFile location : /nonexistent/one\nFailed to retrieve version information!\n"
                  "\n[ Two ]\nFile location : /nonexistent/libnothing.so.0\nFailed to retrieve version information!\n");
}

TEST(MainForm, StartingAMissingProgramSaysFileNotFound) {
  Form f;
  TMainForm& form = f.form;
  form.btnStartRelaydeskClick();
  form.btnStartGlyphwardenClick();
  EXPECT_EQ(f.messages, (std::vector<std::string>{"File not found.", "File not found."}));
  // The click leaves its button disabled even though nothing was started; it is the next refresh
  // that decides again, by the proxy's mutex.
  EXPECT_FALSE(form.btnStartRelaydesk->isEnabled());
  form.UpdateTimer();
  EXPECT_TRUE(form.btnStartRelaydesk->isEnabled()) << "the refresh offers it again while no proxy runs";
}

} // namespace mainform_test
} // namespace
} // namespace qv::forms
