/*
 * Carries out service control calls on top of the registry, the published service states and POSIX
 * processes. OpenSCManager yields a manager handle, and OpenService or CreateService turns that
 * into a service handle. Later calls check the rights stored in the handle and then read the
 * record or state again by name, so nothing is cached between calls. StartService spawns the
 * recorded command line and waits until that process publishes a state; ControlService signals the
 * published process id; StopServiceAndWait combines the signal with WaitForServiceState. The
 * handles hold a name or flag and access bits, no system resource.
 */
#include "platform/service_control.h"

#include "platform/paths.h"
#include "platform/service_state.h"
#include "platform/spawn.h"
#include "platform/sysinfo.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::platform {

// Both handle classes befriend this struct, so the functions below can fill the private fields
// while callers can only read them. A service handle counts as open when its name is not empty, so
// a name must have been checked before it gets here.
struct ScAccess {
  static void Open(ScManagerHandle& h, std::uint32_t access) {
    h.fOpen = true;
    h.fAccess = access;
  }
  static void Open(ScServiceHandle& h, std::string name, std::uint32_t access) {
    h.fName = std::move(name);
    h.fAccess = access;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReadControl = 0x00020000;
// Rights that only look.
constexpr std::uint32_t kQueryRights =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | kReadControl;
// A manager right outside this mask makes OpenSCManager prove write access to the registry first.
constexpr std::uint32_t kManagerQueryRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | kReadControl;

// How long a started process has to publish its first state.
constexpr auto kStartPublishTimeout = std::chrono::seconds(30);
// How long a start waits for a previous instance that reported STOPPED to end.
constexpr auto kPreviousExitTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::uintmax_t kLogRotateBytes = 1u << 20;

std::string ServiceKeyPath(std::string_view name) {
  std::string path(kServicesKey);
  path += '\\';
  path += name;
  return path;
}

// Opens the record; ERROR_SERVICE_DOES_NOT_EXIST unless it is a service
// (a key with a Type value).
LSTATUS OpenRecord(std::string_view name, bool write, RegKey& key) {
  LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), write ? KEY_ALL_ACCESS : KEY_READ, key);
  // A refused write does not tell whether the key exists. The read-only probe lets a caller
  // without write access still learn that the service is missing, instead of being told that
  // access is denied.
  if (rc == ERROR_ACCESS_DENIED && write) {
    RegKey probe;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), KEY_READ, probe) == ERROR_FILE_NOT_FOUND)
      return ERROR_SERVICE_DOES_NOT_EXIST;
    return ERROR_ACCESS_DENIED;
  }
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS)
    return rc;
  RegValue type;
  if (RegQueryValueEx(key, "Type", type) != ERROR_SUCCESS || type.type != REG_DWORD)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  return ERROR_SUCCESS;
}

// The record behind an open handle; a deleted record answers as Windows
// answers for a service marked for deletion.
LSTATUS ReadRecord(const ScServiceHandle& service, ServiceConfig& config) {
  // The handle carries just a name, so the record is looked up afresh on each call. A service
  // deleted and created again under the same name is therefore reached through an old handle too.
  RegKey key;
  LSTATUS rc = OpenRecord(service.Name(), false, key);
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST)
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS)
    return rc;
  // Starting from defaults matters for the numbers: a missing or wrongly typed "Start" leaves
  // SERVICE_AUTO_START. Texts behave differently, since a missing value clears the field: without
  // "ObjectName" the account is empty, not "LocalSystem".
  config = ServiceConfig();
  config.serviceName = service.Name();
  RegValue v;
  auto dword = [&](const char* name, std::uint32_t& out) {
    if (RegQueryValueEx(key, name, v) == ERROR_SUCCESS && v.type == REG_DWORD)
      out = v.AsDword();
  };
  auto text = [&](const char* name, std::string& out) {
    if (RegQueryValueEx(key, name, v) == ERROR_SUCCESS && (v.type == REG_SZ || v.type == REG_EXPAND_SZ))
      out = v.AsString();
    else
      out.clear();
  };
  dword("Type", config.serviceType);
  dword("Start", config.startType);
  dword("ErrorControl", config.errorControl);
  text("ImagePath", config.binaryPathName);
  text("DisplayName", config.displayName);
  text("ObjectName", config.serviceStartName);
  text("Description", config.description);
  return ERROR_SUCCESS;
}

