#pragma once
// Ends the client interface's connection and waits until the client library
// confirms it. On the GUI thread the wait serves the other threads' queued
// Synchronize calls between its steps, so library threads that are handing
// a reply to the GUI can finish. The wait is bounded on every thread: on
// time-out it logs and returns, so a connection reset goes on.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/utils/exceptions.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::desktop {

class TQVLMXClientDisconnecter : public TObjectEx {
  QV_OBJECT(TQVLMXClientDisconnecter, Exception)

public:
  // Holds a reference to the interface while it lives.
  explicit TQVLMXClientDisconnecter(fontlib::IQVLMXClient* aClient);
  ~TQVLMXClientDisconnecter() override;
  TQVLMXClientDisconnecter(const TQVLMXClientDisconnecter&) = delete;
  TQVLMXClientDisconnecter& operator=(const TQVLMXClientDisconnecter&) = delete;

  // True when the library confirmed within aTimeout. After a time-out the
  // library may still call back later: the object must then outlive that,
  // which the callback's shared state sees to.
  bool Disconnect(std::chrono::milliseconds aTimeout);

private:
  struct TState;
  static void Disconnected(std::uintptr_t aUserData);

  fontlib::IQVLMXClient* fClient;
  TState* fState;  // shared with a late callback
};

// Disconnects aClient and waits as above; true when confirmed in time.
bool DisconnectClient(fontlib::IQVLMXClient* aClient, std::chrono::milliseconds aTimeout);

} // namespace qv::desktop
