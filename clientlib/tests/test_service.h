#pragma once
// The service "QVlmx" recorded with a service program as its image (the test
// service unless told otherwise), started through the service control
// functions and stopped by the test or, at the latest, with the fixture.
#include "clientlib/fontlib/client.h"
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::fontlib::testing {

class TestService {
public:
  explicit TestService(const char* aProgram = QV_NIMBREL_TESTSERVICE) {
    using namespace platform;
    EXPECT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager), ERROR_SUCCESS);
    ServiceConfig config;
    config.serviceName = kServiceName;
    config.binaryPathName = std::string("\"") + aProgram + "\"";
    EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, fService), ERROR_SUCCESS);
  }
  ~TestService() { Stop(); }

  // True once the service runs (its pipe is served from then on).
  bool Start(const std::vector<std::string>& aArgs = {}) {
    using namespace platform;
    return StartService(fService, aArgs) == ERROR_SUCCESS &&
           WaitForServiceState(fService, SERVICE_RUNNING, 60000) == ERROR_SUCCESS;
  }
  bool Stop() {
    using namespace platform;
    SERVICE_STATUS_PROCESS status;
    if (QueryServiceStatusEx(fService, status) == ERROR_SUCCESS && status.dwCurrentState == SERVICE_STOPPED)
      return true;
    return StopServiceAndWait(fService, 60000) == ERROR_SUCCESS;
  }

private:
  platform::ScManagerHandle fManager;
  platform::ScServiceHandle fService;
};

} // namespace qv::fontlib::testing
