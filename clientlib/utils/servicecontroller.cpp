/*
 * Holds a handle to the service control manager and one to the named service, and answers state
 * queries and control requests through them. The constructor connects to the manager and calls
 * Refresh, which replaces the service handle; an open handle is what counts as installed, so an
 * install or removal shows only after another Refresh. Queries hold fLock while they use the
 * handle, whereas start, stop and pause work on a copy taken under it. Install and uninstall use
 * no handle but launch the service's own program.
 */
#include "clientlib/utils/servicecontroller.h"

#include "platform/service_control.h"
#include "platform/spawn.h"

#include <filesystem>

namespace qv {

using namespace platform;

// Defined here so that the header needs no more than a declaration of ScServiceHandle.
struct TServiceController::Handles {
  ScManagerHandle manager;
  ScServiceHandle service;
};

// Leaves fPath empty, which suits callers that never use Install or Uninstall, since those run
// fPath.
TServiceController::TServiceController(std::string aServiceName)
    : TServiceController(std::string(), std::move(aServiceName)) {}

TServiceController::TServiceController(std::string aPath, std::string aServiceName)
    : fServiceName(std::move(aServiceName)), fPath(std::move(aPath)), fHandles(std::make_unique<Handles>()) {
  const LSTATUS status = OpenSCManager({}, {}, SC_MANAGER_CONNECT, fHandles->manager);
  if (status != ERROR_SUCCESS)
    RaiseError("Create: Failed to connect to ServiceControlManager : %s", {ServiceErrorText(status)});
  // Unlike a missing manager, a service that cannot be opened does not fail construction: Refresh
  // logs it and the object reports it as not installed.
  Refresh();
}

TServiceController::~TServiceController() {
  CloseServiceHandle(fHandles->service);
  CloseServiceHandle(fHandles->manager);
}

void TServiceController::Refresh() {
  // Held across closing and reopening, so no query sees the gap between the two and takes the
  // service for uninstalled.
  std::lock_guard guard(fLock);
  CloseServiceHandle(fHandles->service);
  LSTATUS status = OpenService(fHandles->manager, fServiceName, SERVICE_ALL_ACCESS, fHandles->service);
  // Only a refusal of rights is worth a second try; other errors, such as an unknown service, go
  // straight to the warning. A service opened this way counts as installed and can be asked for
  // its state, but the handle carries no right to control it.
  if (status == ERROR_ACCESS_DENIED)
    status = OpenService(fHandles->manager, fServiceName, SERVICE_QUERY_STATUS, fHandles->service);
  if (status != ERROR_SUCCESS)
    LogWarning("Refresh: service \"%s\" not opened: %s", {fServiceName, ServiceErrorText(status)});
}

bool TServiceController::Installed() const {
  std::lock_guard guard(fLock);
  return fHandles->service.IsOpen();
}

// Takes the installed flag and the state under one lock, so a Refresh cannot fall between them.
// Calling Installed() here instead would deadlock, as std::mutex is not recursive.
uint32_t TServiceController::QueryState(bool& aInstalled) const {
  std::lock_guard guard(fLock);
  aInstalled = fHandles->service.IsOpen();
  SERVICE_STATUS status;
  // A failed query on an open handle also gives SERVICE_STOPPED, but with aInstalled true, so
  // IsStopped is then true.
  if (!aInstalled || QueryServiceStatus(fHandles->service, status) != ERROR_SUCCESS)
    return SERVICE_STOPPED;
  return status.dwCurrentState;
}

uint32_t TServiceController::CurrentState() const {
  bool installed = false;
  return QueryState(installed);
}

bool TServiceController::Running() const { return CurrentState() == SERVICE_RUNNING; }

uint32_t TServiceController::Status() const {
  bool installed = false;
  const uint32_t state = QueryState(installed);
  // 0 is free for this, as the SERVICE_ states start at 1. For a service that is not installed,
  // CurrentState gives SERVICE_STOPPED while Status gives 0.
  return installed ? state : 0;
}

bool TServiceController::IsRunning() const { return Status() == SERVICE_RUNNING; }
bool TServiceController::IsStopped() const { return Status() == SERVICE_STOPPED; }
bool TServiceController::IsPaused() const { return Status() == SERVICE_PAUSED; }

std::string TServiceController::StatusText(uint32_t aStatus) {
  switch (aStatus) {
  case 0: return "Not installed";
  case SERVICE_STOPPED: return "Stopped";
  case SERVICE_START_PENDING: return "Start pending";
  case SERVICE_STOP_PENDING: return "Stop pending";
  case SERVICE_RUNNING: return "Running";
  case SERVICE_CONTINUE_PENDING: return "Continue pending";
  case SERVICE_PAUSE_PENDING: return "Pause pending";
  case SERVICE_PAUSED: return "Paused";
  default: return "<Unknown>";
  }
}

std::string TServiceController::StatusMsg() const { return StatusText(Status()); }

void TServiceController::RunProgram(const char* aSwitch) {
  // The program records or removes the service itself; it runs detached
  // with an argument vector, its output in the service's log.
  SpawnOptions options;
  // Each argument is its own element, so a path with spaces needs no quoting.
  options.argv = {fPath, aSwitch, "/silent"};
  options.outputFile = ServiceLogPath(fServiceName);
  std::error_code ec;
  std::filesystem::create_directories(options.outputFile.parent_path(), ec);
  if (SpawnDetached(options, ec) < 0) {
    // A log this user may not write: run it without one.
    options.outputFile.clear();
    SpawnDetached(options, ec);
  }
  if (ec)
    LogWarning("%s: \"%s\" not started: %s", {std::string(aSwitch), fPath, ec.message()});
}

void TServiceController::Install() { RunProgram("/install"); }
void TServiceController::Uninstall() { RunProgram("/uninstall"); }

// Called with fLock released, so an OnMessage handler may itself ask for the state.
void TServiceController::ShowMessage(const std::string& aText) {
  if (OnMessage)
    OnMessage(aText);
  else
    LogWarning("%s", {aText});
}

ScServiceHandle TServiceController::ServiceHandle() const {
  std::lock_guard guard(fLock);
  return fHandles->service;
}

void TServiceController::StartService() {
  // A copy of the handle: starting waits for the new process, and other
  // threads may ask for the state meanwhile.
  const ScServiceHandle service = ServiceHandle();
  if (!service.IsOpen())
    return;
  LSTATUS rc;
  SERVICE_STATUS status;
  // A paused service still has its process and would refuse a start as already running, so it is
  // continued instead. If the state cannot be read, a start is tried. The start call is qualified
  // because the member of the same name hides it.
  if (QueryServiceStatus(service, status) == ERROR_SUCCESS && status.dwCurrentState == SERVICE_PAUSED)
    rc = ControlService(service, SERVICE_CONTROL_CONTINUE, status);
  else
    rc = platform::StartService(service);
  if (rc != ERROR_SUCCESS)
    ShowMessage("Failed to start service: " + ServiceErrorText(rc));
}

void TServiceController::StopService() {
  const ScServiceHandle service = ServiceHandle();
  if (!service.IsOpen())
    return;
  SERVICE_STATUS status;
  // The call needs status, but it is not read here. Success means the request was accepted; a
  // caller that needs the service stopped has to poll Status.
  const LSTATUS rc = ControlService(service, SERVICE_CONTROL_STOP, status);
  if (rc != ERROR_SUCCESS)
    ShowMessage("Failed to stop service: " + ServiceErrorText(rc));
}

void TServiceController::PauseService() {
  const ScServiceHandle service = ServiceHandle();
  if (!service.IsOpen())
    return;
  SERVICE_STATUS status;
  ControlService(service, SERVICE_CONTROL_PAUSE, status);
}

} // namespace qv
