// The service program as a whole: started and stopped through the service
// control stand-in, as a real process under this test's machine root.
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "protocol/qvlmxapi/commands/router.h"
#include "protocol/tests/raw_client.h"
#include "service/lettermill/folders.h"
#include "service/lettermill/main.h"
#include "service/services/qvlmx.h"
#include "testing/child_process.h"
#include "testing/service_watch.h"
#include "testing/temp_root.h"

#include "service/testhost/recorders.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace qv {
namespace {
namespace lettermill_service_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace platform;

using qv::testing::Eventually;

std::map<std::string, std::string> ReadStatusFile(std::string_view aServiceName) {
  std::map<std::string, std::string> values;
  std::ifstream in(LettermillStatusFilePath(aServiceName));
  std::string line;
  while (std::getline(in, line))
    if (auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

std::string ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Runs a program to its end with its output in a file; returns exit code and output.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& aArgs) {
  const fs::path out = testing::ScratchDir("run") / "output.txt";
  testing::ChildProcess child([&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : aArgs)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
  });
  int code = child.Wait(60s);
  return {code, ReadFile(out)};
}

class LettermillService : public ::testing::Test {
protected:
  void SetUp() override { fWatch = std::make_unique<testing::ServiceWatch>(); }

  void TearDown() override {
    // Never leave a service process behind.
    for (const std::string& name : fRecorded) {
      ScServiceHandle service;
      if (OpenService(fManager, name, SERVICE_ALL_ACCESS, service) == ERROR_SUCCESS)
        StopServiceAndWait(service, 30000);
    }
    // Every stop ended its process with exit code 0, logged no error and
    // left no file behind.
    fWatch->ExpectCleanEnd();
    fWatch.reset();
    ::unsetenv("QV_TESTHOST_LOG");
    ::unsetenv("QV_TESTHOST_FAIL");
    ::unsetenv("QV_TESTHOST_HOLD");
  }

  ScServiceHandle Record(const std::string& aName, const char* aProgram) {
    if (!fManager.IsOpen()) {
      EXPECT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager), ERROR_SUCCESS);
    }
    ServiceConfig config;
    config.serviceName = aName;
    config.displayName = "Quorvane Lettermill";
    config.binaryPathName = QuoteCommandLineArgForTest(aProgram);
    ScServiceHandle service;
    EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    fRecorded.push_back(aName);
    fWatch->Recorded(aName);
    return service;
  }

  static std::string QuoteCommandLineArgForTest(const std::string& aPath) { return "\"" + aPath + "\""; }

  // Starts and waits for the instance to settle: RUNNING or the fatal status.
  std::map<std::string, std::string> StartAndSettle(const ScServiceHandle& aService) {
    EXPECT_EQ(StartService(aService), ERROR_SUCCESS);
    EXPECT_EQ(WaitForServiceState(aService, SERVICE_RUNNING, 60000), ERROR_SUCCESS);
    fWatch->Started(aService.Name());
    std::map<std::string, std::string> status;
    EXPECT_TRUE(Eventually([&] {
      status = ReadStatusFile(aService.Name());
      return status["name"] == "lmsStarted" || status["name"] == "lmsFatalError";
    })) << ReadFile(ServiceLogPath(aService.Name()));
    return status;
  }

  ScManagerHandle fManager;
  std::vector<std::string> fRecorded;
  std::unique_ptr<testing::ServiceWatch> fWatch;
};

