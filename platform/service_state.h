#pragma once
// What a running service tells the control functions. The service process
// holds an exclusive flock on run/services/<name>.lock for as long as it
// lives, and replaces run/services/<name>.state (temporary file + rename)
// whenever its state changes. A reader trusts the state only while the lock
// is held: a process that died without saying so (kill -9, a crash) counts
// as stopped, and no second process can serve the same name. Only the
// service's user can open the lock (0600), so no other user can hold it;
// readers who cannot open it trust the state while the process that wrote it
// runs (its pid, start time and boot are in the state).
#include "platform/service_control.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::platform {

// Set by StartService in the environment of the process it starts: the
// service name it must publish under.
inline constexpr const char* kServiceNameEnvironment = "QUORVANE_SERVICE_NAME";

// run/services (not created). Only its creator may write there (0755), so
// nobody else can plant a state that sends signals to a process of their choice.
std::filesystem::path ServiceStateDir();

struct PublishedServiceState {
  SERVICE_STATUS_PROCESS status;  // SERVICE_STOPPED with no process when nothing runs
  std::string message;            // why the service stopped with an error
  bool live = false;              // a process holds the instance lock
  std::uint32_t publisherPid = 0; // the process that wrote the state file last, alive or not
};

// Replaces a file of the service state folder whole (temporary file +
// rename), so that a reader never sees half of it; a failed write leaves the
// old file and no temporary one behind.
bool ReplaceServiceFile(const std::filesystem::path& target, std::string_view data);

// Never fails: an unreadable or missing state reads as stopped.
PublishedServiceState ReadServiceState(std::string_view serviceName);

class ServiceStatePublisher {
public:
  ServiceStatePublisher() = default;
  ~ServiceStatePublisher() { Release(); }
  ServiceStatePublisher(const ServiceStatePublisher&) = delete;
  ServiceStatePublisher& operator=(const ServiceStatePublisher&) = delete;

  // Takes the instance lock. ERROR_SERVICE_ALREADY_RUNNING (in `status`)
  // when another live process holds it, else the failing step's errno in `ec`.
  bool Acquire(std::string_view serviceName, LSTATUS& status, std::error_code& ec);
  bool Acquired() const { return fLock.Valid(); }
  const std::string& Name() const { return fName; }

  // Replaces the published state; the process id is filled in.
  bool Publish(SERVICE_STATUS_PROCESS status, std::string_view message = {});
  // Gives up the lock (the state stays as last published).
  void Release();

private:
  std::string fName;
  std::filesystem::path fDir;
  UniqueFd fLock;
  std::uint64_t fStarted = 0;  // this process's start time
  std::string fBoot;
};

// Lets a waiter sleep until a service's state may have changed: a file of
// the state folder was written, replaced or removed, or a process ended.
// Waits on a service's state need no polling with it. Where the folder
// cannot be watched (no inotify left), a wait lasts a short moment instead.
class ServiceStateWatch {
public:
  ServiceStateWatch();
  ServiceStateWatch(const ServiceStateWatch&) = delete;
  ServiceStateWatch& operator=(const ServiceStateWatch&) = delete;

  // Returns once something changed in the folder since the watch began or
  // the last wait returned, once process aPid (0: none) has ended, or at
  // aDeadline, whichever comes first. A process that holds a service's lock
  // without a state published yet (aPid unknown) is looked at every second.
  void WaitForChange(std::chrono::steady_clock::time_point aDeadline, std::uint32_t aPid = 0);

private:
  UniqueFd fNotify;
};

} // namespace qv::platform