// Translates failures of the start lock and of the spawn for StartService's callers. An errno
// without a case of its own becomes ERROR_PROCESS_ABORTED.
LSTATUS ErrnoToStatus(int err) {
  switch (err) {
  case ENOENT: return ERROR_FILE_NOT_FOUND;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP: return ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EROFS: return ERROR_ACCESS_DENIED;
  case ENOEXEC:
  case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
  case ENOMEM:
  case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
  default: return ERROR_PROCESS_ABORTED;
  }
}

// Serialises starts of one service across processes.
class StartLock {
public:
  // Polls for an exclusive lock on a per-service file, with a limit of 30 + 5 + 5 = 40 seconds.
  // The key must be the normalised name, so that "Foo" and "foo" compete for the same file. The
  // lock lasts as long as the descriptor in fFd stays open.
  LSTATUS Take(const std::string& key) {
    fs::path dir;
    try {
      dir = RuntimeSubDir("services", 0755);
    } catch (const fs::filesystem_error&) {
      return ERROR_ACCESS_DENIED;
    }
    // Only those who may start the service open it: nobody else can hold it.
    fFd.Reset(OpenOwnLockFile(dir / (key + ".start")));
    if (!fFd)
      return ErrnoToStatus(errno);
    // A holder waits at most for one start; give it that and some.
    auto deadline = Clock::now() + kStartPublishTimeout + kPreviousExitTimeout + std::chrono::seconds(5);
    // Non-blocking, because a blocking flock has no time limit. A lock held elsewhere or an
    // interrupting signal leads to another round; other errors end the attempt.
    while (::flock(fFd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return ErrnoToStatus(errno);
      if (Clock::now() >= deadline)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
      std::this_thread::sleep_for(kPollInterval);
    }
    return ERROR_SUCCESS;
  }

private:
  UniqueFd fFd;
};

// Readable once the process has ended; invalid when the kernel has no pidfd.
UniqueFd OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// With a pidfd, a poll with zero timeout answers at once, and the descriptor keeps meaning the
// same process even if its number is reused. Without one, signal 0 tests whether the pid exists;
// EPERM is not taken as an end, because it means a process is there that the caller may not
// signal.
bool ProcessEnded(pid_t pid, const UniqueFd& pidfd) {
  if (pidfd) {
    pollfd p{pidfd.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  if (::kill(pid, 0) != 0 && errno == ESRCH)
    return true;
  // A zombie nobody reaps yet has ended too.
  const std::optional<ProcessStat> stat = ReadProcessStat(pid);
  return !stat || stat->State == 'Z' || stat->State == 'X';
}

// Keeps one older generation: a log above 1 MiB (1 << 20 = 1,048,576 bytes) is renamed to ".1",
// replacing the previous one. A failed rename is ignored and the log just goes on growing.
void RotateLog(const fs::path& log) {
  std::error_code ec;
  // On error file_size returns the largest uintmax_t, which passes the size comparison, so the
  // test of ec is what keeps a missing log from being renamed.
  if (fs::file_size(log, ec) > kLogRotateBytes && !ec) {
    fs::path old = log;
    old += ".1";
    fs::rename(log, old, ec);
  }
}

// Every bit of `right` must be granted. StopServiceAndWait asks for 0x20 | 0x04 = 0x24; a handle
// opened with SERVICE_STOP alone gives 0x20 and is refused.
LSTATUS CheckHandle(const ScServiceHandle& service, std::uint32_t right) {
  if (!service.IsOpen())
    return ERROR_INVALID_HANDLE;
  if ((service.Access() & right) != right)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

} // namespace

// The result serves as a single file name in lock and log paths, which is why separators, control
// characters, "." and ".." are refused. Only ASCII letters are lowered ("MySvc" becomes "mysvc");
// bytes from 0x80 up pass unchanged, so UTF-8 names survive. The limit of 256 counts bytes, not
// characters.
std::string NormalizeServiceName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..")
    return {};
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
      return {};
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Names that differ only in ASCII case share one log. An unacceptable name still yields a path, to
// a file called "invalid".
fs::path ServiceLogPath(std::string_view serviceName) {
  std::string key = NormalizeServiceName(serviceName);
  return CommonAppDataDir() / "service-logs" / (key.empty() ? std::string("invalid") : key + ".log");
}

// A relative machine root is resolved against the caller's current directory here, so the spawned
// process does not have to interpret it from elsewhere.
fs::path ServiceWorkingDir() { return HasMachineRoot() ? fs::absolute(MachineRootDir()) : fs::path("/"); }

LSTATUS OpenSCManager(std::string_view machineName, std::string_view, std::uint32_t access, ScManagerHandle& result) {
  // Cleared first, so that a failed call leaves a closed handle rather than whatever the caller
  // passed in. OpenService and CreateService do the same.
  result = ScManagerHandle();
  if (!machineName.empty())
    return ERROR_INVALID_PARAMETER;
  // Rights beyond querying, such as SC_MANAGER_CREATE_SERVICE, are granted only if the Services
  // key can be opened for writing. The key serves as a test and is not kept, but as a side effect
  // it is created when missing.
  if ((access & ~kManagerQueryRights) != 0) {
    RegKey services;
    LSTATUS rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS, services);
    if (rc != ERROR_SUCCESS)
      return rc == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : rc;
  }
  // Connecting is implied: a request for 0 gives a handle with access 0x0001.
  ScAccess::Open(result, access | SC_MANAGER_CONNECT);
  return ERROR_SUCCESS;
}

LSTATUS OpenService(const ScManagerHandle& manager, std::string_view serviceName, std::uint32_t access,
                    ScServiceHandle& result) {
  result = ScServiceHandle();
  if (!manager.IsOpen())
    return ERROR_INVALID_HANDLE;
  if (NormalizeServiceName(serviceName).empty())
    return ERROR_INVALID_NAME;
  RegKey key;
  // One right outside kQueryRights is enough to open the record for writing, so a caller who lacks
  // registry write access is refused here and not at the first change. SERVICE_QUERY_STATUS alone
  // needs reading; adding SERVICE_START needs writing. The key itself is dropped afterwards.
  LSTATUS rc = OpenRecord(serviceName, (access & ~kQueryRights) != 0, key);
  if (rc != ERROR_SUCCESS)
    return rc;
  ScAccess::Open(result, std::string(serviceName), access);
  return ERROR_SUCCESS;
}

LSTATUS CreateService(const ScManagerHandle& manager, const ServiceConfig& config, std::uint32_t access,
                      ScServiceHandle& result) {
  result = ScServiceHandle();
  if (!manager.IsOpen())
    return ERROR_INVALID_HANDLE;
  if ((manager.Access() & SC_MANAGER_CREATE_SERVICE) == 0)
    return ERROR_ACCESS_DENIED;
  if (NormalizeServiceName(config.serviceName).empty())
    return ERROR_INVALID_NAME;
  // The interactive flag may accompany either type, so it is masked out before comparing: 0x110
  // becomes 0x10 and passes, while 0x30 matches neither type and is refused. Start type and error
  // control are unsigned and begin at 0, so testing the upper bound is enough.
  std::uint32_t kind = config.serviceType & ~SERVICE_INTERACTIVE_PROCESS;
  if ((kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) ||
      config.startType > SERVICE_DISABLED || config.errorControl > SERVICE_ERROR_CRITICAL ||
      config.binaryPathName.empty())
    return ERROR_INVALID_PARAMETER;

  RegKey key;
  RegDisposition disposition{};
  LSTATUS rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceKeyPath(config.serviceName), KEY_ALL_ACCESS, key,
                              &disposition);
  if (rc != ERROR_SUCCESS)
    return rc;
  // An existing key without "Type" is not a service by OpenRecord's rule, so creation carries on
  // inside it and overwrites its values. That lets a creation that stopped halfway be repeated.
  RegValue existing;
  if (disposition == REG_OPENED_EXISTING_KEY && RegQueryValueEx(key, "Type", existing) == ERROR_SUCCESS)
    return ERROR_SERVICE_EXISTS;

  const std::string& display = config.displayName.empty() ? config.serviceName : config.displayName;
  const std::pair<const char*, RegValue> values[] = {
      {"Start", RegValue::Dword(config.startType)},
      {"ErrorControl", RegValue::Dword(config.errorControl)},
      {"ImagePath", RegValue::ExpandString(config.binaryPathName)},
      {"DisplayName", RegValue::String(display)},
      {"ObjectName", RegValue::String(config.serviceStartName.empty() ? "LocalSystem" : config.serviceStartName)},
  };
  for (const auto& [name, value] : values)
    if ((rc = RegSetValueEx(key, name, value)) != ERROR_SUCCESS)
      return rc;
  if (!config.description.empty() &&
      (rc = RegSetValueEx(key, "Description", RegValue::String(config.description))) != ERROR_SUCCESS)
    return rc;
  // Type last: until it is there the key is no service.
  if ((rc = RegSetValueEx(key, "Type", RegValue::Dword(config.serviceType))) != ERROR_SUCCESS)
    return rc;
  ScAccess::Open(result, config.serviceName, access);
  return ERROR_SUCCESS;
}

LSTATUS DeleteService(const ScServiceHandle& service) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_DELETE); rc != ERROR_SUCCESS)
    return rc;
  RegKey services;
  LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS, services);
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS)
    return rc;
  // A key that does not count as a service is left alone. The process of a running service is not
  // signalled, and its published state is not touched.
  RegKey record;
  if (OpenRecord(service.Name(), false, record) != ERROR_SUCCESS)
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  rc = RegDeleteTree(services, service.Name());
  // Another process may have removed the key since the check above; that gets the same answer as a
  // record that was already gone.
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  return rc;
}

