// libNimbrel.so as a client program sees it: loaded by path, seven exports
// bound by name, and nothing else of the library visible.
#include "clientlib/fontlib/client.h"
#include "clientlib/fontlib/exports.h"
#include "clientlib/tests/test_service.h"
#include "platform/named_mutex.h"
#include "platform/service_state.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::fontlib {
namespace {
namespace exports_test {

using namespace std::chrono_literals;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;

// Runs the host program and returns what it printed; aOnLine sees each line
// as it comes.
std::string RunHost(const std::vector<std::string>& aArgs,
                    const std::function<void(const std::string&)>& aOnLine = {}) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  // The first entry is the host's own path, used both as the program to run and as its argv[0].
  // The strings live here so that the pointers taken in the child stay valid up to execv.
  std::vector<std::string> args{QV_NIMBREL_HOST};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  ChildProcess child([&] {
    dup2(fds[1], STDOUT_FILENO);
    // After dup2 the child needs neither original descriptor; standard output is then its one hold
    // on the write end.
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. The code 127 then breaks the expectation of exit code 0
    // below.
    return 127;
  });
  // The parent must give up its write end, or read would wait forever instead of reporting the end
  // once the host exits.
  close(fds[1]);
  std::string output;
  // Start of the first line not yet reported, kept across reads. If "a\nb" arrives and then "c\n",
  // the callback gets "a" first and "bc" after the second read.
  std::size_t lineStart = 0;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = output.find('\n', lineStart)) != std::string::npos; lineStart = end + 1)
      if (aOnLine)
        aOnLine(output.substr(lineStart, end - lineStart));
  }
  close(fds[0]);
  // Waits after the pipe is drained, so the host cannot be stuck writing to a full pipe.
  EXPECT_EQ(child.Wait(60s), 0) << output;
  return output;
}

// The added newline ties the match to the end of a line: "connect 25" is not found in "connect
// 256".
bool Contains(const std::string& aText, const std::string& aLine) {
  return aText.find(aLine + "\n") != std::string::npos;
}

TEST(Exports, ClientInterfaceCodesForGoodAndBadRecords) {
  const std::string out = RunHost({"appinfo"});
  for (const char* line : {"size 166: 2", "size 168: 2", "no callback: 2", "no record: 2", "first: 0",
                           "second: 1 none", "after release: 0", "callback references: 1"})
    EXPECT_TRUE(Contains(out, line)) << line << "\n" << out;
}

TEST(Exports, OnlyTheSevenExportsAreVisible) {
  // RTLD_NOW resolves the library's functions at load, so a missing one fails here and not at a
  // later call. RTLD_LOCAL keeps its symbols out of the program's global scope.
  void* library = dlopen(QV_NIMBREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"GetClientInterface", "FinalizeLibrary", "IsServiceInstalled", "IsServiceRunning",
                           "IsProxyRunning", "IsProxyConnected", "StartProxy"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // Mangled names of C++ functions inside the library; a null answer shows that they are not
  // exported.
  for (const char* name : {"_ZN2qv16TUnitInitializer10InitializeEv", "_ZN2qv7fontlib11ClientNodesEv",
                           "_ZN2qv8platform10NamedMutex6IsHeldESt17basic_string_viewIcSt11char_traitsIcEENS0_10MutexScopeE"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  auto startProxy = reinterpret_cast<TStartProxy>(dlsym(library, "StartProxy"));
  EXPECT_EQ(startProxy(), 0);
  // As every host ends its use: the units the last question started end
  // before the library is unloaded.
  reinterpret_cast<TIsServiceRunning>(dlsym(library, "IsServiceRunning"))();
  reinterpret_cast<TFinalizeLibrary>(dlsym(library, "FinalizeLibrary"))();
  dlclose(library);
}

TEST(Exports, ConnectAnswersNotInstalledNotRunningAndNoPipe) {
  using namespace platform;
  // The three connect codes are reached step by step: 256 with no service installed, 257 once it
  // is installed but stopped, 258 once it is running without a pipe.
  EXPECT_TRUE(Contains(RunHost({"connect", "1"}), "connect 256"));

  ScManagerHandle manager;
  ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
  ServiceConfig config;
  config.serviceName = kServiceName;
  // Just fills the service's entry; this test does not start it.
  config.binaryPathName = "/bin/true";
  ScServiceHandle service;
  ASSERT_EQ(CreateService(manager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
  const std::string stopped = RunHost({"connect", "1"});
  EXPECT_TRUE(Contains(stopped, "installed 1")) << stopped;
  EXPECT_TRUE(Contains(stopped, "connect 257")) << stopped;

  // A process that publishes the service as running but serves no pipe.
  ReadySignal ready;
  ChildProcess fakeService([&] {
    ServiceStatePublisher publisher;
    LSTATUS status = 0;
    std::error_code ec;
    if (!publisher.Acquire(kServiceName, status, ec))
      return 1;
    SERVICE_STATUS_PROCESS running;
    running.dwCurrentState = SERVICE_RUNNING;
    publisher.Publish(running);
    ready.Signal();
    // Keeps the process, and with it the published running state, alive while the host asks.
    pause();
    return 0;
  });
  // Without this wait the host could ask before the state is published and still get 257.
  ASSERT_TRUE(ready.WaitFor(30s));
  const std::string noPipe = RunHost({"connect", "1"});
  EXPECT_TRUE(Contains(noPipe, "running 1")) << noPipe;
  EXPECT_TRUE(Contains(noPipe, "connect 258")) << noPipe;
}

TEST(Exports, AHostHearsTheRunningServiceGetReadyAndStop) {
  testing::TestService service;
  ASSERT_TRUE(service.Start());
  // The callback runs while the host is still alive and reading events, so stopping the service
  // here is what brings the last three lines of the output.
  const std::string out = RunHost({"connect", "60"}, [&](const std::string& aLine) {
    if (aLine == "event OnReadyToRock") {
      EXPECT_TRUE(service.Stop());
    }
  });
  // Compares the whole output, so an extra, missing or reordered event fails as well.
  EXPECT_EQ(out, "installed 1\nrunning 1\nconnect 0\nevent OnConnected\nevent OnReadyToRock\n"
                 "event OnServiceStopping\nevent OnDisconnected\nstop callback\n");
}

TEST(Exports, ProxyRunsOnlyWhileAProcessKeepsItsMutexOpen) {
  EXPECT_TRUE(Contains(RunHost({"proxy"}), "proxy running 0"));
  ReadySignal ready;
  auto proxy = std::make_unique<ChildProcess>([&] {
    std::error_code ec;
    // Opened, never owned, as the proxy keeps it.
    auto mutex = platform::NamedMutex::Create(kProxyRunningMutex, ec);
    if (!mutex)
      return 1;
    ready.Signal();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.WaitFor(30s));
  const std::string running = RunHost({"proxy"});
  EXPECT_TRUE(Contains(running, "proxy running 1")) << running;
  EXPECT_TRUE(Contains(running, "proxy connected 0")) << running;
  // SIGKILL leaves the child no chance to close the mutex itself, so the last question checks that
  // the end of the process is enough.
  proxy->Kill(SIGKILL);
  // The process must be gone before the host asks again, or the mutex could still be found open.
  proxy->Wait();
  proxy.reset();
  EXPECT_TRUE(Contains(RunHost({"proxy"}), "proxy running 0"));
}

} // namespace exports_test
} // namespace
} // namespace qv::fontlib
