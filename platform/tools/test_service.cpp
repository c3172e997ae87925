// A small service program for the service tests. Its parameters (on the
// recorded command line or passed by StartService) choose its behaviour:
//   --fail-start        OnStart raises
//   --refuse-start      OnStart reports failure with service error 42
//   --slow-start=MS     OnStart takes this long
//   --slow-stop=MS      OnStop takes this long
//   --hold-stop=FIFO    OnStop goes on once a writer has opened the FIFO and
//                       closed it or written to it (at most 120 s)
// Each lifecycle step is appended to ProgramData/test-service/<name>.events.
#include "platform/eventlog.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "platform/service_host.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace qv::platform;

namespace {

void Note(const ServiceHost& host, const std::string& what) {
  auto dir = CommonAppDataDir() / "test-service";
  EnsureDir(dir);
  std::ofstream(dir / (host.ServiceName() + ".events"), std::ios::app) << what << '\n';
}

int MsParam(const ServiceHost& host, const std::string& prefix) {
  for (const auto& p : host.Params())
    if (p.rfind(prefix, 0) == 0)
      return std::stoi(p.substr(prefix.size()));
  return 0;
}

std::string TextParam(const ServiceHost& host, const std::string& prefix) {
  for (const auto& p : host.Params())
    if (p.rfind(prefix, 0) == 0)
      return p.substr(prefix.size());
  return {};
}

// Waits until a writer of the FIFO has come and written or gone: the test
// decides when the stop goes on, however slowly this machine runs.
void WaitForRelease(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return;
  // Opened without blocking, the FIFO shows nothing to poll until its first
  // writer has come, then its data or its close.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 120000) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

bool HasParam(const ServiceHost& host, const std::string& name) {
  for (const auto& p : host.Params())
    if (p == name)
      return true;
  return false;
}

} // namespace

int main(int argc, char** argv) {
  ServiceHost host("QvTestSvc", "Quorvane Test Service");
  host.StartType = SERVICE_DEMAND_START;
  host.OnStart = [](ServiceHost& h, bool& started) {
    Note(h, "start " + std::to_string(::getpid()));
    std::cout << "hello from " << h.ServiceName() << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(MsParam(h, "--slow-start=")));
    if (HasParam(h, "--fail-start"))
      throw std::runtime_error("the test service refused to start");
    if (HasParam(h, "--refuse-start")) {
      h.ErrCode = 42;
      started = false;
    }
  };
  host.OnStop = [](ServiceHost& h, bool&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(MsParam(h, "--slow-stop=")));
    if (const std::string fifo = TextParam(h, "--hold-stop="); !fifo.empty())
      WaitForRelease(fifo);
    Note(h, "stop");
  };
  host.OnShutdown = [](ServiceHost& h) { Note(h, "shutdown"); };
  host.AfterInstall = [](ServiceHost& h) {
    ScManagerHandle manager;
    ScServiceHandle service;
    if (OpenSCManager({}, {}, SC_MANAGER_CONNECT, manager) == ERROR_SUCCESS &&
        OpenService(manager, h.Name, SERVICE_CHANGE_CONFIG, service) == ERROR_SUCCESS)
      ChangeServiceDescription(service, "A service that only tests its framework");
    RegisterEventLogSource(h.Name, "/usr/lib/quorvane/messages.so");
    Note(h, "installed");
  };
  host.AfterUninstall = [](ServiceHost& h) { Note(h, "uninstalled"); };
  return host.Run(argc, argv);
}
