// The registry fixer window: the cells of an issue row, its placement,
// columns and sorting kept in the settings; over features the test answers,
// stale lists, the repair's two font operations and the registry-issue
// notification opening the window through the shell's actions; against the
// real service the issues of Fonts values that name a missing file and a
// file already installed, repaired with "Repair All", and a network font's
// local replacement installed.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/fontstatusmonitor.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/registryfixer.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/fontlist/treesorter.h"
#include "desktop/panels/tests/recording_client.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/options.h"
#include "desktop/shell/forms/registryfixer.h"
#include "desktop/shell/tests/fake_features.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "protocol/tanglewood/fontoperator.h"
#include "testing/fontconfig.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace registryfixer_test {
namespace {

namespace fs = std::filesystem;
using desktop::testing::Catalogue;
using desktop::testing::SpinUntil;

constexpr const char* kFontsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// FONTCONFIG_FILE as it was before the test pointed it at its own folders.
struct FontconfigScope {
  FontconfigScope() {
    if (const char* value = std::getenv("FONTCONFIG_FILE"))
      Old = value;
  }
  ~FontconfigScope() {
    if (Old)
      ::setenv("FONTCONFIG_FILE", Old->c_str(), 1);
    else
      ::unsetenv("FONTCONFIG_FILE");
  }
  std::optional<std::string> Old;
};

// The tree's rows as shown, in tree order.
std::vector<std::vector<std::string>> Shown(const TRegistryFixerForm& aForm) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < aForm.vstView->topLevelItemCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < aForm.vstView->columnCount(); ++c)
      row.push_back(aForm.vstView->topLevelItem(r)->text(c).toStdString());
    rows.push_back(row);
  }
  return rows;
}

TEST(RegistryFixerTexts, SolutionsAndNames) {
  const std::pair<std::int64_t, const char*> solutions[] = {
      {0, "Remove from registry"}, {1, "Remove from registry"},   {2, "Remove from registry"},
      {3, "Remove duplicate"},     {4, "Replace for local font"}, {5, "Remove from registry"},
      {6, "<unknown>"},            {-1, "<unknown>"}};
  for (const auto& [kind, text] : solutions)
    EXPECT_EQ(RegistryIssueSolutionText(kind), text) << kind;

  const auto row = [](std::optional<std::string> aFontName, std::string aRegKey) {
    std::vector<desktop::TResultField> fields(9);
    fields[vcFontName].IsNull = !aFontName;
    fields[vcFontName].Text = aFontName.value_or("");
    fields[vcRegKey].Text = std::move(aRegKey);
    return fields;
  };
  EXPECT_EQ(RegistryIssueNameText(row("DejaVu Sans", "DejaVu Twice (TrueType)")), "DejaVu Sans");
  EXPECT_EQ(RegistryIssueNameText(row(std::nullopt, "Gone Font (TrueType)")), "Gone Font");
  // Only the ending goes, once; an empty font name is still a name.
  EXPECT_EQ(RegistryIssueNameText(row(std::nullopt, "Odd (TrueType) (TrueType)")), "Odd (TrueType)");
  EXPECT_EQ(RegistryIssueNameText(row(std::nullopt, "(TrueType) Times")), "(TrueType) Times");
  EXPECT_EQ(RegistryIssueNameText(row(std::nullopt, " (TrueType)")), "");
  EXPECT_EQ(RegistryIssueNameText(row("", "Named (TrueType)")), "");
  // A row short of its columns shows what it has.
  EXPECT_EQ(RegistryIssueNameText(std::vector<desktop::TResultField>(3)), "");
}

class RegistryFixerWindow : public ::testing::Test {
protected:
  RegistryFixerWindow() { fSettings.Load(&fFeature); }
  ~RegistryFixerWindow() override { fSettings.Unload(); }

  std::unique_ptr<TRegistryFixerForm> Make() {
    TRegistryFixerContext context;
    context.Settings = &fSettings;
    return std::make_unique<TRegistryFixerForm>(context);
  }

