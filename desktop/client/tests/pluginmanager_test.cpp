// The plug-in manager client: entries from the service's plug-in list with
// their update rule, and the once-per-load update check that shows one
// notification whose default button opens the plug-in dialog.
#include "client_host.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/pluginmanager.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/client/utils/shellservices.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace pluginmanager_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

struct RecordingShell final : IShellServices {
  RecordingShell() { SetShellServices(this); }
  void ShowOptions(const std::string&) override {}
  ~RecordingShell() { SetShellServices(nullptr); }
  void ShowMessageBox(const std::string&, TMessageIcon) override {}
  void RunAction(const std::string& aAction) override { Actions.push_back(aAction); }
  std::vector<std::string> Actions;
};

// A row of the plug-in list with the fields the entry reads.
std::vector<TResultField> Row(std::uint64_t aInstalled, std::uint64_t aDownloaded, const char* aInstalledFlag,
                              const char* aAppAvailable, const char* aIcon = "3") {
  std::vector<TResultField> row(24);
  row[0].Int = 5;
  row[1].Text = "Plug-in";
  row[5].Text = aIcon;
  row[6].Int = static_cast<std::int64_t>(aInstalled);
  row[8].Int = static_cast<std::int64_t>(aDownloaded);
  row[11].Text = aInstalledFlag;
  row[18].Text = aAppAvailable;
  row[20].Int = pscStatusAppIsRunning;
  row[21].Int = 1700000000;
  return row;
}

TEST(PluginManagerModule, AnInstalledPluginCanUpdateToALaterDownloadedVersion) {
  struct Case {
    std::uint64_t installed, downloaded;
    const char* installedFlag;
    const char* app;
    bool canUpdate;
  };
  const Case cases[] = {
      {MakeVersion(1, 0, 0, 1), MakeVersion(1, 0, 0, 2), "Y", "Y", true},
      {MakeVersion(2, 0, 0, 0), MakeVersion(1, 9, 9, 9), "Y", "Y", false},  // larger as a plain number
      {MakeVersion(1, 0, 0, 1), MakeVersion(1, 0, 0, 2), "Y", "N", false},  // the host application is missing
      {MakeVersion(1, 0, 0, 1), MakeVersion(1, 0, 0, 2), "N", "Y", false},  // not installed
      {MakeVersion(1, 2, 0, 0), MakeVersion(1, 2, 0, 0), "Y", "Y", false},
      {MakeVersion(1, 2, 0, 0), MakeVersion(1, 10, 0, 0), "Y", "Y", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TPluginManagerEntry::CreateFromRow(Row(c.installed, c.downloaded, c.installedFlag, c.app))->CanUpdate,
              c.canUpdate)
        << c.installed << " " << c.downloaded << " " << c.installedFlag << c.app;
  const auto entry = TPluginManagerEntry::CreateFromRow(Row(1, 2, "Y", "Y"));
  EXPECT_EQ(entry->IconIndex, 3);
  EXPECT_EQ(entry->StatusCode, pscStatusAppIsRunning);
  EXPECT_EQ(entry->StatusDate, 1700000000u);
  for (const char* icon : {"x1", "", "3x"})
    EXPECT_EQ(TPluginManagerEntry::CreateFromRow(Row(1, 2, "Y", "Y", icon))->IconIndex, 0) << icon;
}

struct Requester {
  int replies = 0;
  TPluginManagerItemList entries;
  void Ready(TPluginManagerReadyParams& aParms, bool&) {
    ++replies;
    entries = std::move(aParms.ItemList);
  }
};

TEST(PluginManagerModule, TheUpdateCheckRunsOnceAfterLoadAndTheListIsTheServices) {
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* notifications = modules.Add(std::make_unique<TGlyphwardenNotificationManager>());
  auto* plugins = modules.Add(std::make_unique<TGlyphwardenPluginManager>(*notifications));
  plugins->SetUpdateCheckDelay(200);
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());

  // The check asks once; on this machine no host application is present,
  // so nothing can be updated and nothing is shown.
  ASSERT_TRUE(SpinUntil([&] { return plugins->UpdateChecker()->ChecksAnswered() == 1; }));
  SpinUntil([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_EQ(plugins->UpdateChecker()->ChecksAnswered(), 1);
  EXPECT_EQ(notifications->AppNotifications().Count(), 0u);

  // The list as the dialog sees it: every row of the service's table.
  Requester requester;
  const auto handler = TPluginManagerReadyCallBack::Of<&Requester::Ready>(&requester);
  ASSERT_GT(plugins->RequestPluginList(handler), 0u);
  // The handler runs on this thread; the reply's worker lets the request go
  // after the handler returns, so the count drops a moment later.
  ASSERT_TRUE(SpinUntil([&] { return requester.replies == 1 && plugins->PendingRequests() == 0; }));
  std::string listed;
  for (const auto& entry : requester.entries)
    listed += std::to_string(entry->ID) + "|" + entry->Name + "|" + std::to_string(entry->VerDownload) + "|" +
              (entry->ProdAvail ? "Y" : "N") + "\n";
  EXPECT_EQ(listed, Catalogue("select id, name, version_downloaded, appavailable from plugins order by id"));
  EXPECT_FALSE(requester.entries.empty());

  // An install is not answered: it waits until Stop abandons it.
  ASSERT_GT(plugins->InstallPlugin(99999, handler), 0u);
  EXPECT_EQ(plugins->PendingRequests(), 1u);
  host.Disconnect();
  EXPECT_EQ(requester.replies, 1);
}

TEST(PluginManagerModule, AnUpdatableListShowsOneNotificationWhoseDefaultButtonOpensTheDialog) {
  TGuiSynchronizeHook hook;
  Units units;
  RecordingShell shell;
  TGlyphwardenNotificationManager notifications;
  TGlyphwardenPluginManager plugins(notifications);
  TPluginManagerNotification checker(plugins, notifications, 60000);
  TPluginManagerItemList none, updatable;
  none.push_back(TPluginManagerEntry::CreateFromRow(Row(1, 2, "Y", "N")));
  updatable.push_back(TPluginManagerEntry::CreateFromRow(Row(1, 2, "Y", "N")));
  updatable.push_back(TPluginManagerEntry::CreateFromRow(Row(MakeVersion(1, 0, 0, 1), MakeVersion(1, 0, 0, 2), "Y", "Y")));

  checker.CheckList(none);
  EXPECT_EQ(notifications.AppNotifications().Count(), 0u);
  checker.CheckList(updatable);
  checker.CheckList(updatable);  // one at a time
  EXPECT_EQ(checker.ShownCount(), 1);
  TAppNotification* shown = notifications.AppNotifications().Active();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Message, "There are updates available for one or more installed plugins.");
  EXPECT_EQ(shown->DefaultText, "More info...");
  EXPECT_EQ(shown->Buttons, ButtonBit(nbDefault) | ButtonBit(nbClose));
  EXPECT_EQ(shown->Style, nsInfo);

  notifications.AppNotifications().NotificationClicked(shown, nbDefault);
  EXPECT_EQ(shell.Actions, std::vector<std::string>{"PluginManager"});
  EXPECT_EQ(notifications.AppNotifications().Count(), 0u);
  EXPECT_EQ(checker.Notification(), nullptr);
}

} // namespace pluginmanager_test
} // namespace
} // namespace qv::desktop
