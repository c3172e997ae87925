#pragma once
// Ends a client library connection and waits for the library to confirm it:
// IDisconnect stops the connection on the library's stop thread, which then
// calls back. On the main thread the wait runs pending Synchronize calls in
// 50 ms slices, so a library thread that synchronises with it can finish.
// The wait is bounded: a library that never confirms is logged and left.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>

namespace qv::platform {
class Event;
}

namespace qv::fontlibapi {

QV_DECLARE_EXCEPTION(EQVLMXClientDisconnecterException, Exception);

// How long Disconnect waits for the library's confirmation.
inline constexpr std::uint32_t kDisconnectWaitMs = 30000;

class TQVLMXClientDisconnecter : public TObjectEx {
  QV_OBJECT(TQVLMXClientDisconnecter, EQVLMXClientDisconnecterException)

public:
  // Keeps a reference to aClient.
  explicit TQVLMXClientDisconnecter(fontlib::IQVLMXClient* aClient);
  ~TQVLMXClientDisconnecter() override;
  TQVLMXClientDisconnecter(const TQVLMXClientDisconnecter&) = delete;
  TQVLMXClientDisconnecter& operator=(const TQVLMXClientDisconnecter&) = delete;

  // True when the library confirmed within the bound.
  bool Disconnect(std::uint32_t aTimeoutMs = kDisconnectWaitMs);

private:
  // The event outlives a wait that gave up: the library's late callback
  // still finds it. Two references, the waiter's and the callback's.
  struct TSignal;
  static void Disconnected(std::uintptr_t aContext);
  static void Drop(TSignal* aSignal);

  fontlib::IQVLMXClient* fClient;
  TSignal* fSignal;
};

bool DisconnectClient(fontlib::IQVLMXClient* aClient, std::uint32_t aTimeoutMs = kDisconnectWaitMs);

} // namespace qv::fontlibapi
