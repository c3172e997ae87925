#pragma once
// The service as the client library finds it: recorded with the service
// manager under "QVlmx" and published as running, for as long as the
// object lives.
#include "platform/service_control.h"
#include "platform/service_state.h"

#include <gtest/gtest.h>

#include <system_error>

namespace qv::testing {

class PublishedService {
public:
  // Use as ASSERT_NO_FATAL_FAILURE(fPublished.Publish()).
  void Publish() {
    using namespace platform;
    ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager), ERROR_SUCCESS);
    ServiceConfig config;
    config.serviceName = "QVlmx";
    config.binaryPathName = "/bin/true";
    ASSERT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, fRecord), ERROR_SUCCESS);
    LSTATUS status = ERROR_SUCCESS;
    std::error_code ec;
    ASSERT_TRUE(fPublisher.Acquire("QVlmx", status, ec));
    SERVICE_STATUS_PROCESS running{};
    running.dwCurrentState = SERVICE_RUNNING;
    ASSERT_TRUE(fPublisher.Publish(running));
  }

private:
  platform::ScManagerHandle fManager;
  platform::ScServiceHandle fRecord;
  platform::ServiceStatePublisher fPublisher;
};

} // namespace qv::testing
