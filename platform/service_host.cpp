/*
 * Runs one program either as a tool that records or removes its service, or as the service itself.
 * Run sorts the arguments and picks one of these paths. For a service, the main thread holds the
 * publisher and sits in poll, turning signals into controls, while a worker thread calls the
 * handlers and publishes the states that follow. The two threads meet in the control queue,
 * through which signals and RequestStop both pass, and in an event the worker sets when it is
 * finished. The publisher must be acquired before anything is published, and is released only
 * after the worker is joined.
 */
#include "platform/service_host.h"

#include "platform/event.h"
#include "platform/service_state.h"
#include "platform/spawn.h"
#include "platform/sysinfo.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace qv::platform {

namespace {

// Write end of the pipe the signal handler wakes the main thread through.
std::atomic<int> gSignalPipe{-1};

// Runs in signal context, so it is limited to an atomic load and write(). errno is put back
// because the interrupted code may be about to read it.
extern "C" void OnServiceSignal(int signal) {
  int saved = errno;
  int fd = gSignalPipe.load();
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(signal);
    // The pipe is non-blocking: when it is full the byte is dropped, but the unread ones still
    // wake the main thread.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// The order fixes each signal's slot in fOld: these take 0 to 2 and kShutdownSignal takes 3. The
// constructor and destructor must walk them alike.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kShutdownSignal = SIGPWR;

// Installs the handlers for the life of a run and puts the previous ones back.
class SignalPipe {
public:
  SignalPipe() {
    int fds[2];
    // On failure both descriptors stay empty and no handler is installed, so Valid() is false and
    // the destructor restores nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    fRead.Reset(fds[0]);
    fWrite.Reset(fds[1]);
    // Set before the first sigaction, so a signal arriving right after it already finds the pipe.
    gSignalPipe.store(fWrite.Get());
    struct sigaction sa {};
    sa.sa_handler = OnServiceSignal;
    sigemptyset(&sa.sa_mask);
    // Restarts many system calls that a handler interrupts. poll() is not among them, which is why
    // RunService accepts EINTR.
    sa.sa_flags = SA_RESTART;
    std::size_t i = 0;
    for (int s : kStopSignals)
      ::sigaction(s, &sa, &fOld[i++]);
    ::sigaction(kShutdownSignal, &sa, &fOld[i]);
    // Threads started before the run may have them blocked; this one must not.
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals)
      sigaddset(&set, s);
    sigaddset(&set, kShutdownSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  ~SignalPipe() {
    if (!fRead)
      return;
    std::size_t i = 0;
    for (int s : kStopSignals)
      ::sigaction(s, &fOld[i++], nullptr);
    ::sigaction(kShutdownSignal, &fOld[i], nullptr);
    // Comes after the old handlers are back and before the members close the descriptors, so the
    // global does not keep a closed number.
    gSignalPipe.store(-1);
  }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool Valid() const { return fRead.Valid(); }
  int Fd() const { return fRead.Get(); }
  // The next signal caught, 0 when none is pending.
  int Next() {
    // An empty pipe makes the non-blocking read fail at once, giving 0. No signal has number 0, so
    // the result is unambiguous.
    unsigned char byte = 0;
    return ::read(fRead.Get(), &byte, 1) == 1 ? byte : 0;
  }

private:
  UniqueFd fRead, fWrite;
  struct sigaction fOld[4] {};
};

const char* StateText(std::uint32_t state) {
  switch (state) {
  case SERVICE_STOPPED: return "stopped";
  case SERVICE_START_PENDING: return "start pending";
  case SERVICE_STOP_PENDING: return "stop pending";
  case SERVICE_RUNNING: return "running";
  default: return "unknown";
  }
}

// Strips the prefix and lowers ASCII letters into name, then accepts four words only. "--Install"
// becomes "install" and matches; "/tmp/x" becomes "tmp/x" and does not, so Run keeps it as a
// parameter. name may be overwritten even when the result is false.
bool IsSwitch(const std::string& arg, std::string& name) {
  std::size_t skip = 0;
  if (arg.rfind("--", 0) == 0)
    skip = 2;
  else if (!arg.empty() && (arg[0] == '/' || arg[0] == '-'))
    skip = 1;
  else
    return false;
  name.clear();
  for (char c : arg.substr(skip))
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name == "install" || name == "uninstall" || name == "silent" || name == "foreground";
}

} // namespace

// Queue of controls in order of arrival. Post may be called from several threads; ServiceThread is
// the one that takes.
struct ServiceHost::Controls {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::uint32_t> queue;

  void Post(std::uint32_t control) {
    {
      std::lock_guard guard(lock);
      queue.push_back(control);
    }
    changed.notify_all();
  }
  std::uint32_t Take() {
    std::unique_lock guard(lock);
    // The predicate covers a control posted before the wait began as well as spurious wakeups.
    changed.wait(guard, [this] { return !queue.empty(); });
    std::uint32_t control = queue.front();
    queue.pop_front();
    return control;
  }
};

ServiceHost::ServiceHost(std::string name, std::string displayName)
    : Name(std::move(name)), DisplayName(std::move(displayName)), fControls(std::make_unique<Controls>()) {}

ServiceHost::~ServiceHost() = default;

std::string ServiceHost::ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  std::string text = path.string();
  // The program file was replaced or removed while running.
  constexpr std::string_view deleted = " (deleted)";
  // Linux appends this suffix to the link target: "/opt/app (deleted)" has 18 characters, the last
  // 10 match, and the result is empty. Install then reports an error instead of recording a path
  // that does not exist.
  if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
    return {};
  return text;
}

void ServiceHost::RequestStop() { fControls->Post(SERVICE_CONTROL_STOP); }

void ServiceHost::LogMessage(std::string_view message, std::uint16_t eventType, std::uint16_t category,
                             std::uint32_t eventId) {
  // fServiceName is empty until the first Run, so earlier messages go out under Name.
  ReportEventText(fServiceName.empty() ? Name : fServiceName, eventType, category, eventId, message);
}

int ServiceHost::Run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return Run(args);
}

