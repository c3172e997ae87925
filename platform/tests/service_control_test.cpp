// The service control functions against a real service program: records in
// the registry, detached processes, published state, signals.
#include "platform/eventlog.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "platform/spawn.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {
namespace service_control_test {

namespace fs = std::filesystem;
using namespace qv::platform;
using namespace std::chrono_literals;
using qv::testing::ChildProcess;

// An upper limit, not a delay: the waits return as soon as their condition holds, so the full time
// is spent only when something has gone wrong.
constexpr std::uint32_t kGenerous = 30000;  // ms for "it happens" waits

// A file that does not exist gives an empty list, so a missing events file shows up as a wrong
// count or content in the caller's check.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the service's published state until `done` holds or the generous
// time has passed, sleeping on the state folder in between.
template <class F>
PublishedServiceState WaitForPublished(const std::string& name, F done) {
  // The watch has to exist before the first read. A state published between that read and the wait
  // then still ends the wait, where a watch made later would miss it and sleep on to the deadline.
  ServiceStateWatch watch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
  PublishedServiceState state = ReadServiceState(name);
  while (!done(state) && std::chrono::steady_clock::now() < deadline) {
    // Naming the publisher lets the end of its process wake the wait too, since a killed process
    // publishes nothing more. With no live publisher there is no process to name, and 0 is passed.
    watch.WaitForChange(deadline, state.live ? state.publisherPid : 0);
    state = ReadServiceState(name);
  }
  // After a timeout this is simply the last state read, for which `done` may be false, so callers
  // check the result themselves.
  return state;
}

bool Gone(const PublishedServiceState& state) { return !state.live; }

// Runs the test service program directly; returns its exit code.
int RunProgram(const std::vector<std::string>& args) {
  // The program replaces the forked child, so the child's exit code is the program's own. The
  // pointers in argv refer to strings owned by `args`, which outlives the exec.
  ChildProcess child([&] {
    std::vector<char*> argv{const_cast<char*>(QV_TEST_SERVICE)};
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(QV_TEST_SERVICE, argv.data());
    // Reached only when execv fails; 127 is also what a shell returns for a command it cannot
    // find.
    return 127;
  });
  return child.Wait(60s);
}

class ServiceControl : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager), ERROR_SUCCESS); }

  // No service process may outlive its test (the machine root goes away).
  void TearDown() override {
    // Works from names and published state, not from service handles, so it also covers services
    // that were deleted or never installed. SIGKILL is used because a service may be stuck in its
    // stop on purpose, as in the FIFO test.
    for (const auto& name : fNames) {
      auto state = ReadServiceState(name);
      // kill with pid 0 would signal the test's own process group, and pid 1 is init, so neither
      // may get through.
      if (state.live && state.status.dwProcessId > 1)
        ::kill(static_cast<pid_t>(state.status.dwProcessId), SIGKILL);
      // kill returns before the process has ended, so the state is watched until it is no longer
      // live.
      WaitForPublished(name, Gone);
    }
  }

  // Creates the record and notes the name for TearDown, but starts nothing. The checks are EXPECT
  // because gtest's ASSERT macros need a function returning void.
  ScServiceHandle Install(const std::string& name, const std::string& args = {},
                          std::uint32_t startType = SERVICE_DEMAND_START) {
    ServiceConfig config;
    config.serviceName = name;
    config.displayName = "Test " + name;
    config.startType = startType;
    // Only the program path is quoted here. `args` is appended as it is, so a caller whose
    // argument may hold spaces quotes it first, as the FIFO test does with its path.
    config.binaryPathName = QuoteCommandLineArg(QV_TEST_SERVICE) + (args.empty() ? "" : " " + args);
    ScServiceHandle service;
    EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    fNames.push_back(name);
    return service;
  }

  SERVICE_STATUS_PROCESS Status(const ScServiceHandle& service) {
    SERVICE_STATUS_PROCESS st;
    EXPECT_EQ(QueryServiceStatusEx(service, st), ERROR_SUCCESS);
    return st;
  }

  // A successful StartService does not yet mean the service is running, only that its process came
  // up and reported. The second wait brings it to SERVICE_RUNNING, and the status returned is the
  // one seen at that moment.
  SERVICE_STATUS_PROCESS StartRunning(const ScServiceHandle& service) {
    EXPECT_EQ(StartService(service), ERROR_SUCCESS);
    SERVICE_STATUS_PROCESS st;
    EXPECT_EQ(WaitForServiceState(service, SERVICE_RUNNING, kGenerous, &st), ERROR_SUCCESS);
    return st;
  }

  // The test service writes one line for each event of its life, such as "start <pid>", "stop" or
  // "shutdown". This is how a test learns which handlers ran inside the other process.
  static std::vector<std::string> Events(const std::string& name) {
    return ReadLines(CommonAppDataDir() / "test-service" / (name + ".events"));
  }

  ScManagerHandle fManager;
  std::vector<std::string> fNames;
};

