#pragma once
// A client program started with pipes on its standard input and output:
// lines can be written to it and the lines it prints waited for; closing
// its input ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::testing {

class HostProcess {
public:
  explicit HostProcess(const std::vector<std::string>& aArgs) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : aArgs)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    fInput = in[1];
    fReader = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::lock_guard guard(fLock);
          fLines.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
          fChanged.notify_all();
        }
      }
      ::close(fd);
    });
  }
  ~HostProcess() {
    if (fPid > 0) {
      EXPECT_EQ(Stop(), 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool WriteLine(const std::string& aLine) {
    const std::string text = aLine + "\n";
    return fInput >= 0 && ::write(fInput, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Waits for a line that starts with aPrefix, from the aFrom-th line on;
  // the line, or "" when none came in time.
  std::string WaitForLine(const std::string& aPrefix, std::size_t aFrom = 0,
                          std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    std::unique_lock guard(fLock);
    std::string found;
    fChanged.wait_for(guard, aLimit, [&] {
      for (std::size_t i = aFrom; i < fLines.size(); ++i)
        if (fLines[i].rfind(aPrefix, 0) == 0) {
          found = fLines[i];
          return true;
        }
      return false;
    });
    return found;
  }
  std::size_t LineCount() {
    std::lock_guard guard(fLock);
    return fLines.size();
  }
  // Ends the program by closing its input; its exit code.
  int Stop() {
    if (fPid <= 0)
      return -1;
    if (fInput >= 0)
      ::close(std::exchange(fInput, -1));
    int status = 0;
    ::waitpid(std::exchange(fPid, -1), &status, 0);
    if (fReader.joinable())
      fReader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

private:
  pid_t fPid = -1;
  int fInput = -1;
  std::thread fReader;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fLines;
};

} // namespace qv::testing