  qv::testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
};

TEST_F(RegistryFixerWindow, TheScreenshotListShowsEveryKindAndTheActionsFollowTheSelection) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), "Registry Fixer");
  // No registry fixer to ask: the window waits, disabled.
  EXPECT_FALSE(form->GuiEnabled());
  EXPECT_FALSE(form->pbLoading->isHidden());
  EXPECT_FALSE(form->acRepairAll->isEnabled());
  EXPECT_TRUE(form->btnRescan->isHidden());

  form->PrepareScreenshot();
  EXPECT_TRUE(form->GuiEnabled());
  EXPECT_TRUE(form->pbLoading->isHidden());
  EXPECT_EQ(form->height(), 350);
  const auto shown = Shown(*form);
  ASSERT_EQ(shown.size(), 5u);
  // By name, descending as the stored direction 0 (nothing stored) says; a
  // click on the name turns it round.
  std::vector<std::string> names = {"Fairydust", "Barber shop", "AmarilloUSAF", "Algerian", "Aachen"};
  const auto column = [&form](int aColumn) {
    std::vector<std::string> texts;
    for (const auto& row : Shown(*form))
      texts.push_back(row[static_cast<std::size_t>(aColumn)]);
    return texts;
  };
  EXPECT_EQ(column(0), names);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QTest::mouseClick(form->vstView->header()->viewport(), Qt::LeftButton, {},
                    QPoint(form->vstView->header()->sectionViewportPosition(0) + 5, 5));
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(column(0), names);
  const auto rows = Shown(*form);
  EXPECT_EQ(rows[0][1], "C:\\Windows\\Fonts\\aachen.pfb|C:\\Windows\\Fonts\\aachen.pfm");
  EXPECT_EQ(rows[0][2], "File not found");
  EXPECT_EQ(rows[0][3], "Remove from registry");
  EXPECT_EQ(rows[1][3], "Remove duplicate");
  EXPECT_EQ(rows[2][3], "Replace for local font");
  EXPECT_EQ(rows[3][3], "Remove from registry");
  EXPECT_EQ(rows[4][2], "Corrupt font");
  EXPECT_EQ(rows[0][4].size(), std::string("dd-mm-YYYY hh:mm:ss").size());
  EXPECT_EQ(form->StatusBar1->currentMessage().toStdString(), "5 Issues");

  // Nothing selected: only "Repair All".
  EXPECT_TRUE(form->acRepairAll->isEnabled());
  EXPECT_FALSE(form->acRepairSelected->isEnabled());
  form->vstView->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(form->acRepairSelected->isEnabled());
  EXPECT_TRUE(form->btnRepairSelected->isEnabled());
  form->vstView->clearSelection();
  EXPECT_FALSE(form->btnRepairSelected->isEnabled());
}