TEST_F(ServiceControl, StartRunStopThroughTheControlFunctions) {
  ScServiceHandle service = Install("QvLife");
  SERVICE_STATUS_PROCESS st = Status(service);
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(st.dwProcessId, 0u);
  SERVICE_STATUS plain;
  // `plain` is only an output here; the point is that a stop sent to a stopped service is refused
  // and does not count as success.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, plain), ERROR_SERVICE_NOT_ACTIVE);

  st = StartRunning(service);
  pid_t pid = static_cast<pid_t>(st.dwProcessId);
  ASSERT_GT(pid, 1);
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_NE(pid, ::getpid());
  EXPECT_EQ(::getsid(pid), pid) << "a service runs in a session of its own";
  // It works in the top of its machine, here the test's machine root.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(qv::testing::MachineRoot()));
  EXPECT_EQ(ServiceWorkingDir(), fs::absolute(qv::testing::MachineRoot()));
  EXPECT_TRUE(st.dwControlsAccepted & SERVICE_ACCEPT_STOP);
  // The service wrote its own pid, so this ties the process that really ran to the pid reported
  // through the control functions. The comparison with a one-element list also rules out a second
  // start.
  EXPECT_EQ(Events("QvLife"), std::vector<std::string>{"start " + std::to_string(pid)});

  // One instance per name, whatever the case of the name.
  EXPECT_EQ(StartService(service), ERROR_SERVICE_ALREADY_RUNNING);
  ScServiceHandle other;
  // The second handle comes from a differently spelled name, yet must lead to the same record, the
  // same running instance and the same pid.
  ASSERT_EQ(OpenService(fManager, "QVLIFE", SERVICE_ALL_ACCESS, other), ERROR_SUCCESS);
  EXPECT_EQ(StartService(other), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(Status(other).dwProcessId, st.dwProcessId);

  // The service does not take a pause, and the refusal must leave it running, which the
  // interrogate request then confirms.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_PAUSE, plain), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_INTERROGATE, plain), ERROR_SUCCESS);
  EXPECT_EQ(plain.dwCurrentState, SERVICE_RUNNING);

  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, plain), ERROR_SUCCESS);
  ASSERT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous, &st), ERROR_SUCCESS);
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_EQ(st.dwProcessId, 0u);
  EXPECT_EQ(Events("QvLife").back(), "stop");
  // A detached process has no terminal to write to; its output is expected in the log file kept
  // under the service's name.
  EXPECT_NE(ReadAll(ServiceLogPath("QvLife")).find("hello from QvLife"), std::string::npos);

  // And it starts again.
  st = StartRunning(service);
  EXPECT_NE(static_cast<pid_t>(st.dwProcessId), pid);
  EXPECT_EQ(StopServiceAndWait(service), ERROR_SUCCESS);
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceControl, KilledServiceReadsAsStoppedAndCanStartAgain) {
  ScServiceHandle service = Install("QvKilled");
  SERVICE_STATUS_PROCESS st = StartRunning(service);
  ASSERT_GT(st.dwProcessId, 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(st.dwProcessId), SIGKILL), 0);

  // SIGKILL cannot be caught, so the service had no chance to publish its end. The stopped state
  // has to be worked out from the missing process, with ERROR_PROCESS_ABORTED in place of an exit
  // code and pid 0.
  ASSERT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous, &st), ERROR_SUCCESS);
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(st.dwProcessId, 0u);
  SERVICE_STATUS plain;
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, plain), ERROR_SERVICE_NOT_ACTIVE);

  // What the dead instance left behind must not block a new start.
  StartRunning(service);
  EXPECT_EQ(StopServiceAndWait(service), ERROR_SUCCESS);
}

