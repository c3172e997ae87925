/*
 * Runs timer handlers on one background thread that sleeps until the nearest deadline. A timer's
 * setters change its fields under its own lock, release it, and then add the timer to the
 * manager's list or remove it; adding restarts the stopwatch and wakes the thread. Each walk calls
 * CheckTimer on a snapshot of that list. The manager exists between the unit's initialize and
 * finalize events: outside them enabling a timer raises, while removing one does nothing.
 */
#include "desktop/client/utils/timermanager.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/clock.h"
#include "platform/event.h"

#include <algorithm>
#include <limits>

namespace qv::desktop {

namespace {
std::unique_ptr<TTimerManagerInstance> gInstance;
} // namespace

// ---- TThreadedTimer --------------------------------------------------------

TThreadedTimer::~TThreadedTimer() {
  {
    std::lock_guard guard(fLock);
    fEnabled = false;
  }
  // Waits for a walk in progress on the manager thread, so the timer is not destroyed while the
  // manager is using it.
  UpdateRegistration();
}

bool TThreadedTimer::Enabled() const {
  std::lock_guard guard(fLock);
  return fEnabled;
}

void TThreadedTimer::SetEnabled(bool aValue) {
  {
    std::lock_guard guard(fLock);
    // Firing leaves fEnabled true, so setting true again on a spent timer ends here without
    // restarting it.
    if (fEnabled == aValue)
      return;
    fEnabled = aValue;
  }
  // Called with fLock released: Enabled locks it again, and the manager takes the list lock before
  // fLock, so holding fLock here would reverse that order.
  UpdateRegistration();
}

std::uint32_t TThreadedTimer::Interval() const {
  std::lock_guard guard(fLock);
  return fInterval;
}

void TThreadedTimer::SetInterval(std::uint32_t aValue) {
  {
    std::lock_guard guard(fLock);
    // An unchanged interval does not restart the count, unlike an unchanged handler in SetOnTimer.
    if (fInterval == aValue)
      return;
    fInterval = aValue;
  }
  UpdateRegistration();
}

void TThreadedTimer::SetOnTimer(TNotifyEvent aHandler) {
  {
    std::lock_guard guard(fLock);
    fOnTimer = aHandler;
  }
  UpdateRegistration();
}

void TThreadedTimer::Reset() {
  std::lock_guard guard(fLock);
  fRunning = true;
  fStarted = TClock::now();
}

std::optional<std::int64_t> TThreadedTimer::RemainingMs() const {
  std::lock_guard guard(fLock);
  if (!fRunning)
    return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - fStarted).count();
  // Fires once strictly more than the interval has passed.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(fInterval) + 1 - elapsed);
}

void TThreadedTimer::CheckTimer() {
  TNotifyEvent handler;
  {
    std::lock_guard guard(fLock);
    if (!fRunning)
      return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - fStarted).count();
    // The cast drops fractions, so with an interval of 1000 a reading of 1000 is too early and
    // 1001 fires, matching the extra 1 in RemainingMs.
    if (elapsed <= static_cast<std::int64_t>(fInterval))
      return;
    // Cleared before the handler runs; clearing it afterwards would undo a restart made by the
    // handler.
    fRunning = false;  // spent until started again
    // Copied so that the handler runs without fLock and can call this timer's setters.
    handler = fOnTimer;
  }
  if (!handler)
    return;
  try {
    handler(this);
  } catch (const Exception& e) {
    TExceptionHandler::StoreInfo(SafeFormat("TSubThread.Execute Exception %d", {platform::GetTickCount()}),
                                 SafeFormat("%s: %s", {detail::DemangledClassName(typeid(e).name()), e.Message()}));
    TExceptionHandler::HandleException(e);
  }
}

void TThreadedTimer::UpdateRegistration() {
  if (Enabled())
    TTimerManager::AddTimer(this);
  else
    TTimerManager::RemoveTimer(this);
}

// ---- TTimerManager ---------------------------------------------------------

void TTimerManager::AddTimer(TThreadedTimer* aTimer) {
  if (gInstance == nullptr)
    throw Exception("TTimerManager.AddTimer: The timer manager is not running");
  gInstance->StartTimer(aTimer);
}

void TTimerManager::RemoveTimer(TThreadedTimer* aTimer) {
  if (gInstance != nullptr)
    gInstance->StopTimer(aTimer);
}

