#pragma once
// TServiceController: one service as the service control manager knows it.
// Refresh opens the service anew; the service counts as installed while that
// gave a handle. The state is asked afresh through the handle on every query.
// The configuration utility also installs, uninstalls, starts, continues,
// stops and pauses the service through it; none of these waits for the
// service to reach its new state.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

namespace platform {
class ScServiceHandle;
}

QV_DECLARE_EXCEPTION(EServiceControllerException, Exception);

class TServiceController : public TObjectEx {
  QV_OBJECT(TServiceController, EServiceControllerException)

public:
  // Opens the local service control manager; failure raises
  // "Create: Failed to connect to ServiceControlManager : %s".
  explicit TServiceController(std::string aServiceName);
  // The same, with the path of the service's program, which Install and
  // Uninstall run with its registration switches.
  TServiceController(std::string aPath, std::string aServiceName);
  ~TServiceController() override;

  // Closes any previous service handle and opens the service with all
  // rights, or with the right to query its status only when all rights are
  // refused.
  void Refresh();
  bool Installed() const;
  // SERVICE_STOPPED when not installed or when the query fails.
  uint32_t CurrentState() const;
  bool Running() const;
  const std::string& ServiceName() const { return fServiceName; }
  const std::string& Path() const { return fPath; }

  // The state as the manager reports it; 0 when not installed. The tests
  // below are false when not installed.
  uint32_t Status() const;
  bool IsInstalled() const { return Installed(); }
  bool IsRunning() const;
  bool IsStopped() const;
  bool IsPaused() const;
  // "Not installed", "Stopped", ... "Paused", "<Unknown>".
  std::string StatusMsg() const;
  static std::string StatusText(uint32_t aStatus);

  // Run the service's program with "/install /silent" or "/uninstall
  // /silent", detached; whether it started is not reported.
  void Install();
  void Uninstall();
  // Continues a paused service, starts any other; only when installed.
  // A failure is shown as "Failed to start service: " + the system's text.
  void StartService();
  // Only when installed; a failure shows "Failed to stop service: " + text.
  void StopService();
  // Only when installed; the result is not looked at.
  void PauseService();

  // Shows the failure texts of StartService and StopService; without it
  // they are logged as warnings.
  std::function<void(const std::string& aText)> OnMessage;

private:
  struct Handles;
  platform::ScServiceHandle ServiceHandle() const;
  void RunProgram(const char* aSwitch);
  void ShowMessage(const std::string& aText);
  uint32_t QueryState(bool& aInstalled) const;

  std::string fServiceName;
  std::string fPath;
  mutable std::mutex fLock;  // exports and the client object ask from different threads
  std::unique_ptr<Handles> fHandles;
};

} // namespace qv