// Switches count at any position, and everything else is kept in order in fParams. When both are
// given, install wins over uninstall.
int ServiceHost::Run(const std::vector<std::string>& args) {
  bool install = false, uninstall = false, silent = false;
  fParams.clear();
  fServiceName = Name;
  std::string name;
  for (const auto& arg : args) {
    if (!IsSwitch(arg, name)) {
      fParams.push_back(arg);
      continue;
    }
    install |= name == "install";
    uninstall |= name == "uninstall";
    silent |= name == "silent";
    fForeground |= name == "foreground";
  }
  if (install)
    return Install(silent);
  if (uninstall)
    return Uninstall(silent);
  return RunService();
}

int ServiceHost::Install(bool silent) {
  std::string error;
  try {
    // Called before the properties are read, so the handler can still change Name, StartType and
    // the rest. If it throws, no record is created.
    if (BeforeInstall)
      BeforeInstall(*this);
    std::string exe = ExecutablePath();
    ScManagerHandle manager;
    ScServiceHandle service;
    LSTATUS rc = exe.empty() ? ERROR_FILE_NOT_FOUND : OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager);
    if (rc == ERROR_SUCCESS) {
      ServiceConfig config;
      config.serviceName = Name;
      config.displayName = DisplayName;
      config.serviceType = ServiceType;
      config.startType = StartType;
      config.errorControl = ErrorSeverity;
      // Quoted, so that a path with blanks can never be read as a shorter
      // program plus arguments.
      config.binaryPathName = QuoteCommandLineArg(exe);
      rc = CreateService(manager, config, SERVICE_ALL_ACCESS, service);
    }
    if (rc != ERROR_SUCCESS) {
      error = ServiceErrorText(rc);
    } else if (AfterInstall) {
      AfterInstall(*this);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    std::cerr << "Service \"" << Name << "\" failed to install with error: \"" << error << "\"\n";
    return 1;
  }
  if (!silent)
    std::cout << "Service installed successfully\n";
  return 0;
}

