#pragma once
// What a test checks about the service programs it starts through the
// service control stand-in: each process ends with the expected exit code,
// writes no error to its log, and leaves no new file in the services'
// working folder (the machine root of the test, which stands for "/") or in
// the test's working folder. While a watch lives, the
// test program works in a folder of its own (so that a stray file shows) and
// is a child subreaper, so that the detached service processes become its
// children and their exit codes can be read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv::testing {

class ServiceWatch {
public:
  ServiceWatch();
  ~ServiceWatch();
  ServiceWatch(const ServiceWatch&) = delete;
  ServiceWatch& operator=(const ServiceWatch&) = delete;

  // Before the first start of a service: what its log held already.
  void Recorded(std::string_view aServiceName);
  // After a start: takes the process that published the service's state.
  void Started(std::string_view aServiceName);
  pid_t Pid(std::string_view aServiceName) const;

  // Waits (bounded) for every process taken so far to end, then checks
  // their exit codes (0 unless set with ExpectExit), their logs (no error
  // line unless allowed with AllowLogLine) and the two folders.
  void ExpectCleanEnd(std::chrono::milliseconds aTimeout = std::chrono::seconds(60));
  void ExpectExit(std::string_view aServiceName, int aCode) { fExpectedCode[std::string(aServiceName)] = aCode; }
  void AllowLogLine(std::string aLine) { fAllowed.insert(std::move(aLine)); }

private:
  struct Process {
    std::string service;
    pid_t pid;
  };

  std::set<std::string> fServiceCwdBefore;
  std::set<std::string> fCwdBefore;
  std::filesystem::path fOldCwd;
  std::filesystem::path fCwd;
  std::map<std::string, std::uintmax_t> fLogOffset;
  std::map<std::string, int> fExpectedCode;
  std::set<std::string> fAllowed;
  std::vector<Process> fProcesses;
  bool fWasSubreaper = false;
};

// The voluntary context switches of every thread of a process, by thread id:
// a thread that waits on events makes none while nothing happens.
std::map<pid_t, long> ThreadWakeUps(pid_t aPid);

} // namespace qv::testing