TEST_F(LettermillService, StartsThroughServiceControlAnswersStatusAndStopsOnSigterm) {
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  std::map<std::string, std::string> status = StartAndSettle(service);
  EXPECT_EQ(status["name"], "lmsStarted");
  EXPECT_EQ(status["client"], "4");  // scReady

  const TServiceFolders folders = DefaultServiceFolders();
  EXPECT_TRUE(fs::is_directory(folders.Data));
  EXPECT_TRUE(fs::is_directory(folders.Vault));
  EXPECT_TRUE(fs::is_directory(folders.Cache));
  // The start-up check installed the databases and tied catalogue and vault index together.
  EXPECT_TRUE(fs::is_regular_file(fs::path(folders.Data) / "fonts.db3"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(folders.Data) / "views.db3"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(folders.Vault) / "vault.vlt"));
  // The folders every user's programs keep their files in: made by the
  // service, open to all and sticky.
  for (const fs::path& shared : {qv::platform::RegistryDir() / "users", qv::platform::RuntimeDir() / "pipe",
                                 qv::platform::RuntimeDir() / "mutex", qv::platform::RuntimeDir() / "sessions"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(shared.c_str(), &st), 0) << shared;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << shared;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << shared;
  }

  SERVICE_STATUS query;
  ASSERT_EQ(QueryServiceStatus(service, query), ERROR_SUCCESS);
  EXPECT_EQ(query.dwCurrentState, SERVICE_RUNNING);
  auto [code, output] = RunProgram({QV_LETTERMILL_EXE, "/status"});
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Service QVlmx: RUNNING"), std::string::npos) << output;
  EXPECT_NE(output.find("Lettermill: lmsStarted"), std::string::npos) << output;

  // ControlService stop is SIGTERM; the stop has 15 s.
  SERVICE_STATUS_PROCESS last;
  EXPECT_EQ(StopServiceAndWait(service, 15000, &last), ERROR_SUCCESS);
  EXPECT_EQ(ReadStatusFile("QVlmx")["name"], "lmsStoppedService");
  std::tie(code, output) = RunProgram({QV_LETTERMILL_EXE, "/status"});
  EXPECT_NE(output.find("Service QVlmx: STOPPED"), std::string::npos) << output;
}

// A service that has nothing to do sleeps: none of its threads wakes up to
// look whether something happened.
TEST_F(LettermillService, AnIdleServiceMakesNoPeriodicWakeUps) {
#ifdef QV_UNDER_SANITIZER
  GTEST_SKIP() << "counts the threads' wake-ups, which a sanitizer's own threads disturb";
#endif
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  ASSERT_EQ(StartAndSettle(service)["name"], "lmsStarted");
  const pid_t pid = fWatch->Pid("QVlmx");
  // A thread that polled every 10 ms would wake some 300 times in a window,
  // one that looks once a second 3: such a thread wakes in every window. What
  // the start set in motion, or a busy machine, may still show in the first
  // windows; an idle service has a quiet one soon.
  std::map<pid_t, long> woken;
  for (int window = 0; window < 5; ++window) {
    const std::map<pid_t, long> before = testing::ThreadWakeUps(pid);
    ASSERT_FALSE(before.empty());
    std::this_thread::sleep_for(3s);
    woken.clear();
    for (const auto& [tid, count] : testing::ThreadWakeUps(pid)) {
      const auto was = before.find(tid);
      if (const long n = count - (was == before.end() ? 0 : was->second); n > 1)
        woken[tid] = n;
    }
    if (woken.empty())
      break;
  }
  for (const auto& [tid, count] : woken) {
    std::string name;
    std::ifstream(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid) / "comm") >> name;
    ADD_FAILURE() << "thread " << tid << " (" << name << ") woke " << count << " times in each of five idle windows";
  }
  EXPECT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
}

TEST_F(LettermillService, SigtermTakesEveryModuleAndConnectorDownInMirrorOrder) {
  const fs::path log = testing::ScratchDir("lifecycle") / "events.log";
  ::setenv("QV_TESTHOST_LOG", log.c_str(), 1);
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_TESTHOST_EXE);
  ASSERT_EQ(StartAndSettle(service)["name"], "lmsStarted");
  SERVICE_STATUS_PROCESS last;
  ASSERT_EQ(StopServiceAndWait(service, 15000, &last), ERROR_SUCCESS);

  std::vector<std::string> events = Lines(ReadFile(log));
  auto from = std::find(events.begin(), events.end(), "TRecConnectorX.ModulesStopping");
  ASSERT_NE(from, events.end());
  EXPECT_EQ(std::vector<std::string>(from, events.end()), testhost::kStopOrder);
}

