#pragma once
#include <chrono>
#include <functional>
#include <sys/types.h>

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
