#pragma once
// Test helpers for the proxy as a real program: Relaydesk started under the
// test's machine root, its end awaited with a bound, the client library's
// answers about it read in another process (the library's host tool), and
// messages posted on the session's bus as the configuration utility does.
#include "clientlib/fontlib/exports.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"
#include "proxy/qvapi/messages.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::proxy::testing {

using namespace std::chrono_literals;

class ProxyProcess {
public:
  explicit ProxyProcess(std::vector<std::string> aArgs = {}) {
    std::vector<std::string> args{QV_RELAYDESK_EXE};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(::posix_spawn(&fPid, QV_RELAYDESK_EXE, nullptr, nullptr, argv.data(), environ), 0);
    fPidFd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
  }
  ~ProxyProcess() {
    if (fPid > 0 && !fEnded) {
      ::kill(fPid, SIGKILL);
      Wait(30s);
    }
    if (fPidFd >= 0)
      ::close(fPidFd);
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  pid_t Pid() const { return fPid; }
  // The exit code, or -1 when it still runs after aTimeout (or died of a signal).
  int Wait(std::chrono::milliseconds aTimeout) {
    if (fEnded)
      return fCode;
    pollfd fd{fPidFd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(aTimeout.count())) != 1)
      return -1;
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fEnded = true;
    fCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return fCode;
  }
  bool Running() {
    pollfd fd{fPidFd, POLLIN, 0};
    return !fEnded && ::poll(&fd, 1, 0) == 0;
  }
  bool LibraryMapped() const {
    std::ifstream maps("/proc/" + std::to_string(fPid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find(fontlib::kLibraryFileName) != std::string::npos)
        return true;
    return false;
  }

private:
  pid_t fPid = -1;
  int fPidFd = -1;
  bool fEnded = false;
  int fCode = -1;
};

// The library's IsProxyRunning and IsProxyConnected, asked in another process.
struct ProxyAnswers {
  bool running = false;
  bool connected = false;
};
inline ProxyAnswers AskLibrary() {
  const std::string out = qv::testing::RunProgram({QV_NIMBREL_HOST, "proxy"});
  return {out.find("proxy running 1\n") != std::string::npos, out.find("proxy connected 1\n") != std::string::npos};
}

inline bool ConnectedMutexExists() { return platform::NamedMutex::Exists(fontlib::kProxyConnectedMutex); }
inline bool RunningMutexExists() { return platform::NamedMutex::Exists(fontlib::kProxyRunningMutex); }

// A proxy hooks its window before its connection thread starts, and the
// thread's first attempt opens the library's loaded-mutex: once that is
// seen, commands are no longer lost to a window still without its hook.
inline bool WaitUntilAttempting() {
  return qv::testing::Eventually([] { return platform::NamedMutex::Exists(fontlib::kLibraryLoadedMutex); },
                                 std::chrono::seconds(60), std::chrono::milliseconds(10));
}

// Posts WM_QUORVANE_APPLICATION to every window of the session.
inline bool PostAppCommand(std::uint32_t aAddressee, std::uint32_t aCommand) {
  return platform::PostMessage(platform::HWND_BROADCAST, qvapi::AppMessageId(), aAddressee, aCommand);
}

// Every file below the machine root, for the stray-file check.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& aRoot) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(aRoot, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory())
      files.push_back(it->path().lexically_relative(aRoot).string());
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace qv::proxy::testing
