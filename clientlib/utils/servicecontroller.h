#pragma once
// TServiceController: one service as the service control manager knows it.
// Refresh opens the service anew; the service counts as installed while that
// gave a handle. The state is asked afresh through the handle on every query.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

QV_DECLARE_EXCEPTION(EServiceControllerException, Exception);

class TServiceController : public TObjectEx {
  QV_OBJECT(TServiceController, EServiceControllerException)

public:
  // Opens the local service control manager; failure raises
  // "Create: Failed to connect to ServiceControlManager : %s".
  explicit TServiceController(std::string aServiceName);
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

private:
  struct Handles;
  std::string fServiceName;
  mutable std::mutex fLock;  // exports and the client object ask from different threads
  std::unique_ptr<Handles> fHandles;
};

} // namespace qv
