/*
 * Runs at most one timer thread, held in a state shared under a mutex. WatchIt creates it, and it
 * sleeps until its limit expires or Disarm destroys it. After an expiry without self-destruct it
 * still counts as armed until Disarm.
 */
#include "foundation/utils/watchdog.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/event.h"

#include <cstdlib>
#include <mutex>

namespace qv {

namespace {

struct WatchDogState {
  std::mutex lock;
  std::unique_ptr<TWatchDogInstance> thread;
};

WatchDogState& State() {
  static WatchDogState state;
  return state;
}

void InitWatchDog(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(InitWatchDog, 5);
  else if (aEvent == ieFinalize)
    TWatchDog::Disarm();
}

const TUnitRegistration gRegistration(InitWatchDog);

} // namespace

TWatchDogInstance::TWatchDogInstance(bool aSelfDestruct, uint32_t aTimeOut)
    : TThreadEx("TWatchDogInstance"), fSelfDestruct(aSelfDestruct), fTimeOut(aTimeOut) {
  // The event must exist before Start, since Execute waits on it.
  fWaitSignal = NewObjectEvent(this, "fWaitSignal");
  Start();
}

TWatchDogInstance::~TWatchDogInstance() { Shutdown(); }

void TWatchDogInstance::TerminateRequested() { fWaitSignal->Set(); }

void TWatchDogInstance::Execute() {
  // Computed in 64 bits because 5000000 seconds is 5000000000 ms, which would wrap in 32; the cap
  // below keeps the wait finite.
  uint64_t ms = static_cast<uint64_t>(fTimeOut) * 1000;
  fWaitSignal->Wait(ms >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(ms));
  if (CheckTerminated())
    return;
  TExceptionHandler::StoreException("WatchDog Timeout");
  if (fSelfDestruct)
    std::_Exit(1);
}

void TWatchDog::WatchIt(bool aSelfDestruct, uint32_t aTimeOut) {
  WatchDogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.thread)
    s.thread = std::make_unique<TWatchDogInstance>(aSelfDestruct, aTimeOut);
}

void TWatchDog::Disarm() {
  // Declared outside the locked block so that the thread is destroyed, and shut down, after the
  // lock is released.
  std::unique_ptr<TWatchDogInstance> thread;
  {
    WatchDogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    thread.swap(s.thread);
  }
}

bool TWatchDog::Armed() {
  WatchDogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.thread != nullptr;
}

} // namespace qv