// Only the service's user can open the instance lock, so nobody else can
// hold it; another user still learns whether the service runs.
TEST_F(ServiceControl, AnotherUserSeesTheStateButCannotHoldTheInstanceLock) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  ScServiceHandle service = Install("QvSeen");
  SERVICE_STATUS_PROCESS st = StartRunning(service);
  ASSERT_GT(st.dwProcessId, 1u);
  // The other user has to be able to enter the machine root; otherwise the opens below would fail
  // because of the folder and say nothing about the lock files.
  fs::permissions(qv::testing::MachineRoot(), fs::perms(0755));
  auto asOtherUser = [](std::uint32_t aState) {
    ChildProcess other([aState] {
      // The group goes first, because after giving up the root user the process may no longer
      // change it. Setting the real, effective and saved ids leaves no way back to root.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        return 10;
      for (const char* suffix : {".lock", ".start"})
        if (::open((ServiceStateDir() / (std::string("qvseen") + suffix)).c_str(), O_RDONLY | O_CLOEXEC) >= 0)
          return 11;
      const PublishedServiceState state = ReadServiceState("QvSeen");
      // The conditional binds last, so 0 needs both parts to hold. For SERVICE_STOPPED that means
      // the state is stopped and `live` is false; for SERVICE_RUNNING `live` must be true.
      return state.status.dwCurrentState == aState && state.live == (aState == SERVICE_RUNNING) ? 0 : 12;
    });
    return other.Wait(60s);
  };
  EXPECT_EQ(asOtherUser(SERVICE_RUNNING), 0);
  // A process that died without a word counts as stopped for them too.
  ASSERT_EQ(::kill(static_cast<pid_t>(st.dwProcessId), SIGKILL), 0);
  ASSERT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous), ERROR_SUCCESS);
  EXPECT_EQ(asOtherUser(SERVICE_STOPPED), 0);
}

// The two cases fail in different ways and get their switch by different routes: one from the
// recorded command line, the other from the arguments given to StartService. So the test also
// shows that both kinds of argument reach the service.
TEST_F(ServiceControl, FailedStartEndsStoppedWithTheError) {
  struct Case {
    const char* name;
    const char* recordedArgs;
    std::vector<std::string> startArgs;
    LSTATUS win32;
    std::uint32_t specific;
    const char* message;
  } cases[] = {
      {"QvRaises", "--fail-start", {}, ERROR_EXCEPTION_IN_SERVICE, 0, "the test service refused to start"},
      {"QvRefuses", "", {"--refuse-start"}, ERROR_SERVICE_SPECIFIC_ERROR, 42, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScServiceHandle service = Install(c.name, c.recordedArgs);
    // The process did start and report; the failure shows in its state.
    EXPECT_EQ(StartService(service, c.startArgs), ERROR_SUCCESS);
    SERVICE_STATUS_PROCESS st;
    ASSERT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous, &st), ERROR_SUCCESS);
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<std::uint32_t>(c.win32));
    // ERROR_SERVICE_SPECIFIC_ERROR means the real code is in this second field: 42 for QvRefuses,
    // while QvRaises leaves it at 0.
    EXPECT_EQ(st.dwServiceSpecificExitCode, c.specific);
    // Wait for the process to be gone, so the state is final.
    EXPECT_EQ(WaitForPublished(c.name, Gone).message, c.message);
    // One line in all: a start that failed is not followed by a "stop" event.
    EXPECT_EQ(Events(c.name).size(), 1u);
  }
}