LSTATUS QueryServiceConfig(const ScServiceHandle& service, ServiceConfig& config) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_QUERY_CONFIG); rc != ERROR_SUCCESS)
    return rc;
  return ReadRecord(service, config);
}

LSTATUS ChangeServiceDescription(const ScServiceHandle& service, std::string_view description) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_CHANGE_CONFIG); rc != ERROR_SUCCESS)
    return rc;
  RegKey key;
  LSTATUS rc = OpenRecord(service.Name(), true, key);
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST)
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS)
    return rc;
  // An empty description is stored as an empty string here, whereas CreateService writes no value
  // for it.
  return RegSetValueEx(key, "Description", RegValue::String(description));
}

LSTATUS QueryServiceStatusEx(const ScServiceHandle& service, SERVICE_STATUS_PROCESS& status) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_QUERY_STATUS); rc != ERROR_SUCCESS)
    return rc;
  // Consults the published state and not the registry, so a service whose record was deleted while
  // it ran can still be queried through an open handle.
  status = ReadServiceState(service.Name()).status;
  return ERROR_SUCCESS;
}

LSTATUS QueryServiceStatus(const ScServiceHandle& service, SERVICE_STATUS& status) {
  SERVICE_STATUS_PROCESS full;
  LSTATUS rc = QueryServiceStatusEx(service, full);
  // Assigning to the base type copies just the SERVICE_STATUS part, without process id and flags.
  // On failure the caller's status stays as it was.
  if (rc == ERROR_SUCCESS)
    status = full;
  return rc;
}