TEST_F(LettermillService, AFailingStartStepLeavesTheServiceRunningInItsFatalStatus) {
  ::setenv("QV_TESTHOST_FAIL", "TRecModuleB.LoadModule", 1);
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_TESTHOST_EXE);
  std::map<std::string, std::string> status = StartAndSettle(service);
  EXPECT_EQ(status["name"], "lmsFatalError");
  EXPECT_EQ(status["error"], "TRecModuleB.LoadModule failed");
  EXPECT_EQ(status["client"], "1");  // scFatalError
  SERVICE_STATUS query;
  ASSERT_EQ(QueryServiceStatus(service, query), ERROR_SUCCESS);
  EXPECT_EQ(query.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
}

TEST_F(LettermillService, ADamagedCatalogueLeavesTheServiceRunningInItsFatalStatus) {
  const fs::path data = DefaultServiceFolders().Data;
  fs::create_directories(data);
  {
    std::ofstream out(data / "fonts.db3", std::ios::binary);
    out << std::string(8192, 'x');
  }
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  std::map<std::string, std::string> status = StartAndSettle(service);
  EXPECT_EQ(status["name"], "lmsFatalError");
  EXPECT_EQ(status["error"].rfind("Database manager reports database has a serious problem!: ", 0), 0u)
      << status["error"];
  SERVICE_STATUS query;
  ASSERT_EQ(QueryServiceStatus(service, query), ERROR_SUCCESS);
  EXPECT_EQ(query.dwCurrentState, SERVICE_RUNNING);
  auto [code, output] = RunProgram({QV_LETTERMILL_EXE, "/status"});
  EXPECT_NE(output.find("Lettermill: lmsFatalError: Database manager reports"), std::string::npos) << output;
  EXPECT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
  // The damaged file is left as it was.
  EXPECT_EQ(ReadFile(data / "fonts.db3"), std::string(8192, 'x'));
}

TEST_F(LettermillService, ASecondServiceProcessFailsToStartWithAnErrorReport) {
  ScServiceHandle first = Record("QVlmx", QV_LETTERMILL_EXE);
  ASSERT_EQ(StartAndSettle(first)["name"], "lmsStarted");
  // A second record of the same program gets past its own instance lock and
  // meets the service's global mutex.
  ScServiceHandle second = Record("QVlmx2", QV_LETTERMILL_EXE);
  EXPECT_EQ(StartService(second), ERROR_SUCCESS);
  EXPECT_EQ(WaitForServiceState(second, SERVICE_STOPPED, 60000), ERROR_SUCCESS);
  fWatch->Started("QVlmx2");
  fWatch->ExpectExit("QVlmx2", 1);
  fWatch->AllowLogLine("QVlmx2: failed to start: Start: Another service is already running");
  PublishedServiceState state = ReadServiceState("QVlmx2");
  EXPECT_EQ(state.message, "Start: Another service is already running");
  EXPECT_EQ(state.status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_EXCEPTION_IN_SERVICE));

  // The fatal log wrote an error report naming the failure (UTF-16LE text).
  const fs::path reports = CommonAppDataDir() / "Quorvane" / "Errors";
  std::string wanted;
  for (char c : std::string("Service failed to start because: Start: Another service is already running")) {
    wanted += c;
    wanted += '\0';
  }
  bool found = false;
  if (fs::is_directory(reports))
    for (const auto& entry : fs::directory_iterator(reports))
      found |= ReadFile(entry.path()).find(wanted) != std::string::npos;
  EXPECT_TRUE(found);

  // The first one runs on undisturbed.
  SERVICE_STATUS query;
  ASSERT_EQ(QueryServiceStatus(first, query), ERROR_SUCCESS);
  EXPECT_EQ(query.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(ReadStatusFile("QVlmx")["name"], "lmsStarted");
}

