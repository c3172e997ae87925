#pragma once
// A Windows-shaped service control manager. Services are recorded where
// Windows records them, under HKLM "SYSTEM\CurrentControlSet\Services\<name>"
// in the registry; a started service is a detached process that publishes its
// state below the run-time folder and holds a lock there while it lives (see
// service_state.h). Every operation returns a Windows status code.
//
// Access: rights that change a service (start, stop, configure, delete) need
// write access to the machine registry hive, as a service's record does on
// Windows; querying needs read access only. Stopping also needs the right to
// signal the service's process.
#include "platform/registry.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// Status codes of the service functions, besides those of registry.h.
inline constexpr LSTATUS ERROR_PATH_NOT_FOUND = 3;
inline constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LSTATUS ERROR_INVALID_NAME = 123;
inline constexpr LSTATUS ERROR_BAD_EXE_FORMAT = 193;
inline constexpr LSTATUS ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr LSTATUS ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr LSTATUS ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr LSTATUS ERROR_SERVICE_DISABLED = 1058;
inline constexpr LSTATUS ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LSTATUS ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr LSTATUS ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr LSTATUS ERROR_EXCEPTION_IN_SERVICE = 1064;
inline constexpr LSTATUS ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr LSTATUS ERROR_PROCESS_ABORTED = 1067;
inline constexpr LSTATUS ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr LSTATUS ERROR_SERVICE_EXISTS = 1073;

// Current states.
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

// Control codes.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls a service accepts.
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Service types, start types and error control.
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr std::uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr std::uint32_t SERVICE_BOOT_START = 0;
inline constexpr std::uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;
inline constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr std::uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr std::uint32_t SERVICE_ERROR_CRITICAL = 3;

// Access rights of the manager and of a service, with Windows' numbers.
inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr std::uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr std::uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr std::uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr std::uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr std::uint32_t SERVICE_START = 0x0010;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020;
inline constexpr std::uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr std::uint32_t SERVICE_INTERROGATE = 0x0080;
inline constexpr std::uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr std::uint32_t SERVICE_DELETE = 0x00010000;  // DELETE
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

// Where services are recorded, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct SERVICE_STATUS {
  std::uint32_t dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t dwCurrentState = SERVICE_STOPPED;
  std::uint32_t dwControlsAccepted = 0;
  std::uint32_t dwWin32ExitCode = 0;
  std::uint32_t dwServiceSpecificExitCode = 0;
  std::uint32_t dwCheckPoint = 0;
  std::uint32_t dwWaitHint = 0;
};

struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
  std::uint32_t dwProcessId = 0;  // 0 while stopped
  std::uint32_t dwServiceFlags = 0;
};

// A service's record (CreateService's parameters, QueryServiceConfig's result).
struct ServiceConfig {
  std::string serviceName;
  std::string displayName;
  std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t startType = SERVICE_AUTO_START;
  std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
  // The command line: the program's absolute path, quoted when it holds
  // blanks, then its arguments (split by SplitCommandLine, never by a shell).
  std::string binaryPathName;
  std::string serviceStartName = "LocalSystem";
  std::string description;  // written only when not empty
};

// Handle to the manager. Closed (default) handles answer ERROR_INVALID_HANDLE.
class ScManagerHandle {
public:
  bool IsOpen() const { return fOpen; }
  std::uint32_t Access() const { return fAccess; }

private:
  friend struct ScAccess;
  bool fOpen = false;
  std::uint32_t fAccess = 0;
};

// Handle to one service: its recorded name and the granted access.
class ScServiceHandle {
public:
  bool IsOpen() const { return !fName.empty(); }
  const std::string& Name() const { return fName; }
  std::uint32_t Access() const { return fAccess; }

private:
  friend struct ScAccess;
  std::string fName;
  std::uint32_t fAccess = 0;
};

// machineName must be empty (the local machine); the database name is ignored.
LSTATUS OpenSCManager(std::string_view machineName, std::string_view databaseName, std::uint32_t access,
                      ScManagerHandle& result);
LSTATUS OpenService(const ScManagerHandle& manager, std::string_view serviceName, std::uint32_t access,
                    ScServiceHandle& result);
// Writes the record (Type, Start, ErrorControl, ImagePath, DisplayName,
// ObjectName, Description). ERROR_SERVICE_EXISTS when the name is taken,
// ERROR_INVALID_NAME for an empty name or one with '/' or '\'.
LSTATUS CreateService(const ScManagerHandle& manager, const ServiceConfig& config, std::uint32_t access,
                      ScServiceHandle& result);
// Removes the record at once; a running service goes on until stopped.
LSTATUS DeleteService(const ScServiceHandle& service);
template <class Handle>
LSTATUS CloseServiceHandle(Handle& handle) {
  if (!handle.IsOpen())
    return ERROR_INVALID_HANDLE;
  handle = Handle();
  return ERROR_SUCCESS;
}

LSTATUS QueryServiceConfig(const ScServiceHandle& service, ServiceConfig& config);
// ChangeServiceConfig2 with SERVICE_CONFIG_DESCRIPTION.
LSTATUS ChangeServiceDescription(const ScServiceHandle& service, std::string_view description);

LSTATUS QueryServiceStatus(const ScServiceHandle& service, SERVICE_STATUS& status);
LSTATUS QueryServiceStatusEx(const ScServiceHandle& service, SERVICE_STATUS_PROCESS& status);

// Starts the recorded command line (plus `args`) detached, and returns once
// the new process has published its first state (or failed to start):
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND / ERROR_ACCESS_DENIED for the program file,
// ERROR_PROCESS_ABORTED when it ended without publishing,
// ERROR_SERVICE_REQUEST_TIMEOUT when it did not publish within 30 s.
// Output goes to ServiceLogPath(name); it works in ServiceWorkingDir().
LSTATUS StartService(const ScServiceHandle& service, const std::vector<std::string>& args = {});

// SERVICE_CONTROL_STOP sends SIGTERM and returns at once with the status;
// SERVICE_CONTROL_INTERROGATE only reports. ERROR_SERVICE_NOT_ACTIVE when
// the service is not running; pause and continue are not offered
// (ERROR_INVALID_SERVICE_CONTROL).
LSTATUS ControlService(const ScServiceHandle& service, std::uint32_t control, SERVICE_STATUS& status);

// A wait without a time limit.
inline constexpr std::uint32_t kInfiniteServiceWait = 0xFFFFFFFFu;

// Waits until the current state is `state`; ERROR_SERVICE_REQUEST_TIMEOUT
// when the time runs out first.
LSTATUS WaitForServiceState(const ScServiceHandle& service, std::uint32_t state, std::uint32_t timeoutMs,
                            SERVICE_STATUS_PROCESS* last = nullptr);
// Stop and wait for SERVICE_STOPPED.
LSTATUS StopServiceAndWait(const ScServiceHandle& service, std::uint32_t timeoutMs = 15000,
                           SERVICE_STATUS_PROCESS* last = nullptr);

// The system's message for a status code of these functions or of the
// registry ("The specified service does not exist as an installed service.").
std::string ServiceErrorText(LSTATUS status);

// The file a started service's output is appended to.
std::filesystem::path ServiceLogPath(std::string_view serviceName);

// The folder a started service works in: "/", or the machine root when one
// is set, so that nothing a service writes by a relative path lands outside
// its machine.
std::filesystem::path ServiceWorkingDir();

// Service names compare without regard to case; state files use this form.
// Empty when the name is not acceptable.
std::string NormalizeServiceName(std::string_view serviceName);

} // namespace qv::platform
