#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::testing {

std::string RunProgram(const std::vector<std::string>& aArgs, int* aExitCode) {
  // The child of a threaded test process may not allocate (another thread
  // may have held the allocator's lock at the fork): the argument vector is
  // made first. The pipe is closed on exec, so programs other threads start
  // meanwhile do not hold its write end open.
  std::vector<char*> argv;
  for (const auto& a : aArgs)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (aArgs.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (aExitCode)
    *aExitCode = code;
  else
    EXPECT_EQ(code, 0) << aArgs[0];
  return out;
}

} // namespace qv::testing