TEST_F(LettermillService, RegistryValuesMoveTheFoldersAtTheNextStart) {
  struct Case {
    bool data, vault, cache;
  };
  const Case cases[] = {{true, true, true}, {false, true, false}};
  const TServiceFolders defaults = DefaultServiceFolders();
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    fs::remove_all(fs::path(defaults.Data).parent_path().parent_path());
    const fs::path moved = testing::ScratchDir("moved") / std::to_string(n++);
    RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, kLettermillRegistryKey);
    RegDeleteTree(key, "");
    if (c.data)
      key.WriteString("DataPath", (moved / "data").string());
    if (c.vault)
      key.WriteString("VaultPath", (moved / "vault").string() + "/");
    if (c.cache)
      key.WriteString("CachePath", (moved / "cache").string());

    ASSERT_EQ(StartAndSettle(service)["name"], "lmsStarted");
    ASSERT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);

    EXPECT_EQ(fs::is_regular_file(moved / "data" / "fonts.db3"), c.data);
    EXPECT_EQ(fs::is_regular_file(moved / "vault" / "vault.vlt"), c.vault);
    EXPECT_EQ(fs::is_regular_file(fs::path(defaults.Data) / "fonts.db3"), !c.data);
    EXPECT_EQ(fs::is_directory(moved / "data"), c.data);
    EXPECT_EQ(fs::is_directory(moved / "vault"), c.vault);
    EXPECT_EQ(fs::is_directory(moved / "cache"), c.cache);
    EXPECT_EQ(fs::is_directory(defaults.Data), !c.data);
    EXPECT_EQ(fs::is_directory(defaults.Vault), !c.vault);
    EXPECT_EQ(fs::is_directory(defaults.Cache), !c.cache);
  }
}

// The STAT a client gets after its handshake (and the last one at a stop).
TQVLMXStatusCode ReceiveStatus(testing::RawClient& aClient, std::string& aText) {
  TQVLMXCommandRef stat = aClient.Receive();
  TQVLMXStatusCode code = scUninitialized;
  TQVLMXErrorCode error = ecUnknown;
  aText = "no STAT";
  if (stat && stat->CommandSig() == cmdSTAT)
    ReadStatusPacket(*stat, code, error, aText);
  return code;
}

TEST_F(LettermillService, ClientsAreServedOverThePipeUntilTheStopEndsTheirConnection) {
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  ASSERT_EQ(StartAndSettle(service)["name"], "lmsStarted");

  testing::RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  EXPECT_EQ(client.Service.LibIdent.NameText(), "Quorvane Lettermill");
  std::string text;
  EXPECT_EQ(ReceiveStatus(client, text), scReady);
  EXPECT_EQ(text, "");

  // Nothing serves this node: the packet is dropped and the connection stays,
  // which the last STAT below shows.
  TQVLMXCommandRef packet(TQVLMXCommand::Create(4));
  packet->SetCommandSig(QVLMXSig("PING"));
  packet->SetDestNID(QVLMXSig("NONE"));
  ASSERT_TRUE(client.Send(packet));

  ASSERT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
  EXPECT_EQ(ReceiveStatus(client, text), scStopping);
  EXPECT_TRUE(client.Closed());
}

TEST_F(LettermillService, AClientDuringTheStartIsToldSoAndRefused) {
  const fs::path release = testing::ScratchDir("hold") / "release";
  ::setenv("QV_TESTHOST_HOLD", ("TRecModuleA.StartModule=" + release.string()).c_str(), 1);
  // The steps the start went through, for a start that does not end.
  const fs::path log = testing::ScratchDir("hold") / "events.log";
  ::setenv("QV_TESTHOST_LOG", log.c_str(), 1);
  const auto progress = [&] {
    return "status file:\n" + ReadFile(LettermillStatusFilePath("QVlmx")) + "steps:\n" + ReadFile(log) +
           "service log:\n" + ReadFile(ServiceLogPath("QVlmx"));
  };
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_TESTHOST_EXE);
  ASSERT_EQ(StartService(service), ERROR_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return ReadStatusFile("QVlmx")["name"] == "lmsStartingSVCObjects"; })) << progress();
  fWatch->Started("QVlmx");

  testing::RawClient early;
  ASSERT_TRUE(early.Connect());
  ASSERT_TRUE(early.Handshake());
  std::string text;
  EXPECT_EQ(ReceiveStatus(early, text), scStarting);
  EXPECT_TRUE(early.Closed());

  std::ofstream out(release);
  ASSERT_TRUE(out.put('x').flush()) << release;
  ASSERT_TRUE(Eventually([&] { return ReadStatusFile("QVlmx")["name"] == "lmsStarted"; })) << progress();
  testing::RawClient later;
  ASSERT_TRUE(later.Connect());
  ASSERT_TRUE(later.Handshake());
  EXPECT_EQ(ReceiveStatus(later, text), scReady);
  EXPECT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
}