int ServiceHost::Uninstall(bool silent) {
  std::string error;
  try {
    if (BeforeUninstall)
      BeforeUninstall(*this);
    ScManagerHandle manager;
    ScServiceHandle service;
    // Each step runs only if the one before succeeded, so rc holds the first failure.
    LSTATUS rc = OpenSCManager({}, {}, SC_MANAGER_CONNECT, manager);
    if (rc == ERROR_SUCCESS)
      rc = OpenService(manager, Name, SERVICE_ALL_ACCESS, service);
    if (rc == ERROR_SUCCESS)
      rc = DeleteService(service);
    if (rc != ERROR_SUCCESS)
      error = ServiceErrorText(rc);
    else if (AfterUninstall)
      AfterUninstall(*this);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    std::cerr << "Service \"" << Name << "\" failed to uninstall with error: \"" << error << "\"\n";
    return 1;
  }
  if (!silent)
    std::cout << "Service uninstalled successfully\n";
  return 0;
}

void ServiceHost::Publish(ServiceStatePublisher& publisher, std::uint32_t state, std::uint32_t win32,
                          std::uint32_t specific, std::string_view message) {
  SERVICE_STATUS_PROCESS st;
  st.dwServiceType = ServiceType;
  st.dwCurrentState = state;
  // Controls are announced in the running state only. Shutdown is included even when AllowStop is
  // false, matching ServiceThread, which does not check AllowStop for it.
  if (state == SERVICE_RUNNING)
    st.dwControlsAccepted = (AllowStop ? SERVICE_ACCEPT_STOP : 0) | SERVICE_ACCEPT_SHUTDOWN;
  st.dwWin32ExitCode = win32;
  st.dwServiceSpecificExitCode = specific;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    st.dwCheckPoint = 1;
    st.dwWaitHint = WaitHint;
  }
  publisher.Publish(st, message);
  // Stored after the publisher has been called, so Status() does not run ahead of the published
  // state.
  fStatus.store(state);
  if (fForeground) {
    std::cerr << fServiceName << ": " << StateText(state);
    if (state == SERVICE_RUNNING)
      std::cerr << " (pid " << ::getpid() << ")";
    if (!message.empty())
      std::cerr << ": " << message;
    std::cerr << std::endl;
  }
}