TEST_F(RegistryFixerWindow, PlacementColumnsAndSortingSurviveReopening) {
  {
    auto form = Make();
    form->PrepareScreenshot();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->setGeometry(40, 50, 700, 380);
    form->vstView->header()->resizeSection(1, 321);
    form->vstView->header()->moveSection(4, 0);
    // "Found" ascending: by the time itself.
    QTest::mouseClick(form->vstView->header()->viewport(), Qt::LeftButton, {},
                      QPoint(form->vstView->header()->sectionViewportPosition(4) + 5, 5));
    ASSERT_EQ(form->vstView->header()->sortIndicatorSection(), 4);
    ASSERT_EQ(form->vstView->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  }
  EXPECT_EQ(fSettings.ReadInteger("registryissues", "sortcolumn", -1), 4);
  EXPECT_EQ(fSettings.ReadInteger("registryissues", "sortasc", -1), 1);
  EXPECT_EQ(fSettings.ReadInteger("forms", "registryfixer.width", -1), 700);
  EXPECT_FALSE(fSettings.ReadString("registryissues", "columns.width", "").empty());

  auto again = Make();
  again->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
  EXPECT_EQ(again->geometry(), QRect(40, 50, 700, 380));
  EXPECT_EQ(again->vstView->header()->sectionSize(1), 321);
  EXPECT_EQ(again->vstView->header()->visualIndex(4), 0);
  EXPECT_EQ(again->vstView->header()->sortIndicatorSection(), 4);
  EXPECT_EQ(again->vstView->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// An issue row as the service sends it.
std::vector<desktop::testing::Cell> Issue(std::int64_t aId, std::int64_t aKind, const char* aName,
                                          std::optional<std::int64_t> aCollection = std::nullopt) {
  using desktop::testing::Cell;
  return {Cell(aId),
          Cell(std::int64_t{0}),
          Cell(aKind),
          Cell(std::string(aKind == 4 ? "Located on network" : "File not found")),
          aCollection ? Cell(*aCollection) : Cell(nullptr),
          Cell(std::string(aName)),
          Cell(std::string(aName) + " (TrueType)"),
          Cell("/fonts/" + std::string(aName) + ".ttf"),
          Cell(std::int64_t{1700000000})};
}
std::string Issues(const std::vector<std::vector<desktop::testing::Cell>>& aRows) {
  return desktop::testing::ResultBlob(
      {"id", "status", "issuetype", "errormsg", "collection_id", "fontname", "regkey", "regpath", "inserted"}, aRows);
}

// The program's modules bound to features the test answers.
class RegistryFixerModules : public ::testing::Test {
protected:
  RegistryFixerModules() {
    fModules.Load(&fClient);
    fModules.Start();
    fModules.SettingsChanged();
  }
  ~RegistryFixerModules() override {
    fModules.Stop();
    fModules.Unload();
  }
  TRegistryFixerContext Context() { return {fSettings, fFixer, fFontOperator, fNotifier}; }
  // A report of the service's change notifications.
  void Report(std::uint32_t aLastIssueId, std::uint32_t aCount) {
    fClient.Notifier.RegistryFixer(fClient.Notifier.UserData, aLastIssueId, aCount);
  }

  desktop::TGuiSynchronizeHook fHook;
  desktop::testing::Units fUnits;
  qv::testing::MemorySettingsFeature fSettingsFeature;
  desktop::testing::FakeClient fClient{&fSettingsFeature};
  desktop::TGlyphwardenClientModuleList fModules;
  desktop::TGlyphwardenSettings* fSettings = fModules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  desktop::TGlyphwardenNotificationManager* fNotifications =
      fModules.Add(std::make_unique<desktop::TGlyphwardenNotificationManager>());
  desktop::TGlyphwardenFontOperator* fFontOperator =
      fModules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  desktop::TGlyphwardenChangeNotifier* fNotifier =
      fModules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  desktop::TGlyphwardenRegistryFixer* fFixer = fModules.Add(std::make_unique<desktop::TGlyphwardenRegistryFixer>(
      desktop::TRegistryFixerPeers{*fNotifier, *fNotifications, *fSettings}));
};

TEST_F(RegistryFixerModules, StaleListsAreDroppedAndRepairsSendTheIssuesAndTheLocalFontsToInstall) {
  std::vector<desktop::testing::FakeRequest>& requests = fClient.Fixer.Pending;
  auto form = std::make_unique<TRegistryFixerForm>(Context());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(form->GuiEnabled());
  // A changed report asks again; the same report again does not.
  Report(3, 2);
  ASSERT_EQ(requests.size(), 2u);
  Report(3, 2);
  EXPECT_EQ(requests.size(), 2u);
  Report(3, 3);
  ASSERT_EQ(requests.size(), 3u);

  // The newest answer first: the two older ones come late and are dropped.
  fClient.Fixer.Answer(2, Issues({Issue(11, 1, "Delta"), Issue(12, 4, "Charlie", 40), Issue(13, 4, "Bravo"),
                                  Issue(14, 3, "Alpha")}));
  EXPECT_TRUE(form->GuiEnabled());
  EXPECT_EQ(form->vstView->topLevelItemCount(), 4);
  fClient.Fixer.Answer(0, Issues({Issue(20, 1, "Old")}));
  fClient.Fixer.Answer(0, Issues({}));
  EXPECT_EQ(form->vstView->topLevelItemCount(), 4);
  EXPECT_EQ(form->StatusBar1->currentMessage().toStdString(), "4 Issues");
  EXPECT_TRUE(form->GuiEnabled());

  // The two network fonts: both issues, and the one local font to install
  // (a network font without one only loses its registry value).
  form->vstView->topLevelItem(1)->setSelected(true);
  form->vstView->topLevelItem(2)->setSelected(true);
  ASSERT_EQ(form->RowOf(form->vstView->topLevelItem(1))->at(vcIssueId).Int, 12);
  form->acRepairSelected->trigger();
  EXPECT_EQ(fClient.Operator.Journal,
            (std::vector<std::string>{"begin 11", "issue 12", "issue 13", "end", "begin 0", "collection 40", "end"}));
  EXPECT_FALSE(form->GuiEnabled());
  EXPECT_FALSE(form->pbLoading->isHidden());
  // Nothing more until the repair is done; then the list is asked again.
  EXPECT_TRUE(requests.empty());
  ASSERT_EQ(fClient.Operator.Pending.size(), 2u);
  fClient.Operator.Done(1);
  EXPECT_TRUE(requests.empty());
  fClient.Operator.Done(0);
  ASSERT_EQ(requests.size(), 1u);
  fClient.Fixer.Answer(0, Issues({Issue(11, 1, "Delta"), Issue(14, 3, "Alpha")}));
  EXPECT_EQ(form->vstView->topLevelItemCount(), 2);

  // Every row without a local font: the registry fix alone.
  fClient.Operator.Journal.clear();
  form->acRepairAll->trigger();
  EXPECT_EQ(fClient.Operator.Journal, (std::vector<std::string>{"begin 11", "issue 11", "issue 14", "end"}));

  // Going, the window drops its pending list and repair.
  Report(5, 1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(fClient.Operator.Pending.size(), 1u);
  form.reset();
  fClient.Operator.Done(0);
  fClient.Fixer.Answer(0, Issues({Issue(30, 1, "After")}));
  Report(6, 1);
  EXPECT_TRUE(requests.empty());
}

// A repair the font operator could not take reports nothing back; the
// window asks for the list at once instead of staying disabled.
TEST_F(RegistryFixerModules, ARepairThatCouldNotBeSentBringsTheListBack) {
  desktop::TGlyphwardenFontOperator notStarted;
  TRegistryFixerContext context = Context();
  context.FontOperator = &notStarted;
  TRegistryFixerForm form(context);
  fClient.Fixer.Answer(0, Issues({Issue(11, 4, "Net", 40)}));
  ASSERT_TRUE(form.GuiEnabled());
  form.acRepairAll->trigger();
  EXPECT_TRUE(fClient.Operator.Journal.empty());
  ASSERT_EQ(fClient.Fixer.Pending.size(), 1u);
  EXPECT_FALSE(form.GuiEnabled());
  fClient.Fixer.Answer(0, Issues({Issue(11, 4, "Net", 40)}));
  EXPECT_TRUE(form.GuiEnabled());
}

// The notification of new issues: its default button opens the window
// through the shell's action, its Settings button asks for the options on
// the warnings and notifications page.
TEST_F(RegistryFixerModules, TheIssueNotificationOpensTheWindowAndItsSettingsAskForTheNotificationOptions) {
  datamodule::TSharedModule shared(fSettings);
  shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
  int opened = 0;
  shared.OnShowRegistryFixer = [&] {
    ++opened;
    ShowRegistryFixer(Context(), nullptr);
  };
  // The options dialog the settings button opens: its page.
  std::vector<bool> onWarnings;

  // The windows are modal: a timer looks at them from inside their loops,
  // answers the list and closes them.
  std::string title;
  std::vector<std::vector<std::string>> shown;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (auto* options = qobject_cast<TOptionsForm*>(QApplication::activeModalWidget())) {
      onWarnings.push_back(options->pcOptions->currentWidget() == options->tsWarnings);
      options->reject();
      return;
    }
    auto* window = qobject_cast<TRegistryFixerForm*>(QApplication::activeModalWidget());
    if (window == nullptr)
      return;
    if (!fClient.Fixer.Pending.empty()) {
      fClient.Fixer.Answer(0, Issues({Issue(7, 1, "Gone Font")}));
      return;
    }
    title = window->windowTitle().toStdString();
    shown = Shown(*window);
    window->reject();
  });
  probe.start();

  Report(7, 1);
  desktop::TAppNotificationManager& manager = fNotifications->AppNotifications();
  desktop::TAppNotification* notification = manager.Active();
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->DefaultText, "Fix Now...");
  manager.NotificationClicked(notification, desktop::nbDefault);
  ASSERT_TRUE(SpinUntil([&] { return !title.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(title, "Registry Fixer");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0][0], "Gone Font");
  EXPECT_EQ(manager.Count(), 0u);

  Report(8, 2);
  notification = manager.Active();
  ASSERT_NE(notification, nullptr);
  manager.NotificationClicked(notification, desktop::nbSettings);
  ASSERT_TRUE(SpinUntil([&] { return !onWarnings.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(onWarnings, std::vector<bool>{true});
  EXPECT_EQ(opened, 1);
}

// The program's modules the window uses, in the shell's order, connected
// to the real service; the font operator's requests go through a recording
// client.
struct Program {
  desktop::TGlyphwardenClientModuleList modules;
  desktop::TGlyphwardenSettings* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  desktop::TGlyphwardenNotificationManager* notifications =
      modules.Add(std::make_unique<desktop::TGlyphwardenNotificationManager>());
  // Its start makes this client the one whose session's fonts the service
  // matches, which the service's scans wait for.
  desktop::TGlyphwardenFontStatusMonitor* statusMonitor =
      modules.Add(std::make_unique<desktop::TGlyphwardenFontStatusMonitor>());
  desktop::TGlyphwardenChangeNotifier* notifier = modules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  desktop::TGlyphwardenRegistryFixer* fixer = modules.Add(std::make_unique<desktop::TGlyphwardenRegistryFixer>(
      desktop::TRegistryFixerPeers{*notifier, *notifications, *settings}));
  desktop::TGlyphwardenClientModuleList operatorModules;
  desktop::TGlyphwardenFontOperator* fontOperator =
      operatorModules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  std::unique_ptr<desktop::testing::ClientHost> host;
  desktop::testing_recording::Journal journal;
  std::unique_ptr<desktop::testing_recording::RecordingClient> recording;

  ~Program() {
    operatorModules.Stop();
    operatorModules.Unload();
    host.reset();
  }
  bool Start() {
    host = std::make_unique<desktop::testing::ClientHost>(modules);
    if (!host->Connect() || !modules.TakeFailures().empty() || !SpinUntil([&] { return settings->SettingsLoaded(); }))
      return false;
    modules.SettingsChanged();
    recording = std::make_unique<desktop::testing_recording::RecordingClient>(host->Interface(), journal);
    operatorModules.Load(recording.get());
    operatorModules.Start();
    return operatorModules.TakeFailures().empty();
  }
  TRegistryFixerContext Context() const { return {settings, fixer, fontOperator, notifier}; }
};

// The service on a library folder of DejaVu and Karla; the session's font
// list has DejaVu, so that DejaVu installed counts as loaded too.
struct Service {
  Service() : catalogue({desktop::testing::kDejaVuSans, desktop::testing::kKarla}) {
    const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
    fs::create_directories(sessionFonts);
    const fs::path loaded = qv::testing::ScratchDir("loaded");
    if (catalogue.HaveCorpus())
      fs::copy_file(catalogue.Folder() / "DejaVuSans.ttf", loaded / "DejaVuSans.ttf");
    qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts, loaded});
  }
  FontconfigScope fontconfig;
  desktop::TGuiSynchronizeHook hook;
  desktop::testing::Units units;
  desktop::testing::FontCatalogue catalogue;
};

std::string FontsValues() {
  std::string names;
  for (const auto& name : platform::RegKey::Open(platform::HKEY_LOCAL_MACHINE, kFontsKey).ValueNames())
    names += name + "\n";
  return names;
}

TEST(RegistryFixerService, AMissingFileAndADuplicateAreRepairedAndANetworkFontsLocalOneInstalled) {
  Service service;
  QV_REQUIRE_CATALOGUE_CORPUS(service.catalogue);
  ASSERT_TRUE(service.catalogue.Start());
  Program program;
  ASSERT_TRUE(program.Start());
  const fs::path dejavu = service.catalogue.Folder() / "DejaVuSans.ttf";
  const fs::path gone = service.catalogue.Folder() / "Gone.ttf";
  {
    const platform::RegKey fonts = platform::RegKey::Create(platform::HKEY_LOCAL_MACHINE, kFontsKey);
    fonts.WriteString("DejaVu Sans (TrueType)", dejavu.string());
    fonts.WriteString("DejaVu Twice (TrueType)", dejavu.string());
    fonts.WriteString("Gone Font (TrueType)", gone.string());
  }

  TRegistryFixerForm form(program.Context());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The service scans a minute after its start, once the session's fonts
  // were matched; a rescan asks at once and is answered after it.
  ASSERT_TRUE(SpinUntil(
      [&] {
        if (form.GuiEnabled() && form.vstView->topLevelItemCount() < 2)
          form.acRescan->trigger();
        return form.GuiEnabled() && form.vstView->topLevelItemCount() >= 2;
      },
      std::chrono::seconds(120)))
      << Catalogue("select name, valid from registry_fixer_data");
  // By name descending, the stored default.
  auto shown = Shown(form);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"Gone Font", gone.string(), "File not found", "Remove from registry",
                                                 shown[0][4]}));
  EXPECT_EQ(shown[1], (std::vector<std::string>{"DejaVu Sans", dejavu.string(), "Duplicate installed",
                                                 "Remove duplicate", shown[1][4]}));
  const std::int64_t found = std::stoll(Catalogue("select inserted from registry_fixer_issues where issuetype = 1"));
  EXPECT_EQ(shown[0][4], desktop::FormatOperatorDateTime(static_cast<std::uint32_t>(found), true));
  EXPECT_EQ(form.StatusBar1->currentMessage().toStdString(), "2 Issues");
  // The service's report of the new issues is a notification too.
  ASSERT_TRUE(SpinUntil([&] { return program.notifications->AppNotifications().Active() != nullptr; }));
  EXPECT_EQ(program.notifications->AppNotifications().Active()->Message, "Glyphwarden has detected 2 registry issues");

  // The report asked for the list too: its answer first.
  const auto idle = [&] { return form.GuiEnabled() && program.fixer->PendingRequests() == 0; };
  ASSERT_TRUE(SpinUntil(idle));

  // "Repair All": one registry fix of both issues; no local font to install.
  const std::string ids = Catalogue("select id from registry_fixer_issues order by id");
  program.journal.Take();
  ASSERT_TRUE(form.btnRepairAll->isEnabled());
  QTest::mouseClick(form.btnRepairAll, Qt::LeftButton);
  EXPECT_FALSE(form.GuiEnabled());
  EXPECT_FALSE(form.pbLoading->isHidden());
  // Asked again once the repair is done (a report of the service meanwhile
  // may show the list before).
  ASSERT_TRUE(SpinUntil([&] { return idle() && form.vstView->topLevelItemCount() == 0; }))
      << Catalogue("select * from registry_fixer_issues");
  std::vector<std::string> issueLines = {"begin " + std::to_string(foRegistryFix)};
  for (std::size_t at = 0, next; at < ids.size(); at = next + 1) {
    next = ids.find('\n', at);
    issueLines.push_back("issue " + ids.substr(at, next - at));
  }
  issueLines.push_back("end");
  // The ids in the tree's order.
  std::vector<std::string> journal = program.journal.Take();
  ASSERT_EQ(journal.size(), issueLines.size()) << ::testing::PrintToString(journal);
  std::sort(issueLines.begin() + 1, issueLines.end() - 1);
  std::sort(journal.begin() + 1, journal.end() - 1);
  EXPECT_EQ(journal, issueLines);
  EXPECT_EQ(Catalogue("select count(*) from registry_fixer_issues"), "0\n");
  EXPECT_EQ(FontsValues(), "DejaVu Sans (TrueType)\n");
  EXPECT_EQ(form.vstView->topLevelItemCount(), 0);
  EXPECT_EQ(form.StatusBar1->currentMessage().toStdString(), "0 Issues");
  EXPECT_FALSE(form.acRepairAll->isEnabled());

  // A font on a network share whose place Karla, a local font of the
  // catalogue, can take (the service finds such issues on shares; this one
  // is written into its list), and the list asked again.
  const std::int32_t karla = desktop::testing::CollectionOf("Karla[wght].ttf");
  ASSERT_GT(karla, 0);
  platform::RegKey::Open(platform::HKEY_LOCAL_MACHINE, kFontsKey, platform::KEY_ALL_ACCESS)
      .WriteString("Net Font (TrueType)", "//fileserver/fonts/NetFont.ttf");
  Catalogue("INSERT INTO registry_fixer_issues (issuetype, errormsg, collection_id, fontname, resid, regkey, regpath) "
            "VALUES (4, 'Located on network', " + std::to_string(karla) + ", NULL, 0, 'Net Font (TrueType)', "
            "'//fileserver/fonts/NetFont.ttf')");
  const std::string net = Catalogue("select id from registry_fixer_issues");
  form.RequestList();
  ASSERT_TRUE(SpinUntil([&] { return idle() && form.vstView->topLevelItemCount() == 1; }));
  shown = Shown(form);
  EXPECT_EQ(shown[0][0], "Net Font");
  EXPECT_EQ(shown[0][3], "Replace for local font");
  EXPECT_EQ(form.StatusBar1->currentMessage().toStdString(), "1 Issue");

  // Chosen and repaired: the registry fix, then the install of Karla.
  form.vstView->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(form.btnRepairSelected->isEnabled());
  QTest::mouseClick(form.btnRepairSelected, Qt::LeftButton);
  EXPECT_FALSE(form.GuiEnabled());
  EXPECT_EQ(program.journal.Take(),
            (std::vector<std::string>{"begin " + std::to_string(foRegistryFix),
                                      "issue " + net.substr(0, net.size() - 1),
                                      "end", "begin " + std::to_string(foInstall),
                                      "collection " + std::to_string(karla), "end"}));
  ASSERT_TRUE(SpinUntil(
      [&] {
        return Catalogue("select count(*) from fonts where collection_id = " + std::to_string(karla) +
                         " and installed = 'N'") == "0\n";
      },
      std::chrono::seconds(30)))
      << Catalogue("select id, collection_id, installed from fonts");
  ASSERT_TRUE(SpinUntil(idle));
}

} // namespace
} // namespace registryfixer_test
} // namespace
} // namespace qv::forms
