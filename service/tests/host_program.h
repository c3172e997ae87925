#pragma once
// A program run by a test with pipes on its standard input and output: lines
// can be written to it, its output lines are collected as they come and can
// be waited for, and closing its input ends it.
#include "testing/spawn_vectors.h"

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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::testing {

class HostProgram {
public:
  // aArgs[0] is the program's path. Each "NAME=value" of aEnvironment takes
  // the place of the inherited variable of that name.
  explicit HostProgram(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnvironment = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
      return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<char*> argv = ::qv::testing::SpawnPointers(aArgs);
    const std::vector<std::string> env = ::qv::testing::SpawnEnvironment(aEnvironment);
    const std::vector<char*> envp = ::qv::testing::SpawnPointers(env);
    if (::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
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
      std::lock_guard guard(fLock);
      fEnded = true;
      fChanged.notify_all();
    });
  }
  ~HostProgram() {
    if (fPid > 0)
      EXPECT_EQ(Stop(), 0);
    else {
      if (fInput >= 0)
        ::close(std::exchange(fInput, -1));
      if (fReader.joinable())
        fReader.join();
    }
  }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  bool WriteLine(const std::string& aLine) {
    const std::string text = aLine + "\n";
    return fInput >= 0 && ::write(fInput, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Waits until aCount lines read aLine; false when the time ran out or the
  // program's output ended first.
  bool WaitForLine(const std::string& aLine, int aCount = 1, std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    std::unique_lock guard(fLock);
    const auto reached = [&] { return std::count(fLines.begin(), fLines.end(), aLine) >= aCount; };
    fChanged.wait_for(guard, aLimit, [&] { return fEnded || reached(); });
    return reached();
  }
  // Waits until a line starts with aPrefix.
  bool WaitForPrefix(const std::string& aPrefix, std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    return !WaitForPrefixFrom(aPrefix, 0, aLimit).empty();
  }
  // Waits for a line that starts with aPrefix, from the aFrom-th line on;
  // the line, or "" when none came in time.
  std::string WaitForPrefixFrom(const std::string& aPrefix, std::size_t aFrom,
                                std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    std::unique_lock guard(fLock);
    std::string found;
    fChanged.wait_for(guard, aLimit, [&] {
      for (std::size_t i = aFrom; i < fLines.size(); ++i)
        if (fLines[i].rfind(aPrefix, 0) == 0) {
          found = fLines[i];
          return true;
        }
      return fEnded;
    });
    return found;
  }
  // The lines so far.
  std::vector<std::string> Lines() {
    std::lock_guard guard(fLock);
    return fLines;
  }
  std::size_t LineCount() {
    std::lock_guard guard(fLock);
    return fLines.size();
  }
  // How many lines read aLine.
  int Count(const std::string& aLine) {
    std::lock_guard guard(fLock);
    return static_cast<int>(std::count(fLines.begin(), fLines.end(), aLine));
  }
  // Whether the program's output has ended.
  bool Ended() {
    std::lock_guard guard(fLock);
    return fEnded;
  }
  // Ends the program by closing its input and waits for its end: its exit
  // code (128 + the signal's number when a signal ended it).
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
  bool fEnded = false;
};

} // namespace qv::testing
