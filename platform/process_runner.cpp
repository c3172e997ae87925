/*
 * Starts a program from an open descriptor, waits for it up to a limit, and makes sealed in-memory
 * copies that can serve as such a descriptor. RunHidden forks; the child goes through ExecChild,
 * which reports a failed setup step over a pipe that a successful exec closes. The parent then
 * alternates between Reaped and a bounded poll until the child ends, the limit passes or a cancel
 * arrives. PrivateProgramCopy opens a path and leaves the rest to PrivateProgramCopyOf, while
 * IsProgramRunning stands apart and reads /proc.
 */
#include "platform/process_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::platform {

namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

// The exit code of a waited-for status.
int ExitCode(int aStatus) {
  // An exit with 3 gives 3; death by SIGKILL (signal 9) gives 128 + 9 = 137.
  if (WIFEXITED(aStatus))
    return WEXITSTATUS(aStatus);
  if (WIFSIGNALED(aStatus))
    return 128 + WTERMSIG(aStatus);
  return -1;
}

// Reaps the child if it ended; true with aCode set then.
bool Reaped(pid_t aPid, int& aCode) {
  int status = 0;
  const pid_t r = ::waitpid(aPid, &status, WNOHANG);
  if (r == aPid) {
    aCode = ExitCode(status);
    return true;
  }
  return false;
}

// In the child: async-signal-safe calls only.
[[noreturn]] void ExecChild(int aProgram, int aNull, int aReport, const char* aDir, char* const* aArgv) {
  // The report pipe may move to another number below; fail holds this variable by reference and so
  // writes to the current one.
  int report = aReport;
  auto fail = [&report]() {
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // The group takes the child's pid as its id, so that RunHidden can kill the program together
  // with its descendants in the group.
  if (::setpgid(0, 0) != 0)
    fail();
  // The signal mask and ignored signals survive an exec, so both are reset here. The loop may fail
  // for SIGKILL and SIGSTOP, which cannot be changed.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &deflt, nullptr);
  if (::dup2(aNull, 0) < 0 || ::dup2(aNull, 1) < 0 || ::dup2(aNull, 2) < 0)
    fail();
  // The program at 3 (inherited: a script's interpreter opens it as
  // /dev/fd/3), the report pipe at 4 (closed by the exec), nothing else.
  if (report == 3 && (report = ::fcntl(3, F_DUPFD_CLOEXEC, 5)) < 0)
    fail();
  // dup2 gives a descriptor without close-on-exec, but does nothing when source and target are the
  // same, so a program already at 3 has its flag cleared by hand.
  if (aProgram != 3) {
    if (::dup2(aProgram, 3) < 0)
      fail();
  } else if (::fcntl(3, F_SETFD, 0) != 0) {
    fail();
  }
  if (report != 4) {
    if (::dup3(report, 4, O_CLOEXEC) < 0)
      fail();
    report = 4;
  }
  // Where the kernel refuses close_range, descriptors 5 to 4095 are closed one by one.
  if (::syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
    for (int fd = 5; fd < 4096; ++fd)
      ::close(fd);
  if (::chdir(aDir) != 0)
    fail();
  ::syscall(SYS_execveat, 3, "", aArgv, environ, AT_EMPTY_PATH);
  fail();
  ::_exit(127);
}

} // namespace

int RunHidden(int aProgram, const HiddenRunOptions& aOptions, std::error_code& aError) {
  aError.clear();
  if (aProgram < 0 || aOptions.argv.empty()) {
    aError = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : aOptions.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2];
  if (!null || ::pipe2(report, O_CLOEXEC) != 0) {
    aError = LastError();
    return -1;
  }
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    aError = LastError();
    return -1;
  }
  if (pid == 0)
    ExecChild(aProgram, null.Get(), reportWrite.Get(), aOptions.workingDir.c_str(), argv.data());
  ::setpgid(pid, pid);  // either side may come first
  // The parent must drop its own write end; otherwise the read below would not see the end of the
  // pipe after a successful exec.
  reportWrite.Reset();
  int childErrno = 0;
  ssize_t got;
  do
    got = ::read(reportRead.Get(), &childErrno, sizeof childErrno);
  while (got < 0 && errno == EINTR);
  // A whole errno means that the child gave up before the program started, so it is reaped here.
  // End of file (0 bytes) means that the exec went through.
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    aError = {childErrno, std::system_category()};
    return -1;
  }

  // Wakes at the child's end (pidfd) or a cancel, at most every poll interval.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aOptions.timeoutMs);
  int code = -1;
  for (;;) {
    // Checked before the deadline, so a program that ended just at the limit still yields its own
    // exit code.
    if (Reaped(pid, code))
      return code;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      break;
    // poll skips negative descriptors, so a cancelFd of -1 simply means no cancel.
    pollfd fds[2] = {{pidfd.Get(), POLLIN, 0}, {aOptions.cancelFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and a busy loop; the added 1
    // prevents that. With 250 ms left and pollMs 100, the wait is 100.
    const int wait = static_cast<int>(std::min<long long>(left + 1, aOptions.pollMs));
    const int ready = ::poll(fds, 2, wait);
    if (ready > 0 && (fds[1].revents & POLLIN))
      break;
  }
  ::kill(-pid, SIGKILL);
  // Reaps the killed child so that no zombie stays behind.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return kStillActive;
}

UniqueFd PrivateProgramCopy(const std::string& aPath, std::string& aBytes, std::error_code& aError,
                            std::uint64_t aMaxSize) {
  aError.clear();
  aBytes.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file type is checked
  // afterwards, on the open descriptor.
  UniqueFd file(::open(aPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    aError = LastError();
    return {};
  }
  return PrivateProgramCopyOf(file.Get(), aBytes, aError, aMaxSize);
}

UniqueFd PrivateProgramCopyOf(int aFile, std::string& aBytes, std::error_code& aError, std::uint64_t aMaxSize) {
  aError.clear();
  aBytes.clear();
  struct stat st {};
  if (::fstat(aFile, &st) != 0) {
    aError = LastError();
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    aError = std::make_error_code(std::errc::permission_denied);
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > aMaxSize) {
    aError = std::make_error_code(std::errc::file_too_large);
    return {};
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(aFile, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      aError = LastError();
      return {};
    }
    if (n == 0)
      break;
    aBytes.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is checked again on the bytes actually read.
    if (aBytes.size() > aMaxSize) {
      aError = std::make_error_code(std::errc::file_too_large);
      return {};
    }
  }
  // Sealing must be allowed at creation, or F_ADD_SEALS below fails. The copy is written from
  // aBytes, so what a caller checks there is what the descriptor holds.
  UniqueFd copy(::memfd_create("qv-program", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) {
    aError = LastError();
    return {};
  }
  for (std::size_t done = 0; done < aBytes.size();) {
    const ssize_t n = ::write(copy.Get(), aBytes.data() + done, aBytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      aError = LastError();
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fcntl(copy.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    aError = LastError();
    return {};
  }
  return copy;
}

bool IsProgramRunning(std::string_view aFileName) {
  if (aFileName.empty())
    return false;
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (!std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    char target[4096];
    const std::string link = std::string("/proc/") + name + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    std::string_view path(target, static_cast<std::size_t>(n));
    // Linux appends this to the link target once the executable is unlinked: "/opt/setup
    // (deleted)" still counts as "setup".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
      path.remove_suffix(kDeleted.size());
    const std::string_view base = path.substr(path.rfind('/') + 1);
    if (base.size() == aFileName.size() && ::strncasecmp(base.data(), aFileName.data(), base.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

} // namespace qv::platform
