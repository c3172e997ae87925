#include "platform/service_state.h"

#include "platform/paths.h"
#include "platform/sysinfo.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

// A query holds a shared lock for a moment; a starting instance retries
// this long before it concludes that another instance is alive.
constexpr auto kAcquireGrace = std::chrono::milliseconds(2000);

fs::path LockFile(const fs::path& dir, const std::string& key) { return dir / (key + ".lock"); }
fs::path StateFile(const fs::path& dir, const std::string& key) { return dir / (key + ".state"); }

bool ParseU32(std::string_view text, std::uint32_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

struct ParsedState {
  SERVICE_STATUS_PROCESS status;
  std::string message;
  std::uint64_t started = 0;  // the publisher's start time
  std::string boot;
};

bool ParseState(const fs::path& file, ParsedState& parsed) {
  std::ifstream in(file);
  if (!in)
    return false;
  SERVICE_STATUS_PROCESS& st = parsed.status;
  bool haveState = false;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string_view key(line.data(), eq);
    std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
    if (key == "message") {
      parsed.message.assign(value);
      continue;
    }
    if (key == "boot") {
      parsed.boot.assign(value);
      continue;
    }
    if (key == "started") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed.started);
      if (ec != std::errc() || p != value.data() + value.size())
        return false;
      continue;
    }
    std::uint32_t v = 0;
    if (!ParseU32(value, v))
      return false;
    if (key == "state") {
      st.dwCurrentState = v;
      haveState = v >= SERVICE_STOPPED && v <= SERVICE_PAUSED;
    } else if (key == "pid") st.dwProcessId = v;
    else if (key == "type") st.dwServiceType = v;
    else if (key == "accepted") st.dwControlsAccepted = v;
    else if (key == "win32") st.dwWin32ExitCode = v;
    else if (key == "specific") st.dwServiceSpecificExitCode = v;
    else if (key == "checkpoint") st.dwCheckPoint = v;
    else if (key == "waithint") st.dwWaitHint = v;
  }
  return haveState;
}

enum class LockState { Held, Free, Unreadable };

// Whether some process holds the exclusive lock on the file. Only the
// service's user can open it (0600): nobody else can hold it to keep the
// service from starting, or to make it look alive.
LockState ReadLock(const fs::path& lockFile) {
  UniqueFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return errno == EACCES || errno == EPERM ? LockState::Unreadable : LockState::Free;
  for (;;) {
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
      ::flock(fd.Get(), LOCK_UN);
      return LockState::Free;
    }
    if (errno != EINTR)
      return errno == EWOULDBLOCK ? LockState::Held : LockState::Free;
  }
}

// For a reader who may not open the lock: the process that published the
// state still runs (the same process: same start time, same boot).
bool PublisherAlive(const SERVICE_STATUS_PROCESS& st, std::uint64_t started, const std::string& boot) {
  if (st.dwProcessId == 0 || boot.empty() || boot != BootId())
    return false;
  const std::optional<ProcessStat> stat = ReadProcessStat(static_cast<int>(st.dwProcessId));
  return stat && stat->StartTime == started && stat->State != 'Z' && stat->State != 'X';
}

} // namespace

fs::path ServiceStateDir() { return RuntimeDir() / "services"; }