LSTATUS StartService(const ScServiceHandle& service, const std::vector<std::string>& args) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_START); rc != ERROR_SUCCESS)
    return rc;
  ServiceConfig config;
  if (LSTATUS rc = ReadRecord(service, config); rc != ERROR_SUCCESS)
    return rc;
  if (config.startType == SERVICE_DISABLED)
    return ERROR_SERVICE_DISABLED;
  std::string key = NormalizeServiceName(service.Name());

  // Held until the function returns. Of two simultaneous starts, the second reads the state only
  // after the first has finished, and so finds the service running instead of spawning another
  // process.
  StartLock lock;
  if (LSTATUS rc = lock.Take(key); rc != ERROR_SUCCESS)
    return rc;

  // Set up before the states are read: a watch created after a read could not have noticed a
  // change made in between.
  ServiceStateWatch watch;
  PublishedServiceState current = ReadServiceState(service.Name());
  if (current.live && current.status.dwCurrentState == SERVICE_STOPPED) {
    // It has said goodbye; give it a moment to be gone.
    auto deadline = Clock::now() + kPreviousExitTimeout;
    while (current.live && Clock::now() < deadline) {
      watch.WaitForChange(deadline, current.publisherPid);
      current = ReadServiceState(service.Name());
    }
  }
  // Reached by an instance that is still working, and also by one that reported STOPPED but did
  // not go away within the 5 seconds.
  if (current.live)
    return ERROR_SERVICE_ALREADY_RUNNING;

  SpawnOptions options;
  options.argv = SplitCommandLine(config.binaryPathName);
  // The program must be an absolute path. There is no search through PATH, and a relative one
  // would depend on a working directory.
  if (options.argv.empty() || options.argv[0].empty() || options.argv[0].front() != '/')
    return ERROR_PATH_NOT_FOUND;
  // Call arguments follow the recorded ones: "/opt/demo/svc --run" with args {"x"} runs with
  // "/opt/demo/svc", "--run", "x".
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // The process is given the name as the handle holds it, not the lower-case key.
  options.environment.emplace_back(kServiceNameEnvironment, service.Name());
  options.workingDir = ServiceWorkingDir();
  options.outputFile = ServiceLogPath(service.Name());
  try {
    EnsureDir(options.outputFile.parent_path(), 0755);
  } catch (const fs::filesystem_error&) {
    // Logging is optional for a start. Clearing the path lets the start go on and also skips the
    // rotation below.
    options.outputFile.clear();
  }
  if (!options.outputFile.empty())
    RotateLog(options.outputFile);

  std::error_code ec;
  pid_t pid = SpawnDetached(options, ec);
  if (pid < 0)
    return ErrnoToStatus(ec.value());

  UniqueFd pidfd = OpenPidFd(pid);
  auto deadline = Clock::now() + kStartPublishTimeout;
  // Success means that the spawned pid itself has published, so a state left behind by an earlier
  // instance does not count. Which state it published is not examined; SERVICE_START_PENDING is
  // enough.
  for (;;) {
    if (ReadServiceState(service.Name()).publisherPid == static_cast<std::uint32_t>(pid))
      return ERROR_SUCCESS;
    if (ProcessEnded(pid, pidfd))
      return ReadServiceState(service.Name()).publisherPid == static_cast<std::uint32_t>(pid)
                 ? ERROR_SUCCESS
                 : ERROR_PROCESS_ABORTED;
    if (Clock::now() >= deadline)
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    watch.WaitForChange(deadline, static_cast<std::uint32_t>(pid));
  }
}

