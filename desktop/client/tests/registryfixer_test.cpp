// The ignored fonts and registry fixer clients against the real service:
// the ignored list and taking fonts off it; the issue list; and the issue
// notification, whose "Ignore" keeps the newest issue id in the settings so
// that the same report stays silent after a restart of program and service.
#include "client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/ignoredfonts.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/registryfixer.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/shellservices.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::desktop {
namespace {
namespace registryfixer_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

constexpr const char* kLastIssueSQL =
    "select value from settings where section = 'registryfixer' and name = 'lastissueid'";

struct RecordingShell final : IShellServices {
  RecordingShell() { SetShellServices(this); }
  ~RecordingShell() { SetShellServices(nullptr); }
  void ShowMessageBox(const std::string&, TMessageIcon) override {}
  void RunAction(const std::string& aAction) override { Calls.push_back("action " + aAction); }
  void ShowOptions(const std::string& aPage) override { Calls.push_back("options " + aPage); }
  std::vector<std::string> Calls;
};

template <class TParms>
struct Requester {
  int replies = 0;
  TResultRows rows;
  void Ready(TParms& aParms, bool&) {
    ++replies;
    rows = aParms.DataSet;
  }
  std::string Ids() const {
    const auto column = std::find(rows.Columns.begin(), rows.Columns.end(), "id") - rows.Columns.begin();
    std::vector<std::int64_t> ids;
    for (const auto& row : rows.Rows)
      ids.push_back(row.at(static_cast<std::size_t>(column)).Int);
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (auto id : ids)
      text += std::to_string(id) + "\n";
    return text;
  }
};

// The program's modules for these tests, in the shell's order.
struct Program {
  TGlyphwardenClientModuleList modules;
  TGlyphwardenSettings* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  TGlyphwardenChangeNotifier* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  TGlyphwardenNotificationManager* notifications = modules.Add(std::make_unique<TGlyphwardenNotificationManager>());
  TGlyphwardenIgnoredFonts* ignored = modules.Add(std::make_unique<TGlyphwardenIgnoredFonts>());
  TGlyphwardenRegistryFixer* fixer =
      modules.Add(std::make_unique<TGlyphwardenRegistryFixer>(TRegistryFixerPeers{*notifier, *notifications, *settings}));
  std::unique_ptr<ClientHost> host;
  int saves = 0;  // settings saves the service has taken
  void Saved() { ++saves; }

