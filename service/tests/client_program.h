/*
 * Spawns a child process and talks to it through two pipes. A reader thread splits the output into
 * lines under a mutex and signals each one, so WaitForLine and Lines can be used while the child
 * runs. Stop closes the input, collects the exit status and joins the reader; the destructor does
 * so if the test has not.
 */
#pragma once
// A client program run by a test: started with pipes on its standard input
// and output, each printed line kept; closing its input ends it.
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

class ClientProgram {
public:
  explicit ClientProgram(const std::vector<std::string>& aArgs) {
    int in[2], out[2];
    // Without close-on-exec the child would inherit the write end of its own input and never see
    // it end. The dup2 copies at 0 and 1 do not carry the flag.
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
      // Holds a partial line between reads: "ab" followed by "c\n" gives the one line "abc".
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
  ~ClientProgram() {
    // A program still running here must exit with 0; a test expecting another code calls Stop
    // itself.
    if (fPid > 0)
      EXPECT_EQ(Stop(), 0);
    else if (fReader.joinable())
      fReader.join();
  }
  ClientProgram(const ClientProgram&) = delete;
  ClientProgram& operator=(const ClientProgram&) = delete;

  // Waits until a line reads aLine; false when the time ran out or the
  // program ended first.
  bool WaitForLine(const std::string& aLine, std::chrono::seconds aLimit = std::chrono::seconds(60)) {
    std::unique_lock guard(fLock);
    // The end of output also wakes the wait, hence the second search. Lines printed before the
    // call count too.
    return fChanged.wait_for(guard, aLimit, [&] {
      return fEnded || std::find(fLines.begin(), fLines.end(), aLine) != fLines.end();
    }) && std::find(fLines.begin(), fLines.end(), aLine) != fLines.end();
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(fLock);
    return fLines;
  }
  // Closes its input and waits for its end: its exit code.
  int Stop() {
    if (fPid <= 0)
      return -1;
    if (fInput >= 0)
      ::close(std::exchange(fInput, -1));
    // The reader keeps draining the pipe meanwhile, so a child with much output cannot block on
    // it. Joining afterwards makes Lines complete. Death by signal 9 is returned as 137.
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