bool ReplaceServiceFile(const fs::path& target, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  // Unique per process and call: two threads of one service may write the
  // same file at once.
  fs::path temp = target;
  temp += "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd)
    return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  fd.Reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

PublishedServiceState ReadServiceState(std::string_view serviceName) {
  PublishedServiceState out;
  std::string key = NormalizeServiceName(serviceName);
  if (key.empty())
    return out;
  fs::path dir = ServiceStateDir();
  const LockState lock = ReadLock(LockFile(dir, key));
  ParsedState parsed;
  bool haveState = ParseState(StateFile(dir, key), parsed);
  SERVICE_STATUS_PROCESS& st = parsed.status;
  if (haveState)
    out.publisherPid = st.dwProcessId;
  out.live = lock == LockState::Held ||
             (lock == LockState::Unreadable && haveState && PublisherAlive(st, parsed.started, parsed.boot));
  if (out.live) {
    if (haveState) {
      out.status = st;
      out.message = std::move(parsed.message);
      // A service that said it stopped has no process any more, even while
      // that process is still on its way out.
      if (st.dwCurrentState == SERVICE_STOPPED)
        out.status.dwProcessId = 0;
    } else {
      // Locked but nothing said yet: the process is just starting.
      out.status.dwCurrentState = SERVICE_START_PENDING;
    }
    return out;
  }
  if (haveState && st.dwCurrentState == SERVICE_STOPPED) {
    out.status = st;
    out.message = std::move(parsed.message);
  } else if (haveState) {
    // It ended without saying so.
    out.status.dwServiceType = st.dwServiceType;
    out.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  }
  out.status.dwCurrentState = SERVICE_STOPPED;
  out.status.dwProcessId = 0;
  out.status.dwControlsAccepted = 0;
  out.status.dwCheckPoint = 0;
  out.status.dwWaitHint = 0;
  return out;
}

bool ServiceStatePublisher::Acquire(std::string_view serviceName, LSTATUS& status, std::error_code& ec) {
  Release();
  status = ERROR_SUCCESS;
  ec.clear();
  std::string key = NormalizeServiceName(serviceName);
  if (key.empty()) {
    status = ERROR_INVALID_NAME;
    return false;
  }
  try {
    fDir = RuntimeSubDir("services", 0755);
  } catch (const fs::filesystem_error& e) {
    ec = e.code();
    status = ERROR_ACCESS_DENIED;
    return false;
  }
  UniqueFd fd(OpenOwnLockFile(LockFile(fDir, key)));
  if (!fd) {
    ec.assign(errno, std::generic_category());
    status = ERROR_ACCESS_DENIED;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kAcquireGrace;
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ec.assign(errno, std::generic_category());
      status = ERROR_ACCESS_DENIED;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      status = ERROR_SERVICE_ALREADY_RUNNING;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fName = key;
  fLock = std::move(fd);
  const std::optional<ProcessStat> self = ReadProcessStat(static_cast<int>(::getpid()));
  fStarted = self ? self->StartTime : 0;
  fBoot = BootId();
  return true;
}

bool ServiceStatePublisher::Publish(SERVICE_STATUS_PROCESS st, std::string_view message) {
  if (!fLock)
    return false;
  st.dwProcessId = static_cast<std::uint32_t>(::getpid());
  std::ostringstream text;
  text << "state=" << st.dwCurrentState << "\npid=" << st.dwProcessId << "\ntype=" << st.dwServiceType
       << "\naccepted=" << st.dwControlsAccepted << "\nwin32=" << st.dwWin32ExitCode
       << "\nspecific=" << st.dwServiceSpecificExitCode << "\ncheckpoint=" << st.dwCheckPoint
       << "\nwaithint=" << st.dwWaitHint << "\nstarted=" << fStarted << "\nboot=" << fBoot << "\nmessage=";
  for (char c : message)
    text << ((c == '\n' || c == '\r') ? ' ' : c);
  text << '\n';
  return ReplaceServiceFile(StateFile(fDir, fName), text.str());
}

void ServiceStatePublisher::Release() {
  fLock.Reset();
  fName.clear();
}

ServiceStateWatch::ServiceStateWatch() {
  fNotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fNotify)
    return;
  fs::path dir = ServiceStateDir();
  try {
    // A waiter may come before any service made the folder.
    dir = RuntimeSubDir("services", 0755);
  } catch (const fs::filesystem_error&) {
    // Not ours to make: watch it if it is there.
  }
  if (::inotify_add_watch(fNotify.Get(), dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0)
    fNotify.Reset();
}

void ServiceStateWatch::WaitForChange(std::chrono::steady_clock::time_point aDeadline, std::uint32_t aPid) {
  using namespace std::chrono;
  milliseconds left = duration_cast<milliseconds>(aDeadline - steady_clock::now()) + milliseconds(1);
  if (left <= milliseconds(0))
    return;
  // Without a way to hear of every change, look again soon.
  if (!fNotify || aPid == 0)
    left = std::min(left, fNotify ? milliseconds(1000) : milliseconds(20));
  UniqueFd process;
  if (aPid != 0) {
    process.Reset(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(aPid), 0)));
    if (!process && errno == ESRCH)
      return;  // ended already
  }
  pollfd fds[2] = {{fNotify.Get(), POLLIN, 0}, {process.Get(), POLLIN, 0}};
  while (::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), 1 << 30))) < 0 && errno == EINTR) {
    left = duration_cast<milliseconds>(aDeadline - steady_clock::now()) + milliseconds(1);
    if (left <= milliseconds(0))
      return;
  }
  // Whatever was heard is taken: the caller reads the state again.
  alignas(inotify_event) char buffer[4096];
  while (fNotify && ::read(fNotify.Get(), buffer, sizeof buffer) > 0) {
  }
}

} // namespace qv::platform