LSTATUS ControlService(const ScServiceHandle& service, std::uint32_t control, SERVICE_STATUS& status) {
  // The needed right depends on the control code and is checked before any state is read. Pause,
  // continue and the user-defined codes 128 to 255 are checked too, although an active service
  // then answers them with ERROR_INVALID_SERVICE_CONTROL. For other codes, such as
  // SERVICE_CONTROL_SHUTDOWN, there is no right to check, so the answer depends just on whether
  // the handle is open.
  std::uint32_t right = 0;
  switch (control) {
  case SERVICE_CONTROL_STOP: right = SERVICE_STOP; break;
  case SERVICE_CONTROL_PAUSE:
  case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
  case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
  default:
    if (control >= 128 && control <= 255) {
      right = SERVICE_USER_DEFINED_CONTROL;
      break;
    }
    return service.IsOpen() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
  }
  if (LSTATUS rc = CheckHandle(service, right); rc != ERROR_SUCCESS)
    return rc;

  PublishedServiceState current = ReadServiceState(service.Name());
  // Filled in before the state checks, so callers also get it with the errors that follow.
  // StopServiceAndWait relies on this to tell a pending start from a pending stop.
  status = current.status;
  if (!current.live || current.status.dwCurrentState == SERVICE_STOPPED)
    return ERROR_SERVICE_NOT_ACTIVE;
  if (control == SERVICE_CONTROL_INTERROGATE)
    return ERROR_SUCCESS;
  if (control != SERVICE_CONTROL_STOP)
    return ERROR_INVALID_SERVICE_CONTROL;

  std::uint32_t state = current.status.dwCurrentState;
  // Must come before the test of accepted controls: a starting service that does not accept a stop
  // yet gets the answer StopServiceAndWait retries on, not a final refusal. Process ids 0 and 1
  // are kept away from kill, where 0 would signal the caller's own process group and 1 is the init
  // process.
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || current.status.dwProcessId <= 1)
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if ((current.status.dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0)
    return ERROR_INVALID_SERVICE_CONTROL;
  // ESRCH means the process ended after its state was read.
  if (::kill(static_cast<pid_t>(current.status.dwProcessId), SIGTERM) != 0)
    return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : ERROR_ACCESS_DENIED;
  // The signal is handled asynchronously, so this may still show SERVICE_RUNNING; a caller who
  // needs the end has to wait for SERVICE_STOPPED.
  status = ReadServiceState(service.Name()).status;
  return ERROR_SUCCESS;
}