// Body of the worker thread. exitCode belongs to RunService, which reads it after the join, so it
// needs no lock.
void ServiceHost::ServiceThread(ServiceStatePublisher& publisher, int& exitCode) {
  SetCurrentThreadName("ServiceThread");
  bool started = true;
  std::string error;
  bool raised = false;
  try {
    if (OnStart)
      OnStart(*this, started);
  } catch (const std::exception& e) {
    started = false;
    raised = true;
    error = e.what();
  } catch (...) {
    started = false;
    raised = true;
    error = "unknown exception";
  }
  if (!started) {
    if (raised)
      LogMessage("Service failed on start: " + error);
    // An exception takes precedence over both codes. Without one, Win32ErrCode 5 is published as 5
    // with specific 0, while Win32ErrCode 0 and ErrCode 7 give ERROR_SERVICE_SPECIFIC_ERROR with
    // specific 7.
    std::uint32_t win32 = raised ? ERROR_EXCEPTION_IN_SERVICE
                                 : (Win32ErrCode != 0 ? Win32ErrCode : ERROR_SERVICE_SPECIFIC_ERROR);
    std::uint32_t specific = win32 == ERROR_SERVICE_SPECIFIC_ERROR ? ErrCode : 0;
    std::cerr << fServiceName << ": failed to start" << (error.empty() ? "" : ": ") << error << std::endl;
    Publish(publisher, SERVICE_STOPPED, win32, specific, error);
    exitCode = 1;
    return;
  }
  Publish(publisher, SERVICE_RUNNING);

  for (;;) {
    // Controls posted while OnStart was still running have waited in the queue and are handled
    // from here, after RUNNING was published.
    std::uint32_t control = fControls->Take();
    if (control == SERVICE_CONTROL_STOP) {
      // The request is dropped without any state change, whether it came from a signal or from
      // RequestStop.
      if (!AllowStop)
        continue;
      Publish(publisher, SERVICE_STOP_PENDING);
      // Starts true, so a service without OnStop simply stops.
      bool stopped = true;
      try {
        if (OnStop)
          OnStop(*this, stopped);
      } catch (const std::exception& e) {
        LogMessage(std::string("Service failed on stop: ") + e.what());
        stopped = false;
      }
      // A handler that refuses or throws keeps the service alive: it is published as running again
      // and waits for the next control.
      if (!stopped) {
        Publish(publisher, SERVICE_RUNNING);
        continue;
      }
      break;
    }
    // Unlike a stop, a shutdown cannot be refused: an exception from OnShutdown is logged and the
    // loop still ends.
    if (control == SERVICE_CONTROL_SHUTDOWN) {
      Publish(publisher, SERVICE_STOP_PENDING);
      try {
        if (OnShutdown)
          OnShutdown(*this);
      } catch (const std::exception& e) {
        LogMessage(std::string("Service failed on shutdown: ") + e.what());
      }
      break;
    }
  }
  Publish(publisher, SERVICE_STOPPED);
  exitCode = 0;
}

int ServiceHost::RunService() {
  // Started by StartService: publish under the recorded name, and keep the
  // variable from the service's own children.
  if (const char* recorded = std::getenv(kServiceNameEnvironment); recorded && *recorded) {
    // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
    fServiceName = recorded;
    ::unsetenv(kServiceNameEnvironment);
  }

  ServiceStatePublisher publisher;
  LSTATUS status = ERROR_SUCCESS;
  std::error_code ec;
  if (!publisher.Acquire(fServiceName, status, ec)) {
    std::cerr << fServiceName << ": " << ServiceErrorText(status);
    if (ec)
      std::cerr << " (" << ec.message() << ")";
    std::cerr << std::endl;
    return 1;
  }
  SignalPipe signals;
  if (!signals.Valid()) {
    std::cerr << fServiceName << ": cannot watch for signals" << std::endl;
    return 1;
  }
  {
    std::lock_guard guard(fControls->lock);
    // Drops controls left from before this run. Signals caught since the handlers were installed
    // are not lost, as they stay in the pipe until the loop below reads them.
    fControls->queue.clear();
  }
  // Published before the worker exists, so it cannot overwrite a later state; from then on only
  // the worker publishes.
  Publish(publisher, SERVICE_START_PENDING);

  Event done(true, false);
  int exitCode = 0;
  std::thread worker([&] {
    ServiceThread(publisher, exitCode);
    done.Set();
  });
  pollfd fds[2] = {{signals.Fd(), POLLIN, 0}, {done.Fd(), POLLIN, 0}};
  // Sleeps without a timeout until a signal byte or the worker's end wakes it. Next() does not
  // block, so draining the pipe is harmless after EINTR or when only done fired.
  while (!done.IsSet()) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR)
      break;
    while (int signal = signals.Next())
      fControls->Post(signal == kShutdownSignal ? SERVICE_CONTROL_SHUTDOWN : SERVICE_CONTROL_STOP);
  }
  if (!done.IsSet())
    fControls->Post(SERVICE_CONTROL_STOP);
  worker.join();
  // The lock is held until the worker has published its last state. ReadServiceState takes a free
  // lock beside any state other than STOPPED as an aborted process.
  publisher.Release();
  return exitCode;
}

} // namespace qv::platform
