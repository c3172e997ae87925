/*
 * Runs test code in forked children and passes readiness over a pipe. A child runs its body inside
 * the constructor and leaves by _exit, so only the parent gets a finished object. fReaped marks
 * that the exit status was collected; the pid may then belong to another process, so Kill and the
 * destructor leave it alone and Wait gives -1.
 */
#include "testing/child_process.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::testing {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
  // but getppid already differs.
  const pid_t parent = ::getpid();
  fPid = ::fork();
  if (fPid < 0)
    throw std::runtime_error("ChildProcess: fork failed");
  if (fPid == 0) {
    // A test program that dies (a failed check that aborts, a sanitizer
    // report) takes its children with it: none is left waiting for ever.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
      ::_exit(125);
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
  if (fReaped)
    return -1;
  // Readable once the child has ended.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    // fReaped stays false on a time-out, so Wait can be called again.
    if (n == 0)
      return -1;
  } else {
    // No pidfd (an old kernel): look now and then.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the ended child for the waitpid below; si_pid stays 0 while it runs.
      if (::waitid(P_PID, static_cast<id_t>(fPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
        break;
      if (std::chrono::steady_clock::now() >= deadline)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != fPid)
    return -1;
  fReaped = true;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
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
  // Takes one byte, so each Signal satisfies one WaitFor.
  return ::read(fFds[0], &c, 1) == 1;
}

} // namespace qv::testing