TEST_F(ServiceControl, StopWaitIsBoundedWhileTheServiceTakesItsTime) {
  // The service's stop goes on only once the test opens this FIFO.
  const fs::path release = qv::testing::ScratchDir("hold") / "release-stop";
  // Opening a FIFO for reading blocks until there is a writer, which holds the service in its stop
  // for as long as the test wants without relying on a sleep.
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  ScServiceHandle service = Install("QvSlow", QuoteCommandLineArg("--hold-stop=" + release.string()));
  StartRunning(service);
  SERVICE_STATUS_PROCESS st;
  // The 100 ms bound only the caller's wait. The request itself stays in force, and the service
  // goes on to SERVICE_STOP_PENDING.
  EXPECT_EQ(StopServiceAndWait(service, 100, &st), ERROR_SERVICE_REQUEST_TIMEOUT);
  // The signal may still be on its way; the service cannot get past its stop.
  ASSERT_EQ(WaitForServiceState(service, SERVICE_STOP_PENDING, kGenerous, &st), ERROR_SUCCESS);
  EXPECT_GT(st.dwProcessId, 1u);
  SERVICE_STATUS plain;
  // A service already stopping takes no further stop, so the plain control call is refused.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, plain), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // StopServiceAndWait treats the pending stop as something to wait for and does not pass that
  // refusal on. With a limit of 0 it reports the timeout, and still fills in the status.
  EXPECT_EQ(StopServiceAndWait(service, 0, &st), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);

  // Held open here, the byte waits in the FIFO until the service reads it.
  const int writer = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
  // On Linux, opening a FIFO for both reading and writing does not block, whether or not the
  // service has opened its end yet.
  ASSERT_GE(writer, 0);
  EXPECT_EQ(::write(writer, "x", 1), 1);
  EXPECT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous, &st), ERROR_SUCCESS);
  ::close(writer);
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_EQ(Events("QvSlow").back(), "stop");
}

TEST_F(ServiceControl, StopOfAServiceStillStartingWaitsForItToRun) {
  // The start is stretched to 1500, far longer than the stop call needs to arrive, so the request
  // meets a service that is not running yet.
  ScServiceHandle service = Install("QvSlowStart", "--slow-start=1500");
  ASSERT_EQ(StartService(service), ERROR_SUCCESS);
  EXPECT_EQ(StopServiceAndWait(service, kGenerous), ERROR_SUCCESS);
  auto events = Events("QvSlowStart");
  // Two events show that the start was completed and then followed by a regular stop, not cut
  // short.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "stop");
}

TEST_F(ServiceControl, PowerSignalRunsTheShutdownHandler) {
  ScServiceHandle service = Install("QvPower");
  SERVICE_STATUS_PROCESS st = StartRunning(service);
  // The signal goes straight to the process and bypasses ControlService. The last event must be
  // "shutdown" and not "stop", which tells the two handlers apart, and the service must still end
  // with code 0.
  ASSERT_EQ(::kill(static_cast<pid_t>(st.dwProcessId), SIGPWR), 0);
  ASSERT_EQ(WaitForServiceState(service, SERVICE_STOPPED, kGenerous, &st), ERROR_SUCCESS);
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_EQ(Events("QvPower").back(), "shutdown");
}

