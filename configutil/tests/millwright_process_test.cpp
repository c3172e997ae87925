// Millwright as the administrator meets it: the real program on a virtual
// screen of the test's own, clicked and keyed with xdotool, seen with xwd
// and through the status lines it writes on standard output, against the
// real service program and the real proxy under the test's machine root.
#include "desktop/shell/tests/process_host.h"

#include "clientlib/fontlib/exports.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/window_messages.h"
#include "proxy/qvapi/messages.h"
#include "testing/eventually.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace qv::glyphwarden::testing {
namespace {
namespace millwright_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::Eventually;

const std::string kExe = QV_MILLWRIGHT_EXE;
const std::string kTitle = "^Lmx Service Configuration Utility \\(64-bit\\)$";
const std::string kBin = fs::path(QV_MILLWRIGHT_EXE).parent_path().string();
const std::string kRelaydesk = kBin + "/Relaydesk";

// Where the window's controls are, from its fixed layout: the page's
// origin lies 10, 33 pixels inside the window, each group's and button's
// place is the form's own, and a click goes to a button's centre.
struct Spot {
  int x, y;
};
constexpr Spot kStartService{67, 103};
constexpr Spot kInstall{556, 103};
constexpr Spot kSafeMode{226, 215};
constexpr Spot kStartRelaydesk{67, 307};
constexpr Spot kStopRelaydesk{148, 307};

void Click(const std::string& aWindow, Spot aSpot) {
  qv::testing::RunProgram({"xdotool", "mousemove", "--window", aWindow, std::to_string(aSpot.x),
                           std::to_string(aSpot.y), "click", "1"});
}

// The program's standard output, read line by line in order.
class Output {
public:
  explicit Output(const char* aName) : fPath(qv::testing::ScratchDir("millwright") / aName) {}
  const std::string Path() const { return fPath.string(); }
  // Waits until aLine is among the lines not read yet; the lines up to it are read.
  bool WaitFor(const std::string& aLine, std::chrono::seconds aTimeout = 60s) {
    return Eventually(
        [&] {
          std::ifstream in(fPath);
          std::string line;
          std::size_t index = 0;
          while (std::getline(in, line)) {
            if (index++ < fRead)
              continue;
            if (line == aLine) {
              fRead = index;
              return true;
            }
          }
          return false;
        },
        aTimeout, 20ms);
  }
  std::string All() const {
    std::ifstream in(fPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

private:
  fs::path fPath;
  std::size_t fRead = 0;
};

// The service's record and process: whatever the test leaves running is
// stopped at its end.
struct ServiceGuard {
  ~ServiceGuard() {
    using namespace platform;
    ScManagerHandle manager;
    ScServiceHandle service;
    if (OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager) == ERROR_SUCCESS &&
        OpenService(manager, "QVlmx", SERVICE_ALL_ACCESS, service) == ERROR_SUCCESS)
      StopServiceAndWait(service, 60000);
  }
  // Records the service for the real program; with aStart starts it too.
  static bool Record(bool aStart) {
    using namespace platform;
    ScManagerHandle manager;
    ScServiceHandle service;
    ServiceConfig config;
    config.serviceName = "QVlmx";
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    if (OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager) != ERROR_SUCCESS ||
        CreateService(manager, config, SERVICE_ALL_ACCESS, service) != ERROR_SUCCESS)
      return false;
    return !aStart || (StartService(service) == ERROR_SUCCESS &&
                       WaitForServiceState(service, SERVICE_RUNNING, 60000) == ERROR_SUCCESS);
  }
};

void RecordInstallFolder() {
  platform::RegKey::Create(platform::HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Glyphwarden").WriteString("Path", kBin);
}

// The run folder's shared folders, open to every user as the service makes
// them when it starts, so that other users' programs find their way.
void ShareRunFolders() {
  qv::testing::LetOtherUsersReach(platform::RuntimeDir());
  for (const char* name : {"pipe", "mutex", "sessions"}) {
    fs::create_directories(platform::RuntimeDir() / name);
    fs::permissions(platform::RuntimeDir() / name, fs::perms::all | fs::perms::sticky_bit);
  }
}

bool Alive(pid_t aPid) { return ::kill(aPid, 0) == 0; }

uid_t ProcessUid(pid_t aPid) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0)
      return static_cast<uid_t>(std::stoul(line.substr(4)));
  return static_cast<uid_t>(-1);
}

TEST(MillwrightProcess, InstallsAndStartsTheServiceAndRunsOnce) {
  ServiceGuard guard;
  XServer x;
  Output out("first.out");
  Process millwright({kExe}, x.Environment(), out.Path());
  const std::string window = WaitForWindow(kTitle);
  ASSERT_FALSE(window.empty()) << out.All();
  ASSERT_TRUE(out.WaitFor("Lettermill: Not installed!")) << out.All();
  const fs::path shot = qv::testing::ScratchDir("millwright") / "shot.xwd";
  ASSERT_GT(Screenshot(shot), 0u);
  EXPECT_GT(RedPixels(shot), 20u) << "the red \"Not installed!\"";

  // An X server keeps Ctrl+Alt+F8 for switching to a virtual terminal and
  // never hands it to a window: the advanced controls come with Ctrl+Shift+F8.
  Keys(window, {"ctrl+shift+F8"});
  Click(window, kInstall);
  ASSERT_TRUE(out.WaitFor("Lettermill: Installed, Stopped")) << out.All();
  Click(window, kStartService);
  ASSERT_TRUE(out.WaitFor("Lettermill: Installed, Running")) << out.All();
  EXPECT_TRUE(Eventually(
      [&] {
        Screenshot(shot);
        return RedPixels(shot) == 0;
      },
      10s, 100ms))
      << "the red is gone";

  Output second("second.out");
  Process another({kExe}, x.Environment(), second.Path());
  EXPECT_TRUE(second.WaitFor("Message: Another instance of the Lmx Service Configuration Utility is already running."))
      << second.All();
  const std::string box = WaitForWindow("^Error$");
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(FindWindows(kTitle).size(), 1u) << "the second program shows no window of its own";
  Keys(box, {"Return"});
  EXPECT_EQ(another.Wait(30s), 0);
  EXPECT_EQ(millwright.Wait(0ms), -1) << "the first one runs on";
}

