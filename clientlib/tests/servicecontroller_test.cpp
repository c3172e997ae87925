// The service controller against the service control stand-in: the state
// a recorded service publishes, as the controller reports and names it; a
// paused service is continued, not started; the service's own program
// records and removes the service when the controller runs it.
#include "clientlib/utils/servicecontroller.h"

#include "platform/service_control.h"
#include "platform/service_state.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv {
namespace {
namespace servicecontroller_test {

using namespace platform;
using namespace std::chrono_literals;

constexpr const char* kName = "QVctl";

void Record(const std::string& aProgram) {
  ScManagerHandle manager;
  ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
  ServiceConfig config;
  config.serviceName = kName;
  config.binaryPathName = "\"" + aProgram + "\"";
  ScServiceHandle service;
  ASSERT_EQ(CreateService(manager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
}

// A service that runs: this process holds its instance lock and publishes.
class Published {
public:
  Published() {
    LSTATUS status = 0;
    std::error_code ec;
    EXPECT_TRUE(fPublisher.Acquire(kName, status, ec)) << ec.message();
  }
  void Set(uint32_t aState) {
    SERVICE_STATUS_PROCESS status{};
    status.dwCurrentState = aState;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    ASSERT_TRUE(fPublisher.Publish(status));
  }

private:
  ServiceStatePublisher fPublisher;
};

TEST(ServiceController, ReportsAndNamesEveryStateOfTheService) {
  struct Case {
    uint32_t state;
    const char* text;
    bool running, stopped, paused;
  } cases[] = {
      {SERVICE_STOPPED, "Stopped", false, true, false},
      {SERVICE_START_PENDING, "Start pending", false, false, false},
      {SERVICE_STOP_PENDING, "Stop pending", false, false, false},
      {SERVICE_RUNNING, "Running", true, false, false},
      {SERVICE_CONTINUE_PENDING, "Continue pending", false, false, false},
      {SERVICE_PAUSE_PENDING, "Pause pending", false, false, false},
      {SERVICE_PAUSED, "Paused", false, false, true},
  };
  // The stand-in publishes only states 1 to 7; any other value has a name too.
  for (const uint32_t state : {8u, 9u, 0xFFFFFFFFu})
    EXPECT_EQ(TServiceController::StatusText(state), "<Unknown>") << state;
  TServiceController controller("/nonexistent/Lettermill", kName);
  EXPECT_FALSE(controller.IsInstalled());
  EXPECT_EQ(controller.Status(), 0u);
  EXPECT_EQ(controller.StatusMsg(), "Not installed");
  EXPECT_FALSE(controller.IsRunning() || controller.IsStopped() || controller.IsPaused());
  // The client library's own questions keep their answers.
  EXPECT_EQ(controller.CurrentState(), SERVICE_STOPPED);
  EXPECT_FALSE(controller.Running());

  Record("/nonexistent/Lettermill");
  controller.Refresh();
  ASSERT_TRUE(controller.IsInstalled());
  Published service;
  for (const Case& c : cases) {
    service.Set(c.state);
    EXPECT_EQ(controller.Status(), c.state) << c.text;
    EXPECT_EQ(controller.StatusMsg(), c.text);
    EXPECT_EQ(controller.IsRunning(), c.running) << c.text;
    EXPECT_EQ(controller.IsStopped(), c.stopped) << c.text;
    EXPECT_EQ(controller.IsPaused(), c.paused) << c.text;
    EXPECT_EQ(controller.Running(), c.running) << c.text;
  }
}

TEST(ServiceController, NotInstalledStartStopAndPauseDoNothing) {
  TServiceController controller("/nonexistent/Lettermill", kName);
  std::vector<std::string> messages;
  controller.OnMessage = [&](const std::string& aText) { messages.push_back(aText); };
  controller.StartService();
  controller.StopService();
  controller.PauseService();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(controller.StatusMsg(), "Not installed");
}

// The stand-in offers no pause or continue, so a continue fails with its
// own text; a start would have met the running instance instead.
TEST(ServiceController, APausedServiceIsContinuedNotStarted) {
  Record("/nonexistent/Lettermill");
  TServiceController controller("/nonexistent/Lettermill", kName);
  std::vector<std::string> messages;
  controller.OnMessage = [&](const std::string& aText) { messages.push_back(aText); };
  Published service;
  service.Set(SERVICE_PAUSED);
  controller.StartService();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Failed to start service: " + ServiceErrorText(ERROR_INVALID_SERVICE_CONTROL));

  service.Set(SERVICE_RUNNING);
  controller.StartService();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Failed to start service: " + ServiceErrorText(ERROR_SERVICE_ALREADY_RUNNING));
}

TEST(ServiceController, StartAndStopFailuresAreShownWithTheSystemsText) {
  Record("/nonexistent/Lettermill");
  TServiceController controller("/nonexistent/Lettermill", kName);
  std::vector<std::string> messages;
  controller.OnMessage = [&](const std::string& aText) { messages.push_back(aText); };
  controller.StopService();
  controller.StartService();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Failed to stop service: " + ServiceErrorText(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(messages[1].rfind("Failed to start service: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[1], "Failed to start service: " + ServiceErrorText(ERROR_FILE_NOT_FOUND));
}

#ifdef QV_LETTERMILL_EXE
// The service's program records itself under its own name; the controller
// only runs it and sees the result through later refreshes.
TEST(ServiceController, InstallAndUninstallRunTheServiceProgram) {
  TServiceController controller(QV_LETTERMILL_EXE, "QVlmx");
  ASSERT_FALSE(controller.IsInstalled());
  controller.Install();
  EXPECT_TRUE(testing::Eventually([&] {
    controller.Refresh();
    return controller.IsInstalled();
  }, 60s, 20ms));
  EXPECT_EQ(controller.StatusMsg(), "Stopped");
  controller.Uninstall();
  EXPECT_TRUE(testing::Eventually([&] {
    controller.Refresh();
    return !controller.IsInstalled();
  }, 60s, 20ms));
  EXPECT_EQ(controller.StatusMsg(), "Not installed");
}
#endif

} // namespace servicecontroller_test
} // namespace
} // namespace qv