TEST_F(ServiceControl, ConcurrentStartsLeaveOneInstance) {
  // The returned handle is dropped on purpose: each starter opens its own in its own process, as
  // unrelated programs would.
  Install("QvRace");
  constexpr int kStarters = 4;
  std::vector<std::unique_ptr<ChildProcess>> starters;
  for (int i = 0; i < kStarters; ++i)
    starters.push_back(std::make_unique<ChildProcess>([] {
      ScManagerHandle m;
      ScServiceHandle s;
      if (OpenSCManager({}, {}, SC_MANAGER_CONNECT, m) != ERROR_SUCCESS ||
          OpenService(m, "QvRace", SERVICE_START, s) != ERROR_SUCCESS)
        return 3;
      LSTATUS rc = StartService(s);
      // 0 is a start, 1 the expected refusal and 2 another error from StartService; 3 above means
      // the service could not even be opened.
      return rc == ERROR_SUCCESS ? 0 : rc == ERROR_SERVICE_ALREADY_RUNNING ? 1 : 2;
    }));
  // Codes other than 0 and 1 are counted nowhere, so a starter that failed for another reason
  // makes the sums fall short. With four starters the result must be 1 and 3.
  int started = 0, refused = 0;
  for (auto& s : starters) {
    int code = s->Wait(120s);
    started += code == 0;
    refused += code == 1;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, kStarters - 1);
  // The return codes alone could hide a second process that ran briefly; the events file would
  // show its start as well.
  EXPECT_EQ(Events("QvRace").size(), 1u);
}