TEST(MillwrightProcess, StopsTheProxyAndStartsItAgain) {
  ServiceGuard guard;
  ASSERT_TRUE(ServiceGuard::Record(true));
  RecordInstallFolder();
  XServer x;
  Process proxy({kRelaydesk}, x.Environment());
  Output out("proxy.out");
  Process millwright({kExe}, x.Environment(), out.Path());
  const std::string window = WaitForWindow(kTitle);
  ASSERT_FALSE(window.empty()) << out.All();
  ASSERT_TRUE(out.WaitFor("Relaydesk: Running, Connected")) << out.All();

  Keys(window, {"ctrl+shift+F8"});
  Click(window, kStopRelaydesk);
  EXPECT_EQ(proxy.Wait(30s), 0) << "SHTD ends the proxy";
  ASSERT_TRUE(out.WaitFor("Relaydesk: Not running")) << out.All();

  Click(window, kStartRelaydesk);
  ASSERT_TRUE(out.WaitFor("Relaydesk: Running, Connected")) << out.All();
  const std::vector<pid_t> started = ProgramsOfThisRoot(kRelaydesk);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ProcessUid(started[0]), ::geteuid());
  Click(window, kStopRelaydesk);
  EXPECT_TRUE(out.WaitFor("Relaydesk: Not running")) << out.All();
  EXPECT_TRUE(Eventually([&] { return !Alive(started[0]); }, 30s, 20ms));
}

// Every file below the machine root with its bytes, but the run-time
// objects (lock files, the session's bus) a running program keeps.
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  const fs::path root = qv::testing::MachineRoot();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (relative.rfind("run/mutex", 0) == 0 || relative.rfind("run/sessions", 0) == 0 ||
        relative.rfind("millwright", 0) == 0 || relative.rfind("scratch", 0) == 0 || !it->is_regular_file())
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST(MillwrightProcess, WithoutTheRightsItOnlyShowsTheState) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "becoming another user (uid 65534) needs root";
  ServiceGuard guard;
  ASSERT_TRUE(ServiceGuard::Record(false));
  const fs::path root = qv::testing::MachineRoot();
  ShareRunFolders();
  qv::testing::LetOtherUsersReach(platform::RegistryDir());
  XServer x;
  Output out("nobody.out");
  fs::permissions(fs::path(out.Path()).parent_path(), fs::perms::all);
  std::vector<std::string> environment = x.Environment();
  environment.push_back("HOME=/nonexistent");
  Process millwright({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kExe}, environment,
                     out.Path());
  const std::string window = WaitForWindow(kTitle);
  ASSERT_FALSE(window.empty()) << out.All();
  ASSERT_TRUE(out.WaitFor("Lettermill: Installed, Stopped")) << out.All();
  const std::map<std::string, std::string> before = Snapshot();
  Click(window, kStartService);
  EXPECT_TRUE(out.WaitFor("Message: Failed to start service: " + platform::ServiceErrorText(platform::ERROR_ACCESS_DENIED)))
      << out.All();
  Keys(window, {"ctrl+shift+F8"});
  Click(window, kInstall);
  EXPECT_EQ(Snapshot(), before) << "nothing is written";
}

TEST(MillwrightProcess, AsRootItStartsProgramsAndSwitchesSafeModeForTheInvokingUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "acting for another user (uid 65534) needs root";
  ShareRunFolders();
  RecordInstallFolder();
  XServer x;
  Output out("sudo.out");
  std::vector<std::string> environment = x.Environment();
  environment.push_back("SUDO_UID=65534");
  Process millwright({kExe}, environment, out.Path());
  const std::string window = WaitForWindow(kTitle);
  ASSERT_FALSE(window.empty()) << out.All();
  ASSERT_TRUE(out.WaitFor("Relaydesk: Not running")) << out.All();

  Click(window, kSafeMode);
  auto safeMode = [] {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_USERS, "65534\\Software\\Quorvane\\Glyphwarden", platform::KEY_READ,
                               key) != platform::ERROR_SUCCESS)
      return std::optional<uint32_t>();
    const auto value = key.TryReadValue("SafeMode");
    return value ? std::optional<uint32_t>(value->AsDword()) : std::nullopt;
  };
  EXPECT_TRUE(Eventually([&] { return safeMode() == std::optional<uint32_t>(0); }, 30s, 20ms));
  struct stat st {};
  EXPECT_EQ(::stat((platform::RegistryDir() / "users" / "65534").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_FALSE(fs::exists(platform::RegistryDir() / "users" / "0")) << "root's own hive stays untouched";

  Keys(window, {"ctrl+shift+F8"});
  Click(window, kStartRelaydesk);
  pid_t started = 0;
  uid_t uid = 0;
  EXPECT_TRUE(Eventually(
      [&] {
        for (const pid_t pid : ProgramsOfThisRoot(kRelaydesk)) {
          started = pid;
          uid = ProcessUid(pid);
          return true;
        }
        return false;
      },
      30s, 5ms));
  EXPECT_EQ(uid, 65534u);
  if (started > 0)
    ::kill(started, SIGKILL);
}

} // namespace millwright_process_test
} // namespace
} // namespace qv::glyphwarden::testing
