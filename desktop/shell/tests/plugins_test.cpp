// The plug-in manager window: versions and status texts, the rows and
// their commands by the state of each plug-in, the requests it sends and
// the lists that replace the shown one (answered here); and against the
// real service a dummy plug-in installed in version 1.0.1, then offered in
// a newer version and updated.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/pluginmanager.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/shell/forms/plugins.h"
#include "desktop/shell/tests/fake_features.h"
#include "platform/paths.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace plugins_test {
namespace {

namespace fs = std::filesystem;
using desktop::MakeVersion;
using desktop::TPluginManagerEntry;
using desktop::testing::Cell;
using desktop::testing::SpinUntil;

// One row of the plug-in list in short form. The last two fields have defaults, so a test row such
// as {8, "Not yet", 0, v102, true} has the status Ok and names a status only where the case is
// about one.
struct Plugin {
  std::int64_t Id;
  const char* Name;
  std::uint64_t Installed;  // version; 0 not installed
  // The version the window's second column shows and compares with Installed: 1.0.1 installed and
  // 1.0.2 here reads "Update available", provided the host application is present.
  std::uint64_t Downloaded;
  bool AppAvailable;
  std::int64_t Status = desktop::pscStatusOk;
  std::int64_t StatusDate = 1700000000;
};

// The plug-in list as the service sends it (the plugins table's columns).
std::string PluginList(const std::vector<Plugin>& aPlugins) {
  std::vector<std::vector<Cell>> rows;
  for (const Plugin& p : aPlugins) {
    // The cells go by position, so the indexes below must follow the column names given to
    // ResultBlob: 6 is version_installed, 8 version_downloaded, 11 installed, 18 appavailable, 20
    // and 21 the status. A column added or moved there moves the indexes here. Cells left unset go
    // out as empty text.
    std::vector<Cell> row(22, Cell(std::string()));
    row[0] = p.Id;
    row[1] = std::string(p.Name);
    row[5] = std::string("0");
    row[6] = static_cast<std::int64_t>(p.Installed);
    row[7] = std::int64_t{0};
    row[8] = static_cast<std::int64_t>(p.Downloaded);
    // The installed flag is derived from the version, so a test row cannot claim one without the
    // other.
    row[11] = std::string(p.Installed != 0 ? "Y" : "N");
    row[18] = std::string(p.AppAvailable ? "Y" : "N");
    row[20] = p.Status;
    row[21] = p.StatusDate;
    rows.push_back(std::move(row));
  }
  return desktop::testing::ResultBlob(
      {"id", "name", "description", "shortname", "author", "icon", "version_installed", "version_internet",
       "version_downloaded", "downloadpath", "downloadname", "installed", "installpath", "installer_crc",
       "uninstallpath", "lmxclientid", "lmxclientguid", "appmetadata", "appavailable", "appinstallpath", "statuscode",
       "statusdate"},
      rows);
}

// The display texts of one row as the user reads them, left to right: name, offered version,
// installed state, status.
std::vector<std::string> Row(const TPluginForm& aForm, int aRow) {
  std::vector<std::string> cells;
  for (int c = 0; c < 4; ++c)
    cells.push_back(aForm.lvPlugins->model()->index(aRow, c).data().toString().toStdString());
  return cells;
}

// Install, Uninstall, Update enabled, as "IUD" with "-" for a disabled one.
std::string Commands(const TPluginForm& aForm) {
  // Besides building the text, each call checks that the install and update actions agree with
  // their buttons, so every comparison of the commands covers both ways of giving them.
  std::string text;
  text += aForm.btnInstall->isEnabled() ? 'I' : '-';
  text += aForm.btnUninstall->isEnabled() ? 'U' : '-';
  text += aForm.btnUpdate->isEnabled() ? 'D' : '-';
  EXPECT_EQ(aForm.acInstall->isEnabled(), aForm.btnInstall->isEnabled());
  EXPECT_EQ(aForm.acUpdate->isEnabled(), aForm.btnUpdate->isEnabled());
  return text;
}

// The row of the plug-in of that name; -1 while there is none.
int RowNamed(const TPluginForm& aForm, const char* aName) {
  // Searched by name because the real service lists plug-ins of its own, which makes the position
  // unknown. The -1 lets a caller poll until the list has arrived.
  for (int r = 0; r < aForm.lvPlugins->model()->rowCount(); ++r)
    if (aForm.lvPlugins->model()->index(r, 0).data().toString() == aName)
      return r;
  return -1;
}

void Select(TPluginForm& aForm, int aRow) {
  // Only the index of column 0 is passed; the Rows flag widens it to the whole row, and
  // ClearAndSelect drops the earlier selection, so one plug-in at a time decides the commands.
  aForm.lvPlugins->selectionModel()->select(aForm.lvPlugins->model()->index(aRow, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The date as the machine's own locale and time zone write it, so the expected texts are computed
// and not fixed strings that would hold on one machine only.
std::string DateText(std::int64_t aSeconds) {
  return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(aSeconds), QLocale::ShortFormat).toStdString();
}

TEST(PluginTexts, VersionsAndStatusTexts) {
  EXPECT_EQ(PluginVersionText(MakeVersion(1, 0, 1, 7)), "1.0.1");
  EXPECT_EQ(PluginVersionText(MakeVersion(65535, 12, 300, 0)), "65535.12.300");
  EXPECT_EQ(PluginVersionText(0), "0.0.0");

  // The codes whose text is followed by a date in brackets. They report something that ended or
  // was refused, while the states in the second table stand without a date.
  const std::pair<desktop::TPluginStatusCode, const char*> dated[] = {
      {desktop::pscStatusPluginNotDownloaded, "Plugin not downloaded"},
      {desktop::pscStatusFileNotFound, "Plugin installer not found"},
      {desktop::pscStatusSigCheckFailed, "Signature check failed"},
      {desktop::pscStatusInstallFailed, "Installation failed"},
      {desktop::pscStatusUninstallFailed, "Uninstall failed"},
      {desktop::pscStatusAppNotAvailable, "Application not available"},
      {desktop::pscStatusAppIsRunning, "Application is still running"},
      {desktop::pscStatusUninstallerNotFound, "Uninstaller not found"}};
  TPluginManagerEntry entry;
  // Set so that the Ok case further down yields an empty text; with the product missing, the same
  // code yields "Product not installed", which the end of the test checks.
  entry.ProdAvail = true;
  // Date 0 is tried as well, since it is not treated as "no date": the text still ends in the
  // bracketed date of the epoch.
  for (std::int64_t date : {std::int64_t{1700000000}, std::int64_t{0}})
    for (const auto& [code, text] : dated) {
      entry.StatusCode = code;
      entry.StatusDate = static_cast<std::uint64_t>(date);
      ASSERT_FALSE(DateText(date).empty());
      EXPECT_EQ(PluginStatusText(entry), std::string(text) + " (" + DateText(date) + ")") << code;
    }
  // Codes without a date. Updating, the unknown error and the bare number 11 give an empty text,
  // so a code the window has no words for leaves the status column blank.
  const std::pair<desktop::TPluginStatusCode, const char*> plain[] = {
      {desktop::pscStatusOk, ""},
      {desktop::pscStatusInstalling, "Installing..."},
      {desktop::pscStatusUninstalling, "Uninstalling..."},
      {desktop::pscStatusUpdating, ""},
      {desktop::pscUnknownError, ""},
      {static_cast<desktop::TPluginStatusCode>(11), ""}};
  for (const auto& [code, text] : plain) {
    entry.StatusCode = code;
    EXPECT_EQ(PluginStatusText(entry), text) << code;
  }
  entry.StatusCode = desktop::pscStatusOk;
  entry.ProdAvail = false;
  EXPECT_EQ(PluginStatusText(entry), "Product not installed");
}

// The window over the plug-in manager and change notifier modules bound to
// features the test answers.
class PluginWindow : public ::testing::Test {
protected:
  PluginWindow() {
    // The delay is set before the modules load and start. The tests count the pending requests and
    // answer them by index, so a request they did not cause would shift both.
    fPlugins->SetUpdateCheckDelay(3600000);
    fModules.Load(&fClient);
    fModules.Start();
  }
  ~PluginWindow() override {
    // The modules are stopped and unloaded while the fake client and the hook still exist; the
    // members are destroyed only after this body.
    fModules.Stop();
    fModules.Unload();
  }
  TPluginFormContext Context() { return {fPlugins, fNotifier}; }
  // Plays the service's change notification by calling the callback registered with the fake
  // client, so it needs the loaded modules. An open window reacts at once with a new list request,
  // which is pending when this returns.
  void Changed() { fClient.Notifier.PluginManager(fClient.Notifier.UserData); }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The module list comes after the client and the hook, so it goes before them, and the plug-in
  // manager's initializer uses fNotifications, which must exist by then.
  desktop::TGuiSynchronizeHook fHook;
  desktop::testing::Units fUnits;
  desktop::testing::FakeClient fClient;
  desktop::TGlyphwardenClientModuleList fModules;
  desktop::TGlyphwardenNotificationManager* fNotifications =
      fModules.Add(std::make_unique<desktop::TGlyphwardenNotificationManager>());
  desktop::TGlyphwardenPluginManager* fPlugins =
      fModules.Add(std::make_unique<desktop::TGlyphwardenPluginManager>(*fNotifications));
  desktop::TGlyphwardenChangeNotifier* fNotifier =
      fModules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
};

TEST_F(PluginWindow, RowsAndCommandsFollowEachPluginsStateAndEveryAnswerReplacesTheList) {
  // A live view of the unanswered requests. Answer(i, ...) takes entry i out, so later entries
  // move down by one and an index holds only until the next answer.
  std::vector<desktop::testing::FakeRequest>& requests = fClient.Plugins.Pending;
  // Held by pointer so that the test can destroy the window at the end while the modules go on.
  auto form = std::make_unique<TPluginForm>(Context());
  EXPECT_EQ(form->windowTitle().toStdString(), "Glyphwarden Plugin Manager");
  EXPECT_EQ(form->size(), QSize(TPluginForm::kClientWidth, TPluginForm::kClientHeight));
  EXPECT_EQ(form->lvPlugins->header()->sectionSize(0), 285);
  // The constructor itself asks for the list. Until the answer comes the bar is shown and no
  // command is enabled.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, "list");
  EXPECT_FALSE(form->pbLoading->isHidden());
  EXPECT_EQ(Commands(*form), "---");

  const std::uint64_t v101 = MakeVersion(1, 0, 1, 0), v102 = MakeVersion(1, 0, 2, 0);
  // Five plug-ins covering the combinations of installed or not, newer version or not, and host
  // application present or not. The fourth also has a dated status.
  fClient.Plugins.Answer(0, PluginList({{7, "Newer offered", v101, v102, true},
                                        {8, "Not yet", 0, v102, true},
                                        {9, "No host", 0, v102, false},
                                        {10, "Current", v102, v102, true, desktop::pscStatusAppIsRunning},
                                        {11, "Installed, host gone", v101, v102, false}}));
  EXPECT_TRUE(form->pbLoading->isHidden());
  ASSERT_EQ(form->lvPlugins->model()->rowCount(), 5);
  const std::string running = "Application is still running (" + DateText(1700000000) + ")";
  const std::vector<std::vector<std::string>> rows = {
      {"Newer offered", "1.0.2", "Installed (1.0.1)", "Update available"},
      {"Not yet", "1.0.2", "Not installed", ""},
      {"No host", "1.0.2", "Not installed", "Product not installed"},
      {"Current", "1.0.2", "Installed (1.0.2)", running},
      {"Installed, host gone", "1.0.2", "Installed (1.0.1)", "Product not installed"}};
  // In the order of the rows. Install and update need the host application, uninstall does not:
  // the last plug-in has 1.0.1 installed and 1.0.2 offered, yet only uninstall is enabled. The
  // running application of the fourth does not disable its uninstall either.
  const char* const commands[] = {"-UD", "I--", "---", "-U-", "-U-"};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(Row(*form, r), rows[static_cast<std::size_t>(r)]) << r;
    Select(*form, r);
    EXPECT_EQ(Commands(*form), commands[r]) << r;
  }
  // A plug-in whose application is missing is grey.
  const QPalette palette = form->lvPlugins->palette();
  EXPECT_EQ(form->lvPlugins->model()->index(2, 0).data(Qt::ForegroundRole).value<QColor>(),
            palette.color(QPalette::Disabled, QPalette::Text));
  EXPECT_EQ(form->lvPlugins->model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(),
            palette.color(QPalette::Active, QPalette::Text));
  // Masked, because the alignment value may hold vertical flags too.
  EXPECT_EQ(form->lvPlugins->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter,
            Qt::AlignHCenter);

  // Lists asked one after the other may come back out of order: the older
  // answer does not replace the newer.
  Changed();
  Changed();
  ASSERT_EQ(requests.size(), 2u);
  // Index 1 is the later of the two requests. Once it is answered, the earlier one is still at
  // index 0.
  fClient.Plugins.Answer(1, PluginList({{7, "Newer offered", v101, v102, true},
                                        {8, "Not yet", 0, v102, true},
                                        {9, "No host", 0, v102, false},
                                        {10, "Current", v102, v102, true, desktop::pscStatusAppIsRunning},
                                        {11, "Installed, host gone", v101, v102, false}}));
  // The outdated answer differs in two visible ways, with one row in place of five and a plug-in
  // that is installing. Were it taken, the row count would drop to 1 and the window would be
  // blocked.
  fClient.Plugins.Answer(0, PluginList({{8, "Not yet", 0, v102, true, desktop::pscStatusInstalling}}));
  EXPECT_EQ(form->lvPlugins->model()->rowCount(), 5);
  EXPECT_FALSE(form->GUIBlocked());

  // Install: the busy bar, every command blocked, the request sent; the
  // service answers with its change notification, whose list shows the
  // plug-in installing: still blocked, whatever is selected.
  Select(*form, 1);
  // Row 1 is "Not yet" with id 8, so the request must carry 8 and not the row number.
  QTest::mouseClick(form->btnInstall, Qt::LeftButton);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, "install");
  EXPECT_EQ(requests[0].PluginId, 8u);
  EXPECT_FALSE(form->pbLoading->isHidden());
  EXPECT_EQ(Commands(*form), "---");
  Changed();
  ASSERT_EQ(requests.size(), 2u);
  // The install request is left unanswered and keeps index 0, so the list asked for by the
  // notification is at index 1, here and in the next round.
  fClient.Plugins.Answer(1, PluginList({{7, "Newer offered", v101, v102, true},
                                        {8, "Not yet", 0, v102, true, desktop::pscStatusInstalling}}));
  EXPECT_TRUE(form->GUIBlocked());
  EXPECT_EQ(Row(*form, 1)[3], "Installing...");
  // Row 0 would offer uninstall and update by itself, so "---" shows that the block covers the
  // whole window and not just the plug-in being installed.
  Select(*form, 0);
  EXPECT_EQ(Commands(*form), "---");
  // The next list has nothing installing: free again, the selection kept.
  Changed();
  fClient.Plugins.Answer(1, PluginList({{7, "Newer offered", v101, v102, true}, {8, "Not yet", v102, v102, true}}));
  // The install request is still pending here. What ends the block is a list with nothing
  // installing, not the answer to the request.
  EXPECT_FALSE(form->GUIBlocked());
  EXPECT_EQ(Row(*form, 1), (std::vector<std::string>{"Not yet", "1.0.2", "Installed (1.0.2)", ""}));
  // Row 0, selected while the window was blocked, is still selected after the list was replaced,
  // and its commands are back without another click.
  EXPECT_EQ(Commands(*form), "-UD");

  // Update and uninstall go by the selected plug-in's id.
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  EXPECT_EQ(requests.back().Kind, "update");
  EXPECT_EQ(requests.back().PluginId, 7u);
  Changed();
  // The list is the newest request and so the last one: install and update are still waiting
  // before it. Its answer ends the wait for the update and leaves one row.
  fClient.Plugins.Answer(requests.size() - 1, PluginList({{7, "Newer offered", v102, v102, true}}));
  Select(*form, 0);
  form->acUninstall->trigger();
  EXPECT_EQ(requests.back().Kind, "uninstall");
  EXPECT_EQ(requests.back().PluginId, 7u);

  // Going, the window drops what it still waits for.
  Changed();
  // Four are waiting: install, update, uninstall and the list just asked for.
  const std::size_t pending = requests.size();
  // The answers below arrive after the window is gone, so they must not reach it. The notification
  // that follows must add no request, since the window was what asked for lists.
  form.reset();
  while (!requests.empty())
    fClient.Plugins.Answer(0, PluginList({}));
  Changed();
  EXPECT_EQ(pending, 4u);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(fPlugins->PendingRequests(), 0u);
}

TEST_F(PluginWindow, TheScreenshotStateWaitsForTheListAndSelectsTheLastRow) {
  TPluginForm form(Context());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // An empty list is not enough; the one with rows comes while it waits.
  fClient.Plugins.Answer(0, PluginList({}));
  // Set before PrepareScreenShot, which returns only when there are rows; the timer fires from the
  // events handled during that wait. The empty list has used up the first request, so the new one
  // is at index 0.
  QTimer::singleShot(200, [&] {
    form.RequestList();
    fClient.Plugins.Answer(0, PluginList({{1, "One", 0, 1, true}, {2, "Two", 0, 1, true}}));
  });
  form.PrepareScreenShot();
  ASSERT_NE(form.SelectedEntry(), nullptr);
  // The last of the two rows is selected, and the focus is on the close button.
  EXPECT_EQ(form.SelectedEntry()->Name, "Two");
  EXPECT_EQ(form.focusWidget(), form.btnClose);
}

// A dummy program of the plug-in folder as the service's tests make one: a
// script that records its arguments, one a line, carrying the version
// record; its SHA-256 digest.
std::string MakeProgram(const fs::path& aPath, const std::string& aVersion, const fs::path& aMarker) {
  {
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    // The script ends with "exit 0", so the shell never reads the version record behind it. The
    // zero bytes are written as one-character strings, because a literal would end at the first of
    // them. The redirection empties the marker on each run, so it holds the arguments of the last
    // run only.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << aMarker.string() << "'\nexit 0\n"
        << std::string(1, '\0') << "QV-FILE-VERSION:" << aVersion << std::string(1, '\0');
  }
  // A stream creates the file without the right to execute, which the service needs to run it. The
  // block above has closed the stream by now, so the digest is taken over the complete file.
  fs::permissions(aPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // sha256sum prints 64 hexadecimal digits and then the file name; only the digits are kept.
  return qv::testing::RunProgram({"sha256sum", aPath.string()}).substr(0, 64);
}

TEST(PluginService, TheInstalledDummyPluginShowsItsVersionAndANewerOneOffersOnlyUpdateAndUninstall) {
  using desktop::testing::Catalogue;
  desktop::TGuiSynchronizeHook hook;
  desktop::testing::Units units;
  desktop::testing::ServiceProgram service;
  // The first start makes the databases; the plug-in is recorded while the
  // service is stopped and found on the disk at the next start.
  ASSERT_TRUE(service.Start());
  const fs::path data = platform::CommonAppDataDir() / "Quorvane Lettermill";
  // The program may be up before its database is. Stopping it earlier could leave no table for the
  // row inserted below.
  ASSERT_TRUE(SpinUntil([&] { return fs::exists(data / "data" / "fonts.db3"); }));
  ASSERT_TRUE(service.Stop());
  const fs::path folder = data / "plugins" / "plugin_fonthandler_test_1_0_1";
  const fs::path app = qv::testing::ScratchDir("app");
  const fs::path marker = app / "marker";
  fs::create_directories(folder);
  fs::create_directories(app / "Plug Ins");
  {
    std::ofstream plugin(app / "Plug Ins" / "QVFontHandler.pln", std::ios::binary);
    plugin << "plug-in" << std::string(1, '\0') << "QV-FILE-VERSION:1.0.1.0" << std::string(1, '\0');
  }
  // The digest goes into the row's installer_crc. The uninstaller's digest is not used, as the row
  // has no column for it. Both programs write to the same marker.
  const std::string digest = MakeProgram(folder / "plugin_fonthandler_test_1_0_1.exe", "1.0.2.0", marker);
  MakeProgram(folder / "unins000.exe", "1.0.1.0", marker);
  // The metadata names TargetApp.exe as the host application, but the test never creates it; the
  // update ends on that. The folder with its closing slash and the file name together spell the
  // installpath of the row.
  const std::string metadata = "[metainfo]\ntype=info\napp_install_path=" + (app / "TargetApp.exe").string() +
                               "\nplg_install_path=" + (app / "Plug Ins").string() +
                               "/\nplg_install_name=QVFontHandler.pln\n";
  const std::uint64_t v101 = MakeVersion(1, 0, 1, 0), v102 = MakeVersion(1, 0, 2, 0);
  // The id is left to the database. Installed and downloaded are both 1.0.1 and appavailable is
  // 'N', so the first window has nothing to offer but uninstall. The paths are placed between
  // single quotes as they are, so they must not contain one.
  Catalogue("INSERT INTO plugins (name, description, shortname, author, icon, version_installed, version_internet, "
            "version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, "
            "lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES "
            "('Test', 'd', 'T', 'Quorvane', '0', " + std::to_string(v101) + ", 0, " + std::to_string(v101) +
            ", 'plugin_fonthandler_test_1_0_1\\', 'plugin_fonthandler_test_1_0_1.exe', 'Y', '" +
            (app / "Plug Ins" / "QVFontHandler.pln").string() + "', '" + digest +
            "', 'plugin_fonthandler_test_1_0_1\\unins000.exe', 'IDPL', '', '" + metadata + "', 'N', '', 0, 0)");
  ASSERT_TRUE(service.Start());

  desktop::TGlyphwardenClientModuleList modules;
  auto* notifications = modules.Add(std::make_unique<desktop::TGlyphwardenNotificationManager>());
  auto* plugins = modules.Add(std::make_unique<desktop::TGlyphwardenPluginManager>(*notifications));
  plugins->SetUpdateCheckDelay(3600000);
  auto* notifier = modules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());
  const TPluginFormContext context{plugins, notifier};

  // No application here has the plug-in's host: installed, but grey. (The
  // service's own plug-ins are listed too.)
  {
    // In a scope of its own, so that this window is gone before the row is changed and the next
    // one starts with a list of its own.
    TPluginForm form(context);
    ASSERT_TRUE(SpinUntil([&] { return RowNamed(form, "Test") >= 0; }));
    const int row = RowNamed(form, "Test");
    EXPECT_EQ(Row(form, row),
              (std::vector<std::string>{"Test", "1.0.1", "Installed (1.0.1)", "Product not installed"}));
    Select(form, row);
    EXPECT_EQ(Commands(form), "-U-");
  }

  // A newer version offered for a present host; the window opened again.
  Catalogue("UPDATE plugins SET version_downloaded = " + std::to_string(v102) +
            ", appavailable = 'Y' WHERE name = 'Test'");
  TPluginForm form(context);
  ASSERT_TRUE(SpinUntil([&] { return RowNamed(form, "Test") >= 0; }));
  // Used again after the update, when new lists have replaced this one, so it relies on the
  // plug-in keeping its place in them.
  const int row = RowNamed(form, "Test");
  EXPECT_EQ(Row(form, row), (std::vector<std::string>{"Test", "1.0.2", "Installed (1.0.1)", "Update available"}));
  Select(form, row);
  EXPECT_EQ(Commands(form), "-UD");

  // Update: the service runs the uninstaller of its plug-in folder, then
  // finds the host application missing; its lists end the wait.
  QTest::mouseClick(form.btnUpdate, Qt::LeftButton);
  EXPECT_EQ(Commands(form), "---");
  EXPECT_FALSE(form.pbLoading->isHidden());
  // Only the beginning is compared, since the date in the brackets is set by the service during
  // the run.
  ASSERT_TRUE(SpinUntil([&] { return Row(form, row)[3].rfind("Application not available (", 0) == 0; }))
      << Row(form, row)[2] << " " << Row(form, row)[3];
  // The old version was removed before the missing host stopped the update, so the plug-in ends up
  // not installed and not back at 1.0.1.
  EXPECT_EQ(Row(form, row)[2], "Not installed");
  EXPECT_FALSE(form.GUIBlocked());
  EXPECT_TRUE(form.pbLoading->isHidden());
  std::ifstream recorded(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}),
            "/SP-\n/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n");
  // The database agrees with the window: no longer installed, and 6 is the stored code behind
  // "Application not available".
  EXPECT_EQ(Catalogue("select installed, statuscode from plugins where name = 'Test'"), "N|6\n")
      << Catalogue("select * from plugins where name = 'Test'");
  // Selected still, the plug-in can no longer be installed: its host is gone.
  EXPECT_EQ(Commands(form), "---");
}

} // namespace
} // namespace plugins_test
} // namespace
} // namespace qv::forms
