/*
 * Turns the library's asynchronous disconnect into a wait with a deadline. Disconnect passes the
 * address of a heap-held state as user data, and the static callback sets Done there and wakes the
 * waiter. The object and the callback each own a share of that state, and the last Release deletes
 * it. Call Disconnect once per object, since each confirmation gives up one share.
 */
#include "desktop/client/glyphwarden/disconnecter.h"

#include "foundation/debug/logging.h"
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"

#include <atomic>

namespace qv::desktop {

// Freed by whichever of the disconnecter and the callback comes last, so a
// confirmation after a time-out touches no freed memory.
struct TQVLMXClientDisconnecter::TState {
  std::mutex Lock;
  std::condition_variable Signalled;
  bool Done = false;
  std::atomic<int> Owners{2};
  void Release() {
    if (Owners.fetch_sub(1) == 1)
      delete this;
  }
};

TQVLMXClientDisconnecter::TQVLMXClientDisconnecter(fontlib::IQVLMXClient* aClient)
    : fClient(aClient), fState(new TState) {
  if (fClient != nullptr)
    fClient->_AddRef();
}

TQVLMXClientDisconnecter::~TQVLMXClientDisconnecter() {
  fState->Release();
  if (fClient != nullptr)
    fClient->_Release();
}

void TQVLMXClientDisconnecter::Disconnected(std::uintptr_t aUserData) {
  auto* state = reinterpret_cast<TState*>(aUserData);
  {
    std::lock_guard guard(state->Lock);
    state->Done = true;
  }
  // Has to come before Release, which may delete the state.
  state->Signalled.notify_all();
  state->Release();
}

bool TQVLMXClientDisconnecter::Disconnect(std::chrono::milliseconds aTimeout) {
  if (fClient == nullptr)
    return true;
  fClient->IDisconnect(&Disconnected, reinterpret_cast<std::uintptr_t>(fState));
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  const bool gui = threading::CurrentThreadId() == MainThreadId();
  std::unique_lock guard(fState->Lock);
  for (;;) {
    // The GUI thread wakes every 50 ms to serve queued calls, while other threads sleep up to the
    // deadline. With a limit of 120 ms the GUI thread waits 50, 50 and then at most about 20 ms.
    const auto step = gui ? std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) : deadline;
    if (fState->Signalled.wait_until(guard, step, [&] { return fState->Done; }))
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      LogError("The disconnected signal did not come in time; going on without it");
      return false;
    }
    LogText("Have not received the disconnected signal yet");
    // Unlocked while the queued calls run, because the callback needs this lock to set Done.
    guard.unlock();
    CheckSynchronize(0);  // let library threads that wait on the GUI finish
    guard.lock();
  }
  LogText("Disconnect signal received!");
  return true;
}

bool DisconnectClient(fontlib::IQVLMXClient* aClient, std::chrono::milliseconds aTimeout) {
  TQVLMXClientDisconnecter disconnecter(aClient);
  return disconnecter.Disconnect(aTimeout);
}

} // namespace qv::desktop