  Program() { settings->RegisterNotifier(TOnSettingsChange::Of<&Program::Saved>(this)); }
  ~Program() { settings->UnRegisterNotifier(TOnSettingsChange::Of<&Program::Saved>(this)); }
  bool Start() {
    host = std::make_unique<ClientHost>(modules);
    if (!host->Connect() || !modules.TakeFailures().empty() || !SpinUntil([&] { return settings->SettingsLoaded(); }))
      return false;
    modules.SettingsChanged();
    return true;
  }
};

TEST(IgnoredFontsModule, TheIgnoredListAndTakingFontsOffIt) {
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  // Once connected: the service counts as running before its catalogue
  // exists, and the sqlite3 program would make an empty one.
  Program program;
  ASSERT_TRUE(program.Start());
  Catalogue("insert into fonts_ignored (collection_id, description) values (1, 'broken A'), (1, 'broken B');");

  Requester<TGlyphwardenIgnoredFontsReadyParms> requester;
  const auto handler = TIgnoredFontsReadyCallBack::Of<&Requester<TGlyphwardenIgnoredFontsReadyParms>::Ready>(&requester);
  ASSERT_GT(program.ignored->RequestIgnoredList(handler), 0u);
  ASSERT_TRUE(SpinUntil([&] { return requester.replies == 1; }));
  EXPECT_EQ(requester.Ids(), Catalogue("select id from fonts_ignored order by id"));
  EXPECT_EQ(requester.rows.Rows.size(), 2u);

  TCardinalList first;
  first.Add(static_cast<std::uint32_t>(std::stoul(Catalogue("select min(id) from fonts_ignored"))));
  ASSERT_GT(program.ignored->UnIgnoreFonts(first, handler), 0u);
  ASSERT_TRUE(SpinUntil([&] { return requester.replies == 2; }));
  EXPECT_EQ(requester.rows.Rows.size(), 1u);
  EXPECT_EQ(requester.Ids(), Catalogue("select id from fonts_ignored order by id"));

  // Stop keeps the window's requests; the window aborts its own.
  ASSERT_GT(program.ignored->RequestIgnoredList(handler), 0u);
  program.ignored->AbortRequests(handler);
  ASSERT_TRUE(SpinUntil([&] { return program.ignored->PendingRequests() == 0; }));
  EXPECT_EQ(requester.replies, 2);
}

TEST(RegistryFixerModule, AnIgnoredReportStaysSilentAcrossARestartOfProgramAndService) {
  TGuiSynchronizeHook hook;
  Units units;
  RecordingShell shell;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  {
    Program program;
    ASSERT_TRUE(program.Start());
    TRegistryFixerIssueNotification& issues = *program.fixer->IssueNotification();
    TAppNotificationManager& shown = program.notifications->AppNotifications();
    issues.RegistryIssuesChanged(41, 0);  // no issues: nothing
    EXPECT_EQ(shown.Count(), 0u);
    issues.RegistryIssuesChanged(42, 1);
    ASSERT_NE(shown.Active(), nullptr);
    EXPECT_EQ(shown.Active()->Message, "Glyphwarden has detected 1 registry issue");
    EXPECT_EQ(shown.Active()->Style, nsWarning);
    EXPECT_EQ(shown.Active()->CancelText, "Ignore");
    EXPECT_EQ(shown.Active()->DefaultText, "Fix Now...");
    issues.RegistryIssuesChanged(42, 1);  // the same report: still one
    EXPECT_EQ(shown.Count(), 1u);
    issues.RegistryIssuesChanged(43, 3);  // newer: the text of the one shown
    EXPECT_EQ(shown.Count(), 1u);
    EXPECT_EQ(shown.Active()->Message, "Glyphwarden has detected 3 registry issues");

    // "Ignore": the newest issue id is kept.
    const int saves = program.saves;
    shown.NotificationClicked(shown.Active(), nbCancel);
    ASSERT_TRUE(SpinUntil([&] { return program.saves > saves; }));
    ASSERT_TRUE(SpinUntil([&] { return Catalogue(kLastIssueSQL) == "43\n"; }, std::chrono::seconds(20)));
    EXPECT_EQ(shown.Count(), 0u);
    EXPECT_EQ(issues.Notification(), nullptr);
    // An issue list filed just before the program disconnects is abandoned:
    // its handler runs on this thread, which does not take messages before
    // the disconnect, and never afterwards.
    Requester<TGlyphwardenRegistryFixerReadyParms> requester;
    ASSERT_GT(program.fixer->RequestIssueList(
                  TRegistryFixerReadyCallBack::Of<&Requester<TGlyphwardenRegistryFixerReadyParms>::Ready>(&requester)),
              0u);
    EXPECT_EQ(program.fixer->PendingRequests(), 1u);
    program.host->Disconnect();
    EXPECT_EQ(requester.replies, 0);
  }
  // Read once the service has ended: its save may still be on the way.
  ASSERT_TRUE(service.Stop());
  EXPECT_EQ(Catalogue("select value from settings where section = 'registryfixer' and name = 'lastissueid'"), "43\n");
  ASSERT_TRUE(service.Start());
  {
    Program program;
    ASSERT_TRUE(program.Start());
    TRegistryFixerIssueNotification& issues = *program.fixer->IssueNotification();
    issues.RegistryIssuesChanged(43, 3);
    EXPECT_EQ(program.notifications->AppNotifications().Count(), 0u);
    // A newer issue shows again; "Fix Now..." opens the fixer window.
    issues.RegistryIssuesChanged(44, 1);
    TAppNotification* active = program.notifications->AppNotifications().Active();
    ASSERT_NE(active, nullptr);
    program.notifications->AppNotifications().NotificationClicked(active, nbDefault);
    EXPECT_EQ(shell.Calls, std::vector<std::string>{"action RegistryFixer"});
    EXPECT_EQ(program.notifications->AppNotifications().Count(), 0u);

    // Switched off: a new report moves the kept id on silently.
    program.settings->WriteBool("notifications", "registryissues", false);
    const int saves = program.saves;
    issues.RegistryIssuesChanged(45, 2);
    ASSERT_TRUE(SpinUntil([&] { return program.saves > saves; }));
    ASSERT_TRUE(SpinUntil([&] { return Catalogue(kLastIssueSQL) == "45\n"; }, std::chrono::seconds(20)));
    EXPECT_EQ(program.notifications->AppNotifications().Count(), 0u);
    program.host->Disconnect();
  }
  ASSERT_TRUE(service.Stop());
  EXPECT_EQ(Catalogue("select value from settings where section = 'registryfixer' and name = 'lastissueid'"), "45\n");
}

TEST(RegistryFixerModule, AReportBeforeTheSettingsAreReadChangesNothing) {
  TGlyphwardenSettings settings;
  TGlyphwardenChangeNotifier notifier;
  TGlyphwardenNotificationManager notifications;
  TRegistryFixerIssueNotification issues(TRegistryFixerPeers{notifier, notifications, settings});
  issues.RegistryIssuesChanged(7, 2);
  EXPECT_EQ(notifications.AppNotifications().Count(), 0u);
  EXPECT_EQ(TRegistryFixerIssueNotification::MessageText(0), "Glyphwarden has detected 0 registry issues");
}

} // namespace registryfixer_test
} // namespace
} // namespace qv::desktop
