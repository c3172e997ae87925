/*
 * Asks a font library client to disconnect and waits, up to a time limit, for the library to
 * confirm through a callback. The callback sets an event in a small counted object shared with the
 * waiting side, so a confirmation that arrives after the wait was given up still finds valid
 * memory. On the main thread the wait is cut into slices so that queued calls from other threads
 * keep running.
 */
#include "proxy/fontlibapi/utils.h"

#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"
#include "platform/event.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qv::fontlibapi {

// The count starts at 1 for the disconnecter; each pending callback holds one more. Whoever drops
// the last reference deletes it.
struct TQVLMXClientDisconnecter::TSignal {
  std::unique_ptr<platform::Event> fEvent;
  std::atomic<int> fRefs{1};
};

void TQVLMXClientDisconnecter::Drop(TSignal* aSignal) {
  if (aSignal->fRefs.fetch_sub(1) == 1)
    delete aSignal;
}

TQVLMXClientDisconnecter::TQVLMXClientDisconnecter(fontlib::IQVLMXClient* aClient)
    : fClient(aClient), fSignal(new TSignal{NewObjectEvent(this, "fEvent")}) {
  LogText("Creating TQVLMXClientDisconnecter");
  if (fClient != nullptr)
    fClient->_AddRef();
}

TQVLMXClientDisconnecter::~TQVLMXClientDisconnecter() {
  LogText("Freeing TQVLMXClientDisconnecter");
  Drop(fSignal);
  if (fClient != nullptr)
    fClient->_Release();
}

void TQVLMXClientDisconnecter::Disconnected(std::uintptr_t aContext) {
  LogText("Received the disconnected event from DLL, signalling the event object");
  auto* signal = reinterpret_cast<TSignal*>(aContext);
  signal->fEvent->Set();
  Drop(signal);
}

bool TQVLMXClientDisconnecter::Disconnect(std::uint32_t aTimeoutMs) {
  if (fClient == nullptr)
    return true;
  LogText("Disconnecting client");
  // The callback's reference must be taken before the call, since the confirmation may arrive
  // before IDisconnect returns.
  fSignal->fRefs.fetch_add(1);
  fClient->IDisconnect(&Disconnected, reinterpret_cast<std::uintptr_t>(fSignal));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  const bool onMain = MainThreadId() != 0 && threading::CurrentThreadId() == MainThreadId();
  bool signalled = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    // With 120 ms left, the main thread waits 50, 50 and then about 20 ms, running queued calls in
    // between; other threads wait for the whole rest at once.
    const std::uint32_t slice = onMain ? std::min<std::uint32_t>(50, static_cast<std::uint32_t>(left.count()))
                                       : static_cast<std::uint32_t>(left.count());
    const platform::WaitResult result = fSignal->fEvent->Wait(slice);
    if (result == platform::WaitResult::Signaled) {
      signalled = true;
      break;
    }
    if (result != platform::WaitResult::Timeout)
      break;
    if (onMain) {
      LogText("Have not received the disconnected signal yet");
      CheckSynchronize();
    }
  }
  if (signalled)
    LogText("Disconnect signal received!");
  else
    LogError("The client library did not confirm the disconnection in time");
  return signalled;
}

bool DisconnectClient(fontlib::IQVLMXClient* aClient, std::uint32_t aTimeoutMs) {
  TQVLMXClientDisconnecter disconnecter(aClient);
  return disconnecter.Disconnect(aTimeoutMs);
}

} // namespace qv::fontlibapi
