#include "clientlib/utils/servicecontroller.h"

#include "platform/service_control.h"

namespace qv {

using namespace platform;

struct TServiceController::Handles {
  ScManagerHandle manager;
  ScServiceHandle service;
};

TServiceController::TServiceController(std::string aServiceName)
    : fServiceName(std::move(aServiceName)), fHandles(std::make_unique<Handles>()) {
  const LSTATUS status = OpenSCManager({}, {}, SC_MANAGER_CONNECT, fHandles->manager);
  if (status != ERROR_SUCCESS)
    RaiseError("Create: Failed to connect to ServiceControlManager : %s", {ServiceErrorText(status)});
}

TServiceController::~TServiceController() {
  CloseServiceHandle(fHandles->service);
  CloseServiceHandle(fHandles->manager);
}

void TServiceController::Refresh() {
  std::lock_guard guard(fLock);
  CloseServiceHandle(fHandles->service);
  LSTATUS status = OpenService(fHandles->manager, fServiceName, SERVICE_ALL_ACCESS, fHandles->service);
  if (status == ERROR_ACCESS_DENIED)
    status = OpenService(fHandles->manager, fServiceName, SERVICE_QUERY_STATUS, fHandles->service);
  if (status != ERROR_SUCCESS)
    LogWarning("Refresh: service \"%s\" not opened: %s", {fServiceName, ServiceErrorText(status)});
}

bool TServiceController::Installed() const {
  std::lock_guard guard(fLock);
  return fHandles->service.IsOpen();
}

uint32_t TServiceController::CurrentState() const {
  std::lock_guard guard(fLock);
  if (!fHandles->service.IsOpen())
    return SERVICE_STOPPED;
  SERVICE_STATUS status;
  if (QueryServiceStatus(fHandles->service, status) != ERROR_SUCCESS)
    return SERVICE_STOPPED;
  return status.dwCurrentState;
}

bool TServiceController::Running() const { return CurrentState() == SERVICE_RUNNING; }

} // namespace qv
