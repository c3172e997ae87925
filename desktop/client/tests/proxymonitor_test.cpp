// The proxy monitor against the real service and a real Relaydesk: the
// warning while the proxy is not connected, silence while nothing changes,
// its cancelling once the proxy process holds the connected mutex, the
// setting that switches it off, and its buttons (the help page goes to
// xdg-open as one argument, the settings button to the options dialog).
#include "client_host.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/proxymonitor.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/shellservices.h"
#include "proxy/tests/proxy_host.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

namespace qv::desktop {
namespace {
namespace proxymonitor_test {

namespace fs = std::filesystem;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

struct RecordingShell final : IShellServices {
  RecordingShell() { SetShellServices(this); }
  ~RecordingShell() { SetShellServices(nullptr); }
  void ShowMessageBox(const std::string&, TMessageIcon) override {}
  void RunAction(const std::string& aAction) override { Calls.push_back("action " + aAction); }
  void ShowOptions(const std::string& aPage) override {
    Calls.push_back("options " + aPage);
    if (OnOptions)
      OnOptions();
  }
  std::vector<std::string> Calls;
  std::function<void()> OnOptions;
};

// The program's modules for these tests, in the shell's order.
struct Program {
  TGlyphwardenClientModuleList modules;
  TGlyphwardenSettings* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  TGlyphwardenNotificationManager* notifications = modules.Add(std::make_unique<TGlyphwardenNotificationManager>());
  TGlyphwardenProxyMonitor* monitor =
      modules.Add(std::make_unique<TGlyphwardenProxyMonitor>(TProxyMonitorPeers{*notifications, *settings}));
  std::unique_ptr<ClientHost> host;
  int saves = 0;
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
  void Save() {
    const int before = saves;
    settings->SaveChanges();
    ASSERT_TRUE(SpinUntil([&] { return saves > before; }));
  }
  TAppNotificationManager& Shown() { return notifications->AppNotifications(); }
};

bool ProxyConnected() { return TFontLibraryLoader::IsProxyConnected(); }

TEST(ProxyMonitor, WarnsWhileTheProxyIsNotConnectedUntilARelaydeskConnectionCancelsIt) {
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  Program program;
  ASSERT_TRUE(program.Start());
  TGlyphwardenProxyMonitor& monitor = *program.monitor;
  EXPECT_TRUE(monitor.TimerActive());
  ASSERT_FALSE(ProxyConnected());

  monitor.CheckProxy();  // the first check: not connected, the warning
  TAppNotification* warning = program.Shown().Active();
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->Message, "There is an issue with Relaydesk. Network support might be unavailable.");
  EXPECT_EQ(warning->Style, nsWarning);
  EXPECT_EQ(warning->CancelText, "Close");
  EXPECT_EQ(warning->DefaultText, "More Info...");
  EXPECT_EQ(warning->Buttons,
            ButtonBit(nbDefault) | ButtonBit(nbSettings) | ButtonBit(nbCancel) | ButtonBit(nbClose) | ButtonBit(nbBar));
  monitor.CheckProxy();  // unchanged: nothing new
  EXPECT_EQ(program.Shown().Count(), 1u);
  EXPECT_EQ(monitor.Notification(), warning);

  {
    proxy::testing::ProxyProcess relaydesk;
    ASSERT_TRUE(SpinUntil(ProxyConnected));
    monitor.CheckProxy();
    EXPECT_EQ(program.Shown().Count(), 0u);
    EXPECT_EQ(monitor.Notification(), nullptr);
    // Switched off, a proxy that goes shows nothing.
    program.settings->WriteBool("notifications", "proxynotavailable", false);
    ASSERT_NO_FATAL_FAILURE(program.Save());
  }
  ASSERT_TRUE(SpinUntil([] { return !ProxyConnected(); }));
  monitor.CheckProxy();
  EXPECT_EQ(program.Shown().Count(), 0u);

  program.modules.Stop();
  EXPECT_FALSE(monitor.TimerActive());
}

TEST(ProxyMonitor, TheWarningsButtonsOpenTheHelpPageAsOneArgumentAndTheOptions) {
  TGuiSynchronizeHook hook;
  Units units;
  RecordingShell shell;
  // An xdg-open of the test's own that writes its arguments, one a line.
  const fs::path bin = qv::testing::ScratchDir("bin");
  const fs::path record = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{path};
  const auto opened = [&] {
    std::ifstream file(record);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    fs::remove(record);
    return text;
  };

  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  Program program;
  ASSERT_TRUE(program.Start());
  TGlyphwardenProxyMonitor& monitor = *program.monitor;

  // The address reaches the opener as it stands, as one argument.
  const std::string url = "https://example.org/help?a=1;b=$(touch x) `id` 'q'";
  program.settings->WriteString("proxymonitor", "helpurl", url);
  ASSERT_NO_FATAL_FAILURE(program.Save());
  monitor.CheckProxy();
  ASSERT_NE(monitor.Notification(), nullptr);
  program.Shown().NotificationClicked(monitor.Notification(), nbDefault);
  EXPECT_EQ(opened(), url + "\n");
  EXPECT_EQ(program.Shown().Count(), 0u);  // "More Info..." closes it
  EXPECT_EQ(monitor.Notification(), nullptr);
  // The user closed it and nothing changed: it stays closed.
  monitor.CheckProxy();
  EXPECT_EQ(program.Shown().Count(), 0u);

  // Only web addresses are taken from the setting.
  const struct {
    const char* setting;
    const char* used;
  } cases[] = {
      {"http://example.org/relay", "http://example.org/relay"},
      {"", TGlyphwardenProxyMonitor::kDefaultHelpUrl},
      {"/bin/sh", TGlyphwardenProxyMonitor::kDefaultHelpUrl},
      {"file:///etc/passwd", TGlyphwardenProxyMonitor::kDefaultHelpUrl},
      {"--help", TGlyphwardenProxyMonitor::kDefaultHelpUrl},
      {"HTTPS://example.org", TGlyphwardenProxyMonitor::kDefaultHelpUrl},
  };
  for (const auto& c : cases) {
    program.settings->WriteString("proxymonitor", "helpurl", c.setting);
    EXPECT_EQ(monitor.HelpUrl(), c.used) << c.setting;
  }

  // The settings button opens the options and closes the warning only when
  // the user switched it off there. A monitor of its own: its first check
  // shows the warning again.
  TGlyphwardenProxyMonitor other(TProxyMonitorPeers{*program.notifications, *program.settings});
  other.CheckProxy();
  TAppNotification* warning = other.Notification();
  ASSERT_NE(warning, nullptr);
  program.Shown().NotificationClicked(warning, nbSettings);
  EXPECT_EQ(shell.Calls, (std::vector<std::string>{"options WarningsAndNotifications"}));
  EXPECT_EQ(program.Shown().Count(), 1u);
  shell.OnOptions = [&] { program.settings->WriteBool("notifications", "proxynotavailable", false); };
  program.Shown().NotificationClicked(warning, nbSettings);
  EXPECT_EQ(program.Shown().Count(), 0u);
  EXPECT_EQ(other.Notification(), nullptr);
}

} // namespace proxymonitor_test
} // namespace
} // namespace qv::desktop
