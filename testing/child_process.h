#pragma once
#include <chrono>
#include <functional>
#include <sys/types.h>

#include <gtest/gtest.h>
#include <unistd.h>

// Runs `body` (an expression giving the exit code) in a fresh process - this
// test program started again, running only the current test up to this
// statement, in the same machine root - and expects `code`. For work that
// must not inherit the threads and singletons that earlier tests left in
// this process (a forked child would: their threads do not exist there).
#define QV_EXPECT_FRESH_PROCESS_EXIT(body, code)                                           \
  do {                                                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                        \
    EXPECT_EXIT(::_exit(body), ::testing::ExitedWithCode(code), "");                       \
  } while (0)

namespace qv::testing {

// A forked child running a function; the exit code is the function's result.
// The destructor kills a child that is still running, so a failing test leaves
// no stray processes behind.
class ChildProcess {
public:
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return fPid; }
  void Kill(int signal);
  // Exit code, 128 + signal when killed, -1 on time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  pid_t fPid = -1;
  bool fReaped = false;
};

// A pipe for "I am ready" handshakes between a parent and its child.
class ReadySignal {
public:
  ReadySignal();
  ~ReadySignal();
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;

  void Signal();                                     // in the child
  bool WaitFor(std::chrono::milliseconds timeout);   // in the parent

private:
  int fFds[2] = {-1, -1};
};

} // namespace qv::testing