// Another local user takes every lock it can: it holds a lock on every file
// of the machine root it can open (the databases among them, which SQLite
// locks), and makes, and holds, a file of every lock file's name in every
// folder it may write to. The service still starts and serves its pipe.
TEST_F(LettermillService, NoOtherUsersLockKeepsTheServiceFromStarting) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOtherUser = 65534;
  ScServiceHandle service = Record("QVlmx", QV_LETTERMILL_EXE);
  // A first run makes every file and folder the service uses.
  ASSERT_EQ(StartAndSettle(service)["name"], "lmsStarted");
  ASSERT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
  fs::permissions(testing::MachineRoot(), fs::perms(0755));

  std::set<std::string> lockNames = {NamedMutex::LockFilePath("Global\\" + std::string(kLettermillGUID)).filename(),
                                     std::string(kQVLMXServicePipeName) + ".lock"};
  for (const auto& entry : fs::recursive_directory_iterator(testing::MachineRoot()))
    if (entry.is_regular_file() && (entry.path().string().find("/run/") != std::string::npos ||
                                    entry.path().extension() == ".lock"))
      lockNames.insert(entry.path().filename());

  testing::ReadySignal holding;
  testing::ChildProcess other([&] {
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      return 10;
    std::vector<int> held;  // open for as long as this process lives
    auto hold = [&](int fd) {
      if (fd < 0)
        return;
      ::flock(fd, LOCK_SH | LOCK_NB);
      struct flock range {};
      range.l_type = F_RDLCK;  // the whole file, as a reader may lock it
      ::fcntl(fd, F_OFD_SETLK, &range);
      held.push_back(fd);
    };
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(testing::MachineRoot(), fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      const fs::path path = it->path();
      if (it->is_directory())
        folders.push_back(path);
      else if (it->is_regular_file()) {
        int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        hold(fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      }
    }
    folders.push_back(testing::MachineRoot());
    for (const fs::path& folder : folders)
      if (::access(folder.c_str(), W_OK | X_OK) == 0)
        for (const std::string& name : lockNames)
          hold(::open((folder / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    holding.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holding.WaitFor(60s));

  EXPECT_EQ(StartAndSettle(service)["name"], "lmsStarted");
  testing::RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  std::string text;
  EXPECT_EQ(ReceiveStatus(client, text), scReady) << text;
  EXPECT_EQ(StopServiceAndWait(service, 15000), ERROR_SUCCESS);
  other.Kill(SIGKILL);
}

TEST(ServiceFolders, RegistryValuesReplaceOnlyTheirOwnFolder) {
  const TServiceFolders defaults = DefaultServiceFolders();
  EXPECT_EQ(defaults.Data, (CommonAppDataDir() / "Quorvane Lettermill" / "data").string() + "/");
  EXPECT_EQ(defaults.Plugins, (CommonAppDataDir() / "Quorvane Lettermill" / "plugins").string() + "/");

  // No key at all: the defaults.
  EXPECT_EQ(ReadServiceFolders().Vault, defaults.Vault);

  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, kLettermillRegistryKey);
  key.WriteString("DataPath", "/srv/fonts/data");    // gets its delimiter
  key.WriteString("VaultPath", "/srv/fonts/vault/"); // keeps its one delimiter
  key.WriteString("CachePath", "");                  // empty: default
  key.WriteString("PluginPath", "/srv/plugins");     // not a moving value
  TServiceFolders folders = ReadServiceFolders();
  EXPECT_EQ(folders.Data, "/srv/fonts/data/");
  EXPECT_EQ(folders.Vault, "/srv/fonts/vault/");
  EXPECT_EQ(folders.Cache, defaults.Cache);
  EXPECT_EQ(folders.Plugins, defaults.Plugins);

  // A value of the wrong type keeps that folder's default and no other.
  key.WriteDword("DataPath", 7);
  folders = ReadServiceFolders();
  EXPECT_EQ(folders.Data, defaults.Data);
  EXPECT_EQ(folders.Vault, "/srv/fonts/vault/");
}

} // namespace lettermill_service_test
} // namespace
} // namespace qv