// ---- TTimerManagerInstance -------------------------------------------------

TTimerManagerInstance::TTimerManagerInstance()
    : TThreadEx("TTimerManagerInstance"), fWaitSignal(NewObjectEvent(this, "fWaitSignal")) {
  // Started last, since Execute uses the signal, the lock and the list.
  Start();
}

TTimerManagerInstance::~TTimerManagerInstance() { Shutdown(); }

TTimerManagerInstance* TTimerManagerInstance::Instance() { return gInstance.get(); }

// Wakes a manager that has no deadline and would otherwise sleep on.
void TTimerManagerInstance::TerminateRequested() { fWaitSignal->Set(); }

void TTimerManagerInstance::StartTimer(TThreadedTimer* aTimer) {
  aTimer->Reset();
  {
    std::lock_guard guard(fTimersLock);
    // One entry per timer, however often it is restarted.
    if (std::find(fTimers.begin(), fTimers.end(), aTimer) == fTimers.end())
      fTimers.push_back(aTimer);
  }
  fWaitSignal->Set();  // the next deadline may be sooner
}

void TTimerManagerInstance::StopTimer(TThreadedTimer* aTimer) {
  std::lock_guard guard(fTimersLock);
  auto it = std::find(fTimers.begin(), fTimers.end(), aTimer);
  if (it != fTimers.end())
    fTimers.erase(it);
}

bool TTimerManagerInstance::Contains(TThreadedTimer* aTimer) const {
  std::lock_guard guard(fTimersLock);
  return std::find(fTimers.begin(), fTimers.end(), aTimer) != fTimers.end();
}

std::uint64_t TTimerManagerInstance::WalkCount() const { return fWalks.load(); }

void TTimerManagerInstance::Execute() {
  while (!CheckTerminated()) {
    // Sleep until the nearest running timer is due, or until a timer is
    // started or the thread is told to end: an idle manager never wakes.
    std::uint32_t wait = INFINITE;
    {
      std::lock_guard guard(fTimersLock);
      // Spent timers set no deadline; remainders of 250 and 40 give a wait of 40. The minimum is
      // taken in 64 bits because an interval of 4294967295 can leave 4294967296, which does not
      // fit in wait.
      for (TThreadedTimer* timer : fTimers)
        if (auto remaining = timer->RemainingMs())
          wait = static_cast<std::uint32_t>(std::min<std::int64_t>(wait, *remaining));
    }
    if (wait > 0)
      fWaitSignal->Wait(wait);
    if (Terminated())
      break;
    std::lock_guard guard(fTimersLock);
    ++fWalks;
    // Timers added by a handler wait for the next walk; one removed (or
    // freed) by a handler is not visited after its removal.
    const std::vector<TThreadedTimer*> walk = fTimers;
    // Goes from the last added to the first; i is tested before it is decremented, so an empty
    // list is skipped.
    for (std::size_t i = walk.size(); i-- > 0;) {
      TThreadedTimer* timer = walk[i];
      if (std::find(fTimers.begin(), fTimers.end(), timer) == fTimers.end())
        continue;
      try {
        timer->CheckTimer();
      } catch (const Exception& e) {
        // Looked up again because the handler may have removed the timer. A timer dropped here
        // still reports Enabled as true.
        auto it = std::find(fTimers.begin(), fTimers.end(), timer);
        if (it != fTimers.end())
          fTimers.erase(it);
        LogError("TTimerManagerInstance.fTimers[vI].CheckTimer raised exception: " + e.Message());
        TExceptionHandler::StoreException("TTimerManagerInstance.fTimers[vI].CheckTimer raised exception.");
      }
    }
  }
}

namespace {

void TimerManagerUnitInit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(TimerManagerUnitInit, 6); break;
    case ieInitialize:
      // A repeated initialize event keeps the running manager and its timers.
      if (!gInstance)
        gInstance = std::make_unique<TTimerManagerInstance>();
      break;
    case ieFinalize: {
      // Timers freed from now on find no manager and need none.
      std::unique_ptr<TTimerManagerInstance> instance = std::move(gInstance);
      instance.reset();
      break;
    }
  }
}
const TUnitRegistration gRegistration(TimerManagerUnitInit);

} // namespace

} // namespace qv::desktop
