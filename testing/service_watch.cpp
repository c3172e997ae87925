/*
 * Takes a starting picture of logs and folders, gathers process ids, and later compares what the
 * processes left with that picture. The constructor needs a machine root in force, because
 * ScratchDir makes its folder there. Recorded then fixes where the new part of a log begins, and
 * Started adds a process to the list. ExpectCleanEnd waits for the listed processes first and
 * reads logs and folders after that, so that output written during shutdown is checked too.
 * ThreadWakeUps shares no state with the class and reads /proc.
 */
#include "testing/service_watch.h"

#include "platform/service_control.h"
#include "platform/service_state.h"
#include "testing/temp_root.h"

#include <cerrno>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::testing {

namespace {

// The names of the files (not folders) in a folder.
std::set<std::string> Files(const fs::path& aDir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(aDir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory(ec))
      names.insert(it->path().filename().string());
  return names;
}

std::uintmax_t SizeOf(const fs::path& aFile) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(aFile, ec);
  // A log that does not exist yet counts as empty, so ExpectCleanEnd later checks it from its
  // first byte.
  return ec ? 0 : size;
}

// Exit code of a child that ends within the time-out; -1 otherwise,
// 128 + signal when it was killed.
int WaitChild(pid_t aPid, std::chrono::milliseconds aTimeout) {
  // The descriptor turns readable when the process ends, which lets poll bound the wait; a plain
  // waitpid would block for as long as the process runs.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, aPid, 0));
  if (pidfd < 0)
    return -1;
  pollfd p{pidfd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, static_cast<int>(aTimeout.count()))) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
  if (n != 1)
    return -1;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(aPid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != aPid)
    return -1;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool LooksLikeAnError(std::string aLine) {
  for (char& c : aLine)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* word : {"error", "fail", "sanitizer", "state != finalized", "terminate", "abort", "exception"})
    if (aLine.find(word) != std::string::npos)
      return true;
  return false;
}

} // namespace

ServiceWatch::ServiceWatch() : fOldCwd(fs::current_path()), fCwd(ScratchDir("cwd")) {
  fs::current_path(fCwd);
  int previous = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &previous);
  fWasSubreaper = previous != 0;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  fServiceCwdBefore = Files(platform::ServiceWorkingDir());
  fCwdBefore = Files(fCwd);
}

ServiceWatch::~ServiceWatch() {
  if (!fWasSubreaper)
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  std::error_code ec;
  fs::current_path(fOldCwd, ec);
}

void ServiceWatch::Recorded(std::string_view aServiceName) {
  // emplace keeps the first offset, so a second call for the same service does not skip lines
  // written since.
  fLogOffset.emplace(std::string(aServiceName), SizeOf(platform::ServiceLogPath(aServiceName)));
}

void ServiceWatch::Started(std::string_view aServiceName) {
  const platform::PublishedServiceState state = platform::ReadServiceState(aServiceName);
  const pid_t pid = static_cast<pid_t>(state.publisherPid);
  ASSERT_GT(pid, 0) << aServiceName << " published no process";
  // A process listed twice would be waited for twice, and the second wait, finding it already
  // reaped, would yield -1.
  for (const Process& p : fProcesses)
    if (p.pid == pid)
      return;
  fProcesses.push_back({std::string(aServiceName), pid});
}

pid_t ServiceWatch::Pid(std::string_view aServiceName) const {
  // Newest first, so a restarted service gives its latest process.
  for (auto it = fProcesses.rbegin(); it != fProcesses.rend(); ++it)
    if (it->service == aServiceName)
      return it->pid;
  return 0;
}

void ServiceWatch::ExpectCleanEnd(std::chrono::milliseconds aTimeout) {
  for (const Process& p : fProcesses) {
    const auto expected = fExpectedCode.find(p.service);
    EXPECT_EQ(WaitChild(p.pid, aTimeout), expected == fExpectedCode.end() ? 0 : expected->second)
        << p.service << " (pid " << p.pid << ") exit code";
  }
  // The system may reuse the id of a reaped process, so a later call must wait only for processes
  // taken since.
  fProcesses.clear();
  for (const auto& [service, offset] : fLogOffset) {
    std::ifstream in(platform::ServiceLogPath(service), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);)
      EXPECT_TRUE(fAllowed.count(line) || !LooksLikeAnError(line)) << service << " log: " << line;
  }
  // Only names of files count here: a changed file or a new folder passes.
  for (const auto& [dir, before] :
       {std::pair{platform::ServiceWorkingDir(), fServiceCwdBefore}, std::pair{fCwd, fCwdBefore}})
    for (const std::string& name : Files(dir))
      EXPECT_TRUE(before.count(name)) << "new file in " << dir << ": " << name;
}

std::map<pid_t, long> ThreadWakeUps(pid_t aPid) {
  std::map<pid_t, long> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(aPid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream status(it->path() / "status");
    // The prefix test passes over nonvoluntary_ctxt_switches; 24 is the length of the matched
    // label, and stol skips the blank after it.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        out[static_cast<pid_t>(std::stol(it->path().filename().string()))] = std::stol(line.substr(24));
  }
  return out;
}

} // namespace qv::testing