// Unlike a service that starts and then fails, these cases return the error from StartService
// itself. An absolute path to a missing program and a path that is not absolute give different
// errors.
TEST_F(ServiceControl, StartFailuresBeforeTheServiceRuns) {
  struct Case {
    const char* name;
    std::string imagePath;
    std::uint32_t startType;
    LSTATUS expected;
  } cases[] = {
      {"QvDisabled", QuoteCommandLineArg(QV_TEST_SERVICE), SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
      {"QvMissing", "\"/nonexistent dir/service\" --x", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
      {"QvRelative", "service --x", SERVICE_DEMAND_START, ERROR_PATH_NOT_FOUND},
      // A program that ends without ever publishing a state.
      {"QvNoHost", "/bin/true", SERVICE_DEMAND_START, ERROR_PROCESS_ABORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceConfig config;
    config.serviceName = c.name;
    config.startType = c.startType;
    config.binaryPathName = c.imagePath;
    ScServiceHandle service;
    // Creating the record does not check the program, so even a missing or relative path is
    // accepted here and fails only at the start.
    ASSERT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    // In the QvNoHost case a process does run, so the error can be known only by waiting for
    // either a first published state or the end of the process.
    EXPECT_EQ(StartService(service), c.expected);
    EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);
  }
}

TEST_F(ServiceControl, RecordsAreWrittenAsWindowsKeepsThem) {
  // Display name and start type are left unset here, so the values read back below also pin the
  // defaults, SERVICE_AUTO_START among them.
  ServiceConfig config;
  config.serviceName = "QvRecord";
  config.binaryPathName = "\"/opt/with space/svc\" --flag";
  config.description = "Does things";
  ScServiceHandle service;
  ASSERT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);

  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QvRecord");
  // The whole command line, quotes and arguments included, is kept as an expandable string, not a
  // plain one.
  EXPECT_EQ(key.ReadValue("ImagePath"), RegValue::ExpandString(config.binaryPathName));
  EXPECT_EQ(key.ReadValue("DisplayName"), RegValue::String("QvRecord"));  // defaults to the name
  EXPECT_EQ(key.ReadDword("Type"), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(key.ReadDword("Start"), SERVICE_AUTO_START);
  EXPECT_EQ(key.ReadDword("ErrorControl"), SERVICE_ERROR_NORMAL);
  EXPECT_EQ(key.ReadString("ObjectName"), "LocalSystem");
  EXPECT_EQ(key.ReadString("Description"), "Does things");

  ServiceConfig read;
  ASSERT_EQ(QueryServiceConfig(service, read), ERROR_SUCCESS);
  EXPECT_EQ(read.binaryPathName, config.binaryPathName);
  EXPECT_EQ(read.startType, SERVICE_AUTO_START);

  // Names are compared without regard to case, so this is the same service again.
  config.serviceName = "QVRECORD";
  ScServiceHandle dup;
  EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, dup), ERROR_SERVICE_EXISTS);
  // Names become registry keys, where a backslash separates levels. The empty name, both slashes,
  // ".." and a control character must all be turned down.
  for (const char* bad : {"", "a/b", "a\\b", "..", "tab\there"}) {
    config.serviceName = bad;
    EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, dup), ERROR_INVALID_NAME) << bad;
  }

  // An event source's key sits below Services but is no service.
  ASSERT_EQ(RegisterEventLogSource("QvSource", "/x.so"), ERROR_SUCCESS);
  EXPECT_EQ(OpenService(fManager, "Eventlog", SERVICE_QUERY_STATUS, dup), ERROR_SERVICE_DOES_NOT_EXIST);

  // Deletion takes the key away at once although the handle stays open. Calls through that old
  // handle then report a service marked for deletion, while opening by name finds none.
  ASSERT_EQ(DeleteService(service), ERROR_SUCCESS);
  EXPECT_FALSE(RegKey(HKEY_LOCAL_MACHINE).KeyExists("SYSTEM\\CurrentControlSet\\Services\\QvRecord"));
  EXPECT_EQ(DeleteService(service), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(QueryServiceConfig(service, read), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(OpenService(fManager, "QvRecord", SERVICE_QUERY_STATUS, dup), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceErrorText(ERROR_SERVICE_DOES_NOT_EXIST),
            "The specified service does not exist as an installed service.");
}

TEST_F(ServiceControl, HandlesOnlyDoWhatTheyWereOpenedFor) {
  Install("QvRights");
  ScServiceHandle query;
  ASSERT_EQ(OpenService(fManager, "QvRights", SERVICE_QUERY_STATUS, query), ERROR_SUCCESS);
  SERVICE_STATUS plain;
  EXPECT_EQ(StartService(query), ERROR_ACCESS_DENIED);
  // The service is stopped, so a handle with full rights would get ERROR_SERVICE_NOT_ACTIVE here.
  // ERROR_ACCESS_DENIED shows that the handle's rights are checked before the service's state.
  EXPECT_EQ(ControlService(query, SERVICE_CONTROL_STOP, plain), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteService(query), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryServiceStatus(query, plain), ERROR_SUCCESS);
  // A handle that was never opened and one that has been closed must behave the same.
  ScServiceHandle closed;
  EXPECT_EQ(QueryServiceStatus(closed, plain), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseServiceHandle(query), ERROR_SUCCESS);
  EXPECT_EQ(QueryServiceStatus(query, plain), ERROR_INVALID_HANDLE);
}

// A user who may not write the machine hive gets a query-only handle, which
// is what callers fall back to on ERROR_ACCESS_DENIED.
TEST_F(ServiceControl, ReadersWithoutWriteAccessGetQueryHandlesOnly) {
  Install("QvGuarded");
  const fs::path hive = RegistryDir() / "machine";
  ASSERT_TRUE(fs::exists(hive));
  // Runs in a child because giving up root cannot be undone and would spoil the tests that follow.
  ChildProcess child([&] {
    // Root passes over permission bits, so it has to become another user, while an ordinary user
    // takes the write bit from its own file. The loop opens each folder from the hive's up to and
    // including the machine root, which must therefore lie above the hive.
    if (::geteuid() == 0) {
      // Let an ordinary user reach the machine root, then become one.
      for (fs::path p = hive.parent_path(); p != MachineRootDir().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 10;
    } else if (::chmod(hive.c_str(), 0444) != 0) {
      return 11;
    }
    ScManagerHandle m;
    // Each failing step has its own exit code, so the number in a failed comparison names the step
    // that went wrong.
    if (OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, m) != ERROR_ACCESS_DENIED)
      return 12;
    if (OpenSCManager({}, {}, SC_MANAGER_CONNECT, m) != ERROR_SUCCESS)
      return 13;
    ScServiceHandle s;
    if (OpenService(m, "QvGuarded", SERVICE_ALL_ACCESS, s) != ERROR_ACCESS_DENIED)
      return 14;
    // Asking for full access to a service that does not exist must still say so; a denial here
    // would send callers into the query-only fallback for nothing.
    if (OpenService(m, "QvMissing", SERVICE_ALL_ACCESS, s) != ERROR_SERVICE_DOES_NOT_EXIST)
      return 15;
    if (OpenService(m, "QvGuarded", SERVICE_QUERY_STATUS, s) != ERROR_SUCCESS)
      return 16;
    SERVICE_STATUS st;
    if (QueryServiceStatus(s, st) != ERROR_SUCCESS || st.dwCurrentState != SERVICE_STOPPED)
      return 17;
    return 0;
  });
  EXPECT_EQ(child.Wait(60s), 0);
}

TEST_F(ServiceControl, ProgramInstallsAndUninstallsItself) {
  ASSERT_EQ(RunProgram({"/install", "/silent"}), 0);
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QvTestSvc");
  // The program records its own resolved path, so the expected value has to be made canonical as
  // well before it is quoted.
  std::string exe = fs::canonical(QV_TEST_SERVICE).string();
  EXPECT_EQ(key.ReadValue("ImagePath"), RegValue::ExpandString(QuoteCommandLineArg(exe)));
  EXPECT_EQ(key.ReadString("DisplayName"), "Quorvane Test Service");
  EXPECT_EQ(key.ReadDword("Start"), SERVICE_DEMAND_START);
  EXPECT_EQ(key.ReadDword("Type"), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(key.ReadDword("ErrorControl"), SERVICE_ERROR_NORMAL);
  EXPECT_EQ(key.ReadString("Description"), "A service that only tests its framework");  // by AfterInstall
  const std::string source = std::string(kEventLogApplicationKey) + "\\QvTestSvc";
  RegKey eventSource = RegKey::Open(HKEY_LOCAL_MACHINE, source);
  EXPECT_EQ(eventSource.ReadString("EventMessageFile"), "/usr/lib/quorvane/messages.so");
  EXPECT_EQ(eventSource.ReadDword("TypesSupported"), 7u);

  // Also shows that the switch works with a dash and in capitals: exit code 1 comes from the
  // existing record.
  EXPECT_EQ(RunProgram({"-INSTALL", "/silent"}), 1) << "installed twice";

  // The recorded command line starts it.
  fNames.push_back("QvTestSvc");
  ScServiceHandle service;
  ASSERT_EQ(OpenService(fManager, "QvTestSvc", SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
  StartRunning(service);
  EXPECT_EQ(StopServiceAndWait(service), ERROR_SUCCESS);

  ASSERT_EQ(RunProgram({"/uninstall", "/silent"}), 0);
  EXPECT_EQ(OpenService(fManager, "QvTestSvc", SERVICE_QUERY_STATUS, service), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE).KeyExists(source)) << "the event source stays";
  EXPECT_EQ(RunProgram({"/uninstall", "/silent"}), 1);
  // The file covers the whole run, so its first and last lines show that the install and uninstall
  // handlers ran around the start and stop.
  auto events = Events("QvTestSvc");
  EXPECT_EQ(events.front(), "installed");
  EXPECT_EQ(events.back(), "uninstalled");
}

TEST_F(ServiceControl, ForegroundRunHasTheSameLifecycle) {
  // Nothing gets installed here, but TearDown goes by published state, so the name alone is enough
  // to end a leftover process.
  fNames.push_back("QvTestSvc");
  ChildProcess first([] {
    ::execl(QV_TEST_SERVICE, QV_TEST_SERVICE, "/foreground", static_cast<char*>(nullptr));
    return 127;
  });
  PublishedServiceState state = WaitForPublished(
      "QvTestSvc", [](const PublishedServiceState& s) { return s.live && s.status.dwCurrentState == SERVICE_RUNNING; });
  ASSERT_EQ(state.status.dwCurrentState, SERVICE_RUNNING);
  // exec keeps the pid, so equal numbers prove that the foreground run did not detach into another
  // process.
  EXPECT_EQ(state.status.dwProcessId, static_cast<std::uint32_t>(first.Pid()));

  EXPECT_EQ(RunProgram({"/foreground"}), 1) << "a second instance of the same name";

  // SIGINT is what Ctrl+C sends in a terminal; it has to lead to the ordinary stop with exit code
  // 0.
  first.Kill(SIGINT);
  EXPECT_EQ(first.Wait(60s), 0);
  // One read is enough: the process has already been waited for, so its state can no longer
  // change.
  state = ReadServiceState("QvTestSvc");
  EXPECT_FALSE(state.live);
  EXPECT_EQ(state.status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(state.status.dwWin32ExitCode, 0u);
  EXPECT_EQ(Events("QvTestSvc").back(), "stop");
}

// A wait on the services' state ends with a state published since the watch
// began or with the end of the process it names, long before its deadline;
// with nothing happening it lasts until the deadline.
TEST(ServiceStateWatch, AWaitEndsWithANewStateOrTheProcessEndAndOtherwiseAtItsDeadline) {
  using Clock = std::chrono::steady_clock;
  ChildProcess sleeper([] {
    ::pause();
    return 0;
  });
  // The order matters: the publishing case needs the sleeper alive, and the last case kills it.
  struct Case {
    const char* what;
    std::function<void(ServiceStateWatch&, Clock::time_point)> wait;
    bool ends;  // before the deadline
  } cases[] = {
      {"nothing happens", [](ServiceStateWatch& w, Clock::time_point d) { w.WaitForChange(d); }, false},
      {"a service publishes",
       [&](ServiceStateWatch& w, Clock::time_point d) {
         // The publisher works after the watch was made but before the wait begins. The wait must
         // end all the same, which is the promise WaitForPublished relies on.
         ServiceStatePublisher publisher;
         LSTATUS status = 0;
         std::error_code ec;
         ASSERT_TRUE(publisher.Acquire("QvWatched", status, ec)) << ec.message();
         SERVICE_STATUS_PROCESS st{};
         st.dwCurrentState = SERVICE_RUNNING;
         ASSERT_TRUE(publisher.Publish(st));
         // A live process named: only the folder's change can end the wait.
         w.WaitForChange(d, static_cast<std::uint32_t>(sleeper.Pid()));
       },
       true},
      {"the process ends",
       [&](ServiceStateWatch& w, Clock::time_point d) {
         // The process may be dead before the wait even begins, and that must end it as well.
         sleeper.Kill(SIGKILL);
         w.WaitForChange(d, static_cast<std::uint32_t>(sleeper.Pid()));
       },
       true},
  };
  for (const Case& c : cases) {
    // A fresh watch for each case, so a change from an earlier case cannot end a later wait.
    ServiceStateWatch watch;
    // Waits that should end get 30000 ms and must take less than half, 15000 ms, so a return at
    // the deadline cannot pass for a wake-up. The idle case has to sit out its 300 ms.
    const auto limit = c.ends ? std::chrono::milliseconds(kGenerous) : std::chrono::milliseconds(300);
    const auto begin = Clock::now();
    c.wait(watch, begin + limit);
    const auto took = Clock::now() - begin;
    if (c.ends)
      EXPECT_LT(took, limit / 2) << c.what;
    else
      EXPECT_GE(took, limit) << c.what;
  }
}

} // namespace service_control_test
} // namespace