LSTATUS WaitForServiceState(const ScServiceHandle& service, std::uint32_t state, std::uint32_t timeoutMs,
                            SERVICE_STATUS_PROCESS* last) {
  if (LSTATUS rc = CheckHandle(service, SERVICE_QUERY_STATUS); rc != ERROR_SUCCESS)
    return rc;
  // The infinite value needs its own case: taken as milliseconds, 0xFFFFFFFF would expire after
  // about 49.7 days.
  const auto deadline =
      timeoutMs == kInfiniteServiceWait ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  ServiceStateWatch watch;
  for (;;) {
    const PublishedServiceState now = ReadServiceState(service.Name());
    if (last)
      *last = now.status;
    // Tested before the deadline, so a timeout of 0 still makes one full check. `last` is written
    // in each round and thus also holds the final state seen when time runs out.
    if (now.status.dwCurrentState == state)
      return ERROR_SUCCESS;
    if (Clock::now() >= deadline)
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    watch.WaitForChange(deadline, now.live ? now.publisherPid : 0);
  }
}

LSTATUS StopServiceAndWait(const ScServiceHandle& service, std::uint32_t timeoutMs, SERVICE_STATUS_PROCESS* last) {
  // Both rights are demanded up front, because the wait at the end needs SERVICE_QUERY_STATUS.
  // Otherwise the stop could be sent and the wait then refused.
  if (LSTATUS rc = CheckHandle(service, SERVICE_STOP | SERVICE_QUERY_STATUS); rc != ERROR_SUCCESS)
    return rc;
  auto start = Clock::now();
  // One time budget covers the retries and the final wait: of 15000 ms with 4000 spent, 11000
  // remain. Once it is used up the result is 0, which keeps the unsigned value from wrapping.
  auto left = [&]() -> std::uint32_t {
    if (timeoutMs == kInfiniteServiceWait)
      return kInfiniteServiceWait;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= timeoutMs ? 0 : static_cast<std::uint32_t>(timeoutMs - spent);
  };
  SERVICE_STATUS status;
  ServiceStateWatch watch;
  LSTATUS rc = ControlService(service, SERVICE_CONTROL_STOP, status);
  // A service still starting takes the stop once it runs.
  while (rc == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_START_PENDING) {
    if (left() == 0)
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    const PublishedServiceState now = ReadServiceState(service.Name());
    // If the service has left the pending state since the refusal, waiting for another change
    // could cost time for nothing, so the stop is tried again at once.
    if (now.status.dwCurrentState == SERVICE_START_PENDING)
      watch.WaitForChange(timeoutMs == kInfiniteServiceWait ? Clock::time_point::max()
                                                            : Clock::now() + std::chrono::milliseconds(left()),
                          now.live ? now.publisherPid : 0);
    rc = ControlService(service, SERVICE_CONTROL_STOP, status);
  }
  // Passed on as it is, not turned into success, so the caller can tell a service that was not
  // running from one that was stopped.
  if (rc == ERROR_SERVICE_NOT_ACTIVE) {
    if (last)
      *last = ReadServiceState(service.Name()).status;
    return rc;
  }
  // A stop already under way is no failure: no second signal is sent, and the call joins the wait
  // for its end.
  if (rc != ERROR_SUCCESS && !(rc == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_STOP_PENDING))
    return rc;
  return WaitForServiceState(service, SERVICE_STOPPED, left(), last);
}

// Codes without a case here, such as ERROR_ACCESS_DENIED, get their text from the registry's
// function.
std::string ServiceErrorText(LSTATUS status) {
  switch (status) {
  case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
  case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
  case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
  case ERROR_BAD_EXE_FORMAT: return "The program is not a valid executable.";
  case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
  case ERROR_SERVICE_REQUEST_TIMEOUT:
    return "The service did not respond to the start or control request in a timely fashion.";
  case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
  case ERROR_SERVICE_DISABLED:
    return "The service cannot be started, either because it is disabled or because it has no enabled devices "
           "associated with it.";
  case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
  case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
  case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
  case ERROR_EXCEPTION_IN_SERVICE: return "An exception occurred in the service when handling the control request.";
  case ERROR_SERVICE_SPECIFIC_ERROR: return "The service has returned a service-specific error code.";
  case ERROR_PROCESS_ABORTED: return "The process terminated unexpectedly.";
  case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
  case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
  default: return RegStatusText(status);
  }
}

} // namespace qv::platform
