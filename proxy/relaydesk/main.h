#pragma once
// The connection thread: loads the client library, connects, announces the
// connection with the proxy-connected mutex, watches the connection and, when
// it ends or fails, cleans up and tries again after a pause. The library is
// unloaded at the end of every attempt and loaded afresh for the next. One
// connection thread per process.
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::platform {
class Event;
}

namespace qv::relaydesk {

QV_DECLARE_EXCEPTION(ERelaydeskException, EThreadExException);

// The wait before each attempt and the pause after it.
inline constexpr std::uint32_t kAttemptDelayMs = 1000;
inline constexpr std::uint32_t kReconnectPauseMs = 3000;

class TRelaydesk : public TThreadEx {
  QV_OBJECT(TRelaydesk, ERelaydeskException)

public:
  // Created suspended. An empty aLibraryPath loads the client library from
  // the program's own folder.
  explicit TRelaydesk(std::string aLibraryPath = {});
  // Stops the thread (serving its Synchronize calls while waiting on the
  // main thread) and finalises the library.
  ~TRelaydesk() override;

  // Reaches the client library's forced crash through the current client;
  // nothing between attempts.
  static void ForceCrash();

  // Attempts begun so far in this process, and the last error text a client
  // of this process stored (diagnostics).
  static std::uint32_t AttemptCount();
  static std::string LastClientError();

protected:
  void TerminateRequested() override;
  void Execute() override;

private:
  void Attempt();
  bool LoadFontLib();
  bool WaitTerminated(std::uint32_t aMilliseconds);

  std::string fLibraryPath;
  std::unique_ptr<platform::Event> fTermEvent;
};

// Runs the library's FinalizeLibrary when it was loaded, then unloads it.
void FinalizeFontLib();

} // namespace qv::relaydesk
