#include "testing/child_process.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::testing {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  fPid = ::fork();
  if (fPid < 0)
    throw std::runtime_error("ChildProcess: fork failed");
  if (fPid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (!fReaped && fPid > 0) {
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
  }
}

void ChildProcess::Kill(int signal) {
  if (!fReaped)
    ::kill(fPid, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(fPid, &status, WNOHANG);
    if (r == fPid) {
      fReaped = true;
      if (WIFEXITED(status))
        return WEXITSTATUS(status);
      if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ReadySignal::ReadySignal() {
  if (::pipe(fFds) != 0)
    throw std::runtime_error("ReadySignal: pipe failed");
}

ReadySignal::~ReadySignal() {
  for (int fd : fFds)
    if (fd >= 0)
      ::close(fd);
}

void ReadySignal::Signal() {
  char c = 1;
  [[maybe_unused]] auto n = ::write(fFds[1], &c, 1);
}

bool ReadySignal::WaitFor(std::chrono::milliseconds timeout) {
  pollfd p{fFds[0], POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
    return false;
  char c = 0;
  return ::read(fFds[0], &c, 1) == 1;
}

} // namespace qv::testing
