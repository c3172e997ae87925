#pragma once
// A program the panel tests start beside them (a virtual screen, a key
// recorder, a small Qt host) with its standard input and output on pipes,
// talking in lines; killed when it still runs at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/spawn_vectors.h"

#include <chrono>
#include <string>
#include <vector>

namespace qv::desktop::testing {

class TLineProcess {
public:
  // aEnvironment's entries replace the inherited ones of their names; with
  // aQuiet its standard error goes to /dev/null.
  TLineProcess(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnvironment,
               bool aQuiet = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
      return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::vector<char*> argv = ::qv::testing::SpawnPointers(aArgs);
    const std::vector<std::string> env = ::qv::testing::SpawnEnvironment(aEnvironment);
    const std::vector<char*> envp = ::qv::testing::SpawnPointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (aQuiet)
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    fInput = in[1];
    fOutput = out[0];
  }
  ~TLineProcess() {
    CloseInput();
    if (fOutput >= 0)
      ::close(fOutput);
    if (fPid > 0 && !fReaped) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  TLineProcess(const TLineProcess&) = delete;
  TLineProcess& operator=(const TLineProcess&) = delete;

  // The next line of its output, or empty when none came in time.
  std::string ReadLine(std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    std::string line;
    while (fOutput >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{fOutput, POLLIN, 0};
      char c;
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0 || ::read(fOutput, &c, 1) != 1)
        return {};
      if (c == '\n')
        return line;
      line += c;
    }
    return {};
  }
  // The answer to one line.
  std::string Ask(const std::string& aLine) {
    const std::string line = aLine + "\n";
    if (fInput < 0 || ::write(fInput, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return {};
    return ReadLine();
  }
  void Signal(int aSignal) {
    if (fPid > 0 && !fReaped)
      ::kill(fPid, aSignal);
  }
  void CloseInput() {
    if (fInput >= 0)
      ::close(fInput);
    fInput = -1;
  }
  // Exit code, 128 + signal, or -1 when still running after aTimeout; waits
  // on the process's own descriptor, not by polling.
  int Wait(std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
    if (fPid <= 0 || fReaped)
      return fCode;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(aTimeout.count()));
      ::close(pidfd);
      if (ready <= 0)
        return -1;
    }
    int status = 0;
    if (::waitpid(fPid, &status, pidfd >= 0 ? 0 : WNOHANG) != fPid)
      return -1;
    fReaped = true;
    fCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fCode;
  }

private:
  pid_t fPid = -1;
  int fInput = -1, fOutput = -1;
  bool fReaped = false;
  int fCode = -1;
};

} // namespace qv::desktop::testing
