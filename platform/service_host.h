#pragma once
// The service application framework inside a service program. Run() reads
// the command line:
//   /install     records the service (ImagePath = this program's absolute
//                path), then calls AfterInstall
//   /uninstall   removes the record, then calls AfterUninstall
//   /silent      with either: no success message
//   /foreground  runs the service in the terminal, telling its state changes
//                on standard error
//   (nothing)    runs the service, as StartService or a service manager does
// ("-install" works as well as "/install"; case does not matter.)
//
// Running a service: the process takes the service's instance lock (a second
// instance ends at once), publishes START_PENDING, calls OnStart on the
// service thread, publishes RUNNING (or STOPPED with the error when OnStart
// fails or raises), then waits for a control. SIGTERM, SIGINT and SIGHUP ask
// for a stop: STOP_PENDING, OnStop, STOPPED. SIGPWR stands for the system
// shutting down: STOP_PENDING, OnShutdown, STOPPED. A service manager that
// ends services with SIGTERM at shutdown (systemd does) cannot be told apart
// from a stop, so such a shutdown runs OnStop. Signals only wake the main
// thread through a pipe; the handlers run no code of the service.
#include "platform/eventlog.h"
#include "platform/service_control.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

class ServiceStatePublisher;

class ServiceHost {
public:
  ServiceHost(std::string name, std::string displayName);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Properties the record is written from.
  std::string Name;
  std::string DisplayName;
  std::uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t StartType = SERVICE_AUTO_START;
  std::uint32_t ErrorSeverity = SERVICE_ERROR_NORMAL;
  bool AllowStop = true;
  // Milliseconds a pending state is expected to last, as published.
  std::uint32_t WaitHint = 15000;

  // Exit codes published when OnStart reports failure without raising:
  // Win32ErrCode, or ERROR_SERVICE_SPECIFIC_ERROR with ErrCode when it is 0.
  std::uint32_t Win32ErrCode = 0;
  std::uint32_t ErrCode = 0;

  // Handlers; the run-time ones are called on the service thread, one at a
  // time. `started` and `stopped` come in true.
  std::function<void(ServiceHost&, bool& started)> OnStart;
  std::function<void(ServiceHost&, bool& stopped)> OnStop;
  std::function<void(ServiceHost&)> OnShutdown;
  std::function<void(ServiceHost&)> BeforeInstall;
  std::function<void(ServiceHost&)> AfterInstall;
  std::function<void(ServiceHost&)> BeforeUninstall;
  std::function<void(ServiceHost&)> AfterUninstall;

  // argv[0] is skipped. Returns the process exit code: 0 on success.
  int Run(int argc, char** argv);
  int Run(const std::vector<std::string>& args);

  // Arguments that are not switches (what StartService passed on).
  const std::vector<std::string>& Params() const { return fParams; }
  bool Foreground() const { return fForeground; }
  // The name the state is published under (the record's name when started
  // by StartService).
  const std::string& ServiceName() const { return fServiceName; }
  // The state last published.
  std::uint32_t Status() const { return fStatus.load(); }

  // Asks for a stop as SIGTERM does; callable from any thread.
  void RequestStop();

  // Writes to the event log under the service's name (error type by default,
  // as the framework does).
  void LogMessage(std::string_view message, std::uint16_t eventType = EVENTLOG_ERROR_TYPE,
                  std::uint16_t category = 0, std::uint32_t eventId = 0);

  // This program's absolute path; empty when it cannot be told.
  static std::string ExecutablePath();

private:
  struct Controls;
  int Install(bool silent);
  int Uninstall(bool silent);
  int RunService();
  void ServiceThread(ServiceStatePublisher& publisher, int& exitCode);
  void Publish(ServiceStatePublisher& publisher, std::uint32_t state, std::uint32_t win32 = 0,
               std::uint32_t specific = 0, std::string_view message = {});

  std::vector<std::string> fParams;
  bool fForeground = false;
  std::string fServiceName;
  std::atomic<std::uint32_t> fStatus{SERVICE_STOPPED};
  std::unique_ptr<Controls> fControls;
};

} // namespace qv::platform
