#pragma once
// A program run by a test with pipes on its standard input and output: its
// output lines are collected as they come, and closing its input ends it.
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
#include <utility>
#include <vector>

extern char** environ;

namespace qv::testing {

using namespace std::chrono_literals;

// The host program, started with pipes on its standard input and output;
// closing its input ends it.
class HostProgram {
public:
  explicit HostProgram(const std::vector<std::string>& aArgs) {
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
  ~HostProgram() {
    if (fPid > 0) {
      EXPECT_EQ(Stop(), 0);
    }
  }

  // Waits until aCount lines read aLine.
  bool WaitForLine(const std::string& aLine, int aCount = 1, std::chrono::seconds aLimit = 60s) {
    std::unique_lock guard(fLock);
    return fChanged.wait_for(guard, aLimit, [&] { return std::count(fLines.begin(), fLines.end(), aLine) >= aCount; });
  }
  // Waits until a line starts with aPrefix.
  bool WaitForPrefix(const std::string& aPrefix, std::chrono::seconds aLimit = 60s) {
    std::unique_lock guard(fLock);
    return fChanged.wait_for(guard, aLimit, [&] {
      return std::any_of(fLines.begin(), fLines.end(), [&](const std::string& l) { return l.rfind(aPrefix, 0) == 0; });
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(fLock);
    return fLines;
  }
  int Count(const std::string& aLine) {
    std::lock_guard guard(fLock);
    return static_cast<int>(std::count(fLines.begin(), fLines.end(), aLine));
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
